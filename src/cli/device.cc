#include "cli/device.h"

#include <cstdio>

#include "platform/platform.h"

namespace {

// Built before `device`, whose construction loads the D2XX library: the
// standard descriptors are held first (globals of one file are built in
// the order they are defined).
const bool standardDescriptorsHeld = (platform::holdStandardDescriptors(), true);

}  // namespace

Device device;

void Device::programStart(const char* name, const char* path, bool write) {
    if (write)
        std::printf("Write Device [%s] <- \"%s\"\n", name, path);
    else
        std::printf("Read Device [%s] -> \"%s\"\n", name, path);
}

void Device::programProgress(std::uint64_t total, std::uint64_t done) {
    std::printf("Progress: %6llu/%6llu\r", static_cast<unsigned long long>(done),
                static_cast<unsigned long long>(total));
    std::fflush(stdout);
    progressShown = true;
}

void Device::programEnd(STATUS status) {
    progressShown = false;
    std::printf("\n");
    if (status == SUCCESS)
        std::printf("%s\n", statusText(status));
    else
        std::printf("Error: [0x%02X] %s\n", static_cast<unsigned int>(status), statusText(status));
}

void Device::programWaiting(std::uint16_t to, STATUS why, int attempt, int attempts) {
    static const bool terminal = platform::errorIsStatusTerminal();
    if (!terminal || (attempt == 0 && !statusShown)) return;
    // The cursor stands at the start of the progress line, when one shows
    // on the same terminal: the status goes on the line below it, and the
    // cursor back up. Otherwise it stands at the start of an empty line,
    // where the status goes, and which is left empty again.
    static const bool sharing = platform::outputIsTerminal();
    const bool below = progressShown && sharing;
    std::fflush(stdout);
    if (attempt == 0) {
        std::fputs(below ? "\n\x1b[K\x1b[A\r" : "\r\x1b[K", stderr);
        statusShown = false;
        return;
    }
    std::fprintf(stderr, below ? "\ntolvane: %s from node %u (0x%04X), trying again (%d of %d)\x1b[K\x1b[A\r"
                               : "\rtolvane: %s from node %u (0x%04X), trying again (%d of %d)\x1b[K",
                 why == CRC_ERROR ? "a damaged reply" : "no reply", static_cast<unsigned int>(to),
                 static_cast<unsigned int>(to), attempt, attempts);
    std::fflush(stderr);
    statusShown = true;
}
