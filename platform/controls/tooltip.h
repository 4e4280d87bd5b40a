// The built-in "tooltips_class32" class: a pop-up that shows the text of one of its tools.
//
// A tool is a window (TTF_IDISHWND: uId is the window) or an id and a rectangle of a window.
// The tip shows when tracking is activated (TTM_TRACKACTIVATE TRUE) for a tool: at the point
// TTM_TRACKPOSITION gave, else below the pointer; it never takes the focus or activation and
// stays above other windows. The text wraps at the maximum width (TTM_SETMAXTIPWIDTH; -1 means
// one line). TTS_BALLOON draws a balloon with an optional bold title (TTM_SETTITLEW). The
// pop-up's window text is the text it shows, so tests and accessibility readers can read it.
#pragma once

#include "platform/controls/controls.h"

inline constexpr DWORD TTS_ALWAYSTIP = 0x01;
inline constexpr DWORD TTS_NOPREFIX = 0x02;
inline constexpr DWORD TTS_NOANIMATE = 0x10;
inline constexpr DWORD TTS_NOFADE = 0x20;
inline constexpr DWORD TTS_BALLOON = 0x40;
inline constexpr DWORD TTS_CLOSE = 0x80;

inline constexpr UINT TTF_IDISHWND = 0x0001;
inline constexpr UINT TTF_CENTERTIP = 0x0002;
inline constexpr UINT TTF_RTLREADING = 0x0004;
inline constexpr UINT TTF_SUBCLASS = 0x0010;
inline constexpr UINT TTF_TRACK = 0x0020;
inline constexpr UINT TTF_ABSOLUTE = 0x0080;
inline constexpr UINT TTF_TRANSPARENT = 0x0100;

inline constexpr UINT TTM_ACTIVATE = WM_USER + 1;
inline constexpr UINT TTM_SETDELAYTIME = WM_USER + 3;
inline constexpr UINT TTM_GETTOOLCOUNT = WM_USER + 13;
inline constexpr UINT TTM_TRACKACTIVATE = WM_USER + 17;
inline constexpr UINT TTM_TRACKPOSITION = WM_USER + 18;
inline constexpr UINT TTM_GETDELAYTIME = WM_USER + 21;
inline constexpr UINT TTM_SETMAXTIPWIDTH = WM_USER + 24;
inline constexpr UINT TTM_GETMAXTIPWIDTH = WM_USER + 25;
inline constexpr UINT TTM_POP = WM_USER + 28;
inline constexpr UINT TTM_UPDATE = WM_USER + 29;
inline constexpr UINT TTM_SETTITLEW = WM_USER + 33;
inline constexpr UINT TTM_ADDTOOLW = WM_USER + 50;
inline constexpr UINT TTM_DELTOOLW = WM_USER + 51;
inline constexpr UINT TTM_NEWTOOLRECTW = WM_USER + 52;
inline constexpr UINT TTM_GETTOOLINFOW = WM_USER + 53;
inline constexpr UINT TTM_SETTOOLINFOW = WM_USER + 54;
inline constexpr UINT TTM_GETTEXTW = WM_USER + 56;
inline constexpr UINT TTM_UPDATETIPTEXTW = WM_USER + 57;

inline constexpr WPARAM TTDT_AUTOMATIC = 0;
inline constexpr WPARAM TTDT_RESHOW = 1;
inline constexpr WPARAM TTDT_AUTOPOP = 2;
inline constexpr WPARAM TTDT_INITIAL = 3;

struct TOOLINFOW {
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;
    UINT_PTR uId;
    RECT rect;
    HINSTANCE hinst;
    WCHAR* lpszText;  // copied by the control; LPSTR_TEXTCALLBACKW is not served
    LPARAM lParam;
    void* lpReserved;
};
// The record up to and including lpszText: the smallest cbSize taken.
inline constexpr UINT TTTOOLINFOW_V1_SIZE = static_cast<UINT>(offsetof(TOOLINFOW, lParam));

// TTM_GETTEXTW: wParam the buffer size in characters, lParam the TOOLINFOW whose lpszText
// receives the text.

namespace vesk::controls {

inline constexpr const WCHAR* kTooltipClass = u"tooltips_class32";
// Default delays (ms): before a tip shows, how long it stays, and between two tips.
inline constexpr int kTipInitialMs = 500;
inline constexpr int kTipAutoPopMs = 5000;
inline constexpr int kTipReshowMs = 100;

void RegisterTooltipClass();

// The text a tooltip window shows now; empty when it shows nothing (hidden).
WString TooltipShownText(HWND tooltip);

}  // namespace vesk::controls
