/*
 * Checks, builds and cuts apart length-prefixed frames that end in an XOR checksum. splitFrames
 * goes by length bytes alone, so its pieces still need kindOf, which rests on wellFormed, before
 * their fields can be relied on.
 */
#include "sim/frame.h"

namespace sim {

std::uint8_t checksum(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum ^= bytes[i];
    return sum;
}

bool wellFormed(const Bytes& frame) {
    // The size test must come first because frame[0] is read next. A length byte of 255 asks for
    // 256 bytes; the unsigned sum does not wrap.
    if (frame.size() < 2 || frame[0] + 1u != frame.size()) return false;
    return checksum(frame.data(), frame.size() - 1) == frame.back();
}

FrameKind kindOf(const Bytes& frame) {
    if (!wellFormed(frame)) return FrameKind::Other;
    if (frame[1] == FLAGS_REPEAT && frame.size() == 5) return FrameKind::Repeat;
    // Six bytes leave room for the type at index 4 and an empty payload.
    if (frame[1] == FLAGS_REQUEST && frame.size() >= 6) return FrameKind::Request;
    return FrameKind::Other;
}

std::uint16_t addressOf(const Bytes& frame) {
    const unsigned high = frame.size() > 2 ? frame[2] : 0;
    const unsigned low = frame.size() > 3 ? frame[3] : 0;
    return static_cast<std::uint16_t>(high << 8 | low);
}

Bytes buildReply(std::uint16_t address, std::uint8_t type, std::uint8_t status,
                 const Bytes& payload) {
    // Built up by appending: an initializer list followed by insert trips
    // a false -Warray-bounds in GCC 12 at -O2.
    Bytes reply;
    reply.reserve(payload.size() + 7);
    // Flags, two address bytes, type, status and checksum make six: five payload bytes give 11, in
    // a frame of 12.
    reply.push_back(static_cast<std::uint8_t>(payload.size() + 6));
    reply.push_back(0x00);
    reply.push_back(static_cast<std::uint8_t>(address >> 8));
    reply.push_back(static_cast<std::uint8_t>(address));
    reply.push_back(type);
    reply.push_back(status);
    reply.insert(reply.end(), payload.begin(), payload.end());
    reply.push_back(checksum(reply.data(), reply.size()));
    return reply;
}

std::vector<Bytes> splitFrames(const Bytes& bytes, Bytes& rest) {
    std::vector<Bytes> frames;
    std::size_t at = 0;
    // Even a length byte of 0 moves on by one byte, so the loop ends. 02 00 02 05 00 gives one
    // three-byte frame and leaves 05 00.
    while (at < bytes.size() && at + bytes[at] + 1u <= bytes.size()) {
        const std::size_t end = at + bytes[at] + 1u;
        frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(end));
        at = end;
    }
    rest.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    return frames;
}

}  // namespace sim
