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

Tolvane::Tolvane()
    : address(0), bootloader(false), rx(), failure(), eventCharacterResult(FT_OK), replyMayFollow(false), block_(0),
      blocks_(0), offset_(0) {}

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
    // exchange that had one. A failure is kept for the front end's reason.
    failure = FAILURE();
    bool waited = false;
    int sent = 0;
    const auto ended = [&](STATUS result) {
        if (waited) programWaiting(to, result, 0, attempts);
        failure.attempts = sent;
        if (result != SUCCESS) {
            failure.request = type;
            failure.to = to;
            if (type == REQ_DATA) {
                failure.block = block_;
                failure.blocks = blocks_;
                failure.offset = offset_;
            }
        }
        return result;
    };
    for (int left = attempts;; ) {
        DWORD written = 0;
        const FT_STATUS wrote = FT_Write(handle, out, static_cast<DWORD>(outLength), &written);
        ++sent;
        if (written != outLength) {
            failure.cause = CAUSE_NOT_SENT;
            failure.d2xx = wrote;
            failure.written = written;
            failure.length = static_cast<DWORD>(outLength);
            return ended(TRANSMIT_ERROR);
        }

        const STATUS attempt = readReply();
        if (attempt == SUCCESS) {
            const std::uint8_t status = rx[frame::statusOffset];
            if (status != 0) {
                failure.cause = CAUSE_NODE_STATUS;
                failure.status = status;
            }
            return ended(static_cast<STATUS>(status));
        }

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
        const FT_STATUS result = FT_Read(handle, rx + received, static_cast<DWORD>(wanted), &read);
        failure.d2xx = result;
        if (read == 0 || read > wanted) {
            // The read timed out, or the library answered more than asked.
            failure.cause = received == 0 && read == 0 ? CAUSE_NO_REPLY : CAUSE_PART_REPLY;
            return RECEIVE_FAILED;
        }
        received += read;
        if (received == rx[0] + 1u) break;
    }
    if (!frame::checksumHolds(rx, received)) {
        failure.cause = CAUSE_BAD_CHECKSUM;
        return CRC_ERROR;
    }
    if (rx[0] < frame::minReplyLengthByte) {
        failure.cause = CAUSE_SHORT_REPLY;
        return RECEIVE_FAILED;
    }
    failure.cause = CAUSE_NONE;
    failure.d2xx = FT_OK;
    return SUCCESS;
}

Tolvane::STATUS Tolvane::chipVersion(VERSION& out) {
    STATUS result = exchange(address, REQ_VERSION, nullptr, 0);
    // A reply too short to reach the loader byte holds no identifier.
    if (result == SUCCESS && rx[0] < versionLoaderOffset + 1) {
        result = RECEIVE_FAILED;
        failure.request = REQ_VERSION;
        failure.to = address;
        failure.cause = CAUSE_SHORT_REPLY;
    }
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
