/// Frames as the virtual node sees them: a request built with its XOR
/// checksum, requests told from repeat frames, and the frames of one run
/// picked out of its log. Header only; it expects the harness's `Outcome`.
#ifndef TOLVANE_TESTS_FRAMES_H
#define TOLVANE_TESTS_FRAMES_H

#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"

using Bytes = std::vector<std::uint8_t>;

/// The XOR of the bytes: the checksum a frame carries last.
inline std::uint8_t checksum(const Bytes& bytes) {
    std::uint8_t sum = 0;
    for (std::uint8_t byte : bytes) sum ^= byte;
    return sum;
}

/// The frame with its checksum appended.
inline Bytes withChecksum(Bytes frame) {
    frame.push_back(checksum(frame));
    return frame;
}

/// A request frame as hex text: length, 0x00, the address high byte first,
/// the type, the payload and the checksum.
inline std::string request(std::uint16_t address, std::uint8_t type, const Bytes& payload = {}) {
    Bytes frame{static_cast<std::uint8_t>(payload.size() + 5), 0x00, static_cast<std::uint8_t>(address >> 8),
                static_cast<std::uint8_t>(address), type};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return hex(withChecksum(frame));
}

/// Whether a frame is a request (not a repeat frame) of that type.
inline bool isRequest(const Bytes& frame, std::uint8_t type) {
    return frame.size() >= 6 && frame[1] == 0x00 && frame[4] == type;
}

inline bool isRepeat(const Bytes& frame) { return frame.size() == 5 && frame[1] == 0x40; }

/// The frames that reached the node, as bytes.
inline std::vector<Bytes> framesOf(const Outcome& outcome) {
    std::vector<Bytes> out;
    for (const LogEvent& event : outcome.log.framesToNode()) out.push_back(bytesOf(event.text));
    return out;
}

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

#endif  // TOLVANE_TESTS_FRAMES_H
