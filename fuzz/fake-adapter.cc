/*
 * Plays the D2XX library in process: load hands out a token, symbol turns entry point names into
 * the functions below, and those act on the one Adapter that adapter() returns. A handle is the
 * address of a slot in the adapter's port array, which is how a call finds its port and its device
 * number. Reads, writes, purges and the event character go on to the node, which decides the
 * counts. A run goes reset, load, symbol, device calls, unload; reset may not come while the
 * library is still loaded.
 */
#include "fake-adapter.h"

#include <cstdint>
#include <cstring>

#include "check.h"
#include "d2xx/types.h"

namespace fake {

namespace {

char libraryToken;

Adapter::Port& openPort(FT_HANDLE handle) {
    // The lookup compares addresses and never reads through the handle, so a stray value ends in
    // the check and not in a bad access.
    Adapter::Port* port = adapter().port(handle);
    FUZZ_CHECK(port != nullptr && port->open, "a D2XX call on a handle that is not open");
    return *port;
}

FT_STATUS D2XX_API listDevices(PVOID arg1, PVOID arg2, DWORD flags) {
    const Setup& setup = adapter().setup();
    if (flags == FT_LIST_NUMBER_ONLY) {
        FUZZ_CHECK(arg1 != nullptr, "FT_ListDevices counts into a DWORD");
        *static_cast<DWORD*>(arg1) = setup.devices;
        return FT_OK;
    }
    // With the index bit taken out, only the kind of text remains; serial number and description
    // together, or neither, are refused.
    const DWORD which = flags & ~FT_LIST_BY_INDEX;
    if ((flags & FT_LIST_BY_INDEX) == 0 || (which != FT_OPEN_BY_SERIAL_NUMBER && which != FT_OPEN_BY_DESCRIPTION))
        return FT_INVALID_PARAMETER;
    // In this mode arg1 is the device index itself, not an address.
    const std::uintptr_t index = reinterpret_cast<std::uintptr_t>(arg1);
    if (index >= setup.devices) return FT_DEVICE_NOT_FOUND;
    const std::string& text = which == FT_OPEN_BY_SERIAL_NUMBER ? setup.serial[index] : setup.description[index];
    // The library fills up to 64 bytes; a text of 64 leaves no room for a NUL.
    char* out = static_cast<char*>(arg2);
    std::memcpy(out, text.data(), text.size());
    if (text.size() < 64) out[text.size()] = '\0';
    return FT_OK;
}

FT_STATUS D2XX_API open(int deviceNumber, FT_HANDLE* handle) {
    const Setup& setup = adapter().setup();
    if (deviceNumber < 0 || static_cast<unsigned>(deviceNumber) >= setup.devices || !setup.opens[deviceNumber])
        return FT_DEVICE_NOT_FOUND;
    void* chosen = adapter().handleOf(static_cast<unsigned>(deviceNumber));
    Adapter::Port* port = adapter().port(chosen);
    if (port->open) return FT_DEVICE_NOT_OPENED;  // a device opens once at a time
    *port = Adapter::Port();
    // The slot was wiped just before, so a read time-out set under an earlier open does not carry
    // over.
    port->open = true;
    adapter().markOpened();
    *handle = chosen;
    return FT_OK;
}

FT_STATUS D2XX_API openEx(PVOID arg1, DWORD flags, FT_HANDLE* handle) {
    if (flags != FT_OPEN_BY_SERIAL_NUMBER) return FT_INVALID_PARAMETER;
    const char* wanted = static_cast<const char*>(arg1);
    const Setup& setup = adapter().setup();
    for (unsigned i = 0; i < setup.devices; ++i) {
        const std::string& serial = setup.serial[i];
        // The name ends at the first NUL, as a C string would; without one, find gives npos and
        // the whole serial is taken.
        const std::string name = serial.substr(0, serial.find('\0'));
        // The first match decides: if two devices share a serial and the lower one is already
        // open, the caller gets FT_DEVICE_NOT_OPENED and the second is not tried.
        if (name == wanted) return open(static_cast<int>(i), handle);
    }
    return FT_DEVICE_NOT_FOUND;
}

FT_STATUS D2XX_API close(FT_HANDLE handle) {
    openPort(handle).open = false;
    return FT_OK;
}

FT_STATUS D2XX_API setTimeouts(FT_HANDLE handle, ULONG readTimeout, ULONG) {
    openPort(handle).readTimeout = readTimeout;
    return FT_OK;
}

FT_STATUS D2XX_API read(FT_HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesReturned) {
    const Adapter::Port& port = openPort(handle);
    // When the setup withholds FT_SetTimeouts the host cannot set one, so the check is dropped.
    if (adapter().has("FT_SetTimeouts"))
        FUZZ_CHECK(port.readTimeout == 1000, "reads only after the read time-out is set to 1000 ms");
    FUZZ_CHECK(bytesReturned != nullptr, "FT_Read reports its count");
    *bytesReturned = adapter().node.read(static_cast<std::uint8_t*>(buffer), bytesToRead);
    // A time-out is FT_OK too; only the count, 0 then, tells the host.
    return FT_OK;
}

FT_STATUS D2XX_API write(FT_HANDLE handle, LPVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten) {
    openPort(handle);
    FUZZ_CHECK(bytesWritten != nullptr, "FT_Write reports its count");
    *bytesWritten = adapter().node.write(static_cast<const std::uint8_t*>(buffer), bytesToWrite);
    // The status stays FT_OK even when the node reports one byte fewer or more than the frame has.
    return FT_OK;
}

FT_STATUS D2XX_API purge(FT_HANDLE handle, ULONG mask) {
    openPort(handle);
    adapter().node.purge((mask & FT_PURGE_RX) != 0, (mask & FT_PURGE_TX) != 0);
    return FT_OK;
}

FT_STATUS D2XX_API getComPortNumber(FT_HANDLE handle, LPLONG comPortNumber) {
    openPort(handle);
    // Handles are slot addresses, so the difference is the device number: the third slot gives 2,
    // and comPort[2] is 5 by default.
    const std::size_t index = static_cast<std::size_t>(adapter().port(handle) - adapter().port(adapter().handleOf(0)));
    *comPortNumber = adapter().setup().comPort[index];
    return FT_OK;
}

// The line set-up calls: the fake only checks the handle, and hands the
// event character on to the node, which checks when it comes.
FT_STATUS D2XX_API setBaudRate(FT_HANDLE handle, ULONG) { openPort(handle); return FT_OK; }
FT_STATUS D2XX_API setDivisor(FT_HANDLE handle, USHORT) { openPort(handle); return FT_OK; }
FT_STATUS D2XX_API setDataCharacteristics(FT_HANDLE handle, UCHAR, UCHAR, UCHAR) { openPort(handle); return FT_OK; }
FT_STATUS D2XX_API setFlowControl(FT_HANDLE handle, USHORT, UCHAR, UCHAR) { openPort(handle); return FT_OK; }
FT_STATUS D2XX_API setDtr(FT_HANDLE handle) { openPort(handle); return FT_OK; }
FT_STATUS D2XX_API clrDtr(FT_HANDLE handle) { openPort(handle); return FT_OK; }
FT_STATUS D2XX_API setRts(FT_HANDLE handle) { openPort(handle); return FT_OK; }
FT_STATUS D2XX_API clrRts(FT_HANDLE handle) { openPort(handle); return FT_OK; }
FT_STATUS D2XX_API setBitMode(FT_HANDLE handle, UCHAR, UCHAR) { openPort(handle); return FT_OK; }
FT_STATUS D2XX_API getBitMode(FT_HANDLE handle, PUCHAR mode) { openPort(handle); *mode = 0; return FT_OK; }
FT_STATUS D2XX_API setLatencyTimer(FT_HANDLE handle, UCHAR) { openPort(handle); return FT_OK; }

FT_STATUS D2XX_API setChars(FT_HANDLE handle, UCHAR event, UCHAR eventEnabled, UCHAR error, UCHAR errorEnabled) {
    openPort(handle);
    adapter().node.setChars(fake::CharsCall{event, eventEnabled, error, errorEnabled});
    return FT_OK;
}

struct EntryPoint {
    const char* name;
    void* function;
};

// Function pointers go out as void*, as a real loader hands them out.
template <typename Function>
void* untyped(Function* function) { return reinterpret_cast<void*>(function); }

// The casts hide the signatures from the compiler, so each function must match its D2XX prototype
// exactly. entryPointName numbers the entries by their place here, so moving one changes what an
// index means.
const EntryPoint entryPoints[] = {
    {"FT_ListDevices", untyped(listDevices)},
    {"FT_Open", untyped(open)},
    {"FT_OpenEx", untyped(openEx)},
    {"FT_Close", untyped(close)},
    {"FT_SetTimeouts", untyped(setTimeouts)},
    {"FT_Read", untyped(read)},
    {"FT_Write", untyped(write)},
    {"FT_SetBaudRate", untyped(setBaudRate)},
    {"FT_SetDivisor", untyped(setDivisor)},
    {"FT_SetDataCharacteristics", untyped(setDataCharacteristics)},
    {"FT_SetFlowControl", untyped(setFlowControl)},
    {"FT_SetDtr", untyped(setDtr)},
    {"FT_ClrDtr", untyped(clrDtr)},
    {"FT_SetRts", untyped(setRts)},
    {"FT_ClrRts", untyped(clrRts)},
    {"FT_SetBitMode", untyped(setBitMode)},
    {"FT_GetBitMode", untyped(getBitMode)},
    {"FT_GetComPortNumber", untyped(getComPortNumber)},
    {"FT_Purge", untyped(purge)},
    {"FT_SetLatencyTimer", untyped(setLatencyTimer)},
    {"FT_SetChars", untyped(setChars)},
};

}  // namespace

const char* entryPointName(unsigned index) {
    const unsigned count = sizeof entryPoints / sizeof entryPoints[0];
    return index < count ? entryPoints[index].name : nullptr;
}

// Clears the slots, so a handle from the run before counts as closed. The node is left alone and
// has its own reset.
void Adapter::reset(const Setup& setup) {
    FUZZ_CHECK(!loaded_, "the library is unloaded before the next run");
    setup_ = setup;
    // The per-device arrays hold maxDevices entries and the loops run to devices, so a setup
    // asking for 12 is cut to 8.
    if (setup_.devices > maxDevices) setup_.devices = maxDevices;
    for (Port& port : ports_) port = Port();
    opened_ = false;
}

// The slots and the loaded and opened flags keep their values, so openHandles still answers
// afterwards.
void Adapter::release() {
    setup_ = Setup();
    node.release();
}

void* Adapter::load(const char* name) {
    FUZZ_CHECK(!loaded_, "the library is loaded once");
    FUZZ_CHECK(name != nullptr && std::strcmp(name, "libftd2xx.so") == 0, "the library is loaded by its file name");
    if (!setup_.libraryPresent) return nullptr;
    loaded_ = true;
    return &libraryToken;
}

void* Adapter::symbol(void* library, const char* name) const {
    FUZZ_CHECK(loaded_ && library == &libraryToken, "entry points are looked up in the loaded library");
    if (!has(name)) return nullptr;
    for (const EntryPoint& entry : entryPoints)
        if (std::strcmp(entry.name, name) == 0) return entry.function;
    return nullptr;
}

void Adapter::unload(void* library) {
    FUZZ_CHECK(loaded_ && library == &libraryToken, "only the loaded library is unloaded");
    // Ports are not closed here, so openHandles still counts any handle the host left open.
    loaded_ = false;
}

bool Adapter::has(const char* entryPoint) const {
    return setup_.withheld == nullptr || std::strcmp(setup_.withheld, entryPoint) != 0;
}

unsigned Adapter::openHandles() const {
    unsigned count = 0;
    for (const Port& port : ports_) count += port.open ? 1 : 0;
    return count;
}

Adapter::Port* Adapter::port(void* handle) {
    for (Port& candidate : ports_)
        if (handle == &candidate) return &candidate;
    return nullptr;
}

Adapter& adapter() {
    static Adapter instance;
    return instance;
}

}  // namespace fake
