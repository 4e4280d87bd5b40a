// The profile table read from fixture data folders: several accounts, a nested root, a
// foreign desktop.ini, junctions, the second edition; lookups of paths and URLs; the switch.
#include "explorer_bar/sync_root_profiles.h"

#include <gtest/gtest.h>

#include "foundation/folders/folders.h"
#include "tests/support/scratch.h"
#include "platform/ini/ini.h"
#include "platform/text/text.h"

namespace {

// Builds data folders for both editions inside a scratch folder, so that each test decides which
// accounts, roots and ini files the loader finds.
class SyncRootProfilesTest : public ::testing::Test {
protected:
    ScratchFolder scratch;

    std::string DataRel() const { return "home/.local/share/VeskCloudEnterpriseBox"; }
    std::string WinRel() const { return "home/.local/share/VeskCloudEnterpriseWin"; }

    // Seeds the file only when it is missing, so repeated calls add keys to one file. A new utf16
    // file starts with nothing but the byte order mark FF FE; for a file that exists already the
    // flag has no effect.
    void Ini(const std::string& rel, const WString& section, const WString& key, const WString& value,
             bool utf16 = false) {
        if (!scratch.Exists(rel)) scratch.WriteFile(rel, utf16 ? std::string("\xFF\xFE", 2) : std::string());
        ASSERT_TRUE(IniWriteString(scratch.Wide(rel), section, key, value));
    }

    // An account of this client: its folder with config.ini naming the root, the root's
    // desktop.ini naming `owner` (the account itself unless given), the user's config.ini.
    void AddBoxAccount(const WString& zid, const WString& eid, const std::string& rootRel,
                       const WString& ownerZid = {}) {
        std::string account = DataRel() + "/" + WideToUtf8(GetAccountKey(zid, eid));
        Ini(account + "/config.ini", u"user", u"syncpathenterprise", scratch.Wide(rootRel));
        // The owner's enterprise is the account's own, so a foreign owner differs in the zid
        // alone.
        WriteDesktopIni(rootRel, ownerZid.empty() ? zid : ownerZid, eid);
        std::string user = DataRel() + "/" + WideToUtf8(GetUserKey(zid));
        Ini(user + "/config.ini", u"user", u"username", u"user-" + zid);
        Ini(user + "/config.ini", u"user", u"header_image", u"/img/" + zid + u".png");
    }

    // Both ids must match the account for the root to count; the two names are what the profile
    // later shows.
    void WriteDesktopIni(const std::string& rootRel, const WString& zid, const WString& eid) {
        std::string ini = rootRel + "/desktop.ini";
        Ini(ini, u"Veskmirelbox", u"zid", zid, true);
        Ini(ini, u"Veskmirelbox", u"eid", eid, true);
        Ini(ini, u"Veskmirelbox", u"nickname", u"nick-" + zid, true);
        Ini(ini, u"Veskmirelbox", u"enterprisename", u"企业-" + eid, true);
    }

    std::string AccountRel(const WString& zid, const WString& eid) const {
        return DataRel() + "/" + WideToUtf8(GetAccountKey(zid, eid));
    }

    // Returns "-" when no profile matches, so a table of cases can expect a miss in the same way
    // as a zid.
    WString Lookup(const SyncRootProfileTable& table, const WString& location) {
        SyncRootProfile found;
        return FindSyncRootProfile(table, location, found) ? found.zid : u"-";
    }
};

}  // namespace

