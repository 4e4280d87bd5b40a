// The handle table and the drawing objects: bitmaps, pens, brushes, fonts, stock objects.
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/gdi/internal.h"

namespace vesk::gdi {
namespace {

// One mutex guards every map here, and it is not recursive, so code that holds it must not call
// the functions below that lock it again. Objects and DCs draw their handles from one counter, so
// a value never names both. The table holds one shared reference to each entry; a caller that
// looked an entry up holds another and can go on using it after the lock is released or the handle
// is removed.
struct HandleTable {
    std::mutex mu;
    // Handles are multiples of 16 counted up from here and never reused.
    uintptr_t next = 0x10000;
    std::unordered_map<uintptr_t, std::shared_ptr<GdiObject>> objects;
    // The reverse of objects, keyed by address. Both maps must gain and lose an entry together: a
    // stale address could later match a new object allocated in the same place.
    std::unordered_map<const GdiObject*, uintptr_t> handles;
    std::unordered_map<uintptr_t, std::shared_ptr<DcObject>> dcs;
    std::unordered_map<HWND, HDC> window_dcs;
    // An entry appears at a window's first update; a window without one has the default state.
    std::unordered_map<HWND, WindowGdiState> windows;
    // Indexed by the stock number and filled at first request, so DC_PEN has to stay the highest
    // number.
    std::shared_ptr<GdiObject> stock[DC_PEN + 1];
    std::shared_ptr<BitmapObj> stock_bitmap;

