// GIF pictures, first frame only, through gdk-pixbuf. The block structure is walked here
// first, up to the first image, so that the canvas and frame sizes are checked before the
// library allocates anything.
#include "platform/gdiplus/decode.h"  // before glib, whose TRUE and FALSE are macros

#include <algorithm>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace vesk::gdiplus {
namespace {

uint32_t U16(const uint8_t* p) {
    return p[0] | (p[1] << 8);
}

bool WithinCaps(int64_t w, int64_t h) {
    return w <= kMaxImageSide && h <= kMaxImageSide && w * h <= kMaxImagePixels;
}

// Checks the canvas and the first frame; InvalidParameter when no frame is reached.
Status CheckGifSizes(const uint8_t* data, size_t size) {
    if (size < 13) return InvalidParameter;
    int64_t screenW = U16(data + 6), screenH = U16(data + 8);
    if (!WithinCaps(screenW, screenH)) return ValueOverflow;
    size_t at = 13;
    if (data[10] & 0x80) at += 3 * (size_t{2} << (data[10] & 7));
    while (at < size) {
        uint8_t block = data[at];
        if (block == 0x21) {  // extension: label, then sub-blocks up to a zero length
            at += 2;
            while (at < size && data[at] != 0) at += 1 + data[at];
            ++at;
        } else if (block == 0x2C) {
            if (at + 10 > size) return InvalidParameter;
            int64_t right = int64_t{U16(data + at + 1)} + U16(data + at + 5);
            int64_t bottom = int64_t{U16(data + at + 3)} + U16(data + at + 7);
            if (U16(data + at + 5) == 0 || U16(data + at + 7) == 0) return InvalidParameter;
            if (!WithinCaps(std::max(right, screenW), std::max(bottom, screenH))) return ValueOverflow;
            return Ok;
        } else {
            return InvalidParameter;  // the trailer or garbage before any frame
        }
    }
    return InvalidParameter;
}

}  // namespace

Status DecodeGif(const uint8_t* data, size_t size, DecodedImage& out) {
    Status st = CheckGifSizes(data, size);
    if (st != Ok) return st;
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("gif", &error);
    if (!loader) {
        g_clear_error(&error);
        return UnknownImageFormat;
    }
    bool wrote = gdk_pixbuf_loader_write(loader, data, size, &error);
    g_clear_error(&error);
    bool closed = gdk_pixbuf_loader_close(loader, &error);
    g_clear_error(&error);
    GdkPixbuf* pixbuf = wrote && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) < 3) {
        g_object_unref(loader);
        return InvalidParameter;
    }
    int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    int channels = gdk_pixbuf_get_n_channels(pixbuf), rowstride = gdk_pixbuf_get_rowstride(pixbuf);
    bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) && channels == 4;
    cairo_surface_t* surface = nullptr;
    st = NewImageSurface(w, h, &surface);
    if (st != Ok) {
        g_object_unref(loader);
        return st;
    }
    const guint8* src = gdk_pixbuf_read_pixels(pixbuf);
    uint8_t* dst = cairo_image_surface_get_data(surface);
    int dstStride = cairo_image_surface_get_stride(surface);
    bool anyTransparent = false;
    for (int y = 0; y < h; ++y) {
        const guint8* s = src + static_cast<size_t>(y) * rowstride;
        auto* d = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstStride);
        for (int x = 0; x < w; ++x, s += channels) {
            uint32_t a = alpha ? s[3] : 255;
            if (a != 255) anyTransparent = true;
            d[x] = Premultiply((a << 24) | (uint32_t{s[0]} << 16) | (uint32_t{s[1]} << 8) | s[2]);
        }
    }
    g_object_unref(loader);
    cairo_surface_mark_dirty(surface);
    out.surface = surface;
    out.hasAlpha = anyTransparent;
    return Ok;
}

}  // namespace vesk::gdiplus
