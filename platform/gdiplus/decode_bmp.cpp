// BMP files and the DIBs inside ICO files. Uncompressed 1, 4, 8, 16, 24 and 32 bits per
// pixel and bit-field masks are read; run-length compressed and embedded JPEG/PNG bitmaps
// are refused as UnknownImageFormat. Every read is checked against the buffer's end.
#include <cstdlib>
#include <cstring>

#include "platform/gdiplus/decode.h"

namespace vesk::gdiplus {
namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;

uint32_t U16(const uint8_t* p) {
    return p[0] | (p[1] << 8);
}
// Reads little-endian bytes one at a time, so p needs no alignment. The cast keeps a top byte of
// 128 or more from being shifted into the sign bit of an int.
uint32_t U32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// One channel of a bit-field pixel scaled to 0..255.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    // Finds the mask's lowest set bit and the length of the run above it: 0x03E0 gives shift 5 and
    // bits 5. A zero mask returns early, since the search for a set bit would never end. The limit
    // 32 - shift stops the count for masks that reach bit 31.
    explicit Channel(uint32_t m) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        while (bits < 32 - shift && ((m >> (shift + bits)) & 1)) ++bits;
    }
    // Channels of 8 bits or more keep their top 8. Narrower ones are scaled with rounding, so
    // 5-bit 31 becomes 255 and 16 becomes (16 * 255 + 15) / 31 = 132. A channel without a mask
    // reads 0.
    uint32_t Get(uint32_t v) const {
        if (!mask) return 0;
        uint32_t x = (v & mask) >> shift;
        if (bits >= 8) return x >> (bits - 8);
        uint32_t max = (1u << bits) - 1;
        return (x * 255 + max / 2) / max;
    }
};

}  // namespace

