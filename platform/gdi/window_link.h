// The seam between GDI and the window system.
//
// GDI asks the window system, through a WindowLink it installs once at start-up, where a
// window's pixels are (the Surface of its top-level window and where the window and its
// client area lie in it), for the update rectangle a paint takes, and for the list of
// top-level windows the compositor draws. The window system asks GDI, through the free
// functions at the end, whether a point of a window is hit (window region, transparent
// layered pixels) and tells it when a window is gone.
//
// GDI keeps per window: the window region (SetWindowRgn), the layered state
// (UpdateLayeredWindow, SetLayeredWindowAttributes) and the window's DCs.
//
// What the window system does with it (platform/windows/drawing/gdi_link.cpp): SetWindowLink(&its_link)
// at start-up (unless another link is installed; SetWindowLink answers the one before, so a
// test may put its own in and restore the first); WindowPixelHit
// while it looks for the window under a point (before asking it WM_NCHITTEST), so clicks pass
// outside a region and through transparent layered pixels; ForgetWindow at WM_NCDESTROY; ForgetLayeredState
// when WS_EX_LAYERED is cleared; the headless back-end calls ComposeScreen, Screenshot and ScreenshotScreen
// (compositor.h). A child window has no surface of its own: it draws into its top-level window's surface at
// its place there, so the compositor only sees top-level windows.
//
// Threading: every call comes from the UI thread that owns the windows concerned; the link is
// called without any GDI lock held, so it may call back into GDI.
#pragma once

#include <vector>

#include "platform/gdi/dc.h"
#include "platform/gdi/surface.h"

namespace vesk::gdi {

// Where one window draws, in the coordinates of its top-level window's surface.
struct PaintTarget {
    Surface* surface = nullptr;
    RECT window{0, 0, 0, 0};  // the window rectangle
    RECT client{0, 0, 0, 0};  // the client area
    // The part of the surface the window may draw into at all: its rectangle within the
    // client areas of its ancestors (and the surface) ...
    RECT visible{0, 0, 0, 0};
    bool visible_set = false;  // false: the whole surface
    // ... less these rectangles: visible children (WS_CLIPCHILDREN) and siblings above it
    // (WS_CLIPSIBLINGS).
    std::vector<RECT> cut;
    // The top-level window whose surface it is (null: the window itself).
    HWND top_level = nullptr;
};

// One top-level window as the compositor sees it.
struct TopLevelWindow {
    HWND hwnd = nullptr;
    const Surface* surface = nullptr;
    RECT screen{0, 0, 0, 0};  // window rectangle on the screen
    bool visible = false;
    bool layered = false;  // WS_EX_LAYERED
};

class WindowLink {
public:
    virtual ~WindowLink() = default;
    // False when hwnd is not a window (or has no surface yet).
    virtual bool GetPaintTarget(HWND hwnd, PaintTarget* out) = 0;
    // For BeginPaint: the bounding rectangle of the window's update region in client
    // coordinates; the update region is emptied (the window is validated). An empty rectangle
    // when nothing was invalid.
    virtual bool TakeUpdateRect(HWND hwnd, RECT* out) = 0;
    // The same with the update region itself (rectangles in client coordinates whose union is
    // it) and whether an invalidation asked for the background to be erased. The default
    // answers the bounding rectangle, without erasing.
    virtual bool TakeUpdateRegion(HWND hwnd, std::vector<RECT>* rects, bool* erase) {
        RECT r{0, 0, 0, 0};
        if (!TakeUpdateRect(hwnd, &r)) return false;
        rects->clear();
        if (r.right > r.left && r.bottom > r.top) rects->push_back(r);
        *erase = false;
        return true;
    }
    // BeginPaint of an update that asked for erasing: the window erases its background with
    // the paint DC (WM_ERASEBKGND); answers whether it did.
    virtual bool EraseBackground(HWND, HDC) { return false; }
    // New pixels of a window are finished (EndPaint, ReleaseDC, UpdateLayeredWindow), the
    // rectangle in window coordinates: the back-end may show them.
    virtual void PixelsChanged(HWND, const RECT&) {}
    // A window region was set: the window system repaints the window when redraw is true.
    virtual void WindowRegionChanged(HWND hwnd, bool redraw) = 0;
    virtual bool IsLayered(HWND hwnd) = 0;
    // UpdateLayeredWindow moves or sizes a window (either pointer may be null: unchanged).
    // After success the window's surface has the new size.
    virtual bool MoveLayeredWindow(HWND hwnd, const POINT* pos, const SIZE* size) = 0;
    // The top-level windows, bottom of the z-order first.
    virtual std::vector<TopLevelWindow> TopLevelWindows() = 0;
    virtual SIZE ScreenSize() = 0;
    // Pixels per logical inch of the display (96 at scale 1.0, 192 at 2.0): the scale setting,
    // as GetDeviceCaps(LOGPIXELSX/LOGPIXELSY) answers it.
    virtual int ScreenDpi() = 0;
    // GetDeviceCaps(BITSPIXEL) of the display: 32 or 16.
    virtual int ScreenBitsPerPixel() { return 32; }
};

// Installs the link (null removes it); answers the link installed before. Without a link window DCs, paints,
// window regions and layered calls fail with ERROR_INVALID_WINDOW_HANDLE.
WindowLink* SetWindowLink(WindowLink* link);
WindowLink* GetWindowLink();

// True unless the window has a region that leaves out (x, y) (window coordinates), or the
// window is layered and the pixel there is fully transparent (per-pixel alpha 0, the colour
// key), or the window is layered and has been given neither its pixels (UpdateLayeredWindow)
// nor its attributes (SetLayeredWindowAttributes): until then it shows nothing.
bool WindowPixelHit(HWND hwnd, POINT window_point);
// The window is destroyed: its region, layered state and DCs are released.
void ForgetWindow(HWND hwnd);
// WS_EX_LAYERED was cleared: the layered state is forgotten (UpdateLayeredWindow may be used
// again after SetLayeredWindowAttributes).
void ForgetLayeredState(HWND hwnd);

}  // namespace vesk::gdi

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

// The window DC (client area): the same DC each time for a window, which a manager may keep
// for the window's life; ReleaseDC leaves it alive. GetDC(nullptr) is the desktop DC.
HDC GetDC(HWND hwnd);
// A DC of the whole window rectangle (non-client area included), until ReleaseDC.
HDC GetWindowDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
// A DC clipped to the window's update region (rcPaint is its bounding box), which the window
// system empties. When an invalidation asked for it, the background is erased first
// (WM_ERASEBKGND); fErase then tells whether the window left it unerased.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);

// The window region (window coordinates) clips painting, compositing and hit testing. The
// system owns rgn after success (the caller must not use it again); null removes the region.
int SetWindowRgn(HWND hwnd, HRGN rgn, BOOL redraw);
// A copy of the window region into rgn; ERROR when the window has none.
int GetWindowRgn(HWND hwnd, HRGN rgn);
