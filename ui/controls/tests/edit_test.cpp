// The edit box and its native edit window: the edit rectangle, the attributes, the password
// rules, opening and ending an edit (Return, Escape, losing the focus), refused characters
// and pastes, the GB2312 byte limit at every caret position, read-only boxes, boxes on a
// layered window, and boxes or windows that go while an edit is open.
#include <gtest/gtest.h>

#include <memory>

#include "platform/controls/clipboard.h"
#include "platform/controls/tooltip.h"
#include "platform/threads/sync.h"
#include "ui/controls/ui_edit.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// Checks an edit box at two levels. The plain tests use a box without a window and read its
// computed rectangle, style bits, stored text or painted pixels. The window tests put the box into
// a host, drive it with simulated mouse and keyboard input, and pump messages so that the native
// edit, the box and the notification log have settled before they are compared. Limits and modes
// are set on the box before the click that opens the native edit, and the log is cleared where
// only later notifications should count.
TEST(EditRect, OneLineIsCentredInTheBoxOrTheGivenRectangle) {
    // Without a manager a line is 12 pixels high.
    const struct {
        // A given rectangle is offset by the box's corner and ignores the margins: left 2 in a box
        // at 10 gives 12, not 16.
        UIRect edit;  // relative; zero: from the margins
        DWORD style;
        UIRect want;
    } cases[] = {
        {UIRect(), 0, UIRect(14, 21, 204, 33)},
        {UIRect(2, 3, 50, 20), 0, UIRect(12, 16, 60, 28)},
        {UIRect(), ES_MULTILINE, UIRect(14, 10, 204, 42)},
        {UIRect(0, 0, 100, 8), 0, UIRect(10, 10, 110, 18)},  // lower than a line: the top stays
    };
    for (const auto& c : cases) {
        CUIEdit edit;
        edit.SetPos(UIRect(10, 10, 210, 42));
        edit.SetEditMargin(4, 6);
        edit.SetEditRect(c.edit.left, c.edit.top, c.edit.right, c.edit.bottom);
        edit.SetEditStyle(c.style);
        EXPECT_EQ(edit.GetEditRect(), c.want) << c.edit << " style " << c.style;
    }
}

TEST(EditAttributes, FlagsClearOnlyForFalseAndAPasswordStyleAlwaysMasks) {
    CUIEdit edit;
    // The rows run in order on one box and build on each other: the password bit set by the style
    // words is still there in the last two rows, and the border in the last. Moving a row changes
    // what the later ones must expect.
    const struct {
        const WCHAR* name;
        const WCHAR* value;
        bool password;
        DWORD styleBits;  // expected among the edit style
    } rows[] = {
        {u"password", u"true", true, ES_PASSWORD},
        {u"password", u"false", false, 0},
        {u"password", u"1", true, ES_PASSWORD},  // any value but "false" sets
        {u"password", u"false", false, 0},
        {u"editstyle", u"password", true, ES_PASSWORD},  // through the style words too
        {u"useeditborder", u"yes", true, ES_PASSWORD | WS_BORDER},
        {u"align", u"right", true, ES_PASSWORD | WS_BORDER | ES_RIGHT},
    };
    for (const auto& r : rows) {
        edit.SetAttribute(r.name, r.value);
        EXPECT_EQ(edit.IsPassword(), r.password) << WideToUtf8(r.name) << "=" << WideToUtf8(r.value);
        EXPECT_EQ(edit.GetEditStyle(), r.styleBits) << WideToUtf8(r.name);
    }
    edit.SetAttribute(u"readonly", u"");
    EXPECT_TRUE(edit.IsReadOnly());
    edit.SetAttribute(u"readonly", u"false");
    EXPECT_FALSE(edit.IsReadOnly());
    edit.SetAttribute(u"limittext", u"12");
    edit.SetAttribute(u"limitansitext", u"20");
    // The limit in characters and the limit in bytes are separate values; setting one leaves the
    // other alone.
    EXPECT_EQ(edit.GetLimitText(), 12);
    EXPECT_EQ(edit.GetLimitAnsiText(), 20);
    edit.SetAttribute(u"invalidchars", u"\\/:");
    EXPECT_EQ(WString(edit.GetInvalidChars().GetData()), u"\\/:");
    // The lookup gives an untyped pointer, so it has to match the address of the IUIEdit base,
    // which can differ from the address of the whole object.
    EXPECT_EQ(edit.GetInterfaceByName(u"UIEdit"), static_cast<IUIEdit*>(&edit));
}

