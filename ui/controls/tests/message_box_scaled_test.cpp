// The skinned message box run modally on the headless display: the answers of Enter,
// Escape, the buttons, the close button and other closing, the geometry at 1.0, button
// captions, capture release, the skin refresh, a box that cannot be made, and the
// services' box; each style pictured at 1.0, 1.5 and 2.0
// (gallery/ui_controls_message_box_<style>_<scale>x.png).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/app/app_services.h"
#include "platform/gdi/compositor.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"
#include "ui/controls/ui_button.h"
#include "ui/controls/ui_message_box.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

constexpr UINT kMsgStep = WM_USER + 77;

// What a step does once the box is up: it may look at the box and inject input, which the
// box's own loop then receives.
using Step = std::function<void(CMessageBoxWnd& box)>;
// The step waiting to run. PosterProc is a plain function and cannot capture anything, so the step
// reaches it through this global; there is room for one at a time.
Step g_step;

// Looks the box up by its window class and takes the object from a window property, since the
// modal call hands no pointer to the test. Null means that no such window exists or that it
// carries no object.
CMessageBoxWnd* OpenBox() {
    HWND hwnd = FindWindowExW(nullptr, nullptr, kMessageBoxWindowClass, nullptr);
    return hwnd ? static_cast<CMessageBoxWnd*>(GetPropW(hwnd, CWindowWnd::kWindowProp)) : nullptr;
}

// ShowMessageBox blocks the test's thread, so the test posts kMsgStep beforehand and the box's own
// message loop dispatches it to this procedure while the box is open.
LRESULT PosterProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != kMsgStep) return DefWindowProcW(hwnd, msg, wParam, lParam);
    CMessageBoxWnd* box = OpenBox();
    EXPECT_NE(box, nullptr) << "no box is open";
    if (box && g_step) {
        drv::PumpUntilIdle();  // painted as the user sees it
        // The step is moved out and the global cleared before the call, so a step may put its
        // successor into g_step, as the refresh test does, without destroying the function that is
        // running.
        Step step = std::move(g_step);
        g_step = nullptr;
        step(*box);
    }
    return 0;
}

float Sc() {
    return CUIDpiScale::GetInstance().GetScale();
}
int S(int v) {
    return static_cast<int>(v * Sc());
}

// Sizes go through ScaleFontSize and not S, and use the scale of the moment, so fonts have to be
// made after SetTestDpi.
UIFontInfo Font(int size, COLORREF color, bool bold = false) {
    UIFontInfo f;
    f.nSize = CUIDpiScale::GetInstance().ScaleFontSize(size);
    f.crColor = color;
    f.bBold = bold;
    return f;
}

