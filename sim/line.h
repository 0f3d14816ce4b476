// The serial line from the virtual node to the host: the bytes the node
// has sent and the host has not read yet.
#ifndef TOLVANE_SIM_LINE_H
#define TOLVANE_SIM_LINE_H

#include <cstddef>
#include <deque>
#include <vector>

#include "sim/frame.h"

namespace sim {

/// Line queues replies in the order the node sent them. Reads never wait:
/// a read takes what is readable, up to the number wanted, and with
/// nothing readable it takes nothing.
///
/// A reply may be put in pieces: each read that takes bytes of it returns
/// at most the next piece size, and a read that takes a piece ends there;
/// after the last piece size the rest flows freely. A late reply is not
/// readable until one read has come back empty (as if the read time-out
/// had passed before it arrived); a read that reaches it after taking
/// earlier bytes ends before it.
class Line {
public:
    /// Queues one reply. An empty reply queues nothing.
    void put(const Bytes& reply, const std::vector<std::size_t>& pieces, bool late);

    /// Takes up to `wanted` readable bytes.
    Bytes take(std::size_t wanted);

    /// Forgets every queued byte.
    void clear();

    /// The number of queued bytes, readable or not.
    std::size_t pending() const;

private:
    struct Reply {
        Bytes bytes;
        std::size_t next = 0;           // first byte not read yet
        std::deque<std::size_t> pieces; // read caps still to come
        bool late = false;
    };
    std::deque<Reply> replies_;
};

}  // namespace sim

#endif  // TOLVANE_SIM_LINE_H
