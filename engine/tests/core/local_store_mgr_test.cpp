// The engine thread: start and stop, the tick's steps, message dispatch with payload
// ownership, unknown messages, and replies reaching their handlers on the engine thread.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "engine/core/local_store_mgr.h"
#include "engine/db/sync_db.h"
#include "engine/tests/engine_fixture.h"
#include "platform/threads/sync.h"
#include "platform/time/time.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/cmd/command_ids.h"
#include "runtime/fake/fake_http.h"
#include "tests/support/test_log.h"

using vesk::fake::FakeDelivery;
using vesk::fake::FakeHttpManager;
using vesk::fake::FakeReply;

namespace {

class EngineThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_.WriteSyncIni("[log]\r\ndebug=1\r\n");
        GetSyncConfig().LoadSyncIni("tvr_box");
        ASSERT_TRUE(OpenEngineLogInDataFolder());
        EngineLog().SetEnabledCategories({LOG_DEBUG});
    }
    void TearDown() override {
        engine().SetTickObserver(nullptr);
        engine().Stop();
    }
    static CLocalStoreMgr& engine() { return GetLocalStoreMgr(); }
    void StartAndWait() {
        ASSERT_EQ(engine().Start(), 1);
        ASSERT_TRUE(WaitUntil([] { return GetCmdMgr().EngineThreadId() == engine().GetThreadId(); }));
    }

    EngineScratch scratch_;
};

TEST_F(EngineThreadTest, StartsOnceAndStopsCleanly) {
    EXPECT_EQ(engine().Stop(), 1);  // never started: at once
    StartAndWait();
    const DWORD id = engine().GetThreadId();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(engine().Start(), 1);  // running: no second thread
    EXPECT_EQ(engine().GetThreadId(), id);
    const uint32_t ticks = engine().TickCount();
    ASSERT_TRUE(WaitUntil([&] { return engine().TickCount() >= ticks + 2; }));
    EXPECT_EQ(engine().Stop(), 1);
    EXPECT_FALSE(engine().IsRunning());
    EXPECT_EQ(GetCmdMgr().EngineThreadId(), 0u);
    EXPECT_EQ(engine().Stop(), 1);
    EXPECT_NE(EngineScratch::EngineLogText().find("DLL["), std::string::npos);  // the device line

    // A second run of the same object works as the first.
    StartAndWait();
    EXPECT_TRUE(engine().IsRunning());
}

TEST_F(EngineThreadTest, TickStepsRunInOrderAndOnlyTheDrainWhileStopped) {
    std::mutex lock;
    std::vector<std::vector<TickStep>> ticks;
    engine().SetTickObserver([&](TickStep step) {
        std::lock_guard<std::mutex> hold(lock);
        if (step == TickStep::DrainFileEvents) ticks.emplace_back();
        if (!ticks.empty()) ticks.back().push_back(step);
    });
    auto tickCount = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return ticks.size();
    };
    StartAndWait();
    const size_t first = tickCount();
    // A failed login armed the retry more than 5 s ago: the next tick sends the login again,
    // once.
    engine().ArmLoginRetry(GetTickCount() - 6000);
    ASSERT_TRUE(WaitUntil([&] { return tickCount() >= first + 4; }));
    {
        std::lock_guard<std::mutex> hold(lock);
        int retries = 0;
        for (size_t i = first; i + 1 < ticks.size(); ++i) {
            std::vector<TickStep> expect = {TickStep::DrainFileEvents, TickStep::ChangeExecutor,
                                            TickStep::Network};
            if (ticks[i].size() > 3 && ticks[i][3] == TickStep::LoginRetry) {
                expect.push_back(TickStep::LoginRetry);
                ++retries;
            }
            for (TickStep s :
                 {TickStep::CommitDb, TickStep::DumpTasks, TickStep::SpeedSnapshot, TickStep::ApiSpeedTest})
                expect.push_back(s);
            EXPECT_EQ(ticks[i], expect) << "tick " << i;
        }
        if (first > 0 && ticks[first - 1].size() > 3 && ticks[first - 1][3] == TickStep::LoginRetry)
            ++retries;
        EXPECT_EQ(retries, 1);
    }

    ASSERT_TRUE(PostThreadMessageW(engine().GetThreadId(), kMsgUserRequest, kRequestStop, 0));
    ASSERT_TRUE(WaitUntil([] { return engine().State() == kStateStop; }));
    const size_t stopped = tickCount();
    ASSERT_TRUE(WaitUntil([&] { return tickCount() >= stopped + 3; }));
    std::lock_guard<std::mutex> hold(lock);
    for (size_t i = stopped + 1; i < ticks.size() - 1; ++i)
        EXPECT_EQ(ticks[i], std::vector<TickStep>{TickStep::DrainFileEvents}) << "tick " << i;
}

