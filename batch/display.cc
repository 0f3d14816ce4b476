#include "batch/display.h"

#include <algorithm>
#include <map>

#include "batch/console.h"
#include "batch/report.h"

namespace batch {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A waiting board has no start time yet, so it must not reach secondsSince.
double elapsed(const Board& board) {
    if (board.state == Board::State::Ended) return board.seconds;
    if (board.state == Board::State::Running) return secondsSince(board.started);
    return 0;
}

std::string counts(const std::vector<Board>& boards, bool ofAll = true) {
    std::size_t written = 0, failed = 0, running = 0, waiting = 0;
    for (const Board& board : boards) {
        if (board.state == Board::State::Running) ++running;
        else if (board.state == Board::State::Waiting) ++waiting;
        else if (board.written()) ++written;
        else ++failed;
    }
    std::string text = ofAll ? std::to_string(written) + " of " + std::to_string(boards.size()) + " boards written"
                             : std::to_string(written) + " written";
    if (failed > 0) text += ", " + std::to_string(failed) + " failed";
    if (running > 0) text += ", " + std::to_string(running) + " running";
    if (waiting > 0) text += ", " + std::to_string(waiting) + " waiting";
    return text;
}

/// A failed board's reason, when it says more than its result line.
bool shouldShowReason(const Board& board) {
    return board.state == Board::State::Ended && !board.written() && !board.reason.empty() &&
           board.reason != board.resultLine();
}

}  // namespace

bool Display::showsReason(const Board& board) {
    return shouldShowReason(board);
}

std::string Display::boardLine(const Board& board) const {
    char head[160];
    std::snprintf(head, sizeof head, "%-28s %-9s ", board.label().c_str(),
                  board.chip.empty() ? "-" : board.chip.c_str());
    std::string line = head;
    char middle[80];
    // Both forms are at least 20 characters wide (3+1+1+7+1+7), so the seconds stay in their
    // column when the first progress arrives. A total of 0 means that none has come yet.
    if (board.total > 0)
        std::snprintf(middle, sizeof middle, "%3d%% %7llu/%-7llu", board.percent(),
                      static_cast<unsigned long long>(board.done), static_cast<unsigned long long>(board.total));
    else
        std::snprintf(middle, sizeof middle, "%-20s", "");
    line += middle;
    char time[32];
    std::snprintf(time, sizeof time, " %6.1f s  ", elapsed(board));
    line += time;
    if (board.state == Board::State::Waiting) line += "waiting";
    else if (board.state == Board::State::Running) line += board.total > 0 ? "writing" : "starting";
    else line += board.resultLine();
    return line;
}

void Display::note(const std::string& line) {
    if (terminal_ && drawn_ > 0) {
        // Above the block: clear it, print the note, draw it again next time.
        std::fprintf(out_, "\x1b[%luF\x1b[J", static_cast<unsigned long>(drawn_));
        // The block is gone from the screen. With 0 here the next redraw does not move up over the
        // note, and progressed draws again without waiting for its 100 ms.
        drawn_ = 0;
    }
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
}

void Display::started(const Board& board) {
    if (terminal_) return;  // the block shows it
    std::fprintf(out_, "%s: started\n", board.label().c_str());
    std::fflush(out_);
}

void Display::progressed(const std::vector<Board>& boards) {
    if (!terminal_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ > 0 && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    redraw(boards);
}

void Display::ended(const Board& board, const std::vector<Board>& boards) {
    if (terminal_) {
        redraw(boards);
    } else {
        std::fprintf(out_, "%s: %s (%.1f s)\n", board.label().c_str(), board.resultLine().c_str(), board.seconds);
        if (showsReason(board)) std::fprintf(out_, "  %s\n", board.reason.c_str());
        std::fflush(out_);
    }
    ring(board.written());
}

void Display::ring(bool passed) {
    if (bell_) ringBell(passed ? 1 : 3);
}

void Display::resized(const std::vector<Board>& boards) {
    if (terminal_ && drawn_ > 0) redraw(boards);
}

namespace {

/// `line` cut to fit `columns` (0: not known) with the last column left
/// free: a line that wrapped would take two rows, and moving up over the
/// block would leave copies behind. Counted in characters of UTF-8.
std::string fitted(const std::string& line, int columns) {
    if (columns < 2) return line;
    const std::size_t room = static_cast<std::size_t>(columns - 1);
    std::size_t characters = 0;
    for (std::size_t at = 0; at < line.size(); ++at) {
        if ((static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) continue;  // inside a character
        if (characters++ == room - 1) {
            // One column for the mark that says the line goes on.
            std::size_t end = at + 1;
            while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) ++end;
            if (end == line.size()) return line;
            return line.substr(0, at) + "\xE2\x80\xA6";  // "..." as one character
        }
    }
    return line;
}

}  // namespace

void Display::redraw(const std::vector<Board>& boards, bool withCounts) {
    lastDraw_ = std::chrono::steady_clock::now();
    int rows = 0;
    int columns = 0;
    terminalSize(rows, columns);
    // Each board's lines, and whether it must be seen (running, failed).
    std::vector<std::pair<std::string, bool>> blocks;
    std::size_t lines = 0;
    for (const Board& board : boards) {
        std::string block = fitted(boardLine(board), columns) + "\x1b[K\n";
        if (showsReason(board)) block += fitted("    " + board.reason, columns) + "\x1b[K\n";
        const bool failed = board.state == Board::State::Ended && !board.written();
        blocks.emplace_back(block, board.state == Board::State::Running || failed);
        lines += showsReason(board) ? 2 : 1;
    }
    // A block taller than the terminal would scroll, and moving up over it
    // would then draw over what is not ours: the boards that matter first,
    // within the rows, and a line of counts for the rest. The summary's
    // last drawing shows every board: nothing is drawn over it again.
    const std::size_t room = rows > 2 ? static_cast<std::size_t>(rows - 1) : 0;
    std::string text;
    if (drawn_ > 0) text += "\x1b[" + std::to_string(drawn_) + "F";
    std::size_t shown = 0;
    if (!withCounts || room == 0 || lines + 1 <= room) {
        for (const auto& block : blocks) text += block.first;
        shown = lines;
    } else {
        std::vector<Board> rest;
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t i = 0; i < boards.size(); ++i) {
                if (blocks[i].second != (pass == 0)) continue;
                const std::size_t height = showsReason(boards[i]) ? 2 : 1;
                if (rest.empty() && shown + height + 2 <= room) {
                    text += blocks[i].first;
                    shown += height;
                } else {
                    rest.push_back(boards[i]);
                }
            }
        }
        text += fitted("  and " + std::to_string(rest.size()) + " more: " + counts(rest, false), columns) + "\x1b[K\n";
        ++shown;
    }
    if (withCounts) {
        text += fitted(counts(boards), columns) + "\x1b[K\n";
        ++shown;
    }
    // Whatever the last drawing had below (a shorter block now): cleared.
    text += "\x1b[J";
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
    drawn_ = shown;
}

