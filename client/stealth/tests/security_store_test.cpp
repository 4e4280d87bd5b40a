// The security question of an account: where it is stored, asking for it, the offline
// reveal with it, and that the typed answer reaches no log and no file.
#include <gtest/gtest.h>

#include "client/stealth/security_question.h"
#include "client/stealth/tests/stealth_fixture.h"
#include "foundation/log/log_file.h"
#include "platform/files/temp.h"

using namespace stealth_test;

namespace {

// Gives each test one account, 1000/20, with a filled sync folder and its ini files. The Scratch
// member is declared first, so HOME and the XDG folders already point into the scratch folder when
// the doubles are built, and it is destroyed after them.
class SecurityStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.zid = u"1000";
        host.eid = u"20";
        host.lastEid = u"20";
        sync = s.C() + u"/Sync";
        ini = WriteAccount(u"1000", u"20", sync);
        // Eight files are enough to create d0, looked for after a restore, and d1/f1.bin, which
        // the log test holds open.
        MakeTree(sync, 8);
    }
    // The folder is a parameter because desktop.ini moves with the sync folder: the same key is
    // read in the visible folder before a hide and in the hidden one after it.
    WString DesktopValue(const WString& folder, const char16_t* key) const {
        return IniReadString(folder + u"/desktop.ini", u"Veskmirelbox", key);
    }

    Scratch s;
    FakeHost host;
    FakePrompts prompts;
    WString sync, ini;
};

}  // namespace

TEST_F(SecurityStoreTest, SetStoresQuestionAndSaltedDigestThatTravelIntoTheStore) {
    CHideFolderMgr mgr(&host, &prompts);
    // Asking before anything is stored matters: the later 1 from the same manager shows that this
    // first 0 was not kept.
    EXPECT_EQ(mgr.HasSecurityQuestion(u"1000", u"20"), 0);
    mgr.SetSecurityQuestion(u"您的出生地在？", u"ABC");
    EXPECT_EQ(DesktopValue(sync, u"question2"), u"您的出生地在？");
    EXPECT_EQ(DesktopValue(sync, u"answer2"), u"eb153972a80860513f5ef23f99babd73");
    EXPECT_EQ(mgr.HasSecurityQuestion(u"1000", u"20"), 1);  // the scan is redone for the question

    // Arming comes before hiding, and hiding is tried only when arming answered 1.
    ASSERT_EQ(mgr.ArmHide(), 1);
    ASSERT_NE(mgr.HideSyncFolder(), 0);
    // After a hide, hidepath in config.ini names the folder's new place, the only way the test
    // learns it.
    const WString hidden = UserValue(ini, u"hidepath");
    EXPECT_EQ(DesktopValue(hidden, u"answer2"), u"eb153972a80860513f5ef23f99babd73");
    WString q, a;
    // A second manager has none of the first one's members, so it has to find the question through
    // the ini files.
    CHideFolderMgr next(&host, &prompts);
    ASSERT_EQ(next.GetSecurityQuestion(u"1000", u"20", q, a), 1);
    EXPECT_EQ(q, u"您的出生地在？");
    EXPECT_EQ(a, u"eb153972a80860513f5ef23f99babd73");
    // The same zid with another eid finds nothing: both ids have to match.
    EXPECT_EQ(next.GetSecurityQuestion(u"1000", u"21", q, a), 0);
    // Without a cloud manager nothing is written.
    FakeHost none;
    none.hasCloudManager = false;
    CHideFolderMgr idle(&none, &prompts);
    idle.SetSecurityQuestion(u"Q", u"X");
    // The value is read in the hidden folder, where the record now lies; it still holds the first
    // question, not "Q".
    EXPECT_EQ(DesktopValue(hidden, u"question2"), u"您的出生地在？");
}

