// One open COM port through the Win32 communications API: CreateFileW,
// SetCommState, SetCommTimeouts, ReadFile/WriteFile, PurgeComm and
// EscapeCommFunction.
#include "comm-win32.h"

#include <windows.h>

#include <utility>

namespace serial {

namespace {

// The D2XX values this file answers and takes (d2xx/types.h cannot be
// included beside <windows.h>).
enum : std::uint32_t {
    ftOk = 0,
    ftDeviceNotOpened = 3,
    ftIoError = 4,
    ftInvalidParameter = 6,
    ftInvalidBaudRate = 7,
    ftNotSupported = 17,
};
enum : std::uint16_t { flowNone = 0x0000, flowRtsCts = 0x0100 };
enum : std::uint32_t { purgeRx = 1, purgeTx = 2 };

std::wstring wideOf(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (size <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], size);
    wide.pop_back();  // the terminating NUL
    return wide;
}

std::string utf8Of(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], size, nullptr, nullptr);
    text.pop_back();  // the terminating NUL
    return text;
}

// The system's text for an error code, without its full stop and line
// end, lower-case at its start as the reasons are; the code where the
// system has no text.
std::string systemText(DWORD error) {
    wchar_t* message = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text = length > 0 && message != nullptr ? utf8Of(message) : std::string();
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

const char deviceSpace[] = "\\\\.\\";

// COM and a number from 1, in any case.
bool isComName(const std::string& name) {
    if (name.size() < 4 || _strnicmp(name.c_str(), "COM", 3) != 0 || name[3] < '1' || name[3] > '9') return false;
    for (std::size_t i = 4; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

}  // namespace

// The port's settings as the open found them, and the line as it is now
// (SetCommState takes the whole DCB, modem line control included, so the
// lines set through EscapeCommFunction are kept in it too).
struct CommPort::Saved {
    DCB found{};
    COMMTIMEOUTS foundTimeouts{};
    DCB now{};
};

std::uint32_t CommPort::open(const std::string& path, std::unique_ptr<CommPort>& opened, std::string& reason) {
    if (checkFree(path, reason) != ftOk) return ftDeviceNotOpened;
    // COM10 and above open only through the device namespace; \\.\COM1 is
    // the same port as COM1.
    const std::wstring name = wideOf(isComName(path) ? deviceSpace + path : path);
    if (name.empty()) {
        reason = path + " is no COM port name";
        return ftDeviceNotOpened;
    }
    // No sharing: a port that another program has open answers
    // ERROR_ACCESS_DENIED, and none can open it while this one has it.
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = openRefusal(path, GetLastError());
        return ftDeviceNotOpened;
    }
    std::unique_ptr<Saved> saved(new Saved);
    saved->found.DCBlength = sizeof(DCB);
    // A file or a device that is no COM port has no communications state.
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_CHAR || !GetCommState(handle, &saved->found) ||
        !GetCommTimeouts(handle, &saved->foundTimeouts)) {
        CloseHandle(handle);
        reason = path + " is not a COM port (" +
                 (type == FILE_TYPE_DISK   ? "a file"
                  : type == FILE_TYPE_PIPE ? "a pipe"
                                           : "a device without a communications state") +
                 ")";
        return ftDeviceNotOpened;
    }

    // Binary, 9600 baud 8N1, no flow control of any kind, no character
    // replaced or dropped, errors not ending I/O; the modem lines stay as
    // the driver has them, unless a handshake drove them.
    DCB line = saved->found;
    line.BaudRate = 9600;
    line.fBinary = TRUE;
    line.fParity = FALSE;
    line.fOutxCtsFlow = FALSE;
    line.fOutxDsrFlow = FALSE;
    if (line.fDtrControl == DTR_CONTROL_HANDSHAKE) line.fDtrControl = DTR_CONTROL_ENABLE;
    if (line.fRtsControl == RTS_CONTROL_HANDSHAKE || line.fRtsControl == RTS_CONTROL_TOGGLE)
        line.fRtsControl = RTS_CONTROL_ENABLE;
    line.fDsrSensitivity = FALSE;
    line.fTXContinueOnXoff = TRUE;
    line.fOutX = FALSE;
    line.fInX = FALSE;
    line.fErrorChar = FALSE;
    line.fNull = FALSE;
    line.fAbortOnError = FALSE;
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    if (!SetCommState(handle, &line)) {
        reason = path + " did not take the settings of a port just opened (9600 baud 8N1): " + systemText(GetLastError());
        CloseHandle(handle);
        return ftDeviceNotOpened;
    }
    saved->now = line;
    std::unique_ptr<CommPort> port(new CommPort(handle, path, std::move(saved)));
    // Reads and writes without limit, as an adapter just opened.
    if (port->applyTimeouts() != ftOk) {
        reason = path + " did not take the time-outs of a port just opened: " + systemText(GetLastError());
        return ftDeviceNotOpened;
    }
    PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    DWORD errors = 0;
    ClearCommError(handle, &errors, nullptr);
    opened = std::move(port);
    return ftOk;
}

std::uint32_t CommPort::checkFree(const std::string& path, std::string& reason) {
    if (isComName(path)) return ftOk;
    if (path.size() > 4 && path.compare(0, 4, deviceSpace) == 0) return ftOk;
    reason = path + " is no COM port name (COM7, or \\\\.\\COM7)";
    return ftDeviceNotOpened;
}

