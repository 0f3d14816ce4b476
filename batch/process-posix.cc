#include "batch/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace batch {

namespace {

// The signal handler's end of the interrupts' pipe, and the signal last
// caught (for endInterrupted).
int interrupts[2] = {-1, -1};
volatile std::sig_atomic_t lastSignal = SIGINT;
volatile std::sig_atomic_t caughtAny = 0;

extern "C" void resizedTerminal(int) {
    const int saved = errno;
    const char byte = static_cast<char>(SIGWINCH);
    if (interrupts[1] >= 0) (void)!::write(interrupts[1], &byte, 1);
    errno = saved;
}

extern "C" void caught(int signal) {
    const int saved = errno;
    lastSignal = signal;
    caughtAny = 1;
    const char byte = static_cast<char>(signal);
    if (interrupts[1] >= 0) (void)!::write(interrupts[1], &byte, 1);
    errno = saved;
}

/// A pipe whose two ends are closed across exec: in one call on Linux,
/// with pipe() and FD_CLOEXEC where there is no pipe2 (macOS; nothing
/// there starts a child meanwhile, the program having no other thread).
bool closedOnExec(int (&ends)[2]) {
#ifdef __linux__
    return ::pipe2(ends, O_CLOEXEC) == 0;
#else
    if (::pipe(ends) != 0) return false;
    for (int fd : ends) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return true;
#endif
}

/// Starts a child with its output and error on pipes; its pid, or -1 with
/// `problem` set.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, char* const* environment,
            int (&streams)[2], std::string& problem) {
    int output[2];
    int error[2];
    if (!closedOnExec(output)) {
        problem = std::strerror(errno);
        return -1;
    }
    if (!closedOnExec(error)) {
        problem = std::strerror(errno);
        ::close(output[0]);
        ::close(output[1]);
        return -1;
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files, output[1], 1);
    posix_spawn_file_actions_adddup2(&files, error[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own: the terminal's Ctrl-C reaches tolvane-batch
    // alone, which gives each child one interrupt. The child starts with
    // the default handling of every signal and none blocked, whatever
    // this process set for itself.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.c_str(), &files, &attributes, argv.data(), environment);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    ::close(output[1]);
    ::close(error[1]);
    if (failed != 0) {
        problem = std::strerror(failed);
        ::close(output[0]);
        ::close(error[0]);
        return -1;
    }
    streams[0] = output[0];
    streams[1] = error[0];
    return pid;
}

}  // namespace

void catchInterrupts() {
    // Without the pipe (no descriptors left), they end the program as before.
    if (interrupts[0] >= 0 || !closedOnExec(interrupts)) return;
    for (int fd : interrupts) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = caught;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // SIGHUP too: a closed terminal must not leave the children unheard.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    action.sa_handler = resizedTerminal;
    sigaction(SIGWINCH, &action, nullptr);
    // A reader that leaves, or a report past the file size limit, is an
    // error of the write, not the end of all.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

bool interruptedYet() {
    return caughtAny != 0;
}

/// One poll() over the interrupts' pipe and every stream still open, on
/// the caller's thread; a child whose streams both ended is reaped as
/// soon as it has ended (looked at every 10 ms). The interrupts' pipe is
/// always looked at, the children's at most every 20 ms while there are
/// several (a child alone: at once, and looked at every 1 ms).
struct ChildWatcher::State {
    struct Watched {
        std::size_t key;
        pid_t pid;
        int streams[2];               // standard output, standard error
        bool open[2] = {true, true};
        bool group = false;           // signals go to its whole process group (a shell's)
    };
    ChildSink& sink;
    std::vector<Watched> watched;
    std::vector<std::pair<std::size_t, Ending>> failed;  // starts that failed, for the next wait
    std::vector<pollfd> fds;
    std::vector<std::pair<std::size_t, int>> streams;  // fds[i + 1]: watched index, stream
    std::chrono::steady_clock::time_point due;          // the pipes are read again from then
    char buffer[16384] = {};

    explicit State(ChildSink& s) : sink(s) {}
    void reap();
    Watched* find(std::size_t key) {
        for (Watched& w : watched)
            if (w.key == key) return &w;
        return nullptr;
    }
};

void ChildWatcher::State::reap() {
    for (auto w = watched.begin(); w != watched.end();) {
        int status = 0;
        pid_t reaped = 0;
        if (!w->open[0] && !w->open[1]) {
            while ((reaped = ::waitpid(w->pid, &status, WNOHANG)) < 0 && errno == EINTR) {
            }
        }
        if (reaped <= 0) {
            ++w;
            continue;
        }
        Ending ending;
        if (WIFSIGNALED(status)) {
            ending.signalled = true;
            ending.signal = WTERMSIG(status);
        } else {
            ending.status = static_cast<std::uint32_t>(WEXITSTATUS(status));
        }
        ::close(w->streams[0]);
        ::close(w->streams[1]);
        const std::size_t key = w->key;
        w = watched.erase(w);
        sink.ended(key, ending);
    }
}

ChildWatcher::ChildWatcher(ChildSink& sink) : state_(std::make_unique<State>(sink)) {
    catchInterrupts();
}

ChildWatcher::~ChildWatcher() {
    for (State::Watched& w : state_->watched) {
        ::kill(w.group ? -w.pid : w.pid, SIGKILL);
        while (::waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        ::close(w.streams[0]);
        ::close(w.streams[1]);
    }
    // The last child has ended: an interrupt now would only cut the
    // summary short, which follows at once.
    if (interrupts[0] < 0) return;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_IGN);
}

namespace {

// Starts a child and watches it: a start that fails is an ended child
// with its reason. `group`: in a process group of its own, which an
// interrupt or a kill then reaches whole.
void startWatched(ChildWatcher::State& state, std::size_t key, const std::string& program,
                  const std::vector<std::string>& arguments, char* const* environment, bool group) {
    ChildWatcher::State::Watched watched;
    watched.key = key;
    watched.group = group;
    std::string problem;
    watched.pid = spawn(program, arguments, environment, watched.streams, problem);
    if (watched.pid < 0) {
        Ending ending;
        ending.startProblem = problem.empty() ? "cannot be started" : problem;
        state.failed.emplace_back(key, ending);
        return;
    }
    state.watched.push_back(watched);
}

}  // namespace

void ChildWatcher::start(std::size_t key, const std::string& program, const std::vector<std::string>& arguments) {
    startWatched(*state_, key, program, arguments, environ, false);
}

void ChildWatcher::startShell(std::size_t key, const std::string& command,
                              const std::vector<std::pair<std::string, std::string>>& variables) {
    // This environment without the names given, then the given ones.
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        bool replaced = false;
        for (const auto& variable : variables)
            replaced = replaced || text.compare(0, variable.first.size() + 1, variable.first + "=") == 0;
        if (!replaced) entries.push_back(text);
    }
    for (const auto& variable : variables) entries.push_back(variable.first + "=" + variable.second);
    std::vector<char*> environment;
    environment.reserve(entries.size() + 1);
    for (std::string& entry : entries) environment.push_back(&entry[0]);
    environment.push_back(nullptr);

    startWatched(*state_, key, "/bin/sh", {"-c", command}, environment.data(), true);
}

void ChildWatcher::interrupt(std::size_t key) {
    // Only a child not reaped yet: its number cannot have gone to another.
    if (State::Watched* w = state_->find(key)) ::kill(w->group ? -w->pid : w->pid, SIGINT);
}

void ChildWatcher::kill(std::size_t key) {
    // A shell's group is there until the shell is reaped, which waits for
    // its streams: whatever it started that still holds them is reached.
    if (State::Watched* w = state_->find(key)) ::kill(w->group ? -w->pid : w->pid, SIGKILL);
}

void ChildWatcher::wait(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    State& state = *state_;
    if (!state.failed.empty()) {
        std::vector<std::pair<std::size_t, Ending>> failed;
        failed.swap(state.failed);
        for (auto& entry : failed) state.sink.ended(entry.first, entry.second);
        timeout = std::chrono::milliseconds(0);
    }
    state.reap();
    const Clock::time_point now = Clock::now();
    const bool due = now >= state.due;
    bool reaping = false;
    state.fds.assign(1, pollfd{interrupts[0], POLLIN, 0});
    state.streams.clear();
    for (std::size_t i = 0; i < state.watched.size(); ++i) {
        const State::Watched& w = state.watched[i];
        reaping = reaping || (!w.open[0] && !w.open[1]);
        for (int s = 0; s < 2; ++s) {
            if (!w.open[s] || !due) continue;
            state.fds.push_back(pollfd{w.streams[s], POLLIN, 0});
            state.streams.emplace_back(i, s);
        }
    }
    // One child alone (the scan, which every board waits for) is heard and
    // reaped at once: there is nothing to gather with it.
    const bool alone = state.watched.size() == 1;
    if (reaping) timeout = std::min(timeout, std::chrono::milliseconds(alone ? 1 : 10));
    if (!due)
        timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(state.due - now) +
                                        std::chrono::milliseconds(1));
    if (::poll(state.fds.data(), state.fds.size(), static_cast<int>(timeout.count())) <= 0) {
        state.reap();
        return;  // nothing, or an interrupt's EINTR: its byte waits in the pipe
    }
    if (state.fds[0].revents != 0) {
        char signals[64];
        for (ssize_t n; (n = ::read(interrupts[0], signals, sizeof signals)) > 0;)
            for (ssize_t i = 0; i < n; ++i) {
                if (signals[i] == static_cast<char>(SIGWINCH)) state.sink.resized();
                else state.sink.interrupted(false);
            }
    }
    bool read = false;
    bool full = false;  // a pipe had more than a buffer: read again at once
    for (std::size_t f = 1; f < state.fds.size(); ++f) {
        if (state.fds[f].revents == 0) continue;
        State::Watched& w = state.watched[state.streams[f - 1].first];
        const int s = state.streams[f - 1].second;
        const ssize_t n = ::read(state.fds[f].fd, state.buffer, sizeof state.buffer);
        read = true;
        full = full || n == static_cast<ssize_t>(sizeof state.buffer);
        if (n > 0)
            state.sink.output(w.key, s == 1, state.buffer, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            w.open[s] = false;
    }
    // What every child printed, and the ends of those that end together,
    // in one go, at most every 20 ms.
    if (read && !full && !alone) state.due = Clock::now() + std::chrono::milliseconds(20);
    state.reap();
}

unsigned childrenWithinDescriptorLimit(std::string& limitText) {
    struct rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
#ifdef __APPLE__
        // macOS takes no more than OPEN_MAX however high the hard limit.
        if (raised.rlim_cur > OPEN_MAX) raised.rlim_cur = OPEN_MAX;
#endif
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 1000000) return 0;
    limitText = std::to_string(static_cast<unsigned long long>(limit.rlim_cur));
    // Each running child holds two pipes' read ends here, and four
    // descriptors while it starts; some are kept for the standard ones,
    // the report, the interrupts' pipe and a start in progress.
    const rlim_t reserve = 16;
    if (limit.rlim_cur <= reserve + 4) return 1;
    return static_cast<unsigned>((limit.rlim_cur - reserve - 2) / 2);
}

void endInterrupted() {
    std::fflush(stdout);
    std::signal(lastSignal, SIG_DFL);
    ::raise(lastSignal);
    // raise() returns where the signal is blocked or ignored: the exit
    // status then tells the signal as a shell would.
    // cppcheck-suppress unreachableCode
    std::_Exit(128 + lastSignal);
}

}  // namespace batch
