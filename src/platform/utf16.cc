/*
 * Converts text between UTF-16 and UTF-8 one code point at a time: each direction decodes and
 * checks a character, then passes it to the encoder of the other form. The encoders check nothing
 * and rely on getting no surrogate and nothing above U+10FFFF. Bad input does not stop a
 * conversion but leaves U+FFFD in its place, which only the direction from UTF-8 reports.
 */
#include "platform/utf16.h"

namespace platform {

namespace {

const char32_t replacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // The remaining 20 bits are split in halves: 0x1F600 leaves 0xF600, which gives 0xD83D and
        // 0xDE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (c >> 10));
        out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
}

bool isHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string utf8OfUtf16(const char16_t* text, std::size_t length) {
    std::string out;
    // Exact for ASCII only; other units can take up to three bytes, and the string then grows.
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t unit = text[i];
        // The bound comes before the look at the next unit, so a high surrogate at the end is not
        // read past.
        if (isHigh(unit) && i + 1 < length && isLow(text[i + 1])) {
            appendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            appendUtf8(out, isHigh(unit) || isLow(unit) ? replacement : unit);
        }
    }
    return out;
}

bool utf16OfUtf8(const std::string& text, std::u16string& out) {
    out.clear();
    bool wellFormed = true;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // The sequence's length and the smallest value it may carry.
        std::size_t length = 0;
        char32_t c = 0;
        char32_t least = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
            least = 0x10000;
        }
        // Length 0 marks a byte that can begin no sequence, such as a stray continuation byte or
        // 0xC0.
        std::size_t taken = length == 0 ? 0 : 1;
        while (taken > 0 && taken < length && i + taken < text.size() &&
               (static_cast<unsigned char>(text[i + taken]) & 0xC0) == 0x80) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + taken]) & 0x3F);
            ++taken;
        }
        // The least value catches overlong forms the lead byte lets through, such as E0 80 80,
        // which decodes to 0.
        if (length == 0 || taken < length || c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            // One replacement for the bytes that began a sequence and the
            // ones that went with it.
            appendUtf16(out, replacement);
            wellFormed = false;
            // The byte that broke the sequence is read afresh: E2 82 41 gives one U+FFFD, then
            // "A". Moving at least one byte keeps the loop going.
            i += taken == 0 ? 1 : taken;
            continue;
        }
        appendUtf16(out, c);
        i += length;
    }
    return wellFormed;
}

}  // namespace platform
