// The framework's string, arrays and rectangles: storage rules, search and edit
// operations, bounds, resource tokens and formatting.
#include <gtest/gtest.h>

#include "platform/resources/resources.h"
#include "platform/text/text.h"
#include "ui/core/ui_base.h"
#include "ui/core/ui_manager.h"

namespace {

// String resources of the test program: what LoadString and the tokens read.
const vesk::resources::ModuleResources kStrings({{7, u"seven"}, {0, u"zero"}, {12, u"twelve"}}, {});

// Copies the text so that EXPECT_EQ compares characters; comparing two raw pointers would compare
// addresses.
WString W(const CStdString& s) {
    return WString(s.GetData());
}

// 62 characters is the longest text kept inside the object. The 63rd moves the text to the heap
// without losing it, and assigning a short text later returns to the inline buffer.
TEST(StdString, InlineBufferUpTo62CharactersThenTheHeapAndBack) {
    CStdString s(WString(62, u'a').c_str());
    EXPECT_EQ(s.GetLength(), 62);
    EXPECT_TRUE(s.IsInline());
    s += u"b";
    EXPECT_EQ(s.GetLength(), 63);
    EXPECT_FALSE(s.IsInline());
    EXPECT_EQ(s.GetAt(62), u'b');
    s = u"0123456789";
    EXPECT_TRUE(s.IsInline());
    EXPECT_EQ(W(s), u"0123456789");
    // The cast gives the null a string-pointer type, so this is an assignment of text; null then
    // counts as empty text.
    s = static_cast<const WCHAR*>(nullptr);
    EXPECT_TRUE(s.IsEmpty());
    // Appending a string to itself, and assigning a part of itself.
    CStdString big(WString(40, u'x').c_str());
    // 40 + 40 = 80 characters crosses the inline limit, so the storage has to change while the
    // same text is still the source of the append.
    big += big;
    EXPECT_EQ(big.GetLength(), 80);
    // The source starts inside the string's own buffer, at 70 of 80, which leaves 10 characters.
    // They fit inline again, so they must be copied before the old storage is given up.
    big.Assign(big.GetData() + 70);
    EXPECT_EQ(W(big), WString(10, u'x'));
}

// The text has 16 characters, so 0 to 15 are characters and 16 is the end position. Lengths are
// clamped, while a bad start gives an empty string or -1.
TEST(StdString, SearchAndSlicesClampAndRefuseBadIndexes) {
    CStdString s(u"path\\to\\file.txt");
    // A count of -1 means everything up to the end, the same as a count that is too large.
    EXPECT_EQ(W(s.Mid(5, -1)), u"to\\file.txt");
    EXPECT_EQ(W(s.Mid(5, 100)), u"to\\file.txt");
    EXPECT_EQ(W(s.Mid(16)), u"");
    EXPECT_EQ(W(s.Mid(17)), u"");  // start outside: empty, no read past the end
    EXPECT_EQ(W(s.Mid(-1, 3)), u"");
    EXPECT_EQ(W(s.Left(-2)), u"");
    EXPECT_EQ(W(s.Left(4)), u"path");
    EXPECT_EQ(W(s.Left(99)), W(s));
    EXPECT_EQ(W(s.Right(3)), u"txt");
    EXPECT_EQ(W(s.Right(-1)), u"");
    EXPECT_EQ(W(s.Right(99)), W(s));
    EXPECT_EQ(s.Find(u'\\'), 4);
    EXPECT_EQ(s.Find(u'\\', 5), 7);
    EXPECT_EQ(s.Find(u'p', 16), -1);
    EXPECT_EQ(s.Find(u'p', -1), -1);
    EXPECT_EQ(CStdString().Find(u'p', 0), -1);
    EXPECT_EQ(s.Find(u"to", 0), 5);
    // Empty text is found at the start position itself, even at the end position 16, where a
    // character search finds nothing. A start of 17 is refused.
    EXPECT_EQ(s.Find(u"", 16), 16);
    EXPECT_EQ(s.Find(u"to", 17), -1);
    EXPECT_EQ(s.ReverseFind(u'\\'), 7);
    // The result is the index where the ending begins: 16 - 4 = 12. An ending longer than the
    // string must be refused before that subtraction goes negative.
    EXPECT_EQ(s.FindAtEnd(u".txt"), 12);
    EXPECT_EQ(s.FindAtEnd(u"x.txt.longer.than.the.string"), -1);
    EXPECT_EQ(s.GetAt(-1), 0);
    EXPECT_EQ(s.GetAt(16), 0);
    s.SetAt(16, u'!');  // outside: nothing changes
    s.SetAt(0, u'P');
    EXPECT_EQ(W(s), u"Path\\to\\file.txt");
}

// Code units compare as unsigned: U+FFFF sorts above 'a', where a signed 16-bit comparison would
// give -1. é and É stay different even in the folded comparison.
TEST(StdString, CompareFoldsOnlyAsciiAndOrdersByCodeUnit) {
    struct Row {
        const WCHAR* a;
        const WCHAR* b;
        int exact;
        int folded;
    } rows[] = {
        {u"abc", u"abc", 0, 0}, {u"abc", u"ABC", 1, 0},  {u"ab", u"abc", -1, -1},
        {u"é", u"É", 1, 1},     {u"\uFFFF", u"a", 1, 1}, {u"", u"", 0, 0},
    };
    for (const Row& r : rows) {
        CStdString s(r.a);
        EXPECT_EQ(s.Compare(r.b), r.exact) << WideToUtf8(r.a);
        EXPECT_EQ(s.CompareNoCase(r.b), r.folded) << WideToUtf8(r.a);
    }
    CStdString m(u"MiXeD Ü");
    m.MakeLower();
    EXPECT_EQ(W(m), u"mixed Ü");
}

// Rescanning inserted text would never end for x to xx. For aa to a it would shrink "aaaa" to "a"
// in three steps, instead of "aa" in two. An empty search text replaces nothing and counts 0.
TEST(StdString, ReplaceResumesAfterTheInsertedText) {
    struct Row {
        const WCHAR* text;
        const WCHAR* from;
        const WCHAR* to;
        const WCHAR* result;
        int count;
    } rows[] = {
        {u"xxx", u"x", u"xx", u"xxxxxx", 3},
        {u"a.b.c", u".", u"", u"abc", 2},
        {u"abc", u"", u"z", u"abc", 0},
        {u"aaaa", u"aa", u"a", u"aa", 2},
    };
    for (const Row& r : rows) {
        CStdString s(r.text);
        EXPECT_EQ(s.Replace(r.from, r.to), r.count) << WideToUtf8(r.text);
        EXPECT_EQ(W(s), r.result) << WideToUtf8(r.text);
    }
}

TEST(StdString, TrimRemovesEveryRepeatOfTheText) {
    CStdString path(u"C:\\dir\\\\");
    EXPECT_EQ(W(path.TrimRight(u"\\")), u"C:\\dir");
    // The trim changes the object itself as well as returning the result.
    EXPECT_EQ(W(path), u"C:\\dir");
    CStdString only(u"\\\\\\");
    only.TrimRight(u"\\");
    EXPECT_TRUE(only.IsEmpty());
    CStdString both(u"  mid  ");
    EXPECT_EQ(W(both.Trim()), u"mid");
    CStdString same(u"abc");
    // Empty text matches at any end without shortening the string, so a trim that repeats while it
    // matches must leave it out or loop forever.
    same.Trim(u"");
    EXPECT_EQ(W(same), u"abc");
}

// An empty %{} reads as id 0, a malformed id such as 12x stays as written, and an id with no
// resource becomes empty text.
TEST(StdString, ResourceTokensAndFormat) {
    CStdString s(u"%{7} and %{7}, %{} %{12x} %{12} 100%");
    s.ExpandResourceTokens();
    EXPECT_EQ(W(s), u"seven and seven, zero %{12x} twelve 100%");
    CStdString missing(u"[%{99}]");
    missing.ExpandResourceTokens();
    EXPECT_EQ(W(missing), u"[]");
    // The percent is the last character, so there is no brace to look at after it.
    CStdString tail(u"ends with %");
    tail.ExpandResourceTokens();
    EXPECT_EQ(W(tail), u"ends with %");

    CStdString f;
    // The count covers the expanded text: "seven" 5, ": " 2, "42" 2, a space and "x" make 11.
    EXPECT_EQ(f.Format(u"%{7}: %d %s", 42, u"x"), 11);
    EXPECT_EQ(W(f), u"seven: 42 x");
    WString huge(3000, u'y');
    // Longer output is cut at kFormatChars, and the return value is the length kept, not the
    // length wanted.
    EXPECT_EQ(f.Format(u"%s", huge.c_str()), CStdString::kFormatChars);
    EXPECT_EQ(f.GetLength(), CStdString::kFormatChars);

    CStdString loaded;
    EXPECT_TRUE(loaded.LoadString(12));
    EXPECT_EQ(W(loaded), u"twelve");
    // A failed load clears the string; the earlier "twelve" must not survive it.
    EXPECT_FALSE(loaded.LoadString(5));
    EXPECT_TRUE(loaded.IsEmpty());
}

// The pointer array frees its storage in Empty, while the value array keeps its capacity for
// reuse.
TEST(StdArrays, GrowthBoundsAndRemoval) {
    CStdPtrArray a;
    int items[30];
    a.Add(&items[0]);
    EXPECT_EQ(a.GetCapacity(), 11);
    for (int i = 1; i < 10; ++i) a.Add(&items[i]);
    EXPECT_EQ(a.GetCapacity(), 11);
    // Ten items still fit in 11 slots. The 11th would take the last one, and that already doubles
    // the capacity to 22.
    a.Add(&items[10]);  // the 11th item
    EXPECT_EQ(a.GetCapacity(), 22);
    EXPECT_EQ(a.GetSize(), 11);
    EXPECT_EQ(a.GetAt(-1), nullptr);
    EXPECT_EQ(a.GetAt(11), nullptr);
    EXPECT_FALSE(a.SetAt(11, &items[0]));
    EXPECT_FALSE(a.Remove(11));
    EXPECT_TRUE(a.Remove(0));
    EXPECT_EQ(a.GetAt(0), &items[1]);
    // Removing index 0 moves the rest down by one, so the item once at 10 is now at 9.
    EXPECT_EQ(a.Find(&items[10]), 9);
    EXPECT_EQ(a.Find(&items[0]), -1);
    a.Resize(3);
    EXPECT_EQ(a.GetSize(), 3);
    // Slot 2 held a pointer before the resize; it now reads null, so Resize does not keep the old
    // items.
    EXPECT_EQ(a.GetAt(2), nullptr);
    a.Empty();
    EXPECT_EQ(a.GetCapacity(), 0);

    struct Pair {
        int a, b;
    };
    CStdValArray v(sizeof(Pair));
    for (int i = 0; i < 12; ++i) {
        Pair p{i, i * i};
        // The pair is gone after each pass, so the array has to copy its bytes. Item 11 is read
        // back later as 11 * 11 = 121.
        v.Add(&p);
    }
    EXPECT_EQ(v.GetCapacity(), 22);
    EXPECT_EQ(static_cast<Pair*>(v.GetAt(11))->b, 121);
    EXPECT_EQ(v.GetAt(12), nullptr);
    EXPECT_EQ(v.GetAt(-1), nullptr);
    EXPECT_TRUE(v.Remove(0));
    EXPECT_EQ(static_cast<Pair*>(v.GetAt(0))->a, 1);
    EXPECT_FALSE(v.Remove(11));
    v.Empty();
    EXPECT_EQ(v.GetSize(), 0);
    EXPECT_EQ(v.GetCapacity(), 22);
}

// Join takes the outermost value for each edge on its own: left is min(10, 5), bottom max(20, 30),
// right max(20, 8).
TEST(UIRectTest, JoinKeepsInvertedRectangles) {
    UIRect r(10, 10, 20, 20);
    r.Join(UIRect(5, 15, 8, 30));
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.bottom, 30);
    EXPECT_EQ(r.right, 20);
    UIRect inverted(30, 30, 10, 10);
    // The width is plainly right - left, 10 - 30 = -20; it is neither clamped to 0 nor swapped.
    EXPECT_EQ(inverted.GetWidth(), -20);
    UISize s(3, 4);
    s.Clear();
    EXPECT_EQ(s.cx, 0);
}

}  // namespace
