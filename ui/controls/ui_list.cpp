/*
 * Implements a column header the user can resize and a list that shows its rows either as lines
 * under that header or as a grid of icon cells. Children sit in one array, header included, and
 * each row also carries a number; adding or removing marks numbering and layout as stale, then
 * Reindex rebuilds the numbers and Relayout the positions. Relayout also fills the lists of placed
 * rows and other children that Paint walks, so a child must leave those lists before it is
 * deleted. Column widths pass both ways: dragging a header edge sets them and lays the list out
 * again, while the header's own layout writes the widths of auto-fit columns back. Keys, mouse and
 * wheel end in SelectItem or a new scroll position, and the owner hears of changes through the
 * manager's notifications.
 */
#include "ui/controls/ui_list.h"

#include <algorithm>
#include <vector>

#include "platform/gdiplus/gdiplus.h"
#include "platform/windows/input.h"
#include "ui/controls/ui_list_text.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_render.h"
#include "ui/core/ui_scrollbar.h"

namespace {

constexpr WCHAR kKeyReturn = 0x0D, kKeyPageUp = 0x21, kKeyPageDown = 0x22, kKeyEnd = 0x23, kKeyHome = 0x24,
                kKeyUp = 0x26, kKeyDown = 0x28;

// The high bit of GetKeyState says the button is down; the low bit is only the toggle state and is
// masked out.
bool LeftButtonHeld() {
    return (GetKeyState(VK_LBUTTON) & 0x8000) != 0;
}

// The text height of manager font 1, or trunc(12 s) without a manager.
int FontOneHeight(CUIManager* manager) {
    return manager ? static_cast<int>(manager->GetFontMetrics(1).tmHeight) : UIListScaled(12);
}

// COLORREF holds blue in its high colour byte and ARGB holds red there, so the components are
// moved one by one. Colour 0xFF0000 with alpha 100 becomes 0x640000FF, a translucent blue. Only
// the low eight bits of the alpha count.
ARGB Argb(const tagTUIColorInfo& c) {
    return (static_cast<ARGB>(c.nAlpha & 0xFF) << 24) | (static_cast<ARGB>(GetRValue(c.crColor)) << 16) |
           (static_cast<ARGB>(GetGValue(c.crColor)) << 8) | GetBValue(c.crColor);
}

}  // namespace

// ---- header item ------------------------------------------------------------------------

CUIListHeaderItem::CUIListHeaderItem() : m_nMinWidth(UIListScaled(80)) {}

// The result travels as void*, so a caller must cast it back to exactly the type returned here,
// CUIListHeaderItem*. Header() and the list's column lookups depend on the same pairing of name
// and type.
void* CUIListHeaderItem::GetInterfaceByName(const WCHAR* name) {
    if (UINameIs(name, u"ListHeaderItem")) return this;
    return CUIControl::GetInterfaceByName(name);
}

// Inside a header the column follows its parent, and its own enabled state counts only while it
// has no parent.
bool CUIListHeaderItem::IsEnabled() const {
    return m_pParent ? m_pParent->IsEnabled() : CUIControl::IsEnabled();
}

void CUIListHeaderItem::SetText(const WCHAR* text) {
    m_sText = text;
    InvalidateWindow();
}

// Asks for the list's IUIList side by name instead of casting the control, since a direct cast
// could not adjust the pointer to that base. A null list clears the owner, after which Paint draws
// nothing.
void CUIListHeaderItem::SetOwner(CUIControl* list) {
    m_pOwner = list ? static_cast<IUIList*>(list->GetInterfaceByName(u"ListOwner")) : nullptr;
}

CUIListHeader* CUIListHeaderItem::Header() const {
    return m_pParent ? static_cast<CUIListHeader*>(m_pParent->GetInterfaceByName(u"ListHeader")) : nullptr;
}

// The grip for resizing is the strip along the right edge. At scale 1, a column ending at x 200
// and y 40 has its grip at x 196 to 199, above y 37, because PtInRect leaves out the right and
// bottom edges.
UIRect CUIListHeaderItem::SeparatorZone() const {
    return UIRect(m_rcItem.right - UIListScaled(4), m_rcItem.top, m_rcItem.right,
                  m_rcItem.bottom - UIListScaled(3));
}

bool CUIListHeaderItem::InSeparator(POINT pt) const {
    const UIRect zone = SeparatorZone();
    return PtInRect(&zone, pt) != FALSE;
}

UISize CUIListHeaderItem::MeasureSize(UISize) {
    CUIListHeader* header = Header();
    // An auto-fit column reports width 0 while the header is in auto-fit mode, leaving its width
    // to the layout. During a drag that mode is off, so the column reports its stored width and
    // the sizes set by ResizeStep hold.
    const int width = m_bAutoFit && header && header->IsAutoFitMode() ? 0 : m_nWidth;
    return UISize(width, FontOneHeight(m_pManager) + UIListScaled(14));
}

void CUIListHeaderItem::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    CStdString v(value ? value : u"");
    if (n == u"width") {
        m_nWidth = ParseScaledInt(v);
    } else if (n == u"listcolumntype") {
        static constexpr struct {
            const WCHAR* word;
            int type;
        } kTypes[] = {{u"normal", 1},  {u"progress", 2}, {u"icon", 3},   {u"button1", 4},
                      {u"button2", 5}, {u"button3", 6},  {u"button4", 7}};
        // Reset first, so a word that is not in the table leaves the column without a type instead
        // of keeping the former one.
        m_nColumnType = UILISTCOL_NONE;
        for (const auto& t : kTypes)
            if (v == t.word) m_nColumnType = t.type;
    } else if (n == u"align" || n == u"singleline" || n == u"endellipse") {
        ParseTextStyle(name, value, m_uTextFormat);
    } else if (n == u"autofix") {
        m_bAutoFit = v == u"true";
    } else {
        CUIControl::SetAttribute(name, value);
    }
}

void CUIListHeaderItem::Paint(HDC hdc, const RECT&) {
    // The background image and the font both come from the owner, so a column without one has
    // nothing to draw with.
    if (!m_pOwner) return;
    UINT flags = m_uState;
    if (IsFocused()) flags |= UISTATE_FOCUSED;
    if (!IsEnabled()) flags |= UISTATE_DISABLED;
    if (const UIImageDrawInfo* bg = m_pOwner->GetImageByName(u"header"))
        UIRender::DrawImageFrameOnDC(hdc, m_rcItem.left, m_rcItem.top, m_rcItem.right, m_rcItem.bottom, *bg,
                                     StateToImageIndex(flags), UIDRAW_STYLEBOX);
    if (const UIFontInfo* font = m_pOwner->GetItemFont(flags)) {
        RECT rc{m_rcItem.left + UIListScaled(5), m_rcItem.top, m_rcItem.right, m_rcItem.bottom};
        UIRender::DrawTextWithFont(hdc, rc, m_sText, *font, m_uTextFormat | DT_VCENTER | DT_SINGLELINE, true,
                                   m_pManager);
    }
}

