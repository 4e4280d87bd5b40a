// The picture calls of the window layer that meet GDI: icons (HICON) made, read, drawn and
// extracted from modules, and bitmap resources loaded as HBITMAPs.
//
// An icon is a 32-bit image with a 1-bit mask. An icon whose image carries alpha is drawn
// blended by it; one without alpha is drawn by its mask (set bits keep the destination,
// which the image's colour there is XORed into; clear bits take the image's colour).
//
// Threading: icon handles may be used from any thread; an icon is never changed after it
// is made. Handle values are never reused.
#pragma once

#include "platform/base/handle.h"
#include "platform/gdi/dc.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/modules/modules.h"
#include "platform/resources/resources.h"

inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_INVALID_ICON_HANDLE = 1402;

struct ICONINFO {
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    HBITMAP hbmMask;
    HBITMAP hbmColor;
};

// DrawIconEx flags.
inline constexpr UINT DI_MASK = 0x0001;
inline constexpr UINT DI_IMAGE = 0x0002;
inline constexpr UINT DI_NORMAL = 0x0003;
inline constexpr UINT DI_COMPAT = 0x0004;
inline constexpr UINT DI_DEFAULTSIZE = 0x0008;
inline constexpr UINT DI_NOMIRROR = 0x0010;

// Icon resources: a module's icon is a whole .ico picture filed under this type.
inline const char16_t* const RT_GROUP_ICON = MAKEINTRESOURCEW(14);

// An icon of the colour bitmap (32 bits) and the mask (a set bit: a light pixel of the
// mask bitmap). A colour bitmap whose alpha bytes are all 0 or all 255 carries no alpha:
// the mask decides. Without a colour bitmap the mask is twice as high: the AND rows, then
// the XOR rows. The bitmaps stay the caller's. Null with ERROR_INVALID_PARAMETER for
// missing or mismatched bitmaps.
HICON CreateIconIndirect(const ICONINFO* info);
// New bitmaps of the icon (the caller deletes both): hbmColor a 32-bit top-down DIB of
// its pixels (premultiplied; for an icon without alpha its colours with alpha bytes 0) and
// hbmMask a 32-bit DIB of the mask (white: set, black: clear). The hot spot is the centre.
BOOL GetIconInfo(HICON icon, ICONINFO* info);
BOOL DestroyIcon(HICON icon);
// Draws the icon with its top-left at logical (x, y) of the DC, cx x cy pixels (0: the
// icon's own size), within the DC's clip. DI_NORMAL draws it as its kind says; DI_MASK
// alone ANDs the mask into the destination; DI_IMAGE alone draws the image (blended for
// an icon with alpha, XORed otherwise). A flicker-free brush fills the rectangle first.
// step (animated cursors) must be 0.
BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flickerFreeBrush,
                UINT flags);
// Icons from a module's resources: the index-th icon of the module (counted from 0 in the
// module's table), or with a negative index the icon of id -index; count icons from there.
// Large icons are the picture's image nearest 32 pixels times the display scale, small
// ones nearest 16 pixels times it. "user32.dll" holds the message-box pictures at 1
// (warning), 2 (question), 3 (error) and 4 (information), large at 48 and small at 16
// pixels times the display scale. Only modules already loaded are read. Answers the
// number of icons made; with index -1 and no arrays, the number of icons the module has.
// A broken picture makes no icon (its handle stays null).
UINT ExtractIconExW(const WCHAR* file, int index, HICON* large, HICON* small, UINT count);
// IMAGE_BITMAP: a 32-bit DIB section of the module's bitmap resource (a packed DIB or a
// whole BMP file, under RT_BITMAP by name or id); cx and cy of 0 keep its size, others
// stretch it.
// IMAGE_ICON: an icon of the module's icon resource (RT_GROUP_ICON), its image nearest cx
// scaled to cx x cy; with cx and cy 0 the image nearest the large icon size (32 pixels times
// the display scale) as it is. Null with ERROR_RESOURCE_NAME_NOT_FOUND, or
// ERROR_INVALID_DATA for a broken picture (ERROR_NOT_ENOUGH_MEMORY over the picture caps);
// LR_LOADFROMFILE and other types fail with ERROR_INVALID_PARAMETER. Free with DeleteObject
// or DestroyIcon.
HANDLE LoadImageW(HINSTANCE module, const WCHAR* name, UINT type, int cx, int cy, UINT flags);
