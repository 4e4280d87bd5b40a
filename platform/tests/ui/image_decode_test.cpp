// Decoding pictures into bitmaps: each format's pixels and reported format, and hostile
// pictures (truncated, oversized, malformed) refused with a status.
#include "platform/tests/ui/image_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/gdiplus/gdiplus.h"
#include "platform/resources/stream.h"

using namespace image_fixtures;

namespace {

Status Decode(const Bytes& bytes, GpBitmap** bitmap) {
    IStream* s = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
    Status st = GdipCreateBitmapFromStream(s, bitmap);
    s->Release();
    return st;
}

struct Decoded {
    Status status = GenericError;
    GpBitmap* bitmap = nullptr;
    explicit Decoded(const Bytes& b) { status = Decode(b, &bitmap); }
    ~Decoded() {
        if (bitmap) GdipDisposeImage(bitmap);
    }
    ARGB Pixel(int x, int y) const {
        ARGB c = 0;
        EXPECT_EQ(GdipBitmapGetPixel(bitmap, x, y, &c), Ok);
        return c;
    }
    UINT Width() const {
        UINT w = 0;
        GdipGetImageWidth(bitmap, &w);
        return w;
    }
    UINT Height() const {
        UINT h = 0;
        GdipGetImageHeight(bitmap, &h);
        return h;
    }
    PixelFormat Format() const {
        PixelFormat f = 0;
        GdipGetImagePixelFormat(bitmap, &f);
        return f;
    }
};

// Colours survive premultiplying to within one step per channel.
void ExpectNear(ARGB got, ARGB want, int tolerance = 1) {
    for (int shift = 0; shift < 32; shift += 8) {
        int g = (got >> shift) & 255, w = (want >> shift) & 255;
        EXPECT_LE(std::abs(g - w), tolerance) << std::hex << "got " << got << " want " << want;
    }
}

}  // namespace

TEST(ImageDecode, PngKeepsStraightColoursAndAlpha) {
    std::vector<uint32_t> px = {0xFFFF0000u, 0xFF00FF00u, 0x800000FFu, 0x00000000u, 0xFFFFFFFFu, 0x40FF8000u};
    Decoded d(Png(3, 2, px));
    ASSERT_EQ(d.status, Ok);
    EXPECT_EQ(d.Width(), 3u);
    EXPECT_EQ(d.Height(), 2u);
    EXPECT_EQ(d.Format(), PixelFormat32bppARGB);
    for (int i = 0; i < 6; ++i) ExpectNear(d.Pixel(i % 3, i / 3), px[i], px[i] >> 24 == 0x40 ? 3 : 1);
}

TEST(ImageDecode, JpegIsOpaqueRgb) {
    Decoded d(Jpeg(16, 8, 200, 40, 90));
    ASSERT_EQ(d.status, Ok);
    EXPECT_EQ(d.Width(), 16u);
    EXPECT_EQ(d.Height(), 8u);
    EXPECT_EQ(d.Format(), PixelFormat24bppRGB);
    ExpectNear(d.Pixel(5, 5), 0xFFC8285Au, 4);
}

