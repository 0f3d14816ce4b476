#include "cli/failure.h"

#include <cstdio>

#include "platform/platform.h"

namespace {

std::string format(const char* pattern, unsigned long long a, unsigned long long b = 0, unsigned long long c = 0) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

std::string node(std::uint16_t address) {
    return format("node %llu (0x%04llX)", address, address);
}

std::string request(const Tolvane::FAILURE& failure) {
    switch (failure.request) {
    case Tolvane::REQ_VERSION: return "the version request";
    case Tolvane::REQ_OPEN: return "the open request";
    case Tolvane::REQ_PREPARE: return "the prepare request";
    case Tolvane::REQ_FINISH: return "the finish request";
    case Tolvane::REQ_DATA:
        return format("data block %llu of %llu at offset %llu", failure.block, failure.blocks, failure.offset);
    default: return format("request 0x%02llX", failure.request);
    }
}

// A library's answer that means the adapter is no longer there.
bool wentAway(FT_STATUS status) {
    return status == FT_IO_ERROR || status == FT_DEVICE_NOT_FOUND || status == FT_INVALID_HANDLE;
}

std::string attempts(int count) {
    return format(count == 1 ? "%llu attempt" : "%llu attempts", static_cast<unsigned long long>(count));
}

std::string cause(const Tolvane::FAILURE& failure, unsigned int timeout) {
    if (failure.d2xx != FT_OK && wentAway(failure.d2xx)) return "the adapter went away: " + d2xxStatusName(failure.d2xx);
    switch (failure.cause) {
    case Tolvane::CAUSE_NOT_SENT:
        if (failure.d2xx != FT_OK) return "the adapter refused the frame: " + d2xxStatusName(failure.d2xx);
        return format("the adapter took %llu of its %llu bytes within %llu ms", failure.written, failure.length,
                      timeout);
    case Tolvane::CAUSE_NO_REPLY:
        if (failure.d2xx != FT_OK) return "the adapter's read failed: " + d2xxStatusName(failure.d2xx);
        return format("no reply within %llu ms", timeout);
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
               format("0x%02llX", failure.status);
    else if (failure.cause == Tolvane::CAUSE_NOT_SENT)
        text = request(failure) + " to " + node(failure.to) + " was not sent: " + cause(failure, timeout) + ", " +
               attempts(failure.attempts);
    else
        text = node(failure.to) + " did not answer " + request(failure) + ": " + cause(failure, timeout) + ", " +
               attempts(failure.attempts);
    if (failure.updateOpen) text += leftOpen(failure, again);
    return text;
}
