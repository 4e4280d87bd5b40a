/*
 * Feeds short JSON texts to the reply readers and checks the fixed result each JSON type gives,
 * wrong types and missing members included. Parse turns the text into a jsoncpp value; the first
 * tests read whole values, the next reads them as object members, and the last two fill
 * NoticeRecord and PermissionEntry objects from them. An integer may come as a number or as a
 * string, and both must give the same field.
 */
#include "protocol/reply/json_reader.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

Json::Value Parse(const std::string& text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    // EXPECT rather than ASSERT, since an ASSERT cannot leave a function that returns a value; a
    // bad text is reported and the test goes on.
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

// Each case is one JSON value and what every reader makes of it.
struct ValueCase {
    const char* json;
    int32_t asInt;
    int64_t asInt64;
    bool asBool;
    const char16_t* asText;
};

TEST(JsonReaders, EveryTypeGivesItsFixedResult) {
    // Strings are read by their leading number, so "42abc" gives 42, and are true only when
    // exactly "true". Reals give 0 as 32 bits, are cut toward zero as 64 bits (-3.9 gives -3) and
    // count as false. Text comes from strings and from integers that fit the signed 64-bit type.
    const ValueCase cases[] = {
        {"\"42abc\"", 42, 42, false, u"42abc"},
        {"\"  -5\"", -5, -5, false, u"  -5"},
        {"\"x1\"", 0, 0, false, u"x1"},
        {"\"true\"", 0, 0, true, u"true"},
        {"\"True\"", 0, 0, false, u"True"},
        {"\"99999999999\"", INT32_MAX, 99999999999LL, false, u"99999999999"},
        {"-7", -7, -7, true, u"-7"},
        {"0", 0, 0, false, u"0"},
        {"2", 2, 2, true, u"2"},
        {"3.9", 0, 3, false, u""},
        {"-3.9", 0, -3, false, u""},
        {"1e300", 0, INT64_MAX, false, u""},
        {"18446744073709551615", 0, INT64_MAX, false, u""},  // unsigned type only
        {"true", 0, 0, true, u""},
        {"false", 0, 0, false, u""},
        {"null", 0, 0, false, u""},
        {"[1]", 0, 0, false, u""},
        {"{\"a\":1}", 0, 0, false, u""},
        {"\"\xE4\xBD\xA0\"", 0, 0, false, u"\u4F60"},
        {"\"\\u00ff\"", 0, 0, false, u"\u00FF"},
    };
    for (const ValueCase& c : cases) {
        const Json::Value v = Parse(c.json);
        EXPECT_EQ(JsonInt(v), c.asInt) << c.json;
        EXPECT_EQ(JsonInt64(v), c.asInt64) << c.json;
        EXPECT_EQ(JsonBool(v), c.asBool) << c.json;
        EXPECT_EQ(JsonText(v), std::u16string(c.asText)) << c.json;
    }
    // A number too big for 32 bits in the signed integer type.
    EXPECT_EQ(JsonInt(Parse("5000000000")), INT32_MAX);
    EXPECT_EQ(JsonInt64(Parse("5000000000")), 5000000000LL);
}

TEST(JsonReaders, NonUtf8StringsReadAsEmptyText) {
    Json::Value v(std::string("\xFF\xFE"));
    EXPECT_EQ(JsonText(v), u"");
    // 0xC3 opens a two-byte character and 0x28 cannot continue it.
    EXPECT_EQ(Utf8ZToCStringW("\xC3\x28"), u"");
    EXPECT_EQ(Utf8ZToCStringW(nullptr), u"");
    EXPECT_EQ(Utf8ZToCStringW("ok"), u"ok");
}

TEST(JsonReaders, MembersOnlyOfObjectsAndNeverAdded) {
    const Json::Value obj = Parse(R"({"n":"12","b":2,"t":"x","arr":[1,2],"i64":"-9000000000"})");
    EXPECT_EQ(JsonIntMember(obj, "n"), 12);
    EXPECT_TRUE(JsonBoolMember(obj, "b"));
    EXPECT_EQ(JsonTextMember(obj, "t"), u"x");
    EXPECT_EQ(JsonTextMember(obj, "arr"), u"");
    EXPECT_EQ(JsonTextMember(obj, "missing"), u"");
    EXPECT_EQ(JsonInt64Member(obj, "i64"), -9000000000LL);
    // Still five after asking for "missing": jsoncpp's non-const operator[] would have added a
    // null member under that name.
    EXPECT_EQ(obj.size(), 5u);

    const Json::Value array = Parse(R"([{"t":"x"}])");
    EXPECT_EQ(JsonTextMember(array, "t"), u"");
    // "0" is a member name here and must not be taken as an array index.
    EXPECT_EQ(JsonIntMember(array, "0"), 0);
    EXPECT_FALSE(JsonBoolMember(Parse("\"s\""), "s"));
    EXPECT_EQ(JsonIntMember(Json::Value(), "x"), 0);
    // Written as a difference because 9223372036854775808 alone does not fit a signed 64-bit
    // integer.
    EXPECT_EQ(Int64ToText(-9223372036854775807LL - 1), "-9223372036854775808");
}

TEST(ReadNoticeRecord, FieldsAndOnlyThePresentScales) {
    const Json::Value obj =
        Parse(R"({"id":"7","title":"T","content":"C","button_name":"B","button_color":"#fff",
        "jump_type":2,"window_type":"3","window_size":1,"dev_type":"pc","jump_url":"https://x/y",
        "multip_url":{"2":"u2","3":"u3","4":"u4"}})");
    NoticeRecord notice;
    ReadNoticeRecord(notice, obj);
    EXPECT_EQ(notice.id, 7);
    EXPECT_EQ(notice.title, u"T");
    EXPECT_EQ(notice.content, u"C");
    EXPECT_EQ(notice.buttonName, u"B");
    EXPECT_EQ(notice.buttonColor, u"#fff");
    EXPECT_EQ(notice.jumpType, 2);
    EXPECT_EQ(notice.windowType, 3);
    EXPECT_EQ(notice.windowSize, 1);
    EXPECT_EQ(notice.devType, u"pc");
    EXPECT_EQ(notice.jumpUrl, u"https://x/y");
    // Three addresses come in and two stay: "4" is not taken over.
    ASSERT_EQ(notice.multipUrl.size(), 2u);
    EXPECT_EQ(notice.multipUrl[u"2"], u"u2");
    EXPECT_EQ(notice.multipUrl[u"3"], u"u3");

    for (const char* odd : {R"({"multip_url":null})", R"({"multip_url":["a"]})", "[]", "null"}) {
        NoticeRecord other;
        ReadNoticeRecord(other, Parse(odd));
        EXPECT_TRUE(other.multipUrl.empty()) << odd;
        EXPECT_EQ(other.id, 0);
    }
}

