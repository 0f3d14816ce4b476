/*
 * Keeps a modelled clock in which the host, the node and each line direction have their own busy
 * times. Here a reply's delay depends on its size and the latency timer alone, with no event
 * character or USB frame rounding.
 */
#include "sim/link.h"

#include <algorithm>

namespace sim {

ULONG rateOfDivisor(USHORT divisor) {
    if (divisor == 0) return 3000000;
    if (divisor == 1) return 2000000;
    return 3000000 / divisor;
}

double byteTime(const PortSettings& settings) {
    const unsigned bits = 1u + settings.wordLength + (settings.parity != 0 ? 1u : 0u) +
                          (settings.stopBits == 2 ? 2u : 1u);
    return bits * 1e6 / settings.lineRate;
}

void Link::pass(double microseconds) {
    if (microseconds <= 0) return;
    now_ += microseconds;
    host_ += microseconds;
}

void Link::advanceTo(double time) {
    // Time never runs backwards, and only a real step forward counts as waiting.
    if (time <= now_) return;
    waited_ += time - now_;
    now_ = time;
}

double Link::send(std::size_t size, double perByte) {
    // A write made while earlier bytes are still going out starts after them; the clock itself
    // stays put.
    const double start = std::max(now_, sendFree_);
    sendFree_ = start + size * perByte;
    wire_ += size * perByte;
    out_ += size;
    return start;
}

double Link::reply(double arrived, double work, std::size_t size, double perByte, unsigned latency) {
    nodeFree_ = std::max(arrived, nodeFree_) + work;
    node_ += work;
    const double start = std::max(nodeFree_, replyFree_);
    replyFree_ = start + size * perByte;
    wire_ += size * perByte;
    in_ += size;
    // With a latency of 16, 64 bytes are readable once the last arrives, but 70 bytes take 16000
    // microseconds more.
    return replyFree_ + (size % packetSize != 0 ? latency * 1000.0 : 0.0);
}

void Link::beginRead(double ready, ULONG timeout) {
    readDeadline_ = timeout == 0 ? endOfTime : now_ + timeout * 1000.0;
    const double returns = std::min(std::max(now_, ready), readDeadline_);
    // Without a time-out, a read for bytes that never come leaves the clock where it is.
    if (returns != endOfTime) advanceTo(returns);
}

void Link::readEmpty() {
    if (readDeadline_ != endOfTime) advanceTo(readDeadline_);
}

}  // namespace sim
