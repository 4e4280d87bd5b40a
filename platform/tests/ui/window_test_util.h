// A window class that records the messages it receives, for the window-system tests.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/windows/input.h"
#include "platform/windows/paint_state.h"
#include "platform/windows/test_driver.h"
#include "platform/windows/window.h"

namespace wintest {

struct Seen {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// Messages the tables compare; the rest (cursor, hit tests...) only when asked.
inline bool IsStructural(UINT m) {
    switch (m) {
        case WM_GETMINMAXINFO:
        case WM_NCCREATE:
        case WM_NCCALCSIZE:
        case WM_CREATE:
        case WM_SIZE:
        case WM_MOVE:
        case WM_SHOWWINDOW:
        case WM_WINDOWPOSCHANGING:
        case WM_WINDOWPOSCHANGED:
        case WM_NCACTIVATE:
        case WM_ACTIVATE:
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_DESTROY:
        case WM_NCDESTROY:
            return true;
        default:
            return false;
    }
}

inline std::mutex& LogMutex() {
    static std::mutex m;
    return m;
}
inline std::vector<Seen>& Log() {
    static std::vector<Seen> log;
    return log;
}
// Per-window answers: a handler returning true has answered with *result.
using Handler = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)>;
inline std::map<HWND, Handler>& Handlers() {
    static std::map<HWND, Handler> h;
    return h;
}
inline Handler& NextHandler() {  // for the window being created (before its handle is known)
    static Handler h;
    return h;
}
inline std::vector<HWND>& SeenWindows() {  // every window that got a message
    static std::vector<HWND> seen;
    return seen;
}

inline LRESULT CALLBACK_Record(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    {
        std::lock_guard<std::mutex> lock(LogMutex());
        Log().push_back(Seen{hwnd, msg, w, l});
    }
    Handler h;
    {
        std::lock_guard<std::mutex> lock(LogMutex());
        // The first message of a new window (WM_GETMINMAXINFO or WM_NCCREATE) binds the
        // handler given for it.
        if (std::find(SeenWindows().begin(), SeenWindows().end(), hwnd) == SeenWindows().end()) {
            SeenWindows().push_back(hwnd);
            if (NextHandler()) {
                Handlers()[hwnd] = NextHandler();
                NextHandler() = nullptr;
            }
        }
        auto it = Handlers().find(hwnd);
        if (it != Handlers().end()) h = it->second;
        if (msg == WM_NCDESTROY) Handlers().erase(hwnd);
    }
    LRESULT r = 0;
    if (h && h(hwnd, msg, w, l, &r)) return r;
    return DefWindowProcW(hwnd, msg, w, l);
}

inline void ClearLog() {
    std::lock_guard<std::mutex> lock(LogMutex());
    Log().clear();
}

// The recorded messages (filtered), as (window index, message) using `names` to number
// the windows in the order given.
inline std::vector<std::pair<int, UINT>> Sequence(const std::vector<HWND>& names,
                                                  bool structuralOnly = true) {
    std::lock_guard<std::mutex> lock(LogMutex());
    std::vector<std::pair<int, UINT>> out;
    for (const Seen& s : Log()) {
        if (structuralOnly && !IsStructural(s.msg)) continue;
        int idx = -1;
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == s.hwnd) idx = static_cast<int>(i);
        out.emplace_back(idx, s.msg);
    }
    return out;
}

inline std::vector<Seen> Messages(UINT msg) {
    std::lock_guard<std::mutex> lock(LogMutex());
    std::vector<Seen> out;
    for (const Seen& s : Log())
        if (s.msg == msg) out.push_back(s);
    return out;
}

inline const WCHAR* RecordClass(UINT style = 0) {
    static std::map<UINT, std::u16string> names;
    auto it = names.find(style);
    if (it != names.end()) return it->second.c_str();
    std::u16string name = u"RecordWnd" + std::u16string(1, static_cast<char16_t>(u'A' + names.size()));
    WNDCLASSW wc{};
    wc.style = style;
    wc.lpfnWndProc = &CALLBACK_Record;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = name.c_str();
    RegisterClassW(&wc);
    return (names[style] = name).c_str();
}

inline HWND Make(DWORD style, int x, int y, int w, int h, HWND parent = nullptr, DWORD exStyle = 0,
                 Handler handler = nullptr, UINT classStyle = 0) {
    {
        std::lock_guard<std::mutex> lock(LogMutex());
        NextHandler() = std::move(handler);
    }
    return CreateWindowExW(exStyle, RecordClass(classStyle), u"", style, x, y, w, h, parent, nullptr, nullptr,
                           nullptr);
}

inline POINT Pt(LPARAM l) {
    return POINT{static_cast<SHORT>(LOWORD(static_cast<DWORD>(l))),
                 static_cast<SHORT>(HIWORD(static_cast<DWORD>(l)))};
}

}  // namespace wintest
