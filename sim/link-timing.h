// The timed link model: how long the host waits for each reply when the
// scenario asks for real timing (`link` line).
#ifndef TOLVANE_SIM_LINK_TIMING_H
#define TOLVANE_SIM_LINK_TIMING_H

#include <cstddef>
#include <cstdint>

#include "d2xx/types.h"
#include "sim/adapters.h"
#include "sim/frame.h"
#include "sim/reply-line.h"

namespace sim {

/// What the scenario's `link` line sets. Without one the model is off and
/// every reply is readable at once. The line's own default for usbFrame is
/// fullSpeedFrame.
struct LinkSettings {
    bool on = false;
    double blockTime = 0;  // microseconds the node spends on each block it stages
    double usbFrame = 0;   // microseconds from one USB frame to the next; 0: no frames
};

/// The USB frame time of a full-speed adapter on a full-speed port.
const double fullSpeedFrame = 1000;

/// Bytes of one USB packet from the adapter: a reply that does not fill
/// whole packets waits in the adapter for its latency timer.
const std::size_t packetSize = 64;

/// What lets the bytes that the adapter holds go on to the host, as the
/// handle's FT_SetLatencyTimer and FT_SetChars set it.
struct AdapterTiming {
    unsigned latency = 16;       // ms
    bool eventEnabled = false;   // FT_SetChars enabled the event character
    std::uint8_t eventChar = 0;  // which byte it is
};

/// The first USB frame boundary at or after `time` (microseconds), when a
/// packet the adapter sends at `time` reaches the host; `time` itself when
/// `frame` is 0.
double nextFrameBoundary(double time, double frame);

/// When the adapter sends the last of `size` bytes on to the host. They
/// start on the line at `start` and take `perByte` each, so byte i (from
/// 0) has reached the adapter at `start` + (i + 1) * `perByte`. The
/// adapter sends what it holds at once when a packet fills (packetSize
/// bytes) and when the enabled event character arrives as the second byte
/// it holds or later; anything left goes `latency` ms after the last byte.
/// `bytes` may be null: then none is the event character.
double adapterSends(const std::uint8_t* bytes, std::size_t size, double start, double perByte,
                    const AdapterTiming& adapter);

/// The line rate that FT_SetDivisor's `divisor` gives: 3,000,000 / divisor
/// baud, with 0 meaning 3,000,000 and 1 meaning 2,000,000, as the adapter
/// chips take them.
ULONG rateOfDivisor(USHORT divisor);

/// Microseconds one character takes on the line under `settings`: a start
/// bit, the data bits, a parity bit unless parity is none, one or two stop
/// bits (FT_STOP_BITS_2 is 2), at settings.lineRate baud.
double byteTime(const PortSettings& settings);

/// LinkTiming keeps the modelled clock of one run, in microseconds since the
/// library was loaded, and moves it as the host's calls would take time on
/// real hardware. Nothing here sleeps: the caller feeds it the host's own
/// real time between calls (`pass`) and asks it when bytes arrive. The two
/// directions of the line are independent; on each, the bytes of one
/// frame or reply follow those before it.
class LinkTiming {
public:
    explicit LinkTiming(LinkSettings settings = LinkSettings()) : settings_(settings) {}

    bool on() const { return settings_.on; }
    double blockTime() const { return settings_.blockTime; }
    /// The modelled time, in microseconds since the load.
    double now() const { return now_; }

    /// The host spent `microseconds` of its own between two calls.
    void pass(double microseconds);

    /// The host writes `size` bytes now, each taking `perByte`
    /// microseconds. FT_Write returns at once; the result is when the first
    /// byte starts on the line (after any bytes still going out).
    double send(std::size_t size, double perByte);

    /// The node, reached by a frame at `arrived`, works `work` microseconds
    /// on it and answers `bytes`. The result is when the host can read
    /// them: when the adapter sends the last of them on (adapterSends), at
    /// the next USB frame boundary. The whole reply waits, also bytes that
    /// the adapter sent before its last ones.
    double reply(double arrived, double work, const Bytes& bytes, double perByte, const AdapterTiming& adapter);
    /// The same for a reply of `size` bytes none of which is the event
    /// character, with the latency timer at `latency` ms.
    double reply(double arrived, double work, std::size_t size, double perByte, unsigned latency);

    /// A read begins now for bytes that are all readable at `ready`
    /// (endOfTime: not all of them will come). The clock moves to when the
    /// read returns: when they are there, or at its time-out (`timeout` ms;
    /// 0 is none, and then a read for bytes that never come returns at once).
    void beginRead(double ready, ULONG timeout);
    /// The read that began last returned nothing: it waited its time-out.
    void readEmpty();

    /// Totals of the run, in microseconds and bytes.
    double hostTime() const { return host_; }
    double waited() const { return waited_; }
    double wireTime() const { return wire_; }
    double nodeTime() const { return node_; }
    std::uint64_t bytesOut() const { return out_; }
    std::uint64_t bytesIn() const { return in_; }

private:
    void advanceTo(double time);
    double answer(double arrived, double work, const std::uint8_t* bytes, std::size_t size, double perByte,
                  const AdapterTiming& adapter);

    LinkSettings settings_;
    double now_ = 0;
    double sendFree_ = 0;   // when the host-to-node direction is free
    double nodeFree_ = 0;   // when the node has finished its last frame
    double replyFree_ = 0;  // when the node-to-host direction is free
    double readDeadline_ = endOfTime;
    double host_ = 0;
    double waited_ = 0;
    double wire_ = 0;
    double node_ = 0;
    std::uint64_t out_ = 0;
    std::uint64_t in_ = 0;
};

}  // namespace sim

#endif  // TOLVANE_SIM_LINK_TIMING_H
