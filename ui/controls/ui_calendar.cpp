/*
 * Shows a month as a grid of cells and turns clicks on them into a selected day or a change of
 * month. SetPos makes and places the cells; ShowMonth then writes day numbers and kinds into those
 * same cells, which are reused from month to month. A release on a cell runs from HandleEvent
 * through Select to the calendar's SelectDay, and then to PrevMonth, NextMonth or ShowMonth, which
 * fill the grid again. The cell's m_bSelected and the calendar's m_pSelected have to agree, so
 * Select and SelectDay call each other and stop once the state is already set.
 */
#include "ui/controls/ui_calendar.h"

#include <climits>
#include <cstdlib>
#include <ctime>

#include "platform/time/time.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_render.h"

namespace {

IUICalendarItem* ItemOf(CUIControl* control) {
    return control ? static_cast<IUICalendarItem*>(control->GetInterfaceByName(u"CalendarItem")) : nullptr;
}

// The local date of a normalised broken-down time as one comparable number.
long long MonthKey(long long year, int month) {
    return year * 12 + month;
}
// The factor 32 exceeds the largest day number, so two dates never share a key: 15 March 2024
// gives (124 * 12 + 2) * 32 + 15 = 47695.
long long DateKey(const std::tm& t) {
    return MonthKey(t.tm_year, t.tm_mon) * 32 + t.tm_mday;
}

}  // namespace

// ---- CUICalendarElement -----------------------------------------------------------------

void* CUICalendarElement::GetInterfaceByName(const WCHAR* name) {
    // The cast comes before the conversion to void* because the interface is a second base with
    // its own address; ItemOf casts the void* straight back to IUICalendarItem*.
    if (CStdString(name) == u"CalendarItem") return static_cast<IUICalendarItem*>(this);
    return CUIControl::GetInterfaceByName(name);
}

bool CUICalendarElement::Activate() {
    if (!CUIControl::Activate()) return false;
    if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_ITEMACTIVATE);
    return true;
}

void CUICalendarElement::SetOwner(CUIControl* owner) {
    // Asking by interface name lets the cell work with the owner without knowing its class.
    // Without an owner the cell paints nothing and its events go to CUIControl.
    m_pOwner = owner ? static_cast<IUICalendarOwner*>(owner->GetInterfaceByName(u"CalendarOwner")) : nullptr;
}

bool CUICalendarElement::Select(bool selected) {
    if (!IsEnabled()) return false;
    // Ends the mutual calls with SelectDay. On a click, SelectDay calls Select(true) on a cell
    // that is already marked, and it returns here.
    if (m_bSelected == selected) return true;
    m_bSelected = selected;
    // m_bSelected is set before this call for the reason above. Deselecting does not tell the
    // owner, since it is SelectDay itself that deselects the old cell.
    if (selected && m_pOwner) m_pOwner->SelectDay(this);
    Invalidate();
    return true;
}

bool CUICalendarElement::SetDay(int day) {
    m_nDay = day;
    return true;
}

UISize CUICalendarElement::MeasureSize(UISize) {
    return UISize(80, (m_pManager ? m_pManager->GetFontMetrics(1).tmHeight : 0) + 15);
}

void CUICalendarElement::Paint(HDC hdc, const RECT&) {
    PaintCell(hdc, m_rcItem);
}

void CUICalendarElement::Forward(UIEvent& event) {
    if (m_pOwner)
        m_pOwner->ForwardEvent(event);
    else
        CUIControl::HandleEvent(event);
}

