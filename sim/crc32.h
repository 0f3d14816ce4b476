// The CRC-32 under which the virtual node checks a whole image.
#ifndef TOLVANE_SIM_CRC32_H
#define TOLVANE_SIM_CRC32_H

#include <cstdint>

#include "sim/frame.h"

namespace sim {

/// The standard CRC-32 of IEEE 802.3 (CRC-32/ISO-HDLC): reflected,
/// polynomial 0xEDB88320, preset 0xFFFFFFFF, complemented at the end.
/// The CRC of no bytes is 0.
std::uint32_t crc32(const Bytes& bytes);

}  // namespace sim

#endif  // TOLVANE_SIM_CRC32_H
