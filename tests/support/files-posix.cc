/*
 * Feeds bytes through a FIFO from a background thread, and makes and measures sparse files with
 * POSIX calls. The pipe's state is filled before its writer thread starts; the thread waits for a
 * reader, writes and closes. The destructor sets the stop flag, joins the thread and only then
 * removes the path. The flag is read only during the wait for a reader.
 */
#include "files.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

struct FeedingPipe::State {
    std::string path;
    std::vector<std::uint8_t> bytes;
    std::atomic<bool> stop{false};
    std::thread writer;

    void feed() {
        // A reader that closes before everything is written makes write()
        // fail with EPIPE and raise SIGPIPE at this thread: held back here,
        // and taken away before the thread ends, so that it ends nothing.
        sigset_t brokenPipe;
        sigemptyset(&brokenPipe);
        sigaddset(&brokenPipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);

        // Opening for writing without waiting fails until a reader has it open.
        int descriptor = -1;
        // A blocking open could not notice `stop` and would hang the destructor's join. Errors
        // other than ENXIO end the wait.
        while (!stop && (descriptor = open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (descriptor < 0) return;
        // Back to blocking writes: otherwise a full pipe would fail with EAGAIN and cut the bytes
        // short.
        fcntl(descriptor, F_SETFL, 0);
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(descriptor, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        close(descriptor);

        sigset_t pending;
        int signal = 0;
        // sigwait would block with nothing pending, hence the check.
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) sigwait(&brokenPipe, &signal);
    }
};

FeedingPipe::FeedingPipe(const std::string& path, std::vector<std::uint8_t> bytes) : state(new State) {
    state->path = path;
    state->bytes = std::move(bytes);
    // If mkfifo fails, say because the path exists, no thread starts and the destructor has
    // nothing to join.
    if (mkfifo(path.c_str(), 0600) == 0) state->writer = std::thread([this] { state->feed(); });
}

FeedingPipe::~FeedingPipe() {
    state->stop = true;
    if (state->writer.joinable()) state->writer.join();
    unlink(state->path.c_str());
}

const std::string& FeedingPipe::path() const {
    return state->path;
}

bool makeSparseFile(const std::string& path, const std::vector<std::uint8_t>& head, std::uint64_t size) {
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (descriptor < 0) return false;
    bool made = write(descriptor, head.data(), head.size()) == static_cast<ssize_t>(head.size());
    // Growing the file past the head leaves a hole that reads as zeros.
    made = made && ftruncate(descriptor, static_cast<off_t>(size)) == 0;
    return close(descriptor) == 0 && made;
}

std::uint64_t bytesOnDisk(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return UINT64_MAX;
    // Blocks of 512 bytes, so 8 make 4096; holes add nothing.
    return static_cast<std::uint64_t>(status.st_blocks) * 512;
}
