/*
 * Keeps an adapter's lock as an flock on an open descriptor, so closing the descriptor ends it.
 */
#include "sim/system.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace sim {

unsigned long processId() {
    return static_cast<unsigned long>(::getpid());
}

AdapterLock::Result AdapterLock::take(const std::string& path) {
    release();
    // O_CLOEXEC stops a program started by exec from inheriting the descriptor and keeping the
    // lock alive.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Result::Unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Read before close, which may change errno.
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? Result::Held : Result::Unavailable;
    }
    handle_ = fd;
    return Result::Taken;
}

void AdapterLock::release() {
    if (handle_ < 0) return;
    ::close(static_cast<int>(handle_));  // drops the flock
    handle_ = -1;
}

}  // namespace sim
