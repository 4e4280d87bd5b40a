// Stealth mode around the sync runner: a synced folder is hidden while the client is away
// and restored at the next sign-in; the engine then syncs it again, with what changed on the
// service meanwhile, and nothing on either side is lost.
#include <stdlib.h>

#include "client/stealth/hide_folder_mgr.h"
#include "client/stealth/tests/fake_stealth_host.h"
#include "client/stealth/store_layout.h"
#include "foundation/folders/folders.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/text/text.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

// Stands in for the user: each prompt returns at once, so the test can't block on a dialog. Only
// message boxes are counted in `shown`; the two dialogs that return an answer decline without
// leaving a trace.
class CancelPrompts : public IStealthPrompts {
public:
    int ShowMessageBox(const WString&, const WString&, UINT, const WString&) override {
        ++shown;
        return 2;
    }
    bool RunSetQuestionDialog(WString&, WString&) override { return false; }
    void ActivateSetQuestionDialog() override {}
    LoginAnswerChoice RunLoginAnswerDialog(bool, const HiddenStoreSet&) override { return {}; }
    int shown = 0;
};

class E2eStealth : public E2eTest {
protected:
    // Runs even when a failed ASSERT leaves the test body early, so the drive list set there, a
    // local of that body, does not stay set for later tests.
    void TearDown() override {
        SetStoreDrivesForTesting(nullptr);
        E2eTest::TearDown();
    }
};

TEST_F(E2eStealth, HiddenAndRestoredFolderSyncsAgain) {
    LWrite("/docs/a.txt", Pattern(3000, 1));
    LWrite("/docs/深/b.bin", Pattern(700000, 2));
    LWrite("/c.txt", Pattern(10, 3));
    ASSERT_NO_FATAL_FAILURE(StartRunner());
    ASSERT_NO_FATAL_FAILURE(ExpectInSync());
    // The runner has to be down before the folder is moved away, or the engine would be watching
    // while its files vanish.
    StopRunner();
    // The reference for both later comparisons: right after the restore, and after the next sync.
    const Tree synced = LocalTree();

    // This process plays the client's exit clean-up and its next sign-in, in the runner's home.
    const std::string home = root_ + "/home";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    const std::vector<WString> drives = {Utf8ToWide(root_)};
    SetStoreDrivesForTesting(&drives);
    const WString zid = Utf8ToWide(service_.zid), eid = u"acme", sync = Utf8ToWide(folder_);
    WString ini;
    ASSERT_TRUE(GetAccountConfigIniPath(zid, eid, ini));
    fs::create_directories(fs::path(WideToUtf8(ini)).parent_path());
    for (const auto& [key, value] :
         {std::pair<const char16_t*, WString>{u"zid", zid}, {u"eid", eid}, {u"syncpathenterprise", sync}}) {
        // Fills in only missing keys, so a value already stored is kept. The check of the sync
        // path below therefore catches a stored path other than this test's folder.
        if (IniReadString(ini, u"user", key).empty()) IniWriteString(ini, u"user", key, value);
    }
    ASSERT_EQ(IniReadString(ini, u"user", u"syncpathenterprise"), sync);
    IniWriteString(sync + u"/desktop.ini", u"Veskmirelbox", u"zid", zid);
    IniWriteString(sync + u"/desktop.ini", u"Veskmirelbox", u"eid", eid);

    FakeHost host;
    host.zid = zid;
    host.eid = eid;
    host.lastEid = host.eid;
    host.hiddenAtExit = true;
    CancelPrompts prompts;
    {
        // This manager is gone before the restore, which a second one does; only the host, the
        // prompts and what was written to disk carry over.
        CHideFolderMgr mgr(&host, &prompts);
        ASSERT_EQ(mgr.ArmHide(), 1);
        ASSERT_NE(mgr.HideSyncFolder(), 0);
        EXPECT_EQ(prompts.shown, 0);
    }
    ASSERT_FALSE(fs::exists(folder_));
    const WString hidden = IniReadString(ini, u"user", u"hidepath");
    ASSERT_TRUE(fs::is_directory(WideToUtf8(hidden)));

    // Meanwhile another client adds a file.
    service_.Put("/docs/while-hidden.txt", Pattern(5000, 4));

    {
        CHideFolderMgr mgr(&host, &prompts);
        ASSERT_EQ(mgr.RestoreOnLogin(zid, eid), 1);
    }
    ASSERT_TRUE(fs::is_directory(folder_));
    // Compared before the runner starts, so the match is the restore's own work and not a fresh
    // download.
    EXPECT_EQ(LocalTree(), synced);
    EXPECT_EQ(IniReadString(ini, u"user", u"hidepath"), u"");

    ASSERT_NO_FATAL_FAILURE(StartRunner());
    ASSERT_NO_FATAL_FAILURE(ExpectInSync());
    const Tree after = LocalTree();
    // Checked entry by entry, since the whole trees must differ by the file added meanwhile.
    for (const auto& [path, e] : synced) EXPECT_TRUE(after.count(path) && after.at(path) == e) << path;
    EXPECT_TRUE(after.count("/docs/while-hidden.txt"));
    StopRunner();
}

}  // namespace
}  // namespace e2e
