// Windows of the user's other processes, as the window system sees them.
//
// The window system knows only this process's windows. A handle it does not hold may
// belong to another process of the user; the session layer (platform/session) installs a
// RemoteWindows that reaches those through the session broker. Without it (no broker in
// use) nothing leaves the process.
//
// Handles: while a RemoteWindows is installed, new windows take their serials from it, so
// a handle is unique among all the user's processes, never reused, and below 2^31.
//
// Trust: a message from another process carries data only. It reaches a window only when
// the message filter of this process or of the window admits its number
// (ChangeWindowMessageFilter/Ex); WM_COPYDATA's record is copied into this process and
// handed over with its true size, and no other parameter is taken as a pointer.
#pragma once

#include <utility>
#include <vector>

#include "platform/base/types.h"
#include "platform/windows/window.h"

namespace vesk::windows {

namespace detail {
struct Wnd;
}

// What one process tells another about one of its windows.
struct RemoteWindowInfo {
    HWND hwnd = nullptr;
    HWND parent = nullptr;  // nullptr for a top-level window
    DWORD pid = 0;
    DWORD tid = 0;
    DWORD style = 0;
    bool visible = false;  // the window and its ancestors are visible
    RECT rect{};           // screen coordinates
    WString className;
    WString title;
};

// What one process asks the window system of another to do with one of that process's
// windows: it travels as a sent message of the window system's own (a number above every
// application message), is served on the window's thread and never reaches its procedure.
// kAdopt tells a window's process that a window of the sender (`other`) was placed into it;
// it is answered by the receiving side at once, without the window's thread.
struct RemoteWindowOp {
    enum Kind : uint32_t {
        kSetPos = 1,
        kShow = 2,
        kSetParent = 3,
        kAdopt = 4,
        kParentGone = 5,
        kParentMoved = 6
    };
    uint32_t kind = 0;
    uint32_t flags = 0;  // SWP_* for kSetPos, the SW_* command for kShow
    uint64_t other = 0;  // the insert-after window (kSetPos) or the new parent (kSetParent)
    int32_t x = 0;
    int32_t y = 0;
    int32_t cx = 0;
    int32_t cy = 0;
};
static_assert(sizeof(RemoteWindowOp) == 32, "the operation record is 32 bytes on every build");
inline constexpr UINT kRemoteWindowOpMessage = 0x10001;
// What the window system of one process tells another about windows placed across
// processes, posted (so a process never waits on another while it destroys a window):
// wParam is one of these, lParam the window of the sender it is about.
inline constexpr UINT kRemoteWindowNoticeMessage = 0x10002;
inline constexpr WPARAM kNoticeParentGone = 1;   // to a child: its parent (lParam) was destroyed
inline constexpr WPARAM kNoticeChildLeft = 2;    // to a parent: the child (lParam) left it or ended
inline constexpr WPARAM kNoticeParentMoved = 3;  // to a child: its parent (lParam) moved on the screen

class RemoteWindows {
public:
    virtual ~RemoteWindows() = default;
    // A serial for a new window of this process; 0 when none can be had (the table then
    // uses one of its own, which other processes cannot reach). Called with the table lock.
    virtual uint64_t TakeSerial() = 0;
    // Post/SendMessageTimeoutW to another process's window. False with the last error set:
    // ERROR_INVALID_WINDOW_HANDLE (no such window), ERROR_TIMEOUT, ERROR_ACCESS_DENIED
    // (the receiver's filter refused the message), ERROR_INVALID_PARAMETER (a parameter
    // that is a pointer, other than WM_COPYDATA's record).
    virtual bool Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    virtual bool Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, DWORD timeoutMs,
                      LRESULT* result) = 0;
    // The top-level windows of every other process of the user.
    virtual std::vector<RemoteWindowInfo> TopLevelWindows() = 0;
    // One window of another process; false when it is no window.
    virtual bool Describe(HWND hwnd, RemoteWindowInfo* info) = 0;
    // The direct children of another process's window, in z-order (empty when it has none
    // or is no window).
    virtual std::vector<RemoteWindowInfo> ChildWindows(HWND) { return {}; }
    // Whether the handle was handed to this process (then it is no other process's window,
    // alive or not, and nobody needs to be asked).
    virtual bool IsOwnHandle(HWND) { return false; }
    // The number of a registered window message, the same in every process of the user;
    // 0 when it cannot be had (the caller then numbers it by itself). `foldedName` is the
    // name in one case.
    virtual UINT RegisterMessage(const WString& /*foldedName*/) { return 0; }
};

