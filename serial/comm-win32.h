// One open COM port, driven through the Win32 communications API: what
// CommPort (terminal.h) is on Windows, terminal-win32.cc passing each call
// on. Apart because its source needs <windows.h>, which cannot share a
// translation unit with d2xx/types.h (both declare DWORD and friends):
// this header uses the D2XX widths spelled as the standard's fixed-width
// types, and answers D2XX status values.
#ifndef TOLVANE_SERIAL_COMM_WIN32_H
#define TOLVANE_SERIAL_COMM_WIN32_H

#include <cstdint>
#include <memory>
#include <string>

namespace serial {

/// CommPort owns the port's handle: opened for this process alone (a COM
/// port opens only once on Windows), 9600 baud 8N1 without flow control
/// and both queues emptied, like an adapter just opened. Its settings as
/// found are saved at open and put back at close. Each setting is applied at once; a setting the driver
/// refuses leaves the line as it was.
class CommPort {
public:
    /// FT_OK with `opened` set; FT_DEVICE_NOT_OPENED for a port that is
    /// missing, held by another program, not permitted or no COM port,
    /// with the reason in words (UTF-8) in `reason`. `path` is a COM
    /// port's name (COM7) or a path in the device namespace (\\.\COM7).
    static std::uint32_t open(const std::string& path, std::unique_ptr<CommPort>& opened, std::string& reason);
    /// FT_OK for a COM port's name or a device namespace path (whether the
    /// port is held shows only when it is opened); FT_DEVICE_NOT_OPENED,
    /// and `reason`, for other names.
    static std::uint32_t checkFree(const std::string& path, std::string& reason);

    ~CommPort();
    CommPort(const CommPort&) = delete;
    CommPort& operator=(const CommPort&) = delete;

    /// Sets the rate, then reads back the rate the driver says it took;
    /// when `taken(asked, rate)` says that is too far off, the line goes
    /// back and the answer is FT_INVALID_BAUD_RATE.
    std::uint32_t setBaudRate(std::uint32_t baud, bool (*taken)(std::uint32_t asked, std::uint32_t rate));
    std::uint32_t setDataCharacteristics(std::uint8_t wordLength, std::uint8_t stopBits, std::uint8_t parity);
    std::uint32_t setFlowControl(std::uint16_t flowControl);
    /// Asserts (`on`) or clears DTR (`dtr`) or RTS.
    std::uint32_t setModemLine(bool dtr, bool on);
    /// 0 waits without limit.
    void setTimeouts(std::uint32_t readMilliseconds, std::uint32_t writeMilliseconds);
    /// Returns when `wanted` bytes have come or the read time-out has run
    /// out from the call's start; `got` counts what came.
    std::uint32_t read(unsigned char* buffer, std::uint32_t wanted, std::uint32_t& got);
    /// Returns when all bytes are with the driver or the write time-out has
    /// run out; `sent` counts what went.
    std::uint32_t write(const unsigned char* buffer, std::uint32_t size, std::uint32_t& sent);
    std::uint32_t purge(std::uint32_t mask);
    /// FT_NOT_SUPPORTED for 2 to 255: a COM port driver's latency is the
    /// driver's setting, not the program's.
    std::uint32_t setLatencyTimer(std::uint8_t milliseconds);

private:
    struct Saved;
    CommPort(void* handle, std::string path, std::unique_ptr<Saved> saved);
    std::uint32_t applyTimeouts();

    void* handle_;                  // the port's HANDLE
    std::string path_;
    std::unique_ptr<Saved> saved_;  // the settings as found, and as now
    std::uint32_t readTimeout_ = 0;
    std::uint32_t writeTimeout_ = 0;
};

}  // namespace serial

#endif  // TOLVANE_SERIAL_COMM_WIN32_H
