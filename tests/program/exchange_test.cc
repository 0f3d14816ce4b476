// The frame exchange seen from the line: the frames tolvane writes, its
// retries with repeat frames and their pauses, how it reads and judges a
// reply. The chip report (-d) drives one exchange per run.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "console.h"
#include "frames.h"
#include "harness.h"

namespace {

const std::string jn5168Report = "Chip Name: JN5168, Flash: 256 Kb, Ram: 32 Kb, Type: 8\n";
const std::string jn5169Report = "Chip Name: JN5169, Flash: 512 Kb, Ram: 32 Kb, Type: 11\n";

const std::string versionRequest = "05 00 00 00 C0 C5";
const std::string repeatFrame = "04 40 00 00 44";
// What the default node answers to a version request to address 0.
const std::string defaultVersionReply = "0B 00 00 00 C0 00 07 03 00 08 01 C6";

// A version reply from address 0 with status 0, as the node would build it.
std::string versionReply(std::uint32_t chip, std::uint8_t loader) {
    return hex(withChecksum({0x0B, 0x00, 0x00, 0x00, 0xC0, 0x00, static_cast<std::uint8_t>(chip >> 24),
                             static_cast<std::uint8_t>(chip >> 16), static_cast<std::uint8_t>(chip >> 8),
                             static_cast<std::uint8_t>(chip), loader}));
}

// The longest reply a length byte can announce: 256 bytes, a version reply
// for a JN5169 with its loader present, padded with filler before the
// checksum. `goodChecksum` false inverts the checksum.
std::string longestReply(bool goodChecksum) {
    std::vector<std::uint8_t> reply{0xFF, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x0F, 0x03, 0x00, 0x0B, 0x01};
    while (reply.size() < 255) reply.push_back(static_cast<std::uint8_t>(reply.size() * 7));
    reply = withChecksum(reply);
    if (!goodChecksum) reply.back() ^= 0xFF;
    return hex(reply);
}

// One FT_Write and the bytes the FT_Read calls after it brought, as the
// program saw them (a short write shows the bytes it offered).
struct Attempt {
    std::string written;
    std::string read;
    bool operator==(const Attempt& other) const { return written == other.written && read == other.read; }
};

std::ostream& operator<<(std::ostream& out, const Attempt& attempt) {
    return out << "{wrote \"" << attempt.written << "\", read \"" << attempt.read << "\"}";
}

std::vector<Attempt> attemptsOf(const SimLog& log) {
    std::vector<Attempt> out;
    for (const Call& call : log.callRecords()) {
        if (call.name == "FT_Write") {
            out.push_back({call.field("bytes"), ""});
        } else if (call.name == "FT_Read" && !out.empty()) {
            const std::string bytes = call.field("bytes");
            if (bytes.empty()) continue;
            std::string& read = out.back().read;
            read += (read.empty() ? "" : " ") + bytes;
        }
    }
    return out;
}

// Each FT_Read call as "<bytes asked for>:<bytes returned>", in order.
std::vector<std::string> reads(const SimLog& log) {
    std::vector<std::string> out;
    for (const Call& call : log.callsOf("FT_Read"))
        out.push_back(call.arguments.at(2) + ":" + (call.has("read") ? call.field("read") : "-"));
    return out;
}

}  // namespace

// Each test runs tolvane against the virtual adapter in a folder of its own.
class Exchange : public ProgramTest {};

// The version request and its repeat frame carry the address given with -a,
// high byte first.
TEST_F(Exchange, RequestAndRepeatFrameCarryTheAddress) {
    const struct Case {
        std::vector<std::string> arguments;
        std::string request;
        std::string repeat;
    } cases[] = {
        {{"-d"}, "05 00 00 00 C0 C5", "04 40 00 00 44"},
        {{"-a", "4660", "-d"}, "05 00 12 34 C0 E3", "04 40 12 34 62"},
        {{"-a", "65534", "-d"}, "05 00 FF FE C0 C4", "04 40 FF FE 45"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const Outcome outcome = run("adapter\nnode address=any\nfault frame=1 drop", c.arguments);
        EXPECT_EQ(outcome.output, banner + jn5168Report);
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.log.texts("frame>"), (std::vector<std::string>{c.request, c.repeat}));
    }
}

namespace {

// Exchanges whose ten attempts all fail. Each costs about a second of
// pauses, so they run as separate tests.
struct Exhausted {
    const char* name;
    std::string faults;
    std::string message;
};

void PrintTo(const Exhausted& c, std::ostream* out) { *out << c.name; }

}  // namespace

