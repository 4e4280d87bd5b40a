/*
 * Tests the helpers that find, end, start and restart processes, refresh and close file-manager
 * windows, check and run the overlay registration, send shell notifications, delete folders and
 * quit. A copy of the helper program under Explorer's name plays the shell, and FakeWindows
 * records the messages posted to windows. Started programs run on their own, so the tests poll
 * with WaitUntil and learn process ids and arguments from files the helper writes. The fixture
 * collects handles and ids of what was started, and TearDown ends whatever is left.
 */
#include "foundation/process/process_helpers.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "tests/support/scratch.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell_notify.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"

namespace fs = std::filesystem;

namespace {

// Polls every 20 milliseconds, so pred may run many times and must bear repetition. It is asked
// once more after the deadline, so a change during the last sleep still counts. The steady clock
// keeps the limit independent of changes to the system time.
template <class Pred>
bool WaitUntil(Pred pred, int seconds = 60) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

// A file that cannot be opened reads as empty text, which WaitForPid takes to mean that no id has
// been written yet.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ProcessHelpersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The helper is looked up beside the test program, so the tests do not depend on the
        // folder they are started from.
        testsDir_ = fs::read_symlink("/proc/self/exe").parent_path().string();
        helper_ = testsDir_ + "/foundation_proc_helper";
        ASSERT_TRUE(fs::exists(helper_));
        setenv("VESK_REGISTRY_MACHINE_DIR", scratch_.Native("machine-registry").c_str(), 1);
        explorer_ = scratch_.Native("shell/Explorer.exe");
        fs::create_directories(scratch_.Native("shell"));
        // Processes are looked up by program name, so a copy of the helper called Explorer.exe is
        // found as Explorer.
        fs::copy_file(helper_, explorer_);
    }
    void TearDown() override {
        // Goes by name because a supervisor may have started an Explorer for which started_ holds
        // no handle.
        KillProcessesByName(kExplorerExeName, 0);
        for (HANDLE h : started_) {
            TerminateProcess(h, 0);
            WaitForProcess(h, 10000);
            CloseHandle(h);
        }
        for (DWORD pid : strays_) {
            // An id that can no longer be opened, for instance because its process has ended, is
            // skipped.
            if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
                TerminateProcess(h, 0);
                CloseHandle(h);
            }
        }
        // The fake window system is a local variable of the test body, so the pointer to it must
        // not stay behind for the next test.
        SetShellWindowSystem(nullptr);
        unsetenv("VESK_REGISTRY_MACHINE_DIR");
    }

    // The handle stays owned by the fixture, so callers must not close it. A failed start is
    // recorded as a test failure, yet the test goes on with a null handle.
    HANDLE Start(const std::string& program, const std::vector<std::string>& args) {
        std::vector<WString> w;
        for (const auto& a : args) w.push_back(Utf8ToWide(a));
        HANDLE h = StartProcess(Utf8ToWide(program), w);
        EXPECT_NE(h, nullptr);
        if (h) started_.push_back(h);
        return h;
    }

    // Waits for a pid file to name a process other than `previous`.
    DWORD WaitForPid(const std::string& file, DWORD previous = 0) {
        DWORD pid = 0;
        WaitUntil([&] {
            std::string t = ReadText(file);
            // The helper writes a temporary file and renames it, so the text read here is either
            // missing or a whole number, and stoul does not see half an id.
            pid = t.empty() ? 0 : static_cast<DWORD>(std::stoul(t));
            return pid != 0 && pid != previous;
        });
        // After a timeout this is the last id read, possibly 0 or still the previous one, so the
        // caller has to check it.
        return pid;
    }

    ScratchFolder scratch_;
    std::string testsDir_, helper_, explorer_;
    std::vector<HANDLE> started_;
    std::vector<DWORD> strays_;
};