TEST_F(SecurityStoreTest, AskingShowsTheDialogOnlyWhileThereIsNoQuestion) {
    CHideFolderMgr mgr(&host, &prompts);
    EXPECT_EQ(mgr.AskSecurityQuestion(u"5", u"6"), 1);  // no profile: nothing to ask
    EXPECT_EQ(prompts.setQuestionRuns, 0);

    prompts.setQuestionAccept = false;
    // A declined dialog answers 0 and leaves answer2 empty, so the next request shows the dialog
    // again.
    EXPECT_EQ(mgr.AskSecurityQuestion(u"1000", u"20"), 0);
    EXPECT_EQ(prompts.setQuestionRuns, 1);
    EXPECT_EQ(DesktopValue(sync, u"answer2"), u"");

    // A second request while the dialog is open brings that one forward.
    prompts.setQuestionAccept = true;
    prompts.setQuestion = u"MY PET?";
    prompts.setAnswer = u"北京";
    // -1 means the callback has not run yet. It limits the callback to one nested request and
    // cannot be mistaken for an answer of 0 or 1.
    int nested = -1;
    prompts.onSetQuestion = [&] {
        // The callback runs inside RunSetQuestionDialog, so the outer request is still on the
        // stack when this one arrives.
        if (nested == -1) nested = mgr.AskSecurityQuestion(u"1000", u"20");
    };
    EXPECT_EQ(mgr.AskSecurityQuestion(u"1000", u"20"), 1);
    // The nested request answers 0 at once and is counted as an activation, not as a second dialog
    // run.
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(prompts.activations, 1);
    EXPECT_EQ(DesktopValue(sync, u"question2"), u"MY PET?");
    EXPECT_EQ(DesktopValue(sync, u"answer2"), u"83cc673676d7cc862aac5afaf7453448");
    prompts.onSetQuestion = nullptr;
    EXPECT_EQ(mgr.AskSecurityQuestion(u"1000", u"20"), 1);
    // Two runs in all: the declined one and the accepted one. The nested request and the last one,
    // which found a stored question, added none.
    EXPECT_EQ(prompts.setQuestionRuns, 2);
}

TEST_F(SecurityStoreTest, OfflineRevealAfterTheRightAnswer) {
    CHideFolderMgr mgr(&host, &prompts);
    // No digest yet: no dialog at all.
    ASSERT_EQ(mgr.ArmHide(), 1);
    ASSERT_NE(mgr.HideSyncFolder(), 0);
    EXPECT_EQ(CHideFolderMgr(&host, &prompts).RestoreOffline(u"1000"), 0);
    EXPECT_EQ(prompts.loginAnswerRuns, 0);

    // The digest is written straight into the hidden desktop.ini, so the store gains a question
    // without being restored first.
    IniWriteString(UserValue(ini, u"hidepath") + u"/desktop.ini", u"Veskmirelbox", u"answer2",
                   SaltedAnswerDigest(u"ABC"));
    IniWriteString(UserValue(ini, u"hidepath") + u"/desktop.ini", u"Veskmirelbox", u"question2", u"Q");
    // The callback captures this by reference, so assigning a new value later changes what the
    // next dialog run answers.
    WString typed = u"abD";
    prompts.loginAnswer = [&](bool salted, const HiddenStoreSet& stores) {
        LoginAnswerChoice c;
        const HiddenStoreInfo& store = *stores.begin();
        c.accepted = CheckSecurityAnswer(typed, store.answer, salted, false);
        // The ids tell the manager which of the offered stores the answer belongs to.
        c.zid = store.zid;
        c.eid = store.eid;
        return c;
    };
    // "abD" normalises to "ABD", whose digest differs from that of "ABC", so the folder has to
    // stay hidden.
    CHideFolderMgr wrong(&host, &prompts);
    EXPECT_EQ(wrong.RestoreOffline(u"1000"), 0);
    EXPECT_TRUE(prompts.lastSalted);
    EXPECT_EQ(prompts.lastStores.size(), 1u);
    EXPECT_FALSE(fs::exists(N(sync)));
    // Two offline attempts have run by now, yet both counters stand at 1. The refused answer still
    // shows the login again.
    EXPECT_EQ(host.loginHidden, 1);
    EXPECT_EQ(host.loginShown, 1);

    typed = u"abc";
    CHideFolderMgr right(&host, &prompts);
    EXPECT_EQ(right.RestoreOffline(u""), 1);  // the current account
    EXPECT_TRUE(fs::exists(N(sync) + "/d0"));
    // A successful reveal opens the sync folder once and clears hidepath, so no later restore
    // looks for a store that is gone.
    EXPECT_EQ(host.opened, std::vector<WString>{sync});
    EXPECT_EQ(UserValue(ini, u"hidepath"), u"");
    EXPECT_EQ(host.loginShown, 2);
    // An account without a last space does not ask.
    EXPECT_EQ(CHideFolderMgr(&host, &prompts).RestoreOffline(u"77"), 0);
}

