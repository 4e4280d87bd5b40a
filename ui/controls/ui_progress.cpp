/*
 * Draws progress bars from an image whose frames are pre-rendered at the size in use. Setters,
 * attributes and mouse events change the fields, and most of them ask for a repaint. Painting goes
 * through DrawBar, which rebuilds the prepared image when the bar's size has changed and then
 * draws whatever GetPaintImage picks. The extended bar reuses that path with a smaller rectangle,
 * so its prepared image follows the bar's size and not the control's. Set the range before the
 * position, because a position is clamped to the range held at that moment.
 */
#include "ui/controls/ui_progress.h"

#include <algorithm>

#include "ui/core/ui_dpi.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_render.h"

namespace {

// Frames of an image strip per row (UIImageDrawInfo's grid).
constexpr int kFramesPerRow = 4;
// The room a bar reports below the height of the window's font.
constexpr int kBarExtraHeight = 4;

bool IsTrue(const WCHAR* value) {
    return value && CStdString(value) == u"true";
}

// Only four zeros count: an empty rectangle such as 5,5,5,5 is still an explicit position.
bool IsZero(const RECT& rc) {
    return rc.left == 0 && rc.top == 0 && rc.right == 0 && rc.bottom == 0;
}

// The character after the first '&' of a caption (0 when there is none).
WCHAR ShortcutOf(const WCHAR* text) {
    CStdString s(text);
    const int at = s.Find(u'&');
    return at >= 0 ? s.GetAt(at + 1) : 0;
}

}  // namespace

// The prepared bitmap is a GDI+ object, so a bar that holds one has to be destroyed before GDI+ is
// shut down.
CUIProgressBar::~CUIProgressBar() {
    DropPreparedImage();
}

// The maximum is tested last and so wins if the range is reversed: with a range of 50 to 10, a
// position of 30 is raised to 50 and then cut to 10.
void CUIProgressBar::SetPos(int position) {
    UINT v = static_cast<UINT>(position);
    if (v < m_uMin) v = m_uMin;
    if (v > m_uMax) v = m_uMax;
    m_uPos = v;
    Invalidate();
}

void CUIProgressBar::SetRange(UINT minimum, UINT maximum) {
    m_uMin = minimum;
    m_uMax = maximum;
    Invalidate();
}

void CUIProgressBar::SetProgressImage(const UIImageDrawInfo& info) {
    m_progressImage = info;
    PrepareProgressImage(m_rcItem.GetWidth(), m_rcItem.GetHeight());
    Invalidate();
}

void CUIProgressBar::SetTextFormat(UINT format) {
    m_uTextStyle = format;
    // DrawText honours DT_VCENTER only together with DT_SINGLELINE, so centred or right-aligned
    // text gets both. DT_LEFT is zero and cannot be tested for; a left-aligned format is stored as
    // given.
    if (format & (DT_CENTER | DT_RIGHT)) m_uTextStyle |= DT_VCENTER | DT_SINGLELINE;
    Invalidate();
}

void CUIProgressBar::SetFont(const UIFontInfo& font) {
    m_textFont = font;
    Invalidate();
}

void CUIProgressBar::SetText(const WCHAR* text) {
    SetShortcut(ShortcutOf(text));
    CUIControl::SetText(text);
}

bool CUIProgressBar::SetFontInfo(const WCHAR* part, const UIFontInfo& info) {
    if (CStdString(part).CompareNoCase(u"font") == 0) m_textFont = info;
    Invalidate();
    return false;
}

// A new progress image is prepared at once for the control's full size. An unknown part name
// leaves without a repaint.
bool CUIProgressBar::SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) {
    CStdString p(part);
    if (p.CompareNoCase(u"progress") == 0) {
        m_progressImage = info;
        PrepareProgressImage(m_rcItem.GetWidth(), m_rcItem.GetHeight());
    } else if (p.CompareNoCase(u"icon") == 0) {
        m_iconImage = info;
    } else {
        return false;
    }
    Invalidate();
    return false;
}

// The width was scaled when its attribute was parsed, while the extra height is scaled here: a
// font height of 16 at a scale of 1.5 gives 16 + 6 = 22. Without a manager the font counts as 0.
UISize CUIProgressBar::MeasureSize(UISize) {
    const int font = m_pManager ? m_pManager->GetFontMetrics(1).tmHeight : 0;
    return UISize(m_nWidth, font + static_cast<int>(kBarExtraHeight * CUIDpiScale::GetInstance().GetScale()));
}

