/*
 * Starts a separate program that installs the crash handler and dies on purpose, then checks its
 * exit status and the files it leaves. Crash() passes a mode, a dump path and an uploader path to
 * that program and waits for it; ExpectReported() then compares the dump, its copy and the record
 * the uploader writes beside them. The crash happens in the child, so one test can go through
 * several cases. The dumps go to folders under the fixture's scratch folder, a separate one for
 * each case, so files of one case can't satisfy the checks of another.
 */
#include "foundation/crash/crash_handler.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <openssl/sha.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "tests/support/scratch.h"
#include "platform/modules/modules.h"
#include "platform/process/process.h"
#include "platform/text/text.h"

namespace fs = std::filesystem;

namespace {

// Gives the path back unchanged when it can't be resolved, so a missing file ends as a failed
// comparison.
std::string RealPath(const std::string& p) {
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

std::string Sha1Hex(const std::string& bytes) {
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
    // Each snprintf writes two digits and a NUL, and the next one overwrites that NUL; the last
    // NUL lands at index 40, hence the extra byte.
    char hex[2 * SHA_DIGEST_LENGTH + 1];
    for (int i = 0; i < SHA_DIGEST_LENGTH; ++i) snprintf(hex + 2 * i, 3, "%02x", md[i]);
    return hex;
}

// 0xFFFF can't come out of the 0777 mask, so a missing file never passes for one with the expected
// permissions.
unsigned Mode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0xFFFFu;
}

// The uploader is detached from the crashed process: its record shows up a little later.
bool WaitForFile(const std::string& path) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Splits each line at its first ": ", so a value may hold the same characters again. "argc: 4"
// becomes out["argc"] = "4"; a line without the separator is skipped, and a repeated name keeps
// its last value.
std::map<std::string, std::string> ParseRecord(const std::string& text) {
    std::map<std::string, std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        size_t colon = line.find(": ");
        if (colon != std::string::npos) out[line.substr(0, colon)] = line.substr(colon + 2);
        pos = end + 1;
    }
    return out;
}

class CrashHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        helper_ = (fs::read_symlink("/proc/self/exe").parent_path() / "foundation_crash_child").string();
        // Must be set by whoever runs the tests. The check has to come before the next line, which
        // would build a string from a null pointer.
        const char* bin = getenv("VESK_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        crellet_ = std::string(bin) + "/Crellet.exe";
        ASSERT_TRUE(fs::exists(helper_)) << helper_;
        ASSERT_TRUE(fs::exists(crellet_)) << crellet_;
    }

    // Runs the crashing program; its exit status.
    DWORD Crash(const std::string& mode, const std::string& dump, const std::string& reporter) {
        // The child's own early exits use the small codes 2 to 6, so they can't be taken for a
        // death by signal, which shows as 128 plus the signal number.
        HANDLE h =
            StartProcess(Utf8ToWide(helper_), {Utf8ToWide(mode), Utf8ToWide(dump), Utf8ToWide(reporter)});
        EXPECT_NE(h, nullptr);
        if (!h) return 0;
        EXPECT_EQ(WaitForProcess(h, 60000), 0u);
        DWORD code = 0;
        GetExitCodeProcess(h, &code);
        CloseHandle(h);
        return code;
    }

    std::string Folder(const std::string& name) {
        fs::create_directories(scratch_.Native(name));
        return scratch_.Native(name);
    }

    // Both dump files are private and alike, and the uploader recorded what it was given.
    void ExpectReported(const std::string& dump) {
        // ReadFile takes a path relative to the scratch root, while the child was given the
        // absolute one.
        std::string text = scratch_.ReadFile(fs::relative(dump, scratch_.Root()).string());
        EXPECT_EQ(text.rfind("VESK CRASH DUMP 1\n", 0), 0u);
        EXPECT_EQ(Mode(dump), 0600u);
        EXPECT_EQ(Mode(dump + "_bak.dmp"), 0600u);
        std::ifstream bak(dump + "_bak.dmp", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(bak), {}), text);

        // Stops only this method, not the calling test; without a record the comparisons below
        // would all fail for the same reason.
        ASSERT_TRUE(WaitForFile(dump + ".report")) << dump;
        std::ifstream in(dump + ".report", std::ios::binary);
        auto record = ParseRecord(std::string(std::istreambuf_iterator<char>(in), {}));
        EXPECT_EQ(record["argc"], "4");
        EXPECT_EQ(record["arg0"], RealPath(crellet_));
        EXPECT_EQ(record["arg1"], dump);
        EXPECT_EQ(record["arg2"], RealPath(helper_));
        EXPECT_EQ(record["arg3"], "1");
        EXPECT_EQ(record["dump_size"], std::to_string(text.size()));
        EXPECT_EQ(record["dump_sha1"], Sha1Hex(text));
        // The child opens its own program file just before it crashes, without close-on-exec, so a
        // descriptor 3 would show here if the handler passed it on.
        EXPECT_EQ(record["descriptors"], "0 1 2");  // nothing of the crashed client
        EXPECT_EQ(Mode(dump + ".report"), 0600u);
    }

    ScratchFolder scratch_;
    std::string helper_, crellet_;
};

