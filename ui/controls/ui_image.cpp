/*
 * Draws a GDI+ bitmap inside a control, and in CUIPhotoSet a stack of overlapping pictures. In
 * CUIImage, SetPos and SetImage both recompute the fitted rectangle, GetDrawRect chooses between
 * it, the offset position and the whole control, and Paint picks one drawing mode for the result.
 * Rotation is driven by a timer: SetRotating starts it, HandleEvent advances the angle and
 * invalidates, and Paint draws at the new angle. CUIPhotoSet collects pictures through
 * SetImageInfo and composes them in an off-screen bitmap before that is drawn to the window.
 */
#include "ui/controls/ui_image.h"

#include "ui/core/ui_dpi.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_render.h"

namespace {

constexpr int kFullTurn = 360;
// The white ring around an elliptic picture.
constexpr ARGB kRingColor = 0xFFFFFFFF;
constexpr REAL kRingWidth = 2.0f;

bool IsTrue(const WCHAR* value) {
    return value && CStdString(value) == u"true";
}

// On failure, which includes a null image, width and height are left as they were, so callers set
// them to 0 beforehand.
bool ImageSize(GpBitmap* image, int& width, int& height) {
    UINT w = 0, h = 0;
    if (!image || GdipGetImageWidth(image, &w) != Ok || GdipGetImageHeight(image, &h) != Ok) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

bool Drawable(GpBitmap* image) {
    int w = 0, h = 0;
    return ImageSize(image, w, h) && w > 0 && h > 0;
}

void HighQuality(GpGraphics* g) {
    GdipSetCompositingMode(g, CompositingModeSourceOver);
    GdipSetCompositingQuality(g, CompositingQualityHighQuality);
    GdipSetSmoothingMode(g, SmoothingModeHighQuality);
    GdipSetInterpolationMode(g, InterpolationModeHighQualityBicubic);
    GdipSetPixelOffsetMode(g, PixelOffsetModeHighQuality);
}

// Stretches the whole picture over rc without keeping its proportions; a caller that wants them
// kept passes a rectangle of the right shape.
void DrawWhole(GpGraphics* g, GpBitmap* image, const RECT& rc) {
    int w = 0, h = 0;
    if (!ImageSize(image, w, h)) return;
    GdipDrawImageRectRectI(g, image, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, 0, 0, w, h,
                           UnitPixel, nullptr, nullptr, nullptr);
}

// A GDI+ graphics on a DC, clipped to a rectangle, for one paint.
class ClippedGraphics {
public:
    // If the DC is null or GDI+ refuses it, g_ stays null; get() then returns null and the user
    // has to test for it.
    ClippedGraphics(HDC hdc, const RECT& clip) {
        if (hdc && GdipCreateFromHDC(hdc, &g_) == Ok)
            GdipSetClipRectI(g_, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top,
                             CombineModeIntersect);
    }
    ~ClippedGraphics() {
        if (g_) GdipDeleteGraphics(g_);
    }
    ClippedGraphics(const ClippedGraphics&) = delete;
    ClippedGraphics& operator=(const ClippedGraphics&) = delete;
    GpGraphics* get() const { return g_; }

private:
    GpGraphics* g_ = nullptr;
};

}  // namespace

// Centres the picture in the control and shrinks it in proportion when it is too large, but never
// enlarges it. A 50 x 50 picture in a 100 x 100 control at the origin keeps its size and gets (25,
// 25, 75, 75).
UIRect UIImageFitRect(const RECT& control, int imageWidth, int imageHeight) {
    const int cw = control.right - control.left, ch = control.bottom - control.top;
    int w = imageWidth, h = imageHeight;
    if ((cw < w || ch < h) && w > 0 && h > 0) {
        const double ratio = static_cast<double>(w) / h;
        // The control is wider in shape than the picture, so the height is the limit: 100 x 100 in
        // a 200 x 50 control becomes 50 x 50. Otherwise the width is: 200 x 100 in a 100 x 100
        // control becomes 100 x 50.
        if (cw > ratio * ch) {
            w = static_cast<int>(ratio * ch);
            h = ch;
        } else {
            w = cw;
            h = static_cast<int>(cw / ratio);
        }
    }
    UIRect dest;
    const int x = control.left + (cw - w) / 2;
    // A shrunk picture passes this test. One with a zero side is not shrunk above and can fail it:
    // 200 x 0 in a control 100 wide gives -50 from the left edge and is then given the control's
    // width.
    if (x >= control.left) {
        dest.left = x;
        dest.right = x + w;
    } else {
        dest.left = control.left;
        dest.right = control.left + cw;
    }
    const int y = control.top + (ch - h) / 2;
    dest.top = std::max<LONG>(y, control.top);
    dest.bottom = dest.top + (y < control.top ? ch : h);
    return dest;
}

// ---- CUIImage ----------------------------------------------------------------------------

void CUIImage::SetPos(const RECT& rc) {
    CUIControl::SetPos(rc);
    // A picture set before the control was placed (a skin image, a layout) follows it.
    UpdateDestRect();
}

void CUIImage::UpdateDestRect() {
    int w = 0, h = 0;
    // Without a readable picture the old rectangle stays, which does no harm for a null image
    // because Paint returns before using it.
    if (ImageSize(m_pImage, w, h)) m_rcDest = UIImageFitRect(m_rcItem, w, h);
}

void CUIImage::SetImage(GpBitmap* image) {
    // The control keeps the bare pointer, and the earlier bitmap is not disposed here. The new one
    // has to stay valid while the control can still paint it.
    m_pImage = image;
    UpdateDestRect();
    Invalidate();
}

bool CUIImage::GetImageSize(int& width, int& height) const {
    width = height = 0;
    return ImageSize(m_pImage, width, height);
}

// An offset takes the place of the centred, fitted position as soon as either axis is above zero;
// see GetDrawRect.
void CUIImage::SetOffsetX(float x) {
    m_fOffsetX = x;
    Invalidate();
}

void CUIImage::SetOffsetY(float y) {
    m_fOffsetY = y;
    Invalidate();
}

// Stores the values without touching a running timer: a new interval applies from the next
// SetRotating(true), a new angle step from the next tick. The centre is measured from the top left
// corner of the drawn rectangle.
void CUIImage::SetRotation(int intervalMs, int angleStep, int centerX, int centerY) {
    m_nInterval = intervalMs;
    m_nAngleStep = angleStep;
    m_nCenterX = centerX;
    m_nCenterY = centerY;
}

void CUIImage::SetRotating(bool rotating) {
    m_bRotating = rotating;
    // Stopping first makes a repeated call restart the timer with the current interval. The angle
    // is kept, so a later start goes on from where the picture stopped.
    KillTimer(kImageRotationTimerId);
    // A negative interval is raised to 0 before the cast, which would otherwise turn it into a
    // huge unsigned number.
    if (rotating) SetTimer(kImageRotationTimerId, static_cast<UINT>(std::max(0, m_nInterval)));
    Invalidate();
}

bool CUIImage::SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) {
    if (CStdString(part).CompareNoCase(u"image") == 0) SetImage(info.pImage);
    return false;
}

