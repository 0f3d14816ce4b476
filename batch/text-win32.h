// Windows' text: UTF-8 to and from the wide strings of its calls, and its
// own messages for an error code. For the *-win32.cc files alone.
#ifndef TOLVANE_BATCH_TEXT_WIN32_H
#define TOLVANE_BATCH_TEXT_WIN32_H

#include <string>

#include <windows.h>

#include "platform/utf16.h"

namespace batch {

// Through the project's one UTF-16 helper.
inline std::wstring wide(const std::string& text) {
    std::wstring out;
    platform::wideOfUtf8(text, out);
    return out;
}

inline std::string narrow(const std::wstring& text) {
    return platform::utf8OfWide(text);
}

inline std::string systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = text != nullptr ? narrow(text) : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

}  // namespace batch

#endif  // TOLVANE_BATCH_TEXT_WIN32_H
