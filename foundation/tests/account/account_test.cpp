// Account identity and the saved login: the three scopes written by a login, the protected
// credential, the last login at start-up, the sync path and the "configured" test.
#include <filesystem>
#include <fstream>

#include "foundation/account/account.h"
#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "foundation/tests/config/config_support.h"
#include "platform/ini/ini.h"
#include "platform/protect/protect.h"

using namespace cfgtest;

namespace {

const WString kCredential = u"Q=u%3Dqsecret77;T=tsecret88;";

class AccountTest : public ConfigFixture {
protected:
    // Every file below the scratch home, searched for a text in UTF-8/ANSI and in UTF-16LE.
    std::vector<std::string> FilesHolding(const std::string& needle) {
        std::vector<std::string> found;
        const std::string wide = Le(needle);
        for (const auto& e : std::filesystem::recursive_directory_iterator(scratch.Root())) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), {});
            if (bytes.find(needle) != std::string::npos || bytes.find(wide) != std::string::npos)
                found.push_back(e.path().string());
        }
        return found;
    }
    std::string UserIni(const std::string& id) { return DataRel(UserKey(id) + "/config.ini"); }
    std::string AccountIni(const std::string& id, const std::string& eid) {
        return DataRel(AccountKey(id, eid) + "/config.ini");
    }
    WString Read(const std::string& rel, const char16_t* section, const char16_t* key) {
        return IniReadString(scratch.Wide(rel), section, key, u"<none>");
    }
};

TEST_F(AccountTest, LoginWritesTheThreeScopesAndTheCredentialNeverInClear) {
    // The engine log is open with every category, so that a logged secret would show.
    const WString logPath = scratch.Wide(DataRel("sync.log"));
    std::filesystem::create_directories(scratch.Native(DataRel()));
    ASSERT_TRUE(EngineLog().Open({logPath.c_str(), kEngineLogLimit, true, true, true}));
    EngineLog().SetEnabledCategories({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 999});
    {
        CSyncConfig c;
        c.LoadSyncIni("tvr_box");
        c.SetAccountId(u"10086");
        c.SetPassword(kCredential);
        EXPECT_FALSE(c.SetRememberFlags(1, 1));  // no enterprise yet: written up to the per-user file
        c.SetEnterpriseId(u"77");
        c.SetSyncPath(scratch.Wide("Vesk") + u"\\/");
        ASSERT_TRUE(c.SaveLoginInfo());
        c.IsUserConfiged(u"10086", u"77", false);
        EXPECT_EQ(c.SyncPath(), scratch.Wide("Vesk"));
    }
    const WString nowhere = scratch.Wide("no/such/folder/sync.log");
    EngineLog().Open({nowhere.c_str()});  // closes the log: the folder does not exist
    EngineLog().SetEnabledCategories({});

    EXPECT_EQ(Read(DataRel("config.ini"), u"global", u"lastzid"), u"10086");
    EXPECT_EQ(Read(UserIni("10086"), u"user", u"name"), u"10086");
    EXPECT_EQ(Read(UserIni("10086"), u"user", u"autologin"), u"1");
    EXPECT_EQ(Read(UserIni("10086"), u"user", u"lasteid"), u"77");
    EXPECT_EQ(Read(AccountIni("10086", "77"), u"user", u"syncpathenterprise"), scratch.Wide("Vesk"));
    EXPECT_EQ(Read(AccountIni("10086", "77"), u"user", u"zid"), u"10086");
    EXPECT_EQ(Read(AccountIni("10086", "77"), u"user", u"eid"), u"77");
    EXPECT_EQ(Read(AccountIni("10086", "77"), u"user", u"rootmonitorpath"), u"");
    EXPECT_TRUE(scratch.Exists(DataRel(AccountKey("10086", "77") + "/junction.ini")));

    // Stored protected in both places, found in clear in no file at all.
    const WString pwd = Read(UserIni("10086"), u"user", u"pwd");
    const WString lastpwd = Read(DataRel("config.ini"), u"global", u"lastpwd");
    WString clear;
    EXPECT_EQ(UnprotectTextW(pwd, clear), ProtectedRead::kProtected);
    EXPECT_EQ(clear, kCredential);
    EXPECT_EQ(UnprotectTextW(lastpwd, clear), ProtectedRead::kProtected);
    EXPECT_EQ(clear, kCredential);
    for (const char* part : {"qsecret77", "tsecret88", "u%3Dq"})
        EXPECT_EQ(FilesHolding(part), std::vector<std::string>{}) << part;
    EXPECT_NE(scratch.ReadFile(DataRel("sync.log")).find(Le("[config] speed_limit_up")), std::string::npos);

    // The next start finds the last login and the saved credential.
    CSyncConfig next;
    next.LoadSyncIni("tvr_box");
    WString eid, id, cred;
    ASSERT_TRUE(next.GetLastLogin(eid, id, cred));
    EXPECT_EQ(eid, u"77");
    EXPECT_EQ(id, u"10086");
    EXPECT_EQ(cred, kCredential);
    int autoLogin = 0;
    ASSERT_TRUE(next.GetSavedCredential(cred, autoLogin, u"10086"));
    EXPECT_EQ(cred, kCredential);
    EXPECT_EQ(autoLogin, 1);
    EXPECT_FALSE(next.GetSavedCredential(cred, autoLogin, u"nobody"));
    next.SetAccountId(u"10086");
    EXPECT_EQ(next.SavedCredential(), kCredential);
    EXPECT_EQ(next.autoLogin, 1);
}

