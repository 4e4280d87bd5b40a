// Hiding a real sync folder into its store and bringing it back: what moves, what is
// written, the held-file prompt, the name clash, the store search over drives and layouts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "client/stealth/security_question.h"
#include "client/stealth/tests/stealth_fixture.h"
#include "platform/shell/shell_notify.h"

using namespace stealth_test;

namespace {

// Checks hiding and restoring against real folders on scratch drives, comparing snapshots of the
// tree, config.ini values, desktop.ini values and the prompts shown. The fixture prepares one
// account, zid 1000 and eid 20, whose sync folder is on drive C; its tests arm a manager, hide,
// and restore with the same manager or a new one. The StoreSearch tests plant stores by hand and
// let the manager find them through the owner ids in desktop.ini. The Profiles test covers how
// config.ini files become records. Queued answers drive the prompts, and tests that depend on time
// install a manual clock and remove it again.
class HideRestoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.zid = u"1000";
        host.eid = u"20";
        // The path is set first because WriteAccount records it in config.ini.
        sync = s.C() + u"/Sync";
        ini = WriteAccount(u"1000", u"20", sync);
    }

    // Ends with '/', as the layout text does, so a folder name can be appended directly. Below the
    // drive the account's folder is named by two blanks, "eb", ten blanks, "14" and two blanks.
    WString StoreFolder() const {
        return JoinDrivePath(s.C(), LayoutToNative(StoreLayoutText(3, u"1000", u"20")));
    }

    // Members are destroyed in reverse order, so the scratch drives outlive the host and the
    // prompts.
    Scratch s;
    FakeHost host;
    FakePrompts prompts;
    WString sync;
    WString ini;
};

}  // namespace

TEST_F(HideRestoreTest, HideThenRestoreKeepsEveryFileAndAttribute) {
    MakeTree(sync, 300);
    SetFileAttributesW(sync.c_str(), FILE_ATTRIBUTE_READONLY);  // the folder's own bits survive too
    const Snapshot before = TakeSnapshot(sync);
    const DWORD folderBefore = GetFileAttributesW(sync.c_str());

    // The manager keeps pointers to the host and the prompts; as a local of the test body it is
    // gone before the fixture's members are.
    CHideFolderMgr mgr(&host, &prompts);
    ASSERT_EQ(mgr.ArmHide(), 1);
    EXPECT_EQ(mgr.IsHideArmed(), 1);
    ASSERT_NE(mgr.HideSyncFolder(), 0);
    EXPECT_TRUE(prompts.boxes.empty());
    EXPECT_FALSE(fs::exists(N(sync)));

    const std::vector<WString> hidden = HiddenFolders(s.C(), u"1000", u"20");
    ASSERT_EQ(hidden.size(), 1u);
    // Taking off the last component removes the folder made for this one hide together with its
    // separator, so '/' is put back to match StoreFolder.
    EXPECT_EQ(RemoveLastComponent(hidden[0]) + u"/", StoreFolder());
    // StorePath gives the stored '\' form without a drive, unlike hidepath, which is a full native
    // path.
    EXPECT_EQ(mgr.StorePath(), StoreLayoutText(3, u"1000", u"20"));
    EXPECT_EQ(UserValue(ini, u"hidepath"), hidden[0]);
    EXPECT_EQ(UserValue(ini, u"hidesrc"), sync);
    // The origin is kept twice, in config.ini and in the hidden folder itself; a search of the
    // drives has only the second copy when no profile exists.
    EXPECT_EQ(IniReadString(hidden[0] + u"/desktop.ini", u"Veskmirelbox", u"hidesrc"), sync);
    // Masked, because the folder also carries the read-only bit it had before the hide.
    EXPECT_EQ(GetFileAttributesW(hidden[0].c_str()) & kStoreFolderAttributes, kStoreFolderAttributes);
    EXPECT_EQ(CHideFolderMgr::GetStoreLayout(hidden[0]), 3);
    HiddenStoreInfo record;
    ASSERT_EQ(mgr.FindProfile(u"1000", u"20", record), 1);
    EXPECT_EQ(record.hidePath, hidden[0]);  // brought up to date without a rescan
    EXPECT_EQ(mgr.HiddenProfiles().size(), 1u);
    Snapshot inStore = TakeSnapshot(hidden[0]);
    // Hiding writes its origin into desktop.ini, so that file is left out on both sides and the
    // rest must match exactly.
    inStore.erase("/desktop.ini");
    Snapshot expected = before;
    expected.erase("/desktop.ini");
    EXPECT_TRUE(inStore == expected);

    // Drops the notifications sent while hiding, so that the exact count below belongs to the
    // restore alone.
    ClearShellNotifyRecords();
    CHideFolderMgr next(&host, &prompts);  // a new run of the client
    // The new manager has nothing in memory from the hide, so the way back must come from what is
    // on disk.
    EXPECT_EQ(next.RestoreOnLogin(u"1000", u"20"), 1);
    ASSERT_TRUE(fs::is_directory(N(sync)));
    Snapshot after = TakeSnapshot(sync);
    // The restore leaves the origin in desktop.ini; an empty hidepath in config.ini is what says
    // the folder is no longer hidden.
    EXPECT_EQ(IniReadString(sync + u"/desktop.ini", u"Veskmirelbox", u"hidesrc"), sync);
    after.erase("/desktop.ini");
    EXPECT_TRUE(after == expected);
    // Compared without a mask: the store's bits must be gone and the read-only bit must still be
    // there.
    EXPECT_EQ(GetFileAttributesW(sync.c_str()), folderBefore);
    EXPECT_EQ(UserValue(ini, u"hidepath"), u"");
    EXPECT_EQ(UserValue(ini, u"syncpathenterprise"), sync);
    // The empty store folders are gone up to the drive, ".VeskCloudHide" included.
    EXPECT_FALSE(fs::exists(N(s.C()) + "/.VeskCloudHide"));
    EXPECT_TRUE(fs::is_directory(N(s.C())));
    // The shell hears of the folder three times and the file managers refresh.
    const std::vector<ShellNotifyRecord> notes = ShellNotifyRecords();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].eventId, SHCNE_UPDATEDIR | SHCNE_UPDATEITEM);
    EXPECT_EQ(notes[1].eventId, SHCNE_ASSOCCHANGED);
    EXPECT_EQ(notes[2].eventId, SHCNE_ATTRIBUTES);
    EXPECT_EQ(notes[0].item1, sync);
    // The counter was not cleared after the hide, so one refresh is the total for the hide and the
    // restore.
    EXPECT_EQ(host.refreshes, 1);
}

