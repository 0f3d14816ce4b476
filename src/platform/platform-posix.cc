// Process, loader, pause and file calls for Linux and macOS. The build
// compiles this file with 64-bit file offsets (_FILE_OFFSET_BITS=64), so
// that fopen, fseeko and ftello take files of any size on 32-bit systems
// too.
#include "platform/platform.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace platform {

void prepareProcess(int&, char**&) {
    // A reader that leaves (`tolvane -w app.bin | head`) must not end the
    // program in the middle of a transfer: a write to its pipe then fails
    // with EPIPE instead, and the failed print is ignored like any other.
    signal(SIGPIPE, SIG_IGN);
}

#if defined(__APPLE__)
const char* const d2xxLibraryName = "libftd2xx.dylib";
#else
const char* const d2xxLibraryName = "libftd2xx.so";
#endif

Library loadLibrary(const char* name) {
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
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
    return fstat(fileno(file), &status) == 0 && (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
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

}  // namespace platform