void CUIListHeaderItem::HandleEvent(UIEvent& event) {
    const bool enabled = IsEnabled();
    switch (event.Type) {
        case UIEVENT_BUTTONDOWN:
            if (!enabled) break;
            if (InSeparator(event.ptMouse)) {
                m_uDragFlags |= UISTATE_PRESSED;
                m_ptDragStart = event.ptMouse;
                // Auto-fit mode stays off for the whole drag. Otherwise each layout started by
                // ResizeStep would write the layout's widths over those the drag has just set. The
                // button-up branch turns it on again.
                if (CUIListHeader* header = Header()) header->SetAutoFitMode(false);
                if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_HEADERDRAGBEGIN);
            } else if (m_pManager) {
                // A press is either a drag or a click: outside the grip the click notification
                // goes out on button down, not on release.
                m_pManager->SendNotification(this, UINOTIFY_HEADERCLICK);
            }
            if (PtInRect(&m_rcItem, event.ptMouse)) {
                m_uState |= UISTATE_PRESSED;
                Invalidate();
            }
            break;
        case UIEVENT_BUTTONUP:
            // The drag ends wherever the button is released, with no test of the mouse position,
            // so a release outside the column still restores auto-fit mode.
            if (m_uDragFlags & UISTATE_PRESSED) {
                m_uDragFlags &= ~UISTATE_PRESSED;
                if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_HEADERDRAGEND);
                if (CUIListHeader* header = Header()) header->SetAutoFitMode(true);
            }
            m_uState &= ~UISTATE_PRESSED;
            break;
        case UIEVENT_SETCURSOR:
            if (enabled && InSeparator(event.ptMouse)) {
                ::SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
                // Returns before the base handler runs, so it cannot replace the sizing cursor.
                return;
            }
            break;
        case UIEVENT_MOUSEENTER:
            // With the left button held the column does not turn hot, so dragging one column's
            // edge across its neighbours does not light them up.
            if (!LeftButtonHeld()) {
                m_uState |= UISTATE_HOT;
                Invalidate();
            }
            break;
        case UIEVENT_MOUSELEAVE:
            m_uState &= ~UISTATE_HOT;
            Invalidate();
            break;
        case UIEVENT_MOUSEMOVE:
            if (m_uDragFlags & UISTATE_PRESSED) ResizeStep(event.ptMouse.x, event.ptMouse);
            break;
        default:
            break;
    }
    CUIControl::HandleEvent(event);
}

// Moves the right edge by the distance since the last accepted step. First it measures what the
// other columns leave (room) and the most the auto-fit columns may take together (growRoom), then
// shrinks or grows those columns to match, and last stores the new width and lays out the list.
void CUIListHeaderItem::ResizeStep(int x, const POINT& pt) {
    CUIListHeader* header = Header();
    if (!header) return;
    int right = m_rcItem.right + (x - m_ptDragStart.x);
    const int width = right - m_rcItem.left;
    const int headerWidth = header->GetPos().GetWidth();
    int room = headerWidth - UIListScaled(4);
    // The ceiling for all auto-fit columns together: the header's width less the margin, this
    // column's minimum and, in the loop below, the widths of the fixed columns.
    int growRoom = headerWidth - UIListScaled(4) - m_nMinWidth;
    int shrinkable = 0;
    std::vector<CUIListHeaderItem*> autoFit;
    for (int i = 0; i < header->GetCount(); ++i) {
        auto* column =
            static_cast<CUIListHeaderItem*>(header->GetItemAt(i)->GetInterfaceByName(u"ListHeaderItem"));
        if (!column || column == this) continue;
        room -= column->GetPos().GetWidth();
        if (column->IsAutoFit()) {
            autoFit.push_back(column);
            shrinkable += column->GetWidth() - column->GetMinWidth();
        } else {
            growRoom -= column->GetWidth();
        }
    }
    if (width > room) {
        if (m_bAutoFit && !autoFit.empty() && shrinkable > 0) {
            // Shares the excess evenly, and what a column at its minimum cannot give passes to
            // those after it. At scale 1, a 504 wide header with other columns of 90 and 150 has
            // room 260. Dragging to 300 leaves an excess of 40: the first share is 20 but the
            // column stops at 80 and gives 10, so the second gives 30 and ends at 120.
            int excess = width - room;
            for (size_t i = 0; i < autoFit.size(); ++i) {
                CUIListHeaderItem* c = autoFit[i];
                const int share = excess / static_cast<int>(autoFit.size() - i);
                const int before = c->GetWidth();
                c->SetWidth(std::max(before - share, c->GetMinWidth()));
                excess -= before - c->GetWidth();
            }
        } else {
            // With no auto-fit column able to give way, the edge stops where the room ends.
            right = m_rcItem.left + room;
        }
    } else if (m_bAutoFit && !autoFit.empty() && growRoom > 0) {
        // The reverse case: the space this column gives up is handed out in even shares. With room
        // 300 and width 260 there are 40 to spare, so two columns of 100 grow to 120 each, as long
        // as growRoom allows it.
        int free = room - width;
        for (size_t i = 0; i < autoFit.size(); ++i) {
            CUIListHeaderItem* c = autoFit[i];
            const int share = free / static_cast<int>(autoFit.size() - i);
            const int before = c->GetWidth();
            c->SetWidth(std::min(before + share, growRoom));
            free -= c->GetWidth() - before;
            growRoom -= c->GetWidth();
        }
    }
    const int final = right - m_rcItem.left;
    // The new width must lie strictly between the minimum and the maximum, and a negative maximum
    // sets no upper limit. A refused step leaves the edge and the drag start alone, so the next
    // move is still measured from the last accepted place.
    if (final <= m_nMinWidth || (m_nMaxWidth >= 0 && final >= m_nMaxWidth)) return;
    m_rcItem.right = right;
    m_nWidth = final;
    // The edge has moved, so the next distance must count from here; with the old start the same
    // pixels would be added again on each move.
    m_ptDragStart = pt;
    // Setting the list's unchanged rectangle again marks its layout as needed and runs it, which
    // places the header and the rows with the new width.
    if (CUIControl* list = header->GetParent()) list->SetPos(list->GetPos());
    header->Invalidate();
}

// ---- header -----------------------------------------------------------------------------

CUIListHeader::CUIListHeader() {
    SetInset(0, 0);
}

void* CUIListHeader::GetInterfaceByName(const WCHAR* name) {
    if (UINameIs(name, u"ListHeader")) return this;
    return CUIHorizontalLayout::GetInterfaceByName(name);
}

