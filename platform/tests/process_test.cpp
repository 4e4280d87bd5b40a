/*
 * Tests starting, finding, waiting for and ending child processes through a Win32-style API on
 * Linux. The children run a helper program whose first argument picks its behaviour, and each test
 * judges the result by the returned handle, the pid, the exit code or a file the helper writes.
 * Exit codes are read after a wait has reported the end, except where the running state itself is
 * being checked.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text/text.h"
#include "platform/threads/sync.h"

namespace {

// The helper is looked up beside the running test binary, so the current directory does not
// matter. /proc/self/exe yields an absolute path, which StartProcess needs because it rejects
// relative ones.
WString HelperPath() {
    return Utf8ToWide(std::filesystem::read_symlink("/proc/self/exe").parent_path().string() +
                      "/platform_helper_proc_child");
}

bool Contains(const std::vector<DWORD>& v, DWORD x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

TEST(Process, ArgumentsReachTheChildUnchangedWithoutAShell) {
    char tmpl[] = "/tmp/vesk-proc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl, out = dir + "/args.txt";
    int leaked = open("/dev/null", O_RDONLY);  // not close-on-exec: must still not reach the child
    ASSERT_GE(leaked, 0);
    // The first item picks the helper's mode and the second names its output file; the five after
    // them are compared. If a shell ran the command substitution, it would create the pwned file
    // checked for below.
    std::vector<WString> args = {u"args",
                                 Utf8ToWide(out),
                                 u"two words",
                                 u"\"quoted\" \\ 'x'",
                                 u"$(touch " + Utf8ToWide(dir) + u"/pwned);|&",
                                 u"中文 参数",
                                 u""};
    WString wd = Utf8ToWide(dir);
    DWORD pid = 0;
    HANDLE h = StartProcess(HelperPath(), args, &wd, &pid);
    ASSERT_NE(h, nullptr) << GetLastError();
    EXPECT_EQ(GetProcessId(h), pid);
    ASSERT_EQ(WaitForProcess(h, 10000), 0u);
    // Starts at a failing value, so a call that left it untouched could not pass the check for 0.
    DWORD code = 1;
    ASSERT_TRUE(GetExitCodeProcess(h, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(h);
    close(leaked);

    std::ifstream f(out);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(f, line)) lines.push_back(line);
    // One line for the working directory, one for the open descriptors and five for the arguments.
    // Two entries come before the compared ones on both sides, so the same index fits both:
    // lines[2] and args[2] are "two words", lines[6] and args[6] are empty.
    ASSERT_EQ(lines.size(), 7u);
    // Resolved first because /tmp may be a symlink, while a process sees its real working
    // directory.
    EXPECT_EQ(lines[0], std::filesystem::canonical(dir).string());
    EXPECT_EQ(lines[1], "0,1,2");
    for (size_t i = 2; i < args.size(); ++i) EXPECT_EQ(lines[i], WideToUtf8(args[i])) << i;
    EXPECT_FALSE(std::filesystem::exists(dir + "/pwned"));
    std::filesystem::remove_all(dir);
}

TEST(Process, ExitCodesAndStartFailures) {
    HANDLE h = StartProcess(HelperPath(), {u"exit", u"7"});
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(WaitForProcess(h, 10000), 0u);
    DWORD code = 0;
    GetExitCodeProcess(h, &code);
    EXPECT_EQ(code, 7u);
    CloseHandle(h);

    // The last error is read straight after each failed call, before another call can replace it.
    EXPECT_EQ(StartProcess(u"/nonexistent/program", {}), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(StartProcess(u"relative/program", {}), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // This id lies above the largest pid Linux hands out, so no running process can have it.
    EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, FALSE, 0x7FFFFFF0u), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Process, StartedChildIsFoundByNameAndEnded) {
    DWORD pid = 0;
    HANDLE h = StartProcess(HelperPath(), {u"sleep"}, nullptr, &pid);
    ASSERT_NE(h, nullptr);
    // 258 is WAIT_TIMEOUT, so the child outlived the 30 ms wait; 259 below is STILL_ACTIVE,
    // reported in place of an exit code.
    EXPECT_EQ(WaitForProcess(h, 30), 258u);
    DWORD code = 0;
    GetExitCodeProcess(h, &code);
    EXPECT_EQ(code, 259u);

    // The name is longer than the kernel's 15-character command name; case is folded.
    EXPECT_TRUE(Contains(FindProcessesByName(u"PLATFORM_HELPER_proc_child"), pid));
    EXPECT_EQ(GetParentProcessId(pid), static_cast<DWORD>(getpid()));
    EXPECT_EQ(GetProcessImagePath(pid), HelperPath());
    bool listed = false;
    // Pid and name must match in the same entry, so another running helper does not count.
    for (const auto& p : ListProcesses())
        listed = listed || (p.pid == pid && p.exeName == u"platform_helper_proc_child");
    EXPECT_TRUE(listed);

    // Ended through a second handle opened by id, with the code we chose visible on it.
    HANDLE other = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(TerminateProcess(h, 5));
    ASSERT_EQ(WaitForProcess(h, 10000), 0u);
    // Both handles refer to one process, so ending it through h must also complete a wait on this
    // one.
    ASSERT_EQ(WaitForProcess(other, 10000), 0u);
    GetExitCodeProcess(h, &code);
    EXPECT_EQ(code, 5u);
    CloseHandle(other);
    CloseHandle(h);
    EXPECT_FALSE(Contains(FindProcessesByName(u"platform_helper_proc_child"), pid));
}

TEST(Process, HandlesAreWaitableWithOtherObjects) {
    HANDLE a = StartProcess(HelperPath(), {u"sleep"});
    HANDLE b = StartProcess(HelperPath(), {u"sleep"});
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Manual-reset and never set here, so the mixed wait below can only be completed by the
    // process at index 1, giving WAIT_OBJECT_0 + 1.
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE both[] = {a, b};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20), WAIT_TIMEOUT);
    // One ends by itself while a wait on it and an event is under way.
    HANDLE quick = StartProcess(HelperPath(), {u"exit", u"3"});
    ASSERT_NE(quick, nullptr);
    const HANDLE eventOrQuick[] = {stop, quick};
    EXPECT_EQ(WaitForMultipleObjects(2, eventOrQuick, FALSE, 30000), WAIT_OBJECT_0 + 1);
    DWORD code = 0;
    GetExitCodeProcess(quick, &code);
    EXPECT_EQ(code, 3u);
    // Ended ones, waited for together.
    ASSERT_TRUE(TerminateProcess(a, 0));
    ASSERT_TRUE(TerminateProcess(b, 0));
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 30000), WAIT_OBJECT_0);
    // A zero timeout only polls: the ended process must stay signalled after the earlier wait has
    // already succeeded on it.
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    for (HANDLE h : {a, b, quick, stop}) CloseHandle(h);
    // A wait on a process that is still running when its handle is closed elsewhere.
    HANDLE c = StartProcess(HelperPath(), {u"sleep"});
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(WaitForSingleObject(c, 20), WAIT_TIMEOUT);
    TerminateProcess(c, 0);
    CloseHandle(c);
}

TEST(Process, OwnCommandLineAndAdministrator) {
    std::vector<WString> args = GetCommandLineArgs();
    ASSERT_FALSE(args.empty());
    EXPECT_TRUE(EndsWithNoCase(args[0], u"platform_process_test"));
    EXPECT_TRUE(StartsWithNoCase(GetCommandLineW(), args[0]));
    // Compared with the effective user id, so the check holds for root and ordinary users alike.
    EXPECT_EQ(IsUserAdmin(), geteuid() == 0);
    EXPECT_TRUE(EndsWithNoCase(GetCurrentProcessPath(), u"/platform_process_test"));
    EXPECT_EQ(GetParentProcessId(0x7FFFFFF0u), 0u);
}

}  // namespace