    // Call with mu held, since the counter is a plain integer. It steps before answering, so the
    // first handle is 0x10010.
    uintptr_t NewHandle() {
        next += 16;
        return next;
    }
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // lives to the process end
    return *table;
}

}  // namespace

// The surface only wraps bits. This body runs before the members are destroyed, so cairo lets go
// of the pixels before they are freed.
BitmapObj::~BitmapObj() {
    if (surface) cairo_surface_destroy(surface);
}

BrushObj::~BrushObj() {
    if (pattern) cairo_surface_destroy(pattern);
}

FontObj::~FontObj() {
    if (desc) pango_font_description_free(desc);
    if (attrs) pango_attr_list_unref(attrs);
}

// The drawing objects are shared with the source state, but the clip is copied, because each state
// destroys its own region.
DcState::DcState(const DcState& o)
    : bitmap(o.bitmap),
      pen(o.pen),
      brush(o.brush),
      font(o.font),
      text_color(o.text_color),
      bk_color(o.bk_color),
      bk_mode(o.bk_mode),
      clip(o.clip ? cairo_region_copy(o.clip) : nullptr),
      org(o.org),
      pos(o.pos) {}

// The swap hands the old clip and references to the local copy, whose destructor releases them on
// return.
DcState& DcState::operator=(const DcState& o) {
    if (this == &o) return *this;
    DcState copy(o);
    std::swap(bitmap, copy.bitmap);
    std::swap(pen, copy.pen);
    std::swap(brush, copy.brush);
    std::swap(font, copy.font);
    std::swap(clip, copy.clip);
    text_color = o.text_color;
    bk_color = o.bk_color;
    bk_mode = o.bk_mode;
    org = o.org;
    pos = o.pos;
    return *this;
}

DcState::~DcState() {
    if (clip) cairo_region_destroy(clip);
}

HGDIOBJ AddObject(std::shared_ptr<GdiObject> obj) {
    auto& t = Table();
    std::lock_guard lock(t.mu);
    uintptr_t h = t.NewHandle();
    // The address is read before obj is moved from on the next line; afterwards obj is null.
    t.handles[obj.get()] = h;
    t.objects[h] = std::move(obj);
    return reinterpret_cast<HGDIOBJ>(h);
}

std::shared_ptr<GdiObject> FindObject(HGDIOBJ h) {
    auto& t = Table();
    std::lock_guard lock(t.mu);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

// Answers null without setting an error. That is also the answer for an object that was deleted
// while a DC still holds it, as DeleteObject erases its entry.
HGDIOBJ HandleOf(const GdiObject* obj) {
    if (!obj) return nullptr;
    auto& t = Table();
    std::lock_guard lock(t.mu);
    auto it = t.handles.find(obj);
    return it == t.handles.end() ? nullptr : reinterpret_cast<HGDIOBJ>(it->second);
}

std::shared_ptr<RegionObj> FindRegion(HRGN h) {
    return FindAs<RegionObj>(h, OBJ_REGION);
}

HDC AddDc(std::shared_ptr<DcObject> dc) {
    auto& t = Table();
    std::lock_guard lock(t.mu);
    uintptr_t h = t.NewHandle();
    t.dcs[h] = std::move(dc);
    return reinterpret_cast<HDC>(h);
}

std::shared_ptr<DcObject> FindDc(HDC h) {
    auto& t = Table();
    std::lock_guard lock(t.mu);
    auto it = t.dcs.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.dcs.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

// An unknown handle is ignored. Locals are destroyed in reverse order, so the DC, declared ahead
// of the guard, goes only after the mutex is free.
void RemoveDc(HDC h) {
    std::shared_ptr<DcObject> gone;  // released outside the lock
    auto& t = Table();
    std::lock_guard lock(t.mu);
    auto it = t.dcs.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.dcs.end()) return;
    gone = std::move(it->second);
    t.dcs.erase(it);
}

HDC WindowDcOf(HWND hwnd) {
    auto& t = Table();
    std::lock_guard lock(t.mu);
    auto it = t.window_dcs.find(hwnd);
    return it == t.window_dcs.end() ? nullptr : it->second;
}

// Only records the link. An earlier handle for the window is overwritten, and its DC stays in dcs.
void SetWindowDc(HWND hwnd, HDC hdc) {
    auto& t = Table();
    std::lock_guard lock(t.mu);
    t.window_dcs[hwnd] = hdc;
}

void DropWindowDcs(HWND hwnd) {
    std::vector<std::shared_ptr<DcObject>> gone;
    auto& t = Table();
    std::lock_guard lock(t.mu);
    t.window_dcs.erase(hwnd);
    for (auto it = t.dcs.begin(); it != t.dcs.end();) {
        // Memory DCs survive even when their hwnd matches. The others move into gone, so that they
        // are destroyed after the lock is released.
        if (it->second->hwnd == hwnd && it->second->kind != DcKind::Memory) {
            gone.push_back(std::move(it->second));
            it = t.dcs.erase(it);
        } else {
            ++it;
        }
    }
}

// The copy lets the caller read without the lock, but its region pointer still refers to the same
// RegionObj as the table's entry.
WindowGdiState GetWindowState(HWND hwnd) {
    auto& t = Table();
    std::lock_guard lock(t.mu);
    auto it = t.windows.find(hwnd);
    return it == t.windows.end() ? WindowGdiState{} : it->second;
}

void UpdateWindowStateImpl(HWND hwnd, void (*fn)(WindowGdiState&, void*), void* ctx) {
    auto& t = Table();
    std::lock_guard lock(t.mu);
    // The callback runs with the table locked, so it must do no more than change the state;
    // looking up a handle from inside it would lock the mutex twice. The subscript creates a
    // default entry for a window seen for the first time.
    fn(t.windows[hwnd], ctx);
}

void EraseWindowState(HWND hwnd) {
    WindowGdiState gone;
    auto& t = Table();
    std::lock_guard lock(t.mu);
    auto it = t.windows.find(hwnd);
    if (it == t.windows.end()) return;
    gone = std::move(it->second);
    t.windows.erase(it);
}

// The bitmap comes back unregistered, with its pixels zeroed; the caller gives it a handle through
// AddObject. On failure the result is null and the last error is set.
std::shared_ptr<BitmapObj> MakeBitmap(int width, int height, bool bottom_up, bool dib) {
    if (width <= 0 || height <= 0 || width > Surface::kMaxSide || height > Surface::kMaxSide) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Compares pixel counts, at 4 bytes each, so the byte size need not be computed before it is
    // known to fit.
    if (pixels > kMaxBitmapBytes / 4) {
        fprintf(stderr, "gdi: a %d x %d bitmap is larger than the %zu MiB cap; refused\n", width, height,
                kMaxBitmapBytes >> 20);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto bmp = std::make_shared<BitmapObj>();
    bmp->bits.reset(new (std::nothrow) uint32_t[pixels]());
    if (!bmp->bits) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    bmp->width = width;
    bmp->height = height;
    bmp->bottom_up = bottom_up;
    bmp->dib = dib;
    // Rows are packed with no padding, which CreateBitmap relies on when it copies all pixels in
    // one go.
    int stride = width * 4;
    auto* base = reinterpret_cast<unsigned char*>(bmp->bits.get());
    if (bottom_up) {
        // Cairo's row 0 is the last row in memory. For a 2 x 3 bitmap the stride is 8, so cairo
        // starts at byte 16 and steps back to 8 and then 0.
        bmp->surface = cairo_image_surface_create_for_data(base + static_cast<size_t>(height - 1) * stride,
                                                           CAIRO_FORMAT_ARGB32, width, height, -stride);
    } else {
        bmp->surface = cairo_image_surface_create_for_data(base, CAIRO_FORMAT_ARGB32, width, height, stride);
    }
    // Cairo reports failure through an error surface, not a null pointer. Returning here drops
    // bmp, and its destructor releases that surface.
    if (cairo_surface_status(bmp->surface) != CAIRO_STATUS_SUCCESS) {
        fprintf(stderr, "gdi: cairo refused a %d x %d surface: %s\n", width, height,
                cairo_status_to_string(cairo_surface_status(bmp->surface)));
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return bmp;
}

// The 1 x 1 bitmap every new memory DC starts with.
std::shared_ptr<BitmapObj> StockBitmap() {
    auto& t = Table();
    {
        std::lock_guard lock(t.mu);
        if (t.stock_bitmap) return t.stock_bitmap;
    }
    // The lock is not held here because AddObject takes the same mutex. The check after it keeps
    // the first bitmap stored if two threads get this far.
    auto bmp = MakeBitmap(1, 1, false, false);
    bmp->stock = true;
    AddObject(bmp);
    std::lock_guard lock(t.mu);
    if (!t.stock_bitmap) t.stock_bitmap = bmp;
    return t.stock_bitmap;
}

namespace {

std::shared_ptr<GdiObject> MakeStock(int which) {
    auto brush = [](UINT style, COLORREF c) {
        auto b = std::make_shared<BrushObj>();
        b->style = style;
        b->color = c;
        return b;
    };
    auto pen = [](int style, COLORREF c) {
        auto p = std::make_shared<PenObj>();
        p->style = style;
        p->color = c;
        return p;
    };
    switch (which) {
        case WHITE_BRUSH:
            return brush(BS_SOLID, RGB(255, 255, 255));
        case LTGRAY_BRUSH:
            return brush(BS_SOLID, RGB(192, 192, 192));
        case GRAY_BRUSH:
            return brush(BS_SOLID, RGB(128, 128, 128));
        case DKGRAY_BRUSH:
            return brush(BS_SOLID, RGB(64, 64, 64));
        case BLACK_BRUSH:
            return brush(BS_SOLID, RGB(0, 0, 0));
        case NULL_BRUSH:
            return brush(BS_NULL, 0);
        case DC_BRUSH:
            return brush(BS_SOLID, RGB(255, 255, 255));
        case WHITE_PEN:
            return pen(PS_SOLID, RGB(255, 255, 255));
        case BLACK_PEN:
            return pen(PS_SOLID, RGB(0, 0, 0));
        case NULL_PEN:
            return pen(PS_NULL, 0);
        case DC_PEN:
            return pen(PS_SOLID, RGB(0, 0, 0));
        case SYSTEM_FONT:
        case DEFAULT_GUI_FONT: {
            // The user-interface font: 11 pixels em, regular, through the fontconfig map.
            LOGFONTW lf{};
            // A negative height asks for the em size and not the cell height, so this is 11 pixels
            // for DEFAULT_GUI_FONT and 12 for SYSTEM_FONT.
            lf.lfHeight = which == DEFAULT_GUI_FONT ? -11 : -12;
            lf.lfWeight = FW_NORMAL;
            lf.lfCharSet = DEFAULT_CHARSET;
            const char16_t face[] = u"MS Shell Dlg";
            // sizeof counts bytes and includes the terminator: 13 units of 2 bytes, 26 in all.
            std::memcpy(lf.lfFaceName, face, sizeof(face));
            return MakeFont(lf);
        }
        default:
            return nullptr;
    }
}

}  // namespace

// Makes each stock object at its first request and answers the same one from then on. The object
// is built without the lock, then the slot is checked again: a thread that lost the race drops its
// own copy before it ever gets a handle. A number with no case in MakeStock gives null.
std::shared_ptr<GdiObject> StockObject(int which) {
    if (which < 0 || which > DC_PEN) return nullptr;
    auto& t = Table();
    {
        std::lock_guard lock(t.mu);
        if (t.stock[which]) return t.stock[which];
    }
    auto obj = MakeStock(which);
    if (!obj) return nullptr;
    obj->stock = true;
    std::lock_guard lock(t.mu);
    if (t.stock[which]) return t.stock[which];
    // Registers by hand instead of through AddObject, which would lock the mutex a second time;
    // the check and the registration have to share one locked section.
    uintptr_t h = t.NewHandle();
    t.handles[obj.get()] = h;
    t.objects[h] = obj;
    t.stock[which] = obj;
    return obj;
}

}  // namespace vesk::gdi

using namespace vesk::gdi;

// The DC is not consulted: the result is a top-down 32 bpp bitmap whatever it is compatible with.
HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
    auto bmp = MakeBitmap(width, height, false, false);
    return bmp ? static_cast<HBITMAP>(AddObject(bmp)) : nullptr;
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
    if (planes != 1 || bitsPerPixel != 32) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto bmp = MakeBitmap(width, height, false, false);
    if (!bmp) return nullptr;
    // The caller's buffer must hold width * height * 4 bytes, top row first; 2 x 2 pixels take 16.
    // With null bits the pixels stay zero.
    if (bits) std::memcpy(bmp->bits.get(), bits, static_cast<size_t>(width) * height * 4);
    return static_cast<HBITMAP>(AddObject(bmp));
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
    // Cleared first, so that each failure below leaves the caller with a null pointer.
    if (bits) *bits = nullptr;
    // INT32_MIN is refused because negating it below would overflow.
    if (!info || usage != DIB_RGB_COLORS || section != nullptr || info->bmiHeader.biBitCount != 32 ||
        info->bmiHeader.biCompression != BI_RGB || info->bmiHeader.biPlanes > 1 ||
        info->bmiHeader.biHeight == INT32_MIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    LONG h = info->bmiHeader.biHeight;
    // The sign of the height gives the row order: 20 makes 20 rows bottom-up, -20 makes 20 rows
    // top-down. A height of 0 is refused by MakeBitmap.
    auto bmp = MakeBitmap(info->bmiHeader.biWidth, h < 0 ? -h : h, h > 0, true);
    if (!bmp) return nullptr;
    // The bitmap keeps ownership of this memory, so the pointer lasts only as long as the bitmap
    // does.
    if (bits) *bits = bmp->bits.get();
    return static_cast<HBITMAP>(AddObject(bmp));
}

HPEN CreatePen(int style, int width, COLORREF color) {
    if (style != PS_SOLID && style != PS_NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto pen = std::make_shared<PenObj>();
    pen->style = style;
    // Holds the width within 1 to 1024: 0 becomes 1 and 5000 becomes 1024.
    pen->width = width < 1 ? 1 : (width > 1024 ? 1024 : width);
    pen->color = color & 0xFFFFFF;
    return static_cast<HPEN>(AddObject(pen));
}

HBRUSH CreateSolidBrush(COLORREF color) {
    auto brush = std::make_shared<BrushObj>();
    brush->color = color & 0xFFFFFF;
    return static_cast<HBRUSH>(AddObject(brush));
}

// The brush takes its own copy of the pixels, so changing or deleting the bitmap later does not
// affect it.
HBRUSH CreatePatternBrush(HBITMAP bitmap) {
    auto bmp = FindAs<BitmapObj>(bitmap, OBJ_BITMAP);
    if (!bmp) return nullptr;
    // GDI reads the bitmap's bytes as plain colour: the copy is an opaque (RGB24) surface.
    cairo_surface_flush(bmp->surface);
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_RGB24, bmp->width, bmp->height);
    if (cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(copy);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const unsigned char* src = cairo_image_surface_get_data(bmp->surface);
    int src_stride = cairo_image_surface_get_stride(bmp->surface);
    unsigned char* dst = cairo_image_surface_get_data(copy);
    int dst_stride = cairo_image_surface_get_stride(copy);
    for (int y = 0; y < bmp->height; ++y) {
        // Copies row by row because the strides can differ. A bottom-up source has a negative
        // stride, so the offset must stay signed: its data pointer is at the top row and later
        // rows lie at lower addresses.
        std::memcpy(dst + static_cast<ptrdiff_t>(y) * dst_stride,
                    src + static_cast<ptrdiff_t>(y) * src_stride, static_cast<size_t>(bmp->width) * 4);
    }
    // Cairo has to be told that the pixels were written behind its back.
    cairo_surface_mark_dirty(copy);
    auto brush = std::make_shared<BrushObj>();
    brush->style = BS_PATTERN;
    brush->pattern = copy;
    return static_cast<HBRUSH>(AddObject(brush));
}

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
    if (!lf) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto font = MakeFont(*lf);
    return font ? static_cast<HFONT>(AddObject(font)) : nullptr;
}

HGDIOBJ GetStockObject(int which) {
    auto obj = StockObject(which);
    return obj ? HandleOf(obj.get()) : nullptr;
}

// A stock object reports success and stays. A pen, brush or font still selected in a DC loses its
// handle at once, but the DC's own reference keeps it alive for drawing. If o is the last
// reference, the object is destroyed after the lock is released, since o was declared first.
BOOL DeleteObject(HGDIOBJ obj) {
    auto o = FindObject(obj);
    if (!o) return FALSE;
    if (o->stock) return TRUE;
    if (o->type == OBJ_BITMAP && static_cast<BitmapObj*>(o.get())->selected_in) {
        // Still selected into a memory DC: deleting it would pull the pixels from under it.
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& t = Table();
    std::lock_guard lock(t.mu);
    t.handles.erase(o.get());
    t.objects.erase(reinterpret_cast<uintptr_t>(obj));
    return TRUE;
}

DWORD GetObjectType(HGDIOBJ obj) {
    auto o = FindObject(obj);
    if (o) return o->type;
    auto dc = FindDc(static_cast<HDC>(obj));
    if (dc) {
        // The failed object lookup above left ERROR_INVALID_HANDLE behind, which would be
        // misleading now that the handle proved to be a DC.
        SetLastError(ERROR_SUCCESS);
        return dc->kind == DcKind::Memory ? OBJ_MEMDC : OBJ_DC;
    }
    return 0;
}

int GetObjectW(HGDIOBJ obj, int size, void* out) {
    auto o = FindObject(obj);
    if (!o) return 0;
    // A null buffer asks for the size needed. One that is too small gets nothing and the answer 0;
    // a larger one is filled only up to the size of the structure.
    auto put = [&](const auto& value) -> int {
        int need = static_cast<int>(sizeof(value));
        if (!out) return need;
        if (size < need) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(out, &value, sizeof(value));
        return need;
    };
    switch (o->type) {
        case OBJ_BITMAP: {
            auto* b = static_cast<BitmapObj*>(o.get());
            // The pixel pointer is given out only for DIB sections. The height is positive for
            // either row order, so the order cannot be read from it.
            BITMAP bm{0, b->width, b->height, b->width * 4, 1, 32, b->dib ? b->bits.get() : nullptr};
            return put(bm);
        }
        case OBJ_PEN: {
            auto* p = static_cast<PenObj*>(o.get());
            // The pen width travels in the x of the POINT; y is unused and left at 0.
            LOGPEN lp{static_cast<UINT>(p->style), POINT{p->width, 0}, p->color};
            return put(lp);
        }
        case OBJ_BRUSH: {
            auto* b = static_cast<BrushObj*>(o.get());
            LOGBRUSH lb{b->style, b->color, 0};
            return put(lb);
        }
        case OBJ_FONT:
            return put(static_cast<FontObj*>(o.get())->lf);
        // Regions end up here, as they have no structure to report.
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
    }
}
