// One board of a batch: what its tolvane has said so far, and how it ended.
#ifndef TOLVANE_BATCH_BOARD_H
#define TOLVANE_BATCH_BOARD_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/process.h"

namespace batch {

struct Board {
    enum class State { Waiting, Running, Ended };

    std::string port;     // the name given to tolvane -p ("usb:1-1.4" for a board known by its USB port)
    std::string serial;   // from the scan; empty when not known
    std::string slot;     // its name in the slot file, else its USB port; empty when neither is known
    std::string usbPort;  // its place in the USB tree ("1-1.4"); empty when the system gives none
    State state = State::Waiting;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point notBefore;  // a waiting board is not started before this
    double seconds = 0;  // from start to end, once ended

    // From tolvane's output.
    std::string chip;                  // from the "Write Device [...]" line; empty until the node told it
    std::uint64_t done = 0;            // progress: bytes sent ...
    std::uint64_t total = 0;           // ... of
    bool succeeded = false;            // a "Success" line
    std::optional<int> statusCode;     // from "Error: [0x..] text", 0 for Success
    std::string statusText;            // its text, "success" for Success
    std::string lastLine;              // the last line that is not the banner
    std::string tolvaneVersion;        // from the banner ("1.0"); empty until it came
    std::string reason;                // why it failed: tolvane's last "tolvane: ..." line, or the batch's own
    bool notWritten = false;           // the batch would not start it (reason says why)
    std::string startProblem;          // why tolvane could not be started
    std::string skippedAs;             // a scan entry that was not written: its line
    bool spoke = false;                // tolvane has printed something
    std::optional<Ending> ending;

    /// One write of the board: the first and each retry.
    struct Attempt {
        std::optional<int> statusCode;  // as statusCode above, for that attempt
        std::string statusText;
        std::string reason;             // why that attempt failed; empty when it did not
        std::string address;            // the -a it was given ("65534" for a retry into an open update); empty: none
        double seconds = 0;
    };
    std::vector<Attempt> attempts;  // every attempt that ran, the last one last

    /// The --then check after a write that succeeded.
    struct Check {
        std::optional<std::int64_t> exit;  // its exit status as a shell shows it; empty when it timed out or never ran
        bool timedOut = false;
        double seconds = 0;
        std::string lastLine;              // the last line it printed (standard output and error together)
    };
    std::optional<Check> check;  // set once a check ran

    /// Takes one piece of tolvane's standard output: a line without its
    /// end, or a progress line without its carriage return.
    void takeOutput(std::string_view piece);
    void takeError(std::string_view line);
    /// Another attempt begins: what the last one printed is forgotten (the
    /// chip is kept, as the node told it).
    void startAttempt();
    /// No check ran, or it passed.
    bool checkPassed() const { return !check || (!check->timedOut && check->exit && *check->exit == 0); }

    /// The board was written: "Success", and tolvane ended normally.
    bool written() const;
    /// "Success", the error line, or what else says best why it failed.
    std::string resultLine() const;
    /// The percentage written, when known.
    int percent() const { return total == 0 ? 0 : static_cast<int>(done * 100 / total); }
    /// By its slot: "A1 (1-1.4, BRD0001)", "1-1.4 (BRD0001)" when the slot
    /// is its USB port; without one "COM3 (VA000001)", or the port alone
    /// when it is the serial number.
    std::string label() const;

private:
    bool toldReason_ = false;
};

}  // namespace batch

#endif  // TOLVANE_BATCH_BOARD_H
