// The portable half of a D2XX handle: which port it names, and when its
// device is opened. The per-system half is Terminal (terminal.h).
#ifndef TOLVANE_SERIAL_HANDLE_H
#define TOLVANE_SERIAL_HANDLE_H

#include <memory>
#include <mutex>
#include <string>

#include "d2xx/types.h"
#include "terminal.h"

namespace serial {

/// Handle is what FT_Open and FT_OpenEx hand out. Opening a device node
/// is not harmless (an idle tty raises DTR and RTS when opened and drops
/// them when closed, which resets many boards), so a handle made by
/// FT_Open(index) opens its device only when the first call that needs the
/// line comes (a setting, a modem line, a purge, a read or a write);
/// FT_GetComPortNumber and FT_Close need none. Such a handle is refused at
/// once when the port is seen held without opening it (Terminal::
/// checkFree); one that turns out held when it is opened answers
/// FT_DEVICE_NOT_OPENED to that call and to every later one, and is never
/// tried again. FT_OpenEx opens the device at once, so that a port named
/// by serial number or path that is held is refused by the open itself.
/// Closing the handle (destroying it) closes the Terminal, which puts the
/// port back as it was found.
///
/// Each open that fails (deferred, opened, or the first use of a
/// deferred handle) leaves its reason as the process's open failure
/// (openFailure); each that succeeds clears it.
class Handle {
public:
    /// A handle whose device opens on first use (FT_Open).
    static FT_STATUS deferred(const std::string& path, std::shared_ptr<Handle>& made);
    /// A handle whose device is open already (FT_OpenEx).
    static FT_STATUS opened(const std::string& path, std::shared_ptr<Handle>& made);

    explicit Handle(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }

    /// The open line, opened now if it is not yet; null when the device
    /// could not be had. Safe from several threads.
    Terminal* line();
private:
    std::mutex opening_;
    std::string path_;
    std::unique_ptr<Terminal> terminal_;
    bool tried_ = false;
};

/// Why the last open of a port in this process failed, in words (which
/// check refused, and what it found); empty after one that succeeded.
std::string openFailure();

/// Sets the reason that openFailure answers; empty clears it. For the
/// refusals that come before a handle is made (no port of that name).
void setOpenFailure(const std::string& reason);

}  // namespace serial

#endif  // TOLVANE_SERIAL_HANDLE_H
