// CUIImage shows one picture in its rectangle: fitted (never enlarged, aspect kept, centred),
// at an offset in its natural size, rotating about a centre on a timer, clipped to an ellipse
// with a white ring, or stretched with fixed five-pixel borders. CUIPhotoSet shows up to a
// given number of pictures as a stack of offset squares, the first on top.
//
// Invariants:
// - The picture is never owned: it belongs to the skin resources or to the window that set
//   it, and the control never frees it. A photo set owns only its cached bitmap.
// - The rotation angle stays within one turn (-359..359 degrees); stopping the rotation
//   keeps the last angle.
// - The fitted rectangle always follows the control's current rectangle.
#pragma once

#include <vector>

#include "platform/gdiplus/gdiplus.h"
#include "ui/core/ui_control.h"
#include "ui/core/ui_resource.h"

// The timer that advances a rotating image, and the one after which an image repaints once.
inline constexpr UINT kImageRotationTimerId = 2007;
inline constexpr UINT kImageRefreshTimerId = 2006;
// The fixed border of the stretched (tiled) nine-grid, in image and screen pixels.
inline constexpr int kImageTiledBorder = 5;

// Where a picture of (imageWidth x imageHeight) goes in a control rectangle: a picture larger
// than the rectangle in either direction shrinks keeping its aspect ratio; the result is
// centred, and a side that does not fit spans the control's side.
UIRect UIImageFitRect(const RECT& control, int imageWidth, int imageHeight);

class CUIImage : public CUIControl {
public:
    CUIImage() = default;

    void SetPos(const RECT& rc) override;
    UINT GetControlFlags() const override { return 0; }
    void HandleEvent(UIEvent& event) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    const WCHAR* GetClassName() const override { return u"ImageUI"; }
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
    bool SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) override;

    // Null is allowed (nothing is drawn); the picture is not taken over.
    void SetImage(GpBitmap* image);
    GpBitmap* GetImage() const { return m_pImage; }
    // The picture's pixel size; false (and 0, 0) without a picture.
    bool GetImageSize(int& width, int& height) const;
    void SetOffsetX(float x);
    void SetOffsetY(float y);
    void SetRotation(int intervalMs, int angleStep, int centerX, int centerY);
    void SetRotating(bool rotating);
    bool IsRotating() const { return m_bRotating; }
    int GetAngle() const { return m_nAngle; }
    void SetEllipse(bool ellipse) { m_bEllipse = ellipse; }
    void SetTiled(bool tiled) { m_bTiled = tiled; }
    void SetDrawImageStyle(int style) { m_nDrawImageStyle = style; }
    void SetSendDropDownEvent(bool send) { m_bSendDropDownEvent = send; }
    // The rectangle the picture is drawn into when neither stretched nor offset.
    UIRect GetDestRect() const { return m_rcDest; }
    // The rectangle the next paint draws the picture into.
    UIRect GetDrawRect() const;

protected:
    bool m_bRotating = false;
    GpBitmap* m_pImage = nullptr;  // not owned
    int m_nDrawImageStyle = UIDRAW_STYLEBOX;
    UIRect m_rcDest;
    int m_nInterval = 0;
    int m_nAngle = 0;
    int m_nAngleStep = 0;
    int m_nCenterX = 0;
    int m_nCenterY = 0;
    bool m_bEllipse = false;
    bool m_bTiled = false;
    UINT m_uPressState = 0;
    bool m_bSendDropDownEvent = false;
    double m_fOffsetX = 0.0;
    double m_fOffsetY = 0.0;

private:
    void UpdateDestRect();
    void PaintRotated(GpGraphics* g, const UIRect& rc);
    void PaintEllipse(GpGraphics* g, const UIRect& rc);
};

class CUIPhotoSet : public CUIImage {
public:
    CUIPhotoSet() = default;
    ~CUIPhotoSet() override;

    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    const WCHAR* GetClassName() const override { return u"PhotoSetUI"; }
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
    bool SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) override;

    void SetOffset(int x, int y);
    void SetMaxCount(int count) { m_nMaxCount = count; }
    void SetSize(int width, int height);
    int GetPhotoCount() const { return static_cast<int>(m_aPhotos.size()); }
    // The rectangle of photo `index`, relative to the control; false when the index is out of
    // range, has no picture or its picture cannot be drawn.
    bool GetPhotoRect(int index, UIRect& out) const;

private:
    std::vector<UIImageDrawInfo> m_aPhotos;
    GpBitmap* m_pCache = nullptr;  // owned
    int m_nOffsetX = 0;
    int m_nOffsetY = 0;
    int m_nMaxCount = 1;
    int m_nWidth = 0;
    int m_nHeight = 0;
};
