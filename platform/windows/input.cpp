// Focus, activation, capture, the enabled state, keys, the pointer and the turning of raw
// input into window messages.
#include "platform/windows/input.h"

#include <cstdlib>

#include "platform/base/error.h"
#include "platform/threads/msgqueue_window.h"
#include "platform/windows/display.h"
#include "platform/windows/input_inject.h"
#include "platform/windows/window_table.h"

using namespace vesk::windows;
using namespace vesk::windows::detail;

namespace {

constexpr UINT_PTR kHoverTimerId = 0xFFF1;  // internal timer of TrackMouseEvent's hover
// Windows' defaults: a double click within 500 ms and 4 x 4 pixels; hover within 4 x 4.
constexpr UINT kDoubleClickMs = 500;
// Compared with <= on each axis: after a press at x 100, a second press at 98 to 102 can still
// pair with it, one at 103 can't.
constexpr int kDoubleClickSlop = 2;
constexpr int kHoverSlop = 2;
constexpr UINT kDefaultHoverMs = 400;
constexpr UINT WM_NCMOUSEHOVER = 0x02A0;
constexpr UINT WM_NCMOUSELEAVE = 0x02A2;
constexpr int VK_CAPITAL = 0x14;
// IDC_ARROW, 32512 or 0x7F00, gives the handle 0x7E007F00. LoadCursorW packs the two halves and
// CursorId takes them apart, so both depend on this value.
constexpr WORD kCursorBase = 0x7E00;  // standard cursor handles: base << 16 | IDC number

// Input state shared by all threads and guarded by the WindowTable lock. asyncKeys changes as soon
// as input is injected, while the keys of a ThreadInput change only when that thread cooks the
// message.
struct GlobalInput {
    POINT cursorPos{0, 0};
    BYTE asyncKeys[256] = {};
    HCURSOR cursor = nullptr;
};

GlobalInput& Global() {
    // Allocated once and not deleted, so the state stays usable by code that runs during static
    // destruction.
    static GlobalInput* g = new GlobalInput();
    return *g;
}

// Packs x into the low word and y into the high word. The WORD casts keep the low 16 bits, so a
// negative coordinate survives as two's complement: -5 becomes 0xFFFB, which the receiver must
// read back as a signed 16-bit value.
LPARAM PointParam(int x, int y) {
    return static_cast<LPARAM>(MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y)));
}

// The calling thread's input state. The callers hold the table lock for as long as they use the
// reference, since other threads read and change these entries too.
ThreadInput& Mine() {
    return WindowTable::Get().Input(GetCurrentThreadId());
}

// Bit 0x80 of an entry means held, bit 0x01 is the toggle. The mask keeps the index inside the
// 256-entry tables.
bool KeyDown(const BYTE* keys, int vk) {
    return (keys[vk & 0xFF] & 0x80) != 0;
}

// Builds the MK_ flags from the key table passed in. The callers pass the thread's own table, so
// the flags fit the message being cooked and not keys injected since.
WPARAM MouseKeys(const BYTE* keys) {
    WPARAM k = 0;
    if (KeyDown(keys, VK_LBUTTON)) k |= MK_LBUTTON;
    if (KeyDown(keys, VK_RBUTTON)) k |= MK_RBUTTON;
    if (KeyDown(keys, VK_MBUTTON)) k |= MK_MBUTTON;
    if (KeyDown(keys, VK_SHIFT)) k |= MK_SHIFT;
    if (KeyDown(keys, VK_CONTROL)) k |= MK_CONTROL;
    return k;
}

// Returns 0 for a message that isn't a button press or release, so callers can use the result as
// the test for whether there is a key state to change.
int ButtonKey(UINT msg) {
    switch (msg) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
            return VK_LBUTTON;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
            return VK_RBUTTON;
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
            return VK_MBUTTON;
        default:
            return 0;
    }
}

bool IsButtonDown(UINT msg) {
    return msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN;
}

// Applies a key or button change to a state table (generic Shift/Control/Alt follow their
// sides). Returns whether the key was down before.
bool ApplyKey(BYTE* keys, int vk, bool down) {
    // Read before the change. CookKey turns it into the "was already down" bit of lParam.
    const bool was = KeyDown(keys, vk);
    auto set = [&](int k) {
        if (down) {
            // Flips only on the change from up to down, so auto-repeat leaves the toggle alone.
            // From 0x00, a press gives 0x81, the release 0x01, the next press 0x80 and its release
            // 0x00.
            if (!KeyDown(keys, k)) keys[k] ^= 0x01;  // toggled on each press
            keys[k] |= 0x80;
        } else {
            keys[k] &= static_cast<BYTE>(~0x80);
        }
    };
    set(vk & 0xFF);
    // 0xA0 to 0xA5 are the left and right Shift, Control and Alt keys. MouseKeys and CookKey test
    // only the generic codes, so a change to one side has to reach those as well.
    if (vk == 0xA0 || vk == 0xA1) set(VK_SHIFT);
    if (vk == 0xA2 || vk == 0xA3) set(VK_CONTROL);
    if (vk == 0xA4 || vk == 0xA5) set(VK_MENU);
    return was;
}

// Disabled windows and windows inside a disabled top-level window take no input.
bool TakesInput(Wnd* w) {
    // Checks the window and each ancestor below the desktop, so one disabled parent at any level
    // blocks the input. Owners aren't looked at. It follows raw parent pointers and so needs the
    // table lock.
    for (Wnd* p = w; p != nullptr && p != WindowTable::Get().Desktop(); p = p->parent)
        if (p->style & WS_DISABLED) return false;
    return true;
}