POINT CentreOnScreen(CMessageBoxWnd& box, CUIControl* control) {
    UIRect r = control->GetPos();
    POINT pt{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(box, &pt);
    return pt;
}

// The names are those of the box's parts: "0" is the close button, "2" the title, "3" the icon,
// "4" the text, and "ok" and "cancel" the buttons. The tests expect null for a part the box lacks,
// such as "cancel" in a one-button style.
CUIControl* Control(CMessageBoxWnd& box, const WCHAR* name) {
    return box.GetManager().FindControlByName(name);
}

class MessageBox : public ::testing::TestWithParam<UINT> {
protected:
    void SetUp() override {
        if (!vesk::gdi::GetWindowLink()) GTEST_SKIP() << "drawing is not linked to the window system";
        ASSERT_TRUE(SetTestDpi(GetParam()));
        SetUIThreadId(GetCurrentThreadId());
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = PosterProc;
        wc.lpszClassName = u"VeskMessageBoxStep";
        // The result is ignored: the call may fail when an earlier test has already registered the
        // name, and the assert on the new window below covers a class that is really missing.
        RegisterClassExW(&wc);
        poster = CreateWindowExW(0, u"VeskMessageBoxStep", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(poster, nullptr);
        // The look the application gives the box from its skin.
        UIImageDrawInfo frame = Skin("msg_box\\bg_messagebox_frame.png", 1);
        frame.nStyleLeft = frame.nStyleRight = frame.nStyleBottom = S(20);
        SetMessageBoxBackground(frame);
        UIImageDrawInfo ok = Skin("btn_common_dark.png", 4);
        UIImageDrawInfo cancel = Skin("btn_common_light.png", 4);
        for (UIImageDrawInfo* b : {&ok, &cancel})
            b->nStyleLeft = b->nStyleTop = b->nStyleRight = b->nStyleBottom = S(6);
        SetMessageBoxOkImage(ok);
        SetMessageBoxCancelImage(cancel);
        SetMessageBoxCloseIcon(Skin("btn_common_close.png", 4));
        SetMessageBoxTitleFont(Font(14, RGB(0x1F, 0x23, 0x29), true));
        SetMessageBoxTextFont(Font(13, RGB(0x4E, 0x59, 0x69)));
        const UIFontInfo white = Font(13, RGB(255, 255, 255));
        SetMessageBoxOkFonts(white, white, white, white);
        SetMessageBoxCancelFonts(Font(13, RGB(0x64, 0x6A, 0x73)), Font(13, RGB(0x1F, 0x23, 0x29)),
                                 Font(13, RGB(0x2B, 0x7C, 0xF6)), Font(13, RGB(0xC2, 0xC6, 0xCC)));
    }
    // Runs after a skipped SetUp too, hence the check of the poster. A step that never ran is
    // dropped, because it may hold references to the finished test's locals and would otherwise
    // run in a later box.
    void TearDown() override {
        g_step = nullptr;
        if (poster) DestroyWindow(poster);
        for (GpBitmap* b : images) GdipDisposeImage(b);
        SetTestDpi(96);
        vesk::windows::SetDisplayConfig({});
    }
    UIImageDrawInfo Skin(const char* key, int frames) {
        GpBitmap* b = SkinImage(key);
        EXPECT_NE(b, nullptr) << key;
        if (!b) return UIImageDrawInfo();
        images.push_back(b);
        return DrawInfo(b, frames);
    }
    // Shows a box whose loop first runs `step`.
    int Show(UINT style, const WCHAR* text, Step step) {
        g_step = std::move(step);
        // Posted before the call because ShowMessageBox returns only when the box is closed; the
        // step must therefore close the box or arrange a later step that does.
        PostMessageW(poster, kMsgStep, 0, 0);
        return ShowMessageBox(nullptr, text, u"Vesk云盘-同步版", style);
    }
    // Style 0x04 at 144 DPI gives ui_controls_message_box_0x04_1.5x.png.
    std::string Shot(UINT style) const {
        char name[96];
        const char* scale = GetParam() == 96 ? "1" : GetParam() == 144 ? "1.5" : "2";
        snprintf(name, sizeof name, "ui_controls_message_box_0x%02X_%sx.png", style, scale);
        return GalleryFile(name);
    }

    drv::HeadlessSession session;
    HWND poster = nullptr;
    std::vector<GpBitmap*> images;
};

// CloseButton clicks the control named "0", Close posts WM_CLOSE, and Second clicks the button
// named "cancel". The first two are kept apart because their answers differ for some styles.
enum class Act { Enter, Escape, EscapeThenEnter, CloseButton, Close, Second };

// The close button answers IDCANCEL for each style listed, even those without a cancel button.
// WM_CLOSE answers by style: IDOK for 0x30, IDCANCEL for 0x31, IDNO for 0x04 and 0 for 0x15, the
// same values that a box that cannot be created gives.
TEST_P(MessageBox, EveryWayOfClosingAnswers) {
    struct Case {
        UINT style;
        Act act;
        int result;
    } cases[] = {
        {0x30, Act::Enter, IDOK},
        {0x30, Act::EscapeThenEnter, IDOK},  // one button: Escape does nothing
        {0x30, Act::CloseButton, IDCANCEL},
        {0x30, Act::Close, IDOK},
        {0x31, Act::Enter, IDOK},
        {0x31, Act::Escape, IDCANCEL},
        {0x31, Act::Second, IDCANCEL},
        {0x31, Act::CloseButton, IDCANCEL},
        {0x31, Act::Close, IDCANCEL},
        {0x04, Act::Enter, IDYES},
        {0x04, Act::Escape, IDNO},
        {0x04, Act::Second, IDNO},
        {0x04, Act::CloseButton, IDCANCEL},
        {0x04, Act::Close, IDNO},
        {0x15, Act::Enter, IDOK},
        {0x15, Act::Close, 0},
        {0x15, Act::CloseButton, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "style 0x" << std::hex << c.style << " act " << static_cast<int>(c.act));
        int result = Show(c.style, u"正在同步中，退出后同步将暂停，确定退出吗？", [&](CMessageBoxWnd& box) {
            switch (c.act) {
                case Act::Enter:
                    drv::Key(VK_RETURN);
                    break;
                case Act::Escape:
                    drv::Key(VK_ESCAPE);
                    break;
                case Act::EscapeThenEnter:
                    // Escape alone would leave this one-button box open and Show would not return,
                    // so Enter follows in the same step.
                    drv::Key(VK_ESCAPE);
                    drv::Key(VK_RETURN);
                    break;
                case Act::CloseButton: {
                    POINT pt = CentreOnScreen(box, Control(box, u"0"));
                    drv::Click(pt.x, pt.y);
                    break;
                }
                case Act::Close:
                    // Posted and not sent, so the box handles it in its loop after the step has
                    // returned and no longer uses the reference to it.
                    box.PostMessage(WM_CLOSE);
                    break;
                case Act::Second: {
                    CUIControl* second = Control(box, u"cancel");
                    ASSERT_NE(second, nullptr);
                    POINT pt = CentreOnScreen(box, second);
                    drv::Click(pt.x, pt.y);
                    break;
                }
            }
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(OpenBox(), nullptr);
    }
}

TEST_P(MessageBox, EachStyleAsTheUserSeesIt) {
    struct Case {
        UINT style;
        const WCHAR* text;
        std::vector<std::u16string> buttons;
    } cases[] = {
        {0x30, u"您的同步目录已经不存在。请重新设置同步目录", {u"确定"}},
        {0x31, u"正在同步中，退出后同步将暂停，确定退出吗？", {u"确定", u"取消"}},
        {0x04, u"删除文件后可能无法恢复，确认删除么？", {u"是", u"否"}},
        {0x15, u"网络连接已断开，请检查网络设置后重试。", {u"确定"}},
    };
    for (const Case& c : cases) {
        bool shot = false;
        Show(c.style, c.text, [&](CMessageBoxWnd& box) {
            // The caption that Show passes has 4 Latin letters, 5 Chinese characters and a hyphen,
            // which makes 10 UTF-16 units.
            EXPECT_EQ(GetWindowTextLengthW(box), 10);  // the caption is the window text
            CUIControl* ok = Control(box, u"ok");
            ASSERT_NE(ok, nullptr);
            EXPECT_EQ(WString(ok->GetText().GetData()), c.buttons[0]);
            CUIControl* cancel = Control(box, u"cancel");
            EXPECT_EQ(cancel != nullptr, c.buttons.size() == 2);
            if (cancel) {
                EXPECT_EQ(WString(cancel->GetText().GetData()), c.buttons[1]);
            }
            CUIControl* icon = Control(box, u"3");  // the system icon
            ASSERT_NE(icon, nullptr);
            EXPECT_EQ(CStdString(icon->GetClassName()), CStdString(u"ImageUI"));
            shot = vesk::gdi::Screenshot(box, Shot(c.style));
            drv::Key(VK_RETURN);
        });
        EXPECT_TRUE(shot);
    }
}

TEST_P(MessageBox, GeometryAtOneFollowsTheText) {
    if (GetParam() != 96) GTEST_SKIP() << "the design geometry is checked at 1.0";
    // A short text: the buttons decide the width, the icon the height.
    Show(0x31, u"确定退出吗？", [](CMessageBoxWnd& box) {
        RECT wr{};
        GetWindowRect(box, &wr);
        // Two 88-pixel buttons with a gap of 16 and 38 on either side make 38 + 88 + 16 + 88 + 38
        // = 268.
        EXPECT_EQ(wr.right - wr.left, 268);
        EXPECT_EQ(wr.bottom - wr.top, 220);
        RECT work = vesk::windows::PrimaryWorkArea();
        EXPECT_EQ(wr.left, (work.left + work.right) / 2 - 134);        // centred
        EXPECT_EQ(Control(box, u"2")->GetPos(), R(34, 18, 198, 42));   // title
        EXPECT_EQ(Control(box, u"0")->GetPos(), R(218, 18, 242, 42));  // close
        EXPECT_EQ(Control(box, u"3")->GetPos(), R(34, 78, 82, 126));   // 48-pixel icon
        EXPECT_EQ(Control(box, u"ok")->GetPos(), R(38, 150, 126, 182));
        EXPECT_EQ(Control(box, u"cancel")->GetPos(), R(142, 150, 230, 182));
        UIRect text = Control(box, u"4")->GetPos();
        EXPECT_EQ(text.left, 106);
        EXPECT_EQ(text.top, 78);
        // The text control is 30 wider than its text. The width formula used for the long text,
        // 150 + text + 20, reaches 268 at a text of 98, so a wider text would have widened the
        // box.
        EXPECT_LT(text.right, 106 + 98 + 30 + 1);
        // Dragging by the title band, never by a button.
        POINT title{100, 30}, closeButton{230, 30}, body{100, 150};
        // The points start as client coordinates, and WM_NCHITTEST takes screen ones. (100, 30)
        // lies in the title, (230, 30) in the close button and (100, 150) on the top row of the ok
        // button.
        for (POINT* p : {&title, &closeButton, &body}) ClientToScreen(box, p);
        auto hit = [&](POINT p) {
            // The message carries y in the high and x in the low 16 bits; the mask keeps the sign
            // bits of a negative x out of y.
            return box.SendMessage(WM_NCHITTEST, 0, static_cast<LPARAM>((p.y << 16) | (p.x & 0xFFFF)));
        };
        EXPECT_EQ(hit(title), HTCAPTION);
        EXPECT_EQ(hit(closeButton), HTCLIENT);
        EXPECT_EQ(hit(body), HTCLIENT);
        drv::Key(VK_RETURN);
    });
    // A long text: the text decides both; one line is at most 412 pixels wide.
    Show(0x30,
         u"同步目录所在的磁盘空间不足，部分文件无法下载到本地。请清理磁盘空间或者更换同步目录后再试，"
         u"已经下载的文件不受影响。",
         [](CMessageBoxWnd& box) {
             UIRect text = Control(box, u"4")->GetPos();
             EXPECT_LE(text.GetWidth(), 412 + 30);
             EXPECT_GT(text.GetHeight(), 30);  // wrapped
             RECT wr{};
             GetWindowRect(box, &wr);
             EXPECT_EQ(wr.right - wr.left, 150 + (text.GetWidth() - 30) + 20);
             // Up to a text height of 50 the minimum of 200 holds, because 152 + 50 - 2 is 200;
             // beyond that each further pixel of text adds one to the box.
             EXPECT_EQ(wr.bottom - wr.top, std::max(200, 152 + text.GetHeight() - 2) + 20);
             drv::Key(VK_RETURN);
         });
}

TEST_P(MessageBox, AnOwnedBoxCentresOverItsOwnerAndDisablesItWhileOpen) {
    TestHost owner;
    ASSERT_NE(owner.Create(nullptr, u"owner", WS_POPUP | WS_VISIBLE, 0, S(100), S(80), S(700), S(500)),
              nullptr);
    // Set and posted by hand because Show passes no owner.
    g_step = [&](CMessageBoxWnd& box) {
        EXPECT_FALSE(IsWindowEnabled(owner));
        EXPECT_EQ(GetParent(box), owner.GetHWND());
        RECT wr{};
        GetWindowRect(box, &wr);
        // At 1.0 the owner's centre is (100 + 350, 80 + 250) = (450, 330). One pixel of tolerance
        // takes up the rounding of the halves.
        EXPECT_NEAR((wr.left + wr.right) / 2, S(100) + S(700) / 2, 1);
        EXPECT_NEAR((wr.top + wr.bottom) / 2, S(80) + S(500) / 2, 1);
        drv::Key(VK_ESCAPE);
    };
    PostMessageW(poster, kMsgStep, 0, 0);
    EXPECT_EQ(ShowMessageBox(owner, u"确定要取消本次同步吗？", u"Vesk云盘-同步版", 0x31), IDCANCEL);
    EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_P(MessageBox, OnAHighColourDisplayTheBoxIsCutInsideItsShadow) {
    vesk::windows::DisplayConfig display = vesk::windows::CurrentDisplayConfig();
    display.bitsPerPixel = 16;
    ASSERT_TRUE(vesk::windows::SetDisplayConfig(display));
    ResetDisplayDepthCache();
    Show(0x30, u"低色深显示", [](CMessageBoxWnd& box) {
        EXPECT_EQ(GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
        RECT client{};
        GetClientRect(box, &client);
        HRGN region = CreateRectRgn(0, 0, 0, 0);
        // GetWindowRgn copies into a region that must already exist, hence the empty one; ERROR
        // would mean that the box has no region.
        ASSERT_NE(GetWindowRgn(box, region), ERROR);
        // The margins cut away are 10 at the left and right, 6 at the top and 14 at the bottom,
        // all scaled. At 1.0 the point (9, 11) is outside and (11, 7) inside.
        EXPECT_FALSE(PtInRegion(region, S(10) - 1, S(6) + 5));
        EXPECT_TRUE(PtInRegion(region, S(10) + 1, S(6) + 1));
        EXPECT_TRUE(PtInRegion(region, client.right - S(10) - 2, client.bottom - S(14) - 2));
        EXPECT_FALSE(PtInRegion(region, client.right - S(10) + 1, client.bottom / 2));
        EXPECT_FALSE(PtInRegion(region, client.right / 2, client.bottom - S(14) + 1));
        DeleteObject(region);
        drv::Key(VK_RETURN);
    });
    display.bitsPerPixel = 32;
    vesk::windows::SetDisplayConfig(display);
    // TearDown restores the display but does not reset the depth cache, so the test does it here,
    // once the depth is back at 32.
    ResetDisplayDepthCache();
}

TEST_P(MessageBox, ReplacedCaptionsHoldForOneBox) {
    g_step = [](CMessageBoxWnd& box) {
        EXPECT_EQ(Control(box, u"ok")->GetText(), CStdString(u"确认删除"));
        EXPECT_EQ(Control(box, u"cancel")->GetText(), CStdString(u"取消"));
        drv::Key(VK_RETURN);
    };
    PostMessageW(poster, kMsgStep, 0, 0);
    // The null keeps the style's own caption on the second button.
    EXPECT_EQ(ShowMessageBoxWithButtons(nullptr, u"删除文件后可能无法恢复，确认删除么？", u"Vesk云盘-同步版",
                                        0x31, u"确认删除", nullptr),
              IDOK);
    Show(0x31, u"再问一次", [](CMessageBoxWnd& box) {
        EXPECT_EQ(Control(box, u"ok")->GetText(), CStdString(u"确定"));
        EXPECT_EQ(Control(box, u"cancel")->GetText(), CStdString(u"取消"));
        drv::Key(VK_ESCAPE);
    });
}

TEST_P(MessageBox, AWindowHoldingTheMouseIsToldEscapeFirst) {
    TestHost holder;
    ASSERT_NE(holder.Create(nullptr, u"holder", WS_POPUP | WS_VISIBLE, 0, 0, 0, 100, 100), nullptr);
    struct Sink : public TestControl {
        int escapes = 0;
        void HandleEvent(UIEvent& e) override {
            if (e.Type == UIEVENT_KEYDOWN && e.chKey == VK_ESCAPE) ++escapes;
        }
    };
    auto* sink = new Sink;
    holder.manager.AttachRoot(sink);
    sink->SetPos(R(0, 0, 100, 100));
    sink->SetFocus();
    SetCapture(holder);
    // Starts at -1 so that a step that never ran can be told apart from a holder that got no
    // Escape.
    int escapesInside = -1;
    Show(0x30, u"提示", [&](CMessageBoxWnd&) {
        escapesInside = sink->escapes;
        EXPECT_EQ(GetCapture(), nullptr);
        drv::Key(VK_RETURN);
    });
    EXPECT_EQ(escapesInside, 1);
    holder.manager.AttachRoot(nullptr);
}

TEST_P(MessageBox, ARefreshReappliesTheImagesAndClosesNothing) {
    RefreshMessageBoxSkins();  // no box: nothing happens
    Pump();
    // One solid colour across all 4 frames of 10 by 10, so the pixel sampled later does not depend
    // on the button's state.
    GpBitmap* red = MakeBitmap(40, 10, [](int, int) { return 0xFFE03030u; });
    images.push_back(red);
    const UIImageDrawInfo before = Skin("btn_common_dark.png", 4);
    Show(0x30, u"皮肤已更换", [&](CMessageBoxWnd&) {
        SetMessageBoxOkImage(DrawInfo(red, 4));
        RefreshMessageBoxSkins();
        // The check waits for a second step: PosterProc pumps until idle before running it, so the
        // box has had its chance to repaint with the new image.
        g_step = [&](CMessageBoxWnd& box) {
            CUIControl* ok = Control(box, u"ok");
            UIRect r = ok->GetPos();
            const vesk::gdi::Surface* surface = vesk::windows::WindowSurface(box);
            ASSERT_NE(surface, nullptr);
            EXPECT_EQ(surface->at(r.left + S(4), r.top + S(4)) & 0xFFFFFF, 0xE03030u);
            drv::Key(VK_RETURN);
        };
        PostMessageW(poster, kMsgStep, 0, 0);
    });
    SetMessageBoxOkImage(before);
}

TEST_P(MessageBox, ABoxThatCannotBeMadeNeverConfirms) {
    HWND gone = CreateWindowExW(0, u"VeskMessageBoxStep", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
    DestroyWindow(gone);  // an owner that no longer exists: the box cannot be created
    // No step is posted, since no box is expected to open. The two-button styles fall back to
    // their refusing answer, so a caller that asks before deleting does not go ahead.
    EXPECT_EQ(RunMessageBox(gone, u"确定删除？", u"Vesk云盘-同步版", 0x31), IDCANCEL);
    EXPECT_EQ(RunMessageBox(gone, u"确定删除？", u"Vesk云盘-同步版", 0x04), IDNO);
    EXPECT_EQ(RunMessageBox(gone, u"提示", u"Vesk云盘-同步版", 0x30), IDOK);
    EXPECT_EQ(RunMessageBox(gone, u"提示", u"Vesk云盘-同步版", 0x15), 0);
}

TEST_P(MessageBox, TheServicesShowTheSkinnedBoxOnceInstalled) {
    InstallMessageBoxForServices();
    bool skinned = false;
    g_step = [&](CMessageBoxWnd&) {
        skinned = true;
        drv::Key(VK_RETURN);
    };
    PostMessageW(poster, kMsgStep, 0, 0);
    EXPECT_EQ(
        ShowMessageBox(nullptr, WString(u"安装已损坏，请重新下载安装"), WString(u"Vesk云盘-同步版"), 0x30),
        IDOK);
    // IDOK alone would not show which box answered; this flag is set only in the step, which
    // PosterProc runs only after finding a window of the skinned box's class.
    EXPECT_TRUE(skinned);
    SetMessageBoxHandler(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Scales, MessageBox, ::testing::Values(96u, 144u, 192u));

}  // namespace