UISize CUIImage::MeasureSize(UISize) {
    // The answer is the size the control already has; neither the offered space nor the picture's
    // size plays a part.
    return UISize(m_rcItem.GetWidth(), m_rcItem.GetHeight());
}

// The names handled here write the fields directly and do not invalidate, unlike the setters.
// Names not listed go on to CUIControl.
void CUIImage::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    if (n == u"ellipse") {
        m_bEllipse = IsTrue(value);
    } else if (n == u"tiled") {
        m_bTiled = IsTrue(value);
    } else if (n == u"interval") {
        m_nInterval = static_cast<int>(UIParseLong(value, nullptr));
    } else if (n == u"angel") {
        m_nAngleStep = static_cast<int>(UIParseLong(value, nullptr));
    } else if (n == u"imagecenter") {
        UISize c = ParseScaledSize(value);
        m_nCenterX = c.cx;
        m_nCenterY = c.cy;
    } else if (n == u"drawimagestyle") {
        m_nDrawImageStyle = ParseImageDrawMode(value);
    } else {
        CUIControl::SetAttribute(name, value);
    }
}

void CUIImage::HandleEvent(UIEvent& event) {
    // This also drops timer events, so while the control is hidden or disabled the picture stands
    // still although the timer goes on running.
    if (!IsVisible() || !IsEnabled()) return;
    switch (event.Type) {
        case UIEVENT_BUTTONDOWN:
            m_uPressState = UISTATE_PRESSED | UISTATE_PUSHED;
            Invalidate();
            break;
        case UIEVENT_BUTTONUP:
            // A release counts only after a press that this control received. The state is cleared
            // before the notification, so the host's handler finds the control released.
            if (m_uPressState & UISTATE_PRESSED) {
                m_uPressState = 0;
                Invalidate();
                if (m_bSendDropDownEvent && m_pManager) m_pManager->SendNotification(this, UINOTIFY_PRESSED);
            }
            break;
        case UIEVENT_TIMER:
            if (event.wParam == kImageRefreshTimerId) {
                // The refresh timer works as a one-shot: it stops itself and asks for a single
                // repaint.
                KillTimer(kImageRefreshTimerId);
                Invalidate();
            } else if (event.wParam == kImageRotationTimerId) {
                // Keeps the angle below a full turn: 350 with a step of 20 gives 10. With a
                // negative step the remainder is negative too, down to -359, which the rotation
                // accepts.
                m_nAngle = (m_nAngle + m_nAngleStep) % kFullTurn;
                Invalidate();
            }
            break;
        default:
            break;
    }
}

