#include "kavro/util/CodeUnits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using kavro::util::CodeUnits;

TEST(CodeUnitsTest, RoundTripsAndLengths) {
    struct Case {
        std::string utf8;
        std::u16string units;
    };
    const Case cases[] = {
        {"abc", u"abc"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", std::u16string{char16_t(0xD83D), char16_t(0xDE00)}},
        {"\xED\xA0\xBD", std::u16string{char16_t(0xD83D)}},  // lone high surrogate kept
        {"\xEF\xBE\x80", u"\uFF80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CodeUnits::toUtf16(c.utf8), c.units);
        EXPECT_EQ(CodeUnits::toUtf8(c.units), c.utf8);
        EXPECT_EQ(CodeUnits::length(c.utf8), c.units.size());
    }
}

TEST(CodeUnitsTest, InvalidBytesReadAsReplacement) {
    EXPECT_EQ(CodeUnits::toUtf16("a\xFF"
                                 "b\xC3"),
              u"a\uFFFDb\uFFFD");
    EXPECT_EQ(CodeUnits::toUtf16("\xC0\x80"), u"\uFFFD\uFFFD");  // overlong
}

TEST(CodeUnitsTest, CompareInCodeUnitOrder) {
    // U+FF80 sorts after U+1F600 in code-unit order (0xFF80 > 0xD83D), unlike in code-point order.
    EXPECT_LT(CodeUnits::compare("\xF0\x9F\x98\x80", "\xEF\xBE\x80"), 0);
    EXPECT_GT(CodeUnits::compare("\xEF\xBE\x80", "\xF0\x9F\x98\x80"), 0);
    EXPECT_LT(CodeUnits::compare("10", "9"), 0);
    EXPECT_LT(CodeUnits::compare("ab", "abc"), 0);
    EXPECT_EQ(CodeUnits::compare("same", "same"), 0);
    EXPECT_LT(CodeUnits::compare("B", "a"), 0);
    EXPECT_NE(CodeUnits::compare("\xFE", "\xFF"), 0);

    // A lone high surrogate against a pair with the same high surrogate: the next units decide.
    const std::string lone = "\xED\xA0\xBD";      // D83D
    const std::string pair = "\xF0\x9F\x98\x80";  // D83D DE00
    struct Order {
        std::string a, b;
        int sign;
    } orders[] = {
        {lone + "\xEF\xBF\xBF", pair, 1},  // D83D FFFF > D83D DE00
        {lone + "a", pair, -1},             // D83D 0061 < D83D DE00
        {lone, pair, -1},                   // D83D is a prefix of D83D DE00
        {lone + "\xED\xB8\x80", pair, -1},  // the same units D83D DE00, ordered by their bytes
        {pair + "x", pair + "\xEF\xBE\x80", -1},
        {"\xFF" "b", "\xFE" "a", 1},        // U+FFFD alike, then b > a
    };
    for (const Order& o : orders) {
        const int ab = CodeUnits::compare(o.a, o.b), ba = CodeUnits::compare(o.b, o.a);
        EXPECT_EQ((ab > 0) - (ab < 0), o.sign) << testing::PrintToString(o.a) << " " << testing::PrintToString(o.b);
        EXPECT_EQ((ba > 0) - (ba < 0), -o.sign) << testing::PrintToString(o.a);
        // Wherever the units differ, the order is that of the units.
        const std::u16string ua = CodeUnits::toUtf16(o.a), ub = CodeUnits::toUtf16(o.b);
        if (ua != ub) {
            EXPECT_EQ(ua < ub ? -1 : 1, o.sign) << testing::PrintToString(o.a);
        }
    }

    std::vector<std::string> texts = {"\xEF\xBE\x80", "b", "\xF0\x9F\x98\x80", "a", "\xC3\xA9"};
    std::sort(texts.begin(), texts.end(), CodeUnits::less);
    const std::vector<std::string> expected = {"a", "b", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xEF\xBE\x80"};
    EXPECT_EQ(texts, expected);
}
