/*
 * Checks the image and sums it up for the report. checkImage reads the file once for the SHA-256
 * and for the CRC without the header; crcFor hands that CRC out, or reads the file again for the
 * one chip that is sent all of it. The CRC32 calls take no object, so one sum must be finished
 * before another begins.
 */
#include "batch/image.h"

#include "batch/system.h"
#include "protocol/crc32.h"

namespace batch {

namespace {

// Blocks of 96 bytes, a multiple of 16: only the last one is padded.
const std::uint8_t padding[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// After 20 bytes 12 are missing, after 32 none: the outer % 16 turns a full 16 into 0.
std::size_t paddingAfter(std::uint64_t sent) {
    return static_cast<std::size_t>((16 - sent % 16) % 16);
}

}  // namespace

bool Image::crcFor(const std::string& chip, std::uint32_t& crc) const {
    if (chip != "JN5179") {
        crc = crcAfterHeader;
        return true;
    }
    if (!hasWhole_) {
        CRC32::begin();
        std::string problem;
        if (!readFile(path, [](const unsigned char* bytes, std::size_t size) { CRC32::feed(bytes, size); }, problem))
            return false;
        // `size` is the image's own here; inside the lambda above it was the size of one piece.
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
    // One pass for the SHA-256 and the CRC of what follows the header.
    Sha256 sha;
    CRC32::begin();
    std::uint64_t read = 0;
    if (!readFile(path,
                  [&](const unsigned char* bytes, std::size_t size) {
                      sha.feed(bytes, size);
                      // The header may be split between pieces. If the first piece has 3 bytes,
                      // nothing of it is fed, and the next one skips 1.
                      const std::size_t skip = read >= 4 ? 0 : static_cast<std::size_t>(4 - read);
                      if (skip < size) CRC32::feed(bytes + skip, size - skip);
                      read += size;
                  },
                  problem))
        return false;
    if (read != image.size) {
        problem = "the image changed while it was read";
        return false;
    }
    // A file of 4 bytes or fewer leaves nothing behind the header, so there is nothing to pad
    // either.
    CRC32::feed(padding, paddingAfter(image.size > 4 ? image.size - 4 : 0));
    image.crcAfterHeader = CRC32::value();
    image.sha256 = sha.hex();
    if (image.sha256.empty()) {
        problem = "the system's SHA-256 failed";
        return false;
    }
    return true;
}

}  // namespace batch
