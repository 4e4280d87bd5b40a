// Bitmaps: made from pictures or from nothing, read and written by pixel and by LockBits.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include "platform/base/error.h"
#include "platform/gdi/dc_access.h"
#include "platform/gdiplus/decode.h"
#include "platform/gdiplus/internal.h"
#include "platform/resources/memory_stream.h"
#include "platform/text/text.h"

namespace vesk::gdiplus {
namespace {

// Creates bitmaps from encoded images, raw pixels, GDI bitmaps and surfaces, and gives access to
// their pixels. Whatever its declared format, a bitmap keeps its pixels in a cairo image surface
// of 32-bit premultiplied values, and LoadPixel and StorePixel convert at the border. Creation
// builds a surface first and then hands it to NewBitmap, which owns it on success. LockBits copies
// pixels out to a buffer and UnlockBits copies them back, so calls that check the lock answer
// WrongState in between. Bitmaps made as 32bppRGB from existing pixels also keep the source's
// alpha bytes apart, for later reads in that format.
bool KnownFormat(PixelFormat f) {
    return f == PixelFormat24bppRGB || f == PixelFormat32bppRGB || f == PixelFormat32bppARGB ||
           f == PixelFormat32bppPARGB;
}
int BytesPerPixel(PixelFormat f) {
    return f == PixelFormat24bppRGB ? 3 : 4;
}

// The stride is in bytes, so the row offset is added to the byte pointer before the cast.
uint32_t* Row(cairo_surface_t* s, int y) {
    return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) +
                                       static_cast<size_t>(y) * cairo_image_surface_get_stride(s));
}

// One pixel of the bitmap's premultiplied storage in the given format's bytes, and back.
void StorePixel(uint32_t stored, PixelFormat f, uint8_t* out) {
    switch (f) {
        case PixelFormat24bppRGB: {
            uint32_t c = Unpremultiply(stored);
            // Bytes go out in the order blue, green, red. Alpha is dropped after the division, so
            // a half-transparent red 0x80800000 is written as full red, 00 00 FF.
            out[0] = c & 255, out[1] = (c >> 8) & 255, out[2] = (c >> 16) & 255;
            return;
        }
        case PixelFormat32bppRGB: {
            uint32_t c = Unpremultiply(stored) | 0xFF000000u;
            std::memcpy(out, &c, 4);
            return;
        }
        case PixelFormat32bppARGB: {
            uint32_t c = Unpremultiply(stored);
            std::memcpy(out, &c, 4);
            return;
        }
        default:
            // 32bppPARGB has the same layout as the storage, so the value is copied unchanged.
            std::memcpy(out, &stored, 4);
            return;
    }
}

// The result is in storage form. The RGB formats come out opaque, and an opaque colour is the same
// straight or premultiplied, so they need no multiplication.
uint32_t LoadPixel(const uint8_t* in, PixelFormat f) {
    switch (f) {
        case PixelFormat24bppRGB:
            return 0xFF000000u | (in[2] << 16) | (in[1] << 8) | in[0];
        case PixelFormat32bppRGB: {
            uint32_t c;
            std::memcpy(&c, in, 4);
            return c | 0xFF000000u;
        }
        case PixelFormat32bppARGB: {
            uint32_t c;
            std::memcpy(&c, in, 4);
            return Premultiply(c);
        }
        default: {
            uint32_t c;
            std::memcpy(&c, in, 4);
            // A caller's bytes may hold a colour above its alpha, which is not a valid
            // premultiplied pixel, so they are not stored unchecked.
            return ClampPremultiplied(c);
        }
    }
}

// A pixel GDI kept (its colour as stored, its alpha byte apart) as the straight colour a
// caller reads back: premultiplied pixels are divided by their alpha; a pixel that cannot be
// premultiplied (a colour brighter than its alpha, as a caller's own bytes may be) and a
// pixel of alpha 0 come back as they are.
uint32_t KeptPixel(uint32_t stored, uint8_t alpha) {
    uint32_t c = (static_cast<uint32_t>(alpha) << 24) | (stored & 0xFFFFFFu);
    uint32_t r = (c >> 16) & 255, g = (c >> 8) & 255, bl = c & 255;
    // With alpha 0x33, stored 0xFF331100 has no channel above the alpha and reads back as
    // 0x33FF5500, while 0xFF801000 has red 0x80 above 0x33 and comes back as 0x33801000. Testing
    // alpha 0 first also avoids a division by zero.
    if (alpha == 0 || r > alpha || g > alpha || bl > alpha) return c;
    return Unpremultiply(c);
}

