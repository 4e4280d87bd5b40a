/*
 * Implements a button whose drop-down menu lives in popup windows: one for the top level and at
 * most one for an open sub-menu. The button owns the items. While a menu is open, its window
 * borrows those with a matching parent id, and ReturnItems brings them home before the window
 * goes. Selecting an item through the button opens or closes the sub-menu window, and keys the
 * windows do not use themselves go back to the button. A choice is only recorded as an index at
 * first; the companion hears of it once the top window is destroyed, after which the window object
 * deletes itself.
 */
#include "ui/controls/ui_menu.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/controls/clipboard.h"
#include "platform/windows/input.h"
#include "platform/windows/paint_state.h"
#include "ui/core/ui_dpi.h"
#include "ui/core/ui_layout.h"
#include "ui/core/ui_render.h"

namespace {

// The cast cuts the fraction off: at a scale of 1.25, 5 becomes 6.25 and so 6.
int Scaled(int v) {
    return static_cast<int>(v * CUIDpiScale::GetInstance().GetScale());
}

// Item sizes: the space added to an item's text width, and a separator without image.
constexpr int kItemExtraWidth = 50;
constexpr int kSeparatorHeight = 8;
// The box an item's text is measured in.
constexpr int kMeasureWidth = 2000, kMeasureHeight = 200;
// A separator image without nine-grid sides starts this far right (past the icon column).
constexpr int kSeparatorIndent = 30;
// Taken off both the left and the right end of a separator.
constexpr int kSeparatorInset = 2;
// The check box and the sub-menu arrow.
constexpr int kCheckInset = 2;
// The arrow's box is this width plus the item's left margin, measured back from the right edge.
constexpr int kArrowWidth = 10;
// The wheel over an item scrolls the menu by this much a notch.
constexpr int kWheelLine = 84;
// Keeping the selection visible leaves this much of the container free at both ends.
constexpr int kVisibleMargin = 11;
// Default menu sizes.
constexpr int kMinMenuWidth = 150;
constexpr int kMinSubMenuWidth = 100;
constexpr int kMaxMenuHeight = 1600;
// The header's size and place in the top window.
constexpr int kHeadWidth = 270, kHeadHeight = 88;
// The right edge follows from the other two values, 12 + 270 = 282, so they have to change
// together.
constexpr int kHeadLeft = 12, kHeadTop = 8, kHeadRight = 282;
// Extra height of a menu window, and the margin inside its background's shadow.
constexpr int kWindowExtra = 4;
// Added to each shadow side of the background image to give the inset of the item container.
constexpr int kContentMargin = 2;
// A press and release further apart than this (in either direction) is a drag, not a click.
constexpr int kClickSlop = 5;
// Fitting to the monitor: the gap to the button when the menu flips above, and the overlap
// of a sub-menu with its parent window.
constexpr int kFlipGap = 4;
constexpr int kSubMenuOverlap = 5;

// Set and cleared as a pair, except that a mouse move over the button while its menu is open sets
// the pushed bit alone.
constexpr UINT kPressBits = UISTATE_PRESSED | UISTATE_PUSHED;

// The interface travels as a void pointer, so it must be cast back to exactly the type
// GetInterfaceByName cast from, IUIMenu, and not straight to the item class. A null control gives
// null.
IUIMenu* AsMenu(CUIControl* c) {
    return c ? static_cast<IUIMenu*>(c->GetInterfaceByName(u"IUIMenu")) : nullptr;
}
IListItemUI* AsListItem(CUIControl* c) {
    return c ? static_cast<IListItemUI*>(c->GetInterfaceByName(u"ListItem")) : nullptr;
}
// The framework's containers all answer "Container".
CUIContainer* AsContainer(CUIControl* c) {
    // The answer serves only as a yes or no; the result is cast from the control pointer itself,
    // not from the returned void pointer.
    return c && c->GetInterfaceByName(u"Container") ? static_cast<CUIContainer*>(c) : nullptr;
}

// Covers both "no special state" (-1) and images with fewer frames than there are states: frame 3
// of a three-frame image becomes frame 0.
int FrameOrZero(int frame, const UIImageDrawInfo& image) {
    return frame < 0 || frame >= image.nFrameCount ? 0 : frame;
}

// The character after the first "&", or 0.
WCHAR ShortcutOf(const WCHAR* text) {
    // "Save &As" has the mark at index 5, so the result is the "A" at index 6. Null text counts as
    // empty and gives 0.
    CStdString s(text ? text : u"");
    const int at = s.Find(u'&');
    return at >= 0 ? s.GetAt(at + 1) : 0;
}

// The casts to SHORT keep the sign: a low word of 0xFFFF is x = -1, not 65535. Client coordinates
// do go negative when the pointer is left of or above the window.
POINT PointOf(LPARAM lParam) {
    return POINT{static_cast<SHORT>(LOWORD(static_cast<DWORD>(lParam))),
                 static_cast<SHORT>(HIWORD(static_cast<DWORD>(lParam)))};
}

// Changes a to z only, which is enough to compare with virtual key codes, since those of the
// letters equal the capital letters.
WCHAR Upper(WCHAR c) {
    return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - 32) : c;
}

// Client rectangle of one window mapped to the screen.
UIRect ToScreen(HWND hwnd, const RECT& rc) {
    // The rectangle is mapped as two points, its top-left and bottom-right corners. Without a
    // window it is returned unchanged.
    UIRect r(rc);
    if (hwnd) MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

}  // namespace

// ---- items ----------------------------------------------------------------------------

void* CUISubMenu::GetInterfaceByName(const WCHAR* name) {
    // The explicit cast matters because AsMenu turns the void pointer back into an IUIMenu
    // pointer.
    if (CStdString(name) == u"IUIMenu") return static_cast<IUIMenu*>(this);
    return CUIListElement::GetInterfaceByName(name);
}

// The shortcut is worked out again with each new text, so the two cannot drift apart.
void CUISubMenu::SetText(const WCHAR* text) {
    CUIListElement::SetText(text);
    m_chShortcut = ShortcutOf(text);
}

// From here on the item's own font wins over the list's, both in MeasureSize and in PaintItemText.
void CUISubMenu::SetItemFont(const UIFontInfo& font) {
    m_font = font;
    m_bOwnFont = true;
    Invalidate();
}

