// The adapter's event character: once the first data block's reply has
// come back good, the transfer makes its last byte the event character,
// once, before the second block. A library without FT_SetChars, a refused
// call and a node whose acknowledgements differ per block all still write.
#include <string>
#include <vector>

#include "console.h"
#include "frames.h"
#include "harness.h"
#include "images.h"

namespace {

class EventCharacter : public ProgramTest {};

bool writesData(const Call& call) { return call.name == "FT_Write" && isRequest(call.bytes(), 0xC3); }

/// What the calls show about FT_SetChars: how many there were, and for the
/// first one the data requests written before it, the reply read since the
/// last write before it, and the calls on either side.
struct SetCharsCall {
    long count = 0;
    std::string text;
    long dataWritesBefore = 0;
    Bytes replyBefore;
    Call previous, next, afterNext;
};

SetCharsCall setCharsIn(const std::vector<Call>& calls) {
    SetCharsCall found;
    long dataWrites = 0;
    Bytes reply;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call& call = calls[i];
        if (call.name == "FT_Write") {
            dataWrites += writesData(call) ? 1 : 0;
            reply.clear();
        } else if (call.name == "FT_Read") {
            const Bytes bytes = call.bytes();
            reply.insert(reply.end(), bytes.begin(), bytes.end());
        } else if (call.name == "FT_SetChars" && found.count++ == 0) {
            found.text = call.text;
            found.dataWritesBefore = dataWrites;
            found.replyBefore = reply;
            found.previous = i > 0 ? calls[i - 1] : Call();
            found.next = i + 1 < calls.size() ? calls[i + 1] : Call();
            found.afterNext = i + 2 < calls.size() ? calls[i + 2] : Call();
        }
    }
    return found;
}

std::string byteText(std::uint8_t byte) { return std::to_string(byte); }

}  // namespace

// One call, with the last byte of the first block's good reply, right
// after the read that completed it and right before the second block (or
// the purge that comes first when that reply came only through the repeat
// frame); also when the node numbers its acknowledgements.
TEST_F(EventCharacter, SetOnceFromTheFirstGoodAcknowledgement) {
    const Bytes image = pattern(1000);  // 11 blocks
    const std::string path = writeFile("app.bin", imageFile(0x0008, image));
    const struct Case {
        const char* text;
        bool repeated;  // the first block's reply came through a repeat frame
    } cases[] = {
        {"adapter\n", false},
        {"adapter\nnode acks=numbered\n", false},
        {"adapter\nfault request=C3 drop\n", true},        // the first reply lost once
        {"adapter\nfault request=C3 crc count=2\n", true},  // and spoilt twice
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Outcome outcome = run(c.text, {"-w", path});
        EXPECT_EQ(outcome.exitCode, 0);
        ASSERT_TRUE(outcome.flashWritten);
        EXPECT_EQ(outcome.flash, padded(image));

        const SetCharsCall chars = setCharsIn(outcome.log.callRecords());
        ASSERT_EQ(chars.count, 1);
        EXPECT_EQ(chars.dataWritesBefore, 1);
        // The reply it follows is whole, good and says 0.
        const Bytes& reply = chars.replyBefore;
        ASSERT_EQ(reply.size(), 7u);
        EXPECT_EQ(reply.back(), checksum(Bytes(reply.begin(), reply.end() - 1)));
        EXPECT_EQ(reply[5], 0);
        EXPECT_EQ(chars.text, "FT_SetChars h1 " + byteText(reply.back()) + " 1 0 0 -> 0");
        EXPECT_TRUE(chars.previous.name == "FT_Read") << chars.previous.text;
        // After an exchange that needed a repeat frame, the next one first
        // empties the receive queue.
        if (c.repeated) {
            EXPECT_TRUE(chars.next.text.rfind("FT_Purge h1 1 -> 0", 0) == 0) << chars.next.text;
            EXPECT_TRUE(writesData(chars.afterNext)) << chars.afterNext.text;
        } else {
            EXPECT_TRUE(writesData(chars.next)) << chars.next.text;
        }
    }
}

// A single block: the call comes between its reply and the finish. A
// refused call and a library without it change nothing else; a transfer
// whose first block fails makes no call.
TEST_F(EventCharacter, LibraryWithoutItOrRefusingItStillWrites) {
    const Bytes image = pattern(1000);
    const std::string path = writeFile("app.bin", imageFile(0x0008, image));
    struct Case {
        const char* scenario;
        Library library;
        long calls;
    } cases[] = {
        {"adapter\nfail FT_SetChars status=4\n", Library::Virtual, 1},
        {"adapter\n", Library::WithoutChars, 0},
        {"adapter\nnode acks=numbered\n", Library::WithoutChars, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const Outcome outcome = run(c.scenario, {"-w", path}, c.library);
        EXPECT_EQ(outcome.output,
                  std::string(banner) + startLine("JN5168", path) + "Progress:   1008/  1008\r\nSuccess\n");
        EXPECT_EQ(outcome.exitCode, 0);
        ASSERT_TRUE(outcome.flashWritten);
        EXPECT_EQ(outcome.flash, padded(image));
        const SetCharsCall chars = setCharsIn(outcome.log.callRecords());
        EXPECT_EQ(chars.count, c.calls);
        if (c.calls > 0) {
            EXPECT_NE(chars.text.find(" 1 0 0 -> 4"), std::string::npos) << chars.text;
        }
    }

    {
        SCOPED_TRACE("one block");
        const Bytes small = pattern(40);
        const std::string one = writeFile("one.bin", imageFile(0x0008, small));
        const Outcome outcome = run("adapter\n", {"-w", one});
        ASSERT_TRUE(outcome.flashWritten);
        EXPECT_EQ(outcome.flash, padded(small));
        const SetCharsCall chars = setCharsIn(outcome.log.callRecords());
        ASSERT_EQ(chars.count, 1);
        EXPECT_EQ(chars.dataWritesBefore, 1);
        EXPECT_TRUE(chars.next.name == "FT_Write" && isRequest(chars.next.bytes(), 0xC4)) << chars.next.text;
    }
    {
        SCOPED_TRACE("first block refused");
        const Outcome outcome = run("adapter\nfault request=C3 status=0xF9\n", {"-w", path});
        EXPECT_EQ(outcome.output, std::string(banner) + startLine("JN5168", path) + "\nError: [0xF9] unknown error\n");
        EXPECT_FALSE(outcome.flashWritten);
        EXPECT_EQ(setCharsIn(outcome.log.callRecords()).count, 0);
    }
}

// Under the link model, a node whose acknowledgements differ per block
// still writes, and so does one with the 125 µs USB frames.
TEST_F(EventCharacter, LinkModelWritesWhateverTheAcknowledgements) {
    const Bytes image = pattern(21 * 96);
    const std::string path = writeFile("app.bin", imageFile(0x0008, image));
    for (const char* text : {"adapter\nlink\n", "adapter\nnode acks=numbered\nlink\n",
                             "adapter\nnode acks=numbered\nlink usb-frame=125\n"}) {
        SCOPED_TRACE(text);
        const Outcome outcome = run(text, {"-w", path});
        EXPECT_EQ(outcome.exitCode, 0);
        ASSERT_TRUE(outcome.flashWritten);
        EXPECT_EQ(outcome.flash, padded(image));
        EXPECT_EQ(setCharsIn(outcome.log.callRecords()).count, 1);
    }
}
