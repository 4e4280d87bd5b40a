// The search box: the history's prefix matching, a search only on a release over the
// button, the cursor by part, the edit window a press opens (once) and a resize ends, and
// the history window that typing opens and a choice closes.
#include <gtest/gtest.h>

#include "platform/threads/sync.h"
#include "platform/windows/input.h"
#include "ui/controls/ui_drop_down.h"
#include "ui/controls/ui_search.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"
#include "ui/core/ui_layout.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// The native edit windows over a host window.
int EditWindows(HWND host) {
    int n = 0;
    for (HWND w = FindWindowExW(host, nullptr, kEditWndClass, nullptr); w;
         w = FindWindowExW(host, w, kEditWndClass, nullptr))
        ++n;
    return n;
}

std::vector<std::u16string> Strings(const std::vector<CStdString>& list) {
    std::vector<std::u16string> out;
    for (const CStdString& s : list) out.emplace_back(s.GetData());
    return out;
}

TEST(SearchHistory, KeepsOneEntryPerTextIgnoringCaseAndMatchesByPrefix) {
    CUISearchCtrl box;
    box.AddToHistory(u"abc");
    box.AddToHistory(u"ABC");
    box.AddToHistory(u"");
    EXPECT_EQ(Strings(box.GetHistory()), (std::vector<std::u16string>{u"abc", u""}));

    CUISearchCtrl other;
    for (const WCHAR* entry : {u"abc", u"abd", u"AB", u""}) other.AddToHistory(entry);
    struct Case {
        const WCHAR* text;
        std::vector<std::u16string> matches;
    } cases[] = {
        {u"ab", {}},                      // AB is the text itself: nothing to offer
        {u"a", {u"abc", u"abd", u"AB"}},  // a one-character text keeps going
        {u"AbD", {}},                     // the entry itself, longer than one character
        {u"abx", {}},
        {u"", {}},  // the empty entry never matches
    };
    for (const Case& c : cases) {
        other.SetText(c.text);
        EXPECT_EQ(Strings(other.GetMatchingHistory()), c.matches) << WideToUtf8(c.text);
    }
    other.SetText(u"ab");
    other.AddToHistory(u"abe");
    EXPECT_TRUE(other.GetMatchingHistory().empty()) << "the walk stops at AB";
}

// A window at (100, 100), 400 x 300, with the box at (20, 20)-(220, 52) of its client area:
// its search button is the square (188, 20)-(220, 52).
class Search : public ::testing::Test {
protected:
    void SetUp() override {
        Log().Clear();
        SetUIThreadId(GetCurrentThreadId());
        root = new CUIDialogLayout;
        box = new CUISearchCtrl;
        box->SetItemHeight(30);
        // An opaque pop-up: a layered window lets clicks through where it is clear.
        panel = MakeBitmap(40, 40, [](int, int) { return 0xFFFFFFFFu; });
        box->SetListBkImage(DrawInfo(panel));
        root->Add(box);
        ASSERT_NE(host.Create(nullptr, u"search", WS_POPUP | WS_VISIBLE, 0, 100, 100, 400, 300), nullptr);
        host.manager.AttachRoot(root);
        box->SetPos(R(20, 20, 220, 52));
        Pump();
        Log().Clear();
    }
    void TearDown() override {
        if (host.GetHWND()) DestroyWindow(host);
        Pump();
        GdipDisposeImage(panel);
    }
    void Press(int x, int y) {
        session.clock().Advance(1000);  // never a double click
        drv::Move(100 + x, 100 + y);
        drv::Press();
        Pump();
    }
    void Release(int x, int y) {
        drv::Move(100 + x, 100 + y);
        drv::Release();
        Pump();
    }
    // Notifications of the box: (type, wParam).
    std::vector<std::pair<int, WPARAM>> Notes() {
        std::vector<std::pair<int, WPARAM>> out;
        for (const auto& [who, n] : Log().notes)
            if (who == "host" && n.pSender == box) out.emplace_back(n.Type, n.wParam);
        return out;
    }
    bool Has(int type, WPARAM wParam) {
        auto notes = Notes();
        return std::find(notes.begin(), notes.end(), std::make_pair(type, wParam)) != notes.end();
    }

    drv::HeadlessSession session;
    TestHost host;
    CUIDialogLayout* root = nullptr;
    CUISearchCtrl* box = nullptr;
    GpBitmap* panel = nullptr;
};

TEST_F(Search, AReleaseOverTheButtonSearchesAndDraggingOffDoesNot) {
    EXPECT_EQ(box->GetSearchButtonRect(), R(188, 20, 220, 52));
    box->SetText(u"报告");
    Press(200, 36);
    EXPECT_EQ(box->GetButtonState() & 0x90u, 0x90u);
    EXPECT_EQ(box->GetState() & 0x90u, 0x90u);
    drv::Move(100 + 120, 100 + 36);
    Pump();
    Release(120, 36);
    EXPECT_FALSE(Has(UINOTIFY_CLICK, 0));
    EXPECT_TRUE(box->GetHistory().empty());
    EXPECT_EQ(box->GetButtonState() & 0x90u, 0u) << "the pressed look is cleared";
    EXPECT_EQ(box->GetState() & 0x90u, 0u);

    Press(200, 36);
    Release(205, 40);
    EXPECT_TRUE(Has(UINOTIFY_CLICK, 0));
    EXPECT_EQ(Strings(box->GetHistory()), (std::vector<std::u16string>{u"报告"}));
    // The same text again: no second entry, still a search.
    Log().Clear();
    Press(200, 36);
    Release(200, 36);
    EXPECT_TRUE(Has(UINOTIFY_CLICK, 0));
    EXPECT_EQ(box->GetHistory().size(), 1u);
}

