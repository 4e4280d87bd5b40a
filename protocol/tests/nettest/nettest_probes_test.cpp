// The network probes: the speed probe and its pair, the transfer speed test replies and
// the connection check, against the scriptable fake of the network library.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/threads/msgqueue.h"
#include "protocol/cmd/cmd_context.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/cmd/command_ids.h"
#include "protocol/cmd/engine_messages.h"
#include "protocol/nettest/direct_speed_test.h"
#include "protocol/nettest/direct_test.h"
#include "protocol/nettest/down_speed_test.h"
#include "protocol/sign/sign_request.h"
#include "protocol/tests/nettest/nettest_env.h"
#include "runtime/fake/fake_http.h"
#include "tests/support/replies.h"

using vesk::fake::FakeHttpManager;
using vesk::fake::FakeReply;
using vesk::fake::RecordedTask;

namespace {

// Drives the speed probes, the transfer speed test and the connection check without a network. A
// fake manager records the started tasks, and a test plays the reply with CompleteTask, or lets a
// worker thread deliver it in the race test. Where durations matter, a manual clock is moved
// between start and reply, so speeds come out exact. Replies of the connection check take a longer
// way: the finished task posts a context to this thread's message queue, ReplyQueue takes it out
// and checks it, and the test hands it to the direct or the proxy handler.
class SpeedProbeTest : public NetTestEnv {
protected:
    // The base set-up goes first, since it loads the device type and version that the expected
    // User-Agent "tvr_box/3.1.0" is made of.
    void SetUp() override {
        NetTestEnv::SetUp();
        binding_.Attach(&http_);
    }
    // The binding lets go of the fake while both still exist; the members are destroyed after
    // TearDown.
    void TearDown() override {
        binding_.Unload();
        NetTestEnv::TearDown();
    }
    // Declared before the binding and so destroyed after it.
    FakeHttpManager http_;
    CHttpDll binding_;
};

TEST_F(SpeedProbeTest, RequestIsAPlainGetWithHostHeaderAndNoRetry) {
    CDirectSpeedTest probe(&binding_);
    probe.SetTarget(u"api.vesk.test", u"http://127.0.0.1:8001/speed/test.dat");
    ASSERT_NE(probe.Start(), 0);
    const RecordedTask task = http_.LastTask();
    EXPECT_EQ(task.url, "http://127.0.0.1:8001/speed/test.dat");
    EXPECT_EQ(task.kind, kHttpKindGet);
    EXPECT_TRUE(task.startedWide);
    EXPECT_TRUE(task.hasCallback);
    // The URL carries an address and SetTarget a separate host name; the header has to show the
    // name, not the URL's host.
    EXPECT_EQ(task.Header("Host"), "api.vesk.test");
    EXPECT_EQ(task.Header("User-Agent"), "tvr_box/3.1.0");
    EXPECT_EQ(task.IntOption("timeout"), 300);
    EXPECT_EQ(task.IntOption("retry"), 0);
    EXPECT_EQ(task.IntOption("ungzip"), 0);
    // Without retries or spare addresses one start stands for one measurement, so the duration
    // never covers several attempts.
    EXPECT_TRUE(task.RetryUrls().empty());
    // The fake holds the task open until a reply is played, so nothing has been reported yet.
    EXPECT_FALSE(probe.Finished());
}

// One probe's outcome: reply after some milliseconds, or no reply before the deadline.
struct ProbeCase {
    const char* name;
    // False leaves the task unanswered, so that Finish() has to end the probe.
    bool replies;
    FakeReply reply;
    // How far the clock moves between Start() and the reply or the deadline.
    uint64_t afterMs;
    int32_t bytes;
    // Whole bytes per millisecond, rounded down: 10000 bytes in 2000 ms give 5.
    uint32_t speed;
    // A successful reply below the short limit is entered as 1000; the failed cases keep the time
    // that really passed.
    uint32_t durationMs;
};

TEST_F(SpeedProbeTest, OutcomesOfSuccessFailureAndTimeOut) {
    // A success after 300 or 554 ms is counted as 1000 ms, so 2000 bytes give speed 2 and 3000
    // bytes give 3, not 6 and 5. A reply after 2000 ms keeps its time. The 404 page has 5000
    // bytes, yet it must leave bytes and speed at 0, because an error page says nothing about the
    // download.
    const std::vector<ProbeCase> cases = {
        {"fast reply counts as one second", true, FakeReply::Ok(std::string(2000, 'x')), 300, 2000, 2, 1000},
        {"just under the short limit", true, FakeReply::Ok(std::string(3000, 'x')), 554, 3000, 3, 1000},
        {"slow reply", true, FakeReply::Ok(std::string(10000, 'x')), 2000, 10000, 5, 2000},
        {"failed for good", true, FakeReply::Failed(kNetErrTimeout), 1500, 0, 0, 1500},
        {"error page is no measurement", true, FakeReply::Http(404, std::string(5000, 'e')), 800, 0, 0, 800},
        {"no reply by the deadline", false, FakeReply(), 10000, 0, 0, 10000},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        CDirectSpeedTest probe(&binding_);
        probe.SetTarget(u"api.vesk.test", u"http://127.0.0.1:8001/speed");
        ASSERT_NE(probe.Start(), 0);
        const int id = http_.LastTask().id;
        // The clock moves before the reply is played, because the probe takes its end time when
        // the report arrives.
        clock_.Advance(c.afterMs);
        if (c.replies) {
            ASSERT_TRUE(http_.CompleteTask(id, {c.reply}));
        }
        // Checked before Finish(): an answered probe is done by itself, an unanswered one is still
        // running.
        EXPECT_EQ(probe.Finished(), c.replies);
        probe.Finish();  // the deadline; changes nothing after a final report
        EXPECT_TRUE(probe.Finished());
        EXPECT_EQ(probe.Bytes(), c.bytes);
        EXPECT_EQ(probe.Speed(), c.speed);
        EXPECT_EQ(probe.DurationMs(), c.durationMs);
        // Task ids count from 1 and the fake's list from 0. The list grows over the cases, hence
        // the index from the id and not a fixed 0.
        EXPECT_TRUE(http_.Task(static_cast<size_t>(id - 1)).released);
        // A report after the end reaches nobody.
        if (!c.replies) http_.CompleteTask(id, {FakeReply::Ok(std::string(99999, 'y'))});
        // In the case without a reply this must still be 0, although 99999 bytes were offered
        // after the end.
        EXPECT_EQ(probe.Bytes(), c.bytes);
    }
    // One fake served all the cases, so a misuse in any of them shows here.
    EXPECT_EQ(http_.MisuseCount(), 0);
}

TEST_F(SpeedProbeTest, WithoutATaskNothingStartsOrReports) {
    http_.SetCreateTaskFails(true);
    CDirectSpeedTest probe(&binding_);
    probe.SetTarget(u"api.vesk.test", u"http://127.0.0.1:8001/speed");
    EXPECT_EQ(probe.Start(), 0);
    // A probe that could not start is not finished either; a caller has to look at the result of
    // Start() before it waits for the end.
    EXPECT_FALSE(probe.Finished());
    // A probe may be made without a library; Start() then answers 0, the same as for a task that
    // could not be created.
    CDirectSpeedTest unbound(nullptr);
    EXPECT_EQ(unbound.Start(), 0);
}

TEST(SpeedProbePairTest, BothStartAtOnceAndFinishBothEndsTheRunningOne) {
    ManualClock clock(1000);
    // There is no fixture here, so the test installs its own clock and takes it out again before
    // the local object goes away.
    SetClockForTesting(&clock);
    FakeHttpManager http;
    {
        // The block ends the pair before the misuse count is read, so what its destruction does to
        // the library is counted as well.
        SpeedProbePair pair;
        pair.Binding().Attach(&http);
        // No library is expected at that path, so the 1 has to come from the binding that is
        // already there.
        EXPECT_EQ(pair.Bind(u"/nonexistent/VeskNetUL.dll"), 1);  // bound already
        pair.Run(u"api.vesk.test", u"http://127.0.0.1:8001/speed", u"http://127.0.0.1:8002/speed?x=1");
        ASSERT_EQ(http.StartedCount(), 2u);
        EXPECT_EQ(pair.FirstHost(), u"127.0.0.1:8001");
        EXPECT_EQ(pair.SecondHost(), u"127.0.0.1:8002");
        EXPECT_EQ(http.Task(0).Header("Host"), "api.vesk.test");
        EXPECT_EQ(http.Task(1).Header("Host"), "api.vesk.test");
        EXPECT_EQ(http.Task(1).url, "http://127.0.0.1:8002/speed?x=1");
        clock.Advance(2000);
        // Id 1 is the first probe's task; the second probe's task stays open.
        ASSERT_TRUE(http.CompleteTask(1, {FakeReply::Ok(std::string(4000, 'x'))}));
        EXPECT_FALSE(pair.BothFinished());
        // Ends the second probe with 0 bytes and must leave the first one's result alone: 4000
        // bytes in 2000 ms remain speed 2.
        pair.FinishBoth();
        EXPECT_TRUE(pair.BothFinished());
        EXPECT_EQ(pair.First().Speed(), 2u);
        EXPECT_EQ(pair.Second().Bytes(), 0);
        EXPECT_TRUE(http.Task(1).released);
        pair.Unbind();
        EXPECT_FALSE(pair.Binding().IsLoaded());
    }
    EXPECT_EQ(http.MisuseCount(), 0);
    SetClockForTesting(nullptr);
}

TEST(SpeedProbePairTest, WorkerThreadReportsRaceTheDeadlineSafely) {
    // Reports on the library's own thread while the engine ends the probes.
    FakeHttpManager http(vesk::fake::FakeDelivery::kWorker);
    // The report may come before, during or after FinishBoth(), and one round meets just one of
    // these orders, hence the repetition. Bytes and speed are not compared, since they depend on
    // which side wins.
    for (int round = 0; round < 20; ++round) {
        SpeedProbePair pair;
        pair.Binding().Attach(&http);
        http.QueueReply(FakeReply::Ok(std::string(1000, 'x')));
        pair.Run(u"api.vesk.test", u"http://127.0.0.1:8001/a", u"http://127.0.0.1:8002/b");
        pair.FinishBoth();
        EXPECT_TRUE(pair.BothFinished());
        pair.Unbind();
    }
    // The worker may still be busy with the last round; the count is final once it is idle.
    http.WaitIdle();
    EXPECT_EQ(http.MisuseCount(), 0);
}

// ---- transfer speed test replies ----

std::unique_ptr<CmdContext> SpeedReply(const std::string& url, uint64_t bytes, uint32_t durationMs) {
    // The test measures the body's size, not its content: 6000 bytes in 20 ms count as speed 300.
    return MakeTestReply(kCmdSpeedTest, 0,
                         {.durationMs = durationMs, .body = std::string(bytes, 'b'), .url = url.c_str()});
}

// The environment is enough here: the replies are built by hand, so neither a binding nor a fake
// takes part.
class DownSpeedTestTest : public NetTestEnv {};

TEST_F(DownSpeedTestTest, ReportsOnceWhenBothHostsAnswered) {
    struct Report {
        WString h1, h2;
        int32_t s1, s2;
    };
    std::vector<Report> reports;
    CDownSpeedTest test;
    test.SetReport([&](const WString& h1, int32_t s1, const WString& h2, int32_t s2) {
        // The callback's arguments alternate host and speed, while Report holds both hosts first.
        reports.push_back({h1, h2, s1, s2});
    });
    // Hosts are compared with their port and without the scheme, so the https reply further down
    // still belongs to the second one.
    test.SetHosts(u"127.0.0.1:8001", u"127.0.0.1:8002");

    // Port 8003 belongs to neither host, so this reply may not count as an answer; it leaves an
    // error line in the log.
    test.OnReply(*SpeedReply("http://127.0.0.1:8003/intf.php?method=Download.SpeedTest", 5000, 10));
    EXPECT_FALSE(test.FirstAnswered());
    EXPECT_FALSE(test.SecondAnswered());

    test.OnReply(*SpeedReply("http://127.0.0.1:8001/intf.php?method=Download.SpeedTest", 6000, 20));
    EXPECT_TRUE(test.FirstAnswered());
    EXPECT_FALSE(test.Finished());
    // A second reply of the first host does not stand in for the missing one. It replaces the
    // earlier speed, though: 6000 / 30 = 200 is reported in place of 6000 / 20 = 300.
    test.OnReply(*SpeedReply("http://127.0.0.1:8001/intf.php?method=Download.SpeedTest", 6000, 30));
    EXPECT_FALSE(test.Finished());
    EXPECT_TRUE(reports.empty());

    // A duration of 0 must not become a division by zero; the 9000 bytes give speed 9000, as they
    // would in 1 ms.
    test.OnReply(*SpeedReply("https://127.0.0.1:8002/intf.php?method=Download.SpeedTest", 9000, 0));
    EXPECT_TRUE(test.Finished());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].h1, u"127.0.0.1:8001");
    EXPECT_EQ(reports[0].s1, 200);
    EXPECT_EQ(reports[0].h2, u"127.0.0.1:8002");
    EXPECT_EQ(reports[0].s2, 9000);
    // The end time goes into the per-account settings, so this needs the account that the
    // environment logs in.
    EXPECT_EQ(GetSyncConfig().GetAccountInt64(u"DownSpeedTestTime"), UnixTimeNow());

    // The test is over after its report; a late reply must not cause a second one.
    test.OnReply(*SpeedReply("http://127.0.0.1:8002/intf.php?method=Download.SpeedTest", 100, 1));
    EXPECT_EQ(reports.size(), 1u);

    const std::string log = LogText();
    EXPECT_NE(log.find("[DownSpeedTest] error [127.0.0.1:8003|127.0.0.1:8001|127.0.0.1:8002]"),
              std::string::npos);
    // Speeds are logged as the answers come in, so the 300 that was replaced later is still found.
    EXPECT_NE(log.find("[DownSpeedTest] [127.0.0.1:8001,300]"), std::string::npos);
    EXPECT_NE(log.find("[DownSpeedTest] End"), std::string::npos);
}

