// The extended button in a framework window with real pointer input: clicks on release and
// the drop-down area, double and right clicks, tabs acting on the press, check types and
// radio groups that reach only extended buttons, hot and pushed states with their
// notifications, the size it keeps, the animation's 30 s limit, and the painted face.
#include <gtest/gtest.h>

#include "platform/threads/sync.h"
#include "ui/controls/ui_button.h"
#include "ui/controls/ui_button_ext.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// Main image frames: normal, hot, pushed, disabled, then the same four checked.
constexpr uint32_t kFrames[] = {0xFFFFFFFF, 0xFFEAF2FE, 0xFFD6E6FD, 0xFFF2F3F5,
                                0xFF2B7CF6, 0xFF4F94F8, 0xFF1D63D1, 0xFFB7D1FB};

class ButtonExt : public ::testing::Test {
protected:
    void SetUp() override {
        Log().Clear();
        SetUIThreadId(GetCurrentThreadId());
        face = MakeBitmap(4 * 10, 2 * 10, [](int x, int y) { return kFrames[(y / 10) * 4 + x / 10]; });
        root = new TestContainer();
        ASSERT_NE(host.Create(nullptr, u"buttons", WS_POPUP | WS_VISIBLE, 0, 100, 100, 400, 120), nullptr);
        host.manager.AttachRoot(root);
        root->SetPos(R(0, 0, 400, 120));
        for (int i = 0; i < 3; ++i) {
            b[i] = root->Add(new CUIButtonExt);
            b[i]->SetPos(R(10 + 110 * i, 10, 110 + 110 * i, 50));
            const int id = 101 + i;
            b[i]->SetId(id);
            b[i]->SetName(AsciiToWide(std::to_string(id)).c_str());
            b[i]->SetMainImage(DrawInfo(face, 8));
        }
        Pump();
        Log().Clear();
    }
    void TearDown() override {
        host.manager.AttachRoot(nullptr);
        GdipDisposeImage(face);
    }
    // Press at the centre of a button and release `dx` further right.
    void Click(CUIButtonExt* button, int dx = 0, int dy = 0) {
        UIRect r = button->GetPos();
        const int x = 100 + (r.left + r.right) / 2, y = 100 + (r.top + r.bottom) / 2;
        drv::AdvanceClock(1000);
        drv::Move(x, y);
        drv::Press();
        drv::Move(x + dx, y + dy);
        drv::Release();
        Pump();
    }
    std::vector<int> Told(CUIControl* sender) const {
        std::vector<int> out;
        for (const auto& [who, note] : Log().notes)
            if (who == "host" && note.pSender == sender && note.Type != UINOTIFY_SETFOCUS &&
                note.Type != UINOTIFY_KILLFOCUS && note.Type != UINOTIFY_MOUSEENTER &&
                note.Type != UINOTIFY_MOUSELEAVE)
                out.push_back(note.Type);
        return out;
    }
    uint32_t FaceAt(CUIButtonExt* button) const {
        UIRect r = button->GetPos();
        return vesk::windows::WindowSurface(host)->at(r.left + 2, r.top + 2) | 0xFF000000u;
    }

    drv::HeadlessSession session;
    TestHost host;
    TestContainer* root = nullptr;
    CUIButtonExt* b[3] = {};
    GpBitmap* face = nullptr;
};

using V = std::vector<int>;

