// LoadImageW: bitmap resources of a module as GDI bitmaps.
#include "platform/gdi/internal.h"
#include "platform/gdiplus/decode.h"
#include "platform/resources/resources.h"

using namespace vesk::gdi;

namespace {

constexpr DWORD kErrorInvalidData = 13;  // ERROR_INVALID_DATA

// The item's bytes: a packed DIB (header, masks or palette, pixels) as resource compilers
// store bitmaps, or a whole BMP file.
Status DecodeBitmapResource(const uint8_t* data, size_t size, vesk::gdiplus::DecodedImage& out) {
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') return vesk::gdiplus::DecodeBmp(data, size, out);
    return vesk::gdiplus::DecodeDib(data, size, nullptr, false, out);
}

}  // namespace

HANDLE vesk::gdi::LoadBitmapImage(HINSTANCE instance, const WCHAR* name, UINT type, int cx, int cy, UINT flags) {
    if (type != IMAGE_BITMAP || (flags & LR_LOADFROMFILE) || !name || cx < 0 || cy < 0) {
        // Icons, cursors and files come through their own calls.
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HRSRC item = FindResourceW(instance, name, RT_BITMAP);
    if (!item) return nullptr;  // ERROR_RESOURCE_NAME_NOT_FOUND (or the type) is set
    const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(instance, item)));
    const size_t size = SizeofResource(instance, item);
    vesk::gdiplus::DecodedImage picture;
    if (!data || DecodeBitmapResource(data, size, picture) != Ok || !picture.surface) {
        fprintf(stderr, "gdi: a bitmap resource (%zu bytes) is not a bitmap this layer reads; not loaded\n", size);
        SetLastError(kErrorInvalidData);
        return nullptr;
    }
    const int w = cairo_image_surface_get_width(picture.surface);
    const int h = cairo_image_surface_get_height(picture.surface);
    // A size of 0 keeps the picture's own; another one stretches it.
    const int width = cx > 0 ? cx : w, height = cy > 0 ? cy : h;
    auto bmp = MakeBitmap(width, height, /*bottom_up*/ true, (flags & LR_CREATEDIBSECTION) != 0);
    if (!bmp) return nullptr;
    cairo_t* cr = cairo_create(bmp->surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_scale(cr, static_cast<double>(width) / w, static_cast<double>(height) / h);
    cairo_set_source_surface(cr, picture.surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(bmp->surface);
    return reinterpret_cast<HANDLE>(AddObject(bmp));
}
