// The calendar in a framework window, in a fixed time zone: the 52 cells and their layout,
// the grids of a month that starts on a Sunday and of January and December, navigation by
// the buttons and by days of the neighbouring months, the click rules, each selection
// reported once, the today mark, and the painted day states.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>

#include "platform/threads/sync.h"
#include "ui/controls/ui_calendar.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

using Kind = UICalendarCellKind;

// 2026-03-18 12:00 in UTC+8.
constexpr int64_t kTodayMs = 1773806400000LL;

std::string Narrow(const CStdString& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) out += s.GetAt(i) < 128 ? static_cast<char>(s.GetAt(i)) : '?';
    return out;
}

class Calendar : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("TZ", "CST-8", 1);
        tzset();
    }
    void SetUp() override {
        Log().Clear();
        SetUIThreadId(GetCurrentThreadId());
        session.clock().SetUnixTimeMs(kTodayMs);
        root = new TestContainer();
        ASSERT_NE(host.Create(nullptr, u"calendar", WS_POPUP | WS_VISIBLE, 0, 100, 100, 240, 240), nullptr);
        host.manager.AttachRoot(root);
        root->SetPos(R(0, 0, 240, 240));
        cal = root->Add(new CUICalendar);
        cal->SetPos(R(10, 10, 190, 210));
        Pump();
        Log().Clear();
    }
    void TearDown() override { host.manager.AttachRoot(nullptr); }

    CUICalendarElement* Cell(int i) const { return cal->GetCell(i); }
    // The grid as "kind:day" texts, row by row.
    std::vector<std::string> Grid() const {
        std::vector<std::string> out;
        for (int i = CUICalendar::kFirstDayCell; i < CUICalendar::kCellCount; ++i)
            out.push_back(std::to_string(static_cast<int>(Cell(i)->GetKind())) + ":" +
                          Narrow(Cell(i)->GetText()));
        return out;
    }
    // The cell of the grid showing `day` with `kind`, or -1.
    int Find(Kind kind, int day) const {
        for (int i = CUICalendar::kFirstDayCell; i < CUICalendar::kCellCount; ++i)
            if (Cell(i)->GetKind() == kind &&
                Cell(i)->GetText() == CStdString(AsciiToWide(std::to_string(day)).c_str()))
                return i;
        return -1;
    }
    void PressRelease(int cell, int dx = 0, int dy = 0) {
        UIRect r = Cell(cell)->GetPos();
        const int x = 100 + (r.left + r.right) / 2 - dx / 2, y = 100 + (r.top + r.bottom) / 2 - dy / 2;
        drv::AdvanceClock(1000);  // never a double click
        drv::Move(x, y);
        drv::Press();
        drv::Move(x + dx, y + dy);
        drv::Release();
        Pump();
    }
    std::vector<std::pair<int, CUIControl*>> Notes() const {
        std::vector<std::pair<int, CUIControl*>> out;
        for (const auto& [who, note] : Log().notes)
            if (who == "host" && note.Type != UINOTIFY_SETFOCUS && note.Type != UINOTIFY_KILLFOCUS &&
                note.Type != UINOTIFY_MOUSEENTER && note.Type != UINOTIFY_MOUSELEAVE)
                out.emplace_back(note.Type, note.pSender);
        return out;
    }
    CUIControl* Selected() const { return cal->GetSelectedDay(); }

    drv::HeadlessSession session;
    TestHost host;
    TestContainer* root = nullptr;
    CUICalendar* cal = nullptr;
};

