// Shared pieces of the control tests: a host window that records what its controls tell it,
// edits made on it, and pictures of a control painted through WM_PRINTCLIENT.
#pragma once

#include <gtest/gtest.h>

#include "platform/controls/clipboard.h"
#include "platform/controls/edit.h"
#include "platform/controls/tooltip.h"
#include "platform/tests/ui/gdi_fixture.h"
#include "platform/tests/ui/window_test_util.h"

namespace controls_test {

namespace drv = vesk::windows::test;

inline HFONT UiFont(double scale) {
    LOGFONTW lf{};
    lf.lfHeight = -static_cast<LONG>(12 * scale);
    lf.lfWeight = FW_NORMAL;
    const char16_t face[] = u"微软雅黑";
    std::copy(std::begin(face), std::end(face), lf.lfFaceName);
    return CreateFontIndirectW(&lf);
}

// The WM_COMMAND notification codes the host received from a control, in order.
inline std::vector<WORD> Codes(HWND from) {
    std::vector<WORD> out;
    for (const auto& s : wintest::Messages(WM_COMMAND))
        if (reinterpret_cast<HWND>(s.lParam) == from) out.push_back(HIWORD(static_cast<DWORD>(s.wParam)));
    return out;
}
inline int Count(const std::vector<WORD>& codes, WORD code) {
    return static_cast<int>(std::count(codes.begin(), codes.end(), code));
}

inline WString Text(HWND hwnd) {
    WCHAR buf[4096];
    GetWindowTextW(hwnd, buf, 4096);
    return buf;
}

inline std::pair<DWORD, DWORD> Sel(HWND edit) {
    DWORD a = 0, b = 0;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    return {a, b};
}

// A focused edit on a visible host; the host's handler may answer WM_CTLCOLOREDIT.
class EditFixture : public ::testing::Test {
protected:
    void SetUp() override {
        wintest::ClearLog();
        vesk::controls::ResetClipboardForTesting();
        vesk::controls::ResetBeepsForTesting();
        font_ = UiFont(1.0);
    }
    void TearDown() override {
        if (host_ != nullptr) DestroyWindow(host_);
        DeleteObject(font_);
    }
    HWND MakeEdit(DWORD style, const WCHAR* text = u"", int w = 200, int h = 24,
                  wintest::Handler hostHandler = nullptr) {
        host_ = wintest::Make(WS_POPUP | WS_VISIBLE, 100, 100, w + 40, h + 40, nullptr, 0,
                              std::move(hostHandler));
        HWND e = CreateWindowExW(0, u"Edit", text, WS_CHILD | WS_VISIBLE | style, 20, 20, w, h, host_,
                                 reinterpret_cast<HMENU>(static_cast<uintptr_t>(kId)), nullptr, nullptr);
        SendMessageW(e, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
        SetFocus(e);
        drv::PumpUntilIdle();
        wintest::ClearLog();
        return e;
    }
    static constexpr int kId = 1001;
    drv::HeadlessSession session_;
    HWND host_ = nullptr;
    HFONT font_ = nullptr;
};

// The client area of a window painted into a fresh DIB through WM_PRINTCLIENT.
inline std::unique_ptr<gdi_test::MemDc> Render(HWND hwnd) {
    RECT rc{};
    GetClientRect(hwnd, &rc);
    auto m = std::make_unique<gdi_test::MemDc>(std::max<LONG>(1, rc.right), std::max<LONG>(1, rc.bottom));
    SendMessageW(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(m->dc()), PRF_CLIENT);
    return m;
}

inline bool SamePixels(const gdi_test::MemDc& a, const gdi_test::MemDc& b, int w, int h) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (a.at(x, y) != b.at(x, y)) return false;
    return true;
}

}  // namespace controls_test