TEST_F(SecurityStoreTest, OfflineRevealOfAnOldStoreUsesThePlainDigest) {
    // The old store is built by hand: make the layout 1 chain, move the sync folder in as "42",
    // then add the question and the record.
    const WString store = JoinDrivePath(s.C(), LayoutToNative(kStoreLayout1));
    ASSERT_NE(CHideFolderMgr::CreateHiddenFolderChain(store), 0);
    const WString hidden = JoinPath(store, u"42");
    // Moving the whole folder takes its desktop.ini along, so zid and eid are already in the store
    // when the question is added.
    ASSERT_TRUE(MoveFileW(sync.c_str(), hidden.c_str()));
    IniWriteString(hidden + u"/desktop.ini", u"Veskmirelbox", u"question2", u"Q");
    IniWriteString(hidden + u"/desktop.ini", u"Veskmirelbox", u"answer2", PlainAnswerDigest(u"ABC"));
    // Without this record in config.ini the manager would have no path to the moved folder.
    IniWriteString(ini, u"user", u"hidepath", hidden);
    prompts.loginAnswer = [&](bool salted, const HiddenStoreSet& stores) {
        // The ids stay empty here; with a single store the accepted flag is enough for the
        // restore.
        return LoginAnswerChoice{CheckSecurityAnswer(u"abc", stores.begin()->answer, salted, false), {}, {}};
    };
    CHideFolderMgr mgr(&host, &prompts);
    EXPECT_EQ(mgr.RestoreOffline(u"1000"), 1);
    // The manager takes the digest kind from the layout of the hide path: layout 1 means plain.
    EXPECT_FALSE(prompts.lastSalted);
    EXPECT_TRUE(fs::exists(N(sync) + "/d0"));
    // The store whose drive is not there keeps its record and counts as not restored.
    IniWriteString(ini, u"user", u"hidepath", Utf8ToWide(s.Native("F/absent/1")));
    // With the sync folder moved aside and the recorded drive F never created, the account has no
    // folder at either place.
    fs::rename(N(sync), N(s.C()) + "/elsewhere");
    HiddenStoreInfo p;
    CHideFolderMgr later(&host, &prompts);
    ASSERT_EQ(later.FindProfile(u"1000", u"20", p), 1);
    EXPECT_EQ(later.RestoreStore(p), kRestoreMoveFailed);
    // The failed move must not clear hidepath, or a later restore could no longer find the store
    // once its drive is back.
    EXPECT_EQ(UserValue(ini, u"hidepath"), Utf8ToWide(s.Native("F/absent/1")));
}

// Every file below the folder whose bytes contain one of the needles.
static std::vector<std::string> FilesContaining(const std::string& root,
                                                const std::vector<std::string>& needles) {
    // A file is listed once for each needle it contains, so one file can appear several times. A
    // missing root or an iteration error ends the walk quietly and returns what was found so far.
    std::vector<std::string> hits;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        for (const std::string& n : needles) {
            if (bytes.find(n) != std::string::npos) hits.push_back(it->path().string());
        }
    }
    return hits;
}

