/*
 * Starts the introduction program on a background thread, and finds, closes or ends its running
 * processes. Start hands the object over to a new thread, which calls Run once, closes its own
 * handle and deletes the object. Closing goes gently first, by a window message, and turns to
 * termination if the process is still found afterwards. Processes are looked up by program name
 * through the proc layer.
 */
#include "foundation/process/intro_launcher.h"

#include <chrono>
#include <thread>
#include <vector>

#include "foundation/app/app_services.h"
#include "foundation/process/process_calls.h"
#include "foundation/process/process_helpers.h"
#include "platform/modules/modules.h"
#include "platform/process/process.h"
#include "platform/threads/sync.h"
#include "platform/windows/window.h"

namespace {

constexpr int kMarkDelayMs = 1000;
constexpr DWORD kTerminateWaitMs = 3000;
constexpr size_t kProcessLimit = 1024;

WString IntroProgramPath() {
    WString self = proc::CurrentProgramPath();
    size_t slash = self.find_last_of(u'/');
    if (slash == WString::npos) return {};
    // The slash is kept by the + 1, so "/opt/app/main" gives "/opt/app/Veskintro.exe". A path
    // without a slash gives an empty result, on which Run returns without starting anything.
    return self.substr(0, slash + 1) + kIntroProgramName;
}

}  // namespace

IntroLauncher::IntroLauncher(bool markShown) : markShown_(markShown) {}

int IntroLauncher::Start() {
    // Kept in a local because the new thread may delete this object as soon as the lock is
    // released.
    bool started;
    {
        std::lock_guard<std::mutex> hold(lock_);
        thread_ = CreateThread([this]() -> DWORD { return ThreadProc(this); }, &threadId_);
        started = thread_ != nullptr;
    }
    // From here the thread owns the launcher; without one nothing else would free it.
    if (!started) delete this;
    return 0;
}

DWORD IntroLauncher::ThreadProc(IntroLauncher* self) {
    self->Run();
    {
        // Waits until Start has stored the handle, since this thread may already be running before
        // that. The inner scope releases the mutex before the delete destroys it.
        std::lock_guard<std::mutex> hold(self->lock_);
        if (self->thread_) CloseHandle(self->thread_);
    }
    delete self;
    return 0;
}

void IntroLauncher::Run() {
    WString path = IntroProgramPath();
    if (path.empty()) return;
    if (markShown_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kMarkDelayMs));
        if (ICloudManager* cm = GetCloudManager()) cm->SetUserGuideFolderDone(1);
    }
    if (!ShellOpen(path, {}, {})) RunProgram(path);
}

bool IsIntroRunning() {
    return !proc::FindByName(kIntroProgramName).empty();
}

void CloseIntroProgram() {
    if (!IsIntroRunning()) return;
    if (HWND window = FindWindowW(kIntroWindowClass, nullptr)) SendMessageW(window, WM_CLOSE, 0, 0);
    if (IsIntroRunning()) TerminateIntroProcesses();
}

bool TerminateIntroProcesses() {
    std::vector<DWORD> pids = proc::FindByName(kIntroProgramName);
    if (pids.size() > kProcessLimit) pids.resize(kProcessLimit);
    std::vector<HANDLE> ended;
    for (DWORD pid : pids) {
        HANDLE h = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
        if (!h) continue;
        if (TerminateProcess(h, 0))
            ended.push_back(h);
        else
            CloseHandle(h);
    }
    // All of them together, within one limit.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTerminateWaitMs);
    // One deadline covers the whole list: when the first wait takes 2000 ms, the second gets at
    // most 1000 ms, and once the time is used up the rest are polled with 0 ms.
    for (HANDLE h : ended) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        WaitForProcess(h, left > 0 ? static_cast<DWORD>(left) : 0);
        CloseHandle(h);
    }
    return true;
}

bool RunProgram(const WString& path) {
    if (path.empty() || path[0] != u'/' || !IsTrustedCodeFile(path)) return false;
    return proc::StartDetached(path, {}, nullptr);
}
