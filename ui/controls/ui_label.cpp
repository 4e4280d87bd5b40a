/*
 * Draws the skin's text labels with their links and pictures, a divider line that can be dragged,
 * and text composed of one picture per character. Painting and input are coupled: Paint records
 * the link rectangles and their count, and HandleEvent, Activate and the cursor flag read them, so
 * a label has no links until it has been painted. A click stores the link under the mouse, then
 * notifies the window, and GetLinkKey afterwards finds that link's key in the text. The label
 * variants reuse the base label's helpers for background, picture and font, and differ mostly in
 * how they measure themselves.
 */
#include "ui/controls/ui_label.h"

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
int Scaled(double v) {
    return static_cast<int>(v * Scale());
}

bool IsTrue(const WCHAR* value) {
    return value && CStdString(value) == u"true";
}

// PartRect treats a rectangle with four zero edges as one that was not set.
bool IsZero(const UIRect& r) {
    return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0;
}

// Removes blanks and tabs at both ends.
void TrimBlanks(CStdString& s) {
    // Removing one kind of character can expose the other, so the passes repeat until the length
    // stays the same. With blank, tab, blank, "x" the first pass leaves blank and "x", the second
    // leaves "x", and the third changes nothing.
    for (;;) {
        int n = s.GetLength();
        s.Trim(u" ");
        s.Trim(u"\t");
        if (s.GetLength() == n) return;
    }
}

// The height every label reports: one line of the window's first font plus a margin.
int LineHeight(CUIManager* manager) {
    // Without a manager there is no font to ask, and only the margin is reported.
    int h = manager ? manager->GetFontMetrics(1).tmHeight : 0;
    return h + Scaled(4);
}

void SendFrom(CUIControl* sender, CUIManager* manager, int type) {
    if (manager) manager->SendNotification(sender, type);
}

}  // namespace

// ---- CUILabel ---------------------------------------------------------------------------

CUILabel::CUILabel() = default;

CUILabel::~CUILabel() {
    FreeBitmap();
}

// Disposes the bitmap only when the label owns it. Both fields are reset in either case, so a
// second call does nothing and a borrowed picture is simply forgotten.
void CUILabel::FreeBitmap() {
    if (m_pBitmap && m_bOwnsBitmap) GdipDisposeImage(m_pBitmap);
    m_pBitmap = nullptr;
    m_bOwnsBitmap = false;
}

void CUILabel::Send(int type) {
    SendFrom(this, m_pManager, type);
}

// The link notification goes out only after the base class has accepted the activation and when
// the last paint left at least one link.
bool CUILabel::Activate() {
    if (!CUIControl::Activate()) return false;
    if (m_nLinkCount > 0) Send(UINOTIFY_LINK);
    return true;
}

// The character after the first ampersand becomes the shortcut, so "Save &As" registers 'A'; an
// ampersand at the very end registers nothing. Both angle brackets must occur before the text
// counts as markup, a flag CUIExpandLabel::Paint reads to choose its text renderer.
void CUILabel::SetText(const WCHAR* text) {
    CStdString s(text ? text : u"");
    int amp = s.Find(u'&');
    if (amp >= 0 && amp + 1 < s.GetLength()) SetShortcut(s[amp + 1]);
    if (s.Find(u'<') >= 0 && s.Find(u'>') >= 0) m_bMarkup = true;
    CUIControl::SetText(s);
}

// The control asks for cursor events only while it has links, because a hand cursor is the only
// reason to handle them.
UINT CUILabel::GetControlFlags() const {
    return m_nLinkCount > 0 ? UIFLAG_SETCURSOR : 0;
}

// The bound is the size of the array, not the current link count, so a slot at or past
// m_nLinkCount can still hold a rectangle from an earlier paint.
RECT CUILabel::GetLinkRect(int index) const {
    if (index < 0 || index >= kLabelLinkSlots) return RECT{0, 0, 0, 0};
    return m_rcLinks[index];
}

void CUILabel::SetTextFormat(UINT format) {
    m_uTextStyle = format;
    // DT_VCENTER works only together with DT_SINGLELINE, so centred or right-aligned text is
    // always put on one line here.
    if (format & (DT_CENTER | DT_RIGHT)) m_uTextStyle |= DT_VCENTER | DT_SINGLELINE;
    Invalidate();
}

void CUILabel::SetFont(const UIFontInfo& font) {
    m_font = font;
    Invalidate();
}

// The result is false whether or not the part was recognised, so it does not tell the caller that
// the font was applied.
bool CUILabel::SetFontInfo(const WCHAR* part, const UIFontInfo& info) {
    if (CStdString(part).CompareNoCase(u"font") == 0) SetFont(info);
    return false;
}

