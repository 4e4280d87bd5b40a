// The settings store: folder keys, sync.ini tuning values, the three config.ini scopes
// byte for byte, the live per-account keys and the loads of an account.
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "foundation/config/sync_config.h"
#include "foundation/tests/config/config_support.h"
#include "platform/ini/ini.h"
#include "platform/sysinfo/sysinfo.h"

using namespace cfgtest;

namespace {

// Adds nothing to ConfigFixture. googletest builds a new fixture object for each test, so each one
// starts with its own scratch folder and an empty "prog" program folder. Tests that want a
// sync.ini must write it before calling LoadSyncIni, because the values are taken during that
// call.
class SyncConfigTest : public ConfigFixture {};

// Compares the store's folder names with digests worked out separately through iconv and OpenSSL,
// so a mistake in the store's own hashing or code-page step cannot cancel itself out. A changed
// key would leave existing user folders on disk unfound.
TEST_F(SyncConfigTest, FreshDataFolderGetsDigestNamedFoldersForAsciiAndChineseNames) {
    // The first pair is plain ASCII with capitals, which shows the lower-casing: "Ab1" is hashed
    // as "user_ab1". The second mixes Chinese characters with a capital Z, so the digest matches
    // only if the letters are folded and the text is turned into code page 936 before hashing.
    struct Case {
        std::string id, eid;
    } cases[] = {{"Ab1", "E9"}, {"张三Zhang", "研发部"}};
    for (const Case& c : cases) {
        CSyncConfig config;
        Login(config, c.id, c.eid);
        // Returns true here because both ids are set. With an account but no enterprise the same
        // call writes the per-user part and returns false, so the order Login uses, account first
        // and then enterprise, matters.
        ASSERT_TRUE(config.SetRememberFlags(1, 0));
        const std::string user = UserKey(c.id), account = AccountKey(c.id, c.eid);
        EXPECT_EQ(CSyncConfig::GetUserKey(Utf8ToWide(c.id)), user) << c.id;
        EXPECT_EQ(CSyncConfig::GetAccountKey(Utf8ToWide(c.id), Utf8ToWide(c.eid)), account) << c.id;
        EXPECT_TRUE(scratch.Exists(DataRel("config.ini")));
        EXPECT_TRUE(scratch.Exists(DataRel(user + "/config.ini"))) << c.id;
        EXPECT_TRUE(scratch.Exists(DataRel(account + "/config.ini"))) << c.id;
        EXPECT_TRUE(scratch.Exists(DataRel(account + "/junction.ini"))) << c.id;
        EXPECT_EQ(config.UserConfigPath(), scratch.Wide(DataRel(user + "/config.ini")));
        EXPECT_EQ(config.AccountConfigPath(), scratch.Wide(DataRel(account + "/config.ini")));
        EXPECT_EQ(config.ProtocolFolder(), scratch.Wide(DataRel("Protocol")));
    }
    // The digests the fixed example gives.
    EXPECT_EQ(UserKey("Ab1"), Md5Hex("user_ab1"));
    // ASCII has the same bytes in code page 936, so the expected text can be spelled out directly.
    // It pins the exact form that is hashed: lower case, one space between the two parts, and the
    // "eid_" prefix.
    EXPECT_EQ(AccountKey("Ab1", "E9"), Md5Hex("user_ab1 eid_e9"));
}

// The expected values are written out as numbers, so changing a default in the store fails here
// and has to be a deliberate step. The members outside the tuning group, such as dnsCross and
// rememberPassword, get their start values checked after the same load.
TEST_F(SyncConfigTest, WithoutSyncIniEveryTuningValueIsItsDefault) {
    CSyncConfig config;
    config.LoadSyncIni("tvr_box");
    const SyncTuning d;
    const SyncTuning& t = config.tuning;
    EXPECT_EQ(t.useDns, 3);
    EXPECT_EQ(t.changeExecuteDelay, 2000);
    EXPECT_EQ(t.changeExecuteDelayMin, 300);
    EXPECT_EQ(t.changeExecuteDelayMinCount, 3);
    EXPECT_EQ(t.checkVerInterval, 30);
    EXPECT_EQ(t.cometIncrInterval, 200);
    EXPECT_EQ(t.calcSpaceInterval, 60);
    EXPECT_EQ(t.fastUpFileSize, 524288);
    EXPECT_EQ(t.maxFileMb, 5120);
    EXPECT_EQ(t.maxUploadIoMb, 16);
    EXPECT_EQ(t.maxUploadReq, 10);
    EXPECT_EQ(t.maxDownloadReq, 5);
    EXPECT_EQ(t.minUploadBlockQueue, 5);
    EXPECT_EQ(t.minDownloadBlockQueue, 2);
    EXPECT_EQ(t.diskBusySpeedMb, 15);
    EXPECT_EQ(t.autoSaveDb, 300);
    EXPECT_EQ(t.explorerNotifyLimit, 50);
    EXPECT_EQ(t.httpKeepAlive, 1);
    EXPECT_EQ(t.httpGzip, 1);
    EXPECT_EQ(t.transEncrypt, 1);
    EXPECT_EQ(t.sslTest, 0);
    EXPECT_EQ(t.tempList, kDefaultTempList);
    EXPECT_EQ(t.promptList, kDefaultPromptList);
    EXPECT_EQ(t.zipLevel, 6);
    EXPECT_EQ(t.zipBlacklist, kDefaultZipBlacklist);
    EXPECT_EQ(t.zipMinRate, 85);
    EXPECT_EQ(t.zipMinSize, 512);
    EXPECT_EQ(t.getAllNodesPage, 2000);
    EXPECT_EQ(t.offlineDelete, 1);
    EXPECT_EQ(config.testMode, 0);
    EXPECT_EQ(config.dnsCross, 1);
    EXPECT_EQ(config.offlineDeletionsAllowed, 1);
    EXPECT_EQ(config.offlineDeletionsOff, 0);
    EXPECT_EQ(config.notifyExplorer, 1);
    EXPECT_EQ(config.rememberPassword, 1);
    EXPECT_EQ(config.joinPlan, 1);
    EXPECT_EQ(config.finishTaskLastUploadSpeed, 200);
    const ApiEndpointRecord api = config.ApiEndpoints();
    EXPECT_TRUE(api.httpServer.empty());
    EXPECT_TRUE(api.httpsServer.empty());
    EXPECT_TRUE(config.SignKey().empty());
    EXPECT_TRUE(config.SsoKey().empty());
    EXPECT_TRUE(config.FallbackHosts().empty());
    EXPECT_TRUE(config.LogCategories().empty());
    // The data folder is made by its first writer; the load itself writes nothing.
    EXPECT_FALSE(scratch.Exists(DataRel()));
    // Once the folder is there, the same load does create config.ini, holding just the two
    // byte-order-mark bytes. Whether the global file exists after a load therefore depends on
    // whether the data folder existed before it.
    std::filesystem::create_directories(scratch.Native(DataRel()));
    config.LoadSyncIni("tvr_box");
    EXPECT_EQ(scratch.ReadFile(DataRel("config.ini")), kBom);
}

// Feeds one sync.ini with values that are taken as they are, values that are replaced and lists
// that are normalised, then loads a second file into the same object to see what is reset.
TEST_F(SyncConfigTest, SyncIniValuesClampsAndBuiltInKeys) {
    // The text is UTF-8 without a byte order mark, unlike the UTF-16LE config.ini files. The host
    // list has stray blanks and an empty entry on purpose: " a.example , b.example,,c.example"
    // must come out as three trimmed names.
    WriteSyncIni(
        "[server]\r\nhttp=plain.example:8080\r\nhttps=secure.example\r\n"
        "sign_key=0123456789abcdef0123456789abcdef\r\nsso_key=ninechars\r\n"
        "default_host=api.example\r\nfallback_hosts= a.example , b.example,,c.example\r\n"
        "[sync]\r\nuse_dns=1\r\nfast_up_filesize=1048576\r\ngetallnodes_page=0\r\nmax_file_mb=9000\r\n"
        "temp_list=.part\r\nprompt_list=.doc|\r\noffline_delete=0\r\nzip_lv=9\r\n"
        "[test]\r\ntest_mod=1\r\n[log]\r\nrequest=1\r\ndebug=2\r\nshell=0\r\n");
    CSyncConfig config;
    config.LoadSyncIni("tvr_box");
    EXPECT_EQ(config.DeviceType(), "tvr_box");
    EXPECT_EQ(config.ApiEndpoints().httpServer, u"plain.example:8080");
    EXPECT_EQ(config.ApiEndpoints().httpsServer, u"secure.example");
    EXPECT_EQ(config.SignKey(), u"0123456789abcdef0123456789abcdef");
    EXPECT_EQ(config.SsoKey(), u"ninechars");
    EXPECT_EQ(config.DefaultApiHost(), u"api.example");
    EXPECT_EQ(config.FallbackHosts(), (std::vector<WString>{u"a.example", u"b.example", u"c.example"}));
    EXPECT_EQ(config.tuning.useDns, 1);
    EXPECT_EQ(config.dnsCross, 1);
    // The file asks for 1048576 but 524288 is used, and a page size of 0 falls back to 2000.
    // max_file_mb is not held to its default in this way: 9000 passes although the default is
    // 5120.
    EXPECT_EQ(config.tuning.fastUpFileSize, 524288);
    EXPECT_EQ(config.tuning.getAllNodesPage, 2000);
    EXPECT_EQ(config.tuning.maxFileMb, 9000);
    // The extension lists must end with a bar. ".part" gains one, while ".doc|" already has it and
    // is not given a second.
    EXPECT_EQ(config.tuning.tempList, u".part|");
    EXPECT_EQ(config.tuning.promptList, u".doc|");
    EXPECT_EQ(config.tuning.zipLevel, 9);
    EXPECT_EQ(config.offlineDeletionsOff, 1);
    EXPECT_EQ(config.testMode, 1);
    // A non-zero switch turns its category on, whatever the number: request=1 yields 1, debug=2
    // yields 999, and shell=0 adds nothing.
    EXPECT_EQ(config.LogCategories(), (std::vector<int32_t>{1, 999}));

    // The second file has no keys and no hosts. The signing key must be empty after the reload, so
    // values from an earlier file do not linger. use_dns=0 is also the value that clears dnsCross;
    // both 1 and the default 3 leave it at 1.
    WriteSyncIni("[sync]\r\nuse_dns=0\r\n");
    config.LoadSyncIni("tvr_box");
    EXPECT_EQ(config.dnsCross, 0);
    EXPECT_TRUE(config.SignKey().empty());
}

// One row per setting: scope, key, the default the store's code reads with, a value to
// write and its text in the file.
enum class Scope { Global, User, Account };
// Selects the getter and setter pair used for a row. The 64-bit pair is exercised in the account
// scope alone; an Int64 row in another scope would fall into the int branch and be narrowed.
enum class Kind { Int, Int64, Text };
// Text rows leave def and value at 0 because neither is used for them; their missing-key check
// passes "-" as the default instead. For number rows, text must be the decimal form of value,
// since the file bytes are compared with it.
struct SettingRow {
    Scope scope;
    const char16_t* key;
    Kind kind;
    int64_t def;
    int64_t value;
    const char* text;  // Text rows: the value; others: the expected file text
};

// The number rows write something other than their default, otherwise reading back would prove
// nothing. Several sizes need 64 bits: 4294967297 is 2^32 + 1 and would come back as 1 if cut to
// 32 bits. The empty rootmonitorpath shows that a key present with no value reads as empty, not as
// the default. The tip URL contains "=", so a line has to be split at the first one.
const SettingRow kSettings[] = {
    {Scope::Global, u"lastzid", Kind::Text, 0, 0, "10086"},
    {Scope::Global, u"promote_mobile", Kind::Int, 0, 1, "1"},
    {Scope::Global, u"notify_exlporer", Kind::Int, 1, 0, "0"},
    {Scope::Global, u"explorer_bar", Kind::Int, 1, 0, "0"},
    {Scope::Global, u"DoneRestartExplorer", Kind::Int, 0, 1, "1"},
    {Scope::Global, u"bosskey_code", Kind::Int, 0, 81, "81"},
    {Scope::Global, u"bosskey_modifiers", Kind::Int, 0, 3, "3"},
    {Scope::Global, u"bosskey_First_set", Kind::Int, 1, 0, "0"},
    {Scope::User, u"name", Kind::Text, 0, 0, "10086"},
    {Scope::User, u"autologin", Kind::Int, 0, 1, "1"},
    {Scope::User, u"lasteid", Kind::Text, 0, 0, "77"},
    {Scope::User, u"nickname", Kind::Text, 0, 0, "小明 Ming"},
    {Scope::User, u"username", Kind::Text, 0, 0, "ming@example"},
    {Scope::User, u"header_image", Kind::Text, 0, 0, "/home/u/头像.png"},
    {Scope::User, u"bheader_image", Kind::Text, 0, 0, "/home/u/b.png"},
    {Scope::Account, u"syncpathenterprise", Kind::Text, 0, 0, "/home/u/Vesk云盘"},
    {Scope::Account, u"zid", Kind::Text, 0, 0, "10086"},
    {Scope::Account, u"eid", Kind::Text, 0, 0, "77"},
    {Scope::Account, u"rootmonitorpath", Kind::Text, 0, 0, ""},
    {Scope::Account, u"hidepath", Kind::Text, 0, 0, "/home/u/.hidden"},
    {Scope::Account, u"ssl", Kind::Int, 1, 0, "0"},
    {Scope::Account, u"vfolder", Kind::Int, 1, 0, "0"},
    {Scope::Account, u"speed_limit_up", Kind::Int, 0, 120, "120"},
    {Scope::Account, u"speed_limit_down", Kind::Int, 0, 300, "300"},
    {Scope::Account, u"join_plan", Kind::Int, 1, 0, "0"},
    {Scope::Account, u"deny_proxy", Kind::Int, 0, 1, "1"},
    {Scope::Account, u"notproxy_speed", Kind::Int, 170, 200, "200"},
    {Scope::Account, u"client_ip", Kind::Text, 0, 0, "10.1.2.3"},
    {Scope::Account, u"manual_ignore_list", Kind::Text, 0, 0, "*.tmp;build"},
    {Scope::Account, u"last_sync_ok", Kind::Int, 0, 1, "1"},
    {Scope::Account, u"first_delete_tips", Kind::Int, 0, 1, "1"},
    {Scope::Account, u"speed_limit_tip_key", Kind::Text, 0, 0, "k1"},
    {Scope::Account, u"speed_limit_tip_url", Kind::Text, 0, 0, "https://tip.example/?a=b"},
    {Scope::Account, u"enterprisename", Kind::Text, 0, 0, "示例企业"},
    {Scope::Account, u"LastPayNoticePopWinID", Kind::Text, 0, 0, "n-5"},
    {Scope::Account, u"PayNoticePopWinNeverMind", Kind::Text, 0, 0, "1"},
    {Scope::Account, u"cloud_kill", Kind::Int, 1, 0, "0"},
    {Scope::Account, u"gradeoflogin", Kind::Int, 1, 2, "2"},
    {Scope::Account, u"IsSilent", Kind::Int, 0, 1, "1"},
    {Scope::Account, u"UserGuideFolder", Kind::Int, 0, 1, "1"},
    {Scope::Account, u"UserGuideNextEntry", Kind::Int, 0, 1, "1"},
    {Scope::Account, u"InitiativeSpeedFlag", Kind::Int, 0, 1, "1"},
    {Scope::Account, u"hide_after_exit", Kind::Int, 0, 1, "1"},
    {Scope::Account, u"LastNoticeID", Kind::Int, -1, 42, "42"},
    {Scope::Account, u"apiindex", Kind::Int, 0, 1, "1"},
    {Scope::Account, u"forceapiindex", Kind::Int, 3, 1, "1"},
    {Scope::Account, u"apitestmaxtime", Kind::Int, 10000, 9000, "9000"},
    {Scope::Account, u"apitestmintime", Kind::Int, 1000, 900, "900"},
    {Scope::Account, u"apitime", Kind::Int64, 0, 1767225600123LL, "1767225600123"},
    {Scope::Account, u"apiname", Kind::Text, 0, 0, "relay"},
    {Scope::Account, u"cip", Kind::Text, 0, 0, "1.2.3.4"},
    {Scope::Account, u"total_size", Kind::Int64, 0, 5497558138880LL, "5497558138880"},
    {Scope::Account, u"used_size", Kind::Int64, 0, 4294967297LL, "4294967297"},
    {Scope::Account, u"e_total_size", Kind::Int64, 0, 1099511627776LL, "1099511627776"},
    {Scope::Account, u"e_used_size", Kind::Int64, 0, -2LL, "-2"},
    {Scope::Account, u"ms", Kind::Int64, 0, 10485760LL, "10485760"},
    {Scope::Account, u"mt", Kind::Text, 0, 0, "*.*"},
    {Scope::Account, u"finish_task_count", Kind::Int, 0, 12, "12"},
    {Scope::Account, u"finish_task_have_count", Kind::Int, 0, 11, "11"},
    {Scope::Account, u"finish_task_last_uspeed", Kind::Int, 0, 250, "250"},
    {Scope::Account, u"finish_task_save_time", Kind::Int, 0, 1700000000, "1700000000"},
    {Scope::Account, u"finish_task_have_size", Kind::Int64, 0, 3000000000LL, "3000000000"},
    {Scope::Account, u"DBCurrupt", Kind::Int, 0, 1, "1"},
    {Scope::Account, u"DownSpeedTestTime", Kind::Int64, 0, 1767225600LL, "1767225600"},
};

// For each row: read the default, write, read back through the same object, then compare the bytes
// of all three files. Checking the other two files as well catches a value that reads back
// correctly but was stored in the wrong scope.
TEST_F(SyncConfigTest, EverySettingReadsItsDefaultThenWritesAndReadsBackFromItsOwnFileByteExact) {
    const std::string id = "10086", eid = "77";
    const std::map<Scope, std::string> files = {
        {Scope::Global, DataRel("config.ini")},
        {Scope::User, DataRel(UserKey(id) + "/config.ini")},
        {Scope::Account, DataRel(AccountKey(id, eid) + "/config.ini")},
    };
    for (const SettingRow& row : kSettings) {
        const std::string key = WideToUtf8(row.key);
        SCOPED_TRACE(key);
        // The byte comparison expects exactly one key in the file, so settings written by an
        // earlier row must not be around. The program folder moves along with it, and no sync.ini
        // is placed there.
        ScratchFolder fresh;  // a new home for every row
        SetSyncProgramFolder(fresh.Wide("prog"));
        CSyncConfig c;
        c.LoadSyncIni("tvr_box");
        c.SetAccountId(Utf8ToWide(id));
        c.SetEnterpriseId(Utf8ToWide(eid));
        // Setting the two ids already creates the per-user and per-account files with nothing but
        // the byte order mark. The global file is left out because the data folder did not exist
        // yet when LoadSyncIni ran.
        for (const auto& f : files)
            if (f.first != Scope::Global) {
                ASSERT_EQ(fresh.ReadFile(f.second), kBom) << f.second;
            }

        // These narrowed copies serve the Int rows. The Int64 branch passes row.value itself,
        // since the cast would lose the upper half of the larger sizes.
        const int def = static_cast<int>(row.def);
        const int value = static_cast<int>(row.value);
        const WString text = Utf8ToWide(row.text);
        switch (row.scope) {
            case Scope::Global:
                if (row.kind == Kind::Text) {
                    EXPECT_EQ(c.GetGlobalString(row.key, u"-"), u"-");
                    EXPECT_TRUE(c.SetGlobalString(row.key, text));
                    EXPECT_EQ(c.GetGlobalString(row.key, u"-"), text);
                } else {
                    EXPECT_EQ(c.GetGlobalInt(row.key, def), def);
                    EXPECT_TRUE(c.SetGlobalInt(row.key, value));
                    EXPECT_EQ(c.GetGlobalInt(row.key, def), value);
                }
                break;
            case Scope::User:
                if (row.kind == Kind::Text) {
                    EXPECT_EQ(c.GetUserString(row.key, u"-"), u"-");
                    EXPECT_TRUE(c.SetUserString(row.key, text));
                    EXPECT_EQ(c.GetUserString(row.key, u"-"), text);
                } else {
                    EXPECT_EQ(c.GetUserInt(row.key, def), def);
                    EXPECT_TRUE(c.SetUserInt(row.key, value));
                    EXPECT_EQ(c.GetUserInt(row.key, def), value);
                }
                break;
            case Scope::Account:
                if (row.kind == Kind::Text) {
                    EXPECT_EQ(c.GetAccountString(row.key, u"-"), u"-");
                    EXPECT_TRUE(c.SetAccountValue(row.key, text));
                    EXPECT_EQ(c.GetAccountString(row.key, u"-"), text);
                } else if (row.kind == Kind::Int64) {
                    // The 64-bit getter is called without a default, and a missing key reads as 0.
                    // This is why the Int64 rows carry a def of 0.
                    EXPECT_EQ(c.GetAccountInt64(row.key), 0);
                    EXPECT_TRUE(c.SetAccountInt64(row.key, row.value));
                    EXPECT_EQ(c.GetAccountInt64(row.key), row.value);
                } else {
                    EXPECT_EQ(c.GetAccountInt(row.key, def), def);
                    EXPECT_TRUE(c.SetAccountInt(row.key, value));
                    EXPECT_EQ(c.GetAccountInt(row.key, def), value);
                }
                break;
        }
        // The per-account file uses the section name "user" too, the same as the per-user file.
        // The two are told apart by their folder and not by the section.
        const std::string section = row.scope == Scope::Global ? "global" : "user";
        for (const auto& f : files) {
            // The written file must hold the mark, the section line and one key line, with CRLF
            // ends, in UTF-16LE. For the ssl row that is "[user]", then "ssl=0". After a user or
            // account write the global file is still missing and is expected to read as an empty
            // string.
            const std::string bytes = fresh.ReadFile(f.second);
            if (f.first == row.scope)
                EXPECT_EQ(bytes, kBom + Le("[" + section + "]\r\n" + key + "=" + row.text + "\r\n"))
                    << f.second;
            else
                EXPECT_EQ(bytes, f.first == Scope::Global ? std::string() : kBom) << f.second;
        }
    }
    // The loop left the override pointing into the last row's scratch folder, which is gone by
    // now. It is put back to the folder of this fixture.
    SetSyncProgramFolder(scratch.Wide("prog"));
}

// Loads the same account twice, first with nothing stored and then with a prepared file. The first
// store lives in its own block, so it is destroyed before the file is replaced beneath it.
TEST_F(SyncConfigTest, AccountLoadTakesTheStoredValuesAndHttpsUnlessSwitchedOff) {
    {
        CSyncConfig c;
        Login(c, "501", "9");
        // Nothing stored: the defaults of the load.
        EXPECT_EQ(c.ssl, 1);
        EXPECT_EQ(c.vfolder, 1);
        EXPECT_EQ(c.uploadLimit, 0);
        EXPECT_EQ(c.downloadLimit, 0);
        EXPECT_EQ(c.joinPlan, 1);
        EXPECT_EQ(c.denyProxy, 0);
        EXPECT_EQ(c.noProxySpeed, 170);
        EXPECT_EQ(c.firstDeleteTipShown, 0);
        EXPECT_TRUE(c.ClientIp().empty());
    }
    const std::string account = DataRel(AccountKey("501", "9") + "/config.ini");
    scratch.WriteFile(
        account, kBom + Le("[user]\r\nssl=0\r\nvfolder=0\r\nspeed_limit_up=64\r\nspeed_limit_down=128\r\n"
                           "join_plan=0\r\nnotproxy_speed=5\r\nclient_ip=10.0.0.9\r\n"
                           "first_delete_tips=1\r\nmanual_ignore_list=*.bak;*.log\r\n"));
    CSyncConfig c;
    std::vector<std::pair<std::string, int>> net;
    std::vector<int> statUp, statDown;
    // The links have to be set before Login, because loading the account already reports the
    // stored speed limits through them. The second slot gets a name and a value, the third the
    // upload limit alone, and the fourth the download limit alone. Slots left null are skipped.
    c.SetLinks({nullptr, [&](const char* n, int v) { net.emplace_back(n, v); },
                [&](int v) { statUp.push_back(v); }, [&](int v) { statDown.push_back(v); }, nullptr});
    Login(c, "501", "9");
    EXPECT_EQ(c.ssl, 0);  // explicitly off
    EXPECT_EQ(c.vfolder, 0);
    EXPECT_EQ(c.uploadLimit, 64);
    EXPECT_EQ(c.downloadLimit, 128);
    EXPECT_EQ(c.joinPlan, 0);
    // The stored 5 is not taken over; the member stays at 170. The ignore list below is also
    // adjusted on load: "*.bak;*.log" gains a closing semicolon.
    EXPECT_EQ(c.noProxySpeed, 170);
    EXPECT_EQ(c.ClientIp(), u"10.0.0.9");
    EXPECT_EQ(c.firstDeleteTipShown, 1);
    EXPECT_EQ(c.ManualIgnoreList(), u"*.bak;*.log;");
    // The vector comparison fixes the order and the count as well as the values: upload first,
    // then download, one report for each.
    EXPECT_EQ(net,
              (std::vector<std::pair<std::string, int>>{{"speed_limit_up", 64}, {"speed_limit_down", 128}}));
    EXPECT_EQ(statUp, std::vector<int>{64});
    EXPECT_EQ(statDown, std::vector<int>{128});
}

// Walks through the ids step by step. User values need the account id, and account values need the
// enterprise id as well. Without them the setters return false instead of writing to a folder
// named after half an identity.
TEST_F(SyncConfigTest, ScopesNeedTheirIds) {
    CSyncConfig c;
    c.LoadSyncIni("tvr_box");
    EXPECT_FALSE(c.SetUserInt(u"autologin", 1));
    c.SetAccountId(u"300");
    // The folder that a write with an empty enterprise would use, its key being the digest of
    // "user_300 eid_". It must not appear after the refused SetAccountInt below.
    const std::string account = DataRel(AccountKey("300", "") + "/config.ini");
    EXPECT_EQ(c.GetAccountInt(u"LastNoticeID", -1), 0);  // no enterprise: 0 whatever the default
    EXPECT_EQ(c.GetAccountInt64(u"total_size"), 0);
    EXPECT_TRUE(c.GetAccountString(u"mt", u"*.*").empty());
    EXPECT_FALSE(c.SetAccountInt(u"ssl", 1));
    EXPECT_FALSE(scratch.Exists(account));
    EXPECT_TRUE(c.SetUserInt(u"autologin", 1));
    EXPECT_EQ(c.GetUserInt(u"autologin", 0), 1);
}

// Two limits meet here: the user's, which is stored, and the service's, which is held in memory. 0
// means unlimited in both, so the one in force is the smaller of the non-zero values, not simply
// the smaller number.
TEST_F(SyncConfigTest, SpeedLimitsAgainstTheServiceLimit) {
    CSyncConfig c;
    std::vector<std::pair<std::string, int>> net;
    std::vector<int> stat;
    c.SetLinks({nullptr, [&](const char* n, int v) { net.emplace_back(n, v); },
                [&](int v) { stat.push_back(v); }, nullptr, nullptr});
    Login(c, "7", "8");
    // Loading an account can report limits by itself, so the recorders are emptied to leave just
    // the calls made below.
    net.clear();
    stat.clear();
    const std::string account = DataRel(AccountKey("7", "8") + "/config.ini");
    using Calls = std::vector<std::pair<std::string, int>>;

    // A stricter service limit stays in force; the user's value is still stored.
    c.tempUploadLimit = 50;
    // With 50 from the service and 100 from the user, 50 is already in force and nothing is sent
    // to the network side. The member and the file still take 100, ready for when the service
    // limit goes away.
    EXPECT_TRUE(c.SetAccountInt(u"speed_limit_up", 100));
    EXPECT_TRUE(net.empty());
    EXPECT_EQ(c.uploadLimit, 100);
    EXPECT_EQ(scratch.ReadFile(account), kBom + Le("[user]\r\nspeed_limit_up=100\r\n"));
    // No service limit: the user's value applies.
    c.tempUploadLimit = 0;
    // The same value as before is sent this time. Setting a limit must not be skipped because the
    // stored number is unchanged, since the service limit may have changed in between.
    EXPECT_TRUE(c.SetAccountInt(u"speed_limit_up", 100));
    EXPECT_EQ(net, (Calls{{"speed_limit_up", 100}}));
    // The user lifts the limit while the service limits: the service limit applies.
    net.clear();
    stat.clear();
    c.tempUploadLimit = 40;
    // The two links get different numbers: the network side receives the 40 that applies, while
    // the statistics link receives the user's own 0.
    EXPECT_TRUE(c.SetAccountInt(u"speed_limit_up", 0));
    EXPECT_EQ(net, (Calls{{"speed_limit_up", 40}}));
    EXPECT_EQ(stat, std::vector<int>{0});
    c.tempUploadLimit = 0;

    // Service limits ("_temp") are applied and never stored.
    struct TempCase {
        // User limit, service limit, and the value expected to be in force. 80 against 100 gives
        // 80 and 80 against 50 gives 50; where one side is 0 the other applies, and 0 with 0 sends
        // 0, which lifts the limit.
        int user, service, applied;
    } cases[] = {{0, 30, 30}, {80, 100, 80}, {80, 50, 50}, {80, 0, 80}, {0, 0, 0}};
    for (const TempCase& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.user << " / " << tc.service);
        // The member is set directly, which bypasses the file. That is why the file can be checked
        // after the loop for the one value stored earlier.
        c.uploadLimit = tc.user;
        net.clear();
        // The "_temp" key is reported under the plain name, so the network side sees a single
        // limit per direction and need not know where it came from.
        EXPECT_TRUE(c.SetAccountInt(u"speed_limit_up_temp", tc.service));
        EXPECT_EQ(net, (Calls{{"speed_limit_up", tc.applied}}));
        c.downloadLimit = tc.user;
        net.clear();
        EXPECT_TRUE(c.SetAccountInt(u"speed_limit_down_temp", tc.service));
        EXPECT_EQ(net, (Calls{{"speed_limit_down", tc.applied}}));
    }
    // speed_limit_up=0 comes from the step where the user lifted the limit, and it replaced the
    // earlier 100 on its line. No "_temp" key and no download limit may show up.
    EXPECT_EQ(scratch.ReadFile(account), kBom + Le("[user]\r\nspeed_limit_up=0\r\n"));
}

