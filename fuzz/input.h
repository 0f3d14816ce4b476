// Reading a fuzz input piece by piece.
#ifndef TOLVANE_FUZZ_INPUT_H
#define TOLVANE_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>

namespace fuzz {

/// Input hands out the bytes of one fuzz input in order. Once they are
/// used up every read gives the caller's default, so that a short input
/// still describes a whole run (the defaults are the well-behaved choice).
/// It does not own the bytes: they must outlive it.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}

    bool empty() const { return left_ == 0; }
    std::size_t left() const { return left_; }

    std::uint8_t byte(std::uint8_t otherwise = 0) {
        if (left_ == 0) return otherwise;
        --left_;
        return *data_++;
    }

    /// Two bytes, high byte first.
    std::uint16_t word() {
        const unsigned high = byte();
        return static_cast<std::uint16_t>(high << 8 | byte());
    }

    /// Splits off the next `count` bytes (fewer when the input ends) as an
    /// input of their own.
    Input split(std::size_t count) {
        if (count > left_) count = left_;
        Input part(data_, count);
        data_ += count;
        left_ -= count;
        return part;
    }

    const std::uint8_t* position() const { return data_; }

private:
    const std::uint8_t* data_;
    std::size_t left_;
};

}  // namespace fuzz

#endif  // TOLVANE_FUZZ_INPUT_H
