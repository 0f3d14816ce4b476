// The line between node and host: pieces, late replies, purging.
#include <gtest/gtest.h>

#include <vector>

#include "sim/reply-line.h"

using sim::Bytes;

namespace {

/// Reads with the given sizes and returns how many bytes each read got.
std::vector<std::size_t> reads(sim::ReplyLine& line, const std::vector<std::size_t>& wanted) {
    std::vector<std::size_t> got;
    for (std::size_t size : wanted) got.push_back(line.take(size).size());
    return got;
}

const Bytes reply{0x06, 0x00, 0x00, 0x00, 0xC0, 0x00, 0xC6};

TEST(ReplyLine, ReadsTakeWhatIsQueuedAndNeverWait) {
    sim::ReplyLine line;
    EXPECT_TRUE(line.take(1).empty());
    line.put(reply, {}, false);
    line.put(reply, {}, false);
    EXPECT_EQ(line.take(1), Bytes{0x06});
    EXPECT_EQ(reads(line, {10, 10, 10}), (std::vector<std::size_t>{10, 3, 0}));
}

TEST(ReplyLine, PiecesCapSuccessiveReadsThenTheRestFlows) {
    sim::ReplyLine line;
    line.put(reply, {1, 2}, false);
    // The host asks for the length byte, then for everything missing.
    EXPECT_EQ(reads(line, {1, 6, 4, 4}), (std::vector<std::size_t>{1, 2, 4, 0}));

    line.put(reply, {5, 5}, false);
    EXPECT_EQ(reads(line, {1, 6, 6}), (std::vector<std::size_t>{1, 5, 1}));
}

TEST(ReplyLine, LateReplyWaitsForOneEmptyRead) {
    sim::ReplyLine line;
    line.put(reply, {}, true);
    EXPECT_EQ(line.pending(), 7u);
    EXPECT_EQ(reads(line, {1, 1, 6}), (std::vector<std::size_t>{0, 1, 6}));

    // Bytes before a late reply are read; the read ends before it.
    line.put(reply, {}, false);
    line.put(reply, {}, true);
    EXPECT_EQ(reads(line, {20, 20, 20}), (std::vector<std::size_t>{7, 0, 7}));
}

// A purge forgets what has arrived, the rest of a reply partly read
// included; a reply still on its way survives it, with what comes behind.
TEST(ReplyLine, PurgeForgetsOnlyWhatHasArrived) {
    sim::ReplyLine line;
    line.put(reply, {2}, false);
    EXPECT_EQ(line.take(1).size(), 1u);
    line.put(reply, {}, false);
    line.put(reply, {}, true);
    line.put(reply, {}, false);
    EXPECT_EQ(line.purge(), 13u);
    EXPECT_EQ(line.pending(), 14u);
    EXPECT_EQ(reads(line, {1, 1, 6, 7}), (std::vector<std::size_t>{0, 1, 6, 7}));

    // On the link model's clock: not yet arrived, then arrived.
    line.put(reply, {}, false, 100);
    EXPECT_EQ(line.purge(50), 0u);
    EXPECT_EQ(line.purge(100), 7u);
    EXPECT_EQ(line.pending(), 0u);
}

}  // namespace
