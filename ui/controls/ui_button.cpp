/*
 * Implements a skinned push, check, radio and tab button and four variants of it. Pointer events
 * change the state bits, Changed marks the face as outdated, and the next Paint redraws it into a
 * cached bitmap, copies that to the screen and writes the text on top. Clicks leave through
 * Activate as notifications to the manager, while SetCheck keeps a range of control ids mutually
 * exclusive. Whatever changes the size must drop the cached bitmap, and whatever changes the look
 * must at least call Changed. The variants replace measuring, pointer handling or face drawing and
 * leave the rest to the base button.
 */
#include "ui/controls/ui_button.h"

#include <algorithm>
#include <cstdlib>

#include "platform/windows/input.h"
#include "ui/core/ui_dpi.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_render_shared.h"

namespace {

float Scale() {
    return CUIDpiScale::GetInstance().GetScale();
}
// Truncates toward zero: at a scale of 1.25, Scaled(22) is 27.5 and gives 27.
int Scaled(double v) {
    return static_cast<int>(v * Scale());
}

bool IsTrue(const WCHAR* value) {
    return value && CStdString(value) == u"true";
}
bool IsZero(const UIRect& r) {
    return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0;
}

// Without a manager there is no font height to ask for, so only the 4 scaled units remain.
int LineHeight(CUIManager* manager) {
    return (manager ? manager->GetFontMetrics(1).tmHeight : 0) + Scaled(4);
}

// A COLORREF holds red in its lowest byte, so the constructor's 0x140000 is a very dark blue, not
// a red.
UIFontInfo FontWithColor(COLORREF color) {
    UIFontInfo f;
    f.crColor = color;
    return f;
}

// The width stays 0 for a null bitmap and when GDI+ fails, so callers can divide it without a
// check.
int BitmapWidth(GpBitmap* bitmap) {
    UINT w = 0;
    if (bitmap) GdipGetImageWidth(bitmap, &w);
    return static_cast<int>(w);
}

// A frame of a strip, or the fallback when the strip is shorter.
int FrameOrZero(int frame, const UIImageDrawInfo& info) {
    // Frame 5 of a four-frame strip gives 0, while frame 3 stays 3.
    return frame < info.nFrameCount ? frame : 0;
}

// A hexadecimal number as strtoul reads it with base 16 ("0x" allowed); 0 when there is none.
unsigned long ParseHex(const WCHAR* text) {
    const WCHAR* p = text;
    while (*p == u' ' || *p == u'\t') ++p;
    // The second character is read only after the first proved to be a zero, so an empty string is
    // not read past its terminator.
    if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) p += 2;
    unsigned long v = 0;
    for (; *p; ++p) {
        int d;
        if (*p >= u'0' && *p <= u'9')
            d = *p - u'0';
        else if (*p >= u'a' && *p <= u'f')
            d = *p - u'a' + 10;
        else if (*p >= u'A' && *p <= u'F')
            d = *p - u'A' + 10;
        else
            break;
        // Each digit moves the earlier ones up by four bits: "1F" gives 1, then 16 + 15 = 31. The
        // mask below keeps 32 bits even where unsigned long is wider, so of more than eight digits
        // the last eight count.
        v = (v << 4) | static_cast<unsigned long>(d);
        v &= 0xFFFFFFFFul;
    }
    return v;
}

}  // namespace

// ---- CUIButton ---------------------------------------------------------------------------

CUIButton::CUIButton()
    : m_fonts{FontWithColor(0x000000), FontWithColor(0x140000), FontWithColor(0x140000),
              FontWithColor(0x808080)} {
    m_uControlFlags = UIFLAG_TABSTOP | UIFLAG_SETCURSOR;
}

CUIButton::~CUIButton() {
    DropCache();
}

// Frees the cached face and may be called repeatedly, since the pointer is reset. The skin images
// are not disposed here; the next Paint makes a new cache through EnsureCache.
void CUIButton::DropCache() {
    if (m_pCache) GdipDisposeImage(m_pCache);
    m_pCache = nullptr;
}

// Keeps the bitmap but has the next Paint redraw its content. That is enough for a change of
// state; a change of size needs DropCache.
void CUIButton::Changed() {
    m_bDirty = true;
    Invalidate();
}

void CUIButton::Send(int type) {
    if (m_pManager) m_pManager->SendNotification(this, type);
}

// The cast to IUIChecked comes before the conversion to void*, because that base may lie at
// another address than the button itself. SetCheck casts the void* straight back to IUIChecked*,
// so both sides must name the same type.
void* CUIButton::GetInterfaceByName(const WCHAR* name) {
    if (CStdString(name) == u"UIChecked") return static_cast<IUIChecked*>(this);
    return CUIControl::GetInterfaceByName(name);
}

