#include "trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace serial {

bool tracing() {
    static const bool on = [] {
        const char* setting = std::getenv("TOLVANE_TRACE");
        return setting != nullptr && std::strcmp(setting, "1") == 0;
    }();
    return on;
}

void trace(const std::string& port, const std::string& step) {
    if (!tracing()) return;
    // One write per line, so that lines of several threads do not mix.
    const std::string line = "tolvane-serial: " + port + ": " + step + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace serial
