/*
 * Checks how errno values become Windows error codes and how the last error is kept. Most values
 * map by a plain table, but ENOENT depends on the path, so one test builds a real folder in which
 * a missing file and a missing parent can be told apart. The last test shows that a new thread
 * starts with its own cleared last error.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/base/error.h"

TEST(WinError, ErrnoMappingTable) {
    const struct {
        int err;
        DWORD code;
    } cases[] = {
        {EACCES, ERROR_ACCESS_DENIED},
        {EEXIST, ERROR_ALREADY_EXISTS},
        {EXDEV, ERROR_NOT_SAME_DEVICE},
        {ENOSPC, ERROR_DISK_FULL},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
        {EPERM, ERROR_ACCESS_DENIED},
        {EROFS, ERROR_ACCESS_DENIED},
        {EDQUOT, ERROR_DISK_FULL},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EILSEQ, ERROR_INVALID_NAME},
        {ETXTBSY, ERROR_SHARING_VIOLATION},
        {0, ERROR_SUCCESS},
    };
    // Several errno values share one code, so the errno is printed to tell which row failed.
    for (const auto& c : cases) EXPECT_EQ(WinErrorFromErrno(c.err), c.code) << c.err;
}

TEST(WinError, MissingFileVersusMissingFolder) {
    // The process id keeps parallel runs out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("vesk_err_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string inExisting = (dir / "absent.txt").string();
    const std::string inMissing = (dir / "nofolder" / "absent.txt").string();
    EXPECT_EQ(WinErrorFromErrno(ENOENT, inExisting.c_str()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(WinErrorFromErrno(ENOENT, inMissing.c_str()), ERROR_PATH_NOT_FOUND);
    // A parent that is a file is no folder either.
    const std::string file = (dir / "plain").string();
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(WinErrorFromErrno(ENOENT, (file + "/child").c_str()), ERROR_PATH_NOT_FOUND);
    // The setter both returns the code and stores it for GetLastError; both are checked.
    EXPECT_EQ(SetLastErrorFromErrno(ENOENT, inExisting.c_str()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    std::filesystem::remove_all(dir);
}

TEST(WinError, LastErrorIsPerThread) {
    SetLastError(ERROR_SHARING_VIOLATION);
    // Starts at 1 so that the check fails if the thread never wrote to it.
    DWORD seen = 1;
    std::thread([&] { seen = GetLastError(); }).join();
    EXPECT_EQ(seen, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
}
