// The "Edit" class: typing and notifications, selection and keys, limits, read-only and
// password rules, the clipboard, undo, the caret's blink, balloon tips and paint.
#include <gtest/gtest.h>

#include <thread>

#include "platform/controls/edit_model.h"
#include "platform/tests/ui/controls_fixture.h"

using namespace controls_test;
using vesk::controls::EditModel;

namespace {

void Chord(int modifier, int vk) {
    drv::KeyDown(modifier);
    drv::Key(vk);
    drv::KeyUp(modifier);
    drv::PumpUntilIdle();
}

class Edit : public EditFixture {};

TEST_F(Edit, TypedCharactersEditTheTextAndTellTheParent) {
    HWND e = MakeEdit(ES_AUTOHSCROLL);
    drv::TypeText(u"云盘 ok");
    drv::PumpUntilIdle();
    EXPECT_EQ(Text(e), u"云盘 ok");
    const auto codes = Codes(e);
    EXPECT_EQ(Count(codes, EN_CHANGE), 5);
    EXPECT_EQ(Count(codes, EN_UPDATE), 5);
    // EN_UPDATE comes before each EN_CHANGE; the id travels in the low word.
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[0], EN_UPDATE);
    EXPECT_EQ(codes[1], EN_CHANGE);
    auto cmd = wintest::Messages(WM_COMMAND);
    EXPECT_EQ(LOWORD(static_cast<DWORD>(cmd[0].wParam)), kId);
    EXPECT_EQ(SendMessageW(e, EM_GETMODIFY, 0, 0), TRUE);
    EXPECT_EQ(Sel(e), std::make_pair(DWORD{5}, DWORD{5}));
    // WM_SETTEXT replaces the text, clears the modified flag and still says EN_CHANGE.
    wintest::ClearLog();
    SetWindowTextW(e, u"new");
    EXPECT_EQ(Text(e), u"new");
    EXPECT_EQ(SendMessageW(e, EM_GETMODIFY, 0, 0), FALSE);
    EXPECT_EQ(Count(Codes(e), EN_CHANGE), 1);
    // Another thread reads the text from the window table.
    WString seen;
    std::thread([&] { seen = Text(e); }).join();
    EXPECT_EQ(seen, u"new");
}

TEST_F(Edit, SelectionFollowsSetSelKeysAndTheMouse) {
    HWND e = MakeEdit(ES_AUTOHSCROLL, u"alpha beta gamma");
    struct Row {
        WPARAM start;
        LPARAM end;
        DWORD a, b;
    };
    const Row rows[] = {{0, -1, 0, 16}, {6, 10, 6, 10},  {10, 6, 6, 10},
                        {3, 3, 3, 3},   {5, 999, 5, 16}, {WPARAM(-1), 0, 16, 16}};
    for (const Row& r : rows) {
        SendMessageW(e, EM_SETSEL, r.start, r.end);
        EXPECT_EQ(Sel(e), std::make_pair(r.a, r.b)) << r.start << "," << r.end;
    }
    SendMessageW(e, EM_SETSEL, 6, 6);
    Chord(VK_SHIFT, VK_RIGHT);
    EXPECT_EQ(Sel(e), std::make_pair(DWORD{6}, DWORD{7}));
    drv::KeyDown(VK_SHIFT);
    drv::KeyDown(VK_CONTROL);
    drv::Key(VK_RIGHT);
    drv::KeyUp(VK_CONTROL);
    drv::KeyUp(VK_SHIFT);
    drv::PumpUntilIdle();
    EXPECT_EQ(Sel(e), std::make_pair(DWORD{6}, DWORD{11}));  // to the next word
    drv::Key(VK_HOME);
    drv::PumpUntilIdle();
    EXPECT_EQ(Sel(e), std::make_pair(DWORD{0}, DWORD{0}));
    Chord(VK_SHIFT, VK_END);
    EXPECT_EQ(Sel(e), std::make_pair(DWORD{0}, DWORD{16}));
    Chord(VK_CONTROL, 'A');  // Ctrl+A after a collapse
    drv::Key(VK_LEFT);
    drv::PumpUntilIdle();
    Chord(VK_CONTROL, 'A');
    EXPECT_EQ(Sel(e), std::make_pair(DWORD{0}, DWORD{16}));

    // The mouse: a press places the caret at the character nearest the point, a drag with
    // the button down selects, a double click takes the word.
    const LRESULT p6 = SendMessageW(e, EM_POSFROMCHAR, 6, 0), p10 = SendMessageW(e, EM_POSFROMCHAR, 10, 0);
    const int x6 = static_cast<SHORT>(LOWORD(static_cast<DWORD>(p6))),
              x10 = static_cast<SHORT>(LOWORD(static_cast<DWORD>(p10)));
    ASSERT_LT(x6, x10);
    drv::Move(120 + x6, 130);
    drv::Press();
    drv::Move(120 + x10, 130);
    drv::Release();
    drv::PumpUntilIdle();
    EXPECT_EQ(Sel(e), std::make_pair(DWORD{6}, DWORD{10}));
    EXPECT_EQ(drv::Capture(), nullptr);
    SendMessageW(e, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELONG(static_cast<WORD>(x6 + 2), 10));
    EXPECT_EQ(Sel(e), std::make_pair(DWORD{6}, DWORD{10}));
}

