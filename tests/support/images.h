/// Image files for the write tests: a pattern behind a header word, the
/// flash the node should end up with, and the scenario of a node to write
/// to. Header only.
#ifndef TOLVANE_TESTS_IMAGES_H
#define TOLVANE_TESTS_IMAGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "frames.h"

/// `size` bytes that do not repeat from block to block, so a block sent
/// twice, lost or out of place changes what the node stages.
inline Bytes pattern(std::size_t size, std::uint32_t seed = 1) {
    Bytes out(size);
    std::uint32_t x = seed * 2654435761u;
    for (std::uint8_t& byte : out) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

/// An image file: the header word (bytes 0 and 1 free, 2 and 3 the chip
/// type), then the image.
inline Bytes imageFile(std::uint16_t type, const Bytes& image, std::uint8_t byte0 = 0, std::uint8_t byte1 = 0) {
    Bytes out{byte0, byte1, static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type)};
    // One byte at a time: GCC 12 warns wrongly (-Warray-bounds) about an insert here.
    out.reserve(4 + image.size());
    for (std::uint8_t byte : image) out.push_back(byte);
    return out;
}

/// The bytes padded with 0xFF to a multiple of 16: what the node stages.
inline Bytes padded(Bytes bytes) {
    while (bytes.size() % 16 != 0) bytes.push_back(0xFF);
    return bytes;
}

/// The scenario of one adapter and a node with that chip, answering at
/// `address` ("any" or a number), followed by `more` lines.
inline std::string scenario(const std::string& chip, const std::string& address = "any",
                            const std::string& more = "") {
    return "adapter serial=VA000001 com=3\nnode chip=" + chip + " loader=0x01 address=" + address + "\n" + more;
}

#endif  // TOLVANE_TESTS_IMAGES_H
