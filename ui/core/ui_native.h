// Numbers of the native window messages the manager reflects or prints that the window
// layer does not declare, and the common controls it uses. Qualified (uinative::) so they
// never meet a later declaration of the same names.
#pragma once

#include "platform/controls/controls.h"
#include "platform/controls/tooltip.h"
#include "platform/gdi/types.h"
#include "platform/windows/window.h"

namespace uinative {

inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_MEASUREITEM = 0x002C;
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

}  // namespace uinative
