// The choice between the two API addresses: when it measures, when it stops, what it
// chooses, how long a choice is remembered per account, and what it reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/ini/ini.h"
#include "protocol/nettest/api_speed_test.h"
#include "protocol/tests/nettest/nettest_env.h"
#include "runtime/fake/fake_http.h"

using vesk::fake::FakeHttpManager;
using vesk::fake::FakeReply;

namespace {

// Builds the server reply that the tests share, with thresholds that decide the choice: limit 170
// and diff 10 are compared with speeds in bytes per millisecond, and a saved choice lives 86400
// seconds. Changing any of them shifts the results in ChoiceTable and the expiry tests.
ApiEndpointRecord Reply(const WString& clientIp = u"127.0.0.9") {
    ApiEndpointRecord r;
    r.first = {u"127.0.0.1:8001", u"direct-a", u"d"};
    r.second = {u"127.0.0.1:8002", u"relay-b", u"p"};
    r.firstTestUrl = u"http://127.0.0.1:8001/Speed/Test.dat";
    r.secondTestUrl = u"127.0.0.1:8002/Speed/Test.dat";
    r.clientIp = clientIp;
    r.limit = 170;
    r.diff = 10;
    r.expireSeconds = 86400;
    return r;
}

// Gives each test a pair of probes tied to a fake HTTP manager and records what the speed test
// reports and chooses. Time moves only when a test moves clock_, so the limits can be checked to
// the millisecond.
class ApiChoiceTest : public NetTestEnv {
protected:
    // The base set-up runs first. The fake is then attached before any test can call Start, so the
    // downloads become tasks in http_ that a test completes by hand.
    void SetUp() override {
        NetTestEnv::SetUp();
        probes_.Binding().Attach(&http_);
        test_.SetReport([this](const ApiChoiceReport& r) { reports_.push_back(r); });
        test_.SetChoiceSink(
            [this](int32_t index, const WString& name) { choices_.emplace_back(index, name); });
    }
    CSyncConfig& Cfg() { return GetSyncConfig(); }
    // A non-zero apitime is the sign that a choice was remembered; a choice made after a failed
    // download leaves it at zero.
    bool Saved() { return Cfg().GetAccountInt64(u"apitime") != 0; }

