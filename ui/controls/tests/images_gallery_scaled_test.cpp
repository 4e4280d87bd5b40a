// A window of images and progress bars with the skin's pictures, each in its states: fitted,
// small, offset, elliptic, stretched on a five-pixel nine-grid, rotating at four angles, a
// photo stack; progress bars empty, part-filled, full, with a caption, with an icon before
// and after the mouse entered, and the extended bar with two captions. At 1.0, 1.5 and 2.0
// (gallery/ui_controls_images_<scale>x.png), one scale per process.
#include "ui/controls/tests/gallery_fixture.h"
#include "ui/controls/ui_image.h"
#include "ui/controls/ui_progress.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

using Caption = GalleryCaption;

// Builds one control tree by hand, shows it in a borderless window and saves a picture of it. The
// helpers hang each control on root first and then place it, scaling 1.0 coordinates with S(), so
// one layout serves every scale. All states, including rotation ticks and hover, are set on the
// controls before the window exists. The test then creates the host, attaches and sizes root,
// pumps messages so that a paint has happened, and only then reads pixels.
class ImagesGallery : public GalleryTest {
protected:
    // Returns the control with its own type, so a call can wrap a new and the result can still
    // take the setters of the derived class.
    template <class T>
    T* Place(T* control, int l, int t, int r, int b) {
        root->Add(control);
        control->SetPos(UIRect(S(l), S(t), S(r), S(b)));
        return control;
    }
    // A white card behind a sample and its caption below.
    void Card(int l, int t, int r, int b, const WCHAR* caption) {
        Place(new TestControl(u"ContainerUI", RGB(255, 255, 255)), l, t, r, b);
        // The caption takes the strip from 2 to 20 units under the card, so a row needs 20 free
        // units below it: cards ending at 120 have captions down to 140, and the next heading
        // starts at 148.
        Place(new Caption(caption, RGB(110, 118, 130), 11), l, b + 2, r, b + 20);
    }
    CUIImage* Image(GpBitmap* bmp, int l, int t, int r, int b, const WCHAR* caption) {
        // The card has to enter root before the image, or it would not lie behind the picture.
        Card(l, t, r, b, caption);
        auto* image = Place(new CUIImage(), l, t, r, b);
        image->SetImage(bmp);
        return image;
    }
    template <class T>
    T* Bar(T* bar, const UIImageDrawInfo& image, int pos, int l, int t, int r, int b) {
        Place(bar, l, t, r, b);
        bar->SetProgressImage(image);
        bar->SetPos(pos);
        return bar;
    }

    // Every helper goes through this pointer, so the test assigns it before its first Place().
    TestContainer* root = nullptr;
};

