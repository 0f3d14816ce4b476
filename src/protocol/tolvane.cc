// The engine's frame exchange and chip query.
#include "protocol/tolvane.h"

#include <cstring>

#include "platform/platform.h"
#include "protocol/frame.h"

namespace {

const int attempts = 10;
const unsigned int pauseAfterFailedAttempt = 100;  // ms
// Before the request that follows an exchange with a repeat frame: time
// for a late copy of that exchange's reply to arrive and be thrown away.
const unsigned int pauseAfterRepeatedExchange = 100;  // ms

// The version reply: status, then the identifier (offsets 6 to 9, most
// significant byte first) and the loader-present byte (offset 10).
const std::size_t versionLoaderOffset = 10;

}  // namespace

Tolvane::Tolvane() : address(0), bootloader(false), rx(), replyMayFollow(false) {}

void Tolvane::programStart(const char*, const char*, bool) {}
void Tolvane::programProgress(std::uint64_t, std::uint64_t) {}
void Tolvane::programEnd(STATUS) {}
void Tolvane::programWaiting(std::uint16_t, STATUS, int, int) {}

Tolvane::STATUS Tolvane::exchange(std::uint16_t to, std::uint8_t type,
                                  const std::uint8_t* payload, std::size_t length) {
    if (replyMayFollow) {
        platform::sleepMilliseconds(pauseAfterRepeatedExchange);
        FT_Purge(handle, FT_PURGE_RX);
        replyMayFollow = false;
    }

    frame::Buffer out;
    std::size_t outLength = frame::buildRequest(out, to, type, payload, length);

    // Whoever watches hears of every failed attempt, and of the end of an
    // exchange that had one.
    bool waited = false;
    const auto ended = [&](STATUS result) {
        if (waited) programWaiting(to, result, 0, attempts);
        return result;
    };
    for (int left = attempts;; ) {
        DWORD written = 0;
        FT_Write(handle, out, static_cast<DWORD>(outLength), &written);
        if (written != outLength) return ended(TRANSMIT_ERROR);

        const STATUS attempt = readReply();
        if (attempt == SUCCESS) return ended(static_cast<STATUS>(rx[frame::statusOffset]));

        platform::sleepMilliseconds(pauseAfterFailedAttempt);
        if (--left == 0) return ended(attempt);
        programWaiting(to, attempt, attempts - left + 1, attempts);
        waited = true;
        // What came during the pause is the reply this attempt gave up on,
        // or part of it: thrown away, so that only the answer to the
        // repeat frame is read.
        FT_Purge(handle, FT_PURGE_RX);
        replyMayFollow = true;
        // Later attempts ask for the same reply again instead of repeating
        // the request, so the node never acts on it twice.
        outLength = frame::buildRepeat(out, to);
    }
}

// One attempt at reading a reply into rx: SUCCESS when a complete reply
// with a correct checksum and room for a status byte is there, otherwise
// RECEIVE_FAILED or CRC_ERROR.
Tolvane::STATUS Tolvane::readReply() {
    rx[0] = 0;
    std::size_t received = 0;
    for (;;) {
        const std::size_t wanted = rx[0] + 1u - received;
        DWORD read = 0;
        FT_Read(handle, rx + received, static_cast<DWORD>(wanted), &read);
        if (read == 0) return RECEIVE_FAILED;  // the read timed out
        if (read > wanted) return RECEIVE_FAILED;
        received += read;
        if (received == rx[0] + 1u) break;
    }
    if (!frame::checksumHolds(rx, received)) return CRC_ERROR;
    if (rx[0] < frame::minReplyLengthByte) return RECEIVE_FAILED;
    return SUCCESS;
}

Tolvane::STATUS Tolvane::chipVersion(VERSION& out) {
    STATUS result = exchange(address, REQ_VERSION, nullptr, 0);
    // A reply too short to reach the loader byte holds no identifier.
    if (result == SUCCESS && rx[0] < versionLoaderOffset + 1) result = RECEIVE_FAILED;
    if (result != SUCCESS) {
        out = static_cast<VERSION>(0);
        bootloader = false;
        return result;
    }
    out = static_cast<VERSION>(std::uint32_t{rx[6]} << 24 | std::uint32_t{rx[7]} << 16 |
                               std::uint32_t{rx[8]} << 8 | std::uint32_t{rx[9]});
    bootloader = rx[versionLoaderOffset] != 0;
    return SUCCESS;
}
