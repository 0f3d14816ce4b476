/*
 * Answers the host's frames from a fuzz script and checks each step the host takes. write checks a
 * frame and the pauses and purges gathered in steps_ since the last one, records it in exchanges_,
 * and lets the script queue an answer in waiting_; read then hands that queue over in pieces the
 * script sizes. The last element of exchanges_ is the current exchange, and its flags tell write
 * and settle whether the host may repeat, move on or stop. reset starts a run, and settle closes
 * each host operation.
 */
#include "fake-node.h"

#include <algorithm>

#include "check.h"

namespace fake {

std::uint8_t Exchange::result() const {
    if (refused) return wire::TRANSMIT_ERROR;
    return wire::resultOf(attempt(), delivered);
}

void Node::release() {
    reset(fuzz::Input(nullptr, 0), Identity(), nullptr, 0);
    // Clearing may keep the containers' capacity; swapping with empty temporaries is what gives
    // the memory back.
    std::deque<std::uint8_t>().swap(waiting_);
    Steps().swap(steps_);
    std::vector<Exchange>().swap(exchanges_);
}

void Node::reset(fuzz::Input script, Identity identity, const std::uint8_t* replyBuffer,
                 std::size_t replyBufferSize) {
    script_ = script;
    identity_ = identity;
    rx_ = replyBuffer;
    rxSize_ = replyBufferSize;
    // Both go back to true, so setReadable and setPurgeable must be called after reset.
    readable_ = true;
    purgeable_ = true;
    waiting_.clear();
    steps_.clear();
    exchanges_.clear();
}

// An attempt ends with a whole reply or with a read that brought nothing
// (or a read the library lied about); never half-way through a reply.
void Node::endAttempt() {
    if (exchanges_.empty()) return;
    const Exchange& current = exchanges_.back();
    if (current.refused || !readable_) return;
    if (current.attempt() == wire::Attempt::Incomplete)
        FUZZ_CHECK(current.timedOut, "an attempt ends only with a whole reply or a read that brings nothing");
}

Steps Node::settling() const {
    Steps steps{Step::pause(100)};
    // Without FT_Purge the host's purge never gets here, so only the pause can be demanded.
    if (purgeable_) steps.push_back(Step::purge());
    return steps;
}

void Node::purge(bool receive, bool transmit) {
    if (!exchanges_.empty()) {
        FUZZ_CHECK(receive && !transmit, "after the line's set-up only the receive queue is emptied");
        steps_.push_back(Step::purge());
    }
    if (receive) waiting_.clear();
}

std::uint32_t Node::write(const std::uint8_t* frame, std::uint32_t length) {
    FUZZ_CHECK(length >= 5 && length <= 256, "a frame is 5 to 256 bytes");
    FUZZ_CHECK(frame[0] + 1u == length, "a frame's length byte counts the bytes behind it");
    FUZZ_CHECK(wire::xorOf(frame, length - 1) == frame[length - 1], "a frame ends in the XOR of its bytes");
    // This has to run before the repeat branch clears delivered and timedOut, which it judges.
    endAttempt();
    const std::uint16_t address = static_cast<std::uint16_t>(frame[2] << 8 | frame[3]);

    if (frame[1] == 0x40) {
        FUZZ_CHECK(length == 5, "a repeat frame is 5 bytes");
        FUZZ_CHECK(!exchanges_.empty() && !exchanges_.back().over(),
                   "a repeat frame only after a failed attempt, and at most nine");
        Exchange& current = exchanges_.back();
        FUZZ_CHECK(address == current.address, "a repeat frame goes where its request went");
        FUZZ_CHECK(steps_ == settling(), "one pause of 100 ms, then a purge of the receive queue, before each repeat frame");
        ++current.frames;
        current.delivered.clear();
        current.timedOut = false;
        current.lied = false;
    } else {
        FUZZ_CHECK(frame[1] == 0x00, "a request carries flags 0x00");
        FUZZ_CHECK(length >= 6, "a request has a type");
        const std::uint8_t type = frame[4];
        Steps expected;  // besides the 500 ms before a prepare
        if (!exchanges_.empty()) {
            Exchange& previous = exchanges_.back();
            FUZZ_CHECK(previous.over(), "a new request only once the exchange before it is over");
            // After ten failed frames the host owes one pause for the last attempt, then a pause
            // and a purge before the new request: pause 100, pause 100, purge. The first is taken
            // off here, unless settle already did so and set closed; without that flag it would be
            // demanded twice.
            if (!previous.refused && !previous.replied() && !previous.closed) {
                FUZZ_CHECK(!steps_.empty() && steps_[0] == Step::pause(100),
                           "a pause of 100 ms after the last failed attempt");
                steps_.erase(steps_.begin());
                previous.closed = true;
            }
            // A second copy of a repeated exchange's reply may still come.
            if (previous.frames > 1) expected = settling();
        }
        // A copy, so that stepsBefore below still records the 500 ms pause.
        Steps rest = steps_;
        // The long pause counts only in first place, and a prepare without it passes here as well.
        if (type == wire::PREPARE && !rest.empty() && rest[0] == Step::pause(500)) rest.erase(rest.begin());
        FUZZ_CHECK(rest == expected,
                   "before a request, a pause of 100 ms and a purge exactly when the exchange before needed a "
                   "repeat frame, and no other pause but the 500 ms before a prepare");
        Exchange next;
        next.type = type;
        next.address = address;
        next.payload.assign(frame + 5, frame + length - 1);
        next.frames = 1;
        next.stepsBefore = steps_;
        exchanges_.push_back(next);
    }
    steps_.clear();

    const std::uint8_t plan = script_.byte();
    // For a 6-byte frame the host is told 5 or 7. Nothing is queued, and the refused exchange is
    // over at once.
    if (plan == 0xFD || plan == 0xFC) {
        // The library reports a count other than the frame's length.
        exchanges_.back().refused = true;
        return plan == 0xFD ? length - 1 : length + 1;
    }
    answer(plan);
    return length;
}

// The low three bits choose the answer, 0 to 3 being a proper reply: 0x60 gives one with three
// extra bytes. Bytes still in waiting_ from earlier frames stay in front of what is added.
void Node::answer(std::uint8_t plan) {
    switch (plan & 0x07) {
    case 4:
        queueReply(plan, true);
        break;
    case 5:
        break;  // silence
    case 6: {
        // Raw bytes, whatever they look like.
        const unsigned count = script_.byte();
        for (unsigned i = 0; i < count; ++i) waiting_.push_back(script_.byte());
        break;
    }
    case 7: {
        // A frame of any length with a right checksum.
        const std::uint8_t length = script_.byte();
        // Length 5 gives itself, four script bytes and the checksum, 6 bytes in all. Length 0 is a
        // lone zero byte without a checksum.
        wire::Bytes frame{length};
        for (unsigned i = 1; i < length; ++i) frame.push_back(script_.byte());
        if (length > 0) frame.push_back(wire::xorOf(frame.data(), frame.size()));
        waiting_.insert(waiting_.end(), frame.begin(), frame.end());
        break;
    }
    default:
        queueReply(plan, false);
        break;
    }
}

// A proper reply to the current request: flags, address and type echoed,
// the status, the version payload when asked for one, up to seven extra
// bytes, and the checksum (spoilt when `corrupt`).
void Node::queueReply(std::uint8_t plan, bool corrupt) {
    const Exchange& current = exchanges_.back();
    wire::Bytes frame{0, 0x00, static_cast<std::uint8_t>(current.address >> 8),
                      static_cast<std::uint8_t>(current.address), current.type};
    frame.push_back((plan & 0x08) ? script_.byte() : 0);
    if (current.type == wire::VERSION) {
        if (plan & 0x10) {
            for (int i = 0; i < 5; ++i) frame.push_back(script_.byte());
        } else {
            for (int shift = 24; shift >= 0; shift -= 8)
                frame.push_back(static_cast<std::uint8_t>(identity_.chip >> shift));
            frame.push_back(identity_.loader);
        }
    }
    for (int extra = plan >> 5; extra > 0; --extra) frame.push_back(script_.byte());
    // Taken before the checksum is added, the size equals the number of bytes behind the length
    // byte: a version reply without extra bytes has 11 here and 12 on the line.
    frame[0] = static_cast<std::uint8_t>(frame.size());
    frame.push_back(wire::xorOf(frame.data(), frame.size()));
    // The OR with 1 keeps the mask from being 0, so the checksum is sure to change.
    if (corrupt) frame.back() = static_cast<std::uint8_t>(frame.back() ^ (script_.byte() | 1));
    waiting_.insert(waiting_.end(), frame.begin(), frame.end());
}

std::uint32_t Node::read(std::uint8_t* buffer, std::uint32_t wanted) {
    FUZZ_CHECK(!exchanges_.empty(), "a read only after a frame");
    Exchange& current = exchanges_.back();
    FUZZ_CHECK(!current.refused, "no read after a frame that was not written whole");
    FUZZ_CHECK(!current.timedOut && !current.lied, "no read after a read that ended the attempt");
    const std::size_t have = current.delivered.size();
    FUZZ_CHECK(have == 0 || have < current.delivered[0] + 1u, "no read after the whole reply");
    FUZZ_CHECK(buffer == rx_ + have, "each piece of a reply lands behind the one before in rx");
    FUZZ_CHECK(wanted <= rxSize_ - have, "a read never reaches past rx");
    // The first read asks for the length byte alone. If that is 11 and four more bytes have come,
    // have is 5 and 7 are missing.
    const std::size_t missing = have == 0 ? 1 : current.delivered[0] + 1u - have;
    FUZZ_CHECK(wanted == missing, "a read asks for exactly the bytes still missing");

    if (waiting_.empty()) {
        current.timedOut = true;
        return 0;
    }
    const std::uint8_t delivery = script_.byte();
    // The bytes stay queued here and can turn up in the next attempt unless the host purges.
    if (delivery == 0xFF) {
        current.timedOut = true;
        return 0;
    }
    std::size_t count = std::min<std::size_t>(wanted, waiting_.size());
    // Delivery 0 allows 256 bytes, so it never cuts a read short, and 0xFD allows 3; the limit
    // never reaches 0, so a count of 0 always means a time-out.
    if (delivery != 0xFE) count = std::min<std::size_t>(count, 256u - delivery);
    std::copy(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count), buffer);
    if (delivery == 0xFE) {
        // The library hands over some bytes but claims more than were asked for.
        waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
        // The bytes are gone from the queue but not entered in delivered, which holds only
        // honestly counted reads.
        current.lied = true;
        return wanted + 1;
    }
    current.delivered.insert(current.delivered.end(), waiting_.begin(),
                             waiting_.begin() + static_cast<std::ptrdiff_t>(count));
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
    return static_cast<std::uint32_t>(count);
}