// Handles selection, the hot state and the check box; what is not consumed here goes to the owner
// list. A mouse click does not choose the item here: the menu window does that in OnButtonUp,
// after the press has selected it.
void CUISubMenu::HandleEvent(UIEvent& event) {
    if (!m_pOwner) return;
    const bool enabled = IsEnabled();
    switch (event.Type) {
        case UIEVENT_BUTTONDOWN:
        case UIEVENT_DBLCLICK:
        case UIEVENT_RBUTTONUP:
            if (enabled) {
                // The rectangle is the one last painted, so a box that was never drawn cannot be
                // toggled.
                if (PtInRect(&m_rcCheckBox, event.ptMouse)) m_bChecked = !m_bChecked;
                Select(true);
            }
            Invalidate();
            return;
        case UIEVENT_MOUSEENTER:
            if (enabled) {
                // Entering over the check box makes the item hot but does not select it, so no
                // sub-menu opens or closes.
                if (!PtInRect(&m_rcCheckBox, event.ptMouse)) Select(true);
                m_uState |= UISTATE_HOT;
                Invalidate();
            }
            return;
        case UIEVENT_MOUSELEAVE:
            if (m_uState & UISTATE_HOT) {
                m_uState &= ~UISTATE_HOT;
                // With a CUIMenuButton as owner this changes nothing, because its SelectItem
                // refuses negative indexes; the selection and an open sub-menu survive the pointer
                // leaving the item.
                m_pOwner->SelectItem(-1);
                Invalidate();
            }
            return;
        case UIEVENT_KEYDOWN:
            if (event.chKey == VK_RETURN && enabled) {
                Activate();
                Invalidate();
                return;
            }
            break;
        case UIEVENT_SCROLLWHEEL:
            // The parent is the container that currently holds the item; its step is set before
            // the event is passed on.
            if (CUIContainer* parent = AsContainer(m_pParent)) parent->SetScrollLineSize(Scaled(kWheelLine));
            CUIControl::HandleEvent(event);
            return;
        default:
            break;
    }
    m_pOwner->ForwardEvent(event);
}

// An empty text marks a separator. It reports width 0, so it never widens the menu, and takes its
// height from the image's source rectangle, or a fixed height when the image has no frames.
UISize CUISubMenu::MeasureSize(UISize) {
    if (!m_pList) return UISize(0, 0);
    if (m_sText.IsEmpty()) {
        const UIImageDrawInfo* sep = m_pList->GetImageByName(u"separator");
        if (!sep) return UISize(0, 0);
        if (sep->nFrameCount <= 0) return UISize(0, Scaled(kSeparatorHeight));
        return UISize(0, sep->nSrcBottom - sep->nSrcTop);
    }
    // Markup tags take no room.
    CStdString plain;
    // The depth counts open angle brackets, and only characters at depth 0 are kept. A closing
    // bracket outside a tag counts as text, while an opening one that is never closed hides
    // everything after it.
    for (int i = 0, depth = 0; i < m_sText.GetLength(); ++i) {
        const WCHAR c = m_sText.GetAt(i);
        if (c == u'<')
            ++depth;
        else if (c == u'>' && depth > 0)
            --depth;
        else if (depth == 0)
            plain += CStdString(c);
    }
    // Measured in the font the item is drawn with, so that no text is cut.
    HDC dc = m_pManager ? m_pManager->GetHostDC() : nullptr;
    const UIFontInfo* font = m_bOwnFont ? &m_font : m_pList->GetItemFont(0);
    // The rectangle is input and output: DT_CALCRECT replaces the large starting box with the
    // text's real extent and draws nothing. DT_HIDEPREFIX keeps the "&" out of the width.
    RECT extent{0, 0, Scaled(kMeasureWidth), Scaled(kMeasureHeight)};
    if (dc && font && !plain.IsEmpty())
        UIRender::DrawTextWithFont(dc, extent, plain, *font, DT_CALCRECT | DT_SINGLELINE | DT_HIDEPREFIX,
                                   true, m_pManager);
    // Without a real measurement the extent still holds the 2000-wide starting box, which must not
    // become the menu's width. The width is then 0 and the menu's minimum width decides.
    const bool measured = dc && font && !plain.IsEmpty() && extent.right > 0;
    // At scale 1, a text 100 wide with a left span of 10 gives 100 + 10 + 50 = 160.
    const int width = measured ? extent.right + m_pList->GetSpanLeft() + Scaled(kItemExtraWidth) : 0;
    // A height set on the list wins over the height of the text.
    const int height = m_pList->GetItemHeight() > 0 ? m_pList->GetItemHeight() : extent.bottom;
    return UISize(width, height);
}

// The order of the tests is the priority: hot wins over bit 0x02, and that over disabled. A plain
// item gets -1, which FrameOrZero turns into frame 0 for icons and arrows.
int CUISubMenu::StateToImageIndex(UINT state) const {
    if (state & UISTATE_HOT) return 1;
    if (state & 0x02) return 2;
    if (state & UISTATE_DISABLED) return 3;
    return -1;
}