// Setting these keys must change the running object at once, without another load. Most links are
// null here, which also shows that a limit can be set when nobody is listening.
TEST_F(SyncConfigTest, LiveKeysChangeTheMembersAndTellTheEngine) {
    CSyncConfig c;
    int vfolderCalls = 0;
    c.SetLinks({nullptr, nullptr, nullptr, nullptr, [&] { ++vfolderCalls; }});
    Login(c, "7", "8");
    // The key is written in capitals on purpose: it has to reach the same live member as "ssl".
    EXPECT_TRUE(c.SetAccountInt(u"SSL", 0));
    EXPECT_EQ(c.ssl, 0);
    EXPECT_TRUE(c.SetAccountInt(u"vfolder", 0));
    EXPECT_EQ(c.vfolder, 0);
    // The counter is not reset after Login, so exactly 1 also means that loading the account does
    // not fire this link.
    EXPECT_EQ(vfolderCalls, 1);
    EXPECT_TRUE(c.SetAccountInt(u"join_plan", 0));
    EXPECT_EQ(c.joinPlan, 0);
    EXPECT_TRUE(c.SetAccountInt(u"speed_limit_down", 33));
    EXPECT_EQ(c.downloadLimit, 33);
}

// A sync folder that has vanished may be an unplugged drive, so its file database is renamed and
// kept. Login alone triggers this, as part of loading the account, and the sync path ends up
// empty.
TEST_F(SyncConfigTest, MissingSyncFolderSetsTheDatabaseAsideInsteadOfDeletingIt) {
    const std::string dir = DataRel(AccountKey("42", "5"));
    scratch.WriteFile(
        dir + "/config.ini",
        kBom + Le("[user]\r\nsyncpathenterprise=" + scratch.Native("gone") + "\r\nlast_sync_ok=1\r\n"));
    scratch.WriteFile(dir + "/filecache.db", "SQLite format 3");
    scratch.WriteFile(dir + "/filecache.db-journal", "journal");
    // A leftover from an earlier set-aside. SQLite finds a write-ahead log by the database's name,
    // so this one would be taken as belonging to the newly renamed filecache.db.bak and has to be
    // removed.
    scratch.WriteFile(dir + "/filecache.db.bak-wal", "stale");
    CSyncConfig c;
    Login(c, "42", "5");
    EXPECT_TRUE(c.SyncPath().empty());
    // last_sync_ok=1 is stored, yet deletions are still off. With the folder missing, every local
    // file would look deleted, and passing that on would empty the cloud side.
    EXPECT_EQ(c.offlineDeletionsAllowed, 0);
    EXPECT_FALSE(scratch.Exists(dir + "/filecache.db"));
    EXPECT_EQ(scratch.ReadFile(dir + "/filecache.db.bak"), "SQLite format 3");
    // The journal moves with its database and takes the new base name. SQLite looks for it under
    // that name when it has to roll back an unfinished transaction.
    EXPECT_EQ(scratch.ReadFile(dir + "/filecache.db.bak-journal"), "journal");
    EXPECT_FALSE(scratch.Exists(dir + "/filecache.db.bak-wal"));
}