void CUIProgressBar::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    if (n == u"align" || n == u"singleline" || n == u"pathellipse" || n == u"endellipse") {
        ParseTextStyle(name, value, m_uTextStyle);
    } else if (n == u"recttext") {
        m_rcText = ParseScaledRect(value);
    } else if (n == u"recticon") {
        m_rcIcon = ParseScaledRect(value);
    } else if (n == u"width") {
        m_nWidth = ParseScaledInt(value);
        InvalidateWindow();
    } else if (n == u"progresspos") {
        // Clamped to the current range: with the default maximum of 100, a value of 150 is stored
        // as 100 even if a range of 0 to 200 follows.
        SetPos(static_cast<int>(UIParseLong(value, nullptr)));
    } else if (n == u"showiconhot") {
        // Any value but "true" hides the icon until the mouse first enters; "true" shows it from
        // the start.
        m_nIconAlpha = IsTrue(value) ? 255 : 0;
        m_bIconOnHover = true;
    } else if (n == u"range") {
        UISize r = ParseIntPair(value);
        SetRange(static_cast<UINT>(r.cx), static_cast<UINT>(r.cy));
    } else {
        CUIControl::SetAttribute(name, value);
    }
}

void CUIProgressBar::HandleEvent(UIEvent& event) {
    switch (event.Type) {
        case UIEVENT_MOUSEENTER:
            m_uState |= UISTATE_HOT;
            MarkDirty(true);
            // Leaving does not reset this alpha, so the icon stays once it has been revealed.
            if (m_bIconOnHover) m_nIconAlpha = 255;
            Invalidate();
            break;
        case UIEVENT_MOUSELEAVE:
            m_uState &= ~UISTATE_HOT;
            MarkDirty(true);
            Invalidate();
            break;
        case UIEVENT_DBLCLICK:
        case UIEVENT_RBUTTONUP:
            if (m_pManager && IsVisible() && IsEnabled())
                m_pManager->SendNotification(
                    this, event.Type == UIEVENT_DBLCLICK ? UINOTIFY_DBLCLICK : UINOTIFY_RCLICK);
            break;
        default:
            break;
    }
}

// With the control's corner at 100,50, a part of 10,5,60,20 becomes 110,55,160,70.
UIRect CUIProgressBar::PartRect(const RECT& relative) const {
    if (IsZero(relative)) return m_rcItem;
    UIRect rc(relative);
    OffsetRect(&rc, m_rcItem.left, m_rcItem.top);
    return rc;
}

const UIImageDrawInfo& CUIProgressBar::GetPaintImage() const {
    return m_preparedImage.pImage ? m_preparedImage : m_progressImage;
}

void CUIProgressBar::DrawBar(HDC hdc, const RECT& rc) {
    // The pre-rendered image is made for one size: the control's, or the bar's when it is
    // drawn smaller (and again after a resize).
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    if (m_progressImage.pImage && (m_szPrepared.cx != w || m_szPrepared.cy != h)) PrepareProgressImage(w, h);
    UIRender::DrawProgressImage(hdc, rc.left, rc.top, rc.right, rc.bottom, GetPaintImage(), m_uPos, m_uMax,
                                m_uMin, m_bMargins);
}

void CUIProgressBar::DropPreparedImage() {
    if (m_preparedImage.pImage) GdipDisposeImage(m_preparedImage.pImage);
    m_preparedImage.pImage = nullptr;
}

// Draws each frame into its own cell of a new bitmap, up to four cells to a row. Whenever no
// bitmap results, the prepared pointer stays null and GetPaintImage falls back to the progress
// image.
void CUIProgressBar::PrepareProgressImage(int cw, int ch) {
    if (!m_progressImage.pImage) return;
    DropPreparedImage();
    m_preparedImage = m_progressImage;
    // The copy above brought along the progress image's bitmap, which the control does not own.
    // Clearing the pointer keeps DropPreparedImage from disposing it.
    m_preparedImage.pImage = nullptr;
    m_szPrepared.Set(-1, -1);
    if (cw <= 0 || ch <= 0) return;
    // Recorded before the steps that may end without a bitmap, so DrawBar does not try again on
    // every paint at the same size.
    m_szPrepared.Set(cw, ch);
    const UISize frame = m_progressImage.GetFrameSize();
    if (frame.cx == cw && frame.cy == ch) return;
    const int frames = std::max(1, m_progressImage.nFrameCount);
    // Rows round up: 2 frames give 2 columns and 1 row, 5 frames give 4 columns and 2 rows, with
    // frame 4 at the start of the second row.
    const int columns = std::min(frames, kFramesPerRow), rows = (frames + kFramesPerRow - 1) / kFramesPerRow;
    GpBitmap* bmp = nullptr;
    if (GdipCreateBitmapFromScan0(columns * cw, rows * ch, 0, PixelFormat32bppPARGB, nullptr, &bmp) != Ok)
        return;
    GpGraphics* g = nullptr;
    if (GdipGetImageGraphicsContext(bmp, &g) != Ok) {
        GdipDisposeImage(bmp);
        return;
    }
    for (int i = 0; i < frames; ++i) {
        const int x = (i % kFramesPerRow) * cw, y = (i / kFramesPerRow) * ch;
        UIRender::DrawImageFrame(g, x, y, x + cw, y + ch, m_progressImage, i, UIDRAW_STYLEBOX);
    }
    GdipDeleteGraphics(g);
    m_preparedImage.pImage = bmp;
    // The copied source rectangle and row length describe the original image, so they are replaced
    // to match the new bitmap's grid.
    m_preparedImage.nSrcLeft = m_preparedImage.nSrcTop = 0;
    m_preparedImage.nSrcRight = columns * cw;
    m_preparedImage.nSrcBottom = rows * ch;
    m_preparedImage.nFramesPerRow = kFramesPerRow;
}

