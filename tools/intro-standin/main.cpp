// Veskintro.exe stand-in: shows the introduction window (class "Veskintro") until it is
// closed, for the tests of the client's start and close of the introduction program.
//
// Environment:
//   VESK_INTRO_REPORT        a file that gets "start <pid>" when the window is up and
//                            "close <pid>" when WM_CLOSE closes it
//   VESK_INTRO_IGNORE_CLOSE  when set, WM_CLOSE is answered and the window stays
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/session/session_client.h"
#include "platform/threads/msgqueue.h"
#include "platform/windows/remote.h"
#include "platform/windows/window.h"

namespace {

void Report(const char* what) {
    const char* path = std::getenv("VESK_INTRO_REPORT");
    if (!path || !*path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s %d\n", what, static_cast<int>(getpid()));
        std::fclose(f);
    }
}

LRESULT IntroProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CLOSE:
            if (std::getenv("VESK_INTRO_IGNORE_CLOSE")) return 0;
            Report("close");
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

int main() {
    if (!vesk::session::UseSessionBroker()) return 3;
    // The client closes the window from its own process.
    ChangeWindowMessageFilter(WM_CLOSE, MSGFLT_ADD);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = IntroProc;
    wc.lpszClassName = u"Veskintro";
    if (!RegisterClassExW(&wc)) return 4;
    HWND window = CreateWindowExW(0, u"Veskintro", u"Vesk云盘 新功能介绍", WS_POPUP | WS_VISIBLE, 100, 100,
                                  640, 420, nullptr, nullptr, nullptr, nullptr);
    if (!window) return 5;
    Report("start");
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
