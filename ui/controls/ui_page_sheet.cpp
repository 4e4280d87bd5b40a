/*
 * Shows one page at a time out of several, with tabs along the top or, in CUIPageSheetV, down the
 * left side. UpdateLayout splits the sheet into a tab area, a box and the page rectangle that the
 * pages share. Painting lays out the tabs and records their rectangles in m_aTabRects, and a
 * button press is tested against those records, so tabs can be clicked only after a paint. Clicks,
 * keys and attributes all change pages through SelectItem, which keeps m_nCurSel and m_pCurPage in
 * step and notifies listeners.
 */
#include "ui/controls/ui_page_sheet.h"

#include <algorithm>
#include <new>

#include "ui/controls/ui_button.h"
#include "ui/controls/ui_edit.h"
#include "ui/controls/ui_image.h"
#include "ui/controls/ui_label.h"
#include "ui/controls/ui_list.h"
#include "ui/controls/ui_progress.h"
#include "ui/core/ui_dpi.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_render.h"

namespace {

constexpr WCHAR kKeyPageUp = 0x21, kKeyPageDown = 0x22;
constexpr WORD kKeyStateAlt = 0x20;
// Centred, vertically centred, one line.
constexpr UINT kCaptionFormat = DT_CENTER | DT_VCENTER | DT_SINGLELINE;

float Scale() {
    return CUIDpiScale::GetInstance().GetScale();
}
int Scaled(double v) {
    return static_cast<int>(v * Scale());
}

// Rectangles that only touch do not meet: 0 to 10 and 10 to 20 share no pixel, because right and
// bottom are exclusive.
bool Meets(const RECT& a, const RECT& b) {
    RECT r{};
    return IntersectRect(&r, &a, &b) != FALSE;
}

// Guards the casts to CUIPageOption, since a sheet's Add accepts other controls too. Null is not a
// page.
bool IsPage(const CUIControl* c) {
    return c && CStdString(c->GetClassName()) == u"CUIPageOption";
}

CStdString Decimal(int id) {
    CStdString s;
    s.Format(u"%d", id);
    return s;
}

int BitmapHeight(GpBitmap* bitmap) {
    UINT h = 0;
    if (bitmap) GdipGetImageHeight(bitmap, &h);
    return static_cast<int>(h);
}

// -1 and -2 are kept; other values scale like every pixel value.
int ScaledTabSize(long v) {
    // Scaling would damage these two markers: at scale 2, -1 would turn into -2. An ordinary 40
    // becomes 80.
    return v == kPageTabFitCaption || v == kPageTabShareStrip ? static_cast<int>(v) : Scaled(v);
}

void DrawBackground(HDC hdc, const RECT& rc, const UIImageDrawInfo& image, int frame) {
    if (image.pImage)
        UIRender::DrawImageFrameOnDC(hdc, rc.left, rc.top, rc.right, rc.bottom, image, frame,
                                     UIDRAW_STYLEBOX);
}

void DrawCaption(HDC hdc, const RECT& rc, const WCHAR* text, const UIFontInfo& font, UINT format) {
    // Text drawing takes a rectangle it may change, so it gets a copy.
    RECT area = rc;
    UIRender::DrawTextWithFont(hdc, area, text, font, format, true);
}

}  // namespace

// ---- CUIPageOption -----------------------------------------------------------------------

void CUIPageOption::HandleEvent(UIEvent&) {}

// Calls CUIControl's version rather than CUIContainer's, so no container layout runs over the
// rectangles that Place gave the children.
void CUIPageOption::SetPos(const RECT& rc) {
    CUIControl::SetPos(rc);
}

void CUIPageOption::SetAttribute(const WCHAR* name, const WCHAR* value) {
    if (CStdString(name) == u"default")
        m_nDefault = static_cast<int>(UIParseLong(value ? value : u"", nullptr));
    else
        CUIContainer::SetAttribute(name, value);
}

