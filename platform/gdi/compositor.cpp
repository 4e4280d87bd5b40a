// The headless compositor and the PNG screenshots.
#include <algorithm>
#include <atomic>

#include "platform/gdi/internal.h"

namespace vesk::gdi {
namespace {

// Paints windows into an in-memory screen with cairo and writes surfaces to PNG files. Compose and
// ComposeScreen both turn windows into Layer records, one from the caller's list, the other from
// the window link and the windows' GDI states, and pass them to ComposeLayers for drawing.
// ShownPixels applies the rules for regions, colour keys and alpha to a single window pixel by
// pixel, so a change to those rules has to be made in both places. The desktop colour is atomic,
// so it can be set and read from different threads.
std::atomic<COLORREF> g_desktop{kDefaultDesktopColor};

// Borrows its surface and region: both must stay alive until ComposeLayers returns. The alpha and
// key fields count only when layered is set. Both callers fill it by position, so the order of the
// fields matters.
struct Layer {
    const Surface* surface;
    RECT screen;
    int z;
    bool layered;
    BYTE alpha;
    bool per_pixel_alpha;
    bool key_on;
    COLORREF key;
    const cairo_region_t* region;  // window coordinates, may be null
};

// A copy of the pixels with the colour-key pixels made transparent.
cairo_surface_t* KeyedCopy(const Surface& s, COLORREF key, bool per_pixel) {
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.width(), s.height());
    unsigned char* data = cairo_image_surface_get_data(out);
    int stride = cairo_image_surface_get_stride(out);
    // COLORREF holds red in its low byte, the pixels hold it in bits 16 to 23: pure red 0x0000FF
    // becomes 0xFF0000.
    uint32_t k = (static_cast<uint32_t>(GetRValue(key)) << 16) |
                 (static_cast<uint32_t>(GetGValue(key)) << 8) | GetBValue(key);
    for (int y = 0; y < s.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < s.width(); ++x) {
            uint32_t p = s.at(x, y);
            // The alpha byte is left out of the comparison, so a pixel matches the key whatever
            // its alpha.
            if ((p & 0xFFFFFF) == k) {
                row[x] = 0;
            } else {
                row[x] = per_pixel ? p : (p | 0xFF000000u);
            }
        }
    }
    // Cairo has to be told about pixels written directly into its memory.
    cairo_surface_mark_dirty(out);
    return out;
}

void ComposeLayers(std::vector<Layer> layers, COLORREF desktop, Surface* screen) {
    if (!screen || screen->empty()) return;
    uint32_t bg = 0xFF000000u | (static_cast<uint32_t>(GetRValue(desktop)) << 16) |
                  (static_cast<uint32_t>(GetGValue(desktop)) << 8) | GetBValue(desktop);
    std::fill(screen->data(), screen->data() + static_cast<size_t>(screen->width()) * screen->height(), bg);
    // Lower z is painted first and ends up below. The sort is stable, so of two layers with equal
    // z the later one in the list is on top.
    std::stable_sort(layers.begin(), layers.end(), [](const Layer& a, const Layer& b) { return a.z < b.z; });
    cairo_surface_t* target = WrapSurface(*screen, false);
    cairo_t* cr = cairo_create(target);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    for (const Layer& l : layers) {
        if (!l.surface || l.surface->empty()) continue;
        // The smaller of surface and screen rectangle is painted: nothing is stretched, and a
        // window larger than its surface leaves the rest as it was.
        int w = std::min<int>(l.surface->width(), l.screen.right - l.screen.left);
        int h = std::min<int>(l.surface->height(), l.screen.bottom - l.screen.top);
        if (w <= 0 || h <= 0) continue;
        cairo_save(cr);
        cairo_translate(cr, l.screen.left, l.screen.top);
        if (l.region) {
            int n = cairo_region_num_rectangles(l.region);
            // An empty region hides the whole window, unlike a null one, which does not clip; the
            // zero-size rectangle gives the clip a path without area.
            if (n == 0) cairo_rectangle(cr, 0, 0, 0, 0);
            for (int i = 0; i < n; ++i) {
                cairo_rectangle_int_t r;
                cairo_region_get_rectangle(l.region, i, &r);
                cairo_rectangle(cr, r.x, r.y, r.width, r.height);
            }
            cairo_clip(cr);
        }
        // A second clip narrows the first, so what shows is the region cut to w by h.
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_clip(cr);
        cairo_surface_t* src;
        if (l.layered && l.key_on) {
            src = KeyedCopy(*l.surface, l.key, l.per_pixel_alpha);
        } else {
            // A window that is not layered shows opaque: its alpha bytes are not read.
            src = WrapSurface(*l.surface, !(l.layered && l.per_pixel_alpha));
        }
        cairo_set_source_surface(cr, src, 0, 0);
        if (l.layered && l.alpha < 255) {
            // A constant alpha of 128 paints at about 0.502, on top of any alpha the pixels carry.
            cairo_paint_with_alpha(cr, l.alpha / 255.0);
        } else {
            cairo_paint(cr);
        }
        // Drops the translation and both clips, which would otherwise carry over to the next
        // layer.
        cairo_restore(cr);
        cairo_surface_destroy(src);
    }
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
}

}  // namespace

