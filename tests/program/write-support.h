/// Helpers for the tests of the write command: image files made of a
/// pattern behind a header word, the flash the node should end up with,
/// the frames the node saw, and the console lines of a write. Header only;
/// it expects the harness (a `ProgramTest` and its `Outcome`).
#ifndef TOLVANE_TESTS_WRITE_SUPPORT_H
#define TOLVANE_TESTS_WRITE_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace write_support {

using Bytes = std::vector<std::uint8_t>;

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

/// A request frame as hex text, with its XOR checksum.
inline std::string request(std::uint16_t address, std::uint8_t type, const Bytes& payload = {}) {
    Bytes frame{static_cast<std::uint8_t>(payload.size() + 5), 0x00, static_cast<std::uint8_t>(address >> 8),
                static_cast<std::uint8_t>(address), type};
    frame.insert(frame.end(), payload.begin(), payload.end());
    std::uint8_t sum = 0;
    for (std::uint8_t byte : frame) sum ^= byte;
    frame.push_back(sum);
    return hex(frame);
}

/// The frames that reached the node, as bytes.
inline std::vector<Bytes> framesOf(const Outcome& outcome) {
    std::vector<Bytes> out;
    for (const LogEvent& event : outcome.log.framesToNode()) out.push_back(bytesOf(event.text));
    return out;
}

/// Whether a frame is a request (not a repeat frame) of that type.
inline bool isRequest(const Bytes& frame, std::uint8_t type) {
    return frame.size() >= 6 && frame[1] == 0x00 && frame[4] == type;
}

inline bool isRepeat(const Bytes& frame) { return frame.size() == 5 && frame[1] == 0x40; }

/// The requests of one type that reached the node.
inline std::vector<Bytes> requestsOf(const Outcome& outcome, std::uint8_t type) {
    std::vector<Bytes> out;
    for (const Bytes& frame : framesOf(outcome))
        if (isRequest(frame, type)) out.push_back(frame);
    return out;
}

/// The payload lengths of the data frames, in order.
inline std::vector<std::size_t> blockLengths(const Outcome& outcome) {
    std::vector<std::size_t> out;
    for (const Bytes& frame : requestsOf(outcome, 0xC3)) out.push_back(frame.size() - 6);
    return out;
}

/// The payloads of the data frames, joined.
inline Bytes dataSent(const Outcome& outcome) {
    Bytes out;
    for (const Bytes& frame : requestsOf(outcome, 0xC3)) out.insert(out.end(), frame.begin() + 5, frame.end() - 1);
    return out;
}

inline std::string startLine(const std::string& chip, const std::string& path) {
    return "Write Device [" + chip + "] <- \"" + path + "\"\n";
}

inline std::string progressLine(std::uint64_t total, std::uint64_t done) {
    char line[64];
    std::snprintf(line, sizeof line, "Progress: %6llu/%6llu\r", static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total));
    return line;
}

/// The progress lines of a transfer of `size` image bytes that sends
/// `blocks` blocks (all of them when -1): one line whenever the count
/// crosses a KiB boundary, and one at the end when every block went.
inline std::string progressOf(std::uint64_t size, long blocks = -1) {
    const std::uint64_t total = (size + 15) / 16 * 16;
    std::string out;
    std::uint64_t done = 0;
    for (long block = 0; done < total && (blocks < 0 || block < blocks); ++block) {
        const std::uint64_t before = done;
        done += total - done < 96 ? total - done : 96;
        if (done / 1024 != before / 1024) out += progressLine(total, done);
    }
    if (blocks < 0) out += progressLine(total, done);
    return out;
}

/// The scenario of one adapter and a node with that chip, answering at
/// `address` ("any" or a number), followed by `more` lines.
inline std::string scenario(const std::string& chip, const std::string& address = "any",
                            const std::string& more = "") {
    return "adapter serial=VA000001 com=3\nnode chip=" + chip + " loader=0x01 address=" + address + "\n" + more;
}

}  // namespace write_support

#endif  // TOLVANE_TESTS_WRITE_SUPPORT_H
