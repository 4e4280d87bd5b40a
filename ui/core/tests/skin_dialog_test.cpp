// The skinned dialog host: a sample dialog with a nine-grid background from the skin and a
// shadow 5 pixels outside it that follows moves and resizes (gallery/ui_core_skin_dialog_
// <scale>x.png, one scale per process), caption drag, the child dialog's transparent side
// edges, region mode on a 16-bit display, the default focus at the first show, and the
// window region cut from an image.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/gdi/compositor.h"
#include "platform/gdi/region.h"
#include "platform/windows/backend.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"
#include "ui/core/ui_skin.h"
#include "ui/core/ui_skin_dialog.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// Exercises a skinned dialog through real window messages and then reads back window rectangles,
// hit-test codes, regions and composed screen pixels. The fixture sets a display, registers two
// templates and initialises the skin singleton; a test then creates a SampleDialog, whose
// OnInitDialog builds controls, background and shadow in a fixed order. Scale, display depth and
// skins are process-wide state, so the display must be set before a dialog is created, and
// TearDown puts the defaults back.
constexpr UINT kPopupTemplate = 7301;
constexpr UINT kChildTemplate = 7302;
constexpr int kOkId = 1001;
constexpr int kCancelId = 1002;
constexpr int kNameId = 1003;

// Packs x into the low word and y into the high word. The masks keep a negative x from spilling
// into y: (-1, 2) becomes 0x0002FFFF.
LPARAM PointParam(int x, int y) {
    return static_cast<LPARAM>((static_cast<DWORD>(y & 0xFFFF) << 16) | (x & 0xFFFF));
}

// Uses the scale last detected and drops the fraction, so the result is stale if taken before
// SetDisplay. At scale 2, S(24) is 48.
int S(int v) {
    return static_cast<int>(v * CUIDpiScale::GetInstance().GetScale());
}

// Installs one monitor of 560 x 400 units times the scale, 1120 x 800 at scale 2. The scale comes
// from the dpi argument because the singleton still holds the old one. The depth cache is reset
// and the scale detected after the new configuration is in place; otherwise both would describe
// the previous display.
bool SetDisplay(UINT dpi, int bpp = 32) {
    const float s = CUIDpiScale::ScaleForDpi(dpi);
    vesk::windows::DisplayConfig config;
    vesk::windows::MonitorConfig m;
    m.rect = RECT{0, 0, static_cast<int>(560 * s), static_cast<int>(400 * s)};
    m.work = m.rect;
    m.dpi = dpi;
    config.monitors.push_back(m);
    config.bitsPerPixel = bpp;
    vesk::windows::SetDisplayConfig(config);
    ResetDisplayDepthCache();
    return CUIDpiScale::GetInstance().Detect();
}

// The id becomes the control's name as decimal text, so 1001 is named "1001". The rectangle is
// relative to the dialog's client area and already scaled by the caller.
TestControl* Add(CUIDialogLayout* root, int id, const WCHAR* text, COLORREF fill, COLORREF ink, RECT rc,
                 UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE) {
    auto* c = new TestControl(u"ButtonUI", fill);
    CStdString name;
    name.Format(u"%d", id);
    c->SetName(name);
    c->SetText(text);
    c->textColor = ink;
    c->textFormat = format;
    root->Add(c);
    c->SetPos(rc);
    return c;
}

