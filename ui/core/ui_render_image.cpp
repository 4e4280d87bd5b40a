// Image frames, nine-grids, progress images, icons and PNG resources.
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/gdiplus/user_images.h"
#include "platform/resources/global_memory.h"
#include "platform/resources/resources.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_render.h"
#include "ui/core/ui_render_shared.h"

using namespace uirender;

namespace {

bool IsNearZero(float v) {
    return v > -0.00001f && v < 0.000001f;
}

// Draws a source area into a destination, with an optional alpha below 255.
void DrawArea(GpGraphics* g, GpBitmap* bmp, const RECT& dst, const RECT& src, int alpha) {
    // Edge pixels repeat mirrored, so a stretched image keeps sharp edges.
    GpImageAttributes* attrs = nullptr;
    GdipCreateImageAttributes(&attrs);
    GdipSetImageAttributesWrapMode(attrs, WrapModeTileFlipXY, 0xFF000000, FALSE);
    if (alpha < 255) {
        ColorMatrix m{};
        // Only the alpha entry of this identity matrix is lowered: 128 multiplies a pixel's own
        // alpha by about 0.5 and leaves its colours alone.
        for (int i = 0; i < 5; ++i) m.m[i][i] = 1.0f;
        m.m[3][3] = std::clamp(alpha, 0, 255) / 255.0f;
        GdipSetImageAttributesColorMatrix(attrs, ColorAdjustTypeDefault, TRUE, &m, nullptr,
                                          ColorMatrixFlagsDefault);
    }
    GdipDrawImageRectRectI(g, bmp, dst.left, dst.top, dst.right - dst.left, dst.bottom - dst.top, src.left,
                           src.top, src.right - src.left, src.bottom - src.top, UnitPixel, attrs, nullptr,
                           nullptr);
    if (attrs) GdipDisposeImageAttributes(attrs);
}

// Fills a destination with a source area repeated from the destination's top-left.
void TileArea(GpGraphics* g, GpBitmap* bmp, const RECT& dst, const RECT& src) {
    GpTexture* tex = nullptr;
    if (GdipCreateTexture2I(bmp, WrapModeTile, src.left, src.top, src.right - src.left, src.bottom - src.top,
                            &tex) != Ok)
        return;
    // A texture pattern starts at the graphics origin, not at the filled rectangle; without this
    // shift the tiles would move with the destination's position.
    GdipTranslateTextureTransform(tex, static_cast<REAL>(dst.left), static_cast<REAL>(dst.top),
                                  MatrixOrderAppend);
    GdipFillRectangleI(g, tex, dst.left, dst.top, dst.right - dst.left, dst.bottom - dst.top);
    GdipDeleteBrush(tex);
}

bool BitmapUsable(GpBitmap* bmp) {
    UINT w = 0;
    return bmp && GdipGetImageWidth(bmp, &w) == Ok && w > 0;
}

}  // namespace

