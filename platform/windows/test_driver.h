// The test driver of the headless back-end: scripted input, pumping the calling thread's
// messages, moving the virtual clock, and reading what the user would see.
//
// The session installs a ManualClock and the headless back-end for its lifetime; input is
// turned into messages when the window's thread receives, so a test injects, then pumps.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/time/time.h"
#include "platform/windows/headless_backend.h"
#include "platform/windows/input.h"

namespace vesk::windows::test {

class HeadlessSession {
public:
    explicit HeadlessSession(uint64_t startMs = 1'000'000);
    ~HeadlessSession();
    HeadlessSession(const HeadlessSession&) = delete;
    HeadlessSession& operator=(const HeadlessSession&) = delete;

    ManualClock& clock() { return clock_; }
    HeadlessBackend& backend() { return backend_; }

private:
    ManualClock clock_;
    HeadlessBackend backend_;
};

enum class Button { Left, Right, Middle };

// Screen coordinates throughout.
void Move(int x, int y);
void Press(Button button = Button::Left);
void Release(Button button = Button::Left);
// Move there, press and release.
void Click(int x, int y, Button button = Button::Left);
void Wheel(int delta);
void KeyDown(int vk);
void KeyUp(int vk);
// Down and up.
void Key(int vk);
// Each UTF-16 unit as WM_CHAR to the focus window.
void TypeText(WStringView text);

// Receives, translates and dispatches the calling thread's messages until none is left
// (at most `limit`, so a window that never validates cannot hang a test). WM_QUIT stops
// the pump and is posted again. Answers the number of messages dispatched.
int PumpUntilIdle(int limit = 100000);
// Moves the installed session clock, then pumps.
int AdvanceClock(uint64_t ms);

HWND Focus();
HWND Capture();
HWND Active();
// The IDC_ number of the pointer's shape (0 when none was set).
int CursorShape();
// Visible top-level windows, topmost first.
std::vector<HWND> VisibleWindows();

}  // namespace vesk::windows::test