// Tells a window that it is no longer active: first its frame, then the window itself, with the
// window that takes over in lParam. Call it without the table lock, as both sends run window
// procedures. A null or dead old window is skipped.
void Deactivate(HWND old, HWND next) {
    if (old == nullptr || !WindowTable::Get().Alive(old)) return;
    SendMessageW(old, WM_NCACTIVATE, FALSE, 0);
    SendMessageW(old, WM_ACTIVATE, MAKELONG(WA_INACTIVE, IsIconic(old) ? 1 : 0),
                 reinterpret_cast<LPARAM>(next));
}

// Ends a tracked leave/hover when the pointer is elsewhere. Posts WM_MOUSELEAVE.
void EndTracking(ThreadInput& in, std::vector<MSG>* out) {
    // The caller holds the lock, so the leave message goes into out and is delivered by the caller
    // after unlocking.
    if (in.track == nullptr) return;
    if (in.trackFlags & TME_LEAVE) {
        const UINT m = (in.trackFlags & TME_NONCLIENT) ? WM_NCMOUSELEAVE : WM_MOUSELEAVE;
        out->push_back(MSG{in.track, m, 0, 0, GetTickCount(), Global().cursorPos});
    }
    // Must come before in.track is cleared, because the timer is identified by that window.
    platform_msgqueue::KillSystemTimer(GetCurrentThreadId(), in.track, kHoverTimerId);
    in.track = nullptr;
    in.trackFlags = 0;
}

// The target thread of raw mouse input: the capture's, else the window under the pointer.
DWORD MouseThread(POINT pt) {
    auto lock = WindowTable::Lock();
    auto& table = WindowTable::Get();
    // Captures are kept per thread, so the top-level windows serve as the way to each thread's
    // state. A caption or edge drag (moving) counts like a capture, which keeps the input with the
    // dragging thread when the pointer leaves its window. A handle that is no longer in the table
    // is passed over.
    for (Wnd* top : table.Desktop()->children) {
        ThreadInput& in = table.Input(top->tid);
        if (in.capture != nullptr || in.moving != nullptr) {
            if (Wnd* c = table.FindLocked(in.capture != nullptr ? in.capture : in.moving)) return c->tid;
        }
    }
    std::vector<Wnd*> list;
    HitCandidates(pt, &list);
    // Only a first choice of thread: the real hit test sends messages and so happens in CookMouse
    // on that thread, which passes the input on if the window turns out to belong elsewhere.
    if (!list.empty()) return list.front()->tid;
    if (Wnd* f = table.FindLocked(table.foreground)) return f->tid;
    return GetCurrentThreadId();
}

// Keys follow the foreground window, wherever the pointer is. The window within that thread is
// chosen later, in CookKey, when the message is cooked.
DWORD KeyThread() {
    auto lock = WindowTable::Lock();
    auto& table = WindowTable::Get();
    if (Wnd* f = table.FindLocked(table.foreground)) return f->tid;
    return GetCurrentThreadId();
}

