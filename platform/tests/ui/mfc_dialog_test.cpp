// The application framework: dialogs from templates, modal runs, dialog keys, message maps,
// pre-translation in the loops, the application object, exceptions and the wait cursor.
#include <gtest/gtest.h>

#include "platform/mfc/afxwin.h"
#include "platform/mfc/message_box.h"
#include "platform/tests/ui/controls_fixture.h"
#include "platform/windows/backend.h"
#include "platform/windows/display.h"

using namespace controls_test;

namespace {

constexpr UINT kTemplate = 147;
constexpr UINT WM_SCRIPT = WM_APP + 1;  // runs the next step of a test inside a modal loop
const WCHAR* const kLoginClass = u"VeskMirelSyncDisk_OriLogin";

// Clones the system dialog class under another name, so that windows of that name keep its dialog
// behaviour.
void RegisterDialogCopy(const WCHAR* name) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    ASSERT_TRUE(GetClassInfoExW(nullptr, u"#32770", &wc));
    wc.cbSize = sizeof wc;
    wc.lpszClassName = name;
    // SetUp calls this for every test in the same process, so from the second test on the class
    // may already exist; any other error is a failure.
    if (!RegisterClassExW(&wc)) {
        ASSERT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    }
}

// Sizes and positions are dialog units, not pixels. The order of the items is the tab order, 1000
// then 1001. Their texts are replaced by the first data exchange, so "alice" and "12" last only
// until OnInitDialog.
vesk::mfc::DialogTemplate LoginTemplate() {
    vesk::mfc::DialogTemplate t;
    t.style = WS_POPUP | WS_CAPTION | DS_SETFONT | DS_CENTER;
    t.cx = 200;
    t.cy = 100;
    t.className = kLoginClass;
    t.caption = u"登录";
    t.items = {
        {u"Edit", u"alice", 1000, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 10, 10, 120, 12},
        {u"Edit", u"12", 1001, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 10, 30, 120, 12}};
    return t;
}

// Counts the calls that reach its overrides and then hands them on to CDialog, so tests see the
// framework's own behaviour. A test steers a modal run through script, which WM_SCRIPT starts from
// inside the loop.
class LoginDialog : public CDialog {
    DECLARE_DYNAMIC(LoginDialog)

public:
    LoginDialog() : CDialog(kTemplate) {}
    // The base call runs the first data exchange. The script is posted, not called, so that it
    // runs once the message loop is going; TRUE leaves the initial focus to the dialog code, which
    // gives it to 1000.
    BOOL OnInitDialog() override {
        ++inits;
        CDialog::OnInitDialog();
        if (script) PostMessage(WM_SCRIPT);
        return TRUE;
    }
    // One function serves both directions: at start the members are written to the controls, on OK
    // the controls are read into the members.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Control(dx, 1000, name);
        DDX_Text(dx, 1000, user);
        DDX_Text(dx, 1001, number);
    }
    // Counted before the base call, so an OK whose exchange fails still counts.
    void OnOK() override {
        ++oks;
        CDialog::OnOK();
    }
    // Reached by Escape and by WM_CLOSE alike.
    void OnCancel() override {
        ++cancels;
        CDialog::OnCancel();
    }
    // Runs before the message is dispatched, so it sees keys meant for the child edits too.
    BOOL PreTranslateMessage(MSG* msg) override {
        if (msg->message == WM_KEYDOWN) ++keysSeen;
        return CDialog::PreTranslateMessage(msg);
    }
    // Runs the script again for each WM_SCRIPT, which lets a script post itself a second step.
    LRESULT OnScript(WPARAM, LPARAM) {
        if (script) script(this);
        return 0;
    }
    void OnTimer(UINT_PTR id) override { timers.push_back(id); }
    void OnRange(UINT id) { ranged.push_back(id); }
    // Only edit 1001 gets the test's brush, and only while one is set; all else keeps the base's
    // colours. The brush still belongs to the test, which has to delete it.
    HBRUSH OnCtlColor(HDC dc, CWnd* control, UINT kind) override {
        if (editBrush == nullptr || kind != CTLCOLOR_EDIT || control->GetDlgCtrlID() != 1001)
            return CDialog::OnCtlColor(dc, control, kind);
        return editBrush;
    }
    HBRUSH editBrush = nullptr;

    // Scripts capture the test's locals by reference, so those locals must live until the modal
    // run is over.
    std::function<void(LoginDialog*)> script;
    CWnd name;
    WString user = u"alice";
    int number = 0;
    int inits = 0, oks = 0, cancels = 0, keysSeen = 0;
    std::vector<UINT_PTR> timers;
    std::vector<UINT> ranged;
    DECLARE_MESSAGE_MAP()
};