// When the base class refuses the activation, no click is sent and the caller gets false.
bool CUIButton::Activate() {
    if (!CUIControl::Activate()) return false;
    Send(UINOTIFY_CLICK);
    return true;
}

void CUIButton::SetText(const WCHAR* text) {
    CUIControl::SetText(text);
    // The character after the first ampersand becomes the shortcut: "Save &As" gives A. An
    // ampersand at the very end has no follower and is ignored.
    int amp = m_sText.Find(u'&');
    if (amp >= 0 && amp + 1 < m_sText.GetLength()) SetShortcut(m_sText[amp + 1]);
    if (m_sText.Find(u'<') >= 0 && m_sText.Find(u'>') >= 0) m_bMarkup = true;
    if (m_bAutoEstimateWidth) {
        // Width 0 makes MeasureSize measure the new text instead of returning an earlier fixed
        // width.
        m_nWidth = 0;
        // The provisional width is a sixth of the bitmap's width, 20 for one of 120 pixels, or the
        // minimum width when there is no image.
        UIRect rc = m_rcItem;
        if (m_image.pImage)
            rc.right = rc.left + static_cast<int>(BitmapWidth(m_image.pImage) / 12.0 * 2);
        else
            rc.right = rc.left + m_nMinWidth;
        SetPos(rc);
        Invalidate();
    }
    DropCache();
}

// The cached bitmap has the size of the item, so it goes before the rectangle changes; EnsureCache
// then creates one in the new size.
void CUIButton::SetPos(const RECT& rc) {
    DropCache();
    CUIControl::SetPos(rc);
}

void CUIButton::SetTextFormat(UINT format) {
    m_uTextStyle = format;
    // DT_VCENTER takes effect only together with DT_SINGLELINE, so both are added. DT_LEFT is 0
    // and can't be tested as a bit, so left-aligned text keeps exactly the flags passed in.
    if (format & (DT_CENTER | DT_RIGHT)) m_uTextStyle |= DT_VCENTER | DT_SINGLELINE;
    Invalidate();
}

void CUIButton::SetStateFonts(const UIFontInfo& normal, const UIFontInfo& hot, const UIFontInfo& pushed,
                              const UIFontInfo& disabled) {
    m_fonts[kFontNormal] = normal;
    m_fonts[kFontHot] = hot;
    m_fonts[kFontPushed] = pushed;
    m_fonts[kFontDisabled] = disabled;
    Invalidate();
}

void CUIButton::SetImage(GpBitmap* image, int frameCount, int styleLeft, int styleTop, int styleRight,
                         int styleBottom) {
    // A null image leaves the current one in place and only causes a redraw.
    if (image) {
        m_image.pImage = image;
        m_image.nFrameCount = frameCount;
        m_image.nStyleLeft = styleLeft;
        m_image.nStyleTop = styleTop;
        m_image.nStyleRight = styleRight;
        m_image.nStyleBottom = styleBottom;
        DropCache();
    }
    Changed();
}

void CUIButton::SetImageInfo(const UIImageDrawInfo& info) {
    m_image = info;
    DropCache();
    Changed();
}

void CUIButton::SetDropDownImage(const UIImageDrawInfo& info) {
    m_dropDown = info;
    DropCache();
    Changed();
}

void CUIButton::SetOverlayImage(const UIImageDrawInfo& info) {
    m_overlay = info;
    DropCache();
    Changed();
}

void CUIButton::SetHighlightOverlayImage(const UIImageDrawInfo& info) {
    m_highlightOverlay = info;
    DropCache();
    Changed();
}

void CUIButton::SetIcon(const UIImageDrawInfo& info, int drawPosition) {
    m_icon = info;
    m_nIconPosition = drawPosition;
    if ((m_nButtonType == UIBUTTON_CHECKBOX || m_nButtonType == UIBUTTON_RADIO) && m_icon.pImage) {
        // The box takes one column of its four-state strip; the text follows it.
        const int column = BitmapWidth(m_icon.pImage) / 4;
        // With a strip 64 pixels wide the column is 16, so at scale 1 the text starts at 24. This
        // needs the button type to be set already; a later SetButtonType replaces these values
        // with its own.
        m_rcIcon.right = m_rcIcon.left + column;
        m_rcText.left = column + Scaled(8);
    }
    DropCache();
    Changed();
}

void CUIButton::SetShowHand(bool showHand, bool alsoWhenDisabled) {
    m_uControlFlags |= UIFLAG_SETCURSOR;
    m_bShowHand = showHand;
    m_bShowHandForce = alsoWhenDisabled;
}

void CUIButton::ShowOverlay(bool show) {
    if (m_bShowOverlay == show) return;
    m_bShowOverlay = show;
    Changed();
}

void CUIButton::SetHighlight(bool highlight) {
    if (m_bHighlight == highlight) return;
    m_bHighlight = highlight;
    Changed();
}

