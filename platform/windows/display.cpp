/*
 * Keeps one process-wide display configuration and answers monitor, work area, DPI and system
 * parameter queries from it. The configuration is read from the environment on first use and can
 * be replaced later; a mutex guards it. Queries take a copy through Snapshot and then work without
 * the lock, so each sees one consistent state. Monitor handles are positions in the monitor list,
 * which is why the order of that list matters and its first entry is the primary monitor. A small
 * system module, registered during static initialization, offers the per-monitor DPI query to
 * callers that look it up by name.
 */
#include "platform/windows/display.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/base/error.h"
#include "platform/modules/modules.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/windows/window_table.h"

namespace vesk::windows {

namespace {

// Windows' default hover time (SPI_GETMOUSEHOVERTIME).
constexpr UINT kHoverTimeMs = 400;
// The default screen: one full-HD monitor whose taskbar takes 40 pixels at the bottom.
constexpr int kDefaultWidth = 1920;
constexpr int kDefaultHeight = 1080;
constexpr int kDefaultTaskbar = 40;

// A function-local static is built on first use, so the mutex is ready even for static
// initializers of other sources that ask for the display.
std::mutex& ConfigMutex() {
    static std::mutex m;
    return m;
}

DisplayConfig DefaultConfig() {
    DisplayConfig c;
    MonitorConfig m;
    m.rect = RECT{0, 0, kDefaultWidth, kDefaultHeight};
    m.work = RECT{0, 0, kDefaultWidth, kDefaultHeight - kDefaultTaskbar};
    c.monitors.push_back(m);
    return c;
}

// Every configuration that gets stored meets these conditions. Other functions rely on them:
// front() needs at least one monitor, and rectangles must not be empty. The work area must lie
// inside its monitor and keep some space.
bool Valid(const DisplayConfig& c) {
    if (c.monitors.empty() || (c.bitsPerPixel != 32 && c.bitsPerPixel != 16)) return false;
    for (const auto& m : c.monitors) {
        if (m.rect.right <= m.rect.left || m.rect.bottom <= m.rect.top || m.dpi == 0 || m.dpi > 960)
            return false;
        if (m.work.left < m.rect.left || m.work.top < m.rect.top || m.work.right > m.rect.right ||
            m.work.bottom > m.rect.bottom || m.work.right <= m.work.left || m.work.bottom <= m.work.top)
            return false;
    }
    return true;
}

// Each variable is judged by itself, so a bad depth does not discard a good monitor list. Unset
// and empty variables both leave the default.
DisplayConfig FromEnvironment() {
    DisplayConfig c = DefaultConfig();
    if (const char* text = std::getenv("VESK_DISPLAY"); text != nullptr && *text != 0) {
        DisplayConfig parsed;
        // Only the monitor list is taken over from the parsed result; depth and module
        // availability have their own variables.
        if (ParseDisplayText(text, &parsed))
            c.monitors = parsed.monitors;
        else
            std::fprintf(stderr,
                         "[display] VESK_DISPLAY=\"%s\" is not a monitor list; using one 1920x1080 monitor\n",
                         text);
    }
    if (const char* bpp = std::getenv("VESK_DISPLAY_BPP"); bpp != nullptr && *bpp != 0) {
        const int v = std::atoi(bpp);
        if (v == 32 || v == 16)
            c.bitsPerPixel = v;
        else
            std::fprintf(stderr, "[display] VESK_DISPLAY_BPP=\"%s\" is neither 32 nor 16; using 32\n", bpp);
    }
    // Only the first character is looked at, so any text that starts with 1 switches the module
    // off.
    if (const char* shcore = std::getenv("VESK_NO_SHCORE"); shcore != nullptr && *shcore == '1')
        c.shcoreAvailable = false;
    return c;
}

struct State {
    // Becomes true at the first Snapshot and is not cleared again, so the environment is not read
    // a second time behind a configuration set by the program.
    bool set = false;
    DisplayConfig config;
};

State& Current() {
    static State s;
    return s;
}

// Returns a copy, so callers can run callbacks or loops without holding the mutex.
DisplayConfig Snapshot() {
    bool first = false;
    DisplayConfig c;
    {
        std::lock_guard<std::mutex> lock(ConfigMutex());
        State& s = Current();
        if (!s.set) {
            s.config = FromEnvironment();
            s.set = true;
            first = true;
        }
        c = s.config;
    }
    // The provider is installed after the lock is released, because it calls back into Snapshot
    // and the mutex is not recursive. Only the call that did the first setup gets here.
    if (first) {
        // From now on the screen size of the system facts is the primary monitor's.
        SetScreenSizeProvider([](int& w, int& h) {
            const RECT r = CurrentDisplayConfig().monitors.front().rect;
            w = r.right - r.left;
            h = r.bottom - r.top;
            return true;
        });
    }
    return c;
}

// Monitor handles are 1-based indexes into the configuration.
HMONITOR HandleOf(size_t index) {
    // The added 1 keeps the first monitor's handle apart from nullptr, which means no monitor.
    return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(index + 1));
}
// Refuses null and positions past the end. A handle kept across a configuration change names
// whatever monitor now has that position, or fails here if the list became shorter.
bool IndexOf(HMONITOR h, const DisplayConfig& c, size_t* index) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(h);
    if (v == 0 || v > c.monitors.size()) return false;
    *index = v - 1;
    return true;
}