TEST(ImageDecode, BmpDepthsAndRowOrder) {
    // 24-bit, bottom-up: the first row in the file is the bottom row.
    Bytes rows24 = {0,   0, 255, 0,   255, 0,   0, 0,   // bottom: red, green, pad
                    255, 0, 0,   255, 255, 255, 0, 0};  // top: blue, white, pad
    Decoded d24(Bmp(2, 2, 24, 0, {}, rows24));
    ASSERT_EQ(d24.status, Ok);
    EXPECT_EQ(d24.Format(), PixelFormat24bppRGB);
    EXPECT_EQ(d24.Pixel(0, 1), 0xFFFF0000u);
    EXPECT_EQ(d24.Pixel(1, 1), 0xFF00FF00u);
    EXPECT_EQ(d24.Pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(d24.Pixel(1, 0), 0xFFFFFFFFu);

    // 8-bit palette, top-down (negative height).
    Bytes palette = {0, 0, 0, 0, 0, 128, 255, 0};  // black, orange
    Bytes rows8 = {1, 0, 0, 0, 0, 1, 0, 0};
    Decoded d8(Bmp(2, -2, 8, 0, palette, rows8, 2));
    ASSERT_EQ(d8.status, Ok);
    EXPECT_EQ(d8.Pixel(0, 0), 0xFFFF8000u);
    EXPECT_EQ(d8.Pixel(1, 0), 0xFF000000u);
    EXPECT_EQ(d8.Pixel(1, 1), 0xFFFF8000u);

    // 32-bit with bit fields including alpha (a 56-byte header is not needed: masks after
    // the 40-byte header, compression BI_ALPHABITFIELDS).
    Bytes masks;
    Put32(masks, 0x00FF0000), Put32(masks, 0x0000FF00), Put32(masks, 0x000000FF), Put32(masks, 0xFF000000);
    Bytes rows32;
    Put32(rows32, 0x80FF0000u);
    Decoded d32(Bmp(1, 1, 32, 6, masks, rows32));
    ASSERT_EQ(d32.status, Ok);
    ExpectNear(d32.Pixel(0, 0), 0x80FF0000u);

    // 16-bit 5-5-5.
    Bytes rows16 = {0x1F, 0x7C, 0, 0};  // 0x7C1F: red 31, blue 31
    Decoded d16(Bmp(1, 1, 16, 0, {}, rows16));
    ASSERT_EQ(d16.status, Ok);
    EXPECT_EQ(d16.Pixel(0, 0), 0xFFFF00FFu);
}

TEST(ImageDecode, GifFirstFrameWithTransparency) {
    const uint32_t palette[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0x000000};
    Decoded d(Gif(3, 2, palette, {0, 1, 2, 3, 2, 1}, 3));
    ASSERT_EQ(d.status, Ok) << d.status;
    EXPECT_EQ(d.Width(), 3u);
    EXPECT_EQ(d.Height(), 2u);
    EXPECT_EQ(d.Format(), PixelFormat32bppARGB);
    EXPECT_EQ(d.Pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(d.Pixel(1, 0), 0xFF00FF00u);
    EXPECT_EQ(d.Pixel(2, 0), 0xFF0000FFu);
    EXPECT_EQ(d.Pixel(0, 1) >> 24, 0u);
    EXPECT_EQ(d.Pixel(2, 1), 0xFF00FF00u);
}

TEST(ImageDecode, IcoWithDibAndMaskOrPng) {
    // 24-bit DIB, 2 x 2 (height doubled), with an AND mask making the top-left transparent.
    Bytes dib;
    InfoHeader(dib, 2, 4, 24, 0, 0);
    Bytes colour = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};  // bottom row, top row
    dib.insert(dib.end(), colour.begin(), colour.end());
    Bytes mask = {0x00, 0, 0, 0, 0x80, 0, 0, 0};  // bottom row clear; top row: first pixel set
    dib.insert(dib.end(), mask.begin(), mask.end());
    Decoded d(Ico(2, 2, 24, dib));
    ASSERT_EQ(d.status, Ok);
    EXPECT_EQ(d.Width(), 2u);
    EXPECT_EQ(d.Height(), 2u);
    EXPECT_EQ(d.Pixel(0, 0), 0u);
    EXPECT_EQ(d.Pixel(1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(d.Pixel(0, 1), 0xFFFF0000u);

    // 32-bit DIB: its alpha wins over the mask.
    Bytes dib32;
    InfoHeader(dib32, 1, 2, 32, 0, 0);
    Put32(dib32, 0x80008000u);
    Put32(dib32, 0);  // mask row
    Decoded d32(Ico(1, 1, 32, dib32));
    ASSERT_EQ(d32.status, Ok);
    ExpectNear(d32.Pixel(0, 0), 0x80008000u);

    Decoded dpng(Ico(2, 1, 32, Png(2, 1, {0xFF123456u, 0x80FFFFFFu})));
    ASSERT_EQ(dpng.status, Ok);
    ExpectNear(dpng.Pixel(0, 0), 0xFF123456u);
}

TEST(ImageDecode, FromFileAndMissingFile) {
    auto dir = std::filesystem::temp_directory_path() / ("vesk_image_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    Bytes png = Png(2, 2, {0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u});
    std::ofstream((dir / "p.png").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), png.size());
    GpBitmap* b = nullptr;
    std::u16string path;
    for (char c : (dir / "p.png").string()) path += static_cast<char16_t>(c);
    ASSERT_EQ(GdipCreateBitmapFromFile(path.c_str(), &b), Ok);
    ARGB c = 0;
    GdipBitmapGetPixel(b, 1, 1, &c);
    EXPECT_EQ(c, 0xFF00FF00u);
    GdipDisposeImage(b);
    EXPECT_EQ(GdipCreateBitmapFromFile((path + u".missing").c_str(), &b), FileNotFound);
    EXPECT_EQ(b, nullptr);
    std::filesystem::remove_all(dir);
}

TEST(ImageDecode, HostilePicturesAreRefused) {
    Bytes png = Png(4, 4, std::vector<uint32_t>(16, 0xFF336699u));
    Bytes jpeg = Jpeg(32, 32, 10, 20, 30);
    Bytes bmp = Bmp(2, 2, 24, 0, {}, Bytes(16, 7));
    const uint32_t palette[4] = {0, 0xFFFFFF, 0xFF0000, 0x00FF00};
    Bytes gif = Gif(2, 2, palette, {0, 1, 2, 3});

    auto cut = [](Bytes b, size_t n) {
        b.resize(n);
        return b;
    };
    auto patched = [](Bytes b, size_t at, std::initializer_list<uint8_t> v) {
        std::copy(v.begin(), v.end(), b.begin() + at);
        return b;
    };
    // The JPEG's frame header: FF C0, length, precision, then height and width.
    size_t sof = 0;
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            sof = i;
            break;
        }
    ASSERT_GT(sof, 0u);

    Bytes hugeBmp = Bmp(1000000, 1000000, 24, 0, {}, Bytes(16, 0));
    Bytes wideBmp = Bmp(20000, 1, 24, 0, {}, Bytes(16, 0));
    Bytes icoFarOffset = Ico(2, 2, 32, Bytes(40, 0));
    Set32(icoFarOffset, 18, 0x7FFFFFF0u);
    Bytes icoHuge;
    InfoHeader(icoHuge, 30000, 60000, 32, 0, 0);
    Bytes icoManyEntries = {0, 0, 1, 0, 0xFF, 0xFF};

    const struct {
        const char* name;
        Bytes bytes;
        Status status;
    } cases[] = {
        {"empty", {}, UnknownImageFormat},
        {"garbage", Bytes(64, 0x5A), UnknownImageFormat},
        {"png signature only", cut(png, 8), InvalidParameter},
        {"png truncated", cut(png, png.size() / 2), InvalidParameter},
        {"png cut inside its last data chunk", cut(png, png.size() - 20), InvalidParameter},
        {"png bad header checksum", patched(png, 29, {0, 0, 0, 0}), InvalidParameter},
        {"png 100000 x 100000", PngClaiming(png, 100000, 100000), ValueOverflow},
        {"png 20000 x 1", PngClaiming(png, 20000, 1), ValueOverflow},
        {"png 10000 x 10000 (too many pixels)", PngClaiming(png, 10000, 10000), ValueOverflow},
        {"png zero width", PngClaiming(png, 0, 4), InvalidParameter},
        {"jpeg header only", cut(jpeg, sof + 12), InvalidParameter},
        {"jpeg truncated", cut(jpeg, jpeg.size() / 2), InvalidParameter},
        {"jpeg 65000 x 65000", patched(jpeg, sof + 5, {0xFD, 0xE8, 0xFD, 0xE8}), ValueOverflow},
        {"jpeg zero height", patched(jpeg, sof + 5, {0, 0}), InvalidParameter},
        {"bmp truncated rows", cut(bmp, bmp.size() - 4), InvalidParameter},
        {"bmp 1000000 x 1000000", hugeBmp, ValueOverflow},
        {"bmp 20000 wide", wideBmp, ValueOverflow},
        {"bmp pixel offset past the end", patched(bmp, 10, {0xFF, 0xFF, 0, 0}), InvalidParameter},
        {"bmp header size nonsense", patched(bmp, 14, {0x99, 0x99, 0, 0}), InvalidParameter},
        {"bmp zero planes", patched(bmp, 26, {0, 0}), InvalidParameter},
        {"bmp 7 bits per pixel", patched(bmp, 28, {7, 0}), InvalidParameter},
        {"bmp run-length compressed", patched(patched(bmp, 28, {8, 0}), 30, {1, 0, 0, 0}),
         UnknownImageFormat},
        {"bmp palette of 100000", patched(patched(bmp, 28, {8, 0}), 46, {0xA0, 0x86, 1, 0}),
         InvalidParameter},
        {"gif truncated", cut(gif, gif.size() - 6), InvalidParameter},
        {"gif no frame", cut(gif, 13 + 12), InvalidParameter},
        {"gif screen 65535 x 65535", patched(gif, 6, {0xFF, 0xFF, 0xFF, 0xFF}), ValueOverflow},
        {"gif frame beyond the caps", patched(gif, 13 + 12 + 5, {0xFF, 0xFF, 0xFF, 0xFF}), ValueOverflow},
        {"ico entry past the end", icoFarOffset, InvalidParameter},
        {"ico 65535 entries", icoManyEntries, InvalidParameter},
        {"ico huge dib", Ico(0, 0, 32, icoHuge), ValueOverflow},
        {"ico entry too short", Ico(2, 2, 32, Bytes(8, 0)), InvalidParameter},
    };
    for (const auto& c : cases) {
        GpBitmap* b = reinterpret_cast<GpBitmap*>(0x1);
        EXPECT_EQ(Decode(c.bytes, &b), c.status) << c.name;
        EXPECT_EQ(b, nullptr) << c.name;
    }
}

TEST(ImageDecode, DamagedPicturesNeverCrash) {
    // Every format with bytes spoilt at random places (a fixed seed, so runs repeat): each
    // decode answers a status, and a picture that still decodes stays within its header's size.
    Bytes dib;
    InfoHeader(dib, 4, 8, 32, 0, 0);
    dib.resize(dib.size() + 4 * 4 * 4 + 4 * 4, 0x77);
    const uint32_t palette[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0};
    const Bytes pictures[] = {
        Png(16, 16, std::vector<uint32_t>(256, 0x80FF8040u)),
        Jpeg(16, 16, 1, 2, 3),
        Bmp(4, 4, 8, 0, Bytes(16 * 4, 0x33), Bytes(16, 1), 16),
        Gif(4, 4, palette, std::vector<uint8_t>(16, 2), 3),
        Ico(4, 4, 32, dib),
    };
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (const Bytes& original : pictures) {
        for (int round = 0; round < 150; ++round) {
            Bytes b = original;
            int flips = 1 + next() % 4;
            for (int i = 0; i < flips; ++i) b[next() % b.size()] = static_cast<uint8_t>(next());
            if (round % 10 == 9) b.resize(next() % b.size() + 1);
            GpBitmap* bitmap = nullptr;
            if (Decode(b, &bitmap) == Ok) {
                UINT w = 0;
                GdipGetImageWidth(bitmap, &w);
                EXPECT_LE(w, 16384u);
                GdipDisposeImage(bitmap);
            }
        }
    }
}