CommPort::CommPort(void* handle, std::string path, std::unique_ptr<Saved> saved)
    : handle_(handle), path_(std::move(path)), saved_(std::move(saved)) {}

// The port goes back to the settings it had: line, modem line control and
// time-outs.
CommPort::~CommPort() {
    const HANDLE handle = handleOf(handle_);
    SetCommState(handle, &saved_->found);
    SetCommTimeouts(handle, &saved_->foundTimeouts);
    CloseHandle(handle);
}

std::uint32_t CommPort::setBaudRate(std::uint32_t baud, bool (*taken)(std::uint32_t asked, std::uint32_t rate)) {
    if (baud == 0) return ftInvalidBaudRate;
    const HANDLE handle = handleOf(handle_);
    DCB line = saved_->now;
    line.BaudRate = baud;
    if (!SetCommState(handle, &line)) return ftInvalidBaudRate;
    // A driver that rounds says so in the state it reports.
    DCB now{};
    now.DCBlength = sizeof(DCB);
    if (GetCommState(handle, &now) && !taken(baud, now.BaudRate)) {
        SetCommState(handle, &saved_->now);
        return ftInvalidBaudRate;
    }
    saved_->now = line;
    return ftOk;
}

std::uint32_t CommPort::setDataCharacteristics(std::uint8_t wordLength, std::uint8_t stopBits, std::uint8_t parity) {
    if (wordLength != 7 && wordLength != 8) return ftInvalidParameter;
    // D2XX's stop bits (0: one, 2: two) and parities (none, odd, even,
    // mark, space as 0 to 4) are the DCB's own values.
    if (stopBits != ONESTOPBIT && stopBits != TWOSTOPBITS) return ftInvalidParameter;
    if (parity > SPACEPARITY) return ftInvalidParameter;
    DCB line = saved_->now;
    line.ByteSize = wordLength;
    line.StopBits = stopBits;
    line.Parity = parity;
    line.fParity = parity != NOPARITY;
    if (!SetCommState(handleOf(handle_), &line)) return ftIoError;
    saved_->now = line;
    return ftOk;
}

std::uint32_t CommPort::setFlowControl(std::uint16_t flowControl) {
    DCB line = saved_->now;
    if (flowControl == flowNone) {
        line.fOutxCtsFlow = FALSE;
        if (line.fRtsControl == RTS_CONTROL_HANDSHAKE) line.fRtsControl = RTS_CONTROL_ENABLE;
    } else if (flowControl == flowRtsCts) {
        line.fOutxCtsFlow = TRUE;
        line.fRtsControl = RTS_CONTROL_HANDSHAKE;
    } else {
        return ftNotSupported;
    }
    if (!SetCommState(handleOf(handle_), &line)) return ftIoError;
    saved_->now = line;
    return ftOk;
}

std::uint32_t CommPort::setModemLine(bool dtr, bool on) {
    const DWORD function = dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
    if (!EscapeCommFunction(handleOf(handle_), function)) return ftIoError;
    // So that the next SetCommState keeps the line where it is now; RTS
    // under hardware flow control stays the driver's.
    if (dtr)
        saved_->now.fDtrControl = on ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    else if (saved_->now.fRtsControl != RTS_CONTROL_HANDSHAKE)
        saved_->now.fRtsControl = on ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    return ftOk;
}

void CommPort::setTimeouts(std::uint32_t readMilliseconds, std::uint32_t writeMilliseconds) {
    readTimeout_ = readMilliseconds;
    writeTimeout_ = writeMilliseconds;
    applyTimeouts();
}

// A read waits for all the bytes asked for, at most the read time-out from
// its start (no interval limit); 0 everywhere waits without limit. Writes
// likewise.
std::uint32_t CommPort::applyTimeouts() {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = readTimeout_;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = writeTimeout_;
    return SetCommTimeouts(handleOf(handle_), &timeouts) ? ftOk : ftIoError;
}

std::uint32_t CommPort::read(unsigned char* buffer, std::uint32_t wanted, std::uint32_t& got) {
    got = 0;
    if (wanted == 0) return ftOk;
    DWORD count = 0;
    const BOOL done = ReadFile(handleOf(handle_), buffer, wanted, &count, nullptr);
    got = count;
    return done ? ftOk : ftIoError;
}

std::uint32_t CommPort::write(const unsigned char* buffer, std::uint32_t size, std::uint32_t& sent) {
    sent = 0;
    if (size == 0) return ftOk;
    DWORD count = 0;
    const BOOL done = WriteFile(handleOf(handle_), buffer, size, &count, nullptr);
    sent = count;
    // A write time-out is no failure: the count says what went.
    return done || GetLastError() == ERROR_TIMEOUT ? ftOk : ftIoError;
}

std::uint32_t CommPort::purge(std::uint32_t mask) {
    DWORD flags = 0;
    if ((mask & purgeRx) != 0) flags |= PURGE_RXCLEAR;
    if ((mask & purgeTx) != 0) flags |= PURGE_TXCLEAR;
    if (flags == 0) return ftOk;
    return PurgeComm(handleOf(handle_), flags) ? ftOk : ftIoError;
}

std::uint32_t CommPort::setLatencyTimer(std::uint8_t milliseconds) {
    if (milliseconds < 2) return ftInvalidParameter;
    return ftNotSupported;
}

}  // namespace serial
