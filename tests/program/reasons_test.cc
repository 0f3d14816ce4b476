// Every refusal says why on standard error, one line "tolvane: ...", while
// standard output stays as it was: a port that does not open, an image
// that cannot be opened or read, an image the chip cannot take, and output
// that cannot be written. (Rejected command lines and a library that does
// not load: command-line_test.cc, d2xx-setting_test.cc.)
#include <filesystem>
#include <string>

#include "console.h"
#include "harness.h"
#include "images.h"
#include "platform/platform.h"

namespace {

const char* const jn5168 = "0x07030008";

Streams keepingErrors() {
    Streams streams;
    streams.errorsKept = true;
    return streams;
}

class Reasons : public ProgramTest {};

}  // namespace

// A port that does not open: the D2XX status by name, and the likely
// causes.
TEST_F(Reasons, PortThatDoesNotOpen) {
    const std::string hint = std::string("tolvane: ") + platform::portOpenHint + "; tolvane -s lists the adapters\n";
    const struct {
        const char* title;
        std::string scenario;
        std::string port;
        std::string errors;
    } cases[] = {
        {"no such serial number", "adapter serial=VA000001", "NOPE",
         "tolvane: port \"NOPE\" did not open: FT_DEVICE_NOT_FOUND, no adapter of that index, COM port or serial "
         "number\n"},
        {"held by another program", "adapter serial=VA000001 open=3", "0",
         "tolvane: port \"0\" did not open: FT_DEVICE_NOT_OPENED\n"},
        {"no -p, no adapter", "", "",
         "tolvane: port \"adapter 0 (no -p given)\" did not open: FT_DEVICE_NOT_FOUND, no adapter of that index, "
         "COM port or serial number\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<std::string> arguments = {"-d"};
        if (!c.port.empty()) arguments = {"-p", c.port, "-d"};
        const Outcome outcome = run(c.scenario, arguments, Library::Virtual, keepingErrors());
        EXPECT_EQ(outcome.output, std::string(banner) + "Port Open Failed: \"" + c.port + "\"\n");
        EXPECT_EQ(outcome.errors, c.errors + hint);
        EXPECT_EQ(outcome.exitCode, 1);
    }
}

// An image that does not open, or that opens but cannot be read as an
// image: the end line as before, the system's reason on standard error.
TEST_F(Reasons, ImageThatCannotBeOpenedOrRead) {
    const std::string missing = pathOf("missing.bin");
    const std::string folder = pathOf("folder.bin");
    std::filesystem::create_directories(std::filesystem::u8path(folder));
    const std::string shortFile = writeFile("short.bin", {0x00, 0x00});
    const std::string otherChip = writeFile("other.bin", imageFile(0x000B, pattern(64)));
    const struct {
        const char* title;
        std::string path;
        std::string end;
        std::string errors;
    } cases[] = {
        {"missing", missing, "Error: [0xF2] file open error",
         "tolvane: cannot open \"" + missing + "\": No such file or directory\n"},
#ifdef _WIN32
        // Windows does not open a folder as a file.
        {"a folder", folder, "Error: [0xF2] file open error",
         "tolvane: cannot open \"" + folder + "\": Permission denied\n"},
#else
        // A folder opens for reading, but is no file with a size.
        {"a folder", folder, "Error: [0xF3] file read error", "tolvane: \"" + folder + "\": Is a directory\n"},
#endif
        {"shorter than its header", shortFile, "Error: [0xF3] file read error",
         "tolvane: \"" + shortFile + "\": 2 bytes, shorter than the 4-byte header word\n"},
        {"for another chip", otherChip, "Error: [0xF1] other device binaries (.bin)",
         "tolvane: \"" + otherChip + "\": its header names chip type 11, the node's chip has type 8\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const Outcome outcome = run(scenario(jn5168), {"-w", c.path}, Library::Virtual, keepingErrors());
        EXPECT_EQ(outcome.output, std::string(banner) + startLine("JN5168", c.path) + "\n" + c.end + "\n");
        EXPECT_EQ(outcome.errors, c.errors);
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_TRUE(requestsOf(outcome, 0xC1).empty());
    }
}

// A write that succeeds says nothing on standard error.
TEST_F(Reasons, SuccessIsQuiet) {
    const Bytes body = pattern(3000);
    const std::string path = writeFile("app.bin", imageFile(0x0008, body));
    const Outcome outcome = run(scenario(jn5168), {"-d", "-w", path}, Library::Virtual, keepingErrors());
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_TRUE(outcome.flashWritten);
}

#ifndef _WIN32
// The output of -s and -d is their result: when it cannot be written the
// run fails and says why. A write keeps its own status.
TEST_F(Reasons, OutputThatCannotBeWritten) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string path = writeFile("app.bin", imageFile(0x0008, pattern(3000)));
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        std::string errors;
    } cases[] = {
        {{"-s"}, 1, "tolvane: standard output: No space left on device\n"},
        {{"-d"}, 1, "tolvane: standard output: No space left on device\n"},
        {{"-w", path}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        Streams streams = keepingErrors();
        streams.outputTo = "/dev/full";
        const Outcome outcome = run(scenario(jn5168), c.arguments, Library::Virtual, streams);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_EQ(outcome.errors, c.errors);
    }
}
#endif

#ifndef _WIN32
// A request that waits for a reply says so on a terminal: one status line,
// rewritten in place at each attempt and cleared when the answer comes;
// standard output's lines are not touched. Below a progress line on the
// same terminal the status takes the line under it, and the cursor goes
// back up.
TEST_F(Reasons, WaitShowsOnATerminal) {
    const std::string clear = "\r\x1b[K";
    const std::string status2 = "tolvane: no reply from node 4660 (0x1234), trying again (2 of 10)\x1b[K";
    const std::string status3 = "tolvane: no reply from node 4660 (0x1234), trying again (3 of 10)\x1b[K";

    Streams errorsOnly;
    errorsOnly.terminal = Streams::Terminal::Errors;
    const Outcome report =
        run(scenario(jn5168, "4660", "fault request=C0 drop count=2\n"), {"-a", "0x1234", "-d"}, Library::Virtual,
            errorsOnly);
    EXPECT_EQ(report.output, std::string(banner) + "Chip Name: JN5168, Flash: 256 Kb, Ram: 32 Kb, Type: 8\n");
    EXPECT_EQ(report.exitCode, 0);
    EXPECT_EQ(report.log.framesToNode().size(), 3u);
    EXPECT_EQ(report.terminal, "\r" + status2 + "\r" + status3 + clear);

    // Both streams on the terminal; the 12th block's reply is lost twice.
    const std::string path = writeFile("app.bin", imageFile(0x0008, pattern(2000)));
    Streams both;
    both.terminal = Streams::Terminal::Both;
    const Outcome write = run(scenario(jn5168, "4660", "fault request=C3 occurrence=12 drop count=2\n"),
                              {"-a", "4660", "-w", path}, Library::Virtual, both);
    const std::string below2 = "\r\ntolvane: no reply from node 65534 (0xFFFE), trying again (2 of 10)\x1b[K\x1b[A\r";
    const std::string below3 = "\r\ntolvane: no reply from node 65534 (0xFFFE), trying again (3 of 10)\x1b[K\x1b[A\r";
    const std::string belowClear = "\r\n\x1b[K\x1b[A\r";
    std::string expected = std::string(banner) + startLine("JN5168", path);
    for (std::size_t at = 0; (at = expected.find('\n', at)) != std::string::npos; at += 2) expected.insert(at, "\r");
    expected += progressLine(2000, 1056) + below2 + below3 + belowClear + progressLine(2000, 2000) + "\r\nSuccess\r\n";
    EXPECT_EQ(write.terminal, expected);
    EXPECT_EQ(write.exitCode, 0);
    EXPECT_TRUE(write.flashWritten);
}

// Not a terminal: nothing extra on standard error.
TEST_F(Reasons, WaitIsQuietWithoutATerminal) {
    const Outcome outcome = run(scenario(jn5168, "any", "fault request=C0 drop count=2\n"), {"-d"}, Library::Virtual,
                                keepingErrors());
    EXPECT_EQ(outcome.output, std::string(banner) + "Chip Name: JN5168, Flash: 256 Kb, Ram: 32 Kb, Type: 8\n");
    EXPECT_EQ(outcome.errors, "");
}
#endif