TEST_F(CrashHandlerTest, CrashLeavesPrivateDumpAndCopyAndStartsTheUploader) {
    struct Case {
        const char* mode;
        int signal;
    };
    const Case cases[] = {{"segv", SIGSEGV},
                          {"abort", SIGABRT},
                          {"terminate", SIGABRT},
                          {"invalid", SIGILL},
                          {"threads", SIGSEGV}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::string dump = Folder(c.mode) + "/VeskCloudEnterpriseBox.dmp";
        // On Linux this expects 139 for SIGSEGV, 134 for SIGABRT and 132 for SIGILL.
        EXPECT_EQ(Crash(c.mode, dump, crellet_), 128u + c.signal);
        ExpectReported(dump);
        EXPECT_FALSE(fs::exists(dump + ".other"));  // a second installation changed nothing
    }
}

TEST_F(CrashHandlerTest, DefaultDumpGoesToTheDataFolder) {
    std::string data = scratch_.Native("home/.local/share/VeskCloudEnterpriseBox");
    // The folder must not exist yet, so that a dump found there proves the crashing program made
    // the folder too.
    ASSERT_FALSE(fs::exists(data));
    EXPECT_EQ(Crash("defaults", "-", crellet_), 128u + SIGSEGV);
    ExpectReported(data + "/VeskCloudEnterpriseBox.dmp");

    EXPECT_EQ(GetDefaultCrashReporterPath(), ProgramFolder() + u"/Crellet.exe");
}

TEST_F(CrashHandlerTest, NoUploaderWhenTurnedOffMissingOrUnsafe) {
    // An uploader in a folder anybody may write to is never started.
    std::string loose = Folder("loose");
    // create_directories is subject to the umask; chmod isn't, so the folder really gets write
    // permission for everybody.
    chmod(loose.c_str(), 0777);
    fs::copy_file(crellet_, loose + "/Crellet.exe");

    struct Case {
        const char* name;
        const char* mode;
        std::string reporter;
        // Whether the "_bak.dmp" copy is expected: it is made when an uploader path was given,
        // even if that uploader is then refused, but not when uploading is off or no path was
        // given.
        bool copy;
    };
    const Case cases[] = {
        {"disabled", "disabled", crellet_, false},
        {"no reporter", "segv", "-", false},
        {"unsafe reporter", "segv", loose + "/Crellet.exe", true},
    };
    std::vector<std::string> dumps;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two cases share the mode "segv"; the suffix keeps them apart as quiet-segv and
        // quiet-segv-copy.
        std::string dump = Folder(std::string("quiet-") + c.mode + (c.copy ? "-copy" : "")) + "/x.dmp";
        EXPECT_EQ(Crash(c.mode, dump, c.reporter), 128u + SIGSEGV);
        EXPECT_EQ(Mode(dump), 0600u);
        EXPECT_EQ(fs::exists(dump + "_bak.dmp"), c.copy);
        dumps.push_back(dump);
    }
    // A reported crash afterwards shows that an uploader would have been done by now.
    std::string control = Folder("control") + "/x.dmp";
    Crash("segv", control, crellet_);
    ExpectReported(control);
    for (const std::string& d : dumps) EXPECT_FALSE(fs::exists(d + ".report")) << d;
}

// The child caps file size at 64 bytes and ignores SIGXFSZ, so the dump's write fails instead of
// killing it. The four bytes of an error code still fit under that cap.
TEST_F(CrashHandlerTest, UnfinishedDumpLeavesTheErrorCodeOnly) {
    std::string dump = Folder("full") + "/x.dmp";
    EXPECT_EQ(Crash("fsize", dump, crellet_), 128u + SIGSEGV);
    std::string bytes = scratch_.ReadFile("full/x.dmp");
    ASSERT_EQ(bytes.size(), 4u);
    // Puts the code together from little-endian bytes. The top byte is widened to unsigned first,
    // as shifting it by 24 as an int could reach the sign bit.
    DWORD code = static_cast<uint8_t>(bytes[0]) | static_cast<uint8_t>(bytes[1]) << 8 |
                 static_cast<uint8_t>(bytes[2]) << 16 |
                 static_cast<uint32_t>(static_cast<uint8_t>(bytes[3])) << 24;
    EXPECT_EQ(code, ERROR_CANTWRITE);
    EXPECT_EQ(Mode(dump), 0600u);
    EXPECT_FALSE(fs::exists(dump + "_bak.dmp"));
}

}  // namespace
