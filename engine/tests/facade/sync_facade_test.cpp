// The engine facade: the three settings scopes, user requests posted before the engine
// thread has its queue, paths from the user interface, clearing an account's data, and the
// URL, cookie, thumbnail and notification helpers.
#include <gtest/gtest.h>

#include <algorithm>

#include <thread>

#include "engine/core/local_store_mgr.h"
#include "engine/facade/facade_links.h"
#include "engine/facade/sync.h"
#include "engine/paths/cache_folders.h"
#include "engine/tests/engine_fixture.h"
#include "platform/threads/sync.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/cmd/command_ids.h"
#include "runtime/fake/fake_http.h"

using vesk::fake::FakeDelivery;
using vesk::fake::FakeHttpManager;
using vesk::fake::FakeReply;

namespace {

// Runs a real engine against a fake HTTP layer in a scratch folder. The configuration and command
// manager are shared by the process, so SetUp and TearDown take care that nothing of one test
// reaches the next.
class FacadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Written before the engine is created, so that it starts with these values. The host
        // given here is the one the URL test expects to find in the addresses it builds.
        scratch_.WriteSyncIni(
            "[server]\r\ndefault_host=127.0.0.1:9\r\nsign_key=00112233445566778899aabbccddeeff\r\n"
            "[log]\r\ndebug=1\r\n");
        // An account left in the shared configuration by an earlier test would otherwise make the
        // scopes writable too early.
        GetSyncConfig().SetAccountId(u"");
        engine_ = CreateSyncEngine();
        ASSERT_NE(engine_, nullptr);
        // The engine starts its own thread. The command manager has to know that thread before the
        // test goes on.
        ASSERT_TRUE(
            WaitUntil([] { return GetCmdMgr().EngineThreadId() == GetLocalStoreMgr().GetThreadId(); }));
        GetCmdMgr().MainBinding().Attach(&http_);
        // The default answer for any URL is a success with errno 0, so the requests the engine
        // makes by itself do not fail in the background.
        http_.AlwaysReplyFor("*",
                             FakeReply::Ok("<?xml version=\"1.0\"?><response><errno>0</errno></response>"));
    }
    void TearDown() override {
        // Deliveries must have ended before the engine goes, and the binding is unloaded last,
        // while http_ still exists.
        http_.WaitIdle();
        EXPECT_EQ(DestroySyncEngine(engine_), 1);
        GetCmdMgr().MainBinding().Unload();
    }
    // Signs in u1 in enterprise e1 with a sync folder in the scratch folder.
    void SignIn() {
        // The order matters: the account scope needs both a user and an enterprise, and the folder
        // is made before its path is set because a missing sync folder is not watched. The two
        // cookie values are read back in UrlCookieAndThumbnailHelpers.
        engine_->SetUser(u"u1", u"Q=qvalue; T=tvalue;");
        engine_->LoginEnterprise(u"e1");
        std::filesystem::create_directories(scratch_.Native("sync"));
        engine_->SetSyncPath(scratch_.Wide("sync").c_str());
    }

    EngineScratch scratch_;
    FakeHttpManager http_{FakeDelivery::kWorker};
    ISync3* engine_ = nullptr;
};

