// Page sheets: tab geometry for fitted, shared and fixed widths on the three sheets, the
// frames each tab is drawn with, where the box and pages go, page selection and its
// notifications by code, mouse and Alt+Page Up/Down, removing pages, skin attributes and
// the page's creation helpers.
#include <gtest/gtest.h>

#include "platform/text/text.h"
#include "platform/threads/sync.h"
#include "ui/controls/ui_button.h"
#include "ui/controls/ui_edit.h"
#include "ui/controls/ui_image.h"
#include "ui/controls/ui_label.h"
#include "ui/controls/ui_list.h"
#include "ui/controls/ui_page_sheet.h"
#include "ui/controls/ui_progress.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// Opaque ARGB colours indexed by frame number, so a pixel read back from a painted tab tells which
// frame was drawn.
constexpr uint32_t kFrameColours[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFF808080u};

// Each test gets its own session, a 600 x 400 host window and a root container filling it. Tests
// that need focus, mouse or notifications put their sheet under the root through AddSheet; the
// geometry and drawing tests use free-standing sheets painted straight to a canvas.
class PageSheets : public ::testing::Test {
protected:
    void SetUp() override {
        // At 96 DPI the sizes in the tests are plain pixels. Setting it for each test also undoes
        // a scale left behind by one that stopped early.
        ASSERT_TRUE(SetTestDpi(96));
        Log().Clear();
        SetUIThreadId(GetCurrentThreadId());
        root = new TestContainer();
        ASSERT_NE(host.Create(nullptr, u"sheets", WS_POPUP | WS_VISIBLE, 0, 0, 0, 600, 400), nullptr);
        host.manager.AttachRoot(root);
        root->SetPos(R(0, 0, 600, 400));
        Pump();
    }
    // The root is detached first, so the bitmaps are disposed of once its controls are no longer
    // attached to the manager.
    void TearDown() override {
        host.manager.AttachRoot(nullptr);
        for (GpBitmap* b : bitmaps) GdipDisposeImage(b);
    }
    // Solid frames of 10 x `h` in the colours above, in one row.
    UIImageDrawInfo Strip(int frames, int h = 10) {
        // Column x belongs to frame x / 10: three frames make 30 columns, and x = 29 gives frame
        // 2. More than four frames would read past the colour table.
        GpBitmap* b = MakeBitmap(frames * 10, h, [](int x, int) { return kFrameColours[x / 10]; });
        // The returned draw info is used after this function ends, so the fixture holds the bitmap
        // until TearDown.
        bitmaps.push_back(b);
        return DrawInfo(b, frames);
    }
    // T picks the sheet class. At most five pages can be asked for, one for each caption, and page
    // i gets the id 100 + i.
    template <class T = CUIPageSheet>
    T* AddSheet(const UIRect& rc, int pages) {
        auto* sheet = new T;
        // The sheet joins the root before it has pages, so gaining a manager selects nothing and
        // the current index stays -1 until a test selects a page.
        root->Add(sheet);
        sheet->SetPos(rc);
        static const WCHAR* const kCaptions[] = {u"常规", u"帐号与安全", u"网络", u"高级设置", u"关于"};
        for (int i = 0; i < pages; ++i) EXPECT_NE(sheet->AddPage(100 + i, kCaptions[i]), nullptr);
        return sheet;
    }
    // Reduces the log to the click and selection notes the host got from one sender, in the order
    // they came. The log accumulates, so clear it just before the action under test.
    static std::vector<int> Sent(CUIControl* sender) {
        std::vector<int> out;
        for (const auto& [who, n] : Log().notes)
            if (who == "host" && n.pSender == sender &&
                (n.Type == UINOTIFY_CLICK || n.Type == UINOTIFY_SELECTCHANGED))
                out.push_back(n.Type);
        return out;
    }
    // Visibility of the pages in index order; with a page selected, one entry is expected to be
    // true.
    static std::vector<bool> Shown(CUIPageSheet* sheet) {
        std::vector<bool> out;
        for (int i = 0; i < sheet->GetCount(); ++i) out.push_back(sheet->GetItemAt(i)->IsVisible());
        return out;
    }
    // Alt stays down around the key, so the sheet sees the key with the modifier held. The pump
    // handles the input before the caller looks at the selection.
    static void AltKey(int vk) {
        drv::KeyDown(VK_MENU);
        drv::Key(vk);
        drv::KeyUp(VK_MENU);
        Pump();
    }

