// The XML archive: path selection, typed reads with defaults, ParseIntValue, the writing
// side, and the lifetime of items and lists.
#include <gtest/gtest.h>

#include "intro/archive/xml_archive.h"
#include "intro/tests/xml_test_support.h"

namespace {

// The "n" attributes of a list's items, joined by commas.
std::string Names(const CXMLArchiveItemList& list) {
    std::string out;
    // An invalid or empty list gives "", which the case tables use for "nothing selected".
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        WString n;
        list.GetItem(i).GetString(u"n", &n);
        if (i > 0) out += ",";
        out += WideToUtf8(n);
    }
    return out;
}

// Names repeat on each level, so a result shows which branch a path took: z3 hangs under the
// second Y, y3 under the second X and p4 under the second FunPre. None of the three may turn up
// when the walk follows the first match.
const char16_t* kSelectText =
    u"<X n=\"x1\"><Y n=\"y1\"><Z n=\"z1\"/><Z n=\"z2\"/></Y><Y n=\"y2\"><Z n=\"z3\"/></Y></X>"
    u"<X n=\"x2\"><Y n=\"y3\"/></X>"
    u"<FunPre><UIConfig><Picture><PicItem n=\"p1\"/><PicItem n=\"p2\"/></Picture>"
    u"<Picture><PicItem n=\"p3\"/></Picture></UIConfig></FunPre>"
    u"<FunPre><UIConfig><Picture><PicItem n=\"p4\"/></Picture></UIConfig></FunPre>";

TEST(XmlArchive, SelectItems) {
    CXMLArchive archive(kSelectText);
    ASSERT_TRUE(archive.IsOpen());
    // The prefix has 6 characters, so the whole path has exactly kMaxArchivePathLength. It is
    // still short enough to be walked and selects nothing because Z has no child of that name.
    const WString longPath = u"X/Y/Z/" + WString(kMaxArchivePathLength - 6, u'q');
    struct Case {
        const char16_t* path;
        const char* names;
    } cases[] = {
        {u"X/Y", "y1,y2"},
        {u"X/Y/Z", "z1,z2"},  // each earlier segment follows its first match only
        {u"X\\Y/Z", "z1,z2"},
        {u"X/Y//Z", "y1,y2"},  // an empty segment after the second ends the walk
        {u"X//Y", ""},         // the empty second segment names nothing
        {u"X", ""},            // a single segment selects nothing
        {u"FunPre", ""},
        {u"", ""},
        {u"x/Y", ""},  // case-sensitive
        {u"X/Y/None", ""},
        {u"X/Y/Z/Q", ""},
        {u"FunPre\\UIConfig/Picture/PicItem", "p1,p2"},  // first FunPre, first Picture
        {longPath.c_str(), ""},
    };
    for (const auto& c : cases) {
        const CXMLArchiveItemList list = archive.SelectItems(c.path);
        EXPECT_EQ(c.names, Names(list)) << WideToUtf8(c.path);
        // A path that finds nothing must give an invalid list, not a valid list of length 0.
        EXPECT_EQ(std::string(c.names).empty(), !list.IsValid()) << WideToUtf8(c.path);
    }

    // Exactly 2048 characters are walked; one more selects nothing.
    WString exact = u"X/Y//";
    // The five characters "X/Y//" are filled up with q to the limit. The walk ends at the empty
    // segment, so the filler is not looked up and the result is that of X/Y.
    exact += WString(kMaxArchivePathLength - exact.size(), u'q');
    ASSERT_EQ(kMaxArchivePathLength, exact.size());
    EXPECT_EQ("y1,y2", Names(archive.SelectItems(exact.c_str())));
    // One character too many refuses the whole path. Were it cut at the limit instead, this would
    // still give "y1,y2".
    EXPECT_EQ("", Names(archive.SelectItems((exact + u"q").c_str())));
    EXPECT_FALSE(archive.SelectItems(nullptr).IsValid());

    // SelectItems finds z1 and z2 for this path; GetFirstItem gives the first of them.
    EXPECT_EQ("z1", [&] {
        WString n;
        archive.GetFirstItem(u"X/Y/Z").GetString(u"n", &n);
        return WideToUtf8(n);
    }());
    EXPECT_FALSE(archive.GetFirstItem(u"X").IsValid());
}

