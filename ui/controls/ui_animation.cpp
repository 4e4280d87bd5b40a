/*
 * Draws two timer-driven animations: CUIAnimation steps through a list of frames, and
 * CUIAnimationBar slides a segment along a track. In both, Play starts the control's timer,
 * HandleEvent moves the position on at a tick and invalidates, and Paint draws from that state.
 * Images arrive through SetImageInfo, and the end of a run that does not loop is announced with
 * UINOTIFY_ANIMATIONEND. The bar also keeps a bitmap of its own, scaled to the control's size at
 * the moment the image is set, so the control should have its rectangle by then.
 */
#include "ui/controls/ui_animation.h"

#include <algorithm>

#include "ui/core/ui_manager.h"
#include "ui/core/ui_render.h"

namespace {

// Zero and negative delays give the fallback, so the timer is not started with a useless period.
int DelayOrFallback(int ms) {
    return ms > 0 ? ms : kAnimationFallbackMs;
}

}  // namespace

// ---- CUIAnimation -----------------------------------------------------------------------

void CUIAnimation::ClearDrawn() {
    // Makes Paint treat the frames as new again; needed whenever the sequence starts over.
    for (Frame& f : m_frames) f.drawn = false;
}

// Restarts from the first frame even in the middle of a run. The first wait is the control's
// interval, not the delay stored in frame 0.
void CUIAnimation::Play() {
    if (m_frames.empty()) return;  // nothing to show: no timer either
    KillTimer(kAnimationTimerId);
    m_nCurrent = 0;
    ClearDrawn();
    m_bPlaying = true;
    SetTimer(kAnimationTimerId, DelayOrFallback(m_nInterval));
    Invalidate();
}

// Each tick stops the timer and sets it again with the delay of the frame just reached, so frames
// can last differently. A tick that arrives while the control is hidden or disabled returns before
// that, so the timer keeps running and the sequence resumes later.
void CUIAnimation::HandleEvent(UIEvent& event) {
    if (event.Type != UIEVENT_TIMER || !IsVisible() || !IsEnabled()) return;
    KillTimer(kAnimationTimerId);
    const int last = static_cast<int>(m_frames.size()) - 1;
    if (m_nCurrent < last) {
        ++m_nCurrent;
        // A frame with a delay of zero or less asks for no further tick.
        const int delay = m_frames[m_nCurrent].delayMs;
        // A run that does not loop ends on its last frame: no further tick is asked for.
        if (delay > 0 && (m_bLoop || m_nCurrent < last)) SetTimer(kAnimationTimerId, delay);
    }
    if (m_nCurrent >= last && !m_bLoop && m_bPlaying) {
        // Cleared before the notification, so the end is reported once per run and a listener may
        // call Play straight away.
        m_bPlaying = false;
        if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_ANIMATIONEND);
    }
    Invalidate();
    if (m_bLoop && m_nCurrent >= last) {
        KillTimer(kAnimationTimerId);
        m_nCurrent = 0;
        ClearDrawn();
        SetTimer(kAnimationTimerId, DelayOrFallback(m_nInterval));
    }
}

void CUIAnimation::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    if (n == u"loop") {
        // Only the exact lower-case "true" switches looping on; null counts as an empty string and
        // switches it off.
        m_bLoop = CStdString(value ? value : u"") == u"true";
    } else if (n == u"drawimagestyle") {
        m_nBackgroundMode = ParseImageDrawMode(value);
    } else if (n == u"interval") {
        m_nInterval = static_cast<int>(UIParseLong(value, nullptr));
    } else {
        CUIControl::SetAttribute(name, value);
    }
}

// Ignores the space offered and returns the size the control already has.
UISize CUIAnimation::MeasureSize(UISize) {
    return UISize(m_rcItem.GetWidth(), m_rcItem.GetHeight());
}

