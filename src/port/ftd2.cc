// Port-name resolution, line set-up and closing of the serial port.
#include "port/ftd2.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/usb-adapters.h"

namespace {

// Reads `text` as a decimal number that must fill it to its end; the empty
// text reads as 0, as strtoul leaves it.
bool readsWhollyAsNumber(const char* text, unsigned long& value) {
    char* end = nullptr;
    value = std::strtoul(text, &end, 10);
    return *end == '\0';
}

bool startsWithIgnoringCase(const char* text, const char* prefix, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '\0') return false;
        if (std::toupper(static_cast<unsigned char>(text[i])) !=
            std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

bool openNamed(const char* name, FT_HANDLE& handle, std::string& problem);

// Opens the adapter at USB port `port` ("1-1.4"), found just before the
// open: with FTDI's library the device at its location ID, with the
// serial-port library the serial port that a driver made of it. Where the
// system gives no location ID (Windows), FTDI's library too opens the
// serial port, a COM port that it finds by number. False when none opens;
// `problem` then says why when the system did.
bool openAtUsbPort(const std::string& port, FT_HANDLE& handle, std::string& problem) {
    platform::UsbPort found;
    if (!platform::findUsbPort("/sys", port, found, problem)) return false;
    if (!d2xxIsSerialLibrary() && found.location != 0) {
        // FT_OPEN_BY_LOCATION takes the location ID in the pointer argument.
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        PVOID location = reinterpret_cast<PVOID>(static_cast<std::uintptr_t>(found.location));
        return FT_OpenEx(location, FT_OPEN_BY_LOCATION, &handle) == FT_OK;
    }
    if (found.tty.empty()) {
        problem = "the USB device at port " + port + " has no serial port: no driver made one of it";
        return false;
    }
    return openNamed(found.tty.c_str(), handle, problem);
}

// Opens the adapter that `name` names into `handle`; false when none opens.
bool openNamed(const char* name, FT_HANDLE& handle, std::string& problem) {
    // "usb:" and a USB port: no serial number starts so.
    static const char USB_PREFIX[] = "usb:";
    if (std::strncmp(name, USB_PREFIX, sizeof USB_PREFIX - 1) == 0)
        return openAtUsbPort(name + sizeof USB_PREFIX - 1, handle, problem);

    static const char PREFIX[] = "COM";
    const std::size_t prefixLength = 3;
    unsigned long value = 0;

    // A name that reads wholly as a number is a device index and nothing else.
    // One beyond an int (also a negative one, which strtoul wraps) names no
    // device, on every platform alike, rather than whatever it narrows to.
    if (readsWhollyAsNumber(name, value))
        return value <= static_cast<unsigned long>(INT_MAX) && FT_Open(static_cast<int>(value), &handle) == FT_OK;

    // "COM" and a number: the adapter whose COM port has that number.
    // A number beyond a LONG can be no adapter's port. A library that
    // answers FT_NOT_SUPPORTED for one device has no COM port numbers at
    // all, so the search stops there rather than open every other device.
    if (startsWithIgnoringCase(name, PREFIX, prefixLength) &&
        readsWhollyAsNumber(name + prefixLength, value) && value <= 0x7FFFFFFFul) {
        const LONG wanted = static_cast<LONG>(value);
        DWORD count = 0;
        FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
        for (int index = 0; index < static_cast<int>(count); ++index) {
            bool unnumbered = false;
            const LONG port = FTD2::comPortOf(index, &unnumbered);
            if (unnumbered) break;
            if (port == wanted && FT_Open(index, &handle) == FT_OK) return true;
        }
    }

    // Anything else, and a COM name that no adapter has: a serial number.
    return FT_OpenEx(const_cast<char*>(name), FT_OPEN_BY_SERIAL_NUMBER, &handle) == FT_OK;
}

}  // namespace

// The adapter holds a reply shorter than its USB packet until its latency
// timer runs out (16 ms by default). Every block waits for its short reply,
// so the lowest value the library takes keeps a write close to the wire's
// time.
const UCHAR FTD2::latencyTimer;

FTD2::FTD2() : handle(nullptr), pinMask(0), timeout(0), speedResult(FT_OK), latencyResult(FT_OK) {
    FT_Initialise();
}

FTD2::~FTD2() {
    close();
    FT_Finalise();
}

bool FTD2::open(const char* name, SPEED speed, MODE mode, FLOW flow, unsigned int timeout) {
    openProblem.clear();
    if (!openNamed(name, handle, openProblem)) return false;
    return setUpLine(speed, mode, flow, timeout);
}

// The program knows one value of each line setting: 1,000,000 baud, 8N1,
// RTS and DTR asserted without flow control, and a short latency timer.
// Every result is ignored: a call that fails leaves the line as it was in
// that respect (a library without FT_SetLatencyTimer keeps its default);
// those of the speed and the latency timer are kept for a warning.
// One answer is not: a library that opens its device on the first call
// that needs the line (the serial-port library, for a device index) can
// only tell there that another program holds the port. FT_DEVICE_NOT_OPENED
// from the first call is a port that did not open; the handle stays until
// `close` or the destructor, and FT_GetLastError keeps that status.
bool FTD2::setUpLine(SPEED, MODE, FLOW, unsigned int timeout) {
    speedResult = FT_SetDivisor(handle, 3);
    if (speedResult == FT_DEVICE_NOT_OPENED) return false;
    this->timeout = timeout;
    FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
    FT_SetRts(handle);
    FT_SetDtr(handle);
    FT_SetTimeouts(handle, timeout, timeout);
    FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX);
    FT_SetBitMode(handle, pinMask, FT_BITMODE_RESET);
    latencyResult = FT_SetLatencyTimer(handle, latencyTimer);
    return true;
}

void FTD2::close() {
    if (handle == nullptr) return;
    FT_HANDLE taken = handle;
    handle = nullptr;
    FT_Close(taken);
}

LONG FTD2::comPortOf(int index, bool* unnumbered) {
    LONG port = -1;
    bool noNumbers = false;
    FT_HANDLE temporary = nullptr;
    if (FT_Open(index, &temporary) == FT_OK) {
        noNumbers = FT_GetComPortNumber(temporary, &port) == FT_NOT_SUPPORTED;
        FT_Close(temporary);
    }
    if (unnumbered != nullptr) *unnumbered = noNumbers;
    return port;
}
