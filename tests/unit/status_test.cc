/*
 * Walks the whole byte range and compares each status text with a table written out here, so a
 * changed message or a newly named code fails the test.
 */
#include <gtest/gtest.h>

#include <string>

#include "protocol/tolvane.h"

// Every one of the 256 codes against the message table.
TEST(StatusText, EveryCodeHasItsMessage) {
    // The counter is an int because an 8-bit one would wrap before reaching 256 and never end the
    // loop.
    for (int code = 0; code < 256; ++code) {
        // Codes without a case below, such as 0x01, 0xF6 or 0xFF, keep this text.
        std::string expected = "unknown error";
        switch (code) {
        case 0x00: expected = "Success"; break;
        case 0xF0: expected = "not supported device"; break;
        case 0xF1: expected = "other device binaries (.bin)"; break;
        case 0xF2: expected = "file open error"; break;
        case 0xF3: expected = "file read error"; break;
        case 0xF4: expected = "transmit error"; break;
        case 0xF5: expected = "receive failed"; break;
        case 0xFA: expected = "invalid argument"; break;
        case 0xFB: expected = "required bootloader"; break;
        case 0xFC: expected = "CRC error"; break;
        case 0xFD: expected = "SDK error"; break;
        case 0xFE: expected = "interrupted"; break;
        }
        EXPECT_EQ(statusText(static_cast<Tolvane::STATUS>(code)), expected) << "code " << code;
    }
}
