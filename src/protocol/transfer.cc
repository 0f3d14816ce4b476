// Writing an image to the node: open, prepare, blocks under a CRC-32, finish.
#include <cstring>

#include "d2xx/d2xx.h"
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

Tolvane::STATUS Tolvane::update(const std::uint8_t* image, std::uint64_t size, std::uint16_t to, bool loader) {
    failure = FAILURE();
    if (!loader && !bootloader) return REQUIRED_BOOTLOADER;
    if (platform::interrupted()) return INTERRUPTED;

    // The failure to tell is the one whose result the update returns, with
    // whether the node's update was left open.
    bool open = false;
    const auto failed = [&](STATUS result, const FAILURE& found) {
        failure = found;
        failure.loader = loader;
        failure.updateOpen = open;
        return result;
    };

    const std::uint8_t kind = loader ? openLoader : openApplication;
    const STATUS opened = exchange(to, REQ_OPEN, &kind, 1);
    if (opened != SUCCESS) return platform::interrupted() ? INTERRUPTED : failed(opened, failure);
    open = true;
    if (!loader) {
        // The pause runs to its end even after an interrupt: the node
        // answers at its redirect only then, and the update must be closed.
        platform::sleepMilliseconds(pauseAfterOpen);
        to = REDIRECT_ADDRESS;
    }
    if (platform::interrupted()) return closeInterrupted(to, false);

    const STATUS prepared = exchange(to, REQ_PREPARE, nullptr, 0);
    const FAILURE preparing = failure;
    if (platform::interrupted()) return closeInterrupted(to, false);
    if (prepared == SUCCESS) {
        const STATUS sent = sendBlocks(image, size, to);
        if (platform::interrupted()) return closeInterrupted(to, true);
        if (sent != SUCCESS) return failed(sent, failure);
    }

    // The finish follows a failed prepare too: the node may rely on it to
    // close the update. The prepare's failure is still what counts. A
    // finish that the node answered, whatever its status, closed it.
    const STATUS finished = finish(to);
    open = failure.cause != CAUSE_NONE && failure.cause != CAUSE_NODE_STATUS;
    if (prepared != SUCCESS) return failed(prepared, preparing);
    return finished == SUCCESS ? finished : failed(finished, failure);
}

Tolvane::STATUS Tolvane::sendBlocks(const std::uint8_t* image, std::uint64_t size, std::uint16_t to) {
    CRC32::begin();
    const std::uint64_t total = roundUpTo16(size);
    std::uint64_t done = 0;     // bytes acknowledged, padding included
    std::uint64_t left = size;  // image bytes still to be sent
    while (left > 0) {
        if (platform::interrupted()) return INTERRUPTED;
        std::uint8_t block[blockSize];
        std::memset(block, 0xFF, sizeof block);
        const std::size_t n = left < blockSize ? static_cast<std::size_t>(left) : blockSize;
        offset_ = size - left;
        block_ = offset_ / blockSize + 1;
        blocks_ = (size + blockSize - 1) / blockSize;
        std::memcpy(block, image + offset_, n);
        left -= n;

        const std::size_t padded = static_cast<std::size_t>(roundUpTo16(n));
        const STATUS result = exchange(to, REQ_DATA, block, padded);
        if (result != SUCCESS) return result;
        // The first acknowledgement's last byte, its checksum, becomes the
        // adapter's event character: every later acknowledgement alike
        // ends with it and is sent on at once instead of after the latency
        // timer. Once per transfer; a library without the call keeps the
        // timer alone.
        if (done == 0) eventCharacterResult = FT_SetChars(handle, rx[rx[0]], 1, 0, 0);

        CRC32::feed(block, padded);
        const std::uint64_t before = done;
        done += padded;
        if (done / 1024 != before / 1024) programProgress(total, done);
    }
    programProgress(total, done);
    return SUCCESS;
}

Tolvane::STATUS Tolvane::finish(std::uint16_t to) {
    const std::uint32_t crc = CRC32::value();
    const std::uint8_t sum[4] = {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                                 static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
    return exchange(to, REQ_FINISH, sum, sizeof sum);
}

Tolvane::STATUS Tolvane::closeInterrupted(std::uint16_t to, bool dataBegun) {
    // A register never begun could hold the CRC of no bytes at all.
    if (!dataBegun) CRC32::begin();
    const std::uint32_t crc = CRC32::mismatch();
    const std::uint8_t sum[4] = {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                                 static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
    // Whatever the node answers, this write did not succeed.
    exchange(to, REQ_FINISH, sum, sizeof sum);
    return INTERRUPTED;
}
