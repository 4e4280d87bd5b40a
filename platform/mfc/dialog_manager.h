// The dialog manager: dialog templates, dialogs made from them, and the keyboard
// translation of dialogs (Tab between controls, Enter as the default button, Escape as
// cancel).
//
// A template is a record registered under a resource id (or made in code): the dialog's
// style, extended style, size in dialog units, class name (default "#32770"; a copy of it
// registered under another name keeps the dialog behaviour), caption, font and its child
// controls. Dialog units are converted with the base units of the template's font, as the
// system does: x units are quarters of the average character width, y units eighths of the
// character height.
#pragma once

#include <vector>

#include "platform/controls/controls.h"
#include "platform/gdi/objects.h"

inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_NEXTDLGCTL = 0x0028;
inline constexpr UINT DM_GETDEFID = WM_USER + 0;
inline constexpr UINT DM_SETDEFID = WM_USER + 1;
inline constexpr WORD DC_HASDEFID = 0x534B;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

inline constexpr WORD BN_CLICKED = 0;

inline constexpr DWORD DS_SETFONT = 0x40;
inline constexpr DWORD DS_MODALFRAME = 0x80;
inline constexpr DWORD DS_FIXEDSYS = 0x0008;
inline constexpr DWORD DS_CENTER = 0x0800;

namespace vesk::mfc {

struct DialogItem {
    WString className;  // "Edit", or any registered class
    WString text;
    int id = 0;
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
};

struct DialogTemplate {
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    DWORD exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    WString className;                 // empty: "#32770"
    WString caption;
    WString fontFace = u"MS Shell Dlg";
    int fontPoints = 8;  // with DS_SETFONT
    std::vector<DialogItem> items;
};

// Templates of a program, by resource id; registering an id again replaces its template.
void RegisterDialogTemplate(UINT id, const DialogTemplate& t);
// nullptr when no template has the id.
const DialogTemplate* FindDialogTemplate(UINT id);

// The base units (pixels per 4 horizontal / 8 vertical dialog units) of a font.
SIZE DialogBaseUnits(HFONT font);
// Makes the dialog window, its font and its controls; sends nothing else. The font of a
// template with DS_SETFONT is made at the display scale; DefDlgProcW frees it at
// WM_NCDESTROY, so the dialog's procedure must pass messages on to it.
HWND CreateDialogWindow(const DialogTemplate& t, HWND parent);
// The font a dialog made by CreateDialogWindow gave its controls (nullptr for others).
HFONT DialogFont(HWND dialog);

}  // namespace vesk::mfc

// Whether msg belongs to the dialog (the dialog or one of its descendants); such messages
// are handled here: Tab / Shift+Tab move the focus among WS_TABSTOP controls (an edit gets
// its text selected), Enter sends WM_COMMAND of the default button (IDOK unless DM_SETDEFID
// chose another, or the focused push button), Escape sends WM_COMMAND IDCANCEL, unless the
// focus window asks for those keys with WM_GETDLGCODE; everything else is translated and
// dispatched.
BOOL IsDialogMessageW(HWND dialog, MSG* msg);
// The next (or previous) enabled, visible WS_TABSTOP control after `control`, wrapping;
// controls in the order they were made.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
// Moves the focus as a dialog does: an edit's text is selected.
void FocusDialogControl(HWND control);
BOOL SetDlgItemTextW(HWND dialog, int id, const WCHAR* text);
UINT GetDlgItemTextW(HWND dialog, int id, WCHAR* buffer, int size);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam);
// The default handling of dialog windows: WM_CLOSE becomes WM_COMMAND IDCANCEL, DM_GETDEFID
// and DM_SETDEFID keep the default button, WM_ERASEBKGND fills with the dialog face;
// everything else goes to DefWindowProcW.
LRESULT DefDlgProcW(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