// Paints the background, then the check box or icon, then the text and the sub-menu arrow. The
// state is assembled in a local copy, so painting does not alter the item's own state bits.
void CUISubMenu::PaintItemText(HDC hdc, const RECT& rc) {
    if (!m_pList) return;
    if (m_sText.IsEmpty()) {
        const UIImageDrawInfo* sep = m_pList->GetImageByName(u"separator");
        if (!sep) return;
        UIRect r(rc.left + Scaled(kSeparatorInset), rc.top, rc.right - Scaled(kSeparatorInset), rc.bottom);
        if (sep->nStyleLeft == 0 && sep->nStyleRight == 0) r.left += Scaled(kSeparatorIndent);
        UIRender::DrawImageFrameOnDC(hdc, r.left, r.top, r.right, r.bottom, *sep, 0, UIDRAW_STYLEBOX);
        return;
    }
    UINT state = m_uState;
    if (IsFocused()) state |= UISTATE_FOCUSED;
    if (!IsEnabled()) state |= UISTATE_DISABLED;
    // Includes bit 0x02, which StateToImageIndex tests.
    if (m_bSelected) state |= 0x0A;
    // The item whose sub-menu is open stays highlighted while the pointer is in the other window.
    if (m_nMenuId == m_pList->GetExpandedItem()) state |= UISTATE_HOT;
    const int frame = StateToImageIndex(state);
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    // The image is asked for by frame and size, so what comes back is drawn as frame 0.
    if (const UIImageDrawInfo* bg = m_pList->GetScaledPartImage(u"item_status", frame, w, h))
        UIRender::DrawImageFrameOnDC(hdc, rc.left, rc.top, rc.right, rc.bottom, *bg, 0, UIDRAW_CENTER);

    const int margin = m_pList->GetItemLeftMargin();
    if (m_bCheckBoxShown) {
        if (const UIImageDrawInfo* box = m_pList->GetImageByName(u"checkbox")) {
            const UIRect r(rc.left + Scaled(kCheckInset), rc.top, rc.left + Scaled(kCheckInset) + margin,
                           rc.bottom);
            // 0x20 carries the check mark into the frame choice; a frame the image lacks falls
            // back to 0.
            const int f = FrameOrZero(UICheckBoxFrame(state | (m_bChecked ? 0x20 : 0)), *box);
            // Remembered only when the box was really drawn, since HandleEvent hit-tests against
            // this rectangle.
            if (UIRender::DrawImageFrameOnDC(hdc, r.left, r.top, r.right, r.bottom, *box, f, UIDRAW_CENTER))
                m_rcCheckBox = r;
        }
    } else {
        // The item's own icon goes first; otherwise the list supplies one by the item's index.
        const UIImageDrawInfo* icon = m_icon.pImage ? &m_icon : m_pList->GetItemIconImage(m_nIndex);
        if (icon && icon->pImage)
            UIRender::DrawImageFrameOnDC(hdc, rc.left, rc.top, rc.left + margin, rc.bottom, *icon,
                                         FrameOrZero(frame, *icon), UIDRAW_CENTER);
    }
    const UIFontInfo* font = m_bOwnFont ? &m_font : m_pList->GetItemFont(state);
    if (font) {
        // The text starts after the margin even when no icon was drawn, so all captions line up.
        RECT text{rc.left + margin, rc.top, rc.right, rc.bottom};
        UIRender::DrawTextWithFont(hdc, text, m_sText, *font,
                                   m_uTextStyle | DT_HIDEPREFIX | DT_SINGLELINE | DT_VCENTER, true,
                                   m_pManager);
    }
    // At scale 1, with a margin of 30 and a right edge at 200, the arrow is centred in the box
    // from 160 to 200.
    if (m_bHasSubMenu) {
        if (const UIImageDrawInfo* arrow = m_pList->GetImageByName(u"sub_menu_arrow"))
            UIRender::DrawImageFrameOnDC(hdc, rc.right - Scaled(kArrowWidth) - margin, rc.top, rc.right,
                                         rc.bottom, *arrow, FrameOrZero(frame, *arrow), UIDRAW_CENTER);
    }
}

// ---- header ---------------------------------------------------------------------------

UISize CMenuHead::MeasureSize(UISize) {
    // A fixed size, whatever room is offered.
    return UISize(Scaled(kHeadWidth), Scaled(kHeadHeight));
}

// The whole header rectangle is painted, not just the part asked for; without a header object
// nothing is drawn.
void CMenuHead::Paint(HDC hdc, const RECT&) {
    if (m_pHead) m_pHead->Paint(hdc, &m_rcItem);
}

// ---- button ---------------------------------------------------------------------------

CUIMenuButton::CUIMenuButton()
    : m_nMinMenuWidth(Scaled(kMinMenuWidth)),
      m_nMinSubMenuWidth(Scaled(kMinSubMenuWidth)),
      m_nMaxMenuHeight(Scaled(kMaxMenuHeight)) {
    m_nItemLeftMargin = 30;
    m_bFitToMonitor = true;
}

CUIMenuButton::~CUIMenuButton() {
    // The windows go now, while the items they borrowed still exist; they tell this
    // button nothing more.
    ReturnItems(false);
    // The sub-menu window goes before the top window that owns it. Neither is deleted here,
    // because each window object deletes itself in OnAfterDestroy.
    for (CUIMenuWnd* wnd : {m_pSubWnd, m_pTopWnd}) {
        if (!wnd) continue;
        wnd->Orphan();
        if (IsWindow(wnd->GetHWND())) DestroyWindow(wnd->GetHWND());
    }
    m_pSubWnd = m_pTopWnd = nullptr;
}

// Creates an item and hands it to the list; returns null when the allocation or Add fails. A
// parentId of -1 means the top level. Add a parent before its children: only items already in the
// list can be marked as having a sub-menu.
CUISubMenu* CUIMenuButton::AddMenuItem(int id, const WCHAR* text, int parentId) {
    auto* item = new (std::nothrow) CUISubMenu;
    if (!item) return nullptr;
    CStdString name;
    name.Format(u"%d", id);
    item->SetName(name);
    item->SetText(text);
    item->SetId(id);
    item->m_nMenuId = id;
    item->m_nParentId = parentId;
    // An item without text is a separator. Disabling it makes FindMenuItem skip it and OnButtonUp
    // ignore clicks on it.
    if (!text || !*text) item->SetEnabled(false);
    if (parentId != -1) {
        for (int i = 0; i < m_items.GetSize(); ++i) {
            CUIControl* c = m_items.GetAt(i);
            // The cast relies on each item that answers IUIMenu being a CUISubMenu; another class
            // with that interface would break it.
            if (IUIMenu* m = AsMenu(c); m && m->GetMenuId() == parentId)
                static_cast<CUISubMenu*>(c)->m_bHasSubMenu = true;
        }
    }
    if (!Add(item)) {
        delete item;
        return nullptr;
    }
    item->SetPos(UIRect());
    return item;
}

// Returns false and leaves the menu alone when the button is hidden or disabled, and true even
// when no menu was open. The close message is sent, not posted, so it has been handled on return.
// An open sub-menu goes too, since its window is owned by the top one.
bool CUIMenuButton::CloseMenu() {
    if (!IsVisible() || !IsEnabled()) return false;
    if (m_pTopWnd && IsWindow(m_pTopWnd->GetHWND())) SendMessageW(m_pTopWnd->GetHWND(), WM_CLOSE, 0, 0);
    m_pTopWnd = nullptr;
    return true;
}

void CUIMenuButton::SetHeadInfo(const MenuHeadInfo& info) {
    if (m_pMenuHead) m_pMenuHead->SetHeadInfo(info);
}