TEST_F(HideRestoreTest, TwoHidesUseTwoTickFoldersUnderOneStore) {
    MakeTree(sync, 5);
    // The monotonic clock names the hide's folder, so a start value of 1000 gives the folder
    // "1000".
    ManualClock clock(1000);
    SetClockForTesting(&clock);
    CHideFolderMgr mgr(&host, &prompts);
    ASSERT_EQ(mgr.ArmHide(), 1);
    ASSERT_NE(mgr.HideSyncFolder(), 0);
    const WString first = UserValue(ini, u"hidepath");
    EXPECT_EQ(LastComponent(first), u"1000");
    // The same manager stays armed through the restore; the next hide works without another
    // ArmHide.
    ASSERT_EQ(mgr.RestoreOnLogin(u"1000", u"20"), 1);
    clock.SetMonotonicMs(0x80000005ull);  // past 2^31 ms: a signed, negative name
    ASSERT_NE(mgr.HideSyncFolder(), 0);
    const WString second = UserValue(ini, u"hidepath");
    // The clock is a local, so the global pointer to it has to be cleared before the test returns.
    // The hide further down runs on the real clock.
    SetClockForTesting(nullptr);
    // 0x80000005 is 2147483653; less 2^32 that is -2147483643.
    EXPECT_EQ(LastComponent(second), u"-2147483643");
    // Both hides share one store, since its path depends on the two ids alone and not on the time.
    EXPECT_EQ(RemoveLastComponent(first), RemoveLastComponent(second));
    // The hide of the exit clean-up after an immediate hide finds it done and moves nothing.
    prompts.answers = {2};
    // A second real move would get a new folder name from the clock, so the unchanged hidepath
    // below shows that nothing moved. The result is still non-zero, as for a hide that was done.
    EXPECT_NE(mgr.HideSyncFolder(), 0);
    EXPECT_TRUE(prompts.boxes.empty());
    EXPECT_EQ(UserValue(ini, u"hidepath"), second);
}