UIRect CUIImage::GetDrawRect() const {
    // Tiling takes precedence over an offset, and an offset over the fitted rectangle.
    if (m_bTiled) return m_rcItem;
    // One positive axis is enough for both to apply. With offsets 10 and 0, a 40 x 30 picture in a
    // control at (100, 50) lands on (110, 50, 150, 80), unscaled; what reaches beyond the control
    // is cut by the clip in Paint.
    if (m_fOffsetX > 0.0 || m_fOffsetY > 0.0) {
        int w = 0, h = 0;
        ImageSize(m_pImage, w, h);
        const int x = m_rcItem.left + static_cast<int>(m_fOffsetX),
                  y = m_rcItem.top + static_cast<int>(m_fOffsetY);
        return UIRect(x, y, x + w, y + h);
    }
    return m_rcDest;
}

void CUIImage::PaintRotated(GpGraphics* g, const UIRect& rc) {
    GdipSetSmoothingMode(g, SmoothingModeHighQuality);
    GdipSetInterpolationMode(g, InterpolationModeBilinear);
    GdipSetPixelOffsetMode(g, PixelOffsetModeHighQuality);
    const REAL cx = static_cast<REAL>(rc.left + m_nCenterX), cy = static_cast<REAL>(rc.top + m_nCenterY);
    // With prepended transforms the last call acts first on a point: it is moved so that the
    // centre lies at the origin, turned, and moved back. In another order the picture would circle
    // around the DC's origin. The transform stays on g, which lives for one paint.
    GdipTranslateWorldTransform(g, cx, cy, MatrixOrderPrepend);
    GdipRotateWorldTransform(g, static_cast<REAL>(m_nAngle), MatrixOrderPrepend);
    GdipTranslateWorldTransform(g, -cx, -cy, MatrixOrderPrepend);
    DrawWhole(g, m_pImage, rc);
}

