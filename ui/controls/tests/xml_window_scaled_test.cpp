// Windows from skin documents on the headless display, at 1.0, 1.5 and 2.0: each of the six
// pop-ups takes its size from its root and is pictured (gallery/ui_controls_xml_<name>_
// <scale>x.png); "BtnClose" closes and "btnclose" does not; the background drags; a 16-bit
// display shapes the window by the mask and a depth change makes it layered; a hostile
// document leaves an empty working window; and a dialog built only with the builders
// (gallery/ui_controls_xml_builders_<scale>x.png) with its message box.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/gdi/compositor.h"
#include "platform/gdi/region.h"
#include "platform/mfc/dialog_manager.h"
#include "platform/mfc/message_box.h"
#include "ui/controls/tests/xml_test_support.h"
#include "ui/controls/ui_button.h"
#include "ui/controls/ui_edit.h"
#include "ui/controls/ui_folder_tree.h"
#include "ui/controls/ui_image.h"
#include "ui/controls/ui_label.h"
#include "ui/controls/ui_list.h"
#include "ui/controls/ui_message_box.h"
#include "ui/controls/ui_page_sheet.h"
#include "ui/controls/ui_progress.h"
#include "ui/controls/ui_tag.h"
#include "ui/controls/ui_xml_skin_window.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"
#include "ui/core/ui_skin_dialog.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// Read afresh on each call, because SetDisplay re-detects the scale for each test.
float Sc() {
    return CUIDpiScale::GetInstance().GetScale();
}
// Cuts the fraction: at 1.5, S(15) is 22. The document sizes checked below are even numbers, so
// they stay whole at all three scales (154 becomes 231) and rounding cannot decide a comparison.
int S(int v) {
    return static_cast<int>(v * Sc());
}

// Packs a screen point the way WM_NCHITTEST carries it, x in the low word and y in the high word.
// The masks keep a negative coordinate from spilling into the other half: x = -1 becomes 0xFFFF
// and leaves y alone.
LPARAM PointParam(POINT pt) {
    return static_cast<LPARAM>((static_cast<DWORD>(pt.y & 0xFFFF) << 16) | (pt.x & 0xFFFF));
}

// Replaces the display with one 1920x1080 monitor whose work area ends 40 pixels above the bottom.
// The new configuration goes in first; then the cached depth is dropped and the scale detected
// again, since both would otherwise still describe the previous display. The result is that of the
// detection.
bool SetDisplay(UINT dpi, int bpp = 32) {
    vesk::windows::DisplayConfig config;
    vesk::windows::MonitorConfig m;
    m.rect = RECT{0, 0, 1920, 1080};
    m.work = RECT{0, 0, 1920, 1040};
    m.dpi = dpi;
    config.monitors.push_back(m);
    config.bitsPerPixel = bpp;
    vesk::windows::SetDisplayConfig(config);
    ResetDisplayDepthCache();
    return CUIDpiScale::GetInstance().Detect();
}

// The limits lie halfway between the scales in use, so the suffix does not depend on an exact
// float comparison: 1.5 is above 1.25 but not above 1.75.
std::string Shot(const std::string& stem) {
    const float s = Sc();
    return GalleryFile("ui_controls_xml_" + stem +
                       (s > 1.75f   ? "_2x.png"
                        : s > 1.25f ? "_1.5x.png"
                                    : "_1x.png"));
}

// Left and top of a client rectangle are 0, so right and bottom can be read directly as width and
// height.
RECT Client(HWND h) {
    RECT r{};
    GetClientRect(h, &r);
    return r;
}

// In screen coordinates, which makes it fit for comparing positions before and after a drag.
RECT Window(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r;
}