namespace UIRender {

// Gets the frame's source rectangle, picks a destination by mode, then sets up the graphics and
// draws. Modes 0 to 8 keep the frame's size: 0 to 2 sit left, 3 to 5 centred, 6 to 8 right, each
// group in the order top, middle, bottom. The tile flag reaches only the style box; mode 9 tiles
// without it. False means nothing was drawn; true does not vouch for the GDI+ calls, whose status
// is not read.
bool DrawImageFrame(GpGraphics* g, int l, int t, int r, int b, const UIImageDrawInfo& info, int frame,
                    int mode, bool tile, const RECT* excluded, int excludedCount) {
    if (!g || !BitmapUsable(info.pImage)) return false;
    RECT src{};
    if (!info.GetFrameRect(frame, src)) return false;
    if (mode == UIDRAW_STYLEBOX)
        return DrawStyleBox(g, l, t, r, b, src.left, src.top, src.right, src.bottom, info.pImage, tile,
                            info.nStyleLeft, info.nStyleTop, info.nStyleRight, info.nStyleBottom,
                            info.EffectiveScale(), excluded, excludedCount);
    const int w = src.right - src.left, h = src.bottom - src.top;
    // A frame 40 wide between 10 and 110 gets x = 10 + (100 - 40) / 2 = 40. A larger frame hangs
    // over on both sides and the clip cuts it.
    const int x = l + ((r - l) - w) / 2, y = t + ((b - t) - h) / 2;
    RECT dst{};
    switch (mode) {
        case 0:
            dst = {l, t, l + w, t + h};
            break;
        case 1:
            dst = {l, y, l + w, y + h};
            break;
        case 2:
            dst = {l, b - h, l + w, b};
            break;
        case 3:
            dst = {x, t, x + w, t + h};
            break;
        case 4:
            dst = {x, y, x + w, y + h};
            break;
        case 5:
            dst = {x, b - h, x + w, b};
            break;
        case 6:
            dst = {r - w, t, r, t + h};
            break;
        case 7:
            dst = {r - w, y, r, y + h};
            break;
        case 8:
            dst = {r - w, b - h, r, b};
            break;
        // Both modes take the whole rectangle; the draw step below repeats the frame for 9 and
        // stretches it for 10.
        case 9:
        case 10:
            dst = {l, t, r, b};
            break;
        case 11:
            dst = {l, t, l + w, b};
            break;
        case 12:
            dst = {l, t, r, t + h};
            break;
        case 13:
            dst = {l, b - h, r, b};
            break;
        // Shrinks an oversized frame in proportion and centres it; a frame that fits is not
        // enlarged.
        case 15: {
            int dw = w, dh = h;
            int rw = r - l, rh = b - t;
            if ((w > rw || h > rh) && rw > 0 && rh > 0) {
                // Width-limited when the rectangle is relatively wider than the frame.
                if (static_cast<long long>(rw) * h > static_cast<long long>(rh) * w) {
                    // Height is the limit here: a 100 by 100 frame in 200 by 50 compares 20000
                    // with 5000 and becomes 50 by 50. The 64-bit products keep large sizes from
                    // overflowing.
                    dh = rh;
                    dw = static_cast<int>(static_cast<long long>(w) * rh / h);
                } else {
                    dw = rw;
                    dh = static_cast<int>(static_cast<long long>(h) * rw / w);
                }
            }
            int cx = l + (rw - dw) / 2, cy = t + (rh - dh) / 2;
            dst = {cx, cy, cx + dw, cy + dh};
            break;
        }
        case 16:
        case 17: {
            // Stretches the largest centred square of the frame over the whole rectangle. Mode 17
            // trims the side by 12 scaled pixels: at scale 1 a 100 by 60 frame gives a 48-pixel
            // square, 26 in and 6 down.
            int side = std::min(w, h);
            int cut = mode == 17 ? static_cast<int>(12 * Scale()) : 0;
            int sw = std::max(0, side - cut), sh = std::max(0, side - cut);
            int sx = src.left + (w - sw) / 2, sy = src.top + (h - sh) / 2;
            src = {sx, sy, sx + sw, sy + sh};
            dst = {l, t, r, b};
            break;
        }
        default:
            return false;
    }
    // The trim of mode 17 can use up a small frame entirely.
    if (src.right <= src.left || src.bottom <= src.top) return false;
    // PlainQuality does not touch interpolation, so it is set separately. The clip is the
    // requested rectangle, not dst, which is what cuts oversized frames. These settings stay on
    // the graphics after the return.
    PlainQuality(g);
    GdipSetInterpolationMode(g, InterpolationModeBilinear);
    ClipTo(g, RECT{l, t, r, b}, excluded, excludedCount);
    if (mode == 9)
        TileArea(g, info.pImage, dst, src);
    else
        DrawArea(g, info.pImage, dst, src, info.nAlpha);
    return true;
}

bool DrawImageFrameOnDC(HDC hdc, int l, int t, int r, int b, const UIImageDrawInfo& info, int frame, int mode,
                        bool tile, const RECT* excluded, int excludedCount) {
    if (!info.pImage) return false;
    DcGraphics g(hdc);
    return DrawImageFrame(g.get(), l, t, r, b, info, frame, mode, tile, excluded, excludedCount);
}

// Cuts source and destination into matching columns and rows and draws cell by cell, so that the
// borders do not stretch along with the middle. An axis whose two sizes match stays one span: a
// match on both axes draws one piece, a match on one axis gives three strips.
bool DrawStyleBox(GpGraphics* g, int dl, int dt, int dr, int db, int sl, int st, int sr, int sb,
                  GpBitmap* bmp, bool tile, int bl, int bt, int br, int bb, float scale, const RECT* excluded,
                  int excludedCount) {
    if (!g || !BitmapUsable(bmp)) return false;
    if (IsNearZero(scale)) scale = 1.0f;
    const int dw = dr - dl, dh = db - dt, sw = sr - sl, sh = sb - st;
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return false;
    ClipTo(g, RECT{dl, dt, dr, db}, excluded, excludedCount);
    PlainQuality(g);
    // A zero border counts as not given and becomes a third of the smaller size: a destination of
    // 90 and a source of 30 give 10.
    if (bl == 0) bl = std::min(dw / 3, sw / 3);
    if (br == 0) br = std::min(dw / 3, sw / 3);
    if (bt == 0) bt = std::min(dh / 3, sh / 3);
    if (bb == 0) bb = std::min(dh / 3, sh / 3);
    // Borders wider than the source leave no middle: they share it.
    bl = std::min(bl, sw), br = std::min(br, sw - bl), bt = std::min(bt, sh), bb = std::min(bb, sh - bt);

    struct Span {
        int d0, d1, s0, s1;
    };
    std::vector<Span> cols, rows;
    const bool nine = dw != sw && dh != sh;
    // With borders of 10, a destination of 0 to 100 and a source of 0 to 30, the columns 0-10,
    // 10-90 and 90-100 come from 0-10, 10-20 and 20-30.
    if (dw == sw)
        cols.push_back({dl, dr, sl, sr});
    else
        cols = {{dl, dl + bl, sl, sl + bl}, {dl + bl, dr - br, sl + bl, sr - br}, {dr - br, dr, sr - br, sr}};
    if (dh == sh) {
        rows.push_back({dt, db, st, sb});
    } else {
        int topH = nine ? static_cast<int>(bt * scale) : bt;
        rows = {
            {dt, dt + topH, st, st + bt}, {dt + topH, db - bb, st + bt, sb - bb}, {db - bb, db, sb - bb, sb}};
    }
    GpImageAttributes* attrs = nullptr;
    GdipCreateImageAttributes(&attrs);
    GdipSetImageAttributesWrapMode(attrs, WrapModeTileFlipXY, 0xFF000000, FALSE);
    for (const Span& row : rows)
        for (const Span& col : cols) {
            RECT dst{col.d0, row.d0, col.d1, row.d1}, src{col.s0, row.s0, col.s1, row.s1};
            // When the borders exceed the destination the middle span runs backwards, from 10 to 5
            // for a width of 15 and borders of 10, and is skipped. Borders that use up the source
            // leave an empty middle, skipped too.
            if (dst.right <= dst.left || dst.bottom <= dst.top || src.right <= src.left ||
                src.bottom <= src.top)
                continue;
            if (tile) {
                TileArea(g, bmp, dst, src);
                continue;
            }
            // Chosen per cell, because the middle may shrink while a corner keeps its size.
            bool shrink =
                src.right - src.left > dst.right - dst.left || src.bottom - src.top > dst.bottom - dst.top;
            GdipSetInterpolationMode(g, shrink ? InterpolationModeBicubic : InterpolationModeDefault);
            GdipDrawImageRectRectI(g, bmp, dst.left, dst.top, dst.right - dst.left, dst.bottom - dst.top,
                                   src.left, src.top, src.right - src.left, src.bottom - src.top, UnitPixel,
                                   attrs, nullptr, nullptr);
        }
    GdipDisposeImageAttributes(attrs);
    return true;
}

bool DrawStyleBoxOnDC(HDC hdc, int dl, int dt, int dr, int db, int sl, int st, int sr, int sb, GpBitmap* bmp,
                      bool tile, int bl, int bt, int br, int bb, float scale, const RECT* excluded,
                      int excludedCount) {
    if (!bmp) return false;
    DcGraphics g(hdc);
    return DrawStyleBox(g.get(), dl, dt, dr, db, sl, st, sr, sb, bmp, tile, bl, bt, br, bb, scale, excluded,
                        excludedCount);
}

// Rounds to the nearest pixel: value 1 in a range of 0 to 2 over 101 pixels gives 50.5 + 0.5 = 51.
// A value below the minimum counts as 0, since the unsigned subtraction would wrap. The first test
// also rules out a division by zero.
int ProgressFillWidth(int width, UINT value, UINT maximum, UINT minimum) {
    if (minimum >= maximum || width <= 0) return 0;
    UINT v = value > minimum ? value - minimum : 0;
    double fill = static_cast<double>(v) / static_cast<double>(maximum - minimum) * width + 0.5;
    return std::min(width, static_cast<int>(fill));
}

// Frame 0 is the track over the whole rectangle and frame 1 the bar on top of it. With a single
// frame the bar calls find no frame 1 and only the track shows.
void DrawProgressImage(HDC hdc, int l, int t, int r, int b, const UIImageDrawInfo& info, UINT value,
                       UINT maximum, UINT minimum, bool keepMargins) {
    if (!info.pImage || info.nFrameCount < 1) return;
    DcGraphics g(hdc);
    if (!g.get()) return;
    DrawImageFrame(g.get(), l, t, r, b, info, 0, UIDRAW_STYLEBOX);
    int fill = ProgressFillWidth(r - l, value, maximum, minimum);
    // The bar never gets narrower than its two ends: borders of 5 and 5 raise a fill of 3 to 10. A
    // fill of 0 stays 0, so an empty bar shows nothing.
    if (keepMargins && fill > 0) fill = std::max(fill, info.nStyleLeft + info.nStyleRight);
    if (fill <= 0) return;
    if (!keepMargins) {
        DrawImageFrame(g.get(), l, t, l + fill, b, info, 1, UIDRAW_LEFTTOP);
        return;
    }
    // A frame at least as long as the fill is shown in two clipped pieces. With l = 0, a fill of
    // 40 and a right border of 6, the split is at 34: the frame's start covers 0 to 34 and its
    // last 6 pixels cover 34 to 40.
    if (info.GetFrameSize().cx >= fill) {
        // The frame's right end closes the bar.
        int split = l + fill - info.nStyleRight;
        DrawImageFrame(g.get(), l, t, split, b, info, 1, UIDRAW_LEFTTOP);
        DrawImageFrame(g.get(), split, t, l + fill, b, info, 1, UIDRAW_RIGHTTOP);
    } else {
        DrawImageFrame(g.get(), l, t, l + fill, b, info, 1, UIDRAW_STYLEBOX);
    }
}

// The caller owns the returned bitmap and must dispose of it; the icon is left undestroyed. Null
// means the icon could not be read or converted.
GpBitmap* IconToBitmap(HICON icon) {
    ICONINFO ii{};
    if (!icon || !GetIconInfo(icon, &ii)) return nullptr;
    int size = 48;
    HDC screen = GetDC(nullptr);
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    // Gives 72 at 144 DPI. The size does not scale the result; it only serves the corner test on
    // 256-pixel icons below.
    if (dpi > 96) size = 48 * dpi / 96;

    GpBitmap* converted = nullptr;
    BITMAP bm{};
    if (ii.hbmColor && GetObjectW(ii.hbmColor, sizeof(bm), &bm) && bm.bmBitsPixel == 32) {
        GpBitmap* gdi = nullptr;
        if (GdipCreateBitmapFromHBITMAP(ii.hbmColor, nullptr, &gdi) == Ok) {
            UINT w = 0, h = 0;
            GdipGetImageWidth(gdi, &w);
            GdipGetImageHeight(gdi, &h);
            GpRect all{0, 0, static_cast<INT>(w), static_cast<INT>(h)};
            BitmapData data{};
            if (GdipBitmapLockBits(gdi, &all, ImageLockModeRead, PixelFormat32bppRGB, &data) == Ok) {
                std::vector<uint32_t> px(static_cast<size_t>(w) * h);
                bool anyAlpha = false;
                for (UINT y = 0; y < h; ++y) {
                    auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(data.Scan0) +
                                                                  y * data.Stride);
                    for (UINT x = 0; x < w; ++x) {
                        px[y * w + x] = row[x];
                        anyAlpha |= (row[x] >> 24) != 0;
                    }
                }
                GdipBitmapUnlockBits(gdi, &data);
                PixelFormat format = PixelFormat32bppPARGB;
                if (!anyAlpha) {
                    // No alpha at all: pure white is the transparent colour.
                    format = PixelFormat32bppARGB;
                    // For example 0x00102030 becomes the opaque 0xFF102030, while 0x00FFFFFF
                    // becomes 0.
                    for (uint32_t& v : px) v = (v & 0xFFFFFF) == 0xFFFFFF ? 0 : (v | 0xFF000000u);
                }
                GdipCreateBitmapFromScan0(static_cast<INT>(w), static_cast<INT>(h), static_cast<INT>(w * 4),
                                          format, reinterpret_cast<BYTE*>(px.data()), &converted);
            }
            GdipDisposeImage(gdi);
        }
    } else {
        GdipCreateBitmapFromHICON(icon, &converted);
    }
    // GetIconInfo creates both bitmaps for the caller, so they must be deleted here, before the
    // early return.
    if (ii.hbmColor) DeleteObject(ii.hbmColor);
    if (ii.hbmMask) DeleteObject(ii.hbmMask);
    if (!converted) return nullptr;