void CUIAnimation::Paint(HDC hdc, const RECT&) {
    UIClipRecord clip;
    UIRender::PushClip(hdc, m_rcItem, clip);
    const RECT& rc = m_rcItem;
    if (!m_bLoop)
        UIRender::DrawImageFrameOnDC(hdc, rc.left, rc.top, rc.right, rc.bottom, m_background, 0,
                                     m_nBackgroundMode);
    bool drewAny = false;
    const int count = static_cast<int>(m_frames.size());
    // Replacing the frames does not reset the current index, so it may lie beyond a shorter list.
    if (count > 0 && m_nCurrent <= count - 1) {
        // Goes through the frames up to the current one and draws those not yet drawn since the
        // last restart, later ones on top.
        for (int i = 0; i <= m_nCurrent; ++i) {
            Frame& f = m_frames[i];
            if (!f.image.pImage || f.drawn) continue;
            UIRender::DrawImageFrameOnDC(hdc, rc.left, rc.top, rc.right, rc.bottom, f.image, f.index,
                                         UIDRAW_LEFTMIDDLE);
            f.drawn = true;
            drewAny = true;
        }
    }
    // A looping animation repainted between two ticks has no new frame, so the current one is
    // drawn again.
    if (m_bLoop && !drewAny && count > 0) {
        const Frame& f = m_frames[m_nCurrent >= 0 && m_nCurrent < count ? m_nCurrent : 0];
        UIRender::DrawImageFrameOnDC(hdc, rc.left, rc.top, rc.right, rc.bottom, f.image, f.index,
                                     UIDRAW_LEFTMIDDLE);
    }
    UIRender::PopClip(clip);
}

bool CUIAnimation::SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) {
    CStdString p(part);
    if (p.CompareNoCase(u"background") == 0 || p.CompareNoCase(u"bg") == 0) {
        m_background = info;
        // A new background resets the draw mode, so a "drawimagestyle" has to be set after it.
        m_nBackgroundMode = UIDRAW_STYLEBOX;
        Invalidate();
    } else if (p.CompareNoCase(u"animate") == 0) {
        SetFramesFromImage(info);
    }
    return false;
}

void CUIAnimation::SetFramesFromImage(const UIImageDrawInfo& image) {
    m_frames.clear();
    // The frames share one image and differ by index. Each copies the present interval as its
    // delay, so a later change of the interval does not reach them.
    for (int i = 0; i < image.nFrameCount; ++i) m_frames.push_back(Frame{image, i, m_nInterval, false});
}

// ---- CUIAnimationBar --------------------------------------------------------------------

CUIAnimationBar::~CUIAnimationBar() {
    FreePrepared();
}

// Disposes only the scaled copy; the image passed to SetImage is left alone.
void CUIAnimationBar::FreePrepared() {
    if (m_prepared.pImage) GdipDisposeImage(m_prepared.pImage);
    m_prepared = UIImageDrawInfo();
}

// Unlike CUIAnimation, it continues from the present position, and its timer repeats without being
// set again at each tick.
void CUIAnimationBar::Play() {
    m_bPlaying = true;
    KillTimer(kAnimationTimerId);
    SetTimer(kAnimationTimerId, m_nInterval);
    Invalidate();
}

void CUIAnimationBar::Stop() {
    // Keeps a second call from sending another end notification.
    if (!m_bPlaying) return;
    if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_ANIMATIONEND);
    m_bPlaying = false;
    KillTimer(kAnimationTimerId);
}

void CUIAnimationBar::SetInterval(int ms) {
    m_nInterval = ms < 1 ? kAnimationFallbackMs : ms;
    // A running timer is restarted, so the new period applies at once.
    if (m_bPlaying) {
        KillTimer(kAnimationTimerId);
        SetTimer(kAnimationTimerId, m_nInterval);
    }
}

void CUIAnimationBar::SetPos(int pos) {
    // Held within the range: with 0 to 100, a position of 150 becomes 100.
    m_nPos = std::min(std::max(pos, m_nMin), m_nMax);
    Invalidate();
}

