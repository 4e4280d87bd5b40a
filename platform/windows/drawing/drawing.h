// Internal to platform/windows: the window system's side of drawing (the sources of this
// folder), which the drawing part hands to the window system (platform/windows/drawing_part.h).
#pragma once

#include "platform/windows/window.h"

namespace vesk::windows::detail {

// gdi_link.cpp: installs the window system's link with GDI unless another link is installed.
void EnsureGdiLink();

// default_paint.cpp: DefWindowProc of WM_PAINT (the background is erased and the update
// area validated), WM_ERASEBKGND (the class brush), WM_NCPAINT (the frame of WS_BORDER) and
// WM_PRINT; 0 for other messages.
LRESULT DefaultPaint(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace vesk::windows::detail