// Turns one raw mouse message into the window message for the right target. The lock is held only
// in short blocks and released around every SendMessageW, because a window procedure may move the
// activation or destroy windows. That is why handles are kept across the blocks and looked up or
// checked again after the sends.
void CookMouse(const MSG& raw) {
    const POINT pt = raw.pt;
    std::vector<MSG> posts;  // WM_MOUSELEAVE and the like, queued before the message itself
    {
        auto lock = WindowTable::Lock();
        ThreadInput& in = Mine();
        // Done first, so that MouseKeys below already includes this change: a left press carries
        // MK_LBUTTON, its release doesn't.
        if (const int vk = ButtonKey(raw.message)) ApplyKey(in.keys, vk, IsButtonDown(raw.message));
        // The position as this thread has processed it. CookHover and TrackMouseEvent work from
        // it, while the global cursorPos may already be ahead.
        in.pointer = pt;
    }
    // A drag by the caption or an edge takes the pointer until it ends.
    if (CookSizeMove(raw)) return;
    HWND capture = nullptr;
    {
        auto lock = WindowTable::Lock();
        ThreadInput& in = Mine();
        // A capture whose window is gone counts as no capture, so the pointer is hit-tested
        // normally.
        capture = WindowTable::Get().FindLocked(in.capture) != nullptr ? in.capture : nullptr;
    }

    HWND target = nullptr;
    // Stays HTCLIENT under capture: no WM_NCHITTEST is sent then, and the message is delivered as
    // a client message even outside the window.
    LRESULT hit = HTCLIENT;
    if (capture != nullptr) {
        target = capture;
    } else {
        // Handles are copied out because the Wnd pointers may be used only under the lock, and the
        // hit tests below must run without it.
        std::vector<HWND> candidates;
        {
            auto lock = WindowTable::Lock();
            std::vector<Wnd*> list;
            HitCandidates(pt, &list);
            for (Wnd* w : list) candidates.push_back(w->hwnd);
        }
        for (HWND c : candidates) {
            if (GetWindowThreadProcessId(c, nullptr) != GetCurrentThreadId()) {
                // The window beneath belongs to another thread: the input goes there.
                MSG again = raw;
                // The other thread cooks the message from the beginning, with its own capture and
                // tracking. Nothing has been collected in posts yet, so returning here loses no
                // message.
                platform_msgqueue::QueueRawInput(GetWindowThreadProcessId(c, nullptr), again);
                return;
            }
            hit = SendMessageW(c, WM_NCHITTEST, 0, PointParam(pt.x, pt.y));
            // The window lets the pointer through, so the next candidate is asked. If all of them
            // do, target stays null, which ends any tracking below and then drops the message.
            if (hit == HTTRANSPARENT) continue;
            target = c;
            break;
        }
    }

    // Leave and hover tracking.
    {
        auto lock = WindowTable::Lock();
        ThreadInput& in = Mine();
        if (in.track != nullptr) {
            const bool nonClient = (in.trackFlags & TME_NONCLIENT) != 0;
            // Client tracking needs HTCLIENT and non-client tracking needs anything else. Moving
            // from the client area onto the caption of the same window therefore ends client
            // tracking with a leave.
            const bool stillThere = target == in.track && ((hit == HTCLIENT) != nonClient);
            if (!stillThere) {
                EndTracking(in, &posts);
            } else if ((in.trackFlags & TME_HOVER) && (std::abs(pt.x - in.hoverOrigin.x) > kHoverSlop ||
                                                       std::abs(pt.y - in.hoverOrigin.y) > kHoverSlop)) {
                // Leaving the slop square starts the rest period again. With an origin at x 100, a
                // move to 102 lets the timer run on and one to 103 restarts it. hoverStart lets
                // CookHover recognise a tick queued by the earlier setting.
                in.hoverOrigin = pt;
                in.hoverStart = raw.time;
                platform_msgqueue::SetSystemTimer(GetCurrentThreadId(), in.track, kHoverTimerId,
                                                  in.hoverTime);
            }
        }
    }
    // Comes before the null-target return, so that moving off the tracked window onto none still
    // delivers its leave.
    for (const MSG& m : posts) platform_msgqueue::QueueCookedInput(m);
    if (target == nullptr) return;

    HWND top = nullptr;
    bool enabled = true;
    bool noActivate = false;
    bool dblClickClass = false;
    HWND active = nullptr;
    {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(target);
        if (w == nullptr) return;
        // Everything the later steps need is copied out here under one lock. Disabled windows are
        // turned away only after the tracking step, so moving onto one still ends the tracking of
        // another window.
        enabled = TakesInput(w);
        Wnd* t = TopLevelOf(w);
        top = t->hwnd;
        noActivate = (t->exStyle & WS_EX_NOACTIVATE) != 0;
        dblClickClass = w->cls && (w->cls->style & CS_DBLCLKS);
        active = Mine().active;
    }
    if (!enabled) return;  // input to a disabled window is dropped

    if (IsButtonDown(raw.message) && capture == nullptr && target != top)
        NotifyParents(target, raw.message, &pt);
    if (!IsWindow(target)) return;
    bool eat = false;
    // Asked only when the press lands in a top-level window that isn't the thread's active one.
    // Presses inside the active window go straight through, and a captured press never activates.
    if (IsButtonDown(raw.message) && capture == nullptr && top != active) {
        const LRESULT ma = SendMessageW(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top),
                                        MAKELONG(static_cast<WORD>(hit), static_cast<WORD>(raw.message)));
        // WS_EX_NOACTIVATE on the top-level window overrules an MA_ACTIVATE answer. Eating the
        // click is decided separately: MA_NOACTIVATEANDEAT swallows it without activating, and
        // MA_ACTIVATEANDEAT swallows it after activating.
        if ((ma == MA_ACTIVATE || ma == MA_ACTIVATEANDEAT) && !noActivate && IsWindow(top))
            ActivateWindow(top, WA_CLICKACTIVE);
        eat = ma == MA_ACTIVATEANDEAT || ma == MA_NOACTIVATEANDEAT;
    }
    if (!IsWindow(target)) return;
    // Sent for moves and buttons alike, and before an eaten press is dropped. Under capture it is
    // left out, so the capturing window keeps control of the pointer's shape.
    if (capture == nullptr) {
        SendMessageW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
                     MAKELONG(static_cast<WORD>(hit), static_cast<WORD>(raw.message)));
    }
    if (eat || !IsWindow(target)) return;

    UINT msg = raw.message;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    {
        auto lock = WindowTable::Lock();
        ThreadInput& in = Mine();
        if (IsButtonDown(msg)) {
            // The same button on the same window, close enough in time and place. The unsigned
            // subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x00000010 is
            // 0x20, or 32 ms.
            const bool again = in.lastClick == target && in.lastClickMsg == msg &&
                               static_cast<DWORD>(raw.time - in.lastClickTime) <= kDoubleClickMs &&
                               std::abs(pt.x - in.lastClickPt.x) <= kDoubleClickSlop &&
                               std::abs(pt.y - in.lastClickPt.y) <= kDoubleClickSlop;
            const bool isClient = hit == HTCLIENT || capture != nullptr;
            // CS_DBLCLKS matters only for the client area. A caption or border reports double
            // clicks whatever the window class says.
            if (again && (!isClient || dblClickClass)) {
                msg += 2;  // WM_xBUTTONDOWN -> WM_xBUTTONDBLCLK
                // Forgets the pair, so a third quick press counts as a first click and not as a
                // second double click.
                in.lastClick = nullptr;
            } else {
                in.lastClick = target;
                in.lastClickMsg = raw.message;
                in.lastClickTime = raw.time;
                in.lastClickPt = pt;
            }
        }
        Wnd* w = WindowTable::Get().FindLocked(target);
        if (w == nullptr) return;
        if (hit == HTCLIENT || capture != nullptr) {
            // Client messages carry coordinates relative to the client area: the screen point
            // (130, 80) with a client origin at (100, 50) gives (30, 30). The result can be
            // negative under capture.
            const POINT o = ClientOrigin(w);
            wParam = MouseKeys(in.keys);
            lParam = PointParam(pt.x - o.x, pt.y - o.y);
        } else {
            // The non-client messages run parallel to the client ones from a different base:
            // WM_LBUTTONDOWN, 0x0201, becomes 0x0201 - 0x0200 + 0x00A0 = 0x00A1, WM_NCLBUTTONDOWN.
            // They carry the hit code in wParam and screen coordinates in lParam.
            msg = msg - WM_MOUSEMOVE + WM_NCMOUSEMOVE;
            wParam = static_cast<WPARAM>(hit);
            lParam = PointParam(pt.x, pt.y);
        }
    }
    platform_msgqueue::QueueCookedInput(MSG{target, msg, wParam, lParam, raw.time, pt});
}

