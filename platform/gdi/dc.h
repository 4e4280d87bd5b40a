// Device contexts. A DC draws into one target: the bitmap selected into a memory DC, the
// surface of a window (window and paint DCs, see window_link.h), or the screen (the desktop
// DC and CreateDCW(L"DISPLAY")). It keeps the selected objects, the text and background
// colours, the background mode, the clip region, the window origin, the current position and
// a stack of saved states.
//
// Coordinates: logical = device + window origin. Clip regions are in device coordinates, as
// GetClipBox answers them in logical ones.
//
// Threading: a DC belongs to the thread that made it.
#pragma once

#include "platform/gdi/objects.h"

inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// Clip combine modes and region kinds.
inline constexpr int RGN_AND = 1;
inline constexpr int RGN_OR = 2;
inline constexpr int RGN_XOR = 3;
inline constexpr int RGN_DIFF = 4;
inline constexpr int RGN_COPY = 5;
inline constexpr int RGN_ERROR = 0;
inline constexpr int ERROR = 0;
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;
inline constexpr int COMPLEXREGION = 3;

// GetDeviceCaps.
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int BITSPIXEL = 12;
inline constexpr int PLANES = 14;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;

// A memory DC; its first bitmap is a 1 x 1 stock bitmap. hdc is ignored (every DC is 32 bpp).
HDC CreateCompatibleDC(HDC hdc);
// Only L"DISPLAY" is a device: a DC over the screen.
HDC CreateDCW(const WCHAR* driver, const WCHAR* device, const WCHAR* output, const void* devmode);
BOOL DeleteDC(HDC hdc);
// BITSPIXEL 32, PLANES 1, HORZRES/VERTRES the screen, LOGPIXELSX/Y the display scale (96 per
// 1.0) as the window system sets it.
int GetDeviceCaps(HDC hdc, int index);

// Answers the previously selected object; for a region, the region kind. A bitmap can be
// selected into one memory DC at a time, and never into a window DC.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj);
HGDIOBJ GetCurrentObject(HDC hdc, UINT type);

COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF GetBkColor(HDC hdc);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);

// Answers the new save level (1, 2, ...), 0 on failure. RestoreDC takes a level, or a negative
// count back from the top (-1: the last save).
int SaveDC(HDC hdc);
BOOL RestoreDC(HDC hdc, int saved);

BOOL SetWindowOrgEx(HDC hdc, int x, int y, POINT* old);
BOOL GetWindowOrgEx(HDC hdc, POINT* out);
BOOL MoveToEx(HDC hdc, int x, int y, POINT* old);

// The smallest rectangle around what may be drawn, in logical coordinates: the clip region
// (when set) within the target.
int GetClipBox(HDC hdc, RECT* out);
// A copy of rgn becomes the clip region (null: no clip region).
int SelectClipRgn(HDC hdc, HRGN rgn);
// Combines the clip region with rgn (RGN_COPY with a null region removes the clip).
int ExtSelectClipRgn(HDC hdc, HRGN rgn, int mode);
// 1 and a copy in rgn when the DC has a clip region, 0 when it has none, -1 on error.
int GetClipRgn(HDC hdc, HRGN rgn);
int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
