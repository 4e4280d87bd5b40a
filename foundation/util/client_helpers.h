// Small helpers of the application's windows and web requests: the client-information
// query, the machine identifier, a short byte-size text, hot-key texts, bringing a window to
// the front, the OS version record and a strict UTF-8 conversion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/windows/window.h"

// Hot-key modifier words of the hot-key control (Shift 0x1, Ctrl 0x2, Alt 0x4, extended
// key 0x8). RegisterHotKey's layout swaps Shift and Alt: Alt 0x1, Ctrl 0x2, Shift 0x4.
inline constexpr WORD HOTKEYF_SHIFT = 0x1;
inline constexpr WORD HOTKEYF_CONTROL = 0x2;
inline constexpr WORD HOTKEYF_ALT = 0x4;
inline constexpr WORD HOTKEYF_EXT = 0x8;

// "mid=" + the machine identifier + "&modulever=" + the program file's version
// ("%d.%d.%d.%d", empty when the file has none).
WString BuildClientInfoQuery();
// The machine identifier text into buffer (size in characters, cut to fit); false without
// a buffer.
bool GetMachineId(WCHAR* buffer, DWORD size);

// "0K" for 0 and below, "1K" for 1..1023, else the count in K, M, G or T: whole values as
// "%d", others with one decimal (trailing zeros dropped), then the unit letter.
WString FormatByteSize(int64_t bytes);

// Swaps bits 0x1 and 0x4 (either layout to the other); other bits stay.
UINT ConvertHotKeyModifiers(UINT modifiers);
// "Ctrl+", "Shift+", "Alt+" (those set, in this order, named by the keyboard layout) and
// the key's name, extended when HOTKEYF_EXT is set. Empty when key and modifiers are 0.
WString HotKeyToText(UINT key, UINT modifiers);

// Shows the window and raises it above all others. With activate, attaches to the
// foreground window's input, shows it normally and makes it the foreground window; without,
// shows it without activation. False when it is no window.
bool ForceForegroundWindow(HWND window, bool activate);

// The OS version record, zeroed and filled; once per process; as
// "windows %d.%d, build:%d, id:%d".
OSVERSIONINFOW QueryOsVersion(OSVERSIONINFOW& info);
const OSVERSIONINFOW& GetOsVersionInfo();
WString FormatOsVersion(const OSVERSIONINFOW& info);

// Strict UTF-8 -> UTF-16: empty for invalid input.
WString Utf8ToWideString(std::string_view utf8);
