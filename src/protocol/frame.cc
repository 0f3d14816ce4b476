// Building request and repeat frames and checking replies.
#include "protocol/frame.h"

#include <cstring>

namespace frame {

std::uint8_t checksum(const std::uint8_t* bytes, std::size_t length) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < length; ++i) sum ^= bytes[i];
    return sum;
}

std::size_t buildRequest(Buffer& out, std::uint16_t address, std::uint8_t type,
                         const std::uint8_t* payload, std::size_t length) {
    // Flags, two address bytes, type and checksum add 5 to the payload: 96 bytes give 101, and 250
    // give 255, the most a byte holds.
    out[0] = static_cast<std::uint8_t>(length + 5);
    out[1] = 0x00;
    out[2] = static_cast<std::uint8_t>(address >> 8);
    out[3] = static_cast<std::uint8_t>(address);
    out[4] = type;
    // A request without payload may pass a null pointer, which memcpy must not be given.
    if (length > 0) std::memcpy(out + 5, payload, length);
    out[5 + length] = checksum(out, 5 + length);
    return length + 6;
}

std::size_t buildRepeat(Buffer& out, std::uint16_t address) {
    out[0] = 0x04;
    out[1] = FLAG_REPEAT;
    out[2] = static_cast<std::uint8_t>(address >> 8);
    out[3] = static_cast<std::uint8_t>(address);
    out[4] = checksum(out, 4);
    return 5;
}

bool checksumHolds(const std::uint8_t* reply, std::size_t length) {
    // The length test comes first because length - 1 would wrap around at 0.
    return length > 0 && checksum(reply, length - 1) == reply[length - 1];
}

}  // namespace frame
