// Internal to platform/windows: the window table and the records it holds.
//
// Handles: a window handle is a 64-bit value made of a process part (bits 40..55) and a
// serial (bits 0..39) that only grows, so a handle is never reused. The process part is 0
// for windows of this process while no session broker runs; a broker that holds the
// window table of all processes of the user hands out process parts, and every lookup goes
// through WindowTable, which is where handles of other processes will be resolved.
//
// Locking: one recursive mutex guards the table, the records, the classes and the input
// state. Window procedures and back-end methods are called without it (unless a method
// says otherwise). Lock order: the table lock, then the queue's wait lock, then the small
// lock of the set of live handles (the queue asks WindowTable::Alive under its wait lock).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/gdi/surface.h"
#include "platform/threads/sync.h"
#include "platform/time/time.h"
#include "platform/windows/backend.h"
#include "platform/windows/input.h"
#include "platform/windows/paint_state.h"
#include "platform/windows/window.h"

namespace vesk::windows::detail {

inline constexpr int kProcessShift = 40;
inline constexpr uint64_t kSerialMask = (uint64_t{1} << kProcessShift) - 1;

inline uint64_t HandleValue(HWND h) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
}
inline HWND MakeHandle(uint32_t processPart, uint64_t serial) {
    return reinterpret_cast<HWND>(
        static_cast<uintptr_t>((uint64_t{processPart & 0xFFFF} << kProcessShift) | (serial & kSerialMask)));
}
inline uint32_t HandleProcessPart(HWND h) {
    return static_cast<uint32_t>((HandleValue(h) >> kProcessShift) & 0xFFFF);
}

struct WindowClass {
    WString name;  // as registered
    WString key;   // folded for lookups
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int clsExtra = 0;
    int wndExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON iconSmall = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    const WCHAR* menuName = nullptr;
    bool system = false;  // built in: found with any instance
    int windows = 0;      // windows of the class that exist
};

struct Wnd {
    HWND hwnd = nullptr;
    DWORD tid = 0;
    DWORD pid = 0;
    std::shared_ptr<WindowClass> cls;
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    HINSTANCE instance = nullptr;
    LONG_PTR id = 0;       // GWLP_ID (the menu argument of a child)
    HMENU menu = nullptr;  // the menu argument of a top-level window
    LONG_PTR userData = 0;
    std::vector<uint8_t> extra;
    WString text;
    std::map<WString, HANDLE_PROP> props;  // keys folded
    Wnd* parent = nullptr;                 // the desktop for top-level windows
    Wnd* owner = nullptr;
    std::vector<Wnd*> children;  // z-order, topmost first
    RECT rect{};                 // window rectangle in the parent's client coordinates
    bool created = false;        // WM_NCCREATE accepted
    bool destroying = false;     // DestroyWindow runs
    bool dead = false;           // WM_NCDESTROY sent; the handle names nothing
    UpdateArea update;
    bool frameDirty = false;                // the border waits for WM_NCPAINT (sent by the next BeginPaint)
    std::unique_ptr<gdi::Surface> surface;  // top-level windows only
    bool messageOnly = false;
    RECT normalRect{};  // the rectangle to restore after maximising
    bool hasNormalRect = false;
    // Placed into a window of another process (SetParent): the record stays below this
    // process's desktop with a surface of its own, `rect` is relative to that parent's client
    // area, whose screen origin is `foreignOrigin`.
    HWND foreignParent = nullptr;
    POINT foreignOrigin{};
    // Windows of other processes placed into this one.
    std::vector<HWND> foreignChildren;
};

struct ThreadInput {
    HWND focus = nullptr;
    HWND active = nullptr;
    HWND capture = nullptr;
    BYTE keys[256] = {};  // GetKeyState: 0x80 down, 0x01 toggled, as of the last input taken
    POINT pointer{};      // the pointer as of the last mouse input taken
    // TrackMouseEvent
    HWND track = nullptr;
    DWORD trackFlags = 0;
    UINT hoverTime = 0;
    POINT hoverOrigin{};
    DWORD hoverStart = 0;  // tick at which the pointer came to rest
    // The move or size of a top-level window by the pointer (size_move.cpp).
    HWND moving = nullptr;
    UINT sizeEdge = 0;  // 0: a move; else the WMSZ_ edge that follows the pointer
    POINT moveStartCursor{};
    RECT moveStartRect{};
    bool sizeMoveLoop = false;  // the modal loop runs (it sends WM_EXITSIZEMOVE)
    // The last button press, for double clicks.
    HWND lastClick = nullptr;
    UINT lastClickMsg = 0;
    DWORD lastClickTime = 0;
    POINT lastClickPt{};
};

class WindowTable {
public:
    static WindowTable& Get();
    static std::unique_lock<std::recursive_mutex> Lock();

    // The record of a live window (nullptr for a handle that names nothing). Lock held or not.
    std::shared_ptr<Wnd> Find(HWND hwnd);
    // The raw record while the lock is held (nullptr when gone).
    Wnd* FindLocked(HWND hwnd);
    // A new record with a fresh handle, entered into the table. Lock held.
    std::shared_ptr<Wnd> Add();
    // Takes a record out; its handle will never name anything again. Lock held.
    void Remove(HWND hwnd);
    // Whether a handle names a live window; takes only the live-set lock.
    bool Alive(HWND hwnd);

