// Small pictures made in the tests: PNG through cairo, JPEG through libjpeg, BMP, ICO and
// GIF byte by byte, and the means to spoil them.
#pragma once

#include "platform/gdiplus/gdiplus.h"  // before the libraries that define TRUE and FALSE

#include <cairo.h>
#include <jpeglib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace image_fixtures {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v) {
    b.push_back(v & 255);
    b.push_back((v >> 8) & 255);
}
inline void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
inline void Set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 255;
}
inline void SetBe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * (3 - i))) & 255;
}

inline uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// A PNG of straight ARGB pixels, w x h, rows top to bottom.
inline Bytes Png(int w, int h, const std::vector<uint32_t>& straight) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    auto* data = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
    int stride = cairo_image_surface_get_stride(s) / 4;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t c = straight[y * w + x], a = c >> 24;
            auto m = [a](uint32_t v) { return (v * a + 127) / 255; };
            data[y * stride + x] =
                (a << 24) | (m((c >> 16) & 255) << 16) | (m((c >> 8) & 255) << 8) | m(c & 255);
        }
    cairo_surface_mark_dirty(s);
    Bytes out;
    cairo_surface_write_to_png_stream(
        s,
        [](void* closure, const unsigned char* d, unsigned int n) {
            auto* o = static_cast<Bytes*>(closure);
            o->insert(o->end(), d, d + n);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    cairo_surface_destroy(s);
    return out;
}

// A PNG whose header claims another size (with a valid checksum).
inline Bytes PngClaiming(Bytes png, uint32_t w, uint32_t h) {
    SetBe32(png, 16, w);
    SetBe32(png, 20, h);
    SetBe32(png, 29, Crc32(png.data() + 12, 17));
    return png;
}

// A JPEG of one colour (RGB), w x h.
inline Bytes Jpeg(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, 1);
    jpeg_start_compress(&c, 1);
    std::vector<uint8_t> row(w * 3);
    for (int x = 0; x < w; ++x) row[x * 3] = r, row[x * 3 + 1] = g, row[x * 3 + 2] = b;
    while (c.next_scanline < c.image_height) {
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes out(buf, buf + size);
    free(buf);
    return out;
}

// A BITMAPINFOHEADER (40 bytes).
inline void InfoHeader(Bytes& b, int32_t w, int32_t h, int bpp, uint32_t compression, uint32_t colors) {
    Put32(b, 40);
    Put32(b, static_cast<uint32_t>(w));
    Put32(b, static_cast<uint32_t>(h));
    Put16(b, 1);
    Put16(b, bpp);
    Put32(b, compression);
    Put32(b, 0);
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, colors);
    Put32(b, 0);
}

// A BMP file: header, info header, extra (masks, palette), then rows as given.
inline Bytes Bmp(int32_t w, int32_t h, int bpp, uint32_t compression, const Bytes& extra, const Bytes& rows,
                 uint32_t colors = 0) {
    Bytes b = {'B', 'M'};
    Put32(b, 14 + 40 + extra.size() + rows.size());
    Put32(b, 0);
    Put32(b, 14 + 40 + extra.size());
    InfoHeader(b, w, h, bpp, compression, colors);
    b.insert(b.end(), extra.begin(), extra.end());
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
}

// An ICO file of one image (DIB or PNG bytes) of the given nominal size.
inline Bytes Ico(int w, int h, int bpp, const Bytes& image) {
    Bytes b;
    Put16(b, 0);
    Put16(b, 1);
    Put16(b, 1);
    b.push_back(w & 255);
    b.push_back(h & 255);
    b.push_back(0);
    b.push_back(0);
    Put16(b, 1);
    Put16(b, bpp);
    Put32(b, image.size());
    Put32(b, 22);
    b.insert(b.end(), image.begin(), image.end());
    return b;
}

// A GIF89a, palette of four colours (RGB), one frame of indexes; with transparent >= 0
// that index is transparent. The codes are written uncompressed: a clear code before
// every two pixels keeps them at three bits.
inline Bytes Gif(int w, int h, const uint32_t palette[4], const std::vector<uint8_t>& indexes,
                 int transparent = -1) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    Put16(b, w);
    Put16(b, h);
    b.push_back(0x81);  // global table of 4 entries
    b.push_back(0);
    b.push_back(0);
    for (int i = 0; i < 4; ++i)
        b.push_back((palette[i] >> 16) & 255), b.push_back((palette[i] >> 8) & 255),
            b.push_back(palette[i] & 255);
    if (transparent >= 0) {
        b.insert(b.end(), {0x21, 0xF9, 4, 1, 0, 0, static_cast<uint8_t>(transparent), 0});
    }
    b.push_back(0x2C);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, w);
    Put16(b, h);
    b.push_back(0);
    b.push_back(2);  // minimum code size
    Bytes codes;
    uint32_t acc = 0;
    int bits = 0;
    auto emit = [&](uint32_t code) {
        acc |= code << bits;
        bits += 3;
        while (bits >= 8) codes.push_back(acc & 255), acc >>= 8, bits -= 8;
    };
    for (size_t i = 0; i < indexes.size(); ++i) {
        if (i % 2 == 0) emit(4);
        emit(indexes[i]);
    }
    emit(5);
    if (bits) codes.push_back(acc & 255);
    for (size_t at = 0; at < codes.size(); at += 255) {
        size_t n = std::min<size_t>(255, codes.size() - at);
        b.push_back(static_cast<uint8_t>(n));
        b.insert(b.end(), codes.begin() + at, codes.begin() + at + n);
    }
    b.push_back(0);
    b.push_back(0x3B);
    return b;
}

}  // namespace image_fixtures