UISize CUIListHeader::MeasureSize(UISize) {
    return UISize(0, FontOneHeight(m_pManager) + UIListScaled(26));
}

CUIListHeaderItem* CUIListHeader::GetColumn(int column) const {
    CUIControl* c = m_items.GetAt(column);
    return c ? static_cast<CUIListHeaderItem*>(c->GetInterfaceByName(u"ListHeaderItem")) : nullptr;
}

// After the base class has placed the columns, the width each auto-fit column received is stored
// as its own, so GetColumnWidth answers with what is on screen. A column being dragged is left
// out, because its width belongs to the user until the button is released.
void CUIListHeader::SetPos(const RECT& rc) {
    CUIHorizontalLayout::SetPos(rc);
    if (!m_bAutoFitMode) return;
    for (int i = 0; i < m_items.GetSize(); ++i) {
        CUIListHeaderItem* column = GetColumn(i);
        if (column && column->IsAutoFit() && !column->IsDragging())
            column->SetWidth(column->GetPos().GetWidth());
    }
}

// ---- list -------------------------------------------------------------------------------

CUIList::CUIList() {
    m_nSpanLeft = m_nSpanRight = m_nSpanTop = m_nSpanBottom = 0;
    // The rubber band is drawn with these two: the outline at alpha 100 and the much fainter fill
    // at alpha 30, of 255.
    m_penColor.crColor = 0xFF0000;
    m_penColor.nAlpha = 100;
    m_fillColor.crColor = 0xFF0000;
    m_fillColor.nAlpha = 30;
    EnableScrollBar(true);
}

CUIList::~CUIList() = default;

void CUIList::Tell(CUIControl* sender, int type, WPARAM wParam, LPARAM lParam) {
    if (m_pManager) m_pManager->SendNotification(sender, type, wParam, lParam);
}

// Goes through Add, which creates the header when the first column arrives. The column belongs to
// the header once accepted, and a refused one is deleted here. The layout is only marked as
// needed, so the column is placed at the next layout or paint.
bool CUIList::AddColumn(const WCHAR* text, int width, int columnType, UINT textFormat) {
    auto* column = new CUIListHeaderItem;
    column->SetText(text ? text : u"");
    column->SetWidth(width);
    column->SetColumnType(columnType);
    column->SetTextFormat(textFormat);
    column->SetOwner(this);
    const bool added = Add(column);
    m_bLayoutNeeded = true;
    if (!added) delete column;
    return added;
}

void CUIList::ShowHeader(bool show) {
    // Remembered apart from the header's own visibility, because SetVisible shows all children and
    // must then put the header back as chosen here.
    m_bShowHeader = show;
    if (m_pHeader) m_pHeader->SetVisibleWithChildren(show);
    m_bLayoutNeeded = true;
    Relayout();
}

bool CUIList::GetColumnTextColor(int column, COLORREF& color) {
    if (column < 0 || column >= static_cast<int>(m_columnColors.size())) return false;
    color = m_columnColors[column];
    return true;
}

const UIFontInfo* CUIList::GetHeaderFont(UINT state) {
    // Until SetFontInfo has received one of the head fonts, the header uses the item fonts. After
    // that the first matching state wins: disabled, then pushed, then hot.
    if (!m_bHasHeadFonts) return GetItemFont(state);
    if (state & UISTATE_DISABLED) return &m_headDisable;
    if (state & UISTATE_PUSHED) return &m_headPush;
    if (state & UISTATE_HOT) return &m_headFocus;
    return &m_headNormal;
}

int CUIList::VisibleHeaderHeight() const {
    // A hidden header takes no room, so callers can add this height without testing for the header
    // themselves.
    return m_pHeader && m_pHeader->IsVisible() ? m_nTitleHeight : 0;
}

UIRect CUIList::GetDropDownRect() {
    UIRect rc = m_rcItem;
    if (m_bListStyle) rc.top += VisibleHeaderHeight();
    return rc;
}

int CUIList::GetColumnWidth(int column) const {
    CUIListHeaderItem* c = m_pHeader ? m_pHeader->GetColumn(column) : nullptr;
    return c ? c->GetWidth() : 0;
}

int CUIList::GetColumnCount() const {
    // Without a header the list still counts as having one column.
    return m_pHeader ? m_pHeader->GetCount() : 1;
}

int CUIList::GetColumnType(int column) const {
    CUIListHeaderItem* c = m_pHeader ? m_pHeader->GetColumn(column) : nullptr;
    return c ? c->GetColumnType() : 0;
}

int CUIList::GetColumnFormat(int column) const {
    CUIListHeaderItem* c = m_pHeader ? m_pHeader->GetColumn(column) : nullptr;
    return c ? static_cast<int>(c->GetTextFormat()) : 0;
}

// ---- items and indexes --------------------------------------------------------------------

int CUIList::GetItemCount() const {
    return m_items.GetSize() - (m_pHeader ? 1 : 0);
}

// Finds the place in the child array of the row with this number. The two differ because the
// header is a child too and because numbers may count down. The answer is -1 when no row carries
// the number.
int CUIList::PositionOf(int index) const {
    const int count = m_items.GetSize();
    if (index < 0 || index >= count) return -1;
    auto matches = [this, index](int position) {
        CUIControl* c = m_items.GetAt(position);
        auto* item = c ? static_cast<IListItemUI*>(c->GetInterfaceByName(u"ListItem")) : nullptr;
        return item && item->GetIndex() == index;
    };
    // The map is only a hint. The row found there must still carry the number, so an entry left
    // stale by an insertion or removal cannot yield the wrong row.
    if (index < static_cast<int>(m_indexMap.size()) && m_indexMap[index] >= 0 && matches(m_indexMap[index]))
        return m_indexMap[index];
    // A few insertions or removals shift rows by a place or two, and a header shifts them by one,
    // so the near neighbours are tried before the whole array.
    for (int p = std::max(0, index - 2); p <= std::min(count - 1, index + 2); ++p)
        if (matches(p)) return p;
    // Numbers not renumbered yet (redraw off) may sit anywhere.
    for (int p = 0; p < count; ++p)
        if (matches(p)) return p;
    return -1;
}

CUIControl* CUIList::GetItemByIndex(int index) const {
    return m_items.GetAt(PositionOf(index));
}

CUIListTextElement* CUIList::TextItemAt(int index) const {
    // The class name is compared before the cast, so a row of another class gives null and the
    // setters built on this method leave it untouched.
    CUIControl* c = GetItemByIndex(index);
    return c && UINameIs(c->GetClassName(), u"ListTextElementUI") ? static_cast<CUIListTextElement*>(c)
                                                                  : nullptr;
}

