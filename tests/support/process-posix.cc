#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

// This process's environment with the changes applied, as NAME=value texts.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        const std::string name = equals == nullptr ? *entry : std::string(*entry, static_cast<std::size_t>(equals - *entry));
        bool changed = false;
        for (const auto& change : changes) changed |= change.first == name;
        if (!changed) out.emplace_back(*entry);
    }
    for (const auto& change : changes)
        if (!change.second.empty()) out.push_back(change.first + "=" + change.second);
    return out;
}

bool writeAll(int descriptor, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(descriptor, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The command that runs the target's programs on this machine, put before
// the program: a cross build's emulator (the build names its words), since
// nothing else would run a foreign program here. Empty on a native build.
const std::vector<std::string> launcher = {
#ifdef TOLVANE_LAUNCHER
    TOLVANE_LAUNCHER
#endif
};

}  // namespace

const std::vector<std::string>& programLauncher() {
    return launcher;
}

Finished runProgram(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::pair<std::string, std::string>>& environment, const Streams& streams) {
    Finished finished;
    int output[2];
    if (pipe(output) != 0) return finished;
    // The input is in its pipe before the program starts; small enough for
    // any pipe's buffer, so this never waits.
    int input[2] = {-1, -1};
    if (streams.input) {
        if (streams.input->size() > 4096 || pipe(input) != 0) {
            close(output[0]);
            close(output[1]);
            return finished;
        }
        writeAll(input[1], *streams.input);
        close(input[1]);
    } else {
        input[0] = open("/dev/null", O_RDONLY);
    }

    // Everything the child needs is made here: after a fork in a process
    // with threads, the child may only call what is safe in a signal handler.
    const int outputFile = streams.outputTo.empty() ? -1 : open(streams.outputTo.c_str(), O_WRONLY);
    int errors[2] = {-1, -1};
    if (streams.errorsKept && pipe(errors) != 0) {
        close(output[0]);
        close(output[1]);
        close(input[0]);
        return finished;
    }

    // The terminal's master side stays here; the child opens the slave.
    int master = -1;
    std::string slave;
    if (streams.terminal != Streams::Terminal::None) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
            close(output[0]);
            close(output[1]);
            close(input[0]);
            return finished;
        }
        slave = ptsname(master);
    }

    std::vector<char*> argv;
    for (const std::string& word : launcher) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::pair<std::string, std::string>> changes = environment;
    if (master >= 0) changes.emplace_back("TERM", "xterm");
    std::vector<std::string> variables = environmentWith(changes);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(&variable[0]);
    envp.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        // The program starts with the signals' own dispositions, as from an
        // interactive shell, however this test was started (a background
        // job of a script ignores SIGINT, and the program keeps that).
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        dup2(input[0], 0);
        dup2(outputFile >= 0 ? outputFile : output[1], 1);
        if (errors[1] >= 0) dup2(errors[1], 2);
        if (master >= 0) {
            const int terminal = open(slave.c_str(), O_RDWR | O_NOCTTY);
            dup2(terminal, 2);
            if (streams.terminal == Streams::Terminal::Both) dup2(terminal, 1);
            close(terminal);
            close(master);
        }
        close(input[0]);
        close(output[0]);
        close(output[1]);
        if (errors[0] >= 0) {
            close(errors[0]);
            close(errors[1]);
        }
        if (streams.outputClosed) close(1);
        if (streams.errorsClosed) close(2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    if (errors[1] >= 0) close(errors[1]);
    if (outputFile >= 0) close(outputFile);

    const int signalOf[] = {0, SIGINT, SIGTERM, SIGKILL};
    int stopsLeft = streams.stop == Stop::None ? 0 : streams.stopCount;
    // Standard output and standard error are read as they come, so that
    // neither pipe fills while the other is waited on.
    char chunk[4096];
    bool outputOpen = true;
    // The terminal has no end of its own while the child lives: it is read
    // with the pipes, and to its end once the child is gone.
    const auto readTerminal = [&](int timeout) {
        pollfd waiting{master, POLLIN, 0};
        while (poll(&waiting, 1, timeout) > 0) {
            const ssize_t n = read(master, chunk, sizeof chunk);
            if (n <= 0) return false;
            finished.terminal.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    };
    while (outputOpen || errors[0] >= 0 || master >= 0) {
        if (!outputOpen && errors[0] < 0) {
            // Only the terminal is left: the child may still write to it.
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) {
                readTerminal(100);
                close(master);
                master = -1;
                if (WIFEXITED(status)) finished.exitCode = WEXITSTATUS(status);
                if (WIFSIGNALED(status)) finished.signal = WTERMSIG(status);
                return finished;
            }
            readTerminal(50);
            continue;
        }
        if (stopsLeft > 0 && child > 0 && finished.output.find(streams.stopWhen) != std::string::npos) {
            usleep((finished.stopped ? streams.stopInterval : streams.stopDelay) * 1000u);
            kill(child, signalOf[static_cast<int>(streams.stop)]);
            finished.stopped = true;
            --stopsLeft;
            continue;
        }
        pollfd waiting[3] = {{outputOpen ? output[0] : -1, POLLIN, 0}, {errors[0], POLLIN, 0}, {master, POLLIN, 0}};
        if (poll(waiting, 3, -1) < 0) break;
        if (master >= 0 && (waiting[2].revents & POLLIN) != 0) readTerminal(0);
        if (outputOpen && (waiting[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const std::size_t wanted = std::min(sizeof chunk, streams.outputKept - finished.output.size());
            const ssize_t n = wanted == 0 ? 0 : read(output[0], chunk, wanted);
            if (n <= 0) outputOpen = false;
            else finished.output.append(chunk, static_cast<std::size_t>(n));
            if (finished.output.size() >= streams.outputKept) outputOpen = false;
            // A reader that leaves: the program's later writes fail.
            if (!outputOpen) close(output[0]);
        }
        if (errors[0] >= 0 && (waiting[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = read(errors[0], chunk, sizeof chunk);
            if (n <= 0) {
                close(errors[0]);
                errors[0] = -1;
            } else {
                finished.errors.append(chunk, static_cast<std::size_t>(n));
            }
        }
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child) {
        if (WIFEXITED(status)) finished.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) finished.signal = WTERMSIG(status);
    }
    return finished;
}
