/*
 * Draws and drives a vertical scroll bar whose range, page, line and position are held in tenths
 * of the caller's units. User input changes the position, clamps it and only then reports it to
 * the parent as a scroll event. Painting and event handling both rebuild the hit rectangles first,
 * so drawing and hit testing agree. Presses set state bits per part, which pick the skin column
 * and tell the repeat timer what to step. Choose whether arrow buttons show before giving the
 * image, because the image is cut into rows at that moment.
 */
#include "ui/core/ui_scrollbar.h"

#include <algorithm>
#include <cmath>

#include "ui/core/ui_container.h"
#include "ui/core/ui_dpi.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_render_shared.h"

using uirender::DcGraphics;
using uirender::Scale;

// The margin is scaled once, here, and cut to whole pixels: 4 at scale 1.0, 5 at 1.25.
CUIVScrollBar::CUIVScrollBar() : m_nMarginX(static_cast<int>(4 * Scale())) {}

CUIVScrollBar::~CUIVScrollBar() {
    KillTimer(kScrollRepeatTimerId);
    // The image is the bar's own clone from SetImage, so it is released here.
    if (m_pImage) GdipDisposeImage(m_pImage);
}

bool CUIVScrollBar::Activate() {
    if (!CUIControl::Activate()) return false;
    if (!m_pManager) return false;
    m_pManager->SendNotification(this, UINOTIFY_CLICK);
    return true;
}

void CUIVScrollBar::SetAttribute(const WCHAR* name, const WCHAR* value) {
    // A width of 0 hands the choice back to the text measurement in UIMeasureBarSize.
    if (CStdString(name) == u"width") {
        m_nFixedWidth = ParseScaledInt(value);
        InvalidateWindow();
        return;
    }
    CUIControl::SetAttribute(name, value);
}

UISize UIMeasureBarSize(CUIManager* manager, const WCHAR* text, int fixedWidth, int marginX, int marginY) {
    const float scale = Scale();
    int width = fixedWidth;
    HDC dc = manager ? manager->GetHostDC() : nullptr;
    // DT_CALCRECT asks for measuring instead of drawing, so the width is read back from the box.
    // Without a device context an unset width stays 0 and only the margins count.
    if (width == 0 && dc) {
        RECT box{0, 0, static_cast<int>(9999 * scale), static_cast<int>(20 * scale)};
        int none = 0;
        UIRender::DrawMarkupTextIndexed(dc, manager, box, text, 49, kUIColorIndexNone, nullptr, none,
                                        DT_SINGLELINE | DT_CALCRECT);
        width = box.right - box.left;
    }
    int height = (manager ? manager->GetFontMetrics(1).tmHeight : 0) + static_cast<int>(12 * scale);
    return UISize(width + 2 * marginX, height + 2 * marginY);
}

UISize CUIVScrollBar::MeasureSize(UISize) {
    return UIMeasureBarSize(m_pManager, m_sText, m_nFixedWidth, m_nMarginX, m_nMarginY);
}

// The lower limit is applied last, so the minimum wins when the page exceeds the range: min 0, max
// 100, page 150 and position 30 give -50, then 0.
void CUIVScrollBar::Clamp() {
    if (m_nPos > m_nMax - m_nPage) m_nPos = m_nMax - m_nPage;
    if (m_nPos < m_nMin) m_nPos = m_nMin;
}

void CUIVScrollBar::SetScrollRange(int min, int max, bool redraw) {
    // A new range ends a press or drag in progress, so an old press cannot keep stepping through
    // the new range.
    for (UINT& s : m_uState) s &= ~(UISTATE_PRESSED | UISTATE_PUSHED);
    m_nMax = max * 10;
    m_nMin = min * 10;
    Clamp();
    KillTimer(kScrollRepeatTimerId);
    if (redraw) Invalidate();
}

void CUIVScrollBar::GetRange(int& min, int& max) const {
    min = m_nMin / 10;
    max = m_nMax / 10;
}

