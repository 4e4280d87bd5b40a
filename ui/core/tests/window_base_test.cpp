// The window base: registration and superclassing, the procedure through the window
// property, destruction, centring, the modal loop and the polygon region.
#include <gtest/gtest.h>

#include "platform/gdi/window_link.h"
#include "platform/windows/display.h"
#include "platform/windows/test_driver.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/ui_window.h"

namespace drv = vesk::windows::test;

namespace {

class Plain : public CWindowWnd {
public:
    const WCHAR* GetWindowClassName() const override { return u"UIPlainWnd"; }
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        seen.push_back(msg);
        if (msg == WM_USER + 1) ownerEnabledInside = IsWindowEnabled(GetOwner()) != FALSE;
        if (msg == WM_CLOSE) GetWindowRect(m_hWnd, &rectAtClose);
        if (msg == WM_CLOSE && closeDestroys) {
            DestroyWindow(m_hWnd);
            return 0;
        }
        return CWindowWnd::HandleMessage(msg, wParam, lParam);
    }
    void OnAfterDestroy(HWND old) override {
        afterDestroy = old;
        handleAtAfterDestroy = m_hWnd;
    }
    std::vector<UINT> seen;
    HWND afterDestroy = nullptr;
    HWND handleAtAfterDestroy = reinterpret_cast<HWND>(1);
    bool closeDestroys = true;
    bool ownerEnabledInside = true;
    RECT rectAtClose{};
};

// A superclass of a class registered by "another library".
LRESULT BaseProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_USER + 5) return 77;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

class Super : public CWindowWnd {
public:
    const WCHAR* GetWindowClassName() const override { return u"UISuperWnd"; }
    const WCHAR* GetSuperClassName() const override { return u"UIBaseClass"; }
};

class WindowBase : public ::testing::Test {
protected:
    drv::HeadlessSession session;
};

TEST_F(WindowBase, TheObjectIsAttachedFromCreationToDestruction) {
    Plain w;
    HWND h = w.Create(nullptr, u"plain", WS_POPUP, 0, 10, 10, 100, 80);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetPropW(h, CWindowWnd::kWindowProp), static_cast<CWindowWnd*>(&w));
    EXPECT_NE(std::find(w.seen.begin(), w.seen.end(), WM_NCCREATE), w.seen.end());
    EXPECT_NE(std::find(w.seen.begin(), w.seen.end(), WM_CREATE), w.seen.end());
    // A second window of the class registers nothing new and works the same.
    Plain second;
    ASSERT_NE(second.Create(nullptr, u"second", WS_POPUP, 0, 0, 0, 10, 10), nullptr);
    w.Close();
    drv::PumpUntilIdle();
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(w.GetHWND(), nullptr);
    EXPECT_EQ(w.afterDestroy, h);
    EXPECT_EQ(w.handleAtAfterDestroy, nullptr);  // the handle was already cleared
    // Operations on a window that is gone do nothing.
    EXPECT_EQ(w.SendMessage(WM_USER), 0);
    EXPECT_FALSE(w.PostMessage(WM_USER));
    w.ShowWindow();
    w.ResizeClient(10, 10);
}

TEST_F(WindowBase, ASuperclassKeepsTheBaseProcedure) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &BaseProc;
    wc.lpszClassName = u"UIBaseClass";
    wc.style = CS_GLOBALCLASS;
    RegisterClassW(&wc);
    Super s;
    HWND h = s.Create(nullptr, u"", WS_POPUP, 0, 0, 0, 50, 50);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetPropW(h, CWindowWnd::kSuperclassProp), static_cast<CWindowWnd*>(&s));
    EXPECT_EQ(s.SendMessage(WM_USER + 5), 77);  // reaches the copied class's procedure
    class Missing : public CWindowWnd {
        const WCHAR* GetWindowClassName() const override { return u"UIMissingSuper"; }
        const WCHAR* GetSuperClassName() const override { return u"NoSuchClass"; }
    } missing;
    EXPECT_EQ(missing.Create(nullptr, u"", WS_POPUP, 0, 0, 0, 5, 5), nullptr);
}