void CUICalendarElement::HandleEvent(UIEvent& event) {
    switch (event.Type) {
        // An enabled cell that is not a heading arms itself here, and the event still goes on to
        // the owner. Title and weekday cells swallow it.
        case UIEVENT_BUTTONDOWN:
            if (PtInRect(&m_rcItem, event.ptMouse) && IsEnabled()) {
                m_ptPress = event.ptMouse;
                if (IsInert()) return;
                m_uState = UISTATE_PRESSED | UISTATE_PUSHED;
                Invalidate();
            }
            break;
        case UIEVENT_BUTTONUP: {
            if (!IsEnabled()) break;
            if (IsInert()) return;
            // A release counts only after a press on this cell that was not cancelled by the
            // pointer leaving it.
            if (!(m_uState & UISTATE_PRESSED)) break;
            m_uState &= ~(UISTATE_PRESSED | UISTATE_PUSHED);
            Invalidate();
            const POINT pt = event.ptMouse;
            // A click needs the release inside the cell and at most 5 pixels from the press on
            // each axis: pressed at x 100, a release at 105 clicks and one at 106 does not.
            if (!PtInRect(&m_rcItem, pt) || std::abs(pt.x - m_ptPress.x) > kClickSlop ||
                std::abs(pt.y - m_ptPress.y) > kClickSlop)
                return;
            // Runs for the header buttons as well, so a button is briefly the selected cell until
            // the new month selects a day.
            Select(true);
            const bool dated = m_kind == UICalendarCellKind::PrevMonthDay ||
                               m_kind == UICalendarCellKind::Day ||
                               m_kind == UICalendarCellKind::NextMonthDay;
            // The day is read back from the shown text, so that text has to stay a plain number.
            // It is read before the month changes, because the refill overwrites it. The header
            // buttons pass 1, which selects the first of the month they lead to.
            const int day = dated ? static_cast<int>(UIParseLong(m_sText, nullptr)) : 1;
            if (!m_pOwner) return;
            switch (m_kind) {
                case UICalendarCellKind::PrevButton:
                case UICalendarCellKind::PrevMonthDay:
                    m_pOwner->PrevMonth(day);
                    break;
                case UICalendarCellKind::NextButton:
                case UICalendarCellKind::NextMonthDay:
                    m_pOwner->NextMonth(day);
                    break;
                case UICalendarCellKind::Day:
                    m_pOwner->ShowMonth(day);
                    if (m_pManager) m_pManager->SendNotification(m_pParent, UINOTIFY_CLICK);
                    break;
                default:
                    break;
            }
            // The month may have been filled anew: this cell stays, with other contents.
            return;
        }
        case UIEVENT_MOUSEENTER:
            if (!IsInert()) {
                m_uState |= UISTATE_HOT;
                Invalidate();
            }
            break;
        case UIEVENT_MOUSELEAVE:
            if (!IsInert()) {
                // Dropping the pressed bit here means that leaving the cell and coming back with
                // the button held no longer clicks.
                m_uState &= ~(UISTATE_HOT | UISTATE_PUSHED | UISTATE_PRESSED);
                Invalidate();
            }
            break;
        default:
            break;
    }
    Forward(event);
}

void CUICalendarElement::DrawStateImage(HDC hdc, const RECT& rc, GpBitmap* image, UINT state) {
    if (!image) return;
    UINT iw = 0, ih = 0;
    GdipGetImageWidth(image, &iw);
    GdipGetImageHeight(image, &ih);
    // An 88 by 21 strip gives columns 22 wide; column 2 then starts at x 44. A strip narrower than
    // 4 pixels, or one whose size can't be read, draws nothing.
    const int cw = static_cast<int>(iw) / 4, h = static_cast<int>(ih);
    if (cw <= 0 || h <= 0) return;
    const int column = CUIControl::StateToImageIndex(state);
    const int left = rc.left + (rc.right - rc.left - cw) / 2, top = rc.top + (rc.bottom - rc.top - h) / 2;
    GpGraphics* g = nullptr;
    if (GdipCreateFromHDC(hdc, &g) != Ok || !g) return;
    GdipDrawImageRectRectI(g, image, left, top, cw, h, column * cw, 0, cw, h, UnitPixel, nullptr, nullptr,
                           nullptr);
    GdipDeleteGraphics(g);
}

void CUICalendarElement::PaintCell(HDC hdc, const RECT& rcPaint) {
    if (!m_pOwner) return;
    UICalendarStyle& style = m_pOwner->GetStyle();
    UINT state = m_uState;
    if (m_pManager && m_pManager->GetFocus() == this) state |= UISTATE_FOCUSED;
    if (!IsEnabled()) state |= UISTATE_DISABLED;
    // Selection borrows the pushed state, so a selected cell gets the same image column and font
    // as a pressed one.
    if (m_bSelected) state |= UISTATE_PUSHED;
    RECT rc = m_rcItem;
    if (m_kind == UICalendarCellKind::PrevButton || m_kind == UICalendarCellKind::NextButton) {
        DrawStateImage(hdc, rc,
                       m_kind == UICalendarCellKind::PrevButton ? style.prevButton : style.nextButton, state);
        return;
    }
    // The first font of the cell's group; within it the state picks normal, hot or selected.
    int group = -1;
    switch (m_kind) {
        case UICalendarCellKind::Title:
            group = 17;
            break;
        case UICalendarCellKind::Weekday:
            group = 16;
            break;
        case UICalendarCellKind::PrevMonthDay:
            DrawStateImage(hdc, rc, style.prevDayImage, state);
            group = 4;
            break;
        case UICalendarCellKind::NextMonthDay:
            DrawStateImage(hdc, rc, style.nextDayImage, state);
            group = 8;
            break;
        case UICalendarCellKind::Day:
            DrawStateImage(hdc, rc, style.dayImage, state);
            // Today has its own fonts only within its own month; seen from a neighbouring month it
            // keeps that group's fonts.
            group = m_bToday ? 12 : 0;
            break;
        default:
            break;
    }
    UIFontInfo plain;
    const UIFontInfo* font = &plain;
    // The title and the weekday names have one font each and ignore the state. For days pushed
    // wins over hot, so a selected today uses font 12 + 2 = 14.
    if (group >= 16) {
        font = &style.fonts[group];
    } else if (group >= 0) {
        const int offset = (state & UISTATE_PUSHED) ? 2 : (state & UISTATE_HOT) ? 1 : 0;
        font = &style.fonts[group + offset];
    }
    if (m_sText.IsEmpty()) return;
    UIRender::DrawTextWithFont(hdc, rc, m_sText, *font, m_uTextStyle | DT_SINGLELINE, true, m_pManager);
    (void)rcPaint;
}

