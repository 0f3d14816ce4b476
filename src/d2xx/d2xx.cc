// Loads the D2XX library and forwards each call to its entry point.
#include "d2xx/d2xx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

// The bound entry points, in lookup order. This one list declares the
// lpfn_ statics and drives both the lookup and the reset, so the three
// cannot drift apart.
#define D2XX_ENTRY_POINTS(X) \
    X(FT_ListDevices)        \
    X(FT_Open)               \
    X(FT_OpenEx)             \
    X(FT_Close)              \
    X(FT_SetTimeouts)        \
    X(FT_Read)               \
    X(FT_Write)              \
    X(FT_SetBaudRate)        \
    X(FT_SetDivisor)         \
    X(FT_SetDataCharacteristics) \
    X(FT_SetFlowControl)     \
    X(FT_SetDtr)             \
    X(FT_ClrDtr)             \
    X(FT_SetRts)             \
    X(FT_ClrRts)             \
    X(FT_SetBitMode)         \
    X(FT_GetBitMode)         \
    X(FT_GetComPortNumber)   \
    X(FT_Purge)              \
    X(FT_SetLatencyTimer)    \
    X(FT_SetChars)

// Each entry point has the signature of its forwarding function.
#define DECLARE_ENTRY_POINT(name) decltype(&::name) lpfn_##name = nullptr;
// For FT_Open this makes `decltype(&::FT_Open) lpfn_FT_Open = nullptr;`, so a pointer's type
// follows the declaration in the header. The null is in place before any constructor runs, so a
// load started by another file's global is not wiped out later.
D2XX_ENTRY_POINTS(DECLARE_ENTRY_POINT)
#undef DECLARE_ENTRY_POINT

platform::Library hFTD2XX = nullptr;
// One result shared by all handles and calls: each forwarding call overwrites it, so a caller that
// wants the reason of a failure must read it before making the next call.
FT_STATUS status = FT_OK;

// The entry points a library may lack and still serve: the optional ones,
// and those bound but never called.
const char* const optionalEntryPoints[] = {
    "FT_SetBaudRate", "FT_SetFlowControl", "FT_ClrDtr",           "FT_ClrRts",
    "FT_GetBitMode",  "FT_GetComPortNumber", "FT_SetLatencyTimer", "FT_SetChars",
};

bool optional(const char* name) {
    for (const char* entry : optionalEntryPoints)
        if (std::strcmp(entry, name) == 0) return true;
    return false;
}

// The needed entry points that the loaded library lacks, and its file.
struct Lacking {
    std::string file;
    std::string names;
    int count = 0;
    int bound = 0;
};

Lacking& lacking() {
    static Lacking text;
    return text;
}

// Why the last load failed. FT_Initialise runs while the program's globals
// are built, maybe before this file's: the text is built on first use.
std::string& loadFailure() {
    static std::string text;
    return text;
}

// The shape of every forwarding function: no entry point answers
// FT_NOT_SUPPORTED; otherwise call it, remember the result, return it.
template <typename EntryPoint, typename... Args>
FT_STATUS forward(EntryPoint entryPoint, Args... args) {
    // A null pointer means no library is loaded, it was unloaded, or it lacks this export. The
    // answer is stored as well as returned, so FT_GetLastError agrees with what the caller got.
    if (entryPoint == nullptr) {
        status = FT_NOT_SUPPORTED;
        return status;
    }
    status = entryPoint(args...);
    return status;
}

template <typename EntryPoint>
void lookUp(EntryPoint& entryPoint, const char* name) {
    entryPoint = reinterpret_cast<EntryPoint>(platform::findSymbol(hFTD2XX, name));
    if (entryPoint != nullptr) {
        ++lacking().bound;
    } else if (!optional(name)) {
        lacking().names += (lacking().count == 0 ? "" : ", ") + std::string(name);
        ++lacking().count;
    }
}

bool exists(const std::string& file) {
    std::FILE* opened = std::fopen(file.c_str(), "rb");
    if (opened != nullptr) std::fclose(opened);
    return opened != nullptr;
}

// The environment variable's short value for the project's serial-port library.
const char* const serialSetting = "serial";

}  // namespace

// Works from its two arguments alone, without reading the environment or the disk. The null test
// must come first, because strcmp needs a real string. "serial" with an empty folder gives an
// empty name, which FT_Initialise takes as a failed load.
std::string d2xxLibraryFile(const char* setting, const std::string& programFolder) {
    if (setting == nullptr || *setting == '\0') return platform::d2xxLibraryName;
    if (std::strcmp(setting, serialSetting) != 0) return setting;
    if (programFolder.empty()) return std::string();
    return programFolder + platform::serialLibraryFolder + platform::serialLibraryName;
}

