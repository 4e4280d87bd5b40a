// Combo boxes drawn with the skin at 1.0, 1.5 and 2.0: a closed box with its choice, a
// disabled one, and an open one whose pop-up lists the spaces below it with the item
// under the mouse lit (gallery/ui_controls_combo_<scale>x.png: the screen of one window and
// its pop-up), one scale per process.
#include <gtest/gtest.h>

#include "platform/gdi/compositor.h"
#include "platform/threads/sync.h"
#include "platform/windows/backend.h"
#include "ui/controls/tests/gallery_fixture.h"
#include "ui/controls/ui_combo.h"
#include "ui/controls/ui_drop_down.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"
#include "ui/core/ui_layout.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// The parameter is a DPI, and everything measured here follows from it: SetUp makes a screen of
// that scale, Box dresses a combo box in skin images, and the test takes one picture. Coordinates
// are written as at scale 1.0 and passed through S().
class ComboGallery : public GalleryTest {
protected:
    void SetUp() override {
        GalleryTest::SetUp();
        // A skip or a fatal failure in the base only returns from the base's own SetUp, so without
        // this check the code below would still run.
        if (IsSkipped() || HasFatalFailure()) return;
        // A screen as large as the window, so that the picture is the window and its pop-up.
        const float s = CUIDpiScale::ScaleForDpi(GetParam());
        vesk::windows::DisplayConfig config;
        vesk::windows::MonitorConfig m;
        // The size is that of the window in the test: 520 x 330 at 1.0, 780 x 495 at 1.5, 1040 x
        // 660 at 2.0. Work area and full area are equal, so nothing is set aside for a task bar.
        m.rect = m.work = RECT{0, 0, static_cast<LONG>(520 * s), static_cast<LONG>(330 * s)};
        m.dpi = GetParam();
        config.monitors.push_back(m);
        vesk::windows::SetDisplayConfig(config);
        // Detection has to follow the new display configuration; the fonts, box sizes and window
        // size computed later use the scale it finds.
        ASSERT_TRUE(CUIDpiScale::GetInstance().Detect());
    }
    UIImageDrawInfo Skin(const char* key, int frames = 1) { return SkinInfo(key, frames); }
    static UIFontInfo Font(COLORREF colour) {
        UIFontInfo f;
        f.nSize = CUIDpiScale::GetInstance().ScaleFontSize(12);
        f.crColor = colour;
        return f;
    }
    // Set up as the client's space box is.
    CUIComboBox* Box(CUIDialogLayout* root, int id, int x, int y) {
        auto* box = new CUIComboBox;
        box->SetId(id);
        root->Add(box);
        const int w = S(220), h = S(32);
        box->SetPos(UIRect(x, y, x + w, y + h));
        box->SetItemHeight(S(32));
        box->SetItemLeftMargin(S(16));
        box->SetArrowCursor(true);
        box->SetInnerRect(S(16), S(8), w - S(32), S(24));
        // At 1.0 the box is 220 x 32, so the button is the square from 196 to 208 across and 10 to
        // 22 down, centred in the height. The text area above ends at 188, 8 pixels short of it.
        box->SetDropButtonRect(w - S(24), S(10), w - S(12), S(22));
        const UIFontInfo text = Font(RGB(0x1f, 0x23, 0x29)), grey = Font(RGB(0xc2, 0xc6, 0xcc));
        box->SetStateFonts(text, text, text, grey);
        box->SetItemStateFonts(text, text, text, grey);
        UIImageDrawInfo bg = Skin("sync_set\\bg_combo.png");
        bg.nStyleLeft = bg.nStyleTop = bg.nStyleBottom = S(6);
        bg.nStyleRight = S(24);
        box->SetBackgroundImage(bg);
        UIImageDrawInfo panel = Skin("sync_set\\box_bg.png");
        panel.nStyleLeft = panel.nStyleRight = S(20);
        panel.nStyleTop = S(16);
        panel.nStyleBottom = S(24);
        // These shadow widths take part in the layout: the pop-up window begins S(12) left of the
        // box so that the panel inside the shadow lines up with it.
        panel.nShadowLeft = panel.nShadowRight = S(12);
        panel.nShadowTop = S(8);
        panel.nShadowBottom = S(16);
        box->SetListBkImage(panel);
        box->SetArrowImage(Skin("sync_set\\combo_arrow.png", 4));
        box->SetScrollBarImage(Skin("list_scroll_v.png", 24));
        box->SetItemStatusImage(Skin("list_status_bg.png", 8));
        UIImageDrawInfo line = Skin("menu\\menu_separator.png");
        line.nStyleLeft = line.nStyleRight = S(12);
        box->SetSeparatorImage(line);
        const WCHAR* spaces[] = {u"个人空间", u"市场部共享空间",   u"研发中心",
                                 u"",         u"项目归档（只读）", u"客户交付"};
        // The empty fourth text becomes a disabled separator, which is where the separator image
        // shows.
        for (int i = 0; i < 6; ++i) box->AddItem(i, spaces[i]);
        // A default choice; the disabled box keeps it, while the test selects item 2 and item 1 in
        // the other two.
        box->SelectItem(0);
        return box;
    }
    static std::string Shot() { return ScaledFile("ui_controls_combo"); }
};

