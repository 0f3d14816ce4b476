// The image, checked and summed once before any board is touched.
#ifndef TOLVANE_BATCH_IMAGE_H
#define TOLVANE_BATCH_IMAGE_H

#include <cstdint>
#include <string>

namespace batch {

struct Image {
    std::string path;
    std::uint64_t size = 0;
    // CRC-32 as the node checks it: of the bytes sent, the last block
    // padded with 0xFF to 16 bytes. The JN5179 is sent the whole file,
    // the other chips what follows the 4-byte header word.
    std::uint32_t crcAfterHeader = 0;
    std::string sha256;  // of the file, lower-case hex

    /// The CRC that a node with this chip (its name) checks; the whole
    /// file's is read again when first asked for. False when that fails.
    bool crcFor(const std::string& chip, std::uint32_t& crc) const;

private:
    mutable bool hasWhole_ = false;
    mutable std::uint32_t crcWhole_ = 0;
};

/// Measures and reads the image, in pieces, so that memory does not grow
/// with its size. False with `problem` set when it does not exist, cannot
/// be read or measured, or is empty.
bool checkImage(const std::string& path, Image& image, std::string& problem);

}  // namespace batch

#endif  // TOLVANE_BATCH_IMAGE_H
