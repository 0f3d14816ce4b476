/*
 * Runs the batch: finds the boards with a scan, starts one tolvane for each and follows them until
 * none is left. One loop in Batch::run does everything in turn; the watcher's wait calls back into
 * output, ended and interrupted, which update the boards. A board goes from Waiting through start
 * to Running and through end to Ended, where it is recorded and shown. boards_ holds every board
 * of the run, while running_ holds the live processes under the board's index.
 */
#include "batch/run.h"

#include <map>
#include <set>

#include "batch/lines.h"
#include "batch/report.h"
#include "batch/scan.h"
#include "batch/system.h"

namespace batch {

namespace {

using Clock = std::chrono::steady_clock;

/// Runs `tolvane -s`: its adapters, or false with `problem` set.
bool scan(const std::string& program, std::vector<Listed>& listed, std::string& lastLine, std::string& problem) {
    std::unique_ptr<Child> child = startChild(program, {"-s"}, problem);
    if (!child) return false;
    std::string output;
    std::string error;
    child->readToEnd(output, error);
    listed = parseScan(output);
    // Without adapters, what the scan said last tells why ("FTD2XX Library Not Found.").
    lastLine.clear();
    // Finds the last line that is not empty. In "ab\ncd\n" `end` is 4 and `start` is 2, which cuts
    // out "cd".
    std::size_t end = output.find_last_not_of("\r\n");
    if (end != std::string::npos) {
        const std::size_t start = output.find_last_of("\r\n", end);
        lastLine = output.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
    }
    // The banner explains nothing, so it gives way to the last line of standard error, if there is
    // one.
    if (lastLine.compare(0, 8, "Tolvane,") == 0 || lastLine.find("Copyright") != std::string::npos) lastLine.clear();
    const std::size_t errorEnd = error.find_last_not_of("\r\n");
    if (lastLine.empty() && errorEnd != std::string::npos) {
        const std::size_t start = error.find_last_of("\r\n", errorEnd);
        lastLine = error.substr(start == std::string::npos ? 0 : start + 1);
        while (!lastLine.empty() && (lastLine.back() == '\n' || lastLine.back() == '\r')) lastLine.pop_back();
    }
    return true;
}

// A port given with -p may be any of an adapter's four names. One that did not open matches none
// of them.
bool names(const Listed& entry, const std::string& port) {
    return entry.opened && (entry.name() == port || entry.serial == port || entry.port == port ||
                            std::to_string(entry.index) == port);
}

// An unknown serial becomes empty, so the label shows the port alone and the report writes null.
std::string serialOf(const Listed& entry) {
    return entry.serial == "(null)" ? std::string() : entry.serial;
}

// Boards are only ever added to boards_, at its end, so an index stays a valid key for running_
// and for the watcher. A reference to a board does not last as long: adding another board may move
// them all.
class Batch final : public ChildSink {
public:
    Batch(const Options& options, const Image& image, const std::string& program, Display& display)
        : options_(options), image_(image), program_(program), display_(display) {}

    Outcome run() {
        ChildWatcher watcher(*this);
        watcher_ = &watcher;
        if (!options_.watch) findBoards();
        watcher.wait(std::chrono::milliseconds(0));  // a Ctrl-C during the scan: no board starts
        // Due at once, so that --watch scans on the first turn.
        Clock::time_point nextScan = Clock::now();
        for (;;) {
            if (!stopping_) startWaiting();
            // After an interrupt the loop still waits for the running boards, but not for the
            // waiting ones; those stay Waiting and appear in the summary as not started. With
            // --watch only an interrupt leads out of here.
            if (running_.empty() && (stopping_ || (!options_.watch && !anyWaiting()))) break;
            if (options_.watch && !stopping_ && Clock::now() >= nextScan && !anyStarting()) {
                watchScan();
                nextScan = Clock::now() + std::chrono::seconds(1);
                watcher.wait(std::chrono::milliseconds(0));  // as after the first scan
                // Goes straight back to startWaiting, so that boards the scan found need not sit
                // through a wait first.
                continue;
            }
            // A log has nothing to show between events; a --watch scans every second.
            watcher.wait(std::chrono::milliseconds(display_.ticks() || options_.watch ? 100 : 1000));
            display_.progressed(boards_);
        }
        display_.summary(boards_);
        Outcome outcome;
        outcome.interrupted = interrupts_ > 0;
        // No boards at all is not a success.
        outcome.allWritten = !boards_.empty();
        // With --watch a board that comes back gets a new entry, so one failed write keeps this
        // false even if a later one succeeds.
        for (const Board& board : boards_) outcome.allWritten = outcome.allWritten && board.written();
        return outcome;
    }