TEST_F(HideRestoreTest, HeldFileThenRetryOrCancelLosesNothing) {
    MakeTree(sync, 40);
    const Snapshot before = TakeSnapshot(sync);
    const WString heldPath = sync + u"/d1/f1.bin";
    // Sharing is for reading only, without delete sharing, so the open handle stands in the way of
    // renaming the folder above it.
    HANDLE held =
        CreateFileW(heldPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    CHideFolderMgr mgr(&host, &prompts);
    ASSERT_EQ(mgr.ArmHide(), 1);
    // Cancel: nothing moved, nothing written, the folder whole where it was.
    prompts.answers = {kIdRetry, 2};
    // The first answer retries while the file is still held, which brings the second box; the
    // second answer gives up.
    EXPECT_EQ(mgr.HideSyncFolder(), 0);
    ASSERT_EQ(prompts.boxes.size(), 2u);
    EXPECT_EQ(prompts.boxes[0].text, kHideInUseText);
    EXPECT_EQ(prompts.boxes[0].caption, kStealthCaption);
    EXPECT_EQ(prompts.boxes[0].flags, 0x45u);
    EXPECT_EQ(prompts.boxes[0].cancelCaption, u"退出但不隐藏");
    // Here desktop.ini is part of the comparison, because a cancelled hide must not leave its
    // origin behind in it.
    EXPECT_TRUE(TakeSnapshot(sync) == before);
    EXPECT_EQ(UserValue(ini, u"hidepath"), u"");
    EXPECT_EQ(UserValue(ini, u"hidesrc"), u"");
    EXPECT_EQ(IniReadString(sync + u"/desktop.ini", u"Veskmirelbox", u"hidesrc"), u"");
    EXPECT_TRUE(HiddenFolders(s.C(), u"1000", u"20").empty());

    // During exit the prompt says so; Retry after the file is closed hides.
    host.hiddenAtExit = true;
    prompts.boxes.clear();
    prompts.answers = {kIdRetry};
    // The handle is closed while the box is up, so the file is free by the time the retry runs and
    // no second box follows.
    prompts.onBox = [&](const ShownBox&) { CloseHandle(held); };
    EXPECT_NE(mgr.HideSyncFolder(), 0);
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].text, kHideInUseAtExitText);
    const std::vector<WString> hidden = HiddenFolders(s.C(), u"1000", u"20");
    ASSERT_EQ(hidden.size(), 1u);
    Snapshot inStore = TakeSnapshot(hidden[0]);
    Snapshot expected = before;
    inStore.erase("/desktop.ini");
    expected.erase("/desktop.ini");
    EXPECT_TRUE(inStore == expected);

    // The same on the way back: a held file in the store, Cancel keeps it hidden and
    // config.ini unchanged; Retry once it is closed restores.
    held = CreateFileW((hidden[0] + u"/d2/f2.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    prompts.boxes.clear();
    // The old callback captured the variable by reference and would close the new handle at the
    // next box, ahead of the cancel being tested.
    prompts.onBox = nullptr;
    prompts.answers = {2};
    CHideFolderMgr next(&host, &prompts);
    EXPECT_EQ(next.RestoreOnLogin(u"1000", u"20"), 0);
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].text, kRestoreInUseText);
    EXPECT_EQ(prompts.boxes[0].flags, 0x15u);
    // hidepath must outlive a cancelled restore, since the next attempt finds the store through
    // it.
    EXPECT_EQ(UserValue(ini, u"hidepath"), hidden[0]);
    EXPECT_EQ(UserValue(ini, u"syncpathenterprise"), sync);
    // A cancelled restore must not leave an empty folder at the old place; the next one would find
    // the name taken and restore under another.
    EXPECT_FALSE(fs::exists(N(sync)));
    prompts.answers = {kIdRetry};
    prompts.onBox = [&](const ShownBox&) { CloseHandle(held); };
    // The same manager is used again, so its record of the hidden folder must have survived the
    // cancel.
    EXPECT_EQ(next.RestoreOnLogin(u"1000", u"20"), 1);
    Snapshot after = TakeSnapshot(sync);
    after.erase("/desktop.ini");
    EXPECT_TRUE(after == expected);
}

