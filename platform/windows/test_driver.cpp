/*
 * Scripts the calling thread's input for headless tests and drains the messages it causes.
 * Constructing a session swaps in a manual clock and the headless back-end, resets input state and
 * binds scripted input to the constructing thread. The free functions don't take the session: they
 * act on that installed state, and the clock helper finds the session through one global pointer.
 * Destroying the session undoes the setup, so it must outlive the input and pumping that rely on
 * it.
 */
#include "platform/windows/test_driver.h"

#include "platform/threads/sync.h"
#include "platform/windows/input_inject.h"

namespace vesk::windows::test {

namespace {

HeadlessSession* g_session = nullptr;

UINT DownMessage(Button b) {
    switch (b) {
        case Button::Right:
            return WM_RBUTTONDOWN;
        case Button::Middle:
            return WM_MBUTTONDOWN;
        default:
            return WM_LBUTTONDOWN;
    }
}

POINT Cursor() {
    POINT p{};
    GetCursorPos(&p);
    return p;
}

}  // namespace

HeadlessSession::HeadlessSession(uint64_t startMs) : clock_(startMs) {
    SetClockForTesting(&clock_);
    SetBackend(&backend_);
    ResetInputState();
    SetScriptedInputThread(GetCurrentThreadId());
    g_session = this;
}

HeadlessSession::~HeadlessSession() {
    // Windows the test left behind go first, while the clock and back-end still exist.
    std::vector<HWND> left;
    // Handles are collected before any is destroyed, because destroying a window unlinks it from
    // the sibling list that GetWindow walks.
    const DWORD me = GetCurrentThreadId();
    for (HWND h = GetTopWindow(nullptr); h != nullptr; h = GetWindow(h, GW_HWNDNEXT))
        if (GetWindowThreadProcessId(h, nullptr) == me) left.push_back(h);
    // Destroying an owner also destroys its owned windows, so a later handle in the list may
    // already be dead.
    for (HWND h : left)
        if (IsWindow(h)) DestroyWindow(h);
    ResetInputState();
    SetScriptedInputThread(0);
    g_session = nullptr;
    SetBackend(nullptr);
    SetClockForTesting(nullptr);
    DestroyCurrentThreadMessageQueue();
}

void Move(int x, int y) {
    InjectMouse(WM_MOUSEMOVE, POINT{x, y}, 0);
}
void Press(Button b) {
    InjectMouse(DownMessage(b), Cursor(), 0);
}
void Release(Button b) {
    // A button's up message is numbered one above its down message: WM_LBUTTONDOWN is 0x0201 and
    // WM_LBUTTONUP 0x0202.
    InjectMouse(DownMessage(b) + 1, Cursor(), 0);
}

void Click(int x, int y, Button b) {
    Move(x, y);
    Press(b);
    Release(b);
}

void Wheel(int delta) {
    InjectMouse(WM_MOUSEWHEEL, Cursor(), delta);
}
void KeyDown(int vk) {
    InjectKey(WM_KEYDOWN, static_cast<WPARAM>(vk));
}
void KeyUp(int vk) {
    InjectKey(WM_KEYUP, static_cast<WPARAM>(vk));
}

void Key(int vk) {
    KeyDown(vk);
    KeyUp(vk);
}

void TypeText(WStringView text) {
    for (char16_t c : text) InjectKey(WM_CHAR, c);
}

int PumpUntilIdle(int limit) {
    int n = 0;
    MSG m{};
    while (n < limit && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            // PM_REMOVE has taken the quit off the queue, so without this an enclosing loop would
            // not see it.
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
        ++n;
    }
    return n;
}

int AdvanceClock(uint64_t ms) {
    // Without a session no clock moves and only the pump runs.
    if (g_session != nullptr) g_session->clock().Advance(ms);
    return PumpUntilIdle();
}

HWND Focus() {
    return GetFocus();
}
HWND Capture() {
    return GetCapture();
}
HWND Active() {
    return GetActiveWindow();
}
int CursorShape() {
    return CursorId(GetCursor());
}

std::vector<HWND> VisibleWindows() {
    auto* headless = dynamic_cast<HeadlessBackend*>(&CurrentBackend());
    if (headless == nullptr) return {};
    return headless->VisibleWindows();
}

}  // namespace vesk::windows::test
