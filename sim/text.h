// How the virtual adapter writes values into its log: one spelling for
// each kind of value, shared by every piece that logs.
#ifndef TOLVANE_SIM_TEXT_H
#define TOLVANE_SIM_TEXT_H

#include <cstdint>
#include <string>

#include "sim/frame.h"

namespace sim {

/// "0xAB", "0xABCD", "0x0000ABCD": upper-case, fixed width.
std::string hex8(std::uint8_t value);
std::string hex16(std::uint16_t value);
std::string hex32(std::uint32_t value);

/// Upper-case hex bytes separated by single spaces: "05 00 00 00 C0 C5".
std::string hexBytes(const Bytes& bytes);

/// The text in double quotes. A quote, a backslash and every byte outside
/// printable ASCII are escaped (\", \\, \xNN), so the log stays ASCII and
/// one line per event.
std::string quoted(const std::string& text);

}  // namespace sim

#endif  // TOLVANE_SIM_TEXT_H