// ---- connection check ----

// Collects, on the test thread, the command replies the contexts post to it.
class ReplyQueue {
public:
    ReplyQueue() {
        MSG msg;
        // Looking into the queue makes the system create it for this thread. Without that, a
        // message posted by thread id before the first read could fail to arrive.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        // Messages go to the constructing thread, so Next() has to be called on that same thread.
        id_ = GetCurrentThreadId();
    }
    // Queued messages carry objects that nobody else frees, so the rest is taken out here.
    ~ReplyQueue() { Drain(); }
    DWORD Id() const { return id_; }
    // The next command reply, checked as the engine does; null when none is queued.
    std::unique_ptr<CmdContext> Next() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == kMsgEngineError) {
                // The message hands over ownership; the report is of no interest here but still
                // has to be freed.
                delete reinterpret_cast<EngineErrorReport*>(msg.lParam);
            } else if (msg.message == kMsgCommandReply) {
                std::unique_ptr<CmdContext> ctx(reinterpret_cast<CmdContext*>(msg.lParam));
                // The handlers expect a context that has passed this check, so it comes before the
                // context is given out.
                GetCmdMgr().CheckReply(*ctx);
                return ctx;
            }
        }
        return nullptr;
    }
    void Drain() {
        while (Next()) {
        }
    }

