// The sync folder's desktop.ini: bytes, attributes and when it is rewritten.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "client/explorer/desktop_ini.h"
#include "client/explorer/shell_folder.h"
#include "foundation/config/sync_config.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/shell/shell_notify.h"
#include "platform/text/text.h"
#include "tests/support/scratch.h"

namespace {

// Spells the text out as UTF-16LE bytes, so the file can be compared without going through the
// code that writes it: u'小' (U+5C0F) becomes 0F 5C.
std::string Le(const WString& w) {
    std::string out;
    for (char16_t c : w) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

class DesktopIniTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before LoadSyncIni, so the settings are loaded with the variable already pointing
        // into this test's scratch folder.
        setenv("VESK_REGISTRY_MACHINE_DIR", scratch.Native("machine").c_str(), 1);
        SetSyncProgramFolder(scratch.Wide("prog"));
        std::filesystem::create_directories(scratch.Native("Vesk"));
        config.LoadSyncIni("tvr_box");
        config.SetAccountId(u"10086");
        config.SetEnterpriseId(u"77");
        config.SetUserString(u"username", u"ming@example");
        config.SetUserString(u"nickname", u"小明");
        // Stored while enterprise 77 is current; the rewrite test relies on the name not being
        // found after the switch to 78.
        config.SetAccountValue(u"enterprisename", u"示例企业");
        // Empties the list of notifications, so that a test can count just its own.
        ClearShellNotifyRecords();
    }
    // The program folder outlives the fixture, so it is reset here to keep a scratch path from
    // reaching later tests.
    void TearDown() override { SetSyncProgramFolder({}); }

    WString Folder() const { return scratch.Wide("Vesk"); }
    WString Ini() const { return scratch.Wide("Vesk/desktop.ini"); }
    std::string Bytes() const { return scratch.ReadFile("Vesk/desktop.ini"); }
    WString Owner(const char16_t* key) const { return IniReadString(Ini(), kOwnerSection, key, u"<none>"); }

    ScratchFolder scratch;
    CSyncConfig config;
};

TEST_F(DesktopIniTest, WritesIconAndOwnerAsUtf16WithHiddenAndSystemAttributes) {
    ASSERT_EQ(WriteSyncFolderDesktopIni(Folder(), config), 1);
    const WString expected = u"[.ShellClassInfo]\r\nIconFile=" +
                             scratch.Wide("prog/icons/new_desktop_win7.ico") +
                             u"\r\nIconIndex=0\r\n[Veskmirelbox]\r\nzid=10086\r\neid=77\r\n"
                             u"username=ming@example\r\nnickname=小明\r\nenterprisename=示例企业\r\n";
    // The file starts with the byte order mark FF FE, which Le does not add.
    EXPECT_EQ(Bytes(), "\xFF\xFE" + Le(expected));
    // The mask 0x7 covers read-only, hidden and system, so this also checks that the file is not
    // read-only. Other attribute bits are ignored.
    EXPECT_EQ(GetFileAttributesW(Ini().c_str()) & 0x7, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    // Explorer looks at a folder's desktop.ini when the folder is marked read-only or system, so
    // without this attribute the icon would not show.
    EXPECT_EQ(GetFileAttributesW(Folder().c_str()) & 0x7, FILE_ATTRIBUTE_READONLY);

    const auto notes = ShellNotifyRecords();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].eventId, SHCNE_UPDATEDIR);
    EXPECT_EQ(notes[0].item1, Folder());
    EXPECT_EQ(notes[1].eventId, SHCNE_UPDATEITEM);
    EXPECT_EQ(notes[1].item1, Ini());
    // Masked because the flags may carry flush bits beside the item type.
    EXPECT_EQ(notes[1].flags & SHCNF_TYPE, SHCNF_PATHW);
}

TEST_F(DesktopIniTest, RewrittenOnlyWhenAccountEnterpriseOrIconChange) {
    ASSERT_EQ(WriteSyncFolderDesktopIni(Folder(), config), 1);
    const std::string first = Bytes();
    // Same account and icon: nothing written, but the folder is made read-only again.
    SetFileAttributesW(Folder().c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(WriteSyncFolderDesktopIni(Folder(), config), 0);
    EXPECT_EQ(Bytes(), first);
    EXPECT_EQ(GetFileAttributesW(Folder().c_str()) & 0x7, FILE_ATTRIBUTE_READONLY);
    // Only a name changed: not written.
    config.SetUserString(u"nickname", u"Other");
    EXPECT_EQ(WriteSyncFolderDesktopIni(Folder(), config), 0);
    // The old nickname stays in the file until a change of account, enterprise or icon causes a
    // rewrite, which then brings the names up to date as well.
    EXPECT_EQ(Owner(u"nickname"), u"小明");
    // Another enterprise of the same account: the owner record follows.
    config.SetEnterpriseId(u"78");
    EXPECT_EQ(WriteSyncFolderDesktopIni(Folder(), config), 1);
    EXPECT_EQ(Owner(u"eid"), u"78");
    EXPECT_EQ(Owner(u"nickname"), u"Other");
    EXPECT_EQ(Owner(u"enterprisename"), u"");  // none stored for that enterprise
    // Another account.
    config.SetAccountId(u"10087");
    config.SetEnterpriseId(u"78");
    EXPECT_EQ(WriteSyncFolderDesktopIni(Folder(), config), 1);
    EXPECT_EQ(Owner(u"zid"), u"10087");
    // The program moved: the icon path differs.
    SetSyncProgramFolder(scratch.Wide("prog2"));
    EXPECT_EQ(WriteSyncFolderDesktopIni(Folder(), config), 1);
    EXPECT_EQ(IniReadString(Ini(), u".ShellClassInfo", u"IconFile"),
              scratch.Wide("prog2/icons/new_desktop_win7.ico"));
    // The rewrites must leave the file hidden and system, as the first write did.
    EXPECT_EQ(GetFileAttributesW(Ini().c_str()) & 0x7, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
}

TEST_F(DesktopIniTest, StealthKeysStayAndAnEmptyPathWritesNothing) {
    std::filesystem::create_directories(scratch.Native("Vesk"));
    scratch.WriteFile("Vesk/desktop.ini",
                      "\xFF\xFE" + Le(u"[Veskmirelbox]\r\nquestion2=Q?\r\nanswer2=abc\r\n"));
    // The existing file has no zid, eid or icon, so it is written although it already has the
    // owner section. The two foreign keys in that section must survive, which rules out replacing
    // the whole file or section.
    ASSERT_EQ(WriteSyncFolderDesktopIni(Folder(), config), 1);
    EXPECT_EQ(Owner(u"question2"), u"Q?");
    EXPECT_EQ(Owner(u"answer2"), u"abc");
    EXPECT_EQ(Owner(u"zid"), u"10086");
    // An empty folder path is reported as nothing written, the same 0 as for an unchanged file.
    EXPECT_EQ(WriteSyncFolderDesktopIni(u"", config), 0);

    // The settings store takes the folder as this account's own when it loads the account.
    config.SetSyncPath(Folder());
    ASSERT_TRUE(config.SetAccountInt(u"last_sync_ok", 1));
    // A second settings object starts without the values held in memory by the first, so the path
    // and the flag it shows must come from what was stored.
    CSyncConfig next;
    next.LoadSyncIni("tvr_box");
    next.SetAccountId(u"10086");
    next.SetEnterpriseId(u"77");
    EXPECT_EQ(next.SyncPath(), Folder());
    EXPECT_EQ(next.offlineDeletionsAllowed, 1);
}

}  // namespace