// Opens the menu; if it is already open, the call succeeds without doing anything.
bool CUIMenuButton::Activate() {
    if (!CUIControl::Activate()) return false;
    if (m_pTopWnd) return true;
    m_uButtonState |= kPressBits;
    // The base version is called by name because this class's SelectItem refuses -1. Selection,
    // open sub-menu and choice are all reset, or an earlier choice could be reported again when
    // this menu closes.
    CUIBasicList::SelectItem(-1);
    m_nOpenSubId = -1;
    m_nChosen = -1;
    auto* wnd = new (std::nothrow) CUIMenuWnd;
    if (!wnd) return false;
    // Stored before Open, because creating the window already runs Build, which calls back into
    // this button.
    m_pTopWnd = wnd;
    if (!wnd->Open(this, nullptr, m_nHeadHeight)) {
        m_pTopWnd = nullptr;
        delete wnd;
        m_uButtonState &= ~kPressBits;
        return false;
    }
    if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_PRESSED);
    Invalidate();
    // OnMenuClosed clears this flag and also forgets the companion, so a companion has to be given
    // anew for each opening that needs one.
    if (m_pCompanion) m_pCompanion->SetStateFlag();
    return true;
}

void CUIMenuButton::SetText(const WCHAR* text) {
    CUIBasicList::SetText(text);
    m_chShortcut = ShortcutOf(text);
}

void CUIMenuButton::SetPos(const RECT& rc) {
    // Items kept here never show in the host window; those a menu window holds keep the
    // rectangles it gave them.
    for (int i = 0; i < m_items.GetSize(); ++i) {
        CUIControl* c = m_items.GetAt(i);
        if (c->GetManager() == m_pManager) c->SetPos(UIRect());
    }
    CUIBasicList::SetPos(rc);
}

// Besides the button's own events, this receives the keys that the menu windows pass on in
// OnKeyDown.
void CUIMenuButton::HandleEvent(UIEvent& event) {
    const bool enabled = IsEnabled();
    switch (event.Type) {
        case UIEVENT_SETCURSOR:
            if (enabled && PtInRect(&m_rcItem, event.ptMouse)) {
                ::SetCursor(LoadCursorW(nullptr, IDC_HAND));
                return;
            }
            break;
        case UIEVENT_BUTTONDOWN:
            if (enabled) {
                // Assigned rather than added, so a press also drops the hot bit until the pointer
                // enters again.
                m_uButtonState = kPressBits;
                Invalidate();
                if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_CLICK);
                Activate();
            }
            break;
        case UIEVENT_MOUSEMOVE:
            if (m_pTopWnd) m_uButtonState |= UISTATE_PUSHED;
            Invalidate();
            break;
        case UIEVENT_BUTTONUP:
            if (m_uButtonState & UISTATE_PRESSED) {
                m_uButtonState &= ~kPressBits;
                Invalidate();
            }
            break;
        case UIEVENT_KEYDOWN:
            if (event.chKey == VK_UP || event.chKey == VK_DOWN) {
                const bool down = event.chKey == VK_DOWN;
                // The search starts at the neighbour of the current item. With nothing selected,
                // both arrows end up starting at index 0. For a key, wParam 1 means it came from
                // the sub-menu window.
                SelectItem(FindMenuItem(m_nCurSel + (down ? 1 : -1), down, event.wParam == 1));
                return;
            }
            break;
        case UIEVENT_SCROLLWHEEL: {
            // For the wheel, wParam 1 means down. The wheel moves through top-level items only.
            const bool down = event.wParam == 1;
            SelectItem(FindMenuItem(m_nCurSel + (down ? 1 : -1), down, false));
            return;
        }
        case UIEVENT_MOUSEENTER:
            m_uButtonState |= UISTATE_HOT;
            Invalidate();
            break;
        case UIEVENT_MOUSELEAVE:
            m_uButtonState &= ~UISTATE_HOT;
            Invalidate();
            break;
        default:
            break;
    }
    CUIControl::HandleEvent(event);
}

// Only the exact value "true" turns the option on; any other value, or none, turns it off.
void CUIMenuButton::SetAttribute(const WCHAR* name, const WCHAR* value) {
    if (CStdString(name) == u"adjustpos")
        SetAdjustPos(value && CStdString(value) == u"true");
    else
        CUIBasicList::SetAttribute(name, value);
}

// The arrow is kept here as well as in the base class, so that GetImageByName can hand it out as
// "sub_menu_arrow".
bool CUIMenuButton::SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) {
    if (CStdString(part).CompareNoCase(u"arrow") == 0) m_arrowImage = info;
    return CUIBasicList::SetImageInfo(part, info);
}

// Names are lowered before the lookup, so the base class sees "list_bg" when Build asks for
// "List_bg".
const UIImageDrawInfo* CUIMenuButton::GetImageByName(const WCHAR* part) {
    CStdString n(part ? part : u"");
    n.MakeLower();
    if (n == u"sub_menu_arrow") return &m_arrowImage;
    return CUIBasicList::GetImageByName(n);
}

// The first list item with this id decides; an id not found gives false.
bool CUIMenuButton::SetItemChecked(int id, bool checked) {
    for (int i = 0; i < m_items.GetSize(); ++i)
        if (m_items.GetAt(i)->GetId() == id)
            if (IListItemUI* item = AsListItem(m_items.GetAt(i))) return item->SetChecked(checked);
    return false;
}

bool CUIMenuButton::IsItemChecked(int id) const {
    for (int i = 0; i < m_items.GetSize(); ++i)
        if (m_items.GetAt(i)->GetId() == id)
            if (IListItemUI* item = AsListItem(m_items.GetAt(i))) return item->IsChecked();
    return false;
}

// Finds the nearest selectable item from start onwards, start included, or -1. Start is clamped
// and there is no wrapping: with five items and the last one selected, "down" asks for 5, is
// clamped to 4 and finds the same item again. Hidden and disabled items and those of the other
// menu level are passed over; items without the menu interface fit either level.
int CUIMenuButton::FindMenuItem(int start, bool forward, bool inSubMenu) const {
    const int count = m_items.GetSize();
    if (count == 0) return -1;
    start = std::clamp(start, 0, count - 1);
    for (int i = start; i >= 0 && i < count; i += forward ? 1 : -1) {
        CUIControl* c = m_items.GetAt(i);
        if (!AsListItem(c) || !c->IsVisible() || !c->IsEnabled()) continue;
        IUIMenu* menu = AsMenu(c);
        if (!menu || (inSubMenu ? menu->GetParentMenuId() != -1 : menu->GetParentMenuId() == -1)) return i;
    }
    return -1;
}

