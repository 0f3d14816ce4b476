// One serial port opened for this process alone, through the system's
// serial driver. The per-system half of a D2XX handle (handle.h is the
// portable half): terminal-posix.cc for Linux and macOS; a Windows file
// implements the same class.
#ifndef TOLVANE_SERIAL_TERMINAL_H
#define TOLVANE_SERIAL_TERMINAL_H

#include <memory>
#include <string>

#include "d2xx/types.h"

#ifndef _WIN32
#include <termios.h>

#include "system.h"
#include "uucp-lock.h"
#endif

namespace serial {

#ifdef _WIN32
class CommPort;  // comm-win32.h
#endif

/// Terminal owns an open port. What each system must do:
///
/// - checkFree: say, without opening the device, whether the port is
///   missing, is no serial port, is the program's own terminal or is seen
///   held by another program (FT_DEVICE_NOT_OPENED), else FT_OK. The scan
///   and FT_Open rest on it, so it must touch nothing: no open of the
///   device.
/// - open: open the device and claim it, refusing with
///   FT_DEVICE_NOT_OPENED (and changing nothing) a device that is
///   missing, not permitted, not a serial port, the program's own
///   terminal, or held by another program by any sign the system shows,
///   whatever this process's rights. Then
///   save the line as found (settings, modem lines), and set it as an
///   adapter just opened: raw, 9600 baud 8N1, no flow control, time-outs
///   0 (no limit), both queues emptied.
/// - comPortNumber: the port's COM port number, without opening it;
///   FT_NOT_SUPPORTED where the system has no such numbers.
/// - the destructor: put back everything saved, the latency included when
///   setLatencyTimer changed it, clear only the exclusive flags it set,
///   and let the port go.
///
/// Every refusal of checkFree and open says in `reason` which check
/// refused and what it found, as a short lower-case phrase that names the
/// port ("/dev/ttyUSB0 is open in another program: process 1234
/// (minicom)").
///
/// Each setting is applied at once; a setting the driver refuses leaves
/// the line as it was. Calls may come from several threads.
class Terminal {
public:
    static FT_STATUS checkFree(const std::string& path, std::string& reason);
    static FT_STATUS open(const std::string& path, std::unique_ptr<Terminal>& opened, std::string& reason);
    static FT_STATUS comPortNumber(const std::string& path, LONG& number);

    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    FT_STATUS setBaudRate(ULONG baud);
    FT_STATUS setDataCharacteristics(UCHAR wordLength, UCHAR stopBits, UCHAR parity);
    FT_STATUS setFlowControl(USHORT flowControl);
    /// Asserts (`on`) or clears DTR (`dtr`) or RTS.
    FT_STATUS setModemLine(bool dtr, bool on);
    /// 0 waits without limit.
    void setTimeouts(ULONG readMilliseconds, ULONG writeMilliseconds);
    /// Returns when `wanted` bytes have come or the read time-out has run
    /// out from the call's start; `got` counts what came.
    FT_STATUS read(unsigned char* buffer, DWORD wanted, DWORD& got);
    /// Returns when all bytes are with the driver or the write time-out has
    /// run out; `sent` counts what went.
    FT_STATUS write(const unsigned char* buffer, DWORD size, DWORD& sent);
    FT_STATUS purge(ULONG mask);
    FT_STATUS setLatencyTimer(UCHAR milliseconds);
#ifdef __linux__
    /// The event character of an FTDI chip that ftdi_sio serves
    /// (FT_SetChars), through its usbfs node; FT_NOT_SUPPORTED for any
    /// other port or where that node may not be written.
    FT_STATUS setEventCharacter(UCHAR event, bool enabled);
#endif

private:
#ifndef _WIN32
    Terminal(int fd, std::string path);
    FT_STATUS apply(const termios& settings, ULONG baud);

    int fd_;
    std::string path_;
    termios settings_{};
    ULONG baud_ = 9600;
    ULONG readTimeout_ = 0;
    ULONG writeTimeout_ = 0;
    // As found, put back at the end.
    system::SavedLine savedLine_{};
    bool lineSaved_ = false;
    int savedModemLines_ = 0;
    bool modemLinesSaved_ = false;
    system::SavedLatency savedLatency_;
    bool exclusive_ = false;  // TIOCEXCL set by this Terminal
#ifdef __linux__
    bool eventCharacterSet_ = false;  // cleared again at close
#endif
    UucpLock lock_;
#else
    explicit Terminal(std::unique_ptr<CommPort> port);

    std::unique_ptr<CommPort> port_;
#endif
};

}  // namespace serial

#endif  // TOLVANE_SERIAL_TERMINAL_H