// Installs the link to other processes (nullptr: none). Installed once, kept for good.
void SetRemoteWindows(RemoteWindows* remote);
// The installed link, or nullptr.
RemoteWindows* RemoteLink();
// The link when hwnd may be another process's window (not one of ours, not the desktop).
RemoteWindows* RemoteFor(HWND hwnd);

// ---- what this process answers about its own windows (any thread, no lock held) ---------
std::vector<RemoteWindowInfo> LocalTopLevelWindows();
bool DescribeLocalWindow(HWND hwnd, RemoteWindowInfo* info);
std::vector<RemoteWindowInfo> LocalChildWindows(HWND parent);
// Whether a message from another process may reach this window.
bool AdmitsRemoteMessage(HWND hwnd, UINT msg);
// Whether a message's parameters point into the sender's memory, so that it cannot cross
// a process (WM_COPYDATA is copied by value and crosses).
bool PointsIntoSender(UINT msg);

// ---- the session's windows: this process's and the other processes' ----------------------
// The first top-level window of the class (compared without case) and title (nullptr: any),
// this process's first.
HWND FindSessionWindow(const WCHAR* className, const WCHAR* windowName);
// Every top-level window of the user's processes, this process's first (each in z-order).
std::vector<RemoteWindowInfo> SessionTopLevelWindows();
// Whether the handle names a window of any of the user's processes.
bool IsSessionWindow(HWND hwnd);
// What another process tells about one of its windows; false when the handle names no
// window of another process (then nothing is set).
bool DescribeRemoteWindow(HWND hwnd, RemoteWindowInfo* info);
// Runs an operation on another process's window and waits for it (at most a few seconds:
// a hung owner gives FALSE with ERROR_TIMEOUT); *result gets what the call answered there.
bool OperateRemoteWindow(HWND hwnd, const RemoteWindowOp& op, LRESULT* result);
// The other side: carries out an operation another process asked for, on the window's
// own thread. A new parent that is no window of any process fails (0); the desktop as the
// old parent is answered as -1.
LRESULT ApplyRemoteWindowOp(HWND hwnd, const RemoteWindowOp& op);

// ---- windows placed into windows of other processes --------------------------------------
// A window of this process may be placed into a window of another (SetParent): it keeps its
// record below this process's desktop, and with it its own surface (no pixel and no pointer
// crosses; the back-end shows it at its place over the parent), but it is listed as that
// window's child by every process and not as a top-level window (GetParent, IsChild and
// GetAncestor follow it up into the parent's tree, in either process), its position is
// relative to the parent's client area (whose screen origin it learns again when the parent
// or one of its ancestors moves), and it is destroyed when the parent is destroyed or the
// parent's process ends. The parent's process keeps the list of such children of each of
// its windows.
//
// A window of another process was placed into `parent` (a window of this process); false
// when the parent names no window here.
bool AdoptForeignChild(HWND parent, HWND child);
// A notice another process posted about windows placed across processes (served on the
// receiving side at once; a child whose parent is gone is checked on its own thread).
void ServeWindowNotice(HWND hwnd, WPARAM what, HWND other);
// The windows of other processes placed into w or its descendants, as (parent, child)
// pairs, for a notice after w moved. Lock held.
void CollectForeignChildren(const detail::Wnd* w, std::vector<std::pair<HWND, HWND>>* out);
// Tells those children that their parent moved (no lock held).
void TellParentsMoved(const std::vector<std::pair<HWND, HWND>>& placed);
// The screen origin of the client area of another process's window.
POINT ForeignClientOrigin(const RemoteWindowInfo& parent);
// The windows placed into windows that `ended` tells gone (a process that ended) are
// checked on their threads, and destroyed when the parent is indeed no window any more;
// children that `ended` tells gone are forgotten.
void CheckForeignParents(bool (*ended)(HWND parent, const void* context), const void* context);

}  // namespace vesk::windows

// ---- the message filter -------------------------------------------------------------------
inline constexpr DWORD MSGFLT_ADD = 1;
inline constexpr DWORD MSGFLT_REMOVE = 2;
inline constexpr DWORD MSGFLT_RESET = 0;
inline constexpr DWORD MSGFLT_ALLOW = 1;
inline constexpr DWORD MSGFLT_DISALLOW = 2;

struct CHANGEFILTERSTRUCT {
    DWORD cbSize;
    DWORD ExtStatus;
};

// Admits (MSGFLT_ADD) or refuses again (MSGFLT_REMOVE) a message from other processes for
// every window of this process.
BOOL ChangeWindowMessageFilter(UINT message, DWORD flag);
// The same for one window of this process; it overrides the process's filter. RESET
// forgets the window's own entry for the message.
BOOL ChangeWindowMessageFilterEx(HWND hwnd, UINT message, DWORD action, CHANGEFILTERSTRUCT* status);
