// The virtual node's state machine: what it answers to each frame, when it
// acts, and what it commits.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "sim/crc32.h"
#include "sim/node.h"

using sim::Bytes;

namespace {

// Plays the host to a virtual node: builds frames byte by byte, hands them to receive one at a
// time, and compares the answers and the flash. A table of frame scripts drives one parameterised
// test, with a new node for each case; the tests after it look at whole replies, the image limit,
// events and a resumed update. Order matters, because the node keeps its update state, staged
// bytes and last reply between frames: 0xC1 opens an update, 0xC2 must follow, 0xC3 brings a block
// and 0xC4 finishes with the CRC.
Bytes request(std::uint16_t address, std::uint8_t type, const Bytes& payload = {}) {
    Bytes frame{static_cast<std::uint8_t>(payload.size() + 5), 0x00,
                static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), type};
    for (std::uint8_t byte : payload) frame.push_back(byte);  // insert trips GCC 12's -Warray-bounds
    frame.push_back(sim::checksum(frame.data(), frame.size()));
    return frame;
}

Bytes repeat(std::uint16_t address) {
    // A repeat frame has no type byte, so its length is 4 and its checksum sits at index 4. For
    // address 0 the frame is 04 40 00 00 44, the last byte being the XOR of the others.
    Bytes frame{0x04, 0x40, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
    frame.push_back(sim::checksum(frame.data(), frame.size()));
    return frame;
}

Bytes crcOf(const Bytes& bytes) {
    // The CRC travels with its highest byte first. For no bytes it is 0, so crcOf({}) gives four
    // zero bytes.
    const std::uint32_t crc = sim::crc32(bytes);
    return {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
            static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
}

Bytes block(std::size_t size, std::uint8_t fill) {
    return Bytes(size, fill);
}

// Lies outside 0 to 255, so it cannot be mistaken for a status byte.
const int SILENT = -1;

/// One frame and what the node must answer: its status byte, or SILENT.
struct Step {
    Bytes frame;
    int status;
};

struct Case {
    const char* name;
    sim::NodeSettings settings;
    std::vector<Step> steps;
    Bytes committed;  // the flash afterwards (empty: nothing committed)
};

sim::NodeSettings node(std::uint32_t chip, std::uint8_t loader, bool any = true, std::uint16_t address = 0) {
    sim::NodeSettings settings;
    settings.chip = chip;
    settings.loader = loader;
    settings.anyAddress = any;
    settings.address = address;
    return settings;
}

const std::uint32_t JN5168 = 0x07030008;
const std::uint32_t TINY = 0x01000008;  // application limit 32 KiB

std::vector<Case> cases() {
    // Padded with 0xFF to 16 bytes, since the node refuses a block of 17. The table gives this
    // block's CRC as literal bytes in places, which ties the node to a fixed number and not just
    // to crc32 agreeing with itself.
    const Bytes abc = [] {
        Bytes bytes{0x61, 0x62, 0x63};
        bytes.resize(16, 0xFF);
        return bytes;
    }();
    Bytes twoBlocks = block(96, 0x11);
    twoBlocks.insert(twoBlocks.end(), 32, 0x22);
    // Status 0 accepts. Among the refusals, 0xF8 meets a request out of turn, 0xFA a bad length or
    // image kind, 0xFB an application image without a loader, and 0xF6 a wrong CRC. The open of an
    // application image is still answered at the node's own address, 0x1234; from then on requests
    // must go to 0xFFFE, until an accepted finish brings 0x1234 back. A repeat follows the last
    // reply instead, so right after the open it still works at 0x1234.
    return {
        {"loader image commits the staged bytes", node(JN5168, 0),
         {{request(0x1234, 0xC1, {0xBF}), 0}, {request(0x1234, 0xC2), 0},
          {request(0x1234, 0xC3, abc), 0}, {request(0x1234, 0xC4, {0x9C, 0x34, 0xBC, 0x80}), 0}},
         abc},
        {"application image moves the node to 0xFFFE until finish", node(JN5168, 1, false, 0x1234),
         {{request(0x1234, 0xC1, {0x00}), 0}, {request(0x1234, 0xC2), SILENT},
          {request(0xFFFE, 0xC2), 0}, {request(0xFFFE, 0xC3, block(96, 0x11)), 0},
          {request(0xFFFE, 0xC3, block(32, 0x22)), 0}, {request(0xFFFE, 0xC4, crcOf(twoBlocks)), 0},
          {request(0xFFFE, 0xC0), SILENT}, {request(0x1234, 0xC0), 0}},
         twoBlocks},
        {"a node with its own address ignores others", node(JN5168, 1, false, 7),
         {{request(0, 0xC0), SILENT}, {request(7, 0xC0), 0}, {repeat(8), SILENT}}, {}},
        {"no loader refuses an application image", node(JN5168, 0),
         {{request(0, 0xC1, {0x00}), 0xFB}, {request(0, 0xC2), 0xF8}}, {}},
        {"unknown image kind and payload lengths", node(JN5168, 1),
         {{request(0, 0xC1, {0x12}), 0xFA}, {request(0, 0xC1, {0xBF, 0x00}), 0xFA},
          {request(0, 0xC0, {0x00}), 0xFA}, {request(0, 0xC7), 0xF7}},
         {}},
        {"requests out of order", node(JN5168, 1),
         {{request(0, 0xC2), 0xF8}, {request(0, 0xC3, block(16, 0)), 0xF8},
          {request(0, 0xC1, {0xBF}), 0}, {request(0, 0xC3, block(16, 0)), 0xF8},
          {request(0, 0xC2), 0}, {request(0, 0xC2), 0xF8}, {request(0, 0xC4, crcOf({})), 0},
          {request(0, 0xC4, crcOf({})), 0xF8}},
         {}},
        {"finish right after open is out of order and ends the update", node(JN5168, 1),
         {{request(0, 0xC1, {0xBF}), 0}, {request(0, 0xC4, crcOf({})), 0xF8}, {request(0, 0xC2), 0xF8}}, {}},
        {"bad block lengths", node(JN5168, 1),
         {{request(0, 0xC1, {0xBF}), 0}, {request(0, 0xC2), 0}, {request(0, 0xC3, block(17, 0)), 0xFA},
          {request(0, 0xC3, block(112, 0)), 0xFA}, {request(0, 0xC3, block(0, 0)), 0xFA}},
         {}},
        {"CRC mismatch commits nothing and ends the update", node(JN5168, 1),
         {{request(0, 0xC1, {0xBF}), 0}, {request(0, 0xC2), 0}, {request(0, 0xC3, abc), 0},
          {request(0, 0xC4, {0x9C, 0x34, 0xBC, 0x81}), 0xF6}, {request(0, 0xC3, abc), 0xF8}},
         {}},
        {"a reopened update starts from an empty staging area", node(JN5168, 1),
         {{request(0, 0xC1, {0xBF}), 0}, {request(0, 0xC2), 0}, {request(0, 0xC3, block(16, 1)), 0},
          {request(0, 0xC1, {0xBF}), 0}, {request(0, 0xC2), 0}, {request(0, 0xC3, abc), 0},
          {request(0, 0xC4, crcOf(abc)), 0}},
         abc},
        {"repeat frames answer again without acting twice", node(JN5168, 1),
         {{repeat(0), SILENT}, {request(0, 0xC1, {0xBF}), 0}, {request(0, 0xC2), 0},
          {request(0, 0xC3, abc), 0}, {repeat(0), 0}, {repeat(0), 0}, {request(0, 0xC4, crcOf(abc)), 0}},
         abc},
        {"a repeat reaches the node at the address of its last reply", node(JN5168, 1, false, 0x1234),
         {{request(0x1234, 0xC1, {0x00}), 0}, {repeat(0x1234), 0}, {repeat(0x0001), SILENT}}, {}},
        {"a corrupt or odd frame is ignored", node(JN5168, 1),
         {{Bytes{0x05, 0x00, 0x00, 0x00, 0xC0, 0x00}, SILENT}, {Bytes{0x05, 0x80, 0x00, 0x00, 0xC0, 0x45}, SILENT},
          {Bytes{0x00}, SILENT}},
         {}},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// without it a failure would print the parameter as raw bytes.
void PrintTo(const Case& test, std::ostream* out) {
    *out << test.name;
}

class NodeSteps : public ::testing::TestWithParam<Case> {};

TEST_P(NodeSteps, AnswersEachFrame) {
    const Case& test = GetParam();
    sim::Node node(test.settings);
    for (std::size_t i = 0; i < test.steps.size(); ++i) {
        const Step& step = test.steps[i];
        const sim::Node::Answer answer = node.receive(step.frame);
        SCOPED_TRACE("step " + std::to_string(i + 1));
        if (step.status == SILENT) {
            EXPECT_FALSE(answer.replied);
            continue;
        }
        // These stop the test on failure, because the lines below index into the reply and a
        // missing one could be too short.
        ASSERT_TRUE(answer.replied);
        ASSERT_TRUE(sim::wellFormed(answer.reply));
        EXPECT_EQ(answer.reply[5], step.status);
        // Only a request has its type at index 4. In a repeat frame that byte is the checksum,
        // 0x44 for address 0, while the reply carries the type of the request answered before.
        if (sim::kindOf(step.frame) == sim::FrameKind::Request) {
            EXPECT_EQ(answer.reply[4], step.frame[4]);
        }
    }
    // Compared in every case, so a commit that should not have happened fails too: the expected
    // flash is then empty.
    EXPECT_EQ(node.flash(), test.committed);
}

INSTANTIATE_TEST_SUITE_P(Node, NodeSteps, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // GoogleTest wants unique test names without spaces or punctuation,
                             // so two case names must not differ in such characters alone. "bad
                             // block lengths" becomes "bad_block_lengths".
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(Node, VersionReplyCarriesChipAndLoaderByte) {
    // The variable hides the builder of the same name even within its own initializer, hence the
    // leading colons.
    sim::Node node(::node(0x0F03000B, 0x80, false, 0x1234));
    const sim::Node::Answer answer = node.receive(request(0x1234, 0xC0));
    // The length 0x0B counts the 11 bytes after it. Address and chip go highest byte first, then
    // come the loader byte 0x80 and the XOR checksum 0x6A.
    EXPECT_EQ(answer.reply, (Bytes{0x0B, 0x00, 0x12, 0x34, 0xC0, 0x00, 0x0F, 0x03, 0x00, 0x0B, 0x80, 0x6A}));
}

TEST(Node, BlocksStopAtTheImageLimit) {
    // Application limit of chip 0x01...: 32768 bytes; loader images: 0x8000.
    for (const std::uint8_t image : {std::uint8_t{0x00}, std::uint8_t{0xBF}}) {
        sim::Node node(::node(TINY, 1));
        node.receive(request(0, 0xC1, {image}));
        // Only the application image moves the node to 0xFFFE; with a loader image it goes on
        // answering at 0.
        const std::uint16_t to = image == 0x00 ? 0xFFFE : 0;
        ASSERT_EQ(node.receive(request(to, 0xC2)).reply[5], 0);
        Bytes staged;
        // 512 blocks of 64 bytes fill the 32768 exactly. The fill byte wraps after 255, so block
        // 256 is filled with 0 again.
        for (int i = 0; i < 32768 / 64; ++i) {
            ASSERT_EQ(node.receive(request(to, 0xC3, block(64, static_cast<std::uint8_t>(i)))).reply[5], 0);
            staged.insert(staged.end(), 64, static_cast<std::uint8_t>(i));
        }
        EXPECT_EQ(node.receive(request(to, 0xC3, block(16, 0))).reply[5], sim::NODE_PAST_LIMIT);
        // The refused block neither joins the staged bytes nor ends the update: the CRC of the
        // first 32768 bytes is still accepted.
        EXPECT_EQ(node.receive(request(to, 0xC4, crcOf(staged))).reply[5], 0);
        EXPECT_EQ(node.flash(), staged);
    }
}

// Numbered acknowledgements: byte 1 counts the blocks staged, so each ends
// in its own checksum; a repeat frame gets the same one again, and a
// refused block is not counted.
TEST(Node, NumberedAcknowledgementsDifferPerBlock) {
    sim::NodeSettings settings = ::node(TINY, 1);
    settings.numberedAcks = true;
    sim::Node node(settings);
    EXPECT_EQ(node.receive(request(0, 0xC1, {0xBF})).reply, (Bytes{0x06, 0x00, 0x00, 0x00, 0xC1, 0x00, 0xC7}));
    node.receive(request(0, 0xC2));
    EXPECT_EQ(node.receive(request(0, 0xC3, block(16, 1))).reply, (Bytes{0x06, 0x01, 0x00, 0x00, 0xC3, 0x00, 0xC4}));
    EXPECT_EQ(node.receive(repeat(0)).reply, (Bytes{0x06, 0x01, 0x00, 0x00, 0xC3, 0x00, 0xC4}));
    // A refusal carries 0 in byte 1, not the count so far. The next good block gets 2, as if the
    // refused one had not been sent.
    EXPECT_EQ(node.receive(request(0, 0xC3, block(17, 2))).reply, (Bytes{0x06, 0x00, 0x00, 0x00, 0xC3, 0xFA, 0x3F}));
    EXPECT_EQ(node.receive(request(0, 0xC3, block(16, 2))).reply, (Bytes{0x06, 0x02, 0x00, 0x00, 0xC3, 0x00, 0xC7}));
}

TEST(Node, CommitEventNamesSizeAndCrc) {
    sim::Node node(::node(JN5168, 1));
    node.receive(request(0, 0xC1, {0xBF}));
    node.receive(request(0, 0xC2));
    node.receive(request(0, 0xC3, block(32, 0xAA)));
    const sim::Node::Answer answer = node.receive(request(0, 0xC4, crcOf(block(32, 0xAA))));
    EXPECT_TRUE(answer.committed);
    char expected[40];
    std::snprintf(expected, sizeof expected, "commit 32 crc=0x%08X", static_cast<unsigned>(sim::crc32(block(32, 0xAA))));
    // Compares the whole list, so a second event would fail as well.
    EXPECT_EQ(answer.events, std::vector<std::string>{expected});
}

TEST(Crc32, KnownValues) {
    EXPECT_EQ(sim::crc32({}), 0u);
    // The usual check value of CRC-32, taken over the ASCII digits 1 to 9.
    EXPECT_EQ(sim::crc32(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);
}

}  // namespace

namespace {

// An update that an earlier process left open: only 0xFFFE answers, and a
// new open there starts the update afresh.
TEST(Node, AResumedUpdateAnswersOnlyAtTheRedirectAddress) {
    sim::Node node(::node(0x07030008, 1, false, 0x1234));
    node.resumeUpdate();
    EXPECT_TRUE(node.updateOpen());
    // The node's own address stays silent although this object never received an open;
    // resumeUpdate alone put it in that state.
    EXPECT_FALSE(node.receive(request(0x1234, 0xC0)).replied);
    EXPECT_EQ(node.receive(request(0xFFFE, 0xC1, {0x00})).reply[5], 0);
    EXPECT_EQ(node.receive(request(0xFFFE, 0xC2)).reply[5], 0);
    const Bytes staged = block(16, 7);
    EXPECT_EQ(node.receive(request(0xFFFE, 0xC3, staged)).reply[5], 0);
    EXPECT_EQ(node.receive(request(0xFFFE, 0xC4, crcOf(staged))).reply[5], 0);
    EXPECT_FALSE(node.updateOpen());
    EXPECT_EQ(node.flash(), staged);
    // The finish closed the update, so the node is back at its own address.
    EXPECT_TRUE(node.receive(request(0x1234, 0xC0)).replied);
}

}  // namespace
