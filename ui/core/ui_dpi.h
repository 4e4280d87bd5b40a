// The process-wide display scale and the display facts the framework consults.
//
// Every pixel value of skins and windows goes through CUIDpiScale: positions and sizes are
// multiplied and truncated toward zero, font sizes follow steps, image names get the
// suffix of the variant drawn for the scale. The scale is measured once at start-up
// (Detect) before any window exists and only read afterwards; it takes only the values
// 1.0, 1.5, 2.0, 2.5 and 3.0.
#pragma once

#include <vector>

#include "platform/windows/display.h"
#include "ui/core/ui_base.h"

class CUIDpiScale {
public:
    static CUIDpiScale& GetInstance();

    // Measures the display: the monitor at (10, 10) through "SHCore.dll"'s
    // GetDpiForMonitor, else the desktop DC's LOGPIXELSX. True when the DPI is a known
    // step (and the scale is set); false leaves the scale as it was.
    bool Detect();
    float GetScale() const { return m_scale; }

    UISize ScaleSize(int a, int b) const;
    UIRect ScaleRect(int left, int top, int right, int bottom) const;
    bool SetWindowPosScaled(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) const;
    int ScaleFontSize(int size) const;
    CStdString ScaleImageName(const WCHAR* name) const;

    // The scale of a known DPI value, 0 for any other value.
    static float ScaleForDpi(UINT dpi);

private:
    CUIDpiScale() = default;
    float m_scale = 1.0f;
};

// lfHeight of the stock DEFAULT_GUI_FONT.
int GetSystemUIFontHeight();
// "微软雅黑" on Vista or later, else "Simsun".
const WCHAR* GetSystemUIFontFace();
// The OS major version is above 5; asked once.
bool UIIsVistaOrLater();
// The display DC has 32 bits per pixel; cached until ResetDisplayDepthCache. Layered
// windows and shadows are used only when it holds.
bool IsTrueColorDisplay();
void ResetDisplayDepthCache();
// Rebuilds the monitor list in EnumDisplayMonitors order.
void RefreshMonitorList();
const std::vector<MONITORINFOEXW>& GetMonitorList();