// Renumbers the rows in child order and rebuilds the map from number to position. Children that
// are not list items get no number. Does nothing unless a change has marked the numbers as stale.
void CUIList::Reindex(bool descending) {
    if (!m_bReindexNeeded) return;
    m_bReindexNeeded = false;
    m_indexMap.assign(static_cast<size_t>(std::max(0, GetItemCount())), -1);
    // Counting down starts at the last item's number, so that the first row holds the
    // highest and the last row 0 with or without a header.
    int number = descending ? GetItemCount() - 1 : 0;
    int selection = -1;
    for (int p = 0; p < m_items.GetSize(); ++p) {
        auto* item = static_cast<IListItemUI*>(m_items.GetAt(p)->GetInterfaceByName(u"ListItem"));
        if (!item) continue;
        // The selection follows its row, not its number, so the old number must be read before
        // SetIndex replaces it. If row 0 of three is removed while row 1 is selected, that row
        // becomes 0 and so does the selection. When no row carries the old number the selection
        // ends as -1.
        if (m_nCurSel >= 0 && item->GetIndex() == m_nCurSel && selection < 0) selection = number;
        item->SetIndex(number);
        if (number >= 0) {
            if (number >= static_cast<int>(m_indexMap.size())) m_indexMap.resize(number + 1, -1);
            m_indexMap[number] = p;
        }
        number += descending ? -1 : 1;
    }
    if (m_nCurSel >= 0) m_nCurSel = selection;
}

bool CUIList::Add(CUIControl* control) {
    if (!control) return false;
    // A control whose class name contains "Header" goes into the header, which is created on first
    // use. The header itself is added through the container directly, past this test, and becomes
    // an ordinary child, which is why GetItemCount subtracts one.
    if (CStdString(control->GetClassName()).Find(u"Header") >= 0) {
        if (!m_pHeader) {
            m_pHeader = new CUIListHeader;
            CUIContainer::Add(m_pHeader);
        }
        if (auto* column = static_cast<CUIListHeaderItem*>(control->GetInterfaceByName(u"ListHeaderItem")))
            column->SetOwner(this);
        m_bLayoutNeeded = true;
        return m_pHeader->Add(control);
    }
    if (auto* item = static_cast<IListItemUI*>(control->GetInterfaceByName(u"ListItem"))) {
        item->SetOwner(this);
        // A provisional number, the count before the add. Rows appended while redraw is off
        // therefore still get 0, 1, 2 in turn until Reindex confirms them.
        item->SetIndex(GetItemCount());
    }
    const bool added = CUIContainer::Add(control);
    m_bReindexNeeded = true;
    m_bLayoutNeeded = true;
    if (m_bRedraw) Reindex(false);
    return added;
}

bool CUIList::AddAt(int position, CUIControl* control) {
    if (!control) return false;
    // Header parts are appended to the header, and the position is ignored for them.
    if (CStdString(control->GetClassName()).Find(u"Header") >= 0) return Add(control);
    if (auto* item = static_cast<IListItemUI*>(control->GetInterfaceByName(u"ListItem"))) {
        item->SetOwner(this);
        item->SetIndex(GetItemCount());
    }
    // The container inserts only before an existing child; the end is an append.
    const bool added =
        position >= m_items.GetSize() ? CUIContainer::Add(control) : CUIContainer::AddAt(position, control);
    m_bReindexNeeded = true;
    m_bLayoutNeeded = true;
    // Unlike Add, an insertion numbers downwards: with three rows the first becomes 2 and the last
    // 0. With redraw off the numbering waits for SetRedraw, which counts upwards.
    if (m_bRedraw) Reindex(true);
    return added;
}

// Builds a text row that belongs to the caller until the container accepts it. Its id joins the
// list's id and the row number, and its name is that id in digits: row 4 of the list with id 3
// gets id 34 and name "34".
CUIListTextElement* CUIList::MakeTextItem(int index, const WCHAR* text, bool secondKind) {
    CUIListTextElement* item = secondKind ? new CUIListTextElement2 : new CUIListTextElement;
    item->SetOwner(this);
    item->SetIndex(index);
    const int id = index + GetId() * 10;
    CStdString name;
    name.Format(u"%d", id);
    item->SetName(name);
    item->SetId(id);
    item->SetSubItemText(0, text);
    item->SetItemHeight(m_nItemHeight);
    return item;
}

int CUIList::AddTextItem(int index, const WCHAR* text, bool secondKind) {
    CUIListTextElement* item = MakeTextItem(index, text, secondKind);
    if (!item) return 0;
    // The container is called directly, since MakeTextItem has already set the owner and the
    // number that the list's own Add would set.
    if (!CUIContainer::Add(item)) {
        delete item;
        return 0;
    }
    m_bLayoutNeeded = m_bReindexNeeded = true;
    if (m_bRedraw) {
        Reindex(false);
        Relayout();
    }
    return GetItemCount() - 1;
}

int CUIList::InsertTextItem(int index, const WCHAR* text, bool secondKind) {
    CUIListTextElement* item = MakeTextItem(index, text, secondKind);
    if (!item) return 0;
    // The container inserts only before an existing child, so the first child of an empty list has
    // to be appended.
    const bool added = m_items.GetSize() == 0 ? CUIContainer::Add(item) : CUIContainer::AddAt(0, item);
    if (!added) {
        delete item;
        return 0;
    }
    m_bLayoutNeeded = m_bReindexNeeded = true;
    if (m_bRedraw) {
        Reindex(true);
        Relayout();
    }
    // Counting down gives the new first row the highest number, so with redraw on this is the
    // number it now carries.
    return GetItemCount() - 1;
}

void CUIList::DropIndex(int index) {
    if (index >= 0 && index < static_cast<int>(m_indexMap.size())) m_indexMap[index] = -1;
}

// Paint walks both lists without checking them against the child array, so this must run before
// the control is deleted.
void CUIList::ForgetChild(CUIControl* control) {
    m_laidOut.erase(std::remove(m_laidOut.begin(), m_laidOut.end(), control), m_laidOut.end());
    m_others.erase(std::remove(m_others.begin(), m_others.end(), control), m_others.end());
    m_bLayoutNeeded = true;
}

// Refuses null, the header, a control that is not a child, and any removal while automatic
// destruction is off. Numbering and layout are only marked as stale: the next paint lays the list
// out, but the numbers stay as they are until something calls Reindex.
bool CUIList::Remove(CUIControl* control) {
    if (!control || control == m_pHeader || m_items.Find(control) < 0 || !m_bAutoDestroy) return false;
    ForgetChild(control);
    if (auto* item = static_cast<IListItemUI*>(control->GetInterfaceByName(u"ListItem"))) {
        DropIndex(item->GetIndex());
        if (item->GetIndex() == m_nCurSel) m_nCurSel = -1;
        if (item->GetIndex() == m_nExpandedItem) m_nExpandedItem = -1;
    }
    m_bReindexNeeded = true;
    return CUIContainer::Remove(control);
}

