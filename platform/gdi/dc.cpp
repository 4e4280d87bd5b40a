// Device contexts: making them, their state, saving and restoring it, clipping, and finding the
// pixels a DC draws into.
#include <algorithm>
#include <cstring>

#include "platform/gdi/internal.h"

namespace vesk::gdi {
namespace {

// The clip region of a DC without one, for combining: larger than any target.
constexpr int kEverywhere = 1 << 28;

// Without a window system: a 1920 x 1080 screen at scale 1.0.
constexpr SIZE kDefaultScreen{1920, 1080};
constexpr int kDefaultDpi = 96;

// Sets the stock pen, brush and font, which drawing code then dereferences without a null check.
// The casts are unchecked, so each stock index must yield an object of that class. The bitmap
// stays empty; CreateCompatibleDC adds one.
void InitState(DcState& st) {
    st.pen = std::static_pointer_cast<PenObj>(StockObject(BLACK_PEN));
    st.brush = std::static_pointer_cast<BrushObj>(StockObject(WHITE_BRUSH));
    st.font = std::static_pointer_cast<FontObj>(StockObject(SYSTEM_FONT));
}

int RegionKind(const cairo_region_t* r) {
    if (!r || cairo_region_is_empty(r)) return NULLREGION;
    return cairo_region_num_rectangles(r) == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Puts bmp into dc as its bitmap and keeps the "selected in" marks right.
void SwapBitmap(DcObject& dc, HDC hdc, std::shared_ptr<BitmapObj> bmp) {
    // The old bitmap's mark goes first, so that selecting the same bitmap again ends with its mark
    // set. Stock bitmaps stay unmarked because several DCs may hold one at once.
    if (dc.st.bitmap && !dc.st.bitmap->stock) dc.st.bitmap->selected_in = nullptr;
    dc.st.bitmap = std::move(bmp);
    if (dc.st.bitmap && !dc.st.bitmap->stock) dc.st.bitmap->selected_in = hdc;
}

// Forgets the context together with the pixel address and size that identify its target, so that
// the next Prepare builds a new one. The effective clip stays: Prepare sets clip_dirty when it
// makes a context and then replaces it.
void DropContext(DcObject& dc) {
    if (dc.cr) cairo_destroy(dc.cr);
    if (dc.cr_target) cairo_surface_destroy(dc.cr_target);
    dc.cr = nullptr;
    dc.cr_target = nullptr;
    dc.cr_pixels = nullptr;
    dc.cr_w = dc.cr_h = 0;
}

// Where a window DC may draw, in target pixels: the client area (the window rectangle for
// GetWindowDC) within what the window system leaves visible, the window region, and for a
// paint the update region. A window that shows the pixels of UpdateLayeredWindow takes no
// drawing. Sets the device origin.
cairo_region_t* WindowClip(const DcObject& dc, const PaintTarget& pt, bool layered, int* dev_x, int* dev_y) {
    // The offsets are set before any return, so the caller has a device origin even when the
    // region is empty. The caller owns the result; an empty region means that nothing may be
    // drawn, while a null one in Prepare means the whole target.
    const RECT& area = dc.whole_window ? pt.window : pt.client;
    *dev_x = area.left;
    *dev_y = area.top;
    cairo_rectangle_int_t box{area.left, area.top, area.right - area.left, area.bottom - area.top};
    cairo_region_t* meta = cairo_region_create_rectangle(&box);
    if (pt.visible_set) {
        cairo_rectangle_int_t vis{pt.visible.left, pt.visible.top, pt.visible.right - pt.visible.left,
                                  pt.visible.bottom - pt.visible.top};
        cairo_region_intersect_rectangle(meta, &vis);
    }
    for (const RECT& c : pt.cut) {
        cairo_rectangle_int_t r{c.left, c.top, c.right - c.left, c.bottom - c.top};
        cairo_region_subtract_rectangle(meta, &r);
    }
    WindowGdiState ws = GetWindowState(dc.hwnd);
    // A window that shows UpdateLayeredWindow's pixels, and its children, take no drawing.
    const bool ulw_shown = pt.top_level && pt.top_level != dc.hwnd
                               ? layered && GetWindowState(pt.top_level).ulw_used
                               : layered && ws.ulw_used;
    // For a child window the top-level window's state decides, otherwise the window's own. The
    // window must also be layered, so one that has given up that style takes drawing again even
    // with ulw_used set.
    if (ulw_shown) {
        cairo_region_destroy(meta);
        return cairo_region_create();
    }
    if (ws.region) {
        // The window region counts from the window's corner, so it moves by pt.window even in a
        // client DC. A copy is moved because the region belongs to the window's state. With the
        // window at (100, 50), region pixel (5, 5) becomes target pixel (105, 55).
        cairo_region_t* r = cairo_region_copy(ws.region->region);
        cairo_region_translate(r, pt.window.left, pt.window.top);
        cairo_region_intersect(meta, r);
        cairo_region_destroy(r);
    }
    // Update rectangles are in client coordinates, so they move by pt.client. Without any
    // rectangles the union is empty and the paint DC draws nothing.
    if (dc.kind == DcKind::Paint) {
        cairo_region_t* upd = cairo_region_create();
        for (const RECT& u : dc.paint_rects) {
            cairo_rectangle_int_t r{u.left + pt.client.left, u.top + pt.client.top, u.right - u.left,
                                    u.bottom - u.top};
            cairo_region_union_rectangle(upd, &r);
        }
        cairo_region_intersect(meta, upd);
        cairo_region_destroy(upd);
    }
    return meta;
}

}  // namespace

DcObject::~DcObject() {
    DropContext(*this);
    if (effective_clip) cairo_region_destroy(effective_clip);
}

// The size is taken on first use and kept while the surface is not empty, so a later change of the
// window link's screen size is not followed here. Without a link at that moment the default size
// stays.
Surface& ScreenSurface() {
    static Surface* screen = new Surface;  // lives to the process end
    if (screen->empty()) {
        SIZE size = kDefaultScreen;
        if (WindowLink* link = GetWindowLink()) size = link->ScreenSize();
        screen->Resize(size.cx, size.cy);
    }
    return *screen;
}

// Copies nothing: the cairo surface points into the given Surface's pixels, which must stay
// allocated and keep their size while the wrapper is used. RGB24 makes cairo ignore the alpha
// byte; ARGB32 reads it as premultiplied.
cairo_surface_t* WrapSurface(const Surface& s, bool opaque) {
    return cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(s.data())),
        opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, s.width(), s.height(), s.stride());
}

