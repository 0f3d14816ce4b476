// The chip table.
#include "protocol/jn516x.h"

namespace {

struct Chip {
    JN516x::VERSION id;
    const char* name;
};

const Chip chips[] = {
    {JN516x::JN5161, "JN5161"}, {JN516x::JN5164, "JN5164"}, {JN516x::JN5168, "JN5168"},
    {JN516x::JN5169, "JN5169"}, {JN516x::JN5179, "JN5179"},
};

}  // namespace

const char* chipName(JN516x::VERSION id) {
    // Compares all 32 bits, so a JN5168 identifier with another RAM code, such as 0x07020008,
    // matches no entry and gives "(unknown)".
    for (const Chip& chip : chips)
        if (chip.id == id) return chip.name;
    return "(unknown)";
}
