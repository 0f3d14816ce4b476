// The timed link model's arithmetic: line rates, character times, when a
// reply becomes readable (latency timer, event character, USB frames), and
// where a blocking read returns.
#include <gtest/gtest.h>

#include "sim/link-timing.h"
#include "sim/reply-line.h"

namespace {

sim::PortSettings port(ULONG rate, UCHAR bits = 8, UCHAR stop = 0, UCHAR parity = 0) {
    sim::PortSettings settings;
    settings.lineRate = rate;
    settings.wordLength = bits;
    settings.stopBits = stop;
    settings.parity = parity;
    return settings;
}

// A data block's acknowledgement, ending in 0xC4.
const sim::Bytes ack{0x06, 0x00, 0xFF, 0xFE, 0xC3, 0x00, 0xC4};

// An adapter with that latency timer (ms) and no event character.
sim::AdapterTiming timerOf(unsigned latency) {
    sim::AdapterTiming timing;
    timing.latency = latency;
    return timing;
}

// The same adapter with `character` as its enabled event character.
sim::AdapterTiming eventCharacter(sim::AdapterTiming timing, std::uint8_t character) {
    timing.eventEnabled = true;
    timing.eventChar = character;
    return timing;
}

TEST(LinkTiming, RatesAndCharacterTimes) {
    EXPECT_EQ(sim::rateOfDivisor(3), 1000000u);
    EXPECT_EQ(sim::rateOfDivisor(2), 1500000u);
    EXPECT_EQ(sim::rateOfDivisor(0), 3000000u);
    EXPECT_EQ(sim::rateOfDivisor(1), 2000000u);
    EXPECT_EQ(sim::rateOfDivisor(26), 115384u);

    EXPECT_DOUBLE_EQ(sim::byteTime(port(1000000)), 10.0);              // 8N1: 10 bits
    EXPECT_DOUBLE_EQ(sim::byteTime(port(1000000, 7, 2, 2)), 11.0);     // 7E2: 1 + 7 + 1 + 2
    EXPECT_DOUBLE_EQ(sim::byteTime(port(9600)), 10 * 1e6 / 9600);
}

// One data block at 1,000,000 baud: 102 bytes out, the node's work, 7 bytes
// back, then the latency timer, since 7 bytes do not fill a packet.
TEST(LinkTiming, ShortReplyWaitsForTheLatencyTimer) {
    sim::LinkSettings settings;
    settings.on = true;
    settings.blockTime = 500;
    sim::LinkTiming link(settings);
    link.pass(100);
    EXPECT_DOUBLE_EQ(link.send(102, 10), 100);
    EXPECT_DOUBLE_EQ(link.reply(100 + 1020, link.blockTime(), 7, 10, 16), 100 + 1020 + 500 + 70 + 16000);
    // A reply of whole packets does not wait.
    EXPECT_DOUBLE_EQ(link.reply(2000, 0, 128, 10, 16), 2000 + 1280);
    EXPECT_DOUBLE_EQ(link.wireTime(), 1020 + 70 + 1280);
    EXPECT_EQ(link.bytesOut(), 102u);
    EXPECT_EQ(link.bytesIn(), 135u);
    EXPECT_DOUBLE_EQ(link.nodeTime(), 500);
}

// Writes queue behind each other on the line, and the node answers in turn.
TEST(LinkTiming, BytesQueueInEachDirection) {
    sim::LinkTiming link(sim::LinkSettings{true, 0});
    EXPECT_DOUBLE_EQ(link.send(10, 10), 0);
    EXPECT_DOUBLE_EQ(link.send(10, 10), 100);  // starts when the first is out
    EXPECT_DOUBLE_EQ(link.reply(100, 0, 64, 10, 2), 740);
    EXPECT_DOUBLE_EQ(link.reply(200, 0, 64, 10, 2), 1380);  // after the first reply
}

TEST(LinkTiming, PacketsReachTheHostAtTheNextUsbFrame) {
    EXPECT_DOUBLE_EQ(sim::nextFrameBoundary(3090, 1000), 4000);
    EXPECT_DOUBLE_EQ(sim::nextFrameBoundary(4000, 1000), 4000);  // on a boundary: that one
    EXPECT_DOUBLE_EQ(sim::nextFrameBoundary(3090, 125), 3125);
    EXPECT_DOUBLE_EQ(sim::nextFrameBoundary(3090, 0), 3090);     // no frames
}

// Seven bytes start on the line at 0, 10 µs each: byte i has reached the
// adapter at 10 (i + 1). The enabled event character sends the buffer at
// once, but not as the first byte the adapter holds; the bytes after it
// wait for the timer again.
TEST(LinkTiming, EventCharacterSendsTheBufferAtOnce) {
    const sim::AdapterTiming timer = timerOf(2);
    const sim::AdapterTiming event = eventCharacter(timer, 0xC4);
    sim::AdapterTiming disabled = event;
    disabled.eventEnabled = false;
    sim::AdapterTiming early = event;
    early.eventChar = 0xFF;  // the third byte
    sim::AdapterTiming first = event;
    first.eventChar = 0x06;  // the first byte only

    EXPECT_DOUBLE_EQ(sim::adapterSends(ack.data(), ack.size(), 0, 10, timer), 70 + 2000);
    EXPECT_DOUBLE_EQ(sim::adapterSends(ack.data(), ack.size(), 0, 10, event), 70);
    EXPECT_DOUBLE_EQ(sim::adapterSends(ack.data(), ack.size(), 0, 10, disabled), 70 + 2000);
    EXPECT_DOUBLE_EQ(sim::adapterSends(ack.data(), ack.size(), 0, 10, early), 70 + 2000);
    EXPECT_DOUBLE_EQ(sim::adapterSends(ack.data(), ack.size(), 0, 10, first), 70 + 2000);
    EXPECT_DOUBLE_EQ(sim::adapterSends(nullptr, ack.size(), 0, 10, event), 70 + 2000);

    // The character as the second byte counts; a full packet goes at once.
    const sim::Bytes two{0x06, 0xC4};
    EXPECT_DOUBLE_EQ(sim::adapterSends(two.data(), two.size(), 100, 10, event), 120);
    EXPECT_DOUBLE_EQ(sim::adapterSends(nullptr, 64, 0, 10, timer), 640);
    EXPECT_DOUBLE_EQ(sim::adapterSends(nullptr, 65, 0, 10, timer), 650 + 2000);
}

// A data block's acknowledgement end to end: wire, then the adapter, then
// the next USB frame.
TEST(LinkTiming, ReplyWaitsForTheAdapterAndTheUsbFrame) {
    const sim::AdapterTiming timer = timerOf(2);
    const sim::AdapterTiming event = eventCharacter(timer, 0xC4);
    struct Case {
        double usbFrame;
        const sim::AdapterTiming& adapter;
        double readable;
    } cases[] = {
        {1000, timer, 4000},  // 1020 + 70 + 2000 = 3090
        {1000, event, 2000},  // 1090
        {125, timer, 3125},
        {125, event, 1125},
        {0, event, 1090},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usbFrame);
        sim::LinkSettings settings;
        settings.on = true;
        settings.usbFrame = c.usbFrame;
        sim::LinkTiming link(settings);
        const double arrived = link.send(102, 10) + 1020;
        EXPECT_DOUBLE_EQ(link.reply(arrived, 0, ack, 10, c.adapter), c.readable);
        EXPECT_DOUBLE_EQ(link.wireTime(), 1020 + 70);
    }
}