    UINT w = 0, h = 0;
    GdipGetImageWidth(converted, &w);
    GdipGetImageHeight(converted, &h);
    if (w == 256 && h == 256 && size < 256) {
        // A small picture stored in the corner of a 256-pixel canvas: keep only the corner.
        bool empty = true;
        // Samples two diagonals outside the corner instead of reading every pixel: with a size of
        // 48 the first step checks (48, 48) and (48, 208). One sample with any alpha keeps the
        // full canvas.
        for (int i = size; i < 256 && empty; ++i) {
            ARGB a = 0, c = 0;
            GdipBitmapGetPixel(converted, i, i, &a);
            GdipBitmapGetPixel(converted, i, std::max(0, 256 - i), &c);
            empty = (a >> 24) == 0 && (c >> 24) == 0;
        }
        if (empty) w = h = static_cast<UINT>(size);
    }
    GpBitmap* out = nullptr;
    if (GdipCreateBitmapFromScan0(static_cast<INT>(w), static_cast<INT>(h), 0, PixelFormat32bppPARGB, nullptr,
                                  &out) == Ok) {
        GpGraphics* g = nullptr;
        if (GdipGetImageGraphicsContext(out, &g) == Ok) {
            // Source copy writes alpha as it is instead of blending; drawing only w by h does the
            // cropping.
            GdipSetCompositingMode(g, CompositingModeSourceCopy);
            GdipDrawImageRectRectI(g, converted, 0, 0, w, h, 0, 0, w, h, UnitPixel, nullptr, nullptr,
                                   nullptr);
            GdipDeleteGraphics(g);
        }
    }
    GdipDisposeImage(converted);
    return out;
}

}  // namespace UIRender

