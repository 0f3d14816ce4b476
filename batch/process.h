// The children of tolvane-batch and the user's interrupts: a watcher that
// starts each tolvane (and the scan) with its output through pipes, hears
// what they print and how they end, and passes interrupts on; the limit
// on how many can run; how an interrupted batch ends. One source file per
// system: process-posix.cc (posix_spawn, one poll(), signals),
// process-win32.cc (CreateProcessW, one I/O completion port, console
// events).
#ifndef TOLVANE_BATCH_PROCESS_H
#define TOLVANE_BATCH_PROCESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace batch {

/// How a child ended: its exit status, or the signal that ended it, or
/// why it could not be started at all.
struct Ending {
    bool signalled = false;
    int signal = 0;            // when signalled
    std::uint32_t status = 0;  // otherwise (Windows: the process's exit code)
    std::string startProblem;  // not empty: the child never ran, and this is why
    /// As a shell shows it: the status, or 128 + the signal.
    std::int64_t shellStatus() const { return signalled ? 128 + signal : status; }
};

/// Where a `ChildWatcher` hands what its children print, how they end
/// and the user's interrupts: always on the thread that calls
/// `ChildWatcher::wait`, one call at a time.
class ChildSink {
public:
    virtual ~ChildSink() = default;
    /// A piece of the standard output (`error` false) or standard error
    /// (true) of the child started as `key`.
    virtual void output(std::size_t key, bool error, const char* bytes, std::size_t size) = 0;
    /// The child started as `key` ended, after both its streams (or never
    /// started: `ending.startProblem`); its key is free again.
    virtual void ended(std::size_t key, Ending ending) = 0;
    /// The user's interrupt: Ctrl-C, SIGTERM or SIGHUP (a console control
    /// event on Windows). `reachedChildren` is true when the system gave
    /// the same interrupt to the children already (Windows: every console
    /// event reaches every process on the console).
    virtual void interrupted(bool reachedChildren) = 0;
    /// The terminal's size changed (SIGWINCH; Linux and macOS).
    virtual void resized() {}
};

/// Owns the children it starts: starts them, hears what they print and
/// how they end, and passes interrupts on. Each child's standard input is
/// the null device, its standard output and standard error come through
/// pipes. On Linux and macOS it runs in a process group of its own, so
/// that a Ctrl-C on the terminal reaches only tolvane-batch, which passes
/// it on (`interrupt`) exactly once; on Windows it shares the console and
/// the process group, so that the console's own event reaches it, once.
///
/// No thread of its own: `wait` is, on Linux and macOS, one poll() over
/// the children's pipes and the interrupts' pipe; on Windows, one wait on
/// an I/O completion port that takes the overlapped reads of every pipe
/// and the console's events. On Linux and macOS the pipes are read at most
/// every 20 ms while several children run: tolvane flushes each progress
/// line, and waking for each of them, or for each of many children that
/// end together, would cost more than it is worth.
class ChildWatcher {
public:
    explicit ChildWatcher(ChildSink& sink);
    /// Ends (kills) and reaps any child still running.
    ~ChildWatcher();
    ChildWatcher(const ChildWatcher&) = delete;
    ChildWatcher& operator=(const ChildWatcher&) = delete;
    /// Starts `program` with `arguments` (argv[1..]) and this process's
    /// environment as `key` (not in use). A start that fails comes back
    /// from `wait` as an ended child with its reason.
    void start(std::size_t key, const std::string& program, const std::vector<std::string>& arguments);
    /// Starts the system's shell on `command`, passed as given (/bin/sh -c;
    /// on Windows cmd.exe /d /s /c "command"), as `key`, with `variables`
    /// set in its environment over this process's. An interrupt or a kill
    /// reaches whatever the shell started too: its process group (Linux,
    /// macOS), its job object (Windows).
    void startShell(std::size_t key, const std::string& command,
                    const std::vector<std::pair<std::string, std::string>>& variables);
    /// The interrupt a user's Ctrl-C would give the child (SIGINT; nothing
    /// on Windows, where the console gives it). Nothing once it has ended.
    void interrupt(std::size_t key);
    /// Ends the child at once.
    void kill(std::size_t key);
    /// Hands the sink what has come, waiting for up to `timeout` when
    /// nothing has.
    void wait(std::chrono::milliseconds timeout);

    struct State;  // each system's own

private:
    std::unique_ptr<State> state_;
};

/// From now on Ctrl-C, SIGTERM and SIGHUP (Windows: the console's events)
/// no longer end the program: they are kept for the watcher, or for
/// `interruptedYet` before there is one. A terminal's SIGWINCH goes to the
/// watcher too.
void catchInterrupts();

/// Whether an interrupt came while no watcher was there to hear it.
bool interruptedYet();

/// Lets as many children run as the system's limit on open descriptors
/// allows: raises the soft limit to the hard one, and returns how many
/// children may run at once within it (Windows: no such limit, 0).
unsigned childrenWithinDescriptorLimit(std::string& limitText);

/// What an interrupted tolvane-batch does at its end: dies of the signal
/// it had (Linux, macOS) or exits as interrupted (Windows), so that a
/// calling script stops.
[[noreturn]] void endInterrupted();

}  // namespace batch

#endif  // TOLVANE_BATCH_PROCESS_H