// The runtime class made here is what IsKindOf and the class name check read. Messages the map
// does not name go on to CDialog's, and the command range includes both of its ends.
IMPLEMENT_DYNAMIC(LoginDialog, CDialog)
BEGIN_MESSAGE_MAP(LoginDialog, CDialog)
ON_MESSAGE(WM_SCRIPT, OnScript)
ON_WM_TIMER()
ON_COMMAND_RANGE(3024, 3025, OnRange)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

class Mfc : public ::testing::Test {
protected:
    // The class and the template must be registered before a dialog is created from them. Pumping
    // the queue dry keeps the owner's creation messages out of the test.
    void SetUp() override {
        RegisterDialogCopy(kLoginClass);
        vesk::mfc::RegisterDialogTemplate(kTemplate, LoginTemplate());
        owner_ = wintest::Make(WS_POPUP | WS_VISIBLE, 50, 50, 400, 300);
        drv::PumpUntilIdle();
    }
    void TearDown() override { DestroyWindow(owner_); }
    // Built before SetUp and destroyed after TearDown, so the owner window lives wholly inside the
    // session.
    drv::HeadlessSession session_;
    HWND owner_ = nullptr;
};

TEST_F(Mfc, ModelessDialogFromATemplateUnderItsClassName) {
    LoginDialog dlg;
    ASSERT_TRUE(dlg.Create(kTemplate, CWnd::FromHandle(owner_)));
    EXPECT_EQ(dlg.inits, 1);
    EXPECT_STREQ(dlg.GetRuntimeClass()->m_lpszClassName, "LoginDialog");
    EXPECT_TRUE(dlg.IsKindOf(RUNTIME_CLASS(CDialog)));
    EXPECT_FALSE(dlg.IsKindOf(RUNTIME_CLASS(CFrameWnd)));
    WCHAR cls[64];
    GetClassNameW(dlg.m_hWnd, cls, 64);
    EXPECT_EQ(WString(cls), kLoginClass);
    EXPECT_EQ(FindWindowW(kLoginClass, nullptr), dlg.m_hWnd);
    EXPECT_EQ(Text(dlg.m_hWnd), u"登录");
    // The data exchange at start bound the member to control 1000 and wrote the members out.
    EXPECT_EQ(dlg.name.m_hWnd, GetDlgItem(dlg.m_hWnd, 1000));
    // The permanent map must answer the member itself, not a temporary wrapper for the handle.
    EXPECT_EQ(CWnd::FromHandlePermanent(dlg.name.m_hWnd), &dlg.name);
    // The template says "12"; "0" shows that the member's value replaced it.
    EXPECT_EQ(Text(GetDlgItem(dlg.m_hWnd, 1001)), u"0");
    // Dialog units follow the template font: wider than the units, and the edits got it.
    RECT rc{};
    GetClientRect(dlg.m_hWnd, &rc);
    EXPECT_GT(rc.right, 200);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(GetDlgItem(dlg.m_hWnd, 1000), WM_GETFONT, 0, 0)),
              vesk::mfc::DialogFont(dlg.m_hWnd));
    // Message maps: a handler of this class, a command range, then the base's handling.
    dlg.SetTimer(7, 100);
    // The session's clock is moved by hand: 100 ms is exactly one period, so the timer fires once
    // without any real waiting.
    drv::AdvanceClock(100);
    EXPECT_EQ(dlg.timers, std::vector<UINT_PTR>{7});
    dlg.SendMessage(WM_COMMAND, 3025, 0);
    // One past the end of the range, so OnRange must not see it.
    dlg.SendMessage(WM_COMMAND, 3026, 0);
    EXPECT_EQ(dlg.ranged, std::vector<UINT>{3025});
    // The edits ask the dialog for their colours through its map.
    dlg.editBrush = CreateSolidBrush(RGB(0x10, 0x80, 0x10));
    EXPECT_EQ(Render(GetDlgItem(dlg.m_hWnd, 1001))->at(1, 1), gdi_test::Gdi(0x10, 0x80, 0x10));
    EXPECT_EQ(Render(GetDlgItem(dlg.m_hWnd, 1000))->at(1, 1), gdi_test::Gdi(0xFF, 0xFF, 0xFF));
    DeleteObject(dlg.editBrush);
    // Cleared along with the deletion, or a later paint of edit 1001 would be given a dead brush.
    dlg.editBrush = nullptr;
    dlg.SetWindowText(u"新标题");
    EXPECT_EQ(dlg.GetWindowText(), u"新标题");
    // WM_CLOSE of a dialog is a cancel.
    dlg.SendMessage(WM_CLOSE);
    EXPECT_EQ(dlg.cancels, 1);
    // Cancelling a modeless dialog does not destroy its window; the explicit DestroyWindow below
    // does.
    EXPECT_TRUE(IsWindow(dlg.m_hWnd));
    // Kept aside because the member is null once the window is gone.
    HWND h = dlg.m_hWnd;
    dlg.DestroyWindow();
    EXPECT_EQ(dlg.m_hWnd, nullptr);  // forgotten at WM_NCDESTROY
    EXPECT_FALSE(IsWindow(h));
}

