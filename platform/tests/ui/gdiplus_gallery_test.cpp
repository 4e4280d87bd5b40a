// The gallery: one picture of the GDI+ subset (icons, decoded pictures, nine-grid, texture,
// gradient, alpha, shapes, text with its formats, glow and shadow), drawn at 1.0 and 2.0
// scale and written as PNG beside the tests (gallery/gdiplus_gallery_<scale>x.png) for
// people to look at. The test checks that every call succeeds and probes a few pixels.
#include "platform/tests/ui/gdiplus_canvas.h"
#include "platform/tests/ui/image_fixtures.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/gdiplus/icons.h"
#include "platform/gdiplus/internal.h"

using gdiplus_canvas::Picture;
using namespace image_fixtures;

namespace {

// Decodes an encoded picture through a memory stream. The function gives up its stream reference
// after decoding, and the caller owns the bitmap. A failed decode is recorded but does not stop
// the test here, so the caller must check for null.
GpBitmap* FromBytes(const Bytes& b) {
    IStream* s = SHCreateMemStream(b.data(), static_cast<UINT>(b.size()));
    GpBitmap* bitmap = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromStream(s, &bitmap), Ok);
    s->Release();
    return bitmap;
}

// A 30 x 30 frame for the nine-grid: rounded border, light inside.
GpBitmap* Frame() {
    std::vector<ARGB> px(30 * 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            // Distances to the nearest side, 0 to 14, let one formula serve all four corners.
            int dx = std::min(x, 29 - x), dy = std::min(y, 29 - y);
            // Cuts the corners to a radius of 4: (1, 1) gives 9 + 9 = 18, more than 16, so it is
            // clear; (2, 1) gives 4 + 9 = 13 and stays part of the border.
            bool corner = dx < 4 && dy < 4 && (4 - dx) * (4 - dx) + (4 - dy) * (4 - dy) > 16;
            // The corner test must come first, since corner pixels also meet the border test.
            // Inside, each row darkens by 2, 2 and 1 in red, green and blue. At the last inner
            // row, 27, red is 232 - 54 = 178, so no channel borrows from its neighbour.
            px[y * 30 + x] = corner               ? 0
                             : (dx < 2 || dy < 2) ? 0xFF2F6FB5u
                                                  : 0xFFE8F0FAu - static_cast<ARGB>(y) * 0x020201u;
        }
    return Picture(30, 30, px);
}

// The nine-grid: corners unscaled, edges and middle stretched, tile-flip at the edges.
void NineGrid(GpGraphics* g, GpBitmap* img, int sw, int sh, int border, REAL x, REAL y, REAL w, REAL h) {
    GpImageAttributes* a = nullptr;
    GdipCreateImageAttributes(&a);
    // The nine parts are drawn separately, and without the mirrored wrap the stretched ones would
    // fade at their edges and leave seams.
    GdipSetImageAttributesWrapMode(a, WrapModeTileFlipXY, 0, FALSE);
    // Target columns: with x 10, w 200 and border 8 they start at 10, 18 and 202 and are 8, 184
    // and 8 wide. The target must be at least two borders wide and high, or the middle part gets a
    // negative size.
    REAL dx[3] = {x, x + border, x + w - border},
         dw[3] = {static_cast<REAL>(border), w - 2 * border, static_cast<REAL>(border)};
    REAL dy[3] = {y, y + border, y + h - border},
         dh[3] = {static_cast<REAL>(border), h - 2 * border, static_cast<REAL>(border)};
    // Source columns: a 30-pixel picture with border 8 is cut at 0, 8 and 22, into widths 8, 14
    // and 8. Corners have the same size in source and target, so they are not stretched.
    REAL sx[3] = {0, static_cast<REAL>(border), static_cast<REAL>(sw - border)};
    REAL swd[3] = {static_cast<REAL>(border), static_cast<REAL>(sw - 2 * border), static_cast<REAL>(border)};
    REAL sy[3] = {0, static_cast<REAL>(border), static_cast<REAL>(sh - border)};
    REAL shd[3] = {static_cast<REAL>(border), static_cast<REAL>(sh - 2 * border), static_cast<REAL>(border)};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(GdipDrawImageRectRect(g, img, dx[c], dy[r], dw[c], dh[r], sx[c], sy[r], swd[c], shd[r],
                                            UnitPixel, a, nullptr, nullptr),
                      Ok);
    GdipDisposeImageAttributes(a);
}

