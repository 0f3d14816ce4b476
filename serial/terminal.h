// One serial port opened for this process alone, through the system's
// serial driver: the per-system half of a D2XX handle (handle.h is the
// portable half). One class, one file per system: terminal-posix.cc for
// Linux and macOS, terminal-win32.cc for Windows. This header includes
// d2xx/values.h, not d2xx/types.h, so that the Windows file can include
// it beside <windows.h>.
#ifndef TOLVANE_SERIAL_TERMINAL_H
#define TOLVANE_SERIAL_TERMINAL_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "d2xx/values.h"
#include "line.h"

#ifndef _WIN32
#include <termios.h>

#include "system.h"
#include "uucp-lock.h"
#endif

namespace serial {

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
///   whatever this process's rights. Then save the port as found
///   (settings, modem lines), and set it raw with a Line as it is made
///   (9600 baud 8N1, no flow control), time-outs 0 (no limit), both
///   queues emptied.
/// - comPortNumber: the port's COM port number, without opening it;
///   FT_NOT_SUPPORTED where the system has no such numbers.
/// - setLine: apply the whole line, read back what the driver took and
///   judge it (line.h). A line refused leaves the port as it was.
/// - the destructor: put back everything saved, the latency included when
///   a line changed it, clear only the exclusive flags it set, and let the
///   port go.
///
/// Every refusal of checkFree and open says in `reason` which check
/// refused and what it found, as a short lower-case phrase that names the
/// port ("/dev/ttyUSB0 is open in another program: process 1234
/// (minicom)"). Each step is traced (trace.h).
///
/// Calls on one Terminal may come from several threads (the handle keeps
/// it alive while a call runs, exports.cc): changes of the line run one at
/// a time (changeLine), reads and writes beside them.
class Terminal {
public:
    static FT_STATUS checkFree(const std::string& path, std::string& reason);
    static FT_STATUS open(const std::string& path, std::unique_ptr<Terminal>& opened, std::string& reason);
    static FT_STATUS comPortNumber(const std::string& path, std::int32_t& number);

    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    /// Runs `change` (a D2XX call's rule, line.h) on a copy of the line as
    /// last set, then sets the line it made; one change at a time.
    template <typename Change>
    FT_STATUS changeLine(Change change) {
        const std::lock_guard<std::mutex> guard(changing_);
        Line line = line_;
        const FT_STATUS valid = change(line);
        if (valid != FT_OK) return valid;
        std::string refused;
        return setLine(line, refused);
    }
    /// FT_OK; FT_INVALID_BAUD_RATE for a rate the driver refuses or sets
    /// more than 3 % off; FT_NOT_SUPPORTED for a setting this system has
    /// not (mark or space parity on macOS, a latency outside Linux's
    /// ftdi_sio); FT_IO_ERROR when the driver refuses the rest. Why, in
    /// `refused`.
    FT_STATUS setLine(const Line& wanted, std::string& refused);
    /// 0 waits without limit.
    void setTimeouts(std::uint32_t readMilliseconds, std::uint32_t writeMilliseconds);
    /// Returns when `wanted` bytes have come or the read time-out has run
    /// out from the call's start; `got` counts what came.
    FT_STATUS read(unsigned char* buffer, std::uint32_t wanted, std::uint32_t& got);
    /// Returns when all bytes are with the driver or the write time-out has
    /// run out; `sent` counts what went.
    FT_STATUS write(const unsigned char* buffer, std::uint32_t size, std::uint32_t& sent);
    FT_STATUS purge(std::uint32_t mask);
    /// The event character of an FTDI chip that ftdi_sio serves
    /// (FT_SetChars), through its usbfs node on Linux; FT_NOT_SUPPORTED for
    /// any other port, where that node may not be written, and on macOS and
    /// Windows.
    FT_STATUS setEventCharacter(std::uint8_t event, bool enabled);

private:
    std::mutex changing_;
    Line line_;
    std::string path_;
    std::uint32_t readTimeout_ = 0;
    std::uint32_t writeTimeout_ = 0;
#ifndef _WIN32
    Terminal(int fd, std::string path);
    // The termios that `line` makes of raw_; false where this system has
    // no such setting.
    bool settingsOf(const Line& line, termios& settings) const;
    // What the driver has now.
    Line readBack() const;

    int fd_;
    termios raw_{};  // raw, as open made it: what each line starts from
    // As found, put back at the end.
    system::SavedLine savedLine_{};
    bool lineSaved_ = false;
    int savedModemLines_ = 0;
    bool modemLinesSaved_ = false;
    system::SavedLatency savedLatency_;
    bool exclusive_ = false;  // TIOCEXCL set by this Terminal
    bool eventCharacterSet_ = false;  // cleared again at close
    UucpLock lock_;
#else
    struct Settings;
    Terminal(void* handle, std::string path, std::unique_ptr<Settings> settings);
    FT_STATUS applyTimeouts();

    void* handle_;                     // the port's HANDLE
    std::unique_ptr<Settings> settings_;  // the DCB and time-outs as found, and the DCB as now
#endif
};

}  // namespace serial

#endif  // TOLVANE_SERIAL_TERMINAL_H