// Changes the state and unchecks the others in the group, but sends no click; that is left to
// Activate. The early return for an unchanged state also spares a repaint.
void CUIButton::SetCheck(bool check) {
    if (m_bChecked == check) return;
    m_bChecked = check;
    Changed();
    // Only checking reaches the group. The others receive SetCheck(false), which returns here, so
    // the calls can't bounce back and forth between members.
    if (!check || !HasGroup() || !m_pManager) return;
    // For the range 10 to 12 and own id 11, the controls 10 and 12 are unchecked. A lower bound
    // above the upper one visits nobody. Ids without a control, or with one that offers no
    // UIChecked interface, are skipped.
    const unsigned lo = static_cast<unsigned>(m_nGroupMin), hi = static_cast<unsigned>(m_nGroupMax);
    for (unsigned id = lo; id <= hi; ++id) {
        if (static_cast<int>(id) != m_nId) {
            CUIControl* other = m_pManager->FindControlById(static_cast<int>(id));
            if (other && other != this)
                if (auto* checked = static_cast<IUIChecked*>(other->GetInterfaceByName(u"UIChecked")))
                    checked->SetCheck(false);
        }
        if (id == hi) break;  // an upper bound of UINT_MAX ends here too
    }
}

void CUIButton::SetGroupRange(int minId, int maxId) {
    m_nGroupMin = minId;
    m_nGroupMax = maxId;
}

void CUIButton::SetButtonType(int type) {
    m_nButtonType = type;
    if (type == UIBUTTON_CHECKBOX || type == UIBUTTON_RADIO) {
        // The rectangles are relative to the item and use its size at the time of this call. For
        // an item of 100 by 20 at scale 1 the icon spans 0 to 14 and the text 22 to 100.
        const LONG w = m_rcItem.GetWidth(), h = m_rcItem.GetHeight();
        m_rcIcon.Set(0, 0, Scaled(14), h);
        m_rcText.Set(Scaled(22), 0, w, h);
        m_uTextStyle = DT_VCENTER | DT_SINGLELINE;
    }
}

// "focus" fills the font used for the hot state. "text" sets the normal, hot and pushed fonts
// together and leaves the disabled one alone.
bool CUIButton::SetFontInfo(const WCHAR* part, const UIFontInfo& info) {
    CStdString p(part);
    if (p.CompareNoCase(u"normal") == 0)
        m_fonts[kFontNormal] = info;
    else if (p.CompareNoCase(u"focus") == 0)
        m_fonts[kFontHot] = info;
    else if (p.CompareNoCase(u"push") == 0)
        m_fonts[kFontPushed] = info;
    else if (p.CompareNoCase(u"disable") == 0)
        m_fonts[kFontDisabled] = info;
    else if (p.CompareNoCase(u"text") == 0)
        m_fonts[kFontNormal] = m_fonts[kFontHot] = m_fonts[kFontPushed] = info;
    return false;
}

bool CUIButton::SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) {
    CStdString p(part);
    if (p.CompareNoCase(u"image") == 0)
        SetImageInfo(info);
    else if (p.CompareNoCase(u"icon") == 0)
        SetIcon(info, UIDRAW_CENTER);
    else if (p.CompareNoCase(u"dropdown") == 0)
        SetDropDownImage(info);
    else if (p.CompareNoCase(u"overlay") == 0)
        SetOverlayImage(info);
    else if (p.CompareNoCase(u"highlightoverlay") == 0)
        SetHighlightOverlayImage(info);
    return false;
}