// Goes from no account to a user and then to a user in an enterprise, and checks at each stage
// which scopes accept writes. Afterwards it reads the ini files directly to see where the values
// went.
TEST_F(FacadeTest, SettingsOfEachScopeRoundTrip) {
    WCHAR buf[64];
    // Without an account the user and account scopes refuse writes; the global one works.
    EXPECT_EQ(engine_->SetUserInt(u"k", 1), 0);
    engine_->SetAccountInt(u"k", 1);
    // The default of -5 is not used: without an account the answer is a plain 0.
    EXPECT_EQ(engine_->GetAccountInt(u"k", -5), 0);  // no account: reads give 0
    EXPECT_EQ(engine_->SetAccountString(u"s", u"x"), 0);
    EXPECT_EQ(engine_->SetGlobalInt(u"gi", 42), 1);
    EXPECT_EQ(engine_->GetGlobalInt(u"gi", 0), 42);
    EXPECT_EQ(engine_->SetGlobalString(u"gs", u"全局 text"), 1);
    engine_->GetGlobalString(u"gs", buf, 64, u"");
    EXPECT_EQ(WString(buf), u"全局 text");

    engine_->SetUser(u"u1", u"Q=1; T=2");
    EXPECT_EQ(engine_->SetUserInt(u"ui", 7), 1);
    EXPECT_EQ(engine_->GetUserInt(u"ui", 0), 7);
    EXPECT_EQ(engine_->SetUserString(u"us", u"user text"), 1);
    // A size of 5 leaves room for 4 characters and the terminator, so "user text" is cut to
    // "user".
    engine_->GetUserString(u"us", buf, 5, u"");
    EXPECT_EQ(WString(buf), u"user");                     // size - 1 characters and the terminator
    EXPECT_EQ(engine_->SetAccountString(u"s", u"x"), 0);  // still no enterprise

    engine_->LoginEnterprise(u"e1");
    engine_->SetAccountInt(u"ai", -3);
    EXPECT_EQ(engine_->GetAccountInt(u"ai", 0), -3);
    EXPECT_EQ(engine_->SetAccountString(u"as", u"account text"), 1);
    engine_->GetAccountString(u"as", buf, 64, u"");
    EXPECT_EQ(WString(buf), u"account text");
    engine_->GetAccountString(u"missing", buf, 64, u"def");
    EXPECT_EQ(WString(buf), u"def");

    // Each scope is its own file and section.
    const CSyncConfig& cfg = GetSyncConfig();
    // The user and account scopes use the same section name and differ by file, the account's
    // directory being chosen by user and enterprise together. Integers are stored as text.
    const struct {
        WString file;
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;
    } files[] = {
        {cfg.DataFolder() + u"/config.ini", kGlobalSection, u"gi", u"42"},
        {cfg.GetUserDir(u"u1") + u"/config.ini", kUserSection, u"ui", u"7"},
        {cfg.GetAccountDir(u"u1", u"e1") + u"/config.ini", kUserSection, u"ai", u"-3"},
    };
    // Reads from the files and not through the engine, so a value that was merely kept in memory
    // would not pass.
    for (const auto& f : files)
        EXPECT_EQ(CSyncConfig::ReadIniString(f.section, f.key, u"", f.file), f.value) << WideToUtf8(f.file);

    WString data;
    EXPECT_TRUE(engine_->GetDataFolder(data));
    EXPECT_EQ(data, cfg.DataFolder());
    EXPECT_EQ(engine_->Reserved(5), 0);
}

// Posts a stop request while the engine thread is not running yet. The first try fails, a retry
// gets through once the thread has started, and the log shows both.
TEST_F(FacadeTest, UserRequestPostedBeforeTheQueueExistsIsRetriedAndArrives) {
    // The fixture's engine has to go first, since this test needs the moment before the engine
    // thread exists.
    EXPECT_EQ(DestroySyncEngine(engine_), 1);
    engine_ = nullptr;
    EXPECT_EQ(DestroySyncEngine(nullptr), 1);
    CSync facade;
    std::atomic<int> result{-1};
    std::thread ui([&] { result = facade.PostUserRequest(kRequestStop); });
    // Gives the other thread time to fail at least once before the store manager is started.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_EQ(GetLocalStoreMgr().Start(), 1);
    ui.join();
    EXPECT_NE(result.load(), 0);
    EXPECT_TRUE(GetLocalStoreMgr().IsStopEvent());
    ASSERT_TRUE(WaitUntil([] { return GetLocalStoreMgr().State() == kStateStop; }));
    const std::string log = EngineScratch::EngineLogText();
    // The first message proves that a try really failed, the second that the request was posted
    // again and did not just arrive late.
    EXPECT_NE(log.find("Request failed,type=3, ret=1444"), std::string::npos);
    EXPECT_NE(log.find("Request again[1], type=3 "), std::string::npos);
    // TearDown destroys engine_ and expects 1, so it is given a new object to destroy.
    engine_ = new CSync();  // for TearDown
}

