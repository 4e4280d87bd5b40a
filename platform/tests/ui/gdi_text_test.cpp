// Text: fonts through the repo's font configuration, metrics, extents, TextOutW and DrawTextW.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/base/error.h"
#include "platform/tests/ui/gdi_fixture.h"
#include "platform/tests/ui/gdi_metrics_line.h"

using gdi_test::MemDc;

namespace {

// Makes a font from only the given fields and leaves the rest of the LOGFONTW zero. A negative
// height asks for the em size, a positive one for the cell height. The caller owns the handle: it
// either passes it to TextDc, which deletes it, or calls DeleteObject itself.
HFONT Font(const char16_t* face, LONG height, LONG weight = FW_NORMAL, bool italic = false,
           bool underline = false) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfItalic = italic;
    lf.lfUnderline = underline;
    // The copy stops one short of LF_FACESIZE, so the zeroed last element still ends the name; a
    // longer name is cut.
    for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = face[i];
    return CreateFontIndirectW(&lf);
}

// A white DIB with a font selected, black text, transparent background.
struct TextDc {
    // Takes ownership of the font, so a test can pass Font(...) directly and never delete it. Each
    // TextDc needs its own handle, since two sharing one would both delete it.
    TextDc(int w, int h, HFONT f) : m(w, h), font(f) {
        RECT all{0, 0, w, h};
        FillRect(m.dc(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        old = SelectObject(m.dc(), font);
        SetBkMode(m.dc(), TRANSPARENT);
        SetTextColor(m.dc(), RGB(0, 0, 0));
        w_ = w;
        h_ = h;
    }
    ~TextDc() {
        // The old font goes back first, because a font should not be deleted while a DC has it
        // selected. The member m outlives this body, so its DC is still valid here.
        SelectObject(m.dc(), old);
        DeleteObject(font);
    }
    // The box around pixels that are not white; empty when there are none.
    RECT Ink() const {
        // Starts inside out, so the first inked pixel sets all four sides. Right and bottom are
        // exclusive: a single pixel at (3, 5) gives {3, 5, 4, 6}. Without ink the result stays
        // {w_, h_, 0, 0}, which IsRectEmpty reports as empty.
        RECT r{w_, h_, 0, 0};
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                if (m.at(x, y) != gdi_test::Gdi(255, 255, 255)) {
                    r.left = std::min<LONG>(r.left, x);
                    r.top = std::min<LONG>(r.top, y);
                    r.right = std::max<LONG>(r.right, x + 1);
                    r.bottom = std::max<LONG>(r.bottom, y + 1);
                }
        return r;
    }
    // Walks this object's size only, so both canvases must be made with the same width and height.
    bool SamePixels(const TextDc& o) const {
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                if (m.at(x, y) != o.m.at(x, y)) return false;
        return true;
    }
    // Measures up to the terminating zero. The length counts UTF-16 units, so a surrogate pair
    // counts as two.
    SIZE Extent(const char16_t* s) const {
        SIZE e{};
        GetTextExtentPoint32W(m.dc(), s, static_cast<int>(std::char_traits<char16_t>::length(s)), &e);
        return e;
    }
    TEXTMETRICW Metrics() const {
        TEXTMETRICW tm{};
        GetTextMetricsW(m.dc(), &tm);
        return tm;
    }
    MemDc m;
    HFONT font;
    HGDIOBJ old;
    int w_, h_;
};

// The rectangle is taken by value, so changes DrawTextW makes to it are lost here. Tests that read
// a DT_CALCRECT result call DrawTextW themselves.
int Draw(TextDc& t, const char16_t* s, RECT rc, UINT flags) {
    return DrawTextW(t.m.dc(), s, -1, &rc, flags);
}

TEST(GdiText, TheUiFacesMapToOneInstalledFontWithStableMetrics) {
    HDC dc = CreateCompatibleDC(nullptr);
    TEXTMETRICW first{};
    std::string first_face;
    for (const char16_t* face :
         {u"WenQuanYi Micro Hei", u"微软雅黑", u"宋体", u"Simsun", u"Tahoma", u"MS Shell Dlg"}) {
        HFONT f = Font(face, -12);
        HGDIOBJ old = SelectObject(dc, f);
        TEXTMETRICW tm{};
        ASSERT_TRUE(GetTextMetricsW(dc, &tm));
        // A zero height means no face has been measured yet: the first face becomes the reference
        // and the later ones are compared with it.
        if (first.tmHeight == 0) {
            first = tm;
        } else {
            // The whole structure is compared, so a face that agrees in height but not in average
            // width, say, still fails.
            EXPECT_EQ(0, std::memcmp(&tm, &first, sizeof(tm))) << "face differs";
        }
        SelectObject(dc, old);
        DeleteObject(f);
    }
    EXPECT_EQ(first.tmHeight, first.tmAscent + first.tmDescent);
    EXPECT_EQ(first.tmExternalLeading, 0);
    // For example, a cell of 16 pixels with an internal leading of 4 leaves the 12 that were asked
    // for.
    EXPECT_EQ(first.tmHeight - first.tmInternalLeading, 12);  // negative height: the em
    EXPECT_GE(first.tmMaxCharWidth, first.tmAveCharWidth);
    EXPECT_GT(first.tmAveCharWidth, 0);

    // A positive height is the cell: ascent + descent.
    HFONT cell = Font(u"微软雅黑", 20);
    HGDIOBJ old = SelectObject(dc, cell);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // The cell may miss the requested height by one pixel, so 19 to 21 passes.
    EXPECT_NEAR(tm.tmHeight, 20, 1);
    SelectObject(dc, old);
    DeleteObject(cell);
    DeleteDC(dc);
}

TEST(GdiText, MetricsAreTheSameInTwoRunsAndInAnotherProcess) {
    std::string here = gdi_test::MetricsLine();
    EXPECT_EQ(here, gdi_test::MetricsLine());
    // The helper is looked up beside the running test binary, so the working directory does not
    // matter. Reading /proc/self/exe ties this test to Linux.
    std::string helper = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() +
                         "/platform_helper_gdi_metrics";
    ASSERT_TRUE(std::filesystem::exists(helper)) << helper;
    // pclose runs when the pointer goes out of scope, also when a failed assertion leaves the test
    // early.
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(helper.c_str(), "r"), pclose);
    ASSERT_TRUE(p);
    std::string there;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof(buf), p.get())) there.append(buf, n);
    // The helper has to print the line and one newline and nothing else; any extra output on
    // stdout breaks the comparison.
    EXPECT_EQ(there, here + "\n");
}