namespace {

/// "2 of 5 (40.0 %)".
std::string share(std::size_t part, std::size_t whole) {
    char text[64];
    std::snprintf(text, sizeof text, "%lu of %lu (%.1f %%)", static_cast<unsigned long>(part),
                  static_cast<unsigned long>(whole), whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

/// How the summary names a board: its slot, else its label.
std::string nameOf(const Board& board) {
    return board.slot.empty() ? board.label() : board.slot;
}

}  // namespace

void Display::summary(const std::vector<Board>& boards) {
    if (terminal_) {
        // The boards' last state; the counts follow once, below.
        redraw(boards, false);
        drawn_ = 0;
    }
    std::size_t written = 0, firstPass = 0;
    // The boards whose tolvane ran, by their time as the record keeps it.
    std::vector<std::pair<double, const Board*>> times;
    // The failures by reason (the board's own, else its result line), in
    // the order they first came.
    std::vector<std::pair<std::string, std::vector<std::string>>> failures;
    std::map<std::string, std::size_t> failureAt;
    for (const Board& board : boards) {
        if (board.written()) {
            ++written;
            // Written on its first attempt.
            if (board.attempts.size() == 1) ++firstPass;
        } else {
            const std::string reason = board.reason.empty() ? board.resultLine() : board.reason;
            const auto found = failureAt.emplace(reason, failures.size());
            if (found.second) failures.emplace_back(reason, std::vector<std::string>());
            failures[found.first->second].second.push_back(nameOf(board));
        }
        if (board.ending) times.emplace_back(recordSeconds(board.seconds), &board);
    }
    std::fprintf(out_, "%lu of %lu boards written\n", static_cast<unsigned long>(written), static_cast<unsigned long>(boards.size()));
    if (!boards.empty())
        std::fprintf(out_, "  first pass %s, after retries %s\n", share(firstPass, boards.size()).c_str(),
                     share(written, boards.size()).c_str());
    if (!times.empty()) {
        std::vector<double> sorted;
        const std::pair<double, const Board*>* slowest = &times.front();
        for (const auto& time : times) {
            sorted.push_back(time.first);
            if (time.first > slowest->first) slowest = &time;
        }
        std::sort(sorted.begin(), sorted.end());
        const std::size_t middle = sorted.size() / 2;
        const double median = sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
        std::fprintf(out_, "  time: median %.1f s, slowest %.1f s (%s)\n", median, slowest->first,
                     nameOf(*slowest->second).c_str());
    }
    if (!failures.empty()) {
        // Most frequent first; among as many, the first to come.
        std::stable_sort(failures.begin(), failures.end(),
                         [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
        std::fprintf(out_, "  failures by reason:\n");
        for (const auto& failure : failures) {
            std::string names;
            for (const std::string& name : failure.second) names += (names.empty() ? "" : ", ") + name;
            std::fprintf(out_, "    %lu: %s [%s]\n", static_cast<unsigned long>(failure.second.size()),
                         failure.first.c_str(), names.c_str());
        }
    }
    for (const Board& board : boards)
        if (!board.written())
        {
            std::fprintf(out_, "  failed: %s: %s\n", board.label().c_str(), board.resultLine().c_str());
            if (showsReason(board)) std::fprintf(out_, "    %s\n", board.reason.c_str());
        }
    std::fflush(out_);
}

}  // namespace batch