// Shared end of the Create methods. It takes ownership of `control`: if Add refuses it, it is
// deleted and the caller gets null. A null control, from a failed allocation, is passed back as
// null. The name is the id in decimal, so id 105 is also found as "105"; null text leaves the
// control's own text.
template <class T>
T* CUIPageOption::Place(T* control, int id, int left, int top, int right, int bottom, const WCHAR* text) {
    if (!control) return nullptr;
    control->SetId(id);
    control->SetPos(UIRect(left, top, right, bottom));
    control->SetName(Decimal(id));
    if (text) control->SetText(text);
    if (!Add(control)) {
        delete control;
        return nullptr;
    }
    return control;
}

CUIButton* CUIPageOption::CreateButton(int id, int l, int t, int r, int b, const WCHAR* text) {
    return Place(new (std::nothrow) CUIButton, id, l, t, r, b, text);
}
CUILabel* CUIPageOption::CreateLabel(int id, int l, int t, int r, int b, const WCHAR* text) {
    return Place(new (std::nothrow) CUILabel, id, l, t, r, b, text);
}
CUIEdit* CUIPageOption::CreateEdit(int id, int l, int t, int r, int b, const WCHAR* text) {
    return Place(new (std::nothrow) CUIEdit, id, l, t, r, b, text);
}
CUIProgressBar* CUIPageOption::CreateProgressBar(int id, int l, int t, int r, int b, const WCHAR* text) {
    return Place(new (std::nothrow) CUIProgressBar, id, l, t, r, b, text);
}
CUIList* CUIPageOption::CreateList(int id, int l, int t, int r, int b, const WCHAR* text) {
    return Place(new (std::nothrow) CUIList, id, l, t, r, b, text);
}
CUIImage* CUIPageOption::CreateImage(int id, int l, int t, int r, int b, const WCHAR* text) {
    return Place(new (std::nothrow) CUIImage, id, l, t, r, b, text);
}

// ---- CUIPageSheet ------------------------------------------------------------------------

CUIPageSheet::CUIPageSheet()
    : m_nLeftOffset(Scaled(6)),
      m_aTabRects(sizeof(RECT)),
      m_nOverBoxPixel(Scaled(1)),
      m_nButtonSpace(Scaled(2)),
      m_nButtonPadding(Scaled(30)) {
    // The defaults are scaled once, here and in the initialisers above: at 1.25 the inset of 8
    // becomes 10 and the padding of 30 becomes 37.
    const int inset = Scaled(8);
    m_rcInset = UIRect(inset, inset, inset, inset);
    SetShortcut(0x22);
}

// A control enters hidden and stays so until SelectItem shows it, which keeps pages from
// overlapping.
bool CUIPageSheet::Add(CUIControl* control) {
    if (!control) return false;
    control->SetVisible(false);
    return CUIContainer::Add(control);
}

// The current page is forgotten before the base removes it, so m_pCurPage never points at a
// removed control; if the removal fails, it is restored. Removing the current page selects no
// other. With pages A, B, C and C current, removing A moves the index from 2 to 1.
bool CUIPageSheet::Remove(CUIControl* control) {
    if (!control || m_items.Find(control) < 0) return false;
    CUIControl* current = m_pCurPage;
    if (control == current) {
        m_nCurSel = -1;
        m_pCurPage = nullptr;
    }
    if (!CUIContainer::Remove(control)) {
        // Nothing went: the sheet keeps its page.
        m_pCurPage = current;
        m_nCurSel = m_items.Find(current);
        return false;
    }
    // A page before the current one went: the index follows the page.
    m_nCurSel = m_pCurPage ? m_items.Find(m_pCurPage) : -1;
    return true;
}

void CUIPageSheet::RemoveAll() {
    CUIContainer::RemoveAll();
    m_nCurSel = -1;
    m_pCurPage = nullptr;
    // Old rectangles would otherwise still be there for hit tests until the next paint.
    m_aTabRects.Empty();
}

// Keeps a selection made earlier, for example by an attribute. On an empty sheet, or with the
// first page disabled, nothing is selected.
void CUIPageSheet::Init() {
    if (m_nCurSel < 0) SelectItem(0);
}

void CUIPageSheet::SetPos(const RECT& rc) {
    CUIControl::SetPos(rc);
    UpdateLayout();
}

int CUIPageSheet::ButtonHeight() const {
    return m_nButtonHeight == -1 ? Scaled(25) : m_nButtonHeight;
}

