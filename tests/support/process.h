// Starting a program and collecting what it printed, one file per
// operating system behind this interface.
#ifndef TOLVANE_TESTS_PROCESS_H
#define TOLVANE_TESTS_PROCESS_H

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
};

/// Runs `program` with `arguments` (argv[1..]), the environment of this
/// process plus `environment` (name, value; an empty value removes the
/// name), no standard input, and waits for it to end.
Finished runProgram(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::pair<std::string, std::string>>& environment);

#endif  // TOLVANE_TESTS_PROCESS_H