TEST_F(SyncRootProfilesTest, AccountsNestedRootsAndForeignDesktopIni) {
    AddBoxAccount(u"1000", u"acme", "Sync");
    // This root lies inside the first one, so a path below Sync/Team fits both accounts and the
    // longer root has to win.
    AddBoxAccount(u"2000", u"acme", "Sync/Team");
    // Its root's desktop.ini names another account: no profile.
    AddBoxAccount(u"3000", u"acme", "Other", u"9999");
    // Folders starting with '.' and plain files are no accounts.
    scratch.WriteFile(DataRel() + "/.hidden/config.ini", "");
    // This plain file sits among the account folders, where the loader has to pass over it.
    scratch.WriteFile(DataRel() + "/config.ini", "[global]\r\nexplorer_bar=1\r\n");

    SyncRootProfileTable table;
    table.push_back({});  // a load empties the table first
    // The result is a success value and not a count: it is 1 while the table holds two profiles.
    EXPECT_EQ(LoadSyncRootProfiles(table), 1);
    ASSERT_EQ(table.size(), 2u);
    // With this order a search that takes the first match reaches Sync/Team before the Sync root
    // that encloses it.
    EXPECT_EQ(table[0].zid, u"2000");  // longest root first
    EXPECT_EQ(table[1].zid, u"1000");
    EXPECT_EQ(table[1].edition, 0);
    EXPECT_EQ(table[1].root, scratch.Wide("Sync"));
    EXPECT_EQ(table[1].nickname, u"nick-1000");
    EXPECT_EQ(table[1].enterpriseName, u"企业-acme");
    EXPECT_EQ(table[1].userName, u"user-1000");
    EXPECT_EQ(table[1].headerImage, u"/img/1000.png");

    WString root = scratch.Wide("Sync");
    // A root matches itself and whatever lies below a separator, so Sync2 is a miss although it
    // begins with "Sync". File URLs are unescaped before the comparison, with hex digits in either
    // case, and an incomplete or non-hex escape makes the whole lookup fail. Sync/Other/x belongs
    // to 1000, because the refused root of account 3000 is a different folder beside Sync.
    struct Case {
        WString location;
        WString zid;
    } cases[] = {
        {root + u"/Team/doc.txt", u"2000"},
        {root + u"/Team", u"2000"},
        {root + u"/Other/x", u"1000"},
        {root, u"1000"},
        {root + u"2", u"-"},
        {ToUpperAscii(root) + u"/A", u"1000"},  // A-Z without regard to case
        {scratch.Wide("Other/a"), u"-"},
        {u"file://" + root + u"/%E6%96%87%E4%BB%B6", u"1000"},
        {u"file://" + root + u"/Team/%e6%96%87", u"2000"},
        {u"file://" + root + u"/%E6%9", u"-"},  // a broken escape matches nothing
        {u"file://" + root + u"/%zz", u"-"},
        {u"https://example.invalid/Sync", u"-"},
    };
    for (const Case& c : cases) EXPECT_EQ(Lookup(table, c.location), c.zid) << WideToUtf8(c.location);
}

TEST_F(SyncRootProfilesTest, JunctionLinesAddRootsOfTheSameAccountOnly) {
    AddBoxAccount(u"1000", u"acme", "Sync");
    WriteDesktopIni("Photos", u"1000", u"acme");
    WriteDesktopIni("Music", u"1000", u"acme");
    // The folder exists and has a valid desktop.ini, but the zid 5000 is not the account's, so
    // only the owner check can reject it.
    WriteDesktopIni("Foreign", u"5000", u"acme");
    std::string junction = AccountRel(u"1000", u"acme") + "/junction.ini";
    WString sync = scratch.Wide("Sync");
    // Each line is "link|target", and the target is the candidate root. Photos passes, with the
    // blanks around the bar trimmed. Music fails although its desktop.ini is right, because its
    // left side is empty. Missing is no folder, the next line has no separator, and Foreign
    // belongs to another account.
    scratch.WriteFile(junction, "[junction]\r\n" + WideToUtf8(sync) + "/Linked | " +
                                    scratch.Native("Photos") + "\r\n|" + scratch.Native("Music") + "\r\n" +
                                    WideToUtf8(sync) + "/Gone|" + scratch.Native("Missing") + "\r\n" +
                                    "no bar here\r\n" + WideToUtf8(sync) + "/F|" + scratch.Native("Foreign") +
                                    "\r\n");

    SyncRootProfileTable table;
    LoadSyncRootProfiles(table);
    std::vector<WString> roots;
    for (const auto& p : table) roots.push_back(p.root);
    // Sorted by text so that the check does not depend on the table's own order by root length.
    std::sort(roots.begin(), roots.end());
    EXPECT_EQ(roots, (std::vector<WString>{scratch.Wide("Photos"), sync}));
}