// The wheel goes to the focus window, or to the active window if there is no focus, and not to the
// window under the pointer. A dead or disabled target drops the message.
void CookWheel(const MSG& raw) {
    HWND target = nullptr;
    WPARAM keys = 0;
    {
        auto lock = WindowTable::Lock();
        ThreadInput& in = Mine();
        target = in.focus != nullptr ? in.focus : in.active;
        Wnd* w = WindowTable::Get().FindLocked(target);
        if (w == nullptr || !TakesInput(w)) return;
        keys = MouseKeys(in.keys);
    }
    // InjectMouse widened the signed delta to a WPARAM. Only the low 16 bits are needed here: -120
    // becomes 0xFF88 in the high word, above the MK_ flags. The position stays in screen
    // coordinates.
    const WORD delta = static_cast<WORD>(static_cast<SHORT>(raw.wParam));
    platform_msgqueue::QueueCookedInput(MSG{target, WM_MOUSEWHEEL, MAKELONG(static_cast<WORD>(keys), delta),
                                            PointParam(raw.pt.x, raw.pt.y), raw.time, raw.pt});
}

// Builds the key message and its lParam for the focus window. Bit 29 says Alt is held, bit 30 that
// the key was down before, bit 31 that this is a release. A first press of A without Alt gives
// 0x00000001, a repeat 0x40000001 and the release 0xC0000001.
void CookKey(const MSG& raw) {
    HWND target = nullptr;
    UINT msg = raw.message;
    LPARAM lParam = 1;  // repeat count 1
    {
        auto lock = WindowTable::Lock();
        ThreadInput& in = Mine();
        const bool down = raw.message == WM_KEYDOWN;
        // WM_CHAR carries a character and not a virtual key, so it must not touch the key table.
        // Its lParam stays 1.
        if (raw.message != WM_CHAR) {
            const bool was = ApplyKey(in.keys, static_cast<int>(raw.wParam), down);
            const bool alt = KeyDown(in.keys, VK_MENU);
            // Alt together with Control stays an ordinary key message, though bit 29 is still set.
            // Since ApplyKey has already run, pressing Alt itself arrives as WM_SYSKEYDOWN.
            if (alt && !KeyDown(in.keys, VK_CONTROL)) msg = down ? WM_SYSKEYDOWN : WM_SYSKEYUP;
            if (alt) lParam |= LPARAM{1} << 29;
            if (was) lParam |= LPARAM{1} << 30;
            if (!down) lParam |= LPARAM{1} << 30 | LPARAM{1} << 31;
        }
        target = in.focus;
        if (target == nullptr && raw.message != WM_CHAR) {
            // Without a focus window, keys reach the active window as system keys.
            target = in.active;
            if (msg == WM_KEYDOWN) msg = WM_SYSKEYDOWN;
            if (msg == WM_KEYUP) msg = WM_SYSKEYUP;
        }
        // A WM_CHAR without a focus window ends here with no target, as only key messages fall
        // back to the active window.
        Wnd* w = WindowTable::Get().FindLocked(target);
        if (w == nullptr || !TakesInput(w)) target = nullptr;
    }
    // CookSizeMove stands first in the test, so it sees the key even when no window would receive
    // it.
    if (CookSizeMove(raw) || target == nullptr) return;  // a drag takes the keys
    platform_msgqueue::QueueCookedInput(MSG{target, msg, raw.wParam, lParam, raw.time, Global().cursorPos});
}

// Handles a tick of the hover timer. It reaches the thread as raw input, so the request may have
// been cancelled, moved to another window or restarted since, and each of these cases is filtered
// out before a hover is made.
void CookHover(const MSG& raw) {
    MSG out{};
    {
        auto lock = WindowTable::Lock();
        ThreadInput& in = Mine();
        if (raw.wParam != kHoverTimerId || in.track != raw.hwnd || !(in.trackFlags & TME_HOVER)) return;
        // A timer that was overtaken by a move (the rest began again) is stale.
        if (static_cast<DWORD>(raw.time - in.hoverStart) < in.hoverTime) return;
        Wnd* w = WindowTable::Get().FindLocked(in.track);
        if (w == nullptr) return;
        // TME_LEAVE stays set if it was asked for, so the window still gets its leave message
        // after the hover.
        in.trackFlags &= ~TME_HOVER;  // one hover per request
        // The last position this thread processed, which is the one the slop check in CookMouse
        // worked with.
        const POINT pos = in.pointer;
        if (in.trackFlags & TME_NONCLIENT) {
            out = MSG{
                in.track, WM_NCMOUSEHOVER, static_cast<WPARAM>(HTCAPTION), PointParam(pos.x, pos.y), raw.time,
                pos};
        } else {
            const POINT o = ClientOrigin(w);
            out = MSG{in.track,           WM_MOUSEHOVER,
                      MouseKeys(in.keys), PointParam(pos.x - o.x, pos.y - o.y),
                      raw.time,           pos};
        }
        if (in.trackFlags == 0) in.track = nullptr;
    }
    platform_msgqueue::QueueCookedInput(out);
}

}  // namespace