TEST_P(ImagesGallery, ImagesAndProgressBarsInTheirStates) {
    root = new TestContainer(RGB(242, 244, 247));
    Place(new Caption(u"图片", RGB(34, 34, 34), 14, true), 16, 8, 120, 32);

    // Row 1: where pictures go.
    Image(Skin("hidden_file\\content.png"), 16, 40, 136, 120, u"缩放适应");
    Image(Skin("update_sts_ok.png"), 152, 40, 232, 120, u"小图居中");
    CUIImage* offset = Image(Skin("ic_paymember.png"), 248, 40, 328, 120, u"偏移 10, 10");
    // The offset is scaled here by the caller, as the positions are in Place().
    offset->SetOffsetX(static_cast<float>(S(10)));
    offset->SetOffsetY(static_cast<float>(S(10)));
    Place(new TestControl(u"ContainerUI", RGB(43, 124, 246)), 344, 40, 424, 120);
    Place(new Caption(u"椭圆白边", RGB(110, 118, 130), 11), 344, 122, 424, 140);
    CUIImage* round = Place(new CUIImage(), 356, 52, 412, 108);
    round->SetImage(Skin("ic_paymember.png"));
    round->SetEllipse(true);
    // The stretched picture: a card with a 5-pixel frame and rounded corners.
    GpBitmap* frame = MakeBitmap(16, 16, [](int x, int y) {
        // Distances to the nearest edge, 0 to 7 on both axes. The tests below depend on their
        // order: pixel (0, 1) has dx + dy = 1 and must become transparent before the outline test,
        // which it would also meet. Pixels (2, 0), (1, 1) and (0, 2) sum to 2 and close the
        // outline around the cut corner. What is left at 5 or more both ways is a 6 x 6 white
        // centre.
        const int dx = std::min(x, 15 - x), dy = std::min(y, 15 - y);
        if (dx + dy < 2) return 0x00000000u;                         // the rounded corner
        if (dx == 0 || dy == 0 || dx + dy == 2) return 0xFF9AA7B8u;  // the outline
        if (dx < 5 || dy < 5) return 0xFFE8EEF7u;                    // the frame band
        return 0xFFFFFFFFu;
    });
    images.push_back(frame);
    CUIImage* tiled = Image(frame, 440, 40, 600, 120, u"五像素九宫格");
    tiled->SetTiled(true);

    // Row 2: a rotating spinner at four angles, and a stack of photos.
    Place(new Caption(u"旋转与相册", RGB(34, 34, 34), 14, true), 16, 148, 160, 172);
    GpBitmap* spinner = Skin("sync_set\\loading.png");
    // The width is kept until after the paint, where a value above zero shows that the spinner
    // picture was really loaded.
    int spinnerSize = 0, unused = 0;
    for (int i = 0; i < 4; ++i) {
        const WCHAR* angles[] = {u"0°", u"45°", u"90°", u"135°"};
        CUIImage* spin = Image(spinner, 16 + i * 72, 180, 80 + i * 72, 244, angles[i]);
        spin->GetImageSize(spinnerSize, unused);
        // The turning point is half the fitted size, so the picture and the position must both be
        // set before this is asked.
        const UIRect dest = spin->GetDestRect();
        spin->SetRotation(100, 45, dest.GetWidth() / 2, dest.GetHeight() / 2);
        spin->SetRotating(true);
        UIEvent tick;
        tick.Type = UIEVENT_TIMER;
        tick.wParam = kImageRotationTimerId;
        // Ticks are sent by hand, so no clock is involved: image i gets i ticks of 45 degrees, and
        // the last one stands at 3 * 45 = 135.
        for (int k = 0; k < i; ++k) spin->HandleEvent(tick);
        EXPECT_EQ(spin->GetAngle(), 45 * i);
    }
    Card(312, 180, 400, 264, u"相册（三张）");
    auto* photos = Place(new CUIPhotoSet(), 322, 186, 390, 254);
    photos->SetMaxCount(3);
    // With three photos and a step of 6, each photo is 68 - 2 * 6 = 56 units wide at 1.0. The
    // first one added lies on top at the upper left, the third ends at the lower right corner.
    photos->SetOffset(S(6), S(6));
    photos->SetSize(S(68), S(68));
    for (const char* key : {"ic_paymember.png", "hidden_file\\privacy.png", "hidden_file\\content.png"})
        photos->SetImageInfo(u"image", DrawInfo(Skin(key)));

    // Row 3: progress bars.
    Place(new Caption(u"进度条", RGB(34, 34, 34), 14, true), 16, 280, 160, 304);
    UIImageDrawInfo track = DrawInfo(Skin("progressbar.png"), 2);
    track.nStyleLeft = track.nStyleRight = S(4);
    UIImageDrawInfo volume = DrawInfo(Skin("cloudbar\\prg_volume.png"), 2);
    volume.nStyleLeft = volume.nStyleRight = S(3);
    UIImageDrawInfo detail = DrawInfo(Skin("sync_stateinfo\\prg_detail_info_big.png"), 2);
    detail.nStyleLeft = detail.nStyleRight = S(2);
    // The last entry goes past the full 100. Its caption tells whoever looks at the picture to
    // expect the same fill as in the bar before it.
    const struct {
        int pos;
        const WCHAR* caption;
    } states[] = {{0, u"空 0%"}, {35, u"35%"}, {100, u"满 100%"}, {150, u"150 → 100"}};
    for (int i = 0; i < 4; ++i) {
        Card(16 + i * 148, 312, 148 + i * 148, 340, states[i].caption);
        Bar(new CUIProgressBar(), track, states[i].pos, 28 + i * 148, 322, 136 + i * 148, 330);
    }
    Card(16, 364, 240, 400, u"带文字");
    CUIProgressBar* captioned = Bar(new CUIProgressBar(), volume, 62, 28, 372, 228, 392);
    captioned->SetText(u"已用 62%");
    UIFontInfo small;
    small.nSize = S(11);
    small.crColor = RGB(51, 51, 51);
    captioned->SetFont(small);
    UIImageDrawInfo pause = DrawInfo(Skin("sync_stateinfo\\icon_pause.png"));
    // Both bars get the same image, icon and attribute; the second one differs only by the
    // mouse-enter event sent to it.
    for (int i = 0; i < 2; ++i) {
        Card(256 + i * 120, 364, 360 + i * 120, 400, i == 0 ? u"图标：未悬停" : u"图标：悬停后");
        CUIProgressBar* iconBar =
            Bar(new CUIProgressBar(), volume, 40, 264 + i * 120, 372, 352 + i * 120, 392);
        iconBar->SetIconImage(pause);
        iconBar->SetAttribute(u"showiconhot", u"false");
        if (i == 1) {
            UIEvent enter;
            enter.Type = UIEVENT_MOUSEENTER;
            iconBar->HandleEvent(enter);
        }
    }
    Card(16, 424, 616, 468, u"双标题进度条");
    auto* ex = Bar(new CUIProgressBarEx(), detail, 40, 28, 428, 604, 464);
    ex->SetText(u"正在上传 项目计划.docx");
    ex->SetTextEx(u"2.4 MB / 6.0 MB");
    // The two captions share the bar's width of 604 - 28 = 576 units, split at 400, so they cannot
    // overlap.
    ex->SetTextRect(0, 0, S(400), S(20));
    ex->SetTextExRect(S(400), 0, S(576), S(20));
    ex->SetFont(small);
    // A copy of the small font, so the second caption differs in colour alone.
    UIFontInfo grey = small;
    grey.crColor = RGB(140, 146, 156);
    ex->SetFontInfo(u"extra", grey);
    ex->SetProgressHeight(S(4));

    TestHost host;
    // Must cover the whole layout: the last card ends at 616 across, and its caption at 468 + 20 =
    // 488 down.
    UISize size = CUIDpiScale::GetInstance().ScaleSize(632, 496);
    ASSERT_NE(host.Create(nullptr, u"images", WS_POPUP, 0, 0, 0, size.cx, size.cy), nullptr);
    host.manager.AttachRoot(root);
    root->SetPos(UIRect(0, 0, size.cx, size.cy));
    host.ShowWindow();
    Pump();
    EXPECT_GT(spinnerSize, 0);
    const vesk::gdi::Surface* surface = vesk::windows::WindowSurface(host);
    ASSERT_NE(surface, nullptr);
    // The full bar's fill reaches its right end; the empty one shows only its track.
    const uint32_t fullEnd = surface->at(S(132) + 2 * S(148), S(326)) & 0xFFFFFF;
    // Both probes sit 4 units inside a bar's right end (136) and halfway down it (322 to 330). The
    // full bar is the third, so its probe lies two column steps of 148 further right. The mask
    // drops the alpha byte.
    const uint32_t emptyEnd = surface->at(S(132), S(326)) & 0xFFFFFF;
    EXPECT_NE(fullEnd, emptyEnd);
    // The checks on the pixels do not stop the test, so the picture is written even when they fail
    // and can be looked at.
    EXPECT_TRUE(vesk::gdi::Screenshot(host, ScaledFile("ui_controls_images")));
    host.manager.AttachRoot(nullptr);
}

// The values are dots per inch: 96 is scale 1.0, 144 is 1.5 and 192 is 2.0.
INSTANTIATE_TEST_SUITE_P(Scales, ImagesGallery, ::testing::Values(96u, 144u, 192u));

}  // namespace
