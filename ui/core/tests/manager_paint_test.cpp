// A tree of test controls in a bare framework window, painted through the manager's
// off-screen buffer: plain (blitted) and layered (pushed with per-pixel alpha), at scale 1.0
// and 2.0, with pixel probes and screenshots (gallery/ui_core_window_<kind>_<scale>x.png).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/gdi/gdi.h"
#include "platform/windows/backend.h"
#include "ui/core/tests/ui_test_display.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/ui_dpi.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// Controls placed by their skin attributes, so every value is scaled.
template <class T>
T* Place(TestContainer* parent, T* c, const WCHAR* pos, const WCHAR* text = nullptr) {
    parent->Add(c);
    c->SetAttribute(u"pos", pos);
    if (text) c->SetAttribute(u"text", text);
    return c;
}

struct Scene {
    TestContainer* root;
    TestControl* header;
    TestControl* ok;
    TestControl* cancel;
    TestControl* card;
    TestControl* shadow;  // layered scenes only
};

// A small dialog: title band, a card, two buttons. A layered scene is a transparent root
// holding the dialog panel with a margin around it and a soft shadow strip below it, whose
// alpha fades out (per-pixel alpha).
Scene Build(bool layered) {
    Scene s{};
    TestContainer* panel = nullptr;
    if (layered) {
        s.root = new TestContainer(0, 0);
        panel = Place(s.root, new TestContainer(RGB(245, 246, 250)), u"8,8,312,192");
        s.shadow = Place(s.root, new TestControl(u"ButtonUI", RGB(20, 40, 60), 120), u"12,192,308,206");
    } else {
        s.root = panel = new TestContainer(RGB(245, 246, 250));
    }
    int o = layered ? 8 : 0;      // the panel's offset in the window
    int w = layered ? 304 : 320;  // and its width
    auto at = [o](int l, int t, int r, int b) {
        CStdString pos;
        pos.Format(u"%d,%d,%d,%d", l + o, t + o, r + o, b + o);
        return pos;
    };
    s.header = Place(panel, new TestControl(u"ButtonUI", RGB(61, 123, 173)), at(0, 0, w, 36),
                     u"Vesk云盘 · 同步设置");
    s.header->font = 6;
    s.card = Place(panel, new TestControl(u"ButtonUI", RGB(255, 255, 255)), at(16, 48, w - 16, 124),
                   u"同步文件夹：D:\\Vesk云盘");
    s.card->textColor = RGB(60, 60, 60);
    s.ok = Place(panel, new TestControl(u"ButtonUI", RGB(61, 123, 173)), at(w - 184, 136, w - 104, 166),
                 u"确定");
    s.ok->SetName(u"ok");
    s.cancel =
        Place(panel, new TestControl(u"ButtonUI", RGB(204, 204, 204)), at(w - 96, 136, w - 16, 166), u"取消");
    s.cancel->textColor = RGB(40, 40, 40);
    s.cancel->SetName(u"cancel");
    return s;
}

uint32_t Alpha(uint32_t px) {
    return px >> 24;
}

class ManagerPaint : public ::testing::TestWithParam<UINT> {
protected:
    void SetUp() override {
        if (!vesk::gdi::GetWindowLink()) GTEST_SKIP() << "drawing is not linked to the window system";
        ASSERT_TRUE(SetTestDpi(GetParam()));
        scale = CUIDpiScale::GetInstance().GetScale();
    }
    void TearDown() override {
        SetTestDpi(96);
        vesk::windows::SetDisplayConfig({});
    }
    int S(int v) const { return static_cast<int>(v * scale); }
    std::string Name(const char* kind) const {
        return std::string("ui_core_window_") + kind + (scale > 1.5f ? "_2x.png" : "_1x.png");
    }

    drv::HeadlessSession session;
    float scale = 1.0f;
};