// Deletions made while the client was not running may be passed on only if the folder belongs to
// this very account and the last sync ran to its end. Otherwise files that were never downloaded
// could be mistaken for deleted ones.
TEST_F(SyncConfigTest, OfflineDeletionsNeedTheFolderOwnedByThisAccount) {
    const std::string dir = DataRel(AccountKey("42", "5"));
    const std::string sync = scratch.Native("Vesk");
    std::filesystem::create_directories(sync);
    // The first row meets every condition; each later row changes one thing from it, so a failure
    // points at the condition that was dropped.
    struct Case {
        std::string owner;  // desktop.ini content of section Veskmirelbox, empty: no file
        std::string iniExtra;
        int allowed;
    } cases[] = {
        {"zid=42\r\neid=5\r\n", "last_sync_ok=1\r\n", 1},
        {"zid=42\r\neid=5\r\n", "", 0},                    // never synced to the end
        {"zid=43\r\neid=5\r\n", "last_sync_ok=1\r\n", 0},  // another account
        {"zid=42\r\neid=6\r\n", "last_sync_ok=1\r\n", 0},  // another enterprise
        {"", "last_sync_ok=1\r\n", 0},                     // no owner record
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.owner + tc.iniExtra);
        // The last row needs the folder without an owner file, so the one from the row before has
        // to go. On the first pass there is nothing to remove, and the call then just returns
        // false.
        std::filesystem::remove(scratch.Native("Vesk/desktop.ini"));
        if (!tc.owner.empty())
            scratch.WriteFile("Vesk/desktop.ini", kBom + Le("[Veskmirelbox]\r\n" + tc.owner));
        scratch.WriteFile(dir + "/config.ini",
                          kBom + Le("[user]\r\nsyncpathenterprise=" + sync + "\r\n" + tc.iniExtra));
        CSyncConfig c;
        Login(c, "42", "5");
        EXPECT_EQ(c.SyncPath(), Utf8ToWide(sync));
        EXPECT_EQ(c.offlineDeletionsAllowed, tc.allowed);
    }
    // Switched off in sync.ini: never allowed.
    WriteSyncIni("[sync]\r\noffline_delete=0\r\n");
    // Restores the matching owner record. The last row wrote last_sync_ok=1, so the conditions of
    // the first row are met again and the sync.ini switch is what decides.
    scratch.WriteFile("Vesk/desktop.ini", kBom + Le("[Veskmirelbox]\r\nzid=42\r\neid=5\r\n"));
    CSyncConfig c;
    Login(c, "42", "5");
    EXPECT_EQ(c.offlineDeletionsAllowed, 0);
}

