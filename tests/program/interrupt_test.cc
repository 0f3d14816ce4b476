// The user's interrupt (Ctrl-C, SIGTERM; on Windows the console's Ctrl-C
// and Ctrl-Break): the request in flight runs to its end, an update that
// the node opened is closed with a finish that the node refuses, the write
// ends with its own line, and the program then ends as interrupted. A
// second interrupt ends it at once.
#include <signal.h>

#include <string>

#include "console.h"
#include "frames.h"
#include "harness.h"
#include "images.h"

namespace {

const char* const jn5168 = "0x07030008";
const char* const interruptedLine = "\nError: [0xFE] interrupted\n";
// Under Wine the tests run without a console, and a process without one
// can send no console event; tests/wine/console-interrupt.sh sends Wine's
// own Ctrl-C (SIGINT to the Unix process) from outside instead.
const char* const noConsole = "no console to send the event through";

// Every data request from the k-th on answers late, and so does its first
// repeat frame: each costs the host two failed attempts' 100 ms pauses, so
// ten blocks (one progress line to the next) take two seconds.
std::string slowBlocksFrom(int first) {
    std::string out;
    for (int k = first; k <= 220; ++k) out += "fault request=C3 occurrence=" + std::to_string(k) + " late count=2\n";
    return out;
}

// The program ended as the stop asked: died of that signal, or on Windows
// exited with the code of a console program that Ctrl-C ended.
void expectEndedBy(const Outcome& outcome, Stop stop) {
    EXPECT_TRUE(outcome.stopped);
#ifdef _WIN32
    (void)stop;
    EXPECT_EQ(static_cast<unsigned int>(outcome.exitCode), 0xC000013Au);
#else
    EXPECT_EQ(outcome.signal, stop == Stop::Terminate ? SIGTERM : SIGINT);
#endif
}

std::vector<std::string> nodeEvents(const Outcome& outcome) { return outcome.log.texts("node"); }

bool hasEvent(const Outcome& outcome, const std::string& text) {
    for (const std::string& event : nodeEvents(outcome))
        if (event.compare(0, text.size(), text) == 0) return true;
    return false;
}

class Interrupt : public ProgramTest, public ::testing::WithParamInterface<Stop> {};

}  // namespace

// In the middle of the data: the block in flight is acknowledged, no block
// follows it, and the finish carries the CRC register not complemented, so
// the node refuses it and commits nothing.
TEST_P(Interrupt, MidWriteClosesTheUpdateWithoutCommitting) {
    const Bytes body = pattern(20000);
    const std::string path = writeFile("app.bin", imageFile(0x0008, body));
    Streams streams;
    streams.errorsKept = true;
    streams.stop = GetParam();
    streams.stopWhen = "Progress:";
    const Outcome outcome =
        run(scenario(jn5168, "4660", slowBlocksFrom(12)), {"-a", "4660", "-w", path}, Library::Virtual, streams);

    if (outcome.stopRefused) GTEST_SKIP() << noConsole;
    expectEndedBy(outcome, GetParam());
    // The first progress line (1056 bytes) came before the interrupt, the
    // next (2112) is ten slow blocks later.
    EXPECT_EQ(outcome.output,
              std::string(banner) + startLine("JN5168", path) + "Progress:   1056/ 20000\r" + interruptedLine);
    EXPECT_EQ(outcome.errors, "");

    const std::vector<Bytes> frames = framesOf(outcome);
    ASSERT_FALSE(frames.empty());
    const Bytes& last = frames.back();
    ASSERT_TRUE(isRequest(last, 0xC4)) << hex(last);
    // The progress line follows the 11th block; the 12th went out too when
    // tolvane sent it before the signal came (on a loaded machine, or under
    // an emulator, the signal can come first). None follows the interrupt.
    const std::size_t blocks = requestsOf(outcome, 0xC3).size();
    EXPECT_GE(blocks, 11u);
    EXPECT_LT(blocks, 22u);
    // Every block that went out was acknowledged before the finish.
    EXPECT_TRUE(hasEvent(outcome, "block " + std::to_string((blocks - 1) * 96) + " 96"));
    EXPECT_TRUE(hasEvent(outcome, "reject finish crc"));
    EXPECT_FALSE(hasEvent(outcome, "commit"));
    EXPECT_FALSE(outcome.flashWritten);
    // The node is back at its own address, and the port was closed.
    EXPECT_TRUE(hasEvent(outcome, "address 0x1234"));
    const std::vector<std::string> calls = outcome.log.callNames();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "FT_Close");
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, ::testing::Values(Stop::Interrupt, Stop::Terminate),
                         [](const ::testing::TestParamInfo<Stop>& info) {
                             return info.param == Stop::Interrupt ? std::string("Interrupt") : std::string("Terminate");
                         });

class InterruptOutsideData : public ProgramTest {};

