// Input state: focus, activation, capture, the enabled state, keys, the pointer, hover
// tracking and cursors.
//
// Invariants:
// - Focus and activation are kept per thread: the focus window is the active window or
//   one of its descendants, or there is none.
// - Before every mouse message the window under the pointer is asked WM_NCHITTEST (except
//   while a window holds the capture, which then receives everything in client
//   coordinates); HTTRANSPARENT passes the point to the window beneath. Mouse and key
//   input to a disabled window (or one whose top-level window is disabled) is dropped.
// - A left press answered HTCAPTION starts moving the window, one answered HTLEFT ..
//   HTBOTTOMRIGHT sizing it, in a modal loop (WM_ENTERSIZEMOVE .. WM_EXITSIZEMOVE): until the
//   button comes up, pointer moves move or size the window and reach no window procedure.
#pragma once

#include "platform/windows/window.h"

// ---- hit-test codes ---------------------------------------------------------------------
inline constexpr LRESULT HTERROR = -2;
inline constexpr LRESULT HTTRANSPARENT = -1;
inline constexpr LRESULT HTNOWHERE = 0;
inline constexpr LRESULT HTCLIENT = 1;
inline constexpr LRESULT HTCAPTION = 2;
inline constexpr LRESULT HTSYSMENU = 3;
inline constexpr LRESULT HTLEFT = 10;
inline constexpr LRESULT HTRIGHT = 11;
inline constexpr LRESULT HTTOP = 12;
inline constexpr LRESULT HTTOPLEFT = 13;
inline constexpr LRESULT HTTOPRIGHT = 14;
inline constexpr LRESULT HTBOTTOM = 15;
inline constexpr LRESULT HTBOTTOMLEFT = 16;
inline constexpr LRESULT HTBOTTOMRIGHT = 17;
inline constexpr LRESULT HTBORDER = 18;

// ---- activation -------------------------------------------------------------------------
inline constexpr WORD WA_INACTIVE = 0;
inline constexpr WORD WA_ACTIVE = 1;
inline constexpr WORD WA_CLICKACTIVE = 2;
inline constexpr LRESULT MA_ACTIVATE = 1;
inline constexpr LRESULT MA_ACTIVATEANDEAT = 2;
inline constexpr LRESULT MA_NOACTIVATE = 3;
inline constexpr LRESULT MA_NOACTIVATEANDEAT = 4;

inline constexpr WPARAM SC_SIZE = 0xF000;
inline constexpr WPARAM SC_MOVE = 0xF010;
inline constexpr WPARAM SC_CLOSE = 0xF060;

// ---- mouse ------------------------------------------------------------------------------
inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;
inline constexpr WPARAM MK_MBUTTON = 0x0010;
inline constexpr int WHEEL_DELTA = 120;

inline constexpr DWORD TME_HOVER = 0x00000001;
inline constexpr DWORD TME_LEAVE = 0x00000002;
inline constexpr DWORD TME_NONCLIENT = 0x00000010;
inline constexpr DWORD TME_QUERY = 0x40000000;
inline constexpr DWORD TME_CANCEL = 0x80000000;
inline constexpr DWORD HOVER_DEFAULT = 0xFFFFFFFF;

struct TRACKMOUSEEVENT {
    DWORD cbSize;  // sizeof(TRACKMOUSEEVENT); any other value is refused
    DWORD dwFlags;
    HWND hwndTrack;
    DWORD dwHoverTime;
};

// ---- keys -------------------------------------------------------------------------------
inline constexpr int VK_LBUTTON = 0x01;
inline constexpr int VK_RBUTTON = 0x02;
inline constexpr int VK_MBUTTON = 0x04;
inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_PRIOR = 0x21;
inline constexpr int VK_NEXT = 0x22;
inline constexpr int VK_END = 0x23;
inline constexpr int VK_HOME = 0x24;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;
inline constexpr int VK_DELETE = 0x2E;
inline constexpr int VK_F4 = 0x73;