// Control positions are client pixels, already scaled, while the mouse driver takes screen pixels,
// hence the conversion. For "btnclose" at 20,20,100,60 and scale 1.0 the client point is (60, 40).
// The result goes stale once the window moves.
POINT Centre(CUIXmlSkinWindow& w, const WCHAR* name) {
    const UIRect r = w.GetControlPos(name);
    POINT pt{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(w, &pt);
    return pt;
}

// The parameter is the monitor's dpi. Each test gets a fresh fixture, so log texts and in-memory
// documents do not carry over from one scale to the next.
class XmlWindow : public ::testing::TestWithParam<UINT> {
protected:
    // The skip returns from SetUp and a fatal failure here has the same effect on the test: its
    // body does not run. TearDown runs in either case, so it must not rely on anything set up
    // here.
    void SetUp() override {
        if (!vesk::gdi::GetWindowLink()) GTEST_SKIP() << "drawing is not linked to the window system";
        ASSERT_TRUE(SetDisplay(GetParam()));
        // The test's own thread creates the windows and pumps their messages, so it is the one
        // registered as the UI thread.
        SetUIThreadId(GetCurrentThreadId());
        vesk::gdi::SetDesktopColor(RGB(0xE4, 0xE8, 0xEE));
        InitSkinResources();
    }
    // Desktop colour, display configuration, depth cache and scale are shared by the whole process
    // and outlive the fixture. The scale is detected last, so that it is taken from the restored
    // configuration.
    void TearDown() override {
        vesk::gdi::SetDesktopColor(vesk::gdi::kDefaultDesktopColor);
        vesk::windows::SetDisplayConfig({});
        ResetDisplayDepthCache();
        CUIDpiScale::GetInstance().Detect();
    }
    // A window over the document `xml` (served from memory under the path).
    HWND Open(CUIXmlSkinWindow& w, const std::string& xml, const WCHAR* path = u"test\\window.xml") {
        // Document and loader must be in place before CreateAt, which fetches the document by its
        // path. The window gets a pointer to the fixture's loader; that loader outlives it,
        // because the windows are locals of the test bodies.
        loader.docs[path] = xml;
        w.GetSkinLoader().SetLoader(&loader);
        HWND h = w.CreateAt(nullptr, path, u"Vesk云盘", nullptr);
        // Lets posted messages and the first paint run, so callers see a settled window. The
        // handle may be null and is checked by the caller.
        drv::PumpUntilIdle();
        return h;
    }

    // Members are built in this order and destroyed in reverse: the headless session is there
    // before the log opens and lasts until the log and the loader are gone.
    drv::HeadlessSession session;
    UiLogCapture log;
    MemorySkinLoader loader;
};

// Two buttons whose names differ only in case. Both end at y = 60 in a root 200 high, so a point
// such as (150, 150) lies on the bare background.
const char* kTwoButtons = R"(<dialoglayout pos="0,0,300,200">
  <brush prop="bkcolor" name="default"/>
  <button name="btnclose" pos="20,20,100,60" text="lower"/>
  <button name="BtnClose" pos="120,20,200,60" text="upper"/>
</dialoglayout>)";

}  // namespace

// Opens the documents through the window's own loader rather than from memory. Widths and heights
// in the table are the unscaled root sizes, and the names are controls that must be found after
// loading.
TEST_P(XmlWindow, EachDocumentSizesAndPaintsItsWindow) {
    struct Doc {
        const WCHAR* path;
        const char* stem;
        int w, h;
        std::vector<const WCHAR*> names;
    } docs[] = {
        {u"paynotice\\popup.xml",
         "paynotice_popup",
         340,
         224,
         {u"group", u"image", u"title", u"optional", u"footnote", u"button_pay", u"close"}},
        {u"pop_wnd\\messagesmallwin.xml",
         "messagesmallwin",
         320,
         154,
         {u"title", u"content", u"button_pay", u"close"}},
        {u"pop_wnd\\noticethumb.xml", "noticethumb", 320, 170, {u"title", u"content", u"button_pay"}},
        {u"pop_wnd\\skin_feedback.xml",
         "skin_feedback",
         480,
         470,
         {u"EditContent", u"EditMobile", u"ChkboxUploadLog", u"TileScreenshot", u"ok", u"cancel",
          u"BtnAddScreenshot", u"LinkQuestion"}},
        {u"pop_wnd\\messagebroadcast.xml",
         "messagebroadcast",
         380,
         240,
         {u"title", u"content", u"button_pay", u"close"}},
        {u"slide_captcha\\skin.xml",
         "slide_captcha",
         380,
         330,
         {u"BtnRefresh", u"SliderCtrl", u"GroupBg", u"ImageFrame", u"LabelTip"}},
    };
    // Ties the table to the shared list: a document added there without a row here fails the test.
    ASSERT_EQ(std::size(docs), WindowDocuments().size());
    for (const Doc& d : docs) {
        // Adds the document's path to each failure reported in this round of the loop.
        SCOPED_TRACE(WideToUtf8(d.path));
        CUIXmlSkinWindow w;
        ASSERT_NE(w.CreateAt(nullptr, d.path, u"Vesk云盘", nullptr), nullptr);
        drv::PumpUntilIdle();
        const RECT c = Client(w);
        // The root's size must become the client size: 340 by 224 is expected as 510 by 336 at
        // 1.5.
        EXPECT_EQ(c.right - c.left, S(d.w));
        EXPECT_EQ(c.bottom - c.top, S(d.h));
        // SetUp chose 32 bits per pixel, where the window is expected to be layered; the 16-bit
        // test below covers the other case.
        EXPECT_TRUE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_LAYERED);
        EXPECT_NE(w.FindControl(u"BtnClose"), nullptr);
        for (const WCHAR* n : d.names) EXPECT_NE(w.FindControl(n), nullptr) << WideToUtf8(n);
        EXPECT_TRUE(vesk::gdi::Screenshot(w, Shot(d.stem)));
        // The pump after it handles what the destruction left in the queue while the window object
        // still exists; the object goes at the end of this round.
        DestroyWindow(w);
        drv::PumpUntilIdle();
    }
    // Every key the documents name is in the package, in the variant of the scale.
    EXPECT_FALSE(log.Has("reskey=")) << log.Text();
    // The log collects over the whole loop, so these checks cover all the documents at once.
    // "loadskin" is the mark that the hostile documents below are expected to leave.
    EXPECT_FALSE(log.Has("loadskin")) << log.Text();
    EXPECT_FALSE(log.Has("unknown element")) << log.Text();
}

