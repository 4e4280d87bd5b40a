// Icons behind HICON handles, drawn on DCs and extracted from modules; bitmap resources
// as HBITMAPs; the GDI+ calls that turn icons and GDI bitmaps into bitmaps and back.
#include "platform/gdiplus/user_images.h"

#include "platform/base/error.h"
#include "platform/gdi/dc_access.h"
#include "platform/gdi/draw.h"
#include "platform/gdiplus/decode.h"
#include "platform/gdiplus/icons.h"
#include "platform/gdiplus/internal.h"
#include "platform/text/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace vesk::gdiplus {
namespace {

inline constexpr DWORD kErrorFileNotFound = 2;

// Maps handle values to shared, immutable records. The lock guards both the counter and the map,
// but not the pixels: whoever looked up an icon holds a reference of its own and reads it
// unlocked.
struct IconTable {
    std::mutex lock;
    uintptr_t next = 0x4000;  // handle values step by 4 and are never reused
    std::map<uintptr_t, std::shared_ptr<const IconRecord>> icons;
};
IconTable& Icons() {
    static auto* table = new IconTable();  // lives to the process end: icons may be destroyed late
    return *table;
}

// Bits run from the high end of each byte: x = 10 sets 0x20 in byte 1 of the row. It can only set
// bits, so the mask must already be sized and zeroed.
void SetMaskBit(IconRecord& icon, int x, int y) {
    icon.mask[static_cast<size_t>(y) * icon.maskStride() + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
}

// A mask bitmap's pixel is a set bit when it is light.
bool Light(uint32_t c) {
    uint32_t r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
    // The weights add up to 1000, so the sum is compared with 128 * 1000 without dividing. Pure
    // green (149685) is light and pure red (76245) is dark; alpha plays no part.
    return r * 299 + g * 587 + b * 114 >= 128 * 1000;
}

// Blending an icon whose pixels all have alpha 0 would show nothing, so such an icon counts as
// having none and is drawn with its mask.
bool HasVisibleAlpha(const IconRecord& icon) {
    if (!icon.hasAlpha) return false;
    for (uint32_t c : icon.color)
        if (c >> 24) return true;
    return false;
}

// Copies the pixels and leaves the surface to the caller. The surface must be an image with 4
// bytes per pixel; rows are copied one by one because its stride may be wider than the row.
IconRecord RecordOfSurface(cairo_surface_t* s) {
    cairo_surface_flush(s);
    IconRecord icon;
    icon.width = cairo_image_surface_get_width(s);
    icon.height = cairo_image_surface_get_height(s);
    icon.color.resize(static_cast<size_t>(icon.width) * icon.height);
    const uint8_t* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < icon.height; ++y)
        std::memcpy(&icon.color[static_cast<size_t>(y) * icon.width],
                    data + static_cast<ptrdiff_t>(y) * stride, icon.width * 4u);
    BuildMaskFromAlpha(icon);
    return icon;
}

// The mask and XOR passes of a mask icon, pixel by pixel in the target within its clip.
// (dx, dy): the destination's top-left in target pixels; cx x cy its size.
void MaskPasses(const IconRecord& icon, vesk::gdi::DcTarget& t, int dx, int dy, int cx, int cy, bool andMask,
                bool xorImage) {
    // Pending cairo drawing has to reach the memory before the pixels are changed directly;
    // marking the surface dirty at the end tells cairo about the changes.
    cairo_surface_flush(t.surface);
    uint8_t* data = cairo_image_surface_get_data(t.surface);
    int stride = cairo_image_surface_get_stride(t.surface);
    cairo_rectangle_int_t dest{dx, dy, cx, cy};
    // Works on a copy, since the clip region belongs to the target. The intersection also keeps
    // the source coordinates below inside the icon.
    cairo_region_t* area = cairo_region_copy(t.clip);
    cairo_region_intersect_rectangle(area, &dest);
    for (int n = cairo_region_num_rectangles(area), i = 0; i < n; ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(area, i, &r);
        for (int py = r.y; py < r.y + r.height; ++py) {
            auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(py) * stride);
            // Takes the nearest source row: a 32 pixel icon drawn at 16 uses every second one. The
            // product is 64 bits wide so that large sizes do not overflow.
            int sy = static_cast<int>(static_cast<int64_t>(py - dy) * icon.height / cy);
            for (int px = r.x; px < r.x + r.width; ++px) {
                int sx = static_cast<int>(static_cast<int64_t>(px - dx) * icon.width / cx);
                // Raster operations on the whole pixel: the mask as a monochrome bitmap
                // turns into black or white with alpha 0, the colours have alpha 0 as GDI
                // leaves it, so what the passes touch ends with alpha 0.
                uint32_t d = row[px];
                // A set mask bit keeps the target pixel and a clear one blackens it; the XOR then
                // adds the image. Clear plus a colour shows that colour, set plus black leaves the
                // background, and set plus white inverts it.
                if (andMask) d &= icon.MaskBit(sx, sy) ? 0x00FFFFFFu : 0u;
                if (xorImage) d ^= icon.color[static_cast<size_t>(sy) * icon.width + sx] & 0x00FFFFFFu;
                row[px] = d;
            }
        }
    }
    cairo_region_destroy(area);
    cairo_surface_mark_dirty(t.surface);
}

