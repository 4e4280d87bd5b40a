// The headless back-end: no display. It keeps what a screen would show (which top-level
// windows are visible where, and the pointer's shape) for tests to read; the pixels stay in
// each window's surface, where drawing and the compositor read them.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "platform/windows/backend.h"

namespace vesk::windows {

class HeadlessBackend : public Backend {
public:
    struct Shown {
        RECT rect{};  // screen coordinates
        bool visible = false;
        gdi::Surface* surface = nullptr;
        int frames = 0;  // SurfaceUpdated calls
    };

    void WindowCreated(HWND hwnd, gdi::Surface* surface) override;
    void WindowDestroyed(HWND hwnd) override;
    void WindowChanged(HWND hwnd, const RECT& screenRect, bool visible) override;
    void StackingChanged() override;
    void SurfaceUpdated(HWND hwnd, const RECT& dirty) override;
    void CursorChanged(HCURSOR cursor) override;

    HCURSOR cursor() const;
    // Visible top-level windows, topmost first.
    std::vector<HWND> VisibleWindows() const;
    bool Find(HWND hwnd, Shown* out) const;
    int stackingChanges() const;

    static HeadlessBackend& Default();

private:
    mutable std::mutex mutex_;
    std::map<HWND, Shown> windows_;
    HCURSOR cursor_ = nullptr;
    int stackingChanges_ = 0;
};

}  // namespace vesk::windows
