/*
 * Turns one measured display DPI into the scale step that Detect stores in the single instance and
 * that the scaling methods read. Positions and sizes are multiplied by it, while font sizes and
 * image names are chosen by the interval the scale falls in. The free functions below do not use
 * the scale: they answer questions about fonts, Windows version, colour depth and monitors. The
 * version and depth answers are cached in file-level variables, and the monitor list stays empty
 * until RefreshMonitorList has run.
 */
#include "ui/core/ui_dpi.h"

#include <cmath>

#include "platform/gdi/gdi.h"
#include "platform/sysinfo/sysinfo.h"

namespace {

// Open interval test on the scale.
bool Between(float s, float low, float high) {
    // Callers put their bounds just above a step, so the step itself falls into the lower
    // interval: 1.0 lies in (0, 1.00001), not in the one that follows.
    return s > low && s < high;
}

// -1 unknown, 0 no, 1 yes.
int g_trueColor = -1;
int g_vista = -1;
std::vector<MONITORINFOEXW> g_monitors;

// cbSize has to be set first, as it tells the call that the extended structure is passed. TRUE is
// returned even for a monitor that gives no information, so the enumeration goes on to the next.
BOOL AddMonitor(HMONITOR monitor, HDC, RECT*, LPARAM) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof(MONITORINFOEXW);
    if (GetMonitorInfoW(monitor, &info)) g_monitors.push_back(info);
    return TRUE;
}

}  // namespace

CUIDpiScale& CUIDpiScale::GetInstance() {
    static CUIDpiScale instance;
    return instance;
}

// In-between values share a step: 120 and 168 both give 1.5, 216 gives 2.0. The 0 for an unlisted
// value is the failure sign Detect tests for.
float CUIDpiScale::ScaleForDpi(UINT dpi) {
    switch (dpi) {
        case 96:
            return 1.0f;
        case 120:
        case 144:
        case 168:
            return 1.5f;
        case 192:
        case 216:
            return 2.0f;
        case 240:
            return 2.5f;
        case 264:
        case 288:
        case 336:
            return 3.0f;
        default:
            return 0.0f;
    }
}

bool CUIDpiScale::Detect() {
    HMONITOR monitor = MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTONULL);
    UINT dpiX = 0;
    UINT dpiY = 0;
    bool measured = false;
    // Loaded at run time because older Windows has no such library; a missing library, export or
    // answer leads to the device context below.
    HMODULE shcore = LoadLibraryW(u"SHCore.dll");
    if (shcore) {
        auto query =
            reinterpret_cast<vesk::windows::GetDpiForMonitorFn>(GetProcAddress(shcore, "GetDpiForMonitor"));
        measured = query && SUCCEEDED(query(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY));
    }
    if (!measured) {
        HDC dc = GetDC(nullptr);
        if (dc) {
            dpiX = static_cast<UINT>(GetDeviceCaps(dc, LOGPIXELSX));
            dpiY = static_cast<UINT>(GetDeviceCaps(dc, LOGPIXELSY));
            ReleaseDC(nullptr, dc);
        }
    }
    // Only the horizontal DPI decides. If neither source answered it is still 0, which maps to
    // scale 0 and keeps the previous scale.
    float scale = ScaleForDpi(dpiX);
    if (scale == 0.0f) return false;
    m_scale = scale;
    return true;
}

UISize CUIDpiScale::ScaleSize(int a, int b) const {
    return UISize(static_cast<LONG>(a * m_scale), static_cast<LONG>(b * m_scale));
}

UIRect CUIDpiScale::ScaleRect(int left, int top, int right, int bottom) const {
    // The far edges are built from the untruncated near ones and truncated once. At 1.5, left 1
    // and right 4 become 1 and 6, not 1 and 5.
    float l = left * m_scale;
    float t = top * m_scale;
    return UIRect(static_cast<LONG>(l), static_cast<LONG>(t), static_cast<LONG>(l + (right - left) * m_scale),
                  static_cast<LONG>(t + (bottom - top) * m_scale));
}

bool CUIDpiScale::SetWindowPosScaled(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy,
                                     UINT flags) const {
    if (std::fabs(m_scale) < 0.000001f) return false;
    return ::SetWindowPos(hwnd, insertAfter, static_cast<int>(x * m_scale), static_cast<int>(y * m_scale),
                          static_cast<int>(cx * m_scale), static_cast<int>(cy * m_scale), flags) != FALSE;
}

// The additive steps equal the true multiple at size 12: 18 at scale 1.5 and 30 at 2.5.
int CUIDpiScale::ScaleFontSize(int n) const {
    float s = m_scale;
    if (Between(s, 0.0f, 1.00001f)) return n;
    if (Between(s, 1.00001f, 1.75001f)) return n + 6;
    if (Between(s, 1.75001f, 2.25001f)) return n * 2;
    if (Between(s, 2.25001f, 2.50001f)) return n + 18;
    if (Between(s, 2.50001f, 3.50001f)) return n * 3;
    return n;
}

CStdString CUIDpiScale::ScaleImageName(const WCHAR* name) const {
    float s = m_scale;
    const WCHAR* suffix = nullptr;
    if (Between(s, 1.00001f, 1.50001f) || Between(s, 1.50001f, 1.75001f))
        suffix = u"_1.5%s";
    else if (Between(s, 1.75001f, 2.00001f) || Between(s, 2.00001f, 2.25001f))
        suffix = u"_2.0%s";
    else if (Between(s, 2.25001f, 2.50001f))
        suffix = u"_2.5%s";
    else if (Between(s, 2.50001f, 3.00001f) || Between(s, 3.00001f, 3.50001f))
        suffix = u"_3.0%s";
    CStdString whole(name);
    if (!suffix) return whole;
    // The suffix goes before the last dot, so at 1.5 "a.b.png" becomes "a.b_1.5.png".
    int dot = whole.ReverseFind(u'.');
    CStdString tail;
    if (dot >= 0) {
        tail.Format(suffix, whole.Mid(dot).GetData());
        return whole.Left(dot) + tail;
    }
    tail.Format(suffix, u"");
    return tail + whole;
}

int GetSystemUIFontHeight() {
    LOGFONTW lf{};
    if (GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf) == 0) return 0;
    return lf.lfHeight;
}

bool UIIsVistaOrLater() {
    if (g_vista < 0) {
        OSVERSIONINFOW info{};
        info.dwOSVersionInfoSize = sizeof info;
        // A failed query is cached as "no" as well.
        g_vista = GetVersionExW(&info) && info.dwMajorVersion > 5 ? 1 : 0;
    }
    return g_vista == 1;
}

const WCHAR* GetSystemUIFontFace() {
    return UIIsVistaOrLater() ? u"微软雅黑" : u"Simsun";
}

bool IsTrueColorDisplay() {
    if (g_trueColor < 0) {
        HDC dc = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
        // Exactly 32 bits are required; 24 bits count as no.
        g_trueColor = dc && GetDeviceCaps(dc, BITSPIXEL) == 32 ? 1 : 0;
        if (dc) DeleteDC(dc);
    }
    return g_trueColor == 1;
}

void ResetDisplayDepthCache() {
    g_trueColor = -1;
}

void RefreshMonitorList() {
    // Clearing first keeps a second call from listing each monitor twice.
    g_monitors.clear();
    EnumDisplayMonitors(nullptr, nullptr, &AddMonitor, 0);
}

const std::vector<MONITORINFOEXW>& GetMonitorList() {
    return g_monitors;
}