TEST_F(Mfc, DoModalAnswersTheCodeOfEndDialogAndGivesTheOwnerBack) {
    LoginDialog dlg;
    dlg.m_pParentWnd = CWnd::FromHandle(owner_);
    bool ownerDisabled = false;
    HWND seen = nullptr;
    dlg.script = [&](LoginDialog* d) {
        ownerDisabled = !IsWindowEnabled(owner_);
        seen = d->m_hWnd;
        // 42 is no button's id, so DoModal can have it only from this call.
        d->EndDialog(42);
    };
    EXPECT_EQ(dlg.DoModal(), 42);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(IsWindowEnabled(owner_));
    EXPECT_FALSE(IsWindow(seen));
    // Activation returns to the owner, which has to be enabled again by then to take it.
    EXPECT_EQ(drv::Active(), owner_);
    // A template that does not exist.
    LoginDialog none;
    // DoModal looks the template up by this id; 999 was never registered, so it fails with -1 and
    // shows nothing.
    none.m_nIDHelp = 999;
    EXPECT_EQ(none.DoModal(), -1);
}

TEST_F(Mfc, EnterIsOkEscapeIsCancelTabMovesBetweenControls) {
    struct Case {
        int key;
        INT_PTR result;
        int oks, cancels;
    };
    // Both cases type the same input and differ only in the closing key, so any difference in the
    // members comes from OK or Cancel.
    for (const Case c : {Case{VK_RETURN, IDOK, 1, 0}, Case{VK_ESCAPE, IDCANCEL, 0, 1}}) {
        LoginDialog dlg;
        dlg.m_pParentWnd = CWnd::FromHandle(owner_);
        int focusAtStart = 0;
        // Gives the second edit the text "12", which the typing has to replace.
        dlg.number = 12;
        dlg.script = [&](LoginDialog*) {
            focusAtStart = GetDlgCtrlID(GetFocus());
            // Input is taken in order after the posted step: the first focus selected the
            // text of 1000, Tab moves to 1001 and selects its "12".
            drv::TypeText(u"bob");
            drv::Key(VK_TAB);
            drv::TypeText(u"3");
            drv::Key(c.key);
        };
        EXPECT_EQ(dlg.DoModal(), c.result);
        EXPECT_EQ(dlg.oks, c.oks);
        EXPECT_EQ(dlg.cancels, c.cancels);
        EXPECT_GT(dlg.keysSeen, 0);  // the modal loop offered the keys to PreTranslateMessage
        EXPECT_EQ(focusAtStart, 1000);
        if (c.key == VK_RETURN) {
            EXPECT_EQ(dlg.user, u"bob");  // OnOK read the controls
            // Had Tab not selected the old text, the typed 3 would have joined the "12" and given
            // a number such as 123.
            EXPECT_EQ(dlg.number, 3);
        } else {
            // The edits held "bob" and "3" by now, but a cancel reads nothing back.
            EXPECT_EQ(dlg.user, u"alice");
            EXPECT_EQ(dlg.number, 12);
        }
    }
}

