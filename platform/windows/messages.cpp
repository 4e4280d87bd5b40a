// Sending, posting and dispatching window messages; the hooks the thread queue calls.
#include <cstring>
#include <map>
#include <mutex>

#include "platform/base/error.h"
#include "platform/threads/msgqueue_window.h"
#include "platform/threads/sync.h"
#include "platform/windows/remote.h"
#include "platform/windows/window_table.h"

using namespace vesk::windows;
using namespace vesk::windows::detail;
using platform_msgqueue::SentMessage;

namespace {

constexpr DWORD ERROR_MESSAGE_SYNC_ONLY = 1159;
// The longest text a WM_GETTEXT across threads copies (characters); a larger buffer size
// is cut to it, so a hostile size cannot make the layer allocate without bound.
constexpr WPARAM kMaxTextCopy = 1 << 20;
// How often a sender with SMTO_NOTIMEOUTIFNOTHUNG looks again whether the receiver hangs.
constexpr uint64_t kHungCheckMs = 250;
const HWND kBroadcast = reinterpret_cast<HWND>(static_cast<uintptr_t>(0xFFFF));

// Describes a message whose parameter points at a fixed-size record: which parameter it is and how
// many bytes CopyRecord takes from there.
struct RecordSize {
    bool inWParam;
    size_t bytes;
};

// The mutex and the map are function-local statics, so they are built on first use and a
// registration made during static initialisation elsewhere finds them ready.
std::mutex& RecordMutex() {
    static std::mutex m;
    return m;
}
std::map<UINT, RecordSize>& Records() {
    static std::map<UINT, RecordSize> r;
    return r;
}

// Depth of DeliverSent calls on this thread. It is a count, not a flag, because a procedure
// handling one sent message can be handed another before it returns. Direct calls within the same
// thread do not raise it.
thread_local int t_inSend = 0;

// Messages whose parameters point into the sender's memory: they cannot be posted.
bool CarriesPointer(UINT msg) {
    return msg == WM_COPYDATA || vesk::windows::PointsIntoSender(msg);
}

// Runs a sent message on the receiving side. Where CopyRecord made a copy, the parameter named by
// recordParam (1: wParam, 2: lParam) is pointed at the record, so the procedure reads and writes
// the copy and not the sender's memory. With 0 both parameters pass unchanged.
void DeliverSent(SentMessage& sm) {
    WPARAM w = sm.wParam;
    LPARAM l = sm.lParam;
    COPYDATASTRUCT copyData{};
    if (sm.message == WM_COPYDATA && sm.recordParam == 2) {
        // The record holds the structure's fields, then the data.
        std::memcpy(&copyData, sm.record.data(), sizeof copyData);
        // The copied lpData still holds the sender's address, so it is replaced by the address of
        // the bytes that follow the structure in the record.
        copyData.lpData = copyData.cbData != 0 ? sm.record.data() + sizeof copyData : nullptr;
        l = reinterpret_cast<LPARAM>(&copyData);
    } else if (sm.recordParam == 1) {
        w = reinterpret_cast<WPARAM>(sm.record.data());
    } else if (sm.recordParam == 2) {
        l = reinterpret_cast<LPARAM>(sm.record.data());
    }
    ++t_inSend;
    // The size must match before the bytes are read as a RemoteWindowOp; a message with this
    // number but another size goes to the window procedure like any other.
    if (sm.message == vesk::windows::kRemoteWindowOpMessage &&
        sm.record.size() == sizeof(vesk::windows::RemoteWindowOp)) {
        // The window system's own request from another process: never the procedure's.
        vesk::windows::RemoteWindowOp op;
        std::memcpy(&op, sm.record.data(), sizeof op);
        sm.result = vesk::windows::ApplyRemoteWindowOp(sm.hwnd, op);
    } else {
        sm.result = CallProc(sm.hwnd, sm.message, w, l);
    }
    --t_inSend;
}

bool WindowAliveHook(HWND hwnd) {
    return WindowTable::Get().Alive(hwnd);
}

// A thread that ends takes its windows with it, as on Windows; its input state goes too,
// since the system may give its thread id to a new thread.
void ThreadEndingHook() {
    const DWORD me = GetCurrentThreadId();
    // Handles are collected instead of Wnd pointers, because DestroyWindow runs window procedures
    // and the loop below works without the lock.
    std::vector<HWND> mine;
    {
        auto lock = WindowTable::Lock();
        auto& table = WindowTable::Get();
        // Child windows are left out, since destroying a parent destroys them.
        for (Wnd* w : table.WindowsOfThread(me))
            if (IsTopLevel(w) || w->messageOnly) mine.push_back(w->hwnd);
    }
    // Destroying one window can take others in the list with it, so each handle is checked again
    // first.
    for (HWND h : mine)
        if (WindowTable::Get().Alive(h)) DestroyWindow(h);
    // This comes last: the thread's windows still need its state while they are being destroyed.
    auto lock = WindowTable::Lock();
    WindowTable::Get().ForgetThread(me);
}

// Answers 0 for a window that is gone and, unlike ThreadOf, leaves the last error alone.
DWORD WindowThreadHook(HWND hwnd) {
    auto lock = WindowTable::Lock();
    Wnd* w = WindowTable::Get().FindLocked(hwnd);
    return w != nullptr ? w->tid : 0;
}

// Fills the by-value copy of what the parameters point at (a null pointer is passed as is).
void CopyRecord(SentMessage& sm) {
    // The terminator is copied too: "abc" takes (3 + 1) * 2 = 8 bytes.
    if (sm.message == WM_SETTEXT && sm.lParam != 0) {
        const auto* text = reinterpret_cast<const WCHAR*>(sm.lParam);
        const size_t n = std::char_traits<char16_t>::length(text);
        sm.record.resize((n + 1) * sizeof(WCHAR));
        std::memcpy(sm.record.data(), text, sm.record.size());
        sm.recordParam = 2;
        return;
    }
    if (sm.message == WM_GETTEXT && sm.lParam != 0) {
        // The receiver gets the reduced count as its wParam, so the size it is told matches the
        // record. The record starts zeroed, so a receiver that writes nothing yields an empty
        // text.
        const WPARAM chars = std::min<WPARAM>(sm.wParam, kMaxTextCopy);
        sm.wParam = chars;
        sm.record.assign(chars * sizeof(WCHAR), 0);
        sm.recordParam = 2;
        return;
    }
    if (sm.message == WM_COPYDATA && sm.lParam != 0) {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(sm.lParam);
        // One block holds the structure and then its data, the layout DeliverSent expects. With
        // cbData 12 the record is 12 bytes longer than the structure.
        sm.record.resize(sizeof(COPYDATASTRUCT) + cds->cbData);
        std::memcpy(sm.record.data(), cds, sizeof(COPYDATASTRUCT));
        if (cds->cbData != 0 && cds->lpData != nullptr)
            std::memcpy(sm.record.data() + sizeof(COPYDATASTRUCT), cds->lpData, cds->cbData);
        sm.recordParam = 2;
        return;
    }
    // The entry is copied out so that the registry's lock is released before the sender's memory
    // is read.
    RecordSize rs{};
    {
        std::lock_guard<std::mutex> lock(RecordMutex());
        auto it = Records().find(sm.message);
        // A message that nobody registered travels with its raw parameter values and an empty
        // record.
        if (it == Records().end()) return;
        rs = it->second;
    }
    const void* src =
        rs.inWParam ? reinterpret_cast<const void*>(sm.wParam) : reinterpret_cast<const void*>(sm.lParam);
    if (src == nullptr) return;
    sm.record.resize(rs.bytes);
    std::memcpy(sm.record.data(), src, rs.bytes);
    // Marks which parameter DeliverSent redirects, and tells CopyBack that there is something to
    // return.
    sm.recordParam = rs.inWParam ? 1 : 2;
}

// After an answer that came in time: what the receiver wrote goes back to the sender.
void CopyBack(const SentMessage& sm, WPARAM origW, LPARAM origL) {
    // The original parameters are passed in separately because the message's own wParam may have
    // been cut by CopyRecord.
    if (sm.recordParam == 0) return;
    if (sm.message == WM_GETTEXT) {
        auto* out = reinterpret_cast<WCHAR*>(origL);
        // A buffer size of 0 leaves no room even for the terminator, so nothing is written.
        if (sm.wParam > 0) {
            std::memcpy(out, sm.record.data(), sm.record.size());
            out[sm.wParam - 1] = 0;  // a receiver that did not end the text cannot overrun it
        }
        return;
    }
    // These two only carry data to the receiver; the sender's text and structure are const input
    // and must not be overwritten.
    if (sm.message == WM_SETTEXT || sm.message == WM_COPYDATA) return;
    void* dst = sm.recordParam == 1 ? reinterpret_cast<void*>(origW) : reinterpret_cast<void*>(origL);
    // A registered record returns whole, so fields the receiver left alone come back with the
    // values that were sent.
    std::memcpy(dst, sm.record.data(), sm.record.size());
}

// A send to another thread. `timeoutMs` INFINITE waits for good.
bool SendAcross(DWORD tid, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, DWORD timeoutMs,
                LRESULT* result) {
    // Ownership is shared with the receiver's queue: a sender that times out leaves this function
    // while the receiver may still be using the record.
    auto sm = std::make_shared<SentMessage>();
    sm->hwnd = hwnd;
    sm->message = msg;
    sm->wParam = wParam;
    sm->lParam = lParam;
    sm->senderTid = GetCurrentThreadId();
    // Checked before anything is copied or queued, so a send refused here never reaches the
    // receiver.
    if ((flags & SMTO_ABORTIFHUNG) && platform_msgqueue::ThreadLooksHung(tid)) {
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    CopyRecord(*sm);
    // The limit becomes a point in time, while INFINITE maps to the largest value. Waiting does
    // not restart the limit.
    const uint64_t deadline = timeoutMs == INFINITE ? UINT64_MAX : CurrentClock().MonotonicMs() + timeoutMs;
    if (!platform_msgqueue::QueueSentMessage(tid, sm)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    // Unless SMTO_BLOCK is given, this thread answers messages sent to it while it waits. Without
    // that, two threads sending to each other would both wait for good.
    const bool serve = (flags & SMTO_BLOCK) == 0;
    bool answered = platform_msgqueue::WaitForReply(sm, deadline, serve);
    // SMTO_NOTIMEOUTIFNOTHUNG: past the limit the sender waits on while the window's thread
    // keeps looking at its queue, and gives up once it looks hung.
    while (!answered && (flags & SMTO_NOTIMEOUTIFNOTHUNG) && !platform_msgqueue::ThreadLooksHung(tid) &&
           WindowTable::Get().Alive(hwnd)) {
        // Waiting in slices of 250 ms lets the loop notice a receiver that has begun to hang, or a
        // window destroyed meanwhile, within about one slice.
        answered = platform_msgqueue::WaitForReply(sm, CurrentClock().MonotonicMs() + kHungCheckMs, serve);
    }
    // On a timeout nothing is copied back and *result stays as it was, so the caller must not read
    // an answer.
    if (!answered) {
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    // The answer was seen under the queue's lock: the receiver is done with the record.
    CopyBack(*sm, wParam, lParam);
    *result = sm->result;
    return true;
}

// The thread of a window, 0 with ERROR_INVALID_WINDOW_HANDLE when it is gone.
DWORD ThreadOf(HWND hwnd) {
    // The lock ends with this function, so the window may be destroyed before the caller uses the
    // thread id; later steps have to cope with that.
    auto lock = WindowTable::Lock();
    Wnd* w = WindowTable::Get().FindLocked(hwnd);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return w->tid;
}

}  // namespace

namespace vesk::windows {

// Registers the record for sends between threads, replacing an earlier entry for the same message;
// 0 bytes removes it. The setting holds for the message number in general, not for one window.
// WM_SETTEXT, WM_GETTEXT and WM_COPYDATA with a non-null lParam have their own handling and do not
// look here.
void SetMessageRecordSize(UINT message, bool inWParam, size_t bytes) {
    std::lock_guard<std::mutex> lock(RecordMutex());
    if (bytes == 0)
        Records().erase(message);
    else
        Records()[message] = RecordSize{inWParam, bytes};
}

}  // namespace vesk::windows

namespace vesk::windows::detail {

// May be called repeatedly and from several threads: the hooks are installed once, and a caller
// that arrives during the installation waits until it is done.
void EnsureQueueHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform_msgqueue::WindowHooks hooks;
        hooks.deliverSent = &DeliverSent;
        hooks.cookInput = &CookInput;
        hooks.windowAlive = &WindowAliveHook;
        hooks.windowThread = &WindowThreadHook;
        hooks.threadEnding = &ThreadEndingHook;
        platform_msgqueue::InstallWindowHooks(hooks);
    });
}

}  // namespace vesk::windows::detail

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (hwnd == nullptr) return PostThreadMessageW(GetCurrentThreadId(), msg, wParam, lParam);
    if (CarriesPointer(msg)) {
        SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return FALSE;
    }
    if (hwnd == kBroadcast) {
        // Targets are collected under the table's lock and posted to after it is released, so the
        // queues are not entered while the table is locked.
        std::vector<std::pair<DWORD, HWND>> targets;
        {
            auto lock = WindowTable::Lock();
            for (Wnd* w : WindowTable::Get().Desktop()->children)
                if (w->foreignParent == nullptr) targets.emplace_back(w->tid, w->hwnd);
        }
        // A broadcast succeeds as a whole: a window that vanished or a failed post does not change
        // the answer.
        for (auto& [tid, h] : targets) PostMessageToThreadQueue(tid, h, msg, wParam, lParam);
        return TRUE;
    }
    if (RemoteWindows* remote = RemoteFor(hwnd))
        return remote->Post(hwnd, msg, wParam, lParam) ? TRUE : FALSE;
    const DWORD tid = ThreadOf(hwnd);
    if (tid == 0) return FALSE;
    return PostMessageToThreadQueue(tid, hwnd, msg, wParam, lParam);
}

