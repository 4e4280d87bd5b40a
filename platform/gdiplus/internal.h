// The layer's own objects behind the flat GDI+ handles. Only the files of this folder (and
// the GDI work, for the device-context path) include this.
#pragma once

// The layer's headers come before glib's (through pango), which defines TRUE and FALSE
// as macros.
#include "platform/gdi/surface.h"
#include "platform/gdiplus/gdiplus.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>
#include <vector>

namespace vesk::gdiplus {

// A bitmap is a premultiplied ARGB32 cairo surface; format is what the picture reports
// (24bppRGB keeps alpha 255 in every pixel; 32bppARGB is converted at LockBits/GetPixel).
struct Bitmap final : GpBitmap {
    ~Bitmap() override;
    cairo_surface_t* surface = nullptr;
    PixelFormat format = PixelFormat32bppARGB;
    int width = 0;
    int height = 0;
    // The open LockBits, if any: its area, mode and the caller-visible copy.
    bool locked = false;
    GpRect lockRect{};
    UINT lockFlags = 0;
    PixelFormat lockFormat = 0;
    std::vector<uint8_t> lockBuffer;
    uint8_t* lockScan0 = nullptr;
    INT lockStride = 0;
    // For a 32bppRGB bitmap made from GDI pixels: the fourth byte of each pixel as GDI left
    // it. Drawing ignores it; a lock in 32bppRGB hands it back, as callers that recover an
    // icon's alpha expect. Dropped once the bitmap is drawn on or written.
    std::vector<uint8_t> keptAlpha;
};

inline Bitmap* AsBitmap(GpImage* image) {
    return static_cast<Bitmap*>(image);
}

// Takes a surface (ARGB32 premultiplied) into a new bitmap; nullptr without memory.
Bitmap* NewBitmap(cairo_surface_t* surface, PixelFormat format);

// Premultiplied ARGB32 pixels somewhere else (a GDI surface or bitmap), rows top to bottom.
struct PixelRows {
    const uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes
    uint32_t at(int x, int y) const {
        return reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride)[x];
    }
};

// A copy of an area of GDI pixels as a new bitmap. With PixelFormat32bppRGB (what a bitmap
// made from an HBITMAP reports) every pixel is drawn opaque and the alpha bytes are kept
// for a lock in that format; with PixelFormat32bppPARGB the alpha is kept. InvalidParameter
// for an area outside the pixels.
Status NewBitmapFromPixels(const PixelRows& pixels, int x, int y, int width, int height, PixelFormat format,
                           GpBitmap** bitmap);
Status NewBitmapFromSurface(const vesk::gdi::Surface& surface, int x, int y, int width, int height,
                            PixelFormat format, GpBitmap** bitmap);

// A new top-down 32-bit DIB section of the size and its pixels (zeroed); null with GDI's
// last error.
HBITMAP NewTopDownDib(int width, int height, uint32_t** bits);

// Texture, gradient and solid brushes all become a cairo source.
struct SolidBrush final : GpSolidFill {
    ARGB color = 0;
};

struct TextureBrush final : GpTexture {
    ~TextureBrush() override;
    cairo_surface_t* tile = nullptr;  // the source area, already doubled for one-way flips
    WrapMode wrap = WrapModeTile;
    cairo_matrix_t transform;  // brush space to world space
};

struct GradientBrush final : GpLineGradient {
    GpPointF from{}, to{};
    ARGB color1 = 0, color2 = 0;
    WrapMode wrap = WrapModeTile;
};

// A new cairo pattern for the brush (the caller destroys it); nullptr for no brush.
cairo_pattern_t* MakePattern(const GpBrush* brush);

struct ImageAttributesData {
    bool wrapSet = false;
    WrapMode wrap = WrapModeClamp;
    bool matrixSet = false;
    ColorMatrix matrix{};
};

// Applies a colour matrix to the area of a surface; answers a new surface of the area's
// size (the caller destroys it), nullptr without memory.
cairo_surface_t* ApplyColorMatrix(cairo_surface_t* source, int x, int y, int w, int h, const ColorMatrix& m);
// Answers the alpha factor when the matrix only scales alpha (else a negative value).
double AlphaOnlyFactor(const ColorMatrix& m);
// A surface that repeats the given area with the wrap mode's flips built in: the area
// itself for Tile and TileFlipXY (cairo reflects both ways), doubled across for TileFlipX,
// down for TileFlipY.
cairo_surface_t* MakeTile(cairo_surface_t* source, int x, int y, int w, int h, WrapMode wrap);
cairo_extend_t ExtendFor(WrapMode wrap);

