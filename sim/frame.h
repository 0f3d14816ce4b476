// Frames of the serial link, as the virtual node reads and writes them.
#ifndef TOLVANE_SIM_FRAME_H
#define TOLVANE_SIM_FRAME_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

typedef std::vector<std::uint8_t> Bytes;

/// A frame is a length byte counting the bytes that follow, the last of
/// which is the XOR of every byte before it. A request carries flags 0x00,
/// the address (high byte first), a type and a payload; a repeat frame is
/// 04 40 AH AL checksum; a reply is [L, 0x00, AH, AL, type, status,
/// payload..., checksum]. These helpers keep no state.
enum : std::uint8_t {
    FLAGS_REQUEST = 0x00,
    FLAGS_REPEAT = 0x40,
};

/// What a frame written by the host is.
enum class FrameKind {
    Request,  // well formed, flags 0x00, at least six bytes
    Repeat,   // well formed, flags 0x40, exactly five bytes
    Other,    // anything else: bad length byte, bad checksum, odd flags
};

/// XOR of the first `count` bytes.
std::uint8_t checksum(const std::uint8_t* bytes, std::size_t count);

/// True when `frame` is exactly one frame (its length byte counts the rest,
/// at least one byte follows) and its last byte is the checksum.
bool wellFormed(const Bytes& frame);

FrameKind kindOf(const Bytes& frame);

/// Bytes 2 and 3, high byte first; a byte the frame lacks counts as 0.
std::uint16_t addressOf(const Bytes& frame);

/// A reply frame from `address` to a request of `type`. The payload may be
/// at most 249 bytes, so that the length byte can count it.
Bytes buildReply(std::uint16_t address, std::uint8_t type, std::uint8_t status,
                 const Bytes& payload);

/// Cuts the bytes of one write into frames by their length bytes. Bytes
/// after the last whole frame (a frame cut short) are left in `rest`.
std::vector<Bytes> splitFrames(const Bytes& bytes, Bytes& rest);

}  // namespace sim

#endif  // TOLVANE_SIM_FRAME_H
