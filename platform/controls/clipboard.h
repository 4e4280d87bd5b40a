// The clipboard, the warning beep and the input-method association, as the client calls them.
//
// Clipboard: one store for the process (the X11 CLIPBOARD selection joins it when the display
// back-end serves it). The rules are the system's: data may be set only between OpenClipboard
// and CloseClipboard after EmptyClipboard made the caller the owner; the store owns every
// block handed to SetClipboardData and frees it when it is emptied or replaced; a block of
// GetClipboardData belongs to the store and stays valid until the clipboard changes.
// CF_UNICODETEXT is UTF-16 ending in a zero unit; a block without one is read up to its size.
// CF_HDROP is a DROPFILES header followed by zero-ended wide paths and a final zero.
//
// Threading: any thread; one thread holds the clipboard open at a time (others get
// ERROR_CLIPBOARD_NOT_OPEN / FALSE from OpenClipboard while it is held).
#pragma once

#include <string>
#include <vector>

#include "platform/resources/global_memory.h"
#include "platform/windows/window.h"

inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_UNICODETEXT = 13;
inline constexpr UINT CF_HDROP = 15;
inline constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

struct DROPFILES {
    DWORD pFiles;  // offset of the file list from the start of the record
    POINT pt;
    BOOL fNC;
    BOOL fWide;
};

// Fails while another thread holds the clipboard open.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// Frees what the store holds; the opener becomes the owner. Needs the clipboard open.
BOOL EmptyClipboard();
// The store takes `data` (returns it); nullptr data is refused (no delayed rendering).
HGLOBAL SetClipboardData(UINT format, HGLOBAL data);
HGLOBAL GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
HWND GetClipboardOwner();
HWND GetOpenClipboardWindow();
DWORD GetClipboardSequenceNumber();

// CF_HDROP helpers: the number of files (index 0xFFFFFFFF), or the path of file `index`
// copied into buffer (the length without the terminator; with a null buffer the length).
UINT DragQueryFileW(HGLOBAL drop, UINT index, WCHAR* buffer, UINT size);

// MessageBeep: silent; recorded for tests. MB_ICONEXCLAMATION 0x30, MB_OK 0, 0xFFFFFFFF plain.
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_ICONHAND = 0x00000010;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
inline constexpr UINT MB_ICONASTERISK = 0x00000040;
BOOL MessageBeep(UINT type);

// Input contexts. A window has its thread's default context until ImmAssociateContext gives it
// another one (nullptr detaches it: typed text then reaches it only as plain keys; committed
// text from the input method arrives as WM_CHAR, one UTF-16 unit each).
struct HIMC__;
using HIMC = HIMC__*;
HIMC ImmGetContext(HWND hwnd);
BOOL ImmReleaseContext(HWND hwnd, HIMC himc);
// Answers the context the window had.
HIMC ImmAssociateContext(HWND hwnd, HIMC himc);

namespace vesk::controls {

// A system clipboard the store is joined with (the X11 CLIPBOARD selection), so other
// programs see what is copied here and paste here what they copied. Called with no lock of the
// store held, on the thread that opens or closes the clipboard.
class ClipboardPeer {
public:
    virtual ~ClipboardPeer() = default;
    // The store's text changed (CloseClipboard after EmptyClipboard and CF_UNICODETEXT).
    virtual void Offer(const WString& text) = 0;
    // Text another program offers now (true); false while the store's own text is current.
    virtual bool Take(WString* text) = 0;
};
// nullptr: the store stands alone.
void SetClipboardPeer(ClipboardPeer* peer);
ClipboardPeer* GetClipboardPeer();

// Puts text on the clipboard in one step (open, empty, set, close); false when it is held.
bool SetClipboardText(HWND owner, WStringView text);
// The CF_UNICODETEXT on the clipboard; false when there is none or it is held elsewhere.
bool GetClipboardText(HWND owner, WString* text);
// Builds a CF_HDROP block for paths.
HGLOBAL MakeDropFiles(const std::vector<WString>& paths);

// Committed text of the input method for the focus window: WM_CHAR per unit, unless the
// window's context is detached. Answers whether it was delivered.
bool CommitImeText(HWND hwnd, WStringView text);

// What tests read: the beeps since the last reset (their MB_ types), and the association
// changes made with ImmAssociateContext (window, new context).
std::vector<UINT> BeepsForTesting();
void ResetBeepsForTesting();
struct ImeAssociation {
    HWND hwnd;
    HIMC himc;
};
std::vector<ImeAssociation> ImeAssociationsForTesting();
// Empties the store and forgets its owner (between tests).
void ResetClipboardForTesting();

}  // namespace vesk::controls