TEST(LinkTiming, ReadReturnsWhenItsBytesAreThereOrAtItsTimeOut) {
    sim::LinkTiming link(sim::LinkSettings{true, 0});
    link.beginRead(2500, 1000);  // ready within the time-out
    EXPECT_DOUBLE_EQ(link.now(), 2500);
    link.beginRead(2000, 1000);  // ready already
    EXPECT_DOUBLE_EQ(link.now(), 2500);
    link.beginRead(5000000, 1000);  // comes too late: the time-out
    EXPECT_DOUBLE_EQ(link.now(), 1002500);
    link.beginRead(sim::endOfTime, 1000);  // never comes
    EXPECT_DOUBLE_EQ(link.now(), 2002500);
    link.beginRead(2002500, 1000);  // there, but the read came back empty (a late reply)
    link.readEmpty();
    EXPECT_DOUBLE_EQ(link.now(), 3002500);
    link.beginRead(sim::endOfTime, 0);  // no time-out and nothing coming: at once
    link.readEmpty();
    EXPECT_DOUBLE_EQ(link.now(), 3002500);
    link.pass(500);
    EXPECT_DOUBLE_EQ(link.hostTime(), 500);
    EXPECT_DOUBLE_EQ(link.waited(), 3002500);
    EXPECT_DOUBLE_EQ(link.now(), link.hostTime() + link.waited());
}

TEST(ReplyLine, RepliesBecomeReadableAtTheirTime) {
    const sim::Bytes reply{0x06, 0x00, 0x00, 0x00, 0xC0, 0x00, 0xC6};
    sim::ReplyLine line;
    line.put(reply, {}, false, 100);
    line.put(reply, {}, false, 300);
    EXPECT_DOUBLE_EQ(line.readyTime(1), 100);
    EXPECT_DOUBLE_EQ(line.readyTime(8), 300);
    EXPECT_EQ(line.readyTime(15), sim::endOfTime);
    EXPECT_TRUE(line.take(1, 99).empty());
    EXPECT_EQ(line.take(10, 200).size(), 7u);  // the second is not there yet
    EXPECT_DOUBLE_EQ(line.readyTime(1), 300);
    EXPECT_EQ(line.take(10, 300).size(), 7u);
}

}  // namespace