// Reads what lies in the text's storage after its terminator.
class PeekEdit : public CUIEdit {
public:
    // The explicit length makes the copy run past the terminator. It must stay within what the
    // buffer has held, which is why the callers ask for 6, the length of the longest text stored.
    WString Storage(int chars) const { return WString(m_sText.GetData(), static_cast<size_t>(chars)); }
};

TEST(EditPassword, ShowsBulletsAndOverwritesTheOldTextBeforeStoringANewOne) {
    PeekEdit edit;
    edit.SetPassword(true);
    edit.SetEditText(u"secret", false, false);
    EXPECT_EQ(WString(edit.GetShownText().GetData()), u"●●●●●●");
    edit.SetEditText(u"ab", false, false);
    // All six old characters were first replaced by 'x', then "ab" and its terminator were written
    // over the first three, leaving three 'x' behind. The length is passed because the expected
    // string has a zero inside.
    EXPECT_EQ(edit.Storage(6), WString(u"ab\0xxx", 6));
    edit.SetText(u"c");
    // SetText() wipes too: "ab" became "xx", then 'c' and a terminator took the first two places.
    // The second zero is the terminator of "ab", which the wipe did not touch.
    EXPECT_EQ(edit.Storage(6), WString(u"c\0\0xxx", 6));
    edit.SetPassword(false);
    EXPECT_EQ(WString(edit.GetShownText().GetData()), u"c");
}

// Where a painted box has ink: the leftmost and rightmost columns darker than the white.
std::pair<int, int> InkColumns(const PixelCanvas& c) {
    // Both stay -1 when the canvas is entirely white, so a caller can tell a blank picture by a
    // negative first column.
    int first = -1, last = -1;
    for (int x = 0; x < c.width(); ++x)
        for (int y = 0; y < c.height(); ++y)
            if (c.rgb(x, y) != 0xFFFFFFu) {
                if (first < 0) first = x;
                last = x;
                // One inked pixel is enough for a column; the break leaves only the inner loop and
                // the scan goes on with the next column.
                break;
            }
    return {first, last};
}

TEST(EditPaint, TheHintShowsInTheDisabledFontAtTheRightOfAFocusedBoxWithAnArrow) {
    UIFontInfo red;
    red.crColor = RGB(220, 0, 0);
    // Paints a fresh box without a parent into its own canvas. The box ends with the lambda, while
    // the canvas is handed out for measuring.
    auto paint = [&](bool right, bool focused) {
        CUIEdit edit;
        edit.SetPos(UIRect(0, 0, 240, 32));
        edit.SetDefaultText(u"hint");
        edit.SetDefaultTextRight(right);
        edit.SetFontInfo(u"disable", red);
        edit.SetReadOnly(true);  // focused without a native window
        if (focused) {
            UIEvent e;
            e.Type = UIEVENT_SETFOCUS;
            edit.HandleEvent(e);
        }
        auto canvas = std::make_unique<PixelCanvas>(240, 32);
        edit.Paint(canvas->dc(), UIRect(0, 0, 240, 32));
        return canvas;
    };
    // Both boxes ask for the hint at the right and differ only in focus. The names tell where the
    // hint ends up.
    auto left = paint(true, false), right = paint(true, true);
    const auto l = InkColumns(*left), r = InkColumns(*right);
    EXPECT_GE(l.first, 0);
    EXPECT_LT(l.second, 120);                           // not focused: at the left
    EXPECT_GT(r.first, 120);                            // focused: at the right ...
    EXPECT_GT(r.second - r.first, l.second - l.first);  // ... and longer by the arrow
    // Smoothed text has few pixels of the pure colour, so one pixel with strong red and little
    // green is taken as proof of the red disabled font.
    bool reddish = false;
    for (int x = r.first; x <= r.second && !reddish; ++x)
        for (int y = 0; y < 32 && !reddish; ++y) {
            const uint32_t px = right->rgb(x, y);
            reddish = ((px >> 16) & 0xFF) > 200 && ((px >> 8) & 0xFF) < 120;
        }
    EXPECT_TRUE(reddish);
}