// Moves the decoded surface into a new bitmap. The pointer in decoded is cleared only after
// success, so the surface has one owner at any time.
Status FromDecoded(DecodedImage& decoded, GpBitmap** bitmap) {
    Bitmap* b = NewBitmap(decoded.surface, decoded.hasAlpha ? PixelFormat32bppARGB : PixelFormat24bppRGB);
    if (!b) return OutOfMemory;
    decoded.surface = nullptr;
    *bitmap = b;
    return Ok;
}

}  // namespace

Bitmap::~Bitmap() {
    if (surface) cairo_surface_destroy(surface);
}

// Takes over the caller's reference to the surface on success. On null nothing was taken, and the
// caller must destroy the surface itself.
Bitmap* NewBitmap(cairo_surface_t* surface, PixelFormat format) {
    auto* b = new (std::nothrow) Bitmap();
    if (!b) return nullptr;
    b->surface = surface;
    b->format = format;
    b->width = cairo_image_surface_get_width(surface);
    b->height = cairo_image_surface_get_height(surface);
    return b;
}

Status NewBitmapFromPixels(const PixelRows& pixels, int x, int y, int width, int height, PixelFormat format,
                           GpBitmap** bitmap) {
    if (!bitmap) return InvalidParameter;
    *bitmap = nullptr;
    // Just these two formats are accepted: the first keeps the source's alpha byte apart, the
    // second treats it as premultiplied alpha.
    if (format != PixelFormat32bppRGB && format != PixelFormat32bppPARGB) return InvalidParameter;
    // Subtracting instead of adding x and width avoids integer overflow. When x lies beyond the
    // source, the difference is negative or 0 and any positive width is refused.
    if (!pixels.data || x < 0 || y < 0 || width <= 0 || height <= 0 || width > pixels.width - x ||
        height > pixels.height - y)
        return InvalidParameter;
    cairo_surface_t* s = nullptr;
    Status st = NewImageSurface(width, height, &s);
    if (st != Ok) return st;
    std::vector<uint8_t> kept;
    if (format == PixelFormat32bppRGB) {
        try {
            // One alpha byte per pixel, row after row without padding, so pixel (i, j) is at j *
            // width + i.
            kept.resize(static_cast<size_t>(width) * height);
        } catch (const std::bad_alloc&) {
            cairo_surface_destroy(s);
            return OutOfMemory;
        }
    }
    for (int j = 0; j < height; ++j) {
        uint32_t* row = Row(s, j);
        for (int i = 0; i < width; ++i) {
            uint32_t c = pixels.at(x + i, y + j);
            if (format == PixelFormat32bppRGB) {
                // The surface gets an opaque pixel so that drawing ignores the source's top byte,
                // which goes to kept: 0x33331100 is stored as 0xFF331100 with 0x33 beside it.
                row[i] = c | 0xFF000000u;
                kept[static_cast<size_t>(j) * width + i] = c >> 24;
            } else {
                row[i] = LoadPixel(reinterpret_cast<const uint8_t*>(&c), PixelFormat32bppPARGB);
            }
        }
    }
    // Cairo must be told about pixels written behind its back before it uses the surface again.
    cairo_surface_mark_dirty(s);
    Bitmap* b = NewBitmap(s, format);
    if (!b) {
        cairo_surface_destroy(s);
        return OutOfMemory;
    }
    b->keptAlpha = std::move(kept);
    *bitmap = b;
    return Ok;
}

HBITMAP NewTopDownDib(int width, int height, uint32_t** bits) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes the first row in memory the top one, matching the order of cairo's
    // rows.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a row is exactly width * 4 bytes with no padding, so callers can step by width
    // from row to row.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* memory = nullptr;
    HBITMAP hbm = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &memory, nullptr, 0);
    *bits = static_cast<uint32_t*>(memory);
    return hbm;
}

// Views the surface's memory without copying; NewBitmapFromPixels then makes the copy and does the
// range checks.
Status NewBitmapFromSurface(const vesk::gdi::Surface& surface, int x, int y, int width, int height,
                            PixelFormat format, GpBitmap** bitmap) {
    PixelRows rows{reinterpret_cast<const uint8_t*>(surface.data()), surface.width(), surface.height(),
                   surface.stride()};
    return NewBitmapFromPixels(rows, x, y, width, height, format, bitmap);
}

}  // namespace vesk::gdiplus

using namespace vesk::gdiplus;

