// A second process with a window, for the tests of windows across processes.
//   platform_helper_session_window_peer serve <class>
// Makes a hidden top-level window of the class, titled "peer", and a second one of the
// class "<class>Holder" with a child window "pane"; prints "ready <window> <pane>" (hex) and serves
// messages until it is posted kQuit. Its filter admits WM_COPYDATA and the
// private messages below; kRefused is not admitted.
//   WM_COPYDATA       answers the record's FNV-1a hash (31 bits); a record with dwData 7
//                     is first sent back to the window in wParam with dwData 8 (a send
//                     nested in the caller's pending send)
//   kEcho   (sent)    answers wParam + 1
//   kSlow   (sent)    sleeps wParam ms, answers 1
//   kBump   (posted)  counts
//   kCount  (sent)    answers the count of kBump seen
//   kParent (sent)    answers GetParent of the pane, as this process sees it
//   kShared (sent)    answers RegisterWindowMessageW("Vesk.Session.Test")
//   kFindPane (sent)  answers FindWindowExW(wParam, nullptr, nullptr, "pane"), as this process sees it
//   kBusy   (posted)  sets the shared event "vesk-peer-busy", then sleeps wParam ms (its only
//                     thread serves nothing meanwhile)
//   kIsChild (sent)   answers IsChild(wParam, lParam), as this process sees it
//   kAncestor (sent)  answers GetAncestor(wParam, lParam), as this process sees it
//   kLate   (posted)  sends kSlow 300 to the window in wParam with a time-out of 100 ms, then
//                     kEcho 41 to it, and prints "late <0|1> <0|1> <answer of kEcho>"
//   kQuit   (posted)  ends the program
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/session/session_client.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "platform/threads/sync.h"
#include "platform/windows/remote.h"
#include "platform/windows/window.h"

namespace {

constexpr UINT kEcho = WM_APP + 1;
constexpr UINT kSlow = WM_APP + 2;
constexpr UINT kBump = WM_APP + 3;
constexpr UINT kCount = WM_APP + 4;
constexpr UINT kParent = WM_APP + 6;
constexpr UINT kShared = WM_APP + 7;
constexpr UINT kFindPane = WM_APP + 8;
constexpr UINT kQuit = WM_APP + 9;
constexpr UINT kBusy = WM_APP + 10;
constexpr UINT kIsChild = WM_APP + 12;
constexpr UINT kAncestor = WM_APP + 13;
constexpr UINT kLate = WM_APP + 14;

int g_bumps = 0;
HWND g_pane = nullptr;

LRESULT Hash(const void* data, DWORD bytes) {
    uint32_t h = 2166136261u;
    for (DWORD i = 0; i < bytes; ++i) h = (h ^ static_cast<const uint8_t*>(data)[i]) * 16777619u;
    return static_cast<LRESULT>(h & 0x7FFFFFFF);
}

LRESULT PeerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_COPYDATA: {
            const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            if (copy->dwData == 7) {
                COPYDATASTRUCT back{8, copy->cbData, copy->lpData};
                SendMessageW(reinterpret_cast<HWND>(wParam), WM_COPYDATA, reinterpret_cast<WPARAM>(hwnd),
                             reinterpret_cast<LPARAM>(&back));
            }
            return Hash(copy->lpData, copy->cbData);
        }
        case kEcho:
            return static_cast<LRESULT>(wParam) + 1;
        case kSlow:
            Sleep(static_cast<DWORD>(wParam));
            return 1;
        case kBump:
            ++g_bumps;
            return 0;
        case kCount:
            return g_bumps;
        case kParent:
            return reinterpret_cast<LRESULT>(GetParent(g_pane));
        case kShared:
            return RegisterWindowMessageW(u"Vesk.Session.Test");
        case kFindPane:
            return reinterpret_cast<LRESULT>(
                FindWindowExW(reinterpret_cast<HWND>(wParam), nullptr, nullptr, u"pane"));
        case kBusy: {
            HANDLE busy = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"vesk-peer-busy");
            if (busy != nullptr) {
                SetEvent(busy);
                CloseHandle(busy);
            }
            Sleep(static_cast<DWORD>(wParam));
            return 0;
        }
        case kIsChild:
            return IsChild(reinterpret_cast<HWND>(wParam), reinterpret_cast<HWND>(lParam));
        case kAncestor:
            return reinterpret_cast<LRESULT>(
                GetAncestor(reinterpret_cast<HWND>(wParam), static_cast<UINT>(lParam)));
        case kLate: {
            const HWND to = reinterpret_cast<HWND>(wParam);
            DWORD_PTR slow = 0, echo = 0;
            const bool first = SendMessageTimeoutW(to, kSlow, 300, 0, SMTO_NORMAL, 100, &slow) != 0;
            const bool second = SendMessageTimeoutW(to, kEcho, 41, 0, SMTO_NORMAL, 20000, &echo) != 0;
            std::printf("late %d %d %llu\n", first ? 1 : 0, second ? 1 : 0,
                        static_cast<unsigned long long>(echo));
            std::fflush(stdout);
            return 0;
        }
        case kQuit:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) != "serve" || !vesk::session::UseSessionBroker()) return 1;
    const WString cls = Utf8ToWide(argv[2]);
    WNDCLASSW wc{};
    wc.lpfnWndProc = &PeerProc;
    wc.lpszClassName = cls.c_str();
    if (RegisterClassW(&wc) == 0) return 1;
    HWND hwnd = CreateWindowExW(0, cls.c_str(), u"peer", WS_POPUP, 10, 20, 300, 200, nullptr, nullptr,
                                nullptr, nullptr);
    const WString holderCls = cls + u"Holder";
    wc.lpszClassName = holderCls.c_str();
    if (RegisterClassW(&wc) == 0) return 1;
    HWND holder = CreateWindowExW(0, holderCls.c_str(), u"holder", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                  nullptr, nullptr);
    g_pane = holder != nullptr ? CreateWindowExW(0, cls.c_str(), u"pane", WS_CHILD | WS_VISIBLE, 5, 5, 50, 40,
                                                 holder, nullptr, nullptr, nullptr)
                               : nullptr;
    if (hwnd == nullptr || g_pane == nullptr) return 1;
    for (UINT m : {WM_COPYDATA, kEcho, kSlow, kBump, kCount, kParent, kShared, kFindPane, kBusy, kIsChild,
                   kAncestor, kLate, kQuit})
        ChangeWindowMessageFilter(m, MSGFLT_ADD);
    std::printf("ready %llx %llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hwnd)),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(g_pane)));
    std::fflush(stdout);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    DestroyWindow(hwnd);
    DestroyWindow(holder);
    return 0;
}