TEST(Gb2312, BytesPerCharacter) {
    // Hanzi and full-width punctuation take two bytes, ASCII one. The mixed row adds up to 2 + 2 +
    // 1 + 1 = 6. The emoji is two UTF-16 units but still counts as a single replacement byte.
    const struct {
        const WCHAR* text;
        int bytes;
    } rows[] = {
        {u"", 0},           {u"abc", 3}, {u"中文", 4}, {u"：", 2}, {u"€", 1},  // not in the page: '?'
        {u"\U0001F600", 1},  // beyond the basic plane: one '?'
        {u"云盘a1", 6},
    };
    for (const auto& r : rows) EXPECT_EQ(UIGb2312ByteLength(r.text), r.bytes) << WideToUtf8(r.text);
}

// An edit box in a bare framework window at (100, 100), and a second tab stop beside it.
class EditInWindow : public ::testing::Test {
protected:
    // The building is kept apart from SetUp() so that a derived fixture can make the same window
    // with other extended styles.
    void SetUp() override { Build(0); }
    void Build(DWORD exStyle) {
        // The log, the beeps and the clipboard live outside the fixture, so what an earlier test
        // left there has to go first.
        Log().Clear();
        vesk::controls::ResetBeepsForTesting();
        vesk::controls::ResetClipboardForTesting();
        SetUIThreadId(GetCurrentThreadId());
        root = new TestContainer();
        edit = root->Add(new CUIEdit());
        edit->SetPos(R(20, 20, 220, 52));
        edit->SetText(u"云盘");
        other = root->Add(new TestControl());
        other->SetPos(R(240, 20, 300, 52));
        // Gives the Tab key a control to move to when it leaves the edit box.
        other->SetControlFlags(UIFLAG_TABSTOP);
        ASSERT_NE(host.Create(nullptr, u"edit", WS_POPUP | WS_VISIBLE, exStyle, 100, 100, 320, 140), nullptr);
        host.manager.AttachRoot(root);
        root->SetPos(R(0, 0, 320, 140));
        Pump();
        // Drops what creating and attaching has logged, so a test starts from an empty log.
        Log().Clear();
    }
    void Open() {
        drv::AdvanceClock(1000);  // never a double click
        // Screen coordinates: less the window's corner at (100, 100) this is (60, 36), inside the
        // box at (20, 20) to (220, 52).
        drv::Click(160, 136);
        Pump();
        ASSERT_NE(edit->GetEditHwnd(), nullptr);
    }
    // The notifications the window heard from the edit box.
    std::vector<UINotification> Notes(int type = -1) const {
        std::vector<UINotification> out;
        // The log also holds what others heard or sent, so the receiver, the sender and, unless it
        // is negative, the type must match. The order of arrival is kept, which the sequence
        // checks rely on.
        for (auto& n : Log().notes)
            if (n.first == "host" && n.second.pSender == edit && (type < 0 || n.second.Type == type))
                out.push_back(n.second);
        return out;
    }
    std::vector<int> NoteTypes() const {
        std::vector<int> out;
        for (auto& n : Notes()) out.push_back(n.Type);
        return out;
    }
    WString NativeText() const {
        WCHAR buf[256] = {};
        GetWindowTextW(edit->GetEditHwnd(), buf, 256);
        return buf;
    }
    void Type(const WCHAR* text) {
        drv::TypeText(text);
        Pump();
    }
    void Chord(int modifier, int vk) {
        // The modifier stays down around the key, and messages are pumped only after its release.
        drv::KeyDown(modifier);
        drv::Key(vk);
        drv::KeyUp(modifier);
        Pump();
    }

    drv::HeadlessSession session;
    TestHost host;
    TestContainer* root = nullptr;
    CUIEdit* edit = nullptr;
    TestControl* other = nullptr;
};