FT_STATUS FT_Initialise() {
    if (hFTD2XX != nullptr) {
        status = FT_OK;
        return status;
    }
    // The program's folder is asked for only when it is needed.
    const char* setting = std::getenv("TOLVANE_D2XX");
    const bool serial = d2xxSerialRequested();
    const std::string file = d2xxLibraryFile(setting, serial ? platform::programFolder() : std::string());
    // An empty name would hand back the program itself on some systems.
    std::string why;
    std::string loaded = file;
    hFTD2XX = file.empty() ? nullptr : platform::loadLibrary(file.c_str(), &why);
    // In a build tree the serial-port library lies in a folder of its own.
    std::string built;
    if (hFTD2XX == nullptr && serial && !file.empty()) {
        built = platform::programFolder() + platform::serialLibraryBuildFolder + platform::serialLibraryName;
        std::string whyNot;
        hFTD2XX = platform::loadLibrary(built.c_str(), &whyNot);
        if (hFTD2XX != nullptr) loaded = built;
        // A library that is there but does not load says why (a library
        // it needs is missing); a missing one is only where it was looked for.
        if (!exists(file)) why = exists(built) ? whyNot : std::string();
    }
    if (hFTD2XX == nullptr) {
        const std::string from = setting != nullptr && *setting != '\0' ? " (from TOLVANE_D2XX)" : "";
        if (file.empty())
            loadFailure() = "TOLVANE_D2XX=serial, but the folder of the running program cannot be told";
        else if (serial)
            loadFailure() = why.empty() ? "TOLVANE_D2XX=serial: the project's serial-port library is neither at \"" +
                                              file + "\" nor at \"" + built + "\""
                                        : "TOLVANE_D2XX=serial: the project's serial-port library does not load: " + why;
        else
            loadFailure() = "cannot load the D2XX library \"" + file + "\"" + from + ": " + why;
        status = FT_NOT_SUPPORTED;
        return status;
    }
    loadFailure().clear();
    lacking() = Lacking();
    lacking().file = loaded;
#define LOOK_UP(name) lookUp(lpfn_##name, #name);
    D2XX_ENTRY_POINTS(LOOK_UP)
#undef LOOK_UP
    status = FT_OK;
    return status;
}

// Does nothing when no library is loaded, so a second call does no harm. The last result stays as
// it was, and the cleared handle lets FT_Initialise load afresh.
void FT_Finalise() {
    if (hFTD2XX == nullptr) return;
    platform::freeLibrary(hFTD2XX);
    hFTD2XX = nullptr;
#define FORGET(name) lpfn_##name = nullptr;
    D2XX_ENTRY_POINTS(FORGET)
#undef FORGET
}

FT_STATUS FT_GetLastError() {
    return status;
}

std::string d2xxMissingEntryPoints() {
    const Lacking& found = lacking();
    if (hFTD2XX == nullptr || found.count == 0) return std::string();
    const char* setting = std::getenv("TOLVANE_D2XX");
    const std::string question = setting != nullptr && *setting != '\0' ? "is TOLVANE_D2XX a D2XX library?"
                                                                         : "is it a whole D2XX library?";
    if (found.bound == 0) return "\"" + found.file + "\" has none of the D2XX entry points: " + question;
    return "\"" + found.file + "\" lacks the D2XX entry point" + (found.count == 1 ? " " : "s ") + found.names +
           ": " + question;
}

bool d2xxSerialRequested() {
    const char* setting = std::getenv("TOLVANE_D2XX");
    return setting != nullptr && std::strcmp(setting, serialSetting) == 0;
}

std::string d2xxLoadFailure() {
    return loadFailure();
}

const char* const d2xxOpenFailureExport = "TolvaneSerial_OpenFailure";

std::string d2xxOpenFailure() {
    if (hFTD2XX == nullptr) return std::string();
    typedef FT_STATUS(D2XX_API * Reason)(char*, DWORD);
    const Reason reason = reinterpret_cast<Reason>(platform::findSymbol(hFTD2XX, d2xxOpenFailureExport));
    if (reason == nullptr) return std::string();
    char text[1024] = "";
    if (reason(text, sizeof text) != FT_OK) return std::string();
    text[sizeof text - 1] = '\0';
    return text;
}

bool d2xxIsSerialLibrary() {
    return hFTD2XX != nullptr && platform::findSymbol(hFTD2XX, d2xxOpenFailureExport) != nullptr;
}

