/*
 * Pins down the signing and encoding of requests against fixed digests and texts. CSignRequest
 * keeps its pairs in list order for query and Cookie text, but Sign works on an order sorted by
 * key and on raw values. SignQueryString starts from a finished query and decodes its pieces
 * before it sorts them. The URL helpers are tested apart, since their rules for blanks and
 * punctuation differ from those of the request texts.
 */
#include "protocol/sign/sign_request.h"

#include <gtest/gtest.h>

#include "foundation/crypto/hash.h"
#include "protocol/sign/query_sign.h"

namespace {

// A test constant in the form of the real one (32 lower-case hex digits).
constexpr char16_t kConstant[] = u"0123456789abcdef0123456789abcdef";

// Appends the pairs unencoded and in the given order, which lets a test choose the order of equal
// keys.
CSignRequest Make(std::initializer_list<std::pair<const char16_t*, const char16_t*>> pairs) {
    CSignRequest list;
    for (const auto& [k, v] : pairs) list.AddW(k, v);
    return list;
}

TEST(CSignRequestSign, FixedInputsGiveTheExpectedDigest) {
    const struct {
        CSignRequest list;
        const char16_t* md5;
    } cases[] = {
        {Make({{u"b", u"2"}, {u"A", u"1"}}), u"81a763af67427810f0ccf2ef2639c591"},
        {Make({{u"A", u"1"}, {u"b", u"2"}}), u"81a763af67427810f0ccf2ef2639c591"},
        // Equal keys (ignoring case) keep their list order.
        {Make({{u"k", u"2"}, {u"K", u"1"}, {u"a", u"x"}}), u"2646ab4679f7e8b6107078bcb52f99e3"},
        // Raw values: the blank is signed as a blank, the text as UTF-8.
        {Make({{u"name", u"a b"}, {u"fn", u"\u6587\u4EF6"}}), u"a1a3067f8939ebe907a3499a94f0bf7f"},
        {Make({}), u"8516ac99dc60603295de7bdb6a153530"},
        {Make({{u"method", u"User.getConfig"},
               {u"zid", u""},
               {u"eid", u"e1"},
               {u"devtype", u"tvr_box"},
               {u"v", u"1.0.0.1"},
               {u"devid", u"ab"},
               {u"devname", u"PC"},
               {u"rtick", u"123"}}),
         u"136092d1479cb59cae6b175bc9e552e3"},
        // '_' sorts before letters once case is folded.
        {Make({{u"aB", u"2"}, {u"a_b", u"1"}}), u"154bc9aa4dab56d0b4e70c891b5ad26e"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.list.Sign(kConstant), c.md5);
    // The same pairs with another constant must give another digest; otherwise the constant would
    // not take part in the signature.
    EXPECT_NE(cases[0].list.Sign(u"ffffffffffffffffffffffffffffffff"), cases[0].list.Sign(kConstant));
}

TEST(CSignRequestText, QueryAndCookieEncodeValues) {
    CSignRequest list;
    list.AddW(u"path", u"/a b/\u6587");
    // The bytes C4 E3 are one character in code page 936, U+4F60. They are converted before
    // encoding, hence the UTF-8 form %E4%BD%A0 in both texts.
    list.AddA("k", "\xC4\xE3");  // ANSI (code page 936) text
    list.AddUInt("n", 4294967295u);
    list.AddUInt64("big", 18446744073709551615ull);
    list.AddW(u"odd", u"~*'&=;");
    // The last argument false puts the pair in front of the list instead of at its end.
    list.AddW(u"first", u"1", false);
    EXPECT_EQ(list.QueryText(),
              u"first=1&path=%2Fa+b%2F%E6%96%87&k=%E4%BD%A0&n=4294967295&"
              u"big=18446744073709551615&odd=%7E%2A%27%26%3D%3B&");
    EXPECT_EQ(list.CookieText(),
              u"first=1; path=%2Fa+b%2F%E6%96%87; k=%E4%BD%A0; n=4294967295; "
              u"big=18446744073709551615; odd=%7E%2A%27%26%3D%3B; ");
    EXPECT_EQ(CSignRequest().QueryText(), u"");
    EXPECT_EQ(CSignRequest().CookieText(), u"");
}

TEST(CSignRequestText, LookupIgnoresCaseAndTakesTheFirst) {
    CSignRequest list = Make({{u"Path", u"\\a"}, {u"path", u"\\b"}, {u"count", u"12x"}, {u"neg", u"-4"}});
    EXPECT_EQ(list.GetParam(u"PATH"), u"\\a");
    EXPECT_EQ(list.GetParam(u"missing"), u"");
    EXPECT_EQ(list.GetParamInt(u"count"), 12);
    EXPECT_EQ(list.GetParamInt(u"neg"), -4);
    EXPECT_EQ(list.GetParamInt(u"missing"), 0);
    // The copy starts with a pair of its own, so a count of 4 shows that assignment replaces the
    // list and does not append to it.
    CSignRequest copy;
    copy.AddW(u"x", u"y");
    copy = list;
    EXPECT_EQ(copy.Count(), 4u);
    EXPECT_EQ(copy.Pairs()[0].first, u"Path");
}

TEST(SignQueryString, SortedDecodedPiecesAndTheKey) {
    const WString key = u"sso-key-9";
    const struct {
        const char16_t* query;
        const char16_t* md5;
    } cases[] = {
        {u"b=2&a=1", u"09e2bdda62eedfa247c271989d150ea3"},
        {u"a=1&b=2", u"09e2bdda62eedfa247c271989d150ea3"},
        {u"b=2&a%3D=x", u"29ad0551916048602333c5cca1a35f95"},
        {u"a=1&=", u"1cf3dce79abea9d5cf273d8caf1bd20e"},
    };
    for (const auto& c : cases) {
        uint8_t out[16] = {};
        // The function returns the buffer it was given, which the caller must provide with 16
        // bytes.
        EXPECT_EQ(SignQueryString(c.query, key, out), out);
        EXPECT_EQ(HexLower(out, 16), c.md5) << std::string(c.query, c.query + 3);
    }
}

TEST(UrlCoding, DecodeAndEncodeTables) {
    // An escape cut off by the end of the text is dropped with its percent sign. One with wrong
    // digits stays as text, its letters in lower case. A plus sign is not turned into a blank.
    const std::pair<const char*, const char*> decode[] = {
        {"a%2", "a"}, {"a%zz", "a%zz"}, {"%41%62", "Ab"}, {"%41%zz", "A%zz"},
        {"a%", "a"},  {"%4a%4A", "JJ"}, {"%Zq", "%zq"},   {"plain+text", "plain+text"},
        {"", ""},
    };
    for (const auto& [in, out] : decode) EXPECT_EQ(UrlDecode(in), out) << in;

    // The flag decides about reserved characters alone: a slash stays with false and becomes %2F
    // with true. Blanks become %20 here, not a plus sign.
    const struct {
        const char* in;
        bool reserved;
        const char* out;
    } encode[] = {
        {"\t", false, "%09"},
        {" ", false, "%20"},
        {"/", false, "/"},
        {"/", true, "%2F"},
        {"$&+,/:;=?@", false, "$&+,/:;=?@"},
        {"$&+,/:;=?@", true, "%24%26%2B%2C%2F%3A%3B%3D%3F%40"},
        {"aZ9-_.!~*'()", true, "aZ9-_.!~*'()"},
        {"\xC4\xE3", false, "%C4%E3"},
        {"%#", false, "%25%23"},
    };
    for (const auto& c : encode) EXPECT_EQ(UrlEncode(c.in, c.reserved), c.out) << c.in;
    // Wide text goes through the ANSI code page first, so U+4F60 gives %C4%E3 and not its UTF-8
    // bytes.
    EXPECT_EQ(UrlEncodeW(u"\u4F60 x", false), u"%C4%E3%20x");
    // Case counts here, unlike in CSignRequest: B is 0x42 and sorts before a, 0x61.
    EXPECT_TRUE(LessAnsiString("B", "a"));
    EXPECT_FALSE(LessAnsiString("\xC4", "a"));  // bytes compare unsigned
}

}  // namespace
