/*
 * Checks where the sync program keeps its data, which folders may serve as a sync root, and the
 * files it writes for the desktop: ini files, shortcuts and bookmarks. The tests run on a scratch
 * tree whose home folder stands in for the user's, so expected paths are built from there. Calls
 * to the application and to file-manager windows go to fakes that record or count them. These
 * fakes and the simulated system version are installed through process-wide setters, so the
 * fixture resets them after each test.
 */
#include "foundation/folders/folders.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "foundation/process/process_helpers.h"
#include "foundation/util/convert.h"
#include "tests/support/scratch.h"
#include "platform/files/files.h"
#include "platform/files/temp.h"
#include "platform/ini/ini.h"
#include "platform/modules/modules.h"
#include "platform/shell/known_folders.h"
#include "platform/shell/shell_notify.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/text/text.h"

namespace fs = std::filesystem;

namespace {

// Used while searching for another user's home, to pass over accounts whose home already lies in a
// system folder and would prove nothing about the rule for homes.
bool IsInsideSystemFolderForTest(const WString& path) {
    return IsInsideSystemFolder(path);
}

// Computes the digest directly with OpenSSL, so the account keys are compared with an independent
// result and not with the helper's own.
std::string Md5Hex(const std::string& text) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), md, &len, EVP_md5(), nullptr);
    char hex[33];
    // Each step writes two digits and a terminator, which the next step overwrites. Sixteen bytes
    // thus need 32 characters plus one, the size of the buffer.
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", md[i]);
    return hex;
}

class FakeApp : public IFolderAppServices {
public:
    WString syncPath = u"/data/Sync";
    // One shared list for all the calls, so a test can check their order as well as their
    // contents.
    std::vector<std::string> calls;
    WString GetSyncPath() override { return syncPath; }
    void GetJumpUrl(const WString& page) override { calls.push_back("jump " + WideToUtf8(page)); }
    void GetJumpUrlForPath(const WString& page, const WString& path) override {
        calls.push_back("jump " + WideToUtf8(page) + " " + WideToUtf8(path));
    }
    void StopSync() override { calls.push_back("stop"); }
    void StartSync() override { calls.push_back("start"); }
    void ShowWarning(const WString& text, const WString& caption) override {
        calls.push_back("warn " + WideToUtf8(text) + " | " + WideToUtf8(caption));
    }
    void QuitAfterConfirm(bool restart) override { calls.push_back(restart ? "quit restart" : "quit"); }
};

class FoldersTest : public ::testing::Test {
protected:
    // The fakes are local variables of the test bodies and are already destroyed when this runs,
    // so the pointers must not be left in place for the next test.
    void TearDown() override {
        SetFolderAppServices(nullptr);
        SetShellWindowSystem(nullptr);
        SetOsVersionText("");
    }
    // An empty argument gives the home folder itself without a trailing slash.
    WString Home(const std::string& rel = {}) const {
        return scratch_.Wide(rel.empty() ? "home" : "home/" + rel);
    }
    ScratchFolder scratch_;
};

TEST_F(FoldersTest, DataFolderAccountKeysAndConfigPath) {
    EXPECT_EQ(GetDataFolder(), Home(".local/share/VeskCloudEnterpriseBox"));
    EXPECT_EQ(GetUserKey(u"Alice@Example.com"), Utf8ToWide(Md5Hex("user_alice@example.com")));
    EXPECT_EQ(GetUserKey(u"alice@example.com"), GetUserKey(u"ALICE@EXAMPLE.COM"));
    WString key = GetAccountKey(u"Alice", u"E42");
    // With an enterprise id the hashed text is user_alice eid_e42: both parts in lower case,
    // joined by one space.
    EXPECT_EQ(key, Utf8ToWide(Md5Hex("user_alice eid_e42")));
    EXPECT_EQ(key, GetAccountKey(u"ALICE", u"e42"));

    WString path = u"untouched";
    // Both the user and the enterprise id are required. If either is empty the call fails and the
    // output keeps its old text.
    EXPECT_FALSE(GetAccountConfigIniPath(u"alice", u"", path));
    EXPECT_FALSE(GetAccountConfigIniPath(u"", u"e42", path));
    EXPECT_EQ(path, u"untouched");
    ASSERT_TRUE(GetAccountConfigIniPath(u"Alice", u"E42", path));
    EXPECT_EQ(path, Home(".local/share/VeskCloudEnterpriseBox/") + key + u"/config.ini");

    // This helper ends its result with a slash, unlike GetDataFolder, and gives an empty text for
    // a folder that isn't there.
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA), Home(".local/share/"));
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_DESKTOPDIRECTORY), u"");  // not there
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_SENDTO), u"");
}

