// One open serial port, driven through the POSIX terminal interface.
#ifndef TOLVANE_SERIAL_TERMINAL_H
#define TOLVANE_SERIAL_TERMINAL_H

#include <termios.h>

#include <memory>
#include <string>

#include "d2xx/types.h"

namespace serial {

/// Terminal owns the port's file descriptor: opened for this process alone
/// (an advisory lock and TIOCEXCL), raw, 9600 baud 8N1 without flow
/// control, like an adapter just opened. The descriptor stays
/// non-blocking: every read and write waits with poll, bounded by the
/// time-outs. Each setting is applied at once; a setting the driver
/// refuses leaves the line as it was.
class Terminal {
public:
    /// FT_OK with `opened` set; FT_DEVICE_NOT_OPENED for a device that is
    /// missing, not permitted, busy or not a terminal.
    static FT_STATUS open(const std::string& path, std::unique_ptr<Terminal>& opened);

    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    FT_STATUS setBaudRate(ULONG baud);
    FT_STATUS setDataCharacteristics(UCHAR wordLength, UCHAR stopBits, UCHAR parity);
    FT_STATUS setFlowControl(USHORT flowControl);
    /// Asserts (`on`) or clears one modem line, TIOCM_DTR or TIOCM_RTS.
    FT_STATUS setModemLine(int line, bool on);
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
    /// The device it was opened by.
    const std::string& path() const { return path_; }

private:
    Terminal(int fd, std::string path, const termios& settings);
    FT_STATUS apply(const termios& settings, ULONG baud);

    int fd_;
    std::string path_;
    termios settings_;
    ULONG baud_ = 9600;
    ULONG readTimeout_ = 0;
    ULONG writeTimeout_ = 0;
};

}  // namespace serial

#endif  // TOLVANE_SERIAL_TERMINAL_H
