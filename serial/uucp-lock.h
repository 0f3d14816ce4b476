// UUCP lock files: LCK..ttyUSB0 in the system's lock folder, holding the
// PID of the program that has the port. Terminal programs take them and
// look for them, so the library does both.
#ifndef TOLVANE_SERIAL_UUCP_LOCK_H
#define TOLVANE_SERIAL_UUCP_LOCK_H

#include <sys/types.h>

#include <string>

namespace serial {

/// A lock file of a live process other than this one: where it is, and
/// the process.
struct LockHolder {
    std::string file;
    pid_t pid = 0;
};

/// Whether a lock file in one of the system's lock folders names the port
/// at `path` (or the device it links to) for a live process other than
/// this one, which `holder` then names. A lock of a process that is gone,
/// or one that names no PID, is stale and holds nothing.
bool lockedByAnotherProcess(const std::string& path, LockHolder& holder);

/// This process's lock on one port. take() makes the lock file where a
/// lock folder may be written (without one, the port goes without); the
/// destructor removes it again.
class UucpLock {
public:
    UucpLock() = default;
    ~UucpLock();
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    /// False when a live process other than this one holds the port's lock
    /// (`holder` names it). A stale lock is taken over silently: the
    /// library has no channel for notes, and writing on its caller's
    /// standard error is not its business.
    bool take(const std::string& path, LockHolder& holder);

private:
    std::string file_;
};

}  // namespace serial

#endif  // TOLVANE_SERIAL_UUCP_LOCK_H
