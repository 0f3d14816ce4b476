/*
 * Checks an image, copies it to a snapshot and computes the sums that belong to the copied bytes.
 * checkImage sets the path that takeSnapshot later copies from, and crcFor may read the snapshot
 * again, so it has to run before the snapshot is removed. The CRC32 calls share one running sum,
 * so one computation must finish before another begins.
 */
#include "batch/image.h"

#include <functional>
#include <memory>

#include "batch/image-file.h"
#include "batch/sha256.h"
#include "protocol/crc32.h"

namespace batch {

namespace {

// Blocks of 96 bytes, a multiple of 16: only the last one is padded.
const std::uint8_t padding[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// After 20 bytes 12 are missing to a full 16; after 32 none are, which the outer remainder turns
// from 16 into 0.
std::size_t paddingAfter(std::uint64_t sent) {
    return static_cast<std::size_t>((16 - sent % 16) % 16);
}

}  // namespace

bool Image::crcFor(const std::string& chip, std::uint32_t& crc) const {
    if (chip != "JN5179") {
        crc = crcAfterHeader;
        return true;
    }
    // The result is kept after the first success; a failed read leaves hasWhole_ false, so the
    // next call tries again.
    if (!hasWhole_) {
        CRC32::begin();
        std::string problem;
        if (!readFile(snapshot, [](const unsigned char* bytes, std::size_t size) { CRC32::feed(bytes, size); }, problem))
            return false;
        CRC32::feed(padding, paddingAfter(size));
        crcWhole_ = CRC32::value();
        hasWhole_ = true;
    }
    crc = crcWhole_;
    return true;
}

bool checkImage(const std::string& path, Image& image, std::string& problem) {
    image.path = path;
    if (!openImage(path, image.size, problem)) return false;
    if (image.size == 0) {
        problem = "the image is empty";
        return false;
    }
    return true;
}

bool takeSnapshot(Image& image, bool sha256, bool crc, std::string& problem) {
    // With the sums: one pass for the copy, the SHA-256 and (for the
    // report) the CRC of what follows the header. Without: the system's
    // copy alone.
    const bool sums = sha256 || crc;
    std::unique_ptr<Sha256> sha;
    // Left empty without sums, which tells makeSnapshot that nobody needs the bytes.
    std::function<void(const unsigned char*, std::size_t)> take;
    std::uint64_t read = 0;
    if (sums) {
        sha = std::make_unique<Sha256>();
        if (crc) CRC32::begin();
        take = [&](const unsigned char* bytes, std::size_t size) {
            sha->feed(bytes, size);
            if (!crc) return;
            // The 4 header bytes may be split between pieces. With pieces of 3 and 10 bytes, the
            // first is skipped whole, then skip is 1 and 9 bytes are fed.
            const std::size_t skip = read >= 4 ? 0 : static_cast<std::size_t>(4 - read);
            if (skip < size) CRC32::feed(bytes + skip, size - skip);
            read += size;
        };
    }
    std::uint64_t copied = 0;
    if (!makeSnapshot(image.path, image.snapshot, take, copied, problem)) return false;
    // What was copied is what every board gets.
    image.size = copied;
    // The file may have been emptied since checkImage measured it.
    if (copied == 0) {
        problem = "the image is empty";
        removeSnapshot(image.snapshot);
        image.snapshot.clear();
        return false;
    }
    if (!sums) return true;
    if (crc) {
        // Padding follows the count without the header: 103 bytes leave 99, which need 13 more to
        // reach 112.
        CRC32::feed(padding, paddingAfter(image.size > 4 ? image.size - 4 : 0));
        image.crcAfterHeader = CRC32::value();
    }
    image.sha256 = sha->hex();
    // An empty digest means failure; the snapshot is removed and its name cleared, so none is left
    // to use.
    if (image.sha256.empty()) {
        problem = "the system's SHA-256 failed";
        removeSnapshot(image.snapshot);
        image.snapshot.clear();
        return false;
    }
    return true;
}

}  // namespace batch
