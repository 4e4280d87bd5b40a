// Text through the GDI+ calls: measuring with the string format's flags, both ellipses,
// alignment, clipping, and the glow drawn from a text path.
#include "platform/tests/ui/gdiplus_canvas.h"

#include <string>

using gdiplus_canvas::Canvas;

namespace {

// Owns a font, a format and a black brush for one test. The format is shared by each call made
// with it, so a flag set for one check stays until it is reset. Don't copy a Text: both copies
// would delete the same handles.
struct Text {
    GpFontFamily* family = nullptr;
    GpFont* font = nullptr;
    GpStringFormat* format = nullptr;
    GpSolidFill* black = nullptr;
    Text(REAL size = 14) {
        // Google Test's ASSERT macros can't be used in a constructor, so a failure here is
        // recorded without ending the test.
        EXPECT_EQ(GdipGetGenericFontFamilySansSerif(&family), Ok);
        EXPECT_EQ(GdipCreateFont(family, size, FontStyleRegular, UnitPixel, &font), Ok);
        EXPECT_EQ(GdipStringFormatGetGenericDefault(&format), Ok);
        GdipCreateSolidFill(0xFF000000u, &black);
    }
    ~Text() {
        GdipDeleteBrush(black);
        GdipDeleteStringFormat(format);
        GdipDeleteFont(font);
        GdipDeleteFontFamily(family);
    }
    // Measures a null-terminated string (length -1) with whatever flags the format holds at that
    // moment. A layout width or height of 0 means no limit in that direction.
    GpRectF Measure(GpGraphics* g, const char16_t* s, GpRectF layout, INT* lines = nullptr) const {
        GpRectF box{};
        EXPECT_EQ(GdipMeasureString(g, s, -1, font, &layout, format, &box, nullptr, lines), Ok);
        return box;
    }
};

// The columns holding ink, left and right (or -1, -1).
std::pair<int, int> InkColumns(const Canvas& c, int w, int h) {
    // Columns are scanned left to right and left at their first inked pixel: lo is set once, hi
    // moves on with each inked column. Both are inclusive, and the faintest smoothed pixel counts
    // as ink.
    int lo = -1, hi = -1;
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            if (c.Alpha(x, y)) {
                if (lo < 0) lo = x;
                hi = x;
                break;
            }
    return {lo, hi};
}

// Exact comparison with no tolerance, so both canvases must be at least w by h and drawn with the
// same settings.
bool SamePixels(const Canvas& a, const Canvas& b, int w, int h) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (a.At(x, y) != b.At(x, y)) return false;
    return true;
}

}  // namespace

TEST(GdiplusText, FamiliesAndFallback) {
    GpFontFamily* f = nullptr;
    // A missing family is reported, not replaced by another one, and the handle stays null, so
    // there is nothing to delete.
    EXPECT_EQ(GdipCreateFontFamilyFromName(u"No Such Face 12345", nullptr, &f), FontFamilyNotFound);
    EXPECT_EQ(f, nullptr);
    ASSERT_EQ(GdipCreateFontFamilyFromName(u"DejaVu Sans", nullptr, &f), Ok);
    WCHAR name[32];
    GdipGetFamilyName(f, name, 0);
    EXPECT_EQ(WString(name), u"DejaVu Sans");
    GdipDeleteFontFamily(f);
    GpFont* font = nullptr;
    ASSERT_EQ(GdipGetGenericFontFamilySansSerif(&f), Ok);
    ASSERT_EQ(GdipCreateFont(f, 9, FontStyleBold, UnitPoint, &font), Ok);
    REAL size = 0;
    GdipGetFontSize(font, &size);
    // The size comes back in the font's own unit: 9 points stay 9 and don't become 12 pixels at 96
    // dpi.
    EXPECT_EQ(size, 9);
    GdipDeleteFont(font);
    GdipDeleteFontFamily(f);
}

