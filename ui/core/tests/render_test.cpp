// The renderer: image frames in every draw mode, nine-grids at three scales, progress
// fills, the markup walk (fonts, links, prefixes, colours, cut-short tags), text with a
// font record, icons and PNG resources; and a gallery window of all of it at 1.0 and 2.0
// (gallery/ui_core_render_<scale>x.png).
#include <gtest/gtest.h>

#include <functional>

#include "platform/windows/backend.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"
#include "ui/core/ui_render.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

constexpr uint32_t kRed = 0xFF0000, kWhite = 0xFFFFFF;

// The bounding box of the pixels of one colour on the canvas (empty when none).
RECT BoxOf(const PixelCanvas& c, uint32_t rgb) {
    RECT box{c.width(), c.height(), 0, 0};
    for (int y = 0; y < c.height(); ++y)
        for (int x = 0; x < c.width(); ++x)
            if (c.rgb(x, y) == rgb) {
                box.left = std::min<LONG>(box.left, x);
                box.top = std::min<LONG>(box.top, y);
                box.right = std::max<LONG>(box.right, x + 1);
                box.bottom = std::max<LONG>(box.bottom, y + 1);
            }
    if (box.right == 0) box = RECT{0, 0, 0, 0};
    return box;
}

std::string Str(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

class Render : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SetTestDpi(96)); }
    void TearDown() override {
        for (GpBitmap* b : owned) GdipDisposeImage(b);
        SetTestDpi(96);
        vesk::windows::SetDisplayConfig({});
    }
    GpBitmap* Own(GpBitmap* b) {
        owned.push_back(b);
        return b;
    }
    drv::HeadlessSession session;
    std::vector<GpBitmap*> owned;
};

TEST_F(Render, EveryDrawModePlacesTheFrameWhereItBelongs) {
    // A 20 x 10 red frame in a (40, 20, 160, 80) box on a 200 x 100 canvas.
    UIImageDrawInfo info = DrawInfo(Own(MakeBitmap(20, 10, [](int, int) { return 0xFFFF0000u; })));
    struct Row {
        int mode;
        RECT expect;
    } rows[] = {
        {0, {40, 20, 60, 30}},   {1, {40, 45, 60, 55}},   {2, {40, 70, 60, 80}},   {3, {90, 20, 110, 30}},
        {4, {90, 45, 110, 55}},  {5, {90, 70, 110, 80}},  {6, {140, 20, 160, 30}}, {7, {140, 45, 160, 55}},
        {8, {140, 70, 160, 80}}, {9, {40, 20, 160, 80}},  {10, {40, 20, 160, 80}}, {11, {40, 20, 60, 80}},
        {12, {40, 20, 160, 30}}, {13, {40, 70, 160, 80}}, {14, {40, 20, 160, 80}}, {15, {90, 45, 110, 55}},
        {16, {40, 20, 160, 80}}, {18, {0, 0, 0, 0}},      {-1, {0, 0, 0, 0}},
    };
    for (const Row& r : rows) {
        PixelCanvas canvas(200, 100);
        bool drawn = UIRender::DrawImageFrameOnDC(canvas.dc(), 40, 20, 160, 80, info, 0, r.mode);
        EXPECT_EQ(drawn, r.mode >= 0 && r.mode <= 17) << "mode " << r.mode;
        RECT box = BoxOf(canvas, kRed);
        EXPECT_TRUE(EqualRect(&box, &r.expect)) << "mode " << r.mode << ": " << Str(box);
    }
    // Fit shrinks a frame too large for the box, keeping its aspect ratio (2:1), centred.
    PixelCanvas canvas(200, 100);
    EXPECT_TRUE(UIRender::DrawImageFrameOnDC(canvas.dc(), 0, 0, 10, 100, info, 0, UIDRAW_FIT));
    RECT box = BoxOf(canvas, kRed);
    EXPECT_EQ(Str(box), "0,47,10,52");
    // The inset square needs a frame larger than its inset.
    PixelCanvas square(200, 100);
    EXPECT_FALSE(UIRender::DrawImageFrameOnDC(square.dc(), 40, 20, 160, 80, info, 0, UIDRAW_SQUAREINSET));
    UIImageDrawInfo big = DrawInfo(Own(MakeBitmap(40, 30, [](int, int) { return 0xFFFF0000u; })));
    EXPECT_TRUE(UIRender::DrawImageFrameOnDC(square.dc(), 40, 20, 160, 80, big, 0, UIDRAW_SQUAREINSET));
    EXPECT_EQ(Str(BoxOf(square, kRed)), "40,20,160,80");
}

