/*
 * Checks where temporary files go and who can reach them. The fixture points XDG_RUNTIME_DIR and
 * TMPDIR at folders of its own, and the tests then spoil those folders step by step and look at
 * which path comes back. The runtime folder is preferred, a per-user folder under TMPDIR comes
 * next, and a name with an added suffix is used when that one is taken. The file tests cover the
 * two ways to make a name, by number and by private file, including their errors and use from
 * several threads.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "platform/files/temp.h"
#include "platform/text/text.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own pair of base folders and restores the environment afterwards. The order
// in SetUp matters: the old values are saved first, and the root is computed while TMPDIR still
// has its outside value.
class TempTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
            const char* old = ::getenv(v);
            // nullopt records that the variable was not set, which differs from set but empty;
            // TearDown unsets it in the first case.
            saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
        }
        // The process id and the test name keep parallel runs out of each other's folders.
        root_ = fs::temp_directory_path() / ("vesk_temp_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "run");
        // create_directories follows the umask, which often leaves a folder readable by others.
        // The runtime folder is accepted only when it is private, so the mode is set outright.
        fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(root_ / "tmp");
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::error_code ec;
        // The overload with an error code does not throw, so a failed cleanup cannot turn into a
        // test failure.
        fs::remove_all(root_, ec);
    }
    static std::string TempPath() {
        WCHAR buf[MAX_PATH];
        const DWORD n = GetTempPathW(MAX_PATH, buf);
        // The returned length leaves out the NUL. Failure, reported as 0, becomes an empty string.
        return n == 0 ? std::string() : WideToUtf8(WString(buf, n));
    }
    static void ExpectPrivateFolder(const std::string& path) {
        struct stat st {};
        // lstat looks at the name itself, so a link to a proper folder fails the directory check
        // below.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
        EXPECT_EQ(st.st_uid, ::geteuid()) << path;
        // The mask 07777 takes in the set-id and sticky bits too, so the mode has to be exactly
        // 0700.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << path;
    }
    fs::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(TempTest, FolderIsPrivateAndPerUser) {
    EXPECT_EQ(TempPath(), (root_ / "run/vesk-tmp/").string());
    ExpectPrivateFolder((root_ / "run/vesk-tmp").string());

    // Wider bits on a folder of ours are narrowed.
    fs::permissions(root_ / "run/vesk-tmp", fs::perms::all, fs::perm_options::replace);
    EXPECT_EQ(TempPath(), (root_ / "run/vesk-tmp/").string());
    ExpectPrivateFolder((root_ / "run/vesk-tmp").string());

    // A runtime folder open to others is not used: the per-user folder under TMPDIR is.
    const std::string uid = std::to_string(::geteuid());
    fs::permissions(root_ / "run", fs::perms::all, fs::perm_options::replace);
    // The switch shows that the runtime folder is judged again on each call, not just on the
    // first.
    EXPECT_EQ(TempPath(), (root_ / "tmp" / ("vesk-tmp-" + uid)).string() + "/");
    ExpectPrivateFolder((root_ / "tmp" / ("vesk-tmp-" + uid)).string());
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(TempPath(), (root_ / "tmp" / ("vesk-tmp-" + uid)).string() + "/");

    // Size rules: too small gives the size needed with the NUL, and leaves the buffer alone.
    const std::string expect = TempPath();
    WCHAR small[4] = {u'#', u'#', u'#', u'#'};
    // The length is counted in UTF-8 bytes here and in UTF-16 units by the call; the two agree as
    // long as the path is plain ASCII.
    EXPECT_EQ(GetTempPathW(4, small), expect.size() + 1);
    EXPECT_EQ(small[0], u'#');
    std::vector<WCHAR> exact(expect.size() + 1);
    // A buffer with room for exactly the text and its NUL is enough, and success returns the
    // length without the NUL.
    EXPECT_EQ(GetTempPathW(static_cast<DWORD>(exact.size()), exact.data()), expect.size());
}

TEST_F(TempTest, TakenNamesAreNeverUsed) {
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::string uid = std::to_string(::geteuid());
    const fs::path usual = root_ / "tmp" / ("vesk-tmp-" + uid);
    // A link in place of the folder (someone else could point it anywhere): not followed.
    fs::create_directories(root_ / "elsewhere");
    fs::create_symlink(root_ / "elsewhere", usual);
    const std::string first = TempPath();
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, usual.string() + "/");
    // rfind with position 0 can match only at the start, so this is a prefix test: the usual name,
    // a dash, then a suffix.
    EXPECT_EQ(first.rfind(usual.string() + "-", 0), 0u) << first;
    // The final slash is cut off because lstat would follow a link whose name ends in one.
    ExpectPrivateFolder(first.substr(0, first.size() - 1));
    EXPECT_EQ(TempPath(), first);  // kept for the process
    // Proves that nothing was created through the link.
    EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));

    // A file in place of the folder: the same.
    fs::remove(usual);
    std::ofstream(usual.string()) << "x";
    EXPECT_EQ(TempPath(), first);
    // Private files go to the same replacement folder, not to the usual one.
    const WString file = CreatePrivateTempFile(u"p");
    EXPECT_EQ(WideToUtf8(file).rfind(first, 0), 0u);

    // A folder of that name that belongs to someone else: the same, and it is left alone.
    if (::geteuid() == 0) {
        fs::remove(usual);
        fs::create_directory(usual);
        // The mode is already right, so the owner is the only thing wrong with this folder.
        // Changing the owner needs root, hence the condition.
        fs::permissions(usual, fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_EQ(::chown(usual.c_str(), 65534, 65534), 0);
        EXPECT_EQ(TempPath(), first);
        struct stat st {};
        ASSERT_EQ(::stat(usual.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_TRUE(fs::is_empty(usual));
    }
}

TEST_F(TempTest, TempFileNames) {
    const std::string folder = (root_ / "tmp").string();
    const WString wfolder = Utf8ToWide(folder);
    WCHAR out[MAX_PATH];
    // A given number only forms the name: three characters of prefix, upper-case hex.
    EXPECT_EQ(GetTempFileNameW(wfolder.c_str(), u"wpxyz", 0x1ab, out), 0x1abu);
    EXPECT_EQ(WideToUtf8(out), folder + "/wpx1AB.tmp");
    EXPECT_FALSE(fs::exists(folder + "/wpx1AB.tmp"));
    // Only the low 16 bits count, so 0x12345 becomes 2345. A null prefix adds nothing, and the
    // slash already on the folder is not doubled.
    EXPECT_EQ(GetTempFileNameW((wfolder + u"/").c_str(), nullptr, 0x12345, out), 0x2345u);
    EXPECT_EQ(WideToUtf8(out), folder + "/2345.tmp");

    // Number 0: new files with different names, created empty with mode 0600.
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        const UINT n = GetTempFileNameW(wfolder.c_str(), u"wp_", 0, out);
        ASSERT_NE(n, 0u);
        ASSERT_LE(n, 0xFFFFu);
        const std::string name = WideToUtf8(out);
        char hex[8];
        // The check above limits the number to four hex digits, which fit the buffer with their
        // NUL. The name must match the returned number without leading zeros.
        std::snprintf(hex, sizeof hex, "%X", n);
        EXPECT_EQ(name, folder + "/wp_" + hex + ".tmp");
        struct stat st {};
        ASSERT_EQ(::lstat(name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 50u);

    // Errors: missing folder 267, a name over MAX_PATH 206.
    const WString missing = Utf8ToWide(folder + "/none");
    EXPECT_EQ(GetTempFileNameW(missing.c_str(), u"a", 0, out), 0u);
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    // 250 characters are legal for one path part, so it is the total length that fails. The number
    // is not 0, so the limit holds even when no file would be created.
    const WString longFolder = Utf8ToWide(folder + "/" + std::string(250, 'l'));
    EXPECT_EQ(GetTempFileNameW(longFolder.c_str(), u"a", 5, out), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(TempTest, PrivateTempFilesAreUniqueAcrossThreads) {
    // The outer vector has its full size before the threads start, and each thread appends only to
    // its own entry, so no lock is needed.
    std::vector<std::vector<WString>> made(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads are running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) made[t].push_back(CreatePrivateTempFile(u"cap_"));
        });
    }
    for (std::thread& t : threads) t.join();
    std::set<WString> all;
    const std::string folder = TempPath();
    for (const auto& list : made) {
        for (const WString& w : list) {
            ASSERT_FALSE(w.empty());
            const std::string p = WideToUtf8(w);
            EXPECT_EQ(p.rfind(folder + "cap_", 0), 0u) << p;
            // After the folder come the 4 characters of cap_ and then 20 more, whatever the
            // thread.
            EXPECT_EQ(p.size(), folder.size() + 4 + 16 + 4) << p;
            struct stat st {};
            ASSERT_EQ(::lstat(p.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            all.insert(w);
        }
    }
    EXPECT_EQ(all.size(), 200u);
    // A prefix with a path separator could lead out of the private folder, so it is refused and no
    // file name is returned.
    EXPECT_EQ(CreatePrivateTempFile(u"../x"), u"");
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

}  // namespace