    Wnd* Desktop() { return desktop_.get(); }
    Wnd* MessageRoot() { return messageRoot_.get(); }
    ThreadInput& Input(DWORD tid) { return input_[tid]; }
    void ForgetThread(DWORD tid) { input_.erase(tid); }
    // The live records of a thread (lock held).
    std::vector<Wnd*> WindowsOfThread(DWORD tid);
    // Every record (lock held).
    template <typename F>
    void ForEach(F f) {
        for (auto& [value, w] : windows_) f(w.get());
    }

    HWND foreground = nullptr;

private:
    WindowTable();
    std::map<uint64_t, std::shared_ptr<Wnd>> windows_;
    std::mutex aliveMutex_;
    std::unordered_set<uint64_t> alive_;
    std::map<DWORD, ThreadInput> input_;
    std::unique_ptr<Wnd> desktop_;
    std::unique_ptr<Wnd> messageRoot_;
    uint64_t nextSerial_ = 0x10010;  // first serial handed out (the desktop takes 0x10010)
    uint32_t processPart_ = 0;
};

// ---- helpers shared by the layer's files (lock held unless said) ------------------------
// Window rectangle in screen coordinates.
RECT ScreenRect(const Wnd* w);
// Client rectangle in window coordinates (inset by the border).
RECT ClientInWindow(const Wnd* w);
// Origin of the client area in screen coordinates.
POINT ClientOrigin(const Wnd* w);
bool IsTopLevel(const Wnd* w);
bool VisibleChain(const Wnd* w);
Wnd* TopLevelOf(Wnd* w);
int BorderWidth(DWORD style);
// Windows with a sizing frame, and overlapped ones, are asked WM_GETMINMAXINFO.
inline bool SizedByMinMax(DWORD style) {
    return (style & WS_THICKFRAME) || !(style & (WS_POPUP | WS_CHILD));
}
// What WM_GETMINMAXINFO starts from: the virtual screen as the maximum, no minimum.
MINMAXINFO DefaultMinMax();
// Clamps a size to what the procedure answered to WM_GETMINMAXINFO.
void ClampToMinMax(const MINMAXINFO& mmi, int* cx, int* cy);
bool IsDescendant(const Wnd* ancestor, const Wnd* w);
// Folds A-Z to a-z (names of classes, properties and registered messages).
WString Fold(WStringView s);

// Calls the window's procedure with no lock held (0 when the window is gone).
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Tree (tree.cpp): WM_PARENTNOTIFY to the ancestors of a child window, for its creation or
// destruction (screen nullptr) or a button press at a screen point. No lock held.
void NotifyParents(HWND child, UINT event, const POINT* screen);

// Classes (classes.cpp).
std::shared_ptr<WindowClass> FindClass(const WCHAR* name, HINSTANCE instance);

// Geometry (geometry.cpp): tells the back-end about a top-level window's state; resizes
// its surface. No lock held.
void NotifyBackend(HWND hwnd);
// A top-level window's surface takes the size of its rectangle, keeping the pixels that fit.
// Lock held.
void FitSurface(Wnd* w);
// Z-order of a child among its siblings (lock held).
void Unlink(Wnd* w);
void InsertTop(Wnd* parent, Wnd* w);
// Windows under a screen point, the first one on top: each window's children before the
// window itself (hidden, minimised and disabled children, transparent layered windows and
// points outside a window region are passed over). Lock held.
void HitCandidates(POINT screen, std::vector<Wnd*>* out);

// Input (input.cpp): a window is going away; its focus, capture and activation go. No lock.
void ReleaseInputOf(HWND hwnd);
// A window was hidden: the focus or activation moves on when it was there. No lock.
void WindowHidden(HWND hwnd);
// The raw-input hook of the message queue.
void CookInput(const MSG& raw);
// Activation from ShowWindow / SetWindowPos (no lock).
void ActivateWindow(HWND hwnd, WORD how);
// Move and size by the pointer (size_move.cpp). The modal loop of WM_SYSCOMMAND SC_MOVE
// (edge 0) and SC_SIZE (the WMSZ_ edge); no lock.
void RunSizeMoveLoop(HWND hwnd, UINT edge);
// Raw input while a drag runs: true when the drag took it. No lock.
bool CookSizeMove(const MSG& raw);

// Paint (paint_state.cpp): brings the thread's paint request in line with the window's
// visibility and update area; `last` puts a waiting window behind the others. No lock held.
void SyncPaintRequest(HWND hwnd, bool last = false);
// The same for the window and all its descendants (after a show or hide).
void SyncPaintTree(HWND hwnd);
// Lock held: invalidates the whole client area of w and (unless clipped) its children.
void InvalidateAllLocked(Wnd* w, bool erase, std::vector<HWND>* touched);

// Messages (messages.cpp): hooks of the queue are installed once.
void EnsureQueueHooks();

}  // namespace vesk::windows::detail
