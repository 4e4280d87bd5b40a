// Pictures from module resources: icons by index and id through ExtractIconExW (the image
// nearest the display's icon sizes), the message-box pictures of "user32.dll", bitmap
// resources through LoadImageW, and broken resources refused.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gdi/dc_access.h"
#include "platform/gdiplus/user_images.h"
#include "platform/tests/ui/gdi_fixture.h"

namespace {

// Little-endian: the low byte goes first and bits above 16 are dropped, so 0x0120 is stored as 20
// 01.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(x & 255), v.push_back((x >> 8) & 255);
}
// Low half first through Put16, which keeps the whole value little-endian.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, x & 0xFFFF), Put16(v, x >> 16);
}

// A BITMAPINFOHEADER and bottom-up rows of straight BGRA or BGR pixels (from fn(x, y), y
// from the top), rows padded to 4 bytes; an icon's DIB doubles the height and adds an empty
// AND mask.
std::vector<uint8_t> Dib(int w, int h, int bpp, bool icon, uint32_t (*fn)(int, int)) {
    std::vector<uint8_t> v;
    // A positive height tells a DIB reader that the rows run bottom-up, which is why the loop
    // below starts at h - 1. After the height come one plane and the bit depth.
    Put32(v, 40), Put32(v, w), Put32(v, icon ? 2 * h : h), Put16(v, 1), Put16(v, bpp);
    // The fields so far take 16 bytes; six zero dwords fill the header to the 40 it declares and
    // leave the compression field at 0, plain uncompressed pixels.
    for (int i = 0; i < 6; ++i) Put32(v, 0);
    for (int y = h - 1; y >= 0; --y) {
        // Padding is counted from the start of this row, not of the buffer. Three 24-bit pixels
        // take 9 bytes and are padded to 12.
        size_t start = v.size();
        for (int x = 0; x < w; ++x) {
            uint32_t c = fn(x, y);
            v.push_back(c & 255), v.push_back((c >> 8) & 255), v.push_back((c >> 16) & 255);
            if (bpp == 32) v.push_back(c >> 24);
        }
        while ((v.size() - start) % 4) v.push_back(0);
    }
    // The mask holds one bit per pixel in rows padded to 32 bits: a side of 16 adds 4 * 16 = 64
    // bytes, a side of 48 adds 8 * 48 = 384. Zero bits mask nothing out.
    if (icon) v.resize(v.size() + static_cast<size_t>((w + 31) / 32 * 4) * h, 0);
    return v;
}

uint32_t Green(int, int) {
    return 0xFF00C000u;
}
uint32_t Blue(int, int) {
    return 0xFF0000C0u;
}
uint32_t Red(int, int) {
    return 0xFFC00000u;
}
// Only the top-left pixel is red, so rows loaded upside down would show at once.
uint32_t Corners(int x, int y) {
    return x == 0 && y == 0 ? 0xFFFF0000u : 0xFF0000FFu;
}

// An .ico picture with one 32-bit image per side: 16 green, 32 blue, 48 red.
std::vector<uint8_t> Ico(std::initializer_list<int> sides) {
    // The images are built before the directory, because each entry must state its image's size
    // and offset.
    std::vector<std::vector<uint8_t>> images;
    for (int s : sides) images.push_back(Dib(s, s, 32, true, s == 16 ? Green : s == 32 ? Blue : Red));
    std::vector<uint8_t> v;
    Put16(v, 0), Put16(v, 1), Put16(v, static_cast<uint32_t>(images.size()));
    // Pixel data begins after the 6-byte header and one 16-byte entry per image: with three images
    // the first lies at 6 + 48 = 54.
    uint32_t at = 6 + 16 * static_cast<uint32_t>(images.size());
    size_t i = 0;
    for (int s : sides) {
        // Width and height take one byte each here, so a side must stay below 256.
        v.push_back(s), v.push_back(s), v.push_back(0), v.push_back(0);
        Put16(v, 1), Put16(v, 32), Put32(v, static_cast<uint32_t>(images[i].size())), Put32(v, at);
        at += static_cast<uint32_t>(images[i++].size());
    }
    for (const auto& img : images) v.insert(v.end(), img.begin(), img.end());
    return v;
}

// Members are initialised in the order they are declared: full must stay above cut, and watermark
// above shortRows, since the later ones copy from the earlier.
struct Fixtures {
    std::vector<uint8_t> full = Ico({16, 32, 48});
    // 200 bytes keep the whole 54-byte directory but not even the first image, which takes 40 +
    // 1024 + 64 = 1128 bytes.
    std::vector<uint8_t> cut =
        std::vector<uint8_t>(full.begin(), full.begin() + 200);  // entries point past the end
    std::vector<uint8_t> only32 = Ico({32});
    std::vector<uint8_t> watermark = Dib(3, 2, 24, false, Corners);
    // Width and height sit at offsets 4 and 8 of the header. Both become 100000 while the pixel
    // data stays that of a single pixel.
    std::vector<uint8_t> huge = [] {
        std::vector<uint8_t> v = Dib(1, 1, 24, false, Corners);
        uint32_t side = 100000;
        std::memcpy(&v[4], &side, 4), std::memcpy(&v[8], &side, 4);
        return v;
    }();
    // The whole picture is 40 + 2 * 12 = 64 bytes; the 5 removed here leave the last stored row
    // incomplete under an intact header.
    std::vector<uint8_t> shortRows = std::vector<uint8_t>(watermark.begin(), watermark.end() - 5);
};