// Outside test mode both calls return true without creating a file, so callers need not ask for
// the mode first. The report goes to the program folder, next to sync.ini, and not to the data
// folder.
TEST_F(SyncConfigTest, TestReportOnlyInTestMode) {
    CSyncConfig c;
    c.LoadSyncIni("tvr_box");
    EXPECT_TRUE(c.WriteTestStatus(3, u"ok"));
    EXPECT_TRUE(c.MarkTestChanged());
    EXPECT_FALSE(scratch.Exists("prog/test.ini"));
    WriteSyncIni("[test]\r\ntest_mod=1\r\n");
    c.LoadSyncIni("tvr_box");
    EXPECT_TRUE(c.WriteTestStatus(3, u"同步中"));
    EXPECT_TRUE(c.MarkTestChanged());
    EXPECT_EQ(IniReadString(scratch.Wide("prog/test.ini"), u"test", u"status"), u"3");
    EXPECT_EQ(IniReadString(scratch.Wide("prog/test.ini"), u"test", u"status_description"), u"同步中");
    EXPECT_EQ(IniReadString(scratch.Wide("prog/test.ini"), u"test", u"changed"), u"1");
}

// Covers two process-level hooks: the notify slot, where code, size and data are handed through
// and the callback's result comes back, and the order in which the program folder is looked up.
TEST_F(SyncConfigTest, CallbackSlotAndProgramFolderOverride) {
    CSyncConfig c;
    EXPECT_EQ(c.NotifyUI(100, 0, nullptr), 0);
    struct Seen {
        void* ctx;
        int code, size;
        int payload;
    } seen{};
    int payload = 7;
    // The lambda captures nothing, so it can be passed as a plain function with its state behind
    // the context pointer. Both seen and payload are locals and must outlive the last NotifyUI
    // call that can reach them.
    c.SetNotifyCallback(
        [](void* ctx, int code, int size, void* data) {
            auto* s = static_cast<Seen*>(ctx);
            *s = {ctx, code, size, *static_cast<int*>(data)};
            return 5;
        },
        &seen);
    EXPECT_EQ(c.NotifyUI(103, 4, &payload), 5);
    EXPECT_EQ(seen.code, 103);
    EXPECT_EQ(seen.size, 4);
    EXPECT_EQ(seen.payload, 7);
    // A callback registered before the start-up load is lost, so it has to be set afterwards. With
    // the slot empty NotifyUI returns 0, the same as on a new object.
    c.LoadSyncIni("tvr_box");  // the start-up load clears the slot
    EXPECT_EQ(c.NotifyUI(103, 4, &payload), 0);

    EXPECT_EQ(SyncProgramFolder(), scratch.Wide("prog"));
    // Clearing the override lets the environment variable decide. SyncIniPath follows at once
    // although the store was loaded from "prog", so the path is worked out on each call and not
    // kept from the load.
    SetSyncProgramFolder({});
    setenv("VESK_PROGRAM_DIR", scratch.Native("other").c_str(), 1);
    EXPECT_EQ(SyncProgramFolder(), scratch.Wide("other"));
    EXPECT_EQ(c.SyncIniPath(), scratch.Wide("other/sync.ini"));
    // Removed so that later tests in this process do not pick it up. With neither source set, the
    // folder must still come out non-empty.
    unsetenv("VESK_PROGRAM_DIR");
    EXPECT_FALSE(SyncProgramFolder().empty());
}

