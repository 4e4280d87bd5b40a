// The X11 back-end: every top-level window of the layer is a real X window, and X input
// comes back as the same raw input the headless driver injects.
//
// - One X window per top-level window, at its screen rectangle. WS_POPUP windows are
//   override-redirect (no window-manager frame); the others name their title and accept the
//   window manager's close, which reaches the window as WM_CLOSE.
// - Pixels come from the window's surface as GDI finished them (what the headless screenshot
//   shows); the X shape is the part of the window whose pixels are not fully transparent,
//   which is the window region (and, for a layered window, its alpha > 0).
// - A layered window is shown in a 32-bit ARGB visual when a compositing manager runs.
//   Without one (Xvfb, a bare server) the layer blends it itself over what the layer shows
//   beneath it (its other windows and the desktop colour), and the result is pushed opaque.
// - X events are read by one thread of the back-end, which turns them into raw input
//   (InjectMouse / InjectKey) for the thread that owns the window; that wakes the thread's
//   GetMessage, which waits for its queue and its next timer at the same time.
// - The CLIPBOARD selection joins the clipboard of the layer (JoinClipboard).
// - Expose shows the last finished frame again, so a window never stays blank.
//
// Threading: the layer calls the Backend methods on the thread of the window concerned; the
// methods below may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/surface.h"
#include "platform/windows/backend.h"

namespace vesk::x11 {

class X11Backend final : public windows::Backend {
public:
    // Connects to the X server (null or empty: $DISPLAY). nullptr, with the reason in
    // *error, when there is none.
    static std::unique_ptr<X11Backend> Open(const char* display, std::string* error);
    ~X11Backend() override;
    X11Backend(const X11Backend&) = delete;
    X11Backend& operator=(const X11Backend&) = delete;

    void WindowCreated(HWND hwnd, gdi::Surface* surface) override;
    void WindowDestroyed(HWND hwnd) override;
    void WindowChanged(HWND hwnd, const RECT& screenRect, bool visible) override;
    void StackingChanged() override;
    void SurfaceUpdated(HWND hwnd, const RECT& dirty) override;
    void CursorChanged(HCURSOR cursor) override;

    // What a client of the server sees of a window, for tests and screenshots.
    struct ServerView {
        unsigned long xid = 0;
        bool mapped = false;
        bool overrideRedirect = false;
        RECT rect{};              // position on the root window and size
        std::vector<RECT> shape;  // bounding shape in window coordinates (one rect: unshaped)
    };
    bool View(HWND hwnd, ServerView* out) const;
    // The window's pixels read back from the server (XGetImage), opaque; a null hwnd reads
    // the whole screen (the root window). Parts another window covers read as the server
    // keeps them (without backing store: undefined).
    bool ServerPixels(HWND hwnd, gdi::Surface* out) const;
    // The same as a PNG file.
    bool ServerScreenshot(HWND hwnd, const std::string& pngPath) const;
    // Joins the process's clipboard with the server's CLIPBOARD selection: text copied here
    // is offered to other X clients (UTF8_STRING, STRING, TARGETS), and opening the clipboard
    // takes the text another client owns. Undone when the back-end goes.
    void JoinClipboard();
    // Waits until the server has handled every request made so far.
    void Sync() const;
    // Whether layered windows get a 32-bit ARGB visual (a compositing manager runs).
    bool argbLayered() const;

private:
    struct Impl;
    explicit X11Backend(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::x11