TEST_F(Edit, DeletingAndTheLengthLimit) {
    HWND e = MakeEdit(ES_AUTOHSCROLL, u"abcdef");
    SendMessageW(e, EM_SETSEL, 3, 3);
    drv::Key(VK_BACK);  // through TranslateMessage: WM_CHAR 8
    drv::Key(VK_DELETE);
    drv::PumpUntilIdle();
    EXPECT_EQ(Text(e), u"abef");
    SendMessageW(e, EM_LIMITTEXT, 6, 0);
    EXPECT_EQ(SendMessageW(e, EM_GETLIMITTEXT, 0, 0), 6);
    wintest::ClearLog();
    SendMessageW(e, EM_SETSEL, 4, 4);
    drv::TypeText(u"xyz");
    drv::PumpUntilIdle();
    EXPECT_EQ(Text(e), u"abefxy");
    EXPECT_EQ(Count(Codes(e), EN_MAXTEXT), 1);
    EXPECT_EQ(Count(Codes(e), EN_CHANGE), 2);
    // A paste keeps what fits and never half a surrogate pair.
    SendMessageW(e, EM_SETSEL, 0, 1);
    vesk::controls::SetClipboardText(nullptr, u"1\U0001F600");
    SendMessageW(e, WM_PASTE, 0, 0);
    EXPECT_EQ(Text(e), u"1befxy");
    // WM_SETTEXT is not limited.
    SetWindowTextW(e, u"longer than six");
    EXPECT_EQ(Text(e), u"longer than six");
}

TEST_F(Edit, ReadOnlyRefusesTheUserButNotTheProgram) {
    HWND e = MakeEdit(ES_AUTOHSCROLL, u"fixed");
    ASSERT_EQ(SendMessageW(e, EM_SETREADONLY, TRUE, 0), TRUE);
    EXPECT_TRUE(GetWindowLongW(e, GWL_STYLE) & ES_READONLY);
    vesk::controls::SetClipboardText(nullptr, u"pasted");
    SendMessageW(e, EM_SETSEL, 0, -1);
    drv::TypeText(u"x");
    drv::Key(VK_BACK);
    drv::PumpUntilIdle();
    SendMessageW(e, WM_PASTE, 0, 0);
    SendMessageW(e, WM_CUT, 0, 0);
    SendMessageW(e, WM_CLEAR, 0, 0);
    EXPECT_EQ(Text(e), u"fixed");
    EXPECT_EQ(Count(Codes(e), EN_CHANGE), 0);
    EXPECT_FALSE(vesk::controls::BeepsForTesting().empty());
    // Copy still works; code may still change the text.
    SendMessageW(e, WM_COPY, 0, 0);
    WString clip;
    ASSERT_TRUE(vesk::controls::GetClipboardText(nullptr, &clip));
    EXPECT_EQ(clip, u"fixed");
    SendMessageW(e, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(u"set"));
    EXPECT_EQ(Text(e), u"set");
    SendMessageW(e, EM_SETREADONLY, FALSE, 0);
    drv::TypeText(u"!");
    drv::PumpUntilIdle();
    EXPECT_EQ(Text(e), u"set!");
}

