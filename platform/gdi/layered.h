// Layered windows. UpdateLayeredWindow copies the source DC's premultiplied pixels into the
// window's surface and keeps the blend for the compositor; SetLayeredWindowAttributes gives a
// window painted the usual way a constant alpha or a colour key. A window uses one form:
// after SetLayeredWindowAttributes, UpdateLayeredWindow fails until the layered style is
// cleared (vesk::gdi::ForgetLayeredState).
#pragma once

#include "platform/gdi/window_link.h"

inline constexpr BYTE AC_SRC_OVER = 0x00;
inline constexpr BYTE AC_SRC_ALPHA = 0x01;

struct BLENDFUNCTION {
    BYTE BlendOp;
    BYTE BlendFlags;
    BYTE SourceConstantAlpha;
    BYTE AlphaFormat;
};

inline constexpr DWORD ULW_COLORKEY = 0x00000001;
inline constexpr DWORD ULW_ALPHA = 0x00000002;
inline constexpr DWORD ULW_OPAQUE = 0x00000004;

inline constexpr DWORD LWA_COLORKEY = 0x00000001;
inline constexpr DWORD LWA_ALPHA = 0x00000002;

// hdcDst is not used. A null hdcSrc keeps the contents (a move, size or alpha change only).
BOOL UpdateLayeredWindow(HWND hwnd, HDC hdcDst, const POINT* pptDst, const SIZE* psize, HDC hdcSrc,
                         const POINT* pptSrc, COLORREF crKey, const BLENDFUNCTION* pblend, DWORD flags);
BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags);
// Fails (ERROR_INVALID_PARAMETER) unless SetLayeredWindowAttributes was called for the window.
BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags);
