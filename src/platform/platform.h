// The few operating-system calls the program needs: preparing the process,
// the user's interrupt, loading the D2XX library by name, looking up its
// entry points, unloading it, pausing, opening and measuring the image
// file, and the program's own folder. Each operating system has its own file behind this one interface
// (platform-posix.cc, platform-win32.cc).
#ifndef TOLVANE_PLATFORM_H
#define TOLVANE_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

/// Fills each of the standard descriptors 0, 1 and 2 that is closed with
/// /dev/null, before anything else opens a file: a port, a library or a
/// log opened later can then never land on one of them and take the
/// program's own output. Output to a closed standard stream is lost as
/// output to /dev/null is. On Windows a missing standard handle stays
/// missing: nothing there takes its place.
void holdStandardDescriptors();

/// Prepares the process, once, before anything is printed or read. Output
/// that cannot be written (a reader that left the pipe) is only a failed
/// print and ends nothing. Standard output goes out line by line, whatever
/// it is connected to. On Windows `argc` and `argv` are replaced by the
/// command line's Unicode text as UTF-8, and the console shows UTF-8 output;
/// elsewhere the arguments stay the bytes they were given as.
void prepareProcess(int& argc, char**& argv);

/// From here on an interrupt (SIGINT, SIGTERM or SIGHUP; on Windows Ctrl-C,
/// Ctrl-Break or closing the console window) no longer ends the program:
/// it only raises a flag that the program looks at between its steps. A
/// second interrupt ends the program at once, as the system would have
/// ended it.
void watchInterrupts();

/// True once an interrupt has come.
bool interrupted();

/// Ends the process as one that the interrupt ended, after the program's
/// own clean-up: standard output is flushed, then on Linux and macOS the
/// process dies of the signal that came, so that a calling shell stops as
/// it would for any program; on Windows it exits with 0xC000013A.
[[noreturn]] void endAsInterrupted();

/// An opaque handle of a loaded shared library; null when none is loaded.
typedef void* Library;

/// The D2XX library's bare file name on this system ("ftd2xx.dll",
/// "libftd2xx.so", "libftd2xx.dylib"), so that the system's normal library
/// search applies.
extern const char* const d2xxLibraryName;

/// The file name of the project's own serial-port D2XX library
/// ("libtolvane-serial.so", "libtolvane-serial.dylib", "tolvane-serial.dll").
extern const char* const serialLibraryName;

/// Where that library lies from the program's folder, with separators on
/// both sides: "/../lib/tolvane/" (an install's lib/tolvane), and on
/// Windows "\\" (beside tolvane.exe, as the zip and the install lay it out).
extern const char* const serialLibraryFolder;

/// Where that library lies from the program's folder in a build tree,
/// with separators on both sides ("/serial/"; on Windows
/// "\\serial-library\\"): looked in when the installed place has none.
extern const char* const serialLibraryBuildFolder;

/// What to try when the D2XX library does not load, in a few words, for a
/// line on standard error; empty when there is nothing to add.
extern const char* const libraryHint;

/// The likely causes of an adapter that is there but does not open, in a
/// few words; empty when there is nothing to add.
extern const char* const portOpenHint;

/// The characters that end a folder in a path ("/"; on Windows "\\/:").
extern const char* const pathSeparators;

/// The folder that holds the running program, without a trailing
/// separator ("/usr/bin"); empty when the system cannot tell.
std::string programFolder();

/// True when standard error is a terminal that takes the cursor controls
/// of a status line (carriage return, erase to the end of the line, one
/// line up). On Windows this switches the console's control sequences on.
bool errorIsStatusTerminal();

/// True when standard output is a terminal.
bool outputIsTerminal();

/// Loads a library by file name; null when it cannot be loaded, and then
/// `why`, when given, holds the loader's own reason.
Library loadLibrary(const char* name, std::string* why = nullptr);

/// The address of an exported function, or null when the library lacks it.
void* findSymbol(Library library, const char* name);

/// Unloads a library that loadLibrary returned.
void freeLibrary(Library library);

/// Blocks the calling thread for about the given number of milliseconds.
void sleepMilliseconds(unsigned int milliseconds);

/// Opens a file for reading in binary mode, of any size; `path` is an
/// argument as prepareProcess left it. Null when it does not open.
std::FILE* openForReading(const char* path);

/// Sets a file's position to `offset` bytes from its start (`origin`
/// SEEK_SET) or its end (SEEK_END). False when the file has no position
/// that can be set: a pipe, a FIFO, a terminal (errno ESPIPE), or a folder
/// (EISDIR).
bool seekFile(std::FILE* file, std::int64_t offset, int origin);

/// A file's position in bytes, 64-bit on every system; -1 when it cannot
/// be told.
std::int64_t tellFile(std::FILE* file);

/// `word` as the system's command shell takes it back as one argument:
/// as it is when it holds no character the shell reads (letters, digits,
/// . _ - / + , : = @ %, and \ on Windows), else quoted (POSIX: in single
/// quotes; Windows: in double quotes).
std::string commandWord(const std::string& word);

/// What tells one state of a file's contents from another: its size, and
/// its modification and change times to the system's finest step. A file
/// rewritten in place, even to the same size, gets a new change time.
struct FileStamp {
    std::int64_t size = -1;
    std::int64_t modified = 0;
    std::int64_t changed = 0;

    bool operator==(const FileStamp& other) const {
        return size == other.size && modified == other.modified && changed == other.changed;
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

/// The stamp of an open file; false when the system cannot tell it.
bool stampFile(std::FILE* file, FileStamp& stamp);

/// A hold on a file opened for reading that keeps other programs from
/// writing it while it is read. The stamp alone cannot tell a rewrite
/// within one tick of the system's file clock (a few milliseconds on
/// Linux), nor a write that is still under way. On Linux a read lease:
/// an open for writing by anyone waits until the hold is let go. Where
/// the system has none (macOS, Windows, a network file system, a file of
/// another user), nothing is held and the stamp is all there is.
class WriteHold {
public:
    enum Result { HELD, NOT_AVAILABLE, OPEN_FOR_WRITING };
    /// OPEN_FOR_WRITING: another program has the file open for writing now.
    Result take(std::FILE* file);
    /// Lets writers go on; also at the end of the hold's life.
    void release();
    ~WriteHold() { release(); }

private:
    // Used only where the system has a hold (Linux).
    [[maybe_unused]] int descriptor_ = -1;                   // held while not -1
    [[maybe_unused]] void (*previousSignal_)(int) = nullptr;  // SIGIO's handling before the hold
};

}  // namespace platform

#endif  // TOLVANE_PLATFORM_H
