// Numbers of the native window messages and tooltip-control records the manager uses that
// the window layer does not declare. Qualified (uinative::) so they never meet a later
// declaration of the same names.
#pragma once

#include "platform/gdi/types.h"
#include "platform/windows/window.h"

namespace uinative {

inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_MEASUREITEM = 0x002C;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_DISPLAYCHANGE = 0x007E;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_PRINT = 0x0317;
inline constexpr UINT WM_PRINTCLIENT = 0x0318;

// Messages reflected back to the child window that sent them.
inline constexpr UINT OCM_BASE = 0x2000;
inline constexpr UINT OCM_DRAWITEM = OCM_BASE + WM_DRAWITEM;
inline constexpr UINT OCM_MEASUREITEM = OCM_BASE + WM_MEASUREITEM;
inline constexpr UINT OCM_NOTIFY = OCM_BASE + WM_NOTIFY;
inline constexpr UINT OCM_COMMAND = OCM_BASE + WM_COMMAND;  // 8465

inline constexpr LPARAM PRF_CHECKVISIBLE = 0x01;
inline constexpr LPARAM PRF_NONCLIENT = 0x02;
inline constexpr LPARAM PRF_CLIENT = 0x04;
inline constexpr LPARAM PRF_CHILDREN = 0x10;

// The first field of every WM_NOTIFY record: the sending window.
struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};

// The native tooltip control.
inline constexpr const WCHAR* TOOLTIPS_CLASS = u"tooltips_class32";
inline constexpr DWORD TTS_ALWAYSTIP = 0x01;
inline constexpr DWORD TTS_NOPREFIX = 0x02;
inline constexpr UINT TTF_IDISHWND = 0x0001;
inline constexpr UINT TTM_TRACKACTIVATE = WM_USER + 17;
inline constexpr UINT TTM_GETDELAYTIME = WM_USER + 21;
inline constexpr UINT TTM_SETMAXTIPWIDTH = WM_USER + 24;
inline constexpr UINT TTM_ADDTOOLW = WM_USER + 50;
inline constexpr UINT TTM_UPDATETIPTEXTW = WM_USER + 57;
inline constexpr WPARAM TTDT_INITIAL = 3;

struct TOOLINFOW {
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;
    UINT_PTR uId;
    RECT rect;
    HINSTANCE hinst;
    WCHAR* lpszText;
    LPARAM lParam;
    void* lpReserved;
};

}  // namespace uinative
