// tolvane-batch's command line.
#ifndef TOLVANE_BATCH_OPTIONS_H
#define TOLVANE_BATCH_OPTIONS_H

#include <string>
#include <vector>

namespace batch {

struct Options {
    std::string image;               // -w
    std::string address;             // -a, as given (empty: not given)
    std::vector<std::string> ports;  // -p, in order (empty: every adapter the scan lists)
    unsigned jobs = 0;               // -j (0: every board at once)
    std::string report;              // --report
    bool watch = false;              // --watch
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
