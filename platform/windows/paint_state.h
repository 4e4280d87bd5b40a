// The update state of a window: which part of its client area waits to be painted, and
// whether the background should be erased first. Drawing (BeginPaint, EndPaint, update
// regions as GDI regions) builds on this interface.
//
// Invariants:
// - A window waits for WM_PAINT exactly while it is visible and its update area is not
//   empty; WM_PAINT is produced only when its thread's queue holds nothing else.
// - Rectangles are in client coordinates and clipped to the client area; the area is
//   kept as a list of rectangles whose union is the update area (they may overlap).
// - Invalidating a window without WS_CLIPCHILDREN invalidates the covered parts of its
//   visible children too, as on Windows.
#pragma once

#include <vector>

#include "platform/windows/window.h"

// nullptr rectangle: the whole client area.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
// The bounding box of the update area; answers whether it is not empty. `erase` asks for
// WM_ERASEBKGND handling, which belongs to BeginPaint.
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);
// Sends WM_PAINT at once (no queue) to the window and then its descendants that wait for it.
BOOL UpdateWindow(HWND hwnd);

namespace vesk::windows {

struct UpdateArea {
    std::vector<RECT> rects;  // client coordinates; empty: nothing to paint
    bool erase = false;       // an invalidation asked for the background to be erased
};

// The current update area of a window (false when the window does not exist).
bool GetUpdateArea(HWND hwnd, UpdateArea* area);
// Takes the update area and validates the window: what BeginPaint does.
bool TakeUpdateArea(HWND hwnd, UpdateArea* area);
// Only clears the erase request (BeginPaint after WM_ERASEBKGND was sent).
void ClearEraseRequest(HWND hwnd);

// Rectangle helpers shared by the layer.
bool RectEmpty(const RECT& r);
bool IntersectRects(const RECT& a, const RECT& b, RECT* out);
RECT UnionRects(const RECT& a, const RECT& b);
// The parts of `r` outside `cut` (at most four rectangles) are appended to `out`.
void SubtractRect(const RECT& r, const RECT& cut, std::vector<RECT>* out);
bool PointInRect(const RECT& r, POINT pt);

}  // namespace vesk::windows
