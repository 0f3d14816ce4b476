// The frame format of the serial link, in one place.
//
// Every frame is a length byte counting the bytes that follow, then those
// bytes, the last of them the XOR of all before it. A request carries flags
// 0x00, the device address (high byte first), a type and a payload; a
// repeat frame (flags 0x40) asks the node to send its last reply again, so
// a request is never sent twice. A reply carries four bytes of the node's
// choice, a status byte and a payload.
#ifndef TOLVANE_FRAME_H
#define TOLVANE_FRAME_H

#include <cstddef>
#include <cstdint>

namespace frame {

const std::size_t maxLength = 256;     // what one length byte can announce
const std::size_t maxPayload = 250;    // leaves room for header and checksum
const std::uint8_t FLAG_REPEAT = 0x40;
const std::size_t statusOffset = 5;    // of a reply
const std::size_t minReplyLengthByte = 6;  // a status byte and a checksum after it

typedef std::uint8_t Buffer[maxLength];

/// XOR of `length` bytes.
std::uint8_t checksum(const std::uint8_t* bytes, std::size_t length);

/// Writes a request frame into `out`; returns its length in bytes.
/// Expects `length` to be at most maxPayload.
std::size_t buildRequest(Buffer& out, std::uint16_t address, std::uint8_t type,
                         const std::uint8_t* payload, std::size_t length);

/// Writes the repeat frame for `address` into `out`; returns its length (5).
std::size_t buildRepeat(Buffer& out, std::uint16_t address);

/// Whether the last of `length` bytes is the XOR of those before it.
bool checksumHolds(const std::uint8_t* reply, std::size_t length);

}  // namespace frame

#endif  // TOLVANE_FRAME_H