void CUIVScrollBar::SetPageSize(int page) {
    // The page is capped by the maximum in force now, so set the range first. With a maximum of
    // 50, a page of 80 is stored as 500 tenths.
    m_nPage = std::min(page * 10, m_nMax);
}

void CUIVScrollBar::SetScrollPos(int pos, bool redraw) {
    m_nPos = pos * 10;
    Clamp();
    if (redraw) Invalidate();
}

void CUIVScrollBar::SetImage(GpBitmap* image) {
    // The caller keeps ownership of its image. The old clone is dropped only once the new one
    // exists, so a null or failed image leaves it in place.
    if (image) {
        GpImage* copy = nullptr;
        if (GdipCloneImage(image, &copy) == Ok && copy) {
            if (m_pImage) GdipDisposeImage(m_pImage);
            m_pImage = static_cast<GpBitmap*>(copy);
        }
    }
    if (m_pImage) {
        UINT w = 0, h = 0;
        GdipGetImageWidth(m_pImage, &w);
        GdipGetImageHeight(m_pImage, &h);
        // A 68 by 102 skin with buttons has six rows and gives parts of 17 by 17.
        SetPartSize(static_cast<int>(w / 4), static_cast<int>(h / (m_bShowButtons ? 6 : 4)));
    }
    Invalidate();
}

// m_nArrowHeight is also the inset of the track at both ends, so without buttons it is 0 and the
// arrow rectangles come out empty, which DrawRow skips. The channel row loses s pixels at its
// lower edge: with buttons, h 17 and scale 1, it runs from 34 to 50.
void CUIVScrollBar::SetPartSize(int w, int h) {
    m_nPartWidth = w;
    m_nArrowHeight = m_bShowButtons ? h : 0;
    const int s = static_cast<int>(Scale());
    const int x1 = 4 * w;
    auto row = [x1](int top, int bottom) { return RECT{0, top, x1, bottom}; };
    if (m_bShowButtons) {
        m_rcSrcUp = row(0, h);
        m_rcSrcDown = row(h, 2 * h);
        m_rcSrcChannelUp = m_rcSrcChannelDown = row(2 * h, 3 * h - s);
        m_rcSrcCaps = row(3 * h, 4 * h);
        m_rcSrcGripper = row(4 * h, 5 * h);
        m_rcSrcBody = row(5 * h, 6 * h);
    } else {
        m_rcSrcUp = m_rcSrcDown = row(0, s);
        m_rcSrcChannelUp = m_rcSrcChannelDown = row(0, h - s);
        m_rcSrcCaps = row(h, 2 * h);
        m_rcSrcGripper = row(2 * h, 3 * h);
        m_rcSrcBody = row(3 * h, 4 * h);
    }
}

// The thumb takes the page's share of the track between the arrows, but at least two arrow heights
// and 20 scaled pixels. Height 200, arrows 20, range 1000, page 200 and position 400 at scale 1:
// the share is 32, raised to 40; 120 of track stays free, and 400 / 800 of it puts the thumb 80
// below the bar's top.
void CUIVScrollBar::Geometry(double& length, double& top) const {
    const double H = m_rcItem.bottom - m_rcItem.top, a = m_nArrowHeight;
    const double range = m_nMax - m_nMin;
    length = range > 0 ? static_cast<double>(m_nPage) / range * (H - 2 * a) : H - 2 * a;
    length = std::max(length, 2 * a);
    length = std::max(length, static_cast<double>(static_cast<int>(20 * Scale())));
    const double travel = range - m_nPage;
    top =
        travel > 0 ? (m_nPos - m_nMin) / travel * (H - 2 * a - length) + m_rcItem.top + a : m_rcItem.top + a;
    top = std::max(top, m_rcItem.top + a);
    // The bottom limit comes last, so a thumb too long for the track still ends at the down arrow
    // and reaches up past the track's top.
    top = std::min(top, m_rcItem.bottom - a - length);
}

