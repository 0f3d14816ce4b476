// The standard CRC-32 that closes an image transfer.
#ifndef TOLVANE_CRC32_H
#define TOLVANE_CRC32_H

#include <cstddef>
#include <cstdint>

/// CRC32 is the CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320,
/// preset 0xFFFFFFFF, complemented at the end). Its table and register are
/// class-wide: `begin` starts a new sum, `feed` adds bytes, `value` reads it.
/// The register keeps its value between transfers and is 0 before the
/// first `begin`.
class CRC32 {
public:
    static void begin();
    static void feed(const std::uint8_t* bytes, std::size_t length);
    static std::uint32_t value() { return ~_result; }
    /// A sum that cannot be `value()`: the register itself, not
    /// complemented. A finish that carries it makes the node refuse the
    /// image and close its update without committing anything.
    static std::uint32_t mismatch() { return _result; }

private:
    static std::uint32_t _lookup[256];
    static std::uint32_t _result;
};

#endif  // TOLVANE_CRC32_H