// The notify switch is read at the moment of asking: it is on when nothing is stored and goes off
// right after the write, with no reload between.
TEST_F(SyncConfigTest, ScreenSizeAndNotifyExplorerReadNow) {
    SetScreenSize(1920, 1080);
    EXPECT_EQ(ScreenSizeText(), u"1920*1080");
    CSyncConfig c;
    c.LoadSyncIni("tvr_box");
    EXPECT_TRUE(c.IsNotifyExplorerEnabled());
    EXPECT_TRUE(c.SetGlobalInt(u"notify_exlporer", 0));
    EXPECT_FALSE(c.IsNotifyExplorerEnabled());
}

}  // namespace

namespace {

// Without a load the store does not know its data folder. A path built on an empty folder name
// would be relative and land in the working directory, so the test moves to an empty one where a
// stray file would show.
TEST_F(SyncConfigTest, BeforeTheStartUpLoadNothingIsWrittenAnywhere) {
    std::filesystem::create_directories(scratch.Native("cwd"));
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(scratch.Native("cwd"));
    CSyncConfig c;
    c.SetAccountId(u"1");
    c.SetEnterpriseId(u"2");
    c.SetSyncPath(u"/somewhere");
    EXPECT_FALSE(c.SaveLoginInfo());
    EXPECT_FALSE(c.SetAccountInt(u"ssl", 0));
    EXPECT_FALSE(c.SetUserInt(u"autologin", 1));
    EXPECT_FALSE(c.SetGlobalInt(u"explorer_bar", 0));
    EXPECT_FALSE(c.IsUserConfiged(u"1", u"2", true));
    // The old directory is restored before the checks and before the scratch folder goes away. The
    // checks above are EXPECT and not ASSERT, so a failure among them still gets here.
    std::filesystem::current_path(old);
    EXPECT_TRUE(std::filesystem::is_empty(scratch.Native("cwd")));
    EXPECT_FALSE(scratch.Exists(DataRel()));
}

}  // namespace