TEST_P(ComboGallery, ClosedDisabledAndOpenBoxes) {
    auto* root = new CUIDialogLayout;
    tagTUIColorInfo bk;
    bk.crColor = RGB(0xf5, 0xf6, 0xf7);
    root->SetColorInfo(u"bkcolor", bk);
    CUIComboBox* closed = Box(root, 11, S(24), S(24));
    closed->SelectItem(2);
    CUIComboBox* disabled = Box(root, 12, S(24), S(72));
    disabled->SetEnabled(false);
    CUIComboBox* open = Box(root, 13, S(272), S(24));
    open->SelectItem(1);

    TestHost host;
    const UISize size = CUIDpiScale::GetInstance().ScaleSize(520, 330);
    // A frameless window at the screen's origin makes client and screen coordinates equal, so the
    // click and the pop-up checks below add no offset.
    ASSERT_NE(host.Create(nullptr, u"combos", WS_POPUP, 0, 0, 0, size.cx, size.cy), nullptr);
    host.manager.AttachRoot(root);
    host.ShowWindow();
    Pump();
    drv::Click(S(272) + S(60), S(24) + S(16));
    Pump();
    ASSERT_TRUE(open->IsDropped());
    RECT popup{};
    GetWindowRect(open->GetDropDown()->GetHWND(), &popup);
    EXPECT_EQ(popup.top, S(24) + S(32)) << "below the box";
    EXPECT_EQ(popup.left, S(272) - S(12));
    // The mouse over the third item lights it.
    drv::Move(popup.left + S(80), popup.top + S(8) + S(3) + S(32) * 2 + S(16));
    // The pointer is now S(16), half a row, into the third row, past the top shadow, a gap of S(3)
    // and two rows of S(32): 91 pixels down at 1.0.
    Pump();
    EXPECT_EQ(open->GetItemAt(2)->GetManager(), &open->GetDropDown()->GetManager());
    EXPECT_TRUE(static_cast<CUIListElement*>(open->GetItemAt(2))->GetItemState() & UISTATE_HOT);
    // The picture is of the screen, not of one window, and must be taken while the pop-up is open
    // and its item is hot.
    EXPECT_TRUE(vesk::gdi::ScreenshotScreen(Shot()));
    open->GetDropDown()->Close();
    Pump();
    EXPECT_FALSE(open->IsDropped());
    // The tree is detached while the host still exists; the host is a local and goes at the end of
    // the test.
    host.manager.AttachRoot(nullptr);
}

// 96 DPI is scale 1.0, so these are 1.0, 1.5 and 2.0.
INSTANTIATE_TEST_SUITE_P(Scales, ComboGallery, ::testing::Values(96u, 144u, 192u));

}  // namespace
