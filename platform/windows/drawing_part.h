// The window system without drawing, and what the drawing part adds to it.
//
// The window system (window table, classes, messages, the session's windows) works without
// GDI: a process that only keeps windows for messages (the sync runner) links the platform
// core alone, without the drawing, font and X libraries. Everything the window system needs
// from drawing goes through the one table below, which the drawing part installs when it is
// linked (the library vesk_platform always links it; see platform/CMakeLists.txt).
//
// Without the drawing part: no GDI object, DC, window region or layered state can exist, so
// a window is hit wherever its rectangle is, nothing is left to forget when it goes, WM_PAINT
// only validates the update area, the other painting messages answer 0, the built-in
// controls ("Edit", "tooltips_class32") are not registered, and windows stay headless.
//
// Threading: installed once during static initialisation, read from any thread after.
#pragma once

#include "platform/windows/backend.h"

namespace vesk::windows {

struct DrawingPart {
    // Installs the window system's link with GDI unless another one is installed.
    void (*linkWithGdi)();
    // Registers the built-in control classes (repeats are harmless).
    void (*registerBuiltInClasses)();
    // gdi::WindowPixelHit: whether the region and layered pixels of the window take the point
    // (window coordinates). Called with the window table's lock held.
    bool (*pixelHit)(HWND hwnd, POINT windowPoint);
    // gdi::ForgetWindow at WM_NCDESTROY and gdi::ForgetLayeredState when WS_EX_LAYERED is cleared.
    void (*forgetWindow)(HWND hwnd);
    void (*forgetLayeredState)(HWND hwnd);
    // DefWindowProc of WM_PAINT, WM_ERASEBKGND, WM_NCPAINT and WM_PRINT.
    LRESULT (*defaultPaint)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    // The display back-end the environment asks for (platform/x11/select.h); null: headless.
    Backend* (*configuredBackend)();
};

// Installs the drawing part (the drawing part does it itself; the table must outlive the
// process). The part installed before is replaced.
void InstallDrawingPart(const DrawingPart* part);
// The installed part, or null when the program has no drawing.
const DrawingPart* InstalledDrawingPart();

}  // namespace vesk::windows