    // What the watcher hands over.

    void output(std::size_t key, bool error, const char* bytes, std::size_t size) override {
        Board& board = boards_[key];
        // Each stream has its own cutter, so that half a line of one is not joined to text from
        // the other.
        LineCutter& lines = running_[key].lines[error ? 1 : 0];
        if (error) {
            lines.cut(std::string_view(bytes, size), [&](std::string_view line) { board.takeError(line); });
        } else {
            // Set even for half a line, since it only tells anyStarting that this tolvane is past
            // its silent start.
            board.spoke = true;
            lines.cut(std::string_view(bytes, size), [&](std::string_view line) { board.takeOutput(line); });
        }
    }

    // The unfinished lines are taken first, while the entry in running_ still exists and before
    // the result is judged. The ending must be set before end(), as the report and the display
    // both read it.
    void ended(std::size_t key, Ending ending) override {
        const auto found = running_.find(key);
        Board& board = boards_[key];
        // A last line without its end ("FTD2XX Library Not Found.").
        if (!found->second.lines[0].rest().empty()) board.takeOutput(found->second.lines[0].rest());
        if (!found->second.lines[1].rest().empty()) board.takeError(found->second.lines[1].rest());
        board.ending = ending;
        running_.erase(found);
        end(key);
    }

    void interrupted(bool reachedChildren) override {
        // The first interrupt lets the running boards finish, and any further one kills them.
        // Killed boards also stay in running_ until ended() is called for them, so run() does not
        // leave before that.
        if (++interrupts_ == 1) {
            // No new board; each running tolvane closes its node's update.
            stopping_ = true;
            if (!running_.empty())
                display_.note("tolvane-batch: interrupted, waiting for the running boards (Ctrl-C again ends them at once)");
            for (auto& entry : running_)
                if (!reachedChildren) entry.second.child->interrupt();
        } else {
            for (auto& entry : running_) entry.second.child->kill();
        }
    }

private:
    // Lives from start() until ended() erases it, and owns the process for that time.
    struct Running {
        std::unique_ptr<Child> child;
        LineCutter lines[2];  // standard output, standard error
    };

    void findBoards() {
        std::vector<Listed> listed;
        std::string lastLine;
        std::string problem;
        if (!scan(program_, listed, lastLine, problem)) {
            display_.note("tolvane-batch: " + program_ + " cannot be started: " + problem);
            return;
        }
        if (!options_.ports.empty()) {
            // Ports given with -p become boards whether the scan lists them or not; the scan only
            // adds the serial number. A name it does not know is still passed on to tolvane.
            for (const std::string& port : options_.ports) {
                Board board;
                board.port = port;
                for (const Listed& entry : listed)
                    if (board.serial.empty() && names(entry, port)) board.serial = serialOf(entry);
                boards_.push_back(board);
            }
            return;
        }
        for (const Listed& entry : listed) {
            Board board;
            if (entry.opened) {
                board.port = entry.name();
                board.serial = serialOf(entry);
            } else {
                board.port = std::to_string(entry.index);
                // Ended from the start, so startWaiting passes it by, but it counts as not written
                // and the batch does not end with success. It is recorded directly, not through
                // end(), which would reckon the seconds from a start that never was.
                board.skippedAs = "Device-" + board.port + ": -- Open failure --";
                board.state = Board::State::Ended;
                display_.note(board.skippedAs + ", skipped");
                record(board);
            }
            boards_.push_back(board);
        }
        if (boards_.empty())
            display_.note("tolvane-batch: no boards found" + (lastLine.empty() ? std::string() : ": " + lastLine));
    }