TEST_F(ProcessHelpersTest, FindsParentAndEndsProcessesByName) {
    EXPECT_FALSE(IsProcessRunning(kExplorerExeName));
    std::string pidFile = scratch_.Native("child.pid");
    HANDLE shell = Start(explorer_, {"spawn", pidFile, helper_, "sleep"});
    DWORD child = WaitForPid(pidFile);
    ASSERT_NE(child, 0u);
    // Ending the parent does not end the child, so its id is kept for TearDown.
    strays_.push_back(child);

    EXPECT_TRUE(IsProcessRunning(u"explorer.EXE"));  // names compare without regard to case
    EXPECT_TRUE(IsParentProcessExplorer(child));
    EXPECT_FALSE(IsParentProcessExplorer(GetCurrentProcessId()));
    // Linux does not give out ids this high, so this asks about a process that does not exist.
    EXPECT_FALSE(IsParentProcessExplorer(0x7FFFFFF0u));

    WString path;
    EXPECT_TRUE(KillProcessesByName(u"EXPLORER.exe", 3, &path));
    // The path comes back as the program was started, not in the spelling used for the search.
    EXPECT_EQ(path, Utf8ToWide(explorer_));
    EXPECT_EQ(WaitForProcess(shell, 30000), 0u);
    EXPECT_TRUE(WaitUntil([] { return !IsProcessRunning(kExplorerExeName); }));
    WString untouched = u"keep";
    // Finding nothing to end counts as success, and the path argument keeps what it held.
    EXPECT_TRUE(KillProcessesByName(u"no-such-program.exe", 0, &untouched));
    EXPECT_EQ(untouched, u"keep");
}

TEST_F(ProcessHelpersTest, RestartExplorerWaitsForTheShellToComeBackByItself) {
    // The shell announces itself; a supervisor brings Explorer back once it is ended.
    HANDLE ready = CreateEventW(nullptr, TRUE, TRUE, kShellReadyEventName);
    // The event is manual-reset and created signalled, so waiting for the shell to be ready does
    // not block.
    ASSERT_NE(ready, nullptr);
    std::string pidFile = scratch_.Native("explorer.pid");
    // A count of 1 gives two runs in all: the supervisor starts Explorer, starts it once more when
    // it ends, and quits after the second run ends.
    Start(helper_, {"supervise", pidFile, explorer_, "1"});
    DWORD first = WaitForPid(pidFile);
    ASSERT_NE(first, 0u);

    RestartExplorer();
    // The pid file still names the first process until the supervisor writes again, so the old id
    // has to be passed as the one to ignore.
    DWORD second = WaitForPid(pidFile, first);
    EXPECT_NE(second, first);
    std::vector<DWORD> running = FindProcessesByName(kExplorerExeName);
    ASSERT_EQ(running.size(), 1u);  // no second Explorer was started
    EXPECT_EQ(running[0], second);
    CloseHandle(ready);
}

// A window system with a few windows, recording what is posted.
class FakeWindows : public IShellWindowSystem {
public:
    struct Window {
        WString cls, title;
        std::map<WString, HWND> children;
    };
    // Handles are plain numbers counted from 1, so the first window does not get a null handle.
    // Child windows stay out of top_ and are reached through FindChild.
    HWND Add(const WString& cls, const WString& title, bool topLevel = true) {
        HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(windows_.size() + 1));
        windows_[h] = {cls, title, {}};
        if (topLevel) top_.push_back(h);
        return h;
    }
    // Adds a chain of children below `parent`; the last one.
    HWND Chain(HWND parent, std::initializer_list<const char16_t*> classes) {
        HWND cur = parent;
        for (const char16_t* c : classes) {
            HWND child = Add(c, u"", false);
            // Children are keyed by class, so a parent has one child per class. Two chains below
            // the same parent form separate branches when their first classes differ, as with
            // SHELLDLL_DefView and BaseBar.
            windows_[cur].children[c] = child;
            cur = child;
        }
        return cur;
    }
    void Destroy(HWND h) {
        std::lock_guard<std::mutex> hold(m_);
        windows_.erase(h);
    }

    std::vector<HWND> TopLevelWindows() override { return top_; }
    // Looks the handle up before using operator[], which would otherwise insert an empty window
    // that IsWindow then reports as existing.
    WString ClassName(HWND w) override { return windows_.count(w) ? windows_[w].cls : WString(); }
    WString Title(HWND w) override { return windows_.count(w) ? windows_[w].title : WString(); }
    HWND FindChild(HWND parent, const char16_t* cls) override {
        auto it = windows_.find(parent);
        if (it == windows_.end()) return nullptr;
        // Looks at direct children alone, so a caller has to walk down a chain one class at a
        // time.
        auto c = it->second.children.find(cls);
        return c == it->second.children.end() ? nullptr : c->second;
    }
    bool IsWindow(HWND w) override {
        std::lock_guard<std::mutex> hold(m_);
        return windows_.count(w) != 0;
    }
    bool SetForeground(HWND w) override { return windows_.count(w) != 0; }
    bool Post(HWND w, UINT message, WPARAM wParam, LPARAM) override {
        std::lock_guard<std::mutex> hold(m_);
        posts_.push_back({w, message, wParam});
        // Wakes WaitForPost, since the message may come from a thread other than the test's own.
        cv_.notify_all();
        return true;
    }

    struct PostRecord {
        HWND window;
        UINT message;
        WPARAM wParam;
        bool operator==(const PostRecord&) const = default;
    };
    std::vector<PostRecord> TakePosts() {
        std::lock_guard<std::mutex> hold(m_);
        // Empties the list while handing it over, so the next check sees just what was posted
        // after this one.
        return std::exchange(posts_, {});
    }
    bool WaitForPost(UINT message, int seconds) {
        std::unique_lock<std::mutex> lock(m_);
        // The wait first looks through what is already recorded, so a message posted before the
        // call is found too. The record stays in the list for TakePosts.
        return cv_.wait_for(lock, std::chrono::seconds(seconds), [&] {
            for (auto& p : posts_)
                if (p.message == message) return true;
            return false;
        });
    }