// The return value tells whether the message was answered, and *result holds the answer, so a
// procedure that answers 0 can be told from a failure.
LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            DWORD_PTR* result) {
    LRESULT r = 0;
    RemoteWindows* remote = RemoteFor(hwnd);
    // ThreadOf is skipped for a remote window, which is not looked up in this table.
    const DWORD tid = remote != nullptr ? 0 : ThreadOf(hwnd);
    if (remote == nullptr && tid == 0) return 0;
    if (remote != nullptr) {
        if (!remote->Send(hwnd, msg, wParam, lParam, flags, timeoutMs, &r)) {
            if (result != nullptr) *result = 0;
            return 0;
        }
    } else if (tid == GetCurrentThreadId()) {
        // Within the same thread the procedure is called directly, so neither the flags nor the
        // time limit applies.
        r = CallProc(hwnd, msg, wParam, lParam);
    } else if (!SendAcross(tid, hwnd, msg, wParam, lParam, flags, timeoutMs, &r)) {
        if (result != nullptr) *result = 0;
        return 0;
    }
    if (result != nullptr) *result = static_cast<DWORD_PTR>(r);
    return TRUE;
}

// Waits without limit. A failed send also gives 0, the same as a procedure that answered 0;
// SendMessageTimeoutW keeps the two apart.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (RemoteWindows* remote = RemoteFor(hwnd)) {
        LRESULT r = 0;
        return remote->Send(hwnd, msg, wParam, lParam, SMTO_NORMAL, INFINITE, &r) ? r : 0;
    }
    const DWORD tid = ThreadOf(hwnd);
    if (tid == 0) return 0;
    if (tid == GetCurrentThreadId()) return CallProc(hwnd, msg, wParam, lParam);
    LRESULT r = 0;
    if (!SendAcross(tid, hwnd, msg, wParam, lParam, SMTO_NORMAL, INFINITE, &r)) return 0;
    return r;
}