// Selects an item and makes the sub-menu window follow. An item with a sub-menu opens it in place
// of the previous one, a plain top-level item closes it, and an item inside the sub-menu leaves it
// open.
bool CUIMenuButton::SelectItem(int index) {
    if (index < 0) return false;
    const bool selected = CUIBasicList::SelectItem(index);
    if (selected) EnsureVisible(index);
    IUIMenu* menu = AsMenu(m_items.GetAt(m_nCurSel));
    if (!menu) return selected;
    if (menu->HasSubMenu() && menu->GetMenuId() != m_nOpenSubId) {
        // Must be set before the window opens. The new window picks its items by this id, and its
        // FillAndPlace selects the parent item again; with the id already equal, that nested call
        // does not open a second window.
        m_nOpenSubId = menu->GetMenuId();
        CloseSubMenu();
        OpenSubMenu();
    } else if (menu->GetParentMenuId() == -1 && !menu->HasSubMenu()) {
        CloseSubMenu();
        m_nOpenSubId = -1;
    }
    // The open sub-menu's parent item shows it.
    if (m_pTopWnd) m_pTopWnd->GetManager().Invalidate();
    return selected;
}

// Scrolls by at least one item height. At scale 1, a container from 0 to 200 leaves a band from 11
// to 189; an item from 185 to 209 sticks out by 20, so the scroll position grows by its height of
// 24.
void CUIMenuButton::EnsureVisible(int index) {
    CUIControl* item = m_items.GetAt(index);
    if (!item) return;
    CUIContainer* box = AsContainer(item->GetParent());
    if (!box || !box->IsScrollBarVisible()) return;
    UIRect band = box->GetPos();
    band.top += Scaled(kVisibleMargin);
    band.bottom -= Scaled(kVisibleMargin);
    const UIRect r = item->GetPos();
    if (r.top >= band.top && r.bottom < band.bottom) return;
    const int h = r.GetHeight();
    int delta = 0;
    if (r.top < band.top) delta = std::min<int>(r.top - band.top, -h);
    if (r.bottom > band.bottom) delta = std::max<int>(r.bottom - band.bottom, h);
    if (delta == 0) return;
    box->SetScrollPos(box->GetScrollPos() + delta);
    Invalidate();
}

// Works out both menu rectangles in the host window's client coordinates; the callers map them to
// the screen. A menu without items gets an empty rectangle.
void CUIMenuButton::ComputeMenuRects() {
    const UIRect b = m_rcItem;
    const int sL = GetShadowLeft(), sR = GetShadowRight(), sT = GetShadowTop(), sB = GetShadowBottom();
    const int pT = GetSpanTop(), pB = GetSpanBottom();
    int width = b.GetWidth() + sL + sR, height = 0, count = 0;
    m_nSubMenuOffset = 0;
    for (int i = 0; i < m_items.GetSize(); ++i) {
        CUIControl* c = m_items.GetAt(i);
        IUIMenu* menu = AsMenu(c);
        if (!menu || menu->GetParentMenuId() != -1) continue;
        const UISize size = c->MeasureSize(UISize(0, 0));
        // The height added up so far is the distance from the first item to the one whose sub-menu
        // is open, used below to put the sub-menu level with it.
        if (menu->GetMenuId() == m_nOpenSubId) m_nSubMenuOffset = height;
        height += size.cy;
        width = std::max<int>(width, size.cx);
        ++count;
    }
    if (count > 0) {
        height += sB + sT + pB + pT;
        width = std::max(width, m_nMinMenuWidth);
        height = std::min(height, m_nMaxMenuHeight);
        // Starting outside the button by the shadow's size makes the menu's body, not its shadow,
        // line up: a button at 100 with a left shadow of 5 gives 95.
        m_rcDropDown = UIRect(b.left - sL, b.top - sT, b.left - sL + width, b.top - sT + height);
    } else {
        m_rcDropDown = UIRect();
    }

    // The second half repeats this for the sub-menu, with the shadows of its own background image.
    // With no sub-menu open the loop does not run and the rectangle stays empty.
    const int bL = m_subMenuBk.nShadowLeft, bR = m_subMenuBk.nShadowRight, bT = m_subMenuBk.nShadowTop,
              bB = m_subMenuBk.nShadowBottom;
    width = b.GetWidth() + bL + bR;
    height = count = 0;
    for (int i = 0; m_nOpenSubId != -1 && i < m_items.GetSize(); ++i) {
        CUIControl* c = m_items.GetAt(i);
        IUIMenu* menu = AsMenu(c);
        if (!menu || menu->GetParentMenuId() != m_nOpenSubId) continue;
        const UISize size = c->MeasureSize(UISize(0, 0));
        height += size.cy;
        width = std::max<int>(width, size.cx);
        ++count;
    }
    if (count > 0) {
        height += bB + pB + pT + bT;
        width = std::max(width, m_nMinSubMenuWidth);
        height = std::min(height, m_nMaxMenuHeight);
        // Level with its parent item, which the top window's header pushes down.
        const int head = m_nHeadHeight > 0 ? m_nHeadHeight : 0;
        // Moving left by both shadows lets the two windows' shadows overlap: a right edge of 245
        // with shadows of 5 and 5 gives 235.
        const int left = m_rcDropDown.right - bR - bL, top = m_rcDropDown.top + m_nSubMenuOffset + head;
        m_rcSubMenu = UIRect(left, top, left + width, top + height);
    } else {
        m_rcSubMenu = UIRect();
    }
}

// Recalculated on each call, because the open sub-menu may have changed since the last one.
UIRect CUIMenuButton::GetMenuRect(bool subMenu) {
    ComputeMenuRects();
    return subMenu ? m_rcSubMenu : m_rcDropDown;
}

