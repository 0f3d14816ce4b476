// Process, loader, pause and file calls for Linux and macOS. The build
// compiles this file with 64-bit file offsets (_FILE_OFFSET_BITS=64), so
// that fopen, fseeko and ftello take files of any size on 32-bit systems
// too.
#include "platform/platform.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace platform {

void holdStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open takes the lowest free number, which is this one.
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            ::close(opened);
        }
    }
}

void prepareProcess(int&, char**&) {
    // A reader that leaves (`tolvane -w app.bin | head`) must not end the
    // program in the middle of a transfer: a write to its pipe then fails
    // with EPIPE instead, and the failed print is ignored like any other.
    signal(SIGPIPE, SIG_IGN);
    // Every line goes out when it is written, also into a pipe or a file
    // (`tolvane -w app.bin | tee log`), and a run that is killed leaves
    // what it printed.
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

namespace {

// The signal of the first interrupt; 0 until one comes.
volatile sig_atomic_t interruptSignal = 0;

void onInterrupt(int number) {
    if (interruptSignal != 0) {
        // The second: the system's own ending, at once.
        signal(number, SIG_DFL);
        raise(number);
        return;
    }
    interruptSignal = number;
}

}  // namespace

void watchInterrupts() {
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // Blocking calls go on after the handler: the step in progress ends
    // as it would have, and the program stops after it.
    action.sa_flags = SA_RESTART;
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal that the caller set to be ignored (`nohup`, a shell's
        // background job) stays ignored.
        struct sigaction before = {};
        if (sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(number, &action, nullptr);
    }
}

bool interrupted() {
    return interruptSignal != 0;
}

void endAsInterrupted() {
    std::fflush(stdout);
    std::fflush(stderr);
    const int number = interruptSignal != 0 ? static_cast<int>(interruptSignal) : SIGINT;
    signal(number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(number);
    // Not reached unless the signal could not end the process.
    _exit(128 + number);
}

#if defined(__APPLE__)
const char* const d2xxLibraryName = "libftd2xx.dylib";
const char* const serialLibraryName = "libtolvane-serial.dylib";
const char* const portOpenHint =
    "macOS's own FTDI driver may hold the adapter, or another program holds it";
#else
const char* const d2xxLibraryName = "libftd2xx.so";
const char* const serialLibraryName = "libtolvane-serial.so";
const char* const portOpenHint =
    "the kernel's ftdi_sio driver may hold the adapter, you may have no permission on its USB device "
    "(or serial port), or another program holds it";
#endif
const char* const serialLibraryFolder = "/../lib/tolvane/";
const char* const serialLibraryBuildFolder = "/serial/";
const char* const libraryHint =
    "TOLVANE_D2XX=serial uses the system's serial driver instead, when the project's serial-port library "
    "is installed";
const char* const pathSeparators = "/";

namespace {

// The running program's file, links resolved; empty when unknown.
std::string programFile() {
#if defined(__APPLE__)
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> path(size + 1, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0) return std::string();
    char resolved[PATH_MAX];
    if (realpath(path.data(), resolved) == nullptr) return std::string();
    return resolved;
#else
    // The link's target may be longer than any first guess: grow until it fits.
    for (std::size_t size = 256; size <= 65536; size *= 4) {
        std::vector<char> path(size);
        const ssize_t length = readlink("/proc/self/exe", path.data(), size);
        if (length < 0) return std::string();
        if (static_cast<std::size_t>(length) < size) return std::string(path.data(), static_cast<std::size_t>(length));
    }
    return std::string();
#endif
}

}  // namespace

std::string programFolder() {
    const std::string file = programFile();
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : file.substr(0, slash);
}

bool errorIsStatusTerminal() {
    const char* term = getenv("TERM");
    return isatty(STDERR_FILENO) == 1 && term != nullptr && *term != '\0' && std::string(term) != "dumb";
}

bool outputIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

Library loadLibrary(const char* name, std::string* why) {
    Library library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && why != nullptr) {
        const char* reason = dlerror();
        *why = reason != nullptr ? reason : "";
    }
    return library;
}

void* findSymbol(Library library, const char* name) {
    return dlsym(library, name);
}

void freeLibrary(Library library) {
    dlclose(library);
}

void sleepMilliseconds(unsigned int milliseconds) {
    timespec wanted{static_cast<time_t>(milliseconds / 1000),
                    static_cast<long>(milliseconds % 1000) * 1000000L};
    // Resume after a signal until the whole pause has passed.
    while (nanosleep(&wanted, &wanted) != 0) {
    }
}

namespace {

// Only a regular file or a block device has a position of its own. Pipes
// and FIFOs refuse a seek; a terminal need not, depending on the system.
bool positioned(std::FILE* file) {
    struct stat status;
    if (fstat(fileno(file), &status) != 0) return false;
    if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) return true;
    errno = S_ISDIR(status.st_mode) ? EISDIR : ESPIPE;
    return false;
}

}  // namespace

std::FILE* openForReading(const char* path) {
    return std::fopen(path, "rb");
}

bool seekFile(std::FILE* file, std::int64_t offset, int origin) {
    return positioned(file) && fseeko(file, static_cast<off_t>(offset), origin) == 0;
}

std::int64_t tellFile(std::FILE* file) {
    return positioned(file) ? static_cast<std::int64_t>(ftello(file)) : -1;
}

std::string commandWord(const std::string& word) {
    const char* const plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-/+,:=@%";
    if (!word.empty() && word.find_first_not_of(plain) == std::string::npos) return word;
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool stampFile(std::FILE* file, FileStamp& stamp) {
    struct stat status;
    if (fstat(fileno(file), &status) != 0) return false;
#if defined(__APPLE__)
    const timespec& modified = status.st_mtimespec;
    const timespec& changed = status.st_ctimespec;
#else
    const timespec& modified = status.st_mtim;
    const timespec& changed = status.st_ctim;
#endif
    stamp.size = static_cast<std::int64_t>(status.st_size);
    stamp.modified = static_cast<std::int64_t>(modified.tv_sec) * 1000000000 + modified.tv_nsec;
    stamp.changed = static_cast<std::int64_t>(changed.tv_sec) * 1000000000 + changed.tv_nsec;
    return true;
}

WriteHold::Result WriteHold::take(std::FILE* file) {
#ifdef F_SETLEASE
    const int descriptor = fileno(file);
    // A writer's open breaks the lease: the kernel tells this process with
    // SIGIO (which would end it) and keeps the writer waiting until the
    // lease is let go. Nothing needs the signal: it is ignored meanwhile.
    previousSignal_ = ::signal(SIGIO, SIG_IGN);
    if (fcntl(descriptor, F_SETLEASE, F_RDLCK) == 0) {
        descriptor_ = descriptor;
        return HELD;
    }
    const int why = errno;
    ::signal(SIGIO, previousSignal_);
    // EAGAIN: open for writing somewhere; anything else (a network file
    // system, another user's file, leases turned off): no hold here.
    return why == EAGAIN ? OPEN_FOR_WRITING : NOT_AVAILABLE;
#else
    (void)file;
    return NOT_AVAILABLE;
#endif
}

void WriteHold::release() {
#ifdef F_SETLEASE
    if (descriptor_ < 0) return;
    fcntl(descriptor_, F_SETLEASE, F_UNLCK);
    ::signal(SIGIO, previousSignal_);
    descriptor_ = -1;
#endif
}

}  // namespace platform