void CUIAnimationBar::HandleEvent(UIEvent& event) {
    if (event.Type != UIEVENT_TIMER || !IsVisible() || !IsEnabled()) return;
    ++m_nPos;
    if (m_nPos >= m_nMax) {
        if (m_bLoop)
            m_nPos = 0;
        else
            Stop();
    }
    Invalidate();
}

void CUIAnimationBar::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    CStdString v(value ? value : u"");
    if (n == u"loop") {
        m_bLoop = v == u"true";
    } else if (n == u"showifpause") {
        m_bShowIfPaused = v == u"true";
        Invalidate();
    } else if (n == u"drawimagestyle") {
        m_nDrawMode = ParseImageDrawMode(v);
    } else if (n == u"animationpos") {
        SetPos(static_cast<int>(UIParseLong(v, nullptr)));
    } else if (n == u"range") {
        UISize r = ParseScaledSize(v);
        m_nMin = r.cx;
        m_nMax = r.cy;
        Invalidate();
    } else if (n == u"slider") {
        UISize s = ParseScaledSize(v);
        m_nSegment = s.cx;
        m_nSecondSlider = s.cy;
        Invalidate();
    } else if (n == u"interval") {
        SetInterval(static_cast<int>(UIParseLong(v, nullptr)));
    } else {
        CUIControl::SetAttribute(name, value);
    }
}

UISize CUIAnimationBar::MeasureSize(UISize) {
    return UISize(m_rcItem.GetWidth(), m_rcItem.GetHeight());
}

// The three part names set the same image: its frame 0 is the track and frame 1 the moving
// segment.
bool CUIAnimationBar::SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) {
    CStdString p(part);
    if (p.CompareNoCase(u"background") == 0 || p.CompareNoCase(u"bg") == 0 ||
        p.CompareNoCase(u"animate") == 0)
        SetImage(info, UIDRAW_STYLEBOX);
    return false;
}

void CUIAnimationBar::SetImage(const UIImageDrawInfo& image, int drawMode) {
    m_image = image;
    m_nDrawMode = drawMode;
    PrepareImage();
    Invalidate();
}

// Redraws the frames at the control's size ahead of time, so Paint need not scale them. On each
// early return after the reset no copy exists, and Paint uses the original image.
void CUIAnimationBar::PrepareImage() {
    if (!m_image.pImage) return;
    FreePrepared();
    m_prepared = m_image;
    // The copied pointer belongs to the caller's image; clearing it ensures that FreePrepared
    // disposes only a bitmap made here.
    m_prepared.pImage = nullptr;
    const int frames = m_image.nFrameCount;
    if (frames < 1) return;
    UINT iw = 0, ih = 0;
    GdipGetImageWidth(m_image.pImage, &iw);
    GdipGetImageHeight(m_image.pImage, &ih);
    // Rounded up: 4 frames need one row, 5 need two.
    const int rows = (frames + 3) / 4;
    // Up to four frames lie side by side; beyond that there are four to a row. Six frames in a
    // 400x60 image are 100x30 each.
    const UISize frame = frames < 5 ? UISize(static_cast<int>(iw) / frames, static_cast<int>(ih))
                                    : UISize(static_cast<int>(iw) / 4, static_cast<int>(ih) / rows);
    const int W = m_rcItem.GetWidth(), H = m_rcItem.GetHeight();
    if ((frame.cx == W && frame.cy == H) || W <= 0 || H <= 0) return;
    // One cell of the control's size per frame, four to a row.
    const int bw = std::min(frames, 4) * W, bh = rows * H;
    GpBitmap* bmp = nullptr;
    if (GdipCreateBitmapFromScan0(bw, bh, 0, PixelFormat32bppPARGB, nullptr, &bmp) != Ok || !bmp) return;
    GpGraphics* g = nullptr;
    if (GdipGetImageGraphicsContext(bmp, &g) != Ok || !g) {
        GdipDisposeImage(bmp);
        return;
    }
    GdipGraphicsClear(g, 0);
    for (int i = 0; i < frames; ++i) {
        // Frame 5 goes to the second cell of the second row, at (W, H).
        const int x = (i % 4) * W, y = (i / 4) * H;
        UIRender::DrawImageFrame(g, x, y, x + W, y + H, m_image, i, UIDRAW_STYLEBOX);
    }
    GdipDeleteGraphics(g);
    // From here m_prepared owns the bitmap. The source rectangle copied from the original is
    // replaced, since it does not fit the new layout.
    m_prepared.pImage = bmp;
    m_prepared.nSrcLeft = m_prepared.nSrcTop = 0;
    m_prepared.nSrcRight = bw;
    m_prepared.nSrcBottom = bh;
    m_prepared.nFramesPerRow = 4;
}

