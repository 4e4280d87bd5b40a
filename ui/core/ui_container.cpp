/*
 * Holds an ordered list of child controls and lays out, paints, searches and scrolls them as one
 * control. Adding a child binds it to the manager and this parent and then stores it; removing
 * takes it off the list, deletes it and tells the manager. Scrolling runs between SetScrollPos and
 * layout: SetScrollPos moves the bar, keeps the position and calls SetPos, and a layout that calls
 * ProcessScrollBar creates, updates or deletes the bar and may correct the position. HandleEvent
 * drives this from bar reports, wheel and keys.
 */
#include "ui/core/ui_container.h"

#include <algorithm>

#include "ui/core/ui_dpi.h"
#include "ui/core/ui_manager.h"
#include "platform/gdiplus/user_images.h"
#include "ui/core/ui_scrollbar.h"

namespace {

// Keys that scroll a container.
constexpr WCHAR kKeyPageUp = 33, kKeyPageDown = 34, kKeyEnd = 35, kKeyHome = 36, kKeyUp = 38, kKeyDown = 40;

// Rectangles that only share an edge do not meet, and an empty one meets nothing, so Paint skips a
// child that has no size.
bool Meets(const RECT& a, const RECT& b) {
    RECT r{};
    return IntersectRect(&r, &a, &b) != FALSE;
}

}  // namespace

CUIControl* CUIControlArray::GetAt(int index) const {
    if (index < 0 || index >= GetSize()) return nullptr;
    return m_items[static_cast<size_t>(index)];
}

// Null is refused here and in InsertAt, so loops over the list use each entry without a check.
bool CUIControlArray::Add(CUIControl* control) {
    if (!control) return false;
    m_items.push_back(control);
    return true;
}

bool CUIControlArray::InsertAt(int index, CUIControl* control) {
    if (!control || index < 0 || index > GetSize()) return false;
    m_items.insert(m_items.begin() + index, control);
    return true;
}

bool CUIControlArray::RemoveAt(int index) {
    if (index < 0 || index >= GetSize()) return false;
    m_items.erase(m_items.begin() + index);
    return true;
}

int CUIControlArray::Find(const CUIControl* control) const {
    auto it = std::find(m_items.begin(), m_items.end(), control);
    return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
}

// The default step is 5 pixels at scale 1, cut to a whole number: a scale of 1.5 gives 7.
CUIContainer::CUIContainer() : m_nScrollStep(static_cast<int>(CUIDpiScale::GetInstance().GetScale() * 5)) {}

CUIContainer::~CUIContainer() {
    RemoveAll();
}

CUIControl* CUIContainer::GetItemAt(int index) const {
    return m_items.GetAt(index);
}
int CUIContainer::GetCount() const {
    return m_items.GetSize();
}

// Binds the child before storing it. Without a manager only the parent is set, and SetManager
// hands the manager down later.
bool CUIContainer::Add(CUIControl* control) {
    if (!control) return false;
    if (m_pManager) {
        m_pManager->BindControlTree(control, this);
        m_pManager->Invalidate();
    } else {
        control->SetManager(nullptr, this);
    }
    return m_items.Add(control);
}

bool CUIContainer::AddAt(int index, CUIControl* control) {
    if (!control || index < 0 || index >= m_items.GetSize()) return false;
    if (m_pManager) {
        m_pManager->BindControlTree(control, this);
        m_pManager->Invalidate();
    } else {
        control->SetManager(nullptr, this);
    }
    return m_items.InsertAt(index, control);
}

void CUIContainer::TreeChanged() {
    if (!m_pManager) return;
    // The name table may still lead to a deleted child, so it is emptied before the repaint.
    m_pManager->ClearNameTable();
    m_pManager->Invalidate();
}

bool CUIContainer::Remove(CUIControl* control) {
    if (!m_bAutoDestroy) return false;
    int at = m_items.Find(control);
    if (at < 0 || !control) return false;
    // Off the list first, so that nothing run by the destructor finds a half-destroyed child
    // through this container.
    m_items.RemoveAt(at);
    // The destructor takes every reference of the manager (focus, hover, timers, names).
    delete control;
    TreeChanged();
    return true;
}