TEST_F(HideRestoreTest, AMoveAcrossFileSystemsIsRefusedAndNothingIsCopied) {
    // The store's top folder leads onto another file system; the sync folder cannot go there
    // in one rename, and it must not go as a copy.
    const char* other = "/dev/shm";
    struct stat a {
    }, b{};
    // Equal device numbers mean one file system, where the rename would succeed and the test would
    // prove nothing.
    if (::stat(other, &b) != 0 || ::stat(N(s.C()).c_str(), &a) != 0 || a.st_dev == b.st_dev ||
        ::access(other, W_OK) != 0)
        GTEST_SKIP() << "no second writable file system";
    std::string tmpl = std::string(other) + "/vesk-stealth-XXXXXX";
    // mkdtemp replaces the X's in the buffer itself, so the link below must be made after it to
    // point at the real name.
    ASSERT_TRUE(mkdtemp(tmpl.data()));
    fs::create_directory_symlink(tmpl, N(s.C()) + "/.VeskCloudHide");
    MakeTree(sync, 20);
    const Snapshot before = TakeSnapshot(sync);
    CHideFolderMgr mgr(&host, &prompts);
    ASSERT_EQ(mgr.ArmHide(), 1);
    // The result must be a refusal and not a fallback to copying; the single box shows that it was
    // reported and not tried again.
    EXPECT_EQ(mgr.HideSyncFolder(), 0);
    EXPECT_EQ(prompts.boxes.size(), 1u);
    EXPECT_TRUE(TakeSnapshot(sync) == before);
    EXPECT_EQ(UserValue(ini, u"hidepath"), u"");
    EXPECT_TRUE(HiddenFolders(s.C(), u"1000", u"20").empty());
    // The store was made over there, and the rename, not the chain, refused.
    EXPECT_TRUE(fs::is_directory(tmpl + "/com1.{20D04FE0-3AEA-1069-A2D8-08002B30309D}"));
    // The folder lies outside the scratch drives, so the test removes it itself; with an error
    // code the removal does not throw.
    std::error_code ec;
    fs::remove_all(tmpl, ec);
}

TEST_F(HideRestoreTest, ArmingNeedsCloudManagerAccountAndConfig) {
    {
        FakeHost none;
        none.hasCloudManager = false;
        CHideFolderMgr mgr(&none, &prompts);
        EXPECT_EQ(mgr.ArmHide(), 0);
    }
    {
        // With zid and eid empty the fake reports that nobody is signed in.
        FakeHost noAccount;
        CHideFolderMgr mgr(&noAccount, &prompts);
        EXPECT_EQ(mgr.ArmHide(), 0);
    }
    {
        FakeHost other;
        other.zid = u"7";
        other.eid = u"8";  // no config.ini for this account
        CHideFolderMgr mgr(&other, &prompts);
        EXPECT_EQ(mgr.ArmHide(), 0);
        // A refused ArmHide must leave the manager unarmed as well as return 0.
        EXPECT_EQ(mgr.IsHideArmed(), 0);
    }
    CHideFolderMgr mgr(&host, &prompts);
    EXPECT_EQ(mgr.ArmHide(), 1);
    EXPECT_EQ(mgr.ArmedIniPath(), ini);
    mgr.SetHideArmed(0);
    EXPECT_EQ(mgr.IsHideArmed(), 0);
    // A sync folder on no drive is not hidden.
    IniWriteString(ini, u"user", u"syncpathenterprise", u"/nowhere/Sync");
    EXPECT_EQ(mgr.HideSyncFolder(), 0);
}

TEST_F(HideRestoreTest, RestoreToATakenNameGetsTheTimeSuffix) {
    MakeTree(sync, 10);
    CHideFolderMgr mgr(&host, &prompts);
    ASSERT_EQ(mgr.ArmHide(), 1);
    ASSERT_NE(mgr.HideSyncFolder(), 0);
    // An empty folder is enough to count as taken; the restore neither merges into it nor replaces
    // it.
    fs::create_directories(N(sync));        // a new, empty folder in its place
    ManualClock clock(0, 1709622489000LL);  // 2024-03-05 07:08:09 UTC
    SetClockForTesting(&clock);
    // The suffix is written in local time, so the zone is fixed to make 1709622489000 ms read
    // 07-08-09 on every machine.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(mgr.RestoreOnLogin(u"1000", u"20"), 1);
    SetClockForTesting(nullptr);
    const WString restored = sync + u"_(2024-03-05 07-08-09)恢复";
    EXPECT_TRUE(fs::is_directory(N(restored)));
    EXPECT_TRUE(fs::is_empty(N(sync)));
    // config.ini must follow the folder to its new name, or the client would go on using the empty
    // one.
    EXPECT_EQ(UserValue(ini, u"syncpathenterprise"), restored);
    EXPECT_EQ(UserValue(ini, u"hidepath"), u"");
}

