// tolvane-batch's command line.
#ifndef TOLVANE_BATCH_OPTIONS_H
#define TOLVANE_BATCH_OPTIONS_H

#include <string>
#include <utility>
#include <vector>

namespace batch {

struct Options {
    std::string image;               // -w
    std::string address;             // -a, as given (empty: not given)
    std::vector<std::string> ports;  // -p, in order (empty: every adapter the scan lists)
    unsigned jobs = 0;               // -j (0: every board at once)
    std::string report;              // --report
    bool watch = false;              // --watch
    bool list = false;               // -s: list the boards the bench sees, write none
    std::string slots;               // --slots: the slot file (empty: a board's slot is its USB port)
    unsigned retries = 0;            // --retries: more attempts after a failed write
    std::string retryFailed;         // --retry-failed: a report whose failed boards alone are written
    std::string then;                // --then: the check run after each write that succeeded
    unsigned thenTimeout = 60;       // --then-timeout, in seconds
    std::vector<std::pair<std::string, std::string>> meta;  // --meta KEY=VALUE, in order, keys unique
    bool bell = false;               // --bell
    bool help = false;               // -h, --help
    bool version = false;            // --version
};

/// Reads the words after the program's name. False with `problem` set (a
/// sentence without the program's name) when they are not a command line
/// of tolvane-batch.
bool parseOptions(const std::vector<std::string>& words, Options& options, std::string& problem);

/// The usage text, for -h and after a rejected command line.
extern const char* const usageText;

}  // namespace batch

#endif  // TOLVANE_BATCH_OPTIONS_H