TEST_F(FoldersTest, DangerousSyncFolders) {
    struct Case {
        WString path;
        // The expected answers, in this order, of IsInSystemFolders, IsAncestorOfUserFolders and
        // IsAncestorOfProgramFiles.
        bool system, aboveUser, aboveProgramFiles;
    };
    // A folder counts as being above itself, so .local/share is flagged while .local/share/Sync
    // below it isn't. Names are compared whole, so /op isn't taken for /opt. Trailing slashes and
    // .. make no difference.
    const Case cases[] = {
        {u"/", true, true, true},
        {u"/usr", true, false, false},
        {u"/usr/bin/tools", true, false, false},
        {u"/opt", true, false, true},
        {u"/opt/vesk", true, false, false},
        {u"/op", false, false, false},
        {u"/var", true, true, false},
        {u"/var/lib/", true, true, false},
        {Home(), false, true, false},
        {Home() + u"/", false, true, false},
        {Home(".local"), false, true, false},
        {Home(".local/share"), false, true, false},
        {Home(".local/share/Sync"), false, false, false},  // below, not above
        {Home("Desktop"), false, true, false},             // named even when it doesn't exist
        {Home("Desk"), false, false, false},               // only the start of a name
        {scratch_.Wide("other"), false, false, false},     // a sibling of the home folder
        {scratch_.Wide("ho"), false, false, false},
        {Home("../home/.local"), false, true, false},
        {Home(".local/share/VeskCloudEnterpriseBox"), true, false, false},  // the program's data
        {Home(".local/share/VeskCloudEnterpriseBox/logs"), true, false, false},
        {u"", false, false, false},
    };
    // The table is copied into a vector because the accounts of the machine running the test may
    // add two more cases.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Another user's home, and what lies in it, as a system folder.
    setpwent();
    while (struct passwd* pw = getpwent()) {
        // pw_dir may be null. The text is copied at once because the next getpwent may overwrite
        // the entry.
        WString home = Utf8ToWide(pw->pw_dir ? pw->pw_dir : "");
        // Leaves out the user's own account, a home that is empty, only a slash or relative, and
        // one inside a system folder. If no account is left, the test runs with the fixed table
        // alone.
        if (pw->pw_uid == getuid() || home.size() < 2 || home[0] != u'/' || IsInsideSystemFolderForTest(home))
            continue;
        all.push_back({home, true, false, false});
        all.push_back({home + u"/Sync", true, false, false});
        // One foreign home is enough: the rule is tested on the folder and on something inside it.
        break;
    }
    endpwent();
    // The top of every mounted file system, but not a folder on it.
    for (const DriveInfo& drive : ListDrives()) {
        SCOPED_TRACE(WideToUtf8(drive.mountPoint));
        EXPECT_TRUE(IsInSystemFolders(drive.mountPoint));
        EXPECT_TRUE(IsInSystemFolders(drive.mountPoint + u"/"));
    }
    for (const Case& c : all) {
        SCOPED_TRACE(WideToUtf8(c.path));
        EXPECT_EQ(IsInSystemFolders(c.path), c.system);
        EXPECT_EQ(IsAncestorOfUserFolders(c.path), c.aboveUser);
        EXPECT_EQ(IsAncestorOfProgramFiles(c.path), c.aboveProgramFiles);
    }
}