TEST_F(ButtonExt, AClickIsAStillReleaseOutsideTheDropDownPart) {
    EXPECT_TRUE(CStdString(b[0]->GetClassName()) == u"ButtonUI");
    EXPECT_NE(b[0]->GetInterfaceByName(u"UICheckedExt"), nullptr);
    EXPECT_EQ(b[0]->GetInterfaceByName(u"UIChecked"), nullptr);

    Click(b[0]);
    EXPECT_EQ(Told(b[0]), (V{UINOTIFY_CLICK}));  // no release notification
    Log().Clear();
    Click(b[0], 5, 0);
    Click(b[0], 0, -5);
    EXPECT_EQ(Told(b[0]), V{});
    Click(b[0], 4, 4);
    EXPECT_EQ(Told(b[0]), (V{UINOTIFY_CLICK}));

    // The drop-down part reports the press and never clicks.
    b[0]->SetDropDownRect(R(50, 0, 100, 40));
    Log().Clear();
    drv::AdvanceClock(1000);
    drv::Click(100 + 90, 100 + 30);
    Pump();
    EXPECT_EQ(Told(b[0]), (V{UINOTIFY_PRESSED}));
    // While a drop-down is open neither part reports.
    b[0]->SetDropDownOpen(true);
    Log().Clear();
    drv::AdvanceClock(1000);
    drv::Click(100 + 90, 100 + 30);
    Click(b[0], -30, 0);
    EXPECT_EQ(Told(b[0]), V{});
    EXPECT_EQ(FaceAt(b[0]), kFrames[2]);  // drawn pushed

    // Double and right clicks report only themselves.
    b[0]->SetDropDownOpen(false);
    Log().Clear();
    drv::AdvanceClock(1000);
    UIRect r = b[1]->GetPos();
    drv::Click(100 + r.left + 5, 100 + r.top + 5);
    drv::Click(100 + r.left + 5, 100 + r.top + 5);
    drv::Click(100 + r.left + 5, 100 + r.top + 5, drv::Button::Right);
    Pump();
    EXPECT_EQ(Told(b[1]), (V{UINOTIFY_CLICK, UINOTIFY_DBLCLICK, UINOTIFY_RCLICK}));
}

TEST_F(ButtonExt, ChecksToggleOnReleaseTabsOnPressAndGroupsReachOnlyExtendedButtons) {
    // A check button toggles and clicks.
    b[0]->SetButtonType(UIBUTTON_CHECK);
    Click(b[0]);
    EXPECT_TRUE(b[0]->GetCheck());
    Click(b[0]);
    EXPECT_FALSE(b[0]->GetCheck());
    EXPECT_EQ(Told(b[0]), (V{UINOTIFY_CLICK, UINOTIFY_CLICK}));

    // A tab without a group toggles on the press; the release adds nothing.
    Log().Clear();
    b[1]->SetButtonType(UIBUTTON_TAB);
    UIRect r = b[1]->GetPos();
    drv::AdvanceClock(1000);
    drv::Move(100 + r.left + 5, 100 + r.top + 5);
    drv::Press();
    Pump();
    EXPECT_TRUE(b[1]->GetCheck());
    EXPECT_EQ(Told(b[1]), (V{UINOTIFY_CLICK}));
    drv::Release();
    Pump();
    EXPECT_EQ(Told(b[1]), (V{UINOTIFY_CLICK}));
    Click(b[1]);
    EXPECT_FALSE(b[1]->GetCheck());
    EXPECT_EQ(Told(b[1]), (V{UINOTIFY_CLICK}));  // unchecking a tab reports nothing

    // Radio buttons 101..103 with a plain button of id 104 in the range.
    auto* plain = root->Add(new CUIButton);
    plain->SetPos(R(340, 10, 390, 50));
    plain->SetId(104);
    plain->SetName(u"104");
    plain->SetCheck(true);
    for (CUIButtonExt* button : b) {
        button->SetButtonType(UIBUTTON_RADIO);
        button->SetGroupRange(101, 104);
    }
    Pump();
    Click(b[0]);
    Click(b[2]);
    Click(b[2]);  // a radio button in a group stays checked
    EXPECT_FALSE(b[0]->GetCheck());
    EXPECT_FALSE(b[1]->GetCheck());
    EXPECT_TRUE(b[2]->GetCheck());
    EXPECT_TRUE(plain->GetCheck());
    // SetCheck reports nothing.
    Log().Clear();
    b[1]->SetCheck(true);
    EXPECT_FALSE(b[2]->GetCheck());
    EXPECT_EQ(Told(b[1]), V{});
}