// The names match in any case, as the folder itself or as a parent of the path. The name without
// its leading dot does not match.
TEST_F(FacadeTest, CacheFoldersMatchWhateverTheirCase) {
    const struct {
        const char16_t* path;
        bool cache;
    } cases[] = {
        {u"/s/.Veskcache/files/x", true},
        {u"/s/.VESKCACHE", true},
        {u"/s/.veskcache/a", true},
        {u"/s/.Vesksyslib", true},
        {u"/s/.vesksyslib/x", true},
        {u"/s/.Dropbox.Cache", true},
        {u"/s/.riduz", true},
        {u"/s/docs/veskcache", false},
        {u"/s/a.txt", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsCacheFolderPath(c.path), c.cache) << WideToUtf8(c.path);
        if (c.cache) {
            // Checked in one direction: a cache folder is a system path, but nothing is claimed
            // here about the paths that are not cache folders.
            EXPECT_TRUE(engine_->IsSystemPath(c.path));
        }
    }
}

// Paths from the user interface must be resolved and then compared by whole folder names. A plain
// comparison with the root's text would let two of the bad paths below through.
TEST_F(FacadeTest, PathsFromTheUserInterfaceMustLieInTheSyncFolder) {
    SignIn();
    scratch_.WriteFile("sync/docs/a.txt", "a");
    scratch_.WriteFile("other/b.txt", "b");
    const WString inside = scratch_.Wide("sync/docs/a.txt");
    const WString outside = scratch_.Wide("other/b.txt");
    // Begins with the sync folder's path but leaves it through the two dots.
    const WString escape = scratch_.Wide("sync/../other/b.txt");
    const WString sibling = scratch_.Wide("sync2/c.txt");  // shares the root's prefix

    EXPECT_EQ(engine_->FastUpload(inside.c_str()), 1);
    EXPECT_EQ(engine_->FastDown(inside.c_str()), 1);
    for (const WString& bad : {outside, escape, sibling}) {
        EXPECT_EQ(engine_->FastUpload(bad.c_str()), 0) << WideToUtf8(bad);
        EXPECT_EQ(engine_->FastDown(bad.c_str()), 0) << WideToUtf8(bad);
        EXPECT_EQ(engine_->GetJumpUrlForPath(u"web", bad.c_str()), 0) << WideToUtf8(bad);
    }
    const WCHAR* onlyOutside[] = {outside.c_str(), escape.c_str()};
    // With no usable path left, the call returns 0 and starts no request, which the count below
    // confirms.
    EXPECT_EQ(engine_->SharePreCreate(onlyOutside, 2), 0u);
    // The sign-in's own requests may be out; no share request is.
    auto shareTasks = [this] {
        size_t n = 0;
        for (const vesk::fake::RecordedTask& task : http_.Tasks())
            if (task.url.find("method=Share.preShare") != std::string::npos) ++n;
        return n;
    };
    EXPECT_EQ(shareTasks(), 0u);

    const WString folder = scratch_.Wide("sync/docs");
    const WCHAR* mixed[] = {outside.c_str(), inside.c_str(), folder.c_str()};
    const uint32_t sequence = engine_->SharePreCreate(mixed, 3);
    // The number returned is also the current one, so an answer can be matched to the latest
    // share.
    EXPECT_EQ(sequence, CurrentShareSequence());
    // The request is made on another thread, so the test has to wait for it to appear.
    ASSERT_TRUE(WaitUntil([&] { return shareTasks() == 1; }));
    for (const vesk::fake::RecordedTask& task : http_.Tasks())
        if (task.url.find("method=Share.preShare") != std::string::npos) {
            // Decoded this is /docs/a.txt|/docs/. The outside path has been left out, the order of
            // the rest is kept, paths are relative to the sync folder, and the folder gets a slash
            // at its end.
            EXPECT_EQ(task.Field("paths"), "%2Fdocs%2Fa.txt%7C%2Fdocs%2F");
        }
    EXPECT_EQ(engine_->GetJumpUrlForPath(u"web", inside.c_str()), 1);
}