namespace vesk::windows::detail {

// Entry point for raw input, to be run on the thread that is to receive it, as the handlers work
// on the calling thread's state. The wheel has its own case because it follows the focus, while
// the remaining mouse messages follow the pointer. Any other message is dropped.
void CookInput(const MSG& raw) {
    switch (raw.message) {
        case platform_msgqueue::WM_SYSTIMER:
            CookHover(raw);
            return;
        case WM_MOUSEWHEEL:
            CookWheel(raw);
            return;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CHAR:
            CookKey(raw);
            return;
        default:
            if (raw.message >= WM_MOUSEFIRST && raw.message <= WM_MOUSELAST) CookMouse(raw);
            return;
    }
}

// WM_ACTIVATEAPP to every top-level window of a thread: its windows take or lose the
// foreground (otherThread: the thread on the other side, 0 for none). Sent to the calling
// thread's windows, posted as a notification to another thread's.
void NotifyAppActivation(DWORD tid, bool active, DWORD otherThread) {
    // The handles are collected first and the messages go out after the lock is released, since a
    // handler may create, destroy or restack windows while the list is being walked.
    std::vector<HWND> tops;
    {
        auto lock = WindowTable::Lock();
        for (Wnd* w : WindowTable::Get().Desktop()->children)
            if (w->tid == tid && !w->destroying) tops.push_back(w->hwnd);
    }
    for (HWND h : tops) {
        // The notification doesn't wait for the other thread, so a busy one can't hold up the
        // activation here.
        if (tid == GetCurrentThreadId())
            SendMessageW(h, WM_ACTIVATEAPP, active ? TRUE : FALSE, otherThread);
        else
            SendNotifyMessageW(h, WM_ACTIVATEAPP, active ? TRUE : FALSE, otherThread);
    }
}

// Makes a top-level window of the calling thread active. The state changes first, under the lock;
// then the old window is deactivated, the threads are told of a foreground change, the window is
// raised, and last it gets its own activation messages and the focus. A dead window, a child or
// another thread's window is ignored without an error.
void ActivateWindow(HWND hwnd, WORD how) {
    HWND old = nullptr;
    bool raise = false;
    DWORD appBefore = 0;  // the thread that had the foreground
    bool appChanges = false;
    {
        auto lock = WindowTable::Lock();
        auto& table = WindowTable::Get();
        Wnd* w = table.FindLocked(hwnd);
        if (w == nullptr || !IsTopLevel(w) || w->tid != GetCurrentThreadId()) return;
        ThreadInput& in = Mine();
        old = in.active;
        // Stays 0 when there is no live foreground window, which also counts as a change of
        // thread.
        if (Wnd* fg = table.FindLocked(table.foreground)) appBefore = fg->tid;
        appChanges = appBefore != w->tid;
        table.foreground = hwnd;
        // The thread's active window already: only the foreground coming back is news.
        if (old == hwnd && !appChanges) return;
        // Set before any message goes out, so GetActiveWindow in a handler already reports the new
        // window.
        in.active = hwnd;
        // Brought to the top of its band unless it is there already.
        auto& list = table.Desktop()->children;
        // Walks from the top down to this window and raises it only if something of its own band
        // lies above. The XOR leaves the topmost bit set when the two windows are in different
        // bands. Windows it owns belong above it and don't count: with a topmost window, then its
        // own dialog, then the window itself, nothing is raised.
        for (Wnd* c : list) {
            if (c == w) break;
            if (((c->exStyle ^ w->exStyle) & WS_EX_TOPMOST) == 0 && c->owner != w) {
                raise = true;
                break;
            }
        }
    }
    if (old != hwnd) Deactivate(old, hwnd);
    if (appChanges) {
        if (appBefore != 0) NotifyAppActivation(appBefore, false, GetCurrentThreadId());
        NotifyAppActivation(GetCurrentThreadId(), true, appBefore);
    }
    // SWP_NOACTIVATE keeps the restacking from starting another activation inside this one.
    if (raise && IsWindow(hwnd))
        SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (!IsWindow(hwnd)) return;
    SendMessageW(hwnd, WM_NCACTIVATE, TRUE, 0);
    SendMessageW(hwnd, WM_ACTIVATE, MAKELONG(how, IsIconic(hwnd) ? 1 : 0), reinterpret_cast<LPARAM>(old));
    // The focus follows the activation when it is not inside the window already.
    HWND focus = GetFocus();
    // A handler may have activated another window by now, and then the focus is left alone. Since
    // in.active is already this window, SetFocus doesn't call back into ActivateWindow. A focus
    // that a WM_ACTIVATE handler put on a child is kept.
    if (GetActiveWindow() == hwnd && !IsIconic(hwnd) &&
        (focus == nullptr || GetAncestor(focus, GA_ROOT) != hwnd))
        SetFocus(hwnd);
}

// Moves activation and focus off a window that is no longer shown. If another window of the same
// thread can take over, activating it does the whole job; otherwise the active and foreground
// marks are cleared and the focus is dropped.
void WindowHidden(HWND hwnd) {
    HWND next = nullptr;
    bool wasActive = false;
    HWND focusInside = nullptr;
    {
        auto lock = WindowTable::Lock();
        auto& table = WindowTable::Get();
        Wnd* w = table.FindLocked(hwnd);
        if (w == nullptr) return;
        ThreadInput& in = table.Input(w->tid);
        wasActive = in.active == hwnd;
        Wnd* f = table.FindLocked(in.focus);
        // The focus may be on a child, which goes out of sight with its parent, so descendants
        // count too.
        if (f != nullptr && (f == w || IsDescendant(w, f))) focusInside = in.focus;
        if (wasActive) {
            auto eligible = [&](Wnd* c) {
                return c != w && c->tid == w->tid && (c->style & WS_VISIBLE) &&
                       !(c->style & (WS_DISABLED | WS_MINIMIZE)) && !(c->exStyle & WS_EX_NOACTIVATE) &&
                       !c->destroying;
            };
            // The owner comes first, so closing a dialog returns to the window behind it. After
            // that the first eligible top-level window in stacking order is taken.
            if (w->owner != nullptr && eligible(w->owner)) next = w->owner->hwnd;
            for (Wnd* c : table.Desktop()->children) {
                if (next != nullptr) break;
                if (eligible(c)) next = c->hwnd;
            }
        }
    }
    if (wasActive && next != nullptr) {
        // The hidden window is still recorded as active here, so ActivateWindow sends it the
        // deactivation messages.
        ActivateWindow(next, WA_ACTIVE);
        return;
    }
    if (wasActive) {
        bool hadForeground = false;
        {
            auto lock = WindowTable::Lock();
            auto& table = WindowTable::Get();
            // Cleared before Deactivate, so that handlers already find no active window.
            Mine().active = nullptr;
            hadForeground = table.foreground == hwnd;
            if (hadForeground) table.foreground = nullptr;
        }
        Deactivate(hwnd, nullptr);
        // No window of the thread takes over: the thread's windows lose the foreground.
        if (hadForeground) NotifyAppActivation(GetCurrentThreadId(), false, 0);
    }
    // Checked again, as a handler of the messages above may have moved the focus elsewhere.
    if (focusInside != nullptr && GetFocus() == focusInside) SetFocus(nullptr);
}

// Removes a window from its thread's input state: capture, focus, activation, tracking, drag and
// click memory. Unlike WindowHidden it chooses no successor. The window must still be in the
// table, or nothing happens.
void ReleaseInputOf(HWND hwnd) {
    bool hadCapture = false;
    HWND lostFocus = nullptr;
    {
        auto lock = WindowTable::Lock();
        auto& table = WindowTable::Get();
        Wnd* w = table.FindLocked(hwnd);
        if (w == nullptr) return;
        ThreadInput& in = table.Input(w->tid);
        hadCapture = in.capture == hwnd;
        if (hadCapture) in.capture = nullptr;
        Wnd* f = table.FindLocked(in.focus);
        if (f != nullptr && (f == w || IsDescendant(w, f))) {
            lostFocus = in.focus;
            in.focus = nullptr;
        }
        if (in.active == hwnd) in.active = nullptr;
        if (table.foreground == hwnd) table.foreground = nullptr;
        if (in.track == hwnd) {
            in.track = nullptr;
            in.trackFlags = 0;
        }
        if (in.moving == hwnd) in.moving = nullptr;
        if (in.lastClick == hwnd) in.lastClick = nullptr;
    }
    // Sent only after all references are cleared, so a handler that asks for the capture or the
    // focus no longer finds this window.
    if (hadCapture) SendMessageW(hwnd, WM_CAPTURECHANGED, 0, 0);
    if (lostFocus != nullptr) SendMessageW(lostFocus, WM_KILLFOCUS, 0, 0);
}

}  // namespace vesk::windows::detail