void Compose(const std::vector<ComposedWindow>& windows, COLORREF desktop, Surface* screen) {
    std::vector<Layer> layers;
    std::vector<std::shared_ptr<RegionObj>> regions;  // held for the call
    for (const ComposedWindow& w : windows) {
        if (!w.visible) continue;
        const cairo_region_t* region = nullptr;
        if (w.region) {
            auto r = FindRegion(w.region);
            // A handle that finds no region leaves the pointer null, and the window is then drawn
            // unclipped.
            if (r) {
                region = r->region;
                regions.push_back(r);
            }
        }
        layers.push_back(Layer{w.surface, w.screen, w.z, w.layered, w.constant_alpha, w.per_pixel_alpha,
                               w.color_key_on, w.color_key, region});
    }
    ComposeLayers(std::move(layers), desktop, screen);
}

// With keep_alpha false the surface is written as opaque. Failures go to stderr and give false.
bool WriteSurfacePng(const Surface& surface, const std::string& path, bool keep_alpha) {
    if (surface.empty()) {
        fprintf(stderr, "gdi: no pixels to write to %s\n", path.c_str());
        return false;
    }
    cairo_surface_t* s = WrapSurface(surface, !keep_alpha);
    cairo_status_t st = cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
    if (st != CAIRO_STATUS_SUCCESS) {
        fprintf(stderr, "gdi: cannot write %s: %s\n", path.c_str(), cairo_status_to_string(st));
        return false;
    }
    return true;
}

void SetDesktopColor(COLORREF color) {
    // Keeps the three colour bytes only: 0x01FF8000 is stored as 0xFF8000.
    g_desktop.store(color & 0xFFFFFF);
}

COLORREF GetDesktopColor() {
    return g_desktop.load();
}

// The result is the shared screen surface, which the next call paints over. Without a window link
// it keeps its size and shows just the desktop colour.
const Surface& ComposeScreen() {
    Surface& screen = ScreenSurface();
    WindowLink* link = GetWindowLink();
    std::vector<Layer> layers;
    std::vector<WindowGdiState> states;
    std::vector<TopLevelWindow> windows;
    if (link) {
        SIZE size = link->ScreenSize();
        if (size.cx != screen.width() || size.cy != screen.height()) screen.Resize(size.cx, size.cy);
        windows = link->TopLevelWindows();
    }
    states.reserve(windows.size());
    int z = 0;
    for (const TopLevelWindow& w : windows) {
        // The states are kept until the drawing is done because the layers point into their
        // regions. The reserve above keeps the elements from moving.
        states.push_back(GetWindowState(w.hwnd));
        const WindowGdiState& s = states.back();
        // A layered window shows nothing until it is given its pixels or its attributes.
        if (!w.visible || (w.layered && !s.ulw_used && !s.lwa_used)) continue;
        bool layered = w.layered;
        // The link's list is taken as bottom first: z rises with each window kept, and skipped
        // ones use no number.
        layers.push_back(Layer{w.surface, w.screen, z++, layered, s.alpha, s.per_pixel_alpha, s.color_key_on,
                               s.color_key, s.region ? s.region->region : nullptr});
    }
    ComposeLayers(std::move(layers), GetDesktopColor(), &screen);
    return screen;
}

