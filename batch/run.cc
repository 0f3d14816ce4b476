#include "batch/run.h"

#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include "batch/bench.h"
#include "batch/console.h"
#include "batch/lines.h"
#include "batch/report.h"
#include "batch/scan.h"
#include "platform/platform.h"
#include "platform/usb-adapters.h"

namespace batch {

namespace {

using Clock = std::chrono::steady_clock;

// The scan is a child like the boards', under a key no board has.
const std::size_t scanKey = std::numeric_limits<std::size_t>::max();
// A board's check runs under its index from here.
const std::size_t checkBase = scanKey / 2;

/// Its tolvane could not open its port.
bool portDidNotOpen(const Board& board) {
    return board.lastLine.compare(0, 16, "Port Open Failed") == 0;
}

/// A failed write that another attempt cannot mend: the adapter is gone.
bool wentAway(const Board& board) {
    return board.reason.find("the adapter went away") != std::string::npos ||
           board.reason.find("FT_DEVICE_NOT_FOUND") != std::string::npos ||
           portDidNotOpen(board);
}

// An unknown serial becomes empty, so the label shows the port alone and the report writes null.
std::string serialOf(const Listed& entry) {
    return entry.serial == "(null)" ? std::string() : entry.serial;
}

class Batch final : public ChildSink {
public:
    Batch(const Options& options, const Image& image, const std::string& program, AppendFile* report,
          Display& display, const RunFacts& facts, const Slots& slots, const FailedBoards* failed)
        : options_(options), image_(image), program_(program), report_(report), display_(display), facts_(facts),
          slots_(slots), failed_(failed) {}

    Outcome run() {
        capacity_ = childrenWithinDescriptorLimit(descriptorLimit_);
        ChildWatcher watcher(*this);
        watcher_ = &watcher;
        if (options_.watch) display_.note(waitingFor());
        startScan();
        for (;;) {
            if (!stopping_ && scans_ > 0) startWaiting();
            const bool idle = running_.empty() && !scanning_;
            if (idle && (stopping_ || (!options_.watch && !anyWaiting()))) break;
            if (options_.watch && !stopping_ && !scanning_ && Clock::now() >= nextScan_ && !anyStarting())
                startScan();
            // A log has nothing to show between events; a --watch scans every second.
            watcher.wait(std::min(std::chrono::milliseconds(display_.ticks() || options_.watch ? 100 : 1000),
                                  timeChecks()));
            display_.progressed(boards_);
        }
        watcher_ = nullptr;
        // Boards stopped while they waited to open again end as they are.
        for (std::size_t i = 0; i < boards_.size(); ++i)
            if (boards_[i].state == Board::State::Waiting && !boards_[i].attempts.empty()) end(i);
        if (options_.list) {
            Outcome outcome;
            outcome.allWritten = listedAny_;
            return outcome;
        }
        display_.summary(boards_);
        Outcome outcome;
        outcome.interrupted = interrupts_ > 0;
        outcome.allRecorded = !reportFailed_;
        outcome.allWritten = !boards_.empty();
        for (const Board& board : boards_) outcome.allWritten = outcome.allWritten && board.written();
        return outcome;
    }

    // What the watcher hands over.

    void output(std::size_t key, bool error, const char* bytes, std::size_t size) override {
        if (key == scanKey) {
            (error ? scanError_ : scanOutput_).append(bytes, size);
            return;
        }
        if (key >= checkBase) {
            Running& check = running_[key];
            check.lines[error ? 1 : 0].cut(std::string_view(bytes, size), [&](std::string_view line) {
                const std::size_t end = line.find_last_not_of(" \t");
                if (end != std::string_view::npos) check.lastLine = line.substr(0, end + 1);
            });
            return;
        }
        Board& board = boards_[key];
        LineCutter& lines = running_[key].lines[error ? 1 : 0];
        if (error) {
            lines.cut(std::string_view(bytes, size), [&](std::string_view line) { board.takeError(userWords(line)); });
        } else {
            board.spoke = true;
            lines.cut(std::string_view(bytes, size), [&](std::string_view line) { board.takeOutput(line); });
        }
    }

