// The built-in control classes: "Edit" (edit.h) and "tooltips_class32" (tooltip.h), with the
// messages their parents receive. They are system classes: every module finds them under
// these names, GetClassInfoExW(nullptr, ...) answers them for superclassing, and the window
// system registers them before its first class lookup.
#pragma once

#include "platform/windows/window.h"

// Messages a control sends its parent.
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_GETDLGCODE = 0x0087;
inline constexpr UINT WM_CUT = 0x0300;
inline constexpr UINT WM_COPY = 0x0301;
inline constexpr UINT WM_PASTE = 0x0302;
inline constexpr UINT WM_CLEAR = 0x0303;
inline constexpr UINT WM_UNDO = 0x0304;
inline constexpr UINT WM_IME_CHAR = 0x0286;

// WM_GETDLGCODE answers.
inline constexpr LRESULT DLGC_WANTARROWS = 0x0001;
inline constexpr LRESULT DLGC_WANTTAB = 0x0002;
inline constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
inline constexpr LRESULT DLGC_WANTMESSAGE = 0x0004;
inline constexpr LRESULT DLGC_HASSETSEL = 0x0008;
inline constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x0010;
inline constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x0020;
inline constexpr LRESULT DLGC_BUTTON = 0x2000;
inline constexpr LRESULT DLGC_WANTCHARS = 0x0080;

struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};

struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
inline constexpr DWORD ICC_WIN95_CLASSES = 0x000000FF;
inline constexpr DWORD ICC_BAR_CLASSES = 0x00000004;
inline constexpr DWORD ICC_HOTKEY_CLASS = 0x00000040;
// The built-in classes are always there; this checks the record and answers TRUE.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc);

namespace vesk::controls {

// Registers "Edit" and "tooltips_class32" once (the window system calls it; safe to repeat).
void RegisterBuiltInClasses();

}  // namespace vesk::controls
