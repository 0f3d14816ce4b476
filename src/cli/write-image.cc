// The write command behind -w: the checks of an image file against the
// chip, in the order in which they run, then the transfer.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "cli/device.h"
#include "platform/platform.h"

namespace {

// A path holding this anywhere (case-sensitive) names a loader image.
const char loaderSuffix[] = "-OTA-BOOT.bin";
const std::uint64_t loaderLimit = 0x8000;

// The bytes of an image that the chip can take: its flash less 32 KiB.
std::uint64_t sizeLimit(JN516x::VERSION id) { return std::uint64_t{id >> 24} << 15; }

// The bytes from `start` to the end of the file, which is left at `start`.
// False when the file's position cannot be set or told.
bool measure(std::FILE* file, std::int64_t start, std::uint64_t& size) {
    if (start < 0 || !platform::seekFile(file, 0, SEEK_END)) return false;
    const std::int64_t end = platform::tellFile(file);
    if (end < start || !platform::seekFile(file, start, SEEK_SET)) return false;
    size = static_cast<std::uint64_t>(end - start);
    return true;
}

// The checks that need the open file; the status they end with.
Tolvane::STATUS checkAndTransfer(std::FILE* file, const char* path, JN516x::VERSION id) {
    // A pipe, a FIFO or a terminal has no position, so its image has no
    // size: refused before anything of the transfer is sent.
    if (!platform::seekFile(file, 0, SEEK_SET)) return Tolvane::FILE_READ_ERROR;
    std::uint8_t header[4];
    if (std::fread(header, 1, sizeof header, file) != sizeof header) return Tolvane::FILE_READ_ERROR;

    // Only the low 16 bits of the big-endian header word name the chip type.
    const unsigned int headerType = unsigned{header[2]} << 8 | header[3];
    if (headerType != JN516x::type(id)) return Tolvane::OTHER_DEVICE_BINARIES;

    // The JN5179's image starts with its header word; the others' behind it.
    const std::int64_t start = id == JN516x::JN5179 ? 0 : platform::tellFile(file);
    std::uint64_t size = 0;
    if (!measure(file, start, size)) return Tolvane::FILE_READ_ERROR;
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

    if (platform::interrupted()) status = Tolvane::INTERRUPTED;
    if (status == Tolvane::SUCCESS && id == 0) status = Tolvane::NOT_SUPPORTED_DEVICE;
    if (status == Tolvane::SUCCESS) {
        std::FILE* file = platform::openForReading(path);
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