void CUIButton::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    // From here on the parsers and string comparisons can rely on a real string; a missing value
    // acts like an empty one.
    if (!value) value = u"";
    const bool on = IsTrue(value);
    if (n == u"width") {
        // A width of 0 means that MeasureSize takes the width from the text.
        m_nWidth = ParseScaledInt(value);
        InvalidateWindow();
    } else if (n == u"align") {
        ParseTextStyle(name, value, m_uTextStyle);
    } else if (n == u"id") {
        SetId(static_cast<int>(UIParseLong(value, nullptr)));
    } else if (n == u"padding") {
        UISize p = ParseScaledSize(value);
        m_nPaddingX = p.cx;
        m_nPaddingY = p.cy;
    } else if (n == u"autoestimatewidth") {
        m_bAutoEstimateWidth = on;
        Invalidate();
    } else if (n == u"check") {
        SetCheck(on);
    } else if (n == u"dropdown") {
        m_bDropDown = on;
        Changed();
    } else if (n == u"showdropdownalway") {
        m_bShowDropDownAlways = on;
    } else if (n == u"showhand") {
        SetShowHand(on, false);
    } else if (n == u"showhandforce") {
        // The hand is switched on for either value; the value decides whether a disabled button
        // shows it too.
        SetShowHand(true, on);
    } else if (n == u"showoverlay") {
        ShowOverlay(on);
    } else if (n == u"highlight") {
        SetHighlight(on);
    } else if (n == u"buttontooltip") {
        m_sButtonTip = value;
        SetToolTip(value);
    } else if (n == u"dropdowntip") {
        // Only stored here; the mouse-move handler puts it in place once the pointer is over the
        // drop-down area.
        m_sDropDownTip = value;
    } else if (n == u"minwidth") {
        m_nMinWidth = ParseScaledInt(value);
        Invalidate();
    } else if (n == u"delayhot") {
        m_uHoverDelay = static_cast<UINT>(UIParseLong(value, nullptr));
    } else if (n == u"showindex") {
        m_nShowIndex = static_cast<int>(UIParseLong(value, nullptr));
    } else if (n == u"buttontype") {
        CStdString v(value);
        // An unknown type name falls back to a push button.
        int type = UIBUTTON_PUSH;
        if (v == u"checkbutton")
            type = UIBUTTON_CHECK;
        else if (v == u"checkbox")
            type = UIBUTTON_CHECKBOX;
        else if (v == u"radio" || v == u"radiobox")
            type = UIBUTTON_RADIO;
        else if (v == u"tab")
            type = UIBUTTON_TAB;
        SetButtonType(type);
    } else if (n == u"groupminmax") {
        // The pair is read as lowest and highest id of the group, not as a size.
        UISize range = ParseIntPair(value);
        SetGroupRange(range.cx, range.cy);
    } else if (n == u"rectimage") {
        m_rcImage = ParseScaledRect(value);
    } else if (n == u"recticon") {
        m_rcIcon = ParseScaledRect(value);
    } else if (n == u"recttext") {
        m_rcText = ParseScaledRect(value);
    } else if (n == u"rectoverlay") {
        m_rcOverlay = ParseScaledRect(value);
    } else if (n == u"rectdropdown") {
        m_rcDropDown = ParseScaledRect(value);
    } else {
        CUIControl::SetAttribute(name, value);
    }
}

// A fixed width is used as it is, otherwise the text is measured; the padding is added on both
// sides. A width of 80 with a horizontal padding of 5 gives 90. The available size plays no part.
UISize CUIButton::MeasureSize(UISize) {
    UISize size(m_nWidth, LineHeight(m_pManager));
    if (m_nWidth == 0 && m_pManager) {
        RECT rc{0, 0, Scaled(9999), Scaled(20)};
        int none = 0;
        // DT_CALCRECT writes the needed extent into the rectangle and draws nothing. The very wide
        // starting rectangle keeps the text from being cut short.
        UIRender::DrawMarkupTextIndexed(m_pManager->GetHostDC(), m_pManager, rc, m_sText, 49,
                                        kUIColorIndexNone, nullptr, none, DT_SINGLELINE | DT_CALCRECT);
        size.cx = rc.right - rc.left;
    }
    size.cx += 2 * m_nPaddingX;
    size.cy += 2 * m_nPaddingY;
    return size;
}

// The frames of the checked look follow the four unchecked ones, so a base index of 1 becomes 5.
// Strips without these extra frames are handled where they are drawn.
int CUIButton::StateToImageIndex(UINT state) const {
    return CUIControl::StateToImageIndex(state) + (m_bChecked ? 4 : 0);
}

// Combines the stored bits with conditions that are only known at paint time and leaves m_uState
// untouched. An open drop-down looks pushed and a highlighted button looks hot, without the
// pointer being involved.
UINT CUIButton::PaintState() const {
    UINT state = m_uState;
    if (IsFocused()) state |= UISTATE_FOCUSED;
    if (!IsEnabled()) state |= UISTATE_DISABLED;
    if (GetStateFlag() || m_bDropDown) state |= UISTATE_PUSHED;
    if (m_bHighlight) state |= UISTATE_HOT;
    return state;
}

// An all-zero rectangle stands for the whole item. Otherwise it is moved to the item's origin:
// (22, 0, 80, 20) in an item at (100, 50) becomes (122, 50, 180, 70).
UIRect CUIButton::PlacedRect(const UIRect& relative) const {
    if (IsZero(relative)) return m_rcItem;
    UIRect r = relative;
    OffsetRect(&r, m_rcItem.left, m_rcItem.top);
    return r;
}

// Here an all-zero rectangle does not mean the whole item: it contains no point, so a button
// without a drop-down area never reports a hit.
bool CUIButton::InDropDown(POINT pt) const {
    UIRect r = m_rcDropDown;
    OffsetRect(&r, m_rcItem.left, m_rcItem.top);
    return PtInRect(&r, pt) != FALSE;
}