// An icon with alpha blended over the target, scaled to cx x cy.
void BlendPass(const IconRecord& icon, vesk::gdi::DcTarget& t, int dx, int dy, int cx, int cy) {
    // The surface uses the icon's pixels in place, so the record has to outlive it. cairo only
    // reads them here, which makes the const_cast acceptable.
    cairo_surface_t* src = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(icon.color.data())), CAIRO_FORMAT_ARGB32,
        icon.width, icon.height, icon.width * 4);
    cairo_t* cr = cairo_create(t.surface);
    for (int n = cairo_region_num_rectangles(t.clip), i = 0; i < n; ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(t.clip, i, &r);
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    }
    // The rectangles of the clip region are joined into one path and clipped together; clipping
    // them one at a time would leave just their intersection. An empty region lets nothing
    // through.
    cairo_clip(cr);
    // This second clip bounds the drawing to the destination, because the padded source below
    // would otherwise paint over the whole clip.
    cairo_rectangle(cr, dx, dy, cx, cy);
    cairo_clip(cr);
    cairo_translate(cr, dx, dy);
    cairo_scale(cr, static_cast<double>(cx) / icon.width, static_cast<double>(cy) / icon.height);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_pattern_t* p = cairo_get_source(cr);
    // Padding repeats the edge pixels, so smoothing at the border does not mix in transparent
    // ones. At the original size the nearest filter copies pixels unchanged.
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(
        p, cx == icon.width && cy == icon.height ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(src);
}

// Returns a view into path, valid only as long as path is. "C:\a\b.dll" gives "b.dll", and a name
// without separators is returned whole.
WStringView FileNameOf(const WCHAR* path) {
    WStringView p(path);
    size_t slash = p.find_last_of(u"\\/");
    return slash == WStringView::npos ? p : p.substr(slash + 1);
}

// The program's own file, by its path or its file name.
bool IsProgram(const WCHAR* file) {
    char16_t path[4096];
    DWORD n = GetModuleFileNameW(nullptr, path, 4096);
    // A result that fills the buffer may be cut short, so it is treated as no match.
    if (n == 0 || n >= 4096) return false;
    WStringView self(path, n);
    WStringView f(file);
    // A bare file name is compared without regard to case; anything with a separator has to equal
    // the full path exactly.
    return f.find_first_of(u"\\/") == WStringView::npos ? EqualsNoCase(f, FileNameOf(path)) : f == self;
}

// The message-box pictures of "user32.dll" (1..4), large and small.
UINT ExtractSystemIcons(int index, HICON* large, HICON* small, UINT count, double scale) {
    // Index -1 without output arrays asks for the number of icons.
    if (index == -1 && !large && !small) return 4;
    UINT made = 0;
    for (UINT i = 0; i < count; ++i) {
        // Added in 64 bits so that a large index cannot overflow. Index 3 with a count of 5 yields
        // pictures 3 and 4 and then stops; index 0 yields none.
        int64_t n = int64_t{index} + i;
        if (n < 1 || n > 4) break;
        bool ok = true;
        for (auto [out, s] : {std::pair{large, scale}, std::pair{small, scale / 3}}) {
            if (!out) continue;
            IconRecord r;
            if (DrawSystemIcon(static_cast<SystemIcon>(n), s, r)) out[i] = AddIcon(std::move(r));
            ok = ok && out[i];
        }
        // An entry counts only when each requested size was made. A size that did succeed keeps
        // its handle in the array even if the other failed.
        if (ok) ++made;
    }
    return made;
}

