/*
 * Answers what other processes ask about this process's windows, and carries questions, operations
 * and notices to theirs through one installed link. RemoteFor decides whether a handle may be
 * foreign, and the session-wide functions try this process first and then that link. A window
 * placed across processes is recorded on both sides: the child's record holds foreignParent and
 * foreignOrigin, the parent's record lists the child in foreignChildren. Changes to the parent
 * arrive as notices, become queued operations and end in ApplyRemoteWindowOp. Window records are
 * read and changed under the table lock, which is released before the link is called.
 */
#include "platform/windows/remote.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/base/error.h"
#include "platform/threads/msgqueue_window.h"
#include "platform/windows/window_table.h"

using namespace vesk::windows::detail;

namespace vesk::windows {

namespace {

// Stored as a bare pointer that nothing here deletes, and read without a lock. Code that needs it
// loads it once and works on that copy, so the null test and the call see the same object.
std::atomic<RemoteWindows*> g_remote{nullptr};

// The message filter: numbers admitted for the whole process, and per window.
struct Filter {
    // Guards both containers below; it is separate from the window table's lock.
    std::mutex lock;
    std::set<UINT> process;
    // Keyed by handle value and message number. A missing entry is a third state: the process-wide
    // set decides.
    std::map<std::pair<uint64_t, UINT>, bool> windows;  // true: allowed, false: refused
};
Filter& TheFilter() {
    // Created on first use and never deleted, so it stays usable while static objects are
    // destroyed at exit.
    static Filter* f = new Filter;
    return *f;
}

// Lock held.
RemoteWindowInfo InfoOf(const Wnd* w) {
    RemoteWindowInfo info;
    info.hwnd = w->hwnd;
    Wnd* desktop = WindowTable::Get().Desktop();
    // A window placed into another process's window still hangs below the desktop here, so the
    // desktop as parent leads to foreignParent. For a true top-level window that is null, which is
    // how the receiver recognises one.
    info.parent = (w->parent != nullptr && w->parent != desktop && !w->messageOnly) ? w->parent->hwnd
                                                                                    : w->foreignParent;
    info.pid = w->pid;
    info.tid = w->tid;
    info.style = w->style;
    info.visible = VisibleChain(w);
    info.rect = ScreenRect(w);
    info.className = w->cls != nullptr ? w->cls->name : WString();
    info.title = w->text;
    return info;
}

bool SameFolded(WStringView a, WStringView b) {
    return a.size() == b.size() && Fold(a) == Fold(b);
}

bool Matches(const RemoteWindowInfo& w, const WCHAR* className, const WCHAR* windowName) {
    if (className != nullptr && !SameFolded(w.className, className)) return false;
    return windowName == nullptr || SameFolded(w.title, windowName);
}

}  // namespace

void SetRemoteWindows(RemoteWindows* remote) {
    g_remote.store(remote);
}

RemoteWindows* RemoteLink() {
    return g_remote.load();
}

RemoteWindows* RemoteFor(HWND hwnd) {
    RemoteWindows* r = g_remote.load();
    if (r == nullptr || hwnd == nullptr || HandleProcessPart(hwnd) != 0) return nullptr;
    // A live local window or the desktop needs no link. A handle of this process whose window is
    // already destroyed passes this test, and IsOwnHandle then stops it, so no other process is
    // asked about it.
    if (WindowTable::Get().Alive(hwnd) || hwnd == WindowTable::Get().Desktop()->hwnd) return nullptr;
    return r->IsOwnHandle(hwnd) ? nullptr : r;
}

std::vector<RemoteWindowInfo> LocalTopLevelWindows() {
    std::vector<RemoteWindowInfo> out;
    auto lock = WindowTable::Lock();
    // Windows with a foreign parent are skipped although they hang below the desktop: they count
    // as children of that parent, and listing them here would show them as top-level.
    for (Wnd* w : WindowTable::Get().Desktop()->children)
        if (!w->dead && w->foreignParent == nullptr) out.push_back(InfoOf(w));
    return out;
}

bool DescribeLocalWindow(HWND hwnd, RemoteWindowInfo* info) {
    auto lock = WindowTable::Lock();
    Wnd* w = WindowTable::Get().FindLocked(hwnd);
    if (w == nullptr) return false;
    *info = InfoOf(w);
    return true;
}

std::vector<RemoteWindowInfo> LocalChildWindows(HWND parent) {
    std::vector<RemoteWindowInfo> out;
    auto lock = WindowTable::Lock();
    Wnd* p = WindowTable::Get().FindLocked(parent);
    if (p == nullptr) return out;
    for (Wnd* w : p->children)
        if (!w->dead) out.push_back(InfoOf(w));
    // Children from other processes: their own processes describe them (pid 0 says so).
    for (HWND h : p->foreignChildren) {
        // Only the handle is filled in, and these stubs follow all the local children. A caller
        // that needs more has to ask the link to describe the window.
        RemoteWindowInfo stub;
        stub.hwnd = h;
        out.push_back(std::move(stub));
    }
    return out;
}

bool AdmitsRemoteMessage(HWND hwnd, UINT msg) {
    Filter& f = TheFilter();
    std::lock_guard<std::mutex> guard(f.lock);
    // The window's own entry wins in both directions. If 0x401 is admitted for the process but
    // stored as false for one window, that window refuses it while windows without an entry admit
    // it.
    auto it = f.windows.find({HandleValue(hwnd), msg});
    if (it != f.windows.end()) return it->second;
    return f.process.count(msg) != 0;
}

bool PointsIntoSender(UINT msg) {
    // In these messages lParam is the address of a string, buffer or structure, which means
    // nothing in another address space.
    switch (msg) {
        case WM_SETTEXT:
        case WM_GETTEXT:
        case WM_CREATE:
        case WM_NCCREATE:
        case WM_GETMINMAXINFO:
        case WM_NCCALCSIZE:
        case WM_WINDOWPOSCHANGING:
        case WM_WINDOWPOSCHANGED:
            return true;
        default:
            return false;
    }
}

HWND FindSessionWindow(const WCHAR* className, const WCHAR* windowName) {
    // A class given as an atom names a class of this process only.
    if (className != nullptr && reinterpret_cast<uintptr_t>(className) < 0x10000) return nullptr;
    // The whole session list is gathered before the first comparison, so the other processes are
    // asked even when a local window matches. Local windows come first in the list and therefore
    // win.
    for (const RemoteWindowInfo& w : SessionTopLevelWindows())
        if (Matches(w, className, windowName)) return w.hwnd;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

std::vector<RemoteWindowInfo> SessionTopLevelWindows() {
    std::vector<RemoteWindowInfo> all = LocalTopLevelWindows();
    if (RemoteWindows* r = g_remote.load()) {
        std::vector<RemoteWindowInfo> others = r->TopLevelWindows();
        all.insert(all.end(), others.begin(), others.end());
    }
    return all;
}

bool IsSessionWindow(HWND hwnd) {
    if (IsWindow(hwnd)) return true;
    RemoteWindows* r = RemoteFor(hwnd);
    RemoteWindowInfo info;
    return r != nullptr && r->Describe(hwnd, &info);
}

bool DescribeRemoteWindow(HWND hwnd, RemoteWindowInfo* info) {
    RemoteWindows* r = RemoteFor(hwnd);
    return r != nullptr && r->Describe(hwnd, info);
}

bool OperateRemoteWindow(HWND hwnd, const RemoteWindowOp& op, LRESULT* result) {
    // Limits how long the caller can be blocked by the other process; SMTO_ABORTIFHUNG lets the
    // wait end sooner when the owner is hung.
    constexpr DWORD kOperationWaitMs = 5000;
    RemoteWindows* r = RemoteFor(hwnd);
    if (r == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return r->Send(hwnd, kRemoteWindowOpMessage, 0, reinterpret_cast<LPARAM>(&op), SMTO_ABORTIFHUNG,
                   kOperationWaitMs, result);
}

LRESULT ApplyRemoteWindowOp(HWND hwnd, const RemoteWindowOp& op) {
    const HWND other = reinterpret_cast<HWND>(static_cast<uintptr_t>(op.other));
    switch (op.kind) {
        case RemoteWindowOp::kSetPos:
            return SetWindowPos(hwnd, other, op.x, op.y, op.cx, op.cy, op.flags);
        case RemoteWindowOp::kShow:
            return ShowWindow(hwnd, static_cast<int>(op.flags));
        // Desktop handles do not cross processes: a null `other` asks for the desktop as the new
        // parent, and -1 reports it as the old one. That leaves 0 in the answer to mean failure.
        case RemoteWindowOp::kSetParent: {
            // The desktop is answered as -1: its handle is this process's own.
            const HWND old = SetParent(hwnd, other != nullptr ? other : GetDesktopWindow());
            return old == GetDesktopWindow() ? -1 : reinterpret_cast<LRESULT>(old);
        }
        case RemoteWindowOp::kAdopt:
            return AdoptForeignChild(hwnd, other) ? 1 : 0;
        case RemoteWindowOp::kParentGone: {
            // Whoever said so, the window goes only when that parent is still its parent
            // and names no window of any process.
            HWND current = nullptr;
            {
                // The lock covers only this read, because the check below may ask another process
                // and DestroyWindow runs window procedures. The comparison matters since the
                // operation waited in a queue: if the child moved from parent A to parent B
                // meanwhile, a late word about A finds B here and the child lives on.
                auto lock = WindowTable::Lock();
                if (Wnd* w = WindowTable::Get().FindLocked(hwnd)) current = w->foreignParent;
            }
            if (current == nullptr || current != other || IsSessionWindow(other)) return 0;
            return DestroyWindow(hwnd);
        }
        case RemoteWindowOp::kParentMoved: {
            // The parent's place as its process tells it now.
            RemoteWindowInfo parent;
            // Asked before the lock is taken, since the answer comes from another process. The
            // child may change parents during that time, so foreignParent is compared again under
            // the lock before the new origin is stored.
            if (!DescribeRemoteWindow(other, &parent)) return 0;
            std::vector<std::pair<HWND, HWND>> below;
            {
                auto lock = WindowTable::Lock();
                Wnd* w = WindowTable::Get().FindLocked(hwnd);
                if (w == nullptr || w->foreignParent != other) return 0;
                w->foreignOrigin = ForeignClientOrigin(parent);
                // This window has moved on the screen along with its parent, so foreign windows
                // placed below it must learn of it too. The pairs are collected under the lock and
                // told after it is released, which passes the move down through several processes.
                CollectForeignChildren(w, &below);
            }
            NotifyBackend(hwnd);
            TellParentsMoved(below);
            return 1;
        }
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
    }
}

namespace {
// Hands the check of a child whose parent may be gone or moved to the child's thread.
void QueueParentCheck(HWND child, HWND parent, uint32_t kind) {
    // The operation is a local variable and nobody waits for the message, so its bytes are copied
    // into the message's own record. If the child no longer exists, tid stays 0 and nothing is
    // queued.
    RemoteWindowOp op;
    op.kind = kind;
    op.other = HandleValue(parent);
    auto sm = std::make_shared<platform_msgqueue::SentMessage>();
    sm->hwnd = child;
    sm->message = kRemoteWindowOpMessage;
    sm->record.resize(sizeof op);
    std::memcpy(sm->record.data(), &op, sizeof op);
    DWORD tid = 0;
    {
        auto lock = WindowTable::Lock();
        if (Wnd* w = WindowTable::Get().FindLocked(child)) tid = w->tid;
    }
    if (tid != 0) platform_msgqueue::QueueSentMessage(tid, sm);
}
}  // namespace

bool AdoptForeignChild(HWND parent, HWND child) {
    auto lock = WindowTable::Lock();
    Wnd* p = WindowTable::Get().FindLocked(parent);
    if (p == nullptr || p->dead || p->messageOnly || child == nullptr) return false;
    // Adopting the same child twice succeeds but keeps one entry, so a repeated request does no
    // harm.
    if (std::find(p->foreignChildren.begin(), p->foreignChildren.end(), child) == p->foreignChildren.end())
        p->foreignChildren.push_back(child);
    return true;
}

void ServeWindowNotice(HWND hwnd, WPARAM what, HWND other) {
    if (what == kNoticeParentGone || what == kNoticeParentMoved) {
        // The check may wait for another process and may destroy the child, which only the thread
        // that owns a window can do. It is therefore queued there instead of being run here.
        QueueParentCheck(
            hwnd, other,
            what == kNoticeParentGone ? RemoteWindowOp::kParentGone : RemoteWindowOp::kParentMoved);
        return;
    }
    // A departed child only has to leave the list, so this is done at once under the lock. Unknown
    // notices are ignored, and so is a child that is not listed.
    if (what != kNoticeChildLeft) return;
    auto lock = WindowTable::Lock();
    if (Wnd* p = WindowTable::Get().FindLocked(hwnd)) {
        auto& list = p->foreignChildren;
        list.erase(std::remove(list.begin(), list.end(), other), list.end());
    }
}

void CheckForeignParents(bool (*ended)(HWND parent, const void* context), const void* context) {
    // Filled under the lock and worked off after it, because QueueParentCheck takes the lock
    // itself. `ended` is called with the lock held. Its answer only nominates a child: kParentGone
    // checks again on the child's thread before anything is destroyed.
    std::vector<std::pair<HWND, HWND>> placed;
    {
        auto lock = WindowTable::Lock();
        for (Wnd* w : WindowTable::Get().Desktop()->children)
            if (!w->dead && w->foreignParent != nullptr && ended(w->foreignParent, context))
                placed.emplace_back(w->hwnd, w->foreignParent);
        // Children that process had placed here are gone.
        WindowTable::Get().ForEach([&](Wnd* w) {
            // Foreign children can be attached at any depth, so every window's list is pruned, not
            // just those of top-level windows.
            auto& list = w->foreignChildren;
            list.erase(std::remove_if(list.begin(), list.end(), [&](HWND c) { return ended(c, context); }),
                       list.end());
        });
    }
    for (const auto& [child, parent] : placed) QueueParentCheck(child, parent, RemoteWindowOp::kParentGone);
}

void CollectForeignChildren(const Wnd* w, std::vector<std::pair<HWND, HWND>>* out) {
    // Walks this process's own tree only. What hangs below a foreign child is known to that
    // child's process, which passes the news on when it handles kParentMoved.
    for (HWND c : w->foreignChildren) out->emplace_back(w->hwnd, c);
    for (const Wnd* c : w->children) CollectForeignChildren(c, out);
}

void TellParentsMoved(const std::vector<std::pair<HWND, HWND>>& placed) {
    for (const auto& [parent, child] : placed) {
        // The notice carries only the parent's handle, not its position; the child's process asks
        // for the current place when it serves the notice, so several queued notices all lead to
        // the latest one.
        if (RemoteWindows* remote = RemoteFor(child))
            remote->Post(child, kRemoteWindowNoticeMessage, kNoticeParentMoved,
                         reinterpret_cast<LPARAM>(parent));
    }
}

POINT ForeignClientOrigin(const RemoteWindowInfo& parent) {
    // The client area starts one border width in from the window's corner on both axes: with a
    // border of 1, a window at (100, 50) gives (101, 51).
    const int border = BorderWidth(parent.style);
    return POINT{parent.rect.left + border, parent.rect.top + border};
}

}  // namespace vesk::windows

BOOL ChangeWindowMessageFilter(UINT message, DWORD flag) {
    if (flag != MSGFLT_ADD && flag != MSGFLT_REMOVE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the process-wide set changes. A window with its own MSGFLT_ALLOW entry goes on
    // admitting the message after MSGFLT_REMOVE.
    auto& f = vesk::windows::TheFilter();
    std::lock_guard<std::mutex> guard(f.lock);
    if (flag == MSGFLT_ADD)
        f.process.insert(message);
    else
        f.process.erase(message);
    return TRUE;
}

BOOL ChangeWindowMessageFilterEx(HWND hwnd, UINT message, DWORD action, CHANGEFILTERSTRUCT* status) {
    if (action > MSGFLT_DISALLOW || (status != nullptr && status->cbSize != sizeof(CHANGEFILTERSTRUCT))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only a window of this process has a filter here.
    if (!WindowTable::Get().Alive(hwnd)) {
        // Tells a handle that may belong to another process, whose filter cannot be changed from
        // here, from one that names no window.
        SetLastError(vesk::windows::RemoteFor(hwnd) != nullptr ? ERROR_ACCESS_DENIED
                                                               : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto& f = vesk::windows::TheFilter();
    std::lock_guard<std::mutex> guard(f.lock);
    const auto key = std::make_pair(HandleValue(hwnd), message);
    if (status != nullptr) status->ExtStatus = 0;
    // RESET removes the entry so that the process-wide set decides again, while DISALLOW stores
    // false, which refuses the message even if the process admits it.
    if (action == MSGFLT_RESET)
        f.windows.erase(key);
    else
        f.windows[key] = action == MSGFLT_ALLOW;
    return TRUE;
}