void CUIContainer::RemoveAll() {
    // With m_bAutoDestroy off, the children are only dropped and stay alive for their owner; the
    // scroll bar is the container's own and is deleted either way.
    if (m_bAutoDestroy) {
        // Deleting a child may not reach back into this list.
        CUIControlArray items = m_items;
        m_items.Clear();
        for (int i = 0; i < items.GetSize(); ++i) delete items.GetAt(i);
    }
    m_items.Clear();
    delete m_pScrollBar;
    m_pScrollBar = nullptr;
    m_nScrollPos = 0;
    TreeChanged();
}

void* CUIContainer::GetInterfaceByName(const WCHAR* name) {
    // IContainerUI is a second base with its own address inside the object, so callers must cast
    // the void pointer back to exactly IContainerUI*.
    if (CStdString(name) == u"Container") return static_cast<IContainerUI*>(this);
    return CUIControl::GetInterfaceByName(name);
}

void CUIContainer::SetManager(CUIManager* manager, CUIControl* parent) {
    // Children and bar come before the container itself, so on a first attachment their Init runs
    // before this one's.
    for (int i = 0; i < m_items.GetSize(); ++i) m_items.GetAt(i)->SetManager(manager, this);
    if (m_pScrollBar) m_pScrollBar->SetManager(manager, this);
    CUIControl::SetManager(manager, parent);
}

CUIControl* CUIContainer::FindControl(FINDCONTROLPROC proc, void* data, UINT flags) {
    // These tests decide for the whole subtree: children of a hidden container are not searched
    // either. With UIFIND_HITTEST, data must point to a POINT.
    if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
    if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
    if ((flags & UIFIND_HITTEST) && (!data || !PtInRect(&m_rcItem, *static_cast<const POINT*>(data))))
        return nullptr;
    if (flags & UIFIND_ME_FIRST) {
        if (CUIControl* me = proc(this, data)) return me;
    }
    if (m_pScrollBar) {
        if (CUIControl* found = m_pScrollBar->FindControl(proc, data, flags)) return found;
    }
    // Last to first, so where children overlap the one painted on top wins.
    for (int i = m_items.GetSize() - 1; i >= 0; --i) {
        CUIControl* found = m_items.GetAt(i)->FindControl(proc, data, flags);
        if (found && found->GetManager() == m_pManager) return found;
    }
    return CUIControl::FindControl(proc, data, flags);
}

UIRect CUIContainer::InnerRect() const {
    return UIRect(m_rcItem.left + m_rcInset.left, m_rcItem.top + m_rcInset.top,
                  m_rcItem.right - m_rcInset.right, m_rcItem.bottom - m_rcInset.bottom);
}

void CUIContainer::SetPos(const RECT& rc) {
    CUIControl::SetPos(rc);
    // Only the first child is placed here, inside the insets of the rectangle just stored.
    // SetScrollPos and ProcessScrollBar call SetPos again, so an override also runs on scrolling
    // and must bear nested calls.
    if (m_items.GetSize() > 0) m_items.GetAt(0)->SetPos(InnerRect());
}

UISize CUIContainer::MeasureSize(UISize) {
    return UISize(m_nFixedWidth, m_nFixedHeight);
}

void CUIContainer::Paint(HDC hdc, const RECT& rcPaint) {
    if (!Meets(rcPaint, m_rcItem)) return;
    UIClipRecord clip;
    // Keeps children that are scrolled partly out from painting over the neighbours. The PopClip
    // below must get the same record, so no return may come between.
    UIRender::PushClip(hdc, m_rcItem, clip);
    for (int i = 0; i < m_items.GetSize(); ++i) {
        CUIControl* child = m_items.GetAt(i);
        if (!child->IsVisible()) continue;
        UIRect pos = child->GetPos();
        if (Meets(pos, rcPaint) && Meets(pos, m_rcItem)) child->Paint(hdc, rcPaint);
    }
    if (m_pScrollBar && m_pScrollBar->IsVisible()) m_pScrollBar->Paint(hdc, rcPaint);
    UIRender::PopClip(clip);
}

bool CUIContainer::SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) {
    if (CStdString(part) == u"vscrollimage" && info.pImage) SetScrollBarImage(info.pImage);
    return false;
}