bool CUILabel::SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) {
    if (CStdString(part).CompareNoCase(u"image") == 0) {
        // Disposes a bitmap the label may still own and clears the ownership flag, which is what
        // keeps the skin's picture from being disposed later.
        FreeBitmap();
        m_pBitmap = info.pImage;  // the skin's: never deleted here
        Invalidate();
    }
    return false;
}

// Takes over the bitmap, which FreeBitmap will dispose later. Setting the current bitmap again
// must not free it, since the same pointer stays in use; null just removes the picture.
void CUILabel::SetBitmap(GpBitmap* bitmap) {
    if (bitmap != m_pBitmap) FreeBitmap();
    m_pBitmap = bitmap;
    m_bOwnsBitmap = bitmap != nullptr;
    Invalidate();
}

// Keeps a private 32-bit copy, so the caller's image stays the caller's. The old bitmap goes
// first: a null, empty or failing image leaves the label without a picture, and the argument must
// not be a bitmap this label owns.
void CUILabel::SetImageCopy(GpImage* image) {
    FreeBitmap();
    UINT w = 0, h = 0;
    if (!image || GdipGetImageWidth(image, &w) != Ok || GdipGetImageHeight(image, &h) != Ok || w == 0 ||
        h == 0)
        return;
    GpBitmap* copy = nullptr;
    if (GdipCreateBitmapFromScan0(static_cast<INT>(w), static_cast<INT>(h), 0, PixelFormat32bppARGB, nullptr,
                                  &copy) != Ok ||
        !copy)
        return;
    GpGraphics* g = nullptr;
    bool ok = GdipGetImageGraphicsContext(copy, &g) == Ok && g;
    if (ok) {
        // Source copy writes each pixel with its alpha as it is, instead of blending it onto the
        // new bitmap.
        GdipSetCompositingMode(g, CompositingModeSourceCopy);
        // Source and target are both given in pixels, so the resolution stored in the image cannot
        // scale the copy.
        ok = GdipDrawImageRectRectI(g, image, 0, 0, static_cast<INT>(w), static_cast<INT>(h), 0, 0,
                                    static_cast<INT>(w), static_cast<INT>(h), UnitPixel, nullptr, nullptr,
                                    nullptr) == Ok;
        GdipDeleteGraphics(g);
    }
    if (!ok) {
        GdipDisposeImage(copy);
        return;
    }
    m_pBitmap = copy;
    m_bOwnsBitmap = true;
    Invalidate();
}

void CUILabel::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    // The parsers below then receive an empty string and never null.
    if (!value) value = u"";
    if (n == u"align" || n == u"singleline" || n == u"pathellipse" || n == u"endellipse") {
        ParseTextStyle(name, value, m_uTextStyle);
    } else if (n == u"recttext") {
        m_rcText = ParseScaledRect(value);
    } else if (n == u"recticon") {
        m_rcIcon = ParseScaledRect(value);
    } else if (n == u"bkcolor") {
        m_crBk = ParseColor(value);
        Invalidate();
    } else if (n == u"bordercoloroutside") {
        m_crBorderOutside = ParseColor(value);
        Invalidate();
    } else if (n == u"bordercolorinside") {
        m_crBorderInside = ParseColor(value);
        Invalidate();
    } else if (n == u"width") {
        m_nWidth = ParseScaledInt(value);
        InvalidateWindow();
    } else if (n == u"clippos") {
        m_nClipPos = ParseScaledInt(value);
    } else if (n == u"imageaslinker") {
        m_bImageAsLinker = IsTrue(value);
    } else if (n == u"drawtype") {
        // "clip" in any case selects PaintClipped; every other value selects the frame drawing of
        // PaintFrame.
        m_nDrawType = CStdString(value).CompareNoCase(u"clip") == 0 ? 1 : 0;
    } else if (n == u"drawimagestyle") {
        m_nDrawImageStyle = ParseImageDrawMode(value);
    } else if (n == u"imagecount") {
        // A count of zero is kept as it is: PaintFrame then draws nothing and the timer event
        // leaves the frame index alone.
        m_uImageCount = static_cast<UINT>(UIParseLong(value, nullptr));
    } else if (n == u"interval") {
        m_nInterval = static_cast<int>(UIParseLong(value, nullptr));
    } else {
        CUIControl::SetAttribute(name, value);
    }
}

// The available size is ignored: the width comes from the "width" attribute and the height from
// the font.
UISize CUILabel::MeasureSize(UISize) {
    return UISize(m_nWidth, LineHeight(m_pManager));
}