TEST_F(Render, AStripDrawsOneFrameAndNothingPastItsEnd) {
    // 100 x 20, four frames coloured by index.
    const uint32_t colors[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFF00u};
    UIImageDrawInfo info =
        DrawInfo(Own(MakeBitmap(100, 20, [&](int x, int) { return colors[x / 25]; })), 4, 4);
    PixelCanvas canvas(100, 40);
    ASSERT_TRUE(UIRender::DrawImageFrameOnDC(canvas.dc(), 0, 0, 100, 40, info, 2, UIDRAW_LEFTTOP));
    EXPECT_EQ(Str(BoxOf(canvas, kRed)), "0,0,25,20");
    EXPECT_EQ(canvas.rgb(30, 5), kWhite);
    EXPECT_FALSE(UIRender::DrawImageFrameOnDC(canvas.dc(), 0, 0, 100, 40, info, 4, UIDRAW_LEFTTOP));
    UIImageDrawInfo none;
    EXPECT_FALSE(UIRender::DrawImageFrameOnDC(canvas.dc(), 0, 0, 100, 40, none, 0, UIDRAW_STRETCH));
    // Half alpha blends over the white canvas.
    info.nAlpha = 128;
    PixelCanvas faded(100, 40);
    ASSERT_TRUE(UIRender::DrawImageFrameOnDC(faded.dc(), 0, 0, 100, 40, info, 2, UIDRAW_LEFTTOP));
    uint32_t px = faded.rgb(5, 5);
    EXPECT_EQ(px >> 16, 0xFFu);
    EXPECT_NEAR(static_cast<int>(px & 0xFF), 127, 3);
}

// A 30 x 30 source with 10-pixel borders: each of the nine cells has its own colour.
uint32_t NineCell(int x, int y) {
    static const uint32_t cells[9] = {0xFFFF0000u, 0xFF800000u, 0xFF00FF00u, 0xFF000080u, 0xFF808080u,
                                      0xFF008000u, 0xFF0000FFu, 0xFF808000u, 0xFFFFFF00u};
    return cells[(y / 10) * 3 + x / 10];
}