// Hidden pages are placed too, so switching pages needs no new layout. Controls that are not pages
// keep their position.
void CUIPageSheet::PlacePages() {
    for (int i = 0; i < m_items.GetSize(); ++i)
        if (IsPage(m_items.GetAt(i))) m_items.GetAt(i)->SetPos(m_rcPage);
}

void CUIPageSheet::UpdateLayout() {
    int h = ButtonHeight();
    // With a button image the tabs are as tall as the image, and m_nOverBoxPixel of that reaches
    // into the box. An image of 28 and an overlap of 1 give h 27: a sheet of 400 by 300 at 0, 0
    // has its box top at 27 and, with insets of 8, its page at 8, 35 to 392, 292.
    if (m_bShowButtons && m_buttonImage.pImage) h = BitmapHeight(m_buttonImage.pImage) - m_nOverBoxPixel;
    const UIRect& r = m_rcItem;
    m_rcBox = UIRect(r.left, r.top + h, r.right, r.bottom);
    m_rcPage = UIRect(m_rcBox.left + m_rcInset.left, m_rcBox.top + m_rcInset.top,
                      m_rcBox.right - m_rcInset.right, m_rcBox.bottom - m_rcInset.bottom);
    PlacePages();
}

void CUIPageSheet::Relayout() {
    UpdateLayout();
    Invalidate();
}

// Returns null when allocation or Add fails, with nothing left to free. The page takes the current
// m_rcPage, so one added after layout already fits.
CUIPageOption* CUIPageSheet::AddPage(int id, const WCHAR* text) {
    auto* page = new (std::nothrow) CUIPageOption;
    if (!page) return nullptr;
    page->SetName(Decimal(id));
    page->SetText(text ? text : u"");
    page->SetId(id);
    page->SetPos(m_rcPage);
    page->SetVisibleWithChildren(false);
    if (!Add(page)) {
        delete page;
        return nullptr;
    }
    return page;
}

bool CUIPageSheet::SelectItem(int index) {
    // Stepping past either end arrives here as -1 or the item count, and is refused without a
    // change.
    if (index < 0 || index >= m_items.GetSize()) return false;
    CUIControl* page = m_items.GetAt(index);
    if (!page->IsEnabled()) return false;
    // Selecting the current page again succeeds but sends no notification.
    if (index == m_nCurSel) return true;
    // Order matters to listeners: UINOTIFY_CLICK goes out with the new index while the old page is
    // still current and visible; UINOTIFY_SELECTCHANGED follows once the pages have switched.
    m_nCurSel = index;
    if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_CLICK);
    if (m_pCurPage) m_pCurPage->SetVisible(false);
    m_pCurPage = page;
    page->SetVisible(true);
    if (m_pManager) {
        m_pManager->Invalidate();
        // Focus moves only after the new page has been made visible.
        m_pManager->MoveFocusByTab(true);
        m_pManager->SendNotification(this, UINOTIFY_SELECTCHANGED);
    }
    return true;
}

// With duplicate ids the first one wins, even if it is disabled and SelectItem refuses it.
bool CUIPageSheet::SelectPageById(int id) {
    for (int i = 0; i < m_items.GetSize(); ++i)
        if (m_items.GetAt(i)->GetId() == id) return SelectItem(i);
    return false;
}

// A null `firstTab` keeps the earlier picture. The layout is redone because the button image's
// height sets the height of the tabs.
void CUIPageSheet::SetButtonImages(const UIImageDrawInfo& button, const UIImageDrawInfo* firstTab) {
    m_buttonImage = button;
    if (firstTab) m_firstTabImage = *firstTab;
    Relayout();
}

void CUIPageSheet::SetBoxBkImage(const UIImageDrawInfo& image) {
    m_boxBkImage = image;
    Relayout();
}

// Fonts do not enter UpdateLayout, so a repaint is enough.
void CUIPageSheet::SetStateFonts(const UIFontInfo& normal, const UIFontInfo& focus, const UIFontInfo& push,
                                 const UIFontInfo& disable) {
    m_fonts[0] = normal;
    m_fonts[1] = focus;
    m_fonts[2] = push;
    m_fonts[3] = disable;
    Invalidate();
}

