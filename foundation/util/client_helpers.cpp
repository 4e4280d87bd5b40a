/*
 * Builds short texts and queries for windows and web requests and wraps a few window and system
 * calls. Hot-key texts come from the keyboard layout's own key names, one KeyName call for each
 * modifier and one for the key. The OS version is read once and then shared, while the other
 * functions work from their arguments and the current system state.
 */
#include "foundation/util/client_helpers.h"

#include <cmath>
#include <cstdio>

#include "foundation/machine/machine_id.h"
#include "platform/modules/modules.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"
#include "platform/windows/input.h"

namespace {

constexpr DWORD kMachineIdChars = 1024;
constexpr DWORD kModulePathChars = 1024;

WString KeyName(UINT key, bool extended) {
    // GetKeyNameTextW expects the scan code from bit 16 up and the extended flag in bit 24. The
    // flag tells apart keys that share a scan code, such as Insert and the numpad 0. A key without
    // a name gives an empty text.
    const LONG lParam =
        static_cast<LONG>((MapVirtualKeyW(key, MAPVK_VK_TO_VSC) << 16) | (extended ? 1u << 24 : 0u));
    WCHAR name[64] = {};
    const int n = GetKeyNameTextW(lParam, name, 64);
    return WString(name, static_cast<size_t>(n > 0 ? n : 0));
}

}  // namespace

bool GetMachineId(WCHAR* buffer, DWORD size) {
    return GetMachineIdText(buffer, size) != 0;
}

WString BuildClientInfoQuery() {
    WCHAR mid[kMachineIdChars] = {};
    GetMachineId(mid, kMachineIdChars);
    char16_t program[kModulePathChars] = {};
    const DWORD n = GetModuleFileNameW(nullptr, program, kModulePathChars);
    // A length equal to the buffer size means the path was cut, so no version is looked up for it.
    const WString version =
        n > 0 && n < kModulePathChars ? GetFileVersionText(WString(program, n)) : WString();
    return u"mid=" + WString(mid) + u"&modulever=" + version;
}

WString FormatByteSize(int64_t bytes) {
    static constexpr struct {
        int shift;
        const char* unit;
    } kUnits[] = {{40, "T"}, {30, "G"}, {20, "M"}, {10, "K"}};
    double value = 0;
    const char* unit = "K";
    if (bytes >= 1024) {
        // Units run from largest to smallest, so the first that fits wins: 1536 misses T, G and M,
        // and gives 1.5 with "K".
        for (const auto& u : kUnits) {
            if (bytes >= (int64_t{1} << u.shift)) {
                value = static_cast<double>(bytes) / static_cast<double>(int64_t{1} << u.shift);
                unit = u.unit;
                break;
            }
        }
    } else if (bytes > 0) {
        value = 1;
    }
    char text[64];
    if (value == std::floor(value)) {
        std::snprintf(text, sizeof text, "%d%s", static_cast<int>(value), unit);
        return AsciiToWide(text);
    }
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(static_cast<float>(value)));
    std::string s = text;
    // Rounding can leave a zero decimal: 2050 bytes are 2.002K, printed "2.0" and cut to "2K". The
    // trimming stops at the point, so zeros of the whole part stay.
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return AsciiToWide(s + unit);
}

UINT ConvertHotKeyModifiers(UINT modifiers) {
    // Ctrl+Alt, 0x6, becomes 0x3: bit 0x4 moves down to 0x1 and 0x2 stays.
    const UINT swapped = ((modifiers & 0x1) << 2) | ((modifiers & 0x4) >> 2);
    return (modifiers & ~UINT{0x5}) | swapped;
}

WString HotKeyToText(UINT key, UINT modifiers) {
    if (key == 0 && modifiers == 0) return {};
    WString text;
    if (modifiers & HOTKEYF_CONTROL) text += KeyName(VK_CONTROL, false) + u"+";
    if (modifiers & HOTKEYF_SHIFT) text += KeyName(VK_SHIFT, false) + u"+";
    if (modifiers & HOTKEYF_ALT) text += KeyName(VK_MENU, false) + u"+";
    return text + KeyName(key, (modifiers & HOTKEYF_EXT) != 0);
}

bool ForceForegroundWindow(HWND window, bool activate) {
    if (!IsWindow(window)) return false;
    constexpr UINT kKeepPlace = SWP_NOMOVE | SWP_NOSIZE;
    if (!activate) {
        ShowWindow(window, SW_SHOWNOACTIVATE);
        // Going topmost and straight back lifts the window over the others without leaving it
        // topmost.
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, kKeepPlace | SWP_NOACTIVATE);
        SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, kKeepPlace | SWP_NOACTIVATE);
        return true;
    }
    const DWORD mine = GetCurrentThreadId();
    const HWND front = GetForegroundWindow();
    const DWORD theirs = front != nullptr ? GetWindowThreadProcessId(front, nullptr) : 0;
    // Windows limits which threads may change the foreground window; sharing the input state of
    // the current foreground thread gets past that. The attachment must be undone below, and only
    // if it was made here.
    const bool attach = theirs != 0 && theirs != mine && AttachThreadInput(mine, theirs, TRUE);
    ShowWindow(window, SW_SHOWNORMAL);
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, kKeepPlace);
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, kKeepPlace);
    const bool front_now = SetForegroundWindow(window) != FALSE;
    if (attach) AttachThreadInput(mine, theirs, FALSE);
    return front_now;
}

OSVERSIONINFOW QueryOsVersion(OSVERSIONINFOW& info) {
    info = OSVERSIONINFOW{};
    // GetVersionExW needs the record's size set before the call.
    info.dwOSVersionInfoSize = sizeof info;
    GetVersionExW(&info);
    return info;
}

const OSVERSIONINFOW& GetOsVersionInfo() {
    static const OSVERSIONINFOW info = [] {
        OSVERSIONINFOW v;
        return QueryOsVersion(v);
    }();
    return info;
}

WString FormatOsVersion(const OSVERSIONINFOW& info) {
    char text[96];
    std::snprintf(text, sizeof text, "windows %d.%d, build:%d, id:%d", static_cast<int>(info.dwMajorVersion),
                  static_cast<int>(info.dwMinorVersion), static_cast<int>(info.dwBuildNumber),
                  static_cast<int>(info.dwPlatformId));
    return AsciiToWide(text);
}

WString Utf8ToWideString(std::string_view utf8) {
    return Utf8ToWideStrict(utf8);
}