TEST_F(ButtonExt, HotAndPushedStatesTheirNotificationsAndTheFace) {
    UIRect r = b[0]->GetPos();
    drv::Move(100 + r.left + 5, 100 + r.top + 5);
    Pump();
    EXPECT_EQ(b[0]->GetState() & UISTATE_HOT, UISTATE_HOT);
    EXPECT_EQ(b[0]->GetDropDownState() & UISTATE_HOT, UISTATE_HOT);
    EXPECT_EQ(FaceAt(b[0]), kFrames[1]);
    drv::Press();
    Pump();
    EXPECT_EQ(b[0]->GetState() & (UISTATE_PRESSED | UISTATE_PUSHED), UISTATE_PRESSED | UISTATE_PUSHED);
    EXPECT_EQ(b[0]->GetDropDownState() & UISTATE_PRESSED, UISTATE_PRESSED);
    EXPECT_EQ(FaceAt(b[0]), kFrames[2]);
    // Dragged off: no longer pushed, still pressed; the release there does not click.
    drv::Move(100 + 200, 100 + 100);
    Pump();
    EXPECT_EQ(b[0]->GetState() & UISTATE_PUSHED, 0u);
    drv::Release();
    Pump();
    EXPECT_EQ(b[0]->GetState() & UISTATE_PRESSED, 0u);
    bool entered = false, left = false;
    for (const auto& [who, note] : Log().notes) {
        entered = entered || (who == "host" && note.pSender == b[0] && note.Type == UINOTIFY_MOUSEENTER);
        left = left || (who == "host" && note.pSender == b[0] && note.Type == UINOTIFY_MOUSELEAVE);
    }
    EXPECT_TRUE(entered);
    EXPECT_TRUE(left);
    EXPECT_EQ(Told(b[0]), V{});

    // Checked frames come four further on; disabled is frame 3 (or 7).
    b[1]->SetCheck(true);
    b[2]->SetEnabled(false);
    Pump();
    EXPECT_EQ(FaceAt(b[1]), kFrames[4]);
    EXPECT_EQ(FaceAt(b[2]), kFrames[3]);
}

TEST_F(ButtonExt, KeepsItsSizeAndItsFaceUntilTheSizeChanges) {
    EXPECT_EQ(b[0]->MeasureSize(UISize(999, 999)), UISize(100, 40));
    ASSERT_TRUE(b[0]->HasCachedFace());
    b[0]->SetPos(R(20, 60, 120, 100));  // moved, same size
    EXPECT_TRUE(b[0]->HasCachedFace());
    b[0]->SetPos(R(20, 60, 140, 100));
    EXPECT_FALSE(b[0]->HasCachedFace());
    EXPECT_EQ(b[0]->MeasureSize(UISize()), UISize(120, 40));
}

TEST_F(ButtonExt, TheAnimationStepsPerTickAndStopsAfterThirtySeconds) {
    GpBitmap* strip = MakeBitmap(3 * 8, 8, [](int, int) { return 0xFF2B7CF6u; });
    b[0]->SetAnimationImage(DrawInfo(strip, 3), R(4, 4, 12, 12));
    b[0]->StartAnimation(100);
    ASSERT_TRUE(b[0]->IsAnimating());
    for (int want : {1, 2, 0, 1}) {
        drv::AdvanceClock(100);
        EXPECT_EQ(b[0]->GetAnimationFrame(), want);
    }
    for (int i = 0; i < 400 && b[0]->IsAnimating(); ++i) drv::AdvanceClock(100);
    EXPECT_FALSE(b[0]->IsAnimating());
    EXPECT_EQ(host.manager.GetTimerCount(), 0);
    // A press stops a running animation at once.
    b[0]->StartAnimation(100);
    Click(b[0]);
    EXPECT_FALSE(b[0]->IsAnimating());
    root->Remove(b[0]);  // before its image goes
    b[0] = nullptr;
    GdipDisposeImage(strip);
}

}  // namespace