// Turns a rectangle relative to the control into window coordinates; an unset one stands for the
// whole control. With the control at (100, 50), the part 10,0,30,20 becomes 110,50,130,70.
UIRect CUILabel::PartRect(const UIRect& relative) const {
    if (IsZero(relative)) return m_rcItem;
    UIRect r = relative;
    OffsetRect(&r, m_rcItem.left, m_rcItem.top);
    return r;
}

// Works on a copy, so the disabled colour never overwrites the label's own font and the normal
// colour returns once the label is enabled.
UIFontInfo CUILabel::PaintFont() const {
    UIFontInfo font = m_font;
    if (!IsEnabled()) font.crColor = m_crDisabledText;
    return font;
}

// The fill comes first so that it does not cover the borders. The inner border lies one screen
// pixel inside the outer one at every scale, and a colour of kUIColorNone skips its step.
void CUILabel::PaintBackground(HDC hdc) const {
    if (m_crBk != kUIColorNone) UIRender::FillRect(hdc, m_rcItem, m_crBk);
    if (m_crBorderOutside != kUIColorNone)
        UIRender::DrawRect(hdc, m_pManager, m_rcItem.left, m_rcItem.top, m_rcItem.right, m_rcItem.bottom,
                           m_crBorderOutside);
    if (m_crBorderInside != kUIColorNone)
        UIRender::DrawRect(hdc, m_pManager, m_rcItem.left + 1, m_rcItem.top + 1, m_rcItem.right - 1,
                           m_rcItem.bottom - 1, m_crBorderInside);
}

// Draws the current frame of a horizontal strip of equally wide frames, centred in the area. The
// drawn rectangle is filled in only when the result is true, so callers must check the result
// before using it as a link.
bool CUILabel::PaintFrame(HDC hdc, const UIRect& area, RECT& drawn) {
    if (!m_pBitmap || m_uImageCount == 0) return false;
    // The image count may have been lowered since the timer last advanced the frame.
    if (m_uFrame >= m_uImageCount) m_uFrame = 0;
    UINT bw = 0, bh = 0;
    GdipGetImageWidth(m_pBitmap, &bw);
    GdipGetImageHeight(m_pBitmap, &bh);
    // The division drops a remainder: a strip 102 pixels wide with 4 frames has frames of 25
    // pixels, and the last 2 pixels are not used.
    const UINT fw = bw / m_uImageCount, fh = bh;
    // A strip with more frames than pixels has nothing to show.
    if (fw == 0 || fh == 0) return false;
    const double ratio = static_cast<double>(fw) / fh;
    int dw = static_cast<int>(fw), dh = static_cast<int>(fh);
    if (m_rcItem.GetWidth() > ratio * m_rcItem.GetHeight())
        dw = static_cast<int>(ratio * dh);
    else
        dh = static_cast<int>(dw / ratio);
    int x = area.left + (area.right - dw - area.left) / 2;
    int y = area.top + (area.bottom - dh - area.top) / 2;
    // A frame too large for the area is squeezed to fit, each direction on its own. A frame 30
    // wide in an area from 0 to 20 would start at -5, so it starts at 0 and is drawn 20 wide.
    if (x < area.left) {
        x = area.left;
        dw = area.right - area.left;
    }
    if (y < area.top) {
        y = area.top;
        dh = area.bottom - area.top;
    }
    uirender::DcGraphics g(hdc);
    if (!g.get()) return false;
    GdipSetInterpolationMode(g.get(), InterpolationModeBilinear);
    GdipSetPixelOffsetMode(g.get(), PixelOffsetModeHalf);
    // The source offset selects the frame: frame 2 of a strip with 25-pixel frames starts at x =
    // 50.
    GdipDrawImageRectRectI(g.get(), m_pBitmap, x, y, dw, dh, static_cast<INT>(fw * m_uFrame), 0,
                           static_cast<INT>(fw), static_cast<INT>(fh), UnitPixel, nullptr, nullptr, nullptr);
    drawn = RECT{x, y, x + dw, y + dh};
    return true;
}

// Shows only the left part of the picture, unscaled, up to the clip position. A position of 40 on
// a picture 100 wide draws its first 40 pixels, and a position beyond the width draws all of it.
void CUILabel::PaintClipped(HDC hdc, const UIRect& area) const {
    if (!m_pBitmap || m_nClipPos <= 0) return;
    UINT bw = 0, bh = 0;
    GdipGetImageWidth(m_pBitmap, &bw);
    GdipGetImageHeight(m_pBitmap, &bh);
    const INT w = std::min<INT>(m_nClipPos, static_cast<INT>(bw));
    uirender::DcGraphics g(hdc);
    if (!g.get() || w <= 0 || bh == 0) return;
    GdipDrawImageRectRectI(g.get(), m_pBitmap, area.left, area.top, w, static_cast<INT>(bh), 0, 0, w,
                           static_cast<INT>(bh), UnitPixel, nullptr, nullptr, nullptr);
}

