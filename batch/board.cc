#include "batch/board.h"

#include <cstdio>

namespace batch {

namespace {

/// "Progress: %6llu/%6llu": the many lines of a write, read cheaply.
bool parseProgress(std::string_view line, unsigned long long& done, unsigned long long& total) {
    if (line.compare(0, 10, "Progress: ") != 0) return false;
    std::size_t at = 10;
    // Skips the padding, then needs at least one digit. Both calls share `at`, so the second goes
    // on behind the slash: "    512/ 131072" gives 512 and 131072.
    const auto number = [&](unsigned long long& value) {
        while (at < line.size() && line[at] == ' ') ++at;
        const std::size_t first = at;
        value = 0;
        for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at)
            value = value * 10 + static_cast<unsigned>(line[at] - '0');
        return at > first;
    };
    if (!number(done) || at == line.size() || line[at++] != '/') return false;
    return number(total) && at == line.size();
}

}  // namespace

void Board::takeOutput(std::string_view view) {
    unsigned long long sent = 0;
    unsigned long long all = 0;
    if (parseProgress(view, sent, all)) {
        done = sent;
        total = all;
        return;
    }
    const std::string piece(view);
    unsigned code = 0;
    int end = 0;
    if (piece.compare(0, 14, "Write Device [") == 0) {
        const std::size_t close = piece.find("] <- ", 14);
        // "(unknown)": the node never told its chip.
        // The earliest attempt's word stands: a retry into an open update
        // may not be told it again.
        if (close != std::string::npos && piece.compare(14, close - 14, "(unknown)") != 0 && chip.empty())
            chip = piece.substr(14, close - 14);
    } else if (piece == "Success") {
        succeeded = true;
        statusCode = 0;
        statusText = "success";
    } else if (std::sscanf(piece.c_str(), "Error: [0x%2x] %n", &code, &end) == 1 && end > 0) {
        statusCode = static_cast<int>(code);
        statusText = piece.substr(static_cast<std::size_t>(end));
    }
    if (tolvaneVersion.empty() && piece.compare(0, 17, "Tolvane, Version ") == 0) tolvaneVersion = piece.substr(17);
    // The banner and the empty line under the write's start say nothing.
    if (!piece.empty() && piece.compare(0, 8, "Tolvane,") != 0 && piece.find("Copyright") == std::string::npos)
        lastLine = piece;
}

void Board::takeError(std::string_view line) {
    // tolvane says why on one line of its own; anything else (a library's
    // own words) only while it has said nothing.
    if (line.compare(0, 9, "tolvane: ") == 0) {
        reason = line;
        toldReason_ = true;
    } else if (!line.empty() && !toldReason_) {
        reason = line;
    }
}

void Board::startAttempt() {
    done = total = 0;
    succeeded = false;
    statusCode.reset();
    statusText.clear();
    lastLine.clear();
    reason.clear();
    startProblem.clear();
    spoke = false;
    ending.reset();
    toldReason_ = false;
}

bool Board::written() const {
    return !notWritten && succeeded && ending && !ending->signalled && ending->status == 0 && checkPassed();
}

std::string Board::resultLine() const {
    if (!skippedAs.empty()) return skippedAs;
    if (notWritten) return "not written";
    if (state == State::Waiting) return "not started";
    if (!startProblem.empty()) return "tolvane cannot be started: " + startProblem;
    if (!checkPassed()) return reason;
    if (written()) return "Success";
    if (statusCode && *statusCode != 0) return lastLine;
    if (ending && ending->signalled) return "tolvane ended by signal " + std::to_string(ending->signal);
    if (!lastLine.empty() && lastLine != "Success") return lastLine;
    if (!reason.empty() && reason.compare(0, 9, "tolvane: ") != 0) return reason;
    if (ending) return "tolvane ended with exit status " + std::to_string(ending->status) + " and no result";
    return "no result";
}

std::string Board::label() const {
    // By its slot first: "A1 (1-1.4, BRD0001)", "1-1.4 (BRD0001)".
    if (!slot.empty()) {
        std::string within = slot == usbPort ? std::string() : usbPort;
        if (!serial.empty()) within += (within.empty() ? "" : ", ") + serial;
        return within.empty() ? slot : slot + " (" + within + ")";
    }
    return serial.empty() || serial == port ? port : port + " (" + serial + ")";
}

}  // namespace batch
