/*
 * Measures, reads and copies an image with POSIX calls. makeSnapshot creates a private folder and
 * file, then lets systemCopy fill it when nobody needs to see the bytes; otherwise, or when the
 * kernel declines, readFile streams the pieces through a callback that writes them. Failures come
 * back as text in `problem`, and a failed copy is cleaned up through removeSnapshot, which relies
 * on the snapshot lying directly in its own folder.
 */
#include "batch/image-file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/files.h"

namespace batch {

bool openImage(const std::string& path, std::uint64_t& size, std::string& problem) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        problem = std::strerror(errno);
        return false;
    }
    // The checks use the open descriptor, not the path, so they all concern the same file even if
    // the path is replaced meanwhile.
    struct stat info;
    bool good = ::fstat(fd, &info) == 0;
    if (!good) problem = std::strerror(errno);
    if (good && S_ISDIR(info.st_mode)) {
        problem = std::strerror(EISDIR);
        good = false;
    }
    if (good && !S_ISREG(info.st_mode)) {
        // tolvane measures the image by seeking: a pipe cannot be measured,
        // and reading it here would leave nothing for the boards.
        problem = "not a regular file, so it cannot be measured";
        good = false;
    }
    // Reading one byte shows that the content can really be read. An empty file gives 0, not an
    // error, and passes; checkImage refuses it by its size.
    char probe;
    if (good && ::read(fd, &probe, 1) < 0) {
        problem = std::strerror(errno);
        good = false;
    }
    // The caller's size stays unchanged on failure.
    if (good) size = static_cast<std::uint64_t>(info.st_size);
    ::close(fd);
    return good;
}

bool readFile(const std::string& path, const std::function<void(const unsigned char*, std::size_t)>& take,
              std::string& problem) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        problem = std::strerror(errno);
        return false;
    }
    unsigned char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // A signal that arrives before any data is read is no failure, so the read is
            // repeated.
            if (errno == EINTR) continue;
            problem = std::strerror(errno);
            ::close(fd);
            return false;
        }
        take(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

namespace {

/// The kernel's own copy of the whole file (Linux), without its bytes
/// passing through here: false when it cannot do it for these files,
/// having copied nothing.
bool systemCopy(const std::string& image, int to, std::uint64_t& copied, std::string& problem) {
#ifdef __linux__
    const int from = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    // Not reported here: the caller falls back to readFile, which opens the file again and gives
    // the reason.
    if (from < 0) return false;
    copied = 0;
    for (;;) {
        // With null offsets both descriptors' own positions are used and advanced, so each call
        // goes on where the last one ended, by at most 1 GiB.
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (n > 0) {
            copied += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const bool done = n == 0;
        // An error before the first byte returns false, and the caller can still copy by hand into
        // the empty file. After some bytes it returns true with `problem` set, because a second
        // copy would be appended to the partial one.
        if (!done && copied > 0) problem = std::strerror(errno);
        ::close(from);
        return done || copied > 0;
    }
#else
    (void)image;
    (void)to;
    (void)copied;
    (void)problem;
    return false;
#endif
}

}  // namespace

bool makeSnapshot(const std::string& image, std::string& snapshot,
                  const std::function<void(const unsigned char*, std::size_t)>& take, std::uint64_t& copied,
                  std::string& problem) {
    std::string folder = environment("TMPDIR");
    if (folder.empty()) folder = "/tmp";
    if (folder.back() != '/') folder += '/';
    folder += "tolvane-batch-XXXXXX";
    // mkdtemp replaces the six X's in place and makes the folder accessible to this user alone.
    if (::mkdtemp(&folder[0]) == nullptr) {
        problem = "a private copy cannot be made in " + folder.substr(0, folder.rfind('/')) + ": " + std::strerror(errno);
        return false;
    }
    const std::size_t slash = image.rfind('/');
    // Keeps the image's last path component: /data/app.bin becomes app.bin inside the new folder.
    snapshot = folder + "/" + (slash == std::string::npos ? image : image.substr(slash + 1));
    const int fd = ::open(snapshot.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem = "a private copy cannot be made: " + std::string(std::strerror(errno));
        ::rmdir(folder.c_str());
        return false;
    }
    std::string writeProblem;
    copied = 0;
    // Without a reader of the bytes, the system copies them.
    if (!take && systemCopy(image, fd, copied, writeProblem)) {
        // Some file systems report a failed write only at close, so its result counts too; an
        // earlier error is kept, being the first cause.
        if (::close(fd) != 0 && writeProblem.empty()) writeProblem = std::strerror(errno);
        if (writeProblem.empty()) return true;
        problem = "a private copy cannot be made: " + writeProblem;
        removeSnapshot(snapshot);
        return false;
    }
    const bool read = readFile(image,
                               [&](const unsigned char* bytes, std::size_t size) {
                                   if (take) take(bytes, size);
                                   copied += size;
                                   // A write may take only part of the piece, so the loop goes on
                                   // with the remainder. After a failure nothing more is written,
                                   // though readFile still runs to the end of the image.
                                   while (size > 0 && writeProblem.empty()) {
                                       const ssize_t n = ::write(fd, bytes, size);
                                       if (n < 0 && errno == EINTR) continue;
                                       if (n <= 0) writeProblem = std::strerror(n < 0 ? errno : ENOSPC);
                                       else bytes += n, size -= static_cast<std::size_t>(n);
                                   }
                               },
                               problem);
    if (::close(fd) != 0 && writeProblem.empty()) writeProblem = std::strerror(errno);
    if (read && writeProblem.empty()) return true;
    // When reading failed, readFile has already set `problem`, and that reason is kept.
    if (read) problem = "a private copy cannot be made: " + writeProblem;
    removeSnapshot(snapshot);
    return false;
}

void removeSnapshot(const std::string& snapshot) {
    // An empty name means that there is no snapshot. The file goes before its folder, since rmdir
    // removes only empty folders.
    if (snapshot.empty()) return;
    ::unlink(snapshot.c_str());
    ::rmdir(snapshot.substr(0, snapshot.rfind('/')).c_str());
}

}  // namespace batch
