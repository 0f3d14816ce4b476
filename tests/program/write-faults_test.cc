// Faults on the line at every step of a write: lost, corrupted, late and
// split replies, lost requests, refusals by the node, frames cut short.
// Nothing may be lost: a run ends either with "Success" and the image in
// the node's flash, or with an error line, exit status 1 and nothing
// committed. The link has limits that no host can see past, because a
// reply carries nothing that ties it to its request: a finish reply lost
// every time looks like a refusal although the node committed, and when
// the node never saw a request, the repeat frame fetches the answer to
// the one before, so a refusal can pass for success. Those rows say so
// with their own endings. Late replies are thrown away before they can
// stand in for a later answer; the log shows how, further down.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "console.h"
#include "frames.h"
#include "harness.h"
#include "images.h"

namespace {

enum class Image { Loader, Application };

// What the output shows between the start line and the last line: the
// image's one progress line (208 bytes, sent once every block went), none,
// or either.
enum class Progress { Shown, None, Either };

// Whether the program wrote a finish request to the port.
enum class Finish { Written, NotWritten, Either };

enum class Ending {
    Committed,         // "Success", the image in the flash
    NothingCommitted,  // an error line, the flash untouched
    CommittedUnawares, // an error line, yet the node committed the image
    SuccessUnawares,   // "Success", yet the node committed nothing
};

struct FaultCase {
    const char* name;
    const char* faults;  // scenario lines
    Image image;
    const char* end;     // the last line, or anyError
    Progress progress;
    Finish finish;
    Ending ending;
};

const char* const success = "Success";
const char* const receiveFailed = "Error: [0xF5] receive failed";
const char* const transmitError = "Error: [0xF4] transmit error";
const char* const anyError = nullptr;  // any error line

// Each row: the case and its faults, the image; then what the run shows.
const FaultCase faultCases[] = {
    {"NoFault", "", Image::Loader,
     success, Progress::Shown, Finish::Written, Ending::Committed},

    // A lost reply is fetched again with the repeat frame.
    {"OpenReplyLost", "fault request=C1 drop", Image::Loader,
     success, Progress::Shown, Finish::Written, Ending::Committed},
    {"PrepareReplyLost", "fault request=C2 drop", Image::Loader,
     success, Progress::Shown, Finish::Written, Ending::Committed},
    {"BlockReplyLost", "fault request=C3 occurrence=2 drop", Image::Loader,
     success, Progress::Shown, Finish::Written, Ending::Committed},
    {"FinishReplyLost", "fault request=C4 drop", Image::Loader,
     success, Progress::Shown, Finish::Written, Ending::Committed},
    {"ApplicationOpenReplyLost", "fault request=C1 drop", Image::Application,
     success, Progress::Shown, Finish::Written, Ending::Committed},
    {"ApplicationPrepareReplyLost", "fault request=C2 drop", Image::Application,
     success, Progress::Shown, Finish::Written, Ending::Committed},
    {"PrepareReplyAlwaysLost", "fault request=C2 drop count=10", Image::Loader,
     receiveFailed, Progress::None, Finish::Written, Ending::NothingCommitted},
    {"BlockReplyAlwaysLost", "fault request=C3 occurrence=2 drop count=10", Image::Loader,
     receiveFailed, Progress::None, Finish::NotWritten, Ending::NothingCommitted},
    {"FinishReplyAlwaysLost", "fault request=C4 drop count=10", Image::Loader,
     receiveFailed, Progress::Shown, Finish::Written, Ending::CommittedUnawares},

    // A corrupted reply likewise.
    {"OpenReplyCorrupted", "fault request=C1 crc", Image::Loader,
     success, Progress::Shown, Finish::Written, Ending::Committed},
    {"PrepareReplyCorrupted", "fault request=C2 crc", Image::Loader,
     success, Progress::Shown, Finish::Written, Ending::Committed},
    {"BlockReplyCorrupted", "fault request=C3 occurrence=2 crc", Image::Loader,
     success, Progress::Shown, Finish::Written, Ending::Committed},
    {"FinishReplyCorrupted", "fault request=C4 crc", Image::Loader,
     success, Progress::Shown, Finish::Written, Ending::Committed},
    {"BlockReplyAlwaysCorrupted", "fault request=C3 occurrence=2 crc count=10", Image::Loader,
     "Error: [0xFC] CRC error", Progress::None, Finish::NotWritten, Ending::NothingCommitted},

    // A reply that comes in pieces, or only after the read gave up.
    {"RepliesInPieces", "fault request=C3 occurrence=2 split=1,2,1\nfault request=C4 split=3", Image::Loader,
     success, Progress::Shown, Finish::Written, Ending::Committed},
    {"OpenReplyLate", "fault request=C1 late", Image::Loader,
     success, Progress::Shown, Finish::Written, Ending::Committed},
    {"PrepareReplyLate", "fault request=C2 late", Image::Loader,
     success, Progress::Shown, Finish::Written, Ending::Committed},
    {"BlockReplyLate", "fault request=C3 occurrence=2 late", Image::Loader,
     success, Progress::Shown, Finish::Written, Ending::Committed},
    {"FinishReplyLate", "fault request=C4 late", Image::Loader,
     success, Progress::Shown, Finish::Written, Ending::Committed},
    // The late reply is thrown away before the repeat frame, whose answer
    // is read; the finish's refusal is read as its own answer.
    {"BlockReplyLateThenFinishRefused",
     "fault request=C3 occurrence=3 late\nfault request=C4 status=0xF6", Image::Loader,
     "Error: [0xF6] unknown error", Progress::Shown, Finish::Written, Ending::NothingCommitted},
    {"ApplicationBlockReplyLateThenFinishRefused",
     "fault request=C3 occurrence=2 late\nfault request=C4 status=0xF6", Image::Application,
     "Error: [0xF6] unknown error", Progress::Shown, Finish::Written, Ending::NothingCommitted},

    // A request lost on its way: the node never saw it, and the repeat
    // frame fetches its answer to the request before. For the finish that
    // answer is the last block's acknowledgement.
    {"OpenRequestLost", "fault request=C1 raw=\"\"", Image::Loader,
     anyError, Progress::Either, Finish::Either, Ending::NothingCommitted},
    {"PrepareRequestLost", "fault request=C2 raw=\"\"", Image::Loader,
     anyError, Progress::Either, Finish::Either, Ending::NothingCommitted},
    {"BlockRequestLost", "fault request=C3 occurrence=2 raw=\"\"", Image::Loader,
     anyError, Progress::Either, Finish::Either, Ending::NothingCommitted},
    {"FinishRequestLost", "fault request=C4 raw=\"\"", Image::Loader,
     success, Progress::Shown, Finish::Written, Ending::SuccessUnawares},

    // The node refuses: it does not act on the request.
    {"OpenRefused", "fault request=C1 status=0xFA", Image::Loader,
     "Error: [0xFA] invalid argument", Progress::None, Finish::NotWritten, Ending::NothingCommitted},
    {"PrepareRefused", "fault request=C2 status=0xF8", Image::Loader,
     "Error: [0xF8] unknown error", Progress::None, Finish::Written, Ending::NothingCommitted},
    {"BlockRefused", "fault request=C3 occurrence=2 status=0xF9", Image::Loader,
     "Error: [0xF9] unknown error", Progress::None, Finish::NotWritten, Ending::NothingCommitted},
    {"FinishRefused", "fault request=C4 status=0xF6", Image::Loader,
     "Error: [0xF6] unknown error", Progress::Shown, Finish::Written, Ending::NothingCommitted},
    {"ApplicationFinishRefused", "fault request=C4 status=0xF6", Image::Application,
     "Error: [0xF6] unknown error", Progress::Shown, Finish::Written, Ending::NothingCommitted},

    // A frame not written whole is not retried.
    {"OpenCutShort", "fault request=C1 short-write=3", Image::Loader,
     transmitError, Progress::None, Finish::NotWritten, Ending::NothingCommitted},
    {"PrepareCutShort", "fault request=C2 short-write=0", Image::Loader,
     transmitError, Progress::None, Finish::Written, Ending::NothingCommitted},
    {"BlockCutShort", "fault request=C3 occurrence=2 short-write=50", Image::Loader,
     transmitError, Progress::None, Finish::NotWritten, Ending::NothingCommitted},
    {"FinishCutShort", "fault request=C4 short-write=9", Image::Loader,
     transmitError, Progress::Shown, Finish::Written, Ending::NothingCommitted},
    {"FinishOverReported", "fault request=C4 short-write=11", Image::Loader,
     transmitError, Progress::Shown, Finish::Written, Ending::NothingCommitted},
    // Frames: 1 version, 2 open, 3 prepare, 4 and 5 blocks, 6 the repeat frame.
    {"RepeatFrameCutShort", "fault request=C3 occurrence=2 drop\nfault frame=6 short-write=2", Image::Loader,
     transmitError, Progress::None, Finish::NotWritten, Ending::NothingCommitted},
};

// The requests of one type that the program wrote to the port, whether or
// not they reached the node.
std::size_t written(const Outcome& outcome, std::uint8_t type) {
    std::size_t count = 0;
    for (const Call& call : outcome.log.callsOf("FT_Write")) count += isRequest(call.bytes(), type) ? 1 : 0;
    return count;
}

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class WriteFaults : public ProgramTest, public ::testing::WithParamInterface<FaultCase> {};

}  // namespace