TEST_F(Edit, PasswordShowsTheMaskAndNeverLeavesTheBox) {
    HWND e = MakeEdit(ES_AUTOHSCROLL | ES_PASSWORD);
    drv::TypeText(u"s3cret");
    drv::PumpUntilIdle();
    EXPECT_EQ(Text(e), u"s3cret");  // its own process reads it
    EXPECT_EQ(SendMessageW(e, EM_GETPASSWORDCHAR, 0, 0), 0x25CF);
    vesk::controls::SetClipboardText(nullptr, u"before");
    SendMessageW(e, EM_SETSEL, 0, -1);
    SendMessageW(e, WM_COPY, 0, 0);
    Chord(VK_CONTROL, 'C');
    SendMessageW(e, WM_CUT, 0, 0);
    Chord(VK_CONTROL, 'X');
    WString clip;
    ASSERT_TRUE(vesk::controls::GetClipboardText(nullptr, &clip));
    EXPECT_EQ(clip, u"before");
    EXPECT_EQ(Text(e), u"s3cret");
    // The window table (read by other threads and processes) never holds it.
    WString seen = u"?";
    std::thread([&] { seen = Text(e); }).join();
    EXPECT_EQ(seen, u"");
    // It paints exactly as a plain edit showing six bullets.
    SetFocus(host_);
    HWND plain = CreateWindowExW(0, u"Edit", u"●●●●●●", WS_CHILD | ES_AUTOHSCROLL, 20, 60, 200, 24, host_,
                                 nullptr, nullptr, nullptr);
    SendMessageW(plain, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    auto a = Render(e), b = Render(plain);
    EXPECT_TRUE(SamePixels(*a, *b, 200, 24));
    // Another mask character, and 0 for none.
    SendMessageW(e, EM_SETPASSWORDCHAR, '*', 0);
    SetWindowTextW(plain, u"******");
    EXPECT_TRUE(SamePixels(*Render(e), *Render(plain), 200, 24));
    SendMessageW(e, EM_SETPASSWORDCHAR, 0, 0);
    EXPECT_FALSE(GetWindowLongW(e, GWL_STYLE) & ES_PASSWORD);
    SetWindowTextW(plain, u"s3cret");
    SetWindowTextW(e, u"s3cret");
    EXPECT_TRUE(SamePixels(*Render(e), *Render(plain), 200, 24));
    gdi_test::MemDc shot(240, 40);
    RECT all{0, 0, 240, 40};
    FillRect(shot.dc(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SendMessageW(e, EM_SETPASSWORDCHAR, 0x25CF, 0);
    SetWindowOrgEx(shot.dc(), -20, -8, nullptr);
    SendMessageW(e, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(shot.dc()), PRF_CLIENT);
    ASSERT_TRUE(
        vesk::gdi::WriteSurfacePng(shot.Copy(), gdi_test::ShotPath("controls_edit_password.png"), false));
}

TEST_F(Edit, ClipboardCutCopyPasteAndUndo) {
    HWND e = MakeEdit(ES_AUTOHSCROLL, u"one two");
    SendMessageW(e, EM_SETSEL, 4, 7);
    Chord(VK_CONTROL, 'C');
    WString clip;
    ASSERT_TRUE(vesk::controls::GetClipboardText(nullptr, &clip));
    EXPECT_EQ(clip, u"two");
    EXPECT_EQ(GetClipboardOwner(), e);
    SendMessageW(e, EM_SETSEL, 0, 4);
    Chord(VK_CONTROL, 'X');
    EXPECT_EQ(Text(e), u"two");
    ASSERT_TRUE(vesk::controls::GetClipboardText(nullptr, &clip));
    EXPECT_EQ(clip, u"one ");
    SendMessageW(e, EM_SETSEL, 3, 3);
    Chord(VK_CONTROL, 'V');
    EXPECT_EQ(Text(e), u"twoone ");
    Chord(VK_CONTROL, 'Z');
    EXPECT_EQ(Text(e), u"two");
    Chord(VK_CONTROL, 'Z');  // again: redo
    EXPECT_EQ(Text(e), u"twoone ");
    // A run of typing is one step.
    SendMessageW(e, EM_SETSEL, 0, -1);
    drv::TypeText(u"abc");
    drv::PumpUntilIdle();
    EXPECT_EQ(SendMessageW(e, EM_CANUNDO, 0, 0), TRUE);
    SendMessageW(e, EM_UNDO, 0, 0);
    EXPECT_EQ(Text(e), u"twoone ");
    // A single-line edit pastes the first line only; the clipboard being held elsewhere
    // leaves the text alone.
    vesk::controls::SetClipboardText(nullptr, u"line1\r\nline2");
    SendMessageW(e, EM_SETSEL, 0, -1);
    SendMessageW(e, WM_PASTE, 0, 0);
    EXPECT_EQ(Text(e), u"line1");
    std::thread([] { ASSERT_TRUE(OpenClipboard(nullptr)); }).join();
    EXPECT_FALSE(OpenClipboard(nullptr));
    SendMessageW(e, WM_PASTE, 0, 0);
    EXPECT_EQ(Text(e), u"line1");
}

// A subclass that counts the clipboard messages and refuses every paste.
WNDPROC g_editProc = nullptr;
int g_clipMessages[3] = {};  // WM_CUT, WM_COPY, WM_PASTE
LRESULT RefusingPaste(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg >= WM_CUT && msg <= WM_PASTE) ++g_clipMessages[msg - WM_CUT];
    if (msg == WM_PASTE) return 0;
    return CallWindowProcW(g_editProc, hwnd, msg, wParam, lParam);
}

TEST_F(Edit, TheClipboardKeysGoThroughTheirMessagesSoASubclassCanRefuseAPaste) {
    HWND e = MakeEdit(ES_AUTOHSCROLL, u"one two");
    g_editProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(e, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RefusingPaste)));
    ASSERT_NE(g_editProc, nullptr);
    vesk::controls::SetClipboardText(nullptr, u"pasted");
    SendMessageW(e, EM_SETSEL, 0, 3);
    Chord(VK_CONTROL, 'V');
    Chord(VK_SHIFT, 0x2D);  // Shift+Insert
    EXPECT_EQ(Text(e), u"one two");
    EXPECT_EQ(g_clipMessages[2], 2);
    Chord(VK_CONTROL, 'C');
    Chord(VK_CONTROL, 0x2D);  // Ctrl+Insert
    EXPECT_EQ(g_clipMessages[1], 2);
    Chord(VK_CONTROL, 'X');
    Chord(VK_SHIFT, VK_DELETE);
    EXPECT_EQ(g_clipMessages[0], 2);
    EXPECT_EQ(Text(e), u" two");  // the first cut took "one", the second had nothing selected
}