TEST_F(EditInWindow, AClickOpensTheNativeEditOverTheBoxWithTheTextSelectedAndTypingReachesTheBox) {
    Open();
    HWND native = edit->GetEditHwnd();
    EXPECT_EQ(GetParent(native), host.GetHWND());
    EXPECT_EQ(drv::Focus(), native);
    UIRect rc;
    GetWindowRect(native, &rc);
    // Two points are mapped, the rectangle's two corners, from the screen to the client area of
    // the host, where GetEditRect() is measured.
    MapWindowPoints(nullptr, host, reinterpret_cast<POINT*>(&rc), 2);
    EXPECT_EQ(rc, edit->GetEditRect());
    EXPECT_EQ(GetPropW(native, kEditProp), static_cast<void*>(static_cast<IUIEdit*>(edit)));
    // EM_GETSEL packs the start into the low word and the end into the high word; 0 and 2 cover
    // both characters of the text.
    EXPECT_EQ(static_cast<DWORD>(SendMessageW(native, EM_GETSEL, 0, 0)), static_cast<DWORD>(MAKELONG(0, 2)));
    EXPECT_FALSE(Notes(UINOTIFY_SETFOCUS).empty());
    EXPECT_TRUE(edit->GetPaintState() & UISTATE_PUSHED);
    Log().Clear();
    Type(u"ab");
    EXPECT_EQ(WString(edit->GetText().GetData()), u"ab");
    // One notification for each typed character: the first replaces the selected text as a single
    // change.
    EXPECT_EQ(Notes(UINOTIFY_TEXTCHANGED).size(), 2u);
    edit->SetEditText(u"xyz", false, true);  // code reaches the open window
    EXPECT_EQ(NativeText(), u"xyz");
    // The text set from code has reached the native window, yet the count stays at 2, so this call
    // sent no notification.
    EXPECT_EQ(Notes(UINOTIFY_TEXTCHANGED).size(), 2u);
}

TEST_F(EditInWindow, ReturnEndsTheEditWithKillFocusThenClosedAfterReturn) {
    Open();
    HWND native = edit->GetEditHwnd();
    Log().Clear();
    drv::Key(VK_RETURN);
    Pump();
    // The whole sequence is compared, so an extra or repeated notification fails as well as a
    // wrong order.
    EXPECT_EQ(NoteTypes(), (std::vector<int>{UINOTIFY_KILLFOCUS, UINOTIFY_EDITCLOSED}));
    auto closed = Notes(UINOTIFY_EDITCLOSED);
    ASSERT_EQ(closed.size(), 1u);
    // The two parameters tell how the edit ended: 1 and 0 for Return, 0 and 1 for Escape, 0 and 0
    // when the focus simply moved on.
    EXPECT_EQ(closed[0].wParam, 1u);
    EXPECT_EQ(closed[0].lParam, 0);
    EXPECT_FALSE(IsWindow(native));
    EXPECT_EQ(edit->GetEditHwnd(), nullptr);
    EXPECT_FALSE(edit->IsFocused());
    EXPECT_EQ(drv::Focus(), host.GetHWND());  // Tab still works from here
}

TEST_F(EditInWindow, EscapeEndsTheEditWithClosedAfterEscapeAndTheFocusMovingAwayWithNeither) {
    Open();
    Log().Clear();
    drv::Key(VK_ESCAPE);
    Pump();
    auto closed = Notes(UINOTIFY_EDITCLOSED);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].wParam, 0u);
    EXPECT_EQ(closed[0].lParam, 1);
    // Again, and this time Tab moves the focus on.
    Open();
    // Forgets the notification of the Escape above; otherwise two would be found below.
    Log().Clear();
    drv::Key(VK_TAB);
    Pump();
    closed = Notes(UINOTIFY_EDITCLOSED);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].wParam, 0u);
    EXPECT_EQ(closed[0].lParam, 0);
    EXPECT_EQ(host.manager.GetFocus(), other);
    EXPECT_EQ(edit->GetEditHwnd(), nullptr);
}

TEST_F(EditInWindow, AnInvalidCharacterShowsTheBalloonBeepsAndIsRefusedAndSoIsAPasteHoldingOne) {
    edit->SetInvalidChars(u"\\/:");
    Open();
    HWND native = edit->GetEditHwnd();
    // Opening has selected the whole text, so without this the first typed character would replace
    // it.
    SendMessageW(native, EM_SETSEL, 2, 2);
    Type(u"a:");
    EXPECT_EQ(NativeText(), u"云盘a");
    HWND balloon = vesk::controls::EditBalloonWindow(native);
    ASSERT_NE(balloon, nullptr);
    EXPECT_EQ(vesk::controls::TooltipShownText(balloon), u"不能包含下列字符串：\\/:");
    EXPECT_EQ(vesk::controls::BeepsForTesting(), (std::vector<UINT>{MB_ICONEXCLAMATION}));
    // A paste is refused whole, not filtered: 'b' and 'c' alone would be allowed, yet nothing is
    // inserted and a second beep follows.
    vesk::controls::SetClipboardText(nullptr, u"b/c");
    Chord(VK_CONTROL, 'V');
    EXPECT_EQ(NativeText(), u"云盘a");
    EXPECT_EQ(vesk::controls::BeepsForTesting().size(), 2u);
    vesk::controls::SetClipboardText(nullptr, u"bc");
    // Sent straight to the window this time, so the message is seen to work without the key chord.
    // The caret still stands behind the 'a'.
    SendMessageW(native, WM_PASTE, 0, 0);
    EXPECT_EQ(NativeText(), u"云盘abc");
    EXPECT_EQ(WString(edit->GetText().GetData()), u"云盘abc");
}