// At 2.0 the expected width is 2160, more than the 1920 of the monitor, so this also holds that a
// window is not cut down to the screen.
TEST_P(XmlWindow, TheGalleryDocumentShowsEveryControl) {
    CUIXmlSkinWindow w;
    ASSERT_NE(w.CreateAt(nullptr, u"gallery\\all_controls.xml", u"controls", nullptr), nullptr);
    drv::PumpUntilIdle();
    EXPECT_EQ(Client(w).right, S(1080));
    EXPECT_TRUE(vesk::gdi::Screenshot(w, Shot("all_controls")));
    DestroyWindow(w);
    drv::PumpUntilIdle();
}

// The lower-case button is clicked first, because the click on the other one ends the window.
TEST_P(XmlWindow, OnlyBtnCloseClosesTheWindow) {
    CUIXmlSkinWindow w;
    HWND h = Open(w, kTwoButtons);
    ASSERT_NE(h, nullptr);
    // Both points are taken up front, while the window is sure to exist.
    POINT lower = Centre(w, u"btnclose"), upper = Centre(w, u"BtnClose");
    drv::Click(lower.x, lower.y);
    drv::PumpUntilIdle();
    EXPECT_TRUE(IsWindow(h));
    drv::Click(upper.x, upper.y);
    drv::PumpUntilIdle();
    EXPECT_FALSE(IsWindow(h));
}

// Covers the hit test and the drag that follows from it, first on the background and then on a
// button.
TEST_P(XmlWindow, TheBackgroundDragsTheWindowAndAButtonDoesNot) {
    CUIXmlSkinWindow w;
    HWND h = Open(w, kTwoButtons);
    ASSERT_NE(h, nullptr);
    const RECT before = Window(h);
    // Offsets from the window's corner are scaled like the document, so the point stays below the
    // buttons at each scale.
    const POINT bg{before.left + S(150), before.top + S(150)};
    // HTCAPTION makes the system treat a press here as one on a title bar, which is what starts
    // the move.
    EXPECT_EQ(SendMessageW(h, WM_NCHITTEST, 0, PointParam(bg)), HTCAPTION);
    drv::Move(bg.x, bg.y);
    drv::Press();
    // The mouse travels in plain pixels, not design units, so the window must shift by exactly 30
    // and 20 at each scale.
    drv::Move(bg.x + 30, bg.y + 20);
    drv::Release();
    drv::PumpUntilIdle();
    const RECT moved = Window(h);
    EXPECT_EQ(moved.left, before.left + 30);
    EXPECT_EQ(moved.top, before.top + 20);

    // Computed after the first drag, since the button moved along with the window.
    const POINT b = Centre(w, u"btnclose");
    EXPECT_EQ(SendMessageW(h, WM_NCHITTEST, 0, PointParam(b)), HTCLIENT);
    drv::Move(b.x, b.y);
    drv::Press();
    drv::Move(b.x + 30, b.y + 20);
    drv::Release();
    drv::PumpUntilIdle();
    // Compared with the position after the first drag: the same gesture begun on a button must
    // leave the window where it was.
    EXPECT_EQ(Window(h).left, moved.left);
    EXPECT_EQ(Window(h).top, moved.top);
    DestroyWindow(h);
}

