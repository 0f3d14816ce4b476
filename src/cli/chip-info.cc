// The chip report behind -d.
#include <cstdio>

#include "cli/commands.h"
#include "cli/device.h"

// Returns before `id` is used when the query fails, so the name, sizes and type are worked out
// only from an identifier that a successful query delivered.
Tolvane::STATUS chipInfo() {
    JN516x::VERSION id;
    const Tolvane::STATUS result = device.chipVersion(id);
    if (result != Tolvane::SUCCESS) {
        std::printf("%s\n", statusText(result));
        return result;
    }
    std::printf("Chip Name: %s", chipName(id));
    std::printf(", Flash: %u Kb, Ram: %u Kb, Type: %u\n", JN516x::flashKiB(id), JN516x::ramKiB(id),
                JN516x::type(id));
    return result;
}
