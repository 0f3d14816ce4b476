/*
 * Checks CRC-32 results against fixed values and across split input. The calculation is driven
 * without an object, so each one starts with begin, takes its bytes through feed and ends with
 * value.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "protocol/crc32.h"

TEST(CRC32, StandardCheckValues) {
    struct Case {
        const char* text;
        std::uint32_t crc;
    } cases[] = {
        {"", 0x00000000},
        {"123456789", 0xCBF43926},
        {"abc", 0x352441C2},
    };
    for (const Case& c : cases) {
        CRC32::begin();
        CRC32::feed(reinterpret_cast<const std::uint8_t*>(c.text), std::strlen(c.text));
        EXPECT_EQ(CRC32::value(), c.crc) << c.text;
    }
}

TEST(CRC32, FedInPiecesEqualsFedWhole) {
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    CRC32::begin();
    CRC32::feed(bytes, sizeof bytes);
    const std::uint32_t whole = CRC32::value();
    CRC32::begin();
    CRC32::feed(bytes, 3);
    // Ten bytes go in as 3 and 7 with no begin between them, which would start the calculation
    // over.
    CRC32::feed(bytes + 3, sizeof bytes - 3);
    EXPECT_EQ(CRC32::value(), whole);
}

TEST(CRC32, PaddedAbcBlock) {
    // "abc" padded with 0xFF to one 16-byte block, as the transfer sends it.
    std::uint8_t block[16];
    // Filling comes first: the copy then replaces bytes 0 to 2 and leaves 13 bytes of 0xFF.
    std::memset(block, 0xFF, sizeof block);
    std::memcpy(block, "abc", 3);
    CRC32::begin();
    CRC32::feed(block, sizeof block);
    EXPECT_EQ(CRC32::value(), 0x9C34BC80u);
}