// Takes pixels as they are, already scaled. With a button image the box top moves; without one
// only the lower edge of the tab strip does.
void CUIPageSheet::SetOverBoxPixel(int pixels) {
    m_nOverBoxPixel = pixels;
    UpdateLayout();
}

// Hiding the tabs does not hand their room to the page: UpdateLayout then reserves ButtonHeight.
void CUIPageSheet::ShowButtons(bool show) {
    m_bShowButtons = show;
    Relayout();
}

// Gives an empty rectangle for an index that has no record, as before the first paint.
UIRect CUIPageSheet::GetTabRect(int index) const {
    const auto* rc = static_cast<const RECT*>(m_aTabRects.GetAt(index));
    return rc ? UIRect(*rc) : UIRect();
}

void CUIPageSheet::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    if (!value) value = u"";
    const auto number = [value] { return static_cast<int>(UIParseLong(value, nullptr)); };
    // Selects among the pages present now; with none added yet, this has no effect.
    if (n == u"select") {
        SelectItem(number());
    } else if (n == u"page") {
        SelectPageById(number());
    } else if (n == u"id") {
        SetId(number());
    } else if (n == u"btnsize") {
        // Read unscaled, so that ScaledTabSize can still recognise the two markers.
        const UISize raw = ParseIntPair(value);
        SetButtonSize(ScaledTabSize(raw.cx), ScaledTabSize(raw.cy));
    } else if (n == u"btnspace") {
        SetButtonSpace(ParseScaledInt(value));
    } else if (n == u"btnbgpadding") {
        SetButtonBkPadding(ParseScaledInt(value));
    } else if (n == u"showbtn") {
        ShowButtons(CStdString(value) == u"true");
    } else if (n == u"leftoffset") {
        SetLeftOffset(ParseScaledInt(value));
    } else if (n == u"overboxpixel") {
        SetOverBoxPixel(ParseScaledInt(value));
    } else {
        CUIContainer::SetAttribute(name, value);
    }
}

// Part names ignore case, unlike the attribute names above. The return is false on every path, so
// it does not tell whether the part was known.
bool CUIPageSheet::SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) {
    CStdString p(part);
    if (p.CompareNoCase(u"btn") == 0) {
        m_buttonImage = info;
        Relayout();
    } else if (p.CompareNoCase(u"box") == 0) {
        m_boxImage = info;
        Relayout();
    } else if (p.CompareNoCase(u"boxbg") == 0) {
        SetBoxBkImage(info);
    } else {
        CUIContainer::SetImageInfo(part, info);
    }
    return false;
}

// "text" sets the first three states at once and leaves the disabled font alone.
bool CUIPageSheet::SetFontInfo(const WCHAR* part, const UIFontInfo& info) {
    CStdString p(part);
    if (p.CompareNoCase(u"normal") == 0)
        m_fonts[0] = info;
    else if (p.CompareNoCase(u"focus") == 0)
        m_fonts[1] = info;
    else if (p.CompareNoCase(u"push") == 0)
        m_fonts[2] = info;
    else if (p.CompareNoCase(u"disable") == 0)
        m_fonts[3] = info;
    else if (p.CompareNoCase(u"text") == 0)
        m_fonts[0] = m_fonts[1] = m_fonts[2] = info;
    return false;
}

UIRect CUIPageSheet::HotStrip() const {
    return UIRect(m_rcItem.left + m_rcInset.left, m_rcItem.top + m_rcInset.top,
                  m_rcItem.right - m_rcInset.right, m_rcBox.top + m_nOverBoxPixel);
}