// Right and bottom are exclusive, so neighbours do not share points: x = 1920 is outside a monitor
// from 0 to 1920 and inside one that starts at 1920.
bool In(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Squared distance to the nearest pixel inside r, 0 when p is inside; comparing needs no square
// root. The + 1 is there because the last column is right - 1. For a 1920x1080 monitor at the
// origin and the point (1925, -3), dx is 6, dy is 3 and the result is 45.
long DistanceSq(const RECT& r, POINT p) {
    const long dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
    const long dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
    return dx * dx + dy * dy;
}

// Where monitors overlap, the first in the list wins. The flags matter only when no monitor holds
// the point.
HMONITOR FromPoint(const DisplayConfig& c, POINT pt, DWORD flags) {
    for (size_t i = 0; i < c.monitors.size(); ++i)
        if (In(c.monitors[i].rect, pt)) return HandleOf(i);
    if (flags == MONITOR_DEFAULTTOPRIMARY) return HandleOf(0);
    if (flags == MONITOR_DEFAULTTONEAREST) {
        size_t best = 0;
        for (size_t i = 1; i < c.monitors.size(); ++i)
            if (DistanceSq(c.monitors[i].rect, pt) < DistanceSq(c.monitors[best].rect, pt)) best = i;
        return HandleOf(best);
    }
    return nullptr;
}

bool ParseMonitor(const std::string& part, MonitorConfig* m) {
    int w = 0, h = 0, x = 0, y = 0, taskbar = 0, dpi = 96, used = 0;
    // The sign of the offset ends the number before it, so "1920x1080+0+0" reads as four integers
    // without naming the plus signs. %n stores how many characters were used and does not count in
    // the result, hence 4.
    if (std::sscanf(part.c_str(), "%dx%d%d%d%n", &w, &h, &x, &y, &used) < 4) return false;
    std::string rest = part.substr(static_cast<size_t>(used));
    if (!rest.empty() && rest[0] == ':') {
        int n = 0;
        if (std::sscanf(rest.c_str(), ":%d%n", &taskbar, &n) < 1) return false;
        // Cuts off what was read, so that in ":40@96" the taskbar part leaves "@96" for the next
        // step.
        rest = rest.substr(static_cast<size_t>(n));
    }
    if (!rest.empty() && rest[0] == '@') {
        int n = 0;
        if (std::sscanf(rest.c_str(), "@%d%n", &dpi, &n) < 1) return false;
        rest = rest.substr(static_cast<size_t>(n));
    }
    // Leftover text fails the whole entry. A taskbar must be lower than the monitor, or the work
    // area would be empty. The upper DPI limit is checked later by Valid.
    if (!rest.empty() || w <= 0 || h <= 0 || w > 65535 || h > 65535 || taskbar < 0 || taskbar >= h ||
        dpi <= 0)
        return false;
    m->rect = RECT{x, y, x + w, y + h};
    m->work = RECT{x, y, x + w, y + h - taskbar};
    m->dpi = static_cast<UINT>(dpi);
    return true;
}

}  // namespace