// Follows one window through both ways of shaping it: a region at 16 bits, then layering once the
// display reports 32.
TEST_P(XmlWindow, SixteenBitsUseTheMaskRegionUntilTheDepthChanges) {
    // Overrides the 32-bit display from SetUp and has to come before CreateAt, so that the window
    // is created at the lower depth.
    ASSERT_TRUE(SetDisplay(GetParam(), 16));
    CUIXmlSkinWindow w;
    ASSERT_NE(w.CreateAt(nullptr, u"pop_wnd\\messagesmallwin.xml", u"Vesk云盘", nullptr), nullptr);
    drv::PumpUntilIdle();
    EXPECT_FALSE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_LAYERED);
    // GetWindowRgn copies into a region that already exists, so an empty one is made for it. It
    // returns ERROR for a window that has no region.
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(GetWindowRgn(w, rgn), ERROR);
    const RECT c = Client(w);
    // The card inside the shadow margins (10, 6, 10, 14) is in, the shadow is out.
    EXPECT_FALSE(PtInRegion(rgn, S(10) - 2, c.bottom / 2));
    // The probes stand two pixels on either side of the card's edge. At 1.5 the left margin S(10)
    // is 15, so x = 13 must be outside and x = 17 inside.
    EXPECT_TRUE(PtInRegion(rgn, S(10) + 2, c.bottom / 2));
    // The bottom margin works the same way: at 1.5 the client is 231 high and S(14) is 21, so y =
    // 212 is already in the shadow.
    EXPECT_FALSE(PtInRegion(rgn, c.right / 2, c.bottom - S(14) + 2));
    EXPECT_FALSE(PtInRegion(rgn, 1, 1));
    EXPECT_TRUE(vesk::gdi::Screenshot(w, Shot("messagesmallwin_16bit")));

    // The depth has to change, and its cache be dropped, before the message is sent, or the
    // handler could still see 16 bits. The message carries the new depth in wParam.
    ASSERT_TRUE(SetDisplay(GetParam(), 32));
    SendMessageW(w, WM_DISPLAYCHANGE, 32, 0);
    drv::PumpUntilIdle();
    EXPECT_TRUE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_LAYERED);
    // The call overwrites the earlier copy. The corner (1, 1), outside before, must now be inside
    // along with the opposite one: the region no longer follows the mask.
    ASSERT_NE(GetWindowRgn(w, rgn), ERROR);
    EXPECT_TRUE(PtInRegion(rgn, 1, 1));
    EXPECT_TRUE(PtInRegion(rgn, c.right - 1, c.bottom - 1));
    // The region holds only a copy, so the test still owns it and has to delete it.
    DeleteObject(rgn);
    DestroyWindow(w);
}

// Feeds two documents that the loader must refuse, one for its size and one for its nesting, and
// checks that the window stays usable afterwards.
TEST_P(XmlWindow, AHostileDocumentLeavesAnEmptyWorkingWindow) {
    // A root too large for any screen: the window stays empty at its start size.
    {
        CUIXmlSkinWindow huge;
        HWND h = Open(
            huge, R"(<dialoglayout pos="0,0,100000,100000"><label name="x" pos="0,0,10,10"/></dialoglayout>)",
            u"test\\huge.xml");
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(log.Has("[UILoadError]loadskin,key=test\\huge.xml: a window of"));
        // Deliberately not passed through S: the start size is 250 pixels at each scale.
        EXPECT_EQ(Client(h).right, 250);
        // The label inside the refused root must not be reachable either, so nothing of the
        // document is kept.
        EXPECT_EQ(huge.FindControl(u"x"), nullptr);
        DestroyWindow(h);
    }
    // The root plus 5000 containers make the 5001 levels named in the log. None of them is closed,
    // yet the nesting is what must be reported.
    std::string deep = "<dialoglayout pos=\"0,0,400,300\">";
    for (int i = 0; i < 5000; ++i) deep += "<container pos=\"0,0,1,1\">";
    CUIXmlSkinWindow w;
    HWND h = Open(w, deep);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(log.Has("[UILoadError]loadskin,key=test\\window.xml: elements nest 5001 deep"));
    // With no root the by-name getters below have nothing to search and must return empty values
    // instead of failing.
    EXPECT_EQ(w.GetManager().GetRoot(), nullptr);
    const RECT c = Client(h);
    EXPECT_EQ(c.right, 250);
    EXPECT_EQ(c.bottom, 250);
    EXPECT_TRUE(w.GetControlText(u"anything").IsEmpty());
    EXPECT_TRUE(w.GetControlPos(u"anything") == UIRect());
    EXPECT_FALSE(w.IsControlVisible(u"anything"));
    const RECT wr = Window(h);
    // Mouse input and painting also have to cope with the missing root.
    drv::Click(wr.left + 100, wr.top + 100);
    InvalidateRect(h, nullptr, TRUE);
    drv::PumpUntilIdle();
    EXPECT_TRUE(IsWindow(h));
    PostMessageW(h, WM_CLOSE, 0, 0);
    drv::PumpUntilIdle();
    EXPECT_FALSE(IsWindow(h));
}