    void ended(std::size_t key, Ending ending) override {
        if (key == scanKey) {
            scanEnded(ending);
            return;
        }
        if (key >= checkBase) {
            checkEnded(key, ending);
            return;
        }
        const auto found = running_.find(key);
        Board& board = boards_[key];
        // A last line without its end ("FTD2XX Library Not Found.").
        if (!found->second.lines[0].rest().empty()) board.takeOutput(found->second.lines[0].rest());
        if (!found->second.lines[1].rest().empty()) board.takeError(userWords(found->second.lines[1].rest()));
        board.startProblem = ending.startProblem;
        if (ending.startProblem.empty()) board.ending = ending;
        Board::Attempt attempt;
        attempt.address = found->second.address;
        attempt.seconds = std::chrono::duration<double>(Clock::now() - found->second.since).count();
        running_.erase(found);
        if (!ending.startProblem.empty()) board.reason = "tolvane-batch: " + program_ + " cannot be started: " + ending.startProblem;
        attempt.statusCode = board.statusCode;
        attempt.statusText = board.statusText;
        if (!board.written()) attempt.reason = board.reason;
        board.attempts.push_back(attempt);
        attemptEnded(key);
    }

    void resized() override { display_.resized(boards_); }

    void interrupted(bool reachedChildren) override {
        if (++interrupts_ == 1) {
            // No new board; each running tolvane closes its node's update.
            // The scan has nothing to close: it ends at once.
            stopping_ = true;
            if (scanning_) watcher_->kill(scanKey);
            if (!running_.empty())
                display_.note("tolvane-batch: interrupted, waiting for the running boards (Ctrl-C again ends them at once)");
            for (const auto& entry : running_)
                if (!reachedChildren) watcher_->interrupt(entry.first);
        } else {
            for (const auto& entry : running_) watcher_->kill(entry.first);
        }
    }

private:
    struct Running {
        LineCutter lines[2];  // standard output, standard error
        Clock::time_point since;  // its start
        std::string address;      // a write's -a; empty: none
        std::string lastLine;     // a check's last line that is not empty, without its trailing blanks
        bool timedOut = false;    // a check killed at its time-out
    };

    /// A line of tolvane's standard error as the user reads it: the image
    /// it names is the user's, not the snapshot it was given, which is gone
    /// once the batch ends ("tolvane -p ... -w app.bin writes again").
    std::string userWords(std::string_view line) const {
        std::string text(line);
        if (image_.snapshot.empty()) return text;
        const std::pair<std::string, std::string> names[] = {
            {platform::commandWord(image_.snapshot), platform::commandWord(image_.path)},
            {image_.snapshot, image_.path}};
        for (const auto& name : names)
            for (std::size_t at = text.find(name.first); at != std::string::npos; at = text.find(name.first, at + name.second.size()))
                text.replace(at, name.first.size(), name.second);
        return text;
    }

    /// An attempt ended: the board is tried again where that may mend it,
    /// checked when it was written and a check is asked for, else ended.
    void attemptEnded(std::size_t index) {
        Board& board = boards_[index];
        if (board.written()) {
            if (!options_.then.empty() && stopping_) {
                // Written, but never checked: not a board that passed.
                board.check = Board::Check();
                board.reason = "check failed: interrupted before it ran";
            }
            if (options_.then.empty() || stopping_) end(index);
            else startCheck(index);
            return;
        }
        if (settling(index)) return;
        if (stopping_ || board.attempts.size() > options_.retries || !board.startProblem.empty() || wentAway(board)) {
            end(index);
            return;
        }
        const std::string address = retryAddress(board);
        display_.note(board.label() + ": " + board.resultLine() + "; trying again (attempt " +
                      std::to_string(board.attempts.size() + 1) + " of " + std::to_string(options_.retries + 1) +
                      ")");
        board.startAttempt();
        start(index, address);
    }

    /// Under --watch a board just plugged in may not open yet: the system
    /// is still setting its adapter up (a udev rule taking it from a
    /// kernel driver). Such an open is tried again a second later, for up
    /// to five seconds after the board appeared, before it counts.
    bool settling(std::size_t index) {
        Board& board = boards_[index];
        if (!options_.watch || stopping_ || board.attempts.size() != 1 ||
            !portDidNotOpen(board))
            return false;
        const auto first = appeared_.emplace(index, board.started).first->second;
        const Clock::time_point again = Clock::now() + std::chrono::seconds(1);
        if (again - first > std::chrono::seconds(5)) return false;
        // Its failed attempt stands until it is started again (or the
        // batch stops first: then it ends as it is).
        board.state = Board::State::Waiting;
        board.notBefore = again;
        return true;
    }

