// Standard output that goes away: a reader that keeps the first bytes and
// closes its end (`tolvane -w app.bin | head -c 3`) must not end a write
// half way; the failed prints are ignored.
#include <string>

#include "harness.h"
#include "images.h"

namespace {

class ConsoleOutput : public ProgramTest {};

}  // namespace

// The reader leaves at the first progress line, 1 KiB into an image of
// 20 KiB; every later progress line fails to print.
TEST_F(ConsoleOutput, ReaderThatLeavesDoesNotEndTheWrite) {
    const Bytes body = pattern(20000);
    const std::string path = writeFile("app.bin", imageFile(0x0008, body));
    Streams streams;
    streams.outputKept = 3;
    const Outcome outcome = run(scenario("0x07030008"), {"-w", path}, Library::Virtual, streams);

    EXPECT_EQ(outcome.output, "Tol");
    EXPECT_EQ(outcome.exitCode, 0);
    ASSERT_TRUE(outcome.flashWritten);
    EXPECT_EQ(outcome.flash, padded(body));
    const std::vector<std::string> calls = outcome.log.callNames();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "FT_Close");
}
