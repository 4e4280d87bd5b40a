/*
 * Draws small text chips and flows them over a scrolling page. A chip's rectangle begins as a bare
 * size: SetText measures the text and stores the size at the origin, and LayoutTags later reads
 * that size back and moves the chip to its row. AddTag therefore sets the font size, then the
 * text, then adds the chip and lays out. A click on the close zone only tells the window; when the
 * window removes the chip, CUITagPage::Remove closes the gap, and the chip's event handler learns
 * of the deletion through a flag on its own stack.
 */
#include "ui/controls/ui_tag.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "ui/core/ui_dpi.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_render.h"

namespace {

float Scale() {
    return CUIDpiScale::GetInstance().GetScale();
}
// The result is cut toward zero, not rounded: 14 design pixels at a scale of 1.25 give 17.5 and so
// 17.
int Scaled(double v) {
    return static_cast<int>(v * Scale());
}

bool IsZero(const UIRect& r) {
    return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0;
}

// A frame past the strip's last one falls back to pushed, hot or normal.
int FrameWithin(int frame, const UIImageDrawInfo& info) {
    if (frame < info.nFrameCount) return frame;
    return info.nFrameCount >= 3 ? 2 : info.nFrameCount == 2 ? 1 : 0;
}

// No wrapping, no clipping, trailing spaces measured.
constexpr INT kMeasureFlags = 0x5800;
// The outline of the page.
constexpr ARGB kPageOutline = 0xFEE1E1E1u;
// The chip's text format: left, vertically centred, one line.
constexpr UINT kChipTextFormat = DT_VCENTER | DT_SINGLELINE;

}  // namespace

// ---- CUILabelTag -------------------------------------------------------------------------

CUILabelTag::~CUILabelTag() {
    // The flag is a local of HandleEvent, and the pointer is set only while Activate runs there,
    // so a chip deleted at another time writes nothing.
    if (m_pGone) *m_pGone = true;
}

// The window may delete the chip while the notification is being sent, so nothing after that call
// may touch a member.
bool CUILabelTag::Activate() {
    if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_TAGREMOVED);
    return true;
}

UISize CUILabelTag::MeasureText(const WCHAR* text) const {
    UISize size;
    HDC dc = GetDC(nullptr);
    GpGraphics* g = nullptr;
    GpFontFamily* family = nullptr;
    GpFont* font = nullptr;
    GpStringFormat* generic = nullptr;
    GpStringFormat* format = nullptr;
    // Without the UI face the text is measured in the generic sans serif, as it is drawn.
    if (GdipCreateFontFamilyFromName(GetSystemUIFontFace(), nullptr, &family) != Ok || !family)
        GdipGetGenericFontFamilySansSerif(&family);
    // Each step needs the handle made by an earlier one, and the chain stops at the first failure.
    // Handles not reached stay null, which the clean-up below relies on, and the size then keeps
    // its default value.
    if (GdipCreateFromHDC(dc, &g) == Ok && g && family &&
        GdipCreateFont(family, m_fFontSize, FontStyleRegular, UnitPixel, &font) == Ok && font &&
        GdipStringFormatGetGenericTypographic(&generic) == Ok && generic &&
        GdipCloneStringFormat(generic, &format) == Ok && format) {
        GdipSetStringFormatAlign(format, StringAlignmentCenter);
        GdipSetStringFormatLineAlign(format, StringAlignmentCenter);
        GdipSetStringFormatFlags(format, kMeasureFlags);
        const GpRectF layout{0, 0, 9999, 9999};
        GpRectF box{};
        if (GdipMeasureString(g, text ? text : u"", -1, font, &layout, format, &box, nullptr, nullptr) == Ok)
            size.Set(static_cast<LONG>(std::ceil(box.Width)), static_cast<LONG>(std::ceil(box.Height)));
    }
    if (format) GdipDeleteStringFormat(format);
    if (generic) GdipDeleteStringFormat(generic);
    if (font) GdipDeleteFont(font);
    if (family) GdipDeleteFontFamily(family);
    // The graphics object works on the device context, so it must go before the context is
    // released.
    if (g) GdipDeleteGraphics(g);
    ReleaseDC(nullptr, dc);
    return size;
}

// The 40 design pixels added to the width cover the 12 that PaintText keeps clear on the left and
// the 24 on the right, with 4 to spare. At scale 1 a text of 30 by 16 gives a chip of 70 by 30.
// The font size must be set first, since SetFontSize does not measure again.
void CUILabelTag::SetText(const WCHAR* text) {
    CUIButton::SetText(text);
    const UISize size = MeasureText(m_sText);
    SetPos(UIRect(0, 0, size.cx + Scaled(40), size.cy + Scaled(14)));
}

