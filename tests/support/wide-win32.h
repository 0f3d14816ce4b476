// UTF-8 text as UTF-16, for the Windows halves of the test support.
#ifndef TOLVANE_TESTS_WIDE_WIN32_H
#define TOLVANE_TESTS_WIDE_WIN32_H

#include <windows.h>

#include <string>

/// The text as UTF-16 with its terminating NUL inside the string:
/// CreateProcessW wants a command line it may write to.
inline std::wstring wide(const std::string& utf8) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &out[0], size);
    return out;
}

#endif  // TOLVANE_TESTS_WIDE_WIN32_H
