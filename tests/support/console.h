/// The lines a write prints: the start line and the progress lines.
/// Header only.
#ifndef TOLVANE_TESTS_CONSOLE_H
#define TOLVANE_TESTS_CONSOLE_H

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string startLine(const std::string& chip, const std::string& path) {
    return "Write Device [" + chip + "] <- \"" + path + "\"\n";
}

/// One progress report: done and total at least six characters wide.
inline std::string progressLine(std::uint64_t total, std::uint64_t done) {
    char line[64];
    std::snprintf(line, sizeof line, "Progress: %6llu/%6llu\r", static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total));
    return line;
}

/// The progress lines of a transfer of `size` image bytes that sends
/// `blocks` blocks (all of them when -1): one line whenever the count
/// crosses a KiB boundary, and one at the end when every block went.
inline std::string progressOf(std::uint64_t size, long blocks = -1) {
    const std::uint64_t total = (size + 15) / 16 * 16;
    std::string out;
    std::uint64_t done = 0;
    for (long block = 0; done < total && (blocks < 0 || block < blocks); ++block) {
        const std::uint64_t before = done;
        done += total - done < 96 ? total - done : 96;
        if (done / 1024 != before / 1024) out += progressLine(total, done);
    }
    if (blocks < 0) out += progressLine(total, done);
    return out;
}

#endif  // TOLVANE_TESTS_CONSOLE_H