private:
    DWORD id_ = 0;
};

class DirectTestTest : public NetTestEnv {
protected:
    void SetUp() override {
        NetTestEnv::SetUp();
        binding_.Attach(&http_);
        // Starts at 1, so that the 0 expected after a check with a proxy must have been written by
        // the check.
        GetSyncConfig().dnsCross = 1;
        GetSyncConfig().tuning.useDns = 3;
    }
    void TearDown() override {
        binding_.Unload();
        NetTestEnv::TearDown();
    }
    // Plays the reply to the last task and hands the checked context to the handler.
    void Answer(CDirectTest& test, FakeReply reply) {
        ASSERT_TRUE(http_.CompleteTask(http_.LastTask().id, {reply}));
        std::unique_ptr<CmdContext> ctx = queue_.Next();
        ASSERT_TRUE(ctx);
        if (ctx->command == kCmdDirectTest)
            test.OnDirectReply(*ctx);
        else
            test.OnProxyReply(*ctx);
    }
    std::vector<std::pair<std::string, int>> NoProxySwitches() const {
        // Keeps the order and the repeats of the switch, which SettingValue(), giving just the
        // last value, cannot show.
        std::vector<std::pair<std::string, int>> out;
        for (const auto& s : http_.Settings())
            if (s.first == "direct_noproxy") out.push_back(s);
        return out;
    }

