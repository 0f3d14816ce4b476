/*
 * Computes the CRC bytewise through a table that begin must fill before the first feed.
 */
#include "protocol/crc32.h"

#include <cstddef>

std::uint32_t CRC32::_lookup[256];
std::uint32_t CRC32::_result;

void CRC32::begin() {
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t entry = i;
        for (int bit = 0; bit < 8; ++bit) entry = (entry >> 1) ^ ((entry & 1) ? 0xEDB88320u : 0u);
        _lookup[i] = entry;
    }
    _result = 0xFFFFFFFF;
}

// Successive calls continue the same sum, however the data is split.
void CRC32::feed(const std::uint8_t* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        _result = (_result >> 8) ^ _lookup[(_result ^ bytes[i]) & 0xFF];
}