// Looks up the target's pixels on each call, because a window's surface or the selected bitmap may
// have changed, and makes a new cairo context when the address or size differs. Then it settles
// clip, matrix and operator. Code that uses dev_x, dev_y or effective_clip must have called this
// first with success; null means there is nothing to draw into.
cairo_t* Prepare(DcObject& dc) {
    cairo_surface_t* target = nullptr;  // borrowed (bitmaps) or made here (surfaces)
    const void* pixels = nullptr;
    int w = 0, h = 0;
    cairo_region_t* meta = nullptr;  // target pixels; null: the whole target
    int dev_x = 0, dev_y = 0;
    Surface* surface = nullptr;

    switch (dc.kind) {
        case DcKind::Memory:
            if (!dc.st.bitmap) return nullptr;
            target = dc.st.bitmap->surface;
            pixels = dc.st.bitmap->bits.get();
            w = dc.st.bitmap->width;
            h = dc.st.bitmap->height;
            break;
        case DcKind::Screen:
            surface = &ScreenSurface();
            break;
        case DcKind::Window:
        case DcKind::Paint: {
            WindowLink* link = GetWindowLink();
            PaintTarget pt;
            if (!link || !link->GetPaintTarget(dc.hwnd, &pt) || !pt.surface) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            surface = pt.surface;
            meta = WindowClip(dc, pt, link->IsLayered(pt.top_level ? pt.top_level : dc.hwnd), &dev_x, &dev_y);
            break;
        }
    }
    if (surface) {
        if (surface->empty()) {
            if (meta) cairo_region_destroy(meta);
            return nullptr;
        }
        pixels = surface->data();
        w = surface->width();
        h = surface->height();
    }

    // Address and size together identify the target. A surface resized at the same address still
    // needs a new wrapper, since the old one holds the former width, height and stride.
    bool same_target = dc.cr && dc.cr_pixels == pixels && dc.cr_w == w && dc.cr_h == h;
    if (!same_target) {
        DropContext(dc);
        if (surface) {
            dc.cr_target = WrapSurface(*surface, false);
        } else {
            dc.cr_target = cairo_surface_reference(target);
        }
        dc.cr = cairo_create(dc.cr_target);
        cairo_set_antialias(dc.cr, CAIRO_ANTIALIAS_NONE);
        dc.cr_pixels = pixels;
        dc.cr_w = w;
        dc.cr_h = h;
        // A new context has no clip yet, so the cached region must not pass for one already
        // applied to it.
        dc.clip_dirty = true;
    }

    // Windows do not take this shortcut, as WindowClip gives them a region on each call: their
    // visible part can change without the DC being touched. The origin is applied again because
    // SetWindowOrgEx stores it without marking the clip dirty.
    if (!meta && !dc.clip_dirty && dc.effective_clip) {
        // A bitmap or the screen: the clip changes only through the DC (clip_dirty).
        cairo_identity_matrix(dc.cr);
        cairo_translate(dc.cr, -dc.st.org.x, -dc.st.org.y);
        cairo_set_operator(dc.cr, CAIRO_OPERATOR_OVER);
        dc.dev_x = dc.dev_y = 0;
        return dc.cr;
    }
    // The clip in target pixels: the target, the window's meta region, the DC's clip region.
    cairo_rectangle_int_t bounds{0, 0, w, h};
    cairo_region_t* eff = cairo_region_create_rectangle(&bounds);
    if (meta) {
        cairo_region_intersect(eff, meta);
        cairo_region_destroy(meta);
    }
    if (dc.st.clip) {
        // The DC's clip region stays in device coordinates and a copy is moved by the device
        // offset, so the same clip follows a window that moves within its surface.
        cairo_region_t* c = cairo_region_copy(dc.st.clip);
        cairo_region_translate(c, dev_x, dev_y);
        cairo_region_intersect(eff, c);
        cairo_region_destroy(c);
    }
    if (dc.clip_dirty || !dc.effective_clip || !cairo_region_equal(eff, dc.effective_clip)) {
        // The clip rectangles are in target pixels, so the matrix must be the identity while they
        // are added; the origin translation comes afterwards. The reset is needed because
        // cairo_clip can only narrow the clip already there.
        cairo_identity_matrix(dc.cr);
        cairo_reset_clip(dc.cr);
        cairo_region_t* whole = cairo_region_create_rectangle(&bounds);
        if (!cairo_region_equal(eff, whole)) {
            // (No clip at all when everything may be drawn: cairo draws faster without one.)
            int n = cairo_region_num_rectangles(eff);
            if (n == 0) cairo_rectangle(dc.cr, 0, 0, 0, 0);
            for (int i = 0; i < n; ++i) {
                cairo_rectangle_int_t r;
                cairo_region_get_rectangle(eff, i, &r);
                cairo_rectangle(dc.cr, r.x, r.y, r.width, r.height);
            }
            cairo_clip(dc.cr);
        }
        cairo_region_destroy(whole);
        if (dc.effective_clip) cairo_region_destroy(dc.effective_clip);
        dc.effective_clip = eff;
        dc.clip_dirty = false;
    } else {
        cairo_region_destroy(eff);
    }
    dc.dev_x = dev_x;
    dc.dev_y = dev_y;
    cairo_identity_matrix(dc.cr);
    // Logical to target pixels: with dev_x 100 and an origin of 30, logical x 35 lands at 100 - 30
    // + 35 = 105.
    cairo_translate(dc.cr, dev_x - dc.st.org.x, dev_y - dc.st.org.y);
    cairo_set_operator(dc.cr, CAIRO_OPERATOR_OVER);
    return dc.cr;
}