// MapVirtualKeyW translations.
inline constexpr UINT MAPVK_VK_TO_VSC = 0;
inline constexpr UINT MAPVK_VSC_TO_VK = 1;

// ---- cursors ----------------------------------------------------------------------------
// Resource ids of the standard cursors (LoadCursorW with a null instance). They are
// file-local constants: an inline variable with a run-time initialiser is a global symbol
// of every object that includes this header, and a linker may then take any such object
// out of a static library to define it, with all that object needs.
inline const WCHAR* MAKEINTRESOURCEW(WORD id) {
    return reinterpret_cast<const WCHAR*>(static_cast<uintptr_t>(id));
}
const WCHAR* const IDC_ARROW = MAKEINTRESOURCEW(32512);
const WCHAR* const IDC_IBEAM = MAKEINTRESOURCEW(32513);
const WCHAR* const IDC_WAIT = MAKEINTRESOURCEW(32514);
const WCHAR* const IDC_CROSS = MAKEINTRESOURCEW(32515);
const WCHAR* const IDC_SIZENWSE = MAKEINTRESOURCEW(32642);
const WCHAR* const IDC_SIZENESW = MAKEINTRESOURCEW(32643);
const WCHAR* const IDC_SIZEWE = MAKEINTRESOURCEW(32644);
const WCHAR* const IDC_SIZENS = MAKEINTRESOURCEW(32645);
const WCHAR* const IDC_SIZEALL = MAKEINTRESOURCEW(32646);
const WCHAR* const IDC_NO = MAKEINTRESOURCEW(32648);
const WCHAR* const IDC_HAND = MAKEINTRESOURCEW(32649);
const WCHAR* const IDC_APPSTARTING = MAKEINTRESOURCEW(32650);

// ---- functions --------------------------------------------------------------------------
// Focus moves only to a window of the calling thread: WM_KILLFOCUS (wParam: the new focus)
// to the old window, WM_SETFOCUS (wParam: the old one) to the new one; its top-level window
// is activated first. Answers the previous focus window.
HWND SetFocus(HWND hwnd);
HWND GetFocus();
// Deactivates the current one (WM_NCACTIVATE FALSE, WM_ACTIVATE WA_INACTIVE), brings the
// window to the top, then WM_NCACTIVATE TRUE and WM_ACTIVATE, whose default focuses it.
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
// The layer has one input state per thread; attaching threads changes nothing.
BOOL AttachThreadInput(DWORD idAttach, DWORD idAttachTo, BOOL attach);
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();
// Answers whether the window was disabled before. Disabling the window that holds the
// focus (or an ancestor of it) takes the focus away.
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
// The state of a key as of the last input message received (bit 15: down, bit 0: toggled).
SHORT GetKeyState(int vk);
// The state of a key as of now (bit 15: down).
SHORT GetAsyncKeyState(int vk);
BOOL GetCursorPos(POINT* pt);
BOOL SetCursorPos(int x, int y);
BOOL TrackMouseEvent(TRACKMOUSEEVENT* tme);
// Standard cursors only (a null instance and an IDC_ value); nullptr otherwise.
HCURSOR LoadCursorW(HINSTANCE instance, const WCHAR* name);
// The one keyboard layout is the US one (scan code set 1). Unknown keys or codes give 0.
UINT MapVirtualKeyW(UINT code, UINT mapType);
// The key's name in that layout from bits 16..23 (scan code) and 24 (extended key) of
// lParam, as the key messages carry them; copies at most size - 1 characters and answers
// their count, 0 for a key without a name.
int GetKeyNameTextW(LONG lParam, WCHAR* buffer, int size);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
UINT GetDoubleClickTime();

namespace vesk::windows {

// The IDC_ number of a standard cursor handle, 0 for nullptr or another handle.
int CursorId(HCURSOR cursor);

}  // namespace vesk::windows
