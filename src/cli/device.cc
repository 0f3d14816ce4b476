#include "cli/device.h"

#include <cstdio>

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
}

void Device::programEnd(STATUS status) {
    std::printf("\n");
    if (status == SUCCESS)
        std::printf("%s\n", statusText(status));
    else
        std::printf("Error: [0x%02X] %s\n", static_cast<unsigned int>(status), statusText(status));
}
