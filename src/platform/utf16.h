// UTF-16 to UTF-8 and back, for the whole project: Windows's wide texts
// (its file names, registry values, device names and messages) are
// UTF-16, the program's are UTF-8. Portable code, so that Linux tests it;
// the wide forms for Windows's wchar_t, a UTF-16 unit there, below.
#ifndef TOLVANE_PLATFORM_UTF16_H
#define TOLVANE_PLATFORM_UTF16_H

#include <cstddef>
#include <string>

namespace platform {

/// UTF-8 of `length` UTF-16 units; a surrogate without its pair becomes
/// U+FFFD.
std::string utf8OfUtf16(const char16_t* text, std::size_t length);

/// UTF-16 of UTF-8 text into `out`, each byte that does not belong to a
/// well-formed sequence (an overlong one, a surrogate, past U+10FFFF) as
/// U+FFFD; false when there was such a byte.
bool utf16OfUtf8(const std::string& text, std::u16string& out);

#if defined(_WIN32)
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is a UTF-16 unit on Windows");

/// UTF-8 of a NUL-terminated wide text; empty for null.
inline std::string utf8OfWide(const wchar_t* text) {
    if (text == nullptr) return std::string();
    std::size_t length = 0;
    while (text[length] != L'\0') ++length;
    return utf8OfUtf16(reinterpret_cast<const char16_t*>(text), length);
}

inline std::string utf8OfWide(const std::wstring& text) {
    return utf8OfUtf16(reinterpret_cast<const char16_t*>(text.data()), text.size());
}

/// The wide text of UTF-8 text; false when it is not UTF-8 (`out` then
/// has U+FFFD where it was not).
inline bool wideOfUtf8(const std::string& text, std::wstring& out) {
    std::u16string units;
    const bool wellFormed = utf16OfUtf8(text, units);
    out.assign(units.begin(), units.end());
    return wellFormed;
}

/// The wide text of UTF-8 text, U+FFFD where it is not UTF-8.
inline std::wstring wideOfUtf8(const std::string& text) {
    std::wstring out;
    wideOfUtf8(text, out);
    return out;
}
#endif

}  // namespace platform

#endif  // TOLVANE_PLATFORM_UTF16_H