    /// One scan of --watch: boards that came are queued, boards that went
    /// are forgotten, so that they are written again when they come back.
    void watchScan() {
        std::vector<Listed> listed;
        std::string lastLine;
        std::string problem;
        if (!scan(program_, listed, lastLine, problem)) {
            // Said once only, as the scan is tried again every second.
            if (!scanFailed_) display_.note("tolvane-batch: " + program_ + " cannot be started: " + problem);
            scanFailed_ = true;
            // seen_ stays as it is: a failed scan does not mean that the boards are gone.
            return;
        }
        std::set<std::string> present;
        std::size_t unopened = 0;
        for (const Listed& entry : listed) {
            if (!entry.opened) {
                ++unopened;
                continue;
            }
            // Without -p every adapter that opened is wanted.
            bool wanted = options_.ports.empty();
            for (const std::string& port : options_.ports) wanted = wanted || names(entry, port);
            if (wanted) present.insert(entry.name());
        }
        // An adapter that does not open hides who it is. The boards being
        // written are such adapters to the scan; more of them than that
        // may hide a board that is still there.
        if (unopened <= running_.size()) {
            // With two boards running and three adapters unopened, nothing is forgotten: the third
            // may be a board already written, which would be written again at the next scan. A
            // waiting or running board is kept in any case, or it could be queued twice.
            for (auto name = seen_.begin(); name != seen_.end();) {
                if (present.count(*name) == 0 && !isActive(*name)) name = seen_.erase(name);
                else ++name;
            }
        }
        for (const Listed& entry : listed) {
            if (!entry.opened || present.count(entry.name()) == 0 || seen_.count(entry.name()) != 0) continue;
            // Entered when queued, not when written. A board whose write failed is therefore not
            // tried again until a scan has seen it gone.
            seen_.insert(entry.name());
            Board board;
            board.port = entry.name();
            board.serial = serialOf(entry);
            boards_.push_back(board);
        }
    }

    bool isActive(const std::string& port) const {
        for (const Board& board : boards_)
            if (board.port == port && board.state != Board::State::Ended) return true;
        return false;
    }

    bool anyWaiting() const {
        for (const Board& board : boards_)
            if (board.state == Board::State::Waiting) return true;
        return false;
    }

    /// A tolvane that has not printed yet may still be opening its port: a
    /// scan then could take the adapter from under it.
    bool anyStarting() const {
        for (const auto& entry : running_) {
            // The wait has a limit of five seconds: a tolvane silent for 2 s holds the scan back,
            // one silent for 6 s no longer does, so a hanging one cannot stop --watch from finding
            // boards.
            const Board& board = boards_[entry.first];
            if (!board.spoke && Clock::now() - board.started < std::chrono::seconds(5)) return true;
        }
        return false;
    }

    // Starts boards in the order of the list until -j is reached; 0 means no limit. A board that
    // cannot be started takes no place in running_, so the next one is tried at once.
    void startWaiting() {
        for (std::size_t i = 0; i < boards_.size(); ++i) {
            if (options_.jobs != 0 && running_.size() >= options_.jobs) return;
            if (boards_[i].state == Board::State::Waiting) start(i);
        }
    }

    void start(std::size_t index) {
        Board& board = boards_[index];
        std::vector<std::string> arguments = {"-p", board.port};
        if (!options_.address.empty()) arguments.insert(arguments.end(), {"-a", options_.address});
        arguments.insert(arguments.end(), {"-w", image_.path});
        // Set before the process is started, because end() reckons the seconds from `started` even
        // when the start fails.
        board.state = Board::State::Running;
        board.started = Clock::now();
        std::string problem;
        std::unique_ptr<Child> child = startChild(program_, arguments, problem);
        if (!child) {
            board.startProblem = problem;
            end(index);
            return;
        }
        display_.started(board);
        // The entry must be complete before the watcher knows the child, as output() and ended()
        // look it up by this index.
        Running& running = running_[index];
        running.child = std::move(child);
        watcher_->add(index, *running.child);
    }

    // Every board that was started, or could not be, comes through here once. State and seconds
    // are set first, since the record and the display are made from them.
    void end(std::size_t index) {
        Board& board = boards_[index];
        board.state = Board::State::Ended;
        board.seconds = std::chrono::duration<double>(Clock::now() - board.started).count();
        record(board);
        display_.ended(board, boards_);
    }

    void record(const Board& board) {
        if (options_.report.empty()) return;
        std::string problem;
        // The append comes first in the condition, so each record is tried even after a failure;
        // only the note is limited to one.
        if (!appendToFile(options_.report, reportRecord(board, image_, utcNow()) + "\n", problem) && !reportFailed_) {
            display_.note("tolvane-batch: the report " + options_.report + " cannot be written: " + problem);
            reportFailed_ = true;
        }
    }

    // The options, the image and the display are held by reference and must outlive run().
    const Options& options_;
    const Image& image_;
    const std::string program_;
    Display& display_;
    ChildWatcher* watcher_ = nullptr;  // during run()
    std::vector<Board> boards_;
    std::map<std::size_t, Running> running_;
    std::set<std::string> seen_;  // --watch: boards written or queued and not seen gone since
    bool stopping_ = false;
    int interrupts_ = 0;
    bool scanFailed_ = false;
    bool reportFailed_ = false;
};

}  // namespace

Outcome runBatch(const Options& options, const Image& image, const std::string& program, Display& display) {
    return Batch(options, image, program, display).run();
}

}  // namespace batch
