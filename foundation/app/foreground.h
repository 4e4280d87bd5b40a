// Bringing a window of this process to the front.
#pragma once

#include "platform/base/types.h"
#include "platform/threads/msgqueue.h"

// False when it is no window. With activate: joins the foreground window's input, shows the
// window normally, makes it topmost and then not topmost again (no move, no size), makes it
// the foreground window and leaves the input again; the result of the last step. Without:
// shows it and toggles topmost the same way without activating it; true.
bool ForceForegroundWindow(HWND window, bool activate);
