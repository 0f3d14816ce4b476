// Loader and pause calls for Linux and macOS.
#include "platform/platform.h"

#include <dlfcn.h>
#include <time.h>

namespace platform {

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

}  // namespace platform