TEST_F(Edit, CaretBlinksOnTheVirtualClock) {
    HWND e = MakeEdit(ES_AUTOHSCROLL, u"blink");
    SendMessageW(e, EM_SETSEL, 5, 5);
    drv::PumpUntilIdle();
    ASSERT_TRUE(vesk::controls::EditCaretShown(e));
    auto on = Render(e);
    drv::AdvanceClock(GetCaretBlinkTime());
    EXPECT_FALSE(vesk::controls::EditCaretShown(e));
    auto off = Render(e);
    EXPECT_FALSE(SamePixels(*on, *off, 200, 24));
    drv::AdvanceClock(GetCaretBlinkTime());
    EXPECT_TRUE(vesk::controls::EditCaretShown(e));
    EXPECT_TRUE(SamePixels(*on, *Render(e), 200, 24));
    // Typing shows the caret at once and restarts the period; losing the focus hides it.
    drv::AdvanceClock(GetCaretBlinkTime());
    drv::TypeText(u"!");
    drv::PumpUntilIdle();
    EXPECT_TRUE(vesk::controls::EditCaretShown(e));
    SetFocus(host_);
    drv::AdvanceClock(GetCaretBlinkTime() * 3);
    EXPECT_FALSE(vesk::controls::EditCaretShown(e));
    EXPECT_EQ(Count(Codes(e), EN_KILLFOCUS), 1);
}