void CUIContainer::SetScrollBarImage(GpBitmap* image) {
    if (!image) return;
    // Kept even without a bar, because ProcessScrollBar gives it to a bar created later. Nothing
    // here deletes the image, so it must outlive that use.
    m_pScrollBarImage = image;
    if (m_pScrollBar) m_pScrollBar->SetImage(image);
}

void CUIContainer::SetInsetRect(int left, int top, int right, int bottom) {
    m_rcInset = UIRect(left, top, right, bottom);
}
void CUIContainer::SetInset(int x, int y) {
    m_rcInset = UIRect(x, y, x, y);
}
void CUIContainer::SetChildPadding(int padding) {
    m_nChildPadding = padding;
}
void CUIContainer::SetFixedWidth(int width) {
    m_nFixedWidth = width;
}
void CUIContainer::SetFixedHeight(int height) {
    m_nFixedHeight = height;
}
void CUIContainer::SetAutoDestroy(bool autoDestroy) {
    m_bAutoDestroy = autoDestroy;
}

void CUIContainer::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    CStdString v(value ? value : u"");
    if (n == u"inset") {
        UISize pair = ParseScaledSize(v);
        SetInset(pair.cx, pair.cy);
    } else if (n == u"padding") {
        SetChildPadding(ParseScaledInt(v));
    } else if (n == u"width") {
        SetFixedWidth(ParseScaledInt(v));
    } else if (n == u"height") {
        SetFixedHeight(ParseScaledInt(v));
    } else if (n == u"scrolloffset") {
        m_nScrollStep = ParseScaledInt(v);
    } else if (n == u"scrollbar") {
        EnableScrollBar(v == u"true");
    } else if (n == u"enablescrollbarbtn") {
        m_bScrollBarButtons = !(v == u"false");
    } else if (n == u"autodestroy") {
        SetAutoDestroy(!(v == u"false"));
    } else if (n == u"rectinset") {
        UIRect r = ParseScaledRect(v);
        SetInsetRect(r.left, r.top, r.right, r.bottom);
    } else {
        CUIControl::SetAttribute(name, value);
    }
}

// Tests start itself first, after clamping it into the list. A backward search that finds nothing
// turns and goes forward from 0: with start 2 and only item 5 selectable it returns 5. A forward
// search does not turn, so the recursion is one deep.
int CUIContainer::FindSelectable(int start, bool forward) const {
    const int count = m_items.GetSize();
    if (count == 0) return -1;
    start = std::clamp(start, 0, count - 1);
    auto selectable = [this](int i) {
        CUIControl* c = m_items.GetAt(i);
        return c->GetInterfaceByName(u"ListItem") && c->IsVisible() && c->IsEnabled();
    };
    if (!forward) {
        for (int i = start; i >= 0; --i)
            if (selectable(i)) return i;
        return FindSelectable(0, true);
    }
    for (int i = start; i < count; ++i)
        if (selectable(i)) return i;
    return -1;
}

int CUIContainer::GetScrollPos() const {
    return m_nScrollPos;
}
int CUIContainer::GetScrollPageSize() const {
    return m_pScrollBar ? m_pScrollBar->GetPageSize() : 40;
}
int CUIContainer::GetScrollLineSize() const {
    return m_pScrollBar ? m_pScrollBar->GetLineSize() : 1;
}

UISize CUIContainer::GetScrollRange() const {
    if (!m_pScrollBar) return UISize(0, 0);
    int lo = 0, hi = 0;
    m_pScrollBar->GetRange(lo, hi);
    return UISize(lo, hi);
}

// The range reaches to the full content height, so a position past the last page is drawn back
// only when the layout calls ProcessScrollBar: with content 500 and page 200, 450 passes the clamp
// and then becomes 300.
void CUIContainer::SetScrollPos(int pos) {
    if (!m_pScrollBar) return;
    UISize range = GetScrollRange();
    pos = std::min(std::max(pos, range.cx), range.cy);
    int before = m_nScrollPos;
    m_pScrollBar->SetScrollPos(pos, true);
    // Read back before SetPos, since that layout may delete the bar through ProcessScrollBar; the
    // code after it must not use m_pScrollBar.
    m_nScrollPos = m_pScrollBar->GetScrollPos();
    SetPos(m_rcItem);
    if (m_pManager) m_pManager->Invalidate();
    if (m_nScrollPos != before && m_pManager) m_pManager->SendNotification(this, UINOTIFY_SCROLLED);
}