TEST_F(FoldersTest, SyncFolderOfAnotherAccountIsNotNested) {
    // Two accounts with sibling sync folders on the same drive; own is the account that is
    // choosing a folder.
    const WString own = scratch_.Wide("drive/Own"), other = scratch_.Wide("drive/Other");
    for (const auto& [key, root] : {std::pair<WString, WString>{GetAccountKey(u"1001", u"acme"), own},
                                    {GetAccountKey(u"1002", u"beta"), other}}) {
        const WString folder = GetDataFolder() + u"/" + key;
        fs::create_directories(WideToUtf8(folder));
        // Each account has a folder named after its key below the data folder, and its config.ini
        // records the sync root. IsInOtherSyncRoot has to find the roots there, since the test
        // passes it only the path and the account's own root.
        ASSERT_TRUE(WritePrivateProfileStringW(u"user", u"syncpathenterprise", root.c_str(),
                                               (folder + u"/config.ini").c_str()));
    }
    // Nesting counts in both directions: a folder inside the other root and one that would contain
    // it are both refused. Oth and Other2 only share leading characters with Other and are
    // allowed.
    const struct {
        WString path;
        bool nested;
    } cases[] = {
        {other, true},
        {other + u"/", true},
        {other + u"/docs/deep", true},
        {scratch_.Wide("drive"), true},  // would hold the other account's folder
        {scratch_.Wide("drive/Oth"), false},
        {scratch_.Wide("drive/Other2"), false},
        {own, false},  // the account's own folder, chosen again
        {own + u"/sub", false},
        {u"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.path));
        EXPECT_EQ(IsInOtherSyncRoot(c.path, own), c.nested);
    }
    // The second argument is what exempts a root. With it empty even own, which is recorded in the
    // first account's config.ini, counts as taken.
    EXPECT_TRUE(IsInOtherSyncRoot(own, u"")) << "without an own folder every recorded root counts";
}

TEST_F(FoldersTest, WritableTestLeavesTheFolderAsItWas) {
    // The user's file must survive the write test with its contents, and the count below shows
    // that nothing was added beside it.
    scratch_.WriteFile("sync/Vesk云盘.ini", "the user's own file");
    scratch_.WriteFile("plain.txt", "x");
    EXPECT_TRUE(IsFolderWritable(scratch_.Wide("sync")));
    EXPECT_EQ(scratch_.ReadFile("sync/Vesk云盘.ini"), "the user's own file");
    size_t entries = 0;
    for (auto& e : fs::directory_iterator(scratch_.Native("sync"))) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
    fs::create_directories(scratch_.Native("empty"));
    EXPECT_TRUE(IsFolderWritable(scratch_.Wide("empty")));
    EXPECT_TRUE(fs::is_empty(scratch_.Native("empty")));
    // A plain file, a missing folder and an empty path all count as not writable, and none of them
    // throws.
    EXPECT_FALSE(IsFolderWritable(scratch_.Wide("plain.txt")));
    EXPECT_FALSE(IsFolderWritable(scratch_.Wide("missing")));
    EXPECT_FALSE(IsFolderWritable(u""));
}

TEST_F(FoldersTest, IniThroughAPrivateCopy) {
    // Counts entries in the private temp folder whose names begin with tmpcloud; rfind with
    // position 0 is a prefix test. The error code keeps a folder that doesn't exist yet from
    // throwing, and the count is then 0.
    auto leftovers = [] {
        size_t n = 0;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(PrivateTempFolder(), ec))
            if (e.path().filename().string().rfind("tmpcloud", 0) == 0) ++n;
        return n;
    };
    // The end of the test compares with this number and not with 0, since other runs may have left
    // copies behind.
    size_t before = leftovers();
    WString ini = scratch_.Wide("sync/desktop.ini");
    // Writing this file creates the sync folder. WriteIniStringViaTemp doesn't make folders, as
    // the no-folder case below shows.
    scratch_.WriteFile("sync/.keep", "");
    EXPECT_TRUE(WriteIniStringViaTemp(ini, u".ShellClassInfo", u"IconResource", u"/opt/vesk/icon.ico,0"));
    EXPECT_TRUE(WriteIniStringViaTemp(ini, u"Vesk", u"owner", u"alice"));
    // Read after the second write, which shows that adding another section kept the first one.
    EXPECT_EQ(IniReadString(ini, u".ShellClassInfo", u"IconResource"), u"/opt/vesk/icon.ico,0");
    WCHAR buf[64];
    // The result is the length without the terminator: 5 for alice, and 4 when the default none is
    // returned.
    EXPECT_EQ(ReadIniStringViaTemp(ini, u"Vesk", u"owner", u"none", buf, 64), 5u);
    EXPECT_EQ(WString(buf), u"alice");
    EXPECT_EQ(ReadIniStringViaTemp(ini, u"Vesk", u"missing", u"none", buf, 64), 4u);
    EXPECT_EQ(WString(buf), u"none");
    // A missing ini file isn't an error for reading; the default is returned, as for a missing
    // key.
    EXPECT_EQ(ReadIniStringViaTemp(scratch_.Wide("nothing.ini"), u"a", u"b", u"dflt", buf, 64), 4u);
    EXPECT_EQ(WString(buf), u"dflt");
    // A value that can't reach the file is not reported as written.
    EXPECT_FALSE(WriteIniStringViaTemp(scratch_.Wide("no-folder/desktop.ini"), u"a", u"b", u"c"));
    EXPECT_EQ(leftovers(), before);
}