// A login sent in the same millisecond as a tick starts stamps the retry one tick count
// ahead of the tick's clock (the stamp is the count | 1). Such a stamp, or any stamp ahead of
// the clock, is a login just sent: no second login follows at once. The delayed level login
// takes its start the same way.
TEST_F(EngineThreadTest, LoginRetryStampAheadOfTheClockIsNotDue) {
    std::mutex lock;
    int retries = 0;
    uint32_t ticks = 0;
    engine().SetTickObserver([&](TickStep step) {
        std::lock_guard<std::mutex> hold(lock);
        if (step == TickStep::DrainFileEvents) ++ticks;
        if (step == TickStep::LoginRetry || step == TickStep::LevelLogin) ++retries;
    });
    auto count = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return ticks;
    };
    StartAndWait();
    engine().ArmLoginRetry(GetTickCount() + 100000);
    engine().ArmLevelLogin(100, GetTickCount() + 100000);
    const uint32_t armed = count();
    ASSERT_TRUE(WaitUntil([&] { return count() >= armed + 5; }));
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(retries, 0);
}

TEST_F(EngineThreadTest, UnknownMessagesAreLoggedAndTheirPayloadsFreed) {
    StartAndWait();
    ASSERT_TRUE(PostThreadMessageW(engine().GetThreadId(), 0x241A, 0, 0));
    ASSERT_TRUE(PostThreadMessageW(engine().GetThreadId(), 0, 0, 0));  // id 0 is skipped
    // A heap payload under an id the engine does not take is never posted: freed here.
    EXPECT_FALSE(PostToEngine(0x2432, std::make_unique<std::string>("payload"), false));
    ASSERT_TRUE(WaitUntil(
        [] { return EngineScratch::EngineLogText().find("unknown msg:9242") != std::string::npos; }));
    const std::string log = EngineScratch::EngineLogText();
    EXPECT_NE(log.find("CLocalStoreMgr : unknown msg:9266"), std::string::npos);
    EXPECT_EQ(log.find("unknown msg:0"), std::string::npos);
}