// Gives the segment in one piece, or in two when it runs past the right end. With a width of 200,
// a range of 0 to 100, position 90 and segment 20, it covers 180 to 220, which becomes 180 to 200
// and 0 to 20.
std::vector<UIRect> CUIAnimationBar::SegmentRects() const {
    std::vector<UIRect> out;
    // Equal bounds give no segment, which also keeps the division below from having a zero
    // divisor.
    if (static_cast<unsigned>(m_nMin) >= static_cast<unsigned>(m_nMax)) return out;
    const long long W = m_rcItem.GetWidth();
    const double range = static_cast<double>(m_nMax - m_nMin);
    const long long start = std::min<long long>(W, static_cast<long long>(W * m_nPos / range + 0.5));
    const long long end = static_cast<long long>(W * (m_nPos + m_nSegment) / range + 0.5);
    const LONG L = m_rcItem.left, T = m_rcItem.top, B = m_rcItem.bottom;
    auto add = [&](long long l, long long r) {
        // Drops empty pieces, such as the first one when the position is at the very end.
        if (r > l) out.push_back(UIRect(static_cast<LONG>(l), T, static_cast<LONG>(r), B));
    };
    if (end <= W) {
        add(L + start, L + end);
    } else {
        add(L + start, m_rcItem.right);
        add(L, L + std::min(end - W, W));
    }
    return out;
}

void CUIAnimationBar::Paint(HDC hdc, const RECT&) {
    const UIImageDrawInfo& img = m_prepared.pImage ? m_prepared : m_image;
    const RECT& rc = m_rcItem;
    if (img.pImage && img.nFrameCount > 0)
        UIRender::DrawImageFrameOnDC(hdc, rc.left, rc.top, rc.right, rc.bottom, img, 0, UIDRAW_STYLEBOX);
    // A paused bar shows only its track unless "showifpause" is set.
    if (!img.pImage || !(m_bPlaying || m_bShowIfPaused)) return;
    const int frameWidth = img.GetFrameSize().cx;
    for (const UIRect& part : SegmentRects()) {
        // A frame narrower than the piece is stretched over it; otherwise the piece is cut from
        // the frame.
        if (frameWidth < part.GetWidth()) {
            UIRender::DrawImageFrameOnDC(hdc, part.left, part.top, part.right, part.bottom, img, 1,
                                         UIDRAW_STYLEBOX);
        } else {
            // The segment cut from the frame, closed by the frame's right cap.
            const int cap = std::min<int>(img.nStyleRight, part.GetWidth());
            // With a piece 40 wide and a right border of 6, 34 pixels come from the frame's left
            // side and 6 from its right end. The cap is limited to the piece's width, so this part
            // cannot become negative.
            UIRender::DrawImageFrameOnDC(hdc, part.left, part.top, part.right - cap, part.bottom, img, 1,
                                         UIDRAW_LEFTTOP);
            UIRender::DrawImageFrameOnDC(hdc, part.right - cap, part.top, part.right, part.bottom, img, 1,
                                         UIDRAW_RIGHTTOP);
        }
    }
}
