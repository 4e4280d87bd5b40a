// The disk list's grid: cells of the width shared by the columns, rows as high as their
// first-column item, only visible disk items placed, the scroll bar narrowing the grid when
// the rows do not fit; the disk item's capacity text; the file list as a list.
#include <gtest/gtest.h>

#include "platform/text/text.h"
#include "platform/threads/sync.h"
#include "ui/controls/ui_disk_list.h"
#include "ui/controls/ui_file_list.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"
#include "ui/core/ui_scrollbar.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// Lays out a real disk list inside a 400 by 400 host window and compares item rectangles, content
// height and scroll position with numbers worked out by hand. Each layout test adds its items
// first and then calls SetPos() on the list, since that is the call that places them. The fixture
// owns the session and the host, and its pointers to root and list are for use while the tree is
// attached.
class DiskLists : public ::testing::Test {
protected:
    void SetUp() override {
        // At 96 DPI one design unit is one pixel, so the expected rectangles can be written as
        // plain numbers.
        ASSERT_TRUE(SetTestDpi(96));
        SetUIThreadId(GetCurrentThreadId());
        root = new TestContainer();
        ASSERT_NE(host.Create(nullptr, u"disks", WS_POPUP | WS_VISIBLE, 0, 0, 0, 400, 400), nullptr);
        host.manager.AttachRoot(root);
        root->SetPos(R(0, 0, 400, 400));
        list = new CUIDiskList;
        root->Add(list);
        Pump();
    }
    void TearDown() override { host.manager.AttachRoot(nullptr); }
    // The height goes in before the item joins the list, as it decides the row's height. The
    // returned pointer is for reading the position later.
    CUIDiskListElement* Disk(int height) {
        auto* disk = new CUIDiskListElement;
        disk->SetHeight(height);
        list->Add(disk);
        return disk;
    }

    // Declared before the host so that it is constructed first and destroyed last.
    drv::HeadlessSession session;
    TestHost host;
    TestContainer* root = nullptr;
    CUIDiskList* list = nullptr;
};

TEST_F(DiskLists, FiveDisksFillThreeRowsOfTwoCells) {
    std::vector<CUIDiskListElement*> disks;
    for (int i = 0; i < 5; ++i) disks.push_back(Disk(i == 2 ? 40 : 50));
    list->SetPos(R(10, 20, 210, 320));
    EXPECT_EQ(list->GetScrollBar(), nullptr);
    // The list is 200 wide, so a cell is 100, and each item is inset by 5 on every side. Row one
    // starts at 20 and is 50 high: the item runs from 25 to 65. Row two starts at 70, where the 40
    // high item ends at 105 and its neighbour at 115. Row three starts at 120, after the 50 high
    // neighbour.
    const UIRect want[] = {R(15, 25, 105, 65), R(115, 25, 205, 65), R(15, 75, 105, 105), R(115, 75, 205, 115),
                           R(15, 125, 105, 165)};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(disks[i]->GetPos(), want[i]) << i;
    // The next row starts below the last-column item; the content counts the first-column
    // items, the lone fifth included.
    EXPECT_EQ(list->GetContentHeight(), 50 + 40 + 50);
    // Hidden disks and children of other classes are not placed.
    disks[1]->SetVisible(false);
    auto* other = new TestControl;
    list->Add(other);
    other->SetPos(R(1, 2, 3, 4));
    // The same rectangle again makes the list lay out anew after the changes above.
    list->SetPos(R(10, 20, 210, 320));
    // With disk 1 hidden, disk 2 moves up into the second cell of the first row and keeps its own
    // height: 40 less two insets gives 25 to 55.
    EXPECT_EQ(disks[2]->GetPos(), R(115, 25, 205, 55));
    EXPECT_EQ(other->GetPos(), R(1, 2, 3, 4));
    // The first column now holds disks 0 and 3, both 50 high; disk 2 with its 40 no longer counts.
    EXPECT_EQ(list->GetContentHeight(), 50 + 50);
}

TEST_F(DiskLists, AListWithoutDisksLaysOutNothing) {
    auto* a = new TestControl;
    auto* b = new TestControl;
    list->Add(a);
    list->Add(b);
    a->SetPos(R(0, 0, 10, 10));
    b->SetPos(R(20, 20, 30, 30));
    list->SetPos(R(0, 0, 200, 100));
    EXPECT_EQ(list->GetContentHeight(), 0);
    EXPECT_EQ(a->GetPos(), R(0, 0, 10, 10));
    EXPECT_EQ(b->GetPos(), R(20, 20, 30, 30));
}

TEST_F(DiskLists, RowsThatDoNotFitBringTheScrollBarAndNarrowTheGrid) {
    std::vector<CUIDiskListElement*> disks;
    for (int i = 0; i < 8; ++i) disks.push_back(Disk(60));
    GpBitmap* image = SkinImage("list_scroll_v.png");
    ASSERT_NE(image, nullptr);
    // Set before the layout, because the width of the bar comes from this image and is taken off
    // the grid.
    list->SetScrollBarImage(image);
    list->SetPos(R(0, 0, 200, 150));
    ASSERT_NE(list->GetScrollBar(), nullptr);
    const int bar = list->GetScrollBar()->GetPartSize().cx;
    ASSERT_GT(bar, 0);
    // Eight items make four rows of 60, or 240 in a height of 150. One more pixel than the bar is
    // taken off before halving, and the division drops the remainder: a bar of 10 would give (200
    // - 10 - 1) / 2 = 94, placing disk 1 from 99 to 183.
    const int cell = (200 - bar - 1) / 2;
    EXPECT_EQ(disks[1]->GetPos().left, cell + 5);
    EXPECT_EQ(disks[1]->GetPos().right, 2 * cell - 5);
    EXPECT_EQ(list->GetContentHeight(), 4 * 60);
    list->SetScrollPos(30);
    EXPECT_EQ(disks[0]->GetPos().top, 5 - list->GetScrollPos());
    // The tree is detached and the messages are pumped before the image is disposed, so that no
    // control still draws with it.
    host.manager.AttachRoot(nullptr);
    Pump();
    GdipDisposeImage(image);
}

TEST_F(DiskLists, ClassNamesInterfacesAndTheCapacityText) {
    EXPECT_STREQ(WideToUtf8(list->GetClassName()).c_str(), "UIDiskList");
    EXPECT_EQ(list->GetControlFlags(), UIFLAG_TABSTOP);
    EXPECT_NE(list->GetInterfaceByName(u"ListOwner"), nullptr);
    EXPECT_FALSE(list->IsListStyle());
    CUIFileList files;
    EXPECT_STREQ(WideToUtf8(files.GetClassName()).c_str(), "UIFileList");
    EXPECT_NE(files.GetInterfaceByName(u"List"), nullptr);
    CUIDiskListElement disk;
    EXPECT_EQ(disk.GetCapacityText(), CStdString(u""));
    disk.SetCapacity(120'000'000'000ull, 512'000'000'000ull);
    // Units are powers of 1000, not 1024: 120'000'000'000 bytes read as 120 GB.
    EXPECT_EQ(disk.GetCapacityText(), CStdString(u"已用 120 GB / 共 512 GB"));
    disk.SetCapacity(3'000'000'000'000ull, 1'500'000'000'000ull);
    EXPECT_EQ(disk.GetUsed(), disk.GetTotal()) << "never more used than there is";
    EXPECT_EQ(disk.GetCapacityText(), CStdString(u"已用 1.5 TB / 共 1.5 TB"));
}

}  // namespace
