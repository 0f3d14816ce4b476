// The CRC-32 under which the virtual node checks a whole image.
#ifndef TOLVANE_SIM_CRC32_H
#define TOLVANE_SIM_CRC32_H

#include <cstddef>
#include <cstdint>

#include "sim/frame.h"

namespace sim {

/// The standard CRC-32 of IEEE 802.3 (CRC-32/ISO-HDLC): reflected,
/// polynomial 0xEDB88320, preset 0xFFFFFFFF, complemented at the end.
/// The CRC of no bytes is 0.
std::uint32_t crc32(const Bytes& bytes);

/// The same a piece at a time: start a register at crc32Start, feed every
/// piece in order, and crc32Value gives the CRC of all of them.
const std::uint32_t crc32Start = 0xFFFFFFFFu;
std::uint32_t crc32Feed(std::uint32_t state, const std::uint8_t* bytes, std::size_t size);
inline std::uint32_t crc32Value(std::uint32_t state) { return ~state; }

}  // namespace sim

#endif  // TOLVANE_SIM_CRC32_H