TEST_F(SyncRootProfilesTest, SecondEditionRootsLieUnderTheLastPath) {
    WString zid = u"77", eid = u"corp";
    std::string account = WinRel() + "/" + WideToUtf8(GetAccountKey(zid, eid));
    WString base = scratch.Wide("Cloud");
    // The last part is the base folder, and the parts before it give only their final names:
    // /work/A becomes Cloud/A and /work/B becomes Cloud/B. The empty part between the two bars
    // adds no root.
    Ini(account + "/config.ini", u"user", u"syncpathenterprise", u"/work/A|/work/B||" + base);
    Ini(account + "/config.ini", u"user", u"username", u"second");
    Ini(account + "/config.ini", u"user", u"nickname", u"nick2");
    Ini(account + "/config.ini", u"user", u"enterprisename", u"Corp");
    // This edition keeps the ids in another section than the first one, and they must match the
    // account's config.ini folder in the same way.
    Ini("Cloud/A/desktop.ini", u"Veskcloud", u"zid", zid, true);
    Ini("Cloud/A/desktop.ini", u"Veskcloud", u"eid", eid, true);
    // Cloud/B has no desktop.ini: no profile. A single path names no root at all.
    std::string single = WinRel() + "/" + WideToUtf8(GetAccountKey(u"88", eid));
    // Cloud is taken as the base, and with no part before it there is no name to append.
    Ini(single + "/config.ini", u"user", u"syncpathenterprise", scratch.Wide("Cloud"));

    SyncRootProfileTable table;
    LoadSyncRootProfiles(table);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].edition, 1);
    EXPECT_EQ(table[0].root, base + u"/A");
    // For this edition the names come from the account's own config.ini; the test writes no user
    // folder and no names into desktop.ini.
    EXPECT_EQ(table[0].userName, u"second");
    EXPECT_EQ(table[0].enterpriseName, u"Corp");
}

TEST_F(SyncRootProfilesTest, TheBarSwitchIsReadAtEveryCall) {
    // The switch's path is formed once per process; this is the only test that calls it.
    EXPECT_EQ(IsExplorerBarEnabled(), 1);
    Ini(DataRel() + "/config.ini", u"global", u"explorer_bar", u"0");
    // The path is kept between calls but the value is not, so a change in the file takes effect
    // without a restart.
    EXPECT_EQ(IsExplorerBarEnabled(), 0);
    Ini(DataRel() + "/config.ini", u"global", u"explorer_bar", u"1");
    EXPECT_EQ(IsExplorerBarEnabled(), 1);
}

TEST(SyncRootPaths, ConcatPathAndJunctionLines) {
    // The join leaves exactly one separator between the parts, whatever the first ends with or the
    // second begins with. The root "/" stays a root: "/" and "x" give "/x", not "x".
    struct Case {
        WString first, second, joined;
    } cases[] = {
        {u"/a/", u"/b", u"/a/b"},      {u"/a", u"b", u"/a/b"},       {u"/a//b///", u"//c", u"/a/b/c"},
        {u"/a///b", u"c", u"/a//b/c"},  // one folding pass: three separators become two
        {u"/", u"x", u"/x"},           {u"/a\\b", u"c", u"/a\\b/c"},  // '\' is part of a name here
    };
    for (const Case& c : cases) EXPECT_EQ(ConcatPath(c.first, c.second), c.joined) << WideToUtf8(c.joined);

    WString left, right;
    EXPECT_FALSE(SplitJunctionLine(u"no separator", left, right));
    // Both sides are trimmed, and the call succeeds because "/" is an existing folder.
    EXPECT_TRUE(SplitJunctionLine(u"  key  |  /  ", left, right));
    EXPECT_EQ(left, u"key");
    EXPECT_EQ(right, u"/");
    // A missing target folder makes the call fail, yet the right side is filled in all the same,
    // so callers must go by the result and not by the text.
    EXPECT_FALSE(SplitJunctionLine(u"a|/no/such/folder/here", left, right));
    EXPECT_EQ(right, u"/no/such/folder/here");
    // The right side becomes "/|b", which names no folder, hence the failure.
    EXPECT_TRUE(SplitJunctionLine(u"a|/|b", left, right) == false);  // split at the first '|'
    EXPECT_EQ(right, u"/|b");
}
