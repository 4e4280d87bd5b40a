// The control base: common attributes and value parsers at two scales, event bubbling,
// interface names, the state frames, and the manager's font and colour tables.
#include <gtest/gtest.h>

#include "platform/text/text.h"
#include "platform/windows/test_driver.h"
#include "ui/core/tests/ui_test_display.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/ui_dpi.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// The event log and the display scale are shared between tests, so each test starts with an empty
// log and hands the scale back at 96.
class Control : public ::testing::Test {
protected:
    void SetUp() override { Log().Clear(); }
    // Tests here end at 144 or 192 dpi; without the reset, the next one would parse its sizes at a
    // scale it did not choose.
    void TearDown() override {
        SetTestDpi(96);
        vesk::windows::SetDisplayConfig({});
    }
    // As a member, the session exists before SetUp and outlives TearDown, so the display reset
    // still runs inside it.
    drv::HeadlessSession session;
};

// At 144 dpi values grow by 1.5 and lose the fraction: 1 becomes 1 and 2 becomes 3. In pos2 the
// last two numbers are a width and a height, so 10,10,20,10 covers 10 to 30 and 10 to 20 before
// scaling, which gives 15,15,45,30.
TEST_F(Control, CommonAttributesAtScale1And1_5) {
    struct Row {
        UINT dpi;
        const WCHAR* name;
        const WCHAR* value;
        UIRect pos;
    } rows[] = {
        {96, u"pos", u"10,10,30,20", {10, 10, 30, 20}},
        {144, u"pos", u"10,10,30,20", {15, 15, 45, 30}},
        {144, u"pos2", u"10,10,20,10", {15, 15, 45, 30}},
        {144, u"pos", u"1,1,2,2", {1, 1, 3, 3}},
        {144, u"pos", u"10,10", {15, 15, 0, 0}},     // missing parts read as 0
        {96, u"pos", u"-5 ,7x9;11", {-5, 0, 0, 0}},  // a separator is one character
        {96, u"pos", u"abc", {0, 0, 0, 0}},
    };
    for (const Row& r : rows) {
        // The scale is set again for each row, before the attribute is parsed, because the rows
        // switch from 144 back to 96.
        ASSERT_TRUE(SetTestDpi(r.dpi));
        TestControl c;
        c.SetAttribute(r.name, r.value);
        UIRect p = c.GetPos();
        EXPECT_EQ(p.left, r.pos.left) << WideToUtf8(r.value);
        EXPECT_EQ(p.top, r.pos.top) << WideToUtf8(r.value);
        EXPECT_EQ(p.right, r.pos.right) << WideToUtf8(r.value);
        EXPECT_EQ(p.bottom, r.pos.bottom) << WideToUtf8(r.value);
    }

    TestControl c;
    c.SetAttribute(u"enabled", u"True");
    EXPECT_FALSE(c.IsEnabled());  // only the exact "true"
    c.SetAttribute(u"enabled", u"true");
    EXPECT_TRUE(c.IsEnabled());
    c.SetAttribute(u"visible", u"false");
    EXPECT_FALSE(c.IsVisible());
    EXPECT_FALSE(c.GetSavedVisible());
    // Only the first character is kept, in its own case.
    c.SetAttribute(u"shortcut", u"Open");
    EXPECT_EQ(c.GetShortcut(), u'O');
    c.SetAttribute(u"id", u"1203");
    EXPECT_EQ(c.GetId(), 1203);
    c.SetAttribute(u"name", u"ok");
    c.SetAttribute(u"text", u"确定");
    c.SetAttribute(u"tooltip", u"tip");
    c.SetAttribute(u"Name", u"ignored");  // names arrive lower-cased; others are ignored
    EXPECT_EQ(WString(c.GetName().GetData()), u"ok");
    EXPECT_EQ(WString(c.GetText().GetData()), u"确定");
    EXPECT_EQ(WString(c.GetToolTip().GetData()), u"tip");
    // The second argument marks the change as temporary. The attribute above had set both the
    // current and the saved visibility to false, and only the first changes here.
    c.SetVisible(true, true);  // a temporary show keeps the saved visibility
    EXPECT_TRUE(c.IsVisible());
    EXPECT_FALSE(c.GetSavedVisible());
}

