/*
 * Crashes a separate helper program in several ways and judges the outcome from outside: its exit
 * code, the dump's text and permissions, and the files written next to the dump. The crash has to
 * happen in a child because it ends the process. Helpers are looked up beside the running test
 * binary, so they must sit in the same folder. The fixture gives each test a temporary folder and
 * removes it afterwards. The last test calls the dump, error-file and program-start functions
 * directly in this process.
 */
#include "platform/crash/crash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process/process.h"
#include "platform/text/text.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened yields an empty string rather than an error; the polling loops
// below count on that while the awaited file does not exist yet.
std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class CrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array, and dir_ is taken
        // from it only after the call.
        char tmpl[] = "/tmp/vesk-crash-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(CrashTest, CrashingChildLeavesAPrivateReadableDumpAndRunsTheHandler) {
    struct Case {
        const char* mode;
        int signal;
        char origin;
    };
    // Origin 't' tells std::terminate apart from a plain abort, since both end in SIGABRT.
    const Case cases[] = {{"segv", SIGSEGV, 's'},
                          {"abort", SIGABRT, 's'},
                          {"terminate", SIGABRT, 't'},
                          {"fpe", SIGFPE, 's'},
                          {"ill", SIGILL, 's'},
                          // Stack overflows: the handler runs on an alternate stack.
                          {"overflow", SIGSEGV, 's'},
                          {"thread-overflow", SIGSEGV, 's'}};
    WString helper = Utf8ToWide(
        (fs::read_symlink("/proc/self/exe").parent_path() / "platform_helper_crash_child").string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        fs::path dump = dir_ / (std::string(c.mode) + ".dmp");
        // An old dump with loose permissions is replaced, not reused.
        { std::ofstream(dump) << "old"; }
        chmod(dump.c_str(), 0644);
        HANDLE h = StartProcess(helper, {Utf8ToWide(c.mode), Utf8ToWide(dump.string())});
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(WaitForProcess(h, 30000), 0u);
        DWORD code = 0;
        GetExitCodeProcess(h, &code);
        CloseHandle(h);
        // For example, SIGSEGV is 11 on Linux, so the expected code is 139.
        EXPECT_EQ(code, 128u + c.signal);  // ended by the original signal

        struct stat st;
        ASSERT_EQ(stat(dump.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::string text = ReadFile(dump);
        EXPECT_EQ(text.rfind("VESK CRASH DUMP 1\n", 0), 0u);
        EXPECT_NE(text.find("signal: " + std::to_string(c.signal) + " ("), std::string::npos);
        EXPECT_NE(text.find("backtrace:\n  #0 0x"), std::string::npos);
        EXPECT_NE(text.find("platform_helper_crash_child"), std::string::npos);  // symbols and map
        EXPECT_NE(text.find("[stack]"), std::string::npos);
        // The closing line shows that the dump was written to its end and not cut off half-way.
        EXPECT_EQ(text.substr(text.size() - 4), "end\n");
        if (std::string(c.mode) == "segv") {
            EXPECT_NE(text.find("  rip 0x"), std::string::npos);
        }

        std::string marker = ReadFile(dump.string() + ".handler");
        char expected[8];
        // Two digits, the origin letter and a newline: "11s" for segv, "06t" for terminate.
        snprintf(expected, sizeof expected, "%02d%c\n", c.signal, c.origin);
        EXPECT_EQ(marker, expected);
        EXPECT_EQ(ReadFile(dump.string() + "_bak.dmp"), text);
        ASSERT_EQ(stat((dump.string() + "_bak.dmp").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST_F(CrashTest, ProgramStartedFromTheHandlerRunsThoughForkHandlersWouldBlock) {
    fs::path tests = fs::read_symlink("/proc/self/exe").parent_path();
    fs::path dump = dir_ / "locked.dmp", out = dir_ / "uploader.txt";
    HANDLE h =
        StartProcess(Utf8ToWide((tests / "platform_helper_crash_child").string()),
                     {u"locked-fork", Utf8ToWide(dump.string()),
                      Utf8ToWide((tests / "platform_helper_proc_child").string()), Utf8ToWide(out.string())});
    ASSERT_NE(h, nullptr);
    const DWORD waited = WaitForProcess(h, 30000);
    // A hung child is ended here so that the exit code can be read and the test goes on; the next
    // line reports the hang.
    if (waited != 0) TerminateProcess(h, 1);
    EXPECT_EQ(waited, 0u) << "the crash handler hung";
    DWORD code = 0;
    GetExitCodeProcess(h, &code);
    EXPECT_EQ(code, 128u + SIGSEGV);
    CloseHandle(h);
    EXPECT_EQ(ReadFile(dump).rfind("VESK CRASH DUMP 1\n", 0), 0u);
    // The uploader is started by the crashing child, so this process cannot wait for it and polls
    // instead, for at most 3000 times 10 ms, or 30 seconds.
    for (int i = 0; i < 3000 && ReadFile(out).find("uploader\n") == std::string::npos; ++i) usleep(10000);
    EXPECT_NE(ReadFile(out).find("uploader\n"), std::string::npos);
}

TEST_F(CrashTest, FailedDumpReportsTheErrorAndErrorFileHoldsFourBytes) {
    DWORD err = 0;
    EXPECT_FALSE(WriteCrashDump((dir_ / "missing" / "x.dmp").c_str(), nullptr, &err));
    EXPECT_EQ(err, ERROR_PATH_NOT_FOUND);
    fs::path f = dir_ / "err.dmp";
    ASSERT_TRUE(WriteCrashErrorFile(f.c_str(), 0x01020304));
    // The value is stored lowest byte first. The explicit length makes the comparison cover
    // exactly four bytes.
    EXPECT_EQ(ReadFile(f), std::string("\x04\x03\x02\x01", 4));
    // Starting a program from the handler's side: it runs, nobody waits.
    fs::path out = dir_ / "started.txt";
    std::string helper =
        (fs::read_symlink("/proc/self/exe").parent_path() / "platform_helper_proc_child").string();
    const char* argv[] = {helper.c_str(), "args", out.c_str(), "from crash", nullptr};
    int leaked = open("/dev/null", O_RDONLY);  // not close-on-exec: must still not reach the program
    ASSERT_GE(leaked, 0);
    ASSERT_TRUE(CrashStartProgram(helper.c_str(), argv));
    close(leaked);
    for (int i = 0; i < 500 && ReadFile(out).find("from crash") == std::string::npos; ++i) usleep(10000);
    const std::string text = ReadFile(out);
    // The middle line must still read 0,1,2 although a further descriptor was open here when the
    // program started.
    EXPECT_NE(text.find("\n0,1,2\nfrom crash\n"), std::string::npos) << text;
}

}  // namespace
