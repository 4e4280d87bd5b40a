// Creation and destruction of windows, the tree and its queries, window data.
#include <algorithm>
#include <cstring>

#include "platform/base/error.h"
#include "platform/windows/drawing_part.h"
#include "platform/threads/msgqueue_window.h"
#include "platform/windows/display.h"
#include "platform/windows/remote.h"
#include "platform/windows/window_table.h"

using namespace vesk::windows;
using namespace vesk::windows::detail;

namespace {

// Kept per thread, so a hook set here cannot catch a window that another thread creates at the
// same time.
thread_local vesk::windows::CreationHook t_creationHook = nullptr;
thread_local void* t_creationContext = nullptr;

}  // namespace

// Arms a hook for one creation: CreateWindowExW clears it just before calling it, so it must be
// set again for the next window. A creation that fails before its record exists leaves the hook
// armed.
void vesk::windows::SetCreationHook(CreationHook hook, void* context) {
    t_creationHook = hook;
    t_creationContext = context;
}

namespace {

constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;

// Packs x into the low and y into the high 16 bits. The casts keep only 16 bits of each, so x =
// -1, y = 2 gives 0x0002FFFF, and a reader must sign-extend the halves to get -1 back.
LPARAM PointParam(int x, int y) {
    return static_cast<LPARAM>(MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y)));
}

// Tells a window of another process that a child placed into it left it or ended.
void TellChildLeft(HWND parent, HWND child) {
    // When RemoteFor finds no process behind the parent, the notice is dropped.
    if (RemoteWindows* remote = RemoteFor(parent))
        remote->Post(parent, kRemoteWindowNoticeMessage, kNoticeChildLeft, reinterpret_cast<LPARAM>(child));
}

// Sends WM_DESTROY to the window, then to its children (parent first).
void SendDestroyMessages(HWND hwnd) {
    {
        // The mark is set before WM_DESTROY goes out, so that a DestroyWindow called from the
        // handler returns at once instead of starting a second destruction. The lock covers only
        // the mark, since the window procedure runs arbitrary code.
        auto lock = WindowTable::Lock();
        if (Wnd* w = WindowTable::Get().FindLocked(hwnd)) w->destroying = true;
    }
    CallProc(hwnd, WM_DESTROY, 0, 0);
    // The children are listed after the handler has run, so those it created or destroyed are
    // accounted for. Handles are kept rather than record pointers, because one child's handler may
    // end its siblings.
    std::vector<HWND> children;
    {
        auto lock = WindowTable::Lock();
        if (Wnd* w = WindowTable::Get().FindLocked(hwnd))
            for (Wnd* c : w->children) children.push_back(c->hwnd);
    }
    for (HWND c : children) {
        bool go = false;
        {
            // Each child is looked up again just before its turn. One that is gone is skipped, and
            // one already marked has a destruction under way and must not get a second WM_DESTROY.
            auto lock = WindowTable::Lock();
            Wnd* w = WindowTable::Get().FindLocked(c);
            go = w != nullptr && !w->destroying;
        }
        if (go) SendDestroyMessages(c);
    }
}

// WM_NCDESTROY to the children first, then the window; the records go.
void FinishDestroy(HWND hwnd) {
    // Handles are copied out, since each recursive call removes its window from this list of
    // children.
    std::vector<HWND> children;
    {
        auto lock = WindowTable::Lock();
        if (Wnd* w = WindowTable::Get().FindLocked(hwnd))
            for (Wnd* c : w->children) children.push_back(c->hwnd);
    }
    for (HWND c : children)
        if (WindowTable::Get().Alive(c)) FinishDestroy(c);
    // Checked again because the procedures of the children have run since the call began.
    if (!WindowTable::Get().Alive(hwnd)) return;
    // DestroyWindow has released the input of the window it was given, but its children and
    // windows whose creation failed arrive here without that step.
    ReleaseInputOf(hwnd);
    CallProc(hwnd, WM_NCDESTROY, 0, 0);
    if (const DrawingPart* part = InstalledDrawingPart())
        part->forgetWindow(hwnd);  // its region, layered state and DCs
    DWORD tid = 0;
    bool topLevel = false;
    std::vector<HWND> foreignChildren;
    HWND foreignParent = nullptr;
    // Keeps the record, and with it the surface whose raw pointer the back-end was given, alive
    // until this function returns, which is after WindowDestroyed.
    std::shared_ptr<Wnd> keep;
    {
        auto lock = WindowTable::Lock();
        auto& table = WindowTable::Get();
        // Found anew after WM_NCDESTROY, whose handler ran without the lock.
        keep = table.Find(hwnd);
        if (keep == nullptr) return;
        Wnd* w = keep.get();
        tid = w->tid;
        topLevel = IsTopLevel(w);
        // Swapped out under the lock so that the notices to other processes can be posted after it
        // is released.
        foreignChildren.swap(w->foreignChildren);
        foreignParent = w->foreignParent;
        w->dead = true;
        // Anything still below (a child made during WM_NCDESTROY) loses its parent link.
        for (Wnd* c : w->children) c->parent = nullptr;
        w->children.clear();
        Unlink(w);
        // Owned windows of any thread forget their owner.
        table.ForEach([w](Wnd* other) {
            if (other->owner == w) other->owner = nullptr;
        });
        // Balances the increment that CreateWindowExW made when it attached the class to the
        // record.
        if (w->cls) w->cls->windows--;
        if (table.foreground == hwnd) table.foreground = nullptr;
        table.Remove(hwnd);
    }
    platform_msgqueue::ForgetWindow(tid, hwnd);
    // Windows of other processes placed into this one go with it; a parent of another
    // process forgets this one.
    for (HWND c : foreignChildren) {
        if (RemoteWindows* remote = RemoteFor(c))
            remote->Post(c, kRemoteWindowNoticeMessage, kNoticeParentGone, reinterpret_cast<LPARAM>(hwnd));
    }
    if (foreignParent != nullptr) TellChildLeft(foreignParent, hwnd);
    if (topLevel) {
        // The back-end drops the window before it is told that the stacking order changed.
        CurrentBackend().WindowDestroyed(hwnd);
        CurrentBackend().StackingChanged();
    }
}

}  // namespace