void CUILabel::Paint(HDC hdc, const RECT&) {
    UIClipRecord clip;
    // Every way out of this method has to pop this clip, including the early return for a label
    // without text.
    UIRender::PushClip(hdc, m_rcItem, clip);
    bool imageDone = false;
    if (m_pBitmap && m_nDrawImageStyle == UIDRAW_STYLEBOX && m_uImageCount == 1) {
        UIImageDrawInfo whole;
        whole.pImage = m_pBitmap;
        UIRender::DrawImageFrameOnDC(hdc, m_rcItem.left, m_rcItem.top, m_rcItem.right, m_rcItem.bottom, whole,
                                     0, UIDRAW_STYLEBOX);
        imageDone = true;
        // The whole control is the link here, whatever m_bImageAsLinker says. Text drawn further
        // down asks for its own links instead, unless that flag is set.
        m_nLinkCount = 1;
        m_rcLinks[0] = m_rcItem;
        if (m_sText.IsEmpty()) {
            UIRender::PopClip(clip);
            return;
        }
    }
    PaintBackground(hdc);
    if (m_pBitmap && !imageDone) {
        UIRect area = PartRect(m_rcIcon);
        RECT drawn{};
        if (m_nDrawType == 0) {
            if (PaintFrame(hdc, area, drawn) && m_bImageAsLinker) {
                m_nLinkCount = 1;
                m_rcLinks[0] = drawn;
            }
        } else {
            PaintClipped(hdc, area);
        }
    }
    if (!m_sText.IsEmpty()) {
        RECT rc = PartRect(m_rcText);
        UIFontInfo font = PaintFont();
        // The text is drawn without passing the link array, so the picture's rectangle stays the
        // only link.
        if (m_bImageAsLinker) {
            UIRender::DrawTextWithFont(hdc, rc, m_sText, font, m_uTextStyle, true, m_pManager);
        } else {
            // The count goes in as the capacity offered to the text renderer and is used
            // afterwards as the number of links, so it must be set again before each drawing.
            m_nLinkCount = kLabelLinkCapacity;
            UIRender::DrawTextWithFont(hdc, rc, m_sText, font, m_uTextStyle, true, m_pManager, m_rcLinks,
                                       &m_nLinkCount);
        }
    }
    UIRender::PopClip(clip);
}

void CUILabel::HandleEvent(UIEvent& event) {
    if (!IsVisible() || !IsEnabled()) return;
    // Returns the first link under the point, or -1. The loop is also bounded by the array size,
    // so a larger count cannot make it read past the end.
    auto linkAt = [this](POINT pt) {
        for (int i = 0; i < m_nLinkCount && i < kLabelLinkSlots; ++i)
            if (PtInRect(&m_rcLinks[i], pt)) return i;
        return -1;
    };
    switch (event.Type) {
        case UIEVENT_TIMER:
            // Frames wrap around, with 4 images 0, 1, 2, 3 and 0 again; the check avoids a
            // division by zero.
            if (m_uImageCount > 0) m_uFrame = (m_uFrame + 1) % m_uImageCount;
            Invalidate();
            return;
        case UIEVENT_SETCURSOR:
            ::SetCursor(LoadCursorW(nullptr, linkAt(event.ptMouse) >= 0 ? IDC_HAND : IDC_ARROW));
            return;
        case UIEVENT_BUTTONDOWN:
            if (linkAt(event.ptMouse) >= 0) {
                m_wPress |= kLabelPressed;
                Invalidate();
            } else {
                // Remembers that the press missed the links, which is what lets the release send
                // UINOTIFY_PRESSED.
                m_wPress |= kLabelPressed | kLabelPressedOutside;
            }
            return;
        case UIEVENT_BUTTONUP:
            // Has to be stored before Activate, because GetLinkKey uses it to tell which link the
            // notification is about. A release beside the links stores -1 and activates nothing.
            m_nHotLink = linkAt(event.ptMouse);
            if (m_nHotLink >= 0) Activate();
            if (m_wPress & kLabelPressedOutside) {
                m_wPress &= static_cast<WORD>(~(kLabelPressed | kLabelPressedOutside));
                // Visibility and the enabled state are asked again because the activation above
                // may have changed them.
                if (IsVisible() && IsEnabled() && m_bSendDropDownEvent) Send(UINOTIFY_PRESSED);
            }
            m_wPress &= static_cast<WORD>(~kLabelPressed);
            Invalidate();
            return;
        case UIEVENT_MOUSEMOVE:
        case UIEVENT_MOUSELEAVE:
            if (m_nLinkCount > 0) Invalidate();
            return;
        case UIEVENT_RBUTTONUP:
            Send(UINOTIFY_RCLICK);
            return;
        default:
            return;
    }
}