TEST_F(Edit, BalloonTipShowsReadableTextUntilTheNextKey) {
    HWND e = MakeEdit(ES_AUTOHSCROLL, u"a:b");
    EDITBALLOONTIP tip{sizeof(EDITBALLOONTIP), u"", u"不能包含下列字符串：\\/:", TTI_NONE};
    EDITBALLOONTIP bad = tip;
    bad.cbSize = 3;
    EXPECT_EQ(SendMessageW(e, EM_SHOWBALLOONTIP, 0, reinterpret_cast<LPARAM>(&bad)), FALSE);
    ASSERT_EQ(SendMessageW(e, EM_SHOWBALLOONTIP, 0, reinterpret_cast<LPARAM>(&tip)), TRUE);
    drv::PumpUntilIdle();
    HWND balloon = vesk::controls::EditBalloonWindow(e);
    ASSERT_NE(balloon, nullptr);
    EXPECT_TRUE(IsWindowVisible(balloon));
    EXPECT_EQ(vesk::controls::TooltipShownText(balloon), tip.pszText);
    EXPECT_EQ(Text(balloon), tip.pszText);
    EXPECT_EQ(drv::Focus(), e);  // the tip takes neither focus nor activation
    RECT br{}, er{};
    GetWindowRect(balloon, &br);
    GetWindowRect(e, &er);
    EXPECT_GE(br.top, er.top);  // it points at the line from below
    drv::TypeText(u"c");
    drv::PumpUntilIdle();
    EXPECT_EQ(vesk::controls::EditBalloonWindow(e), nullptr);
    EXPECT_FALSE(IsWindow(balloon));
    // Unanswered, it goes after its time.
    SendMessageW(e, EM_SHOWBALLOONTIP, 0, reinterpret_cast<LPARAM>(&tip));
    ASSERT_NE(vesk::controls::EditBalloonWindow(e), nullptr);
    drv::AdvanceClock(vesk::controls::kBalloonTimeoutMs);
    EXPECT_EQ(vesk::controls::EditBalloonWindow(e), nullptr);
    // ES_NUMBER refuses a letter with a balloon and a beep.
    SetWindowLongW(e, GWL_STYLE, GetWindowLongW(e, GWL_STYLE) | ES_NUMBER);
    SetWindowTextW(e, u"12");
    SendMessageW(e, EM_SETSEL, 2, 2);
    drv::TypeText(u"x3");
    drv::PumpUntilIdle();
    EXPECT_EQ(Text(e), u"123");
    EXPECT_FALSE(vesk::controls::BeepsForTesting().empty());
}

TEST_F(Edit, ParentColoursTheBackgroundAndText) {
    static HBRUSH s_brush = CreateSolidBrush(RGB(0x20, 0x40, 0x80));
    int asked = 0;
    HWND e = MakeEdit(ES_AUTOHSCROLL, u"WWWW", 200, 24, [&](HWND, UINT m, WPARAM w, LPARAM, LRESULT* r) {
        if (m != WM_CTLCOLOREDIT) return false;
        ++asked;
        SetTextColor(reinterpret_cast<HDC>(w), RGB(0xFF, 0xFF, 0x00));
        *r = reinterpret_cast<LRESULT>(s_brush);
        return true;
    });
    SetFocus(host_);
    auto pic = Render(e);
    EXPECT_GE(asked, 1);
    EXPECT_EQ(pic->at(190, 20), gdi_test::Gdi(0x20, 0x40, 0x80));
    // The text is drawn in the parent's colour: red rises far above the background's.
    bool yellow = false;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 60; ++x)
            if (((pic->at(x, y) >> 16) & 0xFF) > 0xA0) yellow = true;
    EXPECT_TRUE(yellow);
}