void CUIVScrollBar::LayOutParts() {
    double length = 0, top = 0;
    Geometry(length, top);
    m_fThumbLength = length;
    const int l = m_rcItem.left, r = m_rcItem.right, a = m_nArrowHeight;
    m_rcHit[kThumb] = UIRect(l, static_cast<int>(top), r, static_cast<int>(top + length));
    m_rcHit[kUpArrow] = UIRect(l, m_rcItem.top, r, m_rcItem.top + a);
    m_rcHit[kDownArrow] = UIRect(l, m_rcItem.bottom - a, r, m_rcItem.bottom);
    // The page areas are what the thumb leaves free, so the thumb rectangle must be set before
    // them.
    m_rcHit[kPageUp] = UIRect(l, m_rcItem.top + a, r, m_rcHit[kThumb].top);
    m_rcHit[kPageDown] = UIRect(l, m_rcHit[kThumb].bottom, r, m_rcItem.bottom - a);
}

int CUIVScrollBar::Column(UINT state) const {
    if (state & UISTATE_PUSHED) return 2;
    if (state & UISTATE_HOT) return 1;
    return 0;
}

void CUIVScrollBar::DrawRow(GpGraphics* g, const RECT& src, UINT state, const RECT& dst) const {
    const int cw = (src.right - src.left) / 4;
    if (cw <= 0 || dst.right <= dst.left || dst.bottom <= dst.top || src.bottom <= src.top) return;
    GpImageAttributes* attrs = nullptr;
    GdipCreateImageAttributes(&attrs);
    // Mirrored tiling keeps samples beyond the source edge from fading a stretched row at its
    // borders.
    GdipSetImageAttributesWrapMode(attrs, WrapModeTileFlipXY, 0xFF000000, FALSE);
    GdipDrawImageRectRectI(g, m_pImage, dst.left, dst.top, dst.right - dst.left, dst.bottom - dst.top,
                           src.left + Column(state) * cw, src.top, cw, src.bottom - src.top, UnitPixel, attrs,
                           nullptr, nullptr);
    GdipDisposeImageAttributes(attrs);
}