TEST(XmlArchive, TypedReads) {
    // hex and HEX, and t and T, are separate attributes because names are compared with case. The
    // value of tab starts with a real tab character, and nine has nine hex digits, one more than
    // 32 bits can hold.
    CXMLArchive archive(
        u"<R><I blank=\" 12\" tab=\"\t-7\" hex=\"0x1F\" HEX=\"0XfF\" x=\"0x\" nine=\"0x123456789\" "
        u"word=\"true\" "
        u"empty=\"\" ffff=\"0xFFFFFFFF\" t=\"true\" truest=\"truest\" T=\"True\" one=\"1\" "
        u"tru=\"tru\"/></R>");
    const CXMLArchiveItem item = archive.GetFirstItem(u"R/I");
    ASSERT_TRUE(item.IsValid());

    struct IntCase {
        const char16_t* name;
        int value;
        bool found;
    } ints[] = {
        {u"blank", 12, true}, {u"tab", -7, true},      {u"hex", 31, true}, {u"HEX", 255, true},
        {u"x", 0, true},      {u"nine", 0, true},      {u"word", 0, true}, {u"empty", 0, true},
        {u"ffff", -1, true},  {u"missing", 42, false},
    };
    // GetInt has two forms. The pointer form tells by its result whether the attribute was found,
    // while the reference form returns true even for "missing". Both store the default 42 in that
    // case, and the start value -100 would show an output that was left alone.
    for (const auto& c : ints) {
        int out = -100;
        EXPECT_EQ(c.found, item.GetInt(c.name, &out, 42)) << WideToUtf8(c.name);
        EXPECT_EQ(c.value, out) << WideToUtf8(c.name);
        int always = -100;
        EXPECT_TRUE(item.GetInt(c.name, always, 42));
        EXPECT_EQ(c.value, always) << WideToUtf8(c.name);
    }
    // An empty name separates the two forms further: the pointer form fails and leaves 5 in place,
    // the reference form still stores the default 42.
    int out = 5;
    EXPECT_FALSE(item.GetInt(u"", &out, 42));
    EXPECT_EQ(5, out);
    EXPECT_TRUE(item.GetInt(u"", out, 42));
    EXPECT_EQ(42, out);
    EXPECT_TRUE(CXMLArchiveItem::Empty().GetInt(u"hex", out, 9));
    EXPECT_EQ(9, out);

    // The cases fix the rule as a case-sensitive match on the first four characters: "truest"
    // counts as true, while "True", "1" and "tru" are present but false. The default true is used
    // just for the missing attribute.
    struct BoolCase {
        const char16_t* name;
        bool value;
        bool found;
    } bools[] = {
        {u"t", true, true},    {u"truest", true, true}, {u"T", false, true},
        {u"one", false, true}, {u"tru", false, true},   {u"missing", true, false},
    };
    for (const auto& c : bools) {
        // Starts as the opposite of the expected value, so a call that writes nothing fails the
        // check.
        bool b = !c.value;
        EXPECT_EQ(c.found, item.GetBool(c.name, &b, true)) << WideToUtf8(c.name);
        EXPECT_EQ(c.value, b) << WideToUtf8(c.name);
    }

    // A missing attribute overwrites the old text with the default, which is empty when none is
    // passed. A null name, further down, leaves the old text alone.
    WString s = u"old";
    EXPECT_FALSE(item.GetString(u"missing", &s));
    EXPECT_EQ(u"", s);
    EXPECT_FALSE(item.GetString(u"missing", &s, u"dflt"));
    EXPECT_EQ(u"dflt", s);
    // Strings come back with their leading blank, although GetInt reads 12 from the same
    // attribute.
    EXPECT_TRUE(item.GetString(u"blank", &s, u"dflt"));
    EXPECT_EQ(u" 12", s);
    s = u"old";
    EXPECT_FALSE(item.GetString(nullptr, &s));
    EXPECT_EQ(u"old", s);
    BSTR b = nullptr;
    EXPECT_TRUE(item.GetString(u"t", &b, nullptr));
    EXPECT_EQ(u"true", WString(b));
    EXPECT_FALSE(item.GetString(u"missing", &b, u"d"));
    EXPECT_EQ(u"d", WString(b));
    SysFreeString(b);

    // An attribute that holds no string leaves the default in place.
    ASSERT_TRUE(CXMLArchiveItem(item).SetInt(u"num", 77));
    // The number was set through a copy of the item and is read through the original, so both must
    // stand for the same element.
    EXPECT_FALSE(item.GetString(u"num", &s, u"d"));
    EXPECT_FALSE(item.GetInt(u"num", &out, 3));
    EXPECT_EQ(3, out);
    // GetAttribute hands out the stored variant unconverted, which is how the number 77 can be
    // seen although GetString and GetInt fall back to their defaults.
    VARIANT v;
    VariantInit(&v);
    EXPECT_TRUE(item.GetAttribute(u"num", &v));
    EXPECT_EQ(VT_I4, v.vt);
    EXPECT_EQ(77, v.lVal);
    VariantClear(&v);
}