TEST_F(Calendar, MakesFiftyTwoCellsInTheirRowsAndOpensOnTodaysMonth) {
    ASSERT_EQ(cal->GetCount(), 52);
    EXPECT_EQ(cal->GetInterfaceByName(u"Container"), nullptr);
    EXPECT_NE(cal->GetInterfaceByName(u"CalendarOwner"), nullptr);
    EXPECT_NE(Cell(20)->GetInterfaceByName(u"CalendarItem"), nullptr);
    EXPECT_EQ(Cell(20)->GetOwner(), static_cast<IUICalendarOwner*>(cal));
    // Header: 40-pixel buttons around the title; weekdays from Sunday; 6 weeks of 7 days.
    EXPECT_EQ(Cell(0)->GetPos(), R(10, 10, 50, 31));
    EXPECT_EQ(Cell(1)->GetPos(), R(50, 10, 150, 31));
    EXPECT_EQ(Cell(2)->GetPos(), R(150, 10, 190, 31));
    EXPECT_EQ(Cell(3)->GetPos(), R(12, 31, 34, 53));
    EXPECT_EQ(Cell(9)->GetPos(), R(156, 31, 178, 53));
    EXPECT_EQ(Cell(10)->GetPos(), R(12, 53, 34, 74));
    EXPECT_EQ(Cell(51)->GetPos(), R(156, 163, 178, 184));
    EXPECT_EQ(Cell(0)->GetKind(), Kind::PrevButton);
    EXPECT_EQ(Cell(2)->GetText(), CStdString(u">"));
    EXPECT_EQ(Cell(3)->GetText(), CStdString(u"日"));
    EXPECT_EQ(Cell(9)->GetText(), CStdString(u"六"));
    EXPECT_EQ(Cell(5)->GetKind(), Kind::Weekday);

    // March 2026, nothing selected, the 18th marked as today.
    EXPECT_EQ(cal->GetYear(), 2026);
    EXPECT_EQ(cal->GetMonth(), 3);
    EXPECT_EQ(Cell(1)->GetText(), CStdString(u"2026年3月"));
    EXPECT_EQ(Selected(), nullptr);
    const int today = Find(Kind::Day, 18);
    ASSERT_GT(today, 0);
    for (int i = CUICalendar::kFirstDayCell; i < CUICalendar::kCellCount; ++i)
        EXPECT_EQ(Cell(i)->IsToday(), i == today) << i;

    // The mark is decided when a month is filled.
    session.clock().SetUnixTimeMs(kTodayMs + 86400000LL);
    EXPECT_TRUE(Cell(today)->IsToday());
    cal->ShowMonth(0);
    EXPECT_TRUE(Cell(today + 1)->IsToday());
    EXPECT_FALSE(Cell(today)->IsToday());
}

TEST_F(Calendar, GridsOfAMonthFromSundayAndOfJanuaryAndDecember) {
    auto row = [&](int week) {
        std::vector<std::string> g = Grid();
        return std::vector<std::string>(g.begin() + week * 7, g.begin() + week * 7 + 7);
    };
    using V = std::vector<std::string>;
    // February 2026 begins on a Sunday: a whole week of January before it.
    cal->ShowMonth(2026, 2, 0);
    EXPECT_EQ(row(0), (V{"5:25", "5:26", "5:27", "5:28", "5:29", "5:30", "5:31"}));
    EXPECT_EQ(row(1), (V{"6:1", "6:2", "6:3", "6:4", "6:5", "6:6", "6:7"}));
    EXPECT_EQ(row(5), (V{"7:1", "7:2", "7:3", "7:4", "7:5", "7:6", "7:7"}));
    // January: the leading days are December's of the year before.
    cal->ShowMonth(2026, 1, 0);
    EXPECT_EQ(row(0), (V{"5:28", "5:29", "5:30", "5:31", "6:1", "6:2", "6:3"}));
    EXPECT_EQ(Cell(1)->GetText(), CStdString(u"2026年1月"));
    // December: January of the next year trails.
    cal->ShowMonth(2026, 12, 0);
    EXPECT_EQ(row(0), (V{"5:29", "5:30", "6:1", "6:2", "6:3", "6:4", "6:5"}));
    EXPECT_EQ(row(4), (V{"6:27", "6:28", "6:29", "6:30", "6:31", "7:1", "7:2"}));
    EXPECT_EQ(row(5), (V{"7:3", "7:4", "7:5", "7:6", "7:7", "7:8", "7:9"}));
    EXPECT_EQ(Notes().size(), 0u);

    // A year the broken-down time cannot hold keeps the grid but is stored.
    std::vector<std::string> before = Grid();
    cal->ShowMonth(INT_MIN, 6, 0);
    EXPECT_EQ(Grid(), before);
    EXPECT_EQ(cal->GetYear(), INT_MIN);
}

TEST_F(Calendar, DaysOfTheNeighbouringMonthsAndTheButtonsMoveTheView) {
    // A leading day of January shows December of the year before, that day selected.
    cal->ShowMonth(2026, 1, 0);
    PressRelease(Find(Kind::PrevMonthDay, 29));
    EXPECT_EQ(cal->GetYear(), 2025);
    EXPECT_EQ(cal->GetMonth(), 12);
    EXPECT_EQ(Selected(), Cell(Find(Kind::Day, 29)));
    // A trailing day of December leads to January of the next year.
    PressRelease(Find(Kind::NextMonthDay, 3));
    EXPECT_EQ(cal->GetYear(), 2026);
    EXPECT_EQ(cal->GetMonth(), 1);
    EXPECT_EQ(Selected(), Cell(Find(Kind::Day, 3)));
    EXPECT_TRUE(Cell(Find(Kind::Day, 3))->IsSelected());
    // "<" and ">" select the 1st.
    PressRelease(0);
    EXPECT_EQ(cal->GetMonth(), 12);
    EXPECT_EQ(cal->GetYear(), 2025);
    EXPECT_EQ(Selected(), Cell(Find(Kind::Day, 1)));
    EXPECT_FALSE(Cell(0)->IsSelected());
    PressRelease(2);
    PressRelease(2);
    EXPECT_EQ(cal->GetMonth(), 2);
    EXPECT_EQ(cal->GetYear(), 2026);
    EXPECT_EQ(Selected(), Cell(Find(Kind::Day, 1)));
}