    FakeHttpManager http_;
    CHttpDll binding_;
    // Declared last and so destroyed first: left-over contexts are freed while the fake and the
    // binding still exist.
    ReplyQueue queue_;
};

// The key is looked up with its leading "?" or "&", so "tick" is not found inside "&rtick=". A
// missing key gives "<absent>", which differs from an empty value.
std::string QueryValue(const std::string& url, const std::string& key) {
    const std::string pattern = (url.find("?" + key + "=") != std::string::npos ? "?" : "&") + key + "=";
    const size_t at = url.find(pattern);
    if (at == std::string::npos) return "<absent>";
    const size_t from = at + pattern.size();
    // For the last parameter find() gives npos; the count is then huge and substr() stops at the
    // end of the URL.
    return url.substr(from, url.find('&', from) - from);
}

TEST_F(DirectTestTest, DirectRequestBytesAndOptions) {
    CDirectTest test(binding_);
    test.SetEngineThreadId(queue_.Id());
    test.SetProxyProbe([] { return true; });
    test.CheckConnection();
    ASSERT_EQ(http_.StartedCount(), 1u);
    const RecordedTask task = http_.LastTask();
    EXPECT_TRUE(task.directNoProxy);
    // Switched on for the task's creation only.
    EXPECT_EQ(NoProxySwitches(),
              (std::vector<std::pair<std::string, int>>{{"direct_noproxy", 1}, {"direct_noproxy", 0}}));

    // The check chooses this value itself, so it is read back from the URL and signed again below.
    const std::string rtick = QueryValue(task.url, "rtick");
    CSignRequest expected;
    expected.AddA("method", "User.DirectTest");
    expected.AddA("devtype", "tvr_box");
    expected.AddA("v", "3.1.0");
    expected.AddA("devid", "dev01");
    expected.AddA("rtick", rtick);
    // Signed before "ofmt" and "pid" are appended: these two follow the signature in the URL and
    // are not covered by it.
    const std::string sign = WideToUtf8(expected.Sign(Utf8ToWide(kTestSignKey)));
    EXPECT_EQ(
        task.url,
        "https://api.vesk.test/intf.php?method=User.DirectTest&devtype=tvr_box&v=3.1.0&devid=dev01&rtick=" +
            rtick + "&sign=" + sign + "&ofmt=xml&pid=pid9&");
    EXPECT_EQ(task.kind, kHttpKindGet);
    EXPECT_EQ(task.Header("Host"), "api.vesk.test");
    EXPECT_EQ(task.Header("X-TOBRIN-HOST"), "api.vesk.test");
    EXPECT_EQ(task.Header("Connection"), "close");
    EXPECT_EQ(task.Header("User-Agent"), "tvr_box/3.1.0");
    EXPECT_FALSE(task.HasHeader("Cookie"));
    EXPECT_EQ(task.IntOption("timeout"), 30);
    EXPECT_EQ(task.IntOption("retry"), 0);
    EXPECT_EQ(task.IntOption("redirect_mode"), 1);
    EXPECT_EQ(GetSyncConfig().dnsCross.load(), 0);

    const std::string log = LogText();
    EXPECT_NE(log.find("[req] DirectTest"), std::string::npos);
    EXPECT_NE(log.find("[PROTOCOL] request\r\napi.vesk.test/intf.php?method=User.DirectTest&"),
              std::string::npos);

    // Only once per object.
    test.DirectTest();
    // CheckConnection() has already sent the direct request, so the extra call must not start
    // another task.
    EXPECT_EQ(http_.StartedCount(), 1u);
    // Ends the open task while the test object and the binding are still there.
    http_.CompleteTask(task.id, {FakeReply::Failed(kNetErrCancelled)});
}

