/*
 * Chooses the back-end that window changes are reported to and provides the one used when there is
 * no display. An explicitly set back-end wins, then the one the drawing part is configured for,
 * then the headless default. The headless one draws nothing: it records each window's surface,
 * rectangle, visibility and frame count under its own mutex, for later queries.
 */
#include "platform/windows/headless_backend.h"

#include <atomic>

#include "platform/windows/drawing_part.h"

namespace vesk::windows {

namespace {
std::atomic<Backend*> g_backend{nullptr};
}  // namespace

// Null removes the explicit choice, so CurrentBackend chooses again on its next call.
void SetBackend(Backend* backend) {
    g_backend.store(backend);
}

Backend& CurrentBackend() {
    Backend* b = g_backend.load();
    if (b != nullptr) return *b;
    // None installed: the one the program's environment asks for (display back-ends come
    // with drawing), else headless.
    if (const DrawingPart* part = InstalledDrawingPart())
        if (Backend* configured = part->configuredBackend()) return *configured;
    return HeadlessBackend::Default();
}

HeadlessBackend& HeadlessBackend::Default() {
    static HeadlessBackend* b = new HeadlessBackend();  // used until the process ends
    return *b;
}

void HeadlessBackend::WindowCreated(HWND hwnd, gdi::Surface* surface) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Creates the entry if needed; the other fields of an existing one are kept.
    windows_[hwnd].surface = surface;
}

void HeadlessBackend::WindowDestroyed(HWND hwnd) {
    std::lock_guard<std::mutex> lock(mutex_);
    windows_.erase(hwnd);
}

void HeadlessBackend::WindowChanged(HWND hwnd, const RECT& screenRect, bool visible) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = windows_.find(hwnd);
    // No entry is made here, so a notice that arrives after WindowDestroyed does not bring the
    // window back.
    if (it == windows_.end()) return;
    it->second.rect = screenRect;
    it->second.visible = visible;
}

void HeadlessBackend::StackingChanged() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stackingChanges_;
}

void HeadlessBackend::SurfaceUpdated(HWND hwnd, const RECT&) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = windows_.find(hwnd);
    if (it != windows_.end()) ++it->second.frames;
}

void HeadlessBackend::CursorChanged(HCURSOR cursor) {
    std::lock_guard<std::mutex> lock(mutex_);
    cursor_ = cursor;
}

HCURSOR HeadlessBackend::cursor() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cursor_;
}

std::vector<HWND> HeadlessBackend::VisibleWindows() const {
    // The stacking order is the window table's; the back-end only knows which are shown.
    std::vector<HWND> order;
    // The order is read before mutex_ is taken, so the window system is not called with it held.
    for (HWND h = GetTopWindow(nullptr); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) order.push_back(h);
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<HWND> out;
    for (HWND h : order) {
        auto it = windows_.find(h);
        if (it != windows_.end() && it->second.visible) out.push_back(h);
    }
    return out;
}

bool HeadlessBackend::Find(HWND hwnd, Shown* out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return false;
    // The caller gets a copy of the record; a null out only asks whether the window is known.
    if (out != nullptr) *out = it->second;
    return true;
}

int HeadlessBackend::stackingChanges() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stackingChanges_;
}

}  // namespace vesk::windows