TEST(GdiplusText, MeasureFollowsFormatFlags) {
    Canvas c(10, 10);
    Text t;
    GpRectF open{0, 0, 0, 0};
    GpRectF ab = t.Measure(c.g, u"ab", open);
    GpRectF abc = t.Measure(c.g, u"abc", open);
    EXPECT_GT(ab.Width, 5);
    EXPECT_GT(abc.Width, ab.Width);
    EXPECT_GT(ab.Height, 10);

    // Trailing blanks count only when asked.
    EXPECT_FLOAT_EQ(t.Measure(c.g, u"ab   ", open).Width, ab.Width);
    GdipSetStringFormatFlags(t.format, StringFormatFlagsMeasureTrailingSpaces);
    EXPECT_GT(t.Measure(c.g, u"ab   ", open).Width, ab.Width + 5);
    // Back to no flags, or the later widths would count trailing blanks too.
    GdipSetStringFormatFlags(t.format, 0);

    // The hot-key prefix: shown literally without the prefix setting, dropped when hidden.
    GpRectF file = t.Measure(c.g, u"File", open);
    EXPECT_GT(t.Measure(c.g, u"&File", open).Width, file.Width);
    GdipSetStringFormatHotkeyPrefix(t.format, HotkeyPrefixHide);
    EXPECT_FLOAT_EQ(t.Measure(c.g, u"&File", open).Width, file.Width);
    REAL doubled = t.Measure(c.g, u"A&&B", open).Width;
    // The prefix setting must be off for the comparison, since otherwise the single "&" in "A&B"
    // would itself be taken as a prefix and dropped.
    GdipSetStringFormatHotkeyPrefix(t.format, HotkeyPrefixNone);
    EXPECT_FLOAT_EQ(doubled, t.Measure(c.g, u"A&B", open).Width);  // "&&" is one "&"

    // Wrapping in a width, or one line with NoWrap.
    const char16_t* longText = u"one two three four five six seven eight nine ten";
    INT lines = 0;
    // The width limits the lines to 100 while the height of 0 lets as many follow as the text
    // needs.
    GpRectF wrapped = t.Measure(c.g, longText, GpRectF{0, 0, 100, 0}, &lines);
    EXPECT_GT(lines, 2);
    EXPECT_LE(wrapped.Width, 100);
    EXPECT_GT(wrapped.Height, 2 * ab.Height);
    // A height of two lines holds two lines and only part of the text.
    GpRectF twoLines{0, 0, 100, ab.Height * 2 + 1};
    GpRectF box{};
    INT fitted = 0, filled = 0;
    ASSERT_EQ(GdipMeasureString(c.g, longText, -1, t.font, &twoLines, t.format, &box, &fitted, &filled), Ok);
    EXPECT_EQ(filled, 2);
    EXPECT_GT(fitted, 6);
    EXPECT_LT(fitted, static_cast<INT>(std::char_traits<char16_t>::length(longText)));
    EXPECT_LE(box.Height, twoLines.Height);
    ASSERT_EQ(GdipMeasureString(c.g, u"ab 云盘", -1, t.font, &open, t.format, &box, &fitted, &filled), Ok);
    // Fitted counts UTF-16 units: two letters, a blank and two ideographs of one unit each.
    EXPECT_EQ(fitted, 5);
    EXPECT_EQ(filled, 1);
    GdipSetStringFormatFlags(t.format, StringFormatFlagsNoWrap);
    t.Measure(c.g, longText, GpRectF{0, 0, 100, 0}, &lines);
    EXPECT_EQ(lines, 1);
    GdipSetStringFormatFlags(t.format, 0);

    // Alignment places the box in the layout rectangle.
    GpRectF layout{10, 20, 200, 60};
    GdipSetStringFormatAlign(t.format, StringAlignmentCenter);
    GdipSetStringFormatLineAlign(t.format, StringAlignmentCenter);
    GpRectF mid = t.Measure(c.g, u"ab", layout);
    EXPECT_NEAR(mid.X + mid.Width / 2, 110, 1);
    EXPECT_NEAR(mid.Y + mid.Height / 2, 50, 1);
    GdipSetStringFormatAlign(t.format, StringAlignmentFar);
    GdipSetStringFormatLineAlign(t.format, StringAlignmentFar);
    GpRectF far = t.Measure(c.g, u"ab", layout);
    EXPECT_NEAR(far.X + far.Width, 210, 1);
    EXPECT_NEAR(far.Y + far.Height, 80, 1);
}

TEST(GdiplusText, EndEllipsisStaysInsideAndShowsDots) {
    Text t;
    // NoClip lets ink past the box show on the wider canvas, so the limit at 90 below is the work
    // of trimming alone.
    GdipSetStringFormatFlags(t.format, StringFormatFlagsNoWrap | StringFormatFlagsNoClip);
    GdipSetStringFormatTrimming(t.format, StringTrimmingEllipsisCharacter);
    const char16_t* longText = u"A rather long name that cannot fit.txt";
    GpRectF box{0, 0, 90, 20};
    Canvas cut(200, 20);
    ASSERT_EQ(GdipDrawString(cut.g, longText, -1, t.font, &box, t.format, t.black), Ok);
    auto [lo, hi] = InkColumns(cut, 200, 20);
    EXPECT_GE(lo, 0);
    EXPECT_LE(hi, 90);  // even without clipping
    // The text must also fill most of the box; cutting it far too short would otherwise pass.
    EXPECT_GT(hi, 60);
    GpRectF measured = t.Measure(cut.g, longText, box);
    EXPECT_LE(measured.Width, 90);

    // Without trimming the same text runs past the box (NoClip).
    GdipSetStringFormatTrimming(t.format, StringTrimmingNone);
    Canvas whole(200, 20);
    GdipDrawString(whole.g, longText, -1, t.font, &box, t.format, t.black);
    EXPECT_GT(InkColumns(whole, 200, 20).second, 120);

    // Clipped (the default) it stops at the box.
    GdipSetStringFormatFlags(t.format, StringFormatFlagsNoWrap);
    Canvas clipped(200, 20);
    GdipDrawString(clipped.g, longText, -1, t.font, &box, t.format, t.black);
    EXPECT_LT(InkColumns(clipped, 200, 20).second, 90);
}