// The test program's own resource table.
const Fixtures& Resources() {
    // The table holds raw pointers into these vectors. Declared first, they are destroyed after
    // it, so the pointers stay valid for the table's whole life.
    static const Fixtures f;
    using vesk::resources::DataEntry;
    // Built on the first call only; later calls change nothing, so each test that needs the table
    // can simply call Resources().
    static const vesk::resources::ModuleResources table(
        {}, {
                DataEntry{14, {}, 101, {}, f.full.data(), f.full.size()},
                DataEntry{14, {}, 102, {}, f.cut.data(), f.cut.size()},
                DataEntry{14, {}, 103, {}, f.only32.data(), f.only32.size()},
                DataEntry{2, {}, 0, u"WATERMARK", f.watermark.data(), f.watermark.size()},
                DataEntry{2, {}, 0, u"HUGE", f.huge.data(), f.huge.size()},
                DataEntry{2, {}, 0, u"SHORT", f.shortRows.data(), f.shortRows.size()},
            });
    return f;
}

WString ProgramPath() {
    char16_t path[4096];
    DWORD n = GetModuleFileNameW(nullptr, path, 4096);
    return WString(path, n);
}

// Each side in Ico has its own colour, so the centre pixel tells which image was picked even after
// scaling.
struct Shape {
    int side;
    uint32_t centre;
};
// GetIconInfo hands out bitmaps that the caller must delete, which happens here; the icon itself
// stays with the caller. A null or bad icon gives side 0, so the checks fail without a crash.
Shape ShapeOf(HICON icon) {
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) return {0, 0};
    vesk::gdi::BitmapView v;
    EXPECT_TRUE(vesk::gdi::GetBitmapView(info.hbmColor, &v));
    Shape s{v.width, v.at(v.width / 2, v.height / 2)};
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return s;
}

// Null slots are skipped, but destroyed handles are not cleared from the array.
void Destroy(HICON* icons, int n) {
    for (int i = 0; i < n; ++i)
        if (icons[i]) DestroyIcon(icons[i]);
}

}  // namespace