TEST_F(Mfc, AFailedExchangeReportsAndKeepsTheDialogOpen) {
    LoginDialog dlg;
    dlg.m_pParentWnd = CWnd::FromHandle(owner_);
    // Counts the runs of the script: the first provokes the error, the second dismisses the box.
    int step = 0;
    int boxAnswer = 0;
    dlg.script = [&](LoginDialog* d) {
        if (step++ == 0) {
            SetDlgItemTextW(d->m_hWnd, 1001, u"twelve");
            // The message box's own loop runs the next step.
            d->PostMessage(WM_SCRIPT);
            // Does not return until the box is closed. Meanwhile the script is entered a second
            // time, so step is 2 when the next line reads it.
            d->SendMessage(WM_COMMAND, IDOK, 0);
            boxAnswer = step;
            // Still needed, since the failed OK left the dialog running; IDABORT tells this ending
            // from that of OK or Cancel.
            d->EndDialog(IDABORT);
            return;
        }
        drv::Key(VK_RETURN);  // closes the box
    };
    EXPECT_EQ(dlg.DoModal(), IDABORT);
    EXPECT_EQ(boxAnswer, 2);  // the box was up (and the second step ran) before OnOK returned
    // The Enter went to the box: had it reached the dialog, there would be a second OK.
    EXPECT_EQ(dlg.oks, 1);
    const auto texts = vesk::mfc::MessageBoxTextsForTesting();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), u"请输入一个整数。");
}

class Frame : public CFrameWnd {
public:
    // The class has no handler for WM_SCRIPT, so this count can come only from the loop offering
    // the message before dispatch.
    BOOL PreTranslateMessage(MSG* msg) override {
        if (msg->message == WM_SCRIPT) ++scripted;
        return CFrameWnd::PreTranslateMessage(msg);
    }
    // Default() passes the current message on to the standard handling, which destroys the window;
    // without it the frame would stay open.
    void OnClose() override {
        ++closes;
        Default();
    }
    int scripted = 0, closes = 0;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Frame, CFrameWnd)
ON_WM_CLOSE()
END_MESSAGE_MAP()

class App : public CWinAppEx {
public:
    App() : CWinAppEx(u"VeskTest") {}
    BOOL InitInstance() override {
        CWinAppEx::InitInstance();
        SetRegistryKey(u"Veskmirelbox");
        frame = new Frame();
        // Otherwise the frame would delete itself with its window, and the test still reads its
        // counters afterwards and deletes it.
        frame->m_bAutoDelete = false;
        if (!frame->Create(nullptr, u"CloudBarWnd", WS_POPUP)) return FALSE;
        m_pMainWnd = frame;
        frame->PostMessage(WM_SCRIPT);
        frame->PostMessage(WM_CLOSE);
        // WM_QUIT is delivered only when no posted messages are left, so WM_SCRIPT and WM_CLOSE
        // are both handled before the loop ends with 7.
        PostQuitMessage(7);
        return TRUE;
    }
    Frame* frame = nullptr;
};