// Unlike RemoveAllItems this takes the header as well. The list's own pointers are dropped before
// the container deletes the children, so none of them outlives its target.
void CUIList::RemoveAll() {
    m_laidOut.clear();
    m_others.clear();
    m_indexMap.clear();
    m_pHeader = nullptr;  // a child like the others: the container deletes it
    m_nCurSel = m_nExpandedItem = -1;
    m_bLayoutNeeded = true;
    CUIContainer::RemoveAll();
}

// The manager's name table and focus may point at rows that have just been deleted, so both are
// emptied.
void CUIList::ForgetManagerReferences() {
    if (!m_pManager) return;
    m_pManager->ClearNameTable();
    m_pManager->SetFocus(nullptr);
    m_pManager->Invalidate();
}

bool CUIList::RemoveItem(int index, bool clearManager) {
    const int position = PositionOf(index);
    CUIControl* item = m_items.GetAt(position);
    bool removed = false;
    if (item) {
        if (clearManager) {
            ForgetChild(item);
            removed = CUIContainer::Remove(item);
        } else if (m_bAutoDestroy) {
            m_items.RemoveAt(position);
            DropIndex(index);
            ForgetChild(item);
            delete item;  // its destructor takes the manager's references
            removed = true;
        }
        if (m_nExpandedItem == index) m_nExpandedItem = -1;
        m_bLayoutNeeded = true;
        m_nCurSel = -1;
        // Runs while the old numbers still stand. When they count up, the row before the removed
        // one keeps its number: removing row 3 selects row 2.
        if (m_bCanSelect) SelectItem(index > 0 ? index - 1 : 0);
        m_bReindexNeeded = true;
        if (m_bRedraw) {
            Reindex(false);
            Relayout();
        }
    }
    if (clearManager) ForgetManagerReferences();
    return removed;
}

void CUIList::RemoveAllItems() {
    m_nCurSel = -1;
    m_nExpandedItem = -1;
    m_nScrollPos = 0;
    // Works on a copy. The array is emptied and given back its header before any row is deleted,
    // so code that runs from a row's destructor finds no half-deleted rows in the list.
    CUIControlArray items = m_items;
    m_items.Clear();
    if (m_pHeader) m_items.Add(m_pHeader);
    if (m_bAutoDestroy)
        for (int i = 0; i < items.GetSize(); ++i)
            if (items.GetAt(i) != m_pHeader) delete items.GetAt(i);
    delete m_pScrollBar;
    // Paint, Relayout and FindControl test this pointer before using the scroll bar, so it must
    // not keep the deleted address.
    m_pScrollBar = nullptr;
    m_laidOut.clear();
    m_others.clear();
    m_bLayoutNeeded = m_bReindexNeeded = true;
    ForgetManagerReferences();
    m_indexMap.clear();
}

void CUIList::SetItemIcon(int index, const UIImageDrawInfo& icon) {
    if (CUIListTextElement* item = TextItemAt(index)) item->SetIcon(icon);
}

void CUIList::SetItemProgress(int index, int percent) {
    CUIListTextElement* item = TextItemAt(index);
    if (!item) return;
    item->SetProgress(percent);
    if (m_bRedraw) item->Invalidate();
}

bool CUIList::SetSubItemText(int index, int column, const WCHAR* text) {
    if (index == -1 || column == -1) return false;
    CUIListTextElement* item = TextItemAt(index);
    if (!item) return false;
    item->SetSubItemText(column, text);
    if (m_bRedraw) item->Invalidate();
    return true;
}

IListItemUI* CUIList::SetItemData(int index, const WCHAR* text) {
    CUIControl* c = GetItemByIndex(index);
    auto* item = c ? static_cast<IListItemUI*>(c->GetInterfaceByName(u"ListItem")) : nullptr;
    return item && item->SetUserString(text) ? item : nullptr;
}

CStdString CUIList::GetItemData(int index) const {
    CUIControl* c = GetItemByIndex(index);
    auto* item = c ? static_cast<IListItemUI*>(c->GetInterfaceByName(u"ListItem")) : nullptr;
    return item ? item->GetUserString() : CStdString();
}

// Compares without regard to case, and null counts as empty text. When several rows match, the
// lowest number wins, which need not be the topmost row because rows may be numbered downwards.
int CUIList::FindItemByData(const WCHAR* text) const {
    int found = -1;
    for (int p = 0; p < m_items.GetSize(); ++p) {
        auto* item = static_cast<IListItemUI*>(m_items.GetAt(p)->GetInterfaceByName(u"ListItem"));
        if (item && item->GetUserString().CompareNoCase(text ? text : u"") == 0 &&
            (found < 0 || item->GetIndex() < found))
            found = item->GetIndex();
    }
    return found;
}

// Turn redraw off before a long run of adds and on again after it. Meanwhile the adds skip
// renumbering and layout, and turning it on does both once; with layOutNow false no layout is
// forced here.
void CUIList::SetRedraw(bool enable, bool layOutNow) {
    m_bRedraw = enable;
    if (!enable) return;
    Reindex(false);
    if (layOutNow) {
        m_bLayoutNeeded = true;
        Relayout();
    }
    Invalidate();
}

// ---- selection and keys -------------------------------------------------------------------

bool CUIList::SelectItem(int index) {
    // Selecting the current row again succeeds without any notification.
    if (index == m_nCurSel) return true;
    auto listItem = [this](int i) {
        CUIControl* c = GetItemByIndex(i);
        return c ? static_cast<IListItemUI*>(c->GetInterfaceByName(u"ListItem")) : nullptr;
    };
    if (IListItemUI* old = m_nCurSel >= 0 ? listItem(m_nCurSel) : nullptr) {
        // Cleared before the old row is told, so code that asks for the selection from within
        // Select(false) sees none.
        m_nCurSel = -1;
        old->Select(false);
    }
    m_nCurSel = -1;
    if (index == -1) {
        Tell(this, UINOTIFY_SELECTCHANGED);
        return true;
    }
    CUIControl* control = GetItemByIndex(index);
    IListItemUI* item = listItem(index);
    if (control && item && control->IsVisible() && control->IsEnabled()) {
        // Set before Select(true) so that the row already counts as the current one while it
        // handles the call. If the row refuses, the selection goes back to none and nothing is
        // sent.
        m_nCurSel = index;
        if (!item->Select(true)) {
            m_nCurSel = -1;
            return false;
        }
        // The order is fixed: the row reports the click first, then the list reports the new
        // selection.
        Tell(control, UINOTIFY_ITEMCLICK);
        Tell(this, UINOTIFY_SELECTCHANGED);
        if (m_bFocusOnSelect) SetFocus();
        Invalidate();
        return true;
    }
    // The row is missing, hidden or disabled. The former selection is gone all the same, so the
    // change is still reported.
    Tell(this, UINOTIFY_SELECTCHANGED);
    return false;
}

