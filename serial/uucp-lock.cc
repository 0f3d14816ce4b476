#include "uucp-lock.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "system.h"

namespace serial {

namespace {

// The lock name of a device: its path below /dev/ with '/' as '_'
// (LCK..ttyUSB0, LCK..pts_3).
std::string lockName(const std::string& path) {
    std::string name = path.rfind("/dev/", 0) == 0 ? path.substr(5) : path;
    for (char& c : name)
        if (c == '/') c = '_';
    return "LCK.." + name;
}

std::string resolved(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

// The names a lock on the port may have: of the device that the path
// links to (what other programs use for /dev/serial/by-id/...), and of
// the path as given.
std::vector<std::string> lockNames(const std::string& path) {
    std::vector<std::string> names{lockName(resolved(path))};
    if (lockName(path) != names.front()) names.push_back(lockName(path));
    return names;
}

// The PID in a lock file: ten ASCII digits and a newline, or (an older
// form) a binary int. 0 when there is none.
pid_t ownerOf(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n == static_cast<ssize_t>(sizeof(int))) {
        int binary = 0;
        std::memcpy(&binary, text, sizeof binary);
        if (binary > 0) return static_cast<pid_t>(binary);
    }
    if (n <= 0) return 0;
    const long pid = std::strtol(text, nullptr, 10);
    return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

bool alive(pid_t pid) {
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

bool heldByAnother(const std::string& file, LockHolder& holder) {
    const pid_t owner = ownerOf(file);
    if (owner == getpid() || !alive(owner)) return false;
    holder.file = file;
    holder.pid = owner;
    return true;
}

bool isFolder(const char* path) {
    struct stat folder {};
    return stat(path, &folder) == 0 && S_ISDIR(folder.st_mode);
}

}  // namespace

bool lockedByAnotherProcess(const std::string& path, LockHolder& holder) {
    for (const char* const* folder = system::lockFolders(); *folder != nullptr; ++folder)
        for (const std::string& name : lockNames(path))
            if (heldByAnother(std::string(*folder) + "/" + name, holder)) return true;
    return false;
}

bool UucpLock::take(const std::string& path, LockHolder& holder) {
    if (lockedByAnotherProcess(path, holder)) return false;
    const char* folder = nullptr;
    for (const char* const* candidate = system::lockFolders(); *candidate != nullptr && folder == nullptr; ++candidate)
        if (isFolder(*candidate)) folder = *candidate;
    if (folder == nullptr) return true;
    const std::string file = std::string(folder) + "/" + lockNames(path).front();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char text[16];
            const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
            const bool written = ::write(fd, text, static_cast<std::size_t>(length)) == length;
            ::close(fd);
            if (written) file_ = file;
            else ::unlink(file.c_str());
            return true;
        }
        if (errno != EEXIST) return true;  // a folder not ours to write: go without
        if (heldByAnother(file, holder)) return false;
        ::unlink(file.c_str());  // stale: its process is gone
    }
    return true;
}

UucpLock::~UucpLock() {
    if (!file_.empty() && ownerOf(file_) == getpid()) ::unlink(file_.c_str());
}

}  // namespace serial
