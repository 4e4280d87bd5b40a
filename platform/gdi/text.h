// Text: metrics and extents from pango, TextOutW/ExtTextOutW and DrawTextW. Text is UTF-16;
// a lone surrogate makes the call fail with ERROR_NO_UNICODE_TRANSLATION and draws nothing.
// Line height is tmHeight = tmAscent + tmDescent; tmExternalLeading is 0.
#pragma once

#include "platform/gdi/dc.h"

struct TEXTMETRICW {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    WCHAR tmFirstChar;
    WCHAR tmLastChar;
    WCHAR tmDefaultChar;
    WCHAR tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};

inline constexpr UINT ETO_OPAQUE = 0x0002;
inline constexpr UINT ETO_CLIPPED = 0x0004;

inline constexpr UINT DT_TOP = 0x00000000;
inline constexpr UINT DT_LEFT = 0x00000000;
inline constexpr UINT DT_CENTER = 0x00000001;
inline constexpr UINT DT_RIGHT = 0x00000002;
inline constexpr UINT DT_VCENTER = 0x00000004;
inline constexpr UINT DT_BOTTOM = 0x00000008;
inline constexpr UINT DT_WORDBREAK = 0x00000010;
inline constexpr UINT DT_SINGLELINE = 0x00000020;
inline constexpr UINT DT_NOCLIP = 0x00000100;
inline constexpr UINT DT_CALCRECT = 0x00000400;
inline constexpr UINT DT_NOPREFIX = 0x00000800;
inline constexpr UINT DT_EDITCONTROL = 0x00002000;
inline constexpr UINT DT_PATH_ELLIPSIS = 0x00004000;
inline constexpr UINT DT_END_ELLIPSIS = 0x00008000;
inline constexpr UINT DT_HIDEPREFIX = 0x00100000;

BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* tm);
// Width of the text in the selected font (rounded up), height tmHeight.
BOOL GetTextExtentPoint32W(HDC hdc, const WCHAR* text, int count, SIZE* size);
BOOL GetTextExtentPointW(HDC hdc, const WCHAR* text, int count, SIZE* size);

// (x, y) is the top left of the text cell. With the background mode OPAQUE the cell is
// filled with the background colour first.
BOOL TextOutW(HDC hdc, int x, int y, const WCHAR* text, int count);
// ETO_OPAQUE fills rc with the background colour (with no text: a plain fill); ETO_CLIPPED
// clips the text to rc. dx (per-character advances) is not supported and must be null.
BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rc, const WCHAR* text, UINT count,
                 const INT* dx);

// count -1: up to the terminating zero. Answers the height of the text (with DT_VCENTER or
// DT_BOTTOM: from rc->top to the bottom of the text), 0 on failure. DT_CALCRECT fills in
// rc's right and bottom and draws nothing. DT_END_ELLIPSIS and DT_PATH_ELLIPSIS cut a line
// that does not fit and add "..."; the path form keeps the last "\" component whole.
int DrawTextW(HDC hdc, const WCHAR* text, int count, RECT* rc, UINT format);