class ExhaustedAttempts : public Exchange, public ::testing::WithParamInterface<Exhausted> {};

// Ten frames (the request, then nine repeat frames), a pause of about
// 100 ms after every attempt, the tenth included, and the last attempt's
// failure as the report.
TEST_P(ExhaustedAttempts, TenFramesTenPausesAndTheLastAttemptsFailure) {
    const Outcome outcome = run("adapter\nnode\n" + GetParam().faults, {"-d"});
    EXPECT_EQ(outcome.output, banner + GetParam().message + "\n");
    EXPECT_EQ(outcome.exitCode, 1);

    const std::vector<LogEvent> frames = outcome.log.framesToNode();
    std::vector<std::string> expected(10, repeatFrame);
    expected[0] = versionRequest;
    ASSERT_EQ(outcome.log.texts("frame>"), expected);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const double gap = frames[i].time - frames[i - 1].time;
        EXPECT_GE(gap, 95.0) << "before frame " << i + 1;
        EXPECT_LT(gap, 1000.0) << "before frame " << i + 1;
    }
    const std::vector<Call> closes = outcome.log.callsOf("FT_Close");
    ASSERT_FALSE(closes.empty());
    EXPECT_GE(closes.back().time - frames.back().time, 95.0) << "no pause after the tenth attempt";
}

INSTANTIATE_TEST_SUITE_P(
    Exchange, ExhaustedAttempts,
    ::testing::Values(
        Exhausted{"SilentNode", "fault frame=1 drop count=all", "receive failed"},
        Exhausted{"NineTimeOutsThenBadChecksum", "fault frame=1 drop count=9\nfault frame=10 crc", "CRC error"},
        Exhausted{"NineBadChecksumsThenTimeOut", "fault frame=1 crc count=9\nfault frame=10 drop", "receive failed"},
        // A reply too short to hold a status byte fails its attempt as
        // "receive failed", not as a bad checksum.
        Exhausted{"NineBadChecksumsThenShortReply", "fault frame=1 crc count=9\nfault frame=10 raw=00",
                  "receive failed"},
        // The longest reply is read whole and its checksum judged.
        Exhausted{"LongestReplyWithBadChecksum",
                  "fault frame=1 raw=\"" + longestReply(false) + "\" count=all", "CRC error"}),
    [](const ::testing::TestParamInfo<Exhausted>& info) { return std::string(info.param.name); });

// A failed attempt followed by one that works: the caller sees only the
// good reply, and the request is never sent twice.
TEST_F(Exchange, FailedAttemptsAreRepeatedUntilAGoodReply) {
    struct Case {
        const char* what;
        std::string faults;
        std::size_t frames;
        std::string report;
    };
    // Replies with a correct checksum but no room for a status byte, each
    // followed by a good reply to the repeat frame.
    const std::string thenGood = "\nfault frame=2 raw=\"" + versionReply(0x0F03000B, 1) + "\"";
    const Case cases[] = {
        {"good reply on the third attempt", "fault frame=1 drop count=2", 3, jn5168Report},
        {"bad checksum, then good", "fault frame=1 crc", 2, jn5168Report},
        {"length byte 0", "fault frame=1 raw=00" + thenGood, 2, jn5169Report},
        {"length byte 3", "fault frame=1 raw=\"03 00 00 03\"" + thenGood, 2, jn5169Report},
        {"length byte 5", "fault frame=1 raw=\"05 00 00 00 C0 C5\"" + thenGood, 2, jn5169Report},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = run("adapter\nnode\n" + c.faults, {"-d"});
        EXPECT_EQ(outcome.output, banner + c.report);
        EXPECT_EQ(outcome.exitCode, 0);
        std::vector<std::string> expected(c.frames, repeatFrame);
        expected[0] = versionRequest;
        EXPECT_EQ(outcome.log.texts("frame>"), expected);
    }
}

// A write that comes up short ends the exchange at once, also after
// failed attempts: no sixth frame is written.
TEST_F(Exchange, ShortWriteOnTheFifthAttemptEndsTheExchange) {
    const Outcome outcome = run("adapter\nnode\nfault frame=1 drop count=4\nfault frame=5 short-write=2", {"-d"});
    EXPECT_EQ(outcome.output, std::string(banner) + "transmit error\n");
    EXPECT_EQ(outcome.exitCode, 1);
    const std::vector<Attempt> attempts = attemptsOf(outcome.log);
    ASSERT_EQ(attempts.size(), 5u);
    EXPECT_EQ(attempts[0].written, versionRequest);
    for (std::size_t i = 1; i < attempts.size(); ++i) EXPECT_EQ(attempts[i].written, repeatFrame);
    // The short frame never reached the node.
    EXPECT_EQ(outcome.log.framesToNode().size(), 4u);
}