// ---- CUICalendar ------------------------------------------------------------------------

void* CUICalendar::GetInterfaceByName(const WCHAR* name) {
    if (CStdString(name) == u"CalendarOwner") return static_cast<IUICalendarOwner*>(this);
    return CUIControl::GetInterfaceByName(name);
}

CUICalendarElement* CUICalendar::GetCell(int index) const {
    CUIControl* c = m_items.GetAt(index);
    // The name check guards the static_cast, so this string has to match the cell's GetClassName
    // letter for letter.
    if (!c || CStdString(c->GetClassName()) != u"UICalenderElement") return nullptr;
    return static_cast<CUICalendarElement*>(c);
}

void CUICalendar::SetPos(const RECT& rc) {
    m_rcItem = rc;
    const bool first = m_items.GetSize() < kCellCount;
    while (m_items.GetSize() < kCellCount) {
        auto* cell = new CUICalendarElement;
        cell->SetOwner(this);
        Add(cell);
    }
    LayoutCells();
    // Nothing else gives a calendar its first month: it opens on today's, nothing selected.
    if (first && m_nMonth == 0) {
        const std::time_t now = static_cast<std::time_t>(UnixTimeNow());
        std::tm today{};
        // The struct counts years from 1900 and months from 0, hence the two offsets. Key 0 equals
        // no day number.
        if (localtime_r(&now, &today)) ShowMonth(today.tm_year + 1900, today.tm_mon + 1, 0);
    }
}

// Places cells by their index, so the order of the children is the layout. The loop has to run
// upwards, because cell 2 sets the top that the weekday row uses.
void CUICalendar::LayoutCells() {
    const UICalendarStyle& s = m_style;
    const int L = m_rcItem.left + s.marginLeft, T = m_rcItem.top + s.marginTop,
              R = m_rcItem.right - s.marginRight;
    int top = T;
    for (int i = 0; i < m_items.GetSize(); ++i) {
        CUICalendarElement* cell = GetCell(i);
        if (!cell || !cell->IsVisible()) continue;
        if (i == 0) {
            cell->SetPos(UIRect(L, T, L + kButtonWidth, T + s.headerHeight));
            cell->SetText(u"<");
            cell->SetKind(UICalendarCellKind::PrevButton);
        } else if (i == 1) {
            cell->SetPos(UIRect(L + kButtonWidth, T, R - kButtonWidth, T + s.headerHeight));
            cell->SetKind(UICalendarCellKind::Title);
        } else if (i == 2) {
            cell->SetPos(UIRect(R - kButtonWidth, T, R, T + s.headerHeight));
            cell->SetText(u">");
            cell->SetKind(UICalendarCellKind::NextButton);
            top = T + s.headerHeight;
        } else if (i < kFirstDayCell) {
            const int x = L + (i - 3) * (s.cellWidth + s.gapX) + s.gapX;
            cell->SetPos(UIRect(x, top, x + s.cellWidth, top + s.weekdayHeight));
            cell->SetKind(UICalendarCellKind::Weekday);
            cell->SetText(m_weekdays[i - 3]);
        } else {
            const int n = i - kFirstDayCell;
            // With the default sizes day cell 8 is column 1, row 1: x = L + 2 + 24 and y = T + 21
            // + 22 + 22. Weekday cell 4 gets the same x, which keeps names and days aligned.
            const int x = L + s.gapX + (n % 7) * (s.cellWidth + s.gapX);
            const int y = T + s.headerHeight + s.weekdayHeight + (n / 7) * (s.cellHeight + s.gapY);
            cell->SetPos(UIRect(x, y, x + s.cellWidth, y + s.cellHeight));
        }
    }
}