    /// Where the node answers after a failed attempt: a failure in the
    /// data phase leaves its update open, and tolvane's reason says the
    /// address it answers at then (0xFFFE); a failure before the update was
    /// opened leaves it where it was, which is the redirect still when the
    /// attempt went there; anything else, its own address.
    std::string retryAddress(const Board& board) const {
        const std::string& reason = board.reason;
        static const std::string answersAt = "; it answers at ";
        const std::size_t at = reason.find(answersAt);
        if (at != std::string::npos) {
            const std::size_t from = at + answersAt.size();
            const std::size_t digitsEnd = reason.find_first_not_of("0123456789", from);
            if (digitsEnd != std::string::npos && digitsEnd > from) return reason.substr(from, digitsEnd - from);
        }
        const std::string& last = board.attempts.back().address;
        if (last == "65534" && reason.find("the version request") != std::string::npos) return last;
        return options_.address;
    }

    std::vector<std::pair<std::string, std::string>> checkEnvironment(const Board& board) const {
        return {{"TOLVANE_SLOT", board.slot},     {"TOLVANE_USB_PORT", board.usbPort},
                {"TOLVANE_PORT", board.port},     {"TOLVANE_SERIAL", board.serial},
                {"TOLVANE_CHIP", board.chip},     {"TOLVANE_IMAGE", image_.path},
                {"TOLVANE_SHA256", image_.sha256}};
    }

    void startCheck(std::size_t index) {
        Running& check = running_[checkBase + index];
        check.since = Clock::now();
        watcher_->startShell(checkBase + index, options_.then, checkEnvironment(boards_[index]));
    }

    void checkEnded(std::size_t key, const Ending& ending) {
        const auto found = running_.find(key);
        Running& check = found->second;
        for (const LineCutter& lines : check.lines) {
            const std::size_t last = lines.rest().find_last_not_of(" \t");
            if (last != std::string::npos) check.lastLine = lines.rest().substr(0, last + 1);
        }
        Board& board = boards_[key - checkBase];
        Board::Check result;
        result.seconds = std::chrono::duration<double>(Clock::now() - check.since).count();
        result.timedOut = check.timedOut;
        result.lastLine = check.lastLine;
        if (!check.timedOut && ending.startProblem.empty()) result.exit = ending.shellStatus();
        running_.erase(found);
        board.check = result;
        if (!ending.startProblem.empty())
            board.reason = "check failed: the shell cannot be started: " + ending.startProblem;
        else if (result.timedOut)
            board.reason = "check failed: timed out after " + std::to_string(options_.thenTimeout) + " s";
        else if (*result.exit != 0)
            board.reason = "check failed: exit status " + std::to_string(*result.exit) +
                           (result.lastLine.empty() ? std::string() : ": " + result.lastLine);
        if (!board.checkPassed() && board.reason.empty()) board.reason = "check failed";
        end(key - checkBase);
    }

    /// Kills the checks past their time-out; how long until the next one's.
    std::chrono::milliseconds timeChecks() {
        std::chrono::milliseconds next(1000);
        const Clock::time_point now = Clock::now();
        for (auto& entry : running_) {
            if (entry.first < checkBase || entry.second.timedOut) continue;
            const Clock::time_point due = entry.second.since + std::chrono::seconds(options_.thenTimeout);
            if (now >= due) {
                entry.second.timedOut = true;
                watcher_->kill(entry.first);
            } else {
                next = std::min(next, std::chrono::duration_cast<std::chrono::milliseconds>(due - now) +
                                          std::chrono::milliseconds(1));
            }
        }
        return next;
    }

    std::string waitingFor() const {
        std::string text = "tolvane-batch: watching for ";
        if (options_.ports.empty()) {
            text += "any adapter that tolvane -s lists";
        } else {
            for (std::size_t i = 0; i < options_.ports.size(); ++i)
                text += (i == 0 ? "" : i + 1 == options_.ports.size() ? " or " : ", ") + options_.ports[i];
        }
        return text + "; each is written once it appears (Ctrl-C ends)";
    }

    void startScan() {
        scanning_ = true;
        scanOutput_.clear();
        scanError_.clear();
        watcher_->start(scanKey, program_, {"-s"});
    }