TEST_F(Edit, ScrollingKeepsTheCaretInView) {
    HWND e = MakeEdit(ES_AUTOHSCROLL, u"", 80, 24);
    drv::TypeText(u"a fairly long line of text that cannot fit");
    drv::PumpUntilIdle();
    const LRESULT end = SendMessageW(e, EM_POSFROMCHAR, 42, 0);
    const int x = static_cast<SHORT>(LOWORD(static_cast<DWORD>(end)));
    EXPECT_GT(x, 0);
    EXPECT_LT(x, 80);
    const LRESULT start = SendMessageW(e, EM_POSFROMCHAR, 0, 0);
    EXPECT_LT(static_cast<SHORT>(LOWORD(static_cast<DWORD>(start))), 0);
    drv::Key(VK_HOME);
    drv::PumpUntilIdle();
    EXPECT_EQ(static_cast<SHORT>(LOWORD(static_cast<DWORD>(SendMessageW(e, EM_POSFROMCHAR, 0, 0)))), 1);
    // Without ES_AUTOHSCROLL the box takes only what it can show.
    HWND fixed = CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE, 0, 0, 40, 24, host_, nullptr,
                                 nullptr, nullptr);
    SendMessageW(fixed, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    SetFocus(fixed);
    drv::TypeText(u"abcdefghijklmnopqrstuvwxyz");
    drv::PumpUntilIdle();
    const auto n = Text(fixed).size();
    EXPECT_GT(n, 2u);
    EXPECT_LT(n, 26u);
}