// Decodes a resource's bytes with decode(data, size, out); a broken picture is logged and
// leaves ERROR_INVALID_DATA (ERROR_NOT_ENOUGH_MEMORY over the caps).
template <class Decode>
bool DecodeResource(HMODULE module, HRSRC res, const char* what, Decode&& decode, DecodedImage& out) {
    // The bytes belong to the module, so nothing is released. A null pointer takes the same
    // failure path as a broken picture.
    const void* data = LockResource(LoadResource(module, res));
    DWORD size = SizeofResource(module, res);
    Status st =
        data ? decode(static_cast<const uint8_t*>(data), static_cast<size_t>(size), out) : InvalidParameter;
    if (st == Ok) return true;
    fprintf(stderr, "images: %s resource of %lu bytes is broken (status %d); not loaded\n", what,
            static_cast<unsigned long>(size), static_cast<int>(st));
    SetLastError(st == OutOfMemory || st == ValueOverflow ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_DATA);
    return false;
}

bool DecodeIconResource(HMODULE module, HRSRC res, int side, DecodedImage& out) {
    return DecodeResource(
        module, res, "an icon",
        [side](const uint8_t* data, size_t size, DecodedImage& img) {
            return DecodeIcoNearest(data, size, side, img);
        },
        out);
}

HICON IconOfResource(HMODULE module, HRSRC res, int side) {
    DecodedImage image;
    return DecodeIconResource(module, res, side, image) ? AddIcon(RecordOfSurface(image.surface)) : nullptr;
}

// The icon resource's image nearest cx (0: the large icon size), scaled to cx x cy when
// they are given and it differs.
HICON LoadIconResource(HMODULE module, const WCHAR* name, int cx, int cy) {
    HRSRC res = FindResourceW(module, name, RT_GROUP_ICON);
    if (!res) return nullptr;
    double scale = vesk::gdi::DisplayDpi() / 96.0;
    // A missing side follows the other: 0 x 16 becomes 16 x 16, and 24 x 0 becomes 24 x 24. With
    // both 0 the decoder is asked for 32 pixels scaled by the display, 48 at 144 dpi, and the
    // image it picks keeps its size.
    if (cx == 0) cx = cy;
    DecodedImage image;
    if (!DecodeIconResource(module, res, cx ? cx : static_cast<int>(32 * scale), image)) return nullptr;
    if (cy == 0) cy = cx;
    int w = cairo_image_surface_get_width(image.surface), h = cairo_image_surface_get_height(image.surface);
    if (cx && (cx != w || cy != h)) {
        cairo_surface_t* sized = nullptr;
        if (NewImageSurface(cx, cy, &sized) != Ok) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        cairo_t* cr = cairo_create(sized);
        cairo_scale(cr, static_cast<double>(cx) / w, static_cast<double>(cy) / h);
        cairo_set_source_surface(cr, image.surface, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
        cairo_destroy(cr);
        // Assigning the pointer does not release the old surface, so that is done first.
        cairo_surface_destroy(image.surface);
        image.surface = sized;
    }
    return AddIcon(RecordOfSurface(image.surface));
}

}  // namespace

// Takes over the record, which cannot change from here on, and returns its handle. The counter
// steps before use, so the first handle is 0x4004. The shared record is built before the lock is
// taken, to keep the locked part short.
HICON AddIcon(IconRecord icon) {
    auto record = std::make_shared<const IconRecord>(std::move(icon));
    IconTable& t = Icons();
    std::lock_guard lock(t.lock);
    t.next += 4;
    t.icons.emplace(t.next, std::move(record));
    return reinterpret_cast<HICON>(t.next);
}

// Returns shared ownership, so a record stays alive for its user even if DestroyIcon runs
// meanwhile. The last error is set here, and callers need only return their failure value.
std::shared_ptr<const IconRecord> FindIcon(HICON icon) {
    IconTable& t = Icons();
    std::lock_guard lock(t.lock);
    auto it = t.icons.find(reinterpret_cast<uintptr_t>(icon));
    if (it == t.icons.end()) {
        SetLastError(ERROR_INVALID_ICON_HANDLE);
        return nullptr;
    }
    return it->second;
}

}  // namespace vesk::gdiplus