Status GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap) {
    if (!stream || !bitmap) return InvalidParameter;
    *bitmap = nullptr;
    STATSTG stat{};
    // An early refusal for streams that know their size. A failing Stat is no error, as the limit
    // is also handed to ReadWholeStream below.
    if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize.QuadPart > kMaxImageFileBytes)
        return ValueOverflow;
    DecodedImage decoded;
    Status st;
    if (auto* memory = dynamic_cast<vesk::resources::MemoryStream*>(stream)) {
        // Our own memory streams are decoded where their bytes are.
        const uint8_t* data = nullptr;
        size_t size = 0;
        memory->TakeRest(&data, &size);
        st = DecodeImage(data, size, decoded);
    } else {
        std::vector<uint8_t> bytes;
        if (!vesk::resources::ReadWholeStream(stream, kMaxImageFileBytes, bytes)) return InvalidParameter;
        st = DecodeImage(bytes.data(), bytes.size(), decoded);
    }
    return st == Ok ? FromDecoded(decoded, bitmap) : st;
}

Status GdipCreateBitmapFromFile(const WCHAR* path, GpBitmap** bitmap) {
    if (!path || !bitmap) return InvalidParameter;
    *bitmap = nullptr;
    // Opened at its end, so the position read next is the file's size; the seek to 0 comes before
    // reading.
    std::ifstream in(WideToUtf8(path), std::ios::binary | std::ios::ate);
    if (!in) return FileNotFound;
    std::streamoff size = in.tellg();
    if (size < 0) return Win32Error;
    if (static_cast<uint64_t>(size) > kMaxImageFileBytes) return ValueOverflow;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return Win32Error;
    DecodedImage decoded;
    Status st = DecodeImage(bytes.data(), bytes.size(), decoded);
    return st == Ok ? FromDecoded(decoded, bitmap) : st;
}

Status GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                 GpBitmap** bitmap) {
    if (!bitmap) return InvalidParameter;
    *bitmap = nullptr;
    if (!KnownFormat(format) || width <= 0 || height <= 0) return InvalidParameter;
    // The stride may be negative, so its absolute value must cover a row. Width 5 in 24bppRGB
    // needs at least 15 bytes.
    if (scan0 &&
        (stride == 0 || static_cast<int64_t>(std::abs(stride)) < int64_t{width} * BytesPerPixel(format)))
        return InvalidParameter;
    cairo_surface_t* s = nullptr;
    Status st = NewImageSurface(width, height, &s);
    if (st != Ok) return st;
    // Rows are found by a signed offset: with stride -16, row 1 begins 16 bytes before scan0. The
    // pixels are copied, so the caller's buffer is not needed afterwards. Without scan0 the bitmap
    // starts opaque black in the RGB formats and fully transparent in the others.
    for (int y = 0; y < height; ++y) {
        uint32_t* row = Row(s, y);
        for (int x = 0; x < width; ++x)
            row[x] =
                scan0 ? LoadPixel(scan0 + static_cast<ptrdiff_t>(y) * stride + x * BytesPerPixel(format),
                                  format)
                      : (format == PixelFormat24bppRGB || format == PixelFormat32bppRGB ? 0xFF000000u : 0u);
    }
    cairo_surface_mark_dirty(s);
    Bitmap* b = NewBitmap(s, format);
    if (!b) {
        cairo_surface_destroy(s);
        return OutOfMemory;
    }
    *bitmap = b;
    return Ok;
}

Status GdipCreateBitmapFromHBITMAP(HBITMAP hbm, HPALETTE, GpBitmap** bitmap) {
    if (!hbm || !bitmap) return InvalidParameter;
    *bitmap = nullptr;
    vesk::gdi::BitmapView view;
    if (!vesk::gdi::GetBitmapView(hbm, &view)) return InvalidParameter;
    PixelRows rows{view.data, view.width, view.height, view.stride};
    // Taken as 32bppRGB because the fourth byte of a GDI bitmap need not be alpha: it draws as
    // opaque, yet a 32bppRGB lock can still read the byte. The palette argument is ignored.
    return NewBitmapFromPixels(rows, 0, 0, view.width, view.height, PixelFormat32bppRGB, bitmap);
}

