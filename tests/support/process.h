// Starting a program and collecting what it printed, one file per
// operating system behind this interface.
#ifndef TOLVANE_TESTS_PROCESS_H
#define TOLVANE_TESTS_PROCESS_H

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// What a finished program left behind.
struct Finished {
    int exitCode = -1;
    // Standard output, byte for byte as the program printed it. On Windows
    // the C runtime's text mode turns each "\n" into "\r\n" on the way out;
    // runProgram turns it back (in process-win32.cc, the one place), so that
    // tests compare the same text on every system.
    std::string output;
    /// Standard error, when Streams::errorsKept asked for it, with the same
    /// line ends as `output`.
    std::string errors;
    /// What the program wrote to its terminal (Streams::terminal), as the
    /// terminal shows it: each "\n" as "\r\n".
    std::string terminal;
    /// The signal that ended the program (Linux, macOS); 0 when it exited.
    int signal = 0;
    /// The program was stopped as Streams::stop says (its text appeared).
    bool stopped = false;
    /// The stop could not be sent on this system: on Windows, a console
    /// event from a process without a console (Wine without a display).
    bool stopRefused = false;
};

/// How a test stops a running program.
enum class Stop {
    None,
    Interrupt,  // SIGINT; on Windows the console's Ctrl-C
    Terminate,  // SIGTERM; on Windows the console's Ctrl-Break
    Kill,       // SIGKILL; on Windows TerminateProcess
};

/// How a program's standard streams are connected, where a test needs more
/// than the default: no standard input, and all of standard output read.
struct Streams {
    /// Standard input through a pipe that holds these bytes (at most 4 KiB,
    /// written before the program starts) and then its end of file.
    std::optional<std::string> input;
    /// Read only this many bytes of standard output, then close the pipe's
    /// read end, as a reader that leaves does (`| head -c 3`); the program's
    /// later writes to it fail.
    std::size_t outputKept = std::string::npos;
    /// Standard output into this file (such as /dev/full) instead of a
    /// pipe; Linux and macOS only.
    std::string outputTo;
    /// Standard error, or both standard streams, on a pseudo-terminal
    /// (TERM=xterm) whose bytes go to Finished::terminal; Linux and macOS
    /// only.
    enum class Terminal { None, Errors, Both } terminal = Terminal::None;
    /// Keep standard error in Finished::errors instead of passing it on to
    /// this process's own.
    bool errorsKept = false;
    /// Start the program with standard output, or standard error, closed
    /// (`>&-`, `2>&-`); Linux and macOS only.
    bool outputClosed = false;
    bool errorsClosed = false;
    /// Stop the program this way, `stopCount` times: `stopDelay` ms after
    /// its standard output first holds `stopWhen` (from its start when that
    /// is empty), then every `stopInterval` ms.
    Stop stop = Stop::None;
    std::string stopWhen;
    unsigned int stopDelay = 0;
    int stopCount = 1;
    unsigned int stopInterval = 50;
};

/// Runs `program` with `arguments` (argv[1..], UTF-8 text on Windows), the
/// environment of this process plus `environment` (name, value; an empty
/// value removes the name), its streams as `streams` says, and waits for
/// it to end. `exitCode` stays -1 when a signal ended it. A cross build's
/// program runs through the build's emulator (process-posix.cc).
Finished runProgram(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::pair<std::string, std::string>>& environment,
                    const Streams& streams = Streams());

/// The words that start a program of this build here, before the program's
/// path: a cross build's emulator (qemu for ARM Linux), none natively. For
/// a test that starts a program itself, as runProgram does.
const std::vector<std::string>& programLauncher();

#endif  // TOLVANE_TESTS_PROCESS_H