// The return value with an enterprise tells whether the sync folder was deleted. That happens when
// the folder carries this account's marks and is not the home folder; the account's data folder
// goes either way.
TEST_F(FacadeTest, ClearUserDataDeletesOnlyTheAccountsOwnFolders) {
    SignIn();
    CSyncConfig& cfg = GetSyncConfig();
    const WString accountDir = cfg.GetAccountDir(u"u1", u"e1");
    scratch_.WriteFile("sync/keep.txt", "x");
    cfg.SetGlobalString(u"lastzid", u"u1");

    // No enterprise: only the stored credentials go.
    EXPECT_TRUE(engine_->ClearUserData(u"u1", u"", true));
    // Reads back empty and not as the default "-", so the key is still there with an empty value.
    EXPECT_EQ(cfg.GetGlobalString(u"lastzid", u"-"), u"");
    EXPECT_TRUE(scratch_.Exists("sync/keep.txt"));

    const struct {
        std::string folder;  // the account's "syncpathenterprise"
        bool marks;          // the folder's desktop.ini names this account
        bool deleted;
    } cases[] = {
        {"sync", false, false},  // a folder without this account's marks stays
        {"home", true, false},   // the home folder never goes
        {"sync", true, true},
    };
    for (const auto& c : cases) {
        // Each clearing logs the account out and removes its data folder, so it must sign in again
        // before the next case.
        SignIn();
        const WString folder = scratch_.Wide(c.folder);
        scratch_.WriteFile(c.folder + "/keep.txt", "x");
        // Removes marks that the sign-in or an earlier case may have written, so that the case's
        // own flag decides.
        std::filesystem::remove(scratch_.Native(c.folder + "/desktop.ini"));
        if (c.marks) {
            ASSERT_EQ(WriteSyncFolderOwnerMarks(folder), 1);
        }
        cfg.SetAccountValue(u"syncpathenterprise", folder);
        // The folder must exist beforehand, or its absence afterwards would prove nothing. The
        // substr cuts the scratch root and the separator off the full path, since Exists takes a
        // relative one.
        ASSERT_TRUE(scratch_.Exists(WideToUtf8(accountDir).substr(scratch_.Root().size() + 1)));

        EXPECT_EQ(engine_->ClearUserData(u"u1", u"e1", true), c.deleted) << c.folder;
        EXPECT_EQ(scratch_.Exists(c.folder + "/keep.txt"), !c.deleted) << c.folder;
        // The account's own data folder goes in every case.
        EXPECT_FALSE(scratch_.Exists(WideToUtf8(accountDir).substr(scratch_.Root().size() + 1))) << c.folder;
        EXPECT_EQ(GetLocalStoreMgr().GetPublicState(), kPublicLoggedOut);
    }
    EXPECT_TRUE(scratch_.Exists("home"));
}