// Checks the setters against their getters, then the typed finders for each kind of control.
TEST_P(XmlWindow, ByNameHelpers) {
    CUIXmlSkinWindow w;
    HWND h = Open(w, kTwoButtons);
    ASSERT_NE(h, nullptr);
    // The last argument also puts the text into the tooltip, which is checked two lines further
    // down.
    w.SetControlText(u"BtnClose", u"关闭", true);
    EXPECT_EQ(w.GetControlText(u"BtnClose"), u"关闭");
    EXPECT_EQ(w.FindControl(u"BtnClose")->GetToolTip(), u"关闭");
    w.SetControlVisible(u"btnclose", false);
    EXPECT_FALSE(w.IsControlVisible(u"btnclose"));
    // The rectangle is taken as pixels: the same 1, 2, 3, 4 comes back at each scale, unlike a
    // "pos" in a document.
    w.SetControlPos(u"BtnClose", RECT{1, 2, 3, 4});
    EXPECT_TRUE(w.GetControlPos(u"BtnClose") == UIRect(1, 2, 3, 4));
    DestroyWindow(h);

    // The captcha's controls as their classes; another class or a missing name gives null.
    CUIXmlSkinWindow captcha;
    ASSERT_NE(captcha.CreateAt(nullptr, u"slide_captcha\\skin.xml", u"Vesk云盘-滑块验证码", nullptr),
              nullptr);
    drv::PumpUntilIdle();
    EXPECT_NE(captcha.FindSlider(u"SliderCtrl"), nullptr);
    EXPECT_NE(captcha.FindGroup(u"GroupBg"), nullptr);
    EXPECT_NE(captcha.FindImage(u"ImageFrame"), nullptr);
    EXPECT_NE(captcha.FindLabel(u"LabelTip"), nullptr);
    EXPECT_NE(captcha.FindButton(u"BtnRefresh"), nullptr);
    // The slider exists, as shown above, so null here comes from its class and not from its name.
    EXPECT_EQ(captcha.FindButton(u"SliderCtrl"), nullptr);
    EXPECT_EQ(captcha.FindLabel(u"nothing"), nullptr);
    EXPECT_EQ(captcha.FindColorButton(u"BtnClose"), nullptr);
    DestroyWindow(captcha);

    // A small document for the classes the captcha does not offer, stored under a path of its own.
    CUIXmlSkinWindow ext;
    Open(ext, R"(<dialoglayout pos="0,0,100,100"><buttonext name="e" pos="0,0,10,10"/>
<colorbutton name="c" pos="0,20,10,30"/><fixhlabel name="f" pos="0,40,10,50"/><imagetext name="i" pos="0,60,10,70"/></dialoglayout>)",
         u"test\\ext.xml");
    EXPECT_EQ(ext.FindButton(u"e"), nullptr);  // the extended button is no CUIButton
    EXPECT_NE(ext.FindColorButton(u"c"), nullptr);
    EXPECT_NE(ext.FindFixedHeightLabel(u"f"), nullptr);
    EXPECT_NE(ext.FindImageTextLabel(u"i"), nullptr);
    DestroyWindow(ext);
}

// ---- the dialog's builders -------------------------------------------------------------

