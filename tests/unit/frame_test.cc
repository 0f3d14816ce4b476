/*
 * Compares built frames byte for byte with expected ones and checks the checksum test on replies.
 * A builder fills the caller's buffer and returns the frame's length, which bounds what is
 * compared.
 */
#include <gtest/gtest.h>

#include <vector>

#include "protocol/frame.h"

namespace {

// The buffer comes by reference, so a build call in the second argument has filled it before this
// body copies from it.
std::vector<std::uint8_t> bytes(const frame::Buffer& buffer, std::size_t length) {
    return std::vector<std::uint8_t>(buffer, buffer + length);
}

}  // namespace

TEST(Frame, RequestsCarryAddressHighByteFirstAndXorChecksum) {
    frame::Buffer out;
    EXPECT_EQ(bytes(out, frame::buildRequest(out, 0x0000, 0xC0, nullptr, 0)),
              (std::vector<std::uint8_t>{0x05, 0x00, 0x00, 0x00, 0xC0, 0xC5}));
    // The first byte counts those after it, 5 of 6 here; the last is the XOR of all before it:
    // 05^00^12^34^C0 = E3.
    EXPECT_EQ(bytes(out, frame::buildRequest(out, 0x1234, 0xC0, nullptr, 0)),
              (std::vector<std::uint8_t>{0x05, 0x00, 0x12, 0x34, 0xC0, 0xE3}));
    const std::uint8_t loader = 0xBF;
    EXPECT_EQ(bytes(out, frame::buildRequest(out, 0x1234, 0xC1, &loader, 1)),
              (std::vector<std::uint8_t>{0x06, 0x00, 0x12, 0x34, 0xC1, 0xBF, 0x5E}));
}

TEST(Frame, LongestRequestFillsItsLengthByte) {
    std::uint8_t payload[frame::maxPayload];
    for (std::size_t i = 0; i < sizeof payload; ++i) payload[i] = static_cast<std::uint8_t>(i);
    frame::Buffer out;
    // Six bytes surround the payload, so 256 in all is the most a length byte of 255 can describe.
    const std::size_t length = frame::buildRequest(out, 0xFFFE, 0xC3, payload, sizeof payload);
    EXPECT_EQ(length, 256u);
    EXPECT_EQ(out[0], 255);
    EXPECT_TRUE(frame::checksumHolds(out, length));
}

TEST(Frame, RepeatFrames) {
    frame::Buffer out;
    EXPECT_EQ(bytes(out, frame::buildRepeat(out, 0x1234)),
              (std::vector<std::uint8_t>{0x04, 0x40, 0x12, 0x34, 0x62}));
    EXPECT_EQ(bytes(out, frame::buildRepeat(out, 0xFFFE)),
              (std::vector<std::uint8_t>{0x04, 0x40, 0xFF, 0xFE, 0x45}));
}

TEST(Frame, ChecksumOfReplies) {
    const std::uint8_t good[] = {0x06, 0x00, 0x12, 0x34, 0xC2, 0x00, 0xE2};
    const std::uint8_t bad[] = {0x06, 0x00, 0x12, 0x34, 0xC2, 0x00, 0xE3};
    const std::uint8_t lone[] = {0x00};
    // A frame holds when all its bytes, checksum included, XOR to zero. A single 0x00 therefore
    // passes, while length 0 must be refused although an empty XOR is zero too.
    EXPECT_TRUE(frame::checksumHolds(good, sizeof good));
    EXPECT_FALSE(frame::checksumHolds(bad, sizeof bad));
    EXPECT_TRUE(frame::checksumHolds(lone, sizeof lone));
    EXPECT_FALSE(frame::checksumHolds(lone, 0));
}