struct CheckCase {
    const char* name;
    bool proxy;
    std::vector<FakeReply> replies;  // direct, then proxy
    bool reported;
    bool directPassed, proxyPassed;
    // 0 when no request is sent, 1 when the check ends with the direct test, 2 when the proxy test
    // follows.
    size_t tasks;
    int lastNoProxy;  // last "direct_noproxy" value set
};

TEST_F(DirectTestTest, OutcomesOfTheCheck) {
    const char* ok = "<response><errno>0</errno></response>";
    // The last switch value tells how later traffic goes. Creating the direct request sets 1 and
    // then 0. A failed direct test leaves it at 0 and sends no proxy test. If direct passes and
    // the proxy fails, it is set to 1 again; if both pass, it stays 0. Without a proxy it is 1 at
    // once, with no request and no report.
    const std::vector<CheckCase> cases = {
        {"no proxy: direct at once, nothing sent", false, {}, false, false, false, 0, 1},
        {"direct refused", true, {FakeReply::Http(500, "x")}, true, false, false, 1, 0},
        {"direct timed out", true, {FakeReply::Failed(kNetErrTimeout)}, true, false, false, 1, 0},
        {"both pass", true, {FakeReply::Ok(ok), FakeReply::Ok(ok)}, true, true, true, 2, 0},
        {"proxy fails: go direct",
         true,
         {FakeReply::Ok(ok), FakeReply::Http(502, "bad gateway")},
         true,
         true,
         false,
         2,
         1},
        {"proxy timed out: go direct",
         true,
         {FakeReply::Ok(ok), FakeReply::Failed(kNetErrTimeout)},
         true,
         true,
         false,
         2,
         1},
        {"direct reply not a service reply",
         true,
         {FakeReply::Ok("<html>portal</html>")},
         true,
         false,
         false,
         1,
         0},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake per case, so that task counts and settings do not carry over.
        FakeHttpManager http;
        binding_.Attach(&http);
        std::vector<std::tuple<bool, bool, bool>> reports;
        CDirectTest test(binding_);
        test.SetEngineThreadId(queue_.Id());
        test.SetProxyProbe([&] { return c.proxy; });
        test.SetReport([&](bool p, bool d, bool x) { reports.emplace_back(p, d, x); });
        test.CheckConnection();
        for (const FakeReply& reply : c.replies) {
            ASSERT_GT(http.StartedCount(), 0u);
            // The proxy request comes into being while the direct reply is handled, so the last
            // task is the right one in both rounds.
            ASSERT_TRUE(http.CompleteTask(http.LastTask().id, {reply}));
            std::unique_ptr<CmdContext> ctx = queue_.Next();
            ASSERT_TRUE(ctx);
            if (ctx->command == kCmdDirectTest)
                test.OnDirectReply(*ctx);
            else
                test.OnProxyReply(*ctx);
        }
        EXPECT_EQ(http.StartedCount(), c.tasks);
        if (c.tasks == 2) {
            EXPECT_NE(http.Task(1).url.find("method=User.ProxyTest&"), std::string::npos);
            // The switch was back at 0 when this task was created, so the request goes through the
            // proxy it has to test.
            EXPECT_FALSE(http.Task(1).directNoProxy);
        }
        EXPECT_EQ(test.DirectPassed(), c.directPassed);
        EXPECT_EQ(test.ProxyPassed(), c.proxyPassed);
        ASSERT_EQ(reports.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(reports[0], std::make_tuple(c.proxy, c.directPassed, c.proxyPassed));
        }
        EXPECT_EQ(http.SettingValue("direct_noproxy"), c.lastNoProxy);
        // This round's fake is about to go away, so the binding gives it up first.
        binding_.Unload();
    }
}

