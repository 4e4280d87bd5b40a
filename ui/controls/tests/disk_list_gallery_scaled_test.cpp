// The disk list with the skin's images at 1.0, 1.5 and 2.0 (gallery/ui_controls_disks_<scale>x.png),
// one scale per process: five drives in a grid of two columns, one of them hot, and a file
// list with its header below.
#include <gtest/gtest.h>

#include "platform/gdi/compositor.h"
#include "ui/controls/tests/gallery_fixture.h"
#include "ui/controls/ui_disk_list.h"
#include "ui/controls/ui_file_list.h"
#include "ui/controls/ui_list_text.h"
#include "ui/core/ui_layout.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// Builds a tree of controls by hand, shows it in a popup window, and checks layout and hover
// before saving a screenshot. Positions go through S() and font sizes through CUIDpiScale, so one
// set of design numbers serves each DPI the suite runs with. The controls are created, filled and
// positioned before the window exists; attaching the root and pumping messages then brings them to
// the screen. The root is detached at the end, while the host is still alive.
UIFontInfo Font(int size, COLORREF colour, bool bold = false) {
    UIFontInfo f;
    f.nSize = CUIDpiScale::GetInstance().ScaleFontSize(size);
    f.crColor = colour;
    f.bBold = bold;
    return f;
}

class DiskGallery : public GalleryTest {
protected:
    // An image the skin does not have yields an empty draw info instead of a null bitmap passed on
    // to DrawInfo(). The border is one design size for all four edges and is scaled here, so
    // callers pass unscaled numbers.
    UIImageDrawInfo Image(const char* key, int frames, int border = 0) {
        GpBitmap* b = Skin(key);
        if (!b) return UIImageDrawInfo();
        UIImageDrawInfo info = DrawInfo(b, frames);
        info.nStyleLeft = info.nStyleTop = info.nStyleRight = info.nStyleBottom = S(border);
        return info;
    }
};