// Clamps the start into the list and then looks for a visible, enabled row in the given direction.
// In a list of five, page down from row 2 asks for 12 and starts at 4. A forward search that finds
// nothing answers with the last row; a backward one tries again forward from row 0.
int CUIList::FindSelectable(int start, bool forward) const {
    const int count = GetItemCount();
    if (count <= 0) return -1;
    start = std::clamp(start, 0, count - 1);
    auto usable = [this](int i, bool needItem) {
        CUIControl* c = GetItemByIndex(i);
        return c && c->IsVisible() && c->IsEnabled() && (!needItem || c->GetInterfaceByName(u"ListItem"));
    };
    if (forward) {
        for (int i = start; i < count; ++i)
            if (usable(i, false)) return i;
        return count - 1;
    }
    for (int i = start; i >= 0; --i)
        if (usable(i, true)) return i;
    return FindSelectable(0, true);
}

void CUIList::EnsureVisible(int index) {
    CUIControl* item = GetItemByIndex(index);
    if (!item) return;
    const UIRect pos = item->GetPos();
    const int visibleTop = m_rcItem.top + VisibleHeaderHeight();
    if (pos.top >= visibleTop && pos.bottom < m_rcItem.bottom) return;
    // Scrolls only as far as needed: a row ending at 530 in a list ending at 500 gives a change of
    // 30. The upper limit lies below a visible header, since a row behind it cannot be seen.
    const int change = pos.top < visibleTop ? pos.top - visibleTop : pos.bottom - m_rcItem.bottom;
    // Relayout returns at once unless this is set, so it must come before the new scroll position.
    m_bLayoutNeeded = true;
    if (change != 0) SetScrollPos(m_nScrollPos + change);
}

bool CUIList::ExpandItem(int index, bool expand) {
    auto finish = [this]() {
        m_bLayoutNeeded = true;
        Relayout();
        Invalidate();
        return true;
    };
    // At most one row is open, so the open one is closed first. If it is the row asked for, the
    // call ends there: expanding an open row closes it, whatever the second argument says.
    if (m_nExpandedItem >= 0) {
        const int was = m_nExpandedItem;
        CUIControl* c = GetItemByIndex(was);
        if (auto* item = c ? static_cast<IListItemUI*>(c->GetInterfaceByName(u"ListItem")) : nullptr)
            item->Expand(false);
        m_nExpandedItem = -1;
        if (was == index) return finish();
    }
    if (expand) {
        CUIControl* c = GetItemByIndex(index);
        auto* item = c ? static_cast<IListItemUI*>(c->GetInterfaceByName(u"ListItem")) : nullptr;
        if (!c || !c->IsVisible() || !item || !item->Expand(true)) return false;
        m_nExpandedItem = index;
    }
    return finish();
}

void CUIList::HandleEvent(UIEvent& event) {
    switch (event.Type) {
        case UIEVENT_KEYDOWN: {
            int target = 0;
            bool forward = false;
            switch (event.chKey) {
                case kKeyReturn:
                    if (CUIControl* selected = m_nCurSel >= 0 ? GetItemByIndex(m_nCurSel) : nullptr)
                        selected->Activate();
                    return;
                case kKeyPageUp:
                    target = m_nCurSel - 10;
                    break;
                case kKeyPageDown:
                    target = m_nCurSel + 10, forward = true;
                    break;
                case kKeyUp:
                    target = m_nCurSel - 1;
                    break;
                case kKeyDown:
                    target = m_nCurSel + 1, forward = true;
                    break;
                case kKeyHome:
                    target = 0;
                    break;
                case kKeyEnd:
                    target = GetItemCount() - 1, forward = true;
                    break;
                default:
                    CUIContainer::HandleEvent(event);
                    return;
            }
            // The targets above may lie outside the list, as when page up from row 3 gives -7;
            // FindSelectable brings them back into range.
            SelectItem(FindSelectable(target, forward));
            EnsureVisible(m_nCurSel);
            return;
        }
        case UIEVENT_BUTTONDOWN:
            if (m_pManager) {
                CUIControl* hit = m_pManager->FindControlAt(event.ptMouse);
                // Only a direct child of the list counts as a hit on an item, and a press
                // elsewhere can start the rubber band.
                m_bPressedOnItem = hit && hit->GetParent() == this;
                // The anchor is kept in content coordinates so that it stays with the rows while
                // the list scrolls. A press at y 120 with scroll 50 is stored as 170, and once the
                // scroll is 80 it is drawn at 90.
                m_ptAnchor = POINT{event.ptMouse.x, event.ptMouse.y + m_nScrollPos};
            }
            break;
        case UIEVENT_MOUSEMOVE:
            if (m_pManager) {
                if (LeftButtonHeld()) {
                    // Mode 1 is a drag that began on an item and mode 2 one that began on empty
                    // ground. Only the second draws a band, so only it needs a repaint on each
                    // move.
                    const int mode = m_bPressedOnItem ? 1 : 2;
                    const bool repaint = mode == 2;
                    m_nDragMode = mode;
                    if (repaint) Invalidate();
                } else {
                    m_nDragMode = 0;
                }
            }
            break;
        case UIEVENT_BUTTONUP:
            if (m_pManager) {
                // Must be worked out before the anchor is reset, since x of -1 is the mark for no
                // press. Releasing after a press on empty ground clears the selection.
                const bool onEmpty = m_ptAnchor.x != -1 && !m_bPressedOnItem;
                m_ptAnchor = POINT{-1, -1};
                m_nDragMode = 0;
                if (onEmpty) SelectItem(-1);
                Invalidate();
            }
            break;
        case UIEVENT_DBLCLICK:
            if (m_pManager) {
                Tell(this, UINOTIFY_DBLCLICK, static_cast<WPARAM>(-1), 0);
                return;
            }
            break;
        case UIEVENT_RBUTTONUP:
            if (m_pManager) {
                Tell(this, UINOTIFY_RCLICK);
                return;
            }
            break;
        case UIEVENT_SCROLLWHEEL: {
            // The low word carries a direction, not a distance: 0 scrolls up by one line and 1
            // scrolls down. Other values go on to the container.
            const int direction = LOWORD(static_cast<DWORD>(event.wParam));
            if (direction == 0 || direction == 1) {
                // One step per notch; the container would scroll the same notch again.
                m_bLayoutNeeded = true;
                SetScrollPos(m_nScrollPos + (direction == 0 ? -1 : 1) * GetScrollLineSize());
                return;
            }
            break;
        }
        case UIEVENT_SETFOCUS:
        case UIEVENT_KILLFOCUS:
            Invalidate();
            break;
        default:
            break;
    }
    CUIContainer::HandleEvent(event);
}