std::string d2xxStatusName(FT_STATUS value) {
    static const char* const names[] = {
        "FT_OK", "FT_INVALID_HANDLE", "FT_DEVICE_NOT_FOUND", "FT_DEVICE_NOT_OPENED", "FT_IO_ERROR",
        "FT_INSUFFICIENT_RESOURCES", "FT_INVALID_PARAMETER", "FT_INVALID_BAUD_RATE",
        "FT_DEVICE_NOT_OPENED_FOR_ERASE", "FT_DEVICE_NOT_OPENED_FOR_WRITE", "FT_FAILED_TO_WRITE_DEVICE",
        "FT_EEPROM_READ_FAILED", "FT_EEPROM_WRITE_FAILED", "FT_EEPROM_ERASE_FAILED", "FT_EEPROM_NOT_PRESENT",
        "FT_EEPROM_NOT_PROGRAMMED", "FT_INVALID_ARGS", "FT_NOT_SUPPORTED", "FT_OTHER_ERROR",
        "FT_DEVICE_LIST_NOT_READY",
    };
    // The value is the index, so the names must stay in the numeric order of the status codes,
    // without gaps: 2 gives "FT_DEVICE_NOT_FOUND", while 20, one past the table's end, gives
    // "status 20".
    if (value < sizeof names / sizeof names[0]) return names[value];
    return "status " + std::to_string(value);
}

// A new forwarding function needs its declaration in the header, an entry in D2XX_ENTRY_POINTS and
// a line here; the list entry creates, binds and resets the pointer that the line passes to
// forward.
FT_STATUS D2XX_API FT_ListDevices(PVOID arg1, PVOID arg2, DWORD flags) { return forward(lpfn_FT_ListDevices, arg1, arg2, flags); }
FT_STATUS D2XX_API FT_Open(int deviceNumber, FT_HANDLE* handle) { return forward(lpfn_FT_Open, deviceNumber, handle); }
FT_STATUS D2XX_API FT_OpenEx(PVOID arg1, DWORD flags, FT_HANDLE* handle) { return forward(lpfn_FT_OpenEx, arg1, flags, handle); }
FT_STATUS D2XX_API FT_Close(FT_HANDLE handle) { return forward(lpfn_FT_Close, handle); }
FT_STATUS D2XX_API FT_SetTimeouts(FT_HANDLE handle, ULONG readTimeout, ULONG writeTimeout) { return forward(lpfn_FT_SetTimeouts, handle, readTimeout, writeTimeout); }
FT_STATUS D2XX_API FT_Read(FT_HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesReturned) { return forward(lpfn_FT_Read, handle, buffer, bytesToRead, bytesReturned); }
FT_STATUS D2XX_API FT_Write(FT_HANDLE handle, LPVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten) { return forward(lpfn_FT_Write, handle, buffer, bytesToWrite, bytesWritten); }
FT_STATUS D2XX_API FT_SetBaudRate(FT_HANDLE handle, ULONG baudRate) { return forward(lpfn_FT_SetBaudRate, handle, baudRate); }
FT_STATUS D2XX_API FT_SetDivisor(FT_HANDLE handle, USHORT divisor) { return forward(lpfn_FT_SetDivisor, handle, divisor); }
FT_STATUS D2XX_API FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR wordLength, UCHAR stopBits, UCHAR parity) { return forward(lpfn_FT_SetDataCharacteristics, handle, wordLength, stopBits, parity); }
FT_STATUS D2XX_API FT_SetFlowControl(FT_HANDLE handle, USHORT flowControl, UCHAR xon, UCHAR xoff) { return forward(lpfn_FT_SetFlowControl, handle, flowControl, xon, xoff); }
FT_STATUS D2XX_API FT_SetDtr(FT_HANDLE handle) { return forward(lpfn_FT_SetDtr, handle); }
FT_STATUS D2XX_API FT_ClrDtr(FT_HANDLE handle) { return forward(lpfn_FT_ClrDtr, handle); }
FT_STATUS D2XX_API FT_SetRts(FT_HANDLE handle) { return forward(lpfn_FT_SetRts, handle); }
FT_STATUS D2XX_API FT_ClrRts(FT_HANDLE handle) { return forward(lpfn_FT_ClrRts, handle); }
FT_STATUS D2XX_API FT_SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode) { return forward(lpfn_FT_SetBitMode, handle, mask, mode); }
FT_STATUS D2XX_API FT_GetBitMode(FT_HANDLE handle, PUCHAR mode) { return forward(lpfn_FT_GetBitMode, handle, mode); }
FT_STATUS D2XX_API FT_GetComPortNumber(FT_HANDLE handle, LPLONG comPortNumber) { return forward(lpfn_FT_GetComPortNumber, handle, comPortNumber); }
FT_STATUS D2XX_API FT_Purge(FT_HANDLE handle, ULONG mask) { return forward(lpfn_FT_Purge, handle, mask); }
// Each pointer is tested on its own, so a library without this export still loads and loses only
// this call.
FT_STATUS D2XX_API FT_SetLatencyTimer(FT_HANDLE handle, UCHAR milliseconds) { return forward(lpfn_FT_SetLatencyTimer, handle, milliseconds); }
FT_STATUS D2XX_API FT_SetChars(FT_HANDLE handle, UCHAR event, UCHAR eventEnabled, UCHAR error, UCHAR errorEnabled) { return forward(lpfn_FT_SetChars, handle, event, eventEnabled, error, errorEnabled); }