TEST(GdiText, ExtentsGrowWithTheTextAndCjkIsWide) {
    TextDc t(10, 10, Font(u"微软雅黑", -16));
    TEXTMETRICW tm = t.Metrics();
    SIZE a = t.Extent(u"a"), ab = t.Extent(u"ab"), cjk = t.Extent(u"确定"), empty = t.Extent(u"");
    EXPECT_GT(a.cx, 0);
    EXPECT_GT(ab.cx, a.cx);
    EXPECT_EQ(ab.cy, tm.tmHeight);
    EXPECT_NEAR(cjk.cx, 32, 2);  // two ideographs of a 16-pixel em
    EXPECT_EQ(empty.cx, 0);
    // The height comes from the font and not from the characters, so an empty string is still a
    // full line high.
    EXPECT_EQ(empty.cy, tm.tmHeight);
}

TEST(GdiText, CentredSingleLinesSitWhereTheExtentSays) {
    for (const char16_t* s : {u"确定", u"Cancel", u"确定 OK"}) {
        TextDc t(140, 60, Font(u"微软雅黑", -12));
        TEXTMETRICW tm = t.Metrics();
        SIZE ext = t.Extent(s);
        RECT rc{10, 10, 130, 50};
        int h = Draw(t, s, rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        // With an extent of 30 and a line height of 16, x0 is 10 + (120 - 30) / 2 = 55 and y0 is
        // 10 + (40 - 16) / 2 = 22.
        int x0 = rc.left + (120 - ext.cx) / 2, y0 = rc.top + (40 - tm.tmHeight) / 2;
        // When centring vertically, DrawTextW returns the distance from the top of the rectangle
        // to the bottom of the text, not the line height. With y0 = 22 and a height of 16 that is
        // 22 + 16 - 10 = 28.
        EXPECT_EQ(h, y0 + tm.tmHeight - rc.top);
        RECT ink = t.Ink();
        ASSERT_FALSE(IsRectEmpty(&ink));
        // The ink lies in the cell the extent gives, and is centred in the rectangle.
        EXPECT_GE(ink.left, x0 - 1);
        EXPECT_LE(ink.right, x0 + ext.cx + 1);
        EXPECT_GE(ink.top, y0);
        EXPECT_LE(ink.bottom, y0 + tm.tmHeight);
        // 70 and 30 are the middle of the rectangle, (10 + 130) / 2 and (10 + 50) / 2. The
        // vertical tolerance is wider because glyphs need not fill their cell evenly above and
        // below.
        EXPECT_NEAR((ink.left + ink.right) / 2.0, 70.0, 2.0);
        EXPECT_NEAR((ink.top + ink.bottom) / 2.0, 30.0, 3.0);

        RECT calc{10, 10, 130, 50};
        // With DT_CALCRECT the same flags return the bare line height, without the centring
        // offset, and the rectangle shrinks to the text.
        EXPECT_EQ(DrawTextW(t.m.dc(), s, -1, &calc, DT_CALCRECT | DT_CENTER | DT_VCENTER | DT_SINGLELINE),
                  tm.tmHeight);
        EXPECT_EQ(calc.right - calc.left, ext.cx);
        EXPECT_EQ(calc.bottom - calc.top, tm.tmHeight);
    }
}

TEST(GdiText, AlignmentRightAndBottom) {
    TextDc t(100, 40, Font(u"Tahoma", -12));
    SIZE ext = t.Extent(u"Right");
    TEXTMETRICW tm = t.Metrics();
    Draw(t, u"Right", RECT{0, 0, 100, 40}, DT_RIGHT | DT_BOTTOM | DT_SINGLELINE);
    RECT ink = t.Ink();
    // The ink may start one pixel left of the cell, but on the right it has to stay within the
    // rectangle.
    EXPECT_GE(ink.left, 100 - ext.cx - 1);
    EXPECT_LE(ink.right, 100);
    EXPECT_GE(ink.top, 40 - tm.tmHeight);
}

// Draws 'cut' with the flags in a rectangle just wide enough for 'expected' and checks the
// pixels equal 'expected' drawn plainly.
void ExpectCutTo(const char16_t* text, const char16_t* expected, UINT flags) {
    // Only used for measuring, so its size does not matter, but its font has to match the one used
    // for the two drawings below.
    TextDc probe(10, 10, Font(u"微软雅黑", -12));
    SIZE want = probe.Extent(expected);
    SIZE full = probe.Extent(text);
    // If the whole text fitted, no ellipsis would be needed and the comparison would prove
    // nothing. A failure here leaves only this helper; the calling test carries on with its next
    // case.
    ASSERT_GT(full.cx, want.cx) << "the text must not fit";
    TextDc cut(400, 20, Font(u"微软雅黑", -12)), plain(400, 20, Font(u"微软雅黑", -12));
    // The width is exactly that of the expected result, so cutting one character too many or too
    // few shows up as different pixels.
    RECT rc{0, 0, want.cx, 20};
    Draw(cut, text, rc, flags | DT_SINGLELINE | DT_NOPREFIX);
    Draw(plain, expected, RECT{0, 0, 400, 20}, DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_TRUE(cut.SamePixels(plain)) << "flags " << flags;
}

TEST(GdiText, EndEllipsisCutsTheEndAndPathEllipsisKeepsTheLastComponent) {
    ExpectCutTo(u"Synchronising your files", u"Synchronising yo...", DT_END_ELLIPSIS);
    ExpectCutTo(u"同步文件夹中的所有文件", u"同步文件...", DT_END_ELLIPSIS);
    // The last component stays whole with its backslash, and the head loses characters from its
    // end. The cut need not fall on a separator: below, "资料" is reduced to "资".
    ExpectCutTo(u"C:\\Program Files\\Vesk\\Data\\report.docx", u"C:\\Program...\\report.docx",
                DT_PATH_ELLIPSIS);
    ExpectCutTo(u"D:\\资料\\二零二六年\\报告.docx", u"D:\\资...\\报告.docx", DT_PATH_ELLIPSIS);
    // Too narrow even for the last component: the head goes entirely.
    ExpectCutTo(u"C:\\a\\very_long_file_name.txt", u"...\\very_long_file_name.txt", DT_PATH_ELLIPSIS);

    // What fits is drawn unchanged.
    TextDc a(200, 20, Font(u"微软雅黑", -12)), b(200, 20, Font(u"微软雅黑", -12));
    Draw(a, u"C:\\x\\y.txt", RECT{0, 0, 200, 20}, DT_PATH_ELLIPSIS | DT_END_ELLIPSIS | DT_SINGLELINE);
    Draw(b, u"C:\\x\\y.txt", RECT{0, 0, 200, 20}, DT_SINGLELINE);
    EXPECT_TRUE(a.SamePixels(b));
}

TEST(GdiText, PrefixesUnderlineTheMarkedCharacterUnlessHiddenOrOff) {
    auto render = [](const char16_t* s, UINT flags) {
        // TextDc deletes its font when destroyed, so it is handed out through a pointer; a copy
        // would delete the same font twice.
        auto t = std::make_unique<TextDc>(120, 24, Font(u"微软雅黑", -14));
        Draw(*t, s, RECT{2, 2, 118, 22}, flags | DT_SINGLELINE);
        return t;
    };
    auto plain = render(u"Open", DT_NOPREFIX);
    auto marked = render(u"&Open", 0);
    auto hidden = render(u"&Open", DT_HIDEPREFIX);
    // DT_HIDEPREFIX still removes the '&' from the text but draws no underline.
    EXPECT_TRUE(hidden->SamePixels(*plain));
    EXPECT_FALSE(marked->SamePixels(*plain));  // the underline under "O"
    // Without descenders the underline is the lowest ink, at the small size too.
    for (LONG size : {-12, -14, -24}) {
        TextDc save(120, 40, Font(u"微软雅黑", size)), hot(120, 40, Font(u"微软雅黑", size));
        Draw(save, u"Save", RECT{2, 2, 118, 38}, DT_SINGLELINE);
        Draw(hot, u"&Save", RECT{2, 2, 118, 38}, DT_SINGLELINE);
        // "Save" has no descenders, so p.bottom is where the letters end and any ink in the rows
        // below it belongs to the underline.
        RECT p = save.Ink(), m = hot.Ink();
        EXPECT_GT(m.bottom, p.bottom) << "size " << size;
        int line_right = 0;  // how far the ink below the letters reaches
        for (int y = p.bottom; y < 40; ++y)
            for (int x = 0; x < 120; ++x)
                if (hot.m.at(x, y) != gdi_test::Gdi(255, 255, 255)) line_right = std::max(line_right, x + 1);
        EXPECT_GT(line_right, p.left) << "size " << size;
        // If the letters span 2 to 30, the line has to end by 2 + 28 / 2 = 16, so underlining the
        // whole word fails.
        EXPECT_LE(line_right, p.left + (p.right - p.left) / 2) << "only the S is underlined, size " << size;
    }
    EXPECT_TRUE(render(u"A&&B", 0)->SamePixels(*render(u"A&B", DT_NOPREFIX)));
    EXPECT_TRUE(render(u"Open&", 0)->SamePixels(*plain));  // a lone '&' at the end is dropped
    // Shows that a drawn '&' changes the pixels, so the "A&&B" comparison above could not pass
    // with the '&' missing from one side.
    EXPECT_FALSE(render(u"A&B", DT_NOPREFIX)->SamePixels(*render(u"AB", DT_NOPREFIX)));
}

TEST(GdiText, WordBreakLinesEditControlAndClipping) {
    TextDc t(200, 120, Font(u"微软雅黑", -12));
    TEXTMETRICW tm = t.Metrics();
    const char16_t* text = u"one two three four five six seven";
    // The width of 60 is the limit for breaking lines; the zero height is replaced by the measured
    // one.
    RECT calc{0, 0, 60, 0};
    int h = DrawTextW(t.m.dc(), text, -1, &calc, DT_WORDBREAK | DT_CALCRECT);
    EXPECT_GT(h, tm.tmHeight);
    EXPECT_EQ(h % tm.tmHeight, 0);
    // The rectangle starts at 0, so its new bottom equals the returned height.
    EXPECT_EQ(calc.bottom, h);
    EXPECT_LE(calc.right, 60);
    EXPECT_GT(calc.right, 0);

    RECT lines{0, 0, 200, 0};
    // Explicit line breaks count even without DT_WORDBREAK, and "\r\n" is a single break; counted
    // as two, it would give four lines.
    EXPECT_EQ(DrawTextW(t.m.dc(), u"a\nb\r\nc", -1, &lines, DT_CALCRECT), 3 * tm.tmHeight);

    // One and a half lines of room: an edit control leaves the cut line out.
    RECT room{0, 0, 60, tm.tmHeight + tm.tmHeight / 2};
    TextDc edit(200, 120, Font(u"微软雅黑", -12)), normal(200, 120, Font(u"微软雅黑", -12));
    Draw(edit, text, room, DT_WORDBREAK | DT_EDITCONTROL);
    Draw(normal, text, room, DT_WORDBREAK);
    EXPECT_LE(edit.Ink().bottom, tm.tmHeight);
    EXPECT_GT(normal.Ink().bottom, tm.tmHeight);
    EXPECT_LE(normal.Ink().bottom, room.bottom);  // clipped to the rectangle

    // Word breaks with an end ellipsis: the last line that fits shows that more follows.
    RECT two{0, 0, 60, 2 * tm.tmHeight};
    TextDc cut(200, 120, Font(u"微软雅黑", -12)), uncut(200, 120, Font(u"微软雅黑", -12));
    Draw(cut, text, two, DT_WORDBREAK | DT_END_ELLIPSIS);
    Draw(uncut, text, two, DT_WORDBREAK);
    EXPECT_FALSE(cut.SamePixels(uncut));
    EXPECT_LE(cut.Ink().bottom, 2 * tm.tmHeight);
    EXPECT_LE(cut.Ink().right, 60);
    // The first line is drawn alone in a rectangle one line high, as the reference for the top of
    // the cut text. The ellipsis may change only the last line that fits.
    TextDc first_line(200, 120, Font(u"微软雅黑", -12));
    Draw(first_line, text, RECT{0, 0, 60, tm.tmHeight}, DT_WORDBREAK);
    for (int y = 0; y < tm.tmHeight; ++y)  // the first line is the same either way
        for (int x = 0; x < 60; ++x) ASSERT_EQ(cut.m.at(x, y), first_line.m.at(x, y)) << x << "," << y;

    TextDc noclip(200, 40, Font(u"微软雅黑", -12)), clip(200, 40, Font(u"微软雅黑", -12));
    Draw(noclip, u"Overflowing", RECT{0, 0, 20, 20}, DT_SINGLELINE | DT_NOCLIP);
    Draw(clip, u"Overflowing", RECT{0, 0, 20, 20}, DT_SINGLELINE);
    EXPECT_GT(noclip.Ink().right, 20);
    EXPECT_LE(clip.Ink().right, 20);
}

TEST(GdiText, TextLeavesAlphaZeroAndTheBackgroundModeDecidesTheCell) {
    MemDc m(80, 24);  // transparent black
    HFONT f = Font(u"微软雅黑", -14);
    HGDIOBJ old = SelectObject(m.dc(), f);
    SetTextColor(m.dc(), RGB(200, 30, 30));
    SetBkMode(m.dc(), TRANSPARENT);
    ASSERT_TRUE(TextOutW(m.dc(), 2, 2, u"确定Ok", 4));
    int touched = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 80; ++x) {
            uint32_t p = m.at(x, y);
            if (p) {
                // Counting the drawn pixels keeps the alpha check from passing just because
                // nothing was drawn.
                ++touched;
                EXPECT_EQ(p >> 24, 0u) << x << "," << y;  // GDI leaves alpha at 0
            }
        }
    EXPECT_GT(touched, 20);

    SetBkMode(m.dc(), OPAQUE);
    SetBkColor(m.dc(), RGB(0, 0, 255));
    ASSERT_TRUE(TextOutW(m.dc(), 40, 2, u"A", 1));
    SIZE ext{};
    GetTextExtentPoint32W(m.dc(), u"A", 1, &ext);
    // OPAQUE fills the whole cell and not just the glyph. With an extent of 9 x 18 the cell runs
    // from (40, 2) to (48, 19), and x = 49 is the first column outside it.
    EXPECT_EQ(m.at(40, 2), gdi_test::Gdi(0, 0, 255));  // a corner of the cell
    EXPECT_EQ(m.at(40 + ext.cx - 1, 2 + ext.cy - 1), gdi_test::Gdi(0, 0, 255));
    EXPECT_EQ(m.at(40 + ext.cx, 2), 0u);
    SelectObject(m.dc(), old);
    DeleteObject(f);
}

TEST(GdiText, TextOverPixelsWithAlphaMatchesTextOverGdiPixels) {
    // Over pixels GDI drew (alpha 0) cairo draws the text directly; one pixel with alpha sends
    // the run through the coverage mask. Both must give the same picture, alpha 0 where the
    // text went.
    TextDc opaque(120, 30, Font(u"微软雅黑", -14, FW_BOLD, true));
    TextDc mixed(120, 30, Font(u"微软雅黑", -14, FW_BOLD, true));
    BITMAP bm{};
    GetObjectW(mixed.m.bitmap(), sizeof(bm), &bm);
    // Row 10, column 20 of a bitmap 120 pixels wide, so index 1220. The value is premultiplied
    // white at alpha 0xFE, close to the white around it, so the two pictures stay comparable.
    static_cast<uint32_t*>(bm.bmBits)[10 * 120 + 20] = 0xFEFEFEFEu;  // under the text
    for (TextDc* t : {&opaque, &mixed}) {
        SetTextColor(t->m.dc(), RGB(200, 40, 10));
        ASSERT_TRUE(TextOutW(t->m.dc(), 4, 4, u"确定 Text", 7));
    }
    int differ = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 120; ++x) {
            if (x == 20 && y == 10) continue;  // kept as it was where no glyph covers it
            uint32_t a = opaque.m.at(x, y), b = mixed.m.at(x, y);
            ASSERT_EQ(b >> 24, 0u) << x << "," << y;
            // Blue, green and red in turn; alpha has its own check above.
            for (int shift : {0, 8, 16}) {
                int ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
                EXPECT_NEAR(ca, cb, 2) << x << "," << y;
                // Counts channels, not pixels, so one pixel can add up to three.
                differ += ca != cb;
            }
        }
    EXPECT_LT(differ, 60);  // rounding only
}