// Does nothing while a sub-menu window exists, so SelectItem closes the old one first.
void CUIMenuButton::OpenSubMenu() {
    m_uButtonState = kPressBits;
    if (m_pSubWnd || !m_pTopWnd) return;
    auto* wnd = new (std::nothrow) CUIMenuWnd;
    if (!wnd) return;
    // Stored before Open, which takes the focus from the top window. That window's WM_KILLFOCUS
    // compares the new focus with this sub-menu window, and would close the menu if it were not
    // known yet.
    m_pSubWnd = wnd;
    wnd->SetBkImage(m_subMenuBk);
    if (!wnd->Open(this, m_pTopWnd->GetHWND(), 0)) {
        m_pSubWnd = nullptr;
        delete wnd;
    }
}

void CUIMenuButton::CloseSubMenu() {
    if (!m_pSubWnd) return;
    const HWND sub = m_pSubWnd->GetHWND();
    // Asked before closing, since a destroyed window no longer has the focus.
    const bool hadFocus = GetFocus() == sub;
    if (IsWindow(sub)) SendMessageW(sub, WM_CLOSE, 0, 0);
    m_pSubWnd = nullptr;
    // The top window takes the keyboard back, so that losing it still closes the menu.
    if (hadFocus && m_pTopWnd && IsWindow(m_pTopWnd->GetHWND())) ::SetFocus(m_pTopWnd->GetHWND());
}

// Takes borrowed items back from the menu windows. Those already at home are skipped, so it does
// no harm that both WM_CLOSE and WM_DESTROY call it. With subMenuItemsOnly, the items of the top
// window stay where they are.
void CUIMenuButton::ReturnItems(bool subMenuItemsOnly) {
    for (int i = 0; i < m_items.GetSize(); ++i) {
        CUIControl* c = m_items.GetAt(i);
        if (c->GetManager() == m_pManager && c->GetParent() == this) continue;
        IUIMenu* menu = AsMenu(c);
        if (subMenuItemsOnly && (!menu || menu->GetParentMenuId() == -1)) continue;
        c->SetManager(m_pManager, this);
        c->SetPos(UIRect());
    }
    if (m_pManager) m_pManager->ClearNameTable();
}

// Called by a menu window after its destruction but before its object is deleted, which is why the
// header can still be taken from it.
void CUIMenuButton::OnMenuClosed(bool subMenu) {
    if (subMenu) {
        m_pSubWnd = nullptr;
        return;
    }
    CUIMenuWnd* wnd = m_pTopWnd;
    // Cleared before the notification goes out, so that Activate no longer takes the menu for
    // open.
    m_pTopWnd = nullptr;
    if (wnd) delete wnd->TakeHead();
    m_uButtonState &= ~kPressBits;
    Invalidate();
    CUIControl* chosen = m_items.GetAt(m_nChosen);
    if (chosen && m_pManager) {
        IListItemUI* item = AsListItem(chosen);
        const LPARAM checked = AsMenu(chosen) && item && item->IsChecked() ? 1 : 0;
        // wParam is the id of the chosen item and lParam is 1 when it is checked. The companion is
        // the sender, so it may be forgotten only after this.
        m_pManager->SendNotification(m_pCompanion, UINOTIFY_MENUITEM, static_cast<WPARAM>(chosen->GetId()),
                                     checked);
    }
    if (m_pCompanion) m_pCompanion->ClearStateFlag();
    m_pCompanion = nullptr;
}

// ---- menu window ----------------------------------------------------------------------

CUIMenuWnd::CUIMenuWnd() = default;

// The item container does not delete its children, so the header is freed here unless TakeHead has
// handed it over.
CUIMenuWnd::~CUIMenuWnd() {
    delete m_pHead;
}

// The caller owns the header afterwards; clearing the field keeps the destructor from deleting it
// a second time.
CMenuHead* CUIMenuWnd::TakeHead() {
    CMenuHead* head = m_pHead;
    m_pHead = nullptr;
    return head;
}

// All fields are set before the window is created, because WM_CREATE arrives during creation and
// Build reads them. On failure the caller deletes the object.
bool CUIMenuWnd::Open(CUIMenuButton* button, HWND parent, int headHeight) {
    m_pButton = button;
    m_hParent = parent;
    m_nHeadHeight = headHeight;
    m_pItems = nullptr;
    m_pHead = nullptr;
    m_ptPress = POINT{0, 0};
    // Kept so that Escape can go back to the selection the menu opened with.
    m_nSavedSel = button->GetCurSel();
    CUIManager* owner = button->GetManager();
    const HWND host = owner ? owner->GetPaintWindow() : nullptr;
    const UIRect rc = ToScreen(host, button->GetDropDownRect());
    if (!CreateInRect(parent ? parent : host, nullptr, WS_POPUP, WS_EX_TOOLWINDOW, rc)) return false;
    // Without an input method context, keys arrive as plain key codes for OnKeyDown instead of
    // starting a composition. The old context is kept for Release.
    m_hImc = ImmAssociateContext(m_hWnd, nullptr);
    ::ShowWindow(m_hWnd, button->ActivatesDropDown() ? SW_SHOW : SW_SHOWNOACTIVATE);
    HWND top = m_hWnd;
    while (HWND up = GetParent(top)) top = up;
    // Keeps the outermost window's title bar drawn as active although the popup takes the
    // activation.
    SendMessageW(top, WM_NCACTIVATE, TRUE, 0);
    SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOREDRAW);
    SetForegroundWindow(m_hWnd);
    return true;
}

// Runs while WM_CREATE is handled: sets up the control tree, borrows the items and gives the
// window its final place.
void CUIMenuWnd::Build() {
    m_manager.BindWindow(m_hWnd);
    auto* root = new CUIListCanvas;
    m_manager.AttachRoot(root);
    // A sub-menu uses the image set before Open; the top window prefers the list's background.
    UIImageDrawInfo bk = m_bkImage;
    if (!IsSubMenu())
        if (const UIImageDrawInfo* list = m_pButton->GetImageByName(u"List_bg")) bk = *list;
    root->SetBkImage(bk);
    m_pItems = new CUIVerticalLayout;
    const int m = Scaled(kContentMargin);
    m_pItems->SetInsetRect(bk.nShadowLeft + m, bk.nShadowTop + m, bk.nShadowRight + m, bk.nShadowBottom + m);
    // The items belong to the button: the container never deletes them.
    m_pItems->SetAutoDestroy(false);
    FillAndPlace();
    if (const UIImageDrawInfo* bar = m_pButton->GetImageByName(u"vscroll"); bar && bar->pImage)
        m_pItems->SetScrollBarImage(bar->pImage);
    m_pItems->EnableScrollBar(true);
    m_pItems->SetScrollBarButtons(m_pButton->GetScrollBarButtons());
    m_pItems->SetScrollStep(m_pButton->GetScrollStep());
    root->Add(m_pItems);
    // A layered window can blend its shadow with what lies behind it. On displays with fewer
    // colours the window is cut to shape with a region instead.
    if (IsTrueColorDisplay()) {
        const LONG ex = GetWindowLongW(m_hWnd, GWL_EXSTYLE);
        if (!(ex & WS_EX_LAYERED)) SetWindowLongW(m_hWnd, GWL_EXSTYLE, ex | WS_EX_LAYERED);
        m_manager.ResetLayeredState();
    } else {
        SetPolygonRegion(root->GetRegionTopLeft(), root->GetRegionTopRight(), root->GetRegionBottomRight(),
                         root->GetRegionBottomLeft());
    }
    SetForegroundWindow(m_hWnd);
}

