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
    std::string output;  // standard output, byte for byte
};

/// Runs `program` with `arguments` (argv[1..]), the environment of this
/// process plus `environment` (name, value; an empty value removes the
/// name), no standard input, and waits for it to end.
Finished runProgram(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::pair<std::string, std::string>>& environment);

#endif  // TOLVANE_TESTS_PROCESS_H