private:
    std::map<HWND, Window> windows_;
    std::vector<HWND> top_;
    std::vector<PostRecord> posts_;
    std::mutex m_;
    std::condition_variable cv_;
};

TEST_F(ProcessHelpersTest, ExplorerWindowsAreRefreshedAndClosed) {
    EXPECT_FALSE(IsAnyExplorerWindowOpen());  // no window system: no windows
    FakeWindows fake;
    HWND shown = fake.Add(u"CabinetWClass", u"/home/user/Sync folder");
    HWND list = fake.Chain(shown, {u"SHELLDLL_DefView", u"DUIViewWndClassName", u"DirectUIHWND",
                                   u"CtrlNotifySink", u"SysListView32"});
    HWND tree = fake.Chain(shown, {u"BaseBar", u"ReBarWindow32", u"SysTreeView32"});
    // The odd spelling of the class is part of the test: this window must still be closed and
    // refreshed below, so class names compare without regard to case.
    HWND partial = fake.Add(u"exploreWCLASS", u"/home/user/Sync");
    HWND partialList = fake.Chain(partial, {u"SHELLDLL_DefView", u"DUIViewWndClassName", u"DirectUIHWND",
                                            u"CtrlNotifySink", u"SysListView32"});
    // Title and child windows match those of a real candidate; the class alone rules this window
    // out.
    HWND other = fake.Add(u"Notepad", u"/home/user/Sync folder");
    fake.Chain(other, {u"SHELLDLL_DefView", u"DUIViewWndClassName", u"DirectUIHWND", u"CtrlNotifySink",
                       u"SysListView32"});
    SetShellWindowSystem(&fake);

    using P = FakeWindows::PostRecord;
    struct Case {
        HWND window;
        WString folder;
        std::vector<P> posts;
    };
    // A window matches when its title begins with the folder, whatever the case: the title
    // "/home/user/Sync folder" is refreshed for "/home/user/Sync", but not the other way round.
    // The keys go to the list at the end of the chain, not to the window passed in.
    const Case cases[] = {
        {shown, u"/HOME/user/sync folder", {{list, WM_KEYDOWN, VK_F5}, {list, WM_KEYUP, VK_F5}}},
        {shown, u"/home/user/Sync", {{list, WM_KEYDOWN, VK_F5}, {list, WM_KEYUP, VK_F5}}},
        {partial, u"/home/user/Sync folder", {}},  // the title is only the start of the path
        {other, u"/home/user/Sync folder", {}},    // not a file-manager window
        {partialList, u"/home/user/Sync", {}},
    };
    for (const Case& c : cases) {
        // The result is TRUE even where nothing matches, so the recorded posts are what tells the
        // cases apart.
        EXPECT_EQ(RefreshExplorerWindowOf(c.window, c.folder), TRUE);
        EXPECT_EQ(fake.TakePosts(), c.posts);
    }

    EXPECT_TRUE(IsAnyExplorerWindowOpen());
    CloseAllExplorerWindows();
    // Only a message is posted, so the fake windows still exist for the refresh that follows.
    EXPECT_EQ(fake.TakePosts(), (std::vector<P>{{shown, WM_CLOSE, 0}, {partial, WM_CLOSE, 0}}));
    RefreshAllExplorerWindows();
    // Here the window itself gets the key as well, followed by its list and its tree. The first
    // window receives six messages, the second four because it has no tree.
    std::vector<P> expected = {{shown, WM_KEYDOWN, VK_F5},       {shown, WM_KEYUP, VK_F5},
                               {list, WM_KEYDOWN, VK_F5},        {list, WM_KEYUP, VK_F5},
                               {tree, WM_KEYDOWN, VK_F5},        {tree, WM_KEYUP, VK_F5},
                               {partial, WM_KEYDOWN, VK_F5},     {partial, WM_KEYUP, VK_F5},
                               {partialList, WM_KEYDOWN, VK_F5}, {partialList, WM_KEYUP, VK_F5}};
    EXPECT_EQ(fake.TakePosts(), expected);
}

