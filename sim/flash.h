// Where the virtual node's written bytes go.
#ifndef TOLVANE_SIM_FLASH_H
#define TOLVANE_SIM_FLASH_H

#include <cstddef>
#include <cstdint>

#include "sim/frame.h"

namespace sim {

/// FlashStore keeps the bytes the node writes: the blocks of the update in
/// progress as they are staged, and, when a finish matches, those bytes as
/// the committed flash contents. The node calls `begin` at every accepted
/// open, `append` for every accepted block, then `commit` or `discard` when
/// the update ends. The node itself keeps only the count and the CRC, so
/// an image need not sit in memory.
class FlashStore {
public:
    virtual ~FlashStore() = default;
    virtual void begin() = 0;
    virtual void append(const std::uint8_t* bytes, std::size_t size) = 0;
    virtual void commit() = 0;
    virtual void discard() = 0;
};

/// MemoryFlash keeps both in memory: what a unit test reads back.
class MemoryFlash final : public FlashStore {
public:
    void begin() override { staged_.clear(); }
    void append(const std::uint8_t* bytes, std::size_t size) override {
        staged_.insert(staged_.end(), bytes, bytes + size);
    }
    void commit() override {
        flash_.swap(staged_);
        staged_.clear();
    }
    void discard() override { staged_.clear(); }

    /// The bytes of the last committed update; empty before the first.
    const Bytes& flash() const { return flash_; }

private:
    Bytes staged_;
    Bytes flash_;
};

}  // namespace sim

#endif  // TOLVANE_SIM_FLASH_H
