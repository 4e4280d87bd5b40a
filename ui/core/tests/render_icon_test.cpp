// Icons made bitmaps and PNG resources (apart from the window tests: the icon calls and the
// window test driver are declared by separate layers).
#include <gtest/gtest.h>

#include "platform/gdiplus/user_images.h"
#include "platform/resources/resources.h"
#include "ui/core/tests/ui_test_images.h"
#include "ui/core/ui_render.h"

using namespace uitest;

namespace {

TEST(RenderIcons, IconsBecomePremultipliedBitmaps) {
    std::vector<GpBitmap*> owned;
    // An icon whose colour bitmap has no alpha: white stays transparent, the rest opaque.
    GpBitmap* src = (MakeBitmap(16, 16, [](int x, int) { return x < 8 ? 0xFFFFFFFFu : 0xFF2040C0u; }));
    HBITMAP color = nullptr;
    ASSERT_EQ(GdipCreateHBITMAPFromBitmap(src, &color, 0), Ok);
    // Drop the alpha bytes, as a colour bitmap without alpha has them.
    BITMAP bm{};
    GetObjectW(color, sizeof(bm), &bm);
    auto* px = static_cast<uint32_t*>(bm.bmBits);
    ASSERT_NE(px, nullptr);
    for (int i = 0; i < 16 * 16; ++i) px[i] &= 0xFFFFFF;
    GpBitmap* black = MakeBitmap(16, 16, [](int, int) { return 0xFF000000u; });
    HBITMAP mask = nullptr;
    ASSERT_EQ(GdipCreateHBITMAPFromBitmap(black, &mask, 0), Ok);
    GdipDisposeImage(black);
    ICONINFO ii{TRUE, 0, 0, mask, color};
    HICON icon = CreateIconIndirect(&ii);
    ASSERT_NE(icon, nullptr);
    GpBitmap* out = UIRender::IconToBitmap(icon);
    ASSERT_NE(out, nullptr);
    owned.push_back(out);
    ARGB a = 0, b = 0;
    GdipBitmapGetPixel(out, 2, 2, &a);
    GdipBitmapGetPixel(out, 12, 2, &b);
    EXPECT_EQ(a >> 24, 0u);
    EXPECT_EQ(b >> 24, 255u);
    DestroyIcon(icon);
    DeleteObject(color);
    DeleteObject(mask);
    EXPECT_EQ(UIRender::IconToBitmap(nullptr), nullptr);

    GpBitmap* png = nullptr;
    EXPECT_FALSE(LoadPngResource(&png, 0));
    EXPECT_FALSE(LoadPngResource(&png, 4321));
    EXPECT_EQ(png, nullptr);
    for (GpBitmap* b : owned) GdipDisposeImage(b);
    GdipDisposeImage(src);
}

TEST(RenderIcons, PngResourcesLoadIntoTheirOwnBitmap) {
    static const std::vector<uint8_t> bytes = SkinBytes("progressbar.png");
    ASSERT_FALSE(bytes.empty()) << "skin_std.stg beside the tests";
    static const uint8_t broken[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    using vesk::resources::DataEntry;
    // The table belongs to the test program (it is found by its address).
    static const vesk::resources::ModuleResources table(
        {}, {DataEntry{0, u"PNG", 7, {}, bytes.data(), bytes.size()},
             DataEntry{0, u"PNG", 8, {}, broken, sizeof(broken)}, DataEntry{0, u"PNG", 9, {}, broken, 0}});
    GpBitmap* png = nullptr;
    ASSERT_TRUE(LoadPngResource(&png, 7, table.module()));
    UINT w = 0, h = 0;
    GdipGetImageWidth(png, &w);
    GdipGetImageHeight(png, &h);
    EXPECT_EQ(w, 80u);  // two 40 x 8 frames
    EXPECT_EQ(h, 8u);
    ARGB px = 0;
    GdipBitmapGetPixel(png, 60, 4, &px);
    EXPECT_EQ(px >> 24, 255u);
    GdipDisposeImage(png);
    EXPECT_FALSE(LoadPngResource(&png, 8, table.module()));
    EXPECT_EQ(png, nullptr);
    EXPECT_FALSE(LoadPngResource(&png, 9, table.module()));
}

}  // namespace