// A reply that comes in pieces is put together: each read asks for just
// the bytes still missing, so nothing of a following reply is taken.
TEST_F(Exchange, ReplyInPiecesIsPutTogether) {
    const Outcome outcome = run("adapter\nnode\nfault frame=1 split=1,2,3,4", {"-d"});
    EXPECT_EQ(outcome.output, banner + jn5168Report);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(reads(outcome.log), (std::vector<std::string>{"1:1", "11:2", "9:3", "6:4", "2:2"}));
    EXPECT_EQ(attemptsOf(outcome.log), (std::vector<Attempt>{{versionRequest, defaultVersionReply}}));
    EXPECT_EQ(outcome.log.framesToNode().size(), 1u);
}

// The longest reply, 256 bytes, is read whole in one attempt and taken as
// a version reply: bytes 6 to 10 name the chip.
TEST_F(Exchange, LongestReplyIsReadWhole) {
    const std::string reply = longestReply(true);
    const Outcome outcome = run("adapter\nnode\nfault frame=1 raw=\"" + reply + "\"", {"-d"});
    EXPECT_EQ(outcome.output, banner + jn5169Report);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(reads(outcome.log), (std::vector<std::string>{"1:1", "255:255"}));
    EXPECT_EQ(attemptsOf(outcome.log), (std::vector<Attempt>{{versionRequest, reply}}));
}

// A version reply that comes after the first read gave up has arrived by
// the end of the pause and is thrown away (FT_Purge of the receive queue)
// before the repeat frame, whose answer is read. The next exchange first
// pauses and purges again, in case a second copy was still on its way.
// From there on every exchange reads its own reply, the finish's included,
// and no other exchange purges or pauses.
TEST_F(Exchange, LateReplyIsThrownAwayAndLaterExchangesReadTheirOwnReplies) {
    const std::string image = writeFile("app.bin", {0x00, 0x00, 0x00, 0x08, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h',
                                                    'i', 'j', 'k', 'l'});
    const Outcome outcome = run("adapter\nnode\nfault frame=1 late", {"-d", "-w", image});
    EXPECT_EQ(outcome.output,
              banner + jn5168Report + startLine("JN5168", image) + "Progress:     16/    16\r\nSuccess\n");
    EXPECT_EQ(outcome.exitCode, 0);

    const std::string open = "06 00 00 00 C1 00 C7";
    const std::string prepare = "05 00 FF FE C2 C6";
    const std::string data = "15 00 FF FE C3 61 62 63 64 65 66 67 68 69 6A 6B 6C FF FF FF FF DB";
    const std::string finish = "09 00 FF FE C4 73 E4 2F D0 A4";
    EXPECT_EQ(attemptsOf(outcome.log), (std::vector<Attempt>{
                                           {versionRequest, ""},                // the read gives up
                                           {repeatFrame, defaultVersionReply},  // the repeat frame's answer
                                           {versionRequest, defaultVersionReply},  // the write's own query
                                           {open, "06 00 00 00 C1 00 C7"},
                                           {prepare, "06 00 FF FE C2 00 C5"},
                                           {data, "06 00 FF FE C3 00 C4"},
                                           {finish, "06 00 FF FE C4 00 C3"},
                                       }));

    // The purges: the line's set-up, the late reply before the repeat frame,
    // and nothing before the write's version request; each after a pause.
    const std::vector<Call> purges = outcome.log.callsOf("FT_Purge");
    ASSERT_EQ(purges.size(), 3u);
    EXPECT_EQ(purges[1].text, "FT_Purge h1 1 -> 0 purged=12");
    EXPECT_EQ(purges[2].text, "FT_Purge h1 1 -> 0 purged=0");
    const std::vector<LogEvent> frames = outcome.log.framesToNode();
    ASSERT_EQ(frames.size(), 7u);
    EXPECT_GE(purges[1].time - frames[0].time, 95.0) << "a pause before the purge";
    EXPECT_LE(purges[1].time, frames[1].time);
    EXPECT_GE(purges[2].time - frames[1].time, 95.0) << "a pause before the next exchange";
    EXPECT_LE(purges[2].time, frames[2].time);
    EXPECT_TRUE(outcome.flashWritten);
}