bool ParseDisplayText(const std::string& text, DisplayConfig* out) {
    DisplayConfig c;
    size_t start = 0;
    // The <= lets an empty part be parsed and refused, so empty text and a trailing ';' are both
    // errors.
    while (start <= text.size()) {
        const size_t end = text.find(';', start);
        const std::string part =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        MonitorConfig m;
        if (!ParseMonitor(part, &m)) return false;
        c.monitors.push_back(m);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // Writes to out only after the whole list has passed, so a failed call leaves the caller's
    // value as it was.
    if (!Valid(c)) return false;
    *out = c;
    return true;
}

bool SetDisplayConfig(const DisplayConfig& config) {
    // This call also marks the state as set. Otherwise the next query would read the environment
    // and overwrite the configuration stored below.
    Snapshot();  // installs the screen-size provider once
    if (config.monitors.empty()) {
        std::lock_guard<std::mutex> lock(ConfigMutex());
        // An empty list reads the environment again, so changes made to the variables since the
        // first use take effect.
        Current().config = FromEnvironment();
        return true;
    }
    if (!Valid(config)) return false;
    std::lock_guard<std::mutex> lock(ConfigMutex());
    Current().config = config;
    return true;
}

DisplayConfig CurrentDisplayConfig() {
    return Snapshot();
}

RECT VirtualScreenRect() {
    const DisplayConfig c = Snapshot();
    // Starts from the primary monitor and grows to enclose the others, so left and top can be
    // negative. Monitors 1920x1080+0+0 and 1280x1024+1920+0 give 0, 0, 3200, 1080.
    RECT r = c.monitors.front().rect;
    for (const auto& m : c.monitors) {
        r.left = std::min(r.left, m.rect.left);
        r.top = std::min(r.top, m.rect.top);
        r.right = std::max(r.right, m.rect.right);
        r.bottom = std::max(r.bottom, m.rect.bottom);
    }
    return r;
}

RECT PrimaryWorkArea() {
    return Snapshot().monitors.front().work;
}

RECT MonitorWorkAreaAt(POINT pt) {
    const DisplayConfig c = Snapshot();
    size_t i = 0;
    // The nearest-monitor flag gives a handle for any point because the list is not empty. The
    // handle is resolved against the same copy it came from, so the index fits.
    IndexOf(FromPoint(c, pt, MONITOR_DEFAULTTONEAREST), c, &i);
    return c.monitors[i].work;
}

UINT DisplayDpi() {
    return Snapshot().monitors.front().dpi;
}
int DisplayBitsPerPixel() {
    return Snapshot().bitsPerPixel;
}

HRESULT MonitorDpi(HMONITOR monitor, int dpiType, UINT* dpiX, UINT* dpiY) {
    const DisplayConfig c = Snapshot();
    size_t i = 0;
    // Types 0 to 2 are accepted and all give the same DPI. On failure the outputs stay untouched.
    if (!IndexOf(monitor, c, &i) || dpiX == nullptr || dpiY == nullptr || dpiType < 0 || dpiType > 2)
        return E_INVALIDARG;
    *dpiX = *dpiY = c.monitors[i].dpi;
    return S_OK;
}

namespace {

FARPROC ShcoreExport(const char* name) {
    if (std::strcmp(name, "GetDpiForMonitor") == 0) return reinterpret_cast<FARPROC>(&MonitorDpi);
    return nullptr;
}

// Reads the configuration at each call, so SetDisplayConfig can switch the module on or off at run
// time.
bool ShcorePresent() {
    return Snapshot().shcoreAvailable;
}

// "SHCore.dll" is served by the display: LoadLibraryW finds it unless switched off.
const SystemModule kShcore{u"SHCore.dll", &ShcoreExport, &ShcorePresent};
// The variable exists only so that its initializer registers the module during static
// initialization.
[[maybe_unused]] const bool kShcoreRegistered = [] {
    RegisterSystemModule(&kShcore);
    return true;
}();

}  // namespace

GetDpiForMonitorFn LoadShcoreForDpi() {
    HMODULE m = LoadLibraryW(u"SHCore.dll");
    if (m == nullptr) return nullptr;
    // The module is not freed here, since the returned function belongs to it.
    return reinterpret_cast<GetDpiForMonitorFn>(GetProcAddress(m, "GetDpiForMonitor"));
}

}  // namespace vesk::windows