TEST_F(Edit, MultiLineBreaksLinesAndMovesBetweenThem) {
    HWND e = MakeEdit(ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL, u"", 200, 60);
    drv::TypeText(u"first\rsecond line\rx");
    drv::PumpUntilIdle();
    EXPECT_EQ(Text(e), u"first\r\nsecond line\r\nx");
    EXPECT_EQ(SendMessageW(e, EM_GETLINECOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessageW(e, EM_LINEINDEX, 1, 0), 7);
    EXPECT_EQ(SendMessageW(e, EM_LINELENGTH, 7, 0), 11);
    EXPECT_EQ(SendMessageW(e, EM_LINEFROMCHAR, -1, 0), 2);
    EXPECT_TRUE(SendMessageW(e, WM_GETDLGCODE, 0, 0) & DLGC_WANTALLKEYS);
    drv::Key(VK_UP);
    drv::PumpUntilIdle();
    EXPECT_EQ(SendMessageW(e, EM_LINEFROMCHAR, -1, 0), 1);
    drv::Key(VK_END);
    drv::Key(VK_BACK);
    drv::Key(VK_UP);
    drv::PumpUntilIdle();
    EXPECT_EQ(Text(e), u"first\r\nsecond lin\r\nx");
    EXPECT_EQ(Sel(e).first, 5u);  // the end of the shorter line above
    drv::Key(VK_RIGHT);           // over the break in one step
    drv::PumpUntilIdle();
    EXPECT_EQ(Sel(e).first, 7u);
    drv::Key(VK_BACK);  // the break goes whole
    drv::PumpUntilIdle();
    EXPECT_EQ(Text(e), u"firstsecond lin\r\nx");
}

// A multi-line edit without ES_AUTOHSCROLL wraps words at its width; a word longer than
// a row is cut at the last character that fits; the rows are what the line messages and
// the keys see, and they flow again as the text changes.
TEST_F(Edit, MultiLineWithoutHorizontalScrollWrapsWords) {
    HWND e = MakeEdit(ES_MULTILINE | ES_WANTRETURN, u"", 90, 80);
    SetWindowTextW(e, u"alpha beta gamma delta epsilon\r\nabcdefghijklmnopqrstuvwxyz");
    drv::PumpUntilIdle();
    const WString text = Text(e);
    const LRESULT rows = SendMessageW(e, EM_GETLINECOUNT, 0, 0);
    ASSERT_GT(rows, 3);
    size_t lineBreak = text.find(u"\r\n");
    LRESULT secondLineRow = -1;
    for (LRESULT row = 0; row < rows; ++row) {
        const auto start = static_cast<size_t>(SendMessageW(e, EM_LINEINDEX, static_cast<WPARAM>(row), 0));
        const auto length = static_cast<size_t>(SendMessageW(e, EM_LINELENGTH, start, 0));
        EXPECT_EQ(SendMessageW(e, EM_LINEFROMCHAR, start, 0), row);
        if (start == lineBreak + 2) secondLineRow = row;
        if (start < lineBreak && start + length < lineBreak) {
            // A wrapped row of words ends after a blank, never inside a word.
            EXPECT_EQ(text[start + length - 1], u' ') << row;
        }
        if (row > 0 && start > lineBreak + 2) {
            // The long word is cut without a blank, and no row is empty.
            EXPECT_GT(length, 0u) << row;
        }
    }
    EXPECT_GT(secondLineRow, 0) << "the text's own break starts a row";
    EXPECT_GT(rows - secondLineRow, 1) << "the long word takes more than one row";
    // End moves to the end of the caret's row, not of the whole line.
    SendMessageW(e, EM_SETSEL, 0, 0);
    drv::Key(VK_END);
    drv::PumpUntilIdle();
    EXPECT_EQ(Sel(e).first, static_cast<DWORD>(SendMessageW(e, EM_LINEINDEX, 1, 0)));
    // Typing at the start flows the words on; the row count follows.
    SendMessageW(e, EM_SETSEL, 0, 0);
    drv::TypeText(u"more words here ");
    drv::PumpUntilIdle();
    EXPECT_GT(SendMessageW(e, EM_GETLINECOUNT, 0, 0), rows);
    auto shot = Render(e);
    ASSERT_TRUE(
        vesk::gdi::WriteSurfacePng(shot->Copy(), gdi_test::ShotPath("controls_edit_wrapped.png"), false));

    // With ES_AUTOHSCROLL the same text keeps its two lines.
    DestroyWindow(host_);
    HWND plain = MakeEdit(ES_MULTILINE | ES_WANTRETURN | ES_AUTOHSCROLL, u"", 90, 80);
    SetWindowTextW(plain, u"alpha beta gamma delta epsilon\r\nabcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(SendMessageW(plain, EM_GETLINECOUNT, 0, 0), 2);
}

TEST_F(Edit, CaseAndAlignmentStyles) {
    struct Row {
        DWORD style;
        const WCHAR* typed;
        const WCHAR* text;
        int align;  // 0 left, 1 centre, 2 right
    };
    const Row rows[] = {{ES_UPPERCASE, u"Sync 云", u"SYNC 云", 0},
                        {ES_LOWERCASE, u"SyNC", u"sync", 0},
                        {ES_CENTER, u"ab", u"ab", 1},
                        {ES_RIGHT, u"ab", u"ab", 2}};
    for (const Row& r : rows) {
        HWND e = MakeEdit(r.style);
        drv::TypeText(r.typed);
        drv::PumpUntilIdle();
        EXPECT_EQ(Text(e), r.text);
        const int x0 = static_cast<SHORT>(LOWORD(static_cast<DWORD>(SendMessageW(e, EM_POSFROMCHAR, 0, 0))));
        const int x2 = static_cast<SHORT>(LOWORD(static_cast<DWORD>(SendMessageW(e, EM_POSFROMCHAR, 2, 0))));
        const int width = x2 - x0, margin = LOWORD(static_cast<DWORD>(SendMessageW(e, EM_GETMARGINS, 0, 0)));
        if (r.align == 0) EXPECT_EQ(x0, margin);
        if (r.align == 1) EXPECT_NEAR(x0, (200 - width) / 2, 2);
        if (r.align == 2) EXPECT_NEAR(x0 + width, 200 - margin, 1);
        DestroyWindow(host_);
        host_ = nullptr;
    }
}

TEST_F(Edit, InputMethodTextAndFileLists) {
    HWND e = MakeEdit(ES_AUTOHSCROLL);
    // Committed text arrives as characters, unless the window's context is detached.
    HIMC own = ImmAssociateContext(e, nullptr);
    EXPECT_NE(own, nullptr);
    EXPECT_FALSE(vesk::controls::CommitImeText(e, u"同步"));
    EXPECT_EQ(ImmAssociateContext(e, own), nullptr);
    EXPECT_TRUE(vesk::controls::CommitImeText(e, u"同步"));
    drv::PumpUntilIdle();
    EXPECT_EQ(Text(e), u"同步");
    const auto changes = vesk::controls::ImeAssociationsForTesting();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].himc, nullptr);
    EXPECT_EQ(changes[1].himc, own);
    // A file list on the clipboard, read back whole; a list whose offset points outside its
    // block gives nothing.
    ASSERT_TRUE(OpenClipboard(e));
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_NE(SetClipboardData(CF_HDROP, vesk::controls::MakeDropFiles({u"/home/a/文档.txt", u"/tmp/b"})),
              nullptr);
    ASSERT_TRUE(CloseClipboard());
    HGLOBAL late = GlobalAlloc(GMEM_MOVEABLE, 2);
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, late), nullptr);  // closed: the caller keeps the block
    GlobalFree(late);
    ASSERT_TRUE(OpenClipboard(nullptr));
    HGLOBAL drop = GetClipboardData(CF_HDROP);
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2u);
    WCHAR path[64];
    EXPECT_EQ(DragQueryFileW(drop, 0, path, 64), 14u);
    EXPECT_EQ(WString(path), u"/home/a/文档.txt");
    EXPECT_EQ(DragQueryFileW(drop, 1, path, 4), 3u);  // cut to the buffer
    EXPECT_EQ(WString(path), u"/tm");
    EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
    CloseClipboard();
    HGLOBAL bad = GlobalAlloc(GHND, sizeof(DROPFILES) + 4);
    auto* head = static_cast<DROPFILES*>(GlobalLock(bad));
    head->pFiles = 4096;
    head->fWide = TRUE;
    GlobalUnlock(bad);
    EXPECT_EQ(DragQueryFileW(bad, 0xFFFFFFFF, nullptr, 0), 0u);
    GlobalFree(bad);
}

