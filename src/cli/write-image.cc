// The write command behind -w: the checks of an image file against the
// chip, in the order in which they run, then the transfer.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/commands.h"
#include "cli/device.h"
#include "cli/reasons.h"
#include "platform/platform.h"

namespace {

// A file name holding this anywhere (case-sensitive) names a loader image.
// Only the file's own name counts, not the folders above it.
const char loaderSuffix[] = "-OTA-BOOT.bin";
const std::uint64_t loaderLimit = 0x8000;

// The bytes of an image that the chip can take: its flash less 32 KiB.
std::uint64_t sizeLimit(JN516x::VERSION id) { return std::uint64_t{id >> 24} << 15; }

// The file's own name: the path behind its last folder separator.
const char* fileNameOf(const char* path) {
    const char* name = path;
    for (const char* c = path; *c != '\0'; ++c)
        if (std::strchr(platform::pathSeparators, *c) != nullptr) name = c + 1;
    return name;
}

// The reason of a file that has no size that can be measured.
void tellUnmeasurable(const char* path) {
    if (errno == ESPIPE)
        tell("\"%s\": its size cannot be told (a pipe, a FIFO or a terminal): give a regular file", path);
    else
        tell("\"%s\": %s", path, std::strerror(errno));
}

// The bytes from `start` to the end of the file, which is left at `start`.
// False when the file's position cannot be set or told.
bool measure(std::FILE* file, std::int64_t start, std::uint64_t& size) {
    if (start < 0 || !platform::seekFile(file, 0, SEEK_END)) return false;
    const std::int64_t end = platform::tellFile(file);
    if (end < start || !platform::seekFile(file, start, SEEK_SET)) return false;
    size = static_cast<std::uint64_t>(end - start);
    return true;
}

// Reads the `size` bytes from `start` into `image`, and makes sure that
// they are the file as it was checked: a file that changed size, was
// written or replaced in place since `before`, or ends early, is refused.
// FILE_READ_ERROR with its reason told, or SUCCESS.
Tolvane::STATUS readImage(std::FILE* file, const char* path, std::int64_t start, std::uint64_t size,
                          const platform::FileStamp& before, std::vector<std::uint8_t>& image) {
    image.assign(static_cast<std::size_t>(size), 0);
    errno = 0;
    const bool placed = platform::seekFile(file, start, SEEK_SET);
    const std::size_t got = placed ? std::fread(image.data(), 1, image.size(), file) : 0;
    if (placed && got == image.size()) {
        platform::FileStamp after;
        if (platform::stampFile(file, after) && after == before) return Tolvane::SUCCESS;
    } else if (std::ferror(file) && errno != 0) {
        tell("\"%s\": %s", path, std::strerror(errno));
        return Tolvane::FILE_READ_ERROR;
    }
    tell("\"%s\" changed while it was read: write it again once it is complete", path);
    return Tolvane::FILE_READ_ERROR;
}

// The checks that need the open file; the status they end with. Each
// refusal says why on standard error.
Tolvane::STATUS checkAndTransfer(std::FILE* file, const char* path, JN516x::VERSION id) {
    // No other program writes the file from its header to its last byte,
    // where the system can hold writers off; one that has it open for
    // writing now is still writing it.
    platform::WriteHold hold;
    if (hold.take(file) == platform::WriteHold::OPEN_FOR_WRITING) {
        tell("\"%s\" is open for writing in another program: write it again once it is complete", path);
        return Tolvane::FILE_READ_ERROR;
    }
    // A pipe, a FIFO or a terminal has no position, so its image has no
    // size: refused before anything of the transfer is sent.
    platform::FileStamp before;
    if (!platform::seekFile(file, 0, SEEK_SET) || !platform::stampFile(file, before)) {
        tellUnmeasurable(path);
        return Tolvane::FILE_READ_ERROR;
    }
    std::uint8_t header[4];
    errno = 0;
    const std::size_t got = std::fread(header, 1, sizeof header, file);
    if (got != sizeof header) {
        if (std::ferror(file) && errno != 0)
            tell("\"%s\": %s", path, std::strerror(errno));
        else
            tell("\"%s\": %u bytes, shorter than the 4-byte header word", path, static_cast<unsigned int>(got));
        return Tolvane::FILE_READ_ERROR;
    }

    // Only the low 16 bits of the big-endian header word name the chip type.
    const unsigned int headerType = unsigned{header[2]} << 8 | header[3];
    if (headerType != JN516x::type(id)) {
        tell("\"%s\": its header names chip type %u, the node's chip has type %u", path, headerType,
             JN516x::type(id));
        return Tolvane::OTHER_DEVICE_BINARIES;
    }

    // The JN5179's image starts with its header word; the others' behind it.
    const std::int64_t start = id == JN516x::JN5179 ? 0 : platform::tellFile(file);
    std::uint64_t size = 0;
    if (!measure(file, start, size)) {
        tellUnmeasurable(path);
        return Tolvane::FILE_READ_ERROR;
    }
    if (size > sizeLimit(id)) {
        tell("\"%s\": an image of %llu bytes, larger than the %llu bytes the chip takes", path,
             static_cast<unsigned long long>(size), static_cast<unsigned long long>(sizeLimit(id)));
        return Tolvane::OTHER_DEVICE_BINARIES;
    }
    // An update with no block would replace the node's image by nothing.
    if (size == 0) {
        tell("\"%s\" holds no data after its %d-byte header", path, static_cast<int>(start));
        return Tolvane::OTHER_DEVICE_BINARIES;
    }

    const bool loader = std::strstr(fileNameOf(path), loaderSuffix) != nullptr;
    if (loader && size > loaderLimit) {
        tell("\"%s\": a loader image of %llu bytes, larger than %llu", path, static_cast<unsigned long long>(size),
             static_cast<unsigned long long>(loaderLimit));
        return Tolvane::OTHER_DEVICE_BINARIES;
    }

    // The image goes to memory once, whole (the size limit bounds it), and
    // the transfer sends and sums that copy: the file is not read again.
    std::vector<std::uint8_t> image;
    const Tolvane::STATUS read = readImage(file, path, start, size, before, image);
    hold.release();
    if (read != Tolvane::SUCCESS) return read;
    const Tolvane::STATUS result = device.update(image.data(), size, device.address, loader);
    if (result == Tolvane::REQUIRED_BOOTLOADER && !device.bootloader)
        tell("the node reports no loader: write its loader image (a name with %s) first", loaderSuffix);
    return result;
}

}  // namespace

Tolvane::STATUS writeImage(const char* path) {
    JN516x::VERSION id;
    Tolvane::STATUS status = device.chipVersion(id);
    device.programStart(chipName(id), path, true);

    if (platform::interrupted()) status = Tolvane::INTERRUPTED;
    if (status == Tolvane::SUCCESS && id == 0) {
        status = Tolvane::NOT_SUPPORTED_DEVICE;
        tell("the node answered with chip identifier 0");
    }
    if (status == Tolvane::SUCCESS) {
        errno = 0;
        std::FILE* file = platform::openForReading(path);
        if (file == nullptr) {
            status = Tolvane::FILE_OPEN_ERROR;
            tell("cannot open \"%s\": %s", path, errno != 0 ? std::strerror(errno) : "unknown reason");
        } else {
            status = checkAndTransfer(file, path, id);
            std::fclose(file);
        }
    }
    device.programEnd(status);
    return status;
}