void CUIImage::PaintEllipse(GpGraphics* g, const UIRect& rc) {
    const int w = rc.GetWidth(), h = rc.GetHeight();
    if (w <= 0 || h <= 0) return;
    HighQuality(g);
    // The picture at the size of the ellipse, so the brush paints it unscaled.
    GpBitmap* scaled = nullptr;
    if (GdipCreateBitmapFromScan0(w, h, 0, PixelFormat32bppARGB, nullptr, &scaled) != Ok) return;
    GpGraphics* sg = nullptr;
    if (GdipGetImageGraphicsContext(scaled, &sg) == Ok) {
        HighQuality(sg);
        DrawWhole(sg, m_pImage, RECT{0, 0, w, h});
        GdipDeleteGraphics(sg);
    }
    GpTexture* brush = nullptr;
    if (GdipCreateTexture(scaled, WrapModeClamp, &brush) == Ok) {
        // A texture starts at the origin of the graphics, not at the shape being filled. Without
        // this shift an ellipse at (100, 50) would show the wrong part of the picture, or the
        // clamped area outside it.
        GdipTranslateTextureTransform(brush, static_cast<REAL>(rc.left), static_cast<REAL>(rc.top),
                                      MatrixOrderAppend);
        GdipFillEllipseI(g, brush, rc.left, rc.top, w, h);
        GdipDeleteBrush(brush);
    }
    GpPen* ring = nullptr;
    // The pen is centred on the outline, so half of the ring's width lies outside the ellipse; the
    // clip cuts that half off where the ellipse touches the control's edge.
    if (GdipCreatePen1(kRingColor, kRingWidth, UnitPixel, &ring) == Ok) {
        GdipDrawEllipse(g, ring, static_cast<REAL>(rc.left), static_cast<REAL>(rc.top), static_cast<REAL>(w),
                        static_cast<REAL>(h));
        GdipDeletePen(ring);
    }
    GdipDisposeImage(scaled);
}

void CUIImage::Paint(HDC hdc, const RECT& rcPaint) {
    RECT visible{};
    // The intersection is just a test for whether there is anything to paint; drawing is clipped
    // to the whole control. Returning here is fine because no clip has been pushed yet.
    if (!m_pImage || !IntersectRect(&visible, &rcPaint, &m_rcItem)) return;
    UIClipRecord clip;
    UIRender::PushClip(hdc, m_rcItem, clip);
    {
        // The inner block ends the life of the GDI+ graphics before PopClip restores the DC's
        // clip, so GDI+ is finished with the DC by then.
        ClippedGraphics g(hdc, m_rcItem);
        const UIRect rc = GetDrawRect();
        if (g.get() && rc.GetWidth() > 0 && rc.GetHeight() > 0) {
            int w = 0, h = 0;
            ImageSize(m_pImage, w, h);
            // The first mode that applies wins: a rotating picture is drawn without the ellipse or
            // the style box. A tiled picture without the box style falls to the last branch and is
            // stretched over the control.
            if (m_bRotating) {
                PaintRotated(g.get(), rc);
            } else if (m_bEllipse) {
                PaintEllipse(g.get(), rc);
            } else if (m_bTiled && m_nDrawImageStyle == UIDRAW_STYLEBOX) {
                UIRender::DrawStyleBox(g.get(), rc.left, rc.top, rc.right, rc.bottom, 0, 0, w, h, m_pImage,
                                       false, kImageTiledBorder, kImageTiledBorder, kImageTiledBorder,
                                       kImageTiledBorder, 1.0f);
            } else {
                GdipSetInterpolationMode(g.get(), InterpolationModeHighQualityBicubic);
                GdipSetPixelOffsetMode(g.get(), PixelOffsetModeHighQuality);
                DrawWhole(g.get(), m_pImage, rc);
            }
        }
    }
    UIRender::PopClip(clip);
}

// ---- CUIPhotoSet -------------------------------------------------------------------------

CUIPhotoSet::~CUIPhotoSet() {
    // The composed bitmap is the one thing the set disposes; the bitmaps of the added photos are
    // left alone.
    if (m_pCache) GdipDisposeImage(m_pCache);
}

void CUIPhotoSet::SetOffset(int x, int y) {
    m_nOffsetX = x;
    m_nOffsetY = y;
    Invalidate();
}

void CUIPhotoSet::SetSize(int width, int height) {
    m_nWidth = width;
    m_nHeight = height;
    Invalidate();
}

