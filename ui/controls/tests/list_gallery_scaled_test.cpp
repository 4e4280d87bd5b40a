// A transfer list drawn with the skin at 1.0, 1.5 and 2.0: a header of four columns (name
// with the kind icon, size, a progress column and a pause/resume button column), rows in
// every state (hot, paused, failed), alternate bands and the scroll bar, and a list of
// spaces in the plainer rows with check boxes, a selected and a disabled row
// (gallery/ui_controls_lists_<scale>x.png), one scale per process.
#include <gtest/gtest.h>

#include "platform/threads/sync.h"
#include "platform/windows/backend.h"
#include "ui/controls/tests/gallery_fixture.h"
#include "ui/controls/ui_list.h"
#include "ui/controls/ui_list_text.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"
#include "ui/core/ui_layout.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// Draws two lists in one popup window, moves the mouse over a row's button and saves the result as
// a picture. The fixture's helpers turn skin names, font sizes and file names into values for the
// scale under test, and S does the same for lengths, so the layout is written once in unscaled
// numbers. The test adds both lists to one root, attaches it and pumps the messages so that layout
// and painting have run, and only then reads rectangles and sends the mouse.
class ListGallery : public GalleryTest {
protected:
    UIImageDrawInfo Skin(const char* key, int frames = 1) { return SkinInfo(key, frames); }
    static UIFontInfo Font(COLORREF colour, int size = 12, bool bold = false) {
        UIFontInfo f;
        f.nSize = CUIDpiScale::GetInstance().ScaleFontSize(size);
        f.crColor = colour;
        f.bBold = bold;
        return f;
    }
    static std::string Shot(const char* stem) { return ScaledFile(stem); }
};

