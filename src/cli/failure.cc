#include "cli/failure.h"

#include <cstdio>

#include "platform/platform.h"

namespace {

// `value` in upper-case hexadecimal, with `digits` digits at least.
std::string hexOf(unsigned int value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

std::string node(std::uint16_t address) {
    return "node " + std::to_string(address) + " (" + hexOf(address, 4) + ")";
}

std::string request(const Tolvane::FAILURE& failure) {
    switch (failure.request) {
    case Tolvane::REQ_VERSION: return "the version request";
    case Tolvane::REQ_OPEN: return "the open request";
    case Tolvane::REQ_PREPARE: return "the prepare request";
    case Tolvane::REQ_FINISH: return "the finish request";
    case Tolvane::REQ_DATA:
        return "data block " + std::to_string(failure.block) + " of " + std::to_string(failure.blocks) +
               " at offset " + std::to_string(failure.offset);
    default: return "request " + hexOf(failure.request, 2);
    }
}

// A library's answer that means the adapter is no longer there.
bool wentAway(FT_STATUS status) {
    return status == FT_IO_ERROR || status == FT_DEVICE_NOT_FOUND || status == FT_INVALID_HANDLE;
}

std::string attempts(int count) {
    return std::to_string(count) + (count == 1 ? " attempt" : " attempts");
}

std::string cause(const Tolvane::FAILURE& failure, unsigned int timeout) {
    // A write that the library refuses as if the device were gone is an
    // adapter that went away; a read may fail so for other causes too (a
    // library that gives up on a long silence).
    if (failure.d2xx != FT_OK && wentAway(failure.d2xx)) {
        if (failure.cause == Tolvane::CAUSE_NOT_SENT) return "the adapter went away: " + d2xxStatusName(failure.d2xx);
        return "the adapter's read failed: " + d2xxStatusName(failure.d2xx) + " (it may have gone away)";
    }
    switch (failure.cause) {
    case Tolvane::CAUSE_NOT_SENT:
        if (failure.d2xx != FT_OK) return "the adapter refused the frame: " + d2xxStatusName(failure.d2xx);
        return "the adapter took " + std::to_string(failure.written) + " of its " + std::to_string(failure.length) +
               " bytes within " + std::to_string(timeout) + " ms";
    case Tolvane::CAUSE_NO_REPLY:
        if (failure.d2xx != FT_OK) return "the adapter's read failed: " + d2xxStatusName(failure.d2xx);
        return "no reply within " + std::to_string(timeout) + " ms";
    case Tolvane::CAUSE_PART_REPLY: return "a short reply";
    case Tolvane::CAUSE_BAD_CHECKSUM: return "a reply with a bad checksum";
    case Tolvane::CAUSE_SHORT_REPLY: return "a reply too short to hold its answer";
    default: return "no good reply";
    }
}

// What a node whose update was left open does now, and the way on.
std::string leftOpen(const Tolvane::FAILURE& failure, const WriteAgain& again) {
    const bool sure = failure.request == Tolvane::REQ_DATA || failure.request == Tolvane::REQ_PREPARE;
    const std::uint16_t at = failure.loader ? failure.to : Tolvane::REDIRECT_ADDRESS;
    std::string command = "tolvane";
    if (*again.port != '\0') command += " -p " + platform::commandWord(again.port);
    command += " -a " + std::to_string(at) + " -w " + platform::commandWord(again.image);
    std::string text = sure ? "; the node's update is still open" : "; the node's update may still be open";
    if (failure.loader)
        text += ": reset the node, or " + command + " writes again";
    else
        text += "; it answers at " + std::to_string(at) + " until it is reset: " + command + " writes again";
    return text;
}

}  // namespace

std::string failureReason(const Tolvane::FAILURE& failure, unsigned int timeout, const WriteAgain& again) {
    if (failure.cause == Tolvane::CAUSE_NONE || failure.request == 0) return std::string();
    std::string text;
    if (failure.cause == Tolvane::CAUSE_NODE_STATUS)
        text = node(failure.to) + " refused " + request(failure) + ": the node answered status " +
               hexOf(failure.status, 2);
    else if (failure.cause == Tolvane::CAUSE_NOT_SENT)
        text = request(failure) + " to " + node(failure.to) + " was not sent: " + cause(failure, timeout) + ", " +
               attempts(failure.attempts);
    else
        text = node(failure.to) + " did not answer " + request(failure) + ": " + cause(failure, timeout) + ", " +
               attempts(failure.attempts);
    if (failure.updateOpen) text += leftOpen(failure, again);
    return text;
}