void CUIPageSheet::HandleEvent(UIEvent& event) {
    switch (event.Type) {
        case UIEVENT_BUTTONDOWN:
            if (!IsEnabled()) return;
            // Rectangles come from the last paint, while pages may have been added or removed
            // since; the smaller count keeps the index valid in both arrays.
            for (int i = 0; i < std::min(m_aTabRects.GetSize(), m_items.GetSize()); ++i) {
                if (PtInRect(static_cast<const RECT*>(m_aTabRects.GetAt(i)), event.ptMouse)) {
                    SelectItem(i);
                    return;
                }
            }
            return;
        case UIEVENT_MOUSEMOVE:
        case UIEVENT_MOUSEENTER: {
            const UIRect strip = HotStrip();
            // No hover state is stored. TabState compares the mouse position while painting, so a
            // repaint of the strip is what updates the highlight.
            if (m_pManager && PtInRect(&strip, event.ptMouse)) m_pManager->InvalidateRect(strip);
            return;
        }
        case UIEVENT_MOUSELEAVE:
            if (m_pManager) m_pManager->InvalidateRect(HotStrip());
            return;
        case UIEVENT_SYSKEY:
            // Alt with Page Up or Page Down steps one page. It does not wrap, and a disabled
            // neighbour stops it, because SelectItem refuses both cases.
            if (!IsEnabled() || !(event.wKeyState & kKeyStateAlt)) return;
            if (event.chKey == kKeyPageUp)
                SelectItem(m_nCurSel - 1);
            else if (event.chKey == kKeyPageDown)
                SelectItem(m_nCurSel + 1);
            return;
        case UIEVENT_SETFOCUS:
        case UIEVENT_KILLFOCUS:
        case UIEVENT_SETCURSOR:
            // The focus state shows in the tabs.
            CUIControl::HandleEvent(event);
            return;
        default:
            return;
    }
}

// The selected tab is pushed and ignores focus and the disabled state; the others show those of
// the sheet, not of their page. Hot is added to either.
UINT CUIPageSheet::TabState(int index, const RECT& tab) const {
    UINT state = 0;
    if (index == m_nCurSel) {
        state = UISTATE_PUSHED;
    } else {
        if (IsFocused()) state |= UISTATE_FOCUSED;
        if (!IsEnabled()) state |= UISTATE_DISABLED;
    }
    if (m_pManager) {
        const POINT mouse = m_pManager->GetLastMousePos();
        if (PtInRect(&tab, mouse)) state |= UISTATE_HOT;
    }
    return state;
}

// The first match wins: disabled, pushed, hot, normal. A selected tab under the mouse is pushed
// and hot and gets m_fonts[2]; focus alone gets the normal font.
const UIFontInfo& CUIPageSheet::TabFont(UINT state) const {
    if (state & UISTATE_DISABLED) return m_fonts[3];
    if (state & UISTATE_PUSHED) return m_fonts[2];
    if (state & UISTATE_HOT) return m_fonts[1];
    return m_fonts[0];
}

// Returns an absolute right edge, as measuring starts at `left`. The 9999 leaves room for the
// caption, and using m_fonts[0] for all states keeps a tab's width steady when its state changes.
int CUIPageSheet::CaptionRight(HDC hdc, int index, int left) const {
    RECT rc{left, 0, left + 9999, 9999};
    UIRender::DrawTextWithFont(hdc, rc, m_items.GetAt(index)->GetText(), m_fonts[0],
                               DT_CALCRECT | DT_SINGLELINE, true);
    return rc.right;
}

// Painting adds one record per item in order, so a record's index is also the page's index.
void CUIPageSheet::RecordTab(const RECT& tab) {
    m_aTabRects.Add(&tab);
}

