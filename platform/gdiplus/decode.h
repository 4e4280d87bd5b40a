// Picture decoding into premultiplied ARGB32 cairo surfaces: PNG and JPEG through libpng
// and libjpeg, BMP and ICO by our own readers, GIF (its first frame) through gdk-pixbuf.
//
// Pictures come from the skin, from files the user picks and from the service, so every
// reader checks the picture's size against the caps below before it allocates anything,
// and a malformed or truncated picture answers a status, never a partial image.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>

#include "platform/gdiplus/gdiplus.h"

namespace vesk::gdiplus {

// The largest side a picture may have, and the most pixels (256 MiB of ARGB32).
inline constexpr int64_t kMaxImageSide = 16384;
inline constexpr int64_t kMaxImagePixels = int64_t{64} << 20;
// The most bytes a picture file or stream may hold.
inline constexpr size_t kMaxImageFileBytes = size_t{128} << 20;

// A decoded picture. Statuses: UnknownImageFormat (no known signature), InvalidParameter
// (malformed or truncated), ValueOverflow (over the caps), OutOfMemory.
struct DecodedImage {
    DecodedImage() = default;
    DecodedImage(const DecodedImage&) = delete;
    DecodedImage& operator=(const DecodedImage&) = delete;
    ~DecodedImage() {
        if (surface) cairo_surface_destroy(surface);
    }
    cairo_surface_t* surface = nullptr;  // ARGB32, premultiplied, owned
    bool hasAlpha = false;               // the picture carries transparency
};

Status DecodeImage(const uint8_t* data, size_t size, DecodedImage& out);
Status DecodePng(const uint8_t* data, size_t size, DecodedImage& out);
Status DecodeJpeg(const uint8_t* data, size_t size, DecodedImage& out);
Status DecodeBmp(const uint8_t* data, size_t size, DecodedImage& out);
Status DecodeIco(const uint8_t* data, size_t size, DecodedImage& out);
// The image of an .ico picture whose width is nearest side pixels (0: the largest).
Status DecodeIcoNearest(const uint8_t* data, size_t size, int side, DecodedImage& out);
Status DecodeGif(const uint8_t* data, size_t size, DecodedImage& out);

// A device-independent bitmap (a BMP without its file header, or an ICO entry): header,
// masks, palette, then pixels at bits (nullptr: right after the palette). An icon's DIB
// has its height doubled and an AND mask after its pixels.
Status DecodeDib(const uint8_t* dib, size_t size, const uint8_t* bits, bool icon, DecodedImage& out);

// A new transparent surface of the size, after the caps; ValueOverflow when over them.
Status NewImageSurface(int64_t width, int64_t height, cairo_surface_t** surface);

// Straight 0xAARRGGBB to premultiplied and back.
inline uint32_t Premultiply(uint32_t c) {
    uint32_t a = c >> 24;
    if (a == 255) return c;
    // Red and blue together, then green: each channel v becomes round(v * a / 255).
    uint32_t rb = (c & 0xFF00FFu) * a + 0x800080u;
    rb = ((rb + ((rb >> 8) & 0xFF00FFu)) >> 8) & 0xFF00FFu;
    uint32_t g = (c & 0x00FF00u) * a + 0x008000u;
    g = ((g + ((g >> 8) & 0x00FF00u)) >> 8) & 0x00FF00u;
    return (a << 24) | rb | g;
}
inline uint32_t Unpremultiply(uint32_t c) {
    uint32_t a = c >> 24;
    if (a == 255 || a == 0) return a == 0 ? 0 : c;
    auto div = [a](uint32_t v) {
        uint32_t r = (v * 255 + a / 2) / a;
        return r > 255 ? 255 : r;
    };
    return (a << 24) | (div((c >> 16) & 255) << 16) | (div((c >> 8) & 255) << 8) | div(c & 255);
}

// A pixel made a valid premultiplied one: no channel above its alpha.
inline uint32_t ClampPremultiplied(uint32_t c) {
    uint32_t a = c >> 24;
    auto clamp = [a](uint32_t v) { return v > a ? a : v; };
    return (a << 24) | (clamp((c >> 16) & 255) << 16) | (clamp((c >> 8) & 255) << 8) | clamp(c & 255);
}

// Premultiplied source over premultiplied destination.
inline uint32_t Over(uint32_t src, uint32_t dst) {
    uint32_t inv = 255 - (src >> 24);
    if (inv == 0) return src;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t v = ((src >> shift) & 255) + (((dst >> shift) & 255) * inv + 127) / 255;
        out |= (v > 255 ? 255 : v) << shift;
    }
    return out;
}

}  // namespace vesk::gdiplus