namespace vesk::windows::detail {

// Gathers the messages under the lock and sends them after it, because SendMessageW runs window
// procedures. With a screen point, lParam holds that point in the client area of each ancestor.
// Without one, wParam joins the event with the child's id and lParam holds the child's handle.
void NotifyParents(HWND child, UINT event, const POINT* screen) {
    struct Note {
        HWND to;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<Note> notes;
    {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(child);
        const LONG_PTR id = w != nullptr ? w->id : 0;
        // Up the chain of child windows, as far as WS_EX_NOPARENTNOTIFY lets it go.
        for (; w != nullptr && (w->style & WS_CHILD) && !(w->exStyle & WS_EX_NOPARENTNOTIFY) &&
               w->parent != nullptr && !IsTopLevel(w) && !w->messageOnly;
             w = w->parent) {
            Wnd* p = w->parent;
            if (screen != nullptr) {
                // The point is worked out afresh for each ancestor: screen position 250,180 over a
                // client origin of 200,100 is sent as 50,80.
                const POINT o = ClientOrigin(p);
                notes.push_back(
                    Note{p->hwnd, static_cast<WPARAM>(event), PointParam(screen->x - o.x, screen->y - o.y)});
            } else {
                // The ancestors are all told the id and handle of the window the event began with,
                // not those of the link just below them. Only the low 16 bits of the id fit, so
                // 0x12345 arrives as 0x2345.
                notes.push_back(Note{p->hwnd, MAKELONG(static_cast<WORD>(event), static_cast<WORD>(id)),
                                     reinterpret_cast<LPARAM>(child)});
            }
        }
    }
    // An earlier receiver may have destroyed windows further up, so each handle is checked before
    // its message goes out.
    for (const Note& n : notes)
        if (IsWindow(n.to)) SendMessageW(n.to, WM_PARENTNOTIFY, n.wParam, n.lParam);
}

}  // namespace vesk::windows::detail

namespace {

// Answers nullptr for the desktop as well as for an unknown handle, so callers must test for the
// desktop themselves, as CreateWindowExW and SetParent do. The lock must be held, and the pointer
// is good only while it is.
Wnd* ResolveParentLocked(HWND parent) {
    if (parent == HWND_MESSAGE) return WindowTable::Get().MessageRoot();
    if (parent == nullptr || parent == GetDesktopWindow()) return nullptr;
    return WindowTable::Get().FindLocked(parent);
}

}  // namespace

// Builds the record under the lock, then sends WM_GETMINMAXINFO (for styles that use it),
// WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE and WM_MOVE with the lock released. A handler may
// destroy the window, so it is looked up again between stages, and nullptr is returned once it is
// gone. WM_NCCREATE answering 0 or WM_CREATE answering -1 tears the window down.
HWND CreateWindowExW(DWORD exStyle, const WCHAR* className, const WCHAR* windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
    EnsureQueueHooks();
    if (const DrawingPart* part = InstalledDrawingPart()) part->linkWithGdi();
    auto cls = FindClass(className, instance);
    if (cls == nullptr) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    // A WS_CHILD window needs a parent. HWND_MESSAGE counts as one, so only a null parent is
    // refused.
    if ((style & WS_CHILD) && (parent == nullptr || parent == HWND_MESSAGE)) {
        if (parent == nullptr) {
            SetLastError(ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }
    }
    platform_msgqueue::EnsureCurrentQueue();

    // Default placement of overlapped windows: the work area's corner, three quarters of it.
    const RECT work = vesk::windows::PrimaryWorkArea();
    // Only x is tested, and it takes y along: a y given beside CW_USEDEFAULT is ignored. Pop-up
    // and child windows start at 0,0 instead.
    if (x == CW_USEDEFAULT) {
        x = (style & (WS_POPUP | WS_CHILD)) ? 0 : work.left;
        y = (style & (WS_POPUP | WS_CHILD)) ? 0 : work.top;
    }
    // Width likewise decides for height. A work area of 1920 by 1040 gives an overlapped window
    // 1440 by 780, while pop-up and child windows get 0 by 0.
    if (width == CW_USEDEFAULT) {
        width = (style & (WS_POPUP | WS_CHILD)) ? 0 : (work.right - work.left) * 3 / 4;
        height = (style & (WS_POPUP | WS_CHILD)) ? 0 : (work.bottom - work.top) * 3 / 4;
    }
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    if (!(style & (WS_POPUP | WS_CHILD))) style |= WS_CLIPSIBLINGS | WS_CAPTION;  // as Windows forces

    HWND hwnd = nullptr;
    {
        auto lock = WindowTable::Lock();
        auto& table = WindowTable::Get();
        Wnd* parentRec = nullptr;
        Wnd* ownerRec = nullptr;
        if (parent != nullptr && parent != GetDesktopWindow()) {
            // This looks in the table of this process only. To sit inside another process's
            // window, a window is created first and then moved there by SetParent.
            parentRec = ResolveParentLocked(parent);
            if (parentRec == nullptr) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
        }
        // The record is added after the parent has been resolved, so a bad parent handle leaves
        // nothing behind to undo.
        auto rec = table.Add();
        Wnd* w = rec.get();
        w->cls = cls;
        cls->windows++;
        w->proc = cls->proc;
        // WS_VISIBLE is held back until the creation messages have run; ShowWindow near the end
        // then shows the window.
        w->style = style & ~WS_VISIBLE;
        w->exStyle = exStyle;
        w->instance = instance;
        // These zeroed bytes are what AccessLong serves for indexes from 0 up.
        w->extra.assign(static_cast<size_t>(cls->wndExtra), 0);
        if (parentRec == table.MessageRoot()) {
            w->messageOnly = true;
            w->parent = parentRec;
        } else if ((style & WS_CHILD) && parentRec != nullptr) {
            // For a child window the menu argument carries the id that GetDlgItem searches by, not
            // a menu.
            w->parent = parentRec;
            w->id = reinterpret_cast<LONG_PTR>(menu);
        } else {
            w->parent = table.Desktop();
            w->menu = menu;
            // Owners are top-level windows: when a child is named as the parent, the top-level
            // window above it becomes the owner.
            if (parentRec != nullptr) ownerRec = TopLevelOf(parentRec);
        }
        w->owner = ownerRec;
        w->rect = RECT{x, y, x + width, y + height};
        InsertTop(w->parent, w);
        // A child gets no surface here. SetParent gives it one if it becomes top-level later.
        if (IsTopLevel(w)) w->surface = std::make_unique<vesk::gdi::Surface>(width, height);
        hwnd = w->hwnd;
    }

    // A creation hook of this thread sees the window before its first message.
    if (vesk::windows::CreationHook hook = t_creationHook) {
        // Cleared before the call, so that a window created by the hook itself does not run the
        // hook again.
        t_creationHook = nullptr;
        hook(hwnd, t_creationContext);
    }
    // CREATESTRUCTW lists height before width and y before x, hence the order of the values.
    CREATESTRUCTW cs{param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                     windowName, className, exStyle};
    // The handler that refused may also have destroyed the window, so the teardown needs a live
    // record. It bypasses DestroyWindow, and so sends no WM_PARENTNOTIFY about a window whose
    // creation the parents were never told of.
    auto fail = [&]() -> HWND {
        if (WindowTable::Get().Alive(hwnd)) {
            SendDestroyMessages(hwnd);
            FinishDestroy(hwnd);
        }
        return nullptr;
    };
    if (SizedByMinMax(style)) {
        MINMAXINFO mmi = DefaultMinMax();
        CallProc(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
        // The clamped size is written back into `cs`, so WM_NCCREATE and WM_CREATE report the size
        // the window really has, and then into the record and its surface.
        ClampToMinMax(mmi, &cs.cx, &cs.cy);
        auto lock = WindowTable::Lock();
        if (Wnd* w = WindowTable::Get().FindLocked(hwnd)) {
            w->rect.right = w->rect.left + cs.cx;
            w->rect.bottom = w->rect.top + cs.cy;
            FitSurface(w);
        }
    }
    if (!WindowTable::Get().Alive(hwnd)) return nullptr;
    if (CallProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) == 0) return fail();
    {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        if (w == nullptr) return nullptr;
        w->created = true;
        // The WM_NCCREATE handler may have set a text already; the name given by the caller only
        // fills an empty one.
        if (windowName != nullptr && w->text.empty()) w->text = windowName;
    }
    NCCALCSIZE_PARAMS calc{};
    {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        if (w == nullptr) return nullptr;
        calc.rgrc[0] = w->rect;
    }
    CallProc(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&calc.rgrc[0]));
    if (!WindowTable::Get().Alive(hwnd)) return nullptr;
    if (CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) return fail();
    if (!WindowTable::Get().Alive(hwnd)) return nullptr;

    RECT client{};
    POINT origin{};
    bool topLevel = false;
    vesk::gdi::Surface* surface = nullptr;
    {
        // Measured only now because the WM_CREATE handler may have moved or resized the window.
        // WM_SIZE and WM_MOVE below carry the client area's size and screen origin, not those of
        // the whole window.
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        if (w == nullptr) return nullptr;
        client = ClientInWindow(w);
        origin = POINT{w->rect.left + client.left, w->rect.top + client.top};
        topLevel = IsTopLevel(w);
        surface = w->surface.get();
    }
    CallProc(hwnd, WM_SIZE, SIZE_RESTORED,
             PointParam(client.right - client.left, client.bottom - client.top));
    CallProc(hwnd, WM_MOVE, 0, PointParam(origin.x, origin.y));
    if (!WindowTable::Get().Alive(hwnd)) return nullptr;
    if (topLevel) {
        // The back-end is introduced to the window and its surface before it hears of the window's
        // state and of the stacking order.
        CurrentBackend().WindowCreated(hwnd, surface);
        NotifyBackend(hwnd);
        CurrentBackend().StackingChanged();
    }
    if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
    if ((style & WS_CHILD) && WindowTable::Get().Alive(hwnd)) NotifyParents(hwnd, WM_CREATE, nullptr);
    // Showing the window and notifying the parents run more handlers, so the window may be gone
    // even at this point.
    return WindowTable::Get().Alive(hwnd) ? hwnd : nullptr;
}

// Works in stages and takes the lock only for short looks at the record: the parents are told, the
// window is hidden, its owned windows are destroyed, input is released, then SendDestroyMessages
// and FinishDestroy run. Only the thread that created the window may call it. If a handler ends
// the window midway, the remaining stages are skipped and the answer is still TRUE.
BOOL DestroyWindow(HWND hwnd) {
    bool notifyParents = false;
    bool visible = false;
    bool topLevel = false;
    std::vector<HWND> owned;
    {
        auto lock = WindowTable::Lock();
        auto& table = WindowTable::Get();
        Wnd* w = table.FindLocked(hwnd);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->tid != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (w->destroying) return TRUE;  // already on its way (a nested call from WM_DESTROY)
        notifyParents = (w->style & WS_CHILD) != 0;
    }
    // Before anything of the destruction: the parents hear of it.
    if (notifyParents) {
        NotifyParents(hwnd, WM_DESTROY, nullptr);
        if (!WindowTable::Get().Alive(hwnd)) return TRUE;
    }
    {
        auto lock = WindowTable::Lock();
        auto& table = WindowTable::Get();
        Wnd* w = table.FindLocked(hwnd);
        if (w == nullptr) return TRUE;
        // A parent's WM_PARENTNOTIFY handler may itself have begun to destroy this window since
        // the first check.
        if (w->destroying) return TRUE;
        // Marked already for the hiding and for the owned windows, so that a handler run by those
        // steps cannot start the destruction again.
        w->destroying = true;
        visible = (w->style & WS_VISIBLE) != 0;
        topLevel = IsTopLevel(w);
        // Only owned windows of the same thread are destroyed along with their owner. Those of
        // other threads stay and lose their owner link in FinishDestroy.
        if (topLevel)
            for (Wnd* o : table.WindowsOfThread(w->tid))
                if (o->owner == w) owned.push_back(o->hwnd);
    }
    if (visible) {
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
        if (!WindowTable::Get().Alive(hwnd)) return TRUE;
        if (topLevel) WindowHidden(hwnd);
    }
    // Destroying one owned window can take others with it, so each is checked before its turn.
    for (HWND o : owned)
        if (WindowTable::Get().Alive(o)) DestroyWindow(o);
    if (!WindowTable::Get().Alive(hwnd)) return TRUE;
    ReleaseInputOf(hwnd);
    {
        auto lock = WindowTable::Lock();
        if (Wnd* w = WindowTable::Get().FindLocked(hwnd))
            w->destroying = false;  // SendDestroyMessages marks it
    }
    SendDestroyMessages(hwnd);
    FinishDestroy(hwnd);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    // The table of this process answers first, and other processes are asked only about a handle
    // it does not know.
    if (hwnd == nullptr) return FALSE;
    if (hwnd == GetDesktopWindow() || WindowTable::Get().Alive(hwnd)) return TRUE;
    RemoteWindowInfo info;
    return DescribeRemoteWindow(hwnd, &info) ? TRUE : FALSE;
}

HWND GetDesktopWindow() {
    return WindowTable::Get().Desktop()->hwnd;
}

// A child window answers its parent and a pop-up its owner. An overlapped window answers nullptr
// even when it has an owner.
HWND GetParent(HWND hwnd) {
    auto lock = WindowTable::Lock();
    Wnd* w = WindowTable::Get().FindLocked(hwnd);
    if (w == nullptr) {
        // The lock is given up before another process is asked, so this process's windows are not
        // held locked while the answer is awaited.
        lock.unlock();
        RemoteWindowInfo info;
        if (DescribeRemoteWindow(hwnd, &info)) return info.parent;
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // In the local tree such a window hangs under the desktop, so the link to its actual parent
    // must be looked at first.
    if ((w->style & WS_CHILD) && w->foreignParent != nullptr) return w->foreignParent;
    if (w->style & WS_CHILD)
        return (w->parent != nullptr && !IsTopLevel(w) && !w->messageOnly) ? w->parent->hwnd : nullptr;
    if (w->style & WS_POPUP) return w->owner != nullptr ? w->owner->hwnd : nullptr;
    return nullptr;
}

// The most steps a walk up the tree takes across processes: a window is never its own
// ancestor, but the answers of other processes are not taken on trust for that.
constexpr int kMaxAcrossDepth = 64;

namespace {
// A window that became top-level gets a surface of its size, when it has none. Lock held.
void GiveSurface(Wnd* w) {
    if (!w->surface)
        w->surface =
            std::make_unique<vesk::gdi::Surface>(w->rect.right - w->rect.left, w->rect.bottom - w->rect.top);
}

// Places a window of this process into a window of another: that process learns of its new
// child first, then the window takes the parent's client origin as its own.
HWND PlaceIntoForeignParent(HWND child, HWND parent) {
    RemoteWindowInfo info;
    // The description fetched here serves twice: its parent starts the ancestor walk, and the
    // client origin is derived from it at the end.
    if (!WindowTable::Get().Alive(child) || !DescribeRemoteWindow(parent, &info)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // No window becomes its own ancestor, across processes either.
    HWND up = info.parent;
    // The walk starts above `parent`, which belongs to another process and so cannot be `child`
    // itself. The chain may cross back into this process, so each step tries the local table
    // first. It ends at the top, at a handle nobody knows, or after 64 steps.
    for (int depth = 0; up != nullptr && depth < kMaxAcrossDepth; ++depth) {
        if (up == child) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        RemoteWindowInfo above;
        if (!DescribeLocalWindow(up, &above) && !DescribeRemoteWindow(up, &above)) break;
        up = above.parent;
    }
    RemoteWindowOp op;
    op.kind = RemoteWindowOp::kAdopt;
    op.other = HandleValue(child);
    LRESULT adopted = 0;
    // Both a delivered request and a non-zero answer are needed. Until then nothing in the local
    // tree has changed, so a refusal needs no undoing.
    if (!OperateRemoteWindow(parent, op, &adopted) || adopted == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    HWND old = nullptr;
    HWND left = nullptr;
    {
        auto lock = WindowTable::Lock();
        auto& table = WindowTable::Get();
        Wnd* w = table.FindLocked(child);
        if (w == nullptr) {
            // Gone meanwhile: the parent's process drops it when it finds no such window.
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // Read before any link changes, since this is the return value: the previous foreign
        // parent, the desktop or the local parent.
        old = w->foreignParent != nullptr    ? w->foreignParent
              : w->parent == table.Desktop() ? GetDesktopWindow()
                                             : w->parent->hwnd;
        // Placing the window again into the parent it already has sends no leaving notice, which
        // would undo the adoption just made.
        if (w->foreignParent != nullptr && w->foreignParent != parent) left = w->foreignParent;
        // In the local tree the window now belongs to the desktop, and only foreignParent tells
        // where it really sits. That is why the finding and enumerating functions test that field
        // before they treat it as a top-level window.
        if (w->parent != table.Desktop()) {
            Unlink(w);
            w->messageOnly = false;
            w->parent = table.Desktop();
            InsertTop(w->parent, w);
        }
        w->foreignParent = parent;
        w->foreignOrigin = ForeignClientOrigin(info);
        GiveSurface(w);
    }
    if (left != nullptr) TellChildLeft(left, child);
    CurrentBackend().StackingChanged();
    NotifyBackend(child);
    return old;
}
}  // namespace

// Three routes: a window of another process is moved by that process, a local window going into a
// foreign one takes PlaceIntoForeignParent, and a move within this process is done below. The old
// parent is returned, or nullptr on failure.
HWND SetParent(HWND child, HWND newParent) {
    if (RemoteFor(child) != nullptr) {
        // Another process's window: its own window system moves it (into a window of any
        // process, or back to the desktop).
        RemoteWindowOp op;
        op.kind = RemoteWindowOp::kSetParent;
        op.other = reinterpret_cast<uintptr_t>(newParent);
        LRESULT result = 0;
        if (!OperateRemoteWindow(child, op, &result)) return nullptr;
        if (result == 0) SetLastError(ERROR_INVALID_PARAMETER);
        // An answer of -1 stands for the desktop and is turned into this process's desktop handle.
        // Other values are the old parent's handle.
        return result == -1 ? GetDesktopWindow() : reinterpret_cast<HWND>(result);
    }
    if (newParent != nullptr && newParent != HWND_MESSAGE && RemoteFor(newParent) != nullptr)
        return PlaceIntoForeignParent(child, newParent);
    HWND old = nullptr;
    HWND left = nullptr;
    {
        auto lock = WindowTable::Lock();
        auto& table = WindowTable::Get();
        Wnd* w = table.FindLocked(child);
        Wnd* p = newParent == nullptr ? table.Desktop() : ResolveParentLocked(newParent);
        // ResolveParentLocked answers nullptr for the desktop, so its handle is matched here, or
        // it would be refused as invalid.
        if (newParent == GetDesktopWindow()) p = table.Desktop();
        // A window must not go under itself or one of its descendants. That would cut the group
        // off from the root and turn every walk up its parent links into an endless loop.
        if (w == nullptr || p == nullptr || p == w || IsDescendant(w, p)) {
            SetLastError(w == nullptr || p == nullptr ? ERROR_INVALID_WINDOW_HANDLE
                                                      : ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        old = w->parent != nullptr ? w->parent->hwnd : nullptr;
        if (w->parent == table.Desktop()) old = GetDesktopWindow();
        if (w->foreignParent != nullptr) {
            // Out of another process's window: its position keeps its numbers, now in the
            // new parent's coordinates, as for any change of parent.
            old = left = w->foreignParent;
            w->foreignParent = nullptr;
            w->foreignOrigin = POINT{};
        }
        Unlink(w);
        w->messageOnly = p == table.MessageRoot();
        w->parent = p;
        InsertTop(p, w);
        // A window that was created as a child has had no surface until now.
        if (IsTopLevel(w)) GiveSurface(w);
    }
    if (left != nullptr) {
        TellChildLeft(left, child);
        NotifyBackend(child);
    }
    CurrentBackend().StackingChanged();
    return old;
}

// The lists of children run topmost first, so front() answers GW_CHILD and GW_HWNDFIRST, and
// GW_HWNDNEXT goes one window down. With siblings A, B, C, next of B is C and next of C is
// nullptr.
HWND GetWindow(HWND hwnd, UINT cmd) {
    auto lock = WindowTable::Lock();
    Wnd* w = WindowTable::Get().FindLocked(hwnd);
    if (hwnd == GetDesktopWindow()) w = WindowTable::Get().Desktop();
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // A record without a parent has no siblings, and the four sibling commands then answer
    // nullptr.
    auto siblings = [&]() -> const std::vector<Wnd*>* { return w->parent ? &w->parent->children : nullptr; };
    switch (cmd) {
        case GW_CHILD:
            return w->children.empty() ? nullptr : w->children.front()->hwnd;
        case GW_OWNER:
            return w->owner ? w->owner->hwnd : nullptr;
        case GW_HWNDFIRST:
        case GW_HWNDLAST: {
            const auto* s = siblings();
            if (s == nullptr || s->empty()) return nullptr;
            return cmd == GW_HWNDFIRST ? s->front()->hwnd : s->back()->hwnd;
        }
        case GW_HWNDNEXT:
        case GW_HWNDPREV: {
            const auto* s = siblings();
            if (s == nullptr) return nullptr;
            auto it = std::find(s->begin(), s->end(), w);
            if (it == s->end()) return nullptr;
            if (cmd == GW_HWNDNEXT) return (it + 1) == s->end() ? nullptr : (*(it + 1))->hwnd;
            return it == s->begin() ? nullptr : (*(it - 1))->hwnd;
        }
        case GW_ENABLEDPOPUP: {
            // Finds the topmost window that is owned directly by this one, visible and not
            // disabled. Windows owned through another owned window are not considered.
            for (Wnd* o : WindowTable::Get().Desktop()->children)
                if (o->owner == w && (o->style & WS_VISIBLE) && !(o->style & WS_DISABLED)) return o->hwnd;
            return nullptr;
        }
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
}

namespace {
// One step up the tree of a window of any process: its parent (nullptr at the top) and
// whether it is a child window.
struct Step {
    bool window = false;  // the handle names a window
    bool child = false;   // WS_CHILD
    HWND parent = nullptr;
};
// Holds the lock for the local look-up only and asks other processes without it. The tree may
// therefore change between two steps, so a walk built on this needs its own limit on depth.
Step StepUp(HWND hwnd) {
    {
        auto lock = WindowTable::Lock();
        auto& table = WindowTable::Get();
        if (Wnd* w = table.FindLocked(hwnd)) {
            Step step{true, (w->style & WS_CHILD) != 0, w->foreignParent};
            // The desktop and the message root do not count as parents here, so a walk ends at the
            // window just below them.
            if (step.parent == nullptr && w->parent != nullptr && w->parent != table.Desktop() &&
                w->parent != table.MessageRoot()) {
                step.parent = w->parent->hwnd;
            }
            return step;
        }
    }
    RemoteWindowInfo info;
    // A handle that nobody knows gives the default Step, whose `window` is false, and the callers
    // stop there.
    if (!DescribeRemoteWindow(hwnd, &info)) return {};
    return Step{true, (info.style & WS_CHILD) != 0, info.parent};
}

// GA_ROOT (or GA_ROOTOWNER) of a window whose chain leaves this process at `from`.
HWND RootAcross(HWND from, bool owners) {
    HWND c = from;
    for (int depth = 0; depth < kMaxAcrossDepth; ++depth) {
        const Step step = StepUp(c);
        // `c` moves only when there is a parent to move to, so it ends as the last window reached
        // rather than nullptr.
        if (!step.window || step.parent == nullptr) break;
        c = step.parent;
    }
    // The owners of another process's window are not known here.
    if (owners) {
        auto lock = WindowTable::Lock();
        // The chain may have come back into this process. Only then is the record at hand whose
        // owners can be followed.
        if (Wnd* r = WindowTable::Get().FindLocked(c)) {
            while (r->owner != nullptr) r = r->owner;
            return r->hwnd;
        }
    }
    return c;
}
}  // namespace

// Answers from the table as long as the chain stays in this process. If the root found here sits
// inside another process's window, or the handle itself is foreign, RootAcross carries on from
// that window with the lock released.
HWND GetAncestor(HWND hwnd, UINT flags) {
    if (flags != GA_PARENT && flags != GA_ROOT && flags != GA_ROOTOWNER) return nullptr;
    HWND across = nullptr;  // where the chain goes on in another process
    {
        auto lock = WindowTable::Lock();
        auto& table = WindowTable::Get();
        Wnd* w = table.FindLocked(hwnd);
        if (w != nullptr) {
            if (flags == GA_PARENT) {
                // A window placed into another process's window has that one as its parent.
                if (w->foreignParent != nullptr) return w->foreignParent;
                // Unlike GetParent, GA_PARENT takes no notice of owners: an owned pop-up answers
                // the desktop.
                if (w->parent == table.Desktop()) return GetDesktopWindow();
                return w->parent ? w->parent->hwnd : nullptr;
            }
            Wnd* r = TopLevelOf(w);
            if (r->foreignParent == nullptr) {
                if (flags == GA_ROOTOWNER)
                    while (r->owner != nullptr) r = r->owner;
                return r->hwnd;
            }
            across = r->foreignParent;
        }
    }
    if (across == nullptr) {
        // Another process's window, as its process tells.
        RemoteWindowInfo info;
        if (!DescribeRemoteWindow(hwnd, &info)) return nullptr;
        if (flags == GA_PARENT) return info.parent != nullptr ? info.parent : GetDesktopWindow();
        across = hwnd;
    }
    return RootAcross(across, flags == GA_ROOTOWNER);
}

// Walks up from `hwnd` looking for `parent`, first through local records under a single lock, then
// step by step across processes. A window is not its own child, as only parents are compared.
BOOL IsChild(HWND parent, HWND hwnd) {
    HWND across = nullptr;  // a window of the chain whose step up is asked across processes
    {
        auto lock = WindowTable::Lock();
        auto& table = WindowTable::Get();
        Wnd* p = table.FindLocked(parent);
        Wnd* w = table.FindLocked(hwnd);
        if (w != nullptr) {
            // Only through WS_CHILD links: an owned pop-up is no child.
            Wnd* c = w;
            for (; c != nullptr && (c->style & WS_CHILD) && c->foreignParent == nullptr; c = c->parent)
                if (p != nullptr && c->parent == p) return TRUE;
            // A child placed into another process's window goes on there.
            if (c == nullptr || (c->style & WS_CHILD) == 0 || c->foreignParent == nullptr) return FALSE;
            if (c->foreignParent == parent) return TRUE;
            across = c->foreignParent;
        } else {
            across = hwnd;
        }
    }
    // A null handle gets this far because no record matches it, and it must not be put to other
    // processes.
    if (hwnd == nullptr || parent == nullptr) return FALSE;
    HWND c = across;
    for (int depth = 0; depth < kMaxAcrossDepth; ++depth) {
        const Step step = StepUp(c);
        // As in the local walk, a step counts only if the window it leaves from has WS_CHILD.
        if (!step.window || !step.child || step.parent == nullptr) return FALSE;
        if (step.parent == parent) return TRUE;
        c = step.parent;
    }
    return FALSE;
}

// A null parent means the desktop, which gives the topmost top-level window. An unknown parent
// answers nullptr without setting an error.
HWND GetTopWindow(HWND parent) {
    auto lock = WindowTable::Lock();
    auto& table = WindowTable::Get();
    Wnd* p = (parent == nullptr || parent == GetDesktopWindow()) ? table.Desktop() : table.FindLocked(parent);
    if (p == nullptr || p->children.empty()) return nullptr;
    return p->children.front()->hwnd;
}

namespace {
// FindWindowExW under a window of another process: its children as that process tells them.
HWND FindRemoteChild(HWND parent, HWND childAfter, const WCHAR* className, const WCHAR* windowName) {
    RemoteWindows* remote = RemoteFor(parent);
    // A class given as an atom names a class of this process only.
    if (remote == nullptr || (className != nullptr && reinterpret_cast<uintptr_t>(className) < 0x10000)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    const std::vector<RemoteWindowInfo> children = remote->ChildWindows(parent);
    auto it = children.begin();
    // The search resumes just behind childAfter in the order in which the other process listed its
    // children. If childAfter is not among them, nothing can follow it.
    if (childAfter != nullptr) {
        it = std::find_if(children.begin(), children.end(),
                          [&](const RemoteWindowInfo& c) { return c.hwnd == childAfter; });
        if (it == children.end()) return nullptr;
        ++it;
    }
    for (; it != children.end(); ++it) {
        if (className != nullptr && Fold(it->className) != Fold(className)) continue;
        if (windowName != nullptr && Fold(it->title) != Fold(windowName)) continue;
        return it->hwnd;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}
}  // namespace

// Looks at direct children only, first those of this process from the top down, then those placed
// here by other processes. A null class or title matches everything, and childAfter resumes the
// search in whichever of the two lists holds it.
HWND FindWindowExW(HWND parent, HWND childAfter, const WCHAR* className, const WCHAR* windowName) {
    // A class value below 0x10000 is an atom, not a pointer. Folding 0xC001 as a string would read
    // from that address.
    const bool byAtom = className != nullptr && reinterpret_cast<uintptr_t>(className) < 0x10000;
    const WString classKey = (className != nullptr && !byAtom) ? Fold(className) : WString();
    const WString titleKey = windowName != nullptr ? Fold(windowName) : WString();
    auto lock = WindowTable::Lock();
    auto& table = WindowTable::Get();
    Wnd* p = nullptr;
    if (parent == nullptr || parent == GetDesktopWindow())
        p = table.Desktop();
    else if (parent == HWND_MESSAGE)
        p = table.MessageRoot();
    else
        p = table.FindLocked(parent);
    if (p == nullptr) {
        // Not a window of this process, so the search moves to the one that owns it, again with
        // the lock released.
        lock.unlock();
        return FindRemoteChild(parent, childAfter, className, windowName);
    }
    auto it = p->children.begin();
    // Whether the search starts among this process's children (else after childAfter among
    // those of other processes).
    bool fromLocal = true;
    if (childAfter != nullptr) {
        it = std::find_if(p->children.begin(), p->children.end(),
                          [&](Wnd* c) { return c->hwnd == childAfter; });
        fromLocal = it != p->children.end();
        if (fromLocal) ++it;
    }
    for (; it != p->children.end(); ++it) {
        Wnd* c = *it;
        // A window placed into another process's window is that window's child.
        if (c->foreignParent != nullptr) continue;
        if (className != nullptr) {
            if (byAtom ? c->cls->atom != static_cast<ATOM>(reinterpret_cast<uintptr_t>(className))
                       : c->cls->key != classKey)
                continue;
        }
        if (windowName != nullptr && Fold(c->text) != titleKey) continue;
        return c->hwnd;
    }
    // Then the children of other processes, as their processes describe them.
    const std::vector<HWND> foreign = p->foreignChildren;
    lock.unlock();
    auto f = foreign.begin();
    if (!fromLocal) {
        f = std::find(foreign.begin(), foreign.end(), childAfter);
        // childAfter is in neither list, so there is no place to resume from.
        if (f == foreign.end()) return nullptr;
        ++f;
    }
    for (; f != foreign.end(); ++f) {
        RemoteWindowInfo info;
        // An entry counts only while its own process still names this window as the parent;
        // outdated ones are passed over. A search by atom matches none of them, since the atom
        // names a class of this process only.
        if (byAtom || !DescribeRemoteWindow(*f, &info) || info.parent != parent) continue;
        if (className != nullptr && Fold(info.className) != classKey) continue;
        if (windowName != nullptr && Fold(info.title) != titleKey) continue;
        return *f;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

HWND FindWindowW(const WCHAR* className, const WCHAR* windowName) {
    HWND found = FindWindowExW(nullptr, nullptr, className, windowName);
    // The search beyond this process comes second, so a local window wins over another process's
    // window with the same class and title.
    if (found == nullptr && RemoteLink() != nullptr) found = FindSessionWindow(className, windowName);
    return found;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
    if (proc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The handles are copied so that the callback runs without the lock and may create or destroy
    // windows. Those destroyed before their turn are skipped, and those created meanwhile are not
    // visited.
    std::vector<HWND> list;
    {
        auto lock = WindowTable::Lock();
        for (Wnd* c : WindowTable::Get().Desktop()->children)
            if (c->foreignParent == nullptr) list.push_back(c->hwnd);
    }
    for (HWND h : list)
        if (WindowTable::Get().Alive(h) && !proc(h, lParam)) return FALSE;
    // Then the other processes' top-level windows.
    if (RemoteWindows* remote = RemoteLink()) {
        // These handles are not in the local table, so they are passed on without the Alive test
        // used above.
        for (const RemoteWindowInfo& w : remote->TopLevelWindows())
            if (!proc(w.hwnd, lParam)) return FALSE;
    }
    return TRUE;
}

namespace {
// Another process's descendants of a window of that process, depth first.
void CollectRemoteDescendants(RemoteWindows* remote, HWND parent, std::vector<HWND>* out, int depth = 0) {
    if (depth >= kMaxAcrossDepth) return;  // a window tree deeper than this is not a real one
    for (const RemoteWindowInfo& c : remote->ChildWindows(parent)) {
        out->push_back(c.hwnd);
        CollectRemoteDescendants(remote, c.hwnd, out, depth + 1);
    }
}

// This process's descendants; children placed into them from other processes go to
// *foreign.
void CollectDescendants(Wnd* w, std::vector<HWND>* out, std::vector<std::pair<HWND, HWND>>* foreign) {
    // The local parent is kept beside each foreign child, so that EnumChildWindows can check later
    // whether the child still names it. The lock must be held for the whole recursion.
    for (HWND f : w->foreignChildren) foreign->emplace_back(w->hwnd, f);
    for (Wnd* c : w->children) {
        // A window is listed before its own descendants: a child A with a child B, followed by a
        // sibling C, gives A, B, C.
        out->push_back(c->hwnd);
        CollectDescendants(c, out, foreign);
    }
}
}  // namespace

// Collects the whole subtree under the lock, then calls back without it: local descendants first,
// then each foreign child with everything below it. A callback that answers FALSE ends the
// enumeration, and FALSE is returned.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
    if (proc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (parent == nullptr) return EnumWindows(proc, lParam);
    std::vector<HWND> list;
    std::vector<std::pair<HWND, HWND>> foreign;  // (parent here, child of another process)
    {
        auto lock = WindowTable::Lock();
        Wnd* p = WindowTable::Get().FindLocked(parent);
        if (p != nullptr) CollectDescendants(p, &list, &foreign);
        // From here on `p` is only compared with nullptr. The record behind it may be gone as soon
        // as the lock is released.
        lock.unlock();
        if (p == nullptr) {
            RemoteWindows* remote = RemoteFor(parent);
            RemoteWindowInfo info;
            if (remote == nullptr || !remote->Describe(parent, &info)) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            CollectRemoteDescendants(remote, parent, &list);
            for (HWND h : list)
                if (!proc(h, lParam)) return FALSE;
            return TRUE;
        }
    }
    for (HWND h : list)
        if (WindowTable::Get().Alive(h) && !proc(h, lParam)) return FALSE;
    for (const auto& [here, child] : foreign) {
        RemoteWindows* remote = RemoteFor(child);
        RemoteWindowInfo info;
        // Skips a foreign child whose process has gone or which has moved to another parent since
        // the list was taken.
        if (remote == nullptr || !remote->Describe(child, &info) || info.parent != here) continue;
        // Starts with the child itself, because CollectRemoteDescendants adds only what lies below
        // it.
        std::vector<HWND> below{child};
        CollectRemoteDescendants(remote, child, &below);
        for (HWND h : below)
            if (!proc(h, lParam)) return FALSE;
    }
    return TRUE;
}

// The thread id is the return value and the process id is optional. For an unknown window the
// result is 0 and *processId is left untouched.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    auto lock = WindowTable::Lock();
    Wnd* w = WindowTable::Get().FindLocked(hwnd);
    if (w == nullptr) {
        lock.unlock();
        RemoteWindowInfo info;
        if (!DescribeRemoteWindow(hwnd, &info)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (processId != nullptr) *processId = info.pid;
        return info.tid;
    }
    if (processId != nullptr) *processId = w->pid;
    return w->tid;
}

HWND GetDlgItem(HWND parent, int id) {
    auto lock = WindowTable::Lock();
    Wnd* p = WindowTable::Get().FindLocked(parent);
    if (p == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Only direct children are searched, from the top down, so of two children with the same id
    // the upper one is found.
    for (Wnd* c : p->children)
        if ((c->style & WS_CHILD) && c->id == id) return c->hwnd;
    SetLastError(ERROR_NOT_FOUND);
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    auto lock = WindowTable::Lock();
    Wnd* w = WindowTable::Get().FindLocked(hwnd);
    // A result of 0 is ambiguous: it stands for an unknown window, for a window that is no child,
    // and for a child whose id is 0.
    if (w == nullptr || !(w->style & WS_CHILD)) return 0;
    return static_cast<int>(w->id);
}

HMENU GetMenu(HWND hwnd) {
    auto lock = WindowTable::Lock();
    Wnd* w = WindowTable::Get().FindLocked(hwnd);
    return w != nullptr && !(w->style & WS_CHILD) ? w->menu : nullptr;
}

BOOL BringWindowToTop(HWND hwnd) {
    // The zeros for position and size are ignored because of the two flags. SWP_NOACTIVATE is not
    // among them, so raising the window may also activate it.
    return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// ---- window data ------------------------------------------------------------------------

BOOL SetWindowTextW(HWND hwnd, const WCHAR* text) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The text travels as WM_SETTEXT instead of being written into the record here, so the
    // window's own procedure can act on it. A null text is sent as an empty one.
    return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text != nullptr ? text : u"")) != 0;
}

int GetWindowTextW(HWND hwnd, WCHAR* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    DWORD tid = 0;
    {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        if (w == nullptr) {
            lock.unlock();
            buffer[0] = 0;
            RemoteWindowInfo info;
            if (!DescribeRemoteWindow(hwnd, &info)) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            // One place is kept for the terminating zero: a title of 10 units read into a buffer
            // of 8 gives 7 units, and 7 is returned.
            const int n = std::min<int>(static_cast<int>(info.title.size()), size - 1);
            std::copy(info.title.begin(), info.title.begin() + n, buffer);
            buffer[n] = 0;
            return n;
        }
        tid = w->tid;
        if (tid != GetCurrentThreadId()) {
            // Another thread's window: the text is read from the table, as for windows
            // of other processes, so a busy thread cannot block the caller.
            const int n = std::min<int>(static_cast<int>(w->text.size()), size - 1);
            std::copy(w->text.begin(), w->text.begin() + n, buffer);
            buffer[n] = 0;
            return n;
        }
    }
    // Leaves an empty string in case the handler writes nothing. The caller's own window is asked
    // by message, so its procedure may answer with something other than the text in the record.
    buffer[0] = 0;
    return static_cast<int>(
        SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND hwnd) {
    {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        if (w == nullptr) {
            lock.unlock();
            RemoteWindowInfo info;
            if (DescribeRemoteWindow(hwnd, &info)) return static_cast<int>(info.title.size());
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // Makes the same split as GetWindowTextW: the record for another thread's window, the
        // message for the caller's own. Length and text thus come from the same source.
        if (w->tid != GetCurrentThreadId()) return static_cast<int>(w->text.size());
    }
    return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

BOOL SetPropW(HWND hwnd, const WCHAR* name, HANDLE_PROP data) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto lock = WindowTable::Lock();
    Wnd* w = WindowTable::Get().FindLocked(hwnd);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // SetPropW, GetPropW and RemovePropW pass the name through the same Fold, so they agree on the
    // key. Setting a name that exists replaces its value.
    w->props[Fold(name)] = data;
    return TRUE;
}

HANDLE_PROP GetPropW(HWND hwnd, const WCHAR* name) {
    if (name == nullptr) return nullptr;
    auto lock = WindowTable::Lock();
    Wnd* w = WindowTable::Get().FindLocked(hwnd);
    if (w == nullptr) return nullptr;
    auto it = w->props.find(Fold(name));
    // A name that was never set and one set to nullptr look the same to the caller.
    return it == w->props.end() ? nullptr : it->second;
}

HANDLE_PROP RemovePropW(HWND hwnd, const WCHAR* name) {
    if (name == nullptr) return nullptr;
    auto lock = WindowTable::Lock();
    Wnd* w = WindowTable::Get().FindLocked(hwnd);
    if (w == nullptr) return nullptr;
    auto it = w->props.find(Fold(name));
    if (it == w->props.end()) return nullptr;
    // Read before the erase, which invalidates the iterator.
    HANDLE_PROP v = it->second;
    w->props.erase(it);
    return v;
}

namespace {

// Reads or writes one index; `value` nullptr reads. Lock held.
bool AccessLong(Wnd* w, int index, LONG_PTR* value, LONG_PTR* old, size_t width) {
    // Saves the old value before the write, so one call can both read and replace a field.
    auto slot = [&](auto& field) {
        *old = static_cast<LONG_PTR>(field);
        if (value != nullptr) field = static_cast<std::remove_reference_t<decltype(field)>>(*value);
    };
    switch (index) {
        case GWL_STYLE: {
            // A copy is changed instead of the record, so that WS_CHILD can be put back first. The
            // old value is narrowed to LONG, and a style with WS_POPUP (0x80000000) therefore
            // comes back as a negative number.
            DWORD s = w->style;
            slot(s);
            // WS_CHILD cannot be changed on a window that exists; other bits are stored.
            if (value != nullptr) w->style = (s & ~WS_CHILD) | (w->style & WS_CHILD);
            *old = static_cast<LONG>(*old);
            return true;
        }
        case GWL_EXSTYLE: {
            slot(w->exStyle);
            *old = static_cast<LONG>(*old);
            return true;
        }
        case GWLP_USERDATA:
            slot(w->userData);
            return true;
        case GWLP_ID:
            slot(w->id);
            return true;
        // Pointers need reinterpret_cast, which is why the procedure and the instance do not go
        // through `slot`.
        case GWLP_WNDPROC: {
            *old = reinterpret_cast<LONG_PTR>(w->proc);
            if (value != nullptr) w->proc = reinterpret_cast<WNDPROC>(*value);
            return true;
        }
        case GWLP_HINSTANCE: {
            *old = reinterpret_cast<LONG_PTR>(w->instance);
            if (value != nullptr) w->instance = reinterpret_cast<HINSTANCE>(*value);
            return true;
        }
        // This index changes the owner, not the parent. A null or unknown handle clears the owner,
        // and a child's handle stands for the top-level window above it. On a window that is not
        // top-level the write is ignored but still reported as done.
        case GWLP_HWNDPARENT: {
            *old = reinterpret_cast<LONG_PTR>(w->owner ? w->owner->hwnd : nullptr);
            if (value != nullptr && IsTopLevel(w)) {
                Wnd* o = WindowTable::Get().FindLocked(reinterpret_cast<HWND>(*value));
                if (o != nullptr) o = TopLevelOf(o);
                if (o == w) return false;
                w->owner = o;
            }
            return true;
        }
        default:
            break;
    }
    // The sign is tested before the cast, which would turn a negative index into a huge one. With
    // 12 extra bytes and a width of 8, index 4 fits (4 + 8 = 12) and index 5 is refused.
    if (index < 0 || static_cast<size_t>(index) + width > w->extra.size()) return false;
    if (width == sizeof(LONG)) {
        LONG v = 0;
        // Copied bytewise because the caller chooses the index, which need not be aligned for the
        // type.
        std::memcpy(&v, w->extra.data() + index, sizeof v);
        *old = v;
        if (value != nullptr) {
            v = static_cast<LONG>(*value);
            std::memcpy(w->extra.data() + index, &v, sizeof v);
        }
    } else {
        LONG_PTR v = 0;
        std::memcpy(&v, w->extra.data() + index, sizeof v);
        *old = v;
        if (value != nullptr) std::memcpy(w->extra.data() + index, value, sizeof(LONG_PTR));
    }
    return true;
}

// Common body of the four calls below: a null `value` only reads, and `width` tells the LONG form
// from the pointer-sized one. Success sets the last error to ERROR_SUCCESS, so a caller can tell
// an old value of 0 from a failure.
LONG_PTR Long(HWND hwnd, int index, LONG_PTR* value, size_t width) {
    auto lock = WindowTable::Lock();
    Wnd* w = WindowTable::Get().FindLocked(hwnd);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // These three hold pointers or handles, which a 32-bit LONG could cut short, so only the
    // pointer-sized calls may reach them.
    if (width == sizeof(LONG) &&
        (index == GWLP_WNDPROC || index == GWLP_HINSTANCE || index == GWLP_HWNDPARENT)) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    LONG_PTR old = 0;
    // Another thread may read the procedure but not replace it. The other indexes carry no such
    // limit.
    if (value != nullptr && w->tid != GetCurrentThreadId() && index == GWLP_WNDPROC) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    const DWORD exBefore = w->exStyle;
    if (!AccessLong(w, index, value, &old, width)) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    // The style is compared before and after the write, so only a change from set to cleared
    // counts, not every write to GWL_EXSTYLE.
    const bool layeredCleared = (exBefore & WS_EX_LAYERED) && !(w->exStyle & WS_EX_LAYERED);
    // Released before the drawing part and InvalidateRect are called, as both work from the handle
    // alone.
    lock.unlock();
    if (layeredCleared) {
        // Painted the usual way from now on: the layered pixels go, the window paints again.
        if (const DrawingPart* part = InstalledDrawingPart()) part->forgetLayeredState(hwnd);
        InvalidateRect(hwnd, nullptr, TRUE);
    }
    SetLastError(ERROR_SUCCESS);
    return old;
}

}  // namespace

LONG GetWindowLongW(HWND hwnd, int index) {
    return static_cast<LONG>(Long(hwnd, index, nullptr, sizeof(LONG)));
}
LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
    // Long takes a pointer to a LONG_PTR, so the value is widened into a local first, keeping its
    // sign.
    LONG_PTR v = value;
    return static_cast<LONG>(Long(hwnd, index, &v, sizeof(LONG)));
}
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    return Long(hwnd, index, nullptr, sizeof(LONG_PTR));
}
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    return Long(hwnd, index, &value, sizeof(LONG_PTR));
}
