/*
 * Implements path tests and AppendFile, which adds text to the end of a regular file, on POSIX
 * calls. AppendFile::open must succeed before append is called, as append writes to the descriptor
 * that open stored; the destructor closes it.
 */
#include "batch/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace batch {

std::string ownFolder() {
    const std::string folder = platform::programFolder();
    // An empty folder stays empty: a slash added to it would name the root.
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

bool isProgramFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

const char pathListSeparator = ':';
const char folderSeparator = '/';

std::string tolvaneFileName() {
    return "tolvane";
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

AppendFile::~AppendFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool AppendFile::open(const std::string& path, std::string& problem) {
    // O_NONBLOCK: a FIFO without a reader is refused at once, not waited on.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        problem = errno == ENXIO ? "not a regular file" : std::strerror(errno);
        return false;
    }
    // Asks the descriptor, not the path, so the answer is about the very file that was opened. A
    // FIFO that has a reader is refused here.
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = "not a regular file";
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    handle_ = fd;
    return true;
}

bool AppendFile::append(const std::string& text, std::string& problem) {
    ssize_t n = 0;
    // Only a write interrupted before any byte went out is repeated. A short write is reported as
    // a failure, and its bytes stay in the file.
    while ((n = ::write(static_cast<int>(handle_), text.data(), text.size())) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(text.size())) return true;
    problem = n < 0 ? std::strerror(errno) : "only part of a record was written";
    return false;
}

bool pathExists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool samePath(const std::string& one, const std::string& other) {
    struct stat a;
    struct stat b;
    // Inode numbers are unique only within one device, so both must agree.
    return ::stat(one.c_str(), &a) == 0 && ::stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace batch
