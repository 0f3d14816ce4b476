// The D2XX entry points of the serial-port library. Handles are numbers
// this library hands out, checked on every call: an unknown one answers
// FT_INVALID_HANDLE, a null pointer FT_INVALID_PARAMETER. Out-parameters
// are written only on FT_OK (and the counts of FT_Read and FT_Write, which
// say what went through even when the line failed). When and how a
// handle's device is opened is Handle's (handle.h); a handle still open
// when the library is unloaded, or the process exits, is closed then, so
// that its port is put back as it was found.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "d2xx/types.h"
#include "handle.h"
#include "line.h"
#include "ports.h"
#include "resolve.h"
#include "terminal.h"

#if defined(_WIN32) && defined(__i386__)
// Exported from the DLL, and stdcall as D2XX's entry points are (which
// only a 32-bit build tells apart); the names are undecorated at link
// time.
#define SERIAL_EXPORT extern "C" __declspec(dllexport) __attribute__((stdcall))
#elif defined(_WIN32)
#define SERIAL_EXPORT extern "C" __declspec(dllexport)
#endif
#ifndef SERIAL_EXPORT
#define SERIAL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using serial::Handle;
using serial::Line;
using serial::Terminal;

// The handles by number. Numbers start high, so that a stray small integer
// is no handle, and are never given out twice.
std::mutex tableLock;
std::map<std::uintptr_t, std::shared_ptr<Handle>> table;
std::uintptr_t nextNumber = 0x7E570001;

FT_STATUS handOut(FT_STATUS made, std::shared_ptr<Handle> opened, FT_HANDLE* handle) {
    if (made != FT_OK) return made;
    const std::lock_guard<std::mutex> guard(tableLock);
    const std::uintptr_t number = nextNumber++;
    table[number] = std::move(opened);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle is an opaque number
    *handle = reinterpret_cast<FT_HANDLE>(number);
    return FT_OK;
}

// The handle behind a number, held by the caller meanwhile, so that a
// close on another thread cannot pull it away (the port closes when the
// last holder lets go); null when the handle is not open.
std::shared_ptr<Handle> find(FT_HANDLE handle) {
    const std::lock_guard<std::mutex> guard(tableLock);
    const auto found = table.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == table.end() ? nullptr : found->second;
}

// Runs `action` on the handle's line, which is opened first if it is not
// yet. FT_INVALID_HANDLE when the handle is not open; FT_DEVICE_NOT_OPENED
// when its device could not be had.
template <typename Action>
FT_STATUS withTerminal(FT_HANDLE handle, Action action) {
    const std::shared_ptr<Handle> held = find(handle);
    if (held == nullptr) return FT_INVALID_HANDLE;
    Terminal* terminal = held->line();
    if (terminal == nullptr) return FT_DEVICE_NOT_OPENED;
    return action(*terminal);
}

// Runs `change`, a D2XX call's rule (line.h), on the handle's line, and
// has the terminal set the line that results.
template <typename Change>
FT_STATUS changeLine(FT_HANDLE handle, Change change) {
    return withTerminal(handle, [&](Terminal& terminal) { return terminal.changeLine(change); });
}

FT_STATUS listText(std::uintptr_t index, DWORD which, char* buffer) {
    if (buffer == nullptr) return FT_INVALID_PARAMETER;
    if (which != FT_OPEN_BY_SERIAL_NUMBER && which != FT_OPEN_BY_DESCRIPTION) return FT_INVALID_PARAMETER;
    const std::vector<serial::Port> ports = serial::listPorts();
    if (index >= ports.size()) return FT_DEVICE_NOT_FOUND;
    const serial::Port& port = ports[index];
    serial::copyText(which == FT_OPEN_BY_SERIAL_NUMBER ? serial::listedSerial(port) : port.product, buffer);
    return FT_OK;
}

// FT_LIST_ALL: arg1 an array of pointers to buffers, one per port and a
// null one after them; arg2 the count.
FT_STATUS listAll(PVOID arg1, PVOID arg2, DWORD which) {
    if (arg1 == nullptr || arg2 == nullptr) return FT_INVALID_PARAMETER;
    if (which != FT_OPEN_BY_SERIAL_NUMBER && which != FT_OPEN_BY_DESCRIPTION) return FT_INVALID_PARAMETER;
    char** buffers = static_cast<char**>(arg1);
    const std::vector<serial::Port> ports = serial::listPorts();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (buffers[i] == nullptr) return FT_INVALID_PARAMETER;
        serial::copyText(which == FT_OPEN_BY_SERIAL_NUMBER ? serial::listedSerial(ports[i]) : ports[i].product, buffers[i]);
    }
    *static_cast<DWORD*>(arg2) = static_cast<DWORD>(ports.size());
    return FT_OK;
}

}  // namespace

