// Writing an image to the node: open, prepare, blocks under a CRC-32, finish.
#include <cstring>

#include "platform/platform.h"
#include "protocol/crc32.h"
#include "protocol/tolvane.h"

namespace {

const std::size_t blockSize = 96;
const std::uint8_t openApplication = 0x00;
const std::uint8_t openLoader = 0xBF;
const unsigned int pauseAfterOpen = 500;  // ms, before the node answers at its redirect

std::uint64_t roundUpTo16(std::uint64_t n) { return (n + 15) / 16 * 16; }

}  // namespace

Tolvane::STATUS Tolvane::update(std::FILE* file, std::uint64_t size, std::uint16_t to, bool loader) {
    if (!loader && !bootloader) return REQUIRED_BOOTLOADER;

    const std::uint8_t kind = loader ? openLoader : openApplication;
    STATUS result = exchange(to, REQ_OPEN, &kind, 1);
    if (result != SUCCESS) return result;

    if (!loader) {
        platform::sleepMilliseconds(pauseAfterOpen);
        to = REDIRECT_ADDRESS;
    }

    const STATUS prepared = exchange(to, REQ_PREPARE, nullptr, 0);
    if (prepared == SUCCESS) {
        CRC32::begin();
        const std::uint64_t total = roundUpTo16(size);
        std::uint64_t done = 0;
        std::uint64_t left = size;  // image bytes still to be read
        std::uint64_t lastKiB = 0;
        for (;;) {
            std::uint8_t block[blockSize];
            std::memset(block, 0xFF, sizeof block);
            // Never more than the measured size, so the count stays within the total.
            const std::size_t wanted = left < blockSize ? static_cast<std::size_t>(left) : blockSize;
            const std::size_t n = wanted == 0 ? 0 : std::fread(block, 1, wanted, file);
            left -= n;
            if (n < wanted) {
                // A read error, or a file shorter than measured: finishing
                // would have the node commit a truncated image.
                return FILE_READ_ERROR;
            }
            if (n == 0) {
                programProgress(total, done);
                break;
            }
            const std::size_t padded = static_cast<std::size_t>(roundUpTo16(n));
            result = exchange(to, REQ_DATA, block, padded);
            if (result != SUCCESS) return result;
            CRC32::feed(block, padded);
            done += padded;
            if (done / 1024 != lastKiB) programProgress(total, done);
            lastKiB = done / 1024;
        }
    }

    const std::uint32_t crc = CRC32::value();
    const std::uint8_t sum[4] = {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                                 static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
    // The finish follows a failed prepare too: the node may rely on it to
    // close the update. The prepare's failure is still what counts.
    result = exchange(to, REQ_FINISH, sum, sizeof sum);
    return prepared != SUCCESS ? prepared : result;
}