// ---- layout and paint -----------------------------------------------------------------------

void CUIList::SetPos(const RECT& rc) {
    // Calls the plain control, not the container, because only the rectangle is wanted here;
    // Relayout places the children.
    CUIControl::SetPos(rc);
    m_bLayoutNeeded = true;
    Relayout();
}

void CUIList::Relayout() {
    // A hidden list keeps its mark, and SetVisible lays it out when it is shown.
    if (!m_bLayoutNeeded || !IsVisible()) return;
    UIRect area = m_rcItem;
    if (m_pScrollBar && m_pScrollBar->IsVisible()) area.right -= m_pScrollBar->GetPartSize().cx;
    const UISize available(area.GetWidth(), area.GetHeight());
    // The rows do not repaint one by one while they move: the list repaints once.
    const bool redraw = m_bRedraw;
    m_bRedraw = false;
    // Restores redraw and asks for the single repaint on whichever return is taken, so both the
    // list and the icon layout are covered.
    struct Restore {
        CUIList* list;
        bool redraw;
        ~Restore() {
            list->m_bRedraw = redraw;
            if (redraw) list->Invalidate();
        }
    } restore{this, redraw};
    m_laidOut.clear();
    m_others.clear();
    if (m_bListStyle) {
        int titleHeight = 0;
        if (m_pHeader && m_pHeader->IsVisible()) {
            m_pHeader->SetPos(UIRect(area.left, area.top, area.right, area.top + m_nTitleHeight));
            titleHeight = m_nTitleHeight;
        }
        // The scroll offset moves the rows but not the content height. With top 100, title 30,
        // scroll 20, no top span, rows 24 high and padding 1, the rows start at 110 and 135, while
        // content grows from 30 to 55 and 80.
        int y = area.top + m_nSpanTop + titleHeight - m_nScrollPos;
        int content = m_nSpanTop + titleHeight;
        int step = area.GetHeight();
        for (int p = 0; p < m_items.GetSize(); ++p) {
            CUIControl* c = m_items.GetAt(p);
            if (c == m_pHeader) continue;
            if (!c->GetInterfaceByName(u"ListItem")) {
                m_others.push_back(c);
                continue;
            }
            // A hidden row takes no room here, so the rows below it close up.
            if (!c->IsVisible()) continue;
            const int h = c->MeasureSize(available).cy;
            c->SetPos(UIRect(area.left + m_nSpanLeft, y, area.right - m_nSpanRight, y + h));
            m_laidOut.push_back(c);
            y += m_nChildPadding + h;
            content += m_nChildPadding + h;
            // The smallest distance from one row to the next becomes the scroll step, and it is
            // never more than the height of the area.
            if (m_nChildPadding + h > 0) step = std::min(step, m_nChildPadding + h);
        }
        // Cleared before the scroll bar is worked out, so that a new layout request made there is
        // not wiped out.
        m_bLayoutNeeded = false;
        ProcessScrollBar(area, content, step);
        return;
    }
    area = UIRect(area.left + m_nSpanLeft, area.top + m_nSpanTop, area.right - m_nSpanRight,
                  area.bottom - m_nSpanBottom);
    int y = area.top - m_nScrollPos;
    int content = m_nSpanTop + m_nSpanBottom;
    int cellW = m_szIcon.cx, cellH = m_szIcon.cy;
    // An icon size below 48 scaled units is replaced by the default cell, 78 high or 74 wide, each
    // direction on its own.
    if (cellH < UIListScaled(48)) cellH = UIListScaled(78);
    if (cellW < UIListScaled(48)) cellW = UIListScaled(74);
    // At least one column, because the code below divides by this number. At scale 1 an area 400
    // wide with cells of 74 holds 5 columns; the 30 pixels left over make a gap of 6, so cells
    // start 80 apart.
    const int columns = std::max(1, static_cast<int>(area.GetWidth() / cellW));
    const int gap = columns > 1 ? (area.GetWidth() - columns * cellW) / columns : 1;
    const int inset = UIListScaled(5);
    int k = 0;
    for (int p = 0; p < m_items.GetSize(); ++p) {
        CUIControl* c = m_items.GetAt(p);
        if (c != m_pHeader && !c->GetInterfaceByName(u"ListItem")) m_others.push_back(c);
        if (!UINameIs(c->GetClassName(), u"ListTextElementUI")) continue;
        const int column = k % columns;
        const int x = area.left + column * (gap + cellW);
        c->SetPos(UIRect(x + inset, y + inset, x + cellW - inset, y + cellH - inset));
        // A hidden item is not painted but keeps its cell, unlike a hidden row in the list style.
        if (c->IsVisible()) m_laidOut.push_back(c);
        if (column == columns - 1) {
            y += m_nChildPadding + cellH;
            content += m_nChildPadding + cellH;
        }
        ++k;
    }
    // Adds the row still being filled, which the loop counts only at its last column. Seven items
    // in five columns give one row in the loop and the second one here.
    content += m_nChildPadding + cellH;
    m_bLayoutNeeded = false;
    ProcessScrollBar(area, content, UIListScaled(10));
}

void CUIList::Paint(HDC hdc, const RECT& rcPaint) {
    // Changes that only marked the layout as needed are caught up with here, before any position
    // is read.
    if (m_bLayoutNeeded) Relayout();
    RECT r{};
    if (!IntersectRect(&r, &rcPaint, &m_rcItem)) return;
    UIRender::DrawImageFrameOnDC(hdc, m_rcItem.left, m_rcItem.top, m_rcItem.right, m_rcItem.bottom, m_listBk,
                                 0, UIDRAW_STYLEBOX);
    UIClipRecord clip;
    UIRender::PushClip(hdc, m_rcItem, clip);
    auto paint = [&](CUIControl* c) {
        RECT hit{};
        const UIRect pos = c->GetPos();
        if (c->IsVisible() && IntersectRect(&hit, &pos, &r)) c->Paint(hdc, rcPaint);
    };
    // The laid-out rows run down the list in order: only those that meet the update
    // rectangle are visited, however long the list.
    auto first = std::lower_bound(m_laidOut.begin(), m_laidOut.end(), r.top,
                                  [](CUIControl* c, LONG top) { return c->GetPos().bottom <= top; });
    // The binary search needs the bottoms in ascending order, which Relayout's order provides.
    // With rows 24 high from 0 and an update starting at 48, it skips two rows and begins with the
    // one from 48 to 72. The loop ends at the first row that starts below the update.
    for (auto it = first; it != m_laidOut.end() && (*it)->GetPos().top < r.bottom; ++it) paint(*it);
    // Drawn after the rows, so it covers those that have scrolled up behind it.
    if (m_pHeader) paint(m_pHeader);
    for (CUIControl* c : m_others) paint(c);
    if (m_pScrollBar && m_pScrollBar->IsVisible()) m_pScrollBar->Paint(hdc, rcPaint);
    UIRender::PopClip(clip);
    if (m_nDragMode == 2 && m_bMultiSelect) PaintRubberBand(hdc);
}

