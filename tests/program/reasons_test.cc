// Every refusal says why on standard error, one line "tolvane: ...", while
// standard output stays as it was: a port that does not open, an image
// that cannot be opened or read, an image the chip cannot take, and output
// that cannot be written. (Rejected command lines and a library that does
// not load: command-line_test.cc, d2xx-setting_test.cc.)
#include <filesystem>
#include <fstream>
#include <iterator>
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

// A port that does not open: one line, the D2XX status by name and the
// likely causes.
TEST_F(Reasons, PortThatDoesNotOpen) {
    const std::string hint = std::string("; ") + platform::portOpenHint + "; tolvane -s lists the adapters\n";
    const struct {
        const char* title;
        std::string scenario;
        std::string port;
        std::string errors;
    } cases[] = {
        {"no such serial number", "adapter serial=VA000001", "NOPE",
         "tolvane: port \"NOPE\" did not open: FT_DEVICE_NOT_FOUND, no adapter of that index, COM port or serial "
         "number"},
        {"held by another program", "adapter serial=VA000001 open=3", "0",
         "tolvane: port \"0\" did not open: FT_DEVICE_NOT_OPENED"},
        {"no -p, no adapter", "", "",
         "tolvane: port \"adapter 0 (no -p given)\" did not open: FT_DEVICE_NOT_FOUND, no adapter of that index, "
         "COM port or serial number"},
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

// Every failed exchange leaves one line after the result: the request, the
// node's address, what the last attempt found, the attempts made, and for
// an update left open, what the node does now and how to write again.
TEST_F(Reasons, FailedExchangeSaysWhy) {
    const Bytes body = pattern(20000);  // 209 blocks
    const std::string path = writeFile("app.bin", imageFile(0x0008, body));
    const std::string again =
        "; the node's update is still open; it answers at 65534 until it is reset: tolvane -a 65534 -w " + path +
        " writes again\n";
    const std::string mayBeOpen =
        "; the node's update may still be open; it answers at 65534 until it is reset: tolvane -a 65534 -w " +
        path + " writes again\n";
    const struct {
        const char* title;
        std::string faults;
        bool write;  // -w, else -d
        std::string errors;
    } cases[] = {
        {"silent node", "fault request=C0 drop count=all", false,
         "node 4660 (0x1234) did not answer the version request: no reply within 1000 ms, 10 attempts\n"},
        {"damaged replies", "fault request=C0 crc count=all", false,
         "node 4660 (0x1234) did not answer the version request: a reply with a bad checksum, 10 attempts\n"},
        {"part of a reply", "fault request=C0 raw=\"06 00 12\" count=all", false,
         "node 4660 (0x1234) did not answer the version request: a short reply, 10 attempts\n"},
        {"a reply without a status", "fault request=C0 raw=\"02 00 02\" count=all", false,
         "node 4660 (0x1234) did not answer the version request: a reply too short to hold its answer, 10 "
         "attempts\n"},
        {"refused", "fault request=C0 status=0xFA", false,
         "node 4660 (0x1234) refused the version request: the node answered status 0xFA\n"},
        {"adapter gone while reading", "fail FT_Read status=4 occurrence=all", false,
         "node 4660 (0x1234) did not answer the version request: the adapter's read failed: FT_IO_ERROR (it may "
         "have gone away), 10 attempts\n"},
        {"open refused", "fault request=C1 status=0xF7", true,
         "node 4660 (0x1234) refused the open request: the node answered status 0xF7\n"},
        {"a block unanswered", "fault request=C3 occurrence=5 drop count=all", true,
         "node 65534 (0xFFFE) did not answer data block 5 of 209 at offset 384: no reply within 1000 ms, 10 "
         "attempts" + again},
        {"a block written short", "fault request=C3 occurrence=3 short-write=2", true,
         "data block 3 of 209 at offset 192 to node 65534 (0xFFFE) was not sent: the adapter took 2 of its 102 "
         "bytes within 1000 ms, 1 attempt" + again},
        {"adapter gone while writing", "fail FT_Write status=4 occurrence=5", true,
         "data block 2 of 209 at offset 96 to node 65534 (0xFFFE) was not sent: the adapter went away: "
         "FT_IO_ERROR, 1 attempt" + again},
        {"finish refused", "fault request=C4 status=0xF6", true,
         "node 65534 (0xFFFE) refused the finish request: the node answered status 0xF6\n"},
        {"finish unanswered", "fault request=C4 drop count=all", true,
         "node 65534 (0xFFFE) did not answer the finish request: no reply within 1000 ms, 10 attempts" + mayBeOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::vector<std::string> arguments =
            c.write ? std::vector<std::string>{"-a", "4660", "-w", path} : std::vector<std::string>{"-a", "4660", "-d"};
        const Outcome outcome = run(scenario(jn5168, "4660", c.faults + "\n"), arguments, Library::Virtual,
                                    keepingErrors());
        EXPECT_EQ(outcome.errors, "tolvane: " + c.errors);
        EXPECT_EQ(outcome.exitCode, 1);
    }
}

// The command that writes again names the port as it was given, and an
// image path that the shell would split is quoted so that it can be typed
// back as it stands.
TEST_F(Reasons, WriteAgainCommandCanBeTypedBack) {
    const std::string path = writeFile("my app.bin", imageFile(0x0008, pattern(3000)));
#ifdef _WIN32
    const std::string quoted = "\"" + path + "\"";
#else
    const std::string quoted = "'" + path + "'";
#endif
    const Outcome outcome = run(scenario(jn5168, "any", "fault request=C3 occurrence=2 drop count=all\n"),
                                {"-p", "VA000001", "-w", path}, Library::Virtual, keepingErrors());
    EXPECT_EQ(outcome.exitCode, 1);
    const std::string tail = ": tolvane -p VA000001 -a 65534 -w " + quoted + " writes again\n";
    ASSERT_GT(outcome.errors.size(), tail.size());
    EXPECT_EQ(outcome.errors.substr(outcome.errors.size() - tail.size()), tail);
}

// A setting that the library refuses with an error gets one warning, and
// the run goes on; one that it does not have is normal and quiet.
TEST_F(Reasons, RefusedSettingIsWarnedOf) {
    const std::string path = writeFile("app.bin", imageFile(0x0008, pattern(3000)));
    const struct {
        const char* title;
        std::string fail;
        std::string errors;
    } cases[] = {
        {"line speed", "fail FT_SetDivisor status=7",
         "tolvane: warning: the adapter refused the line speed of 1,000,000 baud: FT_INVALID_BAUD_RATE; the node "
         "may not understand it\n"},
        {"latency timer", "fail FT_SetLatencyTimer status=4",
         "tolvane: warning: the adapter refused its latency timer of 2 ms: FT_IO_ERROR; replies may come later\n"},
        {"event character", "fail FT_SetChars status=6",
         "tolvane: warning: the adapter refused the event character: FT_INVALID_PARAMETER; replies wait for its "
         "latency timer\n"},
        {"latency timer not supported", "fail FT_SetLatencyTimer status=17", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const Outcome outcome = run(scenario(jn5168, "any", c.fail + "\n"), {"-w", path}, Library::Virtual,
                                    keepingErrors());
        EXPECT_EQ(outcome.errors, c.errors);
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_TRUE(outcome.flashWritten);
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
    expected += "Progress:   1056/  2000\r" + below2 + below3 + belowClear + "Progress:   2000/  2000\r\r\nSuccess\r\n";
    EXPECT_EQ(write.terminal, expected);
    EXPECT_EQ(write.exitCode, 0);
    EXPECT_TRUE(write.flashWritten);
}

// A standard stream closed at the start is never taken by a file the run
// opens later: the virtual adapter's log (opened when the library loads)
// holds none of the program's text, the node gets only frames, and the
// write goes on as when its output goes away. With standard error closed,
// a lost reply's reason is lost as on /dev/null.
TEST_F(Reasons, ClosedStandardStreamTakesNothing) {
    const Bytes body = pattern(3000);
    const std::string path = writeFile("app.bin", imageFile(0x0008, body));
    const struct {
        const char* title;
        bool outputClosed;
        std::string faults;  // something for the open stream to say
    } cases[] = {
        {"standard output closed", true, "fault request=C3 occurrence=2 drop"},
        {"standard error closed", false, "fail FT_SetLatencyTimer status=4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Streams streams;
        streams.outputClosed = c.outputClosed;
        streams.errorsClosed = !c.outputClosed;
        const Outcome outcome =
            run(scenario(jn5168, "any", c.faults + "\n"), {"-d", "-w", path}, Library::Virtual, streams);
        EXPECT_EQ(outcome.exitCode, 0);
        ASSERT_TRUE(outcome.flashWritten);
        EXPECT_EQ(outcome.flash, padded(body));
        std::ifstream in(pathOf("virtual-adapter.log"), std::ios::binary);
        const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(log.find("Tolvane, Version"), std::string::npos);
        EXPECT_EQ(log.find("Write Device"), std::string::npos);
        EXPECT_EQ(log.find("tolvane:"), std::string::npos);
    }
}

// Not a terminal: nothing extra on standard error.
TEST_F(Reasons, WaitIsQuietWithoutATerminal) {
    const Outcome outcome = run(scenario(jn5168, "any", "fault request=C0 drop count=2\n"), {"-d"}, Library::Virtual,
                                keepingErrors());
    EXPECT_EQ(outcome.output, std::string(banner) + "Chip Name: JN5168, Flash: 256 Kb, Ram: 32 Kb, Type: 8\n");
    EXPECT_EQ(outcome.errors, "");
}
#endif
