/*
 * Runs a program as a child process with its output going to a file or a pseudo-terminal, so that
 * a test can watch, signal and await it. The constructor builds the environment and the argument
 * list, forks, and in terminal mode starts a thread that collects what the terminal receives. That
 * thread and output() share the text under a mutex. The child's pid is the state that counts: it
 * is positive only between a successful fork and wait(), and the signalling calls return false
 * outside that span.
 */
#include "session.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#ifdef __APPLE__
// libSystem's openpty; the cross build has no <util.h> to declare it.
#include <sys/ioctl.h>
#include <termios.h>
extern "C" int openpty(int* master, int* slave, char* name, struct termios* settings, struct winsize* size);
#else
#include <pty.h>
#endif
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Empty unless the build defines TOLVANE_LAUNCHER; otherwise its words come first and its first
// word is what execve runs.
const std::vector<std::string> launcher = {
#ifdef TOLVANE_LAUNCHER
    TOLVANE_LAUNCHER
#endif
};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

struct Session::State {
    pid_t pid = -1;
    bool terminal = false;
    int master = -1;
    std::thread reader;
    mutable std::mutex mutex;
    std::string terminalText;
};

bool terminalsAvailable() {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
    close(master);
    close(slave);
    return true;
}

Session::Session(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::pair<std::string, std::string>>& environment, const std::string& outputFile,
                 const std::string& errorFile, bool terminal, unsigned short rows, unsigned short columns)
    : state_(new State), outputFile_(outputFile) {
    std::vector<std::string> variables;
    // An inherited variable that the caller also names is dropped here, so no name appears twice.
    // An empty value therefore unsets it: {"TOLVANE_D2XX", ""} removes the variable from the
    // child.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool changed = false;
        for (const auto& change : environment) changed = changed || change.first == name;
        if (!changed) variables.push_back(text);
    }
    for (const auto& change : environment)
        if (!change.second.empty()) variables.push_back(change.first + "=" + change.second);
    // These pointers lead into `variables`, as those in argv lead into `words`: neither vector may
    // change before execve.
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(&variable[0]);
    envp.push_back(nullptr);
    std::vector<std::string> words = launcher;
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);

    int slave = -1;
    state_->terminal = terminal;
    if (terminal) {
        struct winsize size = {};
        size.ws_row = rows;
        size.ws_col = columns;
        // On failure the pid stays -1, which started() reports as false.
        if (openpty(&state_->master, &slave, nullptr, nullptr, &size) != 0) return;
    }
    const int out = terminal ? slave : open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    state_->pid = fork();
    if (state_->pid == 0) {
        // A group of its own, as a shell's job: the test's interrupt goes to it alone.
        setpgid(0, 0);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Returns only on failure. The child then exits with 127, which wait() gives as its
        // status, while started() is still true.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(in);
    // In terminal mode this is the slave: a copy kept open here would stop the reader from ever
    // seeing the end.
    close(out);
    close(err);
    if (terminal) {
        State* state = state_.get();
        state_->reader = std::thread([state] {
            char buffer[4096];
            for (ssize_t n; (n = read(state->master, buffer, sizeof buffer)) > 0;) {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->terminalText.append(buffer, static_cast<std::size_t>(n));
            }
        });
    }
}

Session::~Session() {
    if (state_->pid > 0) {
        kill(state_->pid, SIGKILL);
        wait();
    }
}

bool Session::started() const {
    return state_->pid > 0;
}

std::string Session::output() const {
    if (!state_->terminal) return readAll(outputFile_);
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->terminalText;
}

bool Session::interrupt() {
    return state_->pid > 0 && kill(state_->pid, SIGINT) == 0;
}

bool Session::sendSignal(int signal) {
    return state_->pid > 0 && kill(state_->pid, signal) == 0;
}

bool Session::resize(unsigned short rows) {
    struct winsize size = {};
    size.ws_row = rows;
    size.ws_col = 160;
    // The terminal is not made the child's controlling one, so SIGWINCH is sent explicitly after
    // the size is set.
    return state_->master >= 0 && ioctl(state_->master, TIOCSWINSZ, &size) == 0 && sendSignal(SIGWINCH);
}

Ended Session::wait() {
    Ended ended;
    if (state_->pid <= 0) return ended;
    int status = 0;
    if (waitpid(state_->pid, &status, 0) == state_->pid) {
        if (WIFSIGNALED(status)) {
            ended.signalled = true;
            ended.signal = WTERMSIG(status);
        } else if (WIFEXITED(status)) {
            ended.status = WEXITSTATUS(status);
        }
    }
    // Once reaped, the pid may be reused by the system; with -1 no later call can signal a
    // stranger, and a second wait() returns a default Ended.
    state_->pid = -1;
    if (state_->reader.joinable()) state_->reader.join();  // the terminal's end: every program holding it ended
    // Closed only after the join, since the reader thread reads from it.
    if (state_->master >= 0) close(state_->master);
    state_->master = -1;
    return ended;
}