    void scanEnded(const Ending& ending) {
        scanning_ = false;
        nextScan_ = Clock::now() + std::chrono::seconds(1);
        const bool first = scans_++ == 0;
        if (stopping_) return;
        if (!ending.startProblem.empty()) {
            if (!scanFailed_) say("tolvane-batch: " + program_ + " cannot be started: " + ending.startProblem);
            scanFailed_ = true;
            return;
        }
        // Each adapter at its USB port, as the system tells them just after the scan.
        const std::vector<Placed> placed =
            placeAdapters(parseScan(scanOutput_), platform::listUsbDevices("/sys"), samePath);
        if (options_.watch) {
            watchScan(placed);
        } else if (first) {
            if (options_.list) listBoards(placed);
            else findBoards(placed);
            if (boards_.empty() && !listedAny_ && failed_ != nullptr && !placed.empty()) {
                say("tolvane-batch: none of the boards the bench sees is one that failed in " + options_.retryFailed +
                    " (a board is known by its slot, serial number or port there: give the --slots of that run)");
            } else if (boards_.empty() && !listedAny_) {
                const std::string last = scanLastWords(scanOutput_, scanError_);
                say("tolvane-batch: no boards found" + (last.empty() ? std::string() : ": " + last));
            }
        }
    }

    /// A note; with -s on standard error, which is not the list.
    void say(const std::string& line) {
        if (!options_.list) {
            display_.note(line);
            return;
        }
        std::fprintf(stderr, "%s\n", line.c_str());
    }

    /// A board for an adapter of the scan: by its USB port when known.
    Board boardFor(const Placed& placed) const {
        Board board;
        board.serial = serialOf(placed.listed);
        if (placed.usbPort.empty()) {
            board.port = placed.listed.name();
        } else {
            board.usbPort = placed.usbPort;
            board.port = "usb:" + placed.usbPort;
            board.slot = slots_.slotOf(placed.usbPort);
        }
        return board;
    }

    /// The USB port that a -p value names: a slot's name or a USB port;
    /// empty when it is a name of another kind.
    std::string usbPortGiven(const std::string& given) const {
        const std::string bySlot = slots_.portOf(given);
        return bySlot.empty() ? usbPortNamed(given, platform::isUsbPortName) : bySlot;
    }

    /// Whether a -p value names this adapter.
    bool named(const Placed& placed, const std::string& given) const {
        const std::string usb = usbPortGiven(given);
        if (!usb.empty()) return placed.usbPort == usb;
        return namesAdapter(placed.listed, given, samePath);
    }

    bool wanted(const Placed& placed) const {
        bool wanted = options_.ports.empty();
        for (const std::string& port : options_.ports) wanted = wanted || named(placed, port);
        return wanted;
    }

    /// -s: a line per board, TAB-separated: slot, USB port, serial number,
    /// description, the -p that reaches it; "-" for what is not known.
    void listBoards(const std::vector<Placed>& placed) {
        const std::set<std::string> shared = sharedSerials(placed);
        const auto field = [](std::string text) {
            for (char& c : text)
                if (c == '\t' || c == '\n' || c == '\r') c = ' ';
            return text.empty() ? std::string("-") : text;
        };
        for (const Placed& one : placed) {
            if (!one.listed.opened || !wanted(one)) continue;
            const bool byIndex = one.usbPort.empty() && shared.count(one.listed.serial) != 0;
            const Board board = boardFor(one);
            const std::string line = field(board.slot) + "\t" + field(board.usbPort) + "\t" + field(board.serial) +
                                     "\t" + field(one.listed.description) + "\t" +
                                     field(byIndex ? std::to_string(one.listed.index) : board.port) + "\n";
            std::fputs(line.c_str(), stdout);
            listedAny_ = true;
        }
        std::fflush(stdout);
    }

    /// The serial numbers that more than one opened adapter without a USB
    /// port has: such adapters cannot be told apart by it, and tolvane -p
    /// would open the first of them for each.
    static std::set<std::string> sharedSerials(const std::vector<Placed>& placed) {
        std::map<std::string, int> counts;
        for (const Placed& one : placed)
            if (one.usbPort.empty() && one.listed.opened && !serialOf(one.listed).empty()) ++counts[one.listed.serial];
        std::set<std::string> shared;
        for (const auto& count : counts)
            if (count.second > 1) shared.insert(count.first);
        return shared;
    }

    /// --retry-failed: whether the board is one that failed before.
    bool wantedAgain(const std::string& slot, const std::string& serial, const std::string& port) const {
        return failed_ == nullptr || failed_->has(slot, serial, port);
    }

    static std::string sharedReason(const std::string& serial) {
        return "tolvane-batch: two adapters share serial number " + serial + ", so neither can be told apart";
    }