// Walks the "<a key" openings until it reaches the one numbered m_nHotLink, then cuts out what
// lies before the closing bracket. For <a key="buy"> as link 0 the opening is at 0, the value
// starts at 7 and the bracket is at 12, so the five characters "buy" with quotes are taken and the
// quotes trimmed.
CStdString CUILabel::GetLinkKey() const {
    static constexpr const WCHAR* kOpen = u"<a key";
    static constexpr int kSkip = 7;  // "<a key" and the character after it (the '=')
    const CStdString& text = m_sText;
    int hits = 0, from = 0, lastHit = -1;
    for (;;) {
        int hit = text.Find(kOpen, from);
        if (hit < 0) {
            if (hits == 0 || hits > m_nLinkCount) return CStdString();
            break;
        }
        lastHit = hit;
        // The search resumes one character further on, otherwise it would find the same opening
        // forever.
        from = hit + 1;
        if (hits == m_nHotLink) break;
        if (++hits >= kLabelLinkCapacity) break;
    }
    const int p = lastHit + 1;
    int end = text.Find(u'>', p);
    if (end < 0) end = text.GetLength() - 1;
    const int start = lastHit + kSkip;
    // "<a key>" and the like carry no key: nothing lies between the start and the end.
    if (end <= start) return CStdString();
    CStdString key = text.Mid(start, end - start);
    // The order of the trims matters when blanks surround the equals sign. From <a key = "buy">
    // the cut begins at the '=': removing it exposes a blank, removing the blank exposes the
    // quotes, and only then can they be trimmed.
    TrimBlanks(key);
    key.Trim(u"=");
    TrimBlanks(key);
    key.Trim(u"\"");
    return key;
}

// ---- CUIExpandLabel ---------------------------------------------------------------------

void CUIExpandLabel::HandleEvent(UIEvent& event) {
    // The base class goes first, so a release on the first link of an active label stores the hot
    // link and activates it before UINOTIFY_EXPANDLABEL is sent.
    CUILabel::HandleEvent(event);
    if (event.Type == UIEVENT_BUTTONUP && m_nLinkCount > 0 && PtInRect(&m_rcLinks[0], event.ptMouse))
        Send(UINOTIFY_EXPANDLABEL);
    else if (event.Type == UIEVENT_SCROLLWHEEL && m_pParent)
        m_pParent->HandleEvent(event);
}

void CUIExpandLabel::SetAttribute(const WCHAR* name, const WCHAR* value) {
    if (CStdString(name) == u"fullpath")
        m_sFullPath = value ? value : u"";
    else
        CUILabel::SetAttribute(name, value);
}

// Every row has the same height, whatever the font or the text.
UISize CUIExpandLabel::MeasureSize(UISize) {
    return UISize(m_nWidth, Scaled(21));
}

void CUIExpandLabel::Paint(HDC hdc, const RECT&) {
    UIClipRecord clip;
    UIRender::PushClip(hdc, m_rcItem, clip);
    PaintBackground(hdc);
    if (m_pBitmap) {
        UIRect area = PartRect(m_rcIcon);
        RECT drawn{};
        if (m_nDrawType == 0) {
            // The picture is a link only when there is no text, since the text branch below reuses
            // the same link slots and count.
            if (PaintFrame(hdc, area, drawn) && m_bImageAsLinker && m_sText.IsEmpty()) {
                m_nLinkCount = 1;
                m_rcLinks[0] = drawn;
            }
        } else {
            PaintClipped(hdc, area);
        }
    }
    if (!m_sText.IsEmpty()) {
        RECT rc = PartRect(m_rcText);
        UIFontInfo font = PaintFont();
        // Offers the whole array to the markup renderer; the branch without markup has to take
        // this value back.
        m_nLinkCount = kLabelLinkSlots;
        if (m_bMarkup) {
            UIRender::DrawMarkupText(hdc, m_pManager, rc, m_sText, font.crColor, kUIColorNone, m_rcLinks,
                                     m_nLinkCount, m_uTextStyle);
            // A text that is one link whose words end short of 20 pixels: the whole row is
            // the link.
            const int n = m_sText.GetLength();
            // The length test comes first so that the character reads stay inside the text. At a
            // scale of 1, a link 12 pixels wide in a row from 0 to 200 is widened to 0 to 200, and
            // its top and bottom stay as drawn.
            if (m_nLinkCount == 1 && n > 4 && m_sText[0] == u'<' && m_sText[1] == u'a' &&
                m_sText[n - 2] == u'a' && m_sText[n - 1] == u'>' &&
                m_rcLinks[0].right - m_rcLinks[0].left < Scaled(20)) {
                m_rcLinks[0].left = m_rcItem.left;
                m_rcLinks[0].right = m_rcItem.right;
            }
        } else {
            UIRender::DrawTextWithFont(hdc, rc, m_sText, font, m_uTextStyle, true);
            // Plain text has no links. Leaving the capacity in place would make HandleEvent test
            // rectangles that this paint did not set.
            m_nLinkCount = 0;
        }
    }
    UIRender::PopClip(clip);
}

