// Which frames a fault rule picks, and which effects win when rules meet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/frame-faults.h"

using sim::Bytes;

namespace {

// Checks which frames a list of fault rules picks and how the effects merge when several rules
// pick the same one. Two builders make rules by frame number or by request type, and plans runs a
// sequence through a single FrameFaults, which has to see the frames in order because it counts
// occurrences from call to call. The merged effects are compared as text.
const Bytes version{0x05, 0x00, 0x00, 0x00, 0xC0, 0xC5};
const Bytes data{0x15, 0x00, 0x00, 0x00, 0xC3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xD6};
const Bytes repeat{0x04, 0x40, 0x00, 0x00, 0x44};

sim::FaultRule byFrame(std::uint32_t frame, sim::FaultEffects effects, std::uint32_t count = 1) {
    sim::FaultRule rule;
    rule.frame = frame;
    rule.count = count;
    rule.effects = effects;
    return rule;
}

sim::FaultRule byRequest(std::uint8_t type, std::uint32_t occurrence, sim::FaultEffects effects,
                         std::uint32_t count = 1, bool all = false) {
    sim::FaultRule rule;
    rule.byRequest = true;
    rule.type = type;
    rule.occurrence = occurrence;
    rule.count = count;
    rule.countAll = all;
    rule.effects = effects;
    return rule;
}

sim::FaultEffects drop() {
    sim::FaultEffects effects;
    effects.drop = true;
    return effects;
}

/// Feeds frames in order and returns, per frame, the plan's description
/// ("" when no rule picked it).
std::vector<std::string> plans(std::vector<sim::FaultRule> rules, const std::vector<Bytes>& frames) {
    sim::FrameFaults faults(std::move(rules));
    std::vector<std::string> out;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Frame numbers start at 1, so a rule for frame 2 picks frames[1].
        const sim::FaultPlan plan = faults.plan(static_cast<std::uint32_t>(i + 1), frames[i]);
        out.push_back(plan.matched ? plan.effects.describe() : "");
    }
    return out;
}

TEST(FrameFaults, FrameNumbersAndCounts) {
    EXPECT_EQ(plans({byFrame(2, drop(), 2)}, {version, repeat, repeat, repeat}),
              (std::vector<std::string>{"", "drop", "drop", ""}));
}

TEST(FrameFaults, RequestOccurrenceStartsAtThatFrameAndCoversItsRepeats) {
    const std::vector<Bytes> frames{version, data, repeat, data, repeat, repeat, data};
    // The second 0xC3 request is frame 4. A count of 2 covers it and the repeat in frame 5, but
    // neither the repeat in frame 6 nor the next 0xC3 request. With countAll set, a count of 1
    // runs on to the end.
    EXPECT_EQ(plans({byRequest(0xC3, 2, drop(), 2)}, frames),
              (std::vector<std::string>{"", "", "", "drop", "drop", "", ""}));
    EXPECT_EQ(plans({byRequest(0xC3, 2, drop(), 1, true)}, frames),
              (std::vector<std::string>{"", "", "", "drop", "drop", "drop", "drop"}));
    // Repeat frames are not requests: they do not count as occurrences.
    EXPECT_EQ(plans({byRequest(0xC0, 2, drop())}, {version, repeat, repeat}),
              (std::vector<std::string>{"", "", ""}));
}

TEST(FrameFaults, EarliestReplacementAndSplitWinOthersCombine) {
    sim::FaultEffects first;
    first.status = 0xFA;
    first.split = {1};
    sim::FaultEffects second;
    second.raw = Bytes{0x00};
    second.split = {2, 3};
    second.crc = true;
    second.late = true;
    // Both rules pick frame 1. The status of the first shuts out the raw reply of the second, and
    // split 1 shuts out 2,3; crc and late, set only by the second, are still added.
    EXPECT_EQ(plans({byFrame(1, first), byFrame(1, second)}, {version}),
              (std::vector<std::string>{"status=0xFA crc split=1 late"}));
}

}  // namespace

namespace {

TEST(FrameFaults, ARunPicksOnlyThatProcess) {
    sim::FaultRule rule = byRequest(0xC0, 1, drop());
    rule.run = 1;
    // The first process to write to the node, a later one, and a node without a count.
    EXPECT_TRUE(sim::FrameFaults({rule}).plan(1, version, "", 1).matched);
    // Each check builds its own FrameFaults, so the first 0xC0 request is still to come and only
    // the run number decides.
    EXPECT_FALSE(sim::FrameFaults({rule}).plan(1, version, "", 2).matched);
    EXPECT_FALSE(sim::FrameFaults({rule}).plan(1, version, "", 0).matched);
}

}  // namespace