TEST_F(FoldersTest, IniEditKilledHalfWayLeavesTheOldOrTheNewFileAndNothingToSync) {
    // A child writes large values over and over and is killed at some moment; the file then
    // holds the first key and one whole value, and what the kill left beside it is a name the
    // sync takes for a temporary file, removed by the next write.
    const WString ini = scratch_.Wide("Sync/desktop.ini");
    fs::create_directories(scratch_.Native("Sync"));
    ASSERT_TRUE(WritePrivateProfileStringW(u"Veskmirelbox", u"zid", u"1001", ini.c_str()));
    // Set before the rounds because each write replaces or rewrites the file, and these two
    // attributes have to come through it.
    ASSERT_TRUE(SetFileAttributesW(ini.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    std::vector<WString> values;
    // Each value is one letter repeated 20,000 times, so a cut value or a mix of two writes equals
    // none of the four.
    for (int i = 0; i < 4; ++i) values.push_back(WString(20000, static_cast<char16_t>(u'a' + i)));
    // Written before the first child starts. Otherwise a child killed before its first write was
    // complete would leave no nickname, and the check would fail for no good reason.
    ASSERT_TRUE(WriteIniStringViaTemp(ini, u"Veskmirelbox", u"nickname", values[0]));
    auto others = [&] {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(scratch_.Native("Sync")))
            if (e.path().filename() != "desktop.ini") names.push_back(e.path().filename().string());
        return names;
    };
    bool leftSome = false;
    for (int round = 0; round < 12; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The loop has no end, so the child can't return into the test framework; only the
            // kill stops it. Starting at 1, it cycles through values 1, 2, 3 and 0.
            for (int i = 1;; ++i)
                WriteIniStringViaTemp(ini, u"Veskmirelbox", u"nickname", values[i % values.size()]);
        }
        // The delay grows from 2 ms in round 0 to 18.5 ms in round 11, so the kills hit different
        // moments of a write.
        usleep(2000 + 1500 * round);
        // SIGKILL can't be caught, so the child gets no chance to tidy up. That is the situation
        // being tested.
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so that nothing writes while the file is being
        // read.
        waitpid(child, &status, 0);
        std::vector<WCHAR> buf(40000);
        // zid was written once at the start. Its four characters must still be there, or a rewrite
        // has lost a key it wasn't changing.
        ASSERT_EQ(GetPrivateProfileStringW(u"Veskmirelbox", u"zid", u"", buf.data(), 64, ini.c_str()), 4u);
        GetPrivateProfileStringW(u"Veskmirelbox", u"nickname", u"", buf.data(),
                                 static_cast<DWORD>(buf.size()), ini.c_str());
        EXPECT_NE(std::find(values.begin(), values.end(), WString(buf.data())), values.end())
            << "round " << round;
        EXPECT_EQ(GetFileAttributesW(ini.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
                  static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
        for (const std::string& name : others()) {
            // Used only for the message at the end. Whether a kill leaves a copy depends on
            // timing, so a round without one isn't a failure.
            leftSome = true;
            EXPECT_TRUE(IsTempOrSystemFile(Utf8ToWide(name))) << name << " would be synced";
        }
    }
    // The next write tidies up after the writers that were killed.
    ASSERT_TRUE(WriteIniStringViaTemp(ini, u"Veskmirelbox", u"nickname", values[1]));
    EXPECT_TRUE(others().empty()) << (leftSome ? "a copy left by a kill stayed" : "");
}

TEST_F(FoldersTest, MissingSyncFolderIsReportedOnce) {
    FakeApp app;
    SetFolderAppServices(&app);
    // This call and the two after it together lead to one warning and one request to restart.
    CheckSyncFolderExists(u"");
    CheckSyncFolderExists(scratch_.Wide("gone"));
    CheckSyncFolderExists(scratch_.Wide("gone"));
    EXPECT_EQ(app.calls,
              (std::vector<std::string>{"warn 您的同步目录已经不存在。请重新设置同步目录 | Vesk云盘-同步版",
                                        "quit restart"}));
}

// One file-manager window showing the folder, counting the F5 keys it gets.
class OneExplorerWindow : public IShellWindowSystem {
public:
    explicit OneExplorerWindow(WString title) : title_(std::move(title)) {}
    std::vector<HWND> TopLevelWindows() override { return {Top()}; }
    // CabinetWClass is the class name of Explorer's folder windows, by which the code under test
    // can recognise this one.
    WString ClassName(HWND w) override { return w == Top() ? u"CabinetWClass" : u"x"; }
    WString Title(HWND w) override { return w == Top() ? title_ : u""; }
    // Answers with the parent's handle plus one, so any lookup succeeds. A nested search gets 101
    // from 100, then 102 and so on.
    HWND FindChild(HWND parent, const char16_t*) override {
        return reinterpret_cast<HWND>(reinterpret_cast<uintptr_t>(parent) + 1);
    }
    bool IsWindow(HWND) override { return true; }
    bool SetForeground(HWND) override { return true; }
    // Counts any message to any window; the expected total of 2 is therefore also a limit on what
    // else may be sent.
    bool Post(HWND, UINT, WPARAM, LPARAM) override {
        ++posts;
        return true;
    }
    int posts = 0;

private:
    // An invented handle, used only for comparison and arithmetic and not followed as a pointer.
    static HWND Top() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(100)); }
    WString title_;
};