TEST_F(HideRestoreTest, MissingParentsAreMadeAndTheMoveMakesTheFolder) {
    // The folder and profile from SetUp are replaced, so that the sync folder has two parents
    // which can go missing.
    fs::remove_all(N(sync));
    sync = s.C() + u"/a/b/Sync";
    ini = WriteAccount(u"1000", u"20", sync);
    MakeTree(sync, 10);
    const Snapshot before = TakeSnapshot(sync);
    CHideFolderMgr mgr(&host, &prompts);
    ASSERT_EQ(mgr.ArmHide(), 1);
    ASSERT_NE(mgr.HideSyncFolder(), 0);
    // Removes both parents, "a" and "a/b". The restore has to make these two, while "Sync" arrives
    // with the rename.
    fs::remove_all(N(s.C()) + "/a");
    EXPECT_EQ(mgr.RestoreOnLogin(u"1000", u"20"), 1);
    // Reading at the original path also shows that no time suffix was added, which would happen if
    // "Sync" itself were made beforehand.
    Snapshot after = TakeSnapshot(sync);
    after.erase("/desktop.ini");
    Snapshot expected = before;
    expected.erase("/desktop.ini");
    EXPECT_TRUE(after == expected);
    // Parents made for a restore are ordinary folders; none of the store's attribute bits may end
    // up on them.
    EXPECT_EQ(GetFileAttributesW((s.C() + u"/a").c_str()) & kStoreFolderAttributes, 0u);
}

TEST_F(HideRestoreTest, ProfileWithoutHidePathNeedsNoSearch) {
    // A store of layout 3 on drive E with this account's owner record is not looked for:
    // the profile says nothing is hidden.
    const WString store = JoinDrivePath(s.E(), LayoutToNative(StoreLayoutText(3, u"1000", u"20"))) + u"55";
    fs::create_directories(N(store));
    IniWriteString(store + u"/desktop.ini", u"Veskmirelbox", u"zid", u"1000");
    IniWriteString(store + u"/desktop.ini", u"Veskmirelbox", u"eid", u"20");
    IniWriteString(store + u"/desktop.ini", u"Veskmirelbox", u"hidesrc", s.E() + u"/Other");
    CHideFolderMgr mgr(&host, &prompts);
    // 1 also stands for "nothing to restore", so a login without a hidden folder counts as a
    // success.
    EXPECT_EQ(mgr.RestoreOnLogin(u"1000", u"20"), 1);
    EXPECT_TRUE(fs::exists(N(store)));
    EXPECT_TRUE(prompts.boxes.empty());
    // A hide path that names nothing: the record is dropped from the set, config.ini stays.
    IniWriteString(ini, u"user", u"hidepath", s.C() + u"/gone/1");
    // A new manager, so that no record read before the edit of config.ini is in use.
    CHideFolderMgr again(&host, &prompts);
    EXPECT_EQ(again.RestoreOnLogin(u"1000", u"20"), 1);
    HiddenStoreInfo p;
    ASSERT_EQ(again.FindProfile(u"1000", u"20", p), 1);
    EXPECT_EQ(p.hidePath, u"");
    // The stale path is cleared in memory only, so a later run of the client reads it again and
    // goes through the same steps.
    EXPECT_EQ(UserValue(ini, u"hidepath"), s.C() + u"/gone/1");
}