// ---- CUIAutoFixedLabel ------------------------------------------------------------------

void CUIAutoFixedLabel::SetText(const WCHAR* text) {
    CUILabel::SetText(text);
    // The parent lays its children out anew around the new width.
    if (m_pParent) m_pParent->SetPos(m_pParent->GetPos());
}

void CUIAutoFixedLabel::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    if (n == u"padding") {
        UISize p = ParseScaledSize(value);
        m_nPaddingX = p.cx;
        m_nPaddingY = p.cy;
    } else if (n == u"maxtextwidth") {
        m_nMaxTextWidth = ParseScaledInt(value);
        InvalidateWindow();
    } else {
        CUILabel::SetAttribute(name, value);
    }
}

// A width of 0 means "as wide as the text"; a set width skips the measuring, but the padding is
// added on both sides in either case. Text 80 pixels wide with a padding of 6 gives 92.
UISize CUIAutoFixedLabel::MeasureSize(UISize available) {
    UISize size = CUILabel::MeasureSize(available);
    if (m_nWidth == 0 && m_pManager) {
        RECT rc{0, 0, m_nMaxTextWidth, Scaled(20)};
        // DT_CALCRECT makes the call put the needed rectangle into rc instead of drawing. The host
        // window's DC serves because measuring happens outside a paint.
        UIRender::DrawTextWithFont(m_pManager->GetHostDC(), rc, m_sText, m_font, m_uTextStyle | DT_CALCRECT,
                                   true, m_pManager);
        size.cx = rc.right - rc.left;
    }
    size.cx += 2 * m_nPaddingX;
    size.cy += 2 * m_nPaddingY;
    return size;
}

// ---- CUIFixedHeightLabel ----------------------------------------------------------------

CUIFixedHeightLabel::CUIFixedHeightLabel() : m_nFixedHeight(Scaled(20)) {}

// The height is stored as screen pixels without scaling; the "height" attribute is scaled before
// it gets here.
void CUIFixedHeightLabel::SetFixedHeight(int height) {
    m_nFixedHeight = height;
    Invalidate();
}

void CUIFixedHeightLabel::SetAttribute(const WCHAR* name, const WCHAR* value) {
    if (CStdString(name) == u"height")
        SetFixedHeight(ParseScaledInt(value));
    else
        CUILabel::SetAttribute(name, value);
}

UISize CUIFixedHeightLabel::MeasureSize(UISize) {
    return UISize(m_nWidth, m_nFixedHeight);
}

// ---- CUILabelLine -----------------------------------------------------------------------

void CUILabelLine::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    if (!value) value = u"";
    if (n == u"maxminvalue") {
        // The larger limit comes first: "500,100" allows positions from 100 to 500. MoveLine
        // compares them directly with the mouse position, so they are in the same coordinates as
        // m_rcItem.
        UISize v = ParseIntPair(value);
        m_nMax = v.cx;
        m_nMin = v.cy;
    } else if (n == u"canmove") {
        // Every value except "false" makes the line movable, an empty one included.
        m_bMovable = CStdString(value) != u"false";
    } else if (n == u"linedirection") {
        m_nDirection = CStdString(value) == u"vertical" ? 1 : 0;
    } else if (n == u"linecolor1") {
        m_crLine1 = ParseColor(value);
    } else if (n == u"linecolor2") {
        m_crLine2 = ParseColor(value);
    } else {
        CUIControl::SetAttribute(name, value);
    }
}

bool CUILabelLine::SetFontInfo(const WCHAR* part, const UIFontInfo& info) {
    if (CStdString(part).CompareNoCase(u"font") == 0) {
        m_font = info;
        Invalidate();
    }
    return false;
}

bool CUILabelLine::SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) {
    // A null picture is ignored, so the current line picture stays.
    if (CStdString(part).CompareNoCase(u"image") == 0 && info.pImage) {
        m_pLineImage = info.pImage;
        Invalidate();
    }
    return false;
}

UISize CUILabelLine::MeasureSize(UISize) {
    return UISize(m_rcItem.GetWidth(), Scaled(2));
}