    // Declaration order matters here: test_ is constructed from probes_, so probes_ has to come
    // before it.
    FakeHttpManager http_;
    SpeedProbePair probes_;
    ApiSpeedTest test_{probes_};
    std::vector<ApiChoiceReport> reports_;
    std::vector<std::pair<int32_t, WString>> choices_;
};

TEST(NormalizeApiHostTest, LowerCasesDropsSchemesAndTrims) {
    EXPECT_EQ(NormalizeApiHost(u"  HTTPS://Api.Vesk.Test  "), u"api.vesk.test");
    // A scheme is removed wherever it stands, not only at the front, while the slash before the
    // second one stays.
    EXPECT_EQ(NormalizeApiHost(u"http://a.test/http://"), u"a.test/");
    EXPECT_EQ(NormalizeApiHost(u"hTTp://b.test:8080"), u"b.test:8080");
    EXPECT_EQ(NormalizeApiHost(u""), u"");
}

TEST_F(ApiChoiceTest, StartMeasuresBothAddressesWithTheApiHost) {
    // UseSaved comes before Start and answers whether to measure: 1 means no forced or remembered
    // choice settles it, 0 means there is nothing to start.
    ASSERT_EQ(test_.UseSaved(Reply()), 1);
    test_.Start(Reply(), u"api.vesk.test", u"/nonexistent/VeskNetUL.dll");
    EXPECT_TRUE(test_.IsRunning());
    ASSERT_EQ(http_.StartedCount(), 2u);
    EXPECT_EQ(http_.Task(0).url, "http://127.0.0.1:8001/speed/test.dat");
    EXPECT_EQ(http_.Task(1).url, "http://127.0.0.1:8002/speed/test.dat");
    EXPECT_EQ(http_.Task(0).Header("Host"), "api.vesk.test");
    EXPECT_EQ(http_.Task(1).Header("Host"), "api.vesk.test");
    EXPECT_NE(LogText().find("[ApiSpeedTest] Start "), std::string::npos);
    // Once started, every later call says no.
    EXPECT_EQ(test_.UseSaved(Reply(u"127.0.0.77")), 0);
    // A repeated Start adds no downloads, so the count stays at two.
    test_.Start(Reply(), u"api.vesk.test", u"");
    EXPECT_EQ(http_.StartedCount(), 2u);
}

// One measurement: the reply arrives this many ms after the start.
struct Probe {
    uint64_t atMs;
    FakeReply reply;
};
struct ChoiceCase {
    const char* name;
    Probe direct, proxy;
    // The expected choice: 0 is the direct address, 1 the proxy. It takes effect whether or not it
    // is also saved.
    int32_t index;
    bool saved;
};

TEST_F(ApiChoiceTest, ChoiceTable) {
    auto bytes = [](size_t n) { return FakeReply::Ok(std::string(n, 'x')); };
    // Speed is bytes divided by elapsed milliseconds. The second address wins at 150 against 100,
    // but not at 110 against 100, because a lead of 10 only equals diff. It also loses at 300
    // against 180, since 180 already passes limit 170, and at 190 against 100 when it delivered
    // fewer bytes (190000 against 200000). If one download fails the other address is chosen, and
    // if both fail the first is; none of these failures is saved.
    const std::vector<ChoiceCase> cases = {
        {"first faster", {2000, bytes(400000)}, {2000, bytes(200000)}, 0, true},
        {"second faster", {2000, bytes(200000)}, {2000, bytes(300000)}, 1, true},
        {"second faster by no more than diff", {2000, bytes(200000)}, {2000, bytes(220000)}, 0, true},
        {"first fast enough already", {2000, bytes(360000)}, {2000, bytes(600000)}, 0, true},
        {"second faster but fewer bytes", {2000, bytes(200000)}, {1000, bytes(190000)}, 0, true},
        {"second fails", {2000, bytes(200000)}, {1500, FakeReply::Failed(kNetErrCannotConnect)}, 0, false},
        {"first fails", {1500, FakeReply::Failed(kNetErrTimeout)}, {2000, bytes(300000)}, 1, false},
        {"both fail",
         {1200, FakeReply::Failed(kNetErrTimeout)},
         {1300, FakeReply::Http(503, "busy")},
         0,
         false},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A null key deletes the whole user section. Without this, the choice saved by one case
        // would still be young for the next, and UseSaved would return 0 instead of 1.
        ASSERT_TRUE(WritePrivateProfileStringW(u"user", nullptr, nullptr, Cfg().AccountConfigPath().c_str()));
        // A new manager for each case restarts the task ids at 1, which the loop below relies on
        // to tell direct (1) from proxy (2).
        FakeHttpManager http;
        SpeedProbePair probes;
        probes.Binding().Attach(&http);
        ApiSpeedTest test(probes);
        std::vector<ApiChoiceReport> reports;
        test.SetReport([&](const ApiChoiceReport& r) { reports.push_back(r); });

        ASSERT_EQ(test.UseSaved(Reply()), 1);
        test.Start(Reply(), u"api.vesk.test", u"");
        ASSERT_EQ(http.StartedCount(), 2u);
        const uint64_t start = clock_.MonotonicMs();
        // Replies are delivered in order of arrival so that the clock never runs backwards; equal
        // times fall back to the id, direct first.
        std::vector<std::pair<uint64_t, int>> order = {{c.direct.atMs, 1}, {c.proxy.atMs, 2}};
        std::sort(order.begin(), order.end());
        for (const auto& [at, id] : order) {
            clock_.SetMonotonicMs(start + at);
            EXPECT_FALSE(test.Finish());  // a measurement is still running
            ASSERT_TRUE(http.CompleteTask(id, {id == 1 ? c.direct.reply : c.proxy.reply}));
        }
        // Both done and past the minimum time: the next tick ends it.
        ASSERT_TRUE(test.Finish());
        EXPECT_TRUE(test.IsFinished());
        // Finish returns true once only, which is also why exactly one report is expected below.
        EXPECT_FALSE(test.Finish());
        // Ending the measurement also unloads the network binding from the probes.
        EXPECT_FALSE(probes.Binding().IsLoaded());

        const ApiEndpointRecord chosen = Cfg().ApiEndpoints();
        EXPECT_EQ(chosen.chosenIndex, c.index);
        EXPECT_EQ(chosen.chosenName, c.index == 1 ? u"relay-b" : u"direct-a");
        // A choice made after a failure holds for now but is not remembered, so a later start
        // measures again.
        EXPECT_EQ(Saved(), c.saved);
        if (c.saved) {
            // The clock has not moved since Finish, so the saved time can be compared exactly.
            EXPECT_EQ(Cfg().GetAccountInt64(u"apitime"), UnixTimeNow());
            EXPECT_EQ(Cfg().GetAccountInt(u"apiindex", -1), c.index);
            EXPECT_EQ(Cfg().GetAccountString(u"apiname", u""), chosen.chosenName);
            EXPECT_EQ(Cfg().GetAccountString(u"http", u""),
                      c.index == 1 ? u"127.0.0.1:8002" : u"127.0.0.1:8001");
            EXPECT_EQ(Cfg().GetAccountString(u"cip", u""), u"127.0.0.9");
        }
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_FALSE(reports[0].old);
        EXPECT_EQ(reports[0].useProxy, c.index == 1);
        EXPECT_EQ(reports[0].name, chosen.chosenName);
        EXPECT_EQ(reports[0].directApi, u"127.0.0.1:8001");
        EXPECT_EQ(reports[0].proxyApi, u"127.0.0.1:8002");
        EXPECT_EQ(reports[0].clientIp, u"127.0.0.9");
        // The time runs from Start to the Finish that succeeded, which here is the moment of the
        // later reply: 1300 when both fail.
        EXPECT_EQ(static_cast<uint64_t>(reports[0].elapsedMs), order.back().first);
        EXPECT_EQ(http.MisuseCount(), 0);
    }
}

TEST_F(ApiChoiceTest, SecondFasterFigures) {
    ASSERT_EQ(test_.UseSaved(Reply()), 1);
    test_.Start(Reply(), u"api.vesk.test", u"");
    // Both downloads end at 2000 ms, giving 200000 / 2000 = 100 and 300000 / 2000 = 150.
    clock_.Advance(2000);
    http_.CompleteTask(1, {FakeReply::Ok(std::string(200000, 'x'))});  // 100 bytes/ms
    http_.CompleteTask(2, {FakeReply::Ok(std::string(300000, 'x'))});  // 150 bytes/ms
    ASSERT_TRUE(test_.Finish());
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].directSpeed, 100);
    EXPECT_EQ(reports_[0].proxySpeed, 150);
    EXPECT_EQ(reports_[0].directSize, 200000);
    EXPECT_EQ(reports_[0].proxySize, 300000);
    EXPECT_EQ(choices_.back(), std::make_pair(1, WString(u"relay-b")));
    EXPECT_NE(LogText().find("[ApiSpeedTest] Finish: proxy[1] name[relay-b] http[127.0.0.1:8002] time[2000] "
                             "speed[D100/P150] Size[D200000/P300000]"),
              std::string::npos);
}

