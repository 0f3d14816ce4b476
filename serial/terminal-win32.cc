// Terminal on Windows: one COM port through the Win32 communications API
// (CreateFileW, SetCommState, SetCommTimeouts, ReadFile and WriteFile,
// PurgeComm, EscapeCommFunction). terminal.h takes only d2xx/values.h, so
// this file has <windows.h> beside it.
#include "terminal.h"

#include <windows.h>

#include <utility>

#include "platform/utf16.h"
#include "resolve.h"
#include "trace.h"

namespace serial {

namespace {

// The system's text for an error code, without its full stop and line
// end, lower-case at its start as the reasons are; the code where the
// system has no text.
std::string systemText(DWORD error) {
    wchar_t* message = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text = length > 0 && message != nullptr ? platform::utf8OfWide(message) : std::string();
    if (message != nullptr) LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (text.empty()) return "error " + std::to_string(error);
    if (text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] < 'A' || text[1] > 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// Why CreateFileW refused the port.
std::string openRefusal(const std::string& path, DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return path + " is in use by another program (access denied)";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return path + ": no such port";
    default: return path + " did not open: " + systemText(error);
    }
}

HANDLE handleOf(void* handle) { return static_cast<HANDLE>(handle); }

// The DCB of `line` over `base`. D2XX's stop bits and parities are not the
// DCB's numbers for all values, so each is spelled out.
DCB dcbOf(const DCB& base, const Line& line) {
    DCB dcb = base;
    dcb.BaudRate = line.baud;
    dcb.ByteSize = line.dataBits;
    dcb.StopBits = line.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    switch (line.parity) {
    case Parity::None: dcb.Parity = NOPARITY; break;
    case Parity::Odd: dcb.Parity = ODDPARITY; break;
    case Parity::Even: dcb.Parity = EVENPARITY; break;
    case Parity::Mark: dcb.Parity = MARKPARITY; break;
    case Parity::Space: dcb.Parity = SPACEPARITY; break;
    }
    dcb.fParity = line.parity != Parity::None;
    // The modem lines as set (SetCommState takes the line control with
    // the rest, so they are kept in it); RTS under hardware flow control
    // is the driver's.
    if (line.dtr != Level::AsFound) dcb.fDtrControl = line.dtr == Level::On ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    if (line.flow == Flow::RtsCts) {
        dcb.fOutxCtsFlow = TRUE;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    } else {
        dcb.fOutxCtsFlow = FALSE;
        if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) dcb.fRtsControl = RTS_CONTROL_ENABLE;
        if (line.rts != Level::AsFound)
            dcb.fRtsControl = line.rts == Level::On ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    }
    return dcb;
}

// What the driver reports of a line: its rate and format, its flow
// control. The levels of DTR and RTS are not reported on Windows.
Line lineOf(const DCB& dcb, const Line& set) {
    Line taken = set;
    taken.baud = dcb.BaudRate;
    taken.dataBits = dcb.ByteSize;
    taken.stopBits = dcb.StopBits == TWOSTOPBITS ? 2 : 1;
    switch (dcb.Parity) {
    case ODDPARITY: taken.parity = Parity::Odd; break;
    case EVENPARITY: taken.parity = Parity::Even; break;
    case MARKPARITY: taken.parity = Parity::Mark; break;
    case SPACEPARITY: taken.parity = Parity::Space; break;
    default: taken.parity = Parity::None; break;
    }
    taken.flow = dcb.fOutxCtsFlow ? Flow::RtsCts : Flow::None;
    taken.dtr = Level::AsFound;
    taken.rts = Level::AsFound;
    taken.latency = 0;
    return taken;
}

}  // namespace

// The port's settings as the open found them, and the DCB as it is now.
struct Terminal::Settings {
    DCB found{};
    COMMTIMEOUTS foundTimeouts{};
    DCB now{};
};

// A COM port's name or a path in the device namespace (whether the port
// is held shows only when it is opened); no other name is a port here.
FT_STATUS Terminal::checkFree(const std::string& path, std::string& reason) {
    if (!windowsDevicePath(path).empty()) {
        trace(path, "a COM port's name, or a path in the device namespace");
        return FT_OK;
    }
    reason = path + " is no COM port name (COM1 to COM255, or \\\\.\\COM7)";
    return FT_DEVICE_NOT_OPENED;
}