void CUIMenuWnd::FillAndPlace() {
    m_pItems->RemoveAll();
    if (!IsSubMenu() && m_nHeadHeight > 0 && !m_pHead) {
        m_pHead = new CMenuHead(m_pButton->GetMenuHead());
        m_pHead->SetPos(UIRect(Scaled(kHeadLeft), Scaled(kHeadTop), Scaled(kHeadRight),
                               m_nHeadHeight + Scaled(kHeadTop)));
        m_pItems->Add(m_pHead);
    }
    const int openSub = m_pButton->GetExpandedItem();
    for (int i = 0; i < m_pButton->GetCount(); ++i) {
        CUIControl* c = m_pButton->GetItemAt(i);
        IUIMenu* menu = AsMenu(c);
        if (!menu) continue;
        const int parent = menu->GetParentMenuId();
        // With sub-menu 7 open, the sub-menu window takes the items whose parent is 7, and the top
        // window those whose parent is -1.
        const bool mine = IsSubMenu() ? parent != -1 && parent == openSub : parent == -1;
        if (mine) m_pItems->Add(c);
    }
    m_pButton->SelectItem(m_nSavedSel);
    CUIManager* owner = m_pButton->GetManager();
    UIRect rc = ToScreen(owner ? owner->GetPaintWindow() : nullptr, m_pButton->GetMenuRect(IsSubMenu()));
    if (m_pButton->IsFitToMonitor()) FitToMonitor(rc);
    // Shrinking the window to nothing first makes the next call a real change of size, even if the
    // final rectangle equals the one used at creation.
    MoveWindow(m_hWnd, 0, 0, 0, 0, FALSE);
    // At scale 1, a header of 88 and a menu height of 200 give a window 88 + 4 + 200 = 292 high.
    const int extra = (m_pHead ? m_nHeadHeight : 0) + Scaled(kWindowExtra);
    MoveWindow(m_hWnd, rc.left, rc.top, rc.GetWidth(), rc.GetHeight() + extra, TRUE);
    if (!IsTrueColorDisplay())
        SetPolygonRegion(m_pButton->GetRegionTopLeft(), m_pButton->GetRegionTopRight(),
                         m_pButton->GetRegionBottomRight(), m_pButton->GetRegionBottomLeft());
}