TEST_P(WriteFaults, NothingIsLost) {
    const FaultCase& c = GetParam();
    const Bytes image = pattern(200);  // blocks of 96, 96 and 16 bytes
    const std::string path =
        writeFile(c.image == Image::Application ? "app.bin" : "f-OTA-BOOT.bin", imageFile(0x0008, image));
    const Outcome outcome =
        run(scenario("0x07030008", "0x1234", std::string(c.faults) + "\n"), {"-a", "4660", "-w", path});

    const std::string start = std::string(banner) + startLine("JN5168", path);
    const std::string progress = "Progress:    208/   208\r";
    if (c.end != anyError) {
        ASSERT_TRUE(c.progress != Progress::Either) << "a row with a last line says whether the progress shows";
        EXPECT_EQ(outcome.output, start + (c.progress == Progress::Shown ? progress : "") + "\n" + c.end + "\n");
    } else {
        // Any error line, after the progress line or not, as the row allows.
        const auto errorAfter = [&](const std::string& middle) {
            const std::string head = start + middle + "\nError: [0x";
            return outcome.output.compare(0, head.size(), head) == 0;
        };
        const bool error = (c.progress != Progress::None && errorAfter(progress)) ||
                           (c.progress != Progress::Shown && errorAfter(""));
        EXPECT_TRUE(error) << outcome.output;
    }
    const bool succeeded = c.ending == Ending::Committed || c.ending == Ending::SuccessUnawares;
    EXPECT_EQ(outcome.exitCode, succeeded ? 0 : 1);
    if (c.finish != Finish::Either) {
        EXPECT_EQ(written(outcome, 0xC4), c.finish == Finish::Written ? 1u : 0u);
    }
    if (c.ending == Ending::NothingCommitted || c.ending == Ending::SuccessUnawares) {
        EXPECT_FALSE(outcome.flashWritten);
    } else {
        ASSERT_TRUE(outcome.flashWritten);
        EXPECT_EQ(outcome.flash, padded(image));
    }
}