// Flushes so that code reading the image data directly sees what cairo has drawn; code that writes
// there must mark the surface dirty afterwards. The surface is borrowed from the DC, so whoever
// needs it beyond the next Prepare takes a reference.
cairo_surface_t* TargetSurface(DcObject& dc) {
    if (!dc.cr_target) return nullptr;
    cairo_surface_flush(dc.cr_target);
    return dc.cr_target;
}

}  // namespace vesk::gdi

using namespace vesk::gdi;

HDC CreateCompatibleDC(HDC) {
    auto dc = std::make_shared<DcObject>();
    dc->kind = DcKind::Memory;
    InitState(dc->st);
    dc->st.bitmap = StockBitmap();
    return AddDc(dc);
}

HDC CreateDCW(const WCHAR* driver, const WCHAR* device, const WCHAR*, const void*) {
    const WCHAR* name = driver ? driver : device;
    static const char16_t kDisplay[] = u"DISPLAY";
    if (!name || std::u16string_view(name) != std::u16string_view(kDisplay)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto dc = std::make_shared<DcObject>();
    dc->kind = DcKind::Screen;
    InitState(dc->st);
    return AddDc(dc);
}

BOOL DeleteDC(HDC hdc) {
    auto dc = FindDc(hdc);
    if (!dc) return FALSE;
    if (dc->kind == DcKind::Window || dc->kind == DcKind::Paint) {
        // Window DCs go with ReleaseDC/EndPaint and the window.
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Clears the bitmap's selected_in mark; otherwise it would still count as selected into this
    // DC and SelectObject would refuse it elsewhere.
    SwapBitmap(*dc, hdc, nullptr);
    RemoveDc(hdc);
    return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
    if (!FindDc(hdc)) return 0;
    switch (index) {
        case BITSPIXEL: {
            WindowLink* link = GetWindowLink();
            return link ? link->ScreenBitsPerPixel() : 32;
        }
        case PLANES:
            return 1;
        case LOGPIXELSX:
        case LOGPIXELSY: {
            WindowLink* link = GetWindowLink();
            int dpi = link ? link->ScreenDpi() : 0;
            return dpi > 0 ? dpi : kDefaultDpi;
        }
        case HORZRES:
            return ScreenSurface().width();
        case VERTRES:
            return ScreenSurface().height();
        default:
            return 0;
    }
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
    auto dc = FindDc(hdc);
    auto o = FindObject(obj);
    if (!dc || !o) return nullptr;
    switch (o->type) {
        case OBJ_PEN: {
            HGDIOBJ old = HandleOf(dc->st.pen.get());
            dc->st.pen = std::static_pointer_cast<PenObj>(o);
            return old;
        }
        case OBJ_BRUSH: {
            HGDIOBJ old = HandleOf(dc->st.brush.get());
            dc->st.brush = std::static_pointer_cast<BrushObj>(o);
            return old;
        }
        case OBJ_FONT: {
            HGDIOBJ old = HandleOf(dc->st.font.get());
            dc->st.font = std::static_pointer_cast<FontObj>(o);
            return old;
        }
        case OBJ_BITMAP: {
            auto bmp = std::static_pointer_cast<BitmapObj>(o);
            if (dc->kind != DcKind::Memory || (bmp->selected_in && bmp->selected_in != hdc)) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
            HGDIOBJ old = HandleOf(dc->st.bitmap.get());
            SwapBitmap(*dc, hdc, bmp);
            ClipChanged(*dc);
            return old;
        }
        case OBJ_REGION: {
            int kind = SelectClipRgn(hdc, static_cast<HRGN>(obj));
            return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(kind));
        }
        default:
            return nullptr;
    }
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
    auto dc = FindDc(hdc);
    if (!dc) return nullptr;
    switch (type) {
        case OBJ_PEN:
            return HandleOf(dc->st.pen.get());
        case OBJ_BRUSH:
            return HandleOf(dc->st.brush.get());
        case OBJ_FONT:
            return HandleOf(dc->st.font.get());
        case OBJ_BITMAP:
            return HandleOf(dc->st.bitmap.get());
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    auto dc = FindDc(hdc);
    if (!dc) return CLR_INVALID;
    COLORREF old = dc->st.text_color;
    dc->st.text_color = color & 0xFFFFFF;
    return old;
}

COLORREF GetTextColor(HDC hdc) {
    auto dc = FindDc(hdc);
    return dc ? dc->st.text_color : CLR_INVALID;
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
    auto dc = FindDc(hdc);
    if (!dc) return CLR_INVALID;
    COLORREF old = dc->st.bk_color;
    dc->st.bk_color = color & 0xFFFFFF;
    return old;
}

COLORREF GetBkColor(HDC hdc) {
    auto dc = FindDc(hdc);
    return dc ? dc->st.bk_color : CLR_INVALID;
}

int SetBkMode(HDC hdc, int mode) {
    auto dc = FindDc(hdc);
    if (!dc) return 0;
    if (mode != TRANSPARENT && mode != OPAQUE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int old = dc->st.bk_mode;
    dc->st.bk_mode = mode;
    return old;
}

int GetBkMode(HDC hdc) {
    auto dc = FindDc(hdc);
    return dc ? dc->st.bk_mode : 0;
}

int SaveDC(HDC hdc) {
    auto dc = FindDc(hdc);
    if (!dc) return 0;
    dc->saved.push_back(dc->st);
    return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int saved) {
    auto dc = FindDc(hdc);
    if (!dc) return FALSE;
    int levels = static_cast<int>(dc->saved.size());
    // Levels count from 1. With three saves, -1 gives 3 + 1 - 1 = 3, the latest, and -3 gives 1;
    // -4 gives 0 and is refused below.
    int level = saved < 0 ? levels + 1 + saved : saved;
    if (saved == 0 || level < 1 || level > levels) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Copied out first, because the resize drops this entry along with the later ones. Restoring
    // level 2 of 3 leaves one saved state, so the next SaveDC answers 2.
    DcState st = dc->saved[static_cast<size_t>(level - 1)];
    dc->saved.resize(static_cast<size_t>(level - 1));
    auto bmp = st.bitmap;
    // The bitmaps change through SwapBitmap and not with the rest of the state: the current one
    // loses its mark before the state is overwritten, and the restored one gains its mark
    // afterwards.
    SwapBitmap(*dc, hdc, nullptr);
    dc->st = std::move(st);
    dc->st.bitmap = nullptr;
    SwapBitmap(*dc, hdc, bmp);
    ClipChanged(*dc);
    return TRUE;
}

BOOL SetWindowOrgEx(HDC hdc, int x, int y, POINT* old) {
    auto dc = FindDc(hdc);
    if (!dc) return FALSE;
    if (old) *old = dc->st.org;
    dc->st.org = POINT{x, y};
    return TRUE;
}

BOOL GetWindowOrgEx(HDC hdc, POINT* out) {
    auto dc = FindDc(hdc);
    if (!dc || !out) return FALSE;
    *out = dc->st.org;
    return TRUE;
}

BOOL MoveToEx(HDC hdc, int x, int y, POINT* old) {
    auto dc = FindDc(hdc);
    if (!dc) return FALSE;
    if (old) *old = dc->st.pos;
    dc->st.pos = POINT{x, y};
    return TRUE;
}

int GetClipBox(HDC hdc, RECT* out) {
    auto dc = FindDc(hdc);
    if (!dc || !out) return ERROR;
    if (!Prepare(*dc)) {
        *out = RECT{0, 0, 0, 0};
        return ERROR;
    }
    cairo_rectangle_int_t e;
    cairo_region_get_extents(dc->effective_clip, &e);
    if (cairo_region_is_empty(dc->effective_clip)) {
        *out = RECT{0, 0, 0, 0};
        return NULLREGION;
    }
    // The inverse of Prepare's translation. A clip starting at target x 105, with dev_x 100 and an
    // origin of 30, is answered as 105 + 30 - 100 = 35.
    int dx = dc->st.org.x - dc->dev_x, dy = dc->st.org.y - dc->dev_y;
    *out = RECT{e.x + dx, e.y + dy, e.x + e.width + dx, e.y + e.height + dy};
    return RegionKind(dc->effective_clip);
}

int SelectClipRgn(HDC hdc, HRGN rgn) {
    return ExtSelectClipRgn(hdc, rgn, RGN_COPY);
}

int ExtSelectClipRgn(HDC hdc, HRGN rgn, int mode) {
    auto dc = FindDc(hdc);
    if (!dc) return ERROR;
    if (mode < RGN_AND || mode > RGN_COPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR;
    }
    std::shared_ptr<RegionObj> r;
    if (rgn) {
        r = FindRegion(rgn);
        if (!r) return ERROR;
    } else if (mode != RGN_COPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR;
    }
    cairo_region_t* next = nullptr;
    if (mode == RGN_COPY) {
        next = r ? cairo_region_copy(r->region) : nullptr;
    } else {
        cairo_rectangle_int_t all{-kEverywhere, -kEverywhere, 2 * kEverywhere, 2 * kEverywhere};
        // A DC without a clip region counts as unclipped, so combining starts from a rectangle
        // larger than any target. RGN_DIFF then yields everything outside the region.
        next = dc->st.clip ? cairo_region_copy(dc->st.clip) : cairo_region_create_rectangle(&all);
        switch (mode) {
            case RGN_AND:
                cairo_region_intersect(next, r->region);
                break;
            case RGN_OR:
                cairo_region_union(next, r->region);
                break;
            case RGN_XOR:
                cairo_region_xor(next, r->region);
                break;
            case RGN_DIFF:
                cairo_region_subtract(next, r->region);
                break;
        }
    }
    if (dc->st.clip) cairo_region_destroy(dc->st.clip);
    dc->st.clip = next;
    ClipChanged(*dc);
    // Without a clip region nothing is cut away, hence SIMPLEREGION; RegionKind would take the
    // null for an empty region.
    if (!next) return SIMPLEREGION;
    return RegionKind(next);
}

int GetClipRgn(HDC hdc, HRGN rgn) {
    auto dc = FindDc(hdc);
    auto r = FindRegion(rgn);
    if (!dc || !r) return -1;
    if (!dc->st.clip) return 0;
    cairo_region_destroy(r->region);
    r->region = cairo_region_copy(dc->st.clip);
    return 1;
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
    auto dc = FindDc(hdc);
    if (!dc) return ERROR;
    // Logical edges become device ones by taking off the origin: with origin 30, left 50 and right
    // 90 give x 20 and width 40. A reversed rectangle gets width or height 0 and so empties the
    // clip.
    cairo_rectangle_int_t rc{left - dc->st.org.x, top - dc->st.org.y, std::max(0, right - left),
                             std::max(0, bottom - top)};
    cairo_rectangle_int_t all{-kEverywhere, -kEverywhere, 2 * kEverywhere, 2 * kEverywhere};
    if (!dc->st.clip) dc->st.clip = cairo_region_create_rectangle(&all);
    cairo_region_intersect_rectangle(dc->st.clip, &rc);
    ClipChanged(*dc);
    return RegionKind(dc->st.clip);
}