// One layer of the clip: polygons in device space, filled even-odd. The clip is the
// intersection of its layers; no layers: no clip.
struct ClipLayer {
    std::vector<std::vector<GpPointF>> polygons;
};

struct SavedState {
    cairo_matrix_t world;
    std::vector<ClipLayer> clip;
    CompositingMode compositing;
    CompositingQuality compositingQuality;
    SmoothingMode smoothing;
    PixelOffsetMode pixelOffset;
    InterpolationMode interpolation;
    TextRenderingHint textHint;
};

}  // namespace vesk::gdiplus

// A Graphics draws on a cairo surface: a bitmap's, or a GDI surface at an origin.
struct GpGraphics {
    ~GpGraphics();
    cairo_t* cr = nullptr;
    cairo_surface_t* target = nullptr;
    cairo_matrix_t base;   // device origin (the GDI surface's origin)
    cairo_matrix_t world;  // the world transform
    std::vector<vesk::gdiplus::ClipLayer> clip;
    CompositingMode compositing = CompositingModeSourceOver;
    CompositingQuality compositingQuality = CompositingQualityDefault;
    SmoothingMode smoothing = SmoothingModeNone;
    PixelOffsetMode pixelOffset = PixelOffsetModeNone;
    InterpolationMode interpolation = InterpolationModeBilinear;
    TextRenderingHint textHint = TextRenderingHintSystemDefault;
    std::vector<vesk::gdiplus::SavedState> saved;
    // A graphics on a DC: the DC's clip when the graphics was made (target pixels, owned);
    // every clip of the graphics lies within it. Null: the whole target.
    cairo_region_t* baseClip = nullptr;
    GpBitmap* bitmap = nullptr;  // the bitmap drawn on, if any (kept from LockBits meanwhile)

    // Sets the cairo state for a fill or a stroke: world transform (with the pixel offset
    // for shapes), operator, antialiasing.
    void PrepareShapes();
    // The device offset shapes get from the pixel-offset mode.
    double ShapeOffset() const {
        return pixelOffset == PixelOffsetModeHalf || pixelOffset == PixelOffsetModeHighQuality ? 0.0 : 0.5;
    }
    void PrepareImages();
    void ApplyClip();
};

struct GpImageAttributes {
    vesk::gdiplus::ImageAttributesData data;
};

struct GpPen {
    ARGB color = 0xFF000000u;
    REAL width = 1;
    LineJoin join = LineJoinMiter;
};

struct GpPath {
    FillMode fillMode = FillModeAlternate;
    std::vector<cairo_path_data_t> data;  // cairo path elements, in world units
};

struct GpFontFamily {
    std::string name;  // UTF-8, as fontconfig knows it
};

struct GpFont {
    std::string family;
    REAL emSize = 12;  // as given
    REAL pixels = 12;  // the em size in device pixels
    INT style = FontStyleRegular;
    Unit unit = UnitPixel;
};

struct GpStringFormat {
    INT flags = 0;
    StringAlignment align = StringAlignmentNear;
    StringAlignment lineAlign = StringAlignmentNear;
    StringTrimming trimming = StringTrimmingCharacter;
    INT hotkeyPrefix = HotkeyPrefixNone;
};

namespace vesk::gdiplus {

// A Graphics on a GDI surface whose pixel (0, 0) is at originX, originY of the surface;
// the surface outlives the graphics. This is what GdipCreateFromHDC will use.
GpGraphics* NewGraphicsOnSurface(vesk::gdi::Surface& surface, int originX, int originY);

// A text laid out with a font and a format in a layout rectangle, ready to draw at (x, y)
// in world units, or to turn into a path.
struct TextLayout {
    ~TextLayout();
    PangoLayout* layout = nullptr;
    double x = 0, y = 0;           // where the layout's top-left goes
    double width = 0, height = 0;  // the extent of the text as laid out
    int lines = 0;
    int unitsFitted = 0;  // UTF-16 units of the text that are shown
    bool clip = false;    // drawing is clipped to the layout rectangle
};
// Lays out on the context of cr (its font options); false for bad arguments.
bool LayOutText(cairo_t* cr, const WCHAR* text, INT length, const GpFont& font, const GpRectF& rect,
                const GpStringFormat* format, TextLayout& out);

// Sets the cairo path of cr to a GpPath (identity-free: in the current user space).
void AppendPath(cairo_t* cr, const GpPath& path);

}  // namespace vesk::gdiplus
