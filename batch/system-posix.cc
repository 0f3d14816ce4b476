#include "batch/system.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace batch {

namespace {

class PosixChild final : public Child {
public:
    PosixChild(pid_t pid, int output, int error) : pid_(pid), output_(output), error_(error) {}
    ~PosixChild() override {
        ::close(output_);
        ::close(error_);
    }

    Ending readToEnd(std::string& output, std::string& error) override {
        pollfd fds[2] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}};
        std::string* into[2] = {&output, &error};
        char buffer[4096];
        while (fds[0].fd >= 0 || fds[1].fd >= 0) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int s = 0; s < 2; ++s) {
                if (fds[s].fd < 0 || fds[s].revents == 0) continue;
                const ssize_t n = ::read(fds[s].fd, buffer, sizeof buffer);
                if (n > 0) into[s]->append(buffer, static_cast<std::size_t>(n));
                else if (n == 0 || errno != EINTR) fds[s].fd = -1;  // poll() passes over it from now on
            }
        }
        Ending ending;
        reap(true, ending);
        return ending;
    }

    /// Reaps the child when it has ended (or, `block`ing, once it has);
    /// false while it runs.
    bool reap(bool block, Ending& ending) {
        // A signal sent meanwhile must never reach another process that
        // took the number: reaping and sending hold the mutex. A blocking
        // wait cannot, and waits without reaping first.
        if (block) {
            siginfo_t info;
            while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = ::waitpid(pid_, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
        }
        if (reaped == 0) return false;  // still running
        reaped_ = true;
        if (WIFSIGNALED(status)) {
            ending.signalled = true;
            ending.signal = WTERMSIG(status);
        } else {
            ending.status = static_cast<std::uint32_t>(WEXITSTATUS(status));
        }
        return true;
    }

    int stream(bool error) const { return error ? error_ : output_; }

    void interrupt() override { send(SIGINT); }
    void kill() override { send(SIGKILL); }

private:
    void send(int signal) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!reaped_) ::kill(pid_, signal);
    }

    pid_t pid_;
    int output_;
    int error_;
    std::mutex mutex_;
    bool reaped_ = false;
};

// The signal handler's end of the watcher's pipe, and the signal last
// caught (for endInterrupted).
int interruptPipe = -1;
volatile std::sig_atomic_t lastSignal = SIGINT;

extern "C" void caught(int signal) {
    const int saved = errno;
    lastSignal = signal;
    const char byte = static_cast<char>(signal);
    (void)!::write(interruptPipe, &byte, 1);
    errno = saved;
}

}  // namespace

/// One poll() over the interrupt pipe and every stream still open, on
/// the caller's thread; a child whose streams both ended is reaped as
/// soon as it has ended (looked at every 10 ms). The interrupt pipe is
/// always looked at, the children's at most every 20 ms.
struct ChildWatcher::State {
    struct Watched {
        std::size_t key;
        PosixChild* child;
        bool open[2] = {true, true};  // standard output, standard error
    };
    ChildSink& sink;
    int interrupts[2] = {-1, -1};
    std::vector<Watched> watched;
    std::vector<pollfd> fds;
    std::vector<std::pair<std::size_t, int>> streams;  // fds[i + 1]: watched index, stream
    std::chrono::steady_clock::time_point due;          // the pipes are read again from then
    char buffer[16384];

    explicit State(ChildSink& s) : sink(s) {}
    void reap();
};

void ChildWatcher::State::reap() {
    for (auto w = watched.begin(); w != watched.end();) {
        Ending ending;
        if (w->open[0] || w->open[1] || !w->child->reap(false, ending)) {
            ++w;
            continue;
        }
        const std::size_t key = w->key;
        w = watched.erase(w);
        sink.ended(key, ending);
    }
}