// Stretches the picture along the line. A horizontal line keeps the picture's own height, centred
// in the row, and starts after the caption if there is one; a vertical line fills the whole
// control.
void CUILabelLine::PaintImage(GpGraphics* g, HDC hdc) {
    UINT iw = 0, ih = 0;
    GdipGetImageWidth(m_pLineImage, &iw);
    GdipGetImageHeight(m_pLineImage, &ih);
    if (iw == 0 || ih == 0) return;
    RECT dest = m_rcItem;
    if (!IsVertical()) {
        if (!m_sText.IsEmpty()) {
            RECT caption = m_rcItem;
            UIRender::DrawTextWithFont(hdc, caption, m_sText, m_font, DT_VCENTER | DT_SINGLELINE, true,
                                       m_pManager);
            // Measured in a rectangle of its own, because the caption's width decides where the
            // line starts. In a row from 0 to 300 at a scale of 1, a caption 60 wide puts the
            // start at 65.
            RECT measured{0, 0, m_rcItem.GetWidth(), m_rcItem.GetHeight()};
            UIRender::DrawTextWithFont(hdc, measured, m_sText, m_font,
                                       DT_VCENTER | DT_SINGLELINE | DT_CALCRECT, true, m_pManager);
            // The line follows the caption after a small gap.
            dest.left =
                std::min<LONG>(m_rcItem.right, m_rcItem.left + measured.right - measured.left + Scaled(5));
        }
        dest.top = m_rcItem.top + (m_rcItem.GetHeight() - static_cast<int>(ih)) / 2;
        dest.bottom = dest.top + static_cast<int>(ih);
    }
    // A caption that fills the row pushes the start to the right edge, and no line is left to
    // draw.
    if (dest.right <= dest.left || dest.bottom <= dest.top) return;
    GpImageAttributes* attr = nullptr;
    GdipCreateImageAttributes(&attr);
    // Mirrored tiling gives the interpolation picture pixels beyond the border, so the ends of a
    // stretched line do not fade out.
    if (attr) GdipSetImageAttributesWrapMode(attr, WrapModeTileFlipXY, 0, FALSE);
    GdipDrawImageRectRectI(g, m_pLineImage, dest.left, dest.top, dest.right - dest.left,
                           dest.bottom - dest.top, 0, 0, static_cast<INT>(iw), static_cast<INT>(ih),
                           UnitPixel, attr, nullptr, nullptr);
    if (attr) GdipDisposeImageAttributes(attr);
}

void CUILabelLine::Paint(HDC hdc, const RECT&) {
    uirender::DcGraphics g(hdc);
    if (!g.get()) return;
    if (m_pLineImage) {
        PaintImage(g.get(), hdc);
        return;
    }
    // The distance between the two lines is cut to whole pixels: 1 at a scale of 1.5, 2 at a scale
    // of 2.
    const int step = static_cast<int>(Scale());
    GpPen* first = nullptr;
    GpPen* second = nullptr;
    GdipCreatePen1(uirender::ToArgb(254, m_crLine1), 1, UnitPixel, &first);
    GdipCreatePen1(uirender::ToArgb(254, m_crLine2), 1, UnitPixel, &second);
    const REAL l = static_cast<REAL>(m_rcItem.left), t = static_cast<REAL>(m_rcItem.top);
    const REAL r = static_cast<REAL>(m_rcItem.right), b = static_cast<REAL>(m_rcItem.bottom);
    if (IsVertical()) {
        GdipDrawLine(g.get(), first, l, t, l, b);
        GdipDrawLine(g.get(), second, l + step, t, l + step, b);
    } else {
        GdipDrawLine(g.get(), first, l, t, r, t);
        GdipDrawLine(g.get(), second, l, t + step, r, t + step);
    }
    if (first) GdipDeletePen(first);
    if (second) GdipDeletePen(second);
}

void CUILabelLine::HandleEvent(UIEvent& event) {
    // A line that cannot be moved ignores all input, so it does not show a sizing cursor either.
    if (!IsVisible() || !IsEnabled() || !m_bMovable) return;
    switch (event.Type) {
        case UIEVENT_SETCURSOR:
            ::SetCursor(LoadCursorW(nullptr, IsVertical() ? IDC_SIZEWE : IDC_SIZENS));
            return;
        case UIEVENT_BUTTONDOWN:
            m_wDrag |= kLineDragging | kLinePressed;
            Invalidate();
            return;
        case UIEVENT_BUTTONUP:
            m_wDrag &= static_cast<WORD>(~(kLineDragging | kLinePressed));
            // A threshold of 0 accepts even a one-pixel difference, so the line ends exactly where
            // the button is released; during the drag, differences of up to 2 pixels are skipped.
            MoveLine(event.ptMouse.x, event.ptMouse.y, 0, false);
            Invalidate();
            return;
        case UIEVENT_MOUSEMOVE:
            if (m_wDrag & kLineDragging) {
                MoveLine(event.ptMouse.x, event.ptMouse.y, 2, false);
                Invalidate();
            }
            return;
        default:
            return;
    }
}