TEST_F(Render, TheNineGridKeepsCornersAndStretchesTheMiddleAtEveryScale) {
    GpBitmap* src = Own(MakeBitmap(30, 30, NineCell));
    for (UINT dpi : {96u, 144u, 192u}) {
        ASSERT_TRUE(SetTestDpi(dpi));
        float s = CUIDpiScale::GetInstance().GetScale();
        int w = static_cast<int>(120 * s), h = static_cast<int>(90 * s);
        PixelCanvas canvas(w, h);
        UIImageDrawInfo info = DrawInfo(src);
        info.nStyleLeft = info.nStyleTop = info.nStyleRight = info.nStyleBottom = 10;
        ASSERT_TRUE(UIRender::DrawImageFrameOnDC(canvas.dc(), 0, 0, w, h, info, 0, UIDRAW_STYLEBOX));
        struct Probe {
            int x, y;
            uint32_t rgb;
        } probes[] = {
            {0, 0, 0xFF0000},      {9, 9, 0xFF0000},         {10, 2, 0x800000},
            {w / 2, 2, 0x800000},  {w - 10, 2, 0x00FF00},    {w - 1, 9, 0x00FF00},
            {2, h / 2, 0x000080},  {w / 2, h / 2, 0x808080}, {w - 1, h / 2, 0x008000},
            {0, h - 10, 0x0000FF}, {w / 2, h - 1, 0x808000}, {w - 1, h - 1, 0xFFFF00},
            {10, 10, 0x808080},
        };
        for (const Probe& p : probes)
            EXPECT_EQ(canvas.rgb(p.x, p.y), p.rgb) << "scale " << s << " at " << p.x << "," << p.y;
    }
    // The record's scale widens the top row only.
    PixelCanvas canvas(120, 90);
    UIImageDrawInfo info = DrawInfo(src);
    info.nStyleLeft = info.nStyleTop = info.nStyleRight = info.nStyleBottom = 10;
    info.fScale = 2.0f;
    ASSERT_TRUE(UIRender::DrawImageFrameOnDC(canvas.dc(), 0, 0, 120, 90, info, 0, UIDRAW_STYLEBOX));
    EXPECT_EQ(canvas.rgb(2, 19), 0xFF0000u);
    EXPECT_EQ(canvas.rgb(2, 21), 0x000080u);
    EXPECT_EQ(canvas.rgb(10, 2), 0x800000u);  // columns stay unscaled
    // Tiled pieces repeat the source instead of stretching it.
    PixelCanvas tiled(60, 30);
    ASSERT_TRUE(
        UIRender::DrawStyleBoxOnDC(tiled.dc(), 0, 0, 60, 30, 0, 0, 30, 30, src, true, 10, 0, 10, 0, 1.0f));
    EXPECT_EQ(tiled.rgb(25, 15), 0x808080u);
    EXPECT_EQ(tiled.rgb(45, 15), 0x808080u);
}