TEST(ImageResources, IconsOfAModuleByIndexAndId) {
    Resources();
    WString program = ProgramPath();
    // Index -1 with no arrays asks for the number of icons. The broken one is included here,
    // though extraction below makes only two.
    EXPECT_EQ(ExtractIconExW(program.c_str(), -1, nullptr, nullptr, 0), 3u);

    HICON large[3] = {}, small[3] = {};
    // The broken picture in the middle makes no icon and is not counted.
    EXPECT_EQ(ExtractIconExW(program.c_str(), 0, large, small, 3), 2u);
    EXPECT_EQ(ShapeOf(large[0]).side, 32);
    EXPECT_EQ(ShapeOf(large[0]).centre, 0xFF0000C0u);
    EXPECT_EQ(ShapeOf(small[0]).side, 16);
    EXPECT_EQ(ShapeOf(small[0]).centre, 0xFF00C000u);
    // The broken icon keeps its slot as null, so the third icon still lands at index 2.
    EXPECT_EQ(large[1], nullptr);
    EXPECT_EQ(small[1], nullptr);
    EXPECT_EQ(ShapeOf(large[2]).side, 32);
    EXPECT_EQ(ShapeOf(small[2]).side, 32);  // its only image
    Destroy(large, 3), Destroy(small, 3);

    // By id, and past the end.
    EXPECT_EQ(ExtractIconExW(program.c_str(), -103, large, nullptr, 1), 1u);
    EXPECT_EQ(ShapeOf(large[0]).side, 32);
    Destroy(large, 1);
    EXPECT_EQ(ExtractIconExW(program.c_str(), -104, large, nullptr, 1), 0u);
    EXPECT_EQ(ExtractIconExW(program.c_str(), 3, large, nullptr, 1), 0u);
    // The slot still held the handle destroyed above, so null here shows that a failed extraction
    // clears it.
    EXPECT_EQ(large[0], nullptr);
    EXPECT_EQ(ExtractIconExW(u"/nowhere/none.dll", 0, large, nullptr, 1), 0u);
    EXPECT_EQ(ExtractIconExW(nullptr, 0, large, nullptr, 1), 0u);

    // Loaded one at a time: the image nearest the size asked, scaled to it.
    const struct {
        WORD id;
        int cx;
        Shape want;
    } loads[] = {{101, 16, {16, 0xFF00C000u}},
                 {101, 0, {32, 0xFF0000C0u}},
                 {101, 20, {20, 0xFF00C000u}},
                 {103, 64, {64, 0xFF0000C0u}}};
    // For 20 the 16 image is 4 away and the 32 image 12 away, so the green one is enlarged. A size
    // of 0 takes the default of 32, and 103 has only its 32 image to stretch to 64.
    for (const auto& l : loads) {
        HICON icon = reinterpret_cast<HICON>(
            LoadImageW(nullptr, MAKEINTRESOURCEW(l.id), IMAGE_ICON, l.cx, l.cx, LR_DEFAULTCOLOR));
        Shape got = ShapeOf(icon);
        EXPECT_EQ(got.side, l.want.side) << l.id << " " << l.cx;
        EXPECT_EQ(got.centre, l.want.centre) << l.id << " " << l.cx;
        DestroyIcon(icon);
    }
    // Cleared first, so the code read below can only come from this load.
    SetLastError(0);
    EXPECT_EQ(LoadImageW(nullptr, MAKEINTRESOURCEW(102), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);

    // At twice the scale the nearest images are 48 (for 64) and 32.
    gdi_test::FakeWindows windows;
    windows.SetDpi(192);
    EXPECT_EQ(ExtractIconExW(program.c_str(), 0, large, small, 1), 1u);
    EXPECT_EQ(ShapeOf(large[0]).side, 48);
    EXPECT_EQ(ShapeOf(large[0]).centre, 0xFFC00000u);
    EXPECT_EQ(ShapeOf(small[0]).side, 32);
    Destroy(large, 1), Destroy(small, 1);
}

TEST(ImageResources, MessageBoxPicturesOfUser32) {
    EXPECT_EQ(ExtractIconExW(u"user32.dll", -1, nullptr, nullptr, 0), 4u);
    HICON large[4] = {}, small[4] = {};
    // The name matches in any case, and the four pictures sit at indexes 1 to 4: 0 and 5 yield
    // nothing further down.
    EXPECT_EQ(ExtractIconExW(u"USER32.DLL", 1, large, small, 4), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ShapeOf(large[i]).side, 48);
        EXPECT_EQ(ShapeOf(small[i]).side, 16);
    }
    // Each picture is its own (warning amber, question and information blue, error red).
    EXPECT_NE(ShapeOf(large[0]).centre, ShapeOf(large[2]).centre);
    Destroy(large, 4), Destroy(small, 4);
    EXPECT_EQ(ExtractIconExW(u"C:\\Windows\\System32\\user32.dll", 4, large, nullptr, 3), 1u);
    EXPECT_NE(large[0], nullptr);
    // This slot held a destroyed handle from the round before; with only one picture left from
    // index 4, it has to be reset to null.
    EXPECT_EQ(large[1], nullptr);
    Destroy(large, 1);
    EXPECT_EQ(ExtractIconExW(u"user32.dll", 0, large, nullptr, 1), 0u);
    EXPECT_EQ(ExtractIconExW(u"user32.dll", 5, large, nullptr, 1), 0u);
}

TEST(ImageResources, BitmapResourcesLoadAsDibSections) {
    Resources();
    HBITMAP hbm =
        reinterpret_cast<HBITMAP>(LoadImageW(nullptr, u"watermark", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    ASSERT_NE(hbm, nullptr);
    BITMAP bm{};
    ASSERT_EQ(GetObjectW(hbm, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 3);
    EXPECT_EQ(bm.bmHeight, 2);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    vesk::gdi::BitmapView v;
    ASSERT_TRUE(vesk::gdi::GetBitmapView(hbm, &v));
    EXPECT_EQ(v.at(0, 0), 0xFFFF0000u);  // the top row, though stored last
    // The source has 24 bits and no alpha; the loaded bitmap has 32, with the alpha byte filled in
    // as 0xFF.
    EXPECT_EQ(v.at(2, 1), 0xFF0000FFu);
    DeleteObject(hbm);

    const struct {
        const char16_t* name;
        UINT type;
        int cx;
        DWORD error;
    } refused[] = {
        {u"HUGE", IMAGE_BITMAP, 0, ERROR_NOT_ENOUGH_MEMORY},
        {u"SHORT", IMAGE_BITMAP, 0, ERROR_INVALID_DATA},
        {u"NONE", IMAGE_BITMAP, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
        {u"WATERMARK", 7, 0, ERROR_INVALID_PARAMETER},
    };
    // HUGE lacks its pixel rows just as SHORT does, yet its answer is the memory error: the size
    // is refused before the data length matters. WATERMARK exists, so only its type 7 is at fault.
    for (const auto& r : refused) {
        SetLastError(0);
        EXPECT_EQ(LoadImageW(nullptr, r.name, r.type, r.cx, 0, 0), nullptr);
        EXPECT_EQ(GetLastError(), r.error);
    }
}
