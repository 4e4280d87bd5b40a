// Memory DCs, bitmaps and the drawing primitives, pixel by pixel.
#include <gtest/gtest.h>

#include "platform/base/error.h"
#include "platform/gdiplus/user_images.h"
#include "platform/resources/resources.h"
#include "platform/tests/ui/gdi_fixture.h"
#include "platform/tests/ui/image_fixtures.h"

using gdi_test::Gdi;
using gdi_test::MemDc;

namespace {

// Checks GDI bitmaps, drawing, clipping and object lifetimes by comparing stored pixels and return
// values. Dib passes the sign of its height on, so one helper gives bottom-up sections for
// positive heights and top-down ones for negative. Bitmap resources are built in memory as static
// byte vectors and listed in kBitmaps, from which LoadImageW finds them. Most drawing goes through
// a MemDc, whose pixels are read straight from memory in device coordinates, while GetPixel works
// in logical ones. Objects are generally selected out of their DCs before they are deleted.
HBITMAP Dib(int w, int h, void** bits) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    return CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, bits, nullptr, 0);
}

// Bitmap resources of this program: a packed 24-bit DIB (bottom-up rows padded to four
// bytes), an 8-bit one with a palette, a whole BMP file, and damaged ones.
using image_fixtures::Bytes;
// Lays out the bytes as a bitmap resource has them: info header, palette, pixel rows, and no file
// header. The caller supplies the rows already padded and bottom row first. `colors` is the number
// of palette entries the header announces.
Bytes PackedDib(int w, int h, int bpp, const Bytes& extra, const Bytes& rows, uint32_t colors = 0) {
    Bytes b;
    image_fixtures::InfoHeader(b, w, h, bpp, 0, colors);
    b.insert(b.end(), extra.begin(), extra.end());
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
}
// 2 x 2, bottom row first: blue, green / red, white (BGR bytes).
const Bytes& Rgb24() {
    // Two 3-byte pixels take 6 bytes, so each row carries 2 bytes of padding. The vector is a
    // function static because kBitmaps keeps a raw pointer into it: it is built on first use and
    // stays until the program ends.
    static const Bytes b =
        PackedDib(2, 2, 24, {}, {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0});
    return b;
}
const Bytes& Pal8() {
    // Palette entries are blue, green, red and a spare byte, so entry 0 is RGB(0x60, 0x40, 0x20)
    // and entry 1 is a grey of 0x10. The row holds indices 1, 0, 1 and one padding byte, so the
    // first pixel is the grey one.
    static const Bytes b = PackedDib(3, 1, 8, {0x20, 0x40, 0x60, 0, 0x10, 0x10, 0x10, 0}, {1, 0, 1, 0}, 2);
    return b;
}
const Bytes& BmpFile() {
    // The single pixel is stored blue first, 33 22 11, and reads back as RGB(0x11, 0x22, 0x33).
    // The fourth byte is row padding.
    static const Bytes b = image_fixtures::Bmp(1, 1, 24, 0, {}, {0x33, 0x22, 0x11, 0});
    return b;
}
const Bytes& Huge() {
    // The header announces 100000 rows of 300000 bytes, about 30 GB, over four bytes of data. The
    // load is expected to fail for memory, so the announced size is what decides.
    static const Bytes b = PackedDib(100000, 100000, 24, {}, {0, 0, 0, 0});
    return b;
}
// The first field announces a 40-byte header, but the data ends after five bytes.
const uint8_t kCut[] = {40, 0, 0, 0, 2};
// Type 2 is RT_BITMAP. An entry has either a name or a nonzero number, and the other field is left
// empty or zero. The table takes data pointers and sizes, so the bytes behind them have to stay in
// place.
const vesk::resources::ModuleResources kBitmaps({}, {{2, {}, 0, u"WATERMARK", Rgb24().data(), Rgb24().size()},
                                                     {2, {}, 7, {}, Pal8().data(), Pal8().size()},
                                                     {2, {}, 0, u"FILE", BmpFile().data(), BmpFile().size()},
                                                     {2, {}, 0, u"HUGE", Huge().data(), Huge().size()},
                                                     {2, {}, 0, u"CUT", kCut, sizeof kCut}});

