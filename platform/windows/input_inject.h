// Raw input entering the window system: what a display back-end reads from its devices, and
// what the test driver makes up. The input reaches the queue of the thread that owns the
// window under the pointer (or the capture, or the foreground window for keys) and becomes
// messages when that thread next receives (WM_NCHITTEST, activation, WM_SETCURSOR, then
// the mouse message).
#pragma once

#include "platform/windows/window.h"

namespace vesk::windows {

// WM_MOUSEMOVE, WM_xBUTTONDOWN/UP or WM_MOUSEWHEEL (with `wheelDelta`, negative towards
// the user) at a screen point; the pointer moves there.
void InjectMouse(UINT message, POINT screen, int wheelDelta);
// WM_KEYDOWN / WM_KEYUP with a virtual key, or WM_CHAR with one UTF-16 unit.
void InjectKey(UINT message, WPARAM key);
// Input of the thread comes from a script on the same thread (the headless test driver;
// 0: none): a modal loop that finds the queue empty gives the thread back instead of waiting.
void SetScriptedInputThread(DWORD threadId);
// Forgets the pointer position, pressed keys, cursor and tracking of the calling thread
// (between tests).
void ResetInputState();

}  // namespace vesk::windows