using namespace vesk::windows;

BOOL EnumDisplayMonitors(HDC hdc, const RECT* clip, MONITORENUMPROC proc, LPARAM data) {
    if (proc == nullptr || hdc != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The callback runs on a copy and without the mutex, so it may call display functions, even
    // SetDisplayConfig, without disturbing this loop.
    const DisplayConfig c = Snapshot();
    for (size_t i = 0; i < c.monitors.size(); ++i) {
        RECT r = c.monitors[i].rect;
        if (clip != nullptr) {
            RECT cut{};
            // With a clip the callback receives the common part, not the full monitor rectangle,
            // and monitors outside the clip are skipped.
            if (!IntersectRects(r, *clip, &cut)) continue;
            r = cut;
        }
        if (!proc(reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(i + 1)), nullptr, &r, data)) return FALSE;
    }
    return TRUE;
}

HMONITOR MonitorFromPoint(POINT pt, DWORD flags) {
    return FromPoint(Snapshot(), pt, flags);
}

HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
    if (rect == nullptr) return nullptr;
    const DisplayConfig c = Snapshot();
    // The monitor with the largest intersection, else the default for the centre.
    long best = 0;
    HMONITOR found = nullptr;
    for (size_t i = 0; i < c.monitors.size(); ++i) {
        RECT cut{};
        if (!IntersectRects(c.monitors[i].rect, *rect, &cut)) continue;
        const long area = static_cast<long>(cut.right - cut.left) * (cut.bottom - cut.top);
        // Equal areas stay with the earlier monitor. A 400x100 window from x = 1800 across two
        // monitors that meet at 1920 covers 12000 and 28000 pixels, so the second one is chosen.
        if (area > best) {
            best = area;
            found = reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(i + 1));
        }
    }
    if (found != nullptr) return found;
    return FromPoint(c, POINT{(rect->left + rect->right) / 2, (rect->top + rect->bottom) / 2}, flags);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
    RECT r{};
    // A window whose rectangle can't be had is treated as if it were at the screen origin, unless
    // the caller asked for null.
    if (!GetWindowRect(hwnd, &r))
        return flags == MONITOR_DEFAULTTONULL ? nullptr : MonitorFromPoint(POINT{0, 0}, flags);
    return MonitorFromRect(&r, flags);
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
    // The caller must fill in cbSize first; it decides whether the device name is written, and so
    // how much memory this function touches.
    if (info == nullptr || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DisplayConfig c = Snapshot();
    size_t i = 0;
    if (!IndexOf(monitor, c, &i)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->rcMonitor = c.monitors[i].rect;
    info->rcWork = c.monitors[i].work;
    info->dwFlags = i == 0 ? MONITORINFOF_PRIMARY : 0;
    if (info->cbSize == sizeof(MONITORINFOEXW)) {
        auto* ex = static_cast<MONITORINFOEXW*>(info);
        char buf[32];
        std::snprintf(buf, sizeof buf, "\\\\.\\DISPLAY%zu", i + 1);
        size_t k = 0;
        // Stops at 31 characters to keep a place for the terminator in the 32-element field.
        for (; buf[k] != 0 && k < 31; ++k) ex->szDevice[k] = static_cast<WCHAR>(buf[k]);
        ex->szDevice[k] = 0;
    }
    return TRUE;
}

// Both supported actions write through data, so null is refused before the action is looked at.
// The unnamed parameters have no effect.
BOOL SystemParametersInfoW(UINT action, UINT, void* data, UINT) {
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    switch (action) {
        case SPI_GETWORKAREA:
            *static_cast<RECT*>(data) = PrimaryWorkArea();
            return TRUE;
        case SPI_GETMOUSEHOVERTIME:
            *static_cast<UINT*>(data) = kHoverTimeMs;
            return TRUE;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
}
