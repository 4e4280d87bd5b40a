// The missing-sync-folder warning as the user sees it: a modal message box, pictured at
// scale 1.0 and 2.0, after which the application is asked to quit and restart.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "foundation/app/app_services.h"
#include "foundation/folders/folders.h"
#include "tests/support/scratch.h"
#include "platform/gdi/compositor.h"
#include "platform/mfc/dialog_manager.h"
#include "platform/mfc/message_box.h"
#include "platform/windows/display.h"
#include "platform/windows/test_driver.h"
#include "platform/windows/window.h"

namespace drv = vesk::windows::test;

namespace {

// The test opens a modal warning box and has a helper window answer it, because the opening call
// does not return until the box closes. It posts WM_SHOOT to that window first; the message is
// handled while the box is up, and PosterProc takes the picture and closes the box. The outcome
// comes back through g_shot, while QuitRecorder notes what the application was asked to do.
constexpr UINT WM_SHOOT = WM_USER + 40;

struct Shot {
    std::string path;
    bool taken = false;
};
// A window procedure gets no pointer to the test's locals, so the Shot is handed over here. It
// must be set before WM_SHOOT is posted, since PosterProc dereferences it unchecked.
Shot* g_shot = nullptr;

// On its step: pictures the box (the active window), then presses Enter in it.
LRESULT PosterProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_SHOOT) return DefWindowProcW(hwnd, msg, wParam, lParam);
    HWND box = GetActiveWindow();
    drv::PumpUntilIdle();
    g_shot->taken = box != nullptr && vesk::gdi::Screenshot(box, g_shot->path);
    // Enter is sent even when the picture failed, so that the modal call returns and the test can
    // report the failure.
    drv::Key(VK_RETURN);
    return 0;
}

class QuitRecorder : public IEnterpriseSyncApp {
public:
    ICloudManager* GetCloudManager() override { return nullptr; }
    void QuitAfterConfirm(bool stopFirst, bool restart) override {
        ++quits;
        lastStop = stopFirst;
        lastRestart = restart;
    }
    int quits = 0;
    // Both start at the opposite of what the test expects, so the checks cannot pass on initial
    // values.
    bool lastStop = true, lastRestart = false;
};

std::string ShotPath(const std::string& name) {
    const char* dir = getenv("VESK_SHOT_DIR");
    std::filesystem::path p =
        dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path() / "vesk-foundation-shots";
    std::filesystem::create_directories(p);
    return (p / name).string();
}

TEST(MissingSyncFolder, WarningBoxThenQuitWithRestart) {
    ScratchFolder scratch;
    drv::HeadlessSession session;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PosterProc;
    wc.lpszClassName = u"VeskTestPoster";
    ASSERT_TRUE(RegisterClassExW(&wc));
    HWND poster = CreateWindowExW(0, u"VeskTestPoster", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(poster, nullptr);
    QuitRecorder app;
    SetEnterpriseSyncApp(&app);

    for (int k : {1, 2}) {
        vesk::windows::DisplayConfig display;
        display.monitors.push_back(
            vesk::windows::MonitorConfig{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}, UINT(96 * k)});
        ASSERT_TRUE(vesk::windows::SetDisplayConfig(display));
        Shot shot{ShotPath("missing_sync_folder_" + std::to_string(k) + "x.png")};
        g_shot = &shot;
        // Posted, not sent: a sent message would be handled at once, before there is a box.
        PostMessageW(poster, WM_SHOOT, 0, 0);
        if (k == 1) {
            CheckSyncFolderExists(scratch.Wide("gone"));  // shows the box and asks to quit
            // No WM_SHOOT is queued for this call, so a second box would have nothing to press
            // Enter in it.
            CheckSyncFolderExists(scratch.Wide("gone"));  // told once per process
        } else {
            // The check has already given its one warning in this process, so the second scale
            // opens the same box directly.
            EXPECT_EQ(ShowMessageBox(nullptr, kSyncFolderMissingText, kSyncFolderMissingCaption,
                                     kMessageBoxWarning),
                      IDOK);
        }
        EXPECT_TRUE(shot.taken);
        EXPECT_EQ(vesk::mfc::MessageBoxTextsForTesting().back(), kSyncFolderMissingText);
    }
    // One text from each pass; the repeated check added neither a box nor a quit request.
    EXPECT_EQ(vesk::mfc::MessageBoxTextsForTesting().size(), 2u);
    EXPECT_EQ(app.quits, 1);
    EXPECT_FALSE(app.lastStop);
    EXPECT_TRUE(app.lastRestart);
    // The app is a local object, so its registration ends before it goes out of scope.
    SetEnterpriseSyncApp(nullptr);
    g_shot = nullptr;
    DestroyWindow(poster);
    vesk::windows::SetDisplayConfig(vesk::windows::DisplayConfig{});
}

}  // namespace