// Decodes a numbered resource of type PNG, from the instance module when none is given. The caller
// owns the bitmap. Past the null check, out is cleared first, so a failure leaves it null.
bool LoadPngResource(GpBitmap** out, UINT id, HMODULE module) {
    if (!out) return false;
    *out = nullptr;
    if (id == 0) return false;
    if (!module) module = CUIManager::GetInstanceHandle();
    HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(static_cast<WORD>(id)), u"PNG");
    if (!res) return false;
    DWORD size = SizeofResource(module, res);
    HGLOBAL loaded = size ? LoadResource(module, res) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) return false;
    // CreateStreamOnHGlobal wants a movable global block, which resource memory is not, hence the
    // copy.
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!mem) return false;
    void* dst = GlobalLock(mem);
    if (!dst) {
        GlobalFree(mem);
        return false;
    }
    std::memcpy(dst, bytes, size);
    GlobalUnlock(mem);
    IStream* stream = nullptr;
    GpBitmap* first = nullptr;
    // FALSE keeps the block in this function's hands when the stream goes; it is freed at the end.
    if (CreateStreamOnHGlobal(mem, FALSE, &stream) == S_OK && stream) {
        GdipCreateBitmapFromStream(stream, &first);
        stream->Release();
    }
    if (first) {
        UINT w = 0, h = 0;
        PixelFormat format = PixelFormat32bppPARGB;
        GdipGetImageWidth(first, &w);
        GdipGetImageHeight(first, &h);
        GdipGetImagePixelFormat(first, &format);
        GpBitmap* copy = nullptr;
        // GDI+ may return to the stream for pixels as long as the decoded bitmap lives, so the
        // picture is redrawn into a bitmap with its own memory.
        if (GdipCreateBitmapFromScan0(static_cast<INT>(w), static_cast<INT>(h), 0, format, nullptr, &copy) ==
            Ok) {
            GpGraphics* g = nullptr;
            if (GdipGetImageGraphicsContext(copy, &g) == Ok) {
                GdipSetCompositingMode(g, CompositingModeSourceCopy);
                GdipDrawImageRectRectI(g, first, 0, 0, w, h, 0, 0, w, h, UnitPixel, nullptr, nullptr,
                                       nullptr);
                GdipDeleteGraphics(g);
                *out = copy;
            } else {
                // GDI+ gives no graphics for some formats, such as indexed ones; the call then
                // reports failure.
                GdipDisposeImage(copy);
            }
        }
        // Must go before the block is freed, because its stream reads from that block.
        GdipDisposeImage(first);
    }
    GlobalFree(mem);
    return *out != nullptr;
}