// Moves the line across its own direction, keeping its size. With limits 100 to 500 a mouse at 620
// is cut to 500: from 495 the line moves, since 5 exceeds the drag threshold of 2, but from 499 it
// stays. Force skips both the limits and the threshold.
void CUILabelLine::MoveLine(int x, int y, int threshold, bool force) {
    int pos = IsVertical() ? x : y;
    if (!force) {
        pos = std::min(pos, m_nMax);
        // Applied last, so the minimum wins if the two limits contradict each other.
        pos = std::max(pos, m_nMin);
        const int edge = IsVertical() ? m_rcItem.left : m_rcItem.top;
        if (std::abs(pos - edge) <= threshold) return;
    }
    m_nPos = pos;
    UIRect rc = m_rcItem;
    if (IsVertical())
        rc.Set(pos, rc.top, pos + m_rcItem.GetWidth(), rc.bottom);
    else
        rc.Set(rc.left, pos, rc.right, pos + m_rcItem.GetHeight());
    // The old place is painted over as well.
    Invalidate();
    SetPos(rc);
    // Sent after SetPos, so that a listener asking for the position sees the new one.
    if (IsVisible() && IsEnabled()) SendFrom(this, m_pManager, UINOTIFY_LINEMOVED);
}

// ---- CUIImageTextLabel ------------------------------------------------------------------

bool CUIImageTextLabel::SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) {
    CStdString name(part);
    // A part name is the character its picture stands for, so any name that is not exactly one
    // character long is ignored.
    if (name.GetLength() != 1) return false;
    UIImageDrawInfo glyph = info;
    // An empty source rectangle means the whole picture. The real size has to be filled in here
    // because measuring and painting take the glyph's width from this rectangle.
    if (glyph.nSrcRight - glyph.nSrcLeft == 0 && glyph.nSrcBottom - glyph.nSrcTop == 0 && glyph.pImage) {
        UINT w = 0, h = 0;
        GdipGetImageWidth(glyph.pImage, &w);
        GdipGetImageHeight(glyph.pImage, &h);
        glyph.nSrcLeft = glyph.nSrcTop = 0;
        glyph.nSrcRight = static_cast<int>(w);
        glyph.nSrcBottom = static_cast<int>(h);
        glyph.nFrameCount = 1;
    }
    // Setting a character again replaces its earlier picture.
    m_glyphs[name[0]] = glyph;
    return false;
}

// Null covers both a character without an entry and an entry without a picture; measuring and
// painting skip such characters.
const UIImageDrawInfo* CUIImageTextLabel::GetGlyph(WCHAR ch) const {
    auto it = m_glyphs.find(ch);
    return it == m_glyphs.end() || !it->second.pImage ? nullptr : &it->second;
}

// Adds up the widths and takes the greatest height: glyphs of 8 x 12 and 6 x 14 give 14 x 14. An
// empty text measures 0 x 0.
UISize CUIImageTextLabel::MeasureSize(UISize) {
    UISize size;
    for (int i = 0; i < m_sText.GetLength(); ++i)
        if (const UIImageDrawInfo* g = GetGlyph(m_sText[i])) {
            size.cx += g->nSrcRight - g->nSrcLeft;
            size.cy = std::max<LONG>(size.cy, g->nSrcBottom - g->nSrcTop);
        }
    return size;
}

void CUIImageTextLabel::Paint(HDC hdc, const RECT&) {
    if (m_sText.IsEmpty()) return;
    UIClipRecord clip;
    UIRender::PushClip(hdc, m_rcItem, clip);
    // The text is laid out from its last character leftwards, which aligns it to the right edge.
    // With the edge at 100 and glyphs 8 wide, "12" puts the '2' at 92 and the '1' at 84; what does
    // not fit is clipped on the left.
    int x = m_rcItem.right;
    for (int i = m_sText.GetLength() - 1; i >= 0; --i) {
        const UIImageDrawInfo* g = GetGlyph(m_sText[i]);
        if (!g) continue;
        const int w = g->nSrcRight - g->nSrcLeft;
        x -= w;
        UIRender::DrawImageFrameOnDC(hdc, x, m_rcItem.top, x + w, m_rcItem.bottom, *g, 0, UIDRAW_CENTER);
    }
    UIRender::PopClip(clip);
}
