// Inside the drawing layer: the object and DC records behind the handles, and the helpers the
// files of gdi/ share. Not for use outside platform/gdi/.
#pragma once

// Our headers come first: glib defines TRUE and FALSE as macros only when they are not
// macros yet, which leaves the platform's constants intact.
#include "platform/base/error.h"
#include "platform/gdi/gdi.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vesk::gdi {

// ---- objects -------------------------------------------------------------------------------

struct GdiObject {
    explicit GdiObject(DWORD t) : type(t) {}
    virtual ~GdiObject() = default;
    const DWORD type;  // OBJ_*
    bool stock = false;
};

// 32 bpp premultiplied pixels we allocate ourselves; the cairo surface wraps them (a
// bottom-up DIB is wrapped from its last row with a negative stride, so cairo sees the
// picture upright while the bits keep the order the caller asked for).
struct BitmapObj : GdiObject {
    BitmapObj() : GdiObject(OBJ_BITMAP) {}
    ~BitmapObj() override;
    int width = 0;
    int height = 0;
    bool bottom_up = false;
    bool dib = false;
    std::unique_ptr<uint32_t[]> bits;
    cairo_surface_t* surface = nullptr;
    HDC selected_in = nullptr;  // the memory DC holding it, if any
};

struct PenObj : GdiObject {
    PenObj() : GdiObject(OBJ_PEN) {}
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
};

struct BrushObj : GdiObject {
    BrushObj() : GdiObject(OBJ_BRUSH) {}
    ~BrushObj() override;
    UINT style = BS_SOLID;
    COLORREF color = 0;
    cairo_surface_t* pattern = nullptr;  // BS_PATTERN: a private copy of the bitmap
};

struct FontObj : GdiObject {
    FontObj() : GdiObject(OBJ_FONT) {}
    ~FontObj() override;
    LOGFONTW lf{};
    PangoFontDescription* desc = nullptr;
    PangoAttrList* attrs = nullptr;      // underline, strike-out; may be null
    std::optional<TEXTMETRICW> metrics;  // filled at first use
};

struct RegionObj : GdiObject {
    RegionObj() : GdiObject(OBJ_REGION), region(cairo_region_create()) {}
    explicit RegionObj(cairo_region_t* r) : GdiObject(OBJ_REGION), region(r) {}
    ~RegionObj() override { cairo_region_destroy(region); }
    cairo_region_t* region;
};

// Registers an object and answers its new handle.
HGDIOBJ AddObject(std::shared_ptr<GdiObject> obj);
std::shared_ptr<GdiObject> FindObject(HGDIOBJ h);
template <class T>
std::shared_ptr<T> FindAs(HGDIOBJ h, DWORD type) {
    auto obj = FindObject(h);
    if (!obj || obj->type != type) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(obj);
}
HGDIOBJ HandleOf(const GdiObject* obj);  // the handle of a registered object, or null
std::shared_ptr<RegionObj> FindRegion(HRGN h);

std::shared_ptr<BitmapObj> MakeBitmap(int width, int height, bool bottom_up, bool dib);
std::shared_ptr<FontObj> MakeFont(const LOGFONTW& lf);
std::shared_ptr<GdiObject> StockObject(int which);
std::shared_ptr<BitmapObj> StockBitmap();

// ---- device contexts -----------------------------------------------------------------------

enum class DcKind {
    Memory,  // draws into its selected bitmap
    Window,  // a window's client area (GetDC)
    Paint,   // a window's client area within its update rectangle (BeginPaint)
    Screen,  // the screen surface (desktop DC, "DISPLAY")
};

struct DcState {
    std::shared_ptr<BitmapObj> bitmap;
    std::shared_ptr<PenObj> pen;
    std::shared_ptr<BrushObj> brush;
    std::shared_ptr<FontObj> font;
    COLORREF text_color = RGB(0, 0, 0);
    COLORREF bk_color = RGB(255, 255, 255);
    int bk_mode = OPAQUE;
    cairo_region_t* clip = nullptr;  // device coordinates; null: none (owned)
    POINT org{0, 0};
    POINT pos{0, 0};
    DcState() = default;
    DcState(const DcState& o);
    DcState& operator=(const DcState& o);
    ~DcState();
};

struct DcObject {
    ~DcObject();
    DcKind kind = DcKind::Memory;
    HWND hwnd = nullptr;
    std::vector<RECT> paint_rects;  // Paint: the update region (client coordinates)
    bool whole_window = false;      // Window: GetWindowDC (the window rectangle, not the client)
    DcState st;
    std::vector<DcState> saved;

    // The cairo context on the current target, made again when the target changes.
    cairo_t* cr = nullptr;
    cairo_surface_t* cr_target = nullptr;
    const void* cr_pixels = nullptr;
    int cr_w = 0, cr_h = 0;
    bool clip_dirty = true;
    // Target geometry found at the last Prepare.
    int dev_x = 0, dev_y = 0;                  // device (0, 0) in target pixels
    cairo_region_t* effective_clip = nullptr;  // target pixels: bounds, meta and clip region
};