void CUIPageSheet::PaintTopTabs(HDC hdc, const UIRect& strip, bool syncDetails) {
    m_aTabRects.Empty();
    const int count = m_items.GetSize();
    // Also protects the division by `count` below.
    if (count == 0) return;
    const int space = syncDetails ? m_nButtonSpace : 0;
    // For a strip of 384 and three pages, a space of 2 gives (384 - 4) / 3 = 126, and a space of 0
    // gives 128.
    const int share = (strip.GetWidth() - (count - 1) * space) / count;
    int x = m_nLeftOffset;
    for (int i = 0; i < count; ++i) {
        CUIControl* page = m_items.GetAt(i);
        const int left = strip.left + x;
        int right = m_nButtonWidth == kPageTabFitCaption   ? CaptionRight(hdc, i, left)
                    : m_nButtonWidth == kPageTabShareStrip ? left + share
                                                           : left + m_nButtonWidth;
        // Padding widens the tab in each width mode. With strip.left 8, offset 6, width 80,
        // padding 30 and space 2, the first tab spans 14 to 124 and the second 126 to 236.
        right += m_nButtonPadding;
        const UIRect tab(left, strip.top, right, strip.bottom);
        const UINT state = TabState(i, tab);
        const UIImageDrawInfo* image = &m_buttonImage;
        // The first tab's picture has priority over a picture of the page's own.
        if (i == 0 && m_firstTabImage.pImage) {
            image = &m_firstTabImage;
        } else if (!syncDetails && IsPage(page)) {
            // A page's own tab picture, when it has one, stands for the button image.
            const UIImageDrawInfo& own = static_cast<CUIPageOption*>(page)->GetTabImage();
            if (own.pImage) image = &own;
        }
        DrawBackground(hdc, tab, *image, StateToImageIndex(state));
        x += tab.GetWidth() + m_nButtonSpace;
        RecordTab(tab);
        UIRect caption = tab;
        OffsetRect(&caption, 0, Scaled(1));
        DrawCaption(hdc, caption, page->GetText(), TabFont(state), kCaptionFormat);
    }
}

void CUIPageSheet::PaintCurrentPage(HDC hdc, const RECT& rcPaint) {
    if (m_pCurPage && m_pCurPage->IsVisible()) m_pCurPage->Paint(hdc, rcPaint);
}

void CUIPageSheet::Paint(HDC hdc, const RECT& rcPaint) {
    RECT area{};
    // Returning here is fine because nothing has been pushed yet; past PushClip, the PopClip at
    // the end must run.
    if (!IntersectRect(&area, &rcPaint, &m_rcItem)) return;
    UIClipRecord clip;
    UIRender::PushClip(hdc, area, clip);
    if (m_bShowButtons) {
        DrawBackground(hdc, m_rcItem, m_boxBkImage, 0);
        if (Meets(rcPaint, m_rcBox)) DrawBackground(hdc, m_rcBox, m_boxImage, 0);
        const UIRect strip(m_rcItem.left + m_rcInset.left, m_rcItem.top, m_rcItem.right - m_rcInset.right,
                           m_rcBox.top + m_nOverBoxPixel);
        // Painted after the box, so the tabs cover its top edge where they overlap. If the strip
        // is outside the painted area, the recorded rectangles stay as they were.
        if (Meets(rcPaint, strip)) PaintTopTabs(hdc, strip, false);
    }
    PaintCurrentPage(hdc, rcPaint);
    UIRender::PopClip(clip);
}

// ---- CUIPageSheetForSyncDetailedInfo -----------------------------------------------------

void CUIPageSheetForSyncDetailedInfo::Paint(HDC hdc, const RECT& rcPaint) {
    RECT area{};
    if (!IntersectRect(&area, &rcPaint, &m_rcItem)) return;
    UIClipRecord clip;
    UIRender::PushClip(hdc, area, clip);
    if (m_bShowButtons) {
        // The strip's height comes from ButtonHeight, not from the image, and no box pictures are
        // drawn: 25 + 1 = 26 at scale 1 with the defaults.
        const UIRect strip(m_rcItem.left + m_rcInset.left, m_rcItem.top, m_rcItem.right - m_rcInset.right,
                           m_rcItem.top + ButtonHeight() + m_nOverBoxPixel);
        if (Meets(rcPaint, strip)) PaintTopTabs(hdc, strip, true);
    }
    PaintCurrentPage(hdc, rcPaint);
    UIRender::PopClip(clip);
}

// ---- CUIPageSheetV -----------------------------------------------------------------------

int CUIPageSheetV::ColumnWidth() const {
    // Both negative markers fall back to the default column width.
    return m_nButtonWidth < 0 ? Scaled(25) : m_nButtonWidth;
}

void CUIPageSheetV::SetTextFormat(UINT flags) {
    m_uTextFormat = flags;
    Invalidate();
}

void CUIPageSheetV::UpdateLayout() {
    const int w = ColumnWidth();
    const UIRect& r = m_rcItem;
    // One pixel separates column and box: for a width of 100 and a left edge of 0, the box starts
    // at 101 and, with an inset of 8, the page at 109.
    m_rcBox = UIRect(r.left + w + 1, r.top, r.right, r.bottom);
    m_rcPage = UIRect(r.left + m_rcInset.left + w + 1, r.top + m_rcInset.top, r.right - m_rcInset.right,
                      r.bottom - m_rcInset.bottom);
    PlacePages();
}