TEST(XmlArchive, ParseIntValue) {
    // The default 9 comes back when there is nothing to read: empty or blank text, or a length of
    // zero or less. Text without digits, such as "abc" or "0xG", gives 0 instead. Decimals beyond
    // the range stop at the largest or smallest int, while nine hex digits give 0. A length cuts
    // the text first: "0x1F" with length 3 is read as "0x1" and gives 1.
    struct Case {
        WStringView text;
        int length;  // -1: the text's own length
        int value;
    } cases[] = {
        {u"", -1, 9},
        {u"  \t", -1, 9},
        {u"12", 0, 9},
        {u"12", -3, 9},
        {u" 12", -1, 12},
        {u"+5", -1, 5},
        {u"-5x", -1, -5},
        {u"abc", -1, 0},
        {u"0x", -1, 0},
        {u"0x1F", -1, 31},
        {u"0X1f", -1, 31},
        {u"0xG", -1, 0},
        {u"0x7FFFFFFF", -1, 2147483647},
        {u"0xFFFFFFFF", -1, -1},
        {u"0x123456789", -1, 0},
        {u"  0x10", -1, 16},
        {u"0x1Fzz", -1, 31},
        {u"99999999999", -1, 2147483647},
        {u"-99999999999", -1, -2147483647 - 1},
        {u"1234", 2, 12},
        {u"0x1F", 3, 1},
        {u"\n7", -1, 7},
    };
    for (const auto& c : cases) {
        // The mark -1 is replaced here and does not reach ParseIntValue; the -3 of the table is
        // passed on as it stands.
        const int length = c.length == -1 ? static_cast<int>(c.text.size()) : c.length;
        EXPECT_EQ(c.value, ParseIntValue(c.text.data(), length, 9)) << WideToUtf8(c.text) << " " << length;
    }
    EXPECT_EQ(9, ParseIntValue(nullptr, 4, 9));
    EXPECT_EQ(31, ParseIntValue(WString(u"0x1F"), 9));
}