TEST_F(EditInWindow, TheByteLimitHoldsForTheResultingTextAtEveryCaretPositionAndSelection) {
    edit->SetLimitAnsiText(6);
    Open();
    HWND native = edit->GetEditHwnd();
    const struct {
        const WCHAR* text;
        int selStart, selEnd;
        const WCHAR* typed;
        const WCHAR* want;
    } rows[] = {
        {u"中文", 0, 0, u"abc", u"ab中文"},       // at the start: the third is refused
        {u"中文", 1, 1, u"中a", u"中中文"},       // in the middle
        {u"中文", 2, 2, u"x中y", u"中文xy"},      // at the end: only the hanzi is too much
        {u"中文ab", 0, 2, u"中文文", u"中文ab"},  // over a selection: it is replaced, so two fit
        {u"中文文", 3, 3, u"a", u"中文文"},       // full
        {u"€€€€", 1, 3, u"中中中", u"€中中€"},    // the page lacks '€': one byte each
    };
    // Each typed character is judged against the text it would produce. In the fourth row the
    // selection frees 4 of the 6 bytes: "中" makes 4, "文" makes 6, and another "文" would make 8 and
    // is dropped. In the last row two '€' remain, so two hanzi fill the limit.
    for (const auto& r : rows) {
        SetWindowTextW(native, r.text);
        SendMessageW(native, EM_SETSEL, r.selStart, r.selEnd);
        Type(r.typed);
        EXPECT_EQ(NativeText(), r.want) << WideToUtf8(r.text) << " +" << WideToUtf8(r.typed);
    }
    // A paste counts whole against the text it would make.
    SetWindowTextW(native, u"中");
    vesk::controls::SetClipboardText(nullptr, u"文文");
    SendMessageW(native, EM_SETSEL, 1, 1);
    Chord(VK_CONTROL, 'V');
    // "中" and the two pasted hanzi make exactly 6 bytes, so reaching the limit is allowed. The
    // next paste would make 10 and leaves the text as it was.
    EXPECT_EQ(NativeText(), u"中文文");
    SendMessageW(native, EM_SETSEL, 0, 0);
    Chord(VK_CONTROL, 'V');
    EXPECT_EQ(NativeText(), u"中文文");
    EXPECT_TRUE(vesk::controls::BeepsForTesting().empty());  // silently
}

TEST_F(EditInWindow, APasswordBoxShowsBulletsAndItsNativeEditNeverCopies) {
    edit->SetPassword(true);
    edit->SetEditText(u"s3cret", false, false);
    Open();
    HWND native = edit->GetEditHwnd();
    EXPECT_TRUE(GetWindowLongW(native, GWL_STYLE) & ES_PASSWORD);
    EXPECT_EQ(SendMessageW(native, EM_GETPASSWORDCHAR, 0, 0), 0x25CF);
    // Puts a known text on the clipboard; as the whole password is selected after opening, a copy
    // or cut that worked would replace it.
    vesk::controls::SetClipboardText(nullptr, u"before");
    Chord(VK_CONTROL, 'C');
    Chord(VK_CONTROL, 'X');
    WString clip;
    ASSERT_TRUE(vesk::controls::GetClipboardText(nullptr, &clip));
    EXPECT_EQ(clip, u"before");
    // Six bullets for six characters: the cut has not removed anything either.
    EXPECT_EQ(WString(edit->GetShownText().GetData()), u"●●●●●●");
}