// In a group a click can check a button but not uncheck it, so a click never leaves the group
// without a choice.
void CUIButton::ToggleByClick() {
    if (!HasGroup())
        SetCheck(!m_bChecked);
    else if (!m_bChecked)
        SetCheck(true);
}

// Updates the button's own state first and then passes the event to the base class. Two cases
// return early and keep the event from it: the hand cursor and a press in the drop-down area.
void CUIButton::HandleEvent(UIEvent& event) {
    const bool inside = PtInRect(&m_rcItem, event.ptMouse) != FALSE;
    switch (event.Type) {
        case UIEVENT_SETCURSOR:
            if (inside && m_bShowHand && (IsEnabled() || m_bShowHandForce)) {
                ::SetCursor(LoadCursorW(nullptr, IDC_HAND));
                return;
            }
            break;
        case UIEVENT_TIMER:
            if (event.wParam == kButtonHoverTimer) {
                // Window timers repeat, so the delayed hover stops its timer on the first tick.
                KillTimer(kButtonHoverTimer);
                m_uState |= UISTATE_HOT;
                m_uDropDownState |= UISTATE_HOT;
                Changed();
            }
            break;
        case UIEVENT_RBUTTONUP:
            if (IsVisible() && IsEnabled()) Send(UINOTIFY_RCLICK);
            break;
        case UIEVENT_DBLCLICK:
            // Windows sends the double click in place of the second button-down, so that press
            // activates the button here. No pressed bit is set in this case, so it does not
            // prepare another click for the release.
            Activate();
            if (IsVisible() && IsEnabled()) Send(UINOTIFY_DBLCLICK);
            break;
        case UIEVENT_BUTTONDOWN: {
            m_ptPress = event.ptMouse;
            // The press point is kept in screen coordinates, so a window that moves under a still
            // pointer doesn't count as pointer movement on release.
            if (m_pManager) ClientToScreen(m_pManager->GetPaintWindow(), &m_ptPress);
            if (!inside || !IsEnabled()) break;
            const bool inDropDown = InDropDown(event.ptMouse);
            if (inDropDown) m_uDropDownState |= UISTATE_PUSHED | UISTATE_PRESSED;
            m_uState |= UISTATE_PUSHED | UISTATE_PRESSED;
            Changed();
            // The drop-down area reports the press at once, unless the drop-down is already open,
            // and doesn't go on to the tab logic.
            if (inDropDown) {
                if (!m_bDropDown) Send(UINOTIFY_PRESSED);
                return;
            }
            // Tabs act on the press, not on the release. A checked tab in a group stays as it is;
            // one without a group is unchecked, and that sends no click.
            if (m_nButtonType == UIBUTTON_TAB) {
                if (!HasGroup() && m_bChecked) {
                    SetCheck(false);
                } else if (!m_bChecked) {
                    SetCheck(true);
                    Activate();
                }
            }
            break;
        }
        case UIEVENT_BUTTONUP:
            if (m_uState & UISTATE_PRESSED) {
                POINT screen = event.ptMouse;
                if (m_pManager) ClientToScreen(m_pManager->GetPaintWindow(), &screen);
                // Both axes must stay below kClickSlop; a distance equal to it already makes the
                // gesture a drag and gives no click.
                const bool still = std::abs(screen.x - m_ptPress.x) < kClickSlop &&
                                   std::abs(screen.y - m_ptPress.y) < kClickSlop;
                if (inside && still && !m_bDropDown && !InDropDown(event.ptMouse)) {
                    switch (m_nButtonType) {
                        case UIBUTTON_PUSH:
                            Activate();
                            break;
                        case UIBUTTON_TAB:
                            break;
                        default:
                            // The check state changes before the click goes out, so a receiver of
                            // the click reads the new state.
                            ToggleByClick();
                            Activate();
                            break;
                    }
                }
                m_uState &= ~(UISTATE_PUSHED | UISTATE_PRESSED);
                m_uDropDownState &= ~(UISTATE_PUSHED | UISTATE_PRESSED);
                Changed();
            } else if (m_uDropDownState & UISTATE_PRESSED) {
                m_uDropDownState &= ~(UISTATE_PUSHED | UISTATE_PRESSED);
            }
            // Sent for every button-up that arrives here, whether or not the press began on this
            // button.
            Send(UINOTIFY_TAGEVENT);
            break;
        case UIEVENT_MOUSEMOVE: {
            if (m_uState & UISTATE_PRESSED) {
                // Dragged out, the button stops looking pushed until the mouse comes back.
                if (inside)
                    m_uState |= UISTATE_PUSHED;
                else
                    m_uState &= ~UISTATE_PUSHED;
                // While pressed, the drop-down part keeps its pushed look even when the pointer
                // leaves the item; only the main part follows the pointer.
                if (m_uDropDownState & UISTATE_PRESSED) m_uDropDownState |= UISTATE_PUSHED;
                Changed();
            }
            const bool inDropDown = InDropDown(event.ptMouse);
            // One tooltip serves both areas, so its text is swapped as the pointer crosses between
            // them. An empty text leaves the current tooltip in place.
            const CStdString& tip = inDropDown ? m_sDropDownTip : m_sButtonTip;
            if (!tip.IsEmpty() && GetToolTip() != tip.GetData()) {
                SetToolTip(tip);
                if (m_pManager) m_pManager->UpdateToolTipText();
            }
            // Comparing with the earlier state limits the repaint to moves that cross the border
            // of the drop-down area.
            const UINT before = m_uDropDownState;
            if (inDropDown)
                m_uDropDownState |= UISTATE_HOT;
            else
                m_uDropDownState &= ~UISTATE_HOT;
            if (before != m_uDropDownState) Changed();
            break;
        }
        case UIEVENT_MOUSEENTER:
            // The high bit tells that the left button is down. A pointer that enters during a drag
            // therefore doesn't make the button hot, though the notification below is still sent.
            if (!(GetKeyState(VK_LBUTTON) & 0x8000)) {
                if (m_uHoverDelay > 0) {
                    SetTimer(kButtonHoverTimer, m_uHoverDelay);
                } else {
                    m_uState |= UISTATE_HOT;
                    if (InDropDown(event.ptMouse)) m_uDropDownState |= UISTATE_HOT;
                    Changed();
                }
            }
            Send(UINOTIFY_MOUSEENTER);
            break;
        case UIEVENT_MOUSELEAVE:
            // Without this a pending timer would turn the button hot after the pointer has left.
            if (m_uHoverDelay > 0) KillTimer(kButtonHoverTimer);
            m_uState &= ~UISTATE_HOT;
            m_uDropDownState &= ~UISTATE_HOT;
            Changed();
            Send(UINOTIFY_MOUSELEAVE);
            break;
        default:
            break;
    }
    CUIControl::HandleEvent(event);
}

