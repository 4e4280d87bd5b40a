/*
 * Pins down the text conversions and the small string helpers with fixed inputs and exact results.
 * The UTF-8 and code page tests go in both directions and concentrate on input that cannot be
 * converted: the lenient calls put in a replacement character, while the strict one reports
 * failure and leaves its output empty. The helper tests fix the ASCII-only case rules and the
 * limits of number parsing, where odd input gives a defined value and not an error.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/text/text.h"

TEST(Utf8, StrictRejectsWhatLenientReplaces) {
    // The number of U+FFFD matters as much as their presence. A sequence that starts correctly and
    // is cut short, such as E7 94, gives one; bytes that can never go together, such as C0 AF,
    // give one each.
    const struct {
        std::string in;
        std::u16string lenient;
    } cases[] = {
        {"abc", u"abc"},
        {"\xE7\x94\xA8\xE6\x88\xB7", u"用户"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},  // four bytes -> surrogate pair
        {"a\xFF"
         "b",
         u"a\uFFFD"
         "b"},                                              // byte never valid
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong '/'
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"x\xE7\x94", u"x\uFFFD"},                          // truncated at the end
        {"\xE7\x94"
         "a",
         u"\uFFFD"
         "a"},  // truncated before ASCII
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToWide(c.in), c.lenient) << c.in;
        // The output starts with text in it, so a failed strict call that left it untouched would
        // be noticed.
        std::u16string strict = u"junk";
        // A row is valid when its expected text has no U+FFFD. This works only while no row
        // encodes that character itself, as EF BF BD would.
        const bool valid = c.lenient.find(u'\uFFFD') == std::u16string::npos;
        EXPECT_EQ(Utf8ToWideStrict(c.in, strict), valid) << c.in;
        EXPECT_EQ(strict, valid ? c.lenient : std::u16string()) << c.in;
    }
}

TEST(Utf8, WideToUtf8PairsAndLoneSurrogates) {
    EXPECT_EQ(WideToUtf8(u"\U0001F600z"), "\xF0\x9F\x98\x80z");
    // A lone surrogate cannot be written as an escape in a literal, so it is added as a number.
    // The expected text is split because the hex escape would otherwise take in the b.
    EXPECT_EQ(WideToUtf8(std::u16string(u"a") + char16_t(0xD800) + u"b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
    EXPECT_EQ(WideToUtf8(u"Vesk云盘"), "Vesk\xE4\xBA\x91\xE7\x9B\x98");
}

TEST(Cp936, RoundTripAndQuestionMarks) {
    const std::string gbk = "\xD3\xC3\xBB\xA7\xD4\xC6\xC5\xCC";  // 用户云盘
    EXPECT_EQ(WideToAnsi(u"用户云盘"), gbk);
    EXPECT_EQ(AnsiToWide(gbk), u"用户云盘");
    EXPECT_EQ(AnsiToWide(WideToAnsi(u"a:\\用户\\云盘.txt")), u"a:\\用户\\云盘.txt");
    EXPECT_EQ(WideToAnsi(u"\u20AC"), "\x80");  // the page's euro sign
    // Characters the page lacks: one '?' each, a surrogate pair counting as one.
    EXPECT_EQ(WideToAnsi(u"a\u05D0b\U0001F600c\u0E01"), "a?b?c?");
    EXPECT_EQ(WideToAnsi(std::u16string(u"x") + char16_t(0xD800)), "x?");
    EXPECT_EQ(WideToAnsi(std::u16string(u"x") + char16_t(0xDC00) + u"y"), "x?y");
    // Long text crosses the internal chunks, with a pair straddling a boundary.
    std::u16string longText(63, u'用');
    // The 63 units before it put the pair at positions 63 and 64, on either side of a boundary at
    // 64.
    longText += u"\U0001F600";
    longText += std::u16string(70, u'云');
    const std::string longAnsi = WideToAnsi(longText);
    // 126 bytes, one question mark and 140 bytes make 267. Splitting the pair would give two
    // question marks and 268.
    EXPECT_EQ(longAnsi.size(), 63 * 2 + 1 + 70 * 2);
    EXPECT_EQ(longAnsi[126], '?');
    // Bytes that are not valid in the page decode leniently.
    EXPECT_EQ(AnsiToWide("a\xFF"
                         "b"),
              u"a?b");
    // D3 opens a two-byte character that never ends; it becomes one plain question mark, not
    // U+FFFD.
    EXPECT_EQ(AnsiToWide("ok\xD3"), u"ok?");
}

TEST(TextHelpers, CaseFoldingIsAsciiOnly) {
    EXPECT_EQ(ToLowerAscii(u"ABC xyz ÄÖ Ω"), u"abc xyz ÄÖ Ω");
    EXPECT_EQ(ToUpperAscii(u"abc ä"), u"ABC ä");
    EXPECT_EQ(ToLowerAscii(std::string_view("User_ZID")), "user_zid");
    EXPECT_EQ(CompareNoCase(u"Sync.LOG", u"sync.log"), 0);
    // By raw code B (0x42) comes before a (0x61), so this order holds only after folding.
    EXPECT_LT(CompareNoCase(u"a", u"B"), 0);
    EXPECT_GT(CompareNoCase(u"abc", u"AB"), 0);
    // The underscore (0x5F) lies between the two cases: it sorts before a, but would sort after A
    // if folding went to upper case.
    EXPECT_LT(CompareNoCase(u"_", u"a"), 0);  // folding to lower case, as _wcsicmp does
    EXPECT_FALSE(EqualsNoCase(u"Ä", u"ä"));
    EXPECT_TRUE(StartsWithNoCase(u"HTTP://x", u"http://"));
    EXPECT_TRUE(EndsWithNoCase(u"file.TMP", u".tmp"));
    // The suffix is longer than the text, which has to be a plain mismatch.
    EXPECT_FALSE(EndsWithNoCase(u"tmp", u".tmp"));
    // The first match is at 2, before the start position 3, so the second one at 12 is found.
    EXPECT_EQ(FindNoCase(u"a.Veskcache.VESKCACHE", u"veskcache", 3), 12u);
    EXPECT_EQ(FindNoCase(u"abc", u"d"), std::u16string::npos);
    EXPECT_EQ(FindNoCase(u"abc", u"", 9), std::u16string::npos);
}

TEST(TextHelpers, TrimAndIntegerParsing) {
    EXPECT_EQ(TrimW(u" \t x y \r\n"), u"x y");
    EXPECT_EQ(TrimA("\n\n"), "");
    // Parsing skips leading blanks, takes an optional sign and stops at the first non-digit.
    // Values out of range stick to the nearest limit: 4294967296 gives INT32_MAX in 32 bits, where
    // cutting off the high bits would give 0.
    const struct {
        std::u16string in;
        int64_t v64;
        int v32;
    } cases[] = {
        {u"  42abc", 42, 42},
        {u"-17", -17, -17},
        {u"+5", 5, 5},
        {u"x1", 0, 0},
        {u"", 0, 0},
        {u"4294967296", 4294967296LL, INT32_MAX},
        {u"-9223372036854775808", INT64_MIN, INT32_MIN},
        {u"99999999999999999999", INT64_MAX, INT32_MAX},
        {u"-99999999999999999999", INT64_MIN, INT32_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WToI64(c.in), c.v64) << WideToUtf8(c.in);
        EXPECT_EQ(WToI(c.in), c.v32) << WideToUtf8(c.in);
        EXPECT_EQ(AToI64(WideToAscii(c.in)), c.v64);
    }
    EXPECT_EQ(WStrLen(u"abc"), 3u);
    // A null pointer counts as length 0, which the standard wcslen does not allow.
    EXPECT_EQ(WStrLen(nullptr), 0u);
}