TEST_F(Render, ProgressFillsItsShareOfTheRangeAboveTheMinimum) {
    struct Row {
        int width;
        UINT value, max, min;
        int fill;
    } rows[] = {
        {101, 50, 100, 0, 51}, {100, 0, 100, 0, 0}, {100, 100, 100, 0, 100}, {100, 500, 100, 0, 100},
        {100, 15, 20, 10, 50}, {100, 5, 20, 10, 0}, {100, 50, 50, 50, 0},    {100, 50, 10, 20, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(UIRender::ProgressFillWidth(r.width, r.value, r.max, r.min), r.fill)
            << r.value << " of " << r.min << ".." << r.max;

    // Track grey, fill blue; 101 pixels at half fill 51 of them.
    UIImageDrawInfo info =
        DrawInfo(Own(MakeBitmap(20, 8, [](int x, int) { return x < 10 ? 0xFFC0C0C0u : 0xFF0000FFu; })), 2, 4);
    PixelCanvas canvas(120, 10);
    UIRender::DrawProgressImage(canvas.dc(), 0, 0, 101, 8, info, 50, 100, 0, false);
    int blue = 0, grey = 0;
    for (int x = 0; x < 120; ++x) {
        blue += canvas.rgb(x, 4) == 0x0000FF;
        grey += canvas.rgb(x, 4) == 0xC0C0C0;
    }
    // The fill frame is 10 pixels wide and drawn at its size from the left...
    EXPECT_EQ(blue, 10);
    // ... and with kept margins it is stretched to the fill as a nine-grid.
    info.nStyleLeft = info.nStyleRight = 2;
    PixelCanvas kept(120, 10);
    UIRender::DrawProgressImage(kept.dc(), 0, 0, 101, 8, info, 50, 100, 0, true);
    blue = grey = 0;
    for (int x = 0; x < 120; ++x) {
        blue += kept.rgb(x, 4) == 0x0000FF;
        grey += kept.rgb(x, 4) == 0xC0C0C0;
    }
    EXPECT_EQ(blue, 51);
    EXPECT_EQ(grey, 50);
}

// A window whose manager holds the font tables the markup walk uses.
class Markup : public Render {
protected:
    void SetUp() override {
        Render::SetUp();
        ASSERT_NE(host.Create(nullptr, u"markup", WS_POPUP, 0, 0, 0, 300, 200), nullptr);
        m = &host.manager;
    }
    int Width(int font, const WCHAR* text) {
        PixelCanvas c(4, 4);
        HGDIOBJ old = SelectObject(c.dc(), CUIManager::GetFont(font));
        SIZE sz{};
        GetTextExtentPoint32W(c.dc(), text, static_cast<int>(std::char_traits<char16_t>::length(text)), &sz);
        SelectObject(c.dc(), old);
        return sz.cx;
    }
    RECT Measure(const WCHAR* text, UINT style = 0, RECT box = {0, 0, 9999, 100}) {
        PixelCanvas c(4, 4);
        int n = 0;
        UIRender::DrawMarkupText(c.dc(), m, box, text, 0, kUIColorNone, nullptr, n, style | DT_CALCRECT);
        return box;
    }
    TestHost host;
    CUIManager* m = nullptr;
};

TEST_F(Markup, MeasuresFontsPrefixesAndLines) {
    const TEXTMETRICW& tm = m->GetFontMetrics(1);
    RECT word = Measure(u"hello");
    EXPECT_EQ(word.right, Width(1, u"hello"));
    EXPECT_EQ(word.bottom, tm.tmHeight + tm.tmExternalLeading);
    // Outer letters in font 1, the inner one in font 2 (bold), on one line.
    RECT bold = Measure(u"a<b>b</b>c");
    EXPECT_EQ(bold.right, Width(1, u"a") + Width(2, u"b") + Width(1, u"c"));
    // The ampersand is a prefix, or with DT_NOPREFIX a character.
    EXPECT_EQ(Measure(u"&File").right, Width(1, u"File"));
    EXPECT_EQ(Measure(u"&File", DT_NOPREFIX).right, Width(1, u"&") + Width(1, u"File"));
    // A line feed starts a new line.
    EXPECT_EQ(Measure(u"one\ntwo").bottom, 2 * (tm.tmHeight + tm.tmExternalLeading));
    // Cut-short tags end at the end of the text.
    for (const WCHAR* broken : {u"ab<c #FF", u"x<b", u"<f", u"y</", u"<c ", u"<x 12", u"<a", u"z<c #"})
        EXPECT_GE(Measure(broken).right, 0) << WideToUtf8(broken);
    // A character wider than the box still takes its line: the walk ends.
    RECT narrow = Measure(u"WWW", DT_WORDBREAK, RECT{0, 0, 3, 500});
    EXPECT_EQ(narrow.bottom, 3 * (tm.tmHeight + tm.tmExternalLeading));
}

TEST_F(Markup, LinksFillOneRectanglePerLineAndTheRestIsZeroed) {
    int width = Width(1, u"alpha ") + 2;
    PixelCanvas c(200, 100);
    RECT rc{0, 0, width, 100};
    RECT links[3];
    for (RECT& r : links) r = RECT{1, 1, 5, 5};
    int count = 3;
    UIRender::DrawMarkupText(c.dc(), m, rc, u"<a>alpha beta</a>", 0, kUIColorNone, links, count,
                             DT_WORDBREAK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(links[0].top, 0);
    EXPECT_GT(links[1].top, links[0].top);
    EXPECT_GT(links[0].right, links[0].left);
    EXPECT_GT(links[1].right, links[1].left);
    EXPECT_TRUE(IsRectEmpty(&links[2]) && links[2].left == 0 && links[2].bottom == 0);
}

TEST_F(Markup, ColourTagsAndKeyboardCuesShowInPixels) {
    auto draw = [&](const WCHAR* text, UINT style = DT_SINGLELINE) {
        auto c = std::make_unique<PixelCanvas>(120, 30);
        RECT rc{2, 2, 118, 28};
        int n = 0;
        UIRender::DrawMarkupText(c->dc(), m, rc, text, RGB(0, 0, 0), kUIColorNone, nullptr, n, style);
        return c;
    };
    auto count = [](const PixelCanvas& c, const std::function<bool(uint32_t)>& test, int y0 = 0,
                    int y1 = 30) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < c.width(); ++x) n += test(c.rgb(x, y));
        return n;
    };
    auto reddish = [](uint32_t p) {
        return (p >> 16) > 0xC0 && ((p >> 8) & 0xFF) < 0x40 && (p & 0xFF) < 0x40;
    };
    EXPECT_GT(count(*draw(u"<c #FF0000>MMMM</c>"), reddish), 10);
    EXPECT_EQ(count(*draw(u"MMMM"), reddish), 0);
    ASSERT_EQ(CUIManager::GetColor(55), RGB(0, 0, 255));
    auto bluish = [](uint32_t p) {
        return (p & 0xFF) > 0xC0 && (p >> 16) < 0x40 && ((p >> 8) & 0xFF) < 0x40;
    };
    EXPECT_GT(count(*draw(u"<c 55>MMMM"), bluish), 10);
    // The bold letter is drawn heavier than the same letters without the tag.
    auto inked = [](uint32_t p) { return (p & 0xFF) < 0xC0; };
    EXPECT_GT(count(*draw(u"MM<b>MM</b>MM"), inked), count(*draw(u"MMMMMM"), inked));

    // No underscore until Tab was pressed in the window; then one under the first letter.
    const TEXTMETRICW& tm = m->GetFontMetrics(1);
    auto dark = [](uint32_t p) { return (p & 0xFF) < 0x80; };
    int before = count(*draw(u"&File", 0), dark, 2 + tm.tmAscent + 1, 2 + tm.tmHeight);
    LRESULT r = 0;
    m->PreTranslateKey(WM_KEYDOWN, VK_TAB, 0, r);
    ASSERT_TRUE(m->GetKeyboardCues());
    int after = count(*draw(u"&File", 0), dark, 2 + tm.tmAscent + 1, 2 + tm.tmHeight);
    EXPECT_GT(after, before);
}

TEST_F(Render, TextWithAFontMeasuresAndDraws) {
    UIFontInfo font;
    font.crColor = RGB(200, 0, 0);
    PixelCanvas c(200, 60);
    for (bool gdiplus : {false, true}) {
        RECT m{0, 0, 400, 100};
        UIRender::DrawTextWithFont(c.dc(), m, u"Vesk云盘", font, DT_SINGLELINE | DT_CALCRECT, gdiplus);
        EXPECT_GT(m.right, 20) << gdiplus;
        EXPECT_GT(m.bottom, font.nSize / 2) << gdiplus;
        EXPECT_LT(m.bottom, font.nSize * 3) << gdiplus;
        RECT rc{0, 0, 200, 30};
        UIRender::DrawTextWithFont(c.dc(), rc, u"MMMM", font, DT_SINGLELINE | DT_VCENTER, gdiplus);
    }
    int red = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 200; ++x) red += (c.rgb(x, y) >> 16) > 0x90 && (c.rgb(x, y) & 0xFF) < 0x60;
    EXPECT_GT(red, 10);
    // Glow lights the surroundings on a dark canvas; shadow darkens below the text.
    PixelCanvas dark(200, 40, RGB(0, 0, 0));
    font.bGlow = true;
    font.crColor = RGB(0, 0, 0);
    RECT rc{10, 0, 200, 40};
    UIRender::DrawTextWithFont(dark.dc(), rc, u"MMMM", font, DT_SINGLELINE | DT_VCENTER, true);
    int lit = 0;
    for (int x = 0; x < 200; ++x) lit += (dark.rgb(x, 20) & 0xFF) > 0x10;
    EXPECT_GT(lit, 10);
}

}  // namespace
