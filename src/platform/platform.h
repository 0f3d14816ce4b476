// The few operating-system calls the program needs: loading the D2XX
// library by name, looking up its entry points, unloading it, and pausing.
// Each operating system has its own file behind this one interface
// (platform-posix.cc, platform-win32.cc).
#ifndef TOLVANE_PLATFORM_H
#define TOLVANE_PLATFORM_H

namespace platform {

/// An opaque handle of a loaded shared library; null when none is loaded.
typedef void* Library;

/// The D2XX library's bare file name on this system ("ftd2xx.dll",
/// "libftd2xx.so", "libftd2xx.dylib"), so that the system's normal library
/// search applies.
extern const char* const d2xxLibraryName;

/// Loads a library by file name; null when it cannot be loaded.
Library loadLibrary(const char* name);

/// The address of an exported function, or null when the library lacks it.
void* findSymbol(Library library, const char* name);

/// Unloads a library that loadLibrary returned.
void freeLibrary(Library library);

/// Blocks the calling thread for about the given number of milliseconds.
void sleepMilliseconds(unsigned int milliseconds);

}  // namespace platform

#endif  // TOLVANE_PLATFORM_H