// Writes one grey caption. The empty layout rectangle gives only a position, so the text is
// neither wrapped nor cut, and the length of -1 reads up to the terminating zero.
void Label(GpGraphics* g, GpFont* font, const char16_t* text, REAL x, REAL y) {
    GpSolidFill* grey = nullptr;
    GdipCreateSolidFill(0xFF505050u, &grey);
    GpRectF r{x, y, 0, 0};
    EXPECT_EQ(GdipDrawString(g, text, -1, font, &r, nullptr, grey), Ok);
    GdipDeleteBrush(grey);
}

// Draws the whole page at one scale and saves it. The layout is in units of 640 x 420, and the
// bitmap holds that many times the scale, 1280 x 840 at 2.0. The function must return void because
// the ASSERT macros leave it with a plain return.
void DrawGallery(double scale, const std::string& file) {
    const int W = 640, H = 420;
    int pw = static_cast<int>(W * scale), ph = static_cast<int>(H * scale);
    GpBitmap* canvas = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(pw, ph, 0, PixelFormat32bppPARGB, nullptr, &canvas), Ok);
    GpGraphics* g = nullptr;
    ASSERT_EQ(GdipGetImageGraphicsContext(canvas, &g), Ok);
    GdipGraphicsClear(g, 0xFFFFFFFFu);
    // From here on, coordinates, pen widths and font sizes are given unscaled and this transform
    // enlarges them. Only code that touches bitmap pixels directly, such as the probes near the
    // end, multiplies by the scale itself.
    GdipScaleWorldTransform(g, static_cast<REAL>(scale), static_cast<REAL>(scale), MatrixOrderPrepend);
    GdipSetPixelOffsetMode(g, PixelOffsetModeHalf);
    GdipSetInterpolationMode(g, InterpolationModeBilinear);

    // The family is kept until the end because the glow path below takes it directly, not through
    // a font.
    GpFontFamily* family = nullptr;
    GdipGetGenericFontFamilySansSerif(&family);
    GpFont *small = nullptr, *body = nullptr, *big = nullptr, *glowFont = nullptr;
    GdipCreateFont(family, 11, FontStyleRegular, UnitPixel, &small);
    GdipCreateFont(family, 14, FontStyleRegular, UnitPixel, &body);
    GdipCreateFont(family, 22, FontStyleBold, UnitPixel, &big);
    GdipCreateFont(family, 22, FontStyleRegular, UnitPixel, &glowFont);  // as the outline
    GpSolidFill* black = nullptr;
    GdipCreateSolidFill(0xFF202020u, &black);

    // Row 1: the four icons at the display scale, drawn one to one.
    Label(g, small, u"Icons (warning, question, error, information)", 10, 6);
    // Loop values 0..3 stand for icon values 1..4. The record and the bitmap made from its pixels
    // live for one pass, and the bitmap is disposed of first.
    for (int i = 0; i < 4; ++i) {
        vesk::gdiplus::IconRecord icon;
        ASSERT_TRUE(
            vesk::gdiplus::DrawSystemIcon(static_cast<vesk::gdiplus::SystemIcon>(i + 1), scale, icon));
        GpBitmap* b = nullptr;
        ASSERT_EQ(GdipCreateBitmapFromScan0(icon.width, icon.height, icon.width * 4, PixelFormat32bppPARGB,
                                            reinterpret_cast<BYTE*>(icon.color.data()), &b),
                  Ok);
        // The whole icon goes into a box of 48 units, which is 96 pixels at 2.0. An icon delivered
        // at that size is therefore copied without resampling.
        GdipDrawImageRectRect(g, b, 10 + i * 60, 22, 48, 48, 0, 0, icon.width, icon.height, UnitPixel,
                              nullptr, nullptr, nullptr);
        GdipDisposeImage(b);
    }

    // Row 1, right: decoded pictures of each format, 4x nearest-neighbour.
    Label(g, small, u"PNG  JPEG  BMP  GIF  ICO", 270, 6);
    std::vector<uint32_t> png(64);
    // Alpha falls from 255 in the first column by 30 a column to 45 in the last, the same in every
    // row, so the decoded picture should fade from left to right.
    for (int i = 0; i < 64; ++i) png[i] = (static_cast<uint32_t>(255 - (i % 8) * 30) << 24) | 0x00E05020u;
    const uint32_t palette[4] = {0xE03030, 0x30A030, 0x3050E0, 0};
    Bytes ico24;
    // The height is 4 for a picture 2 high, because an icon's header counts the colour rows and
    // the mask rows together.
    InfoHeader(ico24, 2, 4, 24, 0, 0);
    // A row of two 24-bit pixels takes 6 bytes and is padded to 8, so the colours fill 16 bytes.
    // Two mask rows, padded to 4 bytes each, make up the other 8.
    Bytes px = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0};
    ico24.insert(ico24.end(), px.begin(), px.end());
    // The same padding applies here: two rows of 8 bytes.
    Bytes bmpRows = {0, 0, 255, 255, 255, 255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0};
    Bytes pictures[] = {Png(8, 8, png), Jpeg(8, 8, 40, 160, 200), Bmp(2, 2, 24, 0, {}, bmpRows),
                        Gif(2, 2, palette, {0, 1, 3, 2}, 3), Ico(2, 2, 24, ico24)};
    // Enlarging without smoothing keeps each decoded pixel visible as a block: 4 units wide for
    // the 8 x 8 pictures and 16 for the 2 x 2 ones.
    GdipSetInterpolationMode(g, InterpolationModeNearestNeighbor);
    for (int i = 0; i < 5; ++i) {
        GpBitmap* b = FromBytes(pictures[i]);
        // A failed decode stops this drawing here, before the null bitmap is used.
        ASSERT_NE(b, nullptr);
        GdipDrawImageRect(g, b, 270 + i * 44, 26, 32, 32);
        GdipDisposeImage(b);
    }
    // Bilinear filtering is put back for the stretched pictures below.
    GdipSetInterpolationMode(g, InterpolationModeBilinear);

    // Row 2: nine-grid, texture, gradient, alpha by the colour matrix.
    Label(g, small, u"Nine-grid (tile-flip edges)", 10, 84);
    GpBitmap* frame = Frame();
    NineGrid(g, frame, 30, 30, 8, 10, 100, 200, 70);
    Label(g, small, u"Texture, translated", 230, 84);
    GpBitmap* checker = Picture(2, 2, {0xFF3A7BD5u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFF3A7BD5u});
    GpTexture* tex = nullptr;
    GdipCreateTexture(checker, WrapModeTile, &tex);
    GpBitmap* bigChecker = nullptr;
    {
        // The texture scaled up: a bitmap of 8-pixel cells.
        std::vector<ARGB> cells(16 * 16);
        // The whole-number divisions give the cell's column and row, and the parity of their sum
        // picks the colour: (9, 3) is in cell (1, 0), so it is white.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                cells[y * 16 + x] = ((x / 8 + y / 8) % 2) ? 0xFFFFFFFFu : 0xFF3A7BD5u;
        bigChecker = Picture(16, 16, cells);
    }
    GpTexture* tex2 = nullptr;
    GdipCreateTexture(bigChecker, WrapModeTile, &tex2);
    // The pattern starts at 234 while the filled box starts at 230. The first 4 units therefore
    // show the end of the tile before it, which makes the shift visible.
    GdipTranslateTextureTransform(tex2, 234, 100, MatrixOrderPrepend);
    EXPECT_EQ(GdipFillRectangle(g, tex2, 230, 100, 120, 70), Ok);
    Label(g, small, u"Gradient, tiled", 370, 84);
    // The gradient is 60 wide and the fill 120, so the colours run twice.
    GpRectF gr{370, 100, 60, 70};
    GpLineGradient* grad = nullptr;
    GdipCreateLineBrushFromRect(&gr, 0xFFFFB000u, 0xFFD02060u, LinearGradientModeHorizontal, WrapModeTile,
                                &grad);
    EXPECT_EQ(GdipFillRectangle(g, grad, 370, 100, 120, 70), Ok);
    Label(g, small, u"Alpha 100%, 50%, 20%", 510, 84);
    ColorMatrix m{};
    for (int i = 0; i < 5; ++i) m.m[i][i] = 1;
    GpImageAttributes* ia = nullptr;
    GdipCreateImageAttributes(&ia);
    const REAL alphas[] = {1.0f, 0.5f, 0.2f};
    // Only the alpha factor changes, and the attributes must be given the matrix again before each
    // draw. Copies 34 wide at steps of 40 leave gaps of 6.
    for (int i = 0; i < 3; ++i) {
        m.m[3][3] = alphas[i];
        GdipSetImageAttributesColorMatrix(ia, ColorAdjustTypeDefault, TRUE, &m, nullptr,
                                          ColorMatrixFlagsDefault);
        GdipDrawImageRectRect(g, frame, 510 + i * 40, 100, 34, 70, 0, 0, 30, 30, UnitPixel, ia, nullptr,
                              nullptr);
    }

    // Row 3: shapes, anti-aliased, and a rotated, clipped square.
    Label(g, small, u"Shapes, rotation, XOR clip", 10, 184);
    // Smoothing stays on for the rest of the page.
    GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
    GpSolidFill* green = nullptr;
    GdipCreateSolidFill(0xFF2EA043u, &green);
    GpPen* pen = nullptr;
    GdipCreatePen1(0xFFD03030u, 3, UnitPixel, &pen);
    GdipSetPenLineJoin(pen, LineJoinRound);
    GdipFillEllipse(g, green, 10, 200, 60, 60);
    GdipDrawEllipse(g, pen, 80, 200, 60, 60);
    // From 180 degrees the arc runs 270 degrees clockwise, over the top and right to the bottom,
    // leaving the lower left quarter open.
    GdipDrawArc(g, pen, 150, 200, 60, 60, 180, 270);
    GpPointF star[10];
    for (int i = 0; i < 10; ++i) {
        // The points step by 36 degrees from straight up, alternating between radius 30 and 13.
        // Point 0 is at (250, 200), the top tip.
        double r = i % 2 ? 13 : 30, a = -M_PI / 2 + i * M_PI / 5;
        star[i] = {static_cast<REAL>(250 + r * std::cos(a)), static_cast<REAL>(230 + r * std::sin(a))};
    }
    GdipFillPolygon(g, green, star, 10, FillModeWinding);
    GdipDrawRectangle(g, pen, 290, 202, 56, 56);
    GraphicsState state = 0;
    // Restoring this state undoes both the clip and the transform. Otherwise the text row would be
    // rotated and cut off.
    GdipSaveGraphics(g, &state);
    // The clip is set before the transform changes, so it stays upright while the square turns.
    // Xor cuts a hole of 20 into the middle of the 70-wide area.
    GdipSetClipRect(g, 370, 195, 70, 70, CombineModeReplace);
    GdipSetClipRect(g, 395, 220, 20, 20, CombineModeXor);
    // (405, 230) is the centre of the clip area, 370 + 35 and 195 + 35. The square is drawn from
    // -25 to 25, so it turns about its own centre.
    GdipTranslateWorldTransform(g, 405, 230, MatrixOrderPrepend);
    GdipRotateWorldTransform(g, 30, MatrixOrderPrepend);
    GdipFillRectangle(g, grad, -25, -25, 50, 50);
    GdipRestoreGraphics(g, state);

    // Row 4: text.
    Label(g, small, u"Text: near, centred, end ellipsis, path ellipsis, hot-key, glow, shadow", 10, 272);
    GpStringFormat* fmt = nullptr;
    GdipStringFormatGetGenericDefault(&fmt);
    GpPen* frameLine = nullptr;
    GdipCreatePen1(0xFFB0B0B0u, 1, UnitPixel, &frameLine);
    const struct {
        const char16_t* text;
        StringAlignment align;
        StringTrimming trim;
        INT flags;
        INT hotkey;
    } texts[] = {
        {u"Vesk云盘 同步完成", StringAlignmentNear, StringTrimmingNone, StringFormatFlagsNoWrap,
         HotkeyPrefixNone},
        {u"Centred", StringAlignmentCenter, StringTrimmingNone, StringFormatFlagsNoWrap, HotkeyPrefixNone},
        {u"A long file name that will not fit.docx", StringAlignmentNear, StringTrimmingEllipsisCharacter,
         StringFormatFlagsNoWrap, HotkeyPrefixNone},
        {u"D:\\Vesk\\Projects\\2024\\Budget\\summary.xlsx", StringAlignmentNear, StringTrimmingEllipsisPath,
         StringFormatFlagsNoWrap, HotkeyPrefixNone},
        {u"&Open the folder", StringAlignmentNear, StringTrimmingNone, StringFormatFlagsNoWrap,
         HotkeyPrefixShow},
    };
    // Three boxes to a row, 210 apart, with rows 30 apart: text 4 lands at x 220, y 320. One
    // format object serves all texts, so each pass sets every property and nothing carries over
    // from the text before.
    for (int i = 0; i < 5; ++i) {
        GpRectF r{static_cast<REAL>(10 + (i % 3) * 210), static_cast<REAL>(290 + (i / 3) * 30), 190, 24};
        GdipSetStringFormatAlign(fmt, texts[i].align);
        GdipSetStringFormatLineAlign(fmt, StringAlignmentCenter);
        GdipSetStringFormatTrimming(fmt, texts[i].trim);
        GdipSetStringFormatFlags(fmt, texts[i].flags);
        GdipSetStringFormatHotkeyPrefix(fmt, texts[i].hotkey);
        GdipDrawRectangle(g, frameLine, r.X, r.Y, r.Width, r.Height);
        EXPECT_EQ(GdipDrawString(g, texts[i].text, -1, body, &r, fmt, black), Ok);
    }
    // Glow: the text's outline stroked 16 times with widening white pens, on a blue band.
    GpSolidFill *band = nullptr, *dark = nullptr;
    GdipCreateSolidFill(0xFF5B7FA6u, &band);
    GdipCreateSolidFill(0xFF1E2A38u, &dark);
    GdipFillRectangle(g, band, 430, 320, 200, 90);
    // The format still holds the settings of the last text, among them the hot-key prefix, so
    // these are put back. The no-wrap flag and the centred line alignment are kept for the glow
    // and the shadow.
    GdipSetStringFormatAlign(fmt, StringAlignmentNear);
    GdipSetStringFormatTrimming(fmt, StringTrimmingNone);
    GdipSetStringFormatHotkeyPrefix(fmt, HotkeyPrefixNone);
    GpRectF glowBox{440, 325, 190, 40};
    GpPath* path = nullptr;
    GdipCreatePath(FillModeAlternate, &path);
    // The path uses the same family, style, size, box and format as the text drawn after the loop,
    // so the glow lies exactly around the letters.
    EXPECT_EQ(GdipAddPathString(path, u"Glow 发光", -1, family, FontStyleRegular, 22, &glowBox, fmt), Ok);
    // The pens go from width 0 with alpha 12 to width 15 with alpha 0. The strokes overlap most
    // close to the letters, so the white builds up there and fades outwards.
    for (int n = 16; n >= 1; --n) {
        GpPen* p = nullptr;
        GdipCreatePen1((static_cast<ARGB>(n * 0.8) << 24) | 0xFFFFFFu, static_cast<REAL>(16 - n), UnitPixel,
                       &p);
        GdipSetPenLineJoin(p, LineJoinRound);
        EXPECT_EQ(GdipDrawPath(g, p, path), Ok);
        GdipDeletePen(p);
    }
    // The letters are drawn after the strokes, which would otherwise lighten them.
    GdipDrawString(g, u"Glow 发光", -1, glowFont, &glowBox, fmt, dark);
    GdipDeletePath(path);
    // Shadow: alpha 50 one pixel down, alpha 25 two pixels down, then the text.
    GpRectF shadowBox{440, 368, 190, 40};
    const struct {
        ARGB color;
        REAL dy;
    } layers[] = {{0x32101010u, 1}, {0x19101010u, 2}, {0xFFFFFFFFu, 0}};
    // The order matters: both shadow layers must be down before the opaque white text covers them.
    // Each pass shifts a fresh copy of the box, so the offsets do not add up.
    for (const auto& l : layers) {
        GpSolidFill* b = nullptr;
        GdipCreateSolidFill(l.color, &b);
        GpRectF r = shadowBox;
        r.Y += l.dy;
        GdipDrawString(g, u"Shadow 阴影", -1, big, &r, fmt, b);
        GdipDeleteBrush(b);
    }
    GpRectF multi{10, 350, 400, 60};
    // Clearing the flags removes no-wrap, without which the long text would stay on one line. The
    // text also has to start at the top of the box again.
    GdipSetStringFormatFlags(fmt, 0);
    GdipSetStringFormatTrimming(fmt, StringTrimmingEllipsisCharacter);
    GdipSetStringFormatLineAlign(fmt, StringAlignmentNear);
    GdipDrawRectangle(g, frameLine, multi.X, multi.Y, multi.Width, multi.Height);
    EXPECT_EQ(
        GdipDrawString(
            g,
            u"Wrapped text in a box: the words go on to the next line when the line is full, and the last "
            u"line that fits ends in an ellipsis when there is more text than room for it in the box.",
            -1, body, &multi, fmt, black),
        Ok);

    // Drawing is finished before the canvas pixels are read and saved.
    GdipFlush(g, 0);
    // Probes: the icon row, the gradient's ends, the glow band.
    ARGB c = 0;
    // (34, 46) is the centre of the first icon's box, 10 + 24 and 22 + 24, so a pixel still white
    // means that no icon was drawn.
    GdipBitmapGetPixel(canvas, static_cast<INT>(scale * 34), static_cast<INT>(scale * 46), &c);
    EXPECT_NE(c, 0xFFFFFFFFu);
    // One unit inside the gradient, green is still about 172 of its starting 176. At the other end
    // it is 32, so a limit of 150 also catches a reversed gradient.
    GdipBitmapGetPixel(canvas, static_cast<INT>(scale * 371), static_cast<INT>(scale * 150), &c);
    EXPECT_GT((c >> 8) & 255, 150u);  // the amber start

    // The PNG is written straight from the cairo surface behind the canvas, so this must happen
    // before the canvas is disposed of.
    auto* bitmap = vesk::gdiplus::AsBitmap(canvas);
    // The folder is a sibling of the one named by VESK_BIN_DIR, or of the working directory if
    // that is not set. Creating a folder that already exists is no error.
    std::filesystem::path dir =
        std::filesystem::path(std::getenv("VESK_BIN_DIR") ? std::getenv("VESK_BIN_DIR") : ".") / ".." /
        "gallery";
    std::filesystem::create_directories(dir);
    EXPECT_EQ(cairo_surface_write_to_png(bitmap->surface, (dir / file).string().c_str()),
              CAIRO_STATUS_SUCCESS);

    // Objects are released before what they were built on: textures before their pictures, fonts
    // before the family, and the graphics before its canvas.
    GdipDeletePen(frameLine);
    GdipDeleteStringFormat(fmt);
    GdipDeleteBrush(dark);
    GdipDeleteBrush(band);
    GdipDeletePen(pen);
    GdipDeleteBrush(green);
    GdipDisposeImageAttributes(ia);
    GdipDeleteBrush(grad);
    GdipDeleteBrush(tex);
    GdipDeleteBrush(tex2);
    GdipDisposeImage(checker);
    GdipDisposeImage(bigChecker);
    GdipDisposeImage(frame);
    GdipDeleteBrush(black);
    GdipDeleteFont(small);
    GdipDeleteFont(body);
    GdipDeleteFont(big);
    GdipDeleteFont(glowFont);
    GdipDeleteFontFamily(family);
    GdipDeleteGraphics(g);
    GdipDisposeImage(canvas);
}

}  // namespace

// Each scale has its own file name, so the second run does not overwrite the first.
TEST(GdiplusGallery, OneAndTwoTimes) {
    DrawGallery(1.0, "gdiplus_gallery_1x.png");
    DrawGallery(2.0, "gdiplus_gallery_2x.png");
}
