// Skin resource records: frame geometry of image strips, colour equality, the defaults of
// the records, and the resource cache asking its source once per key.
#include <gtest/gtest.h>

#include <map>

#include "platform/windows/test_driver.h"
#include "ui/core/tests/ui_test_images.h"
#include "ui/core/ui_resource.h"

using namespace uitest;

namespace {

TEST(ResourceRecords, FramesAreCutByCountAndFramesPerRow) {
    GpBitmap* bmp = MakeBitmap(120, 60, [](int, int) { return 0xFF000000u; });
    ASSERT_NE(bmp, nullptr);
    struct Row {
        int frames, perRow, index;
        RECT expect;
        bool drawn;
    } rows[] = {
        {8, 4, 5, {30, 30, 60, 60}, true},  // two rows of four: frame 5 is column 1, row 1
        {3, 4, 2, {80, 0, 120, 60}, true},  // one row of three, each a third of the width
        {3, 0, 2, {0, 40, 120, 60}, true},  // frames per row 0 counts as 1: a column
        {4, 4, 4, {}, false},               // past the last frame
        {4, 4, -1, {}, false},
        {200, 200, 0, {}, false},  // frames narrower than a pixel
    };
    for (const Row& r : rows) {
        UIImageDrawInfo info = DrawInfo(bmp, r.frames, r.perRow);
        RECT got{};
        EXPECT_EQ(info.GetFrameRect(r.index, got), r.drawn) << r.frames << "/" << r.perRow << " #" << r.index;
        if (r.drawn) {
            EXPECT_TRUE(EqualRect(&got, &r.expect))
                << got.left << "," << got.top << "," << got.right << "," << got.bottom;
        }
    }
    UIImageDrawInfo none;
    RECT got{};
    EXPECT_FALSE(none.GetFrameRect(0, got));
    GdipDisposeImage(bmp);
}

TEST(ResourceRecords, DefaultsAndEquality) {
    vesk::windows::test::HeadlessSession session;
    UIImageDrawInfo d;
    EXPECT_EQ(d.pImage, nullptr);
    EXPECT_EQ(d.nFrameCount, 1);
    EXPECT_EQ(d.nFramesPerRow, 4);
    EXPECT_EQ(d.nAlpha, 255);
    EXPECT_FLOAT_EQ(d.EffectiveScale(), 1.0f);
    d.fScale = 0.0000005f;
    EXPECT_FLOAT_EQ(d.EffectiveScale(), 1.0f);
    d.fScale = 1.5f;
    EXPECT_FLOAT_EQ(d.EffectiveScale(), 1.5f);

    UIImageInfo item;
    EXPECT_FALSE(item.bCheck);
    EXPECT_EQ(item.image.nFrameCount, 1);
    item.sTitle = u"标题";
    UIImageInfo copy(item);
    item.sTitle = u"x";
    EXPECT_EQ(copy.sTitle, u"标题");

    for (UINT dpi : {96u, 144u}) {
        ASSERT_TRUE(SetTestDpi(dpi));
        UIFontInfo font;
        EXPECT_EQ(font.sFaceName, GetSystemUIFontFace());
        EXPECT_EQ(font.nSize, CUIDpiScale::GetInstance().ScaleFontSize(12));
        EXPECT_EQ(font.nAlpha, 254);
        EXPECT_EQ(font.crColor, 0u);
        EXPECT_FALSE(font.bBold || font.bGlow || font.bShadow);
    }
    SetTestDpi(96);
    vesk::windows::SetDisplayConfig({});

    tagTUIColorInfo a, b;
    EXPECT_EQ(a.crColor, 0xFF0000u);
    EXPECT_EQ(a.nAlpha, 100);
    b.nAlpha = 200;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    b.nAlpha = 100;
    EXPECT_TRUE(a == b);
    b.crColor = 0x00FF00;
    EXPECT_TRUE(a != b);
}

// A source that knows one font and one image and counts what it was asked.
class FakeSource : public ISkinResSource {
public:
    bool GetFont(const WCHAR* key, UIFontInfo& out) override {
        ++asked[WString(u"font:") + key];
        if (WString(key) != u"title") return false;
        out.bBold = true;
        out.nSize = 20;
        return true;
    }
    bool GetImage(const WCHAR* key, UIImageDrawInfo& out) override {
        ++asked[WString(u"image:") + key];
        if (WString(key) != u"btn_ok.png") return false;
        out.pImage = bitmap;
        out.nFrameCount = 4;
        return true;
    }
    GpBitmap* bitmap = reinterpret_cast<GpBitmap*>(0x1000);
    std::map<WString, int> asked;
};

TEST(ResourceRecords, TheCacheAsksOncePerKeyAndKeepsMisses) {
    FakeSource source;
    SkinResourceCache cache(source);
    UIFontInfo* title = cache.GetFont("title");
    EXPECT_TRUE(title->bBold);
    EXPECT_EQ(cache.GetFont(u"title"), title);  // UTF-8 and wide keys meet
    UIFontInfo* missing = cache.GetFont(u"nope");
    EXPECT_FALSE(missing->bBold);  // defaults
    EXPECT_EQ(missing->nAlpha, 254);
    cache.GetFont(u"nope");
    EXPECT_EQ(source.asked[u"font:title"], 1);
    EXPECT_EQ(source.asked[u"font:nope"], 1);

    EXPECT_EQ(cache.GetImageBitmap("btn_ok.png"), source.bitmap);
    EXPECT_EQ(cache.GetImage(u"btn_ok.png")->nFrameCount, 4);
    EXPECT_EQ(cache.GetImageBitmap(u"gone.png"), nullptr);  // an entry without a bitmap
    EXPECT_TRUE(cache.HasImage(u"gone.png"));               // ... is cached
    EXPECT_FALSE(cache.HasImage(u"other.png"));             // asked, not cached
    EXPECT_FALSE(cache.HasImage(u"other.png"));
    EXPECT_EQ(source.asked[u"image:btn_ok.png"], 1);
    EXPECT_EQ(source.asked[u"image:other.png"], 2);
}

}  // namespace
