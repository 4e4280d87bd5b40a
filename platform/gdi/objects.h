// Drawing objects: bitmaps, pens, brushes, fonts and the stock objects. Every bitmap is 32 bits
// per pixel, premultiplied ARGB. Objects are shared with the DCs they are selected into, so
// deleting a selected object leaves the DC drawing with it until something else is selected.
#pragma once

#include "platform/gdi/types.h"
#include "platform/modules/modules.h"

// GetObjectType answers.
inline constexpr DWORD OBJ_PEN = 1;
inline constexpr DWORD OBJ_BRUSH = 2;
inline constexpr DWORD OBJ_DC = 3;
inline constexpr DWORD OBJ_FONT = 6;
inline constexpr DWORD OBJ_BITMAP = 7;
inline constexpr DWORD OBJ_REGION = 8;
inline constexpr DWORD OBJ_MEMDC = 10;

// Stock objects.
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int DKGRAY_BRUSH = 3;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int SYSTEM_FONT = 13;
inline constexpr int DEFAULT_GUI_FONT = 17;
inline constexpr int DC_BRUSH = 18;
inline constexpr int DC_PEN = 19;

// Pen styles.
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_NULL = 5;

// Brush styles.
inline constexpr UINT BS_SOLID = 0;
inline constexpr UINT BS_NULL = 1;
inline constexpr UINT BS_HOLLOW = BS_NULL;
inline constexpr UINT BS_PATTERN = 3;

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // > 0: rows bottom to top; < 0: top to bottom
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

inline constexpr DWORD BI_RGB = 0;
inline constexpr UINT DIB_RGB_COLORS = 0;

struct LOGPEN {
    UINT lopnStyle;
    POINT lopnWidth;
    COLORREF lopnColor;
};

struct LOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    UINT_PTR lbHatch;
};

inline constexpr int LF_FACESIZE = 32;

struct LOGFONTW {
    LONG lfHeight;  // < 0: character (em) height in pixels; > 0: cell height; 0: default
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
};

inline constexpr LONG FW_DONTCARE = 0;
inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_BOLD = 700;
inline constexpr BYTE DEFAULT_CHARSET = 1;
inline constexpr BYTE GB2312_CHARSET = 134;

// The largest bitmap the layer allocates: larger requests fail with ERROR_NOT_ENOUGH_MEMORY
// before any memory is taken (a full-screen 4K surface is 32 MiB; this leaves room for
// several).
inline constexpr size_t kMaxBitmapBytes = size_t{256} << 20;

// Bitmaps. Sizes of zero or below, or above the cap, fail (null handle, last error set).
// New bitmaps are transparent black (all bytes zero).
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
// 32 bits per pixel, BI_RGB only; *bits receives the pixel memory (rows as biHeight says).
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);

inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT IMAGE_CURSOR = 2;
inline constexpr UINT LR_DEFAULTCOLOR = 0x0000;
inline constexpr UINT LR_LOADFROMFILE = 0x0010;
inline constexpr UINT LR_DEFAULTSIZE = 0x0040;
inline constexpr UINT LR_CREATEDIBSECTION = 0x2000;

// A bitmap resource (RT_BITMAP: a packed DIB, or a BMP file) of the module as a 32 bpp bottom-up
// bitmap, a DIB section with LR_CREATEDIBSECTION; cx and cy of 0 keep its size, others stretch
// it. IMAGE_ICON loads an icon resource (platform/gdiplus/user_images.h); only IMAGE_BITMAP and
// IMAGE_ICON from a module are served (ERROR_INVALID_PARAMETER otherwise); a missing
// item fails with ERROR_RESOURCE_NAME_NOT_FOUND, one that does not decode (or is over the
// picture caps) with ERROR_INVALID_DATA (13) and a line in the log. Free it with DeleteObject.
HANDLE LoadImageW(HINSTANCE instance, const WCHAR* name, UINT type, int cx, int cy, UINT flags);
namespace vesk::gdi {
// LoadImageW's bitmap half.
HANDLE LoadBitmapImage(HINSTANCE instance, const WCHAR* name, UINT type, int cx, int cy, UINT flags);
}  // namespace vesk::gdi

HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
// Repeats the bitmap (a copy: the bitmap may be deleted afterwards).
HBRUSH CreatePatternBrush(HBITMAP bitmap);
HFONT CreateFontIndirectW(const LOGFONTW* lf);

HGDIOBJ GetStockObject(int which);
// Stock objects are never deleted (TRUE, no effect).
BOOL DeleteObject(HGDIOBJ obj);
// Fills BITMAP, LOGPEN, LOGBRUSH or LOGFONTW; answers the bytes written (0 on failure). With a
// null buffer answers the size needed.
int GetObjectW(HGDIOBJ obj, int size, void* out);
DWORD GetObjectType(HGDIOBJ obj);
