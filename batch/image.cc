#include "batch/image.h"

#include "batch/system.h"
#include "protocol/crc32.h"

namespace batch {

namespace {

/// The CRC-32 of the file from byte `from` on, the end padded as sent.
bool crcFrom(const std::string& path, std::uint64_t from, std::uint64_t size, std::uint32_t& crc,
             std::string& problem) {
    CRC32::begin();
    std::uint64_t at = 0;
    if (!readFile(path,
                  [&](const unsigned char* bytes, std::size_t n) {
                      const std::uint64_t skip = at >= from ? 0 : from - at;
                      if (skip < n) CRC32::feed(bytes + skip, static_cast<std::size_t>(n - skip));
                      at += n;
                  },
                  problem))
        return false;
    // Blocks of 96 bytes, a multiple of 16: only the last one is padded.
    static const std::uint8_t padding[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::uint64_t sent = size > from ? size - from : 0;
    CRC32::feed(padding, static_cast<std::size_t>((16 - sent % 16) % 16));
    crc = CRC32::value();
    return true;
}

}  // namespace

bool checkImage(const std::string& path, Image& image, std::string& problem) {
    image.path = path;
    if (!openImage(path, image.size, problem)) return false;
    if (image.size == 0) {
        problem = "the image is empty";
        return false;
    }
    Sha256 sha;
    std::uint64_t read = 0;
    if (!readFile(path,
                  [&](const unsigned char* bytes, std::size_t size) {
                      sha.feed(bytes, size);
                      read += size;
                  },
                  problem))
        return false;
    if (read != image.size) {
        problem = "the image changed while it was read";
        return false;
    }
    if (!crcFrom(path, 0, image.size, image.crcWhole, problem) ||
        !crcFrom(path, 4, image.size, image.crcAfterHeader, problem))
        return false;
    image.sha256 = sha.hex();
    if (image.sha256.empty()) {
        problem = "the system's SHA-256 failed";
        return false;
    }
    return true;
}

}  // namespace batch