TEST_F(ProcessHelpersTest, AsyncRestartPostsWhenDoneAndStartsNothingMissing) {
    FakeWindows fake;
    HWND window = fake.Add(u"VeskCLOUDENTERPRISEMSGCENTER", u"");
    SetShellWindowSystem(&fake);
    Start(explorer_, {"sleep"});
    ASSERT_TRUE(WaitUntil([] { return IsProcessRunning(kExplorerExeName); }));
    // Nobody brings this Explorer back, and the system's copy does not exist here.
    ASSERT_TRUE(RestartExplorerAsync(window, WM_USER + 7));
    // The restart runs in the background and its message marks the end, so the state of Explorer
    // is checked after the message has arrived.
    EXPECT_TRUE(fake.WaitForPost(WM_USER + 7, 60));
    EXPECT_FALSE(IsProcessRunning(kExplorerExeName));
    EXPECT_EQ(fake.TakePosts(), (std::vector<FakeWindows::PostRecord>{{window, WM_USER + 7, 0}}));
}

TEST_F(ProcessHelpersTest, ShellOpenStartsProgramsWithSplitArguments) {
    std::string out = scratch_.Native("args.txt");
    std::string work = scratch_.Native("work");
    fs::create_directories(work);
    // The output path goes in without quotes, so it must not contain blanks. The last two
    // arguments, a\"b and "c""d", each have to arrive with one literal quote inside, as a"b and
    // c"d.
    WString params = Utf8ToWide("args " + out + " one \"two words\" a\\\"b \"c\"\"d\"");
    ASSERT_TRUE(ShellOpen(Utf8ToWide(helper_), Utf8ToWide(work), params));
    // The helper renames its finished file into place, so once the file exists its text is
    // complete.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(out); }));
    EXPECT_EQ(ReadText(out), work + "\none\ntwo words\na\"b\nc\"d\n");

    EXPECT_FALSE(ShellOpen(Utf8ToWide(scratch_.Native("missing")), {}, {}));
    EXPECT_FALSE(ShowInExplorer(Utf8ToWide(scratch_.Native("missing"))));
    EXPECT_FALSE(ShellOpen(u"foundation_proc_helper", {}, {}));  // not a full path
    // A program others may change is not started.
    std::string loose = scratch_.Native("loose");
    fs::create_directories(loose);
    // Sets the mode explicitly, because a newly created folder has its permissions reduced by the
    // umask.
    chmod(loose.c_str(), 0777);
    fs::copy_file(helper_, loose + "/prog");
    std::string looseOut = scratch_.Native("loose.txt");
    if (!ShellOpen(Utf8ToWide(loose + "/prog"), {}, Utf8ToWide("args " + looseOut))) {
        EXPECT_FALSE(fs::exists(looseOut));
    } else {
        ADD_FAILURE() << "started a program from a folder anyone may write to";
    }
}

