/*
 * Keeps an adapter's lock as a byte-range lock on an open file handle, which closing the handle
 * gives up.
 */
#include "sim/system.h"

#include <cstdint>

#include <windows.h>

namespace sim {

unsigned long processId() {
    return GetCurrentProcessId();
}

AdapterLock::Result AdapterLock::take(const std::string& path) {
    release();
    // The path is the scenario's, as the environment gave it (ANSI).
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Full sharing lets a second process open the file, so a rival is noticed at LockFileEx, not
    // here.
    if (file == INVALID_HANDLE_VALUE) return Result::Unavailable;
    OVERLAPPED at = {};
    // Locks the first byte; Windows allows this even in an empty file.
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        // Read before CloseHandle, which may change the last error.
        const bool held = GetLastError() == ERROR_LOCK_VIOLATION;
        CloseHandle(file);
        return held ? Result::Held : Result::Unavailable;
    }
    handle_ = static_cast<long long>(reinterpret_cast<std::intptr_t>(file));
    return Result::Taken;
}

void AdapterLock::release() {
    if (handle_ == -1) return;
    CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle_)));  // drops the lock
    handle_ = -1;
}

}  // namespace sim
