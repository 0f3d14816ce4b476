// The image, checked once before any board is touched, then copied once
// into a private snapshot that every board is written from and that the
// record's sums are of.
#ifndef TOLVANE_BATCH_IMAGE_H
#define TOLVANE_BATCH_IMAGE_H

#include <cstdint>
#include <string>

namespace batch {

struct Image {
    std::string path;      // as the user gave it, for the record
    std::string snapshot;  // the private copy the boards are written from
    std::uint64_t size = 0;
    // CRC-32 as the node checks it: of the bytes sent, the last block
    // padded with 0xFF to 16 bytes. The JN5179 is sent the whole file,
    // the other chips what follows the 4-byte header word.
    std::uint32_t crcAfterHeader = 0;
    std::string sha256;  // of the file, lower-case hex
    // Both only when checkImage was asked for the sums.

    /// The CRC that a node with this chip (its name) checks; the whole
    /// file's is read again when first asked for. False when that fails.
    bool crcFor(const std::string& chip, std::uint32_t& crc) const;

private:
    mutable bool hasWhole_ = false;
    mutable std::uint32_t crcWhole_ = 0;
};

/// Measures the image. False with `problem` set when it does not exist,
/// cannot be read or measured, or is empty.
bool checkImage(const std::string& path, Image& image, std::string& problem);

/// Copies the image into its snapshot in pieces, so that memory does not
/// grow with its size, and takes its SHA-256 on the way with `sha256` (the
/// report and the checks need it), its CRC too with `crc` (the report
/// alone). False with `problem` set, and no snapshot, when that fails.
bool takeSnapshot(Image& image, bool sha256, bool crc, std::string& problem);

}  // namespace batch

#endif  // TOLVANE_BATCH_IMAGE_H