// The parsers are static and take the scale from the current display setting, so 144 dpi is set
// before the first call.
TEST_F(Control, ValueParsers) {
    ASSERT_TRUE(SetTestDpi(144));
    // 7 * 1.5 = 10.5, cut to 10.
    EXPECT_EQ(CUIControl::ParseScaledInt(u"7"), 10);
    EXPECT_EQ(CUIControl::ParseColor(u"255,128,1"), RGB(255, 128, 1));
    // 256 is 0x100, so its low byte is 0; -1 gives 255, and 300 - 256 = 44.
    EXPECT_EQ(CUIControl::ParseColor(u"256,-1,300"), RGB(0, 255, 44));  // masked to 8 bits
    // The plain pair ignores the scale, so 3 stays 3; the scaled size turns 5 into 7.5 and then 7.
    EXPECT_EQ(CUIControl::ParseIntPair(u"3,5").cx, 3);
    EXPECT_EQ(CUIControl::ParseScaledSize(u"3,5").cy, 7);

    // Mixed case is accepted, as LeftMiddle gives 1. The spelling matters: "strech" is mode 10,
    // while "stretch" gives 4, the same as empty text.
    struct Mode {
        const WCHAR* word;
        int mode;
    } modes[] = {{u"lefttop", 0},   {u"LeftMiddle", 1}, {u"centerbuttom", 5}, {u"title", 9}, {u"strech", 10},
                 {u"stylebox", 14}, {u"fit", 15},       {u"stretch", 4},      {u"", 4}};
    for (const Mode& m : modes)
        EXPECT_EQ(CUIControl::ParseImageDrawMode(m.word), m.mode) << WideToUtf8(m.word);

    // Each row starts from flags already set, to show what a word clears as well as what it adds.
    // DT_LEFT is 0, so "left" can only show by removing the centre and right flags. "right" leaves
    // the vertical flag alone, and an unknown word changes nothing. A false singleline also drops
    // both ellipsis flags, but a false pathellipse clears nothing.
    struct Text {
        const WCHAR* name;
        const WCHAR* value;
        UINT before;
        UINT after;
    } texts[] = {
        {u"align", u"center,middle", 0, DT_CENTER | DT_VCENTER},
        {u"align", u"right", DT_CENTER | DT_VCENTER, DT_RIGHT | DT_VCENTER},
        {u"align", u"left,bottom", DT_RIGHT | DT_VCENTER, DT_BOTTOM},
        {u"align", u"center right", 0, DT_CENTER | DT_RIGHT},
        {u"align", u"nothing", DT_RIGHT, DT_RIGHT},
        {u"singleline", u"true", DT_WORDBREAK, DT_SINGLELINE | DT_END_ELLIPSIS},
        {u"singleline", u"false", DT_SINGLELINE | DT_END_ELLIPSIS | DT_PATH_ELLIPSIS, DT_WORDBREAK},
        {u"pathellipse", u"true", 0, DT_PATH_ELLIPSIS},
        {u"pathellipse", u"false", DT_PATH_ELLIPSIS, DT_PATH_ELLIPSIS},
        {u"endellipse", u"true", 0, DT_END_ELLIPSIS},
    };
    for (const Text& t : texts) {
        // The parser edits the flags in place, so it gets a copy and the row stays intact for the
        // comparison.
        UINT f = t.before;
        CUIControl::ParseTextStyle(t.name, t.value, f);
        EXPECT_EQ(f, t.after) << WideToUtf8(t.name) << "=" << WideToUtf8(t.value);
    }

    // Starting with all six set shows that a recognised editstyle word clears the other five.
    const DWORD all6 = ES_NUMBER | ES_MULTILINE | ES_NOHIDESEL | ES_OEMCONVERT | ES_READONLY | ES_PASSWORD;
    // An editstyle with no recognised word leaves the old style as it was. For align and case the
    // new choice replaces the old one, and "left" is simply no alignment bit. For wantreturn any
    // value but "true" clears the bit, so "yes" turns it off.
    struct Edit {
        const WCHAR* name;
        const WCHAR* value;
        DWORD before;
        DWORD after;
    } edits[] = {
        {u"editstyle", u"readonly", all6, ES_READONLY},
        {u"editstyle", u"number|password", ES_MULTILINE, ES_NUMBER | ES_PASSWORD},
        {u"editstyle", u"ReadOnly", ES_MULTILINE, ES_MULTILINE},  // case-sensitive words
        {u"align", u"center", ES_RIGHT, ES_CENTER},
        {u"align", u"left", ES_RIGHT | ES_CENTER, 0},
        {u"case", u"upper", ES_LOWERCASE, ES_UPPERCASE},
        {u"autoscroll", u"vert,hori", 0, ES_AUTOVSCROLL | ES_AUTOHSCROLL},
        {u"wantreturn", u"true", 0, ES_WANTRETURN},
        {u"wantreturn", u"yes", ES_WANTRETURN, 0},
        {u"endellipsis", u"true", 0, ES_ENDELLIPSIS},
    };
    for (const Edit& e : edits) {
        DWORD s = e.before;
        CUIControl::ParseEditStyle(e.name, e.value, s);
        EXPECT_EQ(s, e.after) << WideToUtf8(e.name) << "=" << WideToUtf8(e.value);
    }
}