TEST_F(AccountTest, WithoutRememberPasswordNothingOfTheCredentialIsStored) {
    CSyncConfig c;
    c.LoadSyncIni("tvr_box");
    c.SetAccountId(u"9");
    c.SetPassword(kCredential);
    c.SetRememberFlags(1, 1);
    c.SetEnterpriseId(u"1");
    ASSERT_FALSE(Read(UserIni("9"), u"user", u"pwd").empty());
    // Switched off: both values become empty; the autologin value is left as it was.
    scratch.WriteFile(UserIni("9"), kBom + Le("[user]\r\nname=9\r\npwd=x\r\n"));
    ASSERT_TRUE(c.SetRememberFlags(0, 1));
    EXPECT_EQ(Read(UserIni("9"), u"user", u"pwd"), u"");
    EXPECT_EQ(Read(UserIni("9"), u"user", u"autologin"), u"<none>");
    EXPECT_EQ(Read(DataRel("config.ini"), u"global", u"lastpwd"), u"");
    EXPECT_EQ(FilesHolding("qsecret77"), std::vector<std::string>{});
}

TEST_F(AccountTest, ClearValueOfAnEarlierClientIsReadAndProtectedAtTheNextSave) {
    scratch.WriteFile(UserIni("5"), kBom + Le("[user]\r\nname=5\r\npwd=Q=old1;T=old2;\r\nautologin=1\r\n"));
    CSyncConfig c;
    c.LoadSyncIni("tvr_box");
    c.SetAccountId(u"5");
    EXPECT_EQ(c.SavedCredential(), u"Q=old1;T=old2;");
    WString cred;
    int autoLogin = 0;
    ASSERT_TRUE(c.GetSavedCredential(cred, autoLogin, u"5"));
    EXPECT_EQ(cred, u"Q=old1;T=old2;");
    ASSERT_FALSE(c.SaveLoginInfo());  // no enterprise yet: the per-user part is written
    WString clear;
    EXPECT_EQ(UnprotectTextW(Read(UserIni("5"), u"user", u"pwd"), clear), ProtectedRead::kProtected);
    EXPECT_EQ(clear, u"Q=old1;T=old2;");
    EXPECT_EQ(FilesHolding("old1"), std::vector<std::string>{});
}

