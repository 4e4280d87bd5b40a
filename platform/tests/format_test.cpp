/*
 * Pins down the printf-style formatter by its exact output. The wide tests build a table of
 * results and expected strings, then compare the pairs as UTF-8 in a loop. One table covers
 * arguments that fit their conversions, the other covers pairs that do not fit and must yield a
 * marker instead of a value. The remaining tests check the narrow variant, where %s and %S trade
 * meanings, and the length limits.
 */
#include <climits>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "platform/text/format.h"
#include "platform/text/text.h"

namespace {
// Both sides of a comparison pass through here, so a failing case is reported as ordinary UTF-8
// text.
std::string U8(const std::u16string& s) {
    return WideToUtf8(s);
}
}  // namespace

// The conversion, not the argument type, sets the integer width: %hd keeps the low 16 bits, so
// 70000 - 65536 gives 4464, and %hhu keeps 8, so 300 - 256 gives 44. A negative '*' width means
// left alignment, so -4 pads 1 on the right. 2.25 is an exact tie and rounds to the even 2.2,
// while 0.05 is stored slightly above its decimal value and rounds up to 0.1.
TEST(FormatW, TableOfExactResults) {
    const std::u16string wide = u"云盘";
    const std::string narrow = "abc";
    // Every row is formatted while this array is initialized, before the first comparison runs.
    const struct {
        std::u16string got;
        std::u16string want;
    } cases[] = {
        {FormatW(u"[%04d-%02d-%02d %02d:%02d:%02d.%03d] ", 2024, 1, 2, 3, 4, 5, 6),
         u"[2024-01-02 03:04:05.006] "},
        {FormatW(u"%I64d", INT64_MIN), u"-9223372036854775808"},
        {FormatW(u"%I64u|%I64x|%I64X", UINT64_MAX, int64_t{0x1234abcd5678}, uint64_t{255}),
         u"18446744073709551615|1234abcd5678|FF"},
        {FormatW(u"%lld %ld %i", -1LL, 7L, -3), u"-1 7 -3"},
        {FormatW(u"%d", INT_MIN), u"-2147483648"},
        {FormatW(u"%u %x %X", -1, 0xabcu, 0xabcu), u"4294967295 abc ABC"},
        {FormatW(u"%d", uint64_t{0x100000005}), u"5"},  // the size in the format decides
        {FormatW(u"%hd %hhu", 70000, 300), u"4464 44"},
        {FormatW(u"%02x%02X%08x", 10, 11, 0xbeef), u"0a0B0000beef"},
        {FormatW(u"[%5d][%-5d][%05d][%+d][% d][%.3d][%8.3d][%-+6d]", 42, 42, -42, 5, 5, 7, -7, 9),
         u"[   42][42   ][-0042][+5][ 5][007][    -007][+9    ]"},
        {FormatW(u"[%.0d][%#x][%#X][%#o][%#x]", 0, 255, 255, 8, 0), u"[][0xff][0XFF][010][0]"},
        {FormatW(u"[%*d][%-*d][%.*d]", 4, 1, 3, 2, 3, 5), u"[   1][2  ][005]"},
        {FormatW(u"[%*d]", -4, 1), u"[1   ]"},
        {FormatW(u"%0.1f|%.1f|%f|%e|%E|%g|%8.2f|%-8.2f|", 2.25, 0.05, 1.5, 12345.678, 0.0001, 0.5, 3.14159,
                 2.5),
         u"2.2|0.1|1.500000|1.234568e+04|1.000000E-04|0.5|    3.14|2.50    |"},
        {FormatW(u"%s|%s|%S", wide, u"x", narrow), u"云盘|x|abc"},
        {FormatW(u"%hs|%ls|%ws", "n", u"w", wide), u"n|w|云盘"},
        {FormatW(u"%S", std::string("\xD3\xC3\xBB\xA7")), u"用户"},  // narrow text is the ANSI page
        {FormatW(u"[%6s][%-6s][%.1s][%06s]", u"ab", u"ab", wide, u"ab"), u"[    ab][ab    ][云][0000ab]"},
        {FormatW(u"[%s][%S]", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)),
         u"[(null)][(null)]"},
        {FormatW(u"%c%c%C%c|%3c", u'云', 'a', 'b', 0x41, u'x'), u"云abA|  x"},
        {FormatW(u"100%%"), u"100%"},
        {FormatW(u"%p", reinterpret_cast<void*>(0x12ff7c)), u"000000000012FF7C"},
        {FormatW(u"[%20p]", static_cast<void*>(nullptr)), u"[    0000000000000000]"},
        {FormatW(u"%d %s", true, u"ok"), u"1 ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(U8(c.got), U8(c.want));
}

// A bad conversion replaces only itself, and formatting continues: in "%y|%d" the marker is
// followed by 4, because %y left the argument for %d.
TEST(FormatW, MismatchesShowTheMarker) {
    const struct {
        std::u16string got;
        std::u16string want;
    } cases[] = {
        {FormatW(u"%d|%s", 5), u"5|<?fmt?>"},                   // missing argument
        {FormatW(u"%s", 5), u"<?fmt?>"},                        // integer for a string
        {FormatW(u"%s", std::string("narrow")), u"<?fmt?>"},    // narrow text under wide %s
        {FormatW(u"%S", std::u16string(u"wide")), u"<?fmt?>"},  // wide text under %S
        {FormatW(u"%d", 1.5), u"<?fmt?>"},                      // floating for an integer
        {FormatW(u"%f", 3), u"<?fmt?>"},                        // integer for a floating
        {FormatW(u"%c", u"str"), u"<?fmt?>"},
        {FormatW(u"%*d", u"w", 3), u"<?fmt?>"},  // '*' needs an integer
        {FormatW(u"%n", 1), u"<?fmt?>"},         // never writes through arguments
        {FormatW(u"%y|%d", 4), u"<?fmt?>|4"},    // unknown conversion takes nothing
        {FormatW(u"tail %"), u"tail <?fmt?>"},
        {FormatW(u"%I64", 1), u"<?fmt?>"},
        {FormatW(u"%d", 1, 2, 3), u"1"},  // surplus arguments ignored
    };
    for (const auto& c : cases) EXPECT_EQ(U8(c.got), U8(c.want));
}

TEST(FormatA, NarrowFormatSwapsStringWidths) {
    EXPECT_EQ(FormatA("%s=%S;", "key", std::u16string(u"用户")), "key=\xD3\xC3\xBB\xA7;");
    // One wide character can become several bytes under %C: here it adds two after the 'z'.
    EXPECT_EQ(FormatA("%I64d|%08X|%c%C", INT64_MAX, 0xDEADu, 'z', u'云'),
              "9223372036854775807|0000DEAD|z\xD4\xC6");
    EXPECT_EQ(FormatA("%s", std::u16string(u"w")), "<?fmt?>");
    EXPECT_EQ(FormatA("%.3s|", "abcdef"), "abc|");
    // With a precision an unterminated buffer is read no further than the precision.
    const char raw[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(FormatA("%.2s", static_cast<const char*>(raw)), "wx");
}

TEST(Format, CapCutsAtTheLimit) {
    const std::u16string longArg(3000, u'x');
    // Uncapped, the result would be 3002 units with its brackets; the cap counts the whole output,
    // not just the argument.
    EXPECT_EQ(FormatWCapped(1024, u"[%s]", longArg).size(), 1024u);
    EXPECT_EQ(FormatWCapped(1024, u"%s", u"short"), u"short");
    // "abc" leaves room for one unit but the emoji needs two, so the result stops at 3, below the
    // cap.
    EXPECT_EQ(FormatWCapped(4, u"abc%s", u"\U0001F600"), u"abc");  // no half surrogate pair
    EXPECT_EQ(FormatACapped(3, "%d", 123456), "123");
    // The uncapped call must not inherit a small limit such as the 1024 used above.
    EXPECT_EQ(FormatW(u"%s", longArg).size(), 3000u);
    // Width and precision from a hostile format stay bounded.
    EXPECT_LE(FormatW(u"%999999999d", 1).size(), 65536u);
}
