// The project's one UTF-16 converter (src/platform/utf16.h), both ways.
#include <gtest/gtest.h>

#include <string>

#include "platform/utf16.h"

TEST(Utf16, BothWays) {
    const struct {
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {u"", ""},
        {u"COM7", "COM7"},
        {u"USB Serial Port (COM7)", "USB Serial Port (COM7)"},
        {u"\u00e9\u00df", "\xc3\xa9\xc3\x9f"},
        {u"\u20ac", "\xe2\x82\xac"},
        {u"\U0001F50C", "\xf0\x9f\x94\x8c"},  // a pair of surrogates
        {u"\uffff", "\xef\xbf\xbf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(platform::utf8OfUtf16(c.utf16.data(), c.utf16.size()), c.utf8);
        std::u16string back;
        EXPECT_TRUE(platform::utf16OfUtf8(c.utf8, back));
        EXPECT_EQ(back, c.utf16);
    }
}

// What is not well formed becomes U+FFFD, and UTF-8 says so.
TEST(Utf16, ReplacesWhatIsNotText) {
    const std::u16string lone = {u'a', 0xD800, u'b', 0xDC00};
    EXPECT_EQ(platform::utf8OfUtf16(lone.data(), lone.size()), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
    const struct {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"a\xff" "b", u"a\ufffdb"},
        {"\xc0\xaf", u"\ufffd\ufffd"},          // overlong: no lead byte
        {"\xe0\x80\xaf", u"\ufffd"},            // overlong three bytes
        {"\xed\xa0\x80", u"\ufffd"},            // a surrogate
        {"\xf4\x90\x80\x80", u"\ufffd"},        // past U+10FFFF
        {"\xe2\x82", u"\ufffd"},                // cut short
        {"\xe2\x82" "A", u"\ufffdA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        std::u16string out;
        EXPECT_FALSE(platform::utf16OfUtf8(c.utf8, out));
        EXPECT_EQ(out, c.utf16);
    }
}