void CUICalendar::ShowMonth(int year, int month, int dayKey) {
    m_nYear = year;
    m_nMonth = month;
    m_nDayKey = dayKey;
    std::tm first{};
    // Keeps year - 1900 from overflowing.
    if (year < INT_MIN + 1900) return;
    first.tm_year = year - 1900;
    first.tm_mon = month - 1;
    first.tm_mday = 1;
    // -1 lets mktime work out whether daylight saving applies. It is set again before each later
    // call, since mktime overwrites it.
    first.tm_isdst = -1;
    if (std::mktime(&first) == static_cast<std::time_t>(-1)) return;
    const std::time_t now = static_cast<std::time_t>(UnixTimeNow());
    std::tm today{};
    const bool knowToday = localtime_r(&now, &today) != nullptr;
    // The grid begins on the last Sunday strictly before the 1st. Days are stepped at noon,
    // which every day has whatever its daylight-saving change.
    std::tm start = first;
    start.tm_hour = 12;
    // The step comes before the test, so a month that starts on a Sunday still shows a full week
    // of the one before: for September 2024 the grid begins on 25 August.
    do {
        --start.tm_mday;
        start.tm_isdst = -1;
        std::mktime(&start);
    } while (start.tm_wday != 0);
    const long long shown = MonthKey(static_cast<long long>(year) - 1900, month - 1);
    for (int n = 0; n < 42; ++n) {
        CUICalendarElement* cell = GetCell(kFirstDayCell + n);
        std::tm d = start;
        d.tm_mday += n;
        d.tm_isdst = -1;
        // Normalises the date, so day 25 + 10 = 35 of August becomes 4 September.
        std::mktime(&d);
        if (!cell) continue;
        CStdString text;
        text.Format(u"%d", d.tm_mday);
        cell->SetText(text);
        const long long at = MonthKey(d.tm_year, d.tm_mon);
        cell->SetKind(at < shown   ? UICalendarCellKind::PrevMonthDay
                      : at > shown ? UICalendarCellKind::NextMonthDay
                                   : UICalendarCellKind::Day);
        cell->SetToday(knowToday && DateKey(d) == DateKey(today));
        // The kind is tested first because a number can appear twice in the grid, as 30 August and
        // 30 September do. SelectDay runs before the later cells and the title are refilled, while
        // GetYear and GetMonth already give the new month.
        if (cell->GetKind() == UICalendarCellKind::Day && d.tm_mday == dayKey) SelectDay(cell);
    }
    if (CUICalendarElement* title = GetCell(1)) {
        CStdString text;
        text.Format(u"%d%s%d%s", year, m_sYearSuffix.GetData(), month, m_sMonthSuffix.GetData());
        title->SetText(text);
    }
    Invalidate();
}

// Moves the selection to a cell, whether Select or ShowMonth asks for it. The old cell is released
// first, then the new one is recorded and told, and the notifications go out last, the cell's
// before the calendar's.
bool CUICalendar::SelectDay(CUIControl* cell) {
    if (cell == m_pSelected) return true;
    if (IUICalendarItem* old = ItemOf(m_pSelected)) old->Select(false);
    if (IUICalendarItem* item = ItemOf(cell)) {
        // The cell is the selected one before it hears of it, so that its own call back
        // here finds it selected and reports nothing a second time.
        m_pSelected = cell;
        item->Select(true);
    }
    if (cell) cell->SetFocus();
    if (m_pManager) {
        m_pManager->SendNotification(cell, UINOTIFY_ITEMCLICK);
        m_pManager->SendNotification(this, UINOTIFY_SELECTCHANGED);
    }
    Invalidate();
    return true;
}

void CUICalendar::PrevMonth(int dayKey) {
    int month = m_nMonth - 1, year = m_nYear;
    if (month < 1) {
        // Tested before the decrement, which would overflow. January 2025 otherwise becomes
        // December 2024.
        if (year == INT_MIN) return;
        month = 12;
        --year;
    }
    ShowMonth(year, month, dayKey);
}

void CUICalendar::NextMonth(int dayKey) {
    int month = m_nMonth + 1, year = m_nYear;
    if (month > 12) {
        if (year == INT_MAX) return;
        month = 1;
        ++year;
    }
    ShowMonth(year, month, dayKey);
}

void CUICalendar::ShowMonth(int dayKey) {
    ShowMonth(m_nYear, m_nMonth, dayKey);
}

// Cells hold only the owner interface, so this is their way into the container's event handling.
void CUICalendar::ForwardEvent(UIEvent& event) {
    CUIContainer::HandleEvent(event);
}

void CUICalendar::Paint(HDC hdc, const RECT& rcPaint) {
    const RECT& rc = m_rcItem;
    // The image takes precedence, and the colour is used only without one. The cells are painted
    // last so that they lie on top.
    if (m_style.background) {
        UINT w = 0, h = 0;
        GdipGetImageWidth(m_style.background, &w);
        GdipGetImageHeight(m_style.background, &h);
        UIRender::DrawStyleBoxOnDC(hdc, rc.left, rc.top, rc.right, rc.bottom, 0, 0, static_cast<int>(w),
                                   static_cast<int>(h), m_style.background, false, 0, 0, 0, 0, 1.0f);
    } else if (m_crBack != kUIColorNone) {
        UIRender::FillRect(hdc, rc, m_crBack);
    }
    CUIContainer::Paint(hdc, rcPaint);
}
