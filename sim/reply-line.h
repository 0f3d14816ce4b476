// The serial line from the virtual node to the host: the bytes the node
// has sent and the host has not read yet.
#ifndef TOLVANE_SIM_REPLY_LINE_H
#define TOLVANE_SIM_REPLY_LINE_H

#include <cstddef>
#include <deque>
#include <limits>
#include <vector>

#include "sim/frame.h"

namespace sim {

/// A time after every other: when a reply that will not come arrives.
constexpr double endOfTime = std::numeric_limits<double>::infinity();

/// ReplyLine queues replies in the order the node sent them. Reads never
/// wait: a read takes what is readable, up to the number wanted, and with
/// nothing readable it takes nothing.
///
/// A reply may be put in pieces: each read that takes bytes of it returns
/// at most the next piece size, and a read that takes a piece ends there;
/// after the last piece size the rest flows freely. A late reply is not
/// readable until one read has come back empty (as if the read time-out
/// had passed before it arrived); a read that reaches it after taking
/// earlier bytes ends before it.
///
/// Under the timed link model a reply also has the time from which it is
/// readable, and reads give the time they take place; without it every
/// reply is readable from time 0 and reads happen at the end of time.
class ReplyLine {
public:
    static constexpr double always = std::numeric_limits<double>::infinity();

    /// Queues one reply, readable from `readable` on. An empty reply
    /// queues nothing.
    void put(const Bytes& reply, const std::vector<std::size_t>& pieces, bool late,
             double readable = 0);

    /// Takes up to `wanted` bytes readable at time `now`.
    Bytes take(std::size_t wanted, double now = endOfTime);

    /// When `wanted` more bytes will have become readable (pieces and late
    /// replies aside); endOfTime when fewer are queued.
    double readyTime(std::size_t wanted) const;

    /// Empties the receive queue as FT_Purge does: forgets the bytes that
    /// have arrived by `now`, the replies at the front that are readable
    /// then and not late, also the rest of one partly read. A reply still
    /// on its way (late, or readable only later) stays, with everything
    /// behind it, and arrives as it would have. Returns the bytes forgotten.
    std::size_t purge(double now = endOfTime);

    /// The number of queued bytes, readable or not.
    std::size_t pending() const;

private:
    struct Reply {
        Bytes bytes;
        std::size_t next = 0;           // first byte not read yet
        std::deque<std::size_t> pieces; // read caps still to come
        bool late = false;
        double readable = 0;
    };
    std::deque<Reply> replies_;
};

}  // namespace sim

#endif  // TOLVANE_SIM_REPLY_LINE_H