TEST(XmlArchive, OpenAndWrite) {
    TempFolder dir;
    const WString path = dir.Wide("new.xml");

    // Opened as new: nothing to select, but top-level items can be added.
    CXMLArchive created(path.c_str(), 1, nullptr);
    ASSERT_TRUE(created.IsOpen());
    EXPECT_FALSE(created.SelectItems(u"FunPre/UIConfig").IsValid());
    CXMLArchiveItem top = created.AddTopItem(u"FunPre");
    ASSERT_TRUE(top.IsValid());
    // Items count their depth from 1 at the top level, one more than CSimpleXMLNode::GetDepth,
    // which gives 0 for the same element.
    EXPECT_EQ(1, top.GetDepth());
    CXMLArchiveItem child = top.AddChild(u"UIConfig");
    ASSERT_TRUE(child.IsValid());
    EXPECT_EQ(2, child.GetDepth());
    EXPECT_EQ(E_NOTIMPL, child.AddIndent());
    EXPECT_TRUE(child.SetString(u"Name", WString(u"a b")));
    EXPECT_TRUE(child.SetInt(u"Count", -3));
    EXPECT_TRUE(child.SetBool(u"On", true));
    EXPECT_TRUE(child.SetString(u"Count", WString(u"4")));  // replaced in place
    // An attribute needs a name, so the empty one is refused and must not show up in the saved
    // bytes below.
    EXPECT_FALSE(child.SetString(u"", WString(u"x")));
    EXPECT_TRUE(child.IsLeaf());
    EXPECT_FALSE(top.IsLeaf());
    // An item that stands for no element is not a leaf, though it has no children either.
    EXPECT_FALSE(CXMLArchiveItem::Empty().IsLeaf());
    // In the saved text FunPre has no tab and UIConfig has one. The blank in "a b" is written as
    // &nbsp;, and Count keeps its place between Name and On although it was set a second time.
    ASSERT_EQ(S_OK, created.Save());
    // No indentation text was added: the writer alone indents.
    EXPECT_EQ(Utf16LeBytes(u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<FunPre>\r\n\t<UIConfig "
                           u"Name=\"a&nbsp;b\" Count=\"4\" On=\"true\"/>\r\n</FunPre>",
                           true),
              dir.ReadFile("new.xml"));

    // Opened on a file: items are read, but no top-level item can be added.
    CXMLArchive opened(path.c_str(), 0, kDefaultXmlDeclaration);
    ASSERT_TRUE(opened.IsOpen());
    EXPECT_FALSE(opened.AddTopItem(u"More").IsValid());
    CXMLArchiveItemList list = opened.SelectItems(u"FunPre/UIConfig");
    ASSERT_EQ(1, list.GetCount());
    WString name;
    EXPECT_TRUE(list.GetString(0, u"Name", &name));
    EXPECT_EQ(u"a b", name);
    int count = 0;
    // Count was saved as text and parsed back as text, so GetInt can convert it to 4.
    EXPECT_TRUE(list.GetInt(0, u"Count", &count, 0));
    EXPECT_EQ(4, count);
    // The list has one item, so index 1 is out of range.
    EXPECT_FALSE(list.GetInt(1, u"Count", &count, 0));
    EXPECT_FALSE(list.GetString(0, u"", &name));
    // A value set as a number is not a string: until written and read back, GetInt gives
    // the default.
    EXPECT_TRUE(list.SetInt(0, u"Count", 5));
    EXPECT_TRUE(list.GetInt(0, u"Count", count, -1));
    EXPECT_EQ(-1, count);
    VARIANT v;
    VariantInit(&v);
    EXPECT_TRUE(list.GetAttribute(0, u"Count", &v));
    EXPECT_EQ(5, v.lVal);
    opened.Close();
    EXPECT_FALSE(opened.IsOpen());
    EXPECT_EQ(E_FAIL, opened.Save());

    // Files that do not open, or hold no markup, leave the archive not open.
    EXPECT_FALSE(CXMLArchive(dir.Wide("missing.xml").c_str(), 0, nullptr).IsOpen());
    // These 9 bytes are read as four UTF-16 characters, each made of two letters or signs. None of
    // them equals '<', so no tag is found and the load fails.
    dir.WriteFile("utf8.xml", "<FunPre/>");
    EXPECT_FALSE(CXMLArchive(dir.Wide("utf8.xml").c_str(), 0, nullptr).IsOpen());
    // The cast gives the null pointer the type of the constructor that takes the XML text.
    EXPECT_FALSE(CXMLArchive(static_cast<const WCHAR*>(nullptr)).IsOpen());
    EXPECT_FALSE(CXMLArchive(u"no markup").IsOpen());
}

