// The back-end shows top-level windows: each top-level window owns a surface (its pixels,
// drawn by GDI) and the back-end puts it on a screen. The headless back-end (the default,
// and what tests use) keeps everything in memory; a display back-end shows real windows.
// The rest of the layer does not know which one runs.
//
// Threading: the layer calls a back-end on the thread of the window concerned, with no
// lock of the layer held, except where a method says otherwise.
#pragma once

#include <memory>

#include "platform/gdi/surface.h"
#include "platform/windows/window.h"

namespace vesk::windows {

class Backend {
public:
    virtual ~Backend() = default;

    // A top-level window was made; `surface` lives until WindowDestroyed.
    virtual void WindowCreated(HWND hwnd, gdi::Surface* surface) = 0;
    virtual void WindowDestroyed(HWND hwnd) = 0;
    // Visibility, position (screen) and size of a top-level window changed; the surface
    // has already been resized to the window size.
    virtual void WindowChanged(HWND hwnd, const RECT& screenRect, bool visible) = 0;
    // The z-order of top-level windows changed.
    virtual void StackingChanged() = 0;
    // A frame of the window's surface is finished (dirty part in window coordinates).
    virtual void SurfaceUpdated(HWND hwnd, const RECT& dirty) = 0;
    // The pointer's shape.
    virtual void CursorChanged(HCURSOR cursor) = 0;
};

// Installs the back-end (nullptr restores the default one: what the environment asks for,
// see platform/x11/select.h, else the headless one). The caller keeps ownership.
void SetBackend(Backend* backend);
Backend& CurrentBackend();

// The surface of a top-level window (nullptr for child windows and windows that are gone).
// The pointer stays valid until the window is destroyed; use it on the window's thread.
gdi::Surface* WindowSurface(HWND hwnd);

}  // namespace vesk::windows
