/*
 * Checks the helpers that turn reply XML and reply headers into typed values, mostly at the edges:
 * empty, missing, malformed, overflowing and overlong input. The XML tests parse a literal through
 * Doc and hand its root element to the getters or to the entry reader, which fills a list. The
 * header test works on one error number and one message across successive calls, so its steps
 * depend on their order.
 */
#include "protocol/reply/xml_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/text/text.h"
#include "protocol/tests/reply/fake_task.h"

namespace {

// Parses a document and keeps its buffer alive for the element pointers.
class Doc {
public:
    // rapidxml parses in place and needs a writable, zero-terminated buffer. The terminator goes
    // in before data() is taken, because push_back may reallocate and leave the parser with a
    // stale pointer.
    explicit Doc(const std::string& xml) : buffer_(xml.begin(), xml.end()) {
        buffer_.push_back('\0');
        doc_.parse<0>(buffer_.data());
    }
    const XmlElement* Root() const { return doc_.first_node(); }

private:
    // Declared before doc_ so that it is destroyed after it; the nodes point into these
    // characters.
    std::vector<char> buffer_;
    rapidxml::xml_document<char> doc_;
};

TEST(XmlGetters, IntegersTakeTheLeadingNumberOrTheDefault) {
    // An empty <b> yields the default -1, but <d> has text without a leading number and yields 0.
    // <e> exceeds 32 bits and is clamped to INT32_MAX. <a> and <A> differ, so names are
    // case-sensitive.
    Doc doc("<r><a>12abc</a><b></b><c> -7</c><d>x9</d><e>99999999999</e><f>+5</f><A>3</A></r>");
    struct Case {
        const char* name;
        int32_t expected;
    } cases[] = {{"a", 12},        {"b", -1}, {"c", -7},       {"d", 0},
                 {"e", INT32_MAX}, {"f", 5},  {"missing", -1}, {"A", 3}};
    for (const Case& c : cases) EXPECT_EQ(XmlGetInt(doc.Root(), c.name, -1), c.expected) << c.name;
    EXPECT_EQ(XmlGetInt(doc.Root(), "Missing", 42), 42);
    EXPECT_EQ(XmlGetInt(nullptr, "a", 8), 8);
    EXPECT_EQ(XmlGetInt64(doc.Root(), "e", 0), 99999999999LL);
    EXPECT_EQ(XmlGetInt64(doc.Root(), "b", -3), -3);
    EXPECT_EQ(XmlGetInt64(doc.Root(), "c", 0), -7);
}

TEST(XmlGetters, TextIsUtf8AndMissingGivesTheDefault) {
    Doc doc(
        "<r><name>\xE6\x96\x87\xE4\xBB\xB6 &amp; x</name><bad>\xFF\xFEzz</bad><empty/>"
        "<nested><name>inner</name></nested></r>");
    EXPECT_EQ(XmlGetText(doc.Root(), "name"), u"\u6587\u4EF6 & x");
    EXPECT_EQ(XmlGetText(doc.Root(), "bad", u"def"), u"");  // not UTF-8: empty, not the default
    EXPECT_EQ(XmlGetText(doc.Root(), "empty", u"def"), u"");
    EXPECT_EQ(XmlGetText(doc.Root(), "none", u"def"), u"def");
    // The narrow getter returns the raw bytes, with no UTF-8 check.
    EXPECT_EQ(XmlGetTextA(doc.Root(), "bad"), "\xFF\xFEzz");
    EXPECT_EQ(XmlGetTextA(doc.Root(), "none", "d"), "d");
    // Only direct children count.
    EXPECT_EQ(XmlGetText(XmlChild(doc.Root(), "nested"), "name"), u"inner");
}

TEST(ReadEnterpriseEntries, VipFlagAndKindFollowTheTag) {
    Doc doc(
        "<response><owner><eid>1</eid><name>A</name><is_vip>2</is_vip></owner>"
        "<member><eid>2</eid><name>B</name><is_vip>0</is_vip></member>"
        "<owner><eid>3</eid><is_vip>-1</is_vip></owner>"
        "<owner><eid>4</eid><is_vip></is_vip></owner>"
        "<owner><eid>5</eid></owner></response>");
    EnterpriseList list;
    // Both calls append to the same list, so all owners precede the member: 1, 3, 4, 5, 2, not
    // document order.
    ReadEnterpriseEntries(doc.Root(), "owner", list, kEnterpriseOwner);
    ReadEnterpriseEntries(doc.Root(), "member", list, kEnterpriseMember);
    const auto entries = list.Copy();
    ASSERT_EQ(entries.size(), 5u);
    // Only a positive is_vip counts: 2 becomes 1, while 0, -1, empty and missing become 0.
    const struct {
        const char16_t* eid;
        int32_t vip;
        int32_t kind;
    } expected[] = {{u"1", 1, 1}, {u"3", 0, 1}, {u"4", 0, 1}, {u"5", 0, 1}, {u"2", 0, 2}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(entries[i].eid, expected[i].eid);
        EXPECT_EQ(entries[i].isVip, expected[i].vip) << i;
        EXPECT_EQ(entries[i].kind, expected[i].kind) << i;
    }
    EXPECT_EQ(entries[0].name, u"A");
    EXPECT_EQ(entries[1].name, u"");
}

TEST(ReadReplyHeaders, ErrnoAndMessageFromHeaders) {
    int32_t errNo = 5;
    WString message = u"old";
    ReadReplyHeaders(nullptr, errNo, message);
    EXPECT_EQ(errNo, 5);

    FakeHeaderTask none;
    ReadReplyHeaders(&none, errNo, message);
    EXPECT_EQ(errNo, 5);
    EXPECT_EQ(message, u"old");

    FakeHeaderTask zero;
    // An errno of "0" does not overwrite the earlier 5.
    zero.headers["errno"] = "0";
    ReadReplyHeaders(&zero, errNo, message);
    EXPECT_EQ(errNo, 5);

    FakeHeaderTask utf8;
    utf8.headers = {
        {"errno", "4407"}, {"Content-Type", "text/xml; Charset=UTF-8"}, {"errmsg", "\xE9\x94\x99"}};
    ReadReplyHeaders(&utf8, errNo, message);
    EXPECT_EQ(errNo, 4407);
    EXPECT_EQ(message, u"\u9519");

    FakeHeaderTask ansi;
    // No errno header here, so 4407 carries over from the previous call.
    ansi.headers = {{"Content-Type", "text/xml; charset=gbk"}, {"errmsg", "\xB4\xED"}};
    ReadReplyHeaders(&ansi, errNo, message);
    EXPECT_EQ(errNo, 4407);
    EXPECT_EQ(message, u"\u9519");  // the same character in code page 936

    FakeHeaderTask longText;
    longText.headers = {{"errmsg", std::string(5000, 'x')}};
    ReadReplyHeaders(&longText, errNo, message);
    EXPECT_EQ(message.size(), 1022u);  // a buffer of 1023 with its terminator
}

}  // namespace