TEST_P(ManagerPaint, APlainWindowPaintsItsTreeThroughTheBuffer) {
    TestHost host;
    UISize size = CUIDpiScale::GetInstance().ScaleSize(320, 200);
    ASSERT_NE(host.Create(nullptr, u"plain", WS_POPUP, 0, 40, 40, size.cx, size.cy), nullptr);
    Scene s = Build(false);
    host.manager.AttachRoot(s.root);
    host.ShowWindow();
    Pump();
    host.manager.SetFocus(s.ok);
    Pump();
    ASSERT_GT(s.ok->paints, 0);
    const vesk::gdi::Surface* surface = vesk::windows::WindowSurface(host);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->at(S(4), S(4)), 0xFF3D7BADu);               // header band
    EXPECT_EQ(surface->at(S(140), S(150)) & 0xFFFFFF, 0x2878DCu);  // focused "ok"
    EXPECT_EQ(surface->at(S(300), S(190)), 0xFFF5F6FAu);           // root background
    EXPECT_EQ(GetPixel(host.manager.GetOffscreenDC(), S(230), S(150)), RGB(204, 204, 204));
    EXPECT_TRUE(vesk::gdi::Screenshot(host, GalleryFile(Name("plain"))));

    // Printing the client area paints the tree into the given DC.
    HDC print = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(print, S(320), S(200));
    HGDIOBJ oldBmp = SelectObject(print, bmp);
    SendMessageW(host, 0x0318 /* WM_PRINTCLIENT */, reinterpret_cast<WPARAM>(print), 0x04 /* PRF_CLIENT */);
    EXPECT_EQ(GetPixel(print, S(4), S(4)), RGB(61, 123, 173));
    SelectObject(print, oldBmp);
    DeleteObject(bmp);
    DeleteDC(print);

    // The tip of a control after the mouse rests on it, over the window.
    s.ok->SetToolTip(u"保存设置并关闭窗口");
    RECT wr{};
    GetWindowRect(host, &wr);
    drv::Move(wr.left + S(150), wr.top + S(150));
    Pump();
    drv::AdvanceClock(1500);
    Pump();
    ASSERT_NE(host.manager.GetToolTipWindow(), nullptr);
    EXPECT_TRUE(IsWindowVisible(host.manager.GetToolTipWindow()));
    EXPECT_TRUE(vesk::gdi::ScreenshotScreen(GalleryFile(Name("tooltip_screen"))));

    // A repaint of one control touches only its rectangle.
    int headerPaints = s.header->paints;
    s.cancel->SetText(u"关闭");
    Pump();
    EXPECT_EQ(s.header->paints, headerPaints);
}

TEST_P(ManagerPaint, ALayeredWindowPushesPerPixelAlpha) {
    TestHost host;
    UISize size = CUIDpiScale::GetInstance().ScaleSize(320, 200);
    size = CUIDpiScale::GetInstance().ScaleSize(320, 212);
    ASSERT_NE(host.Create(nullptr, u"layered", WS_POPUP, WS_EX_LAYERED, 400, 40, size.cx, size.cy), nullptr);
    Scene s = Build(true);
    host.manager.AttachRoot(s.root);
    host.ShowWindow();
    Pump();
    ASSERT_TRUE(host.manager.IsUpdateLayered());
    const vesk::gdi::Surface* surface = vesk::windows::WindowSurface(host);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(Alpha(surface->at(S(2), S(2))), 0u);        // the margin stays transparent
    EXPECT_EQ(Alpha(surface->at(S(20), S(20))), 255u);    // header
    EXPECT_EQ(surface->at(S(100), S(100)), 0xFFFFFFFFu);  // the card
    uint32_t top = Alpha(surface->at(S(100), S(192)));
    uint32_t bottom = Alpha(surface->at(S(100), S(205)));
    EXPECT_GE(top, 110u);    // the shadow fades from 120 ...
    EXPECT_LT(bottom, 50u);  // ... to a quarter of it
    EXPECT_GT(bottom, 20u);
    EXPECT_TRUE(vesk::gdi::Screenshot(host, GalleryFile(Name("layered"))));

    // Repainting the translucent strip does not add up its alpha.
    s.shadow->Invalidate();
    Pump();
    EXPECT_EQ(Alpha(surface->at(S(100), S(205))), bottom);
    EXPECT_TRUE(host.manager.UpdateLayeredWindow(nullptr, 128));
}

INSTANTIATE_TEST_SUITE_P(Scales, ManagerPaint, ::testing::Values(96u, 192u));

}  // namespace