void CUIContainer::SetScrollLineSize(int size) {
    if (m_pScrollBar) m_pScrollBar->SetLineSize(size);
}

void CUIContainer::EnableScrollBar(bool enable) {
    if (m_bScrollEnabled == enable) return;
    m_bScrollEnabled = enable;
    m_nScrollPos = 0;
}

int CUIContainer::GetScrollStep() const {
    return m_nScrollStep;
}

bool CUIContainer::IsScrollBarVisible() const {
    return m_pScrollBar && m_pScrollBar->IsVisible();
}

// The bar is placed just right of rc, so rc must already leave out its width. Creating or deleting
// the bar lays the container out again, and the nested call from that layout finishes the work.
void CUIContainer::ProcessScrollBar(const RECT& rc, int contentHeight, int lineSize) {
    const int visible = rc.bottom - rc.top;
    if (contentHeight > visible && !m_pScrollBar && m_bScrollEnabled) {
        m_pScrollBar = new CUIVScrollBar;
        m_pScrollBar->SetShowButtons(m_bScrollBarButtons);
        if (m_pManager) {
            m_pManager->BindControlTree(m_pScrollBar, this);
            m_pManager->Invalidate();
        } else {
            m_pScrollBar->SetManager(nullptr, this);
        }
        m_pScrollBar->SetImage(m_pScrollBarImage);
        // Content that fits only once the bar narrowed it keeps the bar, so the layout
        // does not swing between the two.
        m_bScrollLayout = true;
        SetPos(m_rcItem);
        m_bScrollLayout = false;
        return;
    }
    if (contentHeight <= visible) {
        if (m_pScrollBar && !m_bScrollLayout) {
            // Position and pointer are reset before SetPos, so the new layout starts at the top
            // and does not enter this branch again.
            m_nScrollPos = 0;
            delete m_pScrollBar;
            m_pScrollBar = nullptr;
            if (m_pManager) m_pManager->ClearNameTable();
            SetPos(m_rcItem);
        }
        return;
    }
    if (!m_pScrollBar) return;
    const int width = m_pScrollBar->GetPartSize().cx;
    m_pScrollBar->SetPos(UIRect(rc.right, rc.top, rc.right + width, rc.bottom));
    int lo = 0, hi = 0;
    m_pScrollBar->GetRange(lo, hi);
    if (hi != contentHeight) m_pScrollBar->SetScrollRange(0, contentHeight, true);
    // A page is a whole number of lines. A line of 0 pixels (a row laid out empty) leaves
    // the page whole and steps by the scroll step.
    int page = lineSize > 0 ? visible - visible % lineSize : visible;
    // Comes after the page is worked out, as it replaces the 0. A height of 205 with lines of 20
    // gives a page of 200; with lines of 0 the page is 205.
    if (lineSize <= 0) lineSize = std::max(1, m_nScrollStep);
    if (m_pScrollBar->GetPageSize() != page) m_pScrollBar->SetPageSize(page);
    if (m_pScrollBar->GetLineSize() != lineSize) m_pScrollBar->SetLineSize(lineSize);
    // Shrunken content can leave the position past the last page: content 400, page 200 and
    // position 300 give 500, so the position becomes 200. The layout this starts then finds 200 +
    // 200 within 400 and stops.
    if (page + m_nScrollPos > contentHeight) {
        int pos = contentHeight - page;
        if (pos >= 0) {
            m_pScrollBar->SetScrollPos(pos, true);
            SetScrollPos(pos);
        }
    }
}