TEST_F(ApiChoiceTest, WaitsForTheMinimumAndStopsAtTheMaximum) {
    ASSERT_EQ(test_.UseSaved(Reply()), 1);
    test_.Start(Reply(), u"api.vesk.test", u"");
    clock_.Advance(300);
    http_.CompleteTask(1, {FakeReply::Ok(std::string(100000, 'x'))});
    http_.CompleteTask(2, {FakeReply::Ok(std::string(100000, 'x'))});
    EXPECT_FALSE(test_.Finish());  // both done, but not past the minimum
    // This brings the total to 300 + 700 = 1000 ms, the default minimum. The comparison is strict,
    // so it takes 1001 to finish.
    clock_.Advance(700);
    EXPECT_FALSE(test_.Finish());  // exactly the minimum is not past it
    clock_.Advance(1);
    EXPECT_TRUE(test_.Finish());

    // One address never answers: the maximum time ends it and abandons the download.
    FakeHttpManager http;
    SpeedProbePair probes;
    probes.Binding().Attach(&http);
    ApiSpeedTest slow(probes);
    // The run above saved a choice for the usual client IP; a different one is needed here to get
    // a new measurement.
    ASSERT_EQ(slow.UseSaved(Reply(u"127.0.0.10")), 1);
    slow.Start(Reply(u"127.0.0.10"), u"api.vesk.test", u"");
    clock_.Advance(1500);
    http.CompleteTask(1, {FakeReply::Ok(std::string(300000, 'x'))});
    // The total is now 1500 + 8500 = 10000 ms, exactly the default maximum, which is again not
    // past it.
    clock_.Advance(8500);
    EXPECT_FALSE(slow.Finish());
    clock_.Advance(1);
    EXPECT_TRUE(slow.Finish());
    // Task takes a zero-based index while CompleteTask takes an id from 1, so this is the second
    // download, the one that never answered.
    EXPECT_TRUE(http.Task(1).released);
    EXPECT_EQ(Cfg().ApiEndpoints().chosenIndex, 0);
    EXPECT_EQ(http.MisuseCount(), 0);
}

