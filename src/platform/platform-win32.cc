// Process, loader, pause and file calls for Windows.
#include "platform/platform.h"
#include "platform/utf16.h"

#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace platform {

namespace {

std::string utf8Of(const wchar_t* text) {
    return utf8OfWide(text);
}

// The console's output code page before the program set it to UTF-8.
UINT consoleCodePage = 0;

void restoreConsole() {
    std::fflush(stdout);
    SetConsoleOutputCP(consoleCodePage);
}

// Only a disk file has a position. The C runtime leaves a seek on the
// console undefined, and Windows says not to seek on a pipe (Wine fails
// it), so the file's type decides before the C runtime is asked.
bool positioned(std::FILE* file) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK) return true;
    errno = ESPIPE;
    return false;
}

}  // namespace

namespace {

// A library is looked for beside the program, in the system folders and on
// PATH, never in the folder the user happens to run the program from: an
// ftd2xx.dll lying there must not be loaded in FTDI's place. Naming the
// program's own folder as the DLL directory takes the current folder out
// of the search and adds nothing new; the empty name, which Windows takes
// for the same, leaves Wine's search as it was.
void keepCurrentFolderOutOfSearch() {
    static bool done = false;
    if (done) return;
    done = true;
    std::wstring folder;
    for (DWORD size = MAX_PATH; size <= 65536 && folder.empty(); size *= 4) {
        std::wstring path(size, L'\0');
        const DWORD length = GetModuleFileNameW(nullptr, &path[0], size);
        if (length == 0) break;
        if (length >= size) continue;
        path.resize(length);
        const std::size_t separator = path.find_last_of(L"\\/");
        if (separator != std::wstring::npos) folder = path.substr(0, separator);
    }
    if (folder.empty() || !SetDllDirectoryW(folder.c_str())) SetDllDirectoryW(L"");
}

}  // namespace

void holdStandardDescriptors() {}

void prepareProcess(int& argc, char**& argv) {
    keepCurrentFolderOutOfSearch();
    // Every line goes out when it is written, also into a pipe or a file.
    // The C runtime takes line buffering for full buffering, so standard
    // output is unbuffered: each print is one write.
    setvbuf(stdout, nullptr, _IONBF, 0);
    // The C runtime's argv holds the command line in the ANSI code page, in
    // which a character outside it has become '?'. The wide command line
    // has every character; the program goes on with it in UTF-8.
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        for (int i = 0; i < count; ++i) texts.push_back(utf8Of(wide[i]));
        LocalFree(wide);
        for (std::string& text : texts) pointers.push_back(&text[0]);
        pointers.push_back(nullptr);
        argc = count;
        argv = pointers.data();
    }

    // Paths are printed as UTF-8; the console shows them so while the
    // program runs, and gets its own code page back at exit.
    const UINT before = GetConsoleOutputCP();
    if (before != 0 && before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        consoleCodePage = before;
        std::atexit(restoreConsole);
    }
}

namespace {

// The first console event; -1 until one comes.
volatile LONG interruptEvent = -1;

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    // The second ends the program at once, as the system's own handler
    // would (Wine's exits with 0 instead): no clean-up, no further output.
    if (InterlockedCompareExchange(&interruptEvent, static_cast<LONG>(event), -1) != -1)
        TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    // After a close, logoff or shutdown the system ends the process as soon
    // as this handler returns (or some seconds later): wait here, in the
    // handler's own thread, while the program closes the update and the
    // port and exits by itself.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void watchInterrupts() {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool interrupted() {
    return interruptEvent != -1;
}

void endAsInterrupted() {
    std::fflush(stdout);
    std::fflush(stderr);
    // The code a console program gets when Ctrl-C ends it; exit() and not
    // ExitProcess, so that the console's code page is restored.
    std::exit(static_cast<int>(STATUS_CONTROL_C_EXIT));
}