TEST_F(ProcessHelpersTest, CommandLineSplitting) {
    // Backslashes matter only in front of a quote: two leave one backslash and the quote still
    // opens a quoted part, while one makes the quote literal. A doubled quote inside quotes gives
    // one quote. An empty pair of quotes is an empty argument, whereas empty text has no
    // arguments.
    const std::pair<const char16_t*, std::vector<WString>> cases[] = {
        {u"", {}},
        {u"  a  b\tc ", {u"a", u"b", u"c"}},
        {u"\"a b\" c", {u"a b", u"c"}},
        {u"a\\\\\"b c\"", {u"a\\b c"}},
        {u"a\\\"b", {u"a\"b"}},
        {u"a\\\\b", {u"a\\\\b"}},
        {u"\"\"", {u""}},
        {u"\"a\"\"b\"", {u"a\"b"}},
        {u"/select, \"/x y/z\"", {u"/select,", u"/x y/z"}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(SplitCommandLine(text), expected) << WideToUtf8(text);
}

TEST_F(ProcessHelpersTest, DesktopShellStartsAsTheInvokingUser) {
    const char* saved = getenv("SUDO_UID");
    // Copies the text, since changing the variable below may invalidate what getenv returned.
    // After that, saved just tells whether the variable was set.
    std::string keep = saved ? saved : "";
    // Run as root, the invoking user has to come from SUDO_UID; a missing value, root itself and
    // text that is not wholly a number must give no dispatch.
    if (geteuid() == 0) {
        unsetenv("SUDO_UID");
        EXPECT_EQ(GetDesktopShellDispatch(), nullptr);  // root with nobody behind it
        setenv("SUDO_UID", "0", 1);
        EXPECT_EQ(GetDesktopShellDispatch(), nullptr);
        setenv("SUDO_UID", "12x", 1);
        EXPECT_EQ(GetDesktopShellDispatch(), nullptr);
        setenv("SUDO_UID", "65534", 1);
        auto d = GetDesktopShellDispatch();
        // Not every system has this user or runuser, so the result is checked where both exist.
        if (getpwuid(65534) && fs::exists("/usr/sbin/runuser")) {
            ASSERT_NE(d, nullptr);
            EXPECT_TRUE(d->otherUser);
            EXPECT_EQ(d->uid, 65534u);
            EXPECT_EQ(d->userName, getpwuid(65534)->pw_name);
        }
    } else {
        auto d = GetDesktopShellDispatch();
        ASSERT_NE(d, nullptr);
        EXPECT_FALSE(d->otherUser);
    }
    if (saved)
        setenv("SUDO_UID", keep.c_str(), 1);
    else
        unsetenv("SUDO_UID");

    auto self = std::make_shared<ShellDispatch>();
    self->uid = geteuid();
    std::string out = scratch_.Native("dispatch.txt");
    ASSERT_TRUE(ShellExecuteViaDispatch(self, Utf8ToWide(helper_),
                                        Utf8ToWide("args " + out + " /selfrestart"), SW_SHOW));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(out); }));
    // The line breaks on both sides show that the switch arrived as an argument of its own.
    EXPECT_NE(ReadText(out).find("\n/selfrestart\n"), std::string::npos);
    EXPECT_FALSE(ShellExecuteViaDispatch(nullptr, Utf8ToWide(helper_), u"", SW_SHOW));
}

// Adds writers for the two places that the registration checks read: the identifier key in the
// machine hive and the class's module path under the user's classes.
class OverlayRegistrationTest : public ProcessHelpersTest {
protected:
    void SetIdentifier(const WString& name) {
        WString key = WString(kOverlayIdentifiersKey) + u"\\" + name;
        const char16_t value[] = u"{39BCBD41-7296-410c-8870-7F285C7713C3}";
        // The value is an array, so sizeof gives its length in bytes with the terminator included.
        ASSERT_EQ(SHSetValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, REG_SZ, value, sizeof value),
                  static_cast<DWORD>(ERROR_SUCCESS));
    }
    void SetServer(const std::string& path) {
        // HKEY_CLASSES_ROOT also shows what lies under the user's Software\Classes, so a class
        // written here can be found there.
        WString key = WString(u"Software\\Classes\\") + kOverlayClassServerKey;
        WString v = Utf8ToWide(path);
        ASSERT_EQ(SHSetValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, REG_SZ, v.c_str(),
                              static_cast<DWORD>((v.size() + 1) * 2)),
                  static_cast<DWORD>(ERROR_SUCCESS));
    }
};

