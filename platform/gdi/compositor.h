// The headless compositor: the top-level windows drawn bottom to top over the desktop colour
// into one screen surface, and screenshots of a window or of the screen as PNG files.
//
// A window that is not layered shows opaque (its pixels' colour, alpha ignored); a layered
// window blends its premultiplied pixels times its constant alpha over what lies beneath; the
// window region clips either kind. Hidden windows are skipped, and so are layered windows that
// have been given neither their pixels nor their attributes yet.
#pragma once

#include <string>
#include <vector>

#include "platform/gdi/region.h"
#include "platform/gdi/window_link.h"

namespace vesk::gdi {

// One window for Compose.
struct ComposedWindow {
    const Surface* surface = nullptr;
    RECT screen{0, 0, 0, 0};  // where the surface's top-left pixel goes, and its extent
    int z = 0;                // higher is nearer the viewer; equal z keeps list order
    bool visible = true;
    bool layered = false;
    BYTE constant_alpha = 255;    // layered only
    bool per_pixel_alpha = true;  // layered only: false treats the pixels as opaque
    bool color_key_on = false;    // layered only: pixels of this colour are not shown
    COLORREF color_key = 0;
    HRGN region = nullptr;  // window coordinates; null: the whole window
};

inline constexpr COLORREF kDefaultDesktopColor = RGB(0x2D, 0x5F, 0x8A);

// Resizes nothing: screen keeps its size and is overwritten.
void Compose(const std::vector<ComposedWindow>& windows, COLORREF desktop, Surface* screen);

// PNG writers; false (and a line in the log) when the file cannot be written.
bool WriteSurfacePng(const Surface& surface, const std::string& path, bool keep_alpha);

// The desktop colour ScreenshotScreen and the screen surface use.
void SetDesktopColor(COLORREF color);
COLORREF GetDesktopColor();

// The screen as the window link describes it, composed into the layer's screen surface (the
// one the desktop DC draws into) and answered.
const Surface& ComposeScreen();

// The window's pixels: a layered window with its alpha (times its constant alpha), any other
// opaque, pixels outside its region transparent.
bool Screenshot(HWND hwnd, const std::string& png_path);
// The same pixels in memory (the window rectangle's part inside its surface); with_alpha
// tells whether any of them may be less than opaque (layered, or outside a region).
bool ShownPixels(HWND hwnd, Surface* out, bool* with_alpha);
bool ScreenshotScreen(const std::string& png_path);

}  // namespace vesk::gdi