// Makes a bitmap of the item's size if there is none, and marks it dirty because it has no content
// yet. An empty item or a GDI+ failure gives false and leaves the pointer null, which Paint
// checks.
bool CUIButton::EnsureCache() {
    if (m_pCache) return true;
    const int w = m_rcItem.GetWidth(), h = m_rcItem.GetHeight();
    if (w <= 0 || h <= 0) return false;
    if (GdipCreateBitmapFromScan0(w, h, 0, PixelFormat32bppPARGB, nullptr, &m_pCache) != Ok)
        m_pCache = nullptr;
    m_bDirty = true;
    return m_pCache != nullptr;
}

void CUIButton::DrawMainImage(GpGraphics* g, UINT state) {
    if (!m_image.pImage) return;
    int frame = StateToImageIndex(state);
    // A strip too short for the state falls back by its length: to frame 2 with three or more
    // frames, to 1 with two, to 0 with one. Checked index 5 on a four-frame strip thus draws frame
    // 2.
    if (frame >= m_image.nFrameCount) frame = m_image.nFrameCount >= 3 ? 2 : m_image.nFrameCount == 2 ? 1 : 0;
    // Drawing goes into the cached bitmap, whose origin is the item's corner, so unlike in
    // PlacedRect no offset is added.
    const UIRect r = IsZero(m_rcImage) ? UIRect(0, 0, m_rcItem.GetWidth(), m_rcItem.GetHeight()) : m_rcImage;
    UIRender::DrawImageFrame(g, r.left, r.top, r.right, r.bottom, m_image, frame, UIDRAW_STYLEBOX);
}

void CUIButton::DrawOverlay(GpGraphics* g, UINT state) {
    if (!m_bShowOverlay) return;
    // The highlight version is used only in the hot state and only if it has frames; otherwise the
    // ordinary overlay is drawn.
    const bool highlight =
        m_highlightOverlay.pImage && m_highlightOverlay.nFrameCount > 0 && (state & UISTATE_HOT);
    const UIImageDrawInfo& info = highlight ? m_highlightOverlay : m_overlay;
    if (!info.pImage) return;
    const UIRect r =
        IsZero(m_rcOverlay) ? UIRect(0, 0, m_rcItem.GetWidth(), m_rcItem.GetHeight()) : m_rcOverlay;
    UIRender::DrawImageFrame(g, r.left, r.top, r.right, r.bottom, info,
                             FrameOrZero(StateToImageIndex(state), info), UIDRAW_CENTER);
}