void CUIProgressBar::Paint(HDC hdc, const RECT& rcPaint) {
    RECT visible{};
    if (!IntersectRect(&visible, &rcPaint, &m_rcItem)) return;
    DrawBar(hdc, m_rcItem);
    if (!m_sText.IsEmpty()) {
        RECT rc = PartRect(m_rcText);
        UIRender::DrawTextWithFont(hdc, rc, m_sText, m_textFont, m_uTextStyle | DT_SINGLELINE, true);
    } else if (m_nIconAlpha >= 1 && m_iconImage.pImage) {
        UIImageDrawInfo icon = m_iconImage;
        // The alpha goes on a local copy, which leaves the stored icon image as it was set.
        icon.nAlpha = m_nIconAlpha;
        const UIRect rc = PartRect(m_rcIcon);
        UIRender::DrawImageFrameOnDC(hdc, rc.left, rc.top, rc.right, rc.bottom, icon, 0, UIDRAW_CENTER);
    }
}

// ---- CUIProgressBarEx --------------------------------------------------------------------

void CUIProgressBarEx::SetTextEx(const WCHAR* text) {
    m_sTextEx = text;
    Invalidate();
}

void CUIProgressBarEx::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    if (n == u"textex") {
        SetTextEx(value);
    } else if (n == u"recttextex") {
        m_rcTextEx = ParseScaledRect(value);
    } else if (n == u"height") {
        m_nHeight = ParseScaledInt(value);
    } else if (n == u"progressheight") {
        m_nProgressHeight = ParseScaledInt(value);
    } else if (n == u"showicon") {
        m_bShowIcon = IsTrue(value);
        Invalidate();
    } else {
        CUIProgressBar::SetAttribute(name, value);
    }
}

bool CUIProgressBarEx::SetFontInfo(const WCHAR* part, const UIFontInfo& info) {
    if (CStdString(part).CompareNoCase(u"extra") == 0) {
        m_extraFont = info;
        Invalidate();
        return false;
    }
    return CUIProgressBar::SetFontInfo(part, info);
}

UISize CUIProgressBarEx::MeasureSize(UISize) {
    return UISize(m_nWidth, m_nHeight);
}

// Centres the bar between the lower caption's bottom edge and the control's bottom; an empty
// caption takes no room. For a control from 0 to 60, a caption bottom of 20 and a bar height of
// 10, top is 20 + (60 - 10 - 20) / 2 = 35. A bar taller than the room moves up over the captions.
UIRect CUIProgressBarEx::GetBarRect() const {
    int h = 0;
    if (!m_sText.IsEmpty()) h = std::max<int>(0, m_rcText.bottom);
    if (!m_sTextEx.IsEmpty()) h = std::max<int>(h, m_rcTextEx.bottom);
    const int top = m_rcItem.top + h + (m_rcItem.bottom - m_nProgressHeight - (m_rcItem.top + h)) / 2;
    return UIRect(m_rcItem.left, top, m_rcItem.right, top + m_nProgressHeight);
}

void CUIProgressBarEx::Paint(HDC hdc, const RECT& rcPaint) {
    RECT visible{};
    if (!IntersectRect(&visible, &rcPaint, &m_rcItem)) return;
    if (!m_sText.IsEmpty()) {
        RECT rc = PartRect(m_rcText);
        // The alignment is changed in the member itself, so the DT_RIGHT that the second caption
        // sets below must be cleared here on the next paint.
        m_uTextStyle &= ~(DT_CENTER | DT_RIGHT);
        UIRender::DrawTextWithFont(hdc, rc, m_sText, m_textFont, m_uTextStyle | DT_SINGLELINE, true);
    }
    if (!m_sTextEx.IsEmpty()) {
        RECT rc = PartRect(m_rcTextEx);
        m_uTextStyle = (m_uTextStyle & ~DT_CENTER) | DT_RIGHT;
        UIRender::DrawTextWithFont(hdc, rc, m_sTextEx, m_extraFont, m_uTextStyle | DT_SINGLELINE, true);
    }
    DrawBar(hdc, GetBarRect());
}