// The bitmap must not be selected elsewhere, since a bitmap fits into one DC at a time. It is
// selected out again before the DC goes, so the caller can delete it afterwards.
COLORREF PixelOf(HBITMAP bmp, int x, int y) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bmp);
    COLORREF c = GetPixel(dc, x, y);
    SelectObject(dc, old);
    DeleteDC(dc);
    return c;
}

TEST(GdiBitmap, LoadImageReadsTheModulesBitmapResources) {
    // Names match without regard to case: the resource is listed in capitals.
    auto bmp =
        reinterpret_cast<HBITMAP>(LoadImageW(nullptr, u"watermark", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    ASSERT_NE(bmp, nullptr);
    BITMAP bm{};
    ASSERT_EQ(GetObjectW(bmp, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 2);
    EXPECT_EQ(bm.bmHeight, 2);
    // The source has 24 bits per pixel, and the loaded bitmap is converted to 32.
    EXPECT_EQ(bm.bmBitsPixel, 32);
    EXPECT_NE(bm.bmBits, nullptr);
    EXPECT_EQ(PixelOf(bmp, 0, 0), RGB(255, 0, 0));  // the top row is stored last
    EXPECT_EQ(PixelOf(bmp, 1, 0), RGB(255, 255, 255));
    EXPECT_EQ(PixelOf(bmp, 0, 1), RGB(0, 0, 255));
    EXPECT_EQ(PixelOf(bmp, 1, 1), RGB(0, 255, 0));
    DeleteObject(bmp);

    bmp = reinterpret_cast<HBITMAP>(LoadImageW(nullptr, MAKEINTRESOURCEW(7), IMAGE_BITMAP, 0, 0, 0));
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(PixelOf(bmp, 0, 0), RGB(0x10, 0x10, 0x10));
    EXPECT_EQ(PixelOf(bmp, 1, 0), RGB(0x60, 0x40, 0x20));
    DeleteObject(bmp);

    // A whole BMP file, stretched to the size asked.
    bmp = reinterpret_cast<HBITMAP>(LoadImageW(nullptr, u"FILE", IMAGE_BITMAP, 4, 3, LR_CREATEDIBSECTION));
    ASSERT_NE(bmp, nullptr);
    ASSERT_EQ(GetObjectW(bmp, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 4);
    EXPECT_EQ(bm.bmHeight, 3);
    // A 1 x 1 picture stretched to 4 x 3 gives its one colour to the far corner too.
    EXPECT_EQ(PixelOf(bmp, 3, 2), RGB(0x11, 0x22, 0x33));
    DeleteObject(bmp);

    struct Bad {
        const WCHAR* name;
        UINT type;
        UINT flags;
        DWORD error;
    };
    for (const Bad& bad :
         {Bad{u"NOPE", IMAGE_BITMAP, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
          Bad{u"HUGE", IMAGE_BITMAP, 0, ERROR_NOT_ENOUGH_MEMORY}, Bad{u"CUT", IMAGE_BITMAP, 0, 13},
          Bad{u"WATERMARK", IMAGE_CURSOR, 0, ERROR_INVALID_PARAMETER},
          Bad{u"WATERMARK", IMAGE_BITMAP, LR_LOADFROMFILE, ERROR_INVALID_PARAMETER}}) {
        // Clearing the error first keeps the code of the previous case from passing for this one.
        // The WATERMARK cases name an existing resource, so they fail because of the type and the
        // flag, not the lookup.
        SetLastError(0);
        EXPECT_EQ(LoadImageW(nullptr, bad.name, bad.type, 0, 0, bad.flags), nullptr);
        EXPECT_EQ(GetLastError(), bad.error);
    }
}

// Runs the same drawing against a top-down and a bottom-up section. GDI coordinates stay the same
// in both, and only the place in memory changes.
TEST(GdiBitmap, DibSectionsStartZeroedAndKeepTheRowOrderAsked) {
    for (int sign : {-1, 1}) {
        void* bits = nullptr;
        HBITMAP bmp = Dib(5, 4 * sign, &bits);
        ASSERT_NE(bmp, nullptr);
        auto* px = static_cast<uint32_t*>(bits);
        for (int i = 0; i < 20; ++i) ASSERT_EQ(px[i], 0u);
        BITMAP bm{};
        ASSERT_EQ(GetObjectW(bmp, sizeof(bm), &bm), static_cast<int>(sizeof(bm)));
        EXPECT_EQ(bm.bmWidth, 5);
        // The height is reported as positive even where a negative one was asked for, so it does
        // not reveal the row order.
        EXPECT_EQ(bm.bmHeight, 4);
        // Five pixels of four bytes make 20, already a multiple of four, so px can be indexed with
        // a stride of 5.
        EXPECT_EQ(bm.bmWidthBytes, 20);
        EXPECT_EQ(bm.bmBitsPixel, 32);
        EXPECT_EQ(bm.bmBits, bits);

        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, bmp);
        SetPixel(dc, 1, 0, RGB(255, 0, 0));  // top row
        // Top-down (negative height): row 0 first; bottom-up: the top row is the last in memory.
        size_t index = sign < 0 ? 1 : 3 * 5 + 1;
        // For the bottom-up section, row 0 is the last of four rows in memory, so pixel (1, 0) is
        // at 3 * 5 + 1 = 16.
        EXPECT_EQ(px[index], Gdi(255, 0, 0)) << "height sign " << sign;
        EXPECT_EQ(GetPixel(dc, 1, 0), RGB(255, 0, 0));
        RECT second_row{0, 1, 5, 2};
        FillRect(dc, &second_row, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        // The row at y = 1 is memory row 1 when top-down and 4 - 1 - 1 = 2 when bottom-up.
        size_t row = sign < 0 ? 1 : 2;
        for (int x = 0; x < 5; ++x) EXPECT_EQ(px[row * 5 + x], Gdi(255, 255, 255)) << "height sign " << sign;
        // This is the first pixel of the row at y = 2, just below the filled one, which must still
        // be zero.
        EXPECT_EQ(px[(sign < 0 ? 2 : 1) * 5], 0u);
        // The bitmap has to leave the DC first, otherwise DeleteObject would refuse it.
        SelectObject(dc, old);
        DeleteDC(dc);
        EXPECT_TRUE(DeleteObject(bmp));
    }
}

TEST(GdiDraw, FillsLinesAndRectanglesWritePixelsWhereGdiPutsThem) {
    MemDc m(12, 12);
    // Covers x 2 to 4 and y 2 to 3.
    RECT rc{2, 2, 5, 4};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    ASSERT_EQ(FillRect(m.dc(), &rc, red), 1);
    EXPECT_EQ(m.at(2, 2), Gdi(255, 0, 0));
    EXPECT_EQ(m.at(4, 3), Gdi(255, 0, 0));
    EXPECT_EQ(m.at(5, 3), 0u);  // right and bottom edges are outside
    EXPECT_EQ(m.at(4, 4), 0u);

    // Lines leave out their end point; the position moves to it.
    HPEN blue = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
    HGDIOBJ old_pen = SelectObject(m.dc(), blue);
    MoveToEx(m.dc(), 1, 8, nullptr);
    // Draws x 1 to 5 only. Pixel (6, 8) gets its colour from the next line, which starts there.
    LineTo(m.dc(), 6, 8);
    LineTo(m.dc(), 6, 11);
    for (int x = 1; x < 6; ++x) EXPECT_EQ(m.at(x, 8), Gdi(0, 0, 255)) << x;
    EXPECT_EQ(m.at(6, 8), Gdi(0, 0, 255));  // start of the second line
    EXPECT_EQ(m.at(6, 10), Gdi(0, 0, 255));
    EXPECT_EQ(m.at(6, 11), 0u);
    EXPECT_EQ(m.at(0, 8), 0u);
    EXPECT_EQ(m.at(1, 7), 0u);
    MoveToEx(m.dc(), 8, 0, nullptr);
    LineTo(m.dc(), 11, 3);  // diagonal
    EXPECT_EQ(m.at(8, 0), Gdi(0, 0, 255));
    EXPECT_EQ(m.at(10, 2), Gdi(0, 0, 255));
    EXPECT_EQ(m.at(11, 3), 0u);
    POINT pos{};
    // MoveToEx hands back the position it replaces, which is the end point (11, 3) of the diagonal
    // although that pixel was not drawn.
    MoveToEx(m.dc(), 0, 0, &pos);
    EXPECT_EQ(pos.x, 11);
    EXPECT_EQ(pos.y, 3);

    // Rectangle: the pen inside the bounds, the brush within.
    MemDc r(8, 8);
    SelectObject(r.dc(), blue);
    HGDIOBJ old_brush = SelectObject(r.dc(), red);
    // The bounds cover x 1 to 5 and y 1 to 4. The pen takes the outer ring, which leaves x 2 to 4
    // and y 2 to 3 to the brush.
    ASSERT_TRUE(Rectangle(r.dc(), 1, 1, 6, 5));
    EXPECT_EQ(r.at(1, 1), Gdi(0, 0, 255));
    EXPECT_EQ(r.at(5, 4), Gdi(0, 0, 255));
    EXPECT_EQ(r.at(3, 2), Gdi(255, 0, 0));
    EXPECT_EQ(r.at(6, 4), 0u);
    EXPECT_EQ(r.at(3, 5), 0u);
    SelectObject(r.dc(), GetStockObject(NULL_PEN));
    ASSERT_TRUE(Rectangle(r.dc(), 0, 6, 4, 8));  // no pen: one pixel short right and bottom
    // With the null pen, bounds of 0, 6, 4, 8 fill x 0 to 2 on row 6 only, so column 3 and row 7
    // stay empty.
    EXPECT_EQ(r.at(2, 6), Gdi(255, 0, 0));
    EXPECT_EQ(r.at(3, 6), 0u);
    EXPECT_EQ(r.at(2, 7), 0u);
    // The original objects go back first, so neither DC holds the pen or the brush when they are
    // deleted.
    SelectObject(r.dc(), old_brush);
    SelectObject(m.dc(), old_pen);
    SelectObject(r.dc(), old_pen);
    DeleteObject(blue);
    DeleteObject(red);
}

TEST(GdiDraw, ExtTextOutOpaqueWithoutTextIsAFillInTheBackgroundColour) {
    MemDc m(6, 6);
    SetBkColor(m.dc(), RGB(10, 20, 30));
    RECT rc{1, 1, 4, 3};
    // With no string and a count of zero only the rectangle is painted, here x 1 to 3 and y 1 to
    // 2. The colour comes from SetBkColor and no brush is involved.
    ASSERT_TRUE(ExtTextOutW(m.dc(), 0, 0, ETO_OPAQUE, &rc, nullptr, 0, nullptr));
    EXPECT_EQ(m.at(1, 1), Gdi(10, 20, 30));
    EXPECT_EQ(m.at(3, 2), Gdi(10, 20, 30));
    EXPECT_EQ(m.at(4, 2), 0u);
}

TEST(GdiDraw, BitBltCopiesPixelsAsTheyAreAndHandlesOverlap) {
    MemDc src(4, 1), dst(6, 3);
    // A half-transparent premultiplied pixel stays as it is.
    auto* p = static_cast<uint32_t*>(nullptr);
    (void)p;
    SetPixel(src.dc(), 0, 0, RGB(1, 2, 3));
    SetPixel(src.dc(), 1, 0, RGB(4, 5, 6));
    HDC sdc = src.dc();
    BITMAP bm{};
    GetObjectW(src.bitmap(), sizeof(bm), &bm);
    // SetPixel writes alpha 0, so a pixel with alpha has to be stored directly through the
    // section's memory. Index 2 is the third pixel of the only row.
    static_cast<uint32_t*>(bm.bmBits)[2] = 0x80400000u;
    ASSERT_TRUE(BitBlt(dst.dc(), 1, 1, 4, 1, sdc, 0, 0, SRCCOPY));
    EXPECT_EQ(dst.at(1, 1), Gdi(1, 2, 3));
    EXPECT_EQ(dst.at(2, 1), Gdi(4, 5, 6));
    EXPECT_EQ(dst.at(3, 1), 0x80400000u);
    EXPECT_EQ(dst.at(0, 1), 0u);
    // Overlapping copy within one bitmap: the row moves right by one.
    ASSERT_TRUE(BitBlt(dst.dc(), 2, 1, 4, 1, dst.dc(), 1, 1, SRCCOPY));
    // Source columns 1 to 4 land on columns 2 to 5 of the same row. Copying in place from left to
    // right would overwrite column 2 before it was read and smear the first pixel along the row.
    EXPECT_EQ(dst.at(2, 1), Gdi(1, 2, 3));
    EXPECT_EQ(dst.at(3, 1), Gdi(4, 5, 6));
    EXPECT_EQ(dst.at(4, 1), 0x80400000u);
    // Only SRCCOPY is served.
    SetLastError(0);
    EXPECT_FALSE(BitBlt(dst.dc(), 0, 0, 1, 1, sdc, 0, 0, 0x00EE0086));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(GdiDc, ClipOriginAndSavedStatesShapeWhereDrawingLands) {
    MemDc m(20, 20);
    RECT box{};
    EXPECT_EQ(GetClipBox(m.dc(), &box), SIMPLEREGION);
    // The one-element array gives a temporary RECT an address, which stays valid until the end of
    // this expression.
    EXPECT_TRUE(EqualRect(&box, std::array<RECT, 1>{RECT{0, 0, 20, 20}}.data()));

    // SaveDC returns the depth of the saved stack. The clip, colour, mode and origin changes below
    // are made on top of this state, so one RestoreDC undoes them all.
    int level = SaveDC(m.dc());
    EXPECT_EQ(level, 1);
    HRGN clip = CreateRectRgn(5, 5, 15, 15);
    // The clip narrows in steps: RGN_AND cuts the whole surface to 5..15, then RGN_DIFF takes
    // 8..10 out of the middle. The result is no longer one rectangle, hence COMPLEXREGION.
    EXPECT_EQ(ExtSelectClipRgn(m.dc(), clip, RGN_AND), SIMPLEREGION);
    HRGN hole = CreateRectRgn(8, 8, 10, 10);
    EXPECT_EQ(ExtSelectClipRgn(m.dc(), hole, RGN_DIFF), COMPLEXREGION);
    SetTextColor(m.dc(), RGB(1, 1, 1));
    SetBkMode(m.dc(), TRANSPARENT);
    SetWindowOrgEx(m.dc(), 2, 3, nullptr);  // logical (2, 3) is device (0, 0)
    EXPECT_EQ(GetClipBox(m.dc(), &box), COMPLEXREGION);
    // The clip stays fixed in device units, but the box is reported in logical ones, which are
    // device plus origin. Left is 5 + 2 = 7, top 5 + 3 = 8, right 15 + 2 = 17 and bottom 15 + 3 =
    // 18.
    EXPECT_EQ(box.left, 7);
    EXPECT_EQ(box.top, 8);
    EXPECT_EQ(box.right, 17);
    EXPECT_EQ(box.bottom, 18);
    // In device units this runs from (-2, -3) to (38, 37), so it spans the entire surface and only
    // the clip limits the fill.
    RECT all{0, 0, 40, 40};
    FillRect(m.dc(), &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // at() takes device coordinates and ignores the window origin, unlike the GetPixel calls
    // below.
    EXPECT_EQ(m.at(4, 4), 0u);
    EXPECT_EQ(m.at(5, 5), Gdi(0, 0, 0));
    EXPECT_EQ(m.at(8, 8), 0u);  // the hole
    EXPECT_EQ(m.at(14, 14), Gdi(0, 0, 0));
    EXPECT_EQ(m.at(15, 15), 0u);
    EXPECT_EQ(GetPixel(m.dc(), 10, 11), CLR_INVALID);  // device (8, 8): clipped away
    // Logical (7, 8) is device (5, 5), the first pixel inside the clip.
    EXPECT_EQ(GetPixel(m.dc(), 7, 8), RGB(0, 0, 0));

    // A level of -1 means the most recently saved state, which is also removed from the stack.
    ASSERT_TRUE(RestoreDC(m.dc(), -1));
    EXPECT_EQ(GetTextColor(m.dc()), RGB(0, 0, 0));
    EXPECT_EQ(GetBkMode(m.dc()), OPAQUE);
    POINT org{};
    GetWindowOrgEx(m.dc(), &org);
    EXPECT_EQ(org.x, 0);
    EXPECT_EQ(GetClipBox(m.dc(), &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 20);
    EXPECT_FALSE(RestoreDC(m.dc(), -1));  // nothing saved any more
    EXPECT_FALSE(RestoreDC(m.dc(), 3));

    // SelectClipRgn takes a copy; null removes the clip.
    EXPECT_EQ(SelectClipRgn(m.dc(), clip), SIMPLEREGION);
    DeleteObject(clip);
    EXPECT_EQ(GetClipBox(m.dc(), &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 5);
    HRGN got = CreateRectRgn(0, 0, 0, 0);
    // GetClipRgn returns 1 when a clip is set and 0 when there is none. It overwrites an existing
    // region, so `got` has to be created beforehand, even if empty.
    EXPECT_EQ(GetClipRgn(m.dc(), got), 1);
    EXPECT_TRUE(PtInRegion(got, 5, 5));
    SelectClipRgn(m.dc(), nullptr);
    EXPECT_EQ(GetClipRgn(m.dc(), got), 0);
    DeleteObject(got);
    DeleteObject(hole);
}

TEST(GdiObjects, PatternBrushesRepeatFromTheDeviceOrigin) {
    MemDc tile(2, 1);
    SetPixel(tile.dc(), 0, 0, RGB(255, 0, 0));
    SetPixel(tile.dc(), 1, 0, RGB(0, 255, 0));
    HBRUSH brush = CreatePatternBrush(tile.bitmap());
    ASSERT_NE(brush, nullptr);
    MemDc m(5, 2);
    RECT rc{0, 0, 5, 2};
    FillRect(m.dc(), &rc, brush);
    // The tile is two wide and one high, so the colour depends only on whether x is even: columns
    // 0 and 4 are red and column 1 is green, on both rows.
    EXPECT_EQ(m.at(0, 0), Gdi(255, 0, 0));
    EXPECT_EQ(m.at(1, 1), Gdi(0, 255, 0));
    EXPECT_EQ(m.at(4, 1), Gdi(255, 0, 0));
    DeleteObject(brush);
}

TEST(GdiObjects, SelectionRulesStockObjectsAndHandleLifetimes) {
    HBITMAP bmp = CreateCompatibleBitmap(nullptr, 3, 3);
    HDC a = CreateCompatibleDC(nullptr), b = CreateCompatibleDC(nullptr);
    // The previous bitmap is kept because putting it back is how bmp is released from the DC
    // further down.
    HGDIOBJ first = SelectObject(a, bmp);
    ASSERT_NE(first, nullptr);  // the 1 x 1 bitmap a memory DC starts with
    EXPECT_EQ(GetObjectType(first), OBJ_BITMAP);
    EXPECT_EQ(SelectObject(b, bmp), nullptr);  // one DC at a time
    EXPECT_FALSE(DeleteObject(bmp));           // still selected
    SelectObject(a, first);
    EXPECT_TRUE(DeleteObject(bmp));
    EXPECT_FALSE(DeleteObject(bmp));  // gone
    EXPECT_EQ(GetObjectType(bmp), 0u);
    EXPECT_EQ(GetObjectType(a), OBJ_MEMDC);

    HFONT gui = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    LOGFONTW lf{};
    ASSERT_EQ(GetObjectW(gui, sizeof(lf), &lf), static_cast<int>(sizeof(lf)));
    EXPECT_EQ(lf.lfHeight, -11);
    EXPECT_EQ(lf.lfWeight, FW_NORMAL);
    // Deleting a stock object reports success, yet the handle keeps its type and GetStockObject
    // still returns it.
    EXPECT_TRUE(DeleteObject(gui));  // stock: no effect
    EXPECT_EQ(GetObjectType(gui), OBJ_FONT);
    EXPECT_EQ(GetStockObject(DEFAULT_GUI_FONT), gui);

    // A pen deleted while selected keeps drawing until something else is selected.
    MemDc m(4, 1);
    HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HGDIOBJ old_pen = SelectObject(m.dc(), red);
    EXPECT_TRUE(DeleteObject(red));
    MoveToEx(m.dc(), 0, 0, nullptr);
    // Covers x 0 to 2, so the check at x = 2 reads the last pixel drawn by the deleted pen.
    EXPECT_TRUE(LineTo(m.dc(), 3, 0));
    EXPECT_EQ(m.at(2, 0), Gdi(255, 0, 0));
    EXPECT_EQ(SelectObject(m.dc(), old_pen), nullptr);  // the deleted pen has no handle any more

    // Handles are never reused.
    HBRUSH one = CreateSolidBrush(RGB(1, 2, 3));
    DeleteObject(one);
    HBRUSH two = CreateSolidBrush(RGB(1, 2, 3));
    EXPECT_NE(one, two);
    // The brush `two` has the same colour, but the dead handle must not find its way to it.
    EXPECT_EQ(SelectObject(a, one), nullptr);
    DeleteObject(two);

    HDC display = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(GetDeviceCaps(display, BITSPIXEL), 32);
    EXPECT_EQ(GetDeviceCaps(display, LOGPIXELSX), 96);
    DeleteDC(display);
    EXPECT_EQ(CreateDCW(u"PRINTER", nullptr, nullptr, nullptr), nullptr);
    DeleteDC(a);
    DeleteDC(b);
}

TEST(GdiBadInput, SizesFormatsAndHandlesFailCleanly) {
    struct Case {
        int w, h;
        DWORD error;
    };
    // A side may be at most 16384, so 16385 fails as a parameter. 16384 * 16384 * 4 bytes is 2^30,
    // which passes the side check and then fails on the total. The negative value is a width on
    // purpose, as Dib takes a negative height as a request for top-down rows.
    const Case cases[] = {
        {0, 10, ERROR_INVALID_PARAMETER},
        {10, 0, ERROR_INVALID_PARAMETER},
        {-5, 10, ERROR_INVALID_PARAMETER},
        {16385, 1, ERROR_INVALID_PARAMETER},
        {16384, 16384, ERROR_NOT_ENOUGH_MEMORY},  // 1 GiB: over the cap, nothing allocated
        {INT32_MAX, INT32_MAX, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(CreateCompatibleBitmap(nullptr, c.w, c.h), nullptr) << c.w << "x" << c.h;
        EXPECT_EQ(GetLastError(), c.error) << c.w << "x" << c.h;
        // Starting from a non-null pointer shows that a failed call clears the output instead of
        // leaving it alone.
        void* bits = reinterpret_cast<void*>(1);
        EXPECT_EQ(Dib(c.w, c.h, &bits), nullptr);
        EXPECT_EQ(bits, nullptr);
    }
    void* bits = nullptr;
    BITMAPINFO bi{};
    bi.bmiHeader.biWidth = 4;
    bi.bmiHeader.biHeight = 4;
    bi.bmiHeader.biBitCount = 24;
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    bi.bmiHeader.biBitCount = 32;
    // INT32_MIN has no positive counterpart in 32 bits, so a row count taken as -height would
    // overflow.
    bi.bmiHeader.biHeight = INT32_MIN;
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);

    // This value was never handed out as a handle. Each call answers with its own failure value:
    // 0, CLR_INVALID or FALSE.
    HDC bogus = reinterpret_cast<HDC>(static_cast<uintptr_t>(0x12345670));
    RECT rc{0, 0, 1, 1};
    EXPECT_EQ(FillRect(bogus, &rc, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 0);
    EXPECT_EQ(GetPixel(bogus, 0, 0), CLR_INVALID);
    EXPECT_FALSE(DeleteDC(bogus));
    EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(0x7770))));
    EXPECT_EQ(CreatePen(3, 1, 0), nullptr);  // only solid and null pens

    MemDc m(4, 4);
    // A negative width is an error, while the zero width on the next line succeeds with nothing to
    // copy.
    EXPECT_FALSE(BitBlt(m.dc(), 0, 0, -1, 2, m.dc(), 0, 0, SRCCOPY));
    EXPECT_TRUE(BitBlt(m.dc(), 0, 0, 0, 2, m.dc(), 0, 0, SRCCOPY));
    // Valid columns are 0 to 3, so 4 and -1 are the nearest ones outside on either side.
    EXPECT_EQ(SetPixel(m.dc(), 4, 0, RGB(1, 1, 1)), CLR_INVALID);
    EXPECT_EQ(SetPixel(m.dc(), -1, 0, RGB(1, 1, 1)), CLR_INVALID);
    // A brush with no pixels behind it is refused, not drawn.
    EXPECT_EQ(
        FillRect(m.dc(), &rc, static_cast<HBRUSH>(reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(0x5550)))),
        0);
}

}  // namespace