UIRect CUILabelTag::GetCloseZone() const {
    return UIRect(m_rcItem.right - Scaled(24), m_rcItem.top, m_rcItem.right, m_rcItem.bottom);
}

void CUILabelTag::HandleEvent(UIEvent& event) {
    const UIRect zone = GetCloseZone();
    const bool inZone = PtInRect(&zone, event.ptMouse) != FALSE;
    switch (event.Type) {
        case UIEVENT_BUTTONDOWN:
        case UIEVENT_DBLCLICK:
            // The second press of a double click is a press too: a double click on the body
            // removes nothing, and one on the close mark removes one chip, not also the chip
            // that moved in under the mouse.
            m_ptPress = event.ptMouse;
            // Screen coordinates keep the comparison on release right when the window has moved in
            // between. Without a manager both points stay as they came.
            if (m_pManager) ClientToScreen(m_pManager->GetPaintWindow(), &m_ptPress);
            // A press on the body leaves the state bits alone, so its release finds no pressed bit
            // and goes straight to the tag event.
            if (inZone && IsEnabled()) {
                m_uState |= UISTATE_PUSHED | UISTATE_PRESSED;
                Changed();
            }
            return;
        case UIEVENT_MOUSEMOVE:
            if (inZone)
                m_uState |= UISTATE_HOT;
            else
                m_uState &= ~UISTATE_HOT;
            Changed();
            return;
        case UIEVENT_BUTTONUP: {
            if (m_uState & UISTATE_PRESSED) {
                POINT screen = event.ptMouse;
                if (m_pManager) ClientToScreen(m_pManager->GetPaintWindow(), &screen);
                const bool still = std::abs(screen.x - m_ptPress.x) < kClickSlop &&
                                   std::abs(screen.y - m_ptPress.y) < kClickSlop;
                if (inZone && still && !m_bDropDown && !InDropDown(event.ptMouse)) {
                    // The flag must be in place before Activate. If the chip survives, the pointer
                    // is cleared again, as the destructor would otherwise write to a stack frame
                    // that no longer exists.
                    bool gone = false;
                    m_pGone = &gone;
                    Activate();
                    if (gone) return;  // removed by the window: no release to report
                    m_pGone = nullptr;
                }
                m_uState &= ~(UISTATE_PUSHED | UISTATE_PRESSED);
                m_uDropDownState &= ~(UISTATE_PUSHED | UISTATE_PRESSED);
                Changed();
            }
            Send(UINOTIFY_TAGEVENT);
            return;
        }
        default:
            CUIButton::HandleEvent(event);
    }
}

// Coordinates here count from the chip's own top left corner, while PaintText works with the
// chip's place in the window. The default picture area is the right 20 design pixels, which lies
// within the 24 of the close zone.
void CUILabelTag::DrawFace(GpGraphics* g, UINT state) {
    const int w = m_rcItem.GetWidth(), h = m_rcItem.GetHeight();
    DrawMainImage(g, state);
    if (!m_dropDown.pImage) return;
    const UIRect r = IsZero(m_rcIcon) ? UIRect(w - Scaled(20), 0, w, h) : m_rcIcon;
    UIRender::DrawImageFrame(g, r.left, r.top, r.right, r.bottom, m_dropDown,
                             FrameWithin(StateToImageIndex(state), m_dropDown), UIDRAW_LEFTMIDDLE);
}

void CUILabelTag::PaintText(HDC hdc, UINT state) {
    if (m_sText.IsEmpty()) return;
    // The order settles mixed states: disabled comes before pushed, and pushed before hot.
    const UIFontInfo& font = (state & UISTATE_DISABLED) ? m_fonts[kFontDisabled]
                             : (state & UISTATE_PUSHED) ? m_fonts[kFontPushed]
                             : (state & UISTATE_HOT)    ? m_fonts[kFontHot]
                                                        : m_fonts[kFontNormal];
    // Without a text rectangle the text keeps clear of the rounded left end and of the
    // close zone.
    RECT rc = IsZero(m_rcText) ? RECT{m_rcItem.left + Scaled(12), m_rcItem.top, m_rcItem.right - Scaled(24),
                                      m_rcItem.bottom}
                               : PlacedRect(m_rcText);
    if (UIIsVistaOrLater()) InflateRect(&rc, -1, -1);
    if (m_bAutoEstimateWidth) rc.left += m_nMinWidth;
    IntersectRect(&rc, &rc, &m_rcItem);
    const UINT format = m_uTextStyle | DT_SINGLELINE;
    if (m_bMarkup) {
        int none = 0;
        UIRender::DrawMarkupText(hdc, m_pManager, rc, m_sText, font.crColor, kUIColorNone, nullptr, none,
                                 format);
    } else {
        UIRender::DrawTextWithFont(hdc, rc, m_sText, font, format, true);
    }
}