TEST_F(Mfc, TheApplicationLoopPreTranslatesAndEndsWithTheQuitCode) {
    App app;
    ASSERT_EQ(AfxGetApp(), &app);
    // Runs InitInstance and then the message loop; the result is the code given to
    // PostQuitMessage.
    EXPECT_EQ(AfxWinMain(nullptr, u"/autostart", SW_SHOW), 7);
    EXPECT_EQ(app.RegistryKey(), u"Veskmirelbox");
    EXPECT_EQ(app.m_lpCmdLine, u"/autostart");
    ASSERT_NE(app.frame, nullptr);
    EXPECT_EQ(app.frame->scripted, 1);
    EXPECT_EQ(app.frame->closes, 1);
    EXPECT_EQ(app.frame->m_hWnd, nullptr);  // the default close destroyed it
    delete app.frame;

    // The wait cursor nests and gives the arrow back.
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    {
        CWaitCursor outer;
        EXPECT_EQ(drv::CursorShape(), 32514);
        {
            CWaitCursor inner;
            SetCursor(LoadCursorW(nullptr, IDC_HAND));
            // Puts the wait cursor back after other code has changed the shape, here to the hand.
            inner.Restore();
            EXPECT_EQ(drv::CursorShape(), 32514);
        }
        // The end of the inner scope must not bring the arrow back while the outer one is still
        // alive.
        EXPECT_EQ(drv::CursorShape(), 32514);
    }
    EXPECT_EQ(drv::CursorShape(), 32512);
}

TEST_F(Mfc, ReportErrorShowsTheTextInABox) {
    HWND owner = owner_;
    PostMessageW(owner, WM_NULL, 0, 0);
    // The box's loop sees the key first thing: the key is queued before the box exists.
    drv::Key(VK_ESCAPE);
    CException e(u"磁盘已满");
    // The box has to offer Cancel for the queued Escape to come back as IDCANCEL.
    EXPECT_EQ(e.ReportError(MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(vesk::mfc::MessageBoxTextsForTesting().back(), u"磁盘已满");
    EXPECT_TRUE(IsWindowEnabled(owner));
    WCHAR buf[16];
    EXPECT_TRUE(e.GetErrorMessage(buf, 16));
    EXPECT_EQ(WString(buf), u"磁盘已满");
}

// Pictures to look at: a dialog from a template and a message box, at 1.0 and 2.0.
TEST_F(Mfc, PicturesAtBothScales) {
    for (int k : {1, 2}) {
        vesk::windows::DisplayConfig display;
        display.monitors.push_back(
            vesk::windows::MonitorConfig{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}, UINT(96 * k)});
        ASSERT_TRUE(vesk::windows::SetDisplayConfig(display));
        const std::string suffix = std::to_string(k) + "x.png";
        LoginDialog dlg;
        vesk::mfc::DialogTemplate t = LoginTemplate();
        // The shared template has no WS_VISIBLE, and a hidden dialog would leave nothing to
        // photograph.
        t.style |= WS_VISIBLE;
        ASSERT_TRUE(dlg.CreateIndirect(t, CWnd::FromHandle(owner_)));
        drv::PumpUntilIdle();
        ASSERT_TRUE(vesk::gdi::Screenshot(dlg.m_hWnd, gdi_test::ShotPath("mfc_dialog_" + suffix)));
        dlg.DestroyWindow();

        // The box's loop takes the posted step: picture, then Enter.
        struct Shot {
            std::string path;
            bool taken = false;
        } shot{gdi_test::ShotPath("mfc_message_box_" + suffix)};
        // MessageBoxW blocks, so this hidden window does the work from inside the box's loop: it
        // finds the box as the active window, lets it paint, takes the picture and presses Enter,
        // which picks Yes.
        HWND poster = wintest::Make(WS_POPUP, 0, 0, 10, 10, nullptr, 0,
                                    [&shot](HWND, UINT m, WPARAM, LPARAM, LRESULT*) {
                                        if (m != WM_SCRIPT) return false;
                                        HWND box = GetActiveWindow();
                                        drv::PumpUntilIdle();
                                        shot.taken = vesk::gdi::Screenshot(box, shot.path);
                                        drv::Key(VK_RETURN);
                                        return true;
                                    });
        PostMessageW(poster, WM_SCRIPT, 0, 0);
        EXPECT_EQ(MessageBoxW(owner_, u"同步文件夹不存在，是否重新选择同步文件夹？", u"Vesk云盘", MB_YESNO),
                  IDYES);
        EXPECT_TRUE(shot.taken);
        DestroyWindow(poster);
    }
    // Puts back the default display, so later tests do not run at the doubled scale.
    vesk::windows::SetDisplayConfig(vesk::windows::DisplayConfig{});
}

}  // namespace