// The leaf is told not to swallow the key, so it passes to the parent, and from there to the root,
// which has no parent to pass it to.
TEST_F(Control, UnhandledEventsClimbToTheRootAndStop) {
    TestContainer root;
    auto* mid = root.Add(new TestContainer());
    auto* leaf = mid->Add(new TestControl());
    leaf->swallow = false;
    UIEvent e;
    e.Type = UIEVENT_KEYDOWN;
    leaf->HandleEvent(e);
    // The log keeps events in the order they were received, so this list shows the path as well as
    // who was on it.
    std::vector<CUIControl*> order;
    for (const Seen& s : Log().events) order.push_back(s.control);
    EXPECT_EQ(order, std::vector<CUIControl*>({leaf, mid, &root}));
    // Focus events stay with the control and set its flag.
    Log().Clear();
    e.Type = UIEVENT_SETFOCUS;
    leaf->HandleEvent(e);
    EXPECT_TRUE(leaf->IsFocused());
    // A single entry means neither parent saw the focus event, although the leaf still lets events
    // through.
    EXPECT_EQ(Log().events.size(), 1u);
}

TEST_F(Control, InterfaceNamesStateFramesAndFilters) {
    TestControl c;
    EXPECT_EQ(c.GetInterfaceByName(u"Control"), &c);
    EXPECT_EQ(c.GetInterfaceByName(u"Container"), nullptr);
    EXPECT_EQ(c.GetInterfaceByName(u"NoSuchInterface"), nullptr);
    // When several states are set, disabled wins over pushed and pushed over hot: disabled with
    // pushed gives 3, not 2. Focus alone has no frame of its own and uses 0.
    struct Frame {
        UINT state;
        int frame;
    } frames[] = {{0, 0},
                  {UISTATE_HOT, 1},
                  {UISTATE_PUSHED | UISTATE_HOT, 2},
                  {UISTATE_DISABLED | UISTATE_PUSHED, 3},
                  {UISTATE_FOCUSED, 0}};
    for (const Frame& f : frames) EXPECT_EQ(c.StateToImageIndex(f.state), f.frame) << f.state;

    c.SetPos(R(0, 0, 10, 10));
    // The callback accepts whatever control it is given, so a null result can only come from the
    // filters in FindControl.
    auto self = [](CUIControl* x, void*) -> CUIControl* { return x; };
    POINT in{5, 5}, out{10, 10};
    EXPECT_EQ(c.FindControl(self, &in, UIFIND_HITTEST), &c);
    EXPECT_EQ(c.FindControl(self, &out, UIFIND_HITTEST), nullptr);  // right and bottom are outside
    c.SetEnabled(false);
    EXPECT_EQ(c.FindControl(self, &in, UIFIND_ENABLED), nullptr);
    // The control is disabled but still visible, so it is found here: each flag filters on its own
    // condition only.
    EXPECT_EQ(c.FindControl(self, &in, UIFIND_VISIBLE), &c);
}