// Copies what a window shows into out, which must not be null. The window is read on its own,
// without the desktop or other windows behind it.
bool ShownPixels(HWND hwnd, Surface* out, bool* with_alpha) {
    WindowLink* link = GetWindowLink();
    PaintTarget target;
    if (!link || !link->GetPaintTarget(hwnd, &target) || !target.surface) {
        fprintf(stderr, "gdi: no window %p to take a picture of\n", static_cast<void*>(hwnd));
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    const Surface& from = *target.surface;
    RECT bounds{0, 0, from.width(), from.height()};
    RECT win;
    // The window rectangle is in surface coordinates and is cut to the surface: {10, 10, 110, 60}
    // on a 100 by 50 surface leaves 90 by 40 pixels.
    if (!IntersectRect(&win, &target.window, &bounds)) {
        fprintf(stderr, "gdi: window %p has no pixels\n", static_cast<void*>(hwnd));
        return false;
    }
    WindowGdiState s = GetWindowState(hwnd);
    bool layered = link->IsLayered(hwnd);
    bool shown = !layered || s.ulw_used || s.lwa_used;
    Surface& shot = *out;
    shot.Resize(win.right - win.left, win.bottom - win.top);
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            uint32_t p = from.at(win.left + x, win.top + y);
            // Regions use window coordinates. When the window starts at -5, the first pixel copied
            // is at surface 0 and window 5.
            int wx = win.left + x - target.window.left, wy = win.top + y - target.window.top;
            if (!shown || (s.region && !cairo_region_contains_point(s.region->region, wx, wy))) {
                p = 0;
            } else if (!layered || !s.per_pixel_alpha) {
                p |= 0xFF000000u;
            }
            // The key is tested before the constant alpha is applied, since scaling would change
            // the colour it is compared with.
            if (layered && s.color_key_on &&
                (p & 0xFFFFFF) ==
                    ((static_cast<uint32_t>(GetRValue(s.color_key)) << 16) |
                     (static_cast<uint32_t>(GetGValue(s.color_key)) << 8) | GetBValue(s.color_key))) {
                p = 0;
            }
            if (layered && s.alpha < 255 && p) {
                // Premultiplied: every channel scales with the constant alpha.
                uint32_t a = s.alpha;
                // Adding 127 rounds to the nearest value: a channel of 255 at alpha 128 gives
                // 32767 / 255 = 128.
                uint32_t c0 = ((p >> 24) * a + 127) / 255, c1 = (((p >> 16) & 0xFF) * a + 127) / 255;
                uint32_t c2 = (((p >> 8) & 0xFF) * a + 127) / 255, c3 = ((p & 0xFF) * a + 127) / 255;
                p = (c0 << 24) | (c1 << 16) | (c2 << 8) | c3;
            }
            shot.at(x, y) = p;
        }
    }
    // A plain window without a region is opaque throughout, so its picture needs no alpha.
    if (with_alpha != nullptr) *with_alpha = layered || s.region != nullptr;
    return true;
}

bool Screenshot(HWND hwnd, const std::string& png_path) {
    Surface shot;
    bool with_alpha = false;
    if (!ShownPixels(hwnd, &shot, &with_alpha)) return false;
    return WriteSurfacePng(shot, png_path, with_alpha);
}

bool ScreenshotScreen(const std::string& png_path) {
    return WriteSurfacePng(ComposeScreen(), png_path, false);
}

}  // namespace vesk::gdi
