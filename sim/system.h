// The operating system's calls of the virtual adapter, one source file per
// system (system-posix.cc, system-win32.cc): the lock files that keep an
// adapter to one process at a time (flock; LockFileEx), and the process id.
#ifndef TOLVANE_SIM_SYSTEM_H
#define TOLVANE_SIM_SYSTEM_H

#include <string>

namespace sim {

/// The lock file of the adapter with serial number `serial` in the
/// scenario file `scenario`: "<scenario>.lock-<serial>", the serial's
/// bytes other than letters, digits, '-', '_' and '.' written as %XX.
std::string adapterLockPath(const std::string& scenario, const std::string& serial);

/// This process's id, for log file names.
unsigned long processId();

/// An exclusive lock on one file, held from `take` until `release` or the
/// end of the process (also when it dies): a second process that takes the
/// same file is refused at once, without waiting.
class AdapterLock {
public:
    enum class Result { Taken, Held, Unavailable };

    AdapterLock() = default;
    ~AdapterLock() { release(); }
    AdapterLock(const AdapterLock&) = delete;
    AdapterLock& operator=(const AdapterLock&) = delete;

    /// Taken; Held when another process holds it; Unavailable when the
    /// file cannot be made or locked at all.
    Result take(const std::string& path);
    void release();

private:
    long long handle_ = -1;  // a descriptor, or a HANDLE's value
};

}  // namespace sim

#endif  // TOLVANE_SIM_SYSTEM_H
