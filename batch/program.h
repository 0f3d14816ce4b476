// Which tolvane the boards are written with.
#ifndef TOLVANE_BATCH_PROGRAM_H
#define TOLVANE_BATCH_PROGRAM_H

#include <string>

namespace batch {

struct Located {
    std::string path;  // the program to start (a bare name when none was found)
    std::string how;   // where it was found, for --version
    /// "runs PATH (HOW)".
    std::string description() const { return "runs " + path + " (" + how + ")"; }
};

/// TOLVANE_PROGRAM when set; else the tolvane beside this program (as
/// installed), then the one of the build tree this program lies in, then
/// the first on PATH.
Located locateTolvane();

}  // namespace batch

#endif  // TOLVANE_BATCH_PROGRAM_H
