// The image control and the photo set: where a picture is fitted, offset and stretched, the
// pixels of the ellipse, the five-pixel nine-grid and the rotation, the rotation timer, the
// press notification, and the stack of photos.
#include <gtest/gtest.h>

#include "platform/threads/sync.h"
#include "ui/controls/ui_image.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

constexpr uint32_t kRed = 0xFFE04040, kBlue = 0xFF3060E0, kGreen = 0xFF30B050;

GpBitmap* Solid(int w, int h, uint32_t argb) {
    return MakeBitmap(w, h, [argb](int, int) { return argb; });
}

// Owns the bitmaps a test makes.
struct Bitmaps {
    ~Bitmaps() {
        for (GpBitmap* b : list) GdipDisposeImage(b);
    }
    GpBitmap* Add(GpBitmap* b) {
        list.push_back(b);
        return b;
    }
    std::vector<GpBitmap*> list;
};

TEST(ImageFit, APictureShrinksKeepingItsShapeAndIsCentredButNeverGrows) {
    const struct {
        RECT control;
        int w, h;
        UIRect want;
    } cases[] = {
        {{0, 0, 100, 100}, 200, 100, UIRect(0, 25, 100, 75)},   // wide: fits the width
        {{0, 0, 100, 100}, 50, 50, UIRect(25, 25, 75, 75)},     // small: unscaled, centred
        {{10, 20, 110, 70}, 100, 200, UIRect(47, 20, 72, 70)},  // tall: fits the height
        {{0, 0, 100, 100}, 100, 100, UIRect(0, 0, 100, 100)},   // exact
        {{5, 5, 5, 5}, 40, 40, UIRect(5, 5, 5, 5)},             // no room: nothing
        {{0, 0, 30, 10}, 300, 7, UIRect(0, 5, 30, 5)},          // a sliver keeps its place
    };
    for (const auto& c : cases) EXPECT_EQ(UIImageFitRect(c.control, c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(ImageFit, TheFittedRectangleFollowsTheControlAndTheOffsetDrawsTheNaturalSize) {
    Bitmaps bmps;
    CUIImage image;
    image.SetImage(bmps.Add(Solid(200, 100, kRed)));  // set before the control is placed
    image.SetPos(UIRect(20, 30, 120, 130));
    EXPECT_EQ(image.GetDestRect(), UIRect(20, 55, 120, 105));
    EXPECT_EQ(image.GetDrawRect(), image.GetDestRect());
    image.SetOffsetX(10.0f);
    EXPECT_EQ(image.GetDrawRect(), UIRect(30, 30, 230, 130));
    image.SetTiled(true);  // stretched wins over the offset
    EXPECT_EQ(image.GetDrawRect(), UIRect(20, 30, 120, 130));
    int w = 0, h = 0;
    EXPECT_TRUE(image.GetImageSize(w, h));
    EXPECT_EQ(w, 200);
    image.SetImage(nullptr);
    EXPECT_FALSE(image.GetImageSize(w, h));
}

TEST(ImagePaint, OffsetPicturesAreClippedToTheControl) {
    Bitmaps bmps;
    PixelCanvas canvas(80, 40);
    CUIImage image;
    image.SetPos(UIRect(0, 0, 40, 40));
    image.SetImage(bmps.Add(Solid(50, 50, kRed)));
    image.SetOffsetX(10.0f);
    image.Paint(canvas.dc(), UIRect(0, 0, 80, 40));
    EXPECT_EQ(canvas.rgb(5, 20), 0xFFFFFFu);   // left of the offset
    EXPECT_EQ(canvas.rgb(20, 20), 0xE04040u);  // the picture
    EXPECT_EQ(canvas.rgb(45, 20), 0xFFFFFFu);  // past the control
}

TEST(ImagePaint, AnEllipseShowsThePictureInsideAWhiteRingAndLeavesTheCorners) {
    Bitmaps bmps;
    PixelCanvas canvas(60, 60, RGB(20, 20, 20));
    CUIImage image;
    image.SetPos(UIRect(10, 10, 50, 50));
    image.SetImage(bmps.Add(Solid(40, 40, kBlue)));
    image.SetEllipse(true);
    image.Paint(canvas.dc(), UIRect(0, 0, 60, 60));
    EXPECT_EQ(canvas.rgb(30, 30), 0x3060E0u);  // the centre
    EXPECT_EQ(canvas.rgb(11, 11), 0x141414u);  // a corner outside the ellipse
    EXPECT_EQ(canvas.rgb(30, 10), 0xFFFFFFu);  // the ring at the top
    EXPECT_EQ(canvas.rgb(49, 30), 0xFFFFFFu);  // and at the right
}

TEST(ImagePaint, TheStretchedPictureKeepsFivePixelCornersAndEdgesAtEveryScale) {
    Bitmaps bmps;
    // 20 x 20: a 5-pixel green frame, a red centre.
    GpBitmap* framed = bmps.Add(MakeBitmap(
        20, 20, [](int x, int y) { return (x < 5 || y < 5 || x >= 15 || y >= 15) ? kGreen : kRed; }));
    PixelCanvas canvas(100, 60);
    CUIImage image;
    image.SetPos(UIRect(0, 0, 100, 60));
    image.SetImage(framed);
    image.SetTiled(true);
    image.Paint(canvas.dc(), UIRect(0, 0, 100, 60));
    for (POINT p : {POINT{2, 2}, POINT{97, 57}, POINT{50, 4}, POINT{4, 30}, POINT{95, 30}})
        EXPECT_EQ(canvas.rgb(p.x, p.y), 0x30B050u) << p.x << "," << p.y;
    for (POINT p : {POINT{5, 5}, POINT{50, 30}, POINT{94, 54}})
        EXPECT_EQ(canvas.rgb(p.x, p.y), 0xE04040u) << p.x << "," << p.y;
}

TEST(ImagePaint, ARotatingPictureTurnsAboutItsCentre) {
    Bitmaps bmps;
    // Left half red, right half blue.
    GpBitmap* halves = bmps.Add(MakeBitmap(40, 40, [](int x, int) { return x < 20 ? kRed : kBlue; }));
    PixelCanvas canvas(40, 40);
    CUIImage image;
    image.SetPos(UIRect(0, 0, 40, 40));
    image.SetImage(halves);
    image.SetRotation(50, 180, 20, 20);
    image.SetRotating(true);  // no manager: no timer, but the flag holds
    UIEvent tick;
    tick.Type = UIEVENT_TIMER;
    tick.wParam = kImageRotationTimerId;
    image.HandleEvent(tick);
    EXPECT_EQ(image.GetAngle(), 180);
    image.Paint(canvas.dc(), UIRect(0, 0, 40, 40));
    EXPECT_EQ(canvas.rgb(8, 20), 0x3060E0u);
    EXPECT_EQ(canvas.rgb(32, 20), 0xE04040u);
}

// An image in a bare framework window at (100, 100).
class ImageInWindow : public ::testing::Test {
protected:
    void SetUp() override {
        Log().Clear();
        SetUIThreadId(GetCurrentThreadId());
        root = new TestContainer();
        image = root->Add(new CUIImage());
        image->SetPos(R(10, 10, 60, 60));
        image->SetImage(bmps.Add(Solid(32, 32, kGreen)));
        ASSERT_NE(host.Create(nullptr, u"images", WS_POPUP | WS_VISIBLE, 0, 100, 100, 200, 100), nullptr);
        host.manager.AttachRoot(root);
        root->SetPos(R(0, 0, 200, 100));
        Pump();
        Log().Clear();
    }
    int HostNotes(int type) const {
        int n = 0;
        for (auto& note : Log().notes) n += note.first == "host" && note.second.Type == type;
        return n;
    }

    drv::HeadlessSession session;
    Bitmaps bmps;
    TestHost host;
    TestContainer* root = nullptr;
    CUIImage* image = nullptr;
};

TEST_F(ImageInWindow, TwelveStepsOfThirtyDegreesComeBackToZeroAndStoppingKeepsTheAngle) {
    image->SetRotation(40, 30, 25, 25);
    image->SetRotating(true);
    std::vector<int> angles;
    for (int i = 0; i < 12; ++i) {
        drv::AdvanceClock(40);
        angles.push_back(image->GetAngle());
    }
    EXPECT_EQ(angles, (std::vector<int>{30, 60, 90, 120, 150, 180, 210, 240, 270, 300, 330, 0}));
    drv::AdvanceClock(40);
    drv::AdvanceClock(40);
    EXPECT_EQ(image->GetAngle(), 60);
    image->SetRotating(false);
    drv::AdvanceClock(400);
    EXPECT_EQ(image->GetAngle(), 60);
    EXPECT_EQ(HostNotes(UINOTIFY_TIMER), 0);  // the image handles its timer itself
}

TEST_F(ImageInWindow, AClickOpensOnlyWithTheDropDownFlagAndNotWhileDisabled) {
    // Clicks a second apart, so none is a double click.
    auto click = [] {
        drv::Click(130, 130);
        drv::AdvanceClock(1000);
    };
    click();
    EXPECT_EQ(HostNotes(UINOTIFY_PRESSED), 0);
    image->SetSendDropDownEvent(true);
    click();
    EXPECT_EQ(HostNotes(UINOTIFY_PRESSED), 1);
    EXPECT_EQ(HostNotes(UINOTIFY_CLICK), 0);
    image->SetEnabled(false);
    click();
    EXPECT_EQ(HostNotes(UINOTIFY_PRESSED), 1);
}

TEST(PhotoSet, TakesUpToItsCountAndStacksThePhotosWithTheFirstOnTop) {
    Bitmaps bmps;
    CUIPhotoSet set;
    set.SetAttribute(u"maxcount", u"3");
    set.SetOffset(4, 4);
    set.SetSize(60, 60);
    set.SetPos(UIRect(0, 0, 60, 60));
    const uint32_t colours[] = {kRed, kGreen, kBlue, 0xFF000000};
    for (uint32_t c : colours) set.SetImageInfo(u"Image", DrawInfo(bmps.Add(Solid(30, 20, c))));
    EXPECT_EQ(set.GetPhotoCount(), 3);
    EXPECT_EQ(set.MeasureSize(UISize()), UISize(60, 60));
    UIRect rc;
    ASSERT_TRUE(set.GetPhotoRect(0, rc));
    EXPECT_EQ(rc, UIRect(0, 0, 52, 52));
    ASSERT_TRUE(set.GetPhotoRect(2, rc));
    EXPECT_EQ(rc, UIRect(8, 8, 60, 60));
    EXPECT_FALSE(set.GetPhotoRect(3, rc));
    EXPECT_FALSE(set.GetPhotoRect(-1, rc));

    PixelCanvas canvas(60, 60);
    set.Paint(canvas.dc(), UIRect(0, 0, 60, 60));
    EXPECT_EQ(canvas.rgb(2, 2), 0xE04040u);    // photo 0 on top
    EXPECT_EQ(canvas.rgb(58, 58), 0x3060E0u);  // photo 2 underneath, at its corner
    EXPECT_EQ(canvas.rgb(53, 10), 0x30B050u);  // photo 1 between
    EXPECT_EQ(canvas.rgb(1, 58), 0xFFFFFFu);   // nothing below the stack's corner
}

TEST(PhotoSet, APhotoWithoutAPictureHasNoPlace) {
    CUIPhotoSet set;
    set.SetSize(40, 40);
    UIImageDrawInfo empty;
    set.SetImageInfo(u"image", empty);
    EXPECT_EQ(set.GetPhotoCount(), 1);
    UIRect rc;
    EXPECT_FALSE(set.GetPhotoRect(0, rc));
    PixelCanvas canvas(40, 40);
    set.SetPos(UIRect(0, 0, 40, 40));
    set.Paint(canvas.dc(), UIRect(0, 0, 40, 40));
    EXPECT_EQ(canvas.rgb(20, 20), 0xFFFFFFu);
}

}  // namespace
