/// The lines a write prints: the start line, and the output of a long
/// write with its progress lines cut down to the last.
/// Header only.
#ifndef TOLVANE_TESTS_CONSOLE_H
#define TOLVANE_TESTS_CONSOLE_H

#include <string>

inline std::string startLine(const std::string& chip, const std::string& path) {
    return "Write Device [" + chip + "] <- \"" + path + "\"\n";
}

/// `output` with every progress line ("Progress: ...\r") left out but the
/// last. For writes of many KiB: the transfer tests check the progress
/// lines of a write one by one (a table of literal lines), and the others
/// compare the rest of the output and the last count.
inline std::string lastProgressOnly(const std::string& output) {
    const std::string mark = "Progress: ";
    const std::size_t last = output.rfind(mark);
    if (last == std::string::npos) return output;
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = output.find(mark); at != last; at = output.find(mark, from)) {
        out.append(output, from, at - from);
        const std::size_t end = output.find('\r', at);
        from = end == std::string::npos ? output.size() : end + 1;
        if (from > last) return output;  // not whole lines: leave it for the comparison to show
    }
    out.append(output, from, std::string::npos);
    return out;
}

#endif  // TOLVANE_TESTS_CONSOLE_H