TEST_P(ListGallery, ATransferListInEveryRowState) {
    auto* root = new CUIDialogLayout;
    tagTUIColorInfo bk;
    bk.crColor = RGB(255, 255, 255);
    root->SetColorInfo(u"bkcolor", bk);
    auto* list = new CUIList;
    root->Add(list);
    UISize size = CUIDpiScale::GetInstance().ScaleSize(700, 600);
    // 348 high at scale 1.0, less a header of 32, leaves 316 for rows: six of 48 fit whole, so
    // eight rows (384) bring up the scroll bar checked below.
    list->SetPos(UIRect(S(12), S(12), size.cx - S(12), S(360)));
    list->SetItemHeight(S(48));
    list->SetItemLeftMargin(S(36));
    list->SetItemProgressBarHeight(S(4));
    const UIFontInfo text = Font(RGB(0x1f, 0x23, 0x29)), muted = Font(RGB(0x8f, 0x95, 0x9e));
    list->SetItemStateFonts(text, text, text, Font(RGB(0xc2, 0xc6, 0xcc)));
    list->SetColumnTextColor(0, RGB(0x1f, 0x23, 0x29));
    list->SetColumnTextColor(1, RGB(0x8f, 0x95, 0x9e));
    list->SetColumnTextColor(2, RGB(0x4e, 0x59, 0x69));
    list->SetColumnTextColor(3, RGB(0x8f, 0x95, 0x9e));
    list->SetScrollBarImage(Skin("list_scroll_v.png", 24));
    list->SetItemStatusImage(Skin("list_status_bg.png", 8));
    UIImageDrawInfo bar = Skin("sync_stateinfo\\prg_detail_info_big.png", 2);
    bar.nStyleLeft = bar.nStyleRight = S(2);
    list->SetProgressBarImage(bar);
    UIImageDrawInfo header = Skin("list_header_bg.png", 3);
    header.nStyleLeft = header.nStyleTop = header.nStyleRight = header.nStyleBottom = S(2);
    list->SetHeaderImage(header);
    // Attribute text is given unscaled, unlike the lengths passed through S: the list scales it,
    // and the check below expects S(32).
    list->SetAttribute(u"titleheight", u"32");
    GpBitmap* band = MakeBitmap(8, 8, [](int, int) { return 0xFFFAFBFCu; });
    // Handed to the fixture's images, since nothing in this test disposes of the bitmap.
    images.push_back(band);
    list->SetItemBkImage(DrawInfo(band));
    list->SetButton1Image(Skin("list_btn_pause.png", 8));
    list->SetButton1Size(S(24), S(24));
    list->SetAttribute(u"tip_button1", u"暂停|继续");

    const UINT line = DT_VCENTER | DT_SINGLELINE;
    list->AddColumn(u"  文件名", S(300), UILISTCOL_NORMAL, line);
    list->AddColumn(u"  大小", S(112), UILISTCOL_NORMAL, line);
    list->AddColumn(u"  进度", S(150), UILISTCOL_PROGRESS, line);
    list->AddColumn(u"  操作", S(60), UILISTCOL_BUTTON1, line | DT_CENTER);
    // The other three columns take 112 + 150 + 60 = 322 of the list's 676 at scale 1.0, so at most
    // 354 is left for this one.
    list->GetHeader()->GetColumn(0)->SetAutoFit(true);
    list->ShowHeader(true);

    struct Transfer {
        const WCHAR* name;
        const WCHAR* size;
        const char* icon;
        int percent;
        bool paused;
    };
    const Transfer rows[] = {
        {u"2026 年度预算（终稿）.xlsx", u"860 KB", "sync_stateinfo\\uploadding.png", 72, false},
        {u"产品发布会.pptx", u"18.2 MB", "sync_stateinfo\\download.png", 35, false},
        {u"设计稿/首页改版 v3.sketch", u"126.4 MB", "sync_stateinfo\\download.png", 8, true},
        {u"合同扫描件.pdf", u"3.1 MB", "sync_stateinfo\\error.png", 54, false},
        {u"会议纪要.md", u"12 KB", "sync_stateinfo\\uploadding.png", 100, false},
        {u"客户资料/联系人.csv", u"240 KB", "sync_stateinfo\\uploadding.png", 0, true},
        {u"照片备份/IMG_2041.HEIC", u"2.8 MB", "sync_stateinfo\\download.png", 91, false},
        {u"项目计划.docx", u"2.4 MB", "sync_stateinfo\\uploadding.png", 17, false},
    };
    // The 8 has to follow the length of rows, and i is also the row's number, which the lookups by
    // index rely on.
    for (int i = 0; i < 8; ++i) {
        list->AddTextItem(i, rows[i].name);
        list->SetSubItemText(i, 1, rows[i].size);
        list->SetItemProgress(i, rows[i].percent);
        list->SetItemIcon(i, Skin(rows[i].icon));
        auto* row = static_cast<CUIListTextElement*>(list->GetItemByIndex(i));
        // Column 3 is the button column. Its checked state picks the second half of the tip, so a
        // paused row offers to continue.
        row->SetSubItemChecked(3, rows[i].paused);
        if (i == 3) row->SetSubItemState(3, UISTATE_DISABLED);  // failed: no pause
    }

    // Below it, a list of spaces with check boxes in the plainer rows: no header, a hairline
    // under each row, a mark at the end of the selected one, a disabled row.
    auto* spaces = new CUIList;
    root->Add(spaces);
    spaces->SetPos(UIRect(S(12), S(380), S(352), size.cy - S(12)));
    spaces->SetItemHeight(S(44));
    spaces->SetItemLeftMargin(S(36));
    spaces->SetItemStateFonts(text, text, text, Font(RGB(0xc2, 0xc6, 0xcc)));
    spaces->SetCheckBoxImage(Skin("setting\\checkbox.png", 8));
    spaces->SetItemStatusImage(Skin("list_status_bg.png", 8));
    spaces->SetScrollBarImage(Skin("list_scroll_v.png", 24));
    spaces->AddColumn(u"space", S(340), UILISTCOL_NORMAL, line);
    spaces->ShowHeader(false);
    const WCHAR* names[] = {u"个人空间", u"市场部共享空间", u"研发中心", u"项目归档（只读）"};
    for (int i = 0; i < 4; ++i) {
        spaces->AddTextItem(i, names[i], true);
        auto* row = static_cast<CUIListTextElement*>(spaces->GetItemByIndex(i));
        // Row 1 alone is unchecked; the selected row 2 and the disabled row 3 are drawn with their
        // boxes checked.
        row->SetChecked(i != 1);
        row->SetIcon(Skin("menu\\menu_check.png"));
    }
    spaces->GetItemByIndex(3)->SetEnabled(false);
    // Comes before SelectItem, because a selection otherwise moves the focus to its list.
    spaces->SetFocusOnSelect(false);
    spaces->SelectItem(2);
    (void)muted;

    TestHost host;
    ASSERT_NE(host.Create(nullptr, u"transfers", WS_POPUP, 0, 0, 0, size.cx, size.cy), nullptr);
    host.manager.AttachRoot(root);
    host.ShowWindow();
    Pump();
    ASSERT_EQ(list->GetHeader()->GetPos().GetHeight(), S(32));
    EXPECT_GT(list->GetColumnWidth(0), S(300) - S(40)) << "the name column takes the free width";
    list->SelectItem(1);
    // The mouse over row 4's button: the row is hot and the button shows its hot frame.
    CUIListTextElement* hot = static_cast<CUIListTextElement*>(list->GetItemByIndex(4));
    Pump();
    // The key rectangle is filled in by painting, so it is read only after the Pump; an empty one
    // would send the mouse to the wrong spot, hence the check that follows.
    const UIRect key = hot->GetSubItemKeyRect(3);
    ASSERT_GT(key.GetWidth(), 0);
    // The window stands at (0, 0), so window coordinates serve as screen coordinates here.
    drv::Move(key.left + key.GetWidth() / 2, key.top + key.GetHeight() / 2);
    Pump();
    EXPECT_EQ(hot->GetHotWord(), UISTATE_HOT);
    EXPECT_EQ(hot->GetSubItemState(3) & UISTATE_HOT, UISTATE_HOT);
    ASSERT_NE(list->GetScrollBar(), nullptr) << "eight rows of 48 do not fit";
    EXPECT_EQ(hot->GetToolTip(), CStdString(u"暂停"));
    auto* paused = static_cast<CUIListTextElement*>(list->GetItemByIndex(2));
    // The tip depends on the cell under the mouse, so the mouse has to visit the paused row's
    // button to get the second half.
    drv::Move(paused->GetSubItemKeyRect(3).left + 2, paused->GetSubItemKeyRect(3).top + 2);
    EXPECT_EQ(paused->GetToolTip(), CStdString(u"继续"));
    // Back to row 4 before the picture, which would otherwise show row 2 as the hot one.
    drv::Move(key.left + key.GetWidth() / 2, key.top + key.GetHeight() / 2);
    Pump();
    EXPECT_TRUE(vesk::gdi::Screenshot(host, Shot("ui_controls_lists")));
    host.manager.AttachRoot(nullptr);
}

// Dots per inch: 96 is scale 1.0, 144 is 1.5 and 192 is 2.0.
INSTANTIATE_TEST_SUITE_P(Scales, ListGallery, ::testing::Values(96u, 144u, 192u));

}  // namespace
