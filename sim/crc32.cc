#include "sim/crc32.h"

namespace sim {

std::uint32_t crc32(const Bytes& bytes) {
    // Bit by bit: the node checks one image per update, so no table is kept.
    std::uint32_t sum = 0xFFFFFFFFu;
    for (std::uint8_t byte : bytes) {
        sum ^= byte;
        for (int bit = 0; bit < 8; ++bit) sum = (sum >> 1) ^ ((sum & 1u) ? 0xEDB88320u : 0u);
    }
    return ~sum;
}

}  // namespace sim
