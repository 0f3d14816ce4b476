#include "sim/crc32.h"

#include <array>

namespace sim {

namespace {

std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t entry = i;
        for (int bit = 0; bit < 8; ++bit) entry = (entry >> 1) ^ ((entry & 1u) ? 0xEDB88320u : 0u);
        table[i] = entry;
    }
    return table;
}

}  // namespace

std::uint32_t crc32Feed(std::uint32_t state, const std::uint8_t* bytes, std::size_t size) {
    // A byte at a time through a table: the node feeds every block it stages.
    static const std::array<std::uint32_t, 256> table = makeTable();
    for (std::size_t i = 0; i < size; ++i) state = (state >> 8) ^ table[(state ^ bytes[i]) & 0xFFu];
    return state;
}

std::uint32_t crc32(const Bytes& bytes) {
    return crc32Value(crc32Feed(crc32Start, bytes.data(), bytes.size()));
}

}  // namespace sim