// Validates the header, masks, palette and pixel range before creating the surface, then makes two
// passes over the pixels. The first writes straight ARGB and notes whether any alpha is nonzero;
// the second needs that answer for the whole picture before it can settle transparency and
// premultiply. out is touched only on success.
Status DecodeDib(const uint8_t* dib, size_t size, const uint8_t* bits, bool icon, DecodedImage& out) {
    if (size < 12) return InvalidParameter;
    uint32_t headerSize = U32(dib);
    int64_t width, height;
    uint32_t planes, bpp, compression = kBiRgb, colorsUsed = 0;
    size_t paletteEntry = 4;
    // The 12-byte header has 16-bit sizes and 3-byte palette entries. The longer ones have 32-bit
    // sizes, a compression field and 4-byte entries.
    if (headerSize == 12) {
        width = U16(dib + 4);
        height = static_cast<int16_t>(U16(dib + 6));
        planes = U16(dib + 8);
        bpp = U16(dib + 10);
        paletteEntry = 3;
    } else if (headerSize >= 40 && headerSize <= size) {
        width = static_cast<int32_t>(U32(dib + 4));
        height = static_cast<int32_t>(U32(dib + 8));
        planes = U16(dib + 12);
        bpp = U16(dib + 14);
        compression = U32(dib + 16);
        colorsUsed = U32(dib + 32);
    } else {
        return InvalidParameter;
    }
    // A negative height marks rows stored top to bottom. The 64-bit type lets even the lowest
    // 32-bit value be negated, and the sign must be gone before an icon's height is halved: 64
    // gives 32 rows.
    bool topDown = height < 0;
    if (topDown) height = -height;
    if (icon) height /= 2;  // the colour rows, then as many mask rows
    if (planes != 1 || width <= 0 || height <= 0) return InvalidParameter;
    if (compression != kBiRgb && compression != kBiBitfields && compression != kBiAlphaBitfields)
        return UnknownImageFormat;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return InvalidParameter;
    if (compression != kBiRgb && bpp != 16 && bpp != 32) return InvalidParameter;
    // NewImageSurface applies the same caps, but they are needed here already to bound the stride
    // and size sums below.
    if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels)
        return ValueOverflow;

    // Masks: inside a header of 52 bytes or more, else right after a 40-byte header.
    uint32_t rMask = 0, gMask = 0, bMask = 0, aMask = 0;
    size_t afterHeader = headerSize;
    if (compression != kBiRgb) {
        // The masks sit at offset 40 in both layouts. After a 40-byte header they aren't part of
        // headerSize, so the palette start moves past them.
        size_t at = 40;
        size_t need = compression == kBiAlphaBitfields ? 16 : 12;
        if (headerSize == 40) afterHeader += need;
        if (at + need > size) return InvalidParameter;
        rMask = U32(dib + at);
        gMask = U32(dib + at + 4);
        bMask = U32(dib + at + 8);
        // A header of 56 bytes or more was already checked to fit the buffer, so the alpha mask
        // can be read even when need is 12.
        if (compression == kBiAlphaBitfields || headerSize >= 56) aMask = U32(dib + at + 12);
    } else if (bpp == 16) {
        rMask = 0x7C00, gMask = 0x03E0, bMask = 0x001F;
    } else if (bpp >= 24) {
        rMask = 0xFF0000, gMask = 0xFF00, bMask = 0xFF;
        // An icon's 32-bit pixels carry alpha; a plain 32-bit BMP's top byte is unused.
        if (bpp == 32 && icon) aMask = 0xFF000000u;
    }

    size_t paletteSize = 0;
    if (bpp <= 8) {
        // A count of 0 means the full palette, such as 16 colours at 4 bits per pixel.
        paletteSize = colorsUsed ? colorsUsed : (1u << bpp);
        if (paletteSize > 256) return InvalidParameter;
    }
    const uint8_t* palette = dib + afterHeader;
    if (afterHeader + paletteSize * paletteEntry > size) return InvalidParameter;
    const uint8_t* end = dib + size;
    if (!bits) bits = palette + paletteSize * paletteEntry;
    if (bits < dib || bits > end) return InvalidParameter;

    // Rows are padded to 4 bytes: 10 pixels at 24 bits take 30 bytes and a stride of 32. The mask
    // has 1 bit per pixel with the same padding.
    size_t stride = ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
    size_t maskStride = ((static_cast<size_t>(width) + 31) / 32) * 4;
    size_t need = stride * height + (icon ? maskStride * height : 0);
    // This one test covers every pixel and mask read in the loops below, which do no checks of
    // their own.
    if (static_cast<size_t>(end - bits) < need) return InvalidParameter;

    cairo_surface_t* surface = nullptr;
    Status st = NewImageSurface(width, height, &surface);
    if (st != Ok) return st;
    uint8_t* pixels = cairo_image_surface_get_data(surface);
    int outStride = cairo_image_surface_get_stride(surface);

    Channel r(rMask), g(gMask), b(bMask), a(aMask);
    const uint8_t* maskBits = icon ? bits + stride * height : nullptr;
    bool anyAlpha = false;
    for (int64_t y = 0; y < height; ++y) {
        // Bottom-up pictures store their last row first, so output row 0 comes from source row
        // height - 1.
        int64_t srcRow = topDown ? y : height - 1 - y;
        const uint8_t* src = bits + stride * srcRow;
        auto* dst = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * outStride);
        for (int64_t x = 0; x < width; ++x) {
            uint32_t c;
            if (bpp <= 8) {
                // The leftmost pixel is in the highest bits. At 4 bits per pixel, x = 2 reads the
                // high half of byte 1 and x = 3 the low half.
                uint32_t index = bpp == 8   ? src[x]
                                 : bpp == 4 ? (src[x / 2] >> (x % 2 ? 0 : 4)) & 15
                                            : (src[x / 8] >> (7 - x % 8)) & 1;
                if (index >= paletteSize) index = 0;  // out-of-palette pixels read the first colour
                const uint8_t* p = palette + index * paletteEntry;
                c = 0xFF000000u | (p[2] << 16) | (p[1] << 8) | p[0];
            } else {
                uint32_t v = bpp == 16   ? U16(src + x * 2)
                             : bpp == 24 ? (src[x * 3] | (src[x * 3 + 1] << 8) | (src[x * 3 + 2] << 16))
                                         : U32(src + x * 4);
                uint32_t alpha = aMask ? a.Get(v) : 255;
                if (aMask && alpha) anyAlpha = true;
                c = (alpha << 24) | (r.Get(v) << 16) | (g.Get(v) << 8) | b.Get(v);
            }
            dst[x] = c;
        }
    }
    bool hasAlpha = anyAlpha;
    // Without usable alpha an icon takes its transparency from the AND mask (bit set:
    // transparent); a 32-bit picture whose alpha is 0 everywhere is read as opaque.
    for (int64_t y = 0; y < height; ++y) {
        int64_t srcRow = topDown ? y : height - 1 - y;
        const uint8_t* m = icon ? maskBits + maskStride * srcRow : nullptr;
        auto* dst = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * outStride);
        for (int64_t x = 0; x < width; ++x) {
            uint32_t c = dst[x];
            if (!anyAlpha) {
                c |= 0xFF000000u;
                // Clearing the whole pixel, not just its alpha, gives a valid premultiplied
                // transparent one.
                if (m && ((m[x / 8] >> (7 - x % 8)) & 1)) c = 0;
            }
            dst[x] = Premultiply(c);
        }
    }
    // An icon that relies on its AND mask is reported as having alpha even if no mask bit is set.
    if (icon && !anyAlpha) hasAlpha = true;
    // The pixels were written directly into memory, so cairo must be told before it next uses the
    // surface.
    cairo_surface_mark_dirty(surface);
    out.surface = surface;
    out.hasAlpha = hasAlpha;
    return Ok;
}