TEST(GdiText, WindowOriginAndClippedTextOut) {
    // As WM_PRINT does: the window origin moves the client's drawing to where the DC wants it.
    TextDc moved(80, 30, Font(u"微软雅黑", -12)), plain(80, 30, Font(u"微软雅黑", -12));
    // Logical (30, 10) now falls on device (0, 0), so the rectangle {30, 10, 110, 40} covers the
    // same pixels as {0, 0, 80, 30} in the plain drawing.
    SetWindowOrgEx(moved.m.dc(), 30, 10, nullptr);
    Draw(moved, u"Print", RECT{30, 10, 110, 40}, DT_SINGLELINE);
    Draw(plain, u"Print", RECT{0, 0, 80, 30}, DT_SINGLELINE);
    EXPECT_TRUE(moved.SamePixels(plain));

    TextDc clipped(80, 30, Font(u"微软雅黑", -12));
    RECT rc{0, 0, 12, 30};
    ASSERT_TRUE(ExtTextOutW(clipped.m.dc(), 2, 2, ETO_CLIPPED, &rc, u"Clipped", 7, nullptr));
    RECT ink = clipped.Ink();
    EXPECT_FALSE(IsRectEmpty(&ink));
    EXPECT_LE(ink.right, 12);
    // ETO_CLIPPED needs a rectangle to clip to, so a null one makes the call fail.
    EXPECT_FALSE(ExtTextOutW(clipped.m.dc(), 2, 2, ETO_CLIPPED, nullptr, u"x", 1, nullptr));
}