TEST_P(DiskGallery, DrivesInAGridAndAFileList) {
    auto* root = new CUIDialogLayout;
    tagTUIColorInfo bk;
    bk.crColor = RGB(0xF7, 0xF8, 0xFA);
    root->SetColorInfo(u"bkcolor", bk);
    auto* heading = new GalleryCaption(u"选择要同步的磁盘", RGB(0x1F, 0x23, 0x29), 14, true);
    root->Add(heading);
    heading->SetPos(UIRect(S(20), S(12), S(500), S(40)));

    auto* disks = new CUIDiskList;
    root->Add(disks);
    const UIImageDrawInfo card = Image("controls\\disk_item_bg.png", 2, 8);
    const UIImageDrawInfo drive = Image("controls\\disk_drive.png", 1);
    // Not const like the two above: the left and right edges get a margin of 2 while top and
    // bottom keep the 0 from Image().
    UIImageDrawInfo bar = Image("progressbar.png", 2);
    bar.nStyleLeft = bar.nStyleRight = S(2);
    struct Drive {
        const WCHAR* name;
        double usedGb, totalGb;
    } drives[] = {{u"系统 (/)", 86, 256},
                  {u"数据 (/data)", 1410, 2000},
                  {u"备份 (/mnt/backup)", 3600, 4000},
                  {u"移动硬盘 (/media/usb)", 12.5, 64},
                  {u"网络共享 (/mnt/nas)", 640, 8000}};
    std::vector<CUIDiskListElement*> items;
    // The list is given each item, and the plain pointers are kept beside it for the position and
    // hover checks. They are used only while the tree is still attached.
    for (const Drive& d : drives) {
        auto* item = new CUIDiskListElement;
        item->SetHeight(S(64));
        item->SetBackground(card);
        item->SetIcon(drive);
        item->SetUsageBar(bar);
        item->SetFonts(Font(13, RGB(0x1F, 0x23, 0x29)), Font(11, RGB(0x8F, 0x95, 0x9E)));
        item->SetText(d.name);
        // Capacities count decimal gigabytes, so 12.5 becomes 12'500'000'000 bytes; the table
        // holds doubles to keep that half.
        item->SetCapacity(static_cast<uint64_t>(d.usedGb * 1e9), static_cast<uint64_t>(d.totalGb * 1e9));
        disks->Add(item);
        items.push_back(item);
    }
    // Five items in two columns make three rows of 64, or 192, and the extra 10 keeps them clear
    // of the height at which a scroll bar would appear.
    disks->SetPos(UIRect(S(15), S(44), S(505), S(44 + 3 * 64 + 10)));

    auto* files = new CUIFileList;
    root->Add(files);
    files->SetPos(UIRect(S(20), S(268), S(500), S(400)));
    files->SetItemHeight(S(32));
    const UIFontInfo text = Font(12, RGB(0x1F, 0x23, 0x29));
    files->SetItemStateFonts(text, text, text, Font(12, RGB(0xC2, 0xC6, 0xCC)));
    files->SetColumnTextColor(1, RGB(0x8F, 0x95, 0x9E));
    files->SetColumnTextColor(2, RGB(0x8F, 0x95, 0x9E));
    files->SetItemStatusImage(Image("list_status_bg.png", 8));
    UIImageDrawInfo header = Image("list_header_bg.png", 3, 2);
    files->SetHeaderImage(header);
    const UINT line = DT_VCENTER | DT_SINGLELINE;
    // The widths 260 + 100 + 120 add up to 480, the width of the list from 20 to 500.
    files->AddColumn(u"  名称", S(260), UILISTCOL_NORMAL, line);
    files->AddColumn(u"  大小", S(100), UILISTCOL_NORMAL, line);
    files->AddColumn(u"  修改时间", S(120), UILISTCOL_NORMAL, line);
    files->ShowHeader(true);
    const WCHAR* const rows[][3] = {{u"  项目计划.docx", u"  2.4 MB", u"  今天 09:12"},
                                    {u"  产品发布会.pptx", u"  18.2 MB", u"  昨天 17:40"},
                                    {u"  照片备份", u"  —", u"  12月3日"}};
    for (int i = 0; i < 3; ++i) {
        // Adds the row with the text of column 0; columns 1 and 2 are then filled by the row's
        // index, so the row has to come first.
        files->AddTextItem(i, rows[i][0]);
        files->SetSubItemText(i, 1, rows[i][1]);
        files->SetSubItemText(i, 2, rows[i][2]);
    }
    files->SelectItem(0);

    const UISize size = CUIDpiScale::GetInstance().ScaleSize(520, 412);
    TestHost host;
    // The popup sits at the screen's origin, which lets the item positions below serve directly as
    // mouse coordinates.
    ASSERT_NE(host.Create(nullptr, u"disks", WS_POPUP, 0, 0, 0, size.cx, size.cy), nullptr);
    host.manager.AttachRoot(root);
    host.ShowWindow();
    Pump();
    EXPECT_EQ(disks->GetScrollBar(), nullptr);
    // The fifth item opens the third row, so it lies two row heights below the first.
    EXPECT_EQ(items[4]->GetPos().top, items[0]->GetPos().top + 2 * S(64));
    const UIRect hot = items[1]->GetPos();
    drv::Move(hot.left + S(20), hot.top + S(20));
    Pump();
    EXPECT_TRUE(items[1]->IsHot());
    EXPECT_TRUE(vesk::gdi::Screenshot(host, ScaledFile("ui_controls_disks")));
    host.manager.AttachRoot(nullptr);
}

// 96 DPI is scale 1.0, 144 is 1.5 and 192 is 2.0; the 520 wide window becomes 780 and 1040 pixels
// wide.
INSTANTIATE_TEST_SUITE_P(Scales, DiskGallery, ::testing::Values(96u, 144u, 192u));

}  // namespace
