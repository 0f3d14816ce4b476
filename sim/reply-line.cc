/*
 * Replies queue up in replies_, and take eats them from the front, keeping its place in a partly
 * read reply through next. Nothing behind the front reply is reachable before it, so a reply that
 * is late or not yet readable holds back all later ones. readyTime and pending only look at the
 * queue, and purge drops replies from its front.
 */
#include "sim/reply-line.h"

#include <algorithm>

namespace sim {

void ReplyLine::put(const Bytes& reply, const std::vector<std::size_t>& pieces, bool late,
               double readable) {
    if (reply.empty()) return;
    Reply queued;
    queued.bytes = reply;
    queued.pieces.assign(pieces.begin(), pieces.end());
    queued.late = late;
    queued.readable = readable;
    replies_.push_back(std::move(queued));
}

Bytes ReplyLine::take(std::size_t wanted, double now) {
    Bytes taken;
    while (taken.size() < wanted && !replies_.empty()) {
        Reply& front = replies_.front();
        if (front.readable > now) break;  // still on its way
        if (front.late) {
            // An empty read is the time-out after which the reply arrives.
            if (taken.empty()) front.late = false;
            break;
        }
        const bool inPieces = !front.pieces.empty();
        if (inPieces && !taken.empty()) break;  // a piece starts a read of its own

        std::size_t count = std::min(wanted - taken.size(), front.bytes.size() - front.next);
        // Ten bytes with pieces 3,4 come out of reads of 8 as 3, 4 and 3. A read that wants less
        // than the piece still uses it up.
        if (inPieces) {
            count = std::min(count, front.pieces.front());
            front.pieces.pop_front();
        }
        const auto from = front.bytes.begin() + static_cast<std::ptrdiff_t>(front.next);
        taken.insert(taken.end(), from, from + static_cast<std::ptrdiff_t>(count));
        front.next += count;
        if (front.next == front.bytes.size()) replies_.pop_front();
        if (inPieces) break;
    }
    return taken;
}

double ReplyLine::readyTime(std::size_t wanted) const {
    std::size_t count = 0;
    double ready = 0;
    for (const Reply& reply : replies_) {
        if (count >= wanted) break;
        count += reply.bytes.size() - reply.next;
        // The latest time counts, since a reply readable at 2 behind one readable at 5 cannot be
        // taken before 5.
        ready = std::max(ready, reply.readable);
    }
    return count >= wanted ? ready : endOfTime;
}

std::size_t ReplyLine::purge(double now) {
    std::size_t forgotten = 0;
    while (!replies_.empty() && !replies_.front().late && replies_.front().readable <= now) {
        forgotten += replies_.front().bytes.size() - replies_.front().next;
        replies_.pop_front();
    }
    return forgotten;
}

std::size_t ReplyLine::pending() const {
    std::size_t count = 0;
    for (const Reply& reply : replies_) count += reply.bytes.size() - reply.next;
    return count;
}

}  // namespace sim