void CUIPhotoSet::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    if (n == u"offset") {
        UISize o = ParseScaledSize(value);
        SetOffset(o.cx, o.cy);
    } else if (n == u"size") {
        UISize s = ParseScaledSize(value);
        SetSize(s.cx, s.cy);
    } else if (n == u"maxcount") {
        m_nMaxCount = static_cast<int>(UIParseLong(value, nullptr));
    } else {
        CUIImage::SetAttribute(name, value);
    }
}

bool CUIPhotoSet::SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) {
    if (CStdString(part).CompareNoCase(u"image") != 0) return false;
    // Once the maximum is reached further pictures are ignored, so the earliest ones stay. The
    // list keeps a copy of the info with its bitmap pointer, and that bitmap has to outlive the
    // painting.
    if (static_cast<int>(m_aPhotos.size()) >= m_nMaxCount) return false;
    m_aPhotos.push_back(info);
    Invalidate();
    return false;
}

UISize CUIPhotoSet::MeasureSize(UISize) {
    return UISize(m_nWidth, m_nHeight);
}

// Gives a photo's place relative to the set's own corner, or false for an index out of range or a
// bitmap that cannot be drawn.
bool CUIPhotoSet::GetPhotoRect(int index, UIRect& out) const {
    const int n = m_nMaxCount;
    if (index < 0 || index >= n || index >= static_cast<int>(m_aPhotos.size())) return false;
    if (!Drawable(m_aPhotos[index].pImage)) return false;
    // Steps are counted from the maximum, not from the photos present, so adding one does not move
    // the others. With a maximum of 3, offset (10, 10) and size 100 x 80, photo 0 gets (0, 0, 80,
    // 60), photo 1 (10, 10, 90, 70) and photo 2 (20, 20, 100, 80).
    const int under = n - 1 - index;
    out = UIRect(index * m_nOffsetX, index * m_nOffsetY, m_nWidth - under * m_nOffsetX,
                 m_nHeight - under * m_nOffsetY);
    return true;
}

void CUIPhotoSet::Paint(HDC hdc, const RECT& rcPaint) {
    RECT visible{};
    if (!IntersectRect(&visible, &rcPaint, &m_rcItem)) return;
    const int w = m_rcItem.GetWidth(), h = m_rcItem.GetHeight();
    // The off-screen bitmap is made at the first paint and then reused. If that fails the pointer
    // is reset to null, so the next paint tries again.
    if (!m_pCache) {
        if (w <= 0 || h <= 0 ||
            GdipCreateBitmapFromScan0(w, h, 0, PixelFormat32bppPARGB, nullptr, &m_pCache) != Ok) {
            m_pCache = nullptr;
            return;
        }
    }
    GpGraphics* g = nullptr;
    if (GdipGetImageGraphicsContext(m_pCache, &g) != Ok) return;
    // The bitmap still holds the previous paint, so it is cleared to full transparency before the
    // photos are drawn again.
    GdipGraphicsClear(g, 0);
    // Goes from the highest index down, so photo 0 is drawn last and lies on top. Places without a
    // drawable photo are skipped.
    for (int i = m_nMaxCount - 1; i >= 0; --i) {
        UIRect rc;
        if (!GetPhotoRect(i, rc)) continue;
        UIRender::DrawImageFrame(g, rc.left, rc.top, rc.right, rc.bottom, m_aPhotos[i], 0, UIDRAW_SQUARE);
    }
    GdipDeleteGraphics(g);
    int cw = 0, ch = 0;
    // The source rectangle is read back from the bitmap, so it covers exactly what was composed.
    ImageSize(m_pCache, cw, ch);
    UIImageDrawInfo cache;
    cache.pImage = m_pCache;
    cache.nSrcRight = cw;
    cache.nSrcBottom = ch;
    cache.nFrameCount = 1;
    UIRender::DrawImageFrameOnDC(hdc, m_rcItem.left, m_rcItem.top, m_rcItem.right, m_rcItem.bottom, cache, 0,
                                 UIDRAW_LEFTTOP);
}
