// One open COM port, driven through the Win32 communications API: the
// Windows side of terminal.h, with the same calls, so that exports.cc
// serves both.
//
// It includes <windows.h>, and so never goes into a translation unit that
// includes d2xx/types.h (both declare DWORD and friends): the exports see
// the class through this header only, whose declarations use the D2XX
// widths spelled as the standard's fixed-width types.
#ifndef TOLVANE_SERIAL_TERMINAL_WIN32_H
#define TOLVANE_SERIAL_TERMINAL_WIN32_H

#include <cstdint>
#include <memory>
#include <string>

// The two modem lines by their POSIX names, which exports.cc uses.
#define TIOCM_DTR 0x002
#define TIOCM_RTS 0x004

namespace serial {

/// Terminal owns the port's handle: opened for this process alone (a COM
/// port opens only once on Windows), 9600 baud 8N1 without flow control,
/// like an adapter just opened. Its settings as found are saved at open and
/// put back at close. Each setting is applied at once; a setting the driver
/// refuses leaves the line as it was.
class Terminal {
public:
    /// FT_OK with `opened` set; FT_DEVICE_NOT_OPENED for a port that is
    /// missing, held by another program, not permitted or no COM port.
    /// `path` is a COM port's name (COM7) or a path in the device
    /// namespace (\\.\COM7).
    static std::uint32_t open(const std::string& path, std::unique_ptr<Terminal>& opened);

    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    std::uint32_t setBaudRate(std::uint32_t baud);
    std::uint32_t setDataCharacteristics(std::uint8_t wordLength, std::uint8_t stopBits, std::uint8_t parity);
    std::uint32_t setFlowControl(std::uint16_t flowControl);
    /// Asserts (`on`) or clears one modem line, TIOCM_DTR or TIOCM_RTS.
    std::uint32_t setModemLine(int line, bool on);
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
    /// The name it was opened by.
    const std::string& path() const { return path_; }

private:
    struct Saved;
    Terminal(void* handle, std::string path, std::unique_ptr<Saved> saved);
    std::uint32_t applyTimeouts();

    void* handle_;                  // the port's HANDLE
    std::string path_;
    std::unique_ptr<Saved> saved_;  // the settings as found, and as now
    std::uint32_t readTimeout_ = 0;
    std::uint32_t writeTimeout_ = 0;
};

}  // namespace serial

#endif  // TOLVANE_SERIAL_TERMINAL_WIN32_H