TEST_F(OverlayRegistrationTest, RegistrationChecks) {
    bool needs = false;
    EXPECT_FALSE(HasOverlayIdentifierKey());
    EXPECT_TRUE(IsOverlayClassRegistered());  // no class key: taken as registered
    // Both parts have to be present: the class passes here, yet the missing identifier gives false
    // and asks for registration.
    EXPECT_FALSE(IsShellExtensionRegistered(needs));
    EXPECT_TRUE(needs);

    SetIdentifier(u"veskcloud synced");  // the mark is case-sensitive
    EXPECT_FALSE(HasOverlayIdentifierKey());
    // Blanks in front belong to the key's name and must not hide the mark.
    SetIdentifier(u"   VeskCloudSynced");
    EXPECT_TRUE(HasOverlayIdentifierKey());

    std::string module = scratch_.Native("Veskoverlay.dll");
    // The file is no loadable module; its existence is what the class check needs.
    scratch_.WriteFile("Veskoverlay.dll", "x");
    SetServer(module);
    EXPECT_TRUE(IsOverlayClassRegistered());
    needs = false;
    EXPECT_TRUE(IsShellExtensionRegistered(needs));
    EXPECT_FALSE(needs);

    fs::remove(module);  // the class names a deleted file
    EXPECT_FALSE(IsOverlayClassRegistered());
    EXPECT_FALSE(IsShellExtensionRegistered(needs));
    EXPECT_TRUE(needs);

    // While the overlay extension is loaded nothing is to be registered.
    EXPECT_FALSE(IsOverlayLoaded());
    // Holding a mutex of this name is enough to look like a loaded extension. The check then
    // answers false without asking for registration.
    HANDLE loaded = CreateMutexW(nullptr, FALSE, kOverlayLoadedMutexName);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(IsOverlayLoaded());
    needs = false;
    EXPECT_FALSE(IsShellExtensionRegistered(needs));
    EXPECT_FALSE(needs);
    // A named mutex disappears with its last handle, so the extension counts as unloaded again.
    CloseHandle(loaded);
    EXPECT_FALSE(IsOverlayLoaded());
}

TEST_F(OverlayRegistrationTest, AutostartLeavesRegistrationAlone) {
    // This test runs in two processes: the parent starts the program again with the switch, and
    // the variable sends the child into this branch. Without the variable the child would go on to
    // start another child.
    if (getenv("VESK_TEST_AUTOSTART_CHILD")) {
        // Run as a child with "/autostart" among its arguments.
        bool needs = false;
        EXPECT_TRUE(HasCommandLineSwitch(u"/autostart"));
        EXPECT_FALSE(IsShellExtensionRegistered(needs));
        EXPECT_FALSE(needs);
        return;
    }
    EXPECT_FALSE(HasCommandLineSwitch(u"/autostart"));
    setenv("VESK_TEST_AUTOSTART_CHILD", "1", 1);
    HANDLE h = StartProcess(
        Utf8ToWide(fs::read_symlink("/proc/self/exe").string()),
        {u"--gtest_filter=OverlayRegistrationTest.AutostartLeavesRegistrationAlone", u"/autostart"});
    unsetenv("VESK_TEST_AUTOSTART_CHILD");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(WaitForProcess(h, 60000), 0u);
    // Starts at 1, so an exit code that could not be read counts as failure. The child exits with
    // 0 when its own checks pass.
    DWORD code = 1;
    GetExitCodeProcess(h, &code);
    CloseHandle(h);
    EXPECT_EQ(code, 0u);
}