TEST(GdiText, LoneSurrogatesFailWithoutDrawing) {
    TextDc t(60, 20, Font(u"微软雅黑", -12));
    // DrawTextW reads to the terminator and meets the high surrogate followed by 'b'. The calls
    // limited to two units see it as the last unit, so both ways of being unpaired are covered.
    const char16_t bad_high[] = {u'a', 0xD800, u'b', 0};
    const char16_t bad_low[] = {0xDC00, u'a', 0};
    for (const char16_t* s : {bad_high, bad_low}) {
        // Cleared for each string, so the error code checked below must come from this DrawTextW
        // call.
        SetLastError(0);
        RECT rc{0, 0, 60, 20};
        EXPECT_EQ(DrawTextW(t.m.dc(), s, -1, &rc, DT_SINGLELINE), 0);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
        EXPECT_FALSE(TextOutW(t.m.dc(), 0, 0, s, 2));
        SIZE e{};
        EXPECT_FALSE(GetTextExtentPoint32W(t.m.dc(), s, 2, &e));
    }
    // Checked before the valid pair is drawn, while the canvas must still be all white. The array
    // only gives the temporary rectangle an address to pass.
    EXPECT_TRUE(IsRectEmpty(std::array<RECT, 1>{t.Ink()}.data()));
    const char16_t pair[] = {u'a', 0xD83D, 0xDE00, 0};  // a valid pair draws
    // The count is in UTF-16 units: 'a' and the pair make three units for two characters.
    EXPECT_TRUE(TextOutW(t.m.dc(), 0, 0, pair, 3));
    // Unlike DrawTextW, TextOutW does not take -1 to mean a zero-terminated string.
    EXPECT_FALSE(TextOutW(t.m.dc(), 0, 0, pair, -1));
}

