// Fault rules: what the `fault` lines of a scenario do to the frames the
// host writes and to the node's replies.
#ifndef TOLVANE_SIM_FRAME_FAULTS_H
#define TOLVANE_SIM_FRAME_FAULTS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/frame.h"

namespace sim {

/// What a fault does to one frame. Several effects may be set together;
/// FaultPlan says which of them win.
struct FaultEffects {
    bool drop = false;                        // the node acts, its reply is lost
    bool crc = false;                         // the reply's last byte is inverted
    bool late = false;                        // readable only after an empty read
    std::optional<std::uint8_t> status;       // a reply with this status instead; the node does not act
    std::optional<Bytes> raw;                 // these bytes instead of the reply; the node does not act
    std::vector<std::size_t> split;           // read caps for the reply's pieces (none: whole)
    std::optional<std::uint32_t> shortWrite;  // FT_Write reports this count; nothing reaches the node

    bool any() const;
    /// The effects in the scenario's words, e.g. "crc split=1,2".
    std::string describe() const;
};

/// One `fault` line: the frames it picks and its effects. Frames are
/// numbered by the host's FT_Write calls, 1 for the first. A rule picks
/// `count` consecutive frames (every later frame when `countAll`) from its
/// start: frame number `frame`, or the frame that carried the
/// `occurrence`-th request of type `type`.
struct FaultRule {
    int line = 0;  // in the scenario file, for messages
    bool byRequest = false;
    std::uint32_t frame = 0;
    std::uint8_t type = 0;
    std::uint32_t occurrence = 1;
    std::uint32_t count = 1;
    bool countAll = false;
    FaultEffects effects;
    std::string adapter;  // the serial number of the one adapter it applies to; empty: every adapter
    std::uint32_t run = 0;  // only in the run-th process that wrote to the node (its state file); 0: every
};

/// The effects that apply to one frame, from every rule that picks it.
/// Whatever the rules' order: `shortWrite` keeps the frame from the node
/// and so overrides everything else; of `raw` and `status` the earliest
/// rule's wins; `crc` inverts the checksum byte of whatever goes out;
/// `drop` keeps it off the line and so overrides `crc`, `split` and
/// `late`; of several `split` lists the earliest rule's wins; `split` and
/// `late` combine (the first piece is late).
struct FaultPlan {
    bool matched = false;
    FaultEffects effects;
};

/// FrameFaults holds a scenario's rules and counts the request frames it has
/// seen, so it must see every frame the host writes, in order, once.
class FrameFaults {
public:
    explicit FrameFaults(std::vector<FaultRule> rules);

    /// The plan for frame number `frame`, whose written bytes are `bytes`,
    /// written through the adapter with serial number `adapter`, whose node
    /// this process is the `run`-th to write to (0: the node keeps no count).
    FaultPlan plan(std::uint32_t frame, const Bytes& bytes, const std::string& adapter = std::string(),
                   std::uint32_t run = 0);

private:
    std::vector<FaultRule> rules_;
    std::vector<std::uint32_t> starts_;  // per rule: first frame, 0 while unknown
    std::map<std::uint8_t, std::uint32_t> requestsSeen_;
};

}  // namespace sim

#endif  // TOLVANE_SIM_FRAME_FAULTS_H