// Later layers cover earlier ones: main image, icon, drop-down arrow, overlay. The text is not
// among them, as Paint writes it on each pass.
void CUIButton::DrawFace(GpGraphics* g, UINT state) {
    const UIRect whole(0, 0, m_rcItem.GetWidth(), m_rcItem.GetHeight());
    DrawMainImage(g, state);
    if (m_icon.pImage) {
        const UIRect r = IsZero(m_rcIcon) ? whole : m_rcIcon;
        UIRender::DrawImageFrame(g, r.left, r.top, r.right, r.bottom, m_icon,
                                 FrameOrZero(StateToImageIndex(state), m_icon), m_nIconPosition);
    }
    if (m_dropDown.pImage && (m_bChecked || m_bDropDown || m_bShowDropDownAlways || (state & UISTATE_HOT))) {
        // The arrow follows its own hover state, and its pushed look depends on the open drop-down
        // alone, not on the mouse button.
        UINT dd = m_uDropDownState & ~UISTATE_PUSHED;
        if (!IsEnabled()) dd |= UISTATE_DISABLED;
        if (m_bDropDown) dd |= UISTATE_PUSHED;
        int frame = StateToImageIndex(dd);
        // For a checked button the index is 4 higher. A strip with only four frames has no such
        // frame, so 5 becomes 1, the same state in the unchecked set.
        if (frame > 3 && frame >= m_dropDown.nFrameCount) frame -= 4;
        const UIRect r = IsZero(m_rcDropDown) ? whole : m_rcDropDown;
        UIRender::DrawImageFrame(g, r.left, r.top, r.right, r.bottom, m_dropDown, frame, UIDRAW_RIGHTMIDDLE);
    }
    DrawOverlay(g, state);
}

void CUIButton::PaintText(HDC hdc, UINT state) {
    if (m_sText.IsEmpty()) return;
    // Disabled wins over pushed and pushed over hot, so a disabled button keeps its disabled font
    // even when highlighted.
    const UIFontInfo& font = (state & UISTATE_DISABLED) ? m_fonts[kFontDisabled]
                             : (state & UISTATE_PUSHED) ? m_fonts[kFontPushed]
                             : (state & UISTATE_HOT)    ? m_fonts[kFontHot]
                                                        : m_fonts[kFontNormal];
    RECT rc = PlacedRect(m_rcText);
    // The inset is the truncated scale on each side: 1 pixel at a scale of 1.5, 2 at a scale of 2.
    if (UIIsVistaOrLater()) InflateRect(&rc, -static_cast<int>(Scale()), -static_cast<int>(Scale()));
    // The minimum width is left free before the text, and the intersection then keeps the result
    // within the item.
    if (m_bAutoEstimateWidth) rc.left += m_nMinWidth;
    IntersectRect(&rc, &rc, &m_rcItem);
    const UINT format = m_uTextStyle | DT_SINGLELINE;
    // Markup text takes only the colour from the state font.
    if (m_bMarkup) {
        int none = 0;
        UIRender::DrawMarkupText(hdc, m_pManager, rc, m_sText, font.crColor, kUIColorNone, nullptr, none,
                                 format);
    } else {
        UIRender::DrawTextWithFont(hdc, rc, m_sText, font, format, true);
    }
}

// The face is redrawn only when dirty, but the text on every pass. A state change without Changed
// would therefore show the new font over the old face. If no bitmap can be made, the text alone is
// painted.
void CUIButton::Paint(HDC hdc, const RECT&) {
    EnsureCache();
    const UINT state = PaintState();
    if (m_pCache) {
        if (m_bDirty) {
            GpGraphics* g = nullptr;
            if (GdipGetImageGraphicsContext(m_pCache, &g) == Ok && g) {
                // Clearing to full transparency first keeps the previous state from showing
                // through translucent parts of the new images.
                GdipGraphicsClear(g, 0);
                DrawFace(g, state);
                GdipDeleteGraphics(g);
            }
            m_bDirty = false;
        }
        UIImageDrawInfo face;
        face.pImage = m_pCache;
        UIRender::DrawImageFrameOnDC(hdc, m_rcItem.left, m_rcItem.top, m_rcItem.right, m_rcItem.bottom, face,
                                     0, UIDRAW_LEFTTOP);
    }
    PaintText(hdc, state);
}

// ---- CUIImageButton ----------------------------------------------------------------------

void CUIImageButton::SetAttribute(const WCHAR* name, const WCHAR* value) {
    if (CStdString(name) == u"size") {
        UISize s = ParseScaledSize(value);
        SetFixedSize(s.cx, s.cy);
    } else {
        CUIButton::SetAttribute(name, value);
    }
}

UISize CUIImageButton::MeasureSize(UISize available) {
    // Both dimensions must be set; if either is 0, the ordinary text measurement decides both.
    if (m_nFixedWidth != 0 && m_nFixedHeight != 0) return UISize(m_nFixedWidth, m_nFixedHeight);
    return CUIButton::MeasureSize(available);
}

// ---- CUIAutoFixedButton ------------------------------------------------------------------