TEST(StoreSearch, FindsAStoreOfEachLayoutOnAnyDrive) {
    for (int layout : {3, 2, 1, 0}) {
        SCOPED_TRACE(layout);
        // Each layout gets its own scratch drives, so a store left by an earlier round cannot be
        // the one that is found.
        Scratch s;
        FakeHost host;
        FakePrompts prompts;
        // No profile of (1000, 20) on this computer: the search over the drives finds it.
        const WString store = JoinDrivePath(s.E(), LayoutToNative(StoreLayoutText(layout, u"1000", u"20")));
        ASSERT_NE(CHideFolderMgr::CreateHiddenFolderChain(store), 0);
        // A store of another account comes first and is left alone.
        const WString foreign = JoinPath(store, u"100");
        // The foreign store has the same eid and a zid one higher, so a check of the eid alone
        // would restore the wrong folder.
        fs::create_directories(N(foreign));
        IniWriteString(foreign + u"/desktop.ini", u"Veskmirelbox", u"zid", u"1001");
        IniWriteString(foreign + u"/desktop.ini", u"Veskmirelbox", u"eid", u"20");
        IniWriteString(foreign + u"/desktop.ini", u"Veskmirelbox", u"hidesrc", s.E() + u"/Foreign");
        const WString hidden = JoinPath(store, u"200");
        MakeTree(hidden, 12);
        IniWriteString(hidden + u"/desktop.ini", u"Veskmirelbox", u"zid", u"1000");
        IniWriteString(hidden + u"/desktop.ini", u"Veskmirelbox", u"eid", u"20");
        IniWriteString(hidden + u"/desktop.ini", u"Veskmirelbox", u"hidesrc", s.E() + u"/Sync");
        SetFileAttributesW(hidden.c_str(), kStoreFolderAttributes | FILE_ATTRIBUTE_READONLY);
        const Snapshot before = TakeSnapshot(hidden);

        CHideFolderMgr mgr(&host, &prompts);
        EXPECT_EQ(mgr.RestoreOnLogin(u"1000", u"20"), 1);
        // desktop.ini is included this time: restoring a store found by the search leaves that
        // file as it was.
        EXPECT_TRUE(TakeSnapshot(s.E() + u"/Sync") == before);
        // Of the three lowest attribute bits only read-only may remain; the bits that belong to
        // the store are taken off.
        EXPECT_EQ(GetFileAttributesW((s.E() + u"/Sync").c_str()) & 0x7, FILE_ATTRIBUTE_READONLY);
        EXPECT_TRUE(fs::exists(N(foreign)));
        EXPECT_FALSE(fs::exists(N(s.E()) + "/Foreign"));
        // Only one box, so the foreign store was passed over without a word to the user.
        ASSERT_EQ(prompts.boxes.size(), 1u);
        EXPECT_EQ(prompts.boxes[0].text, WString(kFoundHiddenStoreText) + s.E() + u"/Sync");
        EXPECT_EQ(prompts.boxes[0].flags, 0x40u);
    }
}

TEST(StoreSearch, EnterprisesOfAnAccount) {
    Scratch s;
    FakeHost host;
    FakePrompts prompts;
    WriteAccount(u"1000", u"20", s.C() + u"/Sync20");
    const WString ini21 = WriteAccount(u"1000", u"21", s.C() + u"/Sync21");
    WriteAccount(u"2000", u"20", s.C() + u"/Other");
    // The test never makes this folder. A profile counts as hidden by its hidepath value, whether
    // or not the folder exists.
    IniWriteString(ini21, u"user", u"hidepath", s.C() + u"/somewhere/1");
    // Stores of layout 3 on both drives, for spaces 21 and 22 of account 1000 and for 2000.
    auto plant = [&](const WString& drive, const WString& zid, const WString& eid, const WString& name) {
        const WString folder =
            JoinPath(JoinDrivePath(drive, LayoutToNative(StoreLayoutText(3, zid, eid))), name);
        fs::create_directories(N(folder));
        IniWriteString(folder + u"/desktop.ini", u"Veskmirelbox", u"zid", zid);
        IniWriteString(folder + u"/desktop.ini", u"Veskmirelbox", u"eid", eid);
    };
    plant(s.C(), u"1000", u"21", u"1");
    // Space 22 has no config.ini, so only its store on the drive can reveal it.
    plant(s.E(), u"1000", u"22", u"2");
    plant(s.E(), u"2000", u"30", u"3");
    // Space 20 has a store as well, but it is passed in as known and must not be reported.
    plant(s.E(), u"1000", u"20", u"4");

    CHideFolderMgr mgr(&host, &prompts);
    std::vector<WString> known;
    EXPECT_TRUE(mgr.GetUnhiddenEnterprises(u"1000", known));
    // Space 21 is left out because its config.ini has a hidepath.
    EXPECT_EQ(known, std::vector<WString>{u"20"});
    std::vector<WString> preset = {u"99"};
    EXPECT_FALSE(mgr.GetUnhiddenEnterprises(u"2001", preset));
    std::vector<WString> found;
    // The result is 0 although two spaces are found, so callers must look at the list and not at
    // the return value.
    EXPECT_EQ(mgr.FindStoredEnterprises(u"1000", known, found), 0);
    // Sorted because the order of the finds follows the search, which this test does not fix.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<WString>{u"21", u"22"}));
    EXPECT_EQ(mgr.HiddenProfiles().size(), 1u);
    EXPECT_EQ(mgr.AllProfiles().size(), 3u);
}

