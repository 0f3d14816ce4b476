// The chip family: the identifier a node reports and the chips it names.
#ifndef TOLVANE_JN516X_H
#define TOLVANE_JN516X_H

#include <cstdint>

/// JN516x describes the chip family. A chip identifier (`VERSION`) is 32
/// bits: flash code F in bits 31-24 (flash (F + 1) x 32 KiB), RAM code R in
/// bits 23-16 (RAM R x 8 + 8 KiB) and the type in bits 15-0. The value 0
/// stands for no identifier at all.
class JN516x {
public:
    enum VERSION : std::uint32_t {
        JN5161 = 0x01000008,
        JN5164 = 0x04030008,
        JN5168 = 0x07030008,
        JN5169 = 0x0F03000B,
        JN5179 = 0x0F03000A,
    };

    static unsigned int flashKiB(VERSION id) { return ((id >> 24) + 1) * 32; }
    static unsigned int ramKiB(VERSION id) { return ((id >> 16) & 0xFF) * 8 + 8; }
    static unsigned int type(VERSION id) { return id & 0xFFFF; }
};

/// The name of a listed chip, "(unknown)" for every other identifier.
const char* chipName(JN516x::VERSION id);

#endif  // TOLVANE_JN516X_H