// ---- CUITagPage --------------------------------------------------------------------------

CUITagPage::CUITagPage() {
    EnableScrollBar(true);
}

// The fonts reach a chip when AddTag creates it; this call does not touch chips already on the
// page.
void CUITagPage::SetTagFonts(const UIFontInfo& normal, const UIFontInfo& focus, const UIFontInfo& push,
                             const UIFontInfo& disable) {
    m_tagFonts[0] = normal;
    m_tagFonts[1] = focus;
    m_tagFonts[2] = push;
    m_tagFonts[3] = disable;
}

bool CUITagPage::HasTag(const WCHAR* text) const {
    for (int i = 0; i < m_items.GetSize(); ++i)
        if (m_items.GetAt(i)->GetText().CompareNoCase(text ? text : u"") == 0) return true;
    return false;
}

CStdString CUITagPage::GetTagsText() const {
    CStdString all;
    for (int i = 0; i < m_items.GetSize(); ++i) {
        all += m_items.GetAt(i)->GetText();
        all += u";";
    }
    return all;
}

CUILabelTag* CUITagPage::AddTag(const WCHAR* text, float fontSize) {
    if (HasTag(text)) return nullptr;
    auto* chip = new (std::nothrow) CUILabelTag;
    if (!chip) return nullptr;
    // Measured at the size it is drawn at, so that a scaled font fits its chip.
    chip->SetFontSize(fontSize);
    chip->SetText(text ? text : u"");
    chip->SetImageInfo(m_tagImage);
    chip->SetDropDownImage(m_tagCloseImage);
    chip->SetTextFormat(kChipTextFormat);
    chip->SetStateFonts(m_tagFonts[0], m_tagFonts[1], m_tagFonts[2], m_tagFonts[3]);
    // A chip that the container refuses still belongs to this method and must be deleted here.
    if (!Add(chip)) {
        delete chip;
        return nullptr;
    }
    LayoutTags();
    return chip;
}

bool CUITagPage::Remove(CUIControl* control) {
    if (!CUIContainer::Remove(control)) return false;
    LayoutTags();
    return true;
}

// CUIContainer::SetPos is passed over, as LayoutTags places the chips itself.
void CUITagPage::SetPos(const RECT& rc) {
    CUIControl::SetPos(rc);
    LayoutTags();
}

// Fills rows from the left with gaps of 8 design pixels. At scale 1 on a page from 0 to 300 the
// limit is 290: chips 100 wide start at 8 and 116, and a third would end at 324, so it opens a new
// row at 8. Sizes are read back from the chips and kept, so the layout can be run again at any
// time.
void CUITagPage::LayoutTags() {
    const UIRect& page = m_rcItem;
    const int m = Scaled(8);
    // The scroll position is taken off only where a rectangle is built; x and y stay in content
    // coordinates, from which the content height is made.
    const int p = m_nScrollPos;
    const float limit = static_cast<float>(page.right) - 10.0f * Scale();
    int x = m, y = m, lastRow = 0;
    for (int i = 0; i < m_items.GetSize(); ++i) {
        CUIControl* chip = m_items.GetAt(i);
        const UIRect pos = chip->GetPos();
        const int w = pos.GetWidth(), h = pos.GetHeight();
        UIRect place(page.left + x, page.top + y - p, page.left + x + w, page.top + y - p + h);
        // A chip that does not fit opens a new row, unless it is the first of its row.
        if (static_cast<float>(place.right) > limit && x > m) {
            x = m;
            y += h + m;
            lastRow = h;
            place = UIRect(page.left + x, page.top + y - p, page.left + x + w, page.top + y - p + h);
        }
        x += w + m;
        chip->SetPos(place);
    }
    m_nContentHeight = y + lastRow + m;
    ProcessScrollBar(UIRect(page.left, page.top, page.right - Scaled(5), page.bottom), m_nContentHeight,
                     Scaled(20));
    Invalidate();
}

void CUITagPage::Paint(HDC hdc, const RECT& rcPaint) {
    GpGraphics* g = nullptr;
    if (GdipCreateFromHDC(hdc, &g) == Ok && g) {
        GpPen* pen = nullptr;
        if (GdipCreatePen1(kPageOutline, 1.0f, UnitPixel, &pen) == Ok && pen) {
            // Drawn before the chips, so these lie on top. The horizontal lines fall at top - 1
            // and top - 1 + height: for a page from 0 to 200, at -1 and 199.
            GdipDrawRectangleI(g, pen, m_rcItem.left, m_rcItem.top - 1, m_rcItem.GetWidth(),
                               m_rcItem.GetHeight());
            GdipDeletePen(pen);
        }
        GdipDeleteGraphics(g);
    }
    CUIContainer::Paint(hdc, rcPaint);
}
