// Helpers the renderer's files share.
#pragma once

#include <algorithm>

#include "platform/gdiplus/gdiplus.h"
#include "ui/core/ui_dpi.h"

namespace uirender {

inline float Scale() {
    return CUIDpiScale::GetInstance().GetScale();
}

// COLORREF keeps red in the low byte and ARGB keeps blue there, so the channels are reassembled:
// alpha 255 with RGB(255, 128, 0) gives 0xFFFF8000.
inline ARGB ToArgb(int alpha, COLORREF c) {
    alpha = std::clamp(alpha, 0, 255);
    return (static_cast<ARGB>(alpha) << 24) | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

// The clip for drawing: the destination less the excluded rectangles.
inline void ClipTo(GpGraphics* g, const RECT& dest, const RECT* excluded, int count) {
    // Replaces the clip left by an earlier draw.
    GdipSetClipRectI(g, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top,
                     CombineModeReplace);
    for (int i = 0; excluded && i < count; ++i) {
        RECT cut{};
        // Xor removes a part inside the clip but would add one outside it, so each rectangle is
        // first cut to the destination.
        if (IntersectRect(&cut, &excluded[i], &dest))
            GdipSetClipRectI(g, cut.left, cut.top, cut.right - cut.left, cut.bottom - cut.top,
                             CombineModeXor);
    }
}

// Interpolation is left to the callers.
inline void PlainQuality(GpGraphics* g) {
    GdipSetCompositingMode(g, CompositingModeSourceOver);
    GdipSetCompositingQuality(g, CompositingQualityHighSpeed);
    GdipSetSmoothingMode(g, SmoothingModeNone);
    GdipSetPixelOffsetMode(g, PixelOffsetModeHalf);
}

// A GDI+ graphics on a DC for the length of one call.
class DcGraphics {
public:
    // A null DC or a failed creation leaves g_ null, so get() needs a check.
    explicit DcGraphics(HDC hdc) {
        if (hdc) GdipCreateFromHDC(hdc, &g_);
    }
    ~DcGraphics() {
        if (g_) GdipDeleteGraphics(g_);
    }
    // A copy would delete the same graphics twice.
    DcGraphics(const DcGraphics&) = delete;
    DcGraphics& operator=(const DcGraphics&) = delete;
    GpGraphics* get() const { return g_; }

private:
    GpGraphics* g_ = nullptr;
};

}  // namespace uirender