void CUIContainer::HandleEvent(UIEvent& event) {
    if (!m_pScrollBar) {
        CUIControl::HandleEvent(event);
        return;
    }
    const int pos = m_nScrollPos;
    switch (event.Type) {
        case UIEVENT_SCROLL:
            // The container that owns the bar answers its report; it does not travel further
            // up, where another scrolling container would move too.
            switch (LOWORD(static_cast<DWORD>(event.wParam))) {
                case UISCROLL_LINEUP:
                    // Line reports from the bar move by m_nScrollStep, while wheel and arrow keys
                    // move by the bar's line size, which ProcessScrollBar takes from the row
                    // height.
                    SetScrollPos(pos - m_nScrollStep);
                    break;
                case UISCROLL_LINEDOWN:
                    SetScrollPos(pos + m_nScrollStep);
                    break;
                case UISCROLL_PAGEUP:
                    SetScrollPos(pos - GetScrollPageSize());
                    break;
                case UISCROLL_PAGEDOWN:
                    SetScrollPos(pos + GetScrollPageSize());
                    break;
                case UISCROLL_THUMB:
                case UISCROLL_THUMBTRACK:
                    SetScrollPos(m_pScrollBar->GetScrollPos());
                    break;
                default:
                    CUIControl::HandleEvent(event);
                    break;
            }
            return;
        case UIEVENT_SCROLLWHEEL:
            SetScrollPos(LOWORD(static_cast<DWORD>(event.wParam)) == 0 ? pos - GetScrollLineSize()
                                                                       : pos + GetScrollLineSize());
            return;
        case UIEVENT_KEYDOWN:
            switch (event.chKey) {
                case kKeyPageUp:
                    SetScrollPos(pos - GetScrollPageSize());
                    return;
                case kKeyPageDown:
                    SetScrollPos(pos + GetScrollPageSize());
                    return;
                case kKeyEnd:
                    SetScrollPos(9999);
                    return;
                case kKeyHome:
                    SetScrollPos(0);
                    return;
                case kKeyUp:
                    SetScrollPos(pos - GetScrollLineSize());
                    return;
                case kKeyDown:
                    SetScrollPos(pos + GetScrollLineSize());
                    return;
                default:
                    break;
            }
            break;
        default:
            break;
    }
    CUIControl::HandleEvent(event);
}

// Item rectangles must already reflect the current scroll position, since the overhang is added to
// it. With a band of 0 to 100, an item at 120 to 140 gives +40 and one at -30 to -10 gives -30.
void CUIContainer::ScrollToItem(int index) {
    CUIControl* item = m_items.GetAt(index);
    if (!item) return;
    UIRect pos = item->GetPos();
    const int bandTop = m_rcItem.top + m_rcInset.top, bandBottom = m_rcItem.bottom - m_rcInset.bottom;
    if (pos.top >= bandTop && pos.bottom < bandBottom) return;
    int change = 0;
    if (pos.bottom > bandBottom)
        change = pos.bottom - bandBottom;
    else if (pos.top < bandTop)
        change = pos.top - bandTop;
    if (change != 0) SetScrollPos(m_nScrollPos + change);
}

void CUIContainer::SetVisibleWithChildren(bool visible) {
    if (m_pScrollBar) m_pScrollBar->SetVisible(visible);
    for (int i = 0; i < m_items.GetSize(); ++i) {
        CUIControl* child = m_items.GetAt(i);
        if (!visible) {
            // Saves the child's own state, then hides it as temporary so that SetVisible leaves
            // the saved state alone. Showing restores it, so a child that was hidden by itself
            // stays hidden.
            child->SetSavedVisible(child->IsVisible());
            child->SetVisible(false, true);
        } else {
            child->SetVisible(child->GetSavedVisible(), true);
        }
    }
    SetVisible(visible);
}

CCanvasUI::~CCanvasUI() {
    if (m_hBitmap) DeleteObject(m_hBitmap);
}

void CCanvasUI::SetAttribute(const WCHAR* name, const WCHAR* value) {
    if (CStdString(name) != u"watermark") {
        CUIContainer::SetAttribute(name, value);
        return;
    }
    // The old bitmap is freed before the handle is overwritten. A failed load leaves the handle
    // null, which the destructor and the next call both check.
    if (m_hBitmap) DeleteObject(m_hBitmap);
    m_hBitmap = reinterpret_cast<HBITMAP>(LoadImageW(CUIManager::GetInstanceHandle(), value ? value : u"",
                                                     IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (m_hBitmap) {
        GetObjectW(m_hBitmap, sizeof(m_bitmapInfo), &m_bitmapInfo);
        m_nWatermarkPos = 17;
        Invalidate();
    }
}
