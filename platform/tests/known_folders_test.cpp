#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "platform/modules/modules.h"
#include "platform/shell/known_folders.h"
#include "platform/text/text.h"

namespace fs = std::filesystem;

namespace {

class KnownFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("vesk_kf_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        home_ = root_ / "home";
        fs::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void UserDirs(const std::string& text) {
        fs::create_directories(home_ / ".config");
        std::ofstream(home_ / ".config/user-dirs.dirs") << text;
    }
    std::string Path(int csidl, bool create = false) { return WideToUtf8(GetKnownFolderPath(csidl, create)); }
    fs::path root_;
    fs::path home_;
};

TEST_F(KnownFoldersTest, FoldersComeFromTheEnvironment) {
    const std::string home = home_.string();
    EXPECT_EQ(Path(CSIDL_APPDATA), home + "/.local/share");
    EXPECT_EQ(Path(CSIDL_LOCAL_APPDATA), home + "/.local/share");
    EXPECT_EQ(Path(CSIDL_PROFILE), home);
    EXPECT_EQ(Path(CSIDL_DESKTOPDIRECTORY), home + "/Desktop");
    EXPECT_EQ(Path(CSIDL_PERSONAL), home + "/Documents");
    EXPECT_EQ(Path(CSIDL_COMMON_APPDATA), "/var/lib");
    EXPECT_EQ(Path(CSIDL_PROGRAM_FILES), "/opt");

    ::setenv("XDG_DATA_HOME", (root_ / "data/").c_str(), 1);  // trailing '/' dropped
    EXPECT_EQ(Path(CSIDL_APPDATA), (root_ / "data").string());
    ::setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
    EXPECT_EQ(Path(CSIDL_APPDATA), home + "/.local/share");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(Path(CSIDL_APPDATA), home + "/.local/share");

    SetLastError(0);
    EXPECT_EQ(Path(CSIDL_SENDTO), "");
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Path(0x77), "");
}

TEST_F(KnownFoldersTest, UserDirsFileNamesDesktopAndDocuments) {
    const std::string home = home_.string();
    UserDirs(
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Schreib tisch\"\n"
        "  XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n"
        "XDG_MUSIC_DIR=\"$HOME/Music\"\n");
    EXPECT_EQ(Path(CSIDL_DESKTOPDIRECTORY), home + "/Schreib tisch");
    EXPECT_EQ(Path(CSIDL_PERSONAL), "/srv/docs");

    // "$HOME/" alone is the home; escapes are undone; unusable entries fall back.
    UserDirs("XDG_DESKTOP_DIR=\"$HOME/\"\nXDG_DOCUMENTS_DIR=\"$HOME/a\\\"b\"\n");
    EXPECT_EQ(Path(CSIDL_DESKTOPDIRECTORY), home);
    EXPECT_EQ(Path(CSIDL_PERSONAL), home + "/a\"b");
    UserDirs("XDG_DESKTOP_DIR=relative\nXDG_DOCUMENTS_DIR=\"$HOMEX/d\"\n#XDG_DESKTOP_DIR=\"/x\"\n");
    EXPECT_EQ(Path(CSIDL_DESKTOPDIRECTORY), home + "/Desktop");
    EXPECT_EQ(Path(CSIDL_PERSONAL), home + "/Documents");

    // The file is found through XDG_CONFIG_HOME.
    fs::create_directories(root_ / "cfg");
    std::ofstream(root_ / "cfg/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
    ::setenv("XDG_CONFIG_HOME", (root_ / "cfg").c_str(), 1);
    EXPECT_EQ(Path(CSIDL_DESKTOPDIRECTORY), home + "/Bureau");
}

TEST_F(KnownFoldersTest, SpecialFolderPathAndCreation) {
    WCHAR buf[MAX_PATH];
    // Missing and not to be created.
    EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, buf, CSIDL_DESKTOPDIRECTORY, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(fs::exists(home_ / "Desktop"));
    EXPECT_EQ(Path(CSIDL_DESKTOPDIRECTORY), (home_ / "Desktop").string());
    EXPECT_FALSE(fs::exists(home_ / "Desktop"));
    // The application-data folder is always there: created with its parents, mode 0700.
    EXPECT_FALSE(fs::exists(home_ / ".local"));
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, buf, CSIDL_APPDATA, FALSE));
    EXPECT_EQ(WideToUtf8(buf), (home_ / ".local/share").string());
    struct stat st {};
    ASSERT_EQ(::stat((home_ / ".local/share").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(GetKnownFolderPath(CSIDL_PERSONAL | CSIDL_FLAG_CREATE),
              Utf8ToWide((home_ / "Documents").string()));
    EXPECT_TRUE(fs::is_directory(home_ / "Documents"));
    struct stat dst {};
    ASSERT_EQ(::stat((home_ / ".local").c_str(), &dst), 0);
    EXPECT_EQ(dst.st_mode & 0777, 0700u);
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, buf, CSIDL_DESKTOPDIRECTORY | CSIDL_FLAG_CREATE, FALSE));
    EXPECT_TRUE(fs::is_directory(home_ / "Desktop"));
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, buf, CSIDL_PROFILE, FALSE));
    EXPECT_EQ(WideToUtf8(buf), home_.string());

    // A file in the way cannot become the folder.
    fs::create_directories(home_ / ".config");
    UserDirs("XDG_DESKTOP_DIR=\"$HOME/file\"\n");
    std::ofstream(home_ / "file") << "x";
    EXPECT_EQ(Path(CSIDL_DESKTOPDIRECTORY, true), "");
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);

    // A folder whose path does not fit MAX_PATH is refused, never cut.
    const fs::path deep = root_ / std::string(200, 'd') / std::string(100, 'e');
    ::setenv("XDG_DATA_HOME", deep.c_str(), 1);
    EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, buf, CSIDL_APPDATA, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(GetKnownFolderPath(CSIDL_APPDATA), Utf8ToWide(deep.string()));
}

TEST_F(KnownFoldersTest, SystemFolders) {
    const std::vector<WString> list = SystemFolderList();
    for (const char16_t* f : {u"/", u"/usr", u"/etc", u"/bin", u"/proc", u"/var", u"/lib64"}) {
        EXPECT_NE(std::find(list.begin(), list.end(), WString(f)), list.end()) << WideToUtf8(f);
    }
    const WString program = ProgramFolder();
    EXPECT_NE(std::find(list.begin(), list.end(), program), list.end());

    fs::create_directories(root_ / "sync");
    fs::create_symlink("/etc", root_ / "etc-link");
    struct Case {
        WString path;
        bool inside;
    } cases[] = {
        {u"/", true},
        {u"//", true},
        {u"/usr", true},
        {u"/usr/", true},
        {u"/usr/local/share/x", true},
        {u"/etc/../usr/lib", true},
        {u"//etc//ssl/./certs", true},
        {u"/home/u/../../var/tmp", true},
        {u"/usrdata", false},
        {u"/Usr", false},
        {u"/optional", false},
        {u"/media/u/USB", false},
        {u"/run/media/u/USB", false},
        {u"/home/u/sync", false},
        {Utf8ToWide((root_ / "sync").string()), false},
        {Utf8ToWide((root_ / "etc-link/ssl").string()), true},
        {program, true},
        {program + u"/data", true},
        {program + u"x", false},
        {u"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsInsideSystemFolder(c.path), c.inside) << WideToUtf8(c.path);
}

}  // namespace
