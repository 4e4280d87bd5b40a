/*
 * Raises a window above the others, either by window order alone or, with activation, by sharing
 * the input state of the foreground thread for the length of the call.
 */
#include "foundation/app/foreground.h"

#include "platform/threads/sync.h"
#include "platform/windows/input.h"
#include "platform/windows/window.h"

bool ForceForegroundWindow(HWND window, bool activate) {
    if (!IsWindow(window)) return false;
    const UINT keep = SWP_NOMOVE | SWP_NOSIZE;
    if (!activate) {
        ShowWindow(window, SW_SHOWNOACTIVATE);
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, keep | SWP_NOACTIVATE);
        SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, keep | SWP_NOACTIVATE);
        return true;
    }
    const DWORD self = GetCurrentThreadId();
    HWND front = GetForegroundWindow();
    const DWORD frontThread = front ? GetWindowThreadProcessId(front, nullptr) : 0;
    // Windows denies SetForegroundWindow to most threads without the foreground; sharing the front
    // thread's input lifts that limit. A failed attach is not fatal: the later steps still run.
    const bool attached = frontThread != 0 && frontThread != self && AttachThreadInput(self, frontThread, TRUE);
    ShowWindow(window, SW_SHOWNORMAL);
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, keep);
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, keep);
    const bool ok = SetForegroundWindow(window) != FALSE;
    if (attached) AttachThreadInput(self, frontThread, FALSE);
    return ok;
}