TEST_F(FoldersTest, ExistingSyncFolderRefreshesItsWindowsTheFirstTimeOnly) {
    fs::create_directories(scratch_.Native("Sync"));
    // The window's title is the full path of the folder, which is what ties the window to the sync
    // folder.
    OneExplorerWindow windows(scratch_.Wide("Sync"));
    SetShellWindowSystem(&windows);
    FakeApp app;
    SetFolderAppServices(&app);
    CheckSyncFolderExists(scratch_.Wide("Sync"));
    EXPECT_EQ(windows.posts, 2);  // F5 down and up to its file list
    CheckSyncFolderExists(scratch_.Wide("Sync"));
    // Still 2: the second check of the same folder posted nothing. The empty call list below shows
    // that an existing folder brings no warning either.
    EXPECT_EQ(windows.posts, 2);
    EXPECT_TRUE(app.calls.empty());
}

// Splits the text into lines and each line at its first equals sign, so a value may itself contain
// one. Lines without the sign, such as the group header, are skipped, and a repeated key keeps its
// last value.
std::map<std::string, std::string> ReadEntry(const std::string& text) {
    std::map<std::string, std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // Without a final newline end is npos, and the length is then large enough for substr to
        // take the rest of the text. The loop stops after that line.
        std::string line = text.substr(pos, end - pos);
        size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return out;
}