TEST_F(AccountTest, DamagedProtectedValueReadsAsEmpty) {
    WString stored = ProtectTextW(u"Q=a;T=b;");
    ASSERT_FALSE(stored.empty());
    stored[stored.size() / 2] = stored[stored.size() / 2] == u'A' ? u'B' : u'A';
    EXPECT_EQ(ReadStoredCredential(stored), u"");
    EXPECT_EQ(ReadStoredCredential(u""), u"");
    EXPECT_EQ(ReadStoredCredential(u"Q=a;T=b;"), u"Q=a;T=b;");
    EXPECT_EQ(ProtectCredential(u""), u"");
}

TEST_F(AccountTest, SettersNeedTheirIds) {
    CSyncConfig c;
    c.LoadSyncIni("tvr_box");
    c.SetEnterpriseId(u"3");
    c.SetPassword(kCredential);
    c.SetSyncPath(u"/x");
    EXPECT_TRUE(c.EnterpriseId().empty());
    EXPECT_TRUE(c.SavedCredential().empty());
    EXPECT_TRUE(c.SyncPath().empty());
    c.SetAccountId(u"8");
    c.SetSyncPath(u"/x");  // still no enterprise
    EXPECT_TRUE(c.SyncPath().empty());
    WString a, b, d;
    EXPECT_FALSE(c.GetLastLogin(a, b, d));  // no last enterprise
    c.SetEnterpriseId(u"3");
    EXPECT_TRUE(c.GetLastLogin(a, b, d));
    EXPECT_EQ(c.GetLastEid(u"8"), u"");
    ASSERT_TRUE(c.SaveLoginInfo());
    EXPECT_EQ(c.GetLastEid(u"8"), u"3");
    c.ClearAccountEid();
    EXPECT_EQ(Read(AccountIni("8", "3"), u"user", u"eid"), u"");
}

TEST_F(AccountTest, ConfiguredAccountsNeedACredentialAndTheirFolderOrItsHiddenPlace) {
    const std::string sync = scratch.Native("Vesk"), hidden = scratch.Native("store/hidden");
    CSyncConfig c;
    c.LoadSyncIni("tvr_box");
    // Without autologin and without the skip flag: false before any file is touched.
    EXPECT_FALSE(c.IsUserConfiged(u"21", u"2", false));
    EXPECT_FALSE(scratch.Exists(DataRel(UserKey("21"))));

    scratch.WriteFile(UserIni("21"),
                      kBom + Le("[user]\r\npwd=" + WideToUtf8(ProtectTextW(kCredential)) + "\r\n"));
    scratch.WriteFile(AccountIni("21", "2"),
                      kBom + Le("[user]\r\nsyncpathenterprise=" + sync + "\r\nhidepath=" + hidden + "\r\n"));
    c.autoLogin = 1;
    EXPECT_FALSE(c.IsUserConfiged(u"21", u"2", false));  // neither folder exists
    std::filesystem::create_directories(hidden);
    EXPECT_TRUE(c.IsUserConfiged(u"21", u"2", false));  // hidden by stealth mode
    std::filesystem::remove_all(scratch.Native("store"));
    std::filesystem::create_directories(sync);
    EXPECT_TRUE(c.IsUserConfiged(u"21", u"2", false));
    EXPECT_FALSE(c.IsUserConfiged(u"21", u"", true));   // no enterprise
    EXPECT_FALSE(c.IsUserConfiged(u"21", u"3", true));  // no sync folder for that one

    // A credential without both cookie values is usable only with the skip flag.
    scratch.WriteFile(UserIni("21"),
                      kBom + Le("[user]\r\npwd=" + WideToUtf8(ProtectTextW(u"Q=only;")) + "\r\n"));
    EXPECT_FALSE(c.IsUserConfiged(u"21", u"2", false));
    EXPECT_TRUE(c.IsUserConfiged(u"21", u"2", true));
    c.autoLogin = 0;
    EXPECT_TRUE(c.IsUserConfiged(u"21", u"2", true));
}

}  // namespace