TEST_F(OverlayRegistrationTest, RegistrationProgramWritesTheRegistry) {
    // The registration program registers the modules beside this program; the registry
    // then holds the overlay identifiers and the class's module, which exists.
    ASSERT_TRUE(fs::exists(testsDir_ + "/Veskoverlay.dll"));
    ASSERT_TRUE(fs::exists(testsDir_ + "/Veskoverlay64.dll"));
    bool needs = false;
    EXPECT_FALSE(IsShellExtensionRegistered(needs));
    ASSERT_TRUE(RegisterShellExtensions());
    // It is not waited for; the test waits until both runs have ended.
    auto done = [] { return !IsProcessRunning(u"regsvr32"); };
    EXPECT_TRUE(WaitUntil(done));
    EXPECT_TRUE(HasOverlayIdentifierKey());
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, kOverlayClassServerKey, 0, KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    char16_t value[1024] = {0};
    DWORD type = 0, bytes = sizeof value - 2;
    ASSERT_EQ(RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // Compares just the folder, so either of the two modules may be the one registered.
    EXPECT_EQ(fs::path(WideToUtf8(value)).parent_path(), fs::path(testsDir_));
    EXPECT_TRUE(IsOverlayClassRegistered());
    needs = false;
    EXPECT_TRUE(IsShellExtensionRegistered(needs));
    EXPECT_FALSE(needs);

    ASSERT_TRUE(UnregisterShellExtensions());
    // Unregistering also runs in separate processes, so the registry is read after they have
    // ended.
    EXPECT_TRUE(WaitUntil(done));
    EXPECT_FALSE(HasOverlayIdentifierKey());
    EXPECT_FALSE(IsShellExtensionRegistered(needs));
    EXPECT_TRUE(needs);
}

TEST_F(ProcessHelpersTest, ShellNotificationsAndDeletes) {
    // Clears records left by earlier calls in this process, which would upset the exact count
    // below.
    ClearShellNotifyRecords();
    NotifyShellPathChanged(SHCNE_DELETE, u"/data/sync/file.txt");
    NotifyShellPathChanged(SHCNE_CREATE, u"plain");
    auto records = ShellNotifyRecords();
    // Two calls give three records: the path with a parent folder adds an update of that folder,
    // while "plain" has no folder and gives one.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].eventId, SHCNE_DELETE);
    EXPECT_EQ(records[0].flags, SHCNF_PATHW | SHCNF_FLUSH);
    EXPECT_EQ(records[0].item1, u"/data/sync/file.txt");
    EXPECT_EQ(records[1].eventId, static_cast<LONG>(SHCNE_UPDATEDIR | 0x80000000u));
    EXPECT_EQ(records[1].item1, u"/data/sync");
    EXPECT_EQ(records[2].item1, u"plain");

    EXPECT_FALSE(SilentDeletePath(u""));
    scratch_.WriteFile("keep/precious.txt", "x");
    scratch_.WriteFile("work/modules/a/b.bin", "data");
    // The link inside the deleted folder points outside it, so the deletion has to remove the link
    // and leave its target alone.
    fs::create_symlink(scratch_.Native("keep"), scratch_.Native("work/modules/link"));
    EXPECT_TRUE(SilentDeletePath(Utf8ToWide(scratch_.Native("work/modules"))));
    EXPECT_FALSE(scratch_.Exists("work/modules"));
    EXPECT_TRUE(scratch_.Exists("keep/precious.txt"));  // links are not followed
}

TEST_F(ProcessHelpersTest, QuitFlagAndMessage) {
    EXPECT_FALSE(IsWow64());
    EXPECT_FALSE(IsQuitting());
    DWORD code = 0;
    // Starts at a value that GetMessageW does not return for a quit message or an error, so a
    // thread that never got that far would be noticed.
    BOOL got = -2;
    // Message queues belong to threads, so QuitApplication and GetMessageW have to run on the same
    // one. A separate thread keeps the quit message out of the test's own queue.
    std::thread ui([&] {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists from here
        QuitApplication(7);
        // GetMessageW returns 0 for the quit message, whose wParam carries the exit code, here 7.
        got = GetMessageW(&msg, nullptr, 0, 0);
        code = static_cast<DWORD>(msg.wParam);
        DestroyCurrentThreadMessageQueue();
    });
    // The thread writes got and code without a lock, so they may be read just after the join.
    ui.join();
    EXPECT_EQ(got, 0);
    EXPECT_EQ(code, 7u);
    // The flag outlives the thread that set it, and nothing in this test clears it again.
    EXPECT_TRUE(IsQuitting());
}

}  // namespace