// Covers the helpers that fill a caller's buffer, with attention to short buffers, and those for
// thumbnails and plain HTTP tasks.
TEST_F(FacadeTest, UrlCookieAndThumbnailHelpers) {
    SignIn();
    GetCmdMgr().SetLoginToken("tokenvalue");
    WCHAR url[1024];
    // A marker that shows whether the buffer was touched: the call with 1 as its first argument
    // must leave it as it is.
    url[0] = u'#';
    url[1] = 0;
    engine_->BuildApiUrl(1, u"User.test", url, 1024);
    EXPECT_EQ(WString(url), u"#");
    engine_->BuildApiUrl(0, u"User.test", url, 1024);
    const std::string text = WideToUtf8(url);
    // The search starts at position 0 and goes no further back, so this means the URL begins with
    // http; https passes too.
    EXPECT_EQ(text.rfind("http", 0), 0u) << text;
    EXPECT_NE(text.find("://127.0.0.1:9/intf.php?method=User.test&"), std::string::npos) << text;
    EXPECT_NE(text.find("&sign="), std::string::npos) << text;
    engine_->BuildApiUrl(0, u"User.test", url, 8);
    // The size of 8 includes the terminator, so 7 characters remain.
    EXPECT_EQ(WStrLen(url), 7u);

    LoginCookieBlock block;
    engine_->GetLoginCookies(&block);
    EXPECT_STREQ(block.q, "qvalue");
    EXPECT_STREQ(block.t, "tvalue");
    EXPECT_STREQ(block.token, "tokenvalue");
    GetCmdMgr().SetLoginToken(std::string(3000, 'k'));
    engine_->GetLoginCookies(&block);
    // The token is cut to 1023 characters so that the terminator still fits.
    EXPECT_EQ(strlen(block.token), 1023u);

    // A cached thumbnail answers at once without a request; an uncached one without a
    // thumbnail sender starts nothing.
    const WString cached = GetThumbnailCachePath(u"\\Pics\\A.jpg");
    EXPECT_EQ(cached, GetThumbnailCachePath(u"\\pics\\a.JPG"));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the thumbnail is asked for.
    std::ofstream(WideToUtf8(cached)) << "png";
    EXPECT_EQ(engine_->GetThumbnail(u"\\pics\\a.jpg", nullptr, 0), 1);
    EXPECT_EQ(engine_->GetThumbnail(u"\\pics\\b.jpg", nullptr, 0), 0);
    for (const vesk::fake::RecordedTask& t : http_.Tasks())
        EXPECT_EQ(t.url.find("thumb"), std::string::npos) << t.url;

    // The engine's own threads may record tasks meanwhile: the one asked for is among those
    // recorded since.
    const size_t before = http_.Tasks().size();
    IHttpTask* task = engine_->CreateHttpTask();
    ASSERT_NE(task, nullptr);
    task->Release();
    const auto tasks = http_.Tasks();
    // Fatal because the search below starts at this offset in the list.
    ASSERT_GT(tasks.size(), before);
    const bool made = std::any_of(
        tasks.begin() + static_cast<long>(before), tasks.end(), [](const vesk::fake::RecordedTask& t) {
            return t.Header("User-Agent").rfind("tvr_box/", 0) == 0 && t.IntOption("timeout") == 240 &&
                   t.IntOption("redirect_mode") == 1;
        });
    EXPECT_TRUE(made) << "no task with the client's agent, a 240 s time-out and redirects followed";
}

// Three recipients with one repeated come out as two, sorted and joined by a bar.
TEST_F(FacadeTest, ShareLinkRecipientsAreSentOnce) {
    SignIn();
    const WCHAR* recipients[] = {u"b@x", u"a@x", u"b@x"};
    EXPECT_EQ(engine_->SendShareLink(u"abc", u"  notes  ", recipients, 3), 1);
    // The sign-in's own requests may be out too: find the link request.
    std::string sendlist;
    ASSERT_TRUE(WaitUntil([&] {
        for (const vesk::fake::RecordedTask& t : http_.Tasks())
            if (!t.Field("sendlist").empty()) sendlist = t.Field("sendlist");
        return !sendlist.empty();
    }));
    EXPECT_EQ(sendlist, "a@x|b@x");
}

int g_calls = 0;
int Receive(void* context, int code, int, void*) {
    // Counts calls so the test can tell that the callback is no longer used after it has been
    // removed.
    ++g_calls;
    // Combines both arguments, so the result shows that the code and the context arrived: 107 +
    // 1000 = 1107.
    return code + *static_cast<int*>(context);
}