namespace {

constexpr UINT kBuiltTemplate = 7401;
// In the range that belongs to the window class itself, so it cannot collide with a system
// message.
constexpr UINT kMsgStep = WM_USER + 91;

// With `frames` at 0 the frame count from the resource manager stays. The four borders are always
// overwritten with the scaled `box`, even when it is 0, so a caller that wants unequal borders
// changes them afterwards.
UIImageDrawInfo Res(const WCHAR* key, int frames = 0, int box = 0) {
    // The variant drawn for the scale, as the deriving windows ask for it.
    UIImageDrawInfo info;
    CUISkinResManager::GetInstance()->GetImage(CUIDpiScale::GetInstance().ScaleImageName(key), info);
    if (frames) info.nFrameCount = frames;
    info.nStyleLeft = info.nStyleTop = info.nStyleRight = info.nStyleBottom = S(box);
    return info;
}

UIFontInfo Font(const WCHAR* key) {
    UIFontInfo f;
    CUISkinResManager::GetInstance()->GetFont(key, f);
    return f;
}

// A sign-in-like dialog whose controls all come from the builders.
class BuiltDialog : public CSkinDialog {
public:
    BuiltDialog() : CSkinDialog(kBuiltTemplate, nullptr) {}
    // The order matters: the controls are created before images and fonts are set through their
    // pointers, the window is centred once its final size is known, and the layered picture is
    // updated last so that it contains all of this.
    BOOL OnInitDialog() override {
        CSkinDialog::OnInitDialog();
        const UISize size = CUIDpiScale::GetInstance().ScaleSize(420, 330);
        // The template's size is in dialog units, so the pixel size is set here; the flags leave
        // position, stacking order and activation alone.
        SetWindowPos(nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        SetWindowText(u"账户设置");
        CreateControls();
        InitSkinImages();
        ApplyFonts();
        CenterWindow();
        UpdateLayered(-1, false);
        return TRUE;
    }
    // The groups come before the controls meant for them, because a builder looks for the parent
    // by the position of the new control.
    void CreateControls() override {
        const auto r = [](int l, int t, int rr, int b) {
            return CUIDpiScale::GetInstance().ScaleRect(l, t, rr, b);
        };
        // Takes the builder as a member pointer, so one helper passes the scaled rectangle to each
        // kind of control.
        auto make = [&](auto op, int id, RECT rc, const WCHAR* text) {
            return (this->*op)(id, rc.left, rc.top, rc.right, rc.bottom, text);
        };
        title = make(&CSkinDialog::CreateLabel, 10, r(24, 14, 300, 44), u"账户设置");
        close = make(&CSkinDialog::CreateButton, 11, r(382, 14, 406, 38), nullptr);
        box = make(&CSkinDialog::CreateGroup, 20, r(20, 56, 400, 212), u"");
        // Shares its upper part with `box` but reaches down to 300 instead of 212. The name label
        // at 70 to 98 fits both groups and goes to `box`; the button at 240 to 272 fits only this
        // one.
        hidden = make(&CSkinDialog::CreateGroup, 21, r(20, 56, 400, 300), u"");
        hidden->SetVisible(false);
        nameLabel = make(&CSkinDialog::CreateLabel, 30, r(40, 70, 120, 98), u"账户名");
        name = make(&CSkinDialog::CreateEdit, 31, r(120, 68, 380, 100), u"zhang.wei@acme.cn");
        quotaLabel = make(&CSkinDialog::CreateLabel, 32, r(40, 112, 120, 140), u"已用空间");
        quota = make(&CSkinDialog::CreateProgressBar, 33, r(120, 122, 380, 130), nullptr);
        quotaText = make(&CSkinDialog::CreateLabel, 34, r(120, 136, 380, 160), u"已用 62.4 GB / 100 GB");
        icon = make(&CSkinDialog::CreateImage, 35, r(40, 160, 64, 184), nullptr);
        hint = make(&CSkinDialog::CreateLabel, 36, r(70, 160, 380, 184), u"空间将于 2027-01-31 到期");
        inHiddenOnly = make(&CSkinDialog::CreateButton, 40, r(40, 240, 120, 272), u"隐藏");
        // Spans 20 to 400, the exact width of the hidden group, so touching the edges still counts
        // as being inside.
        line = make(&CSkinDialog::CreateLabelLine, 50, r(20, 228, 400, 229), nullptr);
        // Ends at 312, below the hidden group's 300, so it belongs to the root, as do the two
        // buttons after it.
        tip = make(&CSkinDialog::CreateFreeToolTipsButton, 51, r(24, 284, 180, 312), u"了解存储方案");
        cancel = make(&CSkinDialog::CreateButton, 52, r(216, 280, 304, 312), u"取消");
        ok = make(&CSkinDialog::CreateButton, 53, r(316, 280, 404, 312), u"保存");
        list = make(&CSkinDialog::CreateList, 54, r(410, 320, 420, 330), nullptr);
    }
    void InitSkinImages() override {
        UIImageDrawInfo frame = Res(u"bg_frame.png", 1, 20);
        // Res gives four equal borders; the frame needs a taller one at the top.
        frame.nStyleTop = S(60);
        AddBackgroundImage(frame, RECT{0, 0, S(420), S(330)},
                           UIREF_LEFT | UIREF_TOP | UIREF_RIGHT | UIREF_BOTTOM, UIBK_STYLEBOX);
        close->SetImageInfo(u"image", Res(u"btn_common_close.png"));
        UIImageDrawInfo panel = Res(u"sync_set\\box_bg.png", 1, 20);
        // Res scales only the style borders, so the shadow margins are scaled here.
        panel.nShadowLeft = panel.nShadowRight = S(12);
        panel.nShadowTop = S(8);
        panel.nShadowBottom = S(16);
        box->SetImageInfo(u"image", panel);
        name->SetImageInfo(u"image", Res(u"edit_common.png", 0, 4));
        quota->SetImageInfo(u"progress", Res(u"progressbar.png", 2));
        quota->SetAttribute(u"range", u"0,100");
        quota->SetAttribute(u"progresspos", u"62");
        icon->SetImageInfo(u"image", Res(u"pop_wnd\\during.png"));
        line->SetAttribute(u"linecolor1", u"222,224,227");
        cancel->SetImageInfo(u"image", Res(u"btn_common_light.png", 0, 6));
        ok->SetImageInfo(u"image", Res(u"btn_common_dark.png", 0, 6));
        list->SetVisible(false);
    }
    // Labels take their font under the part name "font", while the edit and the buttons take it
    // under "text".
    void ApplyFonts() override {
        title->SetFontInfo(u"font", Font(u"common_black_14b"));
        for (CUILabel* l : {nameLabel, quotaLabel}) l->SetFontInfo(u"font", Font(u"dark_12"));
        for (CUILabel* l : {quotaText, hint}) l->SetFontInfo(u"font", Font(u"gray_12"));
        name->SetFontInfo(u"text", Font(u"dark_12"));
        tip->SetFontInfo(u"text", Font(u"link_n_12"));
        cancel->SetFontInfo(u"text", Font(u"btn_cancel_n"));
        ok->SetFontInfo(u"text", Font(u"btn_ok_n"));
    }
    void GetCaptionRect(RECT& rc) override { rc = RECT{0, 0, S(420), S(48)}; }
    void Notify(UINotification&) override {}

    // Null until CreateControls has run, which happens inside Create, so the test reads them only
    // after Create has succeeded.
    CUILabel *title{}, *nameLabel{}, *quotaLabel{}, *quotaText{}, *hint{};
    CUIButton *close{}, *inHiddenOnly{}, *cancel{}, *ok{};
    CUIButtonFreeToolTips* tip{};
    CUIGroup *box{}, *hidden{};
    CUIEdit* name{};
    CUIProgressBar* quota{};
    CUIImage* icon{};
    CUILabelLine* line{};
    CUIList* list{};
};

// The action to run from within the message box's own message loop. It is global because the
// window procedure has no other way to reach it.
std::function<void()> g_step;
// Moves the action out and empties the global before calling it: the action pumps messages itself,
// and a second step message arriving then must find nothing to run.
LRESULT StepProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != kMsgStep) return DefWindowProcW(hwnd, msg, wParam, lParam);
    if (g_step) {
        auto step = std::move(g_step);
        g_step = nullptr;
        step();
    }
    return 0;
}

}  // namespace