TEST_F(ApiChoiceTest, WithoutTheLibraryNothingIsMeasuredAndTheMaximumEndsIt) {
    FakeHttpManager unused;
    SpeedProbePair probes;  // nothing attached, and no library at the path
    ApiSpeedTest test(probes);
    std::vector<ApiChoiceReport> reports;
    test.SetReport([&](const ApiChoiceReport& r) { reports.push_back(r); });
    ASSERT_EQ(test.UseSaved(Reply()), 1);
    test.Start(Reply(), u"api.vesk.test", scratch_.Wide("prog/VeskNetUL.dll"));
    // With no download running, the test still does not end early: it waits until 10001 ms, then
    // falls back to the first address without saving it.
    clock_.Advance(10000);
    EXPECT_FALSE(test.Finish());
    clock_.Advance(1);
    ASSERT_TRUE(test.Finish());
    EXPECT_EQ(Cfg().ApiEndpoints().chosenIndex, 0);
    EXPECT_EQ(Cfg().ApiEndpoints().chosenName, u"direct-a");
    EXPECT_FALSE(Saved());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].elapsedMs, 10001);
}

TEST_F(ApiChoiceTest, PerAccountTimesAreRead) {
    // These account values replace the defaults of 1000 and 10000 ms. No download is completed, so
    // it is the maximum of 400 that ends the run at 401.
    Cfg().SetAccountInt(u"apitestmintime", 50);
    Cfg().SetAccountInt(u"apitestmaxtime", 400);
    ASSERT_EQ(test_.UseSaved(Reply()), 1);
    test_.Start(Reply(), u"api.vesk.test", u"");
    EXPECT_EQ(test_.MinMs(), 50u);
    EXPECT_EQ(test_.MaxMs(), 400u);
    clock_.Advance(401);
    EXPECT_TRUE(test_.Finish());
}

TEST_F(ApiChoiceTest, ForcedIndexChoosesWithoutMeasuring) {
    Cfg().SetAccountInt(u"forceapiindex", 1);
    // A forced index is applied inside UseSaved: it returns 0 and tells the choice sink, but
    // starts no download and sends no report.
    EXPECT_EQ(test_.UseSaved(Reply()), 0);
    EXPECT_EQ(choices_.back(), std::make_pair(1, WString(u"relay-b")));
    EXPECT_NE(LogText().find("[ApiSpeedTest] Manual :index=1, name=relay-b, http=127.0.0.1:8002 "),
              std::string::npos);
    // No state is set: the next reply decides again.
    EXPECT_FALSE(test_.IsRunning());
    EXPECT_EQ(test_.StartTick(), 0u);
    EXPECT_EQ(http_.StartedCount(), 0u);

    // Forced to the second with no second address: nothing to compare.
    ApiEndpointRecord noSecond = Reply();
    noSecond.second = {};
    EXPECT_EQ(test_.UseSaved(noSecond), 0);

    Cfg().SetAccountInt(u"forceapiindex", 0);
    EXPECT_EQ(test_.UseSaved(Reply()), 0);
    EXPECT_EQ(choices_.back(), std::make_pair(0, WString(u"direct-a")));
    EXPECT_EQ(Cfg().ApiEndpoints().chosenName, u"direct-a");

    // An index that is neither 0 nor 1 is ignored. Getting 1 here also shows that the forced
    // choices above were not remembered as measured ones.
    Cfg().SetAccountInt(u"forceapiindex", 2);
    EXPECT_EQ(test_.UseSaved(Reply()), 1);
    EXPECT_TRUE(reports_.empty());
}