void Node::setChars(const CharsCall& call) {
    FUZZ_CHECK(!exchanges_.empty(), "FT_SetChars only after a frame");
    Exchange& current = exchanges_.back();
    FUZZ_CHECK(current.type == wire::DATA && current.replied() && current.result() == 0,
               "FT_SetChars only after a data block's reply with status 0");
    // A block is the first when the exchange just before it is the prepare; repeat frames do not
    // add exchanges, so they do not disturb this.
    FUZZ_CHECK(exchanges_.size() >= 2 && exchanges_[exchanges_.size() - 2].type == wire::PREPARE,
               "FT_SetChars only after the first block of a transfer");
    FUZZ_CHECK(current.charsAfter.empty(), "FT_SetChars once");
    current.charsAfter.push_back(call);
}

void Node::settle() {
    endAttempt();
    if (exchanges_.empty()) {
        FUZZ_CHECK(steps_.empty(), "no pause without an exchange");
        return;
    }
    Exchange& last = exchanges_.back();
    FUZZ_CHECK(last.over(), "the host gives up an exchange only after ten attempts");
    // The pause is used up here and closed remembers it, for the next write and for a second
    // settle, which then expects no steps.
    if (!last.refused && !last.replied() && !last.closed) {
        FUZZ_CHECK(steps_ == Steps{Step::pause(100)}, "a pause of 100 ms after the last failed attempt, and no purge");
        last.closed = true;
    } else {
        FUZZ_CHECK(steps_.empty(), "no pause and no purge after an exchange that ended with a reply");
    }
    steps_.clear();
}

std::uint64_t Node::acknowledgedData(std::size_t first) const {
    std::uint64_t bytes = 0;
    for (std::size_t i = first; i < exchanges_.size(); ++i) {
        const Exchange& e = exchanges_[i];
        // A block that needed repeat frames is still one exchange, so its bytes count once.
        if (e.type == wire::DATA && e.replied() && e.result() == 0) bytes += e.payload.size();
    }
    return bytes;
}

}  // namespace fake
