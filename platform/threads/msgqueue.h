// Thread message queues with Windows rules: a post to a thread that has no queue yet fails
// with ERROR_INVALID_THREAD_ID (1444); a thread's first PeekMessage/GetMessage creates its
// queue; thread timers post WM_TIMER, never two pending for one timer. Window messages are
// routed here by the window layer (HWND is opaque at this level; see msgqueue_window.h).
//
// Receive order of GetMessageW/PeekMessageW: messages sent from other threads (run inside
// the call, never returned), posted messages, input, WM_QUIT, WM_PAINT for a window that
// waits for it, then WM_TIMER of a due timer.
#pragma once

#include "platform/base/error.h"  // ERROR_INVALID_WINDOW_HANDLE
#include "platform/base/handle.h"
#include "platform/base/types.h"

struct HWND__;
using HWND = HWND__*;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

inline constexpr DWORD QS_KEY = 0x0001;
inline constexpr DWORD QS_MOUSEMOVE = 0x0002;
inline constexpr DWORD QS_MOUSEBUTTON = 0x0004;
inline constexpr DWORD QS_POSTMESSAGE = 0x0008;
inline constexpr DWORD QS_TIMER = 0x0010;
inline constexpr DWORD QS_PAINT = 0x0020;
inline constexpr DWORD QS_SENDMESSAGE = 0x0040;
inline constexpr DWORD QS_MOUSE = QS_MOUSEMOVE | QS_MOUSEBUTTON;
inline constexpr DWORD QS_INPUT = QS_MOUSE | QS_KEY | 0x0400;
inline constexpr DWORD QS_ALLINPUT = 0x04FF;

struct POINT {
    LONG x;
    LONG y;
};

// Rectangles exclude their right and bottom edge, as on Windows.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct SIZE {
    LONG cx;
    LONG cy;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// Blocks until a message arrives; 0 for WM_QUIT, -1 on error, else nonzero.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
void PostQuitMessage(int exitCode);
// Waits for the objects or for a message in the calling thread's queue: WAIT_OBJECT_0 +
// count when a message is there.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD wakeMask);

// Thread timers (hwnd == nullptr) and window timers: returns the timer id (the given id
// when nonzero). A window timer must be set on the window's own thread (else
// ERROR_ACCESS_DENIED; ERROR_INVALID_WINDOW_HANDLE for a window that is gone); it ends
// with its window.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, void* timerProc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// Hook for the window layer: posting to a window puts the message into the queue of the
// window's thread. Returns false with 1444 when that thread has no queue.
BOOL PostMessageToThreadQueue(DWORD threadId, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// True when the thread has created its queue.
bool ThreadHasMessageQueue(DWORD threadId);

// Ends the calling thread's queue and its timers (done at thread end; a later post to the
// thread fails with 1444 again, and its next peek makes a new queue).
void DestroyCurrentThreadMessageQueue();