    // Members are built in this order and destroyed in reverse, so the session is there before the
    // host window and outlives it.
    drv::HeadlessSession session;
    TestHost host;
    TestContainer* root = nullptr;
    std::vector<GpBitmap*> bitmaps;
};

// Padding and left offset come on top of the shared width, not out of it. In the plain shared case
// a tab is 96 + 10 = 106 wide, the tabs start at 12, 120, 228 and 336, and the last ends at 442,
// beyond the strip's end at 392.
TEST_F(PageSheets, TabsFitTheirCaptionShareTheStripOrTakeAFixedWidth) {
    // Sheet at (0, 0, 400, 300): inset 8, so the strip runs from 8 to 392 (384 wide).
    struct Case {
        const char* what;
        bool syncDetails;
        int width;
        int wantWidth;  // before the padding; 0: the caption's own width
    } cases[] = {
        {"plain, shared", false, kPageTabShareStrip, 384 / 4},
        {"sync details, shared less the gaps", true, kPageTabShareStrip, (384 - 3 * 2) / 4},
        {"fixed", false, 70, 70},
        {"sync details, fixed", true, 70, 70},
        {"fitted", false, kPageTabFitCaption, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CUIPageSheet> sheet(c.syncDetails ? new CUIPageSheetForSyncDetailedInfo
                                                          : new CUIPageSheet);
        sheet->SetPos(R(0, 0, 400, 300));
        // One long caption among equal short ones: fitted tabs must differ for page 1 and match
        // for pages 0 and 2.
        for (int i = 0; i < 4; ++i) sheet->AddPage(i, i == 1 ? u"帐号与安全设置" : u"网络");
        // A height of -1 leaves the default, which the expected bottom of 26 relies on.
        sheet->SetButtonSize(c.width, -1);
        sheet->SetLeftOffset(4);
        sheet->SetButtonBkPadding(10);
        EXPECT_EQ(sheet->GetTabCount(), 0) << "no tabs before the first paint";
        PixelCanvas canvas(400, 300);
        // Painting is what works out the tab rectangles, so they can be read from here on.
        sheet->Paint(canvas.dc(), R(0, 0, 400, 300));
        ASSERT_EQ(sheet->GetTabCount(), 4);
        for (int i = 0; i < 4; ++i) {
            const UIRect tab = sheet->GetTabRect(i);
            EXPECT_EQ(tab.top, 0);
            EXPECT_EQ(tab.bottom, 25 + 1) << "25 high less nothing, reaching 1 into the box";
            if (c.wantWidth) EXPECT_EQ(tab.GetWidth(), c.wantWidth + 10) << i;
            if (i == 0)
                EXPECT_EQ(tab.left, 8 + 4);
            else
                EXPECT_EQ(tab.left, sheet->GetTabRect(i - 1).right + 2) << "the button space between tabs";
        }
        if (!c.wantWidth) {
            // The long caption has five more characters than the short one, so together they must
            // add over 40 pixels.
            EXPECT_GT(sheet->GetTabRect(1).GetWidth(), sheet->GetTabRect(0).GetWidth() + 40);
            EXPECT_EQ(sheet->GetTabRect(0).GetWidth(), sheet->GetTabRect(2).GetWidth());
            // Beyond the padding of 10, the two characters must take more than 20 pixels.
            EXPECT_GT(sheet->GetTabRect(0).GetWidth(), 10 + 20);
        }
    }
}

// Frame 0 is normal, 2 pushed and 3 disabled. The current tab stays pushed even on a disabled
// sheet. With three frames there is no frame 3, so the vertical sheet's disabled tabs fall back to
// the last one, frame 2.
TEST_F(PageSheets, EachTabIsDrawnWithTheFrameOfItsState) {
    // The current tab pushed, others normal (disabled on a disabled sheet); the first tab
    // from the first-tab image when one is given. The vertical sheet keeps its frame
    // within the strip.
    struct Case {
        const char* what;
        int kind;  // 0 plain, 1 sync details, 2 vertical
        int frames;
        bool disabled;
        bool firstTab;
        // Expected colour of each tab; the alpha byte is masked off when it is compared with the
        // canvas.
        uint32_t want[3];
    } cases[] = {
        {"plain", 0, 4, false, false, {kFrameColours[2], kFrameColours[0], kFrameColours[0]}},
        {"plain, disabled", 0, 4, true, false, {kFrameColours[2], kFrameColours[3], kFrameColours[3]}},
        {"plain, first tab image", 0, 4, false, true, {0xFF112233u, kFrameColours[0], kFrameColours[0]}},
        {"sync details", 1, 3, false, true, {0xFF112233u, kFrameColours[0], kFrameColours[0]}},
        {"vertical, disabled, 3 frames",
         2,
         3,
         true,
         false,
         {kFrameColours[2], kFrameColours[2], kFrameColours[2]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CUIPageSheet> sheet(
            c.kind == 0   ? new CUIPageSheet
            : c.kind == 1 ? static_cast<CUIPageSheet*>(new CUIPageSheetForSyncDetailedInfo)
                          : new CUIPageSheetV);
        sheet->SetPos(R(0, 0, 400, 300));
        for (int i = 0; i < 3; ++i) sheet->AddPage(i, u"");
        sheet->SetButtonSize(90, 30);
        // A sheet without a manager selects nothing by itself, and the pushed frame expected on
        // tab 0 depends on this selection.
        ASSERT_TRUE(sheet->SelectItem(0));
        // All four frames share one colour, so this shows that the first-tab image was used, not
        // which of its frames.
        GpBitmap* first = MakeBitmap(40, 10, [](int, int) { return 0xFF112233u; });
        bitmaps.push_back(first);
        const UIImageDrawInfo firstInfo = DrawInfo(first, 4);
        sheet->SetButtonImages(Strip(c.frames), c.firstTab ? &firstInfo : nullptr);
        sheet->SetEnabled(!c.disabled);
        PixelCanvas canvas(400, 300);
        sheet->Paint(canvas.dc(), R(0, 0, 400, 300));
        ASSERT_EQ(sheet->GetTabCount(), 3);
        for (int i = 0; i < 3; ++i) {
            const UIRect tab = sheet->GetTabRect(i);
            // Sampled three pixels in from the tab's corner, clear of its outer edge.
            EXPECT_EQ(canvas.rgb(tab.left + 3, tab.top + 3), c.want[i] & 0xFFFFFF) << "tab " << i;
        }
    }
}

// The page is the box inset by 8 on each side: a box of (0, 25, 400, 300) gives (8, 33, 392, 292).
// With a 40 high image the box starts at 39, since the tabs reach one pixel into it; hidden
// buttons have no such overlap, so a height of 30 puts it at 30.
TEST_F(PageSheets, TheBoxAndThePagesLieBelowOrBesideTheTabs) {
    struct Case {
        const char* what;
        bool vertical;
        bool show;
        int buttonHeight;
        int imageHeight;  // 0: no button image
        UIRect box, page;
    } cases[] = {
        {"default height", false, true, -1, 0, R(0, 25, 400, 300), R(8, 33, 392, 292)},
        {"image height less the overlap", false, true, -1, 40, R(0, 39, 400, 300), R(8, 47, 392, 292)},
        {"hidden buttons keep the button height", false, false, 30, 40, R(0, 30, 400, 300),
         R(8, 38, 392, 292)},
        {"hidden buttons, default height", false, false, -1, 40, R(0, 25, 400, 300), R(8, 33, 392, 292)},
        {"vertical, default width", true, true, -1, 0, R(26, 0, 400, 300), R(34, 8, 392, 292)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CUIPageSheet> sheet(c.vertical ? new CUIPageSheetV : new CUIPageSheet);
        CUIPageOption* page = sheet->AddPage(7, u"常规");
        sheet->SetButtonSize(-1, c.buttonHeight);
        if (c.imageHeight) sheet->SetButtonImages(Strip(3, c.imageHeight), nullptr);
        sheet->ShowButtons(c.show);
        // Positioned last, so the rectangles are read after the size, image and visibility that
        // shape them have been set.
        sheet->SetPos(R(0, 0, 400, 300));
        EXPECT_EQ(sheet->GetBoxRect(), c.box);
        EXPECT_EQ(sheet->GetPageRect(), c.page);
        // The page is placed although nothing has selected it.
        EXPECT_EQ(page->GetPos(), c.page);
    }
    CUIPageSheetV vertical;
    vertical.SetButtonSize(120, 36);
    // Away from the origin, to show that the rectangles share the sheet's coordinates: the box
    // starts at 10 + 121 = 131 and the page 8 further in, at 139.
    vertical.SetPos(R(10, 20, 500, 400));
    EXPECT_EQ(vertical.GetBoxRect(), R(131, 20, 500, 400));
    EXPECT_EQ(vertical.GetPageRect(), R(10 + 8 + 121, 28, 492, 392));
}

TEST_F(PageSheets, SelectingAnotherPageSendsZeroThenSixteenAndTheCurrentNothing) {
    auto* sheet = AddSheet(R(10, 10, 590, 390), 3);
    Pump();
    EXPECT_EQ(sheet->GetCurSel(), -1) << "pages added to a managed sheet wait to be selected";
    EXPECT_EQ(Shown(sheet), (std::vector<bool>{false, false, false}));
    Log().Clear();
    EXPECT_TRUE(sheet->SelectItem(1));
    EXPECT_EQ(Sent(sheet), (std::vector<int>{UINOTIFY_CLICK, UINOTIFY_SELECTCHANGED}));
    EXPECT_EQ(Shown(sheet), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(sheet->GetCurPageId(), 101);
    Log().Clear();
    // Selecting the current page counts as success, yet sends nothing.
    EXPECT_TRUE(sheet->SelectItem(1));
    EXPECT_TRUE(Sent(sheet).empty()) << "the current page";
    // Outside the pages, a disabled page, an unknown id: false and no change.
    sheet->GetItemAt(2)->SetEnabled(false);
    // Index -1 and 3 lie outside the three pages, and 2 is the page just disabled. The log is not
    // cleared again until the end of these attempts, so one check covers them all.
    for (int index : {-1, 3, 2}) EXPECT_FALSE(sheet->SelectItem(index)) << index;
    EXPECT_FALSE(sheet->SelectPageById(555));
    EXPECT_TRUE(Sent(sheet).empty());
    EXPECT_EQ(sheet->GetCurSel(), 1);
    EXPECT_TRUE(sheet->SelectPageById(100));
    EXPECT_EQ(sheet->GetCurSel(), 0);
    EXPECT_EQ(Shown(sheet), (std::vector<bool>{true, false, false}));
    // As a list owner: no checks, events reach the sheet's own handling.
    IUIListOwner* owner = sheet;
    EXPECT_FALSE(owner->SetItemChecked(0, true));
    EXPECT_FALSE(owner->IsItemChecked(0));
    EXPECT_EQ(owner->GetCurSel(), 0);
}

// The reverse order of AddSheet: the pages are there before the sheet joins the root, so page 0
// becomes current as it does.
TEST_F(PageSheets, TheFirstPageIsSelectedWhenTheSheetGetsItsManager) {
    auto* sheet = new CUIPageSheet;
    sheet->AddPage(1, u"正在同步");
    sheet->AddPage(2, u"同步完成");
    EXPECT_EQ(sheet->GetCurSel(), -1);
    root->Add(sheet);
    EXPECT_EQ(sheet->GetCurSel(), 0);
    EXPECT_EQ(Shown(sheet), (std::vector<bool>{true, false}));
}

TEST_F(PageSheets, ClickingATabSelectsItOnceTheTabsHaveBeenPainted) {
    auto* sheet = AddSheet(R(10, 10, 590, 390), 3);
    sheet->SetButtonSize(100, 30);
    sheet->SelectItem(0);
    // Before any paint there is nothing to hit.
    UIEvent down;
    down.Type = UIEVENT_BUTTONDOWN;
    // This comes to (176, 20), 10 below the sheet's top and so inside the 30 high strip. Only the
    // lack of tab rectangles keeps the press from counting.
    down.ptMouse = POINT{10 + 8 + 6 + 130 + 2 + 20, 20};
    sheet->HandleEvent(down);
    EXPECT_EQ(sheet->GetCurSel(), 0);
    // Lets the sheet paint, which gives it the rectangles used below.
    Pump();
    ASSERT_EQ(sheet->GetTabCount(), 3);
    Log().Clear();
    const UIRect third = sheet->GetTabRect(2);
    drv::Click(third.left + 5, third.top + 5);
    Pump();
    EXPECT_EQ(sheet->GetCurSel(), 2);
    EXPECT_EQ(Sent(sheet), (std::vector<int>{UINOTIFY_CLICK, UINOTIFY_SELECTCHANGED}));
    // Between the tabs and below them: nothing.
    Log().Clear();
    // A second between clicks keeps two of them from pairing into a double-click.
    drv::AdvanceClock(1000);
    // One pixel left of the third tab falls in the 2 pixel gap after the second.
    drv::Click(third.left - 1, third.top + 5);
    drv::AdvanceClock(1000);
    drv::Click(third.left + 5, third.bottom + 40);
    Pump();
    EXPECT_EQ(sheet->GetCurSel(), 2);
    EXPECT_TRUE(Sent(sheet).empty());
    // A disabled sheet ignores the press.
    sheet->SetEnabled(false);
    drv::AdvanceClock(1000);
    const UIRect first = sheet->GetTabRect(0);
    drv::Click(first.left + 5, first.top + 5);
    Pump();
    EXPECT_EQ(sheet->GetCurSel(), 2);
}

TEST_F(PageSheets, AltPageUpAndDownStepThroughThePagesAndStopAtTheEnds) {
    auto* sheet = AddSheet(R(10, 10, 590, 390), 3);
    sheet->SelectItem(0);
    // The keys go to the focused control, so without focus the sheet would see none of them.
    host.manager.SetFocus(sheet);
    Pump();
    ASSERT_EQ(host.manager.GetFocus(), sheet);
    AltKey(VK_NEXT);
    AltKey(VK_NEXT);
    EXPECT_EQ(sheet->GetCurSel(), 2);
    Log().Clear();
    AltKey(VK_NEXT);
    EXPECT_EQ(sheet->GetCurSel(), 2) << "past the last page";
    EXPECT_TRUE(Sent(sheet).empty());
    drv::Key(VK_PRIOR);  // without Alt
    Pump();
    EXPECT_EQ(sheet->GetCurSel(), 2);
    AltKey(VK_PRIOR);
    AltKey(VK_PRIOR);
    // Three steps back from page 2 make two moves and one stop at page 0, hence exactly two pairs
    // of notes below.
    AltKey(VK_PRIOR);
    EXPECT_EQ(sheet->GetCurSel(), 0);
    EXPECT_EQ(Sent(sheet), (std::vector<int>{UINOTIFY_CLICK, UINOTIFY_SELECTCHANGED, UINOTIFY_CLICK,
                                             UINOTIFY_SELECTCHANGED}));
}

TEST_F(PageSheets, RemovingPagesKeepsTheSelectionOnItsPageOrClearsIt) {
    auto* sheet = AddSheet(R(10, 10, 590, 390), 4);
    sheet->SelectItem(2);
    // Kept as a pointer, because the index of this page changes when an earlier one goes.
    CUIControl* current = sheet->GetCurPage();
    // A page before the current one: the index follows the page.
    EXPECT_TRUE(sheet->Remove(sheet->GetItemAt(0)));
    EXPECT_EQ(sheet->GetCurPage(), current);
    EXPECT_EQ(sheet->GetCurSel(), 1);
    // The current page: nothing is current, nothing else is selected.
    Log().Clear();
    EXPECT_TRUE(sheet->Remove(current));
    EXPECT_EQ(sheet->GetCurSel(), -1);
    EXPECT_EQ(sheet->GetCurPage(), nullptr);
    EXPECT_EQ(sheet->GetCurPageId(), -1);
    // Two of the four pages are left and both stay hidden: no neighbour takes over.
    EXPECT_EQ(Shown(sheet), (std::vector<bool>{false, false}));
    EXPECT_TRUE(Sent(sheet).empty());
    // Without autodestroy nothing goes and the selection stays.
    sheet->SelectItem(1);
    sheet->SetAutoDestroy(false);
    EXPECT_FALSE(sheet->Remove(sheet->GetItemAt(1)));
    EXPECT_EQ(sheet->GetCurSel(), 1);
    // Needed before RemoveAll, since with autodestroy off the sheet has just refused to let a page
    // go.
    sheet->SetAutoDestroy(true);
    sheet->RemoveAll();
    EXPECT_EQ(sheet->GetCurSel(), -1);
    EXPECT_EQ(sheet->GetCount(), 0);
    Pump();
}

TEST_F(PageSheets, SkinAttributesKeepTheSpecialWidthsAtEveryScale) {
    CUIPageSheet sheet;
    sheet.AddPage(5, u"a");
    sheet.AddPage(9, u"b");
    // "page" selects by id and "select" by index: id 9 is index 1, and index 0 is the page with id
    // 5.
    sheet.SetAttribute(u"page", u"9");
    EXPECT_EQ(sheet.GetCurSel(), 1);
    sheet.SetAttribute(u"select", u"0");
    EXPECT_EQ(sheet.GetCurPageId(), 5);
    sheet.SetAttribute(u"id", u"42");
    EXPECT_EQ(sheet.GetId(), 42);
    // Twice the base scale, so 60,20 is stored as 120,40, while negative sizes are special values
    // and must come through unscaled.
    ASSERT_TRUE(SetTestDpi(192));
    sheet.SetAttribute(u"btnsize", u"-1,-2");
    EXPECT_EQ(sheet.GetButtonSize(), UISize(-1, -2));
    sheet.SetAttribute(u"btnsize", u"60,20");
    EXPECT_EQ(sheet.GetButtonSize(), UISize(120, 40));
    sheet.SetAttribute(u"btnspace", u"3");
    sheet.SetAttribute(u"btnbgpadding", u"5");
    sheet.SetAttribute(u"leftoffset", u"7");
    sheet.SetAttribute(u"overboxpixel", u"2");
    sheet.SetAttribute(u"showbtn", u"false");
    // Back at 96 before reading: the values are still doubled, 3 giving 6 and 7 giving 14, so
    // scaling happens when the attribute is set, not when it is read.
    ASSERT_TRUE(SetTestDpi(96));
    EXPECT_EQ(sheet.GetButtonSpace(), 6);
    EXPECT_EQ(sheet.GetButtonBkPadding(), 10);
    EXPECT_EQ(sheet.GetLeftOffset(), 14);
    EXPECT_EQ(sheet.GetOverBoxPixel(), 4);
    EXPECT_FALSE(sheet.IsShowButtons());
    sheet.SetAttribute(u"showbtn", u"true");
    EXPECT_TRUE(sheet.IsShowButtons());
    EXPECT_STREQ(WideToUtf8(sheet.GetClassName()).c_str(), "TabFolderUI");
    EXPECT_EQ(sheet.GetShortcut(), u'"');
    CUIPageOption page;
    page.SetAttribute(u"default", u"3");
    EXPECT_EQ(page.GetDefault(), 3);
}

TEST_F(PageSheets, APageCreatesItsControlsByIdAndKeepsTheirPlaces) {
    auto* sheet = AddSheet<CUIPageSheetForSyncDetailedInfo>(R(0, 48, 600, 400), 2);
    sheet->SelectItem(0);
    CUIPageOption* page = static_cast<CUIPageOption*>(sheet->GetItemAt(0));
    // A null class name skips that check for the control.
    struct Made {
        CUIControl* control;
        const char* cls;
    } made[] = {
        {page->CreateButton(5001, 24, 109, 46, 131, u"暂停"), "ButtonUI"},
        {page->CreateLabel(5007, 54, 109, 446, 131, u"正在同步 3 个文件"), nullptr},
        {page->CreateEdit(5009, 54, 150, 300, 180), nullptr},
        {page->CreateProgressBar(5008, 54, 133, 446, 137), nullptr},
        {page->CreateList(5010, 24, 200, 576, 380), nullptr},
        {page->CreateImage(5006, 24, 109, 46, 131), nullptr},
    };
    for (const Made& m : made) {
        ASSERT_NE(m.control, nullptr);
        EXPECT_EQ(m.control->GetParent(), page);
        // The lookup goes through the host's manager, so a control made by a page must be
        // registered there as well as parented.
        EXPECT_EQ(host.manager.FindControlById(m.control->GetId()), m.control);
        if (m.cls) EXPECT_STREQ(WideToUtf8(m.control->GetClassName()).c_str(), m.cls);
    }
    EXPECT_EQ(made[1].control->GetText(), CStdString(u"正在同步 3 个文件"));
    EXPECT_EQ(made[1].control->GetPos(), R(54, 109, 446, 131));
    // The page moves; its controls stay where they were put.
    sheet->SetPos(R(0, 60, 600, 400));
    EXPECT_EQ(made[1].control->GetPos(), R(54, 109, 446, 131));
    EXPECT_EQ(page->GetPos(), sheet->GetPageRect());
    // A page takes no input of its own, and a click on it reaches no tab.
    UIEvent down;
    down.Type = UIEVENT_BUTTONDOWN;
    down.ptMouse = POINT{300, 300};
    // Handed straight to the page, bypassing hit testing, at a point well inside it.
    page->HandleEvent(down);
    EXPECT_EQ(sheet->GetCurSel(), 0);
}

}  // namespace