void CUIList::PaintRubberBand(HDC hdc) {
    if (!m_pManager || m_ptAnchor.x == -1) return;
    const POINT now = m_pManager->GetLastMousePos();
    // Turns the stored anchor back into window coordinates at the current scroll position, while
    // the mouse position is already in them.
    const POINT anchor{m_ptAnchor.x, m_ptAnchor.y - m_nScrollPos};
    UIRect band(std::min(anchor.x, now.x), std::min(anchor.y, now.y), std::max(anchor.x, now.x),
                std::max(anchor.y, now.y));
    UIRect bounds = m_rcItem;
    if (m_bListStyle) bounds.top += m_nTitleHeight;
    band.left = std::max(band.left, bounds.left);
    band.top = std::max(band.top, bounds.top);
    band.right = std::min(band.right, bounds.right - 2);
    band.bottom = std::min(band.bottom, bounds.bottom - 2);
    if (band.right <= band.left || band.bottom <= band.top) return;
    GpGraphics* g = nullptr;
    if (GdipCreateFromHDC(hdc, &g) != Ok || !g) return;
    // The band is painted after Paint has popped its clip, so this graphics object gets its own.
    GdipSetClipRectI(g, m_rcItem.left, m_rcItem.top, m_rcItem.GetWidth(), m_rcItem.GetHeight(),
                     CombineModeReplace);
    GpSolidFill* fill = nullptr;
    if (GdipCreateSolidFill(Argb(m_fillColor), &fill) == Ok) {
        GdipFillRectangleI(g, fill, band.left, band.top, band.GetWidth(), band.GetHeight());
        GdipDeleteBrush(fill);
    }
    GpPen* pen = nullptr;
    if (GdipCreatePen1(Argb(m_penColor), 1.0f, UnitPixel, &pen) == Ok) {
        // GDI+ draws the right and bottom lines of an outline at x plus width and y plus height,
        // so one less keeps them on the last pixels of the filled area.
        GdipDrawRectangleI(g, pen, band.left, band.top, band.GetWidth() - 1, band.GetHeight() - 1);
        GdipDeletePen(pen);
    }
    GdipDeleteGraphics(g);
}

// ---- the rest of the control slots ----------------------------------------------------------

void* CUIList::GetInterfaceByName(const WCHAR* name) {
    // The cast to IUIList* comes before the change to void*, because callers cast the result back
    // to IUIList* and that base need not lie at the start of the object.
    if (UINameIs(name, u"List") || UINameIs(name, u"ListOwner")) return static_cast<IUIList*>(this);
    return CUIBasicList::GetInterfaceByName(name);
}

bool CUIList::IsFocused() const {
    if (m_pManager) {
        CUIControl* focus = m_pManager->GetFocus();
        // The list also counts as focused while one of its direct children holds the focus; a
        // control deeper inside a row does not count.
        if (focus && (focus == this || focus->GetParent() == this)) return true;
    }
    return CUIControl::IsFocused();
}

void CUIList::SetVisible(bool visible, bool temporary) {
    // SetVisibleWithChildren may call back into this method. The flag sends such an inner call
    // straight to the base class, which ends the recursion.
    if (m_bInSetVisible) {
        CUIBasicList::SetVisible(visible, temporary);
        return;
    }
    m_bInSetVisible = true;
    SetVisibleWithChildren(visible);
    m_bInSetVisible = false;
    // Showing the children has shown the header too, so the choice made in ShowHeader is applied
    // again.
    if (visible && m_pHeader) m_pHeader->SetVisibleWithChildren(m_bShowHeader);
    if (visible) {
        m_bLayoutNeeded = true;
        Relayout();
    }
}

CUIControl* CUIList::FindControl(FINDCONTROLPROC proc, void* data, UINT flags) {
    if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
    if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
    if ((flags & UIFIND_HITTEST) && (!data || !PtInRect(&m_rcItem, *static_cast<const POINT*>(data))))
        return nullptr;
    if (flags & UIFIND_ME_FIRST) {
        if (CUIControl* me = proc(this, data)) return me;
    }
    // The scroll bar and the header are asked before the rows, because they are painted over them
    // and must win a hit test where rows pass behind.
    if (m_pScrollBar) {
        if (CUIControl* found = m_pScrollBar->FindControl(proc, data, flags)) return found;
    }
    if (m_pHeader) {
        if (CUIControl* found = m_pHeader->FindControl(proc, data, flags)) return found;
    }
    // A search without flags looks into the rows only when allowfinditem permits it; with any flag
    // set, as in a hit test, they are always searched. The last child comes first.
    if (m_bAllowFindItem || flags != 0) {
        for (int i = m_items.GetSize() - 1; i >= 0; --i) {
            CUIControl* child = m_items.GetAt(i);
            if (child == m_pHeader) continue;
            CUIControl* found = child->FindControl(proc, data, flags);
            // A match that belongs to another manager is passed over and the search goes on.
            if (found && found->GetManager() == m_pManager) return found;
        }
    }
    return CUIControl::FindControl(proc, data, flags);
}

void CUIList::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    CStdString v(value ? value : u"");
    if (n == u"showheader")
        ShowHeader(v != u"false");
    else if (n == u"allowfinditem")
        m_bAllowFindItem = v != u"false";
    else
        CUIBasicList::SetAttribute(name, value);
}

bool CUIList::SetFontInfo(const WCHAR* part, const UIFontInfo& info) {
    CStdString n(part);
    n.MakeLower();
    bool head = true;
    if (n == u"head_normal")
        m_headNormal = info;
    else if (n == u"head_focus")
        m_headFocus = info;
    else if (n == u"head_push")
        m_headPush = info;
    else if (n == u"head_disable")
        m_headDisable = info;
    else if (n == u"head_text")
        m_headNormal = m_headFocus = m_headPush = info;
    else
        head = false;
    // One head font is enough to switch GetHeaderFont from the item fonts to the whole head set.
    // Note that head_text fills the normal, focus and push fonts but not the disabled one.
    if (head) m_bHasHeadFonts = true;
    // Head parts are passed on as well, so the result is the base class's answer for them too.
    return CUIBasicList::SetFontInfo(part, info);
}