void CUIAutoFixedButton::SetText(const WCHAR* text) {
    CUIButton::SetText(text);
    // Giving the parent its own rectangle again runs its SetPos once more, now that the new text
    // may need another width.
    if (m_pParent) m_pParent->SetPos(m_pParent->GetPos());
}

void CUIAutoFixedButton::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    if (n == u"xpadding") {
        // The pair means left and right here, not horizontal and vertical: "6,10" at scale 1 puts
        // 6 before the text and 10 after it.
        UISize p = ParseScaledSize(value);
        m_nPadLeft = p.cx;
        m_nPadRight = p.cy;
    } else if (n == u"height") {
        m_nMinHeight = ParseScaledInt(value);
    } else {
        CUIButton::SetAttribute(name, value);
    }
}

// The width comes from the text in the normal font, whatever the current state: a text of 50 with
// paddings 6 and 10 gives 66. The configured height is a lower limit below which the line height
// doesn't fall. Without a manager there is no device context to measure with, hence the 1 by 1
// result.
UISize CUIAutoFixedButton::MeasureSize(UISize) {
    if (!m_pManager) return UISize(1, 1);
    RECT rc{0, 0, Scaled(9999), Scaled(20)};
    UIRender::DrawTextWithFont(m_pManager->GetHostDC(), rc, m_sText, m_fonts[kFontNormal],
                               m_uTextStyle | DT_CALCRECT, true);
    return UISize(m_nPadLeft + m_nPadRight + (rc.right - rc.left),
                  std::max(m_nMinHeight, LineHeight(m_pManager)));
}

// ---- CUIButtonFreeToolTips ---------------------------------------------------------------

void CUIButtonFreeToolTips::HandleEvent(UIEvent& event) {
    // Moves and entries inside the item end here, and so does leaving. CUIButton therefore doesn't
    // turn hot or send its enter and leave notifications for them.
    if ((event.Type == UIEVENT_MOUSEMOVE || event.Type == UIEVENT_MOUSEENTER) &&
        PtInRect(&m_rcItem, event.ptMouse)) {
        // The tooltip window may have been destroyed in the meantime, so the handle is tested
        // before each use.
        if (m_hTip && IsWindow(m_hTip)) {
            // The offset counts from the item's corner in the client area of the tooltip's parent
            // window, and ClientToScreen turns it into a screen position. Showing the window
            // without activating it leaves the keyboard focus where it was.
            POINT at{m_rcItem.left + m_nTipX, m_rcItem.top + m_nTipY};
            ClientToScreen(::GetParent(m_hTip), &at);
            SetWindowPos(m_hTip, nullptr, at.x, at.y, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        }
        return;
    }
    if (event.Type == UIEVENT_MOUSELEAVE) {
        if (m_hTip && IsWindow(m_hTip)) ::ShowWindow(m_hTip, SW_HIDE);
        return;
    }
    CUIButton::HandleEvent(event);
}

// ---- CUIColorButton ----------------------------------------------------------------------

void CUIColorButton::SetAttribute(const WCHAR* name, const WCHAR* value) {
    if (CStdString(name) == u"color") {
        COLORREF c = ParseColor(value);
        // COLORREF keeps red in the low byte and ARGB keeps it in bits 16 to 23, so the channels
        // are reordered: red 0x12, green 0x34, blue 0x56 become 0xFF123456.
        m_color = 0xFF000000u | (static_cast<ARGB>(GetRValue(c)) << 16) |
                  (static_cast<ARGB>(GetGValue(c)) << 8) | GetBValue(c);
        DropCache();
        Changed();
    } else {
        CUIButton::SetAttribute(name, value);
    }
}

// "#123456" turns into "0x123456" and then 0xFF123456. The digits are already in ARGB order, so no
// channels are swapped; digits above the lower six are masked out and the colour is made opaque.
// Null or empty text keeps the current colour.
void CUIColorButton::SetColorText(const WCHAR* text) {
    if (!text || !*text) return;
    CStdString s(text);
    if (s.GetAt(0) == u'#') s.Replace(u"#", u"0x");
    m_color = (static_cast<ARGB>(ParseHex(s)) & 0xFFFFFFu) | 0xFF000000u;
    DropCache();
    Changed();
}

// Lays the main image and the overlay over the plain colour, so the colour shows where they are
// transparent. The icon and the drop-down arrow of the base button are not drawn.
void CUIColorButton::DrawFace(GpGraphics* g, UINT state) {
    GdipGraphicsClear(g, m_color);
    GpSolidFill* brush = nullptr;
    if (GdipCreateSolidFill(m_color, &brush) == Ok && brush) {
        GdipFillRectangleI(g, brush, 0, 0, m_rcItem.GetWidth(), m_rcItem.GetHeight());
        GdipDeleteBrush(brush);
    }
    DrawMainImage(g, state);
    DrawOverlay(g, state);
}