INSTANTIATE_TEST_SUITE_P(WriteFaults, WriteFaults, ::testing::ValuesIn(faultCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// The calls of a write from its first frame on, each in a word or two:
// "write C3" (a request of that type), "write repeat", "read 1:0" (bytes
// asked for and got), "purge 7" (reply bytes thrown away), and "pause"
// wherever 95 ms or more passed before a purge. A read may wait on the
// link model's clock; the program purges only after its own pause, so time
// before a purge is that pause. Time before a write is not looked at: a
// machine under load (a 32-bit program under Wine on two busy cores) may
// stall that long between any two calls.
std::vector<std::string> lineTrace(const SimLog& log) {
    std::vector<std::string> out;
    double last = 0;
    bool started = false;
    for (const Call& call : log.callRecords()) {
        const bool write = call.name == "FT_Write";
        const bool purge = call.name == "FT_Purge";
        started = started || write;
        if (started && purge && call.time - last >= 95.0) out.push_back("pause");
        last = call.time;
        if (!started) continue;
        if (write) {
            const Bytes frame = call.bytes();
            char type[8];
            std::snprintf(type, sizeof type, "%02X", frame.size() > 4 ? frame[4] : 0);
            out.push_back(isRepeat(frame) ? "write repeat" : std::string("write ") + type);
        } else if (call.name == "FT_Read") {
            out.push_back("read " + call.arguments.at(2) + ":" + call.field("read"));
        } else if (purge) {
            EXPECT_EQ(call.text.compare(0, 15, "FT_Purge h1 1 -"), 0) << "the receive queue only: " << call.text;
            out.push_back("purge " + call.field("purged"));
        }
    }
    return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One exchange whose reply comes at once: 7 bytes, or 12 for the version.
std::vector<std::string> clean(const std::string& type) {
    return {"write " + type, "read 1:1", type == "C0" ? "read 11:11" : "read 6:6"};
}

struct LateCase {
    const char* name;
    std::string faults;
    bool refused;                     // the node refuses the finish
    std::vector<std::string> trace;   // from the first frame on
};

void PrintTo(const LateCase& c, std::ostream* out) { *out << c.name; }

class LateReplies : public ProgramTest, public ::testing::WithParamInterface<LateCase> {};

// A block reply that misses its read: it arrives during the pause and is
// thrown away before the repeat frame, whose answer is read; the next
// request waits 100 ms and purges again. A clean exchange purges nothing.
const std::vector<std::string> lateSecondBlock =
    clean("C0") + clean("C1") + clean("C2") + clean("C3") +
    std::vector<std::string>{"write C3", "read 1:0", "pause", "purge 7", "write repeat", "read 1:1", "read 6:6",
                             "pause", "purge 0"} +
    clean("C3") + clean("C4");

// The node takes longer than the read time-out over its one block (1.2 s
// on the link model's clock): its reply is still on its way at the purge
// before the repeat frame and is read as the repeat frame's answer; the
// second copy arrives after it, and the purge before the finish throws it
// away. Without that purge it would be read as the finish's answer.
const std::vector<std::string> slowBlock =
    clean("C0") + clean("C1") + clean("C2") +
    std::vector<std::string>{"write C3", "read 1:0", "pause", "purge 0", "write repeat", "read 1:1", "read 6:6",
                             "pause", "purge 7"} +
    clean("C4");

}  // namespace

TEST_P(LateReplies, AreThrownAwayAndNeverTakenForALaterAnswer) {
    const LateCase& c = GetParam();
    const bool slow = c.faults.find("link") != std::string::npos;
    const Bytes image = pattern(slow ? 16 : 200);
    const std::string path = writeFile("late-OTA-BOOT.bin", imageFile(0x0008, image));
    const std::string refusal = c.refused ? "fault request=C4 status=0xF6\n" : "";
    const Outcome outcome = run(scenario("0x07030008", "any", c.faults + "\n" + refusal), {"-w", path});

    const char* const progress = slow ? "Progress:     16/    16\r" : "Progress:    208/   208\r";
    EXPECT_EQ(outcome.output, std::string(banner) + startLine("JN5168", path) + progress + "\n" +
                                  (c.refused ? "Error: [0xF6] unknown error" : "Success") + "\n");
    EXPECT_EQ(outcome.exitCode, c.refused ? 1 : 0);
    EXPECT_EQ(lineTrace(outcome.log), c.trace);
    if (c.refused) {
        EXPECT_FALSE(outcome.flashWritten);
    } else {
        ASSERT_TRUE(outcome.flashWritten);
        EXPECT_EQ(outcome.flash, padded(image));
    }
}

INSTANTIATE_TEST_SUITE_P(
    WriteFaults, LateReplies,
    ::testing::Values(LateCase{"LateBlockReplyThenRefusedFinish", "fault request=C3 occurrence=2 late", true,
                               lateSecondBlock},
                      LateCase{"LateBlockReplyThenGoodFinish", "fault request=C3 occurrence=2 late", false,
                               lateSecondBlock},
                      LateCase{"SlowBlockThenRefusedFinish", "link block=1200000", true, slowBlock},
                      LateCase{"SlowBlockThenGoodFinish", "link block=1200000", false, slowBlock}),
    [](const auto& info) { return std::string(info.param.name); });