HDC AddDc(std::shared_ptr<DcObject> dc);
std::shared_ptr<DcObject> FindDc(HDC h);
void RemoveDc(HDC h);
// Drops every DC made for a window (its window DC, paints never ended).
void DropWindowDcs(HWND hwnd);
HDC WindowDcOf(HWND hwnd);
void SetWindowDc(HWND hwnd, HDC hdc);

// Makes dc->cr ready to draw in logical coordinates with the clip applied (an empty clip draws
// nothing). Null when the DC has no target: a window that is gone, a surface with no pixels.
cairo_t* Prepare(DcObject& dc);
// The target's cairo surface after Prepare (flushed for direct pixel access).
cairo_surface_t* TargetSurface(DcObject& dc);
// Marks the clip as changed.
inline void ClipChanged(DcObject& dc) {
    dc.clip_dirty = true;
}

// The screen surface the desktop DC draws into and ComposeScreen fills.
Surface& ScreenSurface();

// Per-window state (region, layered attributes).
struct WindowGdiState {
    std::shared_ptr<RegionObj> region;  // window coordinates; null: none
    bool ulw_used = false;              // UpdateLayeredWindow was called
    bool lwa_used = false;              // SetLayeredWindowAttributes was called
    BYTE alpha = 255;
    bool per_pixel_alpha = false;
    bool color_key_on = false;
    COLORREF color_key = 0;
    DWORD lwa_flags = 0;
};
// A copy of the state (default when none); Update changes it in place.
WindowGdiState GetWindowState(HWND hwnd);
void UpdateWindowStateImpl(HWND hwnd, void (*fn)(WindowGdiState&, void*), void* ctx);
template <class F>
void UpdateWindowState(HWND hwnd, F&& change) {
    UpdateWindowStateImpl(
        hwnd, [](WindowGdiState& s, void* c) { (*static_cast<F*>(c))(s); }, &change);
}
void EraseWindowState(HWND hwnd);

// ---- text ----------------------------------------------------------------------------------

// The layer's pango context with the fixed font options (grey anti-aliasing, no hinting, hint
// metrics off) over the layer's own fontconfig configuration.
PangoContext* TextContext();
// The text lock: pango's font map is not safe across threads.
std::unique_lock<std::recursive_mutex> LockText();
const TEXTMETRICW& FontMetrics(FontObj& font);

// A layout of one line of text in the font, from the text engine (hold the text lock while
// using it). attrs may add to the font's own attributes (underline, strike-out).
PangoLayout* LineLayout(FontObj& font, const std::string& utf8, PangoAttrList* extra = nullptr);
// A layout of one line that the caller may change (wrap width, paragraph mode) while it
// holds the text lock; it is not kept, so the next call reshapes it.
PangoLayout* ScratchLayout(FontObj& font, const std::string& utf8, PangoAttrList* extra = nullptr);
// The advance width of the text in pixels, rounded up.
int LineWidth(FontObj& font, const std::string& utf8);
// Draws one line with its cell's top left at logical (x, y), the GDI way, in the DC's clip and, when
// given, within extra_clip (logical coordinates). underline_from/to: a byte range of utf8 to
// underline (the '&' prefix), none when from < 0.
void DrawTextRun(DcObject& dc, cairo_t* cr, FontObj& font, const std::string& utf8, int x, int y,
                 COLORREF color, const RECT* extra_clip, int underline_from = -1, int underline_to = -1);

// UTF-16 to UTF-8; false (ERROR_NO_UNICODE_TRANSLATION) for a lone surrogate.
bool ToUtf8(const WCHAR* text, int count, std::string* out);

// ---- pixels --------------------------------------------------------------------------------

inline void SetSourceColor(cairo_t* cr, COLORREF c) {
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}
// GDI writes colour and leaves the alpha byte at 0, as a 32 bpp bitmap holds it where GDI
// drew (windows that are not layered show opaque; layered ones blend these pixels as
// premultiplied, as on Windows). After an operation drew, this clears the alpha of the
// pixels of a logical rectangle within the DC's clip (a prepared DC).
void ClearAlphaLogical(DcObject& dc, const RECT& rc);
// The same for a rectangle in target pixels (not clipped further).
void ClearAlphaTarget(DcObject& dc, const cairo_rectangle_int_t& rc);
// Fill of a rectangle in logical coordinates with the colour (clip applies), the GDI way.
void FillLogical(DcObject& dc, cairo_t* cr, const RECT& rc, COLORREF color);
// A cairo image surface over a Surface's pixels (ARGB32, or RGB24 to read them as opaque).
cairo_surface_t* WrapSurface(const Surface& s, bool opaque);

}  // namespace vesk::gdi
