// The write command behind -w: the checks of an image file against the
// chip, in the order in which they run, then the transfer.
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "cli/device.h"

namespace {

// A path holding this anywhere (case-sensitive) names a loader image.
const char loaderSuffix[] = "-OTA-BOOT.bin";
const std::uint64_t loaderLimit = 0x8000;

// The bytes of an image that the chip can take: its flash less 32 KiB.
std::uint64_t sizeLimit(JN516x::VERSION id) { return std::uint64_t{id >> 24} << 15; }

// The checks that need the open file; the status they end with.
Tolvane::STATUS checkAndTransfer(std::FILE* file, const char* path, JN516x::VERSION id) {
    std::uint8_t header[4];
    std::fseek(file, 0, SEEK_SET);
    if (std::fread(header, 1, sizeof header, file) != sizeof header) return Tolvane::FILE_READ_ERROR;

    // Only the low 16 bits of the big-endian header word name the chip type.
    const unsigned int headerType = unsigned{header[2]} << 8 | header[3];
    if (headerType != JN516x::type(id)) return Tolvane::OTHER_DEVICE_BINARIES;

    // The JN5179's image starts with its header word; the others' behind it.
    const long start = id == JN516x::JN5179 ? 0 : std::ftell(file);
    std::fseek(file, 0, SEEK_END);
    const std::uint64_t size = static_cast<std::uint64_t>(std::ftell(file) - start);
    std::fseek(file, start, SEEK_SET);
    if (size > sizeLimit(id)) return Tolvane::OTHER_DEVICE_BINARIES;

    const bool loader = std::strstr(path, loaderSuffix) != nullptr;
    if (loader && size > loaderLimit) return Tolvane::OTHER_DEVICE_BINARIES;
    return device.update(file, size, device.address, loader);
}

}  // namespace

Tolvane::STATUS writeImage(const char* path) {
    JN516x::VERSION id;
    Tolvane::STATUS status = device.chipVersion(id);
    device.programStart(chipName(id), path, true);

    if (status == Tolvane::SUCCESS && id == 0) status = Tolvane::NOT_SUPPORTED_DEVICE;
    if (status == Tolvane::SUCCESS) {
        std::FILE* file = std::fopen(path, "rb");
        if (file == nullptr) {
            status = Tolvane::FILE_OPEN_ERROR;
        } else {
            status = checkAndTransfer(file, path, id);
            std::fclose(file);
        }
    }
    device.programEnd(status);
    return status;
}