    Board sharing(const Listed& entry) {
        Board board;
        board.port = std::to_string(entry.index);
        board.serial = serialOf(entry);
        board.notWritten = true;
        board.reason = sharedReason(entry.serial);
        return board;
    }

    void findBoards(const std::vector<Placed>& placed) {
        const std::set<std::string> shared = sharedSerials(placed);
        if (!options_.ports.empty()) {
            std::set<std::string> added;  // USB ports: each board once, however many -p name it
            for (const std::string& port : options_.ports) {
                std::vector<const Placed*> atPorts;
                for (const Placed& one : placed)
                    if (!one.usbPort.empty() && named(one, port)) atPorts.push_back(&one);
                const std::string usb = usbPortGiven(port);
                if (atPorts.empty() && !usb.empty()) {
                    // Nothing the scan lists sits there: its tolvane says so.
                    Board board;
                    board.port = "usb:" + usb;
                    board.usbPort = usb;
                    board.slot = slots_.slotOf(usb);
                    if (added.insert(usb).second) add(board);
                    continue;
                }
                for (const Placed* one : atPorts)
                    if (added.insert(one->usbPort).second) add(boardFor(*one));
                if (!atPorts.empty()) continue;
                Board board;
                board.port = port;
                for (const Placed& one : placed) {
                    const Listed& entry = one.listed;
                    if (!board.serial.empty() || !namesAdapter(entry, port, samePath)) continue;
                    board.serial = serialOf(entry);
                    // By its serial number: which of the two would be written is unknown.
                    if (shared.count(entry.serial) != 0 && port == entry.serial) {
                        board.notWritten = true;
                        board.reason = sharedReason(entry.serial);
                    }
                }
                add(board);
            }
            return;
        }
        for (const Placed& one : placed) {
            const Listed& entry = one.listed;
            Board board;
            if (!entry.opened) {
                board.port = std::to_string(entry.index);
                board.skippedAs = "Device-" + board.port + ": -- Open failure --";
                board.state = Board::State::Ended;
                display_.note(board.skippedAs + ", skipped");
                display_.ring(false);
                record(board);
            } else if (one.usbPort.empty() && shared.count(entry.serial) != 0 && entry.name() == entry.serial) {
                board = sharing(entry);
            } else {
                board = boardFor(one);
            }
            add(board);
        }
    }

    /// One scan of --watch: boards that came are queued, boards that went
    /// are forgotten, so that they are written again when they come back.
    /// A board at a USB port is known by that port: another board in its
    /// slot, or the same one moved to another, is a board that came.
    void watchScan(const std::vector<Placed>& placed) {
        const std::set<std::string> shared = sharedSerials(placed);
        std::set<std::string> present;
        std::map<std::string, const Placed*> byName;
        std::size_t unopened = 0;
        for (const Placed& one : placed) {
            if (!one.listed.opened) {
                ++unopened;
                continue;
            }
            if (!wanted(one)) continue;
            const std::string name = boardFor(one).port;
            present.insert(name);
            byName.emplace(name, &one);
        }
        // A path that the scan does not list (a serial port named by its
        // device) is there while its device is.
        for (const std::string& port : options_.ports) {
            bool listedAs = false;
            for (const Placed& one : placed) listedAs = listedAs || named(one, port);
            if (!listedAs && isPath(port) && pathExists(port)) present.insert(port);
        }
        // An adapter that does not open hides who it is. The boards being
        // written are such adapters to the scan; more of them than that
        // may hide a board that is still there.
        if (unopened <= running_.size()) {
            for (auto name = seen_.begin(); name != seen_.end();) {
                if (present.count(*name) == 0 && !isActive(*name)) name = seen_.erase(name);
                else ++name;
            }
        }
        for (const std::string& name : present) {
            const auto at = byName.find(name);
            const Placed* found = at == byName.end() ? nullptr : at->second;
            if (seen_.count(name) != 0) {
                // Taken off and put back between two scans: the system
                // gave the USB device there a new location.
                const auto was = seenAt_.find(name);
                const bool replugged = found != nullptr && found->location != 0 && was != seenAt_.end() &&
                                       was->second != 0 && was->second != found->location;
                if (!replugged || isActive(name)) continue;
            }
            seen_.insert(name);
            seenAt_[name] = found != nullptr ? found->location : 0;
            if (found != nullptr && found->usbPort.empty() && shared.count(found->listed.serial) != 0 &&
                found->listed.name() == found->listed.serial) {
                for (const Placed& one : placed)
                    if (one.usbPort.empty() && one.listed.opened && one.listed.serial == found->listed.serial)
                        add(sharing(one.listed));
                continue;
            }
            Board board;
            if (found != nullptr) board = boardFor(*found);
            else board.port = name;
            add(board);
        }
    }

