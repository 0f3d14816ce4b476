// The operating system's calls of tolvane-batch, one source file per
// system behind this interface (system-posix.cc: posix_spawn, signals;
// system-win32.cc: CreateProcessW, console control events): starting a
// tolvane with its output through pipes, watching it, interrupting it;
// where the program stands; whether the output is a terminal; and the
// interrupts the user gives.
#ifndef TOLVANE_BATCH_SYSTEM_H
#define TOLVANE_BATCH_SYSTEM_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace batch {

/// How a child ended: its exit status, or the signal that ended it.
struct Ending {
    bool signalled = false;
    int signal = 0;            // when signalled
    std::uint32_t status = 0;  // otherwise (Windows: the process's exit code)
    /// As a shell shows it: the status, or 128 + the signal.
    std::int64_t shellStatus() const { return signalled ? 128 + signal : status; }
};

/// One running child. Its standard input is the null device; its standard
/// output and standard error come through pipes. On Linux and macOS it
/// runs in a process group of its own, so that a Ctrl-C on the terminal
/// reaches only tolvane-batch, which passes it on (`interrupt`) exactly
/// once. On Windows it shares the console and the process group, so that
/// the console's own event reaches it, once, and nothing is passed on.
///
/// Its streams are read by `readToEnd` or by a `ChildWatcher`, one of
/// them; `interrupt` and `kill` may come from another thread at any time,
/// also after the child has ended.
class Child {
public:
    virtual ~Child() = default;
    /// For a child that is not watched: reads both streams to their ends,
    /// then waits until it has ended.
    virtual Ending readToEnd(std::string& output, std::string& error) = 0;
    /// The interrupt a user's Ctrl-C would give it (SIGINT; nothing on
    /// Windows, where the console gives it).
    virtual void interrupt() = 0;
    /// Ends it at once.
    virtual void kill() = 0;
};

/// Where a `ChildWatcher` hands what its children print, how they end
/// and the user's interrupts: always on the thread that calls
/// `ChildWatcher::wait`, one call at a time.
class ChildSink {
public:
    virtual ~ChildSink() = default;
    /// A piece of the standard output (`error` false) or standard error
    /// (true) of the child added as `key`.
    virtual void output(std::size_t key, bool error, const char* bytes, std::size_t size) = 0;
    /// The child added as `key` ended, after both its streams: it is no
    /// longer watched, and may be destroyed.
    virtual void ended(std::size_t key, Ending ending) = 0;
    /// The user's interrupt: Ctrl-C or SIGTERM (a console control event on
    /// Windows). `reachedChildren` is true when the system gave the same
    /// interrupt to the children already (Windows: every console event
    /// reaches every process on the console).
    virtual void interrupted(bool reachedChildren) = 0;
};

/// Watches the children added to it, and takes the user's interrupts
/// from its making on: instead of ending the program, they go to the
/// sink. Linux and macOS: no thread at all, `wait` is one poll() over the
/// children's pipes and a pipe from the signal handler (threads would cost
/// the batch more than its reading does); Windows: a reader thread per
/// stream and the console's handler, queueing for `wait`. The pipes are
/// read at most every 20 ms (on Windows, standard output): tolvane flushes
/// each progress line, and waking for each of them, or for each of many
/// children that end together, would cost more than it is worth.
class ChildWatcher {
public:
    explicit ChildWatcher(ChildSink& sink);
    /// For after the last child has ended.
    ~ChildWatcher();
    ChildWatcher(const ChildWatcher&) = delete;
    ChildWatcher& operator=(const ChildWatcher&) = delete;
    /// Watches `child` (from now until `ended`), under `key`: its streams
    /// and its end are the watcher's from now on.
    void add(std::size_t key, Child& child);
    /// Hands the sink what has come, waiting for up to `timeout` when
    /// nothing has.
    void wait(std::chrono::milliseconds timeout);

    struct State;  // each system's own

private:
    std::unique_ptr<State> state_;
};

/// Starts `program` with `arguments` (argv[1..]) and this process's
/// environment; null, with `problem` set, when it cannot be started.
std::unique_ptr<Child> startChild(const std::string& program, const std::vector<std::string>& arguments,
                                  std::string& problem);

/// The folder this program was started from, with a separator at its end;
/// empty when it cannot be told.
std::string programFolder();

/// The file name of the tolvane program on this system ("tolvane",
/// "tolvane.exe").
std::string tolvaneFileName();

/// The value of an environment variable; empty when unset.
std::string environment(const char* name);

/// Whether standard output is a terminal (a console on Windows) that
/// takes the escape sequences of an in-place display; turns them on where
/// the console needs it.
bool outputIsTerminal();

/// The command line as UTF-8 words (on Windows from the wide command
/// line, which has every character).
std::vector<std::string> commandLine(int argc, char** argv);

/// What an interrupted tolvane-batch does at its end: dies of the signal
/// it had (Linux, macOS) or exits as interrupted (Windows), so that a
/// calling script stops.
[[noreturn]] void endInterrupted();

/// The file's size, when it is a file that can be opened and read; false
/// with `problem` set otherwise. Sizes are 64-bit everywhere.
bool openImage(const std::string& path, std::uint64_t& size, std::string& problem);

/// Reads the file in pieces, handing each to `take`; false with `problem`
/// set when a read fails.
bool readFile(const std::string& path, const std::function<void(const unsigned char*, std::size_t)>& take,
              std::string& problem);

/// Appends `text` to the file, made when missing; false with `problem` set.
bool appendToFile(const std::string& path, const std::string& text, std::string& problem);

/// The current time in UTC, as "2026-12-24T20:55:01Z".
std::string utcNow();

/// SHA-256 of a stream of bytes, from the system's cryptography (OpenSSL's
/// libcrypto; BCrypt on Windows).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void feed(const unsigned char* bytes, std::size_t size);
    /// The digest in lower-case hex; empty when the system's call failed.
    std::string hex();

private:
    void* state_ = nullptr;
    void* extra_ = nullptr;
};

}  // namespace batch

#endif  // TOLVANE_BATCH_SYSTEM_H