TEST(ReadPermissionEntries, ObjectMembersOnly) {
    const Json::Value level =
        Parse(R"({"depart":{"10":{"did":"10","dname":"Sales"},"11":{"did":11,"dname":"Ops"}},
        "user":{"u1":{"zid":"u1","name":"Ann"}},"bad_user":[{"zid":"u2"}],"str":"x"})");
    std::vector<PermissionEntry> entries;
    // Both calls append to the same list, two departments and then one user, and the number passed
    // goes into department.
    EXPECT_TRUE(ReadPermissionEntries(level, "depart", 1, entries));
    EXPECT_TRUE(ReadPermissionEntries(level, "user", 0, entries));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].id, u"10");
    EXPECT_EQ(entries[0].name, u"Sales");
    EXPECT_EQ(entries[0].department, 1);
    EXPECT_EQ(entries[1].id, u"11");  // an integer id reads as its text
    EXPECT_EQ(entries[2].id, u"u1");
    EXPECT_EQ(entries[2].name, u"Ann");
    EXPECT_EQ(entries[2].department, 0);

    for (const char* name : {"bad_user", "str", "missing"}) {
        EXPECT_FALSE(ReadPermissionEntries(level, name, 0, entries)) << name;
    }
    EXPECT_FALSE(ReadPermissionEntries(Parse("[1]"), "user", 0, entries));
    // The refused calls left the entries read before as they were.
    EXPECT_EQ(entries.size(), 3u);
}

}  // namespace