TEST_F(FoldersTest, ShortcutsAreDesktopEntries) {
    fs::create_directories(scratch_.Native("links"));
    WString link = scratch_.Wide("links/") + kShortcutFileName;
    // The name holds a space, a dollar sign, quotes and a percent sign, all of which need care in
    // an Exec line.
    WString target = scratch_.Wide("app dir/Vesk$sync \"1\" 100%.exe");
    ASSERT_EQ(CreateShellLink(target, link, kShortcutDescription, u"/opt/vesk/icons/new_desktop_win7.ico", 0),
              S_OK);
    std::string text = scratch_.ReadFile("links/Vesk云盘同步版.lnk");
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    auto entry = ReadEntry(text);
    EXPECT_EQ(entry["Type"], "Application");
    EXPECT_EQ(entry["Name"], "Vesk云盘同步版");
    EXPECT_EQ(entry["Icon"], "/opt/vesk/icons/new_desktop_win7.ico");
    // The path is quoted as a whole. In the file, the dollar sign and the inner quotes each have
    // two backslashes before them, one from the quoting and one from the escaping of the entry's
    // text, and the percent sign is doubled.
    EXPECT_EQ(entry["Exec"], "\"" + scratch_.Native("app dir/Vesk\\\\$sync \\\\\"1\\\\\" 100%%.exe") + "\"");
    // Path is the target's folder and is written as it is, without the quoting used for Exec.
    EXPECT_EQ(entry["Path"], scratch_.Native("app dir"));

    // Replacing keeps one file; texts that would break the entry are refused.
    ASSERT_EQ(CreateShellLink(target, link, u"other", u"", 0), S_OK);
    EXPECT_EQ(ReadEntry(scratch_.ReadFile("links/Vesk云盘同步版.lnk"))["Name"], "other");
    // A newline would begin a new line in the entry and let a file name or a description add an
    // Exec key. Such texts are refused as a whole, and the file from the previous call stays.
    EXPECT_EQ(CreateShellLink(target + u"\nExec=/bin/sh", link, u"x", u"", 0), E_INVALIDARG);
    EXPECT_EQ(CreateShellLink(target, link, u"x\nExec=/bin/sh", u"", 0), E_INVALIDARG);
    EXPECT_EQ(CreateShellLink(u"", link, u"x", u"", 0), E_INVALIDARG);
    EXPECT_EQ(ReadEntry(scratch_.ReadFile("links/Vesk云盘同步版.lnk"))["Name"], "other");
    EXPECT_TRUE(FAILED(CreateShellLink(target, scratch_.Wide("no/such/folder.lnk"), u"x", u"", 0)));
    // Counts the files to make sure that neither the replacement nor the refused calls left a
    // second one.
    size_t files = 0;
    for (auto& e : fs::directory_iterator(scratch_.Native("links"))) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);

    // Send To: an entry file managers offer for files, copying them into the folder.
    fs::create_directories(scratch_.Native("Sync"));
    ASSERT_EQ(CreateSendToShortcut(scratch_.Wide("Sync")), S_OK);
    const std::string sendTo = "home/.local/share/applications/Vesk云盘同步版.desktop";
    auto sent = ReadEntry(scratch_.ReadFile(sendTo));
    EXPECT_EQ(sent["Name"], "Vesk云盘同步版");
    // Numbered backups keep a file of the same name from being lost, the double dash stops names
    // that begin with a dash from being read as options, and the file manager puts the chosen
    // files in place of %F.
    EXPECT_EQ(sent["Exec"], "cp -r --backup=numbered -t \"" + scratch_.Native("Sync") + "\" -- %F");
    EXPECT_EQ(sent["MimeType"], "application/octet-stream;inode/directory;");
    EXPECT_TRUE(DeleteSendToShortcut());
    EXPECT_FALSE(scratch_.Exists(sendTo));
    // The first call removed the entry, so the second has nothing to delete and says so.
    EXPECT_FALSE(DeleteSendToShortcut());

    // Favorites: one GTK bookmark, replaced when made again; the user's others stay.
    scratch_.WriteFile("home/.config/gtk-3.0/bookmarks", "file:///srv/music Music\n");
    fs::create_directories(scratch_.Native("Sync 2"));
    EXPECT_TRUE(CreateFavoritesLink(scratch_.Wide("Sync")));
    EXPECT_TRUE(CreateFavoritesLink(scratch_.Wide("Sync 2")));
    // The second folder has taken the place of the first under the same label, and the user's own
    // line stays ahead of it. The space in the folder name is written as %20.
    EXPECT_EQ(scratch_.ReadFile("home/.config/gtk-3.0/bookmarks"),
              "file:///srv/music Music\nfile://" + scratch_.Native("Sync%202") + " Vesk云盘同步版\n");
    EXPECT_FALSE(CreateFavoritesLink(scratch_.Wide("missing")));

    // The version text selects the icon: 5.1 gets the plain one and 6.1 the win7 one.
    // DeleteFavoritesLink also depends on it and returns false under 5.1.
    SetOsVersionText("5.1");
    EXPECT_EQ(GetShortcutIconPath(), ProgramFolder() + u"/icons/new_desktop.ico");
    EXPECT_FALSE(DeleteFavoritesLink());
    SetOsVersionText("6.1");
    EXPECT_EQ(GetShortcutIconPath(), ProgramFolder() + u"/icons/new_desktop_win7.ico");
    // A link file in the home's links folder, which DeleteFavoritesLink has to remove together
    // with the bookmark.
    scratch_.WriteFile("home/links/Vesk云盘同步版.lnk", "x");
    // Empties the list so that the first record below belongs to the delete and not to the
    // shortcuts made earlier.
    ClearShellNotifyRecords();
    EXPECT_TRUE(DeleteFavoritesLink());
    EXPECT_FALSE(scratch_.Exists("home/links/Vesk云盘同步版.lnk"));
    EXPECT_EQ(scratch_.ReadFile("home/.config/gtk-3.0/bookmarks"), "file:///srv/music Music\n");
    auto records = ShellNotifyRecords();
    ASSERT_FALSE(records.empty());
    // The cast is needed because the top bit makes the combined value negative as a LONG.
    EXPECT_EQ(records[0].eventId, static_cast<LONG>(SHCNE_DELETE | 0x80000000u));
    EXPECT_EQ(records[0].item1, Home("links/Vesk云盘同步版.lnk"));
}