namespace {

// The UI thread replaces texts while the engine thread reads them: every read is one of the
// whole values written, never a mix.
TEST_F(SyncConfigTest, TextsSharedBetweenThreadsAreReadWhole) {
    // Login comes before the thread starts, so loading the account is not part of the race; just
    // the setters and getters used below run side by side.
    CSyncConfig c;
    Login(c, "7", "8");
    // Very different lengths make a replacement change both size and storage, so a reader without
    // protection could see the length of one text with the characters of the other.
    const WString a = WString(300, u'a'), b = WString(5, u'b');
    // Atomic because the writer sets it while the main thread polls it; with a plain bool that
    // would be a data race and the loop might never see the change.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            const WString& v = (i % 2) ? a : b;
            c.SetLimitTip(v, v);
            ApiEndpointRecord r;
            r.httpServer = v;
            c.SetApiEndpoints(r);
            c.SetFileSystemName(v);
        }
        done = true;
    });
    int torn = 0;
    while (!done) {
        // The results are copied into the list, which lives for the whole inner loop, so the
        // comparison works on fixed texts. An empty text is accepted because a read may come
        // before the writer's first round.
        for (const WString& v :
             {c.LimitTipKey(), c.LimitTipUrl(), c.ApiEndpoints().httpServer, c.FileSystemName()})
            if (!v.empty() && v != a && v != b) ++torn;
    }
    // The thread uses c, a, b and done by reference, so it has to finish before they go out of
    // scope. Destroying a std::thread that was not joined would end the process.
    writer.join();
    EXPECT_EQ(torn, 0);
}

}  // namespace
