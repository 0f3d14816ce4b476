/*
 * Checks the name, memory sizes and type read from a chip's 32-bit identifier, including
 * identifiers that have no name.
 */
#include <gtest/gtest.h>

#include <string>

#include "protocol/jn516x.h"

TEST(Chip, NamesAndSizesFromTheIdentifier) {
    struct Case {
        std::uint32_t id;
        const char* name;
        unsigned flash, ram, type;
    } cases[] = {
        {0x01000008, "JN5161", 64, 8, 8},        {0x04030008, "JN5164", 160, 32, 8},
        {0x07030008, "JN5168", 256, 32, 8},      {0x0F03000B, "JN5169", 512, 32, 11},
        {0x0F03000A, "JN5179", 512, 32, 10},     {0x00000000, "(unknown)", 32, 8, 0},
        {0x0F03000C, "(unknown)", 512, 32, 12},  {0xFFFFFFFF, "(unknown)", 8192, 2048, 65535},
    };
    // The sizes follow from the top two bytes even for unnamed chips: 0x04030008 gives (4+1)*32 =
    // 160 KiB of flash and (3+1)*8 = 32 KiB of RAM, and its low 16 bits give type 8.
    for (const Case& c : cases) {
        const auto id = static_cast<JN516x::VERSION>(c.id);
        EXPECT_EQ(std::string(chipName(id)), c.name) << std::hex << c.id;
        EXPECT_EQ(JN516x::flashKiB(id), c.flash) << std::hex << c.id;
        EXPECT_EQ(JN516x::ramKiB(id), c.ram) << std::hex << c.id;
        EXPECT_EQ(JN516x::type(id), c.type) << std::hex << c.id;
    }
}