Status GdipCreateHBITMAPFromBitmap(GpBitmap* bitmap, HBITMAP* hbmReturn, ARGB background) {
    if (!bitmap || !hbmReturn) return InvalidParameter;
    *hbmReturn = nullptr;
    Bitmap* b = AsBitmap(bitmap);
    // While locked, the caller's changes may still be in the lock buffer and not in the surface.
    if (b->locked) return WrongState;
    uint32_t* bits = nullptr;
    HBITMAP hbm = NewTopDownDib(b->width, b->height, &bits);
    if (!hbm) return GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? OutOfMemory : Win32Error;
    // The background goes under every pixel that is not opaque (source over it).
    uint32_t under = Premultiply(background);
    cairo_surface_flush(b->surface);
    for (int y = 0; y < b->height; ++y) {
        const uint32_t* src = Row(b->surface, y);
        uint32_t* dst = bits + static_cast<size_t>(y) * b->width;
        // Both values are premultiplied. Half red 0x80800000 over opaque white gives 0xFFFF7F7F.
        // When the background comes to 0 there is nothing to put under, and the pixels are copied
        // with their alpha.
        for (int x = 0; x < b->width; ++x) dst[x] = under ? Over(src[x], under) : src[x];
    }
    *hbmReturn = hbm;
    return Ok;
}

// Makes a deep copy: the clone has its own surface, so drawing on one image does not change the
// other.
Status GdipCloneImage(GpImage* image, GpImage** clone) {
    if (!image || !clone) return InvalidParameter;
    Bitmap* src = AsBitmap(image);
    cairo_surface_t* s = nullptr;
    Status st = NewImageSurface(src->width, src->height, &s);
    if (st != Ok) return st;
    cairo_surface_flush(src->surface);
    for (int y = 0; y < src->height; ++y)
        std::memcpy(Row(s, y), Row(src->surface, y), static_cast<size_t>(src->width) * 4);
    cairo_surface_mark_dirty(s);
    Bitmap* b = NewBitmap(s, src->format);
    if (!b) {
        cairo_surface_destroy(s);
        return OutOfMemory;
    }
    *clone = b;
    return Ok;
}

// Deletes the image, so the pointer must not be used again, nor a Scan0 that a lock took from the
// bitmap's own buffer.
Status GdipDisposeImage(GpImage* image) {
    if (!image) return InvalidParameter;
    delete image;
    return Ok;
}

Status GdipGetImageWidth(GpImage* image, UINT* width) {
    if (!image || !width) return InvalidParameter;
    *width = AsBitmap(image)->width;
    return Ok;
}

Status GdipGetImageHeight(GpImage* image, UINT* height) {
    if (!image || !height) return InvalidParameter;
    *height = AsBitmap(image)->height;
    return Ok;
}

Status GdipGetImagePixelFormat(GpImage* image, PixelFormat* format) {
    if (!image || !format) return InvalidParameter;
    *format = AsBitmap(image)->format;
    return Ok;
}

Status GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* color) {
    if (!bitmap || !color) return InvalidParameter;
    Bitmap* b = AsBitmap(bitmap);
    if (x < 0 || y < 0 || x >= b->width || y >= b->height) return InvalidParameter;
    if (b->locked) return WrongState;
    // Lets cairo finish pending drawing first, since the pixel is read straight from memory.
    cairo_surface_flush(b->surface);
    *color = Unpremultiply(Row(b->surface, y)[x]);
    if (b->format == PixelFormat24bppRGB || b->format == PixelFormat32bppRGB) *color |= 0xFF000000u;
    return Ok;
}

Status GdipBitmapSetPixel(GpBitmap* bitmap, INT x, INT y, ARGB color) {
    if (!bitmap) return InvalidParameter;
    Bitmap* b = AsBitmap(bitmap);
    if (x < 0 || y < 0 || x >= b->width || y >= b->height) return InvalidParameter;
    if (b->locked) return WrongState;
    // Opacity is set before premultiplying. Otherwise 0x00FF0000 would be multiplied by alpha 0
    // and lose its red.
    if (b->format == PixelFormat24bppRGB || b->format == PixelFormat32bppRGB) color |= 0xFF000000u;
    cairo_surface_flush(b->surface);
    Row(b->surface, y)[x] = Premultiply(color);
    cairo_surface_mark_dirty_rectangle(b->surface, x, y, 1, 1);
    return Ok;
}