    /// A board that cannot be written is ended at once, with its reason.
    /// With --retry-failed, a board that did not fail before is passed over.
    void add(const Board& board) {
        if (!wantedAgain(board.slot, board.serial, board.port)) return;
        boards_.push_back(board);
        if (!boards_.back().notWritten) return;
        boards_.back().state = Board::State::Running;
        boards_.back().started = Clock::now();
        end(boards_.size() - 1);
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
            if (entry.first >= checkBase) continue;
            // A retry opens its port anew: its own start counts.
            const Board& board = boards_[entry.first];
            if (!board.spoke && Clock::now() - entry.second.since < std::chrono::seconds(5)) return true;
        }
        return false;
    }

    void startWaiting() {
        for (std::size_t i = 0; i < boards_.size(); ++i) {
            if (boards_[i].state != Board::State::Waiting || Clock::now() < boards_[i].notBefore) continue;
            if (options_.jobs != 0 && running_.size() >= options_.jobs) return;
            // The scan is a child too.
            if (capacity_ != 0 && running_.size() + (scanning_ ? 1 : 0) >= capacity_) {
                if (!saidCapacity_)
                    display_.note("tolvane-batch: at most " + std::to_string(capacity_) +
                                  " boards at a time: the limit on open files is " + descriptorLimit_ +
                                  "; the others wait their turn");
                saidCapacity_ = true;
                return;
            }
            if (!boards_[i].attempts.empty()) {
                // Settled: its open is tried afresh, as its first attempt.
                boards_[i].attempts.clear();
                boards_[i].startAttempt();
            }
            start(i, options_.address);
        }
    }

    void start(std::size_t index, const std::string& address) {
        Board& board = boards_[index];
        std::vector<std::string> arguments = {"-p", board.port};
        if (!address.empty()) arguments.insert(arguments.end(), {"-a", address});
        arguments.insert(arguments.end(), {"-w", image_.snapshot});
        Running& running = running_[index];
        running.since = Clock::now();
        running.address = address;
        // A board that did not open yet keeps its start and its line.
        const bool first = board.attempts.empty() && appeared_.count(index) == 0;
        if (board.attempts.empty()) board.state = Board::State::Running;
        if (first) board.started = running.since;
        watcher_->start(index, program_, arguments);
        if (first) display_.started(board);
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
        if (report_ == nullptr) return;
        std::string problem;
        if (!report_->append(reportRecord(board, image_, utcNow(), facts_) + "\n", problem) && !reportFailed_) {
            // At once, on standard error: the boards go on, the exit status says it.
            std::fprintf(stderr, "tolvane-batch: the report %s cannot be written: %s\n", options_.report.c_str(),
                         problem.c_str());
            reportFailed_ = true;
        }
    }

    const Options& options_;
    const Image& image_;
    const std::string program_;
    AppendFile* report_;
    Display& display_;
    const RunFacts& facts_;
    const Slots& slots_;
    const FailedBoards* failed_;  // --retry-failed: only these are written; null: every board
    bool listedAny_ = false;      // -s: a board was listed
    ChildWatcher* watcher_ = nullptr;  // during run()
    std::vector<Board> boards_;
    std::map<std::size_t, Running> running_;
    std::set<std::string> seen_;  // --watch: boards written or queued and not seen gone since
    std::map<std::size_t, Clock::time_point> appeared_;  // --watch: when a board that did not open yet was first started
    std::map<std::string, std::uint32_t> seenAt_;  // --watch: the location of each of them when it came
    std::string scanOutput_;
    std::string scanError_;
    bool scanning_ = false;
    int scans_ = 0;  // scans ended
    Clock::time_point nextScan_;
    bool stopping_ = false;
    int interrupts_ = 0;
    bool scanFailed_ = false;
    bool reportFailed_ = false;
    unsigned capacity_ = 0;  // children the descriptor limit allows at once (0: no limit)
    std::string descriptorLimit_;
    bool saidCapacity_ = false;
};

}  // namespace

Outcome runBatch(const Options& options, const Image& image, const std::string& program, AppendFile* report,
                 Display& display, const RunFacts& facts, const Slots& slots, const FailedBoards* failed) {
    return Batch(options, image, program, report, display, facts, slots, failed).run();
}

}  // namespace batch