ChildWatcher::ChildWatcher(ChildSink& sink) : state_(std::make_unique<State>(sink)) {
    // Ctrl-C and SIGTERM from now on come to the sink through a pipe that
    // wait() polls. Without the pipe (no descriptors left), they end the
    // program as before.
    if (::pipe2(state_->interrupts, O_CLOEXEC | O_NONBLOCK) == 0) {
        interruptPipe = state_->interrupts[1];
        struct sigaction action = {};
        action.sa_handler = caught;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }
    // A reader that leaves is an error of the write, not the end of all.
    std::signal(SIGPIPE, SIG_IGN);
}

ChildWatcher::~ChildWatcher() {
    if (state_->interrupts[0] < 0) return;
    // The last child has ended: an interrupt now would only cut the
    // summary short, which follows at once.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    interruptPipe = -1;
    ::close(state_->interrupts[0]);
    ::close(state_->interrupts[1]);
}

void ChildWatcher::add(std::size_t key, Child& child) {
    State::Watched watched;
    watched.key = key;
    watched.child = static_cast<PosixChild*>(&child);
    state_->watched.push_back(watched);
}

void ChildWatcher::wait(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    State& state = *state_;
    state.reap();
    const Clock::time_point now = Clock::now();
    const bool due = now >= state.due;
    bool reaping = false;
    state.fds.assign(1, pollfd{state.interrupts[0], POLLIN, 0});
    state.streams.clear();
    for (std::size_t i = 0; i < state.watched.size(); ++i) {
        const State::Watched& w = state.watched[i];
        reaping = reaping || (!w.open[0] && !w.open[1]);
        for (int s = 0; s < 2; ++s) {
            if (!w.open[s] || !due) continue;
            state.fds.push_back(pollfd{w.child->stream(s == 1), POLLIN, 0});
            state.streams.emplace_back(i, s);
        }
    }
    if (reaping) timeout = std::min(timeout, std::chrono::milliseconds(10));
    if (!due)
        timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(state.due - now) +
                                        std::chrono::milliseconds(1));
    if (::poll(state.fds.data(), state.fds.size(), static_cast<int>(timeout.count())) <= 0) {
        state.reap();
        return;  // nothing, or an interrupt's EINTR: its byte waits in the pipe
    }
    if (state.fds[0].revents != 0) {
        char signals[64];
        for (ssize_t n; (n = ::read(state.interrupts[0], signals, sizeof signals)) > 0;)
            for (ssize_t i = 0; i < n; ++i) state.sink.interrupted(false);
    }
    bool read = false;
    for (std::size_t f = 1; f < state.fds.size(); ++f) {
        if (state.fds[f].revents == 0) continue;
        State::Watched& w = state.watched[state.streams[f - 1].first];
        const int s = state.streams[f - 1].second;
        const ssize_t n = ::read(state.fds[f].fd, state.buffer, sizeof state.buffer);
        read = true;
        if (n > 0)
            state.sink.output(w.key, s == 1, state.buffer, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            w.open[s] = false;
    }
    // What every child printed, and the ends of those that end together,
    // in one go, at most every 20 ms.
    if (read) state.due = Clock::now() + std::chrono::milliseconds(20);
    state.reap();
}