TEST_F(WindowBase, ResizeClientAndCentreInTheWorkArea) {
    Plain w;
    ASSERT_NE(w.Create(nullptr, u"", WS_POPUP | WS_BORDER, 0, 0, 0, 100, 100), nullptr);
    w.ResizeClient(300, -1);
    RECT client{};
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 300);
    EXPECT_EQ(client.bottom, 98);  // kept (the border takes one pixel each side)
    w.CenterWindow(false);
    RECT rc{};
    GetWindowRect(w, &rc);
    RECT work = vesk::windows::PrimaryWorkArea();
    EXPECT_EQ(rc.left, (work.left + work.right) / 2 - 302 / 2);
    EXPECT_EQ(rc.top, (work.top + work.bottom) / 2 - 100 / 2);
    // Over an owner near the edge: clamped to the work area.
    Plain owner;
    ASSERT_NE(owner.Create(nullptr, u"", WS_POPUP, 0, work.right - 50, 0, 60, 60), nullptr);
    w.SetOwner(owner);
    w.CenterWindow(true);
    GetWindowRect(w, &rc);
    EXPECT_EQ(rc.right, work.right);
    EXPECT_EQ(rc.top, work.top);
}

TEST_F(WindowBase, ShowModalCentresOverAMinimisedOwnerAndAlwaysAnswersTrue) {
    Plain owner;
    ASSERT_NE(owner.Create(nullptr, u"owner", WS_POPUP | WS_VISIBLE, 0, 0, 0, 200, 200), nullptr);
    ShowWindow(owner, SW_MINIMIZE);
    Plain dialog;
    ASSERT_NE(dialog.Create(owner, u"dialog", WS_POPUP, 0, 0, 0, 100, 60), nullptr);
    dialog.SetOwner(owner);
    // The dialog looks at its owner, then closes itself, from inside its own loop.
    dialog.PostMessage(WM_USER + 1);
    dialog.PostMessage(WM_CLOSE);
    EXPECT_TRUE(dialog.ShowModal());
    EXPECT_EQ(dialog.GetHWND(), nullptr);
    EXPECT_FALSE(dialog.ownerEnabledInside);
    EXPECT_TRUE(IsWindowEnabled(owner));
    RECT work = vesk::windows::PrimaryWorkArea();
    EXPECT_EQ(dialog.rectAtClose.left, (work.left + work.right) / 2 - 50);
    EXPECT_EQ(dialog.rectAtClose.top, (work.top + work.bottom) / 2 - 30);

    // A quit message ends the loop and is posted again for the outer loop.
    Plain again;
    ASSERT_NE(again.Create(nullptr, u"again", WS_POPUP, 0, 0, 0, 10, 10), nullptr);
    again.closeDestroys = false;
    PostQuitMessage(3);
    EXPECT_TRUE(again.ShowModal());
    MSG m{};
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(m.wParam, 3u);
}

TEST_F(WindowBase, PolygonRegionMovesTheCornerListsToTheClientSize) {
    Plain w;
    ASSERT_NE(w.Create(nullptr, u"", WS_POPUP | WS_VISIBLE, 0, 0, 0, 100, 50), nullptr);
    HRGN probe = CreateRectRgn(0, 0, 0, 0);
    // Fewer than four points change nothing.
    w.SetPolygonRegion({{0, 0}}, {{0, 0}}, {{0, 0}}, {});
    EXPECT_EQ(GetWindowRgn(w, probe), ERROR);
    // Corners cut by 3 pixels: the top-left corner pixel is out, the middle and the
    // points moved by the client size are in.
    w.SetPolygonRegion({{3, 0}, {0, 3}}, {{-3, 0}, {0, 3}}, {{0, -3}, {-3, 0}}, {{3, 0}, {0, -3}});
    ASSERT_NE(GetWindowRgn(w, probe), ERROR);
    EXPECT_FALSE(PtInRegion(probe, 0, 0));
    EXPECT_TRUE(PtInRegion(probe, 50, 25));
    EXPECT_TRUE(PtInRegion(probe, 96, 2));
    EXPECT_FALSE(PtInRegion(probe, 99, 49));
    RECT box{};
    GetRgnBox(probe, &box);
    EXPECT_EQ(box.right, 100);
    EXPECT_EQ(box.bottom, 50);
    DeleteObject(probe);
}

}  // namespace