BOOL SendNotifyMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const DWORD tid = ThreadOf(hwnd);
    if (tid == 0) return FALSE;
    // A direct call finishes before this function returns, so pointers stay valid here and the
    // check for them comes only afterwards.
    if (tid == GetCurrentThreadId()) {
        CallProc(hwnd, msg, wParam, lParam);
        return TRUE;
    }
    if (CarriesPointer(msg)) {
        SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return FALSE;
    }
    auto sm = std::make_shared<SentMessage>();
    sm->hwnd = hwnd;
    sm->message = msg;
    sm->wParam = wParam;
    sm->lParam = lParam;
    sm->senderTid = GetCurrentThreadId();
    // Registered records and text are still copied, because the sender goes on at once and may
    // reuse its memory. No one waits for the reply, so nothing is copied back.
    CopyRecord(*sm);
    return platform_msgqueue::QueueSentMessage(tid, sm) ? TRUE : FALSE;
}

// True only while DeliverSent is running a message from elsewhere; a procedure called directly by
// its own thread sees FALSE.
BOOL InSendMessage() {
    return t_inSend > 0 ? TRUE : FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A WM_TIMER with lParam 0 has no procedure of its own and goes on to the window procedure
    // below.
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        // Only the procedure of a timer that exists is called: anyone may post a WM_TIMER,
        // and its lParam could name any address.
        void* p = reinterpret_cast<void*>(msg->lParam);
        if (!platform_msgqueue::IsTimerProc(msg->hwnd, static_cast<UINT_PTR>(msg->wParam), p)) return 0;
        reinterpret_cast<TIMERPROC>(p)(msg->hwnd, WM_TIMER, static_cast<UINT_PTR>(msg->wParam),
                                       GetTickCount());
        return 0;
    }
    // Thread messages have no window to handle them; the message loop must deal with them itself.
    if (msg->hwnd == nullptr) return 0;
    {
        auto lock = WindowTable::Lock();
        Wnd* w = WindowTable::Get().FindLocked(msg->hwnd);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // A window procedure runs only on the thread that owns the window, so a message taken to
        // another thread is refused.
        if (w->tid != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    // The lock's scope has ended, so the procedure runs without the table locked.
    return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

namespace {

// The character a key gives on a US layout, 0 for none.
WCHAR KeyChar(WPARAM vk, bool shift, bool ctrl, bool caps) {
    if (vk >= 'A' && vk <= 'Z') {
        // Ctrl with a letter gives a control character: A gives 1, Z gives 26.
        if (ctrl) return static_cast<WCHAR>(vk - 'A' + 1);
        // Shift and Caps Lock cancel each other, so letters are upper case when exactly one of
        // them is on.
        const bool upper = shift != caps;
        return static_cast<WCHAR>(upper ? vk : vk - 'A' + 'a');
    }
    // Ctrl with a key other than a letter gives no character, and that includes Enter, Tab and the
    // space bar.
    if (ctrl) return 0;
    if (vk >= '0' && vk <= '9') {
        static const char kShifted[] = ")!@#$%^&*(";
        // The string is indexed by digit, starting at 0: Shift+0 gives ")" and Shift+2 gives "@".
        return static_cast<WCHAR>(shift ? kShifted[vk - '0'] : vk);
    }
    if (vk >= 0x60 && vk <= 0x69) return static_cast<WCHAR>('0' + (vk - 0x60));
    switch (vk) {
        case VK_SPACE:
            return u' ';
        case VK_RETURN:
            return u'\r';
        case VK_TAB:
            return u'\t';
        case VK_BACK:
            return 8;
        case VK_ESCAPE:
            return 27;
        case 0xBA:
            return shift ? u':' : u';';
        case 0xBB:
            return shift ? u'+' : u'=';
        case 0xBC:
            return shift ? u'<' : u',';
        case 0xBD:
            return shift ? u'_' : u'-';
        case 0xBE:
            return shift ? u'>' : u'.';
        case 0xBF:
            return shift ? u'?' : u'/';
        case 0xC0:
            return shift ? u'~' : u'`';
        case 0xDB:
            return shift ? u'{' : u'[';
        case 0xDC:
            return shift ? u'|' : u'\\';
        case 0xDD:
            return shift ? u'}' : u']';
        case 0xDE:
            return shift ? u'"' : u'\'';
        default:
            return 0;
    }
}

}  // namespace

BOOL TranslateMessage(const MSG* msg) {
    if (msg == nullptr || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
    // GetKeyState reflects the last input message received, so the modifiers match the key being
    // translated even if they have been released since.
    const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    const bool caps = (GetKeyState(0x14) & 1) != 0;
    // Ctrl is ignored for WM_SYSKEYDOWN, so such a letter yields the plain character, not a
    // control code.
    const WCHAR c = KeyChar(msg->wParam, shift, ctrl && msg->message == WM_KEYDOWN, caps);
    if (c == 0) return FALSE;
    const UINT out = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    if (msg->hwnd == nullptr) return PostThreadMessageW(GetCurrentThreadId(), out, c, msg->lParam);
    // The character is posted, not sent, so it arrives after the key message has been dispatched.
    // It carries the key's lParam, with the scan code and repeat count.
    return PostMessageW(msg->hwnd, out, c, msg->lParam);
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (proc == nullptr) return 0;
    return proc(hwnd, msg, wParam, lParam);
}

BOOL WaitMessage() {
    // With no handles and no time limit, only queue activity or a failure can end the wait.
    return MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT | QS_SENDMESSAGE) == WAIT_FAILED
               ? FALSE
               : TRUE;
}