TEST_F(EditInWindow, AReadOnlyBoxOpensOnlyOnAClickOnceFocusedAndItsWindowIsReadOnly) {
    edit->SetReadOnly(true);
    // Focus given by code marks the box as focused but opens no native window; the click in Open()
    // then does.
    edit->SetFocus();
    Pump();
    EXPECT_EQ(edit->GetEditHwnd(), nullptr);
    EXPECT_TRUE(edit->IsFocused());
    Open();
    HWND native = edit->GetEditHwnd();
    EXPECT_TRUE(GetWindowLongW(native, GWL_STYLE) & ES_READONLY);
    Type(u"zz");
    EXPECT_EQ(NativeText(), u"云盘");
}

TEST_F(EditInWindow, ATransparentBoxLetsTheWindowShowBehindItsNativeEdit) {
    for (bool transparent : {false, true}) {
        edit->SetTransparent(transparent);
        Open();
        HDC dc = CreateCompatibleDC(nullptr);
        // Asks the host the way a native edit does before it paints. The memory DC is only there
        // to have something to pass.
        const auto brush =
            reinterpret_cast<HBRUSH>(SendMessageW(host, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                                                  reinterpret_cast<LPARAM>(edit->GetEditHwnd())));
        DeleteDC(dc);
        EXPECT_EQ(brush == CUIManager::GetBrush(kColorEditBack), !transparent);
        // Closes the native edit so that the next pass opens a new one under the other setting.
        drv::Key(VK_ESCAPE);
        Pump();
    }
}

TEST_F(EditInWindow, HidingTheBoxClosesItsWindow) {
    Open();
    HWND native = edit->GetEditHwnd();
    edit->Show(false);
    Pump();
    EXPECT_FALSE(IsWindow(native));
    EXPECT_FALSE(edit->IsVisible());
    // The box is hidden, not deleted, so its owner still hears that the edit has ended, and hears
    // it once.
    EXPECT_EQ(Notes(UINOTIFY_EDITCLOSED).size(), 1u);
}

TEST_F(EditInWindow, ABoxDeletedWhileEditingTakesItsWindowAlongAndHearsNothingMore) {
    Open();
    HWND native = edit->GetEditHwnd();
    Log().Clear();
    ASSERT_TRUE(root->Remove(edit));
    // Checked before any message is pumped: the native window goes together with the box, not
    // later.
    EXPECT_FALSE(IsWindow(native));
    Pump();
    // Gives anything still queued or waiting on a timer the chance to arrive before the log is
    // searched. From here on the box must not be touched.
    drv::AdvanceClock(1000);
    for (auto& n : Log().notes) EXPECT_NE(n.second.Type, UINOTIFY_EDITCLOSED);
}

TEST_F(EditInWindow, ClosingTheWindowWhileEditingLeavesNothingBehind) {
    edit->SetPassword(true);
    Open();
    Type(u"pw");
    // The handle is taken before the host closes, as the box cannot be relied on afterwards.
    HWND native = edit->GetEditHwnd();
    host.Close();
    Pump();
    drv::AdvanceClock(1000);
    EXPECT_FALSE(IsWindow(native));
    EXPECT_FALSE(IsWindow(host.GetHWND()));
}

class EditOnLayeredWindow : public EditInWindow {
protected:
    // Only the extended style differs; the same controls and positions are used, so Open() and its
    // click work unchanged.
    void SetUp() override { Build(WS_EX_LAYERED); }
};

TEST_F(EditOnLayeredWindow, TheNativeEditIsAPopupAtScreenCoordinatesAndTabGoesToTheWindow) {
    ASSERT_TRUE(host.manager.IsUpdateLayered());
    Open();
    HWND native = edit->GetEditHwnd();
    // A window drawn through UpdateLayeredWindow shows just the bitmap it is given, so a child
    // edit would not be seen. The native edit is therefore a popup of its own, not a child as in
    // the plain window.
    EXPECT_TRUE(GetWindowLongW(native, GWL_STYLE) & WS_POPUP);
    UIRect rc;
    GetWindowRect(native, &rc);
    UIRect want = edit->GetEditRect();
    // A popup is placed on the screen, so the box's rectangle is moved by the host's corner at
    // (100, 100) before comparing.
    OffsetRect(&want, 100, 100);
    EXPECT_EQ(rc, want);
    // The key arrives at the popup, yet the focus has to move on among the host's controls, and
    // the popup closes as it does.
    drv::Key(VK_TAB);
    Pump();
    EXPECT_EQ(host.manager.GetFocus(), other);
    EXPECT_EQ(edit->GetEditHwnd(), nullptr);
}

}  // namespace
