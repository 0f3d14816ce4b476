// The run-time binding of the D2XX library.
//
// The program is not linked against the library: FT_Initialise loads it by
// file name and looks up each entry point by its export name. The file is
// the platform's D2XX library, found by the system's normal search, unless
// the environment variable TOLVANE_D2XX names another (see
// d2xxLibraryFile). The rest of
// the program calls the forwarding functions below exactly as it would call
// the library itself. A forwarding function whose entry point is missing
// (library absent, or a library without that export) answers
// FT_NOT_SUPPORTED without calling anything and without touching its
// out-parameters, so a caller's presets stay as they were.
//
// FT_GetLastError returns the result of the most recent forwarding call, or
// of FT_Initialise when no forwarding call came after it.
#ifndef TOLVANE_D2XX_H
#define TOLVANE_D2XX_H

#include <string>

#include "d2xx/types.h"

/// The library file that FT_Initialise loads for the TOLVANE_D2XX value
/// `setting` (null when the variable is unset): unset or empty, the
/// platform's D2XX library name; "serial", the project's serial-port
/// library in ../lib/tolvane/ from `programFolder`, the running program's
/// folder (empty, when that is unknown: then nothing is loaded; where it
/// is not, FT_Initialise also looks in the build tree's folder of it); any
/// other value, that file as it stands.
std::string d2xxLibraryFile(const char* setting, const std::string& programFolder);

/// Loads the library that d2xxLibraryFile names for this process's
/// TOLVANE_D2XX and binds every entry point. FT_OK, or
/// FT_NOT_SUPPORTED when the library cannot be loaded. Loading again while
/// loaded changes nothing but the last result.
FT_STATUS FT_Initialise();

/// Unloads the library, if loaded, and forgets every entry point, so that a
/// later call answers FT_NOT_SUPPORTED instead of jumping into freed code.
void FT_Finalise();

/// The result of the most recent forwarding call or of FT_Initialise.
FT_STATUS FT_GetLastError();

/// Why the last FT_Initialise loaded no library, for a line on standard
/// error: the file it tried (and where its name came from) and the
/// loader's own reason. Empty after a load that succeeded.
std::string d2xxLoadFailure();

/// True when TOLVANE_D2XX asks for the project's serial-port library.
bool d2xxSerialRequested();

/// When the loaded library lacks entry points that the program calls (a
/// library that is no D2XX library, or only part of one): which ones, in
/// a line for standard error. Empty when it has them all, or none is
/// loaded. The optional ones (FT_SetLatencyTimer, FT_SetChars,
/// FT_GetComPortNumber) and those never called do not count.
std::string d2xxMissingEntryPoints();

/// The name of the optional export through which a library tells why its
/// last FT_Open or FT_OpenEx failed (the project's serial-port library has
/// it; FTDI's has not). Signature: FT_STATUS D2XX_API (char* text, DWORD
/// size), which copies the reason, NUL-terminated and cut to `size`, and
/// leaves an empty text when it has none.
extern const char* const d2xxOpenFailureExport;

/// The loaded library's reason for its last failed open, through that
/// export; empty when the library has no such export or no reason.
std::string d2xxOpenFailure();

/// True when the loaded library is the project's serial-port library,
/// told by that export.
bool d2xxIsSerialLibrary();

/// The name of a D2XX status ("FT_DEVICE_NOT_FOUND"); "status N" for a
/// value without one.
std::string d2xxStatusName(FT_STATUS status);

// The forwarding functions, in the order in which FT_Initialise looks them up.
FT_STATUS D2XX_API FT_ListDevices(PVOID arg1, PVOID arg2, DWORD flags);
FT_STATUS D2XX_API FT_Open(int deviceNumber, FT_HANDLE* handle);
FT_STATUS D2XX_API FT_OpenEx(PVOID arg1, DWORD flags, FT_HANDLE* handle);
FT_STATUS D2XX_API FT_Close(FT_HANDLE handle);
FT_STATUS D2XX_API FT_SetTimeouts(FT_HANDLE handle, ULONG readTimeout, ULONG writeTimeout);
FT_STATUS D2XX_API FT_Read(FT_HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesReturned);
FT_STATUS D2XX_API FT_Write(FT_HANDLE handle, LPVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten);
FT_STATUS D2XX_API FT_SetBaudRate(FT_HANDLE handle, ULONG baudRate);
FT_STATUS D2XX_API FT_SetDivisor(FT_HANDLE handle, USHORT divisor);
FT_STATUS D2XX_API FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR wordLength, UCHAR stopBits, UCHAR parity);
FT_STATUS D2XX_API FT_SetFlowControl(FT_HANDLE handle, USHORT flowControl, UCHAR xon, UCHAR xoff);
FT_STATUS D2XX_API FT_SetDtr(FT_HANDLE handle);
FT_STATUS D2XX_API FT_ClrDtr(FT_HANDLE handle);
FT_STATUS D2XX_API FT_SetRts(FT_HANDLE handle);
FT_STATUS D2XX_API FT_ClrRts(FT_HANDLE handle);
FT_STATUS D2XX_API FT_SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode);
FT_STATUS D2XX_API FT_GetBitMode(FT_HANDLE handle, PUCHAR mode);
FT_STATUS D2XX_API FT_GetComPortNumber(FT_HANDLE handle, LPLONG comPortNumber);
FT_STATUS D2XX_API FT_Purge(FT_HANDLE handle, ULONG mask);
/// How long the adapter holds a short reply before sending it on, 2 to 255
/// ms. Older libraries lack it; then it answers FT_NOT_SUPPORTED like any
/// missing entry point, and the adapter keeps its own timer.
FT_STATUS D2XX_API FT_SetLatencyTimer(FT_HANDLE handle, UCHAR milliseconds);
/// The event character (`event`, taken when `eventEnabled` is non-zero):
/// the adapter sends what it holds at once when that byte arrives, unless
/// it is the first byte it holds. The error character is the byte put in
/// place of one received with a line error (when `errorEnabled`). Optional
/// like FT_SetLatencyTimer.
FT_STATUS D2XX_API FT_SetChars(FT_HANDLE handle, UCHAR event, UCHAR eventEnabled, UCHAR error,
                               UCHAR errorEnabled);

#endif  // TOLVANE_D2XX_H
