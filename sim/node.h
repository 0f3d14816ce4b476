// The virtual node: the loader firmware's side of the protocol, with a
// simulated flash.
#ifndef TOLVANE_SIM_NODE_H
#define TOLVANE_SIM_NODE_H

#include <cstdint>
#include <string>
#include <vector>

#include "sim/flash.h"
#include "sim/frame.h"

namespace sim {

/// The status bytes the node answers with. 0 is success; the rest name
/// why a request was refused.
enum NodeStatus : std::uint8_t {
    NODE_OK = 0x00,
    NODE_CRC_MISMATCH = 0xF6,     // finish: the CRC does not match the staged bytes
    NODE_UNKNOWN_REQUEST = 0xF7,  // a request type the node does not know
    NODE_OUT_OF_ORDER = 0xF8,     // prepare, data or finish where the update is not ready for it
    NODE_PAST_LIMIT = 0xF9,       // data: the block would run past the image's limit
    NODE_BAD_PAYLOAD = 0xFA,      // wrong payload length for the type, or an unknown image kind
    NODE_NO_LOADER = 0xFB,        // open: an application image, but no loader present
};

/// Request types.
enum : std::uint8_t {
    REQUEST_VERSION = 0xC0,
    REQUEST_OPEN = 0xC1,
    REQUEST_PREPARE = 0xC2,
    REQUEST_DATA = 0xC3,
    REQUEST_FINISH = 0xC4,
};

/// Image kinds of the open request's payload byte.
enum : std::uint8_t {
    IMAGE_APPLICATION = 0x00,
    IMAGE_LOADER = 0xBF,
};

/// The one address the node answers at while an application update runs.
const std::uint16_t REDIRECT_ADDRESS = 0xFFFE;

/// Who the node is.
struct NodeSettings {
    std::uint32_t chip = 0x07030008;  // JN5168
    std::uint8_t loader = 0x01;       // the version reply's loader-present byte
    bool anyAddress = true;           // answer requests to every address
    std::uint16_t address = 0;        // else only this one
    bool numberedAcks = false;        // byte 1 of each block's acknowledgement counts the blocks
    std::string stateFile;            // kept between processes, as a real node keeps it: empty for none
};

/// Node takes whole frames from the host, one at a time, and answers each
/// with at most one reply. It acts on a request once: a repeat frame gets
/// its last reply again. The bytes it stages and commits go to a
/// FlashStore: the caller's, or else a MemoryFlash of its own that
/// `flash()` reads. The node keeps only their count and running CRC.
///
/// Addresses: a request is answered when sent to an address the node
/// answers at (every one, or its own; only REDIRECT_ADDRESS while an
/// application update runs). A repeat frame is also answered when sent to
/// the address its last reply answered, so that a lost reply to the
/// request that moved the node can still be asked for again.
///
/// With numbered acknowledgements, byte 1 of the reply to every block the
/// node stages holds the number of blocks staged so far in its life, 1 for
/// the first (its low byte), so that consecutive acknowledgements end in
/// different checksums. The host does not look at byte 1.
class Node {
public:
    /// The node's answer to one frame.
    struct Answer {
        bool replied = false;
        Bytes reply;                      // when replied
        std::vector<std::string> events;  // what the node did, in words for the log
        bool staged = false;              // a data block was staged
        bool committed = false;           // a finish committed the staged bytes
    };

    /// `store`, when given, must outlive the node.
    explicit Node(const NodeSettings& settings, FlashStore* store = nullptr);

    Answer receive(const Bytes& frame);

    /// An application update that an earlier process left open: the node
    /// answers only at REDIRECT_ADDRESS until an open or a finish ends it.
    void resumeUpdate();
    /// An application update is open (the node answers only at REDIRECT_ADDRESS).
    bool updateOpen() const { return redirected_; }

    /// The bytes of the last committed update, when the node keeps them
    /// itself (no store given); empty before the first.
    const Bytes& flash() const { return memory_.flash(); }

private:
    enum class Phase { Idle, Opened, Prepared };

    bool answersAt(std::uint16_t address) const;
    std::uint8_t handle(std::uint8_t type, const Bytes& payload, Bytes& replyPayload, Answer& answer);
    std::uint8_t open(const Bytes& payload, Answer& answer);
    std::uint8_t prepare(const Bytes& payload, Answer& answer);
    std::uint8_t data(const Bytes& payload, Answer& answer);
    std::uint8_t finish(const Bytes& payload, Answer& answer);
    void endUpdate(Answer& answer);
    std::size_t limit() const;
    FlashStore& store() { return store_ != nullptr ? *store_ : memory_; }

    NodeSettings settings_;
    Phase phase_ = Phase::Idle;
    bool application_ = false;  // the update in progress writes an application image
    bool redirected_ = false;   // answering only at REDIRECT_ADDRESS
    FlashStore* store_;
    MemoryFlash memory_;
    std::size_t staged_ = 0;          // bytes staged by the update in progress
    std::uint32_t stagedCrc_ = 0;     // their running CRC register
    bool hasLast_ = false;
    Bytes lastReply_;
    std::uint16_t lastAddress_ = 0;
    std::uint32_t blocksStaged_ = 0;  // in the node's life, for numbered acknowledgements
};

}  // namespace sim

#endif  // TOLVANE_SIM_NODE_H
