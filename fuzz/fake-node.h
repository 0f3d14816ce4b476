// The node on the far side of the fake adapter.
#ifndef TOLVANE_FUZZ_FAKE_NODE_H
#define TOLVANE_FUZZ_FAKE_NODE_H

#include <cstdint>
#include <deque>
#include <vector>

#include "input.h"
#include "wire.h"

namespace fake {

/// One FT_SetChars call: the event character and the error character, each
/// with its enabling byte.
struct CharsCall {
    std::uint8_t event = 0, eventEnabled = 0, error = 0, errorEnabled = 0;
    bool operator==(const CharsCall& other) const {
        return event == other.event && eventEnabled == other.eventEnabled && error == other.error &&
               errorEnabled == other.errorEnabled;
    }
};

/// Something the host did between two frames besides reading: a pause,
/// or emptying the adapter's receive queue (FT_Purge).
struct Step {
    enum Kind { Pause, Purge };
    Kind kind = Pause;
    unsigned milliseconds = 0;  // of a pause

    static Step pause(unsigned ms) { return Step{Pause, ms}; }
    static Step purge() { return Step{Purge, 0}; }
    bool operator==(const Step& other) const { return kind == other.kind && milliseconds == other.milliseconds; }
};

typedef std::vector<Step> Steps;

/// One exchange as the node saw it: the host's request, the frames written
/// for it, and how the host's last attempt at reading the reply went.
struct Exchange {
    std::uint8_t type = 0;
    std::uint16_t address = 0;
    wire::Bytes payload;
    int frames = 0;                     // the request and its repeat frames
    bool refused = false;               // the last frame was not written whole
    wire::Bytes delivered;              // the bytes handed over in the last attempt
    bool timedOut = false;              // its last read brought nothing
    bool lied = false;                  // its last read claimed more than was asked for
    bool closed = false;                // the pause after its last failed attempt was seen
    Steps stepsBefore;                  // between the previous exchange and this request
    std::vector<CharsCall> charsAfter;  // FT_SetChars calls after its reply, before the next frame

    wire::Attempt attempt() const { return wire::classify(delivered, lied); }
    bool replied() const { return !refused && attempt() == wire::Attempt::Reply; }
    /// The host may leave the exchange: a reply, a frame not written whole, or ten frames.
    bool over() const { return refused || replied() || frames >= 10; }
    /// What the host must conclude: the status byte of the reply, or its own code.
    std::uint8_t result() const;
};

/// What the node answers to a version request unless its script says otherwise.
struct Identity {
    std::uint32_t chip = 0x07030008;  // JN5168
    std::uint8_t loader = 1;
};

/// Node plays the node's side of the line from a script (the rest of a fuzz
/// input) and checks, frame by frame and read by read, that the host keeps
/// to the protocol: well-formed frames, ten frames at most per exchange, a
/// repeat frame only after a failed attempt, one 100 ms pause and a purge
/// of the receive queue; after an exchange that needed a repeat frame, the
/// next request only after another 100 ms pause and purge; reads that
/// ask for exactly the missing bytes at the right place in the host's reply
/// buffer and never past its end. It keeps a record of every exchange so
/// that a target can tell what the host should have concluded.
///
/// The script, per frame the host writes: a plan byte (see the README),
/// then per read that finds bytes waiting a delivery byte. An exhausted
/// script answers every frame properly with status 0 in one piece.
class Node {
public:
    void reset(fuzz::Input script, Identity identity, const std::uint8_t* replyBuffer,
               std::size_t replyBufferSize);
    /// Forgets everything and gives its memory back, so that a run ends
    /// with all it allocated freed (libFuzzer suspects a leak otherwise).
    void release();
    /// False when the library lacks FT_Read: an attempt without reads then counts as timed out.
    void setReadable(bool readable) { readable_ = readable; }
    /// False when the library lacks FT_Purge: the host's purges never arrive.
    void setPurgeable(bool purgeable) { purgeable_ = purgeable; }

    /// The host wrote `length` bytes; returns the count the library reports written.
    std::uint32_t write(const std::uint8_t* frame, std::uint32_t length);
    /// The host asks for `wanted` bytes at `buffer`; returns the count reported read.
    std::uint32_t read(std::uint8_t* buffer, std::uint32_t wanted);
    /// FT_Purge: the receive queue loses every byte waiting in it. The
    /// line's set-up purges both queues before the first frame; after that
    /// only the receive queue may be emptied.
    void purge(bool receive, bool transmit);
    void pause(unsigned milliseconds) { steps_.push_back(Step::pause(milliseconds)); }
    /// The host set the event character: only right after the good reply
    /// to the first block of a transfer.
    void setChars(const CharsCall& call);

    /// Checks that the host left the last exchange properly: only when it was
    /// over, and after a final failed attempt with its one pause. Call after
    /// each operation of the host.
    void settle();

    const std::vector<Exchange>& exchanges() const { return exchanges_; }
    /// Padded bytes of the data requests from `first` on that got a reply with status 0.
    std::uint64_t acknowledgedData(std::size_t first) const;

private:
    void endAttempt();
    /// What must come between a failed attempt and its repeat frame, and
    /// between an exchange that needed a repeat frame and the next request.
    Steps settling() const;
    void answer(std::uint8_t plan);
    void queueReply(std::uint8_t plan, bool corrupt);

    fuzz::Input script_{nullptr, 0};
    Identity identity_;
    const std::uint8_t* rx_ = nullptr;
    std::size_t rxSize_ = 0;
    bool readable_ = true;
    bool purgeable_ = true;
    std::deque<std::uint8_t> waiting_;  // bytes on their way to the host
    Steps steps_;                       // since the last frame
    std::vector<Exchange> exchanges_;
};

}  // namespace fake

#endif  // TOLVANE_FUZZ_FAKE_NODE_H