TEST_F(ApiChoiceTest, NothingToCompare) {
    ApiEndpointRecord same = Reply();
    // Equal addresses are enough to skip the comparison, even though the names still differ.
    same.second.address = same.first.address;
    ApiEndpointRecord noFirst = Reply();
    noFirst.first.address.clear();
    for (const ApiEndpointRecord& r : {same, noFirst}) EXPECT_EQ(test_.UseSaved(r), 0);
    // Unlike a forced index, this 0 comes without a call to the choice sink.
    EXPECT_TRUE(choices_.empty());
}

TEST_F(ApiChoiceTest, RememberedChoiceIsUsedForTheSameClientIpUntilItExpires) {
    // A measurement that picks the relay and saves it.
    ASSERT_EQ(test_.UseSaved(Reply()), 1);
    test_.Start(Reply(), u"api.vesk.test", u"");
    clock_.Advance(2000);
    http_.CompleteTask(1, {FakeReply::Ok(std::string(200000, 'x'))});
    http_.CompleteTask(2, {FakeReply::Ok(std::string(300000, 'x'))});
    ASSERT_TRUE(test_.Finish());
    ASSERT_TRUE(Saved());

    // The next process start: the saved choice is used as long as it is young enough.
    auto fresh = [&](const ApiEndpointRecord& reply, std::vector<ApiChoiceReport>* reports) {
        // A new object stands in for the new process, because one that has already started would
        // answer 0 for that reason alone.
        SpeedProbePair probes;
        probes.Binding().Attach(&http_);
        ApiSpeedTest next(probes);
        next.SetReport([&](const ApiChoiceReport& r) { reports->push_back(r); });
        return next.UseSaved(reply);
    };
    std::vector<ApiChoiceReport> old;
    // Clearing the endpoints in memory proves that the relay checked below comes from the saved
    // account values.
    Cfg().SetApiEndpoints(ApiEndpointRecord());
    // One second short of the 86400 allowed, so the choice is still valid.
    clock_.Advance(86399ULL * 1000);
    EXPECT_EQ(fresh(Reply(), &old), 0);
    EXPECT_EQ(Cfg().ApiEndpoints().chosenIndex, 1);
    EXPECT_EQ(Cfg().ApiEndpoints().chosenName, u"relay-b");
    ASSERT_EQ(old.size(), 1u);
    EXPECT_TRUE(old[0].old);
    EXPECT_TRUE(old[0].useProxy);
    EXPECT_EQ(old[0].name, u"relay-b");
    EXPECT_EQ(old[0].clientIp, u"127.0.0.9");
    EXPECT_NE(LogText().find("[ApiSpeedTest] Used old :index=1, name=relay-b, http:127.0.0.1:8002 "),
              std::string::npos);

    // Another client IP measures again.
    EXPECT_EQ(fresh(Reply(u"127.0.0.10"), &old), 1);
    // Expired on the test clock: measure again.
    clock_.Advance(1000);
    // The age is now exactly 86400 seconds, which already counts as expired.
    EXPECT_EQ(fresh(Reply(), &old), 1);
    // Only the reuse was reported; the two calls that asked for a new measurement added nothing.
    EXPECT_EQ(old.size(), 1u);
}

TEST_F(ApiChoiceTest, DamagedSavedValuesAreReadSafely) {
    // A saved index out of range is the first address; a saved time at the top of the
    // range is compared without overflowing.
    Cfg().SetAccountInt(u"apiindex", 7);
    Cfg().SetAccountValue(u"apiname", u"direct-a");
    Cfg().SetAccountValue(u"cip", u"127.0.0.9");
    Cfg().SetAccountInt64(u"apitime", UnixTimeNow());
    EXPECT_EQ(test_.UseSaved(Reply()), 0);
    EXPECT_EQ(choices_.back(), std::make_pair(0, WString(u"direct-a")));
    // Adding 86400 to this time would overflow. A saved time far in the future counts as not
    // expired, so the choice is still used.
    Cfg().SetAccountInt64(u"apitime", INT64_MAX - 10);
    EXPECT_EQ(test_.UseSaved(Reply()), 0);
    // Repeated calls on one object work because Start was never called, so this 1 comes from the
    // age alone: exactly 86400 seconds is too old.
    Cfg().SetAccountInt64(u"apitime", UnixTimeNow() - 86400);
    EXPECT_EQ(test_.UseSaved(Reply()), 1);
}

}  // namespace