TEST_F(DirectTestTest, UnsentRequestEndsTheCheckWithARecord) {
    http_.SetCreateTaskFails(true);
    std::vector<std::tuple<bool, bool, bool>> reports;
    CDirectTest test(binding_);
    test.SetProxyProbe([] { return true; });
    test.SetReport([&](bool p, bool d, bool x) { reports.emplace_back(p, d, x); });
    test.CheckConnection();
    // The report comes from within CheckConnection(), so neither an engine thread nor a message is
    // needed.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::make_tuple(true, false, false));
    // The switch must be set back even though no task was created.
    EXPECT_EQ(http_.SettingValue("direct_noproxy"), 0);
}

TEST_F(DirectTestTest, DnsCrossFlagFollowsProxyAndSetting) {
    struct Case {
        bool proxy;
        int useDns;
        int expected;
    };
    // Setting 0 gives flag 0 and setting 1 gives flag 1, with or without a proxy; with 3 the flag
    // is 1 just when there is no proxy.
    for (const Case& c : std::vector<Case>{
             {true, 0, 0}, {false, 1, 1}, {false, 0, 0}, {true, 3, 0}, {false, 3, 1}, {true, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << "proxy " << c.proxy << " use_dns " << c.useDns);
        GetSyncConfig().dnsCross = 1;
        GetSyncConfig().tuning.useDns = c.useDns;
        CDirectTest test(binding_);
        test.SetProxyProbe([&] { return c.proxy; });
        test.CheckConnection();
        EXPECT_EQ(GetSyncConfig().dnsCross.load(), c.expected);
        EXPECT_NE(LogText().find("Dns Cross: " + std::to_string(c.expected)), std::string::npos);
        // With a proxy the check leaves its direct request open; it is ended and the queue emptied
        // so that the next case starts clean.
        http_.Set("cancel_all_task", 1);
        queue_.Drain();
    }
    // The configuration is shared and outlasts this test, so the fixture's value is put back.
    GetSyncConfig().tuning.useDns = 3;
}

}  // namespace
