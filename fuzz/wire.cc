/*
 * Judges the bytes of one read attempt in two steps, classify naming how it ended and resultOf
 * turning that into the host's result code, beside the checksum and padding helpers.
 */
#include "wire.h"

namespace wire {

std::uint8_t xorOf(const std::uint8_t* bytes, std::size_t length) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum ^ bytes[i]);
    return sum;
}

std::uint32_t crc32(const Bytes& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

Attempt classify(const Bytes& delivered, bool lied) {
    if (lied) return Attempt::Lied;
    // The first byte counts those after it: a 6 needs 7 bytes in all.
    if (delivered.empty() || delivered.size() < delivered[0] + 1u) return Attempt::Incomplete;
    const std::size_t last = delivered.size() - 1;
    if (xorOf(delivered.data(), last) != delivered[last]) return Attempt::BadChecksum;
    // With 6 the status is at index 5 and the checksum at 6; with 5, index 5 would be the
    // checksum.
    if (delivered[0] < 6) return Attempt::TooShort;
    return Attempt::Reply;
}

std::uint8_t resultOf(Attempt attempt, const Bytes& delivered) {
    switch (attempt) {
    case Attempt::Reply: return delivered[5];
    case Attempt::BadChecksum: return CRC_ERROR;
    case Attempt::TooShort:
    case Attempt::Incomplete:
    case Attempt::Lied: break;
    }
    return RECEIVE_FAILED;
}

// Lengths 0 and 16 gain nothing; 17 grows to 32.
Bytes padded(const std::uint8_t* bytes, std::size_t length) {
    Bytes out(bytes, bytes + length);
    while (out.size() % 16 != 0) out.push_back(0xFF);
    return out;
}

}  // namespace wire
