// A window of edit boxes with the skin's images, each in a state: empty with its hint,
// hot, editing (the native edit open, its text selected), disabled, read-only, a password
// shown as bullets, a password being typed, the hint at the right of a focused box, and a
// login box with its icon; then the balloon for a refused character over the whole screen.
// At 1.0, 1.5 and 2.0 (gallery/ui_controls_edit_<scale>x.png and
// ui_controls_edit_balloon_<scale>x.png), one scale per process.
#include "platform/controls/clipboard.h"
#include "platform/controls/tooltip.h"
#include "ui/controls/tests/gallery_fixture.h"
#include "ui/controls/ui_edit.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

UIFontInfo Font(COLORREF color) {
    UIFontInfo f;
    f.crColor = color;
    return f;
}

class EditGallery : public GalleryTest {
protected:
    // One row: a caption on the left, a box on the right.
    CUIEdit* Row(int column, int row, const WCHAR* caption, const WCHAR* text, const WCHAR* hint = u"") {
        const int x = 16 + column * 300, y = 52 + row * 48;
        auto* label = root->Add(new GalleryCaption(caption, RGB(90, 98, 110), 12, false, DT_LEFT));
        label->SetPos(UIRect(S(x), S(y), S(x + 80), S(y + 32)));
        auto* edit = root->Add(new CUIEdit());
        edit->SetPos(UIRect(S(x + 84), S(y), S(x + 284), S(y + 32)));
        edit->SetImage(box, 3, S(6), S(6), S(6), S(6));
        edit->SetEditMargin(S(8), S(8));
        const UIFontInfo text_ = Font(RGB(34, 34, 34));
        edit->SetStateFonts(text_, text_, text_, Font(RGB(160, 166, 174)));
        edit->SetText(text);
        edit->SetDefaultText(hint);
        return edit;
    }

    TestContainer* root = nullptr;
    GpBitmap* box = nullptr;
};

TEST_P(EditGallery, EditBoxesInTheirStates) {
    box = Skin("edit_common.png");
    root = new TestContainer(RGB(255, 255, 255));
    auto* title = root->Add(new GalleryCaption(u"输入框", RGB(34, 34, 34), 14, true));
    title->SetPos(UIRect(S(16), S(12), S(200), S(40)));

    Row(0, 0, u"空（提示）", u"", u"请输入文件夹名称");
    CUIEdit* hot = Row(0, 1, u"悬停", u"项目计划");
    CUIEdit* editing = Row(0, 2, u"编辑中", u"Vesk云盘 同步文件夹");
    CUIEdit* disabled = Row(0, 3, u"禁用", u"不可修改");
    disabled->SetEnabled(false);
    CUIEdit* readOnly = Row(0, 4, u"只读", u"/home/user/Vesk云盘");
    readOnly->SetReadOnly(true);
    CUIEdit* password = Row(1, 0, u"密码", u"");
    password->SetPassword(true);
    password->SetEditText(u"s3cret", false, false);
    CUIEdit* right = Row(1, 1, u"提示在右", u"", u"最多 20 个字");
    right->SetDefaultTextRight(true);
    right->SetReadOnly(true);  // focused without a native window
    CUIEdit* login = Row(1, 2, u"带图标", u"user@vesk.example");
    login->SetImage(Skin("login_relate\\edit_login_box.png"), 3, S(6), S(6), S(6), S(6));
    login->SetIconImage(DrawInfo(Skin("login_relate\\icon_account.png")));
    login->SetIconRect(S(10), S(8), S(26), S(24));
    login->SetEditRect(S(34), 0, S(192), S(32));
    CUIEdit* typing = Row(1, 3, u"输入密码", u"");
    typing->SetPassword(true);
    CUIEdit* invalid = Row(1, 4, u"非法字符", u"新建文件夹");
    invalid->SetInvalidChars(u"\\/:*?\"<>|");

    TestHost host;
    UISize size = CUIDpiScale::GetInstance().ScaleSize(616, 300);
    ASSERT_NE(host.Create(nullptr, u"edits", WS_POPUP, 0, S(40), S(40), size.cx, size.cy), nullptr);
    host.manager.AttachRoot(root);
    root->SetPos(UIRect(0, 0, size.cx, size.cy));
    host.ShowWindow();
    Pump();

    UIEvent enter;
    enter.Type = UIEVENT_MOUSEENTER;
    hot->HandleEvent(enter);
    typing->SetFocus();
    drv::TypeText(u"pass");
    Pump();
    ASSERT_NE(typing->GetEditHwnd(), nullptr);
    EXPECT_EQ(WString(typing->GetShownText().GetData()), u"●●●●");
    editing->SetFocus();  // the password's window closes; this one opens with its text selected
    Pump();
    ASSERT_NE(editing->GetEditHwnd(), nullptr);
    EXPECT_EQ(typing->GetEditHwnd(), nullptr);
    // Shown as a focused box, beside the one the window's focus is on.
    UIEvent focus;
    focus.Type = UIEVENT_SETFOCUS;
    right->HandleEvent(focus);
    Pump();
    EXPECT_TRUE(right->IsFocused());
    EXPECT_TRUE(vesk::gdi::Screenshot(host, ScaledFile("ui_controls_edit")));

    // A refused character: the balloon under the caret.
    invalid->SetFocus();
    Pump();
    HWND native = invalid->GetEditHwnd();
    ASSERT_NE(native, nullptr);
    SendMessageW(native, EM_SETSEL, 5, 5);
    drv::TypeText(u":");
    Pump();
    HWND balloon = vesk::controls::EditBalloonWindow(native);
    ASSERT_NE(balloon, nullptr);
    EXPECT_EQ(vesk::controls::TooltipShownText(balloon), u"不能包含下列字符串：\\/:*?\"<>|");
    EXPECT_TRUE(vesk::gdi::ScreenshotScreen(ScaledFile("ui_controls_edit_balloon")));
    host.manager.AttachRoot(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Scales, EditGallery, ::testing::Values(96u, 144u, 192u));

}  // namespace
