// The virtual screen: monitors with their work areas, DPI and colour depth. The display
// scale is an input (a setting or the environment), never read from a real screen.
//
// Configuration, in order: SetDisplayConfig, else $VESK_DISPLAY, else one monitor of
// 1920 x 1080 at 96 DPI with a 40-pixel taskbar at the bottom. $VESK_DISPLAY lists
// monitors separated by ';', each "WIDTHxHEIGHT+X+Y[:TASKBAR][@DPI]" (the first is the
// primary one), e.g. "1920x1080+0+0:40@96;1280x1024+1920+0@144". $VESK_DISPLAY_BPP gives
// the colour depth (32 or 16). A text that does not parse is reported on stderr and the
// default is used.
#pragma once

#include <string>
#include <vector>

#include "platform/windows/window.h"

struct HMONITOR__;
using HMONITOR = HMONITOR__*;
struct HDC__;
using HDC = HDC__*;

inline constexpr DWORD MONITOR_DEFAULTTONULL = 0;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
inline constexpr DWORD MONITORINFOF_PRIMARY = 1;

struct MONITORINFO {
    DWORD cbSize;  // sizeof(MONITORINFO) or sizeof(MONITORINFOEXW)
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};

struct MONITORINFOEXW : MONITORINFO {
    WCHAR szDevice[32];  // "\\.\DISPLAY1", ...
};

using MONITORENUMPROC = BOOL (*)(HMONITOR, HDC, RECT*, LPARAM);

inline constexpr UINT SPI_GETWORKAREA = 0x0030;
inline constexpr UINT SPI_GETMOUSEHOVERTIME = 0x0066;

// MDT_EFFECTIVE_DPI for GetDpiForMonitor.
inline constexpr int MDT_EFFECTIVE_DPI = 0;

// Only a null DC is served here (a DC's clip belongs to drawing). `clip` limits the
// monitors to those it meets (screen coordinates).
BOOL EnumDisplayMonitors(HDC hdc, const RECT* clip, MONITORENUMPROC proc, LPARAM data);
HMONITOR MonitorFromPoint(POINT pt, DWORD flags);
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
HMONITOR MonitorFromRect(const RECT* rect, DWORD flags);
// info->cbSize is checked: MONITORINFO or MONITORINFOEXW.
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);
// SPI_GETWORKAREA (the primary monitor's work area into a RECT) and SPI_GETMOUSEHOVERTIME
// (a UINT, 400 ms).
BOOL SystemParametersInfoW(UINT action, UINT param, void* data, UINT winIni);

namespace vesk::windows {

struct MonitorConfig {
    RECT rect{};
    RECT work{};
    UINT dpi = 96;
};

struct DisplayConfig {
    std::vector<MonitorConfig> monitors;  // the first is the primary monitor
    int bitsPerPixel = 32;                // 32 or 16
    // Without the module "SHCore.dll" the per-monitor DPI query is missing and callers
    // fall back to the display's LOGPIXELSX.
    bool shcoreAvailable = true;
};

// Installs a configuration (monitor list empty: back to the environment or default).
// Answers false, keeping the old one, when a monitor is empty or the depth is not 32 or 16.
bool SetDisplayConfig(const DisplayConfig& config);
DisplayConfig CurrentDisplayConfig();
// Parses the $VESK_DISPLAY form; false on any error.
bool ParseDisplayText(const std::string& text, DisplayConfig* out);

RECT VirtualScreenRect();
RECT PrimaryWorkArea();
// The work area of the monitor that holds a point (else the nearest one).
RECT MonitorWorkAreaAt(POINT pt);
// What drawing reports for the screen DC: LOGPIXELSX/Y (the primary monitor's DPI) and
// BITSPIXEL.
UINT DisplayDpi();
int DisplayBitsPerPixel();

// The per-monitor DPI query behind "SHCore.dll"'s GetDpiForMonitor: answers S_OK with
// the monitor's DPI in both values, E_INVALIDARG for a monitor that is not there.
HRESULT MonitorDpi(HMONITOR monitor, int dpiType, UINT* dpiX, UINT* dpiY);
// The module "SHCore.dll" is served from here: LoadLibraryW(u"SHCore.dll") finds it (unless
// the configuration says it is absent: ERROR_MOD_NOT_FOUND) and GetProcAddress gives
// "GetDpiForMonitor" with this type.
using GetDpiForMonitorFn = HRESULT (*)(HMONITOR, int, UINT*, UINT*);
// LoadLibraryW(u"SHCore.dll") and GetProcAddress(.., "GetDpiForMonitor"); nullptr when absent.
GetDpiForMonitorFn LoadShcoreForDpi();

}  // namespace vesk::windows