// Only the base of 12 follows the scale: 12, 18, 24. The steps to the other sizes are fixed
// pixels, +3, +7, +4 and -2 for entries 6 to 9, so entry 7 at 144 dpi is 18 + 7 = 25, not 19 *
// 1.5.
TEST_F(Control, FontTableHeightsFollowTheScaleSteps) {
    LOGFONTW stock{};
    // A negative lfHeight asks for a character height, so a larger font has a lower number.
    stock.lfHeight = -11;
    stock.lfWeight = FW_NORMAL;
    struct Row {
        UINT dpi;
        LONG heights[10];  // index 0 unused, 4 is the all-zero entry
    } rows[] = {
        {96, {0, -12, -12, -12, 0, -12, -15, -19, -16, -10}},
        {144, {0, -18, -18, -18, 0, -18, -21, -25, -22, -16}},
        {192, {0, -24, -24, -24, 0, -24, -27, -31, -28, -22}},
    };
    for (const Row& r : rows) {
        ASSERT_TRUE(SetTestDpi(r.dpi));
        // Each row of expected heights holds ten values, so kFontCount may not go beyond 9 without
        // extending the rows.
        for (int i = 1; i <= kFontCount; ++i)
            EXPECT_EQ(UIFontTableEntry(i, stock, u"微软雅黑", true).lfHeight, r.heights[i])
                << r.dpi << " #" << i;
    }
    LOGFONTW bold = UIFontTableEntry(6, stock, u"微软雅黑", true);
    EXPECT_EQ(bold.lfWeight, FW_BOLD);
    EXPECT_EQ(WString(bold.lfFaceName), u"微软雅黑");
    EXPECT_EQ(UIFontTableEntry(5, stock, u"x", true).lfUnderline, 1);
    EXPECT_EQ(UIFontTableEntry(1, stock, u"x", true).lfWeight, FW_NORMAL);
    // Before Vista the stock height stays.
    EXPECT_EQ(UIFontTableEntry(7, stock, u"Simsun", false).lfHeight, -18);
    LOGFONTW zero = UIFontTableEntry(4, stock, u"x", true);
    EXPECT_EQ(zero.lfHeight, 0);
    EXPECT_EQ(zero.lfFaceName[0], 0);

    // The manager's table: fonts 1..9 exist, 0 and 10 do not; 4 is made from zeros.
    CUIManager manager;
    EXPECT_EQ(CUIManager::GetFont(0), nullptr);
    EXPECT_EQ(CUIManager::GetFont(10), nullptr);
    ASSERT_NE(CUIManager::GetFont(4), nullptr);
    LOGFONTW got{};
    // Reads the description back from the font handle, which shows what the font was really
    // created from.
    GetObjectW(CUIManager::GetFont(4), sizeof got, &got);
    EXPECT_EQ(got.lfHeight, 0);
    EXPECT_EQ(CUIManager::GetFont(2), CUIManager::GetFont(2));  // made once
    EXPECT_GT(manager.GetFontMetrics(1).tmHeight, 0);
    // An index without a font gives metrics of height 0, so callers must be ready for a zero line
    // height.
    EXPECT_EQ(manager.GetFontMetrics(0).tmHeight, 0);
    EXPECT_EQ(manager.GetFontMetrics(11).tmHeight, 0);
}

// Entries with one colour report 0 as their second. Indexes 0 and 64 read as 0 too, just like the
// black entry 2, so a zero colour does not tell whether the index is in the table; the null pen
// and brush below do.
TEST_F(Control, ColourTableDefaultsAndObjects) {
    struct Row {
        int index;
        COLORREF color;
        COLORREF second;
    } rows[] = {
        {1, RGB(239, 239, 235), 0},
        {2, 0, 0},
        {6, RGB(250, 250, 252), RGB(215, 215, 227)},
        {13, RGB(123, 158, 189), 0},
        {29, 0, 0},
        {30, RGB(255, 255, 255), 0},
        {45, RGB(233, 231, 215), RGB(150, 150, 147)},
        {52, RGB(145, 146, 119), 0},
        {58, RGB(255, 251, 255), RGB(233, 231, 215)},
        {63, 0, 0},
        {0, 0, 0},
        {64, 0, 0},
    };
    CUIManager manager;
    for (const Row& r : rows) {
        EXPECT_EQ(CUIManager::GetColor(r.index), r.color) << r.index;
        EXPECT_EQ(CUIManager::GetColor2(r.index), r.second) << r.index;
    }
    EXPECT_EQ(CUIManager::GetPen(0), nullptr);
    EXPECT_EQ(CUIManager::GetBrush(64), nullptr);
    ASSERT_NE(CUIManager::GetBrush(24), nullptr);
    // Both calls return the same handle, so the brush is shared, and deleting it in one place
    // would break the others.
    EXPECT_EQ(CUIManager::GetBrush(24), CUIManager::GetBrush(24));
    LOGBRUSH lb{};
    // Reads the colour out of the brush itself, to check that the object was made from its table
    // entry; the pen below must match row 52 above.
    GetObjectW(CUIManager::GetBrush(24), sizeof lb, &lb);
    EXPECT_EQ(lb.lbColor, RGB(61, 123, 173));
    LOGPEN lp{};
    GetObjectW(CUIManager::GetPen(52), sizeof lp, &lp);
    EXPECT_EQ(lp.lopnColor, RGB(145, 146, 119));
}

}  // namespace