// Between the open and the data: the pause after the open of an
// application image runs to its end (only then does the node answer at its
// redirect), then the finish closes the update; no prepare, no block. The
// start line was readable before the write ended (standard output goes out
// line by line), or the stop would never have been sent.
TEST_F(InterruptOutsideData, AfterTheOpenClosesTheUpdate) {
    const std::string path = writeFile("app.bin", imageFile(0x0008, pattern(5000)));
    Streams streams;
    streams.errorsKept = true;
    streams.stop = Stop::Interrupt;
    // The open takes a few ms after the start line; the pause 500.
    streams.stopWhen = "Write Device";
    streams.stopDelay = 200;
    const Outcome outcome = run(scenario(jn5168, "4660"), {"-a", "4660", "-w", path}, Library::Virtual, streams);

    if (outcome.stopRefused) GTEST_SKIP() << noConsole;
    expectEndedBy(outcome, Stop::Interrupt);
    EXPECT_EQ(outcome.output, std::string(banner) + startLine("JN5168", path) + interruptedLine);
    EXPECT_TRUE(requestsOf(outcome, 0xC2).empty());
    EXPECT_TRUE(requestsOf(outcome, 0xC3).empty());
    const std::vector<Bytes> finishes = requestsOf(outcome, 0xC4);
    ASSERT_EQ(finishes.size(), 1u);
    // To the redirect, with a CRC that no image has: the register as begun.
    EXPECT_EQ(hex(finishes[0]), request(0xFFFE, 0xC4, {0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(hasEvent(outcome, "reject finish order"));
    EXPECT_TRUE(hasEvent(outcome, "address 0x1234"));
    EXPECT_FALSE(outcome.flashWritten);

    // The finish came at least the whole pause after the open's reply.
    double replied = -1, finished = -1;
    for (const LogEvent& event : outcome.log.events) {
        if (event.kind == "frame<" && replied < 0 && bytesOf(event.text).size() > 4 && bytesOf(event.text)[4] == 0xC1)
            replied = event.time;
        if (event.kind == "frame>" && isRequest(bytesOf(event.text), 0xC4)) finished = event.time;
    }
    ASSERT_GE(replied, 0);
    EXPECT_GE(finished - replied, 490.0);
}

// During a chip report (-d -w): the report's request runs to its end and
// its line is printed; the write does not start; standard error says why
// the run ended.
TEST_F(InterruptOutsideData, DuringTheChipReportSkipsTheWrite) {
    const std::string path = writeFile("app.bin", imageFile(0x0008, pattern(5000)));
    Streams streams;
    streams.errorsKept = true;
    streams.stop = Stop::Interrupt;
    // Three late replies: the report's request takes some 300 ms.
    streams.stopWhen = "Tolvane, Version";
    streams.stopDelay = 100;
    const Outcome outcome =
        run(scenario(jn5168, "any", "fault request=C0 late count=3\n"), {"-d", "-w", path}, Library::Virtual, streams);

    if (outcome.stopRefused) GTEST_SKIP() << noConsole;
    expectEndedBy(outcome, Stop::Interrupt);
    EXPECT_EQ(outcome.output, std::string(banner) + "Chip Name: JN5168, Flash: 256 Kb, Ram: 32 Kb, Type: 8\n");
    EXPECT_EQ(outcome.errors, "tolvane: interrupted\n");
    EXPECT_EQ(requestsOf(outcome, 0xC0).size(), 1u);
    EXPECT_TRUE(requestsOf(outcome, 0xC1).empty());
    const std::vector<std::string> calls = outcome.log.callNames();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "FT_Close");
}

// A second interrupt while the closing finish waits for its reply ends the
// program at once: no end line.
TEST_F(InterruptOutsideData, SecondInterruptEndsAtOnce) {
    const std::string path = writeFile("app.bin", imageFile(0x0008, pattern(20000)));
    Streams streams;
    streams.errorsKept = true;
    streams.stop = Stop::Interrupt;
    streams.stopWhen = "Progress:";
    streams.stopCount = 2;
    streams.stopInterval = 600;
    // The block in flight takes up to 300 ms with the pause before the next
    // request; the finish is never answered in time: ten late replies,
    // about a second. The second interrupt comes 600 ms after the first.
    const Outcome outcome = run(scenario(jn5168, "any", slowBlocksFrom(12) + "fault request=C4 late count=all\n"),
                                {"-w", path}, Library::Virtual, streams);

    if (outcome.stopRefused) GTEST_SKIP() << noConsole;
    expectEndedBy(outcome, Stop::Interrupt);
    EXPECT_EQ(outcome.output, std::string(banner) + startLine("JN5168", path) + "Progress:   1056/ 20000\r");
    EXPECT_EQ(requestsOf(outcome, 0xC4).size(), 1u);
    EXPECT_FALSE(outcome.flashWritten);
}
