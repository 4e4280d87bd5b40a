// Regions: sets of pixels made of rectangles. A polygon region is the set of pixels whose
// centres lie inside the polygon under its fill rule.
#pragma once

#include "platform/gdi/dc.h"

inline constexpr int ALTERNATE = 1;
inline constexpr int WINDING = 2;

// An empty rectangle (right <= left or bottom <= top) makes an empty region.
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rc);
// At least 2 points and at most kMaxPolygonPoints (else null and ERROR_INVALID_PARAMETER). Only
// rows within kPolygonRows of the origin are filled: no window reaches beyond.
HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode);
inline constexpr int kMaxPolygonPoints = 4096;
inline constexpr int kPolygonRows = 32768;
// Edges times the rows they cross: beyond this the polygon is refused (ERROR_INVALID_PARAMETER).
// A window's rounded outline needs a few thousand.
inline constexpr int kMaxPolygonCrossings = 1 << 22;
// dst = src1 op src2 (RGN_COPY: src1). Answers the kind of the result, or ERROR.
int CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode);
BOOL PtInRegion(HRGN rgn, int x, int y);
BOOL RectInRegion(HRGN rgn, const RECT* rc);
// The bounding box; answers the region kind.
int GetRgnBox(HRGN rgn, RECT* out);
int OffsetRgn(HRGN rgn, int dx, int dy);
BOOL EqualRgn(HRGN a, HRGN b);
BOOL SetRectRgn(HRGN rgn, int left, int top, int right, int bottom);