void CUIVScrollBar::Paint(HDC hdc, const RECT& rcPaint) {
    RECT meet{};
    if (!m_pImage || !IntersectRect(&meet, &rcPaint, &m_rcItem)) return;
    UIRender::FillRect(hdc, m_rcItem, RGB(255, 255, 255));
    LayOutParts();
    DcGraphics dg(hdc);
    GpGraphics* g = dg.get();
    if (!g) return;
    GdipSetPixelOffsetMode(g, PixelOffsetModeHalf);
    GdipSetInterpolationMode(g, InterpolationModeNearestNeighbor);
    DrawRow(g, m_rcSrcUp, m_uState[kUpArrow], m_rcHit[kUpArrow]);
    DrawRow(g, m_rcSrcDown, m_uState[kDownArrow], m_rcHit[kDownArrow]);
    const int channelH = m_rcSrcChannelUp.bottom - m_rcSrcChannelUp.top;
    const RECT& up = m_rcHit[kPageUp];
    const RECT& down = m_rcHit[kPageDown];
    // A page area shorter than the channel row takes only as many source rows as it has pixels, so
    // it is not squeezed; a longer one stretches the row. With a 16 pixel row, an area of 10 uses
    // 10 rows and one of 100 uses all 16. The upper area keeps the row's top, the lower one its
    // bottom.
    int hUp = std::min<int>(channelH, up.bottom - up.top);
    DrawRow(
        g,
        RECT{m_rcSrcChannelUp.left, m_rcSrcChannelUp.top, m_rcSrcChannelUp.right, m_rcSrcChannelUp.top + hUp},
        m_uState[kPageUp], up);
    int hDown = std::min<int>(channelH, down.bottom - down.top);
    DrawRow(g,
            RECT{m_rcSrcChannelDown.left, m_rcSrcChannelDown.bottom - hDown, m_rcSrcChannelDown.right,
                 m_rcSrcChannelDown.bottom},
            m_uState[kPageDown], down);
    // The thumb: body stretched between the caps, one column wide.
    const RECT& thumb = m_rcHit[kThumb];
    const UINT ts = m_uState[kThumb];
    const int cw = (m_rcSrcBody.right - m_rcSrcBody.left) / 4;
    const int capsH = m_rcSrcCaps.bottom - m_rcSrcCaps.top;
    const int half = capsH / 2;
    // The body reaches slightly under both caps, which are drawn afterwards and hide the joins.
    // With caps 17 high, scale 1 and length 40, the upper cap covers 0 to 8, the body 6 to 34 and
    // the lower cap 31 to 40.
    const int R = half - static_cast<int>(2 * Scale());
    const int L = static_cast<int>(m_fThumbLength);
    DrawRow(g, m_rcSrcBody, ts, RECT{thumb.left, thumb.top + R, thumb.left + cw, thumb.top + L - R});
    const int col = Column(ts) * cw;
    GdipDrawImageRectRectI(g, m_pImage, thumb.left, thumb.top, cw, half, col, m_rcSrcCaps.top, cw, half,
                           UnitPixel, nullptr, nullptr, nullptr);
    GdipDrawImageRectRectI(g, m_pImage, thumb.left, thumb.top + L - (capsH - half), cw, capsH - half, col,
                           m_rcSrcCaps.top + half, cw, capsH - half, UnitPixel, nullptr, nullptr, nullptr);
    if (m_bShowButtons) {
        const int gh = m_rcSrcGripper.bottom - m_rcSrcGripper.top;
        const int gy = static_cast<int>(thumb.top + (L - gh) * 0.5);
        GdipDrawImageRectRectI(g, m_pImage, thumb.left, gy, cw, gh, col, m_rcSrcGripper.top, cw, gh,
                               UnitPixel, nullptr, nullptr, nullptr);
    }
}

void CUIVScrollBar::Send(const UIEvent& cause, int code) {
    UIEvent e;
    e.Type = UIEVENT_SCROLL;
    e.pSender = this;
    e.dwTimestamp = cause.dwTimestamp;
    // The reported point is where the thumb was last grabbed, not the mouse position of the
    // causing event.
    e.ptMouse = m_ptGrab;
    e.wParam = static_cast<WPARAM>(code);
    if (m_pParent) m_pParent->HandleEvent(e);
}

void CUIVScrollBar::Step(Part part, const UIEvent& cause) {
    int code = 0;
    switch (part) {
        case kUpArrow:
            m_nPos -= m_nLine;
            code = UISCROLL_LINEUP;
            break;
        case kDownArrow:
            m_nPos += m_nLine;
            code = UISCROLL_LINEDOWN;
            break;
        case kPageUp:
            m_nPos -= m_nPage;
            code = UISCROLL_PAGEUP;
            break;
        case kPageDown:
            m_nPos += m_nPage;
            code = UISCROLL_PAGEDOWN;
            break;
        default:
            return;
    }
    Clamp();
    Invalidate();
    Send(cause, code);
}

