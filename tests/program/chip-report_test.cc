// The chip report (-d) and the chip query before a write (-w): the report
// line for each identifier, the failure messages, the loader-present byte
// and the handling of version replies too short to hold an identifier.
#include "console.h"
#include "harness.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

const std::string versionRequest = "05 00 00 00 C0 C5";
const std::string openApplication = "06 00 00 00 C1 00 C7";

bool contains(const std::vector<std::string>& texts, const std::string& text) {
    for (const std::string& t : texts)
        if (t == text) return true;
    return false;
}

// A JN5168 application image: the header word, then twelve bytes.
const std::vector<std::uint8_t> jn5168Image{0x00, 0x00, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

}  // namespace

// Each test runs tolvane against the virtual adapter in a folder of its own.
class ChipReport : public ProgramTest {};

// The report line: the chip's name from the table, the sizes and the type
// from the identifier's fields, for listed and unlisted identifiers alike.
TEST_F(ChipReport, NamesTheChipAndItsSizes) {
    const struct Case {
        const char* chip;
        const char* line;
    } cases[] = {
        {"0x01000008", "Chip Name: JN5161, Flash: 64 Kb, Ram: 8 Kb, Type: 8"},
        {"0x04030008", "Chip Name: JN5164, Flash: 160 Kb, Ram: 32 Kb, Type: 8"},
        {"0x07030008", "Chip Name: JN5168, Flash: 256 Kb, Ram: 32 Kb, Type: 8"},
        {"0x0F03000B", "Chip Name: JN5169, Flash: 512 Kb, Ram: 32 Kb, Type: 11"},
        {"0x0F03000A", "Chip Name: JN5179, Flash: 512 Kb, Ram: 32 Kb, Type: 10"},
        {"0x00000000", "Chip Name: (unknown), Flash: 32 Kb, Ram: 8 Kb, Type: 0"},
        {"0x0F03000C", "Chip Name: (unknown), Flash: 512 Kb, Ram: 32 Kb, Type: 12"},
        {"0xFFFFFFFF", "Chip Name: (unknown), Flash: 8192 Kb, Ram: 2048 Kb, Type: 65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        const Outcome outcome = run(std::string("adapter\nnode chip=") + c.chip, {"-d"});
        EXPECT_EQ(outcome.output, banner + std::string(c.line) + "\n");
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.log.texts("frame>"), std::vector<std::string>{versionRequest});
    }
}

// A failed query prints its message alone on a line after the banner and
// ends the run with status 1. A node's non-zero status ends the exchange
// at once, without a repeat frame; so does a short write.
TEST_F(ChipReport, PrintsTheFailureAlone) {
    const struct Case {
        const char* fault;
        const char* message;
        std::size_t framesReachingTheNode;
    } cases[] = {
        {"fault frame=1 status=0xFA", "invalid argument", 1},
        {"fault frame=1 status=0xF7", "unknown error", 1},
        {"fault frame=1 status=0xFB", "required bootloader", 1},
        {"fault frame=1 short-write=3", "transmit error", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const Outcome outcome = run(std::string("adapter\nnode\n") + c.fault, {"-d"});
        EXPECT_EQ(outcome.output, banner + std::string(c.message) + "\n");
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.log.callsOf("FT_Write").size(), 1u);
        EXPECT_EQ(outcome.log.framesToNode().size(), c.framesReachingTheNode);
    }
}

// Any non-zero loader byte in the version reply counts as the loader being
// present, which an application image needs; without it the write stops
// before the open request.
TEST_F(ChipReport, LoaderByteDecidesWhetherAnApplicationImageIsWritten) {
    const std::string image = writeFile("app.bin", jn5168Image);
    const std::string announced = startLine("JN5168", image);
    {
        SCOPED_TRACE("loader 0x00");
        const Outcome outcome = run("adapter\nnode chip=0x07030008 loader=0x00", {"-w", image});
        EXPECT_EQ(outcome.output, banner + announced + "\nError: [0xFB] required bootloader\n");
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.log.texts("frame>"), std::vector<std::string>{versionRequest});
        EXPECT_FALSE(outcome.flashWritten);
    }
    for (const char* loader : {"0x01", "0x80", "0xFF"}) {
        SCOPED_TRACE(std::string("loader ") + loader);
        const Outcome outcome = run(std::string("adapter\nnode chip=0x07030008 loader=") + loader, {"-w", image});
        EXPECT_EQ(outcome.output, banner + announced + "Progress:     16/    16\r\nSuccess\n");
        EXPECT_EQ(outcome.exitCode, 0);
        const std::vector<std::string> frames = outcome.log.texts("frame>");
        ASSERT_GE(frames.size(), 2u);
        EXPECT_EQ(frames[0], versionRequest);
        EXPECT_EQ(frames[1], openApplication);
        EXPECT_TRUE(outcome.flashWritten);
    }
}

// A version reply with a good checksum and status 0 that ends before the
// loader byte (length byte below 11) holds no identifier: "receive failed".
TEST_F(ChipReport, VersionReplyTooShortForTheIdentifierFails) {
    for (const char* reply : {"06 00 00 00 C0 00 C6", "0A 00 00 00 C0 00 07 03 00 08 C6"}) {
        SCOPED_TRACE(reply);
        const Outcome outcome = run(std::string("adapter\nnode\nfault frame=1 raw=\"") + reply + "\"", {"-d"});
        EXPECT_EQ(outcome.output, banner + std::string("receive failed\n"));
        EXPECT_EQ(outcome.exitCode, 1);
    }
}

// After a good version reply, a failed query in the same run takes nothing
// from the bytes the good one left in the reply buffer: the write sees no
// chip (identifier 0) and sends no open request. A short write leaves the
// whole old reply there; a short reply the old bytes behind its own.
TEST_F(ChipReport, FailedQueryReusesNothingFromTheLastReply) {
    const std::string image = writeFile("app.bin", jn5168Image);
    const struct Case {
        const char* fault;
        const char* end;
    } cases[] = {
        {"fault request=C0 occurrence=2 raw=\"06 00 00 00 C0 00 C6\"", "Error: [0xF5] receive failed\n"},
        {"fault request=C0 occurrence=2 short-write=0", "Error: [0xF4] transmit error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const Outcome outcome = run(std::string("adapter\nnode\n") + c.fault, {"-d", "-w", image});
        EXPECT_EQ(outcome.output, banner + std::string("Chip Name: JN5168, Flash: 256 Kb, Ram: 32 Kb, Type: 8\n") +
                                      startLine("(unknown)", image) + "\n" + c.end);
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_FALSE(contains(outcome.log.texts("frame>"), openApplication));
        EXPECT_FALSE(outcome.flashWritten);
    }
}