std::unique_ptr<Child> startChild(const std::string& program, const std::vector<std::string>& arguments,
                                  std::string& problem) {
    int output[2];
    int error[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        problem = std::strerror(errno);
        return nullptr;
    }
    if (::pipe2(error, O_CLOEXEC) != 0) {
        problem = std::strerror(errno);
        ::close(output[0]);
        ::close(output[1]);
        return nullptr;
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
    const int failed = posix_spawn(&pid, program.c_str(), &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    ::close(output[1]);
    ::close(error[1]);
    if (failed != 0) {
        problem = std::strerror(failed);
        ::close(output[0]);
        ::close(error[0]);
        return nullptr;
    }
    return std::make_unique<PosixChild>(pid, output[0], error[0]);
}

std::string programFolder() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    const std::string file(path, static_cast<std::size_t>(n));
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

std::string tolvaneFileName() {
    return "tolvane";
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool outputIsTerminal() {
    return ::isatty(1) == 1;
}

std::vector<std::string> commandLine(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void endInterrupted() {
    std::fflush(stdout);
    std::signal(lastSignal, SIG_DFL);
    ::raise(lastSignal);
    std::_Exit(128 + lastSignal);
}

bool openImage(const std::string& path, std::uint64_t& size, std::string& problem) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        problem = std::strerror(errno);
        return false;
    }
    struct stat info;
    bool good = ::fstat(fd, &info) == 0;
    if (!good) problem = std::strerror(errno);
    if (good && S_ISDIR(info.st_mode)) {
        problem = std::strerror(EISDIR);
        good = false;
    }
    if (good && !S_ISREG(info.st_mode)) {
        // tolvane measures the image by seeking: a pipe cannot be measured,
        // and reading it here would leave nothing for the boards.
        problem = "not a regular file, so it cannot be measured";
        good = false;
    }
    char probe;
    if (good && ::read(fd, &probe, 1) < 0) {
        problem = std::strerror(errno);
        good = false;
    }
    if (good) size = static_cast<std::uint64_t>(info.st_size);
    ::close(fd);
    return good;
}

bool readFile(const std::string& path, const std::function<void(const unsigned char*, std::size_t)>& take,
              std::string& problem) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        problem = std::strerror(errno);
        return false;
    }
    unsigned char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            problem = std::strerror(errno);
            ::close(fd);
            return false;
        }
        take(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

bool appendToFile(const std::string& path, const std::string& text, std::string& problem) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        problem = std::strerror(errno);
        return false;
    }
    // One write: records of one run never interleave with another's.
    const ssize_t n = ::write(fd, text.data(), text.size());
    const bool good = n == static_cast<ssize_t>(text.size());
    if (!good) problem = n < 0 ? std::strerror(errno) : "short write";
    if (::close(fd) != 0 && good) {
        problem = std::strerror(errno);
        return false;
    }
    return good;
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts;
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

namespace {

/// libcrypto's digest calls, loaded when the first SHA-256 is asked for:
/// linked, the library and its start-up would cost every run, and only
/// the report needs the digest.
struct Crypto {
    decltype(&OPENSSL_init_crypto) init = nullptr;
    decltype(&EVP_MD_CTX_new) newContext = nullptr;
    decltype(&EVP_MD_CTX_free) freeContext = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) begin = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) finish = nullptr;
    bool loaded = false;
};

template <typename Function>
bool find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

const Crypto& crypto() {
    static const Crypto loaded = [] {
        Crypto c;
        void* library = ::dlopen(TOLVANE_LIBCRYPTO, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return c;
        c.loaded = find(library, "OPENSSL_init_crypto", c.init) && find(library, "EVP_MD_CTX_new", c.newContext) &&
                   find(library, "EVP_MD_CTX_free", c.freeContext) && find(library, "EVP_sha256", c.sha256) &&
                   find(library, "EVP_DigestInit_ex", c.begin) && find(library, "EVP_DigestUpdate", c.update) &&
                   find(library, "EVP_DigestFinal_ex", c.finish);
        // The digest needs no configuration file: none is read.
        c.loaded = c.loaded && c.init(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
        return c;
    }();
    return loaded;
}

}  // namespace

Sha256::Sha256() {
    const Crypto& c = crypto();
    if (!c.loaded) return;
    EVP_MD_CTX* context = c.newContext();
    if (context != nullptr && c.begin(context, c.sha256(), nullptr) != 1) {
        c.freeContext(context);
        context = nullptr;
    }
    state_ = context;
}

Sha256::~Sha256() {
    if (state_ != nullptr) crypto().freeContext(static_cast<EVP_MD_CTX*>(state_));
}

void Sha256::feed(const unsigned char* bytes, std::size_t size) {
    if (state_ != nullptr && crypto().update(static_cast<EVP_MD_CTX*>(state_), bytes, size) != 1) {
        crypto().freeContext(static_cast<EVP_MD_CTX*>(state_));
        state_ = nullptr;
    }
}

std::string Sha256::hex() {
    if (state_ == nullptr) return std::string();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (crypto().finish(static_cast<EVP_MD_CTX*>(state_), digest, &size) != 1) return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

}  // namespace batch
