// The two ends of a Windows program's text, for the Windows halves of the
// test support: the command line that starts it, and what its C runtime
// made of what it printed.
#ifndef TOLVANE_TESTS_COMMAND_LINE_WIN32_H
#define TOLVANE_TESTS_COMMAND_LINE_WIN32_H

#include <string>

/// One argument (UTF-8) quoted so that the C runtime's parser gives it
/// back unchanged.
inline std::string quoted(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

/// The C runtime writes "\n" to a text-mode stream as "\r\n"; dropping the
/// "\r" of each "\r\n" gives back exactly the bytes the program printed
/// (a printed "\r\n" arrives as "\r\r\n" and comes back as "\r\n").
inline std::string printedText(const std::string& output) {
    std::string out;
    out.reserve(output.size());
    for (std::size_t i = 0; i < output.size(); ++i)
        if (!(output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n')) out += output[i];
    return out;
}

#endif  // TOLVANE_TESTS_COMMAND_LINE_WIN32_H