TEST(Profiles, ScanReadsEveryAccountAndTheFirstOfAnIdentityWins) {
    Scratch s;
    const WString ini = WriteAccount(u"1000", u"20", s.C() + u"/Sync");
    // With the sync path emptied, the record has to take it from hidesrc, which is checked further
    // down.
    IniWriteString(ini, u"user", u"syncpathenterprise", u"");
    IniWriteString(ini, u"user", u"hidesrc", s.C() + u"/Sync");
    IniWriteString(s.C() + u"/Sync/desktop.ini", u"Veskmirelbox", u"question2", u"Q?");
    IniWriteString(s.C() + u"/Sync/desktop.ini", u"Veskmirelbox", u"answer2", u"digest");
    // A second account folder with the same identity in another case.
    const WString data = GetDataFolder();
    for (const char* name : {"zz-copy", "00-copy"}) {
        fs::create_directories(N(data) + "/" + name);
        const WString copy = Utf8ToWide(N(data) + "/" + name + "/config.ini");
        IniWriteString(copy, u"user", u"zid", u"1000");
        IniWriteString(copy, u"user", u"eid", u"20");
        // Each copy gets a different sync path, so the three files agree in identity but not in
        // content.
        IniWriteString(copy, u"user", u"syncpathenterprise", Utf8ToWide(name));
    }
    // A folder without config.ini must be skipped and not become an empty record.
    fs::create_directories(N(data) + "/no-config");
    // The folders are listed in the order of the file system; whichever comes first stays.
    WString first;
    WIN32_FIND_DATAW d{};
    HANDLE h = FindFirstFileW((data + u"/*.*").c_str(), &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    do {
        const WString candidate = data + u"/" + d.cFileName + u"/config.ini";
        // Entries starting with '.' and folders without config.ini are passed over, so the
        // expected winner is the first listed folder that can give a profile.
        if (first.empty() && d.cFileName[0] != u'.' && PathFileExistsW(candidate.c_str())) first = candidate;
    } while (FindNextFileW(h, &d));
    FindClose(h);
    // Made without host or prompts, as scanning and reading profiles need neither.
    CHideFolderMgr mgr;
    EXPECT_EQ(mgr.ScanProfiles(), 1);
    // Three config.ini files with the same zid and eid become one record.
    ASSERT_EQ(mgr.AllProfiles().size(), 1u);
    HiddenStoreInfo p;
    ASSERT_EQ(mgr.FindProfile(u"1000", u"20", p), 1);
    EXPECT_EQ(p.iniPath, first);
    EXPECT_EQ(mgr.FindProfile(u"1000", u"21", p), 0);
    // A failed lookup clears the record passed in, so the values of the earlier find do not
    // linger.
    EXPECT_EQ(p.zid, u"");
    {
        HiddenStoreInfo q;
        // Reads the named file directly, because the scanned set may hold one of the copies
        // instead.
        EXPECT_EQ(mgr.ReadProfile(ini, q), 1);
        EXPECT_EQ(q.syncPath, s.C() + u"/Sync");  // from "hidesrc"
        EXPECT_EQ(q.question, u"Q?");
        EXPECT_EQ(q.answer, u"digest");
        EXPECT_EQ(q.username, u"user1000");
        EXPECT_EQ(q.enterprisename, u"space20");
        // Once hidden, the store's own desktop.ini answers first.
        const WString store = s.C() + u"/store/1";
        fs::create_directories(N(store));
        IniWriteString(store + u"/desktop.ini", u"Veskmirelbox", u"question2", u"IN STORE");
        IniWriteString(ini, u"user", u"hidepath", store);
        mgr.ReadProfile(ini, q);
        EXPECT_EQ(q.question, u"IN STORE");
        // The sync folder's desktop.ini still has "digest", yet the answer is empty: question and
        // answer come from one file and are not mixed. The reused record keeps nothing from the
        // earlier read either.
        EXPECT_EQ(q.answer, u"");
    }
}

TEST_F(HideRestoreTest, AFolderThatCannotBeMadeIsOfferedAgain) {
    MakeTree(sync, 5);
    fs::remove_all(N(sync));
    sync = s.C() + u"/blocked/Sync";
    IniWriteString(ini, u"user", u"syncpathenterprise", sync);
    fs::create_directories(N(sync));
    MakeTree(sync, 5);
    CHideFolderMgr mgr(&host, &prompts);
    ASSERT_EQ(mgr.ArmHide(), 1);
    ASSERT_NE(mgr.HideSyncFolder(), 0);
    fs::remove_all(N(s.C()) + "/blocked");
    // The temporary stream is closed at the end of the statement, so a plain file holds the
    // parent's name before the restore begins. No folder can be made under it, and retrying cannot
    // help.
    std::ofstream(N(s.C()) + "/blocked") << "a file where a folder was";
    prompts.answers = {kIdRetry, 2};
    EXPECT_EQ(mgr.RestoreOnLogin(u"1000", u"20"), 0);
    ASSERT_EQ(prompts.boxes.size(), 2u);
    EXPECT_EQ(prompts.boxes[0].text, kRestoreCreateFailedText);
    EXPECT_EQ(prompts.boxes[0].flags, 0x15u);
    // Giving up keeps the data in the store, and hidepath below still leads to it for a later
    // login.
    EXPECT_EQ(HiddenFolders(s.C(), u"1000", u"20").size(), 1u);
    EXPECT_NE(UserValue(ini, u"hidepath"), u"");
    EXPECT_EQ(UserValue(ini, u"syncpathenterprise"), sync);
}

TEST(StoreSearch, LookingForHiddenFoldersOfEveryProfileOfTheAccount) {
    Scratch s;
    FakeHost host;
    FakePrompts prompts;
    WriteAccount(u"1000", u"20", s.C() + u"/Sync20", false);
    WriteAccount(u"1000", u"21", s.C() + u"/Sync21", false);
    // Takes the layout and the origin as well, so stores of different ages can be set up for the
    // two spaces of one account.
    auto plant = [&](const WString& drive, int layout, const WString& eid, const WString& name,
                     const WString& source) {
        const WString folder =
            JoinPath(JoinDrivePath(drive, LayoutToNative(StoreLayoutText(layout, u"1000", eid))), name);
        MakeTree(folder, 3);
        IniWriteString(folder + u"/desktop.ini", u"Veskmirelbox", u"zid", u"1000");
        IniWriteString(folder + u"/desktop.ini", u"Veskmirelbox", u"eid", eid);
        IniWriteString(folder + u"/desktop.ini", u"Veskmirelbox", u"hidesrc", source);
        return folder;
    };
    plant(s.E(), 2, u"20", u"1", s.C() + u"/Back20");
    // A store whose recorded origin is not an absolute path on a drive is left where it is.
    const WString odd = plant(s.C(), 3, u"21", u"1", u"Back21");
    // Space 21 now has two stores. The unusable origin of the other one must not stop this one
    // from being restored.
    plant(s.E(), 0, u"21", u"2", s.E() + u"/Back21");
    CHideFolderMgr mgr(&host, &prompts);
    // 0 is returned even though two folders come back, so it says nothing about how many were
    // restored.
    EXPECT_EQ(mgr.RestoreFromDrives(u"1000"), 0);
    EXPECT_TRUE(fs::exists(N(s.C()) + "/Back20/d0"));
    EXPECT_TRUE(fs::exists(N(s.E()) + "/Back21/d0"));
    EXPECT_TRUE(fs::exists(N(odd) + "/d0"));
    // One box for each restored folder; the store left in place brings none.
    EXPECT_EQ(prompts.boxes.size(), 2u);
    // The drive search changes no config.ini.
    EXPECT_EQ(UserValue(GetAccountIni(u"1000", u"20"), u"syncpathenterprise"), s.C() + u"/Sync20");
}