// Checks which parent each builder picks, then the page controls, then the caption of the message
// box.
TEST_P(XmlWindow, ADialogBuiltOnlyByTheBuilders) {
    vesk::mfc::DialogTemplate t;
    t.style = WS_POPUP | WS_CLIPCHILDREN;
    t.cx = 200;
    t.cy = 120;
    vesk::mfc::RegisterDialogTemplate(kBuiltTemplate, t);
    BuiltDialog dlg;
    ASSERT_TRUE(dlg.Create(kBuiltTemplate));
    dlg.ShowWindow(SW_SHOW);
    drv::PumpUntilIdle();

    // Inside the visible group: its child; inside only the hidden one: the hidden group's;
    // elsewhere the root's. Names are the ids in decimal.
    IContainerUI* boxItems = static_cast<IContainerUI*>(dlg.box->GetInterfaceByName(u"Container"));
    IContainerUI* hiddenItems = static_cast<IContainerUI*>(dlg.hidden->GetInterfaceByName(u"Container"));
    // The two labels on the left, the edit, the progress bar, its text, the icon and the hint.
    EXPECT_EQ(boxItems->GetCount(), 7);
    EXPECT_EQ(boxItems->GetItemAt(0), dlg.nameLabel);
    EXPECT_EQ(hiddenItems->GetCount(), 2);  // the button and the line below the visible group
    EXPECT_EQ(hiddenItems->GetItemAt(0), dlg.inHiddenOnly);
    EXPECT_EQ(dlg.ok->GetParent(), dlg.GetRoot());
    EXPECT_EQ(dlg.box->GetParent(), dlg.GetRoot());
    EXPECT_EQ(dlg.hidden->GetParent(), dlg.GetRoot());
    EXPECT_EQ(dlg.ok->GetName(), u"53");
    EXPECT_EQ(dlg.FindControlById(31), dlg.name);
    EXPECT_EQ(dlg.name->GetText(), u"zhang.wei@acme.cn");
    EXPECT_TRUE(dlg.close->GetText().IsEmpty());
    // Three cases: a rectangle inside both groups gives `box`; one from 200 to 220 crosses its
    // bottom at 212 and gives the hidden group, although that is invisible; one outside both gives
    // null.
    EXPECT_EQ(dlg.FindContainerAt(UIRect(S(30), S(60), S(50), S(80))), dlg.box);
    EXPECT_EQ(dlg.FindContainerAt(UIRect(S(30), S(200), S(50), S(220))), dlg.hidden);
    EXPECT_EQ(dlg.FindContainerAt(UIRect(0, 0, S(10), S(10))), nullptr);
    EXPECT_TRUE(vesk::gdi::Screenshot(dlg.GetSafeHwnd(), Shot("builders")));

    // The tag page and the folder tree go into the group that holds them; the sheets into
    // the root, the sync-details one without inset.
    CUITagPage* tags = dlg.CreateTagPage(60, S(30), S(60), S(60), S(80), nullptr);
    CUIFolderTree* folders = dlg.CreateFolderTree(61, 0, 0, S(10), S(10), nullptr);
    // The same rectangle as the tag page, which lands in `box`; the root as parent therefore shows
    // that the sheets do not go by position.
    CUIPageSheetV* sheetV = dlg.CreatePageSheetV(62, S(30), S(60), S(60), S(80), u"常规");
    CUIPageSheetForSyncDetailedInfo* details =
        dlg.CreateSyncDetailPageSheet(63, S(30), S(60), S(60), S(80), nullptr);
    ASSERT_TRUE(tags && folders && sheetV && details);
    EXPECT_EQ(tags->GetParent(), dlg.box);
    EXPECT_EQ(folders->GetParent(), dlg.GetRoot());
    EXPECT_EQ(sheetV->GetParent(), dlg.GetRoot());
    EXPECT_EQ(sheetV->GetName(), u"62");
    EXPECT_EQ(sheetV->GetText(), u"常规");
    EXPECT_EQ(details->GetParent(), dlg.GetRoot());
    const auto noInset = [](const UIRect& r) {
        return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0;
    };
    EXPECT_TRUE(noInset(details->GetInset()));
    EXPECT_FALSE(noInset(sheetV->GetInset()));
    for (CUIControl* c : std::initializer_list<CUIControl*>{tags, folders, sheetV, details})
        c->SetVisible(false);

    // The message box: the dialog's title when no caption is given.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = StepProc;
    wc.lpszClassName = u"VeskXmlStep";
    RegisterClassExW(&wc);
    // ShowMessageBox does not return while the box is open, so the check is delivered as a message
    // to this separate window.
    HWND poster =
        CreateWindowExW(0, u"VeskXmlStep", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    std::string title;
    // Runs while the box is open: lets it finish appearing, reads its title and posts the close
    // that lets ShowMessageBox return.
    g_step = [&] {
        drv::PumpUntilIdle();
        HWND box = FindWindowExW(nullptr, nullptr, kMessageBoxWindowClass, nullptr);
        ASSERT_NE(box, nullptr);
        WCHAR text[64] = {};
        GetWindowTextW(box, text, 64);
        title = WideToUtf8(text);
        PostMessageW(box, WM_CLOSE, 0, 0);
    };
    // Has to be posted before the blocking call, whose loop then dispatches it.
    PostMessageW(poster, kMsgStep, 0, 0);
    dlg.ShowMessageBox(u"保存设置？", nullptr, MB_OKCANCEL, u"确定");
    EXPECT_EQ(title, "账户设置");
    DestroyWindow(poster);
    dlg.DestroyWindow();
    drv::PumpUntilIdle();
}

// Divided by the standard 96 dpi these are the scales 1.0, 1.5 and 2.0.
INSTANTIATE_TEST_SUITE_P(Scales, XmlWindow, ::testing::Values(96u, 144u, 192u));
