// The system message box: a modal pop-up with the text and one to three buttons, owned by
// (and disabling) the given window. Enter takes the default button, Escape the cancel
// answer (when the box has one, else OK), Tab moves between the buttons, a click takes the
// button under the pointer. The box is a "#32770" window whose title is the caption.
#pragma once

#include "platform/controls/clipboard.h"  // MB_ICON*
#include "platform/windows/window.h"

inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_DEFBUTTON3 = 0x00000200;

// Answers IDOK, IDCANCEL, IDYES, ... ; 0 when the box could not be made.
int MessageBoxW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT type);

namespace vesk::mfc {

// The texts of the message boxes shown so far (tests read them).
std::vector<WString> MessageBoxTextsForTesting();

}  // namespace vesk::mfc