// Mouse movement repaints the column wherever the pointer is. Presses, keys and focus go to the
// base, whose hit test uses the rectangles recorded by Paint below.
void CUIPageSheetV::HandleEvent(UIEvent& event) {
    switch (event.Type) {
        case UIEVENT_MOUSEMOVE:
        case UIEVENT_MOUSEENTER:
        case UIEVENT_MOUSELEAVE:
            if (m_pManager)
                m_pManager->InvalidateRect(UIRect(m_rcItem.left + m_rcInset.left,
                                                  m_rcItem.top + m_rcInset.top, m_rcBox.left + ColumnWidth(),
                                                  m_rcItem.bottom - m_rcInset.bottom));
            return;
        default:
            CUIPageSheet::HandleEvent(event);
    }
}

void CUIPageSheetV::Paint(HDC hdc, const RECT& rcPaint) {
    RECT area{};
    if (!IntersectRect(&area, &rcPaint, &m_rcItem)) return;
    UIClipRecord clip;
    UIRender::PushClip(hdc, area, clip);
    const UIRect column = InnerRect();
    if (m_bShowButtons) {
        const int w = ColumnWidth();
        DrawBackground(hdc, UIRect(m_rcItem.left, m_rcItem.top, m_rcItem.left + w + 1, m_rcItem.bottom),
                       m_boxBkImage, 0);
        if (Meets(rcPaint, m_rcBox)) DrawBackground(hdc, m_rcBox, m_boxImage, 0);
    }
    if (m_bShowButtons && Meets(rcPaint, column)) {
        m_aTabRects.Empty();
        const int h = ButtonHeight();
        const int pad = Scaled(5);
        // The left offset of the top tabs serves as the distance from the top here.
        int y = m_nLeftOffset;
        for (int i = 0; i < m_items.GetSize(); ++i) {
            CUIControl* page = m_items.GetAt(i);
            const int top = column.top + y;
            int right = m_nButtonWidth == kPageTabFitCaption ? CaptionRight(hdc, i, column.left)
                                                             : column.left + ColumnWidth();
            right += m_nButtonPadding;
            const UIRect tab(column.left, top, right, top + h);
            const UINT state = TabState(i, tab);
            const UIImageDrawInfo& image =
                (i == 0 && m_firstTabImage.pImage) ? m_firstTabImage : m_buttonImage;
            const int frame = StateToImageIndex(state);
            // Images may have fewer frames than there are states: frame 3 of a two-frame image
            // becomes 1, and a frame count of 0 gives 0.
            DrawBackground(hdc, tab, image, std::min(frame, std::max(0, image.nFrameCount - 1)));
            int captionLeft = tab.left;
            if (IsPage(page)) {
                // Here a page's picture is an icon beside the caption, not a replacement for the
                // button. At scale 1, with tab.left 8 and an icon 16 wide, the icon spans 28 to 44
                // and the caption starts at 49.
                const UIImageDrawInfo& icon = static_cast<CUIPageOption*>(page)->GetTabImage();
                if (icon.pImage) {
                    const int x = tab.left + Scaled(20);
                    const int width = icon.GetFrameSize().cx;
                    UIRender::DrawImageFrameOnDC(hdc, x, tab.top, x + width, tab.bottom, icon,
                                                 std::min(frame, std::max(0, icon.nFrameCount - 1)),
                                                 UIDRAW_CENTER);
                    captionLeft = x + width;
                }
            }
            // With height 25, space 2 and offset 6, the tabs start 6, 33 and 60 below the column's
            // top.
            y += h + m_nButtonSpace;
            RecordTab(tab);
            DrawCaption(hdc, UIRect(captionLeft + pad, tab.top, tab.right - pad, tab.bottom), page->GetText(),
                        TabFont(state), m_uTextFormat);
        }
    }
    PaintCurrentPage(hdc, rcPaint);
    UIRender::PopClip(clip);
}
