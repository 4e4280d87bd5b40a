// UIRender: the drawing functions every control paints through. They paint into a given DC
// or GDI+ graphics and keep no state: clips, fills and lines, the framework's markup text
// with link rectangles, text with a skin font (GDI or GDI+, with glow and shadow), image
// frames in the eighteen draw modes, nine-grids, two-frame progress bars, icons and PNG
// resources.
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/modules/modules.h"
#include "ui/core/ui_base.h"
#include "ui/core/ui_resource.h"

class CUIManager;

// No background fill (RGB 1, 1, 1), and its colour-table index.
inline constexpr COLORREF kUIColorNone = 0x010101;
inline constexpr int kUIColorIndexNone = 65;
// Draw modes chosen in code (no keyword).
inline constexpr int UIDRAW_LEFTFULLHEIGHT = 11;
inline constexpr int UIDRAW_TOPFULLWIDTH = 12;
inline constexpr int UIDRAW_BOTTOMFULLWIDTH = 13;
inline constexpr int UIDRAW_SQUARE = 16;
inline constexpr int UIDRAW_SQUAREINSET = 17;

// What PushClip saved and PopClip gives back.
struct UIClipRecord {
    RECT rc{0, 0, 0, 0};
    HDC hdc = nullptr;
    HRGN hRgn = nullptr;
    HRGN hOldRgn = nullptr;
};

namespace UIRender {

void PushClip(HDC hdc, const RECT& rc, UIClipRecord& clip, int mode = RGN_AND);
void PopClip(UIClipRecord& clip);

void FillRect(HDC hdc, const RECT& rc, COLORREF color);
void DrawLine(HDC hdc, CUIManager* manager, int x1, int y1, int x2, int y2, COLORREF color);
void DrawRect(HDC hdc, CUIManager* manager, int left, int top, int right, int bottom, COLORREF color);

// The framework's markup: <a>link</a>, <b>, <c #RRGGBB> or <c index>, <f n>, <h>, <i>, <p>,
// <x n>, '&' prefixes. With DT_CALCRECT the rectangle receives the extent. `links` (may be
// null when linkCount is 0) receives one rectangle per line segment of each link; linkCount
// goes in as the array's size and comes back as the number filled.
void DrawMarkupText(HDC hdc, CUIManager* manager, RECT& rc, const WCHAR* text, COLORREF textColor,
                    COLORREF backColor, RECT* links, int& linkCount, UINT style);
void DrawMarkupTextIndexed(HDC hdc, CUIManager* manager, RECT& rc, const WCHAR* text, int textColorIndex,
                           int backColorIndex, RECT* links, int& linkCount, UINT style);
// Text with a font record through GDI, or through GDI+ (glow, shadow, the GDI+ markup).
void DrawTextWithFont(HDC hdc, RECT& rc, const WCHAR* text, const UIFontInfo& font, UINT style,
                      bool useGdiplus, CUIManager* manager = nullptr, RECT* links = nullptr,
                      int* linkCount = nullptr);

// One frame of an image strip in a draw mode; false when nothing was drawn.
bool DrawImageFrame(GpGraphics* g, int left, int top, int right, int bottom, const UIImageDrawInfo& info,
                    int frame, int mode, bool tile = false, const RECT* excluded = nullptr,
                    int excludedCount = 0);
bool DrawImageFrameOnDC(HDC hdc, int left, int top, int right, int bottom, const UIImageDrawInfo& info,
                        int frame, int mode, bool tile = false, const RECT* excluded = nullptr,
                        int excludedCount = 0);
// The nine-grid: corners and edges keep their source sizes (the top row is scaled by
// `scale`), the centre stretches; with `tile` the pieces are tiled instead of stretched.
bool DrawStyleBox(GpGraphics* g, int dl, int dt, int dr, int db, int sl, int st, int sr, int sb,
                  GpBitmap* bitmap, bool tile, int bl, int bt, int br, int bb, float scale,
                  const RECT* excluded = nullptr, int excludedCount = 0);
bool DrawStyleBoxOnDC(HDC hdc, int dl, int dt, int dr, int db, int sl, int st, int sr, int sb,
                      GpBitmap* bitmap, bool tile, int bl, int bt, int br, int bb, float scale,
                      const RECT* excluded = nullptr, int excludedCount = 0);
// Frame 0 is the track (a nine-grid), frame 1 the fill: (value - minimum) / (maximum -
// minimum) of the width, rounded.
void DrawProgressImage(HDC hdc, int left, int top, int right, int bottom, const UIImageDrawInfo& info,
                       UINT value, UINT maximum, UINT minimum, bool keepMargins);
// The fill width DrawProgressImage uses.
int ProgressFillWidth(int width, UINT value, UINT maximum, UINT minimum);
// A new 32-bit premultiplied bitmap of the icon, or null.
GpBitmap* IconToBitmap(HICON icon);

}  // namespace UIRender

// A "PNG" resource of the module (null: the manager's module) as a bitmap independent of
// the resource; false (and null) for id 0, a missing or empty resource or a bad picture.
bool LoadPngResource(GpBitmap** out, UINT id, HMODULE module = nullptr);