// Two forms, as typed and upper-cased as normalising does it, in three encodings give six needles.
// The last takes the UTF-16 code units as raw bytes, two for each unit.
static std::vector<std::string> EncodingsOf(const WString& secret) {
    std::vector<std::string> out;
    for (const WString& form : {secret, ToUpperAscii(secret)}) {
        out.push_back(WideToUtf8(form));
        out.push_back(WideToAnsi(form));
        out.push_back(std::string(reinterpret_cast<const char*>(form.data()), form.size() * 2));
    }
    return out;
}

TEST_F(SecurityStoreTest, TheTypedAnswerReachesNoLogAndNoFile) {
    // The log is opened first so that the failures provoked below have somewhere to be written.
    ASSERT_TRUE(OpenProgramLog(ProgramLog::Ui, GetDataFolder()));
    const WString typed = u"zebra 斑马 answer";
    WString answer;
    // The answer has 15 characters, under the limit of 20, so it is not cut and the upper-case
    // needle equals the normalised answer in full.
    ASSERT_EQ(NormaliseAnswer(typed, answer), u"");
    prompts.setQuestion = u"MY PET?";
    prompts.setAnswer = answer;
    CHideFolderMgr mgr(&host, &prompts);
    EXPECT_EQ(mgr.AskSecurityQuestion(u"1000", u"20"), 1);
    // Failures that log: a held file, then the hide, a wrong and a right answer offline.
    HANDLE held =
        CreateFileW((sync + u"/d1/f1.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Share mode 0 keeps others from opening the file, which is what makes the next hide fail.
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_EQ(mgr.ArmHide(), 1);
    // 2 is Cancel, so the hide gives up on the held file instead of trying again.
    prompts.answers = {2};
    EXPECT_EQ(mgr.HideSyncFolder(), 0);
    CloseHandle(held);
    // No second ArmHide is needed: a cancelled hide leaves the manager armed.
    ASSERT_NE(mgr.HideSyncFolder(), 0);
    int tries = 0;
    prompts.loginAnswer = [&](bool salted, const HiddenStoreSet& stores) {
        // The first attempt carries an extra "x" and fails, the second is right, so both outcomes
        // run before the scan.
        const WString attempt = tries++ == 0 ? typed + u"x" : typed;
        return LoginAnswerChoice{CheckSecurityAnswer(attempt, stores.begin()->answer, salted, false), {}, {}};
    };
    EXPECT_EQ(CHideFolderMgr(&host, &prompts).RestoreOffline(u"1000"), 0);
    EXPECT_EQ(CHideFolderMgr(&host, &prompts).RestoreOffline(u"1000"), 1);
    // Setting a question while the folder is away logs a failed write.
    fs::rename(N(sync), N(s.C()) + "/away");
    mgr.SetSecurityQuestion(u"Q2", answer);
    // An empty log would let the scan pass without proving anything, so the log must hold
    // something first.
    EXPECT_GT(fs::file_size(N(ProgramLogPath(ProgramLog::Ui, GetDataFolder()))), 2u);

    const std::vector<std::string> needles = EncodingsOf(typed);
    EXPECT_EQ(FilesContaining(s.Root(), needles), std::vector<std::string>{});
    // rfind with position 0 is a prefix test: the temporary folder has to lie below the scanned
    // root.
    ASSERT_EQ(PrivateTempFolder().rfind(s.Root(), 0), 0u);  // scanned with the rest
    // No temporary copy of an ini file is left behind.
    std::error_code ec;
    for (auto& e : fs::directory_iterator(PrivateTempFolder(), ec))
        EXPECT_NE(e.path().filename().string().rfind("tmpcloud", 0), 0u) << e.path();
    ClearSecret(answer);
    EXPECT_TRUE(answer.empty());
}