TEST(XmlArchive, ModuleRelativePath) {
    TempFolder dir;
    // The test program's own folder holds the file the relative path names.
    WCHAR self[1025] = {};
    // The buffer has one element more than the size passed here, and n is the length used to build
    // the folder name.
    const DWORD n = GetModuleFileNameW(nullptr, self, 1024);
    ASSERT_GT(n, 0u);
    WString folder(self, n);
    // Keeps the last slash: "/bin/t" becomes "/bin/", so the file name can be appended directly.
    folder.erase(folder.find_last_of(u'/') + 1);
    const std::string file = WideToUtf8(folder) + "intro_archive_relative.xml";
    { std::ofstream(file, std::ios::binary) << Utf16LeBytes(u"<A><B n=\"rel\"/></A>", true); }
    CXMLArchive relative(nullptr, u"intro_archive_relative.xml", 0, nullptr);
    // Removed before the assertion, which would otherwise leave the file behind when it fails. The
    // archive has read its content by then.
    std::remove(file.c_str());
    ASSERT_TRUE(relative.IsOpen());
    EXPECT_EQ("rel", Names(relative.SelectItems(u"A/B")));

    EXPECT_FALSE(CXMLArchive(nullptr, u"", 0, nullptr).IsOpen());
    dir.WriteFile("abs.xml", Utf16LeBytes(u"<A><B n=\"abs\"/></A>", true));
    // The same constructor takes a full path as well and then opens it without the program's
    // folder in front.
    CXMLArchive absolute(nullptr, dir.Wide("abs.xml").c_str(), 0, nullptr);
    EXPECT_EQ("abs", Names(absolute.SelectItems(u"A/B")));
}

// Items and lists keep their document alive: they stay usable once the archive is gone.
TEST(XmlArchive, ItemsAndListsOutliveTheArchive) {
    CXMLArchiveItemList list;
    CXMLArchiveItem item;
    {
        // The archive lives only in this inner block, so the checks after it run on a list and an
        // item whose archive has been destroyed.
        CXMLArchive archive(u"<A><B n=\"1\"><C n=\"c\"/></B><B n=\"2\"/></A>");
        list = archive.SelectItems(u"A/B");
        item = archive.GetFirstItem(u"A/B");
    }
    EXPECT_EQ("1,2", Names(list));
    const CXMLArchiveItem second = list.GetItem(1);
    EXPECT_TRUE(second.IsValid());
    // C sits under the first B only, which is the element GetFirstItem returned and the one at
    // index 0 of the list.
    EXPECT_EQ("c", Names(item.GetChildren(u"C")));
    EXPECT_EQ("c", Names(list.GetChildren(0, u"C")));
    EXPECT_FALSE(list.GetChildren(2, u"C").IsValid());
    EXPECT_FALSE(list.GetItem(2).IsValid());
    EXPECT_FALSE(list.GetItem(-1).IsValid());
    EXPECT_FALSE(item.GetChildren(u"").IsValid());
    EXPECT_FALSE(item.GetFirstChild(u"None").IsValid());
    EXPECT_TRUE(item.GetFirstChild(u"C").IsValid());
    EXPECT_EQ(0, list.GetItem().GetDepth());
}

TEST(XmlArchive, StringHelpers) {
    // Three strings in one array: "one" ends at index 3, the second starts at index 4 with two
    // blanks, and the literal adds a last NUL after "three", which std::size counts.
    const WCHAR multi[] = u"one\0  two \t\0three";
    const WCHAR* end = multi + std::size(multi);  // past the final NUL
    EXPECT_EQ(multi + 3, WStrEnd(multi));
    const WCHAR* second = NextMultiString(multi, end);
    ASSERT_EQ(multi + 4, second);
    WString text;
    // Stores the second string without its blanks in text and returns the start of the third, so
    // one call both reads and moves on.
    const WCHAR* third = NextMultiStringTrimmed(second, end, &text);
    EXPECT_EQ(u"two", text);
    ASSERT_NE(nullptr, third);
    EXPECT_EQ(u"three", WString(third));
    // After the last string the next position would be the end of the array, which is reported as
    // null.
    EXPECT_EQ(nullptr, NextMultiString(third, end));

    WString s = u"a/b/c";
    EXPECT_EQ(2, ReplaceChar(s, u'/', u'\\'));
    EXPECT_EQ(u"a\\b\\c", s);
    s = u" \t x y \r\n";
    TrimBoth(s);
    EXPECT_EQ(u"x y", s);
}

}  // namespace