void CUIVScrollBar::HandleEvent(UIEvent& event) {
    if (!dynamic_cast<CUIContainer*>(m_pParent)) return;
    // Hit rectangles follow the current rectangle and position.
    LayOutParts();
    const POINT pt = event.ptMouse;
    switch (event.Type) {
        case UIEVENT_BUTTONDOWN:
        case UIEVENT_DBLCLICK: {
            // The timer starts on any press, but its ticks step only arrows and page areas, so a
            // held thumb stays put. Arrows and page areas also step once right here, before the
            // first tick.
            SetTimer(kScrollRepeatTimerId, kScrollRepeatMs);
            if (PtInRect(&m_rcHit[kThumb], pt)) {
                m_uState[kThumb] |= UISTATE_PRESSED | UISTATE_PUSHED;
                Invalidate();
                m_ptGrab = pt;
                m_nThumbTopAtGrab = m_rcHit[kThumb].top;
                break;
            }
            for (Part part : {kUpArrow, kDownArrow, kPageUp, kPageDown}) {
                if (!PtInRect(&m_rcHit[part], pt)) continue;
                m_uState[part] |= UISTATE_PRESSED | UISTATE_PUSHED;
                Step(part, event);
                return;
            }
            break;
        }
        case UIEVENT_MOUSEMOVE: {
            if (m_uState[kThumb] & UISTATE_PRESSED) {
                const double H = m_rcItem.bottom - m_rcItem.top, a = m_nArrowHeight;
                const double travel = H - 2 * a - m_fThumbLength;
                if (travel > 0) {
                    // The inverse of Geometry: with 120 pixels of free track and 800 tenths of
                    // travel, an offset of 60 gives 400. Measuring from the thumb's top at grab
                    // time keeps it from jumping to the pointer.
                    double offset = m_nThumbTopAtGrab + (pt.y - m_ptGrab.y) - m_rcItem.top - a;
                    m_nPos = static_cast<int>(offset / travel * (m_nMax - m_nPage - m_nMin) + m_nMin);
                }
                Clamp();
                Invalidate();
                Send(event, UISCROLL_THUMB);
                return;
            }
            for (Part part : {kUpArrow, kDownArrow, kPageUp, kPageDown})
                if (m_uState[part] & UISTATE_PRESSED) {
                    CUIControl::HandleEvent(event);
                    return;
                }
            for (UINT& s : m_uState) s &= ~UISTATE_HOT;
            // Over the thumb both page areas turn hot too; over a page area the thumb does not.
            if (PtInRect(&m_rcHit[kThumb], pt)) {
                m_uState[kThumb] |= UISTATE_HOT;
                m_uState[kPageUp] |= UISTATE_HOT;
                m_uState[kPageDown] |= UISTATE_HOT;
            } else if (PtInRect(&m_rcHit[kUpArrow], pt)) {
                m_uState[kUpArrow] |= UISTATE_HOT;
            } else if (PtInRect(&m_rcHit[kDownArrow], pt)) {
                m_uState[kDownArrow] |= UISTATE_HOT;
            } else if (PtInRect(&m_rcHit[kPageUp], pt) || PtInRect(&m_rcHit[kPageDown], pt)) {
                m_uState[kPageUp] |= UISTATE_HOT;
                m_uState[kPageDown] |= UISTATE_HOT;
            }
            Invalidate();
            return;
        }
        case UIEVENT_BUTTONUP:
            for (UINT& s : m_uState) s &= ~(UISTATE_PRESSED | UISTATE_PUSHED);
            Clamp();
            KillTimer(kScrollRepeatTimerId);
            Invalidate();
            return;
        case UIEVENT_TIMER:
            // The pressed bit decides, not the pointer, so a held page area keeps paging until
            // release or a new range.
            for (Part part : {kUpArrow, kDownArrow, kPageUp, kPageDown})
                if (m_uState[part] & UISTATE_PRESSED) {
                    Step(part, event);
                    break;
                }
            return;
        case UIEVENT_SCROLLWHEEL:
            if (LOWORD(static_cast<DWORD>(event.wParam)) == 0) {
                m_nPos -= m_nLine;
                Clamp();
                Invalidate();
                Send(event, UISCROLL_LINEUP);
            } else {
                m_nPos += m_nLine;
                Clamp();
                Invalidate();
                Send(event, UISCROLL_LINEDOWN);
            }
            return;
        case UIEVENT_MOUSELEAVE:
            // Only the hot bits go, so a drag survives the pointer leaving the bar.
            for (UINT& s : m_uState) s &= ~UISTATE_HOT;
            Invalidate();
            return;
        default:
            break;
    }
    CUIControl::HandleEvent(event);
}
