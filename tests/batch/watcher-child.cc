// A child for the watcher's test, doing what its first argument says:
//   exit N          exits with status N
//   signal          ends by SIGTERM (on Windows the C runtime's exit 3)
//   write N         N bytes on standard output, N / 1000 on standard error
//   close-early     says "early", closes its output and error, then exits 0 a moment later
//   forever         says "waiting" and never ends by itself
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    // Bytes as written, "\n" without a "\r": the same counts everywhere.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    const std::string mode = argc > 1 ? argv[1] : "";
    const long value = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
    if (mode == "exit") return static_cast<int>(value);
    if (mode == "signal") {
        std::raise(SIGTERM);
        return 1;
    }
    if (mode == "write") {
        const std::vector<char> bytes(static_cast<std::size_t>(value), 'x');
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        std::fwrite(bytes.data(), 1, bytes.size() / 1000, stderr);
        return 0;
    }
    if (mode == "close-early") {
        std::fputs("early\n", stdout);
        std::fflush(stdout);
#ifdef _WIN32
        _close(1);
        _close(2);
#else
        close(1);
        close(2);
#endif
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return 0;
    }
    if (mode == "forever") {
        std::fputs("waiting\n", stdout);
        std::fflush(stdout);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return 100;
}
