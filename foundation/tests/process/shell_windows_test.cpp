// The Explorer helpers against a file-manager window of another process, through the
// session broker, and the introduction program's start and close.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation/app/app_services.h"
#include "foundation/process/intro_launcher.h"
#include "foundation/process/process_helpers.h"
#include "tests/support/scratch.h"
#include "platform/session/session_client.h"
#include "platform/tests/session_child.h"
#include "platform/text/text.h"

namespace fs = std::filesystem;

namespace {

template <class Pred>
bool WaitUntil(Pred pred, int seconds = 60) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

std::string BinDir() {
    const char* bin = getenv("VESK_BIN_DIR");
    return bin ? bin : "";
}

// A file-manager window of another process showing `folder`; reads what it reports.
class FolderWindowProcess {
public:
    explicit FolderWindowProcess(const std::string& folder) {
        std::string cmd = "'" + BinDir() + "/explorer-host' --window '" + folder + "'";
        pipe_ = popen(cmd.c_str(), "r");
    }
    ~FolderWindowProcess() {
        if (pipe_) pclose(pipe_);
    }
    std::string Line() {
        char buf[512];
        if (!pipe_ || !fgets(buf, sizeof buf, pipe_)) return {};
        std::string s(buf);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    FILE* pipe_ = nullptr;
};

class ShellWindowsTest : public ::testing::Test {
protected:
    // A session of its own: other tests' file-manager windows (the overlay's hosts) would
    // otherwise be found, refreshed and closed here.
    // One for the whole program (this process stays linked to its broker), removed at exit.
    static void SetUpTestSuite() {
        static const std::string* runtime = nullptr;  // kept for the exit handler
        if (runtime == nullptr) {
            runtime = new std::string(vesk::session::test::UsePrivateRuntimeFolder("shell-windows"));
            std::atexit([] {
                std::error_code ec;
                fs::remove_all(*runtime, ec);
            });
        }
        ASSERT_TRUE(vesk::session::UseSessionBroker());
    }
    ScratchFolder scratch_;
};

TEST_F(ShellWindowsTest, FileManagerWindowOfAnotherProcessIsFoundRefreshedAndClosed) {
    std::string folder = scratch_.Native("Sync folder");
    fs::create_directories(folder);
    EXPECT_FALSE(IsAnyExplorerWindowOpen());
    FolderWindowProcess other(folder);
    std::string first = other.Line();
    ASSERT_EQ(first.rfind("window ", 0), 0u) << first;
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoull(first.substr(7))));

    EXPECT_TRUE(IsAnyExplorerWindowOpen());
    // A window whose title is only the start of the folder is left alone; the one showing
    // it gets F5 on its file list.
    RefreshExplorerWindowsShowing(Utf8ToWide(folder + " 2"));
    RefreshExplorerWindowsShowing(Utf8ToWide(folder));
    EXPECT_EQ(other.Line(), "key down 116 SysListView32");
    EXPECT_EQ(other.Line(), "key up 116 SysListView32");

    RefreshAllExplorerWindows();
    const char* expected[] = {"key down 116 CabinetWClass", "key up 116 CabinetWClass",
                              "key down 116 SysListView32", "key up 116 SysListView32",
                              "key down 116 SysTreeView32", "key up 116 SysTreeView32"};
    for (const char* line : expected) EXPECT_EQ(other.Line(), line);

    CloseAllExplorerWindows();
    EXPECT_EQ(other.Line(), "closed");
    EXPECT_TRUE(WaitUntil([&] { return !GetShellWindowSystem()->IsWindow(window); }));
    EXPECT_FALSE(IsAnyExplorerWindowOpen());
}

class RecordingCloudManager : public ICloudManager, public IEnterpriseSyncApp {
public:
    bool GetJumpUrl(const WString&) override { return false; }
    bool GetJumpUrlForPath(const WString&, const WString&) override { return false; }
    bool StopSync() override { return false; }
    bool StartSync() override { return false; }
    void GetSyncPath(WString&) override {}
    void SetUserGuideFolderDone(int value) override { marked.store(value); }
    ICloudManager* GetCloudManager() override { return this; }
    void QuitAfterConfirm(bool, bool) override {}
    std::atomic<int> marked{0};
};

class IntroTest : public ShellWindowsTest {
protected:
    void SetUp() override {
        report_ = scratch_.Native("intro.txt");
        setenv("VESK_INTRO_REPORT", report_.c_str(), 1);
        intro_ = fs::read_symlink("/proc/self/exe").parent_path().string() + "/Veskintro.exe";
        ASSERT_TRUE(fs::exists(intro_));
    }
    void TearDown() override {
        TerminateIntroProcesses();
        SetEnterpriseSyncApp(nullptr);
        unsetenv("VESK_INTRO_REPORT");
        unsetenv("VESK_INTRO_IGNORE_CLOSE");
    }
    std::string Report() const { return scratch_.ReadFile("intro.txt"); }
    size_t Count(const std::string& word) const {
        std::string r = Report();
        size_t n = 0;
        for (size_t p = r.find(word); p != std::string::npos; p = r.find(word, p + 1)) ++n;
        return n;
    }
    std::string report_, intro_;
};

TEST_F(IntroTest, StartedOnceSeenRunningAndClosed) {
    CloseIntroProgram();  // none runs: nothing is sent or ended
    EXPECT_FALSE(IsIntroRunning());

    RecordingCloudManager app;
    SetEnterpriseSyncApp(&app);
    (new IntroLauncher(true))->Start();
    ASSERT_TRUE(WaitUntil([&] { return Count("start") == 1; }));
    EXPECT_EQ(app.marked.load(), 1);  // marked as shown before it started
    EXPECT_TRUE(IsIntroRunning());

    CloseIntroProgram();
    EXPECT_TRUE(WaitUntil([] { return !IsIntroRunning(); }));
    EXPECT_EQ(Count("close"), 1u);  // it closed itself on WM_CLOSE
    EXPECT_EQ(Count("start"), 1u);
}

TEST_F(IntroTest, WindowThatIgnoresCloseIsEnded) {
    setenv("VESK_INTRO_IGNORE_CLOSE", "1", 1);
    ASSERT_TRUE(RunProgram(Utf8ToWide(intro_)));
    ASSERT_TRUE(WaitUntil([&] { return Count("start") == 1; }));
    CloseIntroProgram();
    EXPECT_FALSE(IsIntroRunning());  // ended and waited for
    EXPECT_EQ(Count("close"), 0u);

    EXPECT_FALSE(RunProgram(Utf8ToWide(scratch_.Native("missing.exe"))));
    EXPECT_FALSE(RunProgram(u"Veskintro.exe"));  // only by full path
}

}  // namespace
