/*
 * Collects an update in a staging file and renames it into place on commit. staging_ is non-null
 * only between begin() and the commit() or discard() that ends the update; a failed open, write or
 * close sets failed_, which bars the rename.
 */
#include "sim/flash-file.h"

namespace sim {

FlashFile::~FlashFile() {
    discard();
}

void FlashFile::setPath(const std::string& path) {
    // Must come before the new path is set, because stagingPath() is derived from path_.
    discard();
    path_ = path;
}

void FlashFile::closeStaging() {
    if (staging_ == nullptr) return;
    // fclose writes out buffered bytes, so a full disk may show only here.
    if (std::fclose(staging_) != 0) failed_ = true;
    staging_ = nullptr;
}

void FlashFile::begin() {
    discard();
    if (path_.empty()) return;
    staging_ = std::fopen(stagingPath().c_str(), "wb");
    failed_ = staging_ == nullptr;
    size_ = 0;
}

void FlashFile::append(const std::uint8_t* bytes, std::size_t size) {
    if (staging_ == nullptr) return;
    if (std::fwrite(bytes, 1, size, staging_) != size) failed_ = true;
    size_ += size;
}

void FlashFile::commit() {
    written_ = false;
    if (path_.empty()) return;
    const bool opened = staging_ != nullptr;
    closeStaging();
    if (opened && !failed_) {
        // Windows will not rename over an existing file.
        std::remove(path_.c_str());
        written_ = std::rename(stagingPath().c_str(), path_.c_str()) == 0;
    }
    if (!written_) std::remove(stagingPath().c_str());
}

void FlashFile::discard() {
    if (staging_ == nullptr) return;
    closeStaging();
    std::remove(stagingPath().c_str());
}

}  // namespace sim
