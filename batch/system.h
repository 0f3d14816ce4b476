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
/// Linux and macOS: no thread at all, `wait` is one poll() over the
/// children's pipes and the interrupts' pipe; Windows: a reader thread per
/// stream and the console's handler, queueing for `wait`. The pipes are
/// read at most every 20 ms (on Windows, standard output): tolvane flushes
/// each progress line, and waking for each of them, or for each of many
/// children that end together, would cost more than it is worth.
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

/// The folder this program was started from, with a separator at its end;
/// empty when it cannot be told (POSIX: the platform layer's own answer).
std::string ownFolder();

/// Whether `path` is a program that can be started.
bool isProgramFile(const std::string& path);

/// The separator of the folders in PATH (":"; ";" on Windows) and the
/// one that ends a folder ("/"; "\\" on Windows).
extern const char pathListSeparator;
extern const char folderSeparator;

/// The file name of the tolvane program on this system ("tolvane",
/// "tolvane.exe").
std::string tolvaneFileName();

/// The value of an environment variable; empty when unset.
std::string environment(const char* name);

/// Whether standard output is a terminal (a console on Windows) that
/// takes the escape sequences of an in-place display; turns them on where
/// the console needs it.
bool outputIsTerminal();

/// The rows of the terminal (console window) that standard output is on;
/// 0 when it cannot be told.
int terminalRows();

/// Lets as many children run as the system's limit on open descriptors
/// allows: raises the soft limit to the hard one, and returns how many
/// children may run at once within it (Windows: no such limit, 0).
unsigned childrenWithinDescriptorLimit(std::string& limitText);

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

/// A file that records are appended to, opened once at the start, so that
/// a report that cannot be kept is known before any board is touched.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    /// Opens (makes when missing) a regular file to append to; false with
    /// `problem` set when it cannot be, or is not a regular file (a FIFO
    /// is refused at once, never waited on).
    bool open(const std::string& path, std::string& problem);
    /// Appends `text` in one write, so that records of one run never
    /// interleave with another's and a killed run leaves whole lines.
    bool append(const std::string& text, std::string& problem);

private:
    std::intptr_t handle_ = -1;
};

/// A private copy of the image that every child is given, so that all of
/// them write, and the record sums, the same bytes whatever happens to the
/// file meanwhile: a folder of its own in the system's temporary folder,
/// holding a file of the image's own name. `take` sees each piece copied.
/// False with `problem` set (and nothing left behind) when it cannot be
/// made.
bool makeSnapshot(const std::string& image, std::string& snapshot,
                  const std::function<void(const unsigned char*, std::size_t)>& take, std::string& problem);

/// Removes the snapshot and its folder.
void removeSnapshot(const std::string& snapshot);

/// Whether `path` names something that exists (a device's node).
bool pathExists(const std::string& path);

/// Whether two paths name the same file (a link and its target).
bool samePath(const std::string& one, const std::string& other);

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
