// The serial link as the fake node sees it: frame checksums, the CRC-32 the
// node expects at the finish, and how one read attempt of the host ended.
// Written independently of src/protocol so that the two can be compared.
#ifndef TOLVANE_FUZZ_WIRE_H
#define TOLVANE_FUZZ_WIRE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wire {

typedef std::vector<std::uint8_t> Bytes;

// Request types and host result codes, as the line and the console show them.
const std::uint8_t VERSION = 0xC0, OPEN = 0xC1, PREPARE = 0xC2, DATA = 0xC3, FINISH = 0xC4;
const std::uint8_t NOT_SUPPORTED_DEVICE = 0xF0, OTHER_DEVICE_BINARIES = 0xF1, FILE_OPEN_ERROR = 0xF2,
                   FILE_READ_ERROR = 0xF3, TRANSMIT_ERROR = 0xF4, RECEIVE_FAILED = 0xF5,
                   REQUIRED_BOOTLOADER = 0xFB, CRC_ERROR = 0xFC;
const std::uint16_t REDIRECT = 0xFFFE;

std::uint8_t xorOf(const std::uint8_t* bytes, std::size_t length);

/// The CRC-32 of IEEE 802.3, bit by bit.
std::uint32_t crc32(const Bytes& bytes);

/// How one attempt to read a reply ended, seen from the line.
enum class Attempt {
    Reply,        // a whole frame, checksum right, long enough for a status byte
    TooShort,     // a whole frame with a right checksum but a length byte below 6
    BadChecksum,  // a whole frame with a wrong checksum
    Incomplete,   // fewer bytes than the length byte announced
    Lied,         // the library claimed more bytes than were asked for
};

/// Classifies the bytes an attempt was handed.
Attempt classify(const Bytes& delivered, bool lied);

/// The host's result for an attempt that ended this way: the status byte of
/// a reply, otherwise RECEIVE_FAILED or CRC_ERROR.
std::uint8_t resultOf(Attempt attempt, const Bytes& delivered);

/// Bytes of a payload padded with 0xFF to a multiple of 16.
Bytes padded(const std::uint8_t* bytes, std::size_t length);

}  // namespace wire

#endif  // TOLVANE_FUZZ_WIRE_H
