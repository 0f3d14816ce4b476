// What tolvane-batch shows while it runs: on a terminal, a line per board
// rewritten in place and a summary line; otherwise one plain line per
// event, so that a log reads cleanly.
#ifndef TOLVANE_BATCH_DISPLAY_H
#define TOLVANE_BATCH_DISPLAY_H

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "batch/board.h"

namespace batch {

class Display {
public:
    /// With `bell`, a board that passes rings the terminal's bell once, one
    /// that fails three times.
    Display(std::FILE* out, bool terminal, bool bell = false) : out_(out), terminal_(terminal), bell_(bell) {}

    /// A line of its own, above the boards' lines (a skipped adapter, a
    /// note).
    void note(const std::string& line);
    void started(const Board& board);
    /// Progress came in: on a terminal the lines are redrawn, at most ten
    /// times a second.
    void progressed(const std::vector<Board>& boards);
    /// Whether the lines change with nothing new (their elapsed seconds):
    /// on a terminal.
    bool ticks() const { return terminal_; }
    void ended(const Board& board, const std::vector<Board>& boards);
    /// With --bell: once for a board that passed, three times for one that
    /// failed (ended() rings it; an adapter passed over rings here).
    void ring(bool passed);
    /// The terminal's size changed: drawn again at once.
    void resized(const std::vector<Board>& boards);
    /// The final lines: "N of M boards written"; the first-pass yield, the
    /// yield after retries, the median and slowest time, the failures
    /// grouped by reason; then each failed board with its reason under it.
    void summary(const std::vector<Board>& boards);

private:
    void redraw(const std::vector<Board>& boards, bool withCounts = true);
    static bool showsReason(const Board& board);
    std::string boardLine(const Board& board) const;

    std::FILE* out_;
    bool terminal_;
    bool bell_;
    std::size_t drawn_ = 0;  // lines of the in-place block on the screen
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace batch

#endif  // TOLVANE_BATCH_DISPLAY_H
