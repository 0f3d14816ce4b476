// The image on disk: measured, read in pieces, and copied once into the
// private snapshot that every board is written from. One source file per
// system (image-file-posix.cc, image-file-win32.cc).
#ifndef TOLVANE_BATCH_IMAGE_FILE_H
#define TOLVANE_BATCH_IMAGE_FILE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace batch {

/// The file's size, when it is a file that can be opened and read; false
/// with `problem` set otherwise. Sizes are 64-bit everywhere.
bool openImage(const std::string& path, std::uint64_t& size, std::string& problem);

/// Reads the file in pieces, handing each to `take`; false with `problem`
/// set when a read fails.
bool readFile(const std::string& path, const std::function<void(const unsigned char*, std::size_t)>& take,
              std::string& problem);

/// A private copy of the image that every child is given, so that all of
/// them write, and the record sums, the same bytes whatever happens to the
/// file meanwhile: a folder of its own in the system's temporary folder,
/// holding a file of the image's own name, `copied` bytes long. `take`,
/// when given, sees each piece copied; without it the system copies the
/// file itself where it can (Linux: copy_file_range), the bytes never
/// read here. False with `problem` set (and nothing left behind) when it
/// cannot be made.
bool makeSnapshot(const std::string& image, std::string& snapshot,
                  const std::function<void(const unsigned char*, std::size_t)>& take, std::uint64_t& copied,
                  std::string& problem);

/// Removes the snapshot and its folder.
void removeSnapshot(const std::string& snapshot);

}  // namespace batch

#endif  // TOLVANE_BATCH_IMAGE_FILE_H
