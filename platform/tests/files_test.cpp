/*
 * Exercises Windows-style file functions on a real POSIX file system and checks both sides: the
 * return value with its last error, and the bytes, permissions and names on disk. Each fixture
 * test works in a fresh folder, and teardown resets the two testing switches so that one test's
 * setting does not reach the next. Share modes are tried within the process and against helper
 * processes that hold a file open. The attribute test runs twice, with extended attributes and
 * without. Permission checks that root would pass run in a child that has given up root.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "platform/text/text.h"
#include "tests/support/files.h"

// Handed to posix_spawn so that the helper process inherits the test's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

WString W(const fs::path& p) {
    return Utf8ToWide(p.string());
}

// Joins the two halves into one count of 100-ns ticks since 1601, so that times can be compared
// and added to. High 1 and low 2 give 4294967298.
uint64_t U64(const FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
// The inverse of U64: the low 32 bits go to one half, the rest to the other.
FILETIME FT(uint64_t v) {
    return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}

class FilesTest : public ::testing::Test {
protected:
    // The process id and test name keep parallel runs and tests apart, and leftovers of an earlier
    // run with the same id are cleared first. A parameterised test's name contains a slash, so its
    // folder is nested; that is why create_directories is needed.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vesk_files_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // Runs also when an ASSERT ended the test early, so the switches are reset here and not only
    // in the test bodies. The error_code overloads keep a failed cleanup from throwing.
    void TearDown() override {
        SetExtendedAttributesDisabledForTesting(false);
        SetFileLocksDisabledForTesting(false);
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

// A helper process that holds a file open through the layer until we close its stdin.
class Holder {
public:
    // Starts the helper with the file, access, share mode and disposition as text, then blocks
    // until it has answered with one line. The helper's open attempt is therefore over, well or
    // badly, when the constructor returns, and a test can go straight on to its own open.
    Holder(const fs::path& file, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING) {
        char self[4096];
        // readlink adds no terminator, so one byte is kept free for it; on failure the string
        // becomes empty.
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = 0;
        const std::string helper = (fs::path(self).parent_path() / "platform_helper_files_share").string();
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The child gets one end of each pipe as stdin and stdout and closes the parent's ends. If
        // it kept in[1], its own stdin would never reach end of file and Stop would wait for ever.
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        char accessText[16], shareText[16], dispText[16];
        // Access and share travel as hex and the disposition as decimal: GENERIC_READ becomes
        // "80000000", OPEN_EXISTING becomes "3".
        std::snprintf(accessText, sizeof accessText, "%x", access);
        std::snprintf(shareText, sizeof shareText, "%x", share);
        std::snprintf(dispText, sizeof dispText, "%u", disposition);
        const std::string path = file.string();
        char* argv[] = {const_cast<char*>(helper.c_str()),
                        const_cast<char*>(path.c_str()),
                        accessText,
                        shareText,
                        dispText,
                        nullptr};
        EXPECT_EQ(posix_spawn(&pid_, helper.c_str(), &fa, nullptr, argv, environ), 0) << helper;
        // The parent drops its copies of the child's ends next. While it held out[1], the read
        // loop below would not see end of file if the helper died without answering.
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') reply_ += c;
        ::close(out[0]);
    }
    ~Holder() { Stop(); }
    // Closing the pipe ends the helper's stdin, which tells it to finish. Waiting for its exit
    // means that the file is no longer held when this returns. A second call, such as the
    // destructor's after an explicit Stop, finds -1 and does nothing.
    void Stop() {
        if (toChild_ >= 0) {
            ::close(toChild_);
            toChild_ = -1;
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    // "ok" when the helper could open the file, else "err" and the error number; a sharing
    // violation gives "err 32".
    const std::string& reply() const { return reply_; }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    std::string reply_;
};

}  // namespace

TEST_F(FilesTest, DispositionsAndTheirErrorCodes) {
    // Success does not always mean a last error of zero: CREATE_ALWAYS and OPEN_ALWAYS report
    // ERROR_ALREADY_EXISTS when the file was there. CREATE_NEW fails with a different code,
    // ERROR_FILE_EXISTS.
    const struct {
        DWORD disposition;
        bool exists;
        bool ok;
        DWORD error;          // last error after the call
        const char* content;  // file content afterwards (nullptr: no file)
    } cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
    };
    int i = 0;
    for (const auto& c : cases) {
        // A file per row keeps the rows independent. The first row leaves f0 behind, which the
        // error table below uses as an existing file.
        const fs::path file = dir_ / ("f" + std::to_string(i++));
        if (c.exists) WriteFileBytes(file, "old");
        HANDLE h = CreateFileW(W(file).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        // Read at once, before CloseHandle or other calls can change the last error.
        const DWORD err = GetLastError();
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.ok)
            << "disposition " << c.disposition << " exists " << c.exists;
        EXPECT_EQ(err, c.error) << "disposition " << c.disposition << " exists " << c.exists;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        // An empty string stands for an existing file without content, which is not the same as no
        // file.
        if (c.content) {
            EXPECT_EQ(ReadFileBytes(file), c.content) << "disposition " << c.disposition;
        } else {
            EXPECT_FALSE(fs::exists(file));
        }
    }

    // Failures that do not depend on the disposition.
    fs::create_directories(dir_ / "sub");
    WriteFileBytes(dir_ / "ro", "x");
    fs::permissions(dir_ / "ro", fs::perms::owner_read);
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);  // opening it must not wait for a writer
    // Some rows depend on a detail. Truncating needs write access, so asking for read alone is a
    // bad parameter, and so is disposition 0. The name of 256 letters is one past the 255 that a
    // path component may have. The lone surrogate D800 has no UTF-8 form, so it cannot become a
    // name on disk.
    const struct {
        WString path;
        DWORD access, disposition, flags, error;
    } errors[] = {
        {W(dir_ / "nofolder" / "f"), GENERIC_READ, OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
        {W(dir_ / "nofolder" / "f"), GENERIC_WRITE, CREATE_NEW, 0, ERROR_PATH_NOT_FOUND},
        {W(dir_ / "sub"), GENERIC_READ, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
        {W(dir_ / "ro"), GENERIC_WRITE, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
        {W(dir_ / "ro"), GENERIC_READ, TRUNCATE_EXISTING, 0, ERROR_INVALID_PARAMETER},
        {W(dir_ / "f0"), GENERIC_READ, 0, 0, ERROR_INVALID_PARAMETER},
        {W(dir_ / std::string(256, 'n')), GENERIC_WRITE, CREATE_NEW, 0, ERROR_FILENAME_EXCED_RANGE},
        {W(dir_) + u"/bad\xD800name", GENERIC_WRITE, CREATE_NEW, 0, ERROR_INVALID_NAME},
        {W(dir_ / "fifo"), GENERIC_READ, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
        {W(dir_ / "fifo"), GENERIC_WRITE, OPEN_ALWAYS, 0, ERROR_ACCESS_DENIED},
    };
    for (const auto& e : errors) {
        HANDLE h = CreateFileW(e.path.c_str(), e.access, 0, nullptr, e.disposition, e.flags, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << WideToUtf8(e.path);
        EXPECT_EQ(GetLastError(), e.error) << WideToUtf8(e.path);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    // A folder opens with backup semantics; the long-path prefix is accepted and dropped.
    HANDLE d = CreateFileW((u"\\\\?\\" + W(dir_ / "sub")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // The same folder was refused with ERROR_ACCESS_DENIED in the table above; the backup flag
    // makes the difference.
    ASSERT_NE(d, INVALID_HANDLE_VALUE);
    CloseHandle(d);
}

TEST_F(FilesTest, ReadWriteSeekSizeTruncate) {
    const WString path = W(dir_ / "data.bin");
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
    EXPECT_EQ(n, 11u);
    LARGE_INTEGER pos{}, np{};
    // Offset 6 skips "hello ", so the read below gets the remaining 5 of the 11 bytes though the
    // buffer has room for 32.
    pos.QuadPart = 6;
    ASSERT_TRUE(SetFilePointerEx(h, pos, &np, FILE_BEGIN));
    EXPECT_EQ(np.QuadPart, 6);
    char buf[32] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "world");
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // at the end: success, nothing read
    EXPECT_EQ(n, 0u);
    // Six back from the end of 11 bytes is offset 5. SetEndOfFile cuts at the current position,
    // which leaves "hello".
    pos.QuadPart = -6;
    ASSERT_TRUE(SetFilePointerEx(h, pos, &np, FILE_END));
    ASSERT_TRUE(SetEndOfFile(h));
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 5);
    // The position is 5, so moving back 100 would end at -95 and must be refused.
    pos.QuadPart = -100;
    EXPECT_FALSE(SetFilePointerEx(h, pos, &np, FILE_CURRENT));
    EXPECT_EQ(GetLastError(), 131u);  // negative seek
    // Only the return values can be checked here; the content is compared once the handle is
    // closed.
    EXPECT_TRUE(StartFileWriteBack(h, 0, 5));
    EXPECT_TRUE(StartFileWriteBack(h, 0, 0));  // to the end
    EXPECT_TRUE(FlushFileBuffers(h));
    CloseHandle(h);
    EXPECT_EQ(ReadFileBytes(dir_ / "data.bin"), "hello");
    EXPECT_FALSE(StartFileWriteBack(INVALID_HANDLE_VALUE, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    HANDLE ro = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(ro, INVALID_HANDLE_VALUE);
    // A handle permits just the access it was opened with. The file itself is writable, so the
    // refusal comes from the handle; the write-only handle below is the mirror case.
    EXPECT_FALSE(WriteFile(ro, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(ro);
    HANDLE wo = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(wo, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(ReadFile(wo, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(wo);
}

// Covers the share rules between two handles of one process, then what a refused open, a delete
// and a move do to a file that is held open.
TEST_F(FilesTest, ShareModesInProcess) {
    const fs::path file = dir_ / "shared.txt";
    WriteFileBytes(file, "keep");
    const WString path = W(file);
    // The check goes both ways: the second open succeeds only if the first handle shares the
    // second's access and the second shares the first's. In the fourth row the writer allows
    // readers, but the reader shares only reading and so does not tolerate the writer: it is
    // refused.
    const struct {
        DWORD access1, share1, access2, share2;
        bool secondOk;
    } cases[] = {
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
        {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},
        {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
         true},  // the log file and a reader
        {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ,
         false},  // reader must tolerate the writer
        {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
        {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_READ, true},
        {FILE_READ_ATTRIBUTES, 0, GENERIC_READ, FILE_SHARE_READ, true},  // no data access: no conflict
        {GENERIC_READ, FILE_SHARE_READ, DELETE, FILE_SHARE_READ, false},
    };
    // The same inside the process on a file system without byte-range locks.
    for (const bool noLocks : {false, true}) {
        SetFileLocksDisabledForTesting(noLocks);
        for (const auto& c : cases) {
            // The first open must succeed in each row, which requires that both handles of the row
            // before are closed and forgotten.
            HANDLE a = CreateFileW(path.c_str(), c.access1, c.share1, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(a, INVALID_HANDLE_VALUE) << noLocks;
            HANDLE b = CreateFileW(path.c_str(), c.access2, c.share2, nullptr, OPEN_EXISTING, 0, nullptr);
            EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.secondOk)
                << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2 << " "
                << noLocks;
            if (b == INVALID_HANDLE_VALUE) {
                EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
            } else {
                CloseHandle(b);
            }
            CloseHandle(a);
        }
    }
    // The rest of the test runs with the normal locks again.
    SetFileLocksDisabledForTesting(false);
    // A denied CREATE_ALWAYS must not have truncated the file first.
    HANDLE a = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadFileBytes(file), "keep");
    // Delete and move of a file held without FILE_SHARE_DELETE are refused; with it they work.
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // The target does not exist, so the open handle is the only reason for the refusal.
    EXPECT_FALSE(MoveFileExW(path.c_str(), W(dir_ / "moved").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(a);
    // The handle stays open during the move, which shows that FILE_SHARE_DELETE is what permits
    // it.
    a = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    0, nullptr);
    EXPECT_TRUE(MoveFileExW(path.c_str(), W(dir_ / "moved").c_str(), 0));
    CloseHandle(a);
    // After every handle is closed nothing is left in the table.
    HANDLE x = CreateFileW(W(dir_ / "moved").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    // Share mode 0 tolerates no other handle, so this open works only if the closed handles'
    // entries are gone, also for a file that was renamed while open.
    EXPECT_NE(x, INVALID_HANDLE_VALUE);
    CloseHandle(x);
}

// The handle shares reading but not deletion. If a flush still running kept the share entry alive,
// the move after the close would fail with a sharing violation.
TEST_F(FilesTest, BackgroundFlushHoldsNoShareLocksPastTheClose) {
    const WString path = W(dir_ / "part.tmp");
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const std::string chunk(1 << 20, 'z');
    // A flush is requested after each 1 MiB write without waiting for it, so some can still be
    // under way at the close.
    for (int i = 0; i < 8; ++i) {
        DWORD n = 0;
        ASSERT_TRUE(WriteFile(h, chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr));
        EXPECT_TRUE(StartFileFlush(h));
    }
    CloseHandle(h);
    // The flush may still run: the closed handle's share mode must not outlive it.
    EXPECT_TRUE(MoveFileExW(path.c_str(), W(dir_ / "done.bin").c_str(), MOVEFILE_REPLACE_EXISTING))
        << GetLastError();
    // The size, 8388608 bytes, shows that the early close and the move lost none of the eight
    // chunks.
    EXPECT_EQ(ReadFileBytes(dir_ / "done.bin").size(), 8u << 20);
    EXPECT_FALSE(StartFileFlush(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FilesTest, ShareModesAcrossProcesses) {
    const fs::path file = dir_ / "other.txt";
    WriteFileBytes(file, "data");
    const WString path = W(file);
    {
        // Share mode 0 in the helper shuts out other opens. The constructor has waited for the
        // answer, so the file is held from here on.
        Holder other(file, GENERIC_READ, 0);
        ASSERT_EQ(other.reply(), "ok");
        EXPECT_EQ(
            CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_FALSE(DeleteFileW(path.c_str()));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        // Stop returns only after the helper has exited, so the open below does not race with its
        // release of the file.
        other.Stop();
        HANDLE h =
            CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }
    // We write while sharing read: another process may read along but not write.
    HANDLE w = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    // Each Holder here is a temporary that lives until the end of its statement. Its helper has
    // exited before the next line starts another, so the three do not disturb one another and only
    // w can cause a conflict.
    EXPECT_EQ(Holder(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE).reply(), "err 32");
    EXPECT_EQ(Holder(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE).reply(), "ok");
    // Reading is allowed by w, but this helper does not share writing and so does not tolerate w
    // itself.
    EXPECT_EQ(Holder(file, GENERIC_READ, FILE_SHARE_READ).reply(), "err 32");
    CloseHandle(w);
    // With w closed the file is free again, and even an exclusive open succeeds.
    EXPECT_EQ(Holder(file, GENERIC_WRITE, 0).reply(), "ok");
}

// The parameter is passed to the switch that turns extended attributes off, so true tests the
// store used in their place. Both must give the same results.
class AttributeStores : public FilesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AttributeStores, AttributesAndCreationTimeRoundTrip) {
    SetExtendedAttributesDisabledForTesting(GetParam());
    const fs::path file = dir_ / "f.txt";
    const fs::path folder = dir_ / "folder";
    WriteFileBytes(file, "x");
    fs::create_directories(folder);
    // A file with no bits set reports FILE_ATTRIBUTE_NORMAL rather than zero; a folder reports its
    // directory bit instead.
    EXPECT_EQ(GetFileAttributesW(W(file).c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesW(W(folder).c_str()), FILE_ATTRIBUTE_DIRECTORY);
    // Rows run in order on the same two paths, so they also show that a new value replaces the old
    // one: after 0x23 only the archive bit is left. 0x23 is read-only, hidden and archive (1 + 2 +
    // 0x20). The temporary bit is not kept. Folders add 0x10 by themselves, so hidden and system
    // (2 + 4) read back as 0x16.
    const struct {
        const fs::path* path;
        DWORD set, expect;
    } cases[] = {
        {&file, FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY},
        {&file, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
        {&file, 0x23, 0x23},
        {&file, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY, FILE_ATTRIBUTE_ARCHIVE},
        {&file, FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
        {&folder, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, 0x16},
        {&folder, FILE_ATTRIBUTE_READONLY, 0x11},
        {&folder, 0, FILE_ATTRIBUTE_DIRECTORY},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(SetFileAttributesW(W(*c.path).c_str(), c.set)) << std::hex << c.set;
        EXPECT_EQ(GetFileAttributesW(W(*c.path).c_str()), c.expect) << std::hex << c.set;
    }
    // Read-only comes from the permission bits for files; a read-only folder stays usable.
    ASSERT_TRUE(SetFileAttributesW(W(file).c_str(), FILE_ATTRIBUTE_READONLY));
    // A write-protected file loses its owner write bit, while the folder below keeps it; without
    // that bit an ordinary user could no longer create or remove entries in the folder.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::none);
    ASSERT_TRUE(SetFileAttributesW(W(folder).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_NE(fs::status(folder).permissions() & fs::perms::owner_write, fs::perms::none);
    // The file has to be writable again because it is opened with GENERIC_WRITE further down.
    ASSERT_TRUE(SetFileAttributesW(W(file).c_str(), FILE_ATTRIBUTE_NORMAL));

    // Symbolic links are reparse points, never followed.
    fs::create_directory_symlink(folder, dir_ / "dirlink");
    fs::create_symlink(file, dir_ / "filelink");
    EXPECT_EQ(GetFileAttributesW(W(dir_ / "dirlink").c_str()),
              FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(W(dir_ / "filelink").c_str()), FILE_ATTRIBUTE_REPARSE_POINT);
    // A listing says the same, also of a link whose target is gone.
    fs::create_symlink(dir_ / "nowhere", dir_ / "deadlink");
    // 0x400 is the reparse-point bit and 0x10 the directory bit, so a link to a folder gives
    // 0x410. A dead link has no target that could be a folder and gives 0x400 alone.
    for (const auto& [name, expect] :
         {std::pair<const char*, DWORD>{"dirlink", 0x410}, {"filelink", 0x400}, {"deadlink", 0x400}}) {
        WIN32_FIND_DATAW found{};
        HANDLE listing = FindFirstFileW(W(dir_ / name).c_str(), &found);
        ASSERT_NE(listing, INVALID_HANDLE_VALUE) << name;
        EXPECT_EQ(found.dwFileAttributes, expect) << name;
        EXPECT_EQ(found.dwReserved0, IO_REPARSE_TAG_SYMLINK) << name;
        FindClose(listing);
    }
    EXPECT_EQ(GetFileAttributesW(W(dir_ / "missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // Creation time: set with the write time through a handle, read back by path and handle.
    const uint64_t created = 133500000000000000ULL + 1234567;  // 2024, with 100-ns digits
    // The odd ticks added to both times, here 0.7654321 s, make the round trip fail if a store
    // rounds to microseconds.
    const uint64_t written = 133600000000000000ULL + 7654321;
    HANDLE h =
        CreateFileW(W(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const FILETIME c = FT(created), w = FT(written);
    // The access time is passed as null, and only the creation and write times are compared
    // afterwards.
    ASSERT_TRUE(SetFileTime(h, &c, nullptr, &w));
    const FILETIME zero{0, 0};
    ASSERT_TRUE(SetFileTime(h, &zero, nullptr, nullptr));  // zero: unchanged
    FILETIME gc{}, ga{}, gw{};
    ASSERT_TRUE(GetFileTime(h, &gc, &ga, &gw));
    EXPECT_EQ(U64(gc), created);
    EXPECT_EQ(U64(gw), written);
    CloseHandle(h);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(W(file).c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(U64(data.ftCreationTime), created);
    EXPECT_EQ(U64(data.ftLastWriteTime), written);
    EXPECT_EQ(data.nFileSizeLow, 1u);
    // By path, for a folder.
    ASSERT_TRUE(SetFileTimesW(W(folder).c_str(), &c, nullptr, &w));
    ASSERT_TRUE(GetFileAttributesExW(W(folder).c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(U64(data.ftCreationTime), created);
    EXPECT_EQ(U64(data.ftLastWriteTime), written);
    // A folder reports size 0 here, whatever size the file system gives the directory itself.
    EXPECT_EQ(data.nFileSizeLow, 0u);
    // A listing reads the same stored attributes and times, from the open folder.
    ASSERT_TRUE(SetFileAttributesW(W(file).c_str(), FILE_ATTRIBUTE_HIDDEN));
    // The folder still has the read-only attribute set earlier, hence 0x11. The file has just been
    // made hidden, and that change must not have lost its stored creation time.
    for (const fs::path* p : {&file, &folder}) {
        WIN32_FIND_DATAW found{};
        HANDLE listing = FindFirstFileW(W(*p).c_str(), &found);
        ASSERT_NE(listing, INVALID_HANDLE_VALUE) << *p;
        EXPECT_EQ(found.dwFileAttributes, p == &file ? FILE_ATTRIBUTE_HIDDEN : 0x11u) << *p;
        EXPECT_EQ(U64(found.ftCreationTime), created) << *p;
        EXPECT_EQ(U64(found.ftLastWriteTime), written) << *p;
        FindClose(listing);
    }
    ASSERT_TRUE(SetFileAttributesW(W(file).c_str(), FILE_ATTRIBUTE_NORMAL));
    {
        // The creation time alone still comes with the listing once the bits are cleared.
        WIN32_FIND_DATAW found{};
        HANDLE listing = FindFirstFileW(W(file).c_str(), &found);
        ASSERT_NE(listing, INVALID_HANDLE_VALUE);
        EXPECT_EQ(found.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(U64(found.ftCreationTime), created);
        FindClose(listing);
    }
    // A file never given a creation time reports a plausible one (birth or write time).
    WriteFileBytes(dir_ / "fresh", "y");
    ASSERT_TRUE(GetFileAttributesExW(W(dir_ / "fresh").c_str(), GetFileExInfoStandard, &data));
    // The lower bound lies in June 2022. The upper one allows the creation time to be up to
    // 10000000 ticks, one second, after the write time.
    EXPECT_GT(U64(data.ftCreationTime), 133000000000000000ULL);
    EXPECT_LE(U64(data.ftCreationTime), U64(data.ftLastWriteTime) + 10000000ULL);
}

INSTANTIATE_TEST_SUITE_P(XattrAndFallback, AttributeStores, ::testing::Values(false, true),
                         [](const auto& info) {
                             // Gives the two runs readable names in the test output.
                             return info.param ? std::string("Fallback") : std::string("Xattr");
                         });

// Runs fn as an ordinary user: in this process when we are one, else in a child that has
// given up root (root would be let past the permission checks that matter here). fn returns
// 0 or the number of the first check that failed.
int AsOrdinaryUser(const fs::path& dir, int (*fn)(const fs::path&)) {
    if (::geteuid() != 0) return fn(dir);
    const uid_t nobody = 65534;
    // The folder is handed to the user the child will become, so that the child can create files
    // in it.
    if (::chown(dir.c_str(), nobody, nobody) != 0) return -1;
    const pid_t pid = ::fork();
    // The group is changed first, because after setuid the process no longer has the right to do
    // so. The child leaves through _exit, so it does not run the test program's own exit work a
    // second time. Code 100 means that root could not be given up.
    if (pid == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(100);
        ::_exit(fn(dir));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 200 stands for a child that did not exit normally. The checks use 1 to 12, so a result tells
    // a failed check from a failed setup.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// Returns a number instead of using the test macros, because a failure recorded in a forked child
// would not reach the parent's test result.
int ChangeReadOnlyFile(const fs::path& dir) {
    const fs::path file = dir / "ro.txt";
    HANDLE h = CreateFileW(W(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(h);
    if (!SetFileAttributesW(W(file).c_str(), FILE_ATTRIBUTE_READONLY)) return 2;
    // The file has no write permission by now. On Linux an ordinary user needs that permission to
    // write a user extended attribute, so this call is the one that a plain attribute write would
    // fail.
    if (!SetFileAttributesW(W(file).c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)) return 3;
    if (GetFileAttributesW(W(file).c_str()) != (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)) return 4;
    const FILETIME c = FT(133500000000000000ULL), w = FT(133600000000000000ULL);
    if (!SetFileTimesW(W(file).c_str(), &c, nullptr, &w)) return 5;
    // Asks for attribute access only. Opening for data writing would be refused on this file, as
    // the disposition test shows.
    h = CreateFileW(W(file).c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 6;
    // One tick later than c, so the check below proves that the change through the handle arrived,
    // and at full resolution.
    const FILETIME c2 = FT(133500000000000001ULL);
    const bool set = SetFileTime(h, &c2, nullptr, nullptr);
    CloseHandle(h);
    if (!set) return 7;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(W(file).c_str(), GetFileExInfoStandard, &data)) return 8;
    // The write time must still be w: the call through the handle passed null for it.
    if (U64(data.ftCreationTime) != U64(c2) || U64(data.ftLastWriteTime) != U64(w)) return 9;
    struct stat st {};
    // 0222 covers the write bits of owner, group and others, so none may have been left on after
    // the changes above.
    if (::stat(file.c_str(), &st) != 0 || (st.st_mode & 0222) != 0) return 10;  // still read-only
    if (!SetFileAttributesW(W(file).c_str(), FILE_ATTRIBUTE_NORMAL)) return 11;
    if (GetFileAttributesW(W(file).c_str()) != FILE_ATTRIBUTE_NORMAL) return 12;
    return 0;
}

TEST_F(FilesTest, ReadOnlyFilesKeepAttributesAndTimesChangeable) {
    const fs::path sub = dir_ / "user";
    fs::create_directories(sub);
    // A result other than 0 is the number of the check that failed in ChangeReadOnlyFile, or one
    // of the setup codes.
    EXPECT_EQ(AsOrdinaryUser(sub, ChangeReadOnlyFile), 0);
}

TEST_F(FilesTest, ListingPatternsTreatWildcardsInNamesLiterally) {
    for (const char* n : {"a.txt", "B.txt", "a*b.txt", "a?c.txt", "abc.doc", "noext"})
        WriteFileBytes(dir_ / n, "1");
    fs::create_directories(dir_ / "sub");
    // Returns the names in the order delivered, or a single "error N" entry when the search cannot
    // start, so that both outcomes compare as a plain list.
    auto list = [&](const WString& mask) {
        std::vector<std::string> names;
        WIN32_FIND_DATAW d{};
        HANDLE h = FindFirstFileW((W(dir_) + u"/" + mask).c_str(), &d);
        if (h == INVALID_HANDLE_VALUE)
            return std::vector<std::string>{"error " + std::to_string(GetLastError())};
        // FindFirstFileW has already delivered the first entry, so it is stored before the first
        // call for the next one.
        do names.push_back(WideToUtf8(d.cFileName));
        while (FindNextFileW(h, &d));
        // The loop ends on any failure; this makes sure that it was the regular end of the
        // listing.
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        FindClose(h);
        return names;
    };
    using V = std::vector<std::string>;
    // "*.*" also matches names without a dot, such as noext and sub. The order goes by character
    // value: "B" comes before "a", and after the "a" come '*', '.', '?' and then 'b'.
    EXPECT_EQ(list(u"*.*"),
              (V{".", "..", "B.txt", "a*b.txt", "a.txt", "a?c.txt", "abc.doc", "noext", "sub"}));
    EXPECT_EQ(list(u"a*"), (V{"a*b.txt", "a.txt", "a?c.txt", "abc.doc"}));
    // Read as the literal prefix "a*b" followed by anything, so abc.doc does not match.
    EXPECT_EQ(list(u"a*b*"), (V{"a*b.txt"}));  // only the last '*' is a wildcard
    EXPECT_EQ(list(u"a?*"), (V{"a?c.txt"}));   // '?' is literal
    EXPECT_EQ(list(u"b*"), (V{"B.txt"}));      // case of A-Z ignored
    EXPECT_EQ(list(u"*.DOC"), (V{"abc.doc"}));
    EXPECT_EQ(list(u"A.TXT"), (V{"a.txt"}));
    // 2 is ERROR_FILE_NOT_FOUND: the folder exists but nothing matches. A missing folder gives
    // ERROR_PATH_NOT_FOUND, as checked next.
    EXPECT_EQ(list(u"zz*"), (V{"error 2"}));
    WIN32_FIND_DATAW d{};
    ASSERT_EQ(FindFirstFileW((W(dir_) + u"/nofolder/*.*").c_str(), &d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    HANDLE h = FindFirstFileW((W(dir_) + u"/sub*").c_str(), &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(d.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    FindClose(h);
    // A name that is not UTF-8 on disk is flagged, not passed off as a normal name.
    WriteFileBytes(dir_ / std::string("bad\xff.txt"), "1");
    h = FindFirstFileW((W(dir_) + u"/bad*").c_str(), &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(d.dwReserved1 & kFindNameNotUtf8, kFindNameNotUtf8);
    // The odd name is delivered with its flag set and does not count as a skipped entry.
    EXPECT_EQ(FindSkippedEntries(h), 0u);
    FindClose(h);
}

// Names are ordered by their UTF-16 form, which differs from the order of their bytes past
// U+FFFF; an entry removed after the folder was read but before its turn is left out.
TEST_F(FilesTest, ListingOrdersByUtf16AndLeavesOutEntriesGoneMeanwhile) {
    // The tilde is U+FF5E and the face U+1F600. In UTF-8 the tilde's first byte EF sorts before
    // F0, but in UTF-16 the face starts with the surrogate D83D, which sorts before FF5E. The two
    // orders therefore disagree on this pair.
    const std::string fullwidthTilde = "\xef\xbd\x9e", grinning = "\xf0\x9f\x98\x80";
    for (const std::string& n : {fullwidthTilde, grinning, std::string("z"), std::string("\xc3\xa9"),
                                 std::string("bad\xff"), std::string("gone")})
        WriteFileBytes(dir_ / n, "1");
    WIN32_FIND_DATAW d{};
    HANDLE h = FindFirstFileW((W(dir_) + u"/*").c_str(), &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The listing has started but "gone" has not had its turn, which is the moment the removal
    // below needs.
    ASSERT_EQ(WString(d.cFileName), u".");
    fs::remove(dir_ / "gone");
    std::vector<WString> names;
    std::vector<bool> flagged;
    while (FindNextFileW(h, &d)) {
        names.emplace_back(d.cFileName);
        flagged.push_back((d.dwReserved1 & kFindNameNotUtf8) != 0);
        // The files hold one byte each, while the parent folder reports size 0.
        EXPECT_EQ(d.nFileSizeLow, names.back() == u".." ? 0u : 1u) << WideToUtf8(names.back());
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    FindClose(h);
    // The byte FF becomes the replacement character U+FFFD, and that entry is the only one flagged
    // below. "gone" is absent, and the face comes before the tilde.
    EXPECT_EQ(names, (std::vector<WString>{u"..", u"bad\uFFFD", u"z", u"\u00E9", u"\U0001F600", u"\uFF5E"}));
    EXPECT_EQ(flagged, (std::vector<bool>{false, true, false, false, false, false}));
}

TEST_F(FilesTest, MoveCopyAndDelete) {
    WriteFileBytes(dir_ / "a", "A");
    WriteFileBytes(dir_ / "b", "B");
    const WString a = W(dir_ / "a"), b = W(dir_ / "b");
    // Without the replace flag an existing target is refused and keeps its content. The code
    // differs from the copy's further down: ERROR_ALREADY_EXISTS here, ERROR_FILE_EXISTS there.
    EXPECT_FALSE(MoveFileExW(a.c_str(), b.c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ReadFileBytes(dir_ / "b"), "B");
    EXPECT_TRUE(MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadFileBytes(dir_ / "b"), "A");
    EXPECT_FALSE(fs::exists(dir_ / "a"));
    EXPECT_TRUE(MoveFileW(b.c_str(), W(dir_ / "B").c_str()));  // a change of case only
    // The source is missing, so the error speaks of the source and the target is not created.
    EXPECT_FALSE(MoveFileW(W(dir_ / "missing").c_str(), b.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // Copy keeps the write time and attributes; the target must not exist when asked.
    const fs::path src = dir_ / "B", dst = dir_ / "copy";
    const FILETIME w = FT(133600000000000000ULL);
    ASSERT_TRUE(SetFileTimesW(W(src).c_str(), nullptr, nullptr, &w));
    ASSERT_TRUE(SetFileAttributesW(W(src).c_str(), FILE_ATTRIBUTE_HIDDEN));
    // TRUE asks for failure if the target exists. The first copy succeeds because there is none;
    // the same call below is then refused.
    ASSERT_TRUE(CopyFileW(W(src).c_str(), W(dst).c_str(), TRUE));
    EXPECT_EQ(ReadFileBytes(dst), "A");
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(W(dst).c_str(), GetFileExInfoStandard, &data));
    // The source was given a fixed past time, so a target that merely got the time of copying
    // would not match.
    EXPECT_EQ(U64(data.ftLastWriteTime), U64(w));
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN);
    EXPECT_FALSE(CopyFileW(W(src).c_str(), W(dst).c_str(), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_TRUE(CopyFileW(W(src).c_str(), W(dst).c_str(), FALSE));

    // Delete: a folder or a read-only file is refused, a non-empty folder stays.
    fs::create_directories(dir_ / "d" / "e");
    EXPECT_FALSE(DeleteFileW(W(dir_ / "d").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(RemoveDirectoryW(W(dir_ / "d").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    // POSIX lets a file be removed whatever its own mode is, so the refusal has to come from the
    // layer's own check.
    ASSERT_TRUE(SetFileAttributesW(W(dst).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(DeleteFileW(W(dst).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(SetFileAttributesW(W(dst).c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileW(W(dst).c_str()));
    // The second delete of the same path proves that the first one removed the file.
    EXPECT_FALSE(DeleteFileW(W(dst).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(CreateDirectoryW(W(dir_ / "new").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW(W(dir_ / "new").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The parent "x" does not exist; only one level is created at a time.
    EXPECT_FALSE(CreateDirectoryW(W(dir_ / "x" / "y").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FilesTest, MoveAcrossFileSystems) {
    struct stat a {
    }, b{};
    const fs::path other = "/dev/shm";
    // The test needs two writable file systems, since a rename fails with EXDEV only when the
    // device numbers differ. Where both folders lie on one device there is nothing to test.
    if (::stat(other.c_str(), &a) != 0 || ::stat(dir_.c_str(), &b) != 0 || a.st_dev == b.st_dev ||
        ::access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no second writable file system (/dev/shm) beside " << dir_;
    }
    const fs::path there = other / ("vesk_files_xdev_" + std::to_string(::getpid()));
    WriteFileBytes(dir_ / "f", "cross");
    const FILETIME w = FT(133600000000000000ULL);
    ASSERT_TRUE(SetFileTimesW(W(dir_ / "f").c_str(), nullptr, nullptr, &w));
    // Permission to replace is not permission to copy: without MOVEFILE_COPY_ALLOWED the move
    // fails, the source stays and no target is left behind.
    EXPECT_FALSE(MoveFileExW(W(dir_ / "f").c_str(), W(there).c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
    EXPECT_TRUE(fs::exists(dir_ / "f"));
    EXPECT_FALSE(fs::exists(there));
    // Copying across does not replace an existing target unless asked.
    WriteFileBytes(there, "already");
    EXPECT_FALSE(MoveFileExW(W(dir_ / "f").c_str(), W(there).c_str(), MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ReadFileBytes(there), "already");
    EXPECT_TRUE(fs::exists(dir_ / "f"));
    // Clears the target so that the same call can now succeed.
    fs::remove(there);
    ASSERT_TRUE(MoveFileExW(W(dir_ / "f").c_str(), W(there).c_str(), MOVEFILE_COPY_ALLOWED));
    EXPECT_FALSE(fs::exists(dir_ / "f"));
    EXPECT_EQ(ReadFileBytes(there), "cross");
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(GetFileAttributesExW(W(there).c_str(), GetFileExInfoStandard, &data));
    // The move is really a copy and a delete here, so the write time has to be carried over to the
    // new file.
    EXPECT_EQ(U64(data.ftLastWriteTime), U64(w));
    fs::remove(there);
}

// Builds a tree with links to a folder and to a file outside it. The deletion must remove the
// links as entries and leave what they point to.
TEST_F(FilesTest, RecursiveDeleteNeverFollowsLinks) {
    const fs::path outside = dir_ / "outside";
    fs::create_directories(outside / "deep");
    WriteFileBytes(outside / "deep" / "precious", "keep me");
    const fs::path tree = dir_ / "tree";
    fs::create_directories(tree / "a" / "b");
    WriteFileBytes(tree / "a" / "b" / "ro.txt", "x");
    // DeleteFileW refuses a read-only file, but the deletion of a whole tree has to take it along.
    fs::permissions(tree / "a" / "b" / "ro.txt", fs::perms::owner_read);
    fs::create_directory_symlink(outside, tree / "a" / "link");
    fs::create_symlink(outside / "deep" / "precious", tree / "filelink");
    ASSERT_TRUE(DeleteTreeW(W(tree).c_str()));
    // symlink_status looks at the entry itself and does not follow a link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(ReadFileBytes(outside / "deep" / "precious"), "keep me");
    // A link given as the root is removed itself.
    fs::create_directory_symlink(outside, dir_ / "rootlink");
    ASSERT_TRUE(DeleteTreeW(W(dir_ / "rootlink").c_str()));
    EXPECT_TRUE(fs::exists(outside / "deep" / "precious"));
    // A root that is missing is an error, not a quiet success.
    EXPECT_FALSE(DeleteTreeW(W(dir_ / "gone").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // RemoveDirectoryW of a link removes the link, not the target's contents.
    fs::create_directory_symlink(outside, dir_ / "link2");
    EXPECT_TRUE(RemoveDirectoryW(W(dir_ / "link2").c_str()));
    EXPECT_TRUE(fs::exists(outside / "deep" / "precious"));
}

// The path a .trashinfo record names, percent-decoded.
std::string TrashInfoPath(const std::string& info) {
    // The leading newline ties the match to the start of a line, so "Path=" inside another value
    // is not taken. A record without it gives an empty string.
    const size_t at = info.find("\nPath=");
    if (at == std::string::npos) return {};
    const size_t end = info.find('\n', at + 1);
    // "\nPath=" has 6 characters. If no newline follows, end is npos and the length comes out
    // huge, which substr limits to the rest of the text.
    const std::string enc = info.substr(at + 6, end - at - 6);
    std::string out;
    for (size_t i = 0; i < enc.size(); ++i) {
        // Two more characters must follow the percent sign. "%E6" becomes the single byte E6, and
        // i skips the two digits; a percent sign too near the end is copied as it stands.
        if (enc[i] == '%' && i + 2 < enc.size()) {
            out.push_back(static_cast<char>(std::stoi(enc.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(enc[i]);
        }
    }
    return out;
}

TEST_F(FilesTest, TrashEntriesADesktopCanRestore) {
    const char* oldData = ::getenv("XDG_DATA_HOME");
    // Copied because the pointer from getenv may no longer be valid once the variable is changed.
    // Afterwards oldData is only tested for null, to know whether there was a value at all.
    const std::string savedData = oldData ? oldData : "";
    // The record is compared with full paths, so links in the temporary path are resolved first.
    const fs::path real = fs::canonical(dir_);
    // The trash lies below XDG_DATA_HOME. Pointing that into the test folder keeps the user's own
    // trash out of the test.
    const fs::path data = real / "data";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    fs::create_directories(real / "docs" / "sub");
    const fs::path file = real / "docs" / "报告 1%#.txt";
    WriteFileBytes(file, "report");
    WriteFileBytes(real / "docs" / "sub" / "inner", "in");

    WString trashed;
    ASSERT_TRUE(MoveToTrashW(W(file).c_str(), &trashed));
    EXPECT_FALSE(fs::exists(file));
    const fs::path inTrash = data / "Trash" / "files" / file.filename();
    EXPECT_EQ(WideToUtf8(trashed), inTrash.string());
    EXPECT_EQ(ReadFileBytes(inTrash), "report");
    const std::string info =
        ReadFileBytes(data / "Trash" / "info" / (file.filename().string() + ".trashinfo"));
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
    // '%', '#', the blank and the Chinese bytes are percent-encoded in the record.
    const std::string pathLine = info.substr(0, info.find("\nDeletionDate="));
    // The first two characters take three bytes each, E6 8A A5 and E5 91 8A. Then come the blank
    // as %20, a plain 1, the percent sign as %25 and '#' as %23.
    EXPECT_NE(pathLine.find("%E6%8A%A5%E5%91%8A%201%25%23.txt"), std::string::npos) << pathLine;
    EXPECT_EQ(TrashInfoPath(info), file.string());
    const size_t date = info.find("\nDeletionDate=");
    ASSERT_NE(date, std::string::npos);
    // "\nDeletionDate=" has 14 characters, and a stamp of the form YYYY-MM-DDThh:mm:ss has 19. The
    // positions checked below are the first dash, the T and the second colon.
    const std::string stamp = info.substr(date + 14, 19);
    EXPECT_EQ(stamp.size(), 19u);
    EXPECT_EQ(stamp[4], '-');
    EXPECT_EQ(stamp[10], 'T');
    EXPECT_EQ(stamp[16], ':');

    // A second item of the same name gets its own entry; both restore to their places.
    WriteFileBytes(file, "second");
    WString second;
    ASSERT_TRUE(MoveToTrashW(W(file).c_str(), &second));
    // The name in the trash must differ because the first item still has it, yet the second record
    // names the same original path.
    EXPECT_NE(second, trashed);
    const fs::path secondInfo =
        data / "Trash" / "info" / (fs::path(WideToUtf8(second)).filename().string() + ".trashinfo");
    EXPECT_EQ(TrashInfoPath(ReadFileBytes(secondInfo)), file.string());

    // Folders go whole.
    ASSERT_TRUE(MoveToTrashW(W(real / "docs" / "sub").c_str(), &trashed));
    EXPECT_EQ(ReadFileBytes(fs::path(WideToUtf8(trashed)) / "inner"), "in");
    EXPECT_FALSE(fs::exists(real / "docs" / "sub"));

    // Restoring as a desktop does: move the item back to Path and drop the record.
    fs::rename(inTrash, TrashInfoPath(info));
    // The first item's content is back while the second item of that name is still in the trash.
    EXPECT_EQ(ReadFileBytes(file), "report");

    // A file held open without FILE_SHARE_DELETE stays where it is.
    HANDLE h =
        CreateFileW(W(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The refusal must leave the file in place, as the check after the close confirms.
    EXPECT_FALSE(MoveToTrashW(W(file).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(h);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(MoveToTrashW(W(real / "missing").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // Puts the variable back as it was; one that was not set is removed, not left empty.
    if (oldData)
        ::setenv("XDG_DATA_HOME", savedData.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

TEST_F(FilesTest, VolumesAndDrives) {
    char16_t fsName[64] = {};
    DWORD maxComponent = 0;
    ASSERT_TRUE(
        GetVolumeInformationW(W(dir_).c_str(), nullptr, 0, nullptr, &maxComponent, nullptr, fsName, 64));
    // 255 is the longest single name, which matches the refusal of a 256-letter name in the
    // disposition test.
    EXPECT_EQ(maxComponent, 255u);
    const WString name = fsName;
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(GetFileSystemNameOf(W(dir_)), name);
    // Room for one character and the terminator, which is too little for a file system name.
    char16_t tiny[2];
    EXPECT_FALSE(GetVolumeInformationW(W(dir_).c_str(), nullptr, 0, nullptr, nullptr, nullptr, tiny, 2));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_FALSE(GetVolumeInformationW(W(dir_ / "no" / "such").c_str(), nullptr, 0, nullptr, nullptr, nullptr,
                                       fsName, 64));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    if (fs::exists("/dev/shm")) {
        EXPECT_EQ(GetFileSystemNameOf(u"/dev/shm"), u"tmpfs");
        EXPECT_EQ(GetDriveTypeW(u"/dev/shm"), DRIVE_RAMDISK);
    }
    ULARGE_INTEGER freeToCaller{}, total{}, totalFree{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(W(dir_).c_str(), &freeToCaller, &total, &totalFree));
    EXPECT_GT(total.QuadPart, 0u);
    // Free space is not compared with an exact figure, since other programs may change it at any
    // time.
    EXPECT_LE(freeToCaller.QuadPart, total.QuadPart);
    const auto drives = ListDrives();
    bool root = false;
    for (const auto& d : drives) {
        // The root file system must be in the list with a known type and a size above zero.
        if (d.mountPoint == u"/") {
            root = true;
            EXPECT_GT(d.totalBytes, 0u);
            EXPECT_NE(d.type, DRIVE_UNKNOWN);
        }
        // A pseudo file system like proc holds no stored files and must not appear as a drive.
        EXPECT_NE(d.fileSystem, u"proc");
    }
    EXPECT_TRUE(root);
}