TEST_F(EngineThreadTest, PayloadsAreFreedAfterHandlingAndAtStop) {
    StartAndWait();
    // Handled payloads of every kind, and null payloads that are ignored.
    auto dir = std::make_unique<DirListRequest>();
    dir->cloudPath = u"\\docs";
    dir->folderFlag = true;
    ASSERT_TRUE(PostToEngine(kMsgDirList, std::move(dir), true));
    ASSERT_TRUE(PostToEngine(kMsgFastUpload, MakePathCopy(u"/x/a.txt"), true));
    ASSERT_TRUE(PostToEngine(kMsgFastDown, MakePathCopy(u"/x/b.txt"), true));
    ASSERT_TRUE(PostToEngine(kMsgNodeExclusion, MakePathCopy(u"\\c"), true, 2));
    ASSERT_TRUE(engine().PostError({31, 5, u"disk"}));
    for (UINT id : {kMsgEngineError, kMsgDirList, kMsgFastUpload, kMsgFastDown})
        ASSERT_TRUE(PostThreadMessageW(engine().GetThreadId(), id, 0, 0));

    // The selective-sync event is set also for a null request.
    ResetEvent(engine().SelectiveSyncEvent());
    ASSERT_TRUE(PostThreadMessageW(engine().GetThreadId(), kMsgSelectiveSync, 0, 0));
    EXPECT_EQ(WaitForSingleObject(engine().SelectiveSyncEvent(), 20000), WAIT_OBJECT_0);
    ResetEvent(engine().SelectiveSyncEvent());
    auto request = std::make_unique<SelectiveSyncRequest>();
    request->items.push_back({u"\\a", 0, 0});
    request->count = 1;
    ASSERT_TRUE(PostToEngine(kMsgSelectiveSync, std::move(request), true));
    EXPECT_EQ(WaitForSingleObject(engine().SelectiveSyncEvent(), 20000), WAIT_OBJECT_0);
    ASSERT_TRUE(WaitUntil(
        [] { return EngineScratch::EngineLogText().find("[req] GetDirList \\docs") != std::string::npos; }));
    ASSERT_TRUE(WaitUntil([] { return engine().CurrentError().kind == 31; }));

    // Payloads still queued when the thread stops are freed without being handled.
    for (int i = 0; i < 200; ++i) PostToEngine(kMsgFastUpload, MakePathCopy(u"/x/late.txt"), true);
    engine().Stop();
    // After the stop no queue takes a payload; the sender keeps and frees it.
    EXPECT_FALSE(PostToEngine(kMsgFastUpload, MakePathCopy(u"/x/after.txt"), true));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

TEST_F(EngineThreadTest, StopEventStartsSignalled) {
    engine().SetStopEvent();
    EXPECT_TRUE(engine().IsStopEvent());
    engine().ResetStopEvent();
    EXPECT_FALSE(engine().IsStopEvent());
    engine().SetStopEvent();
    EXPECT_TRUE(engine().IsStopEvent());
}

// A database that cannot be opened: long passes see the stop event before the engine
// thread has even heard of it, and the thread then reports it.
TEST_F(EngineThreadTest, DatabaseErrorSetsTheStopEventBeforeItIsReported) {
    StartAndWait();
    engine().ResetStopEvent();
    engine().ReportDbError(kSyncDbCantOpen);
    EXPECT_TRUE(engine().IsStopEvent());
    EXPECT_TRUE(WaitUntil([] {
        return EngineScratch::EngineLogText().find("[DB corrupt] open DB failed") != std::string::npos;
    }));
    EXPECT_TRUE(engine().IsStopEvent());
}

TEST_F(EngineThreadTest, ReplyCompletedOnNetworkThreadReachesHandlerOnEngineThread) {
    FakeHttpManager http(FakeDelivery::kWorker);
    StartAndWait();
    GetCmdMgr().MainBinding().Attach(&http);
    http.AlwaysReplyFor("method=User.getUserDetail",
                        FakeReply::Ok("<?xml version=\"1.0\"?><response><errno>0</errno></response>"));
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> handlerThread{0};
    std::atomic<int32_t> errorClass{-1};
    std::atomic<uint32_t> sequence{0};
    engine().SetReplyHandler(kCmdUserDetail, [&](CmdContext& ctx) {
        handlerThread = GetCurrentThreadId();
        errorClass = ctx.errorClass;
        sequence = ctx.sequence;
        SetEvent(done);
    });
    const uint32_t sent = GetCmdMgr().ReqUserDetail(false);
    ASSERT_NE(sent, 0u);
    ASSERT_EQ(WaitForSingleObject(done, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(handlerThread.load(), engine().GetThreadId());
    EXPECT_NE(handlerThread.load(), GetCurrentThreadId());
    EXPECT_EQ(errorClass.load(), CmdErrorOk);
    EXPECT_EQ(sequence.load(), sent);

    // While stopped, only the replies the user waits for reach their handlers.
    ASSERT_TRUE(PostThreadMessageW(engine().GetThreadId(), kMsgUserRequest, kRequestStop, 0));
    ASSERT_TRUE(WaitUntil([] { return engine().State() == kStateStop; }));
    http.AlwaysReplyFor("method=User.getJumpUrl",
                        FakeReply::Ok("<?xml version=\"1.0\"?><response><errno>0</errno></response>"));
    std::atomic<int> detailCalls{0};
    engine().SetReplyHandler(kCmdUserDetail, [&](CmdContext&) { ++detailCalls; });
    ResetEvent(done);
    engine().SetReplyHandler(kCmdGetJumpUrl, [&](CmdContext&) { SetEvent(done); });
    ASSERT_NE(GetCmdMgr().ReqUserDetail(false), 0u);
    ASSERT_NE(GetCmdMgr().ReqJumpUrl(u"web"), 0u);
    ASSERT_EQ(WaitForSingleObject(done, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(detailCalls.load(), 0);

    engine().SetReplyHandler(kCmdUserDetail, nullptr);
    engine().SetReplyHandler(kCmdGetJumpUrl, nullptr);
    http.WaitIdle();
    engine().Stop();  // ends every task of the manager and lets the binding go
    CloseHandle(done);
}

// The HTTPS test's answer moves the run's test state to passed (and turns HTTPS on) or to
// failed; it is kept in memory, not written as a setting.
TEST_F(EngineThreadTest, HttpsTestAnswerSetsTheTestState) {
    FakeHttpManager http(FakeDelivery::kWorker);
    StartAndWait();
    GetCmdMgr().DirectBinding().Attach(&http);
    CSyncConfig& cfg = GetSyncConfig();
    const struct {
        FakeReply reply;
        int32_t state, ssl;
    } cases[] = {
        {FakeReply::Ok("<?xml version=\"1.0\"?><response><errno>0</errno></response>"), 1, 1},
        {FakeReply::Http(503, "busy"), 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        cfg.ssl.store(0);
        cfg.httpsTestState.store(0);
        http.QueueReplyFor("method=User.getConfig", c.reply);
        ASSERT_NE(GetCmdMgr().ReqHttpsTest(), 0u);
        EXPECT_EQ(cfg.httpsTestState.load(), 3);
        ASSERT_TRUE(WaitUntil([&] { return cfg.httpsTestState.load() != 3; }))
            << EngineScratch::EngineLogText();
        EXPECT_EQ(cfg.httpsTestState.load(), c.state);
        EXPECT_EQ(cfg.ssl.load(), c.ssl);
        EXPECT_EQ(cfg.tuning.sslTest, 0);
        EXPECT_EQ(CSyncConfig::ReadIniString(kGlobalSection, u"https_test", u"none", cfg.GlobalConfigPath()),
                  u"none");
    }
    http.WaitIdle();
    engine().Stop();
    cfg.httpsTestState.store(0);
    cfg.ssl.store(0);
}

}  // namespace