// A sheet of text samples at a scale, written as a PNG to be looked at.
void TextSheet(int scale, const std::string& name) {
    int w = 360 * scale, h = 200 * scale;
    MemDc m(w, h);
    RECT all{0, 0, w, h};
    FillRect(m.dc(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkMode(m.dc(), TRANSPARENT);
    struct Sample {
        const char16_t* text;
        LONG weight;
        bool italic, underline;
        UINT flags;
        int width;
    };
    // Each sample takes 27 units of height from 4 on, so the seventh ends at 4 + 6 * 27 + 24 = 190
    // of the 200 available. An eighth needs a taller sheet.
    const Sample samples[] = {
        {u"确定 Cancel 取消 — Vesk云盘", FW_NORMAL, false, false, DT_SINGLELINE, 340},
        {u"粗体 Bold text", FW_BOLD, false, false, DT_SINGLELINE, 340},
        {u"斜体 Italic, 下划线 underlined", FW_NORMAL, true, true, DT_SINGLELINE, 340},
        {u"Synchronising all your files now", FW_NORMAL, false, false, DT_SINGLELINE | DT_END_ELLIPSIS, 150},
        {u"C:\\Program Files\\Vesk\\Data\\report.docx", FW_NORMAL, false, false,
         DT_SINGLELINE | DT_PATH_ELLIPSIS, 170},
        {u"&Open the folder (&&)", FW_NORMAL, false, false, DT_SINGLELINE, 340},
        {u"确定", FW_NORMAL, false, false, DT_SINGLELINE | DT_CENTER | DT_VCENTER, 340},
    };
    int y = 4 * scale;
    // The pen stays one pixel wide at every scale, while positions and font sizes are multiplied.
    HPEN grey = CreatePen(PS_SOLID, 1, RGB(200, 200, 200));
    HGDIOBJ old_pen = SelectObject(m.dc(), grey);
    for (const Sample& s : samples) {
        HFONT f = Font(u"微软雅黑", -12 * scale, s.weight, s.italic, s.underline);
        HGDIOBJ old = SelectObject(m.dc(), f);
        // At scale 2 a sample of width 150 runs from x = 20 to (10 + 150) * 2 = 320.
        RECT rc{10 * scale, y, (10 + s.width) * scale, y + 24 * scale};
        MoveToEx(m.dc(), rc.right, rc.top, nullptr);
        LineTo(m.dc(), rc.right, rc.bottom);  // the right edge the text must respect
        SetTextColor(m.dc(), RGB(20, 20, 20));
        DrawTextW(m.dc(), s.text, -1, &rc, s.flags);
        SelectObject(m.dc(), old);
        DeleteObject(f);
        y += 27 * scale;
    }
    // The pen is deselected before it is deleted, as with the fonts in the loop.
    SelectObject(m.dc(), old_pen);
    DeleteObject(grey);
    ASSERT_TRUE(vesk::gdi::WriteSurfacePng(m.Copy(), gdi_test::ShotPath(name), false));
}

TEST(GdiText, SampleSheetsAtScaleOneAndTwo) {
    TextSheet(1, "gdi_text_1x.png");
    TextSheet(2, "gdi_text_2x.png");
    // The second sheet has four times the pixels, 720 x 400 against 360 x 200, so its file should
    // be larger. file_size throws if a sheet was not written.
    EXPECT_TRUE(std::filesystem::file_size(gdi_test::ShotPath("gdi_text_2x.png")) >
                std::filesystem::file_size(gdi_test::ShotPath("gdi_text_1x.png")));
}

}  // namespace
