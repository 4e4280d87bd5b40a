// A month view for picking a day. CUICalendar is a container that makes and lays out its
// own 52 cells (CUICalendarElement): the header row (previous-month button, title,
// next-month button), the seven weekday names from Sunday, and six weeks of seven days.
// Clicking a day of the shown month selects it; a day of a neighbouring month, or one of
// the buttons, moves the view by a month. Calendar and cells find each other by interface
// name ("CalendarOwner", "CalendarItem").
//
// Invariants:
// - Once placed, the calendar has exactly 52 children, in the order above.
// - A selection reports notification 13 (the cell) and 16 (the calendar) once, whichever
//   way it comes (a click, or filling a month with a day key).
// - Dates come from the local time functions; a year and month they refuse leave the grid
//   as it was.
//
// UI thread only.
#pragma once

#include <array>

#include "ui/core/ui_container.h"
#include "ui/core/ui_resource.h"

class CUICalendarElement;

// Fonts, images and metrics of the view. The images are the skin's, never owned; the day
// and button images are strips of four equal columns: normal, hot, selected (also while
// pressed), disabled. Sizes are pixels as they are, not multiplied by the display scale.
struct UICalendarStyle {
    // 0-3 days of the shown month, 4-7 of the previous, 8-11 of the next, 12-15 today;
    // within a group normal, hot, selected and a spare. 16 weekday names, 17 the title.
    std::array<UIFontInfo, 18> fonts;
    GpBitmap* background = nullptr;
    GpBitmap* dayImage = nullptr;
    GpBitmap* prevDayImage = nullptr;
    GpBitmap* nextDayImage = nullptr;
    GpBitmap* prevButton = nullptr;
    GpBitmap* nextButton = nullptr;
    int marginLeft = 0, marginRight = 0, marginTop = 0;
    int headerHeight = 21;
    int weekdayHeight = 22;
    int gapX = 2;
    int gapY = 1;
    int cellWidth = 22;
    int cellHeight = 21;
};

class IUICalendarOwner {
public:
    virtual CUIControl* GetSelectedDay() = 0;
    virtual bool SelectDay(CUIControl* cell) = 0;
    virtual void PrevMonth(int dayKey) = 0;
    virtual void NextMonth(int dayKey) = 0;
    virtual void ShowMonth(int dayKey) = 0;
    virtual UICalendarStyle& GetStyle() = 0;
    virtual void ForwardEvent(UIEvent& event) = 0;

protected:
    ~IUICalendarOwner() = default;
};

class IUICalendarItem {
public:
    virtual void SetOwner(CUIControl* owner) = 0;
    virtual IUICalendarOwner* GetOwner() = 0;
    virtual bool IsSelected() = 0;
    virtual bool Select(bool selected) = 0;
    virtual void PaintCell(HDC hdc, const RECT& rcPaint) = 0;
    virtual int GetDay() = 0;
    virtual bool SetDay(int day) = 0;

protected:
    ~IUICalendarItem() = default;
};

// What a cell stands for.
enum class UICalendarCellKind : int {
    Empty = 0,         // a day cell before a month is filled
    PrevButton = 1,    // cell 0
    Title = 2,         // cell 1: year and month
    NextButton = 3,    // cell 2
    Weekday = 4,       // cells 3-9
    PrevMonthDay = 5,  // a day of the month before the shown one
    Day = 6,           // a day of the shown month
    NextMonthDay = 7,  // a day of the month after
};

class CUICalendarElement : public CUIControl, public IUICalendarItem {
public:
    // How far (pixels, not scaled) a release may lie from its press and still click.
    static constexpr int kClickSlop = 5;

    void* GetInterfaceByName(const WCHAR* name) override;
    bool Activate() override;
    UINT GetControlFlags() const override { return UIFLAG_WANTRETURN; }
    void HandleEvent(UIEvent& event) override;
    const WCHAR* GetClassName() const override { return u"UICalenderElement"; }
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;

    // IUICalendarItem
    void SetOwner(CUIControl* owner) override;
    IUICalendarOwner* GetOwner() override { return m_pOwner; }
    bool IsSelected() override { return m_bSelected; }
    bool Select(bool selected) override;
    void PaintCell(HDC hdc, const RECT& rcPaint) override;
    int GetDay() override { return m_nDay; }
    bool SetDay(int day) override;

    UICalendarCellKind GetKind() const { return m_kind; }
    void SetKind(UICalendarCellKind kind) { m_kind = kind; }
    bool IsToday() const { return m_bToday; }
    void SetToday(bool today) { m_bToday = today; }
    UINT GetState() const { return m_uState; }

    // One column of a four-column state strip, 1:1, centred in the cell.
    void DrawStateImage(HDC hdc, const RECT& rc, GpBitmap* image, UINT state);

private:
    // Navigation and headings take no clicks.
    bool IsInert() const {
        return m_kind == UICalendarCellKind::Title || m_kind == UICalendarCellKind::Weekday;
    }
    void Forward(UIEvent& event);

    bool m_bSelected = false;
    IUICalendarOwner* m_pOwner = nullptr;
    UINT m_uTextStyle = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    UINT m_uState = 0;
    int m_nDay = 0;
    UICalendarCellKind m_kind = UICalendarCellKind::Empty;
    bool m_bToday = false;
    POINT m_ptPress{0, 0};
};

class CUICalendar : public CUIContainer, public IUICalendarOwner {
public:
    static constexpr int kCellCount = 52;
    static constexpr int kFirstDayCell = 10;
    // The width of each header button (pixels, not scaled).
    static constexpr int kButtonWidth = 40;

    void* GetInterfaceByName(const WCHAR* name) override;
    UINT GetControlFlags() const override { return UIFLAG_TABSTOP; }
    const WCHAR* GetClassName() const override { return u"UICalender"; }
    // Makes the cells on the first placement (and shows the current month), then lays them out.
    void SetPos(const RECT& rc) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;

    // IUICalendarOwner
    CUIControl* GetSelectedDay() override { return m_pSelected; }
    bool SelectDay(CUIControl* cell) override;
    void PrevMonth(int dayKey) override;
    void NextMonth(int dayKey) override;
    void ShowMonth(int dayKey) override;
    UICalendarStyle& GetStyle() override { return m_style; }
    void ForwardEvent(UIEvent& event) override;

    // Fills the grid with month `month` (1-12) of `year`; the day `dayKey` of that month is
    // selected (none when no cell shows it).
    void ShowMonth(int year, int month, int dayKey);
    void LayoutCells();
    void SetBkColor(COLORREF color) { m_crBack = color; }

    int GetYear() const { return m_nYear; }
    int GetMonth() const { return m_nMonth; }
    CUICalendarElement* GetCell(int index) const;

private:
    CUIControl* m_pSelected = nullptr;
    UICalendarStyle m_style;
    COLORREF m_crBack = 0x010101;
    int m_nYear = 0;
    int m_nMonth = 0;
    int m_nDayKey = 0;
    std::array<CStdString, 7> m_weekdays{u"日", u"一", u"二", u"三", u"四", u"五", u"六"};
    CStdString m_sYearSuffix = u"年";
    CStdString m_sMonthSuffix = u"月";
};