using namespace vesk::gdiplus;

// Copies the caller's bitmaps into a new icon; they remain the caller's. The mask is required, and
// a colour bitmap must match its size. Without colour, the mask holds both images one above the
// other.
HICON CreateIconIndirect(const ICONINFO* info) {
    vesk::gdi::BitmapView mask, color;
    if (!info || !vesk::gdi::GetBitmapView(info->hbmMask, &mask) ||
        (info->hbmColor && !vesk::gdi::GetBitmapView(info->hbmColor, &color))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    IconRecord icon;
    if (info->hbmColor) {
        if (mask.width != color.width || mask.height != color.height) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        icon.width = color.width;
        icon.height = color.height;
        bool clear = false, opaque = false, partial = false;
        for (int y = 0; y < color.height; ++y)
            for (int x = 0; x < color.width; ++x) {
                uint32_t a = color.at(x, y) >> 24;
                clear |= a == 0, opaque |= a == 255, partial |= a != 0 && a != 255;
            }
        // Alpha counts only when it says something. All 0, as GDI drawing leaves it, or all 255
        // means an opaque picture shaped by its mask; a mix of 0 and 255, or a value between them,
        // means real alpha.
        icon.hasAlpha = partial || (clear && opaque);
        icon.color.resize(static_cast<size_t>(icon.width) * icon.height);
        for (int y = 0; y < icon.height; ++y)
            for (int x = 0; x < icon.width; ++x) {
                uint32_t c = color.at(x, y);
                // cairo expects premultiplied pixels, so alpha colours are brought into that form;
                // without alpha, each pixel is made opaque.
                icon.color[static_cast<size_t>(y) * icon.width + x] =
                    icon.hasAlpha ? ClampPremultiplied(c) : c | 0xFF000000u;
            }
    } else {
        // A monochrome icon: AND rows, then XOR rows (light: white, dark: black).
        if (mask.height % 2) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        // A 32 x 64 mask describes a 32 x 32 icon, which is why an odd height is refused.
        icon.width = mask.width;
        icon.height = mask.height / 2;
        icon.hasAlpha = false;
        icon.color.resize(static_cast<size_t>(icon.width) * icon.height);
        for (int y = 0; y < icon.height; ++y)
            for (int x = 0; x < icon.width; ++x)
                icon.color[static_cast<size_t>(y) * icon.width + x] =
                    Light(mask.at(x, y + icon.height)) ? 0xFFFFFFFFu : 0xFF000000u;
    }
    // Starts from all clear, as SetMaskBit only sets bits. In a monochrome icon the AND rows come
    // first, so the same loop serves both kinds.
    icon.mask.assign(static_cast<size_t>(icon.maskStride()) * icon.height, 0);
    for (int y = 0; y < icon.height; ++y)
        for (int x = 0; x < icon.width; ++x)
            if (Light(mask.at(x, y))) SetMaskBit(icon, x, y);
    return AddIcon(std::move(icon));
}

// Hands out two new bitmaps, which the caller has to delete. On failure info is left untouched.
BOOL GetIconInfo(HICON h, ICONINFO* info) {
    auto icon = FindIcon(h);
    if (!icon) return FALSE;
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint32_t *colorBits = nullptr, *maskBits = nullptr;
    HBITMAP color = NewTopDownDib(icon->width, icon->height, &colorBits);
    // The mask is tried only after the colour bitmap, so one check covers both failures and
    // releases what was made.
    HBITMAP mask = color ? NewTopDownDib(icon->width, icon->height, &maskBits) : nullptr;
    if (!mask) {
        if (color) DeleteObject(color);
        return FALSE;
    }
    for (int y = 0; y < icon->height; ++y)
        for (int x = 0; x < icon->width; ++x) {
            size_t i = static_cast<size_t>(y) * icon->width + x;
            // An icon without alpha hands its colours over with alpha bytes 0, as such
            // icons' colour bitmaps have them.
            colorBits[i] = icon->hasAlpha ? icon->color[i] : icon->color[i] & 0xFFFFFFu;
            // White and black match what CreateIconIndirect reads as set and clear, so the mask
            // survives a round trip.
            maskBits[i] = icon->MaskBit(x, y) ? 0xFFFFFFFFu : 0xFF000000u;
        }
    info->fIcon = TRUE;
    info->xHotspot = static_cast<DWORD>(icon->width / 2);
    info->yHotspot = static_cast<DWORD>(icon->height / 2);
    info->hbmColor = color;
    info->hbmMask = mask;
    return TRUE;
}

// Drops the table's reference; the pixels go once the last user is done. Destroying a handle a
// second time fails, since its value is not handed out again.
BOOL DestroyIcon(HICON h) {
    IconTable& t = Icons();
    std::lock_guard lock(t.lock);
    if (t.icons.erase(reinterpret_cast<uintptr_t>(h)) == 0) {
        SetLastError(ERROR_INVALID_ICON_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON h, int cx, int cy, UINT step, HBRUSH flickerFreeBrush,
                UINT flags) {
    auto icon = FindIcon(h);
    if (!icon) return FALSE;
    // Only a still picture with at least one of the mask and image flags is accepted.
    if (step != 0 || cx < 0 || cy < 0 || !(flags & DI_NORMAL)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (cx == 0) cx = icon->width;
    if (cy == 0) cy = icon->height;
    // Filled before the target is fetched, in the DC's own coordinates; the pixel passes below
    // need the origin added.
    if (flickerFreeBrush) {
        RECT rc{x, y, x + cx, y + cy};
        if (!FillRect(hdc, &rc, flickerFreeBrush)) return FALSE;
    }
    vesk::gdi::DcTarget t;
    if (!vesk::gdi::GetDcTarget(hdc, &t)) return FALSE;
    int dx = t.origin_x + x, dy = t.origin_y + y;
    bool blend = HasVisibleAlpha(*icon);
    // With both flags an icon with visible alpha is just blended, and one without gets the AND and
    // XOR in a single pass. The mask flag alone runs the AND for either kind; the image flag alone
    // blends or XORs.
    bool andMask = (flags & DI_MASK) && (!blend || !(flags & DI_IMAGE));
    bool xorImage = (flags & DI_IMAGE) && !blend;
    if (andMask || xorImage) MaskPasses(*icon, t, dx, dy, cx, cy, andMask, xorImage);
    if ((flags & DI_IMAGE) && blend) BlendPass(*icon, t, dx, dy, cx, cy);
    return TRUE;
}

// Fills the arrays given and returns how many icons were made in each requested size. The arrays
// are cleared up front, so entries that are not reached or fail hold null. The caller destroys the
// icons.
UINT ExtractIconExW(const WCHAR* file, int index, HICON* large, HICON* small, UINT count) {
    if (!file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (UINT i = 0; i < count; ++i) {
        if (large) large[i] = nullptr;
        if (small) small[i] = nullptr;
    }
    double scale = vesk::gdi::DisplayDpi() / 96.0;
    // These pictures are drawn rather than read from a module, so the name is handled before any
    // module lookup.
    if (EqualsNoCase(FileNameOf(file), u"user32.dll"))
        return ExtractSystemIcons(index, large, small, count, scale);

    HMODULE module = GetModuleHandleW(file);
    if (!module && IsProgram(file)) module = GetModuleHandleW(nullptr);
    if (!module) {
        SetLastError(kErrorFileNotFound);
        return 0;
    }
    // Only without arrays does -1 ask for the count; with an array it means the icon with id 1.
    if (index == -1 && !large && !small)
        return static_cast<UINT>(vesk::resources::CountResources(module, RT_GROUP_ICON));
    // Index -5 loads id 5 into the first entry, and the second pass then finds nothing and stops.
    // The negation is done in 64 bits because the smallest int has no positive counterpart, and
    // ids end at 0xFFFF. Other indexes walk the icon groups in order.
    UINT made = 0;
    for (UINT i = 0; i < count; ++i) {
        // A negative index names one icon by its id.
        HRSRC res =
            index < 0
                ? (i == 0 && -static_cast<int64_t>(index) <= 0xFFFF
                       ? FindResourceW(module, MAKEINTRESOURCEW(static_cast<WORD>(-index)), RT_GROUP_ICON)
                       : nullptr)
                : vesk::resources::FindResourceAt(module, RT_GROUP_ICON, static_cast<size_t>(index) + i);
        if (!res) break;
        bool ok = true;
        // Sides of 32 and 16 scaled by the display: 48 and 24 at 144 dpi.
        if (large) ok = (large[i] = IconOfResource(module, res, static_cast<int>(32 * scale))) != nullptr;
        if (small)
            ok = (small[i] = IconOfResource(module, res, static_cast<int>(16 * scale))) != nullptr && ok;
        if (ok) ++made;
    }
    return made;
}

HANDLE LoadImageW(HINSTANCE module, const WCHAR* name, UINT type, int cx, int cy, UINT flags) {
    if (!name || (type != IMAGE_BITMAP && type != IMAGE_ICON) || (flags & LR_LOADFROMFILE) || cx < 0 ||
        cy < 0) {
        // Cursors and files come through their own calls.
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (type == IMAGE_ICON) return reinterpret_cast<HANDLE>(LoadIconResource(module, name, cx, cy));
    HRSRC res = FindResourceW(module, name, RT_BITMAP);
    if (!res) return nullptr;
    DecodedImage image;
    // A packed DIB (header, masks or palette, pixels) as resource compilers store bitmaps,
    // or a whole BMP file.
    auto dib = [](const uint8_t* data, size_t size, DecodedImage& img) {
        // A packed DIB starts with the size of its header, so these two letters mark a whole file.
        if (size >= 2 && data[0] == 'B' && data[1] == 'M') return DecodeBmp(data, size, img);
        return DecodeDib(data, size, nullptr, false, img);
    };
    if (!DecodeResource(module, res, "a bitmap", dib, image)) return nullptr;
    cairo_surface_flush(image.surface);
    const int w = cairo_image_surface_get_width(image.surface),
              h = cairo_image_surface_get_height(image.surface);
    // A size of 0 keeps the picture's own; another one stretches it.
    const int width = cx > 0 ? cx : w, height = cy > 0 ? cy : h;
    // Each side defaults separately here, unlike for icons: a width of 20 and height 0 on a 10 x
    // 10 picture gives 20 x 10.
    uint32_t* bits = nullptr;
    HBITMAP hbm = NewTopDownDib(width, height, &bits);
    if (!hbm) return nullptr;
    // At the original size the rows are copied as they are; the source stride may be wider than a
    // row, the bitmap's is not.
    if (width == w && height == h) {
        const uint8_t* src = cairo_image_surface_get_data(image.surface);
        const int stride = cairo_image_surface_get_stride(image.surface);
        for (int y = 0; y < h; ++y)
            std::memcpy(bits + static_cast<size_t>(y) * w, src + static_cast<ptrdiff_t>(y) * stride, w * 4u);
        return reinterpret_cast<HANDLE>(hbm);
    }
    // Draws straight into the bitmap's memory, which belongs to hbm and outlives this surface. The
    // flush before destroying it makes sure the pixels have arrived.
    cairo_surface_t* target = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(bits), CAIRO_FORMAT_ARGB32, width, height, width * 4);
    cairo_t* cr = cairo_create(target);
    // Replaces the target's pixels, alpha included, instead of blending over them.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_scale(cr, static_cast<double>(width) / w, static_cast<double>(height) / h);
    cairo_set_source_surface(cr, image.surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
    return reinterpret_cast<HANDLE>(hbm);
}

Status GdipCreateBitmapFromHICON(HICON h, GpBitmap** bitmap) {
    if (!bitmap) return InvalidParameter;
    *bitmap = nullptr;
    auto icon = FindIcon(h);
    if (!icon) return InvalidParameter;
    return BitmapFromIcon(*icon, bitmap);
}

// The icon gets a copy of the pixels, so later changes to the bitmap do not show in it; the caller
// frees it with DestroyIcon. A locked bitmap is refused.
Status GdipCreateHICONFromBitmap(GpBitmap* bitmap, HICON* icon) {
    if (!bitmap || !icon) return InvalidParameter;
    *icon = nullptr;
    Bitmap* b = AsBitmap(bitmap);
    if (b->locked) return WrongState;
    HICON h = AddIcon(RecordOfSurface(b->surface));
    *icon = h;
    return Ok;
}