// The 14-byte file header is followed by a DIB header of at least 12 bytes. The pixel offset at
// byte 10 counts from the start of the file, so it is added to data and not to the DIB.
Status DecodeBmp(const uint8_t* data, size_t size, DecodedImage& out) {
    if (size < 14 + 12) return InvalidParameter;
    uint32_t offset = U32(data + 10);
    if (offset < 14 + 12 || offset > size) return InvalidParameter;
    return DecodeDib(data + 14, size - 14, data + offset, false, out);
}

Status DecodeIco(const uint8_t* data, size_t size, DecodedImage& out) {
    return DecodeIcoNearest(data, size, 0, out);
}

// Chooses one directory entry and decodes only that image. The directory is 6 bytes followed by 16
// for each entry, and must fit the buffer entirely.
Status DecodeIcoNearest(const uint8_t* data, size_t size, int side, DecodedImage& out) {
    if (size < 6) return InvalidParameter;
    uint32_t type = U16(data + 2), count = U16(data + 4);
    if (type != 1 || count == 0 || 6 + static_cast<size_t>(count) * 16 > size) return InvalidParameter;
    // The entry nearest the side (without one: the largest); among equals the deepest colours.
    size_t best = count;
    // Any real score beats this start value, so with at least one entry best always ends as a
    // valid index.
    int64_t bestScore = INT64_MIN;
    uint32_t bestBpp = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = data + 6 + i * 16;
        // A size byte of 0 stands for 256.
        uint32_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256, bpp = U16(e + 6);
        // With a side the score is the negated distance, 0 being an exact match. For side 32,
        // widths 16 and 48 both score -16, so the deeper one wins, or the earlier one at equal
        // depth. Without a side the score is the area.
        int64_t score = side > 0 ? -std::abs(static_cast<int64_t>(w) - side) : static_cast<int64_t>(w) * h;
        if (score > bestScore || (score == bestScore && bpp > bestBpp))
            best = i, bestScore = score, bestBpp = bpp;
    }
    const uint8_t* e = data + 6 + best * 16;
    uint32_t bytes = U32(e + 8), at = U32(e + 12);
    // at is checked first, so size - at can't wrap around.
    if (at > size || bytes > size - at || bytes < 12) return InvalidParameter;
    const uint8_t* image = data + at;
    // An entry may hold a complete PNG instead of a DIB.
    if (bytes >= 8 && std::memcmp(image, "\x89PNG\r\n\x1a\n", 8) == 0) return DecodePng(image, bytes, out);
    return DecodeDib(image, bytes, nullptr, true, out);
}

}  // namespace vesk::gdiplus