// Moves the rectangle onto the monitor that holds the menu's corner, or for a sub-menu its parent
// window's corner, so both stay on one screen. The primary work area is the fallback. A top menu
// may cover the task bar; a sub-menu keeps to the work area.
void CUIMenuWnd::FitToMonitor(RECT& rc) {
    RefreshMonitorList();
    RECT area{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    RECT parentRect{};
    if (IsSubMenu()) GetWindowRect(m_hParent, &parentRect);
    const POINT ref = IsSubMenu() ? POINT{parentRect.left, parentRect.top} : POINT{rc.left, rc.top};
    for (const MONITORINFOEXW& m : GetMonitorList()) {
        const RECT& candidate = IsSubMenu() ? m.rcWork : m.rcMonitor;
        if (PtInRect(&candidate, ref)) {
            area = candidate;
            break;
        }
    }
    if (IsRectEmpty(&area)) return;
    const int sL = m_pButton->GetShadowLeft(), sR = m_pButton->GetShadowRight(),
              sT = m_pButton->GetShadowTop(), sB = m_pButton->GetShadowBottom();
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    if (!IsSubMenu()) {
        // Only the shadow may hang over the edge: with the edge at 1920 and a shadow of 5, the
        // right side moves to 1925.
        if (rc.right - sR > area.right) {
            rc.right = area.right + sR;
            rc.left = rc.right - w;
        }
        // Too low, so the menu flips above: with the top at 1000, shadows of 5 and 5 and a
        // companion height of 20, the new bottom is 1000 - 4 + 10 - 20 = 986.
        if (rc.bottom > area.bottom + Scaled(kFlipGap) - sB - sT) {
            const int lift = m_pButton->GetCompanionHeight();
            rc.bottom = rc.top - Scaled(kFlipGap) + sB + sT - lift;
            rc.top = rc.bottom - h;
        }
        return;
    }
    const UIRect top = m_pButton->GetMenuRect(false), sub = m_pButton->GetMenuRect(true);
    rc.left = parentRect.right - Scaled(kSubMenuOverlap) - sL - sR;
    // Only the distance between the two computed rectangles is used, since the parent window
    // itself may have been shifted to fit.
    rc.top = parentRect.top + (sub.top - top.top);
    rc.right = rc.left + w;
    rc.bottom = rc.top + h;
    // No room on the right, so the sub-menu goes to the parent's left side with the same overlap.
    if (rc.right > area.right) {
        rc.right = parentRect.left + Scaled(kSubMenuOverlap) + sR + sL;
        rc.left = rc.right - w;
    }
    if (rc.bottom > area.bottom) {
        // A sub-menu taller than the area is cut to its height, leaving the container to scroll.
        // Otherwise it moves up until only its shadow passes the bottom: for an area ending at
        // 1040, a height of 300 and a shadow of 5, the top becomes 745.
        if (h > area.bottom - area.top - sB) {
            rc.top = area.top + sT;
            rc.bottom = area.bottom - sB;
        } else {
            rc.top = area.bottom - h + sB;
            rc.bottom = rc.top + h;
        }
    }
}

void CUIMenuWnd::ReturnSubItems() {
    if (m_pButton) m_pButton->ReturnItems(true);
}

// Return and Escape end the menu, a shortcut letter chooses its item, and any other key goes to
// the button. For Return and Escape, handled stays false, so the message also takes the normal
// route.
LRESULT CUIMenuWnd::OnKeyDown(WPARAM key, bool& handled) {
    handled = false;
    if (key == VK_RETURN || key == VK_ESCAPE) {
        // Escape closes without a choice: the menu holds commands such as quitting.
        if (key == VK_ESCAPE) m_pButton->SelectItem(m_nSavedSel);
        m_pButton->SetChosenIndex(key == VK_RETURN ? m_pButton->GetCurSel() : -1);
        // A posted WM_KILLFOCUS with no target window takes the same path as a real loss of focus
        // and closes both windows. Posting lets this call finish before the window object is
        // deleted.
        PostMessage(WM_KILLFOCUS);
        return 0;
    }
    handled = true;
    for (int i = 0; i < m_pButton->GetCount(); ++i) {
        CUIControl* c = m_pButton->GetItemAt(i);
        if (c->GetShortcut() && Upper(c->GetShortcut()) == static_cast<WCHAR>(key) && AsListItem(c)) {
            m_pButton->SetChosenIndex(AsListItem(c)->GetIndex());
            PostMessage(WM_KILLFOCUS);
            return 0;
        }
    }
    UIEvent event;
    event.Type = UIEVENT_KEYDOWN;
    event.chKey = static_cast<WCHAR>(key);
    // Tells the button which level the arrow keys should move through.
    event.wParam = IsSubMenu() ? 1 : 0;
    event.dwTimestamp = GetTickCount();
    m_pButton->HandleEvent(event);
    return 0;
}

// Turns a press and release at nearly the same place into a choice. At scale 1 a movement of 4
// still counts as a click, while 5 on either axis does not.
void CUIMenuWnd::OnButtonUp(POINT pt) {
    const int slop = Scaled(kClickSlop);
    if (std::abs(pt.x - m_ptPress.x) >= slop || std::abs(pt.y - m_ptPress.y) >= slop) return;
    CUIControl* c = m_manager.FindControlAt(pt);
    if (!c || !c->IsEnabled()) return;
    IListItemUI* item = AsListItem(c);
    if (!item) return;
    item->Select(true);
    IUIMenu* menu = AsMenu(c);
    // Selecting such an item has already opened its sub-menu, so the menu stays open.
    if (menu && menu->HasSubMenu()) return;
    // Recorded before the close is posted, because OnMenuClosed reads it once the top window is
    // gone. That is also why a choice in the sub-menu closes the parent window.
    m_pButton->SetChosenIndex(item->GetIndex());
    PostMessage(WM_CLOSE);
    if (IsSubMenu()) ::PostMessageW(m_hParent, WM_CLOSE, 0, 0);
}

LRESULT CUIMenuWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!m_pButton) {
        // The button went: only the window's own cleanup is left.
        if (msg == WM_DESTROY) Release();
        if (msg == WM_CLOSE) {
            DestroyWindow(m_hWnd);
            return 0;
        }
        return CWindowWnd::HandleMessage(msg, wParam, lParam);
    }
    switch (msg) {
        case WM_CREATE:
            Build();
            return 0;
        // wParam names the window that gets the focus. Moving between the top window and its
        // sub-menu keeps both open; going anywhere else closes both.
        case WM_KILLFOCUS: {
            const HWND to = reinterpret_cast<HWND>(wParam);
            if (!IsSubMenu()) {
                CUIMenuWnd* sub = m_pButton->GetSubMenuWindow();
                const HWND subHwnd = sub ? sub->GetHWND() : nullptr;
                if (to && to == subHwnd) break;
                if (to != m_hWnd) PostMessage(WM_CLOSE);
                if (subHwnd) ::PostMessageW(subHwnd, WM_CLOSE, 0, 0);
            } else {
                if (to && to == m_hParent) break;
                if (to != m_hWnd) PostMessage(WM_CLOSE);
                ::PostMessageW(m_hParent, WM_CLOSE, 0, 0);
            }
            break;
        }
        // The items go home before the default handling destroys the window. The button then lays
        // itself out again, which gives the returned items empty rectangles, and takes the focus
        // back.
        case WM_CLOSE:
            if (!IsSubMenu()) {
                m_pButton->ReturnItems(false);
                m_pButton->SetPos(m_pButton->GetPos());
                m_pButton->SetFocus();
            } else {
                if (IsWindow(m_hParent)) InvalidateRect(m_hParent, nullptr, TRUE);
                ReturnSubItems();
            }
            break;
        case WM_KEYDOWN: {
            bool handled = false;
            LRESULT r = OnKeyDown(wParam, handled);
            if (handled) return r;
            break;
        }
        case WM_LBUTTONDOWN:
            // Only noted for OnButtonUp; the message still goes on to the manager, which passes
            // the press to the item.
            m_ptPress = PointOf(lParam);
            break;
        case WM_LBUTTONUP:
            OnButtonUp(PointOf(lParam));
            break;
        case WM_DESTROY:
            // Destroyed without WM_CLOSE (its owner window went): the items go back all the same.
            m_pButton->ReturnItems(IsSubMenu());
            Release();
            break;
        default:
            break;
    }
    LRESULT result = 0;
    // WM_DESTROY is kept from the manager because Release has just detached it.
    if (msg != WM_DESTROY && m_manager.HandleWindowMessage(msg, wParam, lParam, result)) return result;
    return CWindowWnd::HandleMessage(msg, wParam, lParam);
}

// Call it only when the items are back with the button, since the control tree is let go here. The
// input context is restored while the window handle still exists.
void CUIMenuWnd::Release() {
    if (m_hImc) ImmAssociateContext(m_hWnd, m_hImc);
    m_hImc = nullptr;
    m_manager.AttachRoot(nullptr);
    m_manager.Detach();
}

// The object ends here, so it must have been created with new, and nobody may use it afterwards.
// The button is told first because it still takes the header from this object.
void CUIMenuWnd::OnAfterDestroy(HWND) {
    CUIMenuButton* button = m_pButton;
    const bool sub = IsSubMenu();
    if (button) button->OnMenuClosed(sub);
    delete this;
}