TEST_F(Search, TheCursorIsTheIBeamOutsideTheButtonOfAnEnabledBox) {
    const HCURSOR beam = LoadCursorW(nullptr, IDC_IBEAM), arrow = LoadCursorW(nullptr, IDC_ARROW);
    drv::Move(100 + 60, 100 + 36);
    Pump();
    EXPECT_EQ(GetCursor(), beam);
    drv::Move(100 + 200, 100 + 36);
    Pump();
    EXPECT_EQ(GetCursor(), arrow);
    box->SetEnabled(false);
    drv::Move(100 + 61, 100 + 37);
    Pump();
    EXPECT_EQ(GetCursor(), arrow);
}

TEST_F(Search, APressInTheTextEditsOnceAndAResizeEndsTheEditing) {
    Press(60, 36);
    Release(60, 36);
    ASSERT_TRUE(box->IsEditing());
    EXPECT_TRUE(Has(UINOTIFY_CLICK, 1));
    ASSERT_EQ(EditWindows(host), 1);
    // The edit window covers the text; a press that still reaches the box (its edge).
    Log().Clear();
    UIEvent press;
    press.Type = UIEVENT_BUTTONDOWN;
    press.ptMouse = POINT{70, 36};
    box->HandleEvent(press);
    EXPECT_TRUE(Has(UINOTIFY_CLICK, 1)) << "every press in the text tells the host";
    EXPECT_EQ(EditWindows(host), 1) << "no second edit window";

    SetWindowPos(host, nullptr, 0, 0, 420, 320, SWP_NOMOVE | SWP_NOZORDER);
    Pump();
    EXPECT_FALSE(box->IsEditing());
    EXPECT_TRUE(Has(UINOTIFY_KILLFOCUS, 0));
}

TEST_F(Search, TypingOpensTheMatchingHistoryBelowTheBoxAndAChoiceTakesItsText) {
    for (const WCHAR* entry : {u"季度报告", u"季度预算", u"合同"}) box->AddToHistory(entry);
    Press(60, 36);
    Release(60, 36);
    ASSERT_TRUE(box->IsEditing());
    drv::TypeText(u"季");
    Pump();
    EXPECT_EQ(box->GetText(), CStdString(u"季"));
    ASSERT_TRUE(box->IsHistoryShown());
    EXPECT_EQ(box->GetCount(), 2);
    RECT rc{};
    GetWindowRect(box->GetDropDown()->GetHWND(), &rc);
    EXPECT_EQ(rc.left, 100 + 20);
    EXPECT_EQ(rc.top, 100 + 52);
    EXPECT_EQ(rc.right - rc.left, 200);
    EXPECT_EQ(rc.bottom - rc.top, 2 * 30 + box->GetSpanTop() + box->GetSpanBottom());
    EXPECT_NE(drv::Focus(), box->GetDropDown()->GetHWND()) << "the edit keeps the keys";

    drv::TypeText(u"度报告");
    Pump();
    EXPECT_FALSE(box->IsHistoryShown()) << "the text is an entry itself";
    ASSERT_TRUE(box->IsEditing()) << "the typing goes on";
    drv::TypeText(u"\b\b");  // back to 季度
    Pump();
    ASSERT_TRUE(box->IsHistoryShown());
    // The second row: 季度预算.
    session.clock().Advance(1000);
    drv::Click(rc.left + 40, rc.top + box->GetSpanTop() + 30 + 15);
    Pump();
    EXPECT_EQ(box->GetDropDown(), nullptr);
    EXPECT_EQ(box->GetText(), CStdString(u"季度预算"));
    EXPECT_EQ(box->GetCount(), 0) << "the entries go with the window";
    Press(200, 36);
    Release(200, 36);
    EXPECT_TRUE(Has(UINOTIFY_CLICK, 0));
    EXPECT_EQ(box->GetHistory().size(), 3u);
    EXPECT_EQ(box->GetDropDown(), nullptr);
}

TEST_F(Search, ABoxThatGoesWhileEditingAndDroppedLeavesNoWindowBehind) {
    box->AddToHistory(u"abc");
    Press(60, 36);
    Release(60, 36);
    drv::TypeText(u"a");
    Pump();
    ASSERT_NE(box->GetDropDown(), nullptr);
    HWND popup = box->GetDropDown()->GetHWND();
    ASSERT_EQ(EditWindows(host), 1);
    EXPECT_TRUE(root->Remove(box));
    box = nullptr;
    EXPECT_FALSE(IsWindow(popup));
    EXPECT_EQ(EditWindows(host), 0);
    Pump();
}

}  // namespace
