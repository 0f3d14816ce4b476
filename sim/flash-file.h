// The scenario's flash file as the virtual node's flash.
#ifndef TOLVANE_SIM_FLASH_FILE_H
#define TOLVANE_SIM_FLASH_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/flash.h"

namespace sim {

/// FlashFile stages an update's blocks in "<path>.staging" beside the flash
/// file and, on commit, puts that file in the flash file's place, so the
/// flash file changes only on a commit and holds exactly the committed
/// bytes. An update that ends without a commit leaves no staging file.
/// With an empty path the bytes go nowhere. After each commit `written`
/// says whether the flash file was written and `size` how many bytes it
/// holds.
class FlashFile final : public FlashStore {
public:
    FlashFile() = default;
    ~FlashFile() override;
    FlashFile(const FlashFile&) = delete;
    FlashFile& operator=(const FlashFile&) = delete;

    /// The flash file from now on; empty: none. An update being staged is
    /// discarded.
    void setPath(const std::string& path);
    const std::string& path() const { return path_; }
    void begin() override;
    void append(const std::uint8_t* bytes, std::size_t size) override;
    void commit() override;
    void discard() override;

    bool written() const { return written_; }
    std::uint64_t size() const { return size_; }

private:
    std::string stagingPath() const { return path_ + ".staging"; }
    void closeStaging();

    std::string path_;
    std::FILE* staging_ = nullptr;
    bool failed_ = false;  // a staging write went wrong in this update
    std::uint64_t size_ = 0;
    bool written_ = false;
};

}  // namespace sim

#endif  // TOLVANE_SIM_FLASH_FILE_H