// ---- public functions -------------------------------------------------------------------

HWND SetFocus(HWND hwnd) {
    // Null only takes the focus away. The activation stays as it is, and the former focus window
    // hears of it after the state has changed.
    if (hwnd == nullptr) {
        HWND old = nullptr;
        {
            auto lock = WindowTable::Lock();
            ThreadInput& in = Mine();
            old = in.focus;
            in.focus = nullptr;
        }
        if (old != nullptr && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, 0, 0);
        return old;
    }
    HWND top = nullptr;
    {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        if (w->tid != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        if (w->messageOnly) return nullptr;
        // Already focused: no messages are sent and the window itself is returned.
        if (Mine().focus == hwnd) return hwnd;
        top = TopLevelOf(w)->hwnd;
    }
    // Focus lies within the active window, so the top-level window is activated first. That can
    // put the focus on the top-level window itself, which then appears as old below: it gets
    // WM_KILLFOCUS and the child WM_SETFOCUS.
    if (GetActiveWindow() != top) {
        ActivateWindow(top, WA_ACTIVE);
        if (!IsWindow(hwnd)) return nullptr;
    }
    HWND old = nullptr;
    {
        auto lock = WindowTable::Lock();
        ThreadInput& in = Mine();
        // A handler that ran during the activation may have set this focus already; sending the
        // messages again would repeat them.
        if (in.focus == hwnd) return hwnd;
        old = in.focus;
        in.focus = hwnd;
    }
    if (old != nullptr && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    // The WM_KILLFOCUS handler can move the focus on. In that case this window no longer has it
    // and must not be told that it does.
    if (GetFocus() == hwnd) SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND GetFocus() {
    auto lock = WindowTable::Lock();
    ThreadInput& in = Mine();
    // A handle that is no longer in the table is reported as no focus.
    return WindowTable::Get().FindLocked(in.focus) != nullptr ? in.focus : nullptr;
}

HWND SetActiveWindow(HWND hwnd) {
    HWND old = GetActiveWindow();
    {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        if (w == nullptr || w->tid != GetCurrentThreadId()) {
            SetLastError(w == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_ACCESS_DENIED);
            return nullptr;
        }
        // A child is accepted and stands for its top-level window.
        hwnd = TopLevelOf(w)->hwnd;
    }
    ActivateWindow(hwnd, WA_ACTIVE);
    return old;
}

HWND GetActiveWindow() {
    auto lock = WindowTable::Lock();
    ThreadInput& in = Mine();
    return WindowTable::Get().FindLocked(in.active) != nullptr ? in.active : nullptr;
}

BOOL SetForegroundWindow(HWND hwnd) {
    DWORD tid = 0;
    {
        auto lock = WindowTable::Lock();
        auto& table = WindowTable::Get();
        Wnd* w = table.FindLocked(hwnd);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // A child stands for its top-level window, so the foreground mark is set on a top-level
        // window.
        w = TopLevelOf(w);
        hwnd = w->hwnd;
        tid = w->tid;
        table.foreground = hwnd;
    }
    // A window of another thread becomes that thread's active window when it next runs
    // input; here the foreground mark moves at once.
    if (tid == GetCurrentThreadId()) ActivateWindow(hwnd, WA_ACTIVE);
    return TRUE;
}

// The foreground is one mark for all threads, kept in the table, while GetActiveWindow answers for
// the calling thread alone.
HWND GetForegroundWindow() {
    auto lock = WindowTable::Lock();
    auto& table = WindowTable::Get();
    return table.FindLocked(table.foreground) != nullptr ? table.foreground : nullptr;
}

BOOL AttachThreadInput(DWORD, DWORD, BOOL) {
    return TRUE;
}

HWND SetCapture(HWND hwnd) {
    HWND old = nullptr;
    {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(hwnd);
        if (w == nullptr || w->tid != GetCurrentThreadId()) {
            SetLastError(w == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_ACCESS_DENIED);
            return nullptr;
        }
        ThreadInput& in = Mine();
        old = in.capture;
        // The state changes before the old window is told, so its WM_CAPTURECHANGED handler sees
        // the new owner. Taking the capture again for the same window sends nothing.
        in.capture = hwnd;
    }
    if (old != nullptr && old != hwnd && IsWindow(old))
        SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    return old;
}

BOOL ReleaseCapture() {
    HWND old = nullptr;
    {
        auto lock = WindowTable::Lock();
        ThreadInput& in = Mine();
        old = in.capture;
        // Cleared before the message, so GetCapture in the handler returns null. Releasing without
        // a capture succeeds and sends nothing.
        in.capture = nullptr;
    }
    if (old != nullptr && IsWindow(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() {
    auto lock = WindowTable::Lock();
    ThreadInput& in = Mine();
    return WindowTable::Get().FindLocked(in.capture) != nullptr ? in.capture : nullptr;
}

// The result is whether the window was disabled before, not whether the call worked: disabling an
// enabled window returns FALSE.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
    bool wasDisabled = false;
    bool focusInside = false;
    bool hadCapture = false;
    {
        auto lock = WindowTable::Lock();
        auto& table = WindowTable::Get();
        Wnd* w = table.FindLocked(hwnd);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasDisabled = (w->style & WS_DISABLED) != 0;
        // Already in the wanted state: enabling a window that isn't disabled compares false with
        // false and returns here without messages.
        if (wasDisabled == !enable) return wasDisabled ? TRUE : FALSE;
        if (enable)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
        ThreadInput& in = table.Input(w->tid);
        Wnd* f = table.FindLocked(in.focus);
        // SetFocus and ReleaseCapture act on the calling thread, so the clean-up applies only to a
        // window of this thread.
        focusInside =
            !enable && f != nullptr && (f == w || IsDescendant(w, f)) && w->tid == GetCurrentThreadId();
        hadCapture = !enable && in.capture == hwnd && w->tid == GetCurrentThreadId();
    }
    if (!enable) {
        SendMessageW(hwnd, WM_CANCELMODE, 0, 0);
        // The WM_CANCELMODE handler may have released the capture itself, and a second release
        // would be aimed at whoever holds it now.
        if (hadCapture && GetCapture() == hwnd) ReleaseCapture();
        if (focusInside) SetFocus(nullptr);
    }
    SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled ? TRUE : FALSE;
}

// Looks at the window's own flag only. A child of a disabled window reports enabled here, though
// TakesInput refuses it input.
BOOL IsWindowEnabled(HWND hwnd) {
    auto lock = WindowTable::Lock();
    Wnd* w = WindowTable::Get().FindLocked(hwnd);
    return w != nullptr && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

SHORT GetKeyState(int vk) {
    auto lock = WindowTable::Lock();
    const BYTE k = Mine().keys[vk & 0xFF];
    // A held key gives a negative value, and bit 0 is the toggle: held and toggled is 0xFF81, or
    // -127. The state is that of the input this thread has cooked so far.
    return static_cast<SHORT>(((k & 0x80) ? 0xFF80 : 0) | (k & 0x01));
}

SHORT GetAsyncKeyState(int vk) {
    auto lock = WindowTable::Lock();
    // Reads the table that injection updates at once, so a key can be down here before GetKeyState
    // shows it. The toggle bit isn't reported.
    return static_cast<SHORT>((Global().asyncKeys[vk & 0xFF] & 0x80) ? 0x8000 : 0);
}

BOOL GetCursorPos(POINT* pt) {
    if (pt == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto lock = WindowTable::Lock();
    *pt = Global().cursorPos;
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    // Goes through the injection path, so the jump produces hit tests, leave messages and a move
    // like a real movement of the pointer.
    vesk::windows::InjectMouse(WM_MOUSEMOVE, POINT{x, y}, 0);
    return TRUE;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* tme) {
    if (tme == nullptr || tme->cbSize != sizeof(TRACKMOUSEEVENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<MSG> posts;
    {
        auto lock = WindowTable::Lock();
        ThreadInput& in = Mine();
        // A query overwrites the caller's structure with the current request and ignores the
        // window passed in.
        if (tme->dwFlags & TME_QUERY) {
            tme->dwFlags = in.track != nullptr ? in.trackFlags : 0;
            tme->hwndTrack = in.track;
            tme->dwHoverTime = in.hoverTime;
            return TRUE;
        }
        Wnd* w = WindowTable::Get().FindLocked(tme->hwndTrack);
        if (w == nullptr || w->tid != GetCurrentThreadId()) {
            SetLastError(w == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_ACCESS_DENIED);
            return FALSE;
        }
        const DWORD kinds = tme->dwFlags & (TME_HOVER | TME_LEAVE);
        if (tme->dwFlags & TME_CANCEL) {
            // Cancelling removes only the kinds named, and only for the tracked window. For any
            // other window it changes nothing and still succeeds.
            if (in.track == tme->hwndTrack) {
                in.trackFlags &= ~kinds;
                if (kinds & TME_HOVER)
                    platform_msgqueue::KillSystemTimer(GetCurrentThreadId(), in.track, kHoverTimerId);
                if ((in.trackFlags & (TME_HOVER | TME_LEAVE)) == 0) in.track = nullptr;
            }
            return TRUE;
        }
        // Tracking a window the pointer is not over ends at once with a leave.
        std::vector<Wnd*> under;
        HitCandidates(in.pointer, &under);
        // Only the frontmost candidate counts, and no WM_NCHITTEST is sent here. A request for
        // hover alone on a window that isn't under the pointer does nothing.
        const bool over = !under.empty() && under.front() == w;
        if (!over) {
            if (kinds & TME_LEAVE) {
                const UINT m = (tme->dwFlags & TME_NONCLIENT) ? WM_NCMOUSELEAVE : WM_MOUSELEAVE;
                posts.push_back(MSG{tme->hwndTrack, m, 0, 0, GetTickCount(), Global().cursorPos});
            }
        } else {
            // One window per thread is tracked, so a request for another one first ends the old
            // tracking with its leave.
            if (in.track != nullptr && in.track != tme->hwndTrack) EndTracking(in, &posts);
            in.track = tme->hwndTrack;
            // Kinds add up over repeated calls: asking for hover while leave is tracked keeps
            // both. The non-client flag is taken from the latest request.
            in.trackFlags =
                (in.trackFlags & (TME_HOVER | TME_LEAVE)) | kinds | (tme->dwFlags & TME_NONCLIENT);
            if (kinds & TME_HOVER) {
                in.hoverTime = tme->dwHoverTime == HOVER_DEFAULT ? kDefaultHoverMs : tme->dwHoverTime;
                in.hoverOrigin = in.pointer;
                in.hoverStart = GetTickCount();
                platform_msgqueue::SetSystemTimer(GetCurrentThreadId(), in.track, kHoverTimerId,
                                                  in.hoverTime);
            }
        }
    }
    // Posted after the lock is released, and so delivered later and not from inside this call.
    for (const MSG& m : posts) PostMessageW(m.hwnd, m.message, m.wParam, m.lParam);
    return TRUE;
}

HCURSOR LoadCursorW(HINSTANCE instance, const WCHAR* name) {
    // The name is taken as an integer id in pointer form and isn't read as a string. Only the
    // system ids, with no module instance, are accepted.
    const uintptr_t id = reinterpret_cast<uintptr_t>(name);
    const bool standard =
        instance == nullptr && ((id >= 32512 && id <= 32516) || (id >= 32640 && id <= 32651));
    if (!standard) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(kCursorBase) << 16 | id);
}

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR old = nullptr;
    {
        auto lock = WindowTable::Lock();
        old = Global().cursor;
        Global().cursor = cursor;
    }
    // The back-end is told outside the lock and only when the shape really changes, so setting the
    // same cursor on every move costs it nothing.
    if (old != cursor) CurrentBackend().CursorChanged(cursor);
    return old;
}

HCURSOR GetCursor() {
    auto lock = WindowTable::Lock();
    return Global().cursor;
}

UINT GetDoubleClickTime() {
    return kDoubleClickMs;
}

namespace vesk::windows {

// Reverses LoadCursorW: 0x7E007F00 gives 32512. Null or a handle with other upper bits gives 0.
int CursorId(HCURSOR cursor) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(cursor);
    if ((v >> 16) != kCursorBase) return 0;
    return static_cast<int>(v & 0xFFFF);
}

// Entry for pointer input. The global position and button state change at once; the message then
// goes raw to the chosen thread, which updates its own key table and picks the window when it
// cooks it.
void InjectMouse(UINT message, POINT screen, int wheelDelta) {
    EnsureQueueHooks();
    {
        auto lock = WindowTable::Lock();
        GlobalInput& g = Global();
        g.cursorPos = screen;
        if (const int vk = ButtonKey(message)) ApplyKey(g.asyncKeys, vk, IsButtonDown(message));
    }
    const DWORD tid = MouseThread(screen);
    // The delta is sign-extended on its way into the WPARAM, so CookWheel gets a negative value
    // back from the low 16 bits.
    MSG raw{
        nullptr, message,        static_cast<WPARAM>(static_cast<uint64_t>(static_cast<int64_t>(wheelDelta))),
        0,       GetTickCount(), screen};
    if (!platform_msgqueue::QueueRawInput(tid, raw)) {
        // The thread under the pointer has no queue (it ended): the input is lost, as
        // input to a hung window would be.
        return;
    }
}

void InjectKey(UINT message, WPARAM key) {
    EnsureQueueHooks();
    POINT pos{};
    {
        auto lock = WindowTable::Lock();
        // For WM_CHAR the key is a character code, which must not be used as an index into the key
        // state.
        if (message != WM_CHAR) ApplyKey(Global().asyncKeys, static_cast<int>(key), message == WM_KEYDOWN);
        pos = Global().cursorPos;
    }
    MSG raw{nullptr, message, key, 0, GetTickCount(), pos};
    platform_msgqueue::QueueRawInput(KeyThread(), raw);
}

// Resets the shared pointer and key state, but of the threads only the calling one. Its focus,
// capture and active window are left as they are.
void ResetInputState() {
    auto lock = WindowTable::Lock();
    GlobalInput& g = Global();
    g.cursorPos = POINT{0, 0};
    std::fill(std::begin(g.asyncKeys), std::end(g.asyncKeys), 0);
    g.cursor = nullptr;
    ThreadInput& in = Mine();
    std::fill(std::begin(in.keys), std::end(in.keys), 0);
    in.track = nullptr;
    in.trackFlags = 0;
    in.moving = nullptr;
    in.sizeMoveLoop = false;
    in.lastClick = nullptr;
    in.pointer = POINT{0, 0};
}

}  // namespace vesk::windows
