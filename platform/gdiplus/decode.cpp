/*
 * Picks a picture's decoder from its leading bytes and creates the capped surfaces that decoders
 * fill. DecodeImage checks the size limits, then hands the whole buffer to the first reader whose
 * signature matches. That reader's status is returned as it stands, with no second attempt by
 * another.
 */
#include "platform/gdiplus/decode.h"

#include <cstring>

namespace vesk::gdiplus {

Status NewImageSurface(int64_t width, int64_t height, cairo_surface_t** surface) {
    *surface = nullptr;
    if (width <= 0 || height <= 0) return InvalidParameter;
    // The sides are tested first, so the product can't overflow. A 16384 by 16384 picture passes
    // the side test but fails on pixels.
    if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels)
        return ValueOverflow;
    cairo_surface_t* s =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return OutOfMemory;
    }
    *surface = s;
    return Ok;
}

Status DecodeImage(const uint8_t* data, size_t size, DecodedImage& out) {
    if (!data || size < 4) return UnknownImageFormat;
    if (size > kMaxImageFileBytes) return ValueOverflow;
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return DecodePng(data, size, out);
    if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return DecodeJpeg(data, size, out);
    if (data[0] == 'B' && data[1] == 'M') return DecodeBmp(data, size, out);
    if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0))
        return DecodeGif(data, size, out);
    if (data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0) return DecodeIco(data, size, out);
    return UnknownImageFormat;
}

}  // namespace vesk::gdiplus