TEST_F(FacadeTest, NotificationCallbackAndSelectiveSync) {
    int offset = 1000;
    engine_->SetNotifyCallback(&Receive, &offset);
    EXPECT_EQ(GetSyncConfig().NotifyUI(107, 0, nullptr), 1107);
    // Removed while offset still exists, because the callback reads it through the stored pointer.
    // With no callback the result is 0.
    engine_->SetNotifyCallback(nullptr, nullptr);
    EXPECT_EQ(GetSyncConfig().NotifyUI(107, 0, nullptr), 0);
    EXPECT_EQ(g_calls, 1);

    // An empty list is valid and may be null.
    EXPECT_TRUE(engine_->SetSelectiveSync(nullptr, 0, 0));
    // The later item of a path wins; the engine has applied the change when the call returns.
    const SelectiveSyncItem items[] = {{u"\\a", 1, 0}, {u"\\b", 0, 0}, {u"\\a", 0, 0}, {u"\\c", 0, 0}};
    EXPECT_TRUE(engine_->SetSelectiveSync(items, 4, 9));
    int count = -1;
    EXPECT_FALSE(engine_->GetNotSyncDirCount(nullptr));
    EXPECT_TRUE(engine_->GetNotSyncDirCount(&count));
    EXPECT_EQ(count, 3);
    const SelectiveSyncItem undo[] = {{u"\\a", 1, 1}, {u"\\b", 1, 1}, {u"\\c", 1, 1}};
    EXPECT_TRUE(engine_->SetSelectiveSync(undo, 3, 0));
    EXPECT_TRUE(engine_->GetNotSyncDirCount(&count));
    EXPECT_EQ(count, 0);

    SyncStatusInfo info;
    engine_->GetSyncStatus(info);
    // This test does not sign in, and the requests below are accepted all the same.
    EXPECT_EQ(info.state, kPublicLoggedOut);
    EXPECT_TRUE(engine_->RequestDirList(u"\\docs", true));
    EXPECT_TRUE(engine_->RequestTaskList(1));
    EXPECT_TRUE(engine_->ClearFinishedTasks());
}

// The switch is carried out on the engine thread, so each change of the watch is waited for and
// not read at once.
TEST_F(FacadeTest, MonitorSwitchAndRecycleReports) {
    SignIn();
    const WString root = scratch_.Wide("sync");
    ASSERT_TRUE(engine_->EnableMonitor(true));
    ASSERT_TRUE(WaitUntil([&] { return GetLocalStoreMgr().IsWatching(root); }));
    ASSERT_TRUE(engine_->EnableMonitor(false));
    ASSERT_TRUE(WaitUntil([&] { return !GetLocalStoreMgr().IsWatching(root); }));

    // A sync folder that does not exist is not watched.
    engine_->SetSyncPath(scratch_.Wide("gone").c_str());
    ASSERT_TRUE(engine_->EnableMonitor(true));
    ASSERT_TRUE(engine_->EnableMonitor(false));
    // The call returns after the engine has handled it, so both monitor messages before it have
    // been handled too. Waiting for a watch that must not appear would prove nothing.
    ASSERT_TRUE(engine_->SetSelectiveSync(nullptr, 0, 0));  // a message after both
    EXPECT_FALSE(GetLocalStoreMgr().IsWatching(scratch_.Wide("gone")));

    EXPECT_EQ(engine_->ReportRecycleIllegal(scratch_.Wide("sync/x.txt").c_str()), 1);
    EXPECT_NE(EngineScratch::EngineLogText().find("[Recycle illegal] (del) "), std::string::npos);
    // The report alone gives the file no status.
    EXPECT_EQ(engine_->GetFileStatus(scratch_.Wide("sync/x.txt").c_str()), kFileStatusUnknown);
}

}  // namespace