const char* const d2xxLibraryName = "ftd2xx.dll";
const char* const serialLibraryName = "tolvane-serial.dll";
const char* const serialLibraryFolder = "\\";
const char* const serialLibraryBuildFolder = "\\serial-library\\";
const char* const libraryHint =
    "install FTDI's D2XX driver, or put its ftd2xx.dll (64-bit or 32-bit, as tolvane.exe is) beside the program; "
    "TOLVANE_D2XX=serial uses the system's serial driver instead, with tolvane-serial.dll beside the program";
const char* const portOpenHint = "another program may hold the adapter";
const char* const pathSeparators = "\\/:";

std::string programFolder() {
    // The path may be longer than MAX_PATH: grow until it fits.
    for (DWORD size = MAX_PATH; size <= 65536; size *= 4) {
        std::string path(size, '\0');
        const DWORD length = GetModuleFileNameA(nullptr, &path[0], size);
        if (length == 0) return std::string();
        if (length < size) {
            path.resize(length);
            const std::size_t separator = path.find_last_of("\\/");
            return separator == std::string::npos ? std::string() : path.substr(0, separator);
        }
    }
    return std::string();
}

bool errorIsStatusTerminal() {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error == INVALID_HANDLE_VALUE || !GetConsoleMode(error, &mode)) return false;
    // Windows 10 and later follow the control sequences once asked to.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool outputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

Library loadLibrary(const char* name, std::string* why) {
    // The D2XX library is loaded while the program's globals are built,
    // before prepareProcess runs.
    keepCurrentFolderOutOfSearch();
    const HMODULE library = LoadLibraryA(name);
    if (library == nullptr && why != nullptr) {
        const DWORD code = GetLastError();
        char* text = nullptr;
        const DWORD length = FormatMessageA(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
            0, reinterpret_cast<char*>(&text), 0, nullptr);
        std::string reason = length > 0 && text != nullptr ? std::string(text, length) : std::string();
        if (text != nullptr) LocalFree(text);
        // The system's texts end in a full stop and a line break.
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' || reason.back() == '.'))
            reason.pop_back();
        char number[32];
        std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(code));
        *why = reason.empty() ? std::string(number) : reason + " (" + number + ")";
    }
    return reinterpret_cast<Library>(library);
}

void* findSymbol(Library library, const char* name) {
    return reinterpret_cast<void*>(
        GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

void freeLibrary(Library library) {
    FreeLibrary(reinterpret_cast<HMODULE>(library));
}

void sleepMilliseconds(unsigned int milliseconds) {
    Sleep(milliseconds);
}

std::FILE* openForReading(const char* path) {
    std::wstring wide;
    // Not UTF-8: the ANSI arguments, when the wide command line was not to
    // be had.
    if (!wideOfUtf8(path, wide)) return std::fopen(path, "rb");
    return _wfopen(wide.c_str(), L"rb");
}

bool seekFile(std::FILE* file, std::int64_t offset, int origin) {
    return positioned(file) && _fseeki64(file, offset, origin) == 0;
}

std::int64_t tellFile(std::FILE* file) {
    return positioned(file) ? _ftelli64(file) : -1;
}

std::string commandWord(const std::string& word) {
    const char* const plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-/+,:=@%\\";
    if (!word.empty() && word.find_first_not_of(plain) == std::string::npos) return word;
    // A file name cannot hold a double quote, so none needs escaping.
    return "\"" + word + "\"";
}

bool stampFile(std::FILE* file, FileStamp& stamp) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    FILE_BASIC_INFO times;
    LARGE_INTEGER size;
    if (handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(handle, &size) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times))
        return false;
    stamp.size = size.QuadPart;
    stamp.modified = times.LastWriteTime.QuadPart;
    stamp.changed = times.ChangeTime.QuadPart;
    return true;
}

WriteHold::Result WriteHold::take(std::FILE*) {
    return NOT_AVAILABLE;
}

void WriteHold::release() {}

}  // namespace platform
