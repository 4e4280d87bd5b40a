#include <png.h>

#include "platform/gdiplus/decode.h"

namespace vesk::gdiplus {

Status DecodePng(const uint8_t* data, size_t size, DecodedImage& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // The simplified reader keeps its own error recovery: a bad file answers 0.
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        png_image_free(&image);
        return InvalidParameter;
    }
    // Set also for a palette or grey picture with a transparent colour.
    bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_BGRA;  // on a little-endian machine: 0xAARRGGBB words
    cairo_surface_t* surface = nullptr;
    Status st = NewImageSurface(image.width, image.height, &surface);
    if (st != Ok) {
        png_image_free(&image);
        return st;
    }
    int stride = cairo_image_surface_get_stride(surface);
    uint8_t* pixels = cairo_image_surface_get_data(surface);
    if (!png_image_finish_read(&image, nullptr, pixels, stride, nullptr)) {
        png_image_free(&image);
        cairo_surface_destroy(surface);
        return InvalidParameter;
    }
    if (alpha) {
        for (uint32_t y = 0; y < image.height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * stride);
            for (uint32_t x = 0; x < image.width; ++x) row[x] = Premultiply(row[x]);
        }
    }
    cairo_surface_mark_dirty(surface);
    out.surface = surface;
    out.hasAlpha = alpha;
    return Ok;
}

}  // namespace vesk::gdiplus