TEST(GdiplusText, PathEllipsisKeepsTheLastComponent) {
    Text t;
    GdipSetStringFormatFlags(t.format, StringFormatFlagsNoWrap | StringFormatFlagsNoClip);
    GdipSetStringFormatTrimming(t.format, StringTrimmingEllipsisPath);
    const std::u16string path = u"C:\\Users\\someone\\Documents\\Projects\\report.txt";
    const std::u16string tail = u"\\report.txt";
    GpRectF box{0, 0, 170, 20};
    Canvas shown(240, 20);
    ASSERT_EQ(GdipDrawString(shown.g, path.c_str(), -1, t.font, &box, t.format, t.black), Ok);
    EXPECT_LE(InkColumns(shown, 240, 20).second, 170);
    // It draws exactly some start of the path, "...", and the file name.
    GdipSetStringFormatTrimming(t.format, StringTrimmingNone);
    int match = -1;
    // Where the path was cut depends on the font, so each length of start is drawn until one gives
    // the same pixels. The search ends before the whole 35-character directory part, which would
    // mean nothing was left out.
    for (size_t n = 0; n < path.size() - tail.size() && match < 0; ++n) {
        std::u16string candidate = path.substr(0, n) + u"..." + tail;
        Canvas c(240, 20);
        GdipDrawString(c.g, candidate.c_str(), -1, t.font, &box, t.format, t.black);
        if (SamePixels(c, shown, 240, 20)) match = static_cast<int>(n);
    }
    // The start kept must go beyond the three characters of "C:\".
    EXPECT_GT(match, 3);
    // A path that fits is drawn whole.
    GdipSetStringFormatTrimming(t.format, StringTrimmingEllipsisPath);
    GpRectF wide{0, 0, 400, 20};
    Canvas a(400, 20), b(400, 20);
    GdipDrawString(a.g, path.c_str(), -1, t.font, &wide, t.format, t.black);
    GdipSetStringFormatTrimming(t.format, StringTrimmingNone);
    GdipDrawString(b.g, path.c_str(), -1, t.font, &wide, t.format, t.black);
    // With room enough, the trimming setting must not change a single pixel.
    EXPECT_TRUE(SamePixels(a, b, 400, 20));
}

TEST(GdiplusText, GlowPathWithWidePens) {
    // The same size as the path's below, so that the drawn string covers the outlines.
    Text t(20);
    GpPath* path = nullptr;
    ASSERT_EQ(GdipCreatePath(FillModeAlternate, &path), Ok);
    // Far from the origin: outlines are made for every glyph wherever the text lies.
    GpRectF box{520, 410, 80, 40};
    ASSERT_EQ(GdipAddPathString(path, u"Hi", -1, t.family, FontStyleRegular, 20, &box, t.format), Ok);
    GpRectF bounds{};
    GdipGetPathWorldBounds(path, &bounds, nullptr, nullptr);
    EXPECT_GT(bounds.Width, 10);
    EXPECT_GE(bounds.X, 520);
    EXPECT_GE(bounds.Y, 410);

    Canvas c(120, 60);
    // Brings the box from (520, 410) to (20, 10) on the canvas, leaving a margin for the glow.
    GdipTranslateWorldTransform(c.g, -500, -400, MatrixOrderPrepend);
    GdipSetSmoothingMode(c.g, SmoothingModeAntiAlias);
    // The pens grow from width 0 to 15 while their alpha falls from 12 to 0 (n * 0.8, truncated).
    // Overlapping strokes add up near the glyphs and fade outwards; a pen reaches half its width
    // beyond the outline, so the last visible one, 14 wide at alpha 1, goes 7 pixels out.
    for (int n = 16; n >= 1; --n) {
        GpPen* pen = nullptr;
        GdipCreatePen1((static_cast<ARGB>(n * 0.8) << 24) | 0xFFFFFFu, static_cast<REAL>(16 - n), UnitPixel,
                       &pen);
        // Round joins keep the wide strokes from throwing spikes at the corners of the letters.
        GdipSetPenLineJoin(pen, LineJoinRound);
        ASSERT_EQ(GdipDrawPath(c.g, pen, path), Ok);
        GdipDeletePen(pen);
    }
    // Drawn after the strokes, which also run inwards over the glyphs and would otherwise whiten
    // the text.
    ASSERT_EQ(GdipDrawString(c.g, u"Hi", -1, t.font, &box, t.format, t.black), Ok);
    // White haze a few pixels beyond the glyphs, none far away, black text on top.
    int gy = static_cast<int>(bounds.Y + bounds.Height / 2) - 400;
    int left = static_cast<int>(bounds.X) - 500;
    EXPECT_GT(c.Alpha(left - 4, gy), 0);
    EXPECT_EQ(c.At(left - 4, gy) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(c.Alpha(2, 2), 0);
    EXPECT_EQ(c.Alpha(118, 58), 0);
    // One dark pixel along the middle row is enough. Alpha is checked too because an empty pixel
    // can have low colour bytes as well.
    bool dark = false;
    for (int x = left; x < left + bounds.Width; ++x)
        dark |= (c.At(x, gy) & 0xFF) < 64 && c.Alpha(x, gy) > 200;
    EXPECT_TRUE(dark);
    GdipDeletePath(path);
}
