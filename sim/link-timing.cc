/*
 * Models when bytes cross the line and when the host's reads return, without sleeping. The start
 * that send returns, plus the frame's time on the line, can serve as the arrival that reply takes;
 * the time reply returns is what beginRead waits for. Only pass, beginRead and readEmpty move the
 * clock; send and reply just book the line and the node ahead of it.
 */
#include "sim/link-timing.h"

#include <algorithm>
#include <cmath>

namespace sim {

ULONG rateOfDivisor(USHORT divisor) {
    if (divisor == 0) return 3000000;
    // Divisor 1 is a special case, since plain division would give 3000000. Other quotients are
    // cut to whole baud: 26 gives 115384.
    if (divisor == 1) return 2000000;
    return 3000000 / divisor;
}

double byteTime(const PortSettings& settings) {
    // Eight data bits, no parity and one stop bit make 10 bits, or 10 microseconds at 1000000
    // baud.
    const unsigned bits = 1u + settings.wordLength + (settings.parity != 0 ? 1u : 0u) +
                          (settings.stopBits == 2 ? 2u : 1u);
    return bits * 1e6 / settings.lineRate;
}

double nextFrameBoundary(double time, double frame) {
    if (frame <= 0) return time;
    // With a frame of 1000, 2500 becomes 3000, while 3000 stays as it is.
    return std::ceil(time / frame) * frame;
}

double adapterSends(const std::uint8_t* bytes, std::size_t size, double start, double perByte,
                    const AdapterTiming& adapter) {
    double sent = start;
    std::size_t held = 0;  // bytes in the adapter's buffer
    for (std::size_t i = 0; i < size; ++i) {
        const double arrives = start + (i + 1) * perByte;
        ++held;
        const bool event = adapter.eventEnabled && bytes != nullptr && bytes[i] == adapter.eventChar;
        // An event character that arrives as the first held byte sends nothing and is held like
        // other bytes.
        if (held == packetSize || (event && held >= 2)) {
            sent = arrives;
            held = 0;
        }
    }
    // Nothing held means the last byte left with a packet or event, or size was 0, so no latency
    // applies. Seventy plain bytes leave 6 held after the first 64, and those wait for the timer.
    if (held == 0) return sent;
    return start + size * perByte + adapter.latency * 1000.0;
}

void LinkTiming::pass(double microseconds) {
    if (microseconds <= 0) return;
    now_ += microseconds;
    host_ += microseconds;
}

void LinkTiming::advanceTo(double time) {
    if (time <= now_) return;
    waited_ += time - now_;
    now_ = time;
}

double LinkTiming::send(std::size_t size, double perByte) {
    const double start = std::max(now_, sendFree_);
    sendFree_ = start + size * perByte;
    wire_ += size * perByte;
    out_ += size;
    return start;
}

double LinkTiming::reply(double arrived, double work, const Bytes& bytes, double perByte, const AdapterTiming& adapter) {
    return answer(arrived, work, bytes.data(), bytes.size(), perByte, adapter);
}

double LinkTiming::reply(double arrived, double work, std::size_t size, double perByte, unsigned latency) {
    AdapterTiming adapter;
    adapter.latency = latency;
    return answer(arrived, work, nullptr, size, perByte, adapter);
}

double LinkTiming::answer(double arrived, double work, const std::uint8_t* bytes, std::size_t size, double perByte,
                    const AdapterTiming& adapter) {
    // A frame that arrives while the node is busy queues: arriving at 1000 with the node free at
    // 2000 and 500 of work, it is done at 2500.
    nodeFree_ = std::max(arrived, nodeFree_) + work;
    node_ += work;
    const double start = std::max(nodeFree_, replyFree_);
    replyFree_ = start + size * perByte;
    wire_ += size * perByte;
    in_ += size;
    // An empty reply still costs the node its work but has no packet to wait for, so latency and
    // frame rounding are skipped.
    if (size == 0) return replyFree_;
    const double sent = adapterSends(bytes, size, start, perByte, adapter);
    return nextFrameBoundary(sent, settings_.usbFrame);
}

void LinkTiming::beginRead(double ready, ULONG timeout) {
    // The deadline counts from the clock before this read moves it, and is kept for readEmpty.
    readDeadline_ = timeout == 0 ? endOfTime : now_ + timeout * 1000.0;
    const double returns = std::min(std::max(now_, ready), readDeadline_);
    if (returns != endOfTime) advanceTo(returns);
}

void LinkTiming::readEmpty() {
    if (readDeadline_ != endOfTime) advanceTo(readDeadline_);
}

}  // namespace sim