// The number in the port's name, COM7 or \\.\COM7, without opening it.
FT_STATUS Terminal::comPortNumber(const std::string& path, std::int32_t& number) {
    const std::int32_t found = comPortNumberOf(path);
    if (found < 0) return FT_NOT_SUPPORTED;
    number = found;
    return FT_OK;
}

FT_STATUS Terminal::open(const std::string& path, std::unique_ptr<Terminal>& opened, std::string& reason) {
    if (checkFree(path, reason) != FT_OK) return FT_DEVICE_NOT_OPENED;
    std::wstring name;
    if (!platform::wideOfUtf8(windowsDevicePath(path), name)) {
        reason = path + " is no COM port name";
        return FT_DEVICE_NOT_OPENED;
    }
    // No sharing: a port that another program has open answers
    // ERROR_ACCESS_DENIED, and none can open it while this one has it.
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = openRefusal(path, GetLastError());
        return FT_DEVICE_NOT_OPENED;
    }
    trace(path, "opened, for this process alone");
    std::unique_ptr<Settings> settings(new Settings);
    settings->found.DCBlength = sizeof(DCB);
    // A file or a device that is no COM port has no communications state.
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_CHAR || !GetCommState(handle, &settings->found) ||
        !GetCommTimeouts(handle, &settings->foundTimeouts)) {
        CloseHandle(handle);
        reason = path + " is not a COM port (" +
                 (type == FILE_TYPE_DISK   ? "a file"
                  : type == FILE_TYPE_PIPE ? "a pipe"
                                           : "a device without a communications state") +
                 ")";
        return FT_DEVICE_NOT_OPENED;
    }
    trace(path, "saved: its communications state and time-outs");

    // Binary, no flow control of any kind, no character replaced or
    // dropped, errors not ending I/O; the modem lines stay as the driver
    // has them, unless a handshake drove them. The line itself (9600 baud
    // 8N1) is setLine's.
    DCB base = settings->found;
    base.fBinary = TRUE;
    base.fOutxDsrFlow = FALSE;
    if (base.fDtrControl == DTR_CONTROL_HANDSHAKE) base.fDtrControl = DTR_CONTROL_ENABLE;
    if (base.fRtsControl == RTS_CONTROL_HANDSHAKE || base.fRtsControl == RTS_CONTROL_TOGGLE)
        base.fRtsControl = RTS_CONTROL_ENABLE;
    base.fDsrSensitivity = FALSE;
    base.fTXContinueOnXoff = TRUE;
    base.fOutX = FALSE;
    base.fInX = FALSE;
    base.fErrorChar = FALSE;
    base.fNull = FALSE;
    base.fAbortOnError = FALSE;
    settings->now = base;
    std::unique_ptr<Terminal> port(new Terminal(handle, path, std::move(settings)));
    std::string refused;
    if (port->setLine(Line(), refused) != FT_OK) {
        reason = path + " did not take the settings of a port just opened (9600 baud 8N1): " + refused;
        return FT_DEVICE_NOT_OPENED;
    }
    // Reads and writes without limit, as an adapter just opened.
    if (port->applyTimeouts() != FT_OK) {
        reason = path + " did not take the time-outs of a port just opened: " + systemText(GetLastError());
        return FT_DEVICE_NOT_OPENED;
    }
    PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    DWORD errors = 0;
    ClearCommError(handle, &errors, nullptr);
    opened = std::move(port);
    return FT_OK;
}

Terminal::Terminal(void* handle, std::string path, std::unique_ptr<Settings> settings)
    : path_(std::move(path)), handle_(handle), settings_(std::move(settings)) {}

// The port goes back to the settings it had: line, modem line control and
// time-outs.
Terminal::~Terminal() {
    const HANDLE handle = handleOf(handle_);
    SetCommState(handle, &settings_->found);
    SetCommTimeouts(handle, &settings_->foundTimeouts);
    CloseHandle(handle);
    trace(path_, "closed, put back as found");
}

