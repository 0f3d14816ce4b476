// The virtual node behind a pseudo-terminal, as the serial tests run it:
// pty-node started on a scenario file, through the build's emulator as
// runProgram starts a program, and stopped again.
#ifndef TOLVANE_TESTS_PTY_NODE_PROCESS_H
#define TOLVANE_TESTS_PTY_NODE_PROCESS_H

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "process.h"

/// Writes `scenario` to `scenarioFile` with the node's log and flash files
/// added, starts pty-node on it and returns the slave's path that it
/// prints (empty when it could not be started); `node` gets its process.
inline std::string startPtyNode(const std::string& scenario, const std::string& scenarioFile,
                                const std::string& logFile, const std::string& flashFile, pid_t& node) {
    std::ofstream(scenarioFile) << scenario << "\nlog file=\"" << logFile << "\"\nflash file=\"" << flashFile
                                << "\"\n";
    std::vector<std::string> words = programLauncher();
    words.insert(words.end(), {PTY_NODE, scenarioFile});
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return std::string();
    node = fork();
    if (node == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string slave;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') slave += c;
    close(out[0]);
    return slave;
}

/// Ends the node that `startPtyNode` started, if it runs, and waits for it.
inline void stopPtyNode(pid_t& node) {
    if (node <= 0) return;
    kill(node, SIGTERM);
    waitpid(node, nullptr, 0);
    node = -1;
}

#endif  // TOLVANE_TESTS_PTY_NODE_PROCESS_H