// The text model alone: characters that take two units, and undo runs.
TEST(EditModelTest, PairsAndBreaksStayWhole) {
    EditModel m;
    m.SetText(u"a\U0001F600b\r\nc");
    struct Row {
        size_t from;
        size_t next, prev;
    };
    const Row rows[] = {{0, 1, 0}, {1, 3, 0}, {3, 4, 1}, {4, 6, 3}, {6, 7, 4}};
    for (const Row& r : rows) {
        EXPECT_EQ(m.NextPos(r.from), r.next) << r.from;
        EXPECT_EQ(m.PrevPos(r.from), r.prev) << r.from;
    }
    m.SetSel(2, 5);  // both ends fall inside: they move to the start of the pair / break
    EXPECT_EQ(m.selStart(), 1u);
    EXPECT_EQ(m.selEnd(), 4u);
    m.SetLimit(8);
    m.SetSel(7, 7);
    bool cut = false;
    EXPECT_EQ(m.ReplaceSelection(u"\U0001F600", true, true, &cut), 0u);  // one unit of room
    EXPECT_TRUE(cut);
    EXPECT_EQ(m.ReplaceSelection(u"z", true), 1u);
    EXPECT_EQ(m.text(), u"a\U0001F600b\r\ncz");
    EXPECT_EQ(m.LineCount(), 2u);
    EXPECT_EQ(m.LineLength(0), 4u);
}

}  // namespace
