// Fills, lines, blits and single pixels. GDI writes colour and leaves alpha at 0: what a fill,
// a line, text or SetPixel touches gets its colour with alpha 0 (a window that is not layered
// shows it opaque; a layered one blends it as premultiplied), and the bytes of the target are
// read as plain colour. BitBlt copies pixels as they are, alpha included.
#pragma once

#include "platform/gdi/dc.h"

inline constexpr DWORD SRCCOPY = 0x00CC0020;

// System colour brushes: a FillRect brush value of COLOR_* + 1.
inline constexpr int COLOR_SCROLLBAR = 0;
inline constexpr int COLOR_BACKGROUND = 1;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;

// Fills left..right-1, top..bottom-1 with the brush (pen not used).
int FillRect(HDC hdc, const RECT* rc, HBRUSH brush);
// From the current position to (x, y), the end point left out; the position moves there.
BOOL LineTo(HDC hdc, int x, int y);
// Outline with the pen inside left..right-1, top..bottom-1, filled with the brush.
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
// SRCCOPY only; the source may be the destination (overlapping copies are safe).
BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop);
// CLR_INVALID outside the target or the clip.
COLORREF GetPixel(HDC hdc, int x, int y);
// Answers the colour set, or CLR_INVALID.
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