TEST_F(FoldersTest, SystemFactsAndVersions) {
    EXPECT_FALSE(HasAutostartSwitch());
    EXPECT_FALSE(HasCreateCloudBarSwitch());
#if defined(__x86_64__)
    EXPECT_TRUE(Is64BitWindows());
#endif
    SetOsVersionText("5.2");
    EXPECT_FALSE(IsVistaOrLater());
    SetOsVersionText("6.0");
    EXPECT_TRUE(IsVistaOrLater());
    EXPECT_NE(AllowWindowMessage(0x49), 0);
    scratch_.WriteFile("text.txt", "no version here");
    // A file without version data gives an empty text and no error.
    EXPECT_EQ(GetFileVersionString(scratch_.Wide("text.txt")), u"");

    struct Case {
        const char16_t *a, *b;
        int result;
    };
    const Case cases[] = {
        {u"1.2", u"1.2.0.0", 0},        {u"1.10", u"1.9", 1},     {u"1.2.3.4", u"1.2.3.5", -1},
        {u"", u"0.0.0.0", 0},           {u"2", u"1.9.9.9", 1},    {u"1.x.3", u"1.0.0.0", 0},
        {u"3.0.0.100", u"3.0.0.99", 1}, {u"0.1", u"0.1.0.1", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareVersionStrings(c.a, c.b), c.result) << WideToUtf8(c.a) << " vs " << WideToUtf8(c.b);
        // Swapping the arguments must only flip the sign, which also covers the opposite order of
        // each pair.
        EXPECT_EQ(CompareVersionStrings(c.b, c.a), -c.result);
    }
}