// The whole DCB at once, the modem lines that change through
// EscapeCommFunction as well; then the state that the driver reports.
FT_STATUS Terminal::setLine(const Line& wanted, std::string& refused) {
    refused.clear();
    // A COM port driver's latency is a driver setting (for FTDI's, in the
    // Device Manager), not a program's.
    if (wanted.latency != line_.latency) {
        refused = "a COM port's latency is its driver's setting";
        trace(path_, "refused " + describe(wanted) + ": " + refused);
        return FT_NOT_SUPPORTED;
    }
    const HANDLE handle = handleOf(handle_);
    DCB dcb = dcbOf(settings_->now, wanted);
    trace(path_, "set " + describe(wanted));
    FT_STATUS status = FT_OK;
    if (!SetCommState(handle, &dcb)) {
        refused = "the driver refused the state: " + systemText(GetLastError());
        status = wanted.baud != line_.baud ? FT_INVALID_BAUD_RATE : FT_IO_ERROR;
    }
    for (const bool dtr : {true, false}) {
        const Level level = dtr ? wanted.dtr : wanted.rts;
        if (status != FT_OK || level == Level::AsFound || level == (dtr ? line_.dtr : line_.rts)) continue;
        const DWORD function = dtr ? (level == Level::On ? SETDTR : CLRDTR) : (level == Level::On ? SETRTS : CLRRTS);
        // A port without modem lines (Wine's on a pseudo-terminal) has
        // nothing to set, as on the other systems.
        if (!EscapeCommFunction(handle, function) && GetLastError() != ERROR_NOT_SUPPORTED) {
            refused = std::string(dtr ? "DTR" : "RTS") + " could not be set: " + systemText(GetLastError());
            status = FT_IO_ERROR;
        }
    }
    if (status == FT_OK) {
        DCB now{};
        now.DCBlength = sizeof(DCB);
        if (GetCommState(handle, &now)) {
            const Line taken = lineOf(now, wanted);
            status = judge(wanted, taken, refused);
            trace(path_, "read back " + describe(taken) + (refused.empty() ? std::string() : ": " + refused));
            if (status != FT_OK)
                refused = "the driver set " + std::to_string(taken.baud) + " baud for " + std::to_string(wanted.baud);
        }
    }
    if (status != FT_OK) {
        trace(path_, "refused: " + refused + "; back to " + describe(line_));
        SetCommState(handle, &settings_->now);
        return status;
    }
    settings_->now = dcb;
    line_ = wanted;
    return FT_OK;
}

void Terminal::setTimeouts(std::uint32_t readMilliseconds, std::uint32_t writeMilliseconds) {
    readTimeout_ = readMilliseconds;
    writeTimeout_ = writeMilliseconds;
    applyTimeouts();
}

// A read waits for all the bytes asked for, at most the read time-out from
// its start (no interval limit); 0 everywhere waits without limit. Writes
// likewise.
FT_STATUS Terminal::applyTimeouts() {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = readTimeout_;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = writeTimeout_;
    return SetCommTimeouts(handleOf(handle_), &timeouts) ? FT_OK : FT_IO_ERROR;
}

FT_STATUS Terminal::read(unsigned char* buffer, std::uint32_t wanted, std::uint32_t& got) {
    got = 0;
    if (wanted == 0) return FT_OK;
    DWORD count = 0;
    const BOOL done = ReadFile(handleOf(handle_), buffer, wanted, &count, nullptr);
    got = count;
    return done ? FT_OK : FT_IO_ERROR;
}

FT_STATUS Terminal::write(const unsigned char* buffer, std::uint32_t size, std::uint32_t& sent) {
    sent = 0;
    if (size == 0) return FT_OK;
    DWORD count = 0;
    const BOOL done = WriteFile(handleOf(handle_), buffer, size, &count, nullptr);
    sent = count;
    // A write time-out is no failure: the count says what went.
    return done || GetLastError() == ERROR_TIMEOUT ? FT_OK : FT_IO_ERROR;
}

// The communications API has no event character.
FT_STATUS Terminal::setEventCharacter(std::uint8_t, bool) {
    return FT_NOT_SUPPORTED;
}

FT_STATUS Terminal::purge(std::uint32_t mask) {
    DWORD flags = 0;
    if ((mask & FT_PURGE_RX) != 0) flags |= PURGE_RXCLEAR;
    if ((mask & FT_PURGE_TX) != 0) flags |= PURGE_TXCLEAR;
    if (flags == 0) return FT_OK;
    return PurgeComm(handleOf(handle_), flags) ? FT_OK : FT_IO_ERROR;
}

}  // namespace serial