// A settings-like dialog: title band, a field, two buttons, on the skin's frame.
class SampleDialog : public CSkinDialog {
public:
    explicit SampleDialog(UINT id, CWnd* parent = nullptr) : CSkinDialog(id, parent) {}
    // The order matters: the final size is set before InitSkinImages reads the client rectangle
    // for the background, and the shadow image is chosen before CreateShadow.
    BOOL OnInitDialog() override {
        CSkinDialog::OnInitDialog();
        const UISize size = CUIDpiScale::GetInstance().ScaleSize(400, 250);
        SetWindowPos(nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        CreateControls();
        InitSkinImages();
        ApplyFonts();
        CenterWindow();
        // The dialog is either layered or shaped by a region. The region call has no image, so it
        // works from the background's shadow margins; with regionMargin at 0 it returns false and
        // leaves nothing cut, which is accepted here.
        if (CanUseLayered())
            UpdateLayered(-1, false);
        else
            UpdateWindowRegion(nullptr, 0, 50);
        CreateShadow();
        SetDefaultFocus(kNameId);
        return TRUE;
    }
    void CreateControls() override {
        CUIDialogLayout* root = GetRoot();
        Add(root, 1, u"同步设置", RGB(255, 255, 255), RGB(31, 35, 41), RECT{S(24), S(14), S(300), S(46)},
            DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        Add(root, 2, u"选择要同步到本机的云盘文件夹，之后新建的文件会自动同步。", RGB(255, 255, 255),
            RGB(100, 106, 115), RECT{S(24), S(70), S(376), S(96)},
            DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
        name = Add(root, kNameId, u"  /home/user/Vesk云盘", RGB(242, 244, 247), RGB(31, 35, 41),
                   RECT{S(24), S(108), S(376), S(142)}, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        Add(root, kCancelId, u"取消", RGB(235, 237, 241), RGB(51, 51, 51),
            RECT{S(196), S(194), S(280), S(226)});
        ok = Add(root, kOkId, u"确定", RGB(43, 124, 246), RGB(255, 255, 255),
                 RECT{S(292), S(194), S(376), S(226)});
        // Records the button's distance from the right and bottom edges at the 400 x 250 size: 400
        // - 376 leaves 24 units on the right, which a resize has to preserve.
        SetControlAnchor(ok, UIANCHOR_RIGHT | UIANCHOR_BOTTOM);
    }
    // A missing image skips its block without an error, leaving the dialog without that background
    // or shadow.
    void InitSkinImages() override {
        CUISkinResManager* res = CUISkinResManager::GetInstance();
        UIImageDrawInfo frame;
        if (res->GetImage(CUIDpiScale::GetInstance().ScaleImageName(u"bg_frame.png"), frame)) {
            // The kept borders are scaled because the image itself is picked by scale. The 60
            // units at the top match the height of the caption rectangle.
            frame.nStyleLeft = frame.nStyleRight = frame.nStyleBottom = S(20);
            frame.nStyleTop = S(60);
            frame.nShadowLeft = frame.nShadowTop = frame.nShadowRight = frame.nShadowBottom = regionMargin;
            RECT client{};
            GetClientRect(&client);
            AddBackgroundImage(frame, client, UIREF_LEFT | UIREF_TOP | UIREF_RIGHT | UIREF_BOTTOM,
                               UIBK_STYLEBOX);
        }
        UIImageDrawInfo shadow;
        // The shadow reaches 5 device pixels past the dialog at every scale: the unscaled ring.
        if (res->GetImage(u"wnd_shadow_rightangle.png", shadow)) {
            // Left unscaled on purpose: the tests expect the same 5 pixels around the dialog at
            // both scales.
            shadow.nStyleLeft = shadow.nStyleTop = shadow.nStyleRight = shadow.nStyleBottom = 5;
            SetShadowImage(shadow);
        }
    }
    void ApplyFonts() override {}
    // The draggable band stays 400 x 60 units even after the dialog is resized. A point 20 units
    // down hits the caption, one 150 units down does not.
    void GetCaptionRect(RECT& rc) override { rc = CUIDpiScale::GetInstance().ScaleRect(0, 0, 400, 60); }
    void Notify(UINotification&) override {}

    // The base class handles the new size first, then the root is stretched over the whole client
    // area, starting at 0,0.
    void OnSize(UINT type, int cx, int cy) override {
        CSkinDialog::OnSize(type, cx, cy);
        RECT client{0, 0, cx, cy};
        SetRootPos(client);
    }
    void OnMove(int x, int y) override { CSkinDialog::OnMove(x, y); }
    DECLARE_MESSAGE_MAP()

public:
    TestControl* ok = nullptr;
    TestControl* name = nullptr;
    // In device pixels. InitSkinImages copies it into the background record during creation, so a
    // test must set it before calling Create.
    int regionMargin = 0;
};

// OnSize and OnMove are reached through these entries; messages not listed go on to CSkinDialog's
// map.
BEGIN_MESSAGE_MAP(SampleDialog, CSkinDialog)
ON_WM_SIZE()
ON_WM_MOVE()
END_MESSAGE_MAP()

void RegisterTemplates() {
    // No WS_VISIBLE here: the dialog stays hidden after Create, which the pending-focus check
    // depends on. The template size is provisional, since OnInitDialog resizes the window.
    vesk::mfc::DialogTemplate popup;
    popup.style = WS_POPUP | WS_CLIPCHILDREN;
    popup.cx = 200;
    popup.cy = 120;
    vesk::mfc::RegisterDialogTemplate(kPopupTemplate, popup);
    vesk::mfc::DialogTemplate child;
    // Visible from creation, so the child needs no ShowWindow call before it is hit-tested.
    child.style = WS_CHILD | WS_VISIBLE;
    child.cx = 200;
    child.cy = 120;
    vesk::mfc::RegisterDialogTemplate(kChildTemplate, child);
}

RECT Rect(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r;
}

// The parameter is the display's dpi. The session is a member, so it exists before SetUp runs and
// outlasts TearDown.
class SkinDialog : public ::testing::TestWithParam<UINT> {
protected:
    void SetUp() override {
        // A skip here bypasses the test body, but TearDown still runs, so its calls must cope with
        // a skin manager that was never initialised.
        if (!vesk::gdi::GetWindowLink()) GTEST_SKIP() << "drawing is not linked to the window system";
        ASSERT_TRUE(SetDisplay(GetParam()));
        vesk::gdi::SetDesktopColor(RGB(0xE4, 0xE8, 0xEE));
        RegisterTemplates();
        CUISkinResManager* res = CUISkinResManager::GetInstance();
        ASSERT_NE(res, nullptr);
        res->Init(u"", u"");
        ASSERT_GE(res->GetSkinCount(), 1);
    }
    void TearDown() override {
        // The skin singleton goes first, so the next test loads its images afresh. Detect comes
        // last because it has to read the restored display.
        CUISkinResManager::DeleteInstance();
        vesk::gdi::SetDesktopColor(vesk::gdi::kDefaultDesktopColor);
        vesk::windows::SetDisplayConfig({});
        ResetDisplayDepthCache();
        CUIDpiScale::GetInstance().Detect();
    }
    drv::HeadlessSession session;
};

TEST_P(SkinDialog, ShadowFollowsTheDialogAndTheDefaultFocusWaitsForTheShow) {
    const float s = CUIDpiScale::GetInstance().GetScale();
    // A dialog that was never created has no controls, and the lookup must answer null.
    SampleDialog before(kPopupTemplate);
    EXPECT_EQ(before.FindControlById(kOkId), nullptr);

    SampleDialog dlg(kPopupTemplate);
    ASSERT_TRUE(dlg.Create(kPopupTemplate));
    Pump();
    ASSERT_NE(dlg.GetShadowWnd(), nullptr);
    // The handle is kept because it is checked again after the dialog has been destroyed.
    const HWND shadow = dlg.GetShadowWnd()->GetHWND();
    EXPECT_TRUE(GetWindowLongW(shadow, GWL_EXSTYLE) & WS_EX_LAYERED);
    EXPECT_TRUE(GetWindowLongW(dlg, GWL_EXSTYLE) & WS_EX_LAYERED);
    // Not shown yet: the focus waits.
    EXPECT_EQ(dlg.GetManager().GetFocus(), nullptr);
    EXPECT_EQ(dlg.GetManager().GetPendingFocus(), dlg.name);
    dlg.ShowWindow(SW_SHOW);
    Pump();
    EXPECT_EQ(dlg.GetManager().GetFocus(), dlg.name);
    EXPECT_EQ(dlg.GetManager().GetPendingFocus(), nullptr);
    EXPECT_TRUE(IsWindowVisible(shadow));

    // Reads both rectangles anew at each call, so it serves after the show, the move and the
    // resize. A dialog spanning 80 to 480 needs a shadow from 75 to 485.
    auto expectAround = [&] {
        const RECT d = Rect(dlg), sh = Rect(shadow);
        EXPECT_EQ(sh.left, d.left - 5);
        EXPECT_EQ(sh.top, d.top - 5);
        EXPECT_EQ(sh.right, d.right + 5);
        EXPECT_EQ(sh.bottom, d.bottom + 5);
    };
    expectAround();
    const vesk::gdi::Surface& screen = vesk::gdi::ComposeScreen();
    const RECT d = Rect(dlg);
    // The corner pixel lies far from the centred dialog and stands for the bare desktop. Two
    // pixels left of the dialog is inside the 5-pixel ring, twelve is beyond it; the mask drops
    // the alpha byte before comparing.
    const uint32_t desktop = screen.at(2, 2) & 0xFFFFFF;
    EXPECT_NE(screen.at(d.left - 2, (d.top + d.bottom) / 2) & 0xFFFFFF, desktop);  // the shadow
    EXPECT_EQ(screen.at(d.left - 12, (d.top + d.bottom) / 2) & 0xFFFFFF, desktop);
    EXPECT_TRUE(vesk::gdi::ScreenshotScreen(
        GalleryFile(s > 1.5f ? "ui_core_skin_dialog_2x.png" : "ui_core_skin_dialog_1x.png")));

    dlg.SetWindowPos(nullptr, d.left + 17, d.top + 9, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    Pump();
    expectAround();
    dlg.SetWindowPos(nullptr, 0, 0, S(460), S(280), SWP_NOMOVE | SWP_NOZORDER);
    Pump();
    expectAround();
    // The OK button is anchored to the bottom-right corner.
    EXPECT_EQ(dlg.ok->GetPos().right, S(436));

    // Clicks on the shadow reach what lies beneath, not the shadow window.
    const RECT sh = Rect(shadow);
    // One pixel inside the shadow's left edge, which is four pixels outside the dialog.
    POINT edge{sh.left + 1, (sh.top + sh.bottom) / 2};
    EXPECT_NE(WindowFromPoint(edge), shadow);
    dlg.DestroyWindow();
    Pump();
    EXPECT_FALSE(IsWindow(shadow));
}

TEST_P(SkinDialog, TheCaptionDragsAndAChildDialogLetsItsSideEdgesThrough) {
    SampleDialog dlg(kPopupTemplate);
    ASSERT_TRUE(dlg.Create(kPopupTemplate));
    dlg.ShowWindow(SW_SHOW);
    Pump();
    const RECT d = Rect(dlg);
    // WM_NCHITTEST takes screen coordinates, hence the window's origin is added to the offsets.
    const LPARAM caption = PointParam(d.left + S(100), d.top + S(20));
    EXPECT_EQ(dlg.SendMessage(WM_NCHITTEST, 0, caption), HTCAPTION);
    EXPECT_EQ(dlg.SendMessage(WM_NCHITTEST, 0, PointParam(d.left + 4, d.top + S(150))), HTCLIENT);
    // Goes through the mouse driver instead of SetWindowPos, so the HTCAPTION answer has to start
    // the move. Dragging by (30, 20) must shift the window by exactly that.
    drv::Move(d.left + S(100), d.top + S(20));
    drv::Press();
    drv::Move(d.left + S(100) + 30, d.top + S(20) + 20);
    drv::Release();
    Pump();
    const RECT moved = Rect(dlg);
    EXPECT_EQ(moved.left, d.left + 30);
    EXPECT_EQ(moved.top, d.top + 20);
    EXPECT_EQ(Rect(dlg.GetShadowWnd()->GetHWND()).left, moved.left - 5);

    SampleDialog child(kChildTemplate, &dlg);
    ASSERT_TRUE(child.Create(kChildTemplate, &dlg));
    Pump();
    EXPECT_EQ(child.GetShadowWnd(), nullptr);
    EXPECT_FALSE(child.CanUseLayered());
    const RECT c = Rect(child);
    const int y = c.top + S(150);
    // Offset 4 is let through and offset 6 is not, at both scales, so the strip is measured in
    // device pixels. The popup answered HTCLIENT at the same offset of 4.
    EXPECT_EQ(child.SendMessage(WM_NCHITTEST, 0, PointParam(c.left + 4, y)), HTTRANSPARENT);
    EXPECT_EQ(child.SendMessage(WM_NCHITTEST, 0, PointParam(c.right - 4, y)), HTTRANSPARENT);
    EXPECT_NE(child.SendMessage(WM_NCHITTEST, 0, PointParam(c.left + 6, y)), HTTRANSPARENT);
    child.DestroyWindow();
    dlg.DestroyWindow();
    Pump();
}

TEST_P(SkinDialog, ASixteenBitDisplayShapesTheDialogByItsRegion) {
    ASSERT_TRUE(SetDisplay(GetParam(), 16));
    SampleDialog dlg(kPopupTemplate);
    // Must precede Create, or the background record would carry a margin of 0 and no region would
    // be cut.
    dlg.regionMargin = S(6);
    ASSERT_TRUE(dlg.Create(kPopupTemplate));
    dlg.ShowWindow(SW_SHOW);
    Pump();
    EXPECT_EQ(dlg.GetShadowWnd(), nullptr);
    EXPECT_FALSE(GetWindowLongW(dlg, GWL_EXSTYLE) & WS_EX_LAYERED);
    // GetWindowRgn copies into an existing region, so an empty one is made first; it returns ERROR
    // when the window has no region.
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(GetWindowRgn(dlg, rgn), ERROR);
    RECT client{};
    dlg.GetClientRect(&client);
    // The region is the client area inset by the margin, with an exclusive right edge. At scale 1
    // and 400 pixels wide, x = 5 is out, 6 and 393 are in, 394 is out.
    EXPECT_FALSE(PtInRegion(rgn, S(6) - 1, S(100)));
    EXPECT_TRUE(PtInRegion(rgn, S(6), S(100)));
    EXPECT_FALSE(PtInRegion(rgn, client.right - S(6), S(100)));
    EXPECT_TRUE(PtInRegion(rgn, client.right - S(6) - 1, client.bottom - S(6) - 1));

    // Back to true colour: layered, the region the whole client area.
    ASSERT_TRUE(SetDisplay(GetParam(), 32));
    // The message makes the existing dialog switch modes without being created again. Point (0,
    // 0), which the margin had cut off, must then be inside.
    dlg.SendMessage(WM_DISPLAYCHANGE, 32, 0);
    Pump();
    EXPECT_TRUE(GetWindowLongW(dlg, GWL_EXSTYLE) & WS_EX_LAYERED);
    ASSERT_NE(GetWindowRgn(dlg, rgn), ERROR);
    EXPECT_TRUE(PtInRegion(rgn, 0, 0));
    EXPECT_EQ(dlg.SendMessage(WM_HELP, 0, 0), TRUE);
    DeleteObject(rgn);
    dlg.DestroyWindow();
    Pump();
}

TEST_P(SkinDialog, TheRegionOfAnImageKeepsThePixelsAtOrAboveTheThreshold) {
    SampleDialog dlg(kPopupTemplate);
    ASSERT_TRUE(dlg.Create(kPopupTemplate));
    // Alpha rises with x: 0, 10, ..., so columns 5 and up (alpha 50+) stay.
    GpBitmap* argb =
        MakeBitmap(12, 6, [](int x, int) { return (static_cast<uint32_t>(x * 10) << 24) | 0x336699u; });
    ASSERT_TRUE(dlg.UpdateWindowRegion(argb, 0, 50));
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(GetWindowRgn(dlg, rgn), ERROR);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(PtInRegion(rgn, x, 3) != FALSE, x >= 5) << x;
    EXPECT_TRUE(PtInRegion(rgn, 2, 10));  // below the image: the client area stays

    // 24-bit: the key colour is cut.
    std::vector<uint8_t> rgb(8 * 3 * 2, 0);
    for (int i = 0; i < 8 * 2; ++i) {
        // Marks column 3 in both rows, i = 3 and i = 11, with the key colour; its neighbour in
        // column 4 must stay.
        const bool key = i % 8 == 3;
        rgb[i * 3 + 0] = key ? 0xFF : 0x10;  // blue
        rgb[i * 3 + 1] = key ? 0x00 : 0x10;
        rgb[i * 3 + 2] = key ? 0xFF : 0x10;  // red
    }
    GpBitmap* bmp24 = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(8, 2, 24, PixelFormat24bppRGB, rgb.data(), &bmp24), Ok);
    ASSERT_TRUE(dlg.UpdateWindowRegion(bmp24, RGB(255, 0, 255), 0));
    ASSERT_NE(GetWindowRgn(dlg, rgn), ERROR);
    EXPECT_FALSE(PtInRegion(rgn, 3, 1));
    EXPECT_TRUE(PtInRegion(rgn, 4, 1));

    GpBitmap* rgb32 = nullptr;
    // With null pixel data GDI+ allocates the memory. This format has no alpha channel and is not
    // 24-bit, and the call must refuse it.
    ASSERT_EQ(GdipCreateBitmapFromScan0(4, 4, 0, PixelFormat32bppRGB, nullptr, &rgb32), Ok);
    EXPECT_FALSE(dlg.UpdateWindowRegion(rgb32, 0, 50));
    // Without an image and without margins there is nothing to cut.
    EXPECT_FALSE(dlg.UpdateWindowRegion(nullptr, 0, 50));
    for (GpBitmap* b : {argb, bmp24, rgb32}) GdipDisposeImage(b);
    DeleteObject(rgn);
    dlg.DestroyWindow();
    Pump();
}

// The second rectangle is also 40 x 30, so the control ignores the new position. The third is 43 x
// 30 and is taken over whole, position included, and MeasureSize then reports that size whatever
// space is offered.
TEST(ShadowControl, KeepsItsRectangleWhenMovedAtTheSameSize) {
    CUIShadow shadow;
    EXPECT_EQ(shadow.GetInterfaceByName(u"Shadow"), &shadow);
    EXPECT_EQ(WString(shadow.GetClassName()), u"ShadowUI");
    shadow.SetPos(RECT{0, 0, 40, 30});
    shadow.SetPos(RECT{7, 9, 47, 39});
    EXPECT_EQ(shadow.GetPos(), UIRect(0, 0, 40, 30));
    shadow.SetPos(RECT{7, 9, 50, 39});
    EXPECT_EQ(shadow.GetPos(), UIRect(7, 9, 50, 39));
    EXPECT_EQ(shadow.MeasureSize(UISize(0, 0)), UISize(43, 30));
}

// Runs the SkinDialog tests at scales 1 and 2; the ShadowControl test is not parameterised and
// runs once.
INSTANTIATE_TEST_SUITE_P(Scales, SkinDialog, ::testing::Values(96u, 192u));

}  // namespace