SERIAL_EXPORT FT_STATUS FT_ListDevices(PVOID arg1, PVOID arg2, DWORD flags) {
    if ((flags & FT_LIST_NUMBER_ONLY) != 0) {
        if (arg1 == nullptr) return FT_INVALID_PARAMETER;
        *static_cast<DWORD*>(arg1) = static_cast<DWORD>(serial::listPorts().size());
        return FT_OK;
    }
    const DWORD which = flags & ~static_cast<DWORD>(FT_LIST_BY_INDEX | FT_LIST_ALL);
    // FT_LIST_BY_INDEX takes the index in the pointer argument.
    if ((flags & FT_LIST_BY_INDEX) != 0)
        return listText(reinterpret_cast<std::uintptr_t>(arg1), which, static_cast<char*>(arg2));
    if ((flags & FT_LIST_ALL) != 0) return listAll(arg1, arg2, which);
    return FT_INVALID_PARAMETER;
}

SERIAL_EXPORT FT_STATUS FT_Open(int deviceNumber, FT_HANDLE* handle) {
    if (handle == nullptr) return FT_INVALID_PARAMETER;
    std::shared_ptr<Handle> made;
    const std::vector<serial::Port> ports = serial::listPorts();
    const std::string path = serial::deviceForIndex(ports, deviceNumber);
    if (path.empty())
        serial::setOpenFailure("no serial port has the index " + std::to_string(deviceNumber) + " (the system lists " +
                               std::to_string(ports.size()) + ")");
    const FT_STATUS status = Handle::deferred(path, made);
    return handOut(status, made, handle);
}

SERIAL_EXPORT FT_STATUS FT_OpenEx(PVOID arg1, DWORD flags, FT_HANDLE* handle) {
    if (arg1 == nullptr || handle == nullptr) return FT_INVALID_PARAMETER;
    if (flags != FT_OPEN_BY_SERIAL_NUMBER && flags != FT_OPEN_BY_DESCRIPTION) return FT_INVALID_PARAMETER;
    const char* name = static_cast<const char*>(arg1);
    // A device path needs no list: a port the system does not list as USB
    // (an on-board one, a pseudo-terminal) opens too.
    const std::string path = serial::isDevicePath(name) ? std::string(name)
                                                        : serial::deviceForName(serial::listPorts(), name, flags);
    if (path.empty())
        serial::setOpenFailure(std::string("no serial port has the ") +
                               (flags == FT_OPEN_BY_SERIAL_NUMBER ? "serial number \"" : "product text \"") + name + "\"");
    std::shared_ptr<Handle> made;
    const FT_STATUS status = Handle::opened(path, made);
    return handOut(status, made, handle);
}

// Why the last FT_Open or FT_OpenEx in this process failed, or the first
// use of a handle whose device then did not open: which check refused the
// port, and what it found. An empty text when the last open succeeded.
SERIAL_EXPORT FT_STATUS TolvaneSerial_OpenFailure(char* text, DWORD size) {
    if (text == nullptr || size == 0) return FT_INVALID_PARAMETER;
    const std::string reason = serial::openFailure();
    const std::size_t kept = reason.size() < size ? reason.size() : static_cast<std::size_t>(size) - 1;
    reason.copy(text, kept);
    text[kept] = '\0';
    return FT_OK;
}

SERIAL_EXPORT FT_STATUS FT_Close(FT_HANDLE handle) {
    std::shared_ptr<Handle> closing;
    {
        const std::lock_guard<std::mutex> guard(tableLock);
        const auto found = table.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == table.end()) return FT_INVALID_HANDLE;
        closing = std::move(found->second);
        table.erase(found);
    }
    return FT_OK;  // `closing` closes the port on the way out
}

SERIAL_EXPORT FT_STATUS FT_SetTimeouts(FT_HANDLE handle, ULONG readTimeout, ULONG writeTimeout) {
    return withTerminal(handle, [&](Terminal& terminal) {
        terminal.setTimeouts(readTimeout, writeTimeout);
        return FT_STATUS{FT_OK};
    });
}

SERIAL_EXPORT FT_STATUS FT_Read(FT_HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesReturned) {
    return withTerminal(handle, [&](Terminal& terminal) {
        if (bytesReturned == nullptr || (buffer == nullptr && bytesToRead != 0)) return FT_STATUS{FT_INVALID_PARAMETER};
        return terminal.read(static_cast<unsigned char*>(buffer), bytesToRead, *bytesReturned);
    });
}

