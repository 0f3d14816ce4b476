// Arguments and paths as the operating system hands them over: each must
// reach the program unchanged, whatever quoting the system's command line
// needs (spaces, quotes, backslashes), and an image path in the system's
// own form (backslashes on Windows) must open and print as given.
#include <filesystem>
#include <string>

#include "console.h"
#include "harness.h"

namespace {

const char* const chipLine = "Chip Name: JN5168, Flash: 256 Kb, Ram: 32 Kb, Type: 8\n";

// A value in the scenario language: quoted, with \" and \\ escaped.
std::string scenarioText(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

class Arguments : public ProgramTest {};

}  // namespace

TEST_F(Arguments, SerialNumbersThatNeedQuotingOpenTheirAdapter) {
    const char* const serials[] = {"VA 000001", "say \"hi\"", "ends in \\\\", "\\\"q\\", "tab\there"};
    for (const std::string serial : serials) {
        SCOPED_TRACE(serial);
        // The first adapter is a decoy: only an exact match opens the second.
        const Outcome outcome = run("adapter serial=VA000009\nadapter serial=" + scenarioText(serial) +
                                        "\nnode chip=0x07030008 loader=0x01 address=any",
                                    {"-p", serial, "-d"});
        EXPECT_EQ(outcome.output, std::string(banner) + chipLine);
        EXPECT_EQ(outcome.exitCode, 0);
    }
}

TEST_F(Arguments, ImagePathInTheSystemsOwnFormWithSpaces) {
    const std::string written = writeFile("my image-OTA-BOOT.bin", bytesOf("00 00 00 08 61 62 63"));
    const std::string path = std::filesystem::path(written).make_preferred().string();
    const Outcome outcome = run("adapter serial=VA000001\nnode chip=0x07030008 loader=0x01 address=any",
                                {"-w", path});

    EXPECT_EQ(outcome.output, std::string(banner) + startLine("JN5168", path) +
                                  "Progress:     16/    16\r\nSuccess\n");
    EXPECT_EQ(outcome.exitCode, 0);
    ASSERT_TRUE(outcome.flashWritten);
    EXPECT_EQ(hex(outcome.flash), "61 62 63 FF FF FF FF FF FF FF FF FF FF FF FF FF");
}