TEST_F(FoldersTest, SmallTexts) {
    // Below 1024 a positive size shows as 1K, while zero and negative sizes show as 0K. The unit
    // is chosen before rounding, so 1048575 bytes, one short of a megabyte, come out as 1024.0K.
    const std::pair<int64_t, const char16_t*> sizes[] = {
        {0, u"0K"},
        {-5, u"0K"},
        {1, u"1K"},
        {1023, u"1K"},
        {1024, u"1.0K"},
        {1536, u"1.5K"},
        {1048575, u"1024.0K"},
        {1048576, u"1.0M"},
        {1073741824, u"1.0G"},
        {1099511627776LL, u"1.0T"},
        {5 * 1099511627776LL, u"5.0T"},
    };
    for (const auto& [size, text] : sizes) EXPECT_EQ(FormatFileSize(size), text) << size;

    WString mixed = u"AbC-Ä";
    MakeLowerString(mixed);
    // Only the ASCII letters change; the capital umlaut stays.
    EXPECT_EQ(mixed, u"abc-Ä");

    struct Ext {
        const char16_t* path;
        const char16_t *plain, *dotted;
    };
    // Both kinds of slash end the search, so a dot in a folder name doesn't count. For a trailing
    // dot the plain form is empty and the dotted form is just the dot.
    const Ext exts[] = {
        {u"/a/b/Report.DOCX", u"docx", u".docx"}, {u"/a/b.d/file", u"", u""},
        {u"C:\\x.dir\\file", u"", u""},           {u"noext", u"", u""},
        {u"archive.tar.GZ", u"gz", u".gz"},       {u"trailing.", u"", u"."},
    };
    for (const Ext& e : exts) {
        EXPECT_EQ(GetFileExtensionLower(e.path, false), e.plain) << WideToUtf8(e.path);
        EXPECT_EQ(GetFileExtensionLower(e.path, true), e.dotted) << WideToUtf8(e.path);
    }

    EXPECT_EQ(WideToUtf8String(u"云盘 ok"), "云盘 ok");

    std::vector<WString> parts;
    // Texts separated by zeros, with an empty one marking the end of the list.
    const WCHAR list[] = u"a\0bc\0\0";
    EXPECT_TRUE(SplitMultiString(list, parts));
    EXPECT_EQ(parts, (std::vector<WString>{u"a", u"bc"}));
    parts.clear();
    // An empty list is valid and adds nothing, while a null pointer is refused.
    EXPECT_TRUE(SplitMultiString(u"", parts));
    EXPECT_TRUE(parts.empty());
    EXPECT_FALSE(SplitMultiString(nullptr, parts));

    // Each ampersand is doubled on its own, so a pair becomes four. In Windows menus and labels a
    // single one would mark the next letter as the access key.
    EXPECT_EQ(EscapeAmpersands(u"R&D && more"), u"R&&D &&&& more");
    EXPECT_EQ(EscapeAmpersands(u"none"), u"none");
}

TEST_F(FoldersTest, CloudManagerForwards) {
    // Runs before a fake is installed: the calls must cope with missing services, and a path can't
    // be resolved without them.
    OpenCloudWebPage(u"home");  // no cloud manager: nothing happens
    RestartSync();
    EXPECT_EQ(ResolveSyncPath(u"docs/a.txt"), u"");
    FakeApp app;
    SetFolderAppServices(&app);
    OpenCloudWebPage(u"home");
    OpenCloudWebPageForPath(u"share", u"/data/Sync/a.txt");
    RestartSync();
    // The list begins with the jump made after the fake was installed, and a restart is a stop
    // followed by a start.
    EXPECT_EQ(app.calls,
              (std::vector<std::string>{"jump home", "jump share /data/Sync/a.txt", "stop", "start"}));
    EXPECT_EQ(ResolveSyncPath(u"docs/a.txt"), u"/data/Sync/docs/a.txt");
    // An absolute path is returned unchanged, even outside the sync folder; only relative ones are
    // joined to it.
    EXPECT_EQ(ResolveSyncPath(u"/elsewhere/x"), u"/elsewhere/x");
    app.syncPath.clear();
    // With services present but no sync path, a relative path has nothing to be joined to and
    // resolves to an empty text.
    EXPECT_EQ(ResolveSyncPath(u"docs"), u"");
}

}  // namespace