SERIAL_EXPORT FT_STATUS FT_Write(FT_HANDLE handle, LPVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten) {
    return withTerminal(handle, [&](Terminal& terminal) {
        if (bytesWritten == nullptr || (buffer == nullptr && bytesToWrite != 0)) return FT_STATUS{FT_INVALID_PARAMETER};
        return terminal.write(static_cast<const unsigned char*>(buffer), bytesToWrite, *bytesWritten);
    });
}

SERIAL_EXPORT FT_STATUS FT_SetBaudRate(FT_HANDLE handle, ULONG baudRate) {
    return changeLine(handle, [&](Line& line) { return serial::setBaudRate(line, baudRate); });
}

SERIAL_EXPORT FT_STATUS FT_SetDivisor(FT_HANDLE handle, USHORT divisor) {
    return changeLine(handle, [&](Line& line) { return serial::setBaudRate(line, serial::divisorRate(divisor)); });
}

SERIAL_EXPORT FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR wordLength, UCHAR stopBits, UCHAR parity) {
    return changeLine(handle,
                      [&](Line& line) { return serial::setDataCharacteristics(line, wordLength, stopBits, parity); });
}

SERIAL_EXPORT FT_STATUS FT_SetFlowControl(FT_HANDLE handle, USHORT flowControl, UCHAR, UCHAR) {
    return changeLine(handle, [&](Line& line) { return serial::setFlowControl(line, flowControl); });
}

// The modem lines: set, or cleared.
static FT_STATUS changeModemLine(FT_HANDLE handle, bool dtr, bool on) {
    return changeLine(handle, [&](Line& line) {
        serial::setModemLine(line, dtr, on);
        return FT_STATUS{FT_OK};
    });
}

SERIAL_EXPORT FT_STATUS FT_SetDtr(FT_HANDLE handle) { return changeModemLine(handle, true, true); }

SERIAL_EXPORT FT_STATUS FT_ClrDtr(FT_HANDLE handle) { return changeModemLine(handle, true, false); }

SERIAL_EXPORT FT_STATUS FT_SetRts(FT_HANDLE handle) { return changeModemLine(handle, false, true); }

SERIAL_EXPORT FT_STATUS FT_ClrRts(FT_HANDLE handle) { return changeModemLine(handle, false, false); }

// The plain serial mode is the only one a serial driver has.
SERIAL_EXPORT FT_STATUS FT_SetBitMode(FT_HANDLE handle, UCHAR, UCHAR mode) {
    return withTerminal(handle, [&](Terminal&) {
        return FT_STATUS{mode == FT_BITMODE_RESET ? FT_OK : FT_NOT_SUPPORTED};
    });
}

// The pins' levels cannot be read through a serial driver.
SERIAL_EXPORT FT_STATUS FT_GetBitMode(FT_HANDLE handle, PUCHAR) {
    return find(handle) == nullptr ? FT_INVALID_HANDLE : FT_NOT_SUPPORTED;
}

// The line is not needed for the COM port number, so the device is not
// opened. Where the system has no such numbers: FT_NOT_SUPPORTED, nothing
// written.
SERIAL_EXPORT FT_STATUS FT_GetComPortNumber(FT_HANDLE handle, LPLONG number) {
    const std::shared_ptr<Handle> held = find(handle);
    if (held == nullptr) return FT_INVALID_HANDLE;
    if (number == nullptr) return FT_INVALID_PARAMETER;
    std::int32_t found = -1;
    const FT_STATUS status = Terminal::comPortNumber(held->path(), found);
    if (status == FT_OK) *number = found;
    return status;
}

SERIAL_EXPORT FT_STATUS FT_Purge(FT_HANDLE handle, ULONG mask) {
    return withTerminal(handle, [&](Terminal& terminal) { return terminal.purge(mask); });
}

SERIAL_EXPORT FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, UCHAR milliseconds) {
    return changeLine(handle, [&](Line& line) { return serial::setLatencyTimer(line, milliseconds); });
}

// Event and error characters are the adapter chip's; no serial driver of
// Linux or macOS hands them on, and Windows's event character only marks
// an event, it ends no read. On Linux an FTDI chip under ftdi_sio takes
// its event character through its usbfs node (Terminal::
// setEventCharacter); elsewhere the device is not opened for it.
SERIAL_EXPORT FT_STATUS FT_SetChars(FT_HANDLE handle, UCHAR event, UCHAR eventEnabled, UCHAR, UCHAR) {
#ifdef __linux__
    return withTerminal(handle, [&](Terminal& terminal) { return terminal.setEventCharacter(event, eventEnabled != 0); });
#else
    (void)event;
    (void)eventEnabled;
    return find(handle) == nullptr ? FT_INVALID_HANDLE : FT_NOT_SUPPORTED;
#endif
}
