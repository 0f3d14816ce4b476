// A program started for a test and left running while the test acts on
// it: interrupts it as a user's Ctrl-C would, watches its output grow,
// waits for its end. One source file per system (session-posix.cc,
// session-win32.cc).
#ifndef TOLVANE_TESTS_BATCH_SESSION_H
#define TOLVANE_TESTS_BATCH_SESSION_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

/// How a session's program ended.
struct Ended {
    bool signalled = false;
    int signal = 0;
    long long status = -1;  // when not signalled (Windows: the exit code)
};

class Session {
public:
    /// Starts `program` with `arguments`, this process's environment plus
    /// `environment` (an empty value removes the name). Standard output
    /// goes to `outputFile` or, with `terminal`, to a pseudo-terminal
    /// (POSIX only, `rows` high and `columns` wide) whose text `output` collects; standard
    /// error to `errorFile`. A cross build's program runs through its
    /// emulator.
    Session(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::pair<std::string, std::string>>& environment, const std::string& outputFile,
            const std::string& errorFile, bool terminal = false, unsigned short rows = 40,
            unsigned short columns = 160);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool started() const;
    /// What the program has printed so far.
    std::string output() const;
    /// Waits until `ready` holds for the output, at most `limit`; false on time-out.
    bool waitFor(const std::function<bool(const std::string&)>& ready,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) const;
    /// The interrupt of a user's Ctrl-C (SIGINT; a console Ctrl-C on Windows).
    /// False when the system cannot give one.
    bool interrupt();
#ifndef _WIN32
    /// Sends `signal` to the program alone (as `kill` does, not a terminal).
    bool sendSignal(int signal);
    /// Gives the pseudo-terminal `rows` rows, as a window that is resized,
    /// and tells the program (SIGWINCH).
    bool resize(unsigned short rows);
#endif
    Ended wait();

    struct State;

private:
    std::unique_ptr<State> state_;
    std::string outputFile_;
};

/// Whether a pseudo-terminal can be had here.
bool terminalsAvailable();

#endif  // TOLVANE_TESTS_BATCH_SESSION_H
