/*
 * Holds the process-wide application object and an optional message box replacement in atomics, so
 * both can be swapped while other threads read them.
 */
#include "foundation/app/app_services.h"

#include <atomic>

#include "platform/mfc/message_box.h"
#include "platform/windows/input.h"
#include "platform/windows/window.h"

namespace {
std::atomic<IEnterpriseSyncApp*> g_app{nullptr};
std::atomic<MessageBoxHandler> g_messageBox{nullptr};
}  // namespace

void SetEnterpriseSyncApp(IEnterpriseSyncApp* app) {
    g_app.store(app);
}
IEnterpriseSyncApp* GetEnterpriseSyncApp() {
    return g_app.load();
}

ICloudManager* GetCloudManager() {
    // Loaded once, so the pointer tested is the pointer used.
    IEnterpriseSyncApp* app = g_app.load();
    return app ? app->GetCloudManager() : nullptr;
}

int ShowMessageBox(HWND owner, const WString& text, const WString& caption, UINT style, UINT_PTR extra) {
    // A window that holds the mouse would keep it while the box runs its own loop.
    if (HWND capturing = GetCapture()) {
        // SendMessageW returns after the window has handled Escape, so it can cancel its drag
        // before the capture is taken away.
        SendMessageW(capturing, WM_KEYDOWN, VK_ESCAPE, 0);
        ReleaseCapture();
    }
    if (MessageBoxHandler box = g_messageBox.load()) return box(owner, text, caption, style, extra);
    return MessageBoxW(owner, text.c_str(), caption.c_str(), style);
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
    g_messageBox.store(handler);
}