TEST_F(Calendar, AClickOnADayReportsTheSelectionOnceThenTheClick) {
    const int cell = Find(Kind::Day, 12);
    PressRelease(cell);
    using N = std::vector<std::pair<int, CUIControl*>>;
    EXPECT_EQ(Notes(),
              (N{{UINOTIFY_ITEMCLICK, Cell(cell)}, {UINOTIFY_SELECTCHANGED, cal}, {UINOTIFY_CLICK, cal}}));
    EXPECT_EQ(host.manager.GetFocus(), Cell(cell));
    // Selecting the selected cell again reports nothing.
    Log().Clear();
    EXPECT_TRUE(cal->SelectDay(Cell(cell)));
    EXPECT_TRUE(Notes().empty());
    // Filling a month with a day key selects it with one pair of reports.
    cal->ShowMonth(2026, 3, 20);
    EXPECT_EQ(Notes(), (N{{UINOTIFY_ITEMCLICK, Cell(Find(Kind::Day, 20))}, {UINOTIFY_SELECTCHANGED, cal}}));
    EXPECT_FALSE(Cell(cell)->IsSelected());
}

TEST_F(Calendar, AReleaseTooFarAwayOrOnAHeadingDoesNothingAndStaysInTheCell) {
    const int cell = Find(Kind::Day, 12);
    // (offset of the release from the press, selects)
    const struct {
        int dx, dy;
        bool selects;
    } cases[] = {{6, 0, false}, {0, 6, false}, {-6, 0, false}, {5, 5, true}};
    for (const auto& c : cases) {
        Log().Clear();
        PressRelease(cell, c.dx, c.dy);
        EXPECT_EQ(Cell(cell)->IsSelected(), c.selects) << c.dx << "," << c.dy;
        EXPECT_EQ(Cell(cell)->GetState() & (UISTATE_PRESSED | UISTATE_PUSHED), 0u);
        if (!c.selects) {
            EXPECT_TRUE(Notes().empty());
            for (int type : Log().Types(root)) EXPECT_NE(type, UIEVENT_BUTTONUP);
        }
    }
    // The title and the weekday names take no click and pass nothing on.
    for (int heading : {1, 4}) {
        Log().Clear();
        PressRelease(heading);
        EXPECT_TRUE(Notes().empty());
        EXPECT_EQ(cal->GetMonth(), 3);
        for (int type : Log().Types(root)) {
            EXPECT_NE(type, UIEVENT_BUTTONDOWN);
            EXPECT_NE(type, UIEVENT_BUTTONUP);
        }
    }
}

TEST_F(Calendar, DaysPaintTheColumnOfTheirState) {
    // Columns: normal, hot, selected, disabled.
    const uint32_t columns[] = {0xFFFFFFFF, 0xFFEAF2FE, 0xFF2B7CF6, 0xFFF2F3F5};
    GpBitmap* day = MakeBitmap(4 * 22, 21, [&](int x, int) { return columns[x / 22]; });
    GpBitmap* other = MakeBitmap(4 * 22, 21, [](int, int) { return 0xFFF5F6F7u; });
    UICalendarStyle& style = cal->GetStyle();
    style.dayImage = day;
    style.prevDayImage = style.nextDayImage = other;
    host.manager.Invalidate();
    Pump();
    const vesk::gdi::Surface* surface = vesk::windows::WindowSurface(host);
    auto corner = [&](int i) {
        UIRect r = Cell(i)->GetPos();
        return surface->at(r.left + 1, r.top + 1) | 0xFF000000u;
    };
    const int a = Find(Kind::Day, 10), b = Find(Kind::Day, 11);
    EXPECT_EQ(corner(a), columns[0]);
    EXPECT_EQ(corner(CUICalendar::kFirstDayCell), 0xFFF5F6F7u);
    PressRelease(a);
    EXPECT_EQ(corner(a), columns[2]);
    UIRect rb = Cell(b)->GetPos();
    drv::Move(100 + rb.left + 3, 100 + rb.top + 3);
    Pump();
    EXPECT_EQ(corner(b), columns[1]);
    Cell(b)->SetEnabled(false);
    Pump();
    EXPECT_EQ(corner(b), columns[3]);
    style.dayImage = style.prevDayImage = style.nextDayImage = nullptr;
    GdipDisposeImage(day);
    GdipDisposeImage(other);
}

}  // namespace