// Gives the caller the rectangle's pixels in the requested format, which may differ from the
// bitmap's own. One lock can be held at a time, and writes reach the bitmap at
// GdipBitmapUnlockBits.
Status GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, UINT flags, PixelFormat format,
                          BitmapData* data) {
    if (!bitmap || !data) return InvalidParameter;
    Bitmap* b = AsBitmap(bitmap);
    if (b->locked) return WrongState;
    // A read or write flag is required; ImageLockModeUserInputBuf alone is refused.
    if (!KnownFormat(format) || !(flags & (ImageLockModeRead | ImageLockModeWrite))) return InvalidParameter;
    GpRect r = rect ? *rect : GpRect{0, 0, b->width, b->height};
    if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 || r.Width > b->width - r.X ||
        r.Height > b->height - r.Y)
        return InvalidParameter;
    int bpp = BytesPerPixel(format);
    uint8_t* scan0;
    INT stride;
    if (flags & ImageLockModeUserInputBuf) {
        // The caller's buffer must be described in data on entry. Its stride may be negative, for
        // rows that run upwards.
        if (!data->Scan0 || std::abs(data->Stride) < r.Width * bpp) return InvalidParameter;
        scan0 = static_cast<uint8_t*>(data->Scan0);
        stride = data->Stride;
    } else {
        // Rounds the row up to a multiple of 4 bytes: 5 pixels in 24bppRGB take 15 bytes and get a
        // stride of 16.
        stride = (r.Width * bpp + 3) & ~3;
        try {
            // The buffer starts as zeros. With a write lock that does not read, pixels the caller
            // leaves alone are therefore written back as zeros and replace what the bitmap had.
            b->lockBuffer.assign(static_cast<size_t>(stride) * r.Height, 0);
        } catch (const std::bad_alloc&) {
            return OutOfMemory;
        }
        scan0 = b->lockBuffer.data();
    }
    if (flags & ImageLockModeRead) {
        cairo_surface_flush(b->surface);
        for (int y = 0; y < r.Height; ++y) {
            const uint32_t* src = Row(b->surface, r.Y + y) + r.X;
            uint8_t* dst = scan0 + static_cast<ptrdiff_t>(y) * stride;
            // The stored pixels are opaque here, so the alpha byte must come from keptAlpha. Other
            // formats, and bitmaps without kept bytes, go through StorePixel.
            if (format == PixelFormat32bppRGB && !b->keptAlpha.empty()) {
                const uint8_t* alpha = &b->keptAlpha[static_cast<size_t>(r.Y + y) * b->width + r.X];
                for (int x = 0; x < r.Width; ++x) {
                    uint32_t c = KeptPixel(src[x], alpha[x]);
                    std::memcpy(dst + x * 4, &c, 4);
                }
            } else {
                for (int x = 0; x < r.Width; ++x) StorePixel(src[x], format, dst + x * bpp);
            }
        }
    }
    // The lock is recorded after every check and allocation has passed, so a failed call leaves
    // the bitmap unlocked. UnlockBits works from these fields.
    b->locked = true;
    b->lockRect = r;
    b->lockFlags = flags;
    b->lockFormat = format;
    b->lockScan0 = scan0;
    b->lockStride = stride;
    data->Width = r.Width;
    data->Height = r.Height;
    data->Stride = stride;
    data->PixelFormat = format;
    data->Scan0 = scan0;
    data->Reserved = 0;
    return Ok;
}

Status GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* data) {
    // data is merely checked for null. Rectangle, stride and buffer come from the recorded lock,
    // so changes the caller made to the structure have no effect.
    if (!bitmap || !data) return InvalidParameter;
    Bitmap* b = AsBitmap(bitmap);
    if (!b->locked) return WrongState;
    // A lock for reading alone skips the copy, and whatever the caller wrote into the buffer is
    // dropped.
    if (b->lockFlags & ImageLockModeWrite) {
        // The kept bytes describe the old pixels. After this, 32bppRGB reads of the whole bitmap
        // answer alpha 255, even if a small part was locked.
        b->keptAlpha.clear();
        const GpRect& r = b->lockRect;
        int bpp = BytesPerPixel(b->lockFormat);
        bool opaque = b->format == PixelFormat24bppRGB || b->format == PixelFormat32bppRGB;
        cairo_surface_flush(b->surface);
        for (int y = 0; y < r.Height; ++y) {
            uint32_t* dst = Row(b->surface, r.Y + y) + r.X;
            const uint8_t* src = b->lockScan0 + static_cast<ptrdiff_t>(y) * b->lockStride;
            for (int x = 0; x < r.Width; ++x) {
                uint32_t c = LoadPixel(src + x * bpp, b->lockFormat);
                // For an opaque bitmap the straight colour is recovered before alpha is set. ARGB
                // 0x80FF0000 loads as 0x80800000 and is stored as 0xFFFF0000; setting the alpha on
                // the loaded value would give the darker 0xFF800000.
                dst[x] = opaque ? Premultiply(Unpremultiply(c) | 0xFF000000u) : c;
            }
        }
        cairo_surface_mark_dirty(b->surface);
    }
    b->locked = false;
    // Frees the bitmap's own buffer, so a Scan0 that pointed into it is no longer valid. A
    // caller's buffer is left alone.
    b->lockBuffer.clear();
    b->lockBuffer.shrink_to_fit();
    return Ok;
}
