// The built-in "Edit" class: single- and multi-line text boxes in UTF-16.
//
// What it does: keeps the text, the selection and one step of undo (edit_model.h); takes
// typed characters (WM_CHAR), keys (arrows, Home/End, Delete, Shift to select, Ctrl for
// words, Ctrl+A/C/X/V/Z, Ctrl+Insert, Shift+Insert/Delete) and the mouse (click, drag,
// double click selects a word); scrolls so the caret stays in view; blinks its caret on a
// window timer; cuts, copies and pastes CF_UNICODETEXT through the clipboard; tells its parent
// EN_SETFOCUS, EN_KILLFOCUS, EN_CHANGE, EN_UPDATE and EN_MAXTEXT through WM_COMMAND (HIWORD
// the code, LOWORD the id, lParam the edit); asks the parent for its colours and background
// brush with WM_CTLCOLOREDIT (WM_CTLCOLORSTATIC when read-only or disabled); paints through
// GDI on WM_PAINT and WM_PRINTCLIENT.
//
// Invariants:
// - An ES_PASSWORD edit never shows, copies or cuts its text: it paints one mask character per
//   character (U+25CF unless EM_SETPASSWORDCHAR chose another; 0 shows the text), and WM_COPY
//   and WM_CUT do nothing. WM_GETTEXT still answers the text to its own process.
// - A read-only edit refuses every change from the user (typing, cut, paste, undo, clear);
//   WM_SETTEXT and EM_REPLACESEL from code still change it.
// - EN_CHANGE follows every change of the text that the user made, and WM_SETTEXT of a
//   single-line edit; it is sent after the edit has repainted itself (EN_UPDATE before that).
#pragma once

#include "platform/controls/controls.h"

inline constexpr DWORD ES_LEFT = 0x0000;
inline constexpr DWORD ES_CENTER = 0x0001;
inline constexpr DWORD ES_RIGHT = 0x0002;
inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_UPPERCASE = 0x0008;
inline constexpr DWORD ES_LOWERCASE = 0x0010;
inline constexpr DWORD ES_PASSWORD = 0x0020;
inline constexpr DWORD ES_AUTOVSCROLL = 0x0040;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD ES_NOHIDESEL = 0x0100;
inline constexpr DWORD ES_OEMCONVERT = 0x0400;
inline constexpr DWORD ES_READONLY = 0x0800;
inline constexpr DWORD ES_WANTRETURN = 0x1000;
inline constexpr DWORD ES_NUMBER = 0x2000;

inline constexpr UINT EM_GETSEL = 0x00B0;
inline constexpr UINT EM_SETSEL = 0x00B1;
inline constexpr UINT EM_SCROLLCARET = 0x00B7;
inline constexpr UINT EM_GETMODIFY = 0x00B8;
inline constexpr UINT EM_SETMODIFY = 0x00B9;
inline constexpr UINT EM_GETLINECOUNT = 0x00BA;
inline constexpr UINT EM_LINEINDEX = 0x00BB;
inline constexpr UINT EM_LINELENGTH = 0x00C1;
inline constexpr UINT EM_REPLACESEL = 0x00C2;
inline constexpr UINT EM_LIMITTEXT = 0x00C5;
inline constexpr UINT EM_SETLIMITTEXT = EM_LIMITTEXT;
inline constexpr UINT EM_CANUNDO = 0x00C6;
inline constexpr UINT EM_UNDO = 0x00C7;
inline constexpr UINT EM_LINEFROMCHAR = 0x00C9;
inline constexpr UINT EM_EMPTYUNDOBUFFER = 0x00CD;
inline constexpr UINT EM_SETPASSWORDCHAR = 0x00CC;
inline constexpr UINT EM_GETFIRSTVISIBLELINE = 0x00CE;
inline constexpr UINT EM_SETREADONLY = 0x00CF;
inline constexpr UINT EM_GETPASSWORDCHAR = 0x00D2;
inline constexpr UINT EM_SETMARGINS = 0x00D3;
inline constexpr UINT EM_GETMARGINS = 0x00D4;
inline constexpr UINT EM_GETLIMITTEXT = 0x00D5;
inline constexpr UINT EM_POSFROMCHAR = 0x00D6;
inline constexpr UINT EM_CHARFROMPOS = 0x00D7;
inline constexpr UINT EM_SHOWBALLOONTIP = 0x1503;
inline constexpr UINT EM_HIDEBALLOONTIP = 0x1504;

inline constexpr WPARAM EC_LEFTMARGIN = 0x0001;
inline constexpr WPARAM EC_RIGHTMARGIN = 0x0002;
inline constexpr WORD EC_USEFONTINFO = 0xFFFF;

inline constexpr WORD EN_SETFOCUS = 0x0100;
inline constexpr WORD EN_KILLFOCUS = 0x0200;
inline constexpr WORD EN_CHANGE = 0x0300;
inline constexpr WORD EN_UPDATE = 0x0400;
inline constexpr WORD EN_ERRSPACE = 0x0500;
inline constexpr WORD EN_MAXTEXT = 0x0501;

// Icons of a balloon tip (EDITBALLOONTIP::ttiIcon and TTM_SETTITLEW).
inline constexpr int TTI_NONE = 0;
inline constexpr int TTI_INFO = 1;
inline constexpr int TTI_WARNING = 2;
inline constexpr int TTI_ERROR = 3;

struct EDITBALLOONTIP {
    DWORD cbSize;  // sizeof(EDITBALLOONTIP)
    const WCHAR* pszTitle;
    const WCHAR* pszText;
    int ttiIcon;
};

// The caret blink period (ms); the edit's caret timer runs at it.
UINT GetCaretBlinkTime();

namespace vesk::controls {

inline constexpr const WCHAR* kEditClass = u"Edit";
// The window timer with which an edit blinks its caret, and the one that ends its balloon.
inline constexpr UINT_PTR kCaretTimerId = 0xE0C1;
inline constexpr UINT_PTR kBalloonTimerId = 0xE0C2;
// How long a balloon tip stays when nothing else closes it.
inline constexpr UINT kBalloonTimeoutMs = 10000;

void RegisterEditClass();

// Whether the caret of an edit is drawn right now (it blinks while the edit has the focus).
bool EditCaretShown(HWND edit);
// The balloon tip window of an edit (nullptr when none is shown).
HWND EditBalloonWindow(HWND edit);

}  // namespace vesk::controls
