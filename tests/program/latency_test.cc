// The adapter's latency timer: the port asks for 2 ms after its line
// set-up; a library that lacks the call, or refuses it, still opens the
// port and writes the image. Under the timed link model the timer decides
// how long each short reply waits in the adapter.
#include <algorithm>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console.h"
#include "harness.h"
#include "images.h"

namespace {

class LatencyTimer : public ProgramTest {
protected:
    /// A JN5168 application image of `size` bytes behind its header word.
    std::string image(std::size_t size) {
        data = pattern(size);
        return writeFile("app.bin", imageFile(0x0008, data));
    }

    std::vector<std::uint8_t> data;
};

/// The output of a write of the 1000-byte image: 1008 bytes padded, one
/// progress line.
std::string written(const std::string& path) {
    return std::string(banner) + startLine("JN5168", path) + "Progress:   1008/  1008\r\nSuccess\n";
}

/// The calls from the last line set-up call (FT_SetBitMode) to the first
/// frame written, without the latter.
std::vector<std::string> afterBitMode(const std::vector<Call>& calls) {
    const auto bitMode =
        std::find_if(calls.begin(), calls.end(), [](const Call& call) { return call.name == "FT_SetBitMode"; });
    const auto write = std::find_if(bitMode, calls.end(), [](const Call& call) { return call.name == "FT_Write"; });
    if (bitMode == calls.end()) return {"no FT_SetBitMode"};
    std::vector<std::string> out;
    for (auto call = bitMode + 1; call != write; ++call) out.push_back(call->text);
    return out;
}

}  // namespace

// The timer is the one call after the line set-up; whether the library
// takes it, refuses it or lacks it, the image is written.
TEST_F(LatencyTimer, WriteGoesAheadWhateverTheLibraryDoesWithTheTimer) {
    const std::string path = image(1000);  // 11 blocks
    struct Case {
        const char* title;
        std::string scenario;
        Library library;
        std::vector<std::string> between;  // between FT_SetBitMode and the first frame
    } cases[] = {
        {"taken", "adapter\n", Library::Virtual, {"FT_SetLatencyTimer h1 2 -> 0"}},
        {"refused", "adapter\nfail FT_SetLatencyTimer status=6\n", Library::Virtual,
         {"FT_SetLatencyTimer h1 2 -> 6"}},
        {"library without it", "adapter\n", Library::WithoutLatencyTimer, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const Outcome outcome = run(c.scenario, {"-w", path}, c.library);
        EXPECT_EQ(outcome.output, written(path));
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(afterBitMode(outcome.log.callRecords()), c.between);
        ASSERT_TRUE(outcome.flashWritten);
        EXPECT_EQ(outcome.flash, padded(data));
    }
}

// On the modelled clock a data block's reply is readable one wire time
// (102 bytes out and 7 back at 1,000,000 baud: 1.09 ms) plus one latency
// timer after its frame was written: 2 ms when the port set it, the
// adapter's 16 ms when the library lacks the call. The event character
// is refused here, so that no acknowledgement goes before its timer. The
// median keeps a stray pause of the host (its real time counts on this
// clock) out.
TEST_F(LatencyTimer, LinkModelHoldsEachShortReplyForTheTimer) {
    const std::string path = image(21 * 96);
    struct Case {
        Library library;
        double timer;  // ms
    } cases[] = {{Library::Virtual, 2}, {Library::WithoutLatencyTimer, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timer);
        const Outcome outcome = run("adapter\nlink\nfail FT_SetChars status=17\n", {"-w", path}, c.library);
        EXPECT_EQ(outcome.exitCode, 0);
        ASSERT_TRUE(outcome.flashWritten);

        // For every data frame: from its FT_Write to the read that brings
        // the first byte of its reply.
        std::vector<double> waits;
        double writtenAt = -1;
        for (const Call& call : outcome.log.callRecords()) {
            if (call.name == "FT_Write")
                writtenAt = call.field("bytes").rfind("65 00 FF FE C3", 0) == 0 ? call.time : -1;
            else if (writtenAt >= 0 && call.name == "FT_Read" && call.field("read") == "1") {
                waits.push_back(call.time - writtenAt);
                writtenAt = -1;
            }
        }
        ASSERT_EQ(waits.size(), 21u);
        const double wire = (102 + 7) * 0.010;
        for (double wait : waits) EXPECT_GE(wait, wire + c.timer - 0.002);
        std::nth_element(waits.begin(), waits.begin() + 10, waits.end());
        EXPECT_LT(waits[10], wire + c.timer + 1.0);

        // The run's sum: the modelled time is the host's time between
        // calls plus the time reads waited.
        const std::vector<std::string> totals = outcome.log.texts("link");
        ASSERT_EQ(totals.size(), 1u);
        double elapsed = 0, host = 0, waited = 0;
        ASSERT_EQ(std::sscanf(totals[0].c_str(), "elapsed=%lf host=%lf waited=%lf", &elapsed, &host, &waited), 3)
            << totals[0];
        EXPECT_NEAR(elapsed, host + waited, 0.002);
        EXPECT_GE(waited, 21 * (wire + c.timer) - 0.05);
        EXPECT_GE(host, 500.0);  // the pause after the open request
    }
}
