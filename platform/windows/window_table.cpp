/*
 * Holds this process's window records by handle and derives from their parent links where a window
 * lies on screen and whether it shows. Add enters a record and Remove takes it out; lookups in
 * between pass over records marked dead. The table lock guards the map, while a small mutex of its
 * own guards the handle set that Alive reads. The desktop and the message root are kept beside the
 * map, so handle lookups do not find them.
 */
#include "platform/windows/window_table.h"

#include <algorithm>

#include "platform/threads/sync.h"
#include "platform/windows/display.h"
#include "platform/windows/remote.h"

namespace vesk::windows::detail {

namespace {

// Recursive because CallProc takes the lock and then calls Find, which takes it again on the same
// thread.
std::recursive_mutex& TableMutex() {
    static std::recursive_mutex m;
    return m;
}

}  // namespace

WindowTable& WindowTable::Get() {
    static WindowTable* table = new WindowTable();  // lives to the end of the process
    return *table;
}

std::unique_lock<std::recursive_mutex> WindowTable::Lock() {
    return std::unique_lock<std::recursive_mutex>(TableMutex());
}

WindowTable::WindowTable() {
    // The desktop is the parent of every top-level window; it belongs to no thread and is
    // never destroyed. Its rectangle is the virtual screen, kept by the display.
    desktop_ = std::make_unique<Wnd>();
    // The desktop uses up the first serial: with process part 0 its handle is 0x10010, and the
    // first locally numbered window gets 0x10011.
    desktop_->hwnd = MakeHandle(processPart_, nextSerial_++);
    desktop_->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    desktop_->rect = RECT{0, 0, 1920, 1080};
    desktop_->created = true;
    // Message-only windows hang below a root of their own: they are never shown or hit.
    messageRoot_ = std::make_unique<Wnd>();
    messageRoot_->hwnd = nullptr;
    messageRoot_->created = true;
}

std::shared_ptr<Wnd> WindowTable::Find(HWND hwnd) {
    auto lock = Lock();
    auto it = windows_.find(HandleValue(hwnd));
    if (it == windows_.end() || it->second->dead) return nullptr;
    return it->second;
}

// The pointer is only borrowed: once the lock is released, another thread may Remove the record.
// Find returns a shared_ptr for longer use.
Wnd* WindowTable::FindLocked(HWND hwnd) {
    if (hwnd == nullptr) return nullptr;
    auto it = windows_.find(HandleValue(hwnd));
    if (it == windows_.end() || it->second->dead) return nullptr;
    return it->second.get();
}

std::shared_ptr<Wnd> WindowTable::Add() {
    auto w = std::make_shared<Wnd>();
    // With the session broker in use, serials are unique among the user's processes.
    RemoteWindows* remote = RemoteLink();
    const uint64_t shared = remote != nullptr ? remote->TakeSerial() : 0;
    // A shared serial of 0 means there is none, and only then does the local counter advance.
    w->hwnd = MakeHandle(processPart_, shared != 0 ? shared : nextSerial_++);
    w->tid = GetCurrentThreadId();
    w->pid = GetCurrentProcessId();
    windows_[HandleValue(w->hwnd)] = w;
    std::lock_guard<std::mutex> alive(aliveMutex_);
    alive_.insert(HandleValue(w->hwnd));
    return w;
}

void WindowTable::Remove(HWND hwnd) {
    windows_.erase(HandleValue(hwnd));
    std::lock_guard<std::mutex> alive(aliveMutex_);
    alive_.erase(HandleValue(hwnd));
}

bool WindowTable::Alive(HWND hwnd) {
    if (hwnd == nullptr) return false;
    std::lock_guard<std::mutex> alive(aliveMutex_);
    return alive_.count(HandleValue(hwnd)) != 0;
}

std::vector<Wnd*> WindowTable::WindowsOfThread(DWORD tid) {
    std::vector<Wnd*> out;
    for (auto& [value, w] : windows_)
        if (w->tid == tid && !w->dead) out.push_back(w.get());
    return out;
}

int BorderWidth(DWORD style) {
    return (style & WS_BORDER) ? 1 : 0;
}

MINMAXINFO DefaultMinMax() {
    MINMAXINFO mmi{};
    const RECT screen = VirtualScreenRect();
    mmi.ptMaxSize = POINT{screen.right - screen.left, screen.bottom - screen.top};
    mmi.ptMaxPosition = POINT{0, 0};
    mmi.ptMinTrackSize = POINT{0, 0};
    // A window may not outgrow the largest surface.
    mmi.ptMaxTrackSize = POINT{gdi::Surface::kMaxSide, gdi::Surface::kMaxSide};
    return mmi;
}

void ClampToMinMax(const MINMAXINFO& mmi, int* cx, int* cy) {
    // The lower bound is capped at the upper one because std::clamp needs them in order. With a
    // minimum of 500 and a maximum of 300, both below kMaxSide, each width becomes 300.
    const LONG maxX = std::min<LONG>(mmi.ptMaxTrackSize.x, gdi::Surface::kMaxSide);
    const LONG maxY = std::min<LONG>(mmi.ptMaxTrackSize.y, gdi::Surface::kMaxSide);
    *cx = std::clamp<int>(*cx, std::min<LONG>(mmi.ptMinTrackSize.x, maxX), maxX);
    *cy = std::clamp<int>(*cy, std::min<LONG>(mmi.ptMinTrackSize.y, maxY), maxY);
}

RECT ClientInWindow(const Wnd* w) {
    const int b = BorderWidth(w->style);
    RECT r{b, b, w->rect.right - w->rect.left - b, w->rect.bottom - w->rect.top - b};
    // A bordered window 1 wide gives left 1 and right 0; right is raised to 1, so the client area
    // is empty, not inverted.
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

// Adds up offsets towards the root, where a record without a parent ends the recursion at 0,0. A
// bordered top-level window at 100,50 has its client origin at 101,51; a borderless child at 10,20
// in it gets 111,71. Below a foreign parent the stored origin is used, since the parent link still
// names the desktop.
POINT ClientOrigin(const Wnd* w) {
    if (w == nullptr || w->parent == nullptr) return POINT{0, 0};
    const POINT parentOrigin = w->foreignParent != nullptr ? w->foreignOrigin : ClientOrigin(w->parent);
    const RECT c = ClientInWindow(w);
    return POINT{parentOrigin.x + w->rect.left + c.left, parentOrigin.y + w->rect.top + c.top};
}

RECT ScreenRect(const Wnd* w) {
    const POINT o = w->foreignParent != nullptr ? w->foreignOrigin
                    : w->parent == nullptr      ? POINT{0, 0}
                                                : ClientOrigin(w->parent);
    return RECT{o.x + w->rect.left, o.y + w->rect.top, o.x + w->rect.right, o.y + w->rect.bottom};
}

bool IsTopLevel(const Wnd* w) {
    return w->parent == WindowTable::Get().Desktop();
}

// The desktop's own style is not tested. One hidden ancestor hides the whole branch, and a null
// window counts as not visible.
bool VisibleChain(const Wnd* w) {
    for (const Wnd* p = w; p != nullptr && p != WindowTable::Get().Desktop(); p = p->parent) {
        if (!(p->style & WS_VISIBLE) || p->messageOnly) return false;
    }
    return w != nullptr;
}

Wnd* TopLevelOf(Wnd* w) {
    Wnd* desktop = WindowTable::Get().Desktop();
    while (w != nullptr && w->parent != nullptr && w->parent != desktop &&
           w->parent != WindowTable::Get().MessageRoot())
        w = w->parent;
    return w;
}

bool IsDescendant(const Wnd* ancestor, const Wnd* w) {
    // Starts at the parent, so a window is not its own descendant.
    for (const Wnd* p = w ? w->parent : nullptr; p != nullptr; p = p->parent)
        if (p == ancestor) return true;
    return false;
}

WString Fold(WStringView s) {
    WString out(s);
    for (auto& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return out;
}

// The procedure pointer is copied under the lock and called after the inner block releases it.
// Callers must not hold the lock themselves: the mutex is recursive, so it would stay locked while
// the procedure runs.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = nullptr;
    std::shared_ptr<Wnd> keep;  // the record outlives the call even when the window dies in it
    {
        auto lock = WindowTable::Lock();
        keep = WindowTable::Get().Find(hwnd);
        if (keep == nullptr || keep->proc == nullptr) return 0;
        proc = keep->proc;
    }
    return proc(hwnd, msg, wParam, lParam);
}

}  // namespace vesk::windows::detail
