// The statistics collector: the record of a fixed download phase, the error throttle, the
// phases that send nothing, the upload speed figure, the test records, the absence of file
// paths and names, and samples from two threads at once.
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "engine/stats/sync_stat_collector.h"
#include "foundation/log/log_file.h"
#include "tests/support/scratch.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "protocol/cmd/cmd_error.h"
#include "tests/support/test_log.h"

namespace {

std::string Compact(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    return Json::writeString(b, v);
}

// The fixture is itself the collector's host: it supplies the header values and keeps what the
// collector hands out, so a test drives stat_ and then reads sent_, flags_ and figures_. Time
// comes from clock_, which moves when a test advances it, so durations and throttle periods are
// exact.
class SyncStatTest : public ::testing::Test, public ISyncStatHost {
protected:
    int SendStat(const Json::Value& record, int flag) override {
        // The thread test can reach this from either worker. The lock also keeps sent_ and flags_
        // in step, so that index i names the same record in both. The readers below take no lock
        // and belong after the workers are joined.
        std::lock_guard<std::mutex> g(sentLock_);
        sent_.push_back(record);
        flags_.push_back(flag);
        return 1;
    }
    StatHeaderInfo StatHeader() override {
        StatHeaderInfo h;
        h.clientVersion = "3.1.0.1";
        h.screenSize = u"1920*1080";
        h.osVersion = u"10.0";
        h.ieVersion = "11";
        h.machineText2 = u"abc";
        h.appKey = "0123456789abcdef0123456789abcdef";
        h.deviceId = "d1";
        h.deviceType = "tvr_box";
        h.accountId = u"42";
        h.enterpriseId = u"7";
        h.fileSystemName = u"ext4";
        h.ssl = 1;
        h.sslTest = 0;
        return h;
    }
    void SetUploadSpeedFigure(int32_t kbps) override { figures_.push_back(kbps); }

    void SetUp() override {
        // The manual clock has to be in place before the collector is made, because the record's
        // "run" value counts from that moment.
        SetClockForTesting(&clock_);
        ASSERT_TRUE(OpenTestLog(log_, scratch_.Wide("sync.log")));
        stat_ = std::make_unique<SyncStatCollector>(this, &log_);
    }
    void TearDown() override {
        // The collector holds pointers to this host and to the log, so it goes first, while both
        // and the manual clock are still there.
        stat_.reset();
        SetClockForTesting(nullptr);
    }
    std::vector<std::string> Keys() const {
        std::vector<std::string> keys;
        for (const Json::Value& r : sent_) keys.push_back(r["event"][0]["key"].asString());
        return keys;
    }
    // The reference points into sent_, so it must not be kept across a call that may send another
    // record. at() throws on a bad index, including the wrapped size() - 1 of an empty list.
    const Json::Value& Seg(size_t i) const { return sent_.at(i)["event"][0]["seg"]; }
    WString LogText() const { return LogFileText(log_); }

    ManualClock clock_{100000};
    ScratchFolder scratch_;
    CLogFile log_;
    std::mutex sentLock_;
    std::vector<Json::Value> sent_;
    std::vector<int> flags_;
    std::vector<int32_t> figures_;
    std::unique_ptr<SyncStatCollector> stat_;
};

TEST_F(SyncStatTest, DownloadPhaseRecord) {
    stat_->SetDownloadLimit(300);
    // Time spent before the phase counts for "run" but not for "time": the phase starts at 165000
    // and ends at 167500, so "time" is 2500, while "run" is 67500 ms since the start, cut to 67
    // seconds.
    clock_.Advance(65000);
    stat_->OnStateChange(2, 3);
    stat_->AddCommandSample(32, 80, 120, 0, u"10.1.2.3");
    stat_->AddCommandSample(32, 80, 450, 0, u"10.9.9.9");  // peak rises, server stays
    // An empty server text must not clear the address already noted, and 200 is below the peak of
    // 450.
    stat_->AddCommandSample(32, 80, 200, 0, u"");
    stat_->AddDownloadDone(1000, 0, false);
    // The sizes add up to 5000001000, which the record carries modulo 2^32: 5000001000 -
    // 4294967296 = 705033704. A change to a wider field would alter the expected text.
    stat_->AddDownloadDone(5000000000ull, 524288, true);
    clock_.Advance(2500);
    stat_->OnStateChange(3, 4);

    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(flags_[0], 1);
    // "m2" is the MD5 of the three bytes "abc", so the UTF-16 machine text is narrowed before it
    // is hashed.
    const std::string want =
        R"({"event":[{"acc":1,"key":"speed","seg":{"count":2,"have":524288,"havecount":1,"ip":"10.1.2.3",)"
        R"("limit":300,"max":450,"size":705033704,"time":2500,"type":"dl"},"time":167500}],)"
        R"("header":{"ch":"_Vesk","co":"CN","ct":167500,"ext":{"devtype":"tvr_box","drift":10,"eid":"7",)"
        R"("fscache":"ext4","mid":"d1","run":67,"ssl":1,"sslt":0,"zid":"42"},)"
        R"("k":"0123456789abcdef0123456789abcdef","la":"zh","m2":"900150983cd24fb0d6963f7d28e17f72",)"
        R"("n":"Vesk云盘","os":"windows","ov":"10.0 ie11","sc":"1920*1080","vn":"3.1.0.1"}})";
    EXPECT_EQ(Compact(sent_[0]), want);
    // The figures start again for the next phase.
    const auto f = stat_->GetFigures();
    EXPECT_EQ(f.downloadCount, 0u);
    EXPECT_EQ(f.downloadPeak, 0u);
    EXPECT_TRUE(f.downloadServer.empty());
}

TEST_F(SyncStatTest, PhasesThatTransferNothingSendNothing) {
    stat_->OnStateChange(2, 3);
    // A command sample alone is no finished transfer: it raises the peak to 99 but brings no
    // record, and the end of the phase still clears the peak.
    stat_->AddCommandSample(32, 10, 99, 0, u"10.0.0.1");
    stat_->OnStateChange(3, 4);
    stat_->OnStateChange(4, 5);
    stat_->OnStateChange(5, 6);
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(stat_->GetFigures().downloadPeak, 0u);

    // An upload phase with work sends its own record.
    stat_->SetUploadLimit(50);
    stat_->OnStateChange(6, 5);
    stat_->AddCommandSample(40, 10, 0, 700, u"10.0.0.2");
    stat_->AddUploadDone(2048, 1024, 1024, true);
    // "size" is 2048 + 10 = 2058. "have" sums the second argument, 1024 + 0; the third would give
    // 1034. The flag is set on one of the two calls, hence "havecount" 1.
    stat_->AddUploadDone(10, 0, 10, false);
    clock_.Advance(777);
    stat_->OnStateChange(5, 6);
    ASSERT_EQ(Keys(), (std::vector<std::string>{"speed"}));
    EXPECT_EQ(Compact(Seg(0)), R"({"count":2,"have":1024,"havecount":1,"ip":"10.0.0.2","limit":50,"max":700,)"
                               R"("size":2058,"time":777,"type":"up"})");
}

TEST_F(SyncStatTest, ErrorsAreThrottledPerKeyAndPhase) {
    EXPECT_TRUE(stat_->AddErrorSample(20, 12029, 3, nullptr));
    clock_.Advance(60000);
    EXPECT_FALSE(stat_->AddErrorSample(20, 12002, 3, nullptr));  // same key: kind only
    // Unlike kind 20, kinds 10 and 21 have the code in their key, so 3028 and 3128 are throttled
    // apart.
    EXPECT_TRUE(stat_->AddErrorSample(10, 3028, 3, nullptr));
    EXPECT_TRUE(stat_->AddErrorSample(10, 3128, 3, nullptr));
    EXPECT_TRUE(stat_->AddErrorSample(21, 500, 3, nullptr));
    EXPECT_TRUE(stat_->AddErrorSample(10, 28, 3, nullptr));  // not the key of (21, 7) or another sum
    EXPECT_TRUE(stat_->AddErrorSample(21, 7, 3, nullptr));
    EXPECT_FALSE(stat_->AddErrorSample(10, 3028, 3, nullptr));
    // 30 minutes after the first report the key is free again.
    clock_.Advance(1800000 - 60000);
    // Exactly 1800000 ms have passed since the report at 100000, so the limit itself already frees
    // the key. The (10, 3028) report came at 160000 and is 1740000 ms old, so it stays held.
    EXPECT_TRUE(stat_->AddErrorSample(20, 12029, 3, nullptr));
    EXPECT_FALSE(stat_->AddErrorSample(10, 3028, 3, nullptr));
    // A state change frees every key and restarts the count.
    stat_->OnStateChange(3, 4);
    CmdErrorInfo info{u"Upload.block", u"10.0.0.5", u"err_3028"};
    EXPECT_TRUE(stat_->AddErrorSample(10, 3028, 4, &info));
    EXPECT_EQ(
        Compact(Seg(sent_.size() - 1)),
        R"({"cmd":"Upload.block","errcode":3028,"errcounts":1,"errip":"10.0.0.5","errtype":10,"ext":"err_3028","st":4})");
    // A sample without info empties the texts.
    stat_->OnStateChange(4, 5);
    EXPECT_TRUE(stat_->AddErrorSample(33, 0, 5, nullptr));
    EXPECT_EQ(Compact(Seg(sent_.size() - 1)),
              R"({"cmd":"","errcode":0,"errcounts":1,"errip":"","errtype":33,"ext":"","st":5})");
}

TEST_F(SyncStatTest, RecordsCarryNoFilePathsOrNames) {
    struct Case {
        const char16_t* detail;
        const char* ext;
    };
    const Case cases[] = {
        {u"err_3028", "err_3028"},
        {u"err_-1", "err_-1"},
        {u"文件下载失败，请尝试关闭同步重新开启_4407", "文件下载失败，请尝试关闭同步重新开启_4407"},
        {u"\\Docs\\salary 2024.xlsx", ""},
        {u"/home/u/Vesk/Docs/a.txt", ""},
        {u"salary 2024.xlsx", ""},  // a bare file name ("fname")
        {u"err_3028 \\a", ""},
        {u"", ""},
    };
    int code = 1;
    for (const Case& c : cases) {
        CmdErrorInfo info{u"File.rename", u"10.0.0.1", c.detail};
        // Each case takes a new code, since a repeated (10, code) within the same phase would be
        // throttled and send no record to look at.
        ASSERT_TRUE(stat_->AddErrorSample(10, code++, 6, &info));
        EXPECT_EQ(Seg(sent_.size() - 1)["ext"].asString(), c.ext) << WideToUtf8(c.detail);
    }

    stat_->AddConflict(u"v2\\README", "before_down");
    // Conflicts are gathered and go out at a state change call, even one whose old and new state
    // are equal.
    stat_->OnStateChange(6, 6);
    ASSERT_EQ(Keys().back(), "conflict");
    EXPECT_EQ(Compact(Seg(sent_.size() - 1)), R"({"counts":1,"fileext":"","msg":"before_down"})");
    stat_->AddConflict(u"docx", "dir_vs_file");
    // The count covers both conflicts, but the texts are those of the last one. Its message is a
    // path, so it is sent empty and does not fall back to "dir_vs_file".
    stat_->AddConflict(u"xlsx", "C:\\x\\y.xlsx");
    stat_->OnStateChange(6, 6);
    EXPECT_EQ(Compact(Seg(sent_.size() - 1)), R"({"counts":2,"fileext":"xlsx","msg":""})");
    // Sent once, then reset.
    const size_t n = sent_.size();
    stat_->OnStateChange(6, 6);
    EXPECT_EQ(sent_.size(), n);
}

TEST_F(SyncStatTest, UploadPeakAndSpeedFigure) {
    stat_->AddCommandSample(40, 5, 0, 50, u"a");
    stat_->AddCommandSample(42, 5, 0, 51, u"b");
    stat_->AddCommandSample(42, 5, 0, 1023, u"c");
    stat_->AddCommandSample(42, 5, 0, 1024, u"d");
    stat_->AddCommandSample(42, 5, 0, 600, u"e");  // below the peak: the peak stays
    // A figure is passed on when the peak rises to a value above 50 and below 1024. So 50 and 1024
    // raise the peak without a figure, and 600 lies in the range but raises nothing.
    EXPECT_EQ(figures_, (std::vector<int32_t>{51, 1023}));
    const auto f = stat_->GetFigures();
    EXPECT_EQ(f.uploadPeak, 1024u);
    EXPECT_EQ(f.uploadServer, u"a");

    // Commands 2 and 11 are logged with their method name and duration.
    stat_->AddCommandSample(2, 321, 0, 0, u"");
    stat_->AddCommandSample(11, 45, 0, 0, u"");
    stat_->AddCommandSample(4, 99, 0, 0, u"");
    const WString log = LogText();
    EXPECT_NE(log.find(u"[stat] command User.login, 321ms"), WString::npos);
    EXPECT_NE(log.find(u"[stat] command File.getNodeList, 45ms"), WString::npos);
    // The duration 99 is used by no other sample here, so its absence shows that command 4 was not
    // logged.
    EXPECT_EQ(log.find(u"99ms"), WString::npos);
}

TEST_F(SyncStatTest, TestRecords) {
    ProxyTestResult r;
    r.clientIp = u"1.2.3.4";
    r.name = u"relay";
    r.useProxy = true;
    r.timeout = 3200;
    r.directApi = u"api.example";
    r.proxyApi = u"relay.example";
    r.directSize = 1000;
    r.proxySize = 2000;
    r.directSpeed = 100;
    r.proxySpeed = 150;
    stat_->AddProxyTest(r);
    stat_->AddTransferSpeedTest(u"h1", 10, u"h2", 20);
    stat_->AddConnectionTest(true, true, false);
    // These records go out at once, in call order, without waiting for a state change.
    ASSERT_EQ(Keys(), (std::vector<std::string>{"proxy", "tsspeed", "ieproxy"}));
    EXPECT_EQ(Compact(Seg(0)),
              R"({"dapi":"api.example","dsize":1000,"dspd":100,"name":"relay","old":false,)"
              R"("papi":"relay.example","psize":2000,"pspd":150,"sip":"1.2.3.4","timeout":3200,)"
              R"("useproxy":true})");
    EXPECT_EQ(Compact(Seg(1)), R"({"host1":"h1","host2":"h2","speed1":10,"speed2":20})");
    EXPECT_EQ(Compact(Seg(2)), R"({"direct":true,"ie":true,"proxy":false})");
    for (const Json::Value& rec : sent_) EXPECT_EQ(rec["event"][0]["acc"].asInt(), 1);
}

TEST_F(SyncStatTest, SamplesFromTwoThreads) {
    stat_->OnStateChange(2, 3);
    constexpr int kRounds = 2000;
    auto work = [this](int seed) {
        for (int i = 0; i < kRounds; ++i) {
            // The flag is true for odd i, which is 1000 of the 2000 rounds per thread and 2000 for
            // both.
            stat_->AddDownloadDone(3, 1, (i & 1) != 0);
            stat_->AddUploadDone(5, 2, 1, (i & 1) == 0);
            // The seeds give the threads separate ranges, 0 to 1999 and 2000 to 3999, so the final
            // peak must be 3999 whichever thread runs last.
            stat_->AddCommandSample(32, 1, static_cast<uint32_t>(seed * kRounds + i), 0, u"10.0.0.1");
            // The codes differ, but kind 20 is throttled by kind alone and the clock stands still,
            // so one call out of 4000 is accepted.
            stat_->AddErrorSample(20, i, 3, nullptr);
            stat_->AddConflict(u"txt", "after_down");
        }
    };
    std::thread a(work, 0), b(work, 1);
    // Both threads must be done before the figures are read. No state change may follow the
    // samples either, as it would send and reset the sums checked below.
    a.join();
    b.join();
    const auto f = stat_->GetFigures();
    EXPECT_EQ(f.downloadCount, 2u * kRounds);
    EXPECT_EQ(f.downloadSize, 6ull * kRounds);
    EXPECT_EQ(f.downloadFound, 2ull * kRounds);
    EXPECT_EQ(f.downloadFoundCount, 1u * kRounds);
    EXPECT_EQ(f.uploadCount, 2u * kRounds);
    // The third argument of AddUploadDone is the sent size: 1 in each of 4000 calls gives 4000,
    // where the second would give 8000.
    EXPECT_EQ(f.uploadSent, 2ull * kRounds);
    EXPECT_EQ(f.uploadStoredCount, 1u * kRounds);
    EXPECT_EQ(f.downloadPeak, 2u * kRounds - 1);
    EXPECT_EQ(f.errorCount, 1u);  // one kind-20 report per 30 minutes
    EXPECT_EQ(f.conflictCount, 2u * kRounds);
}

}  // namespace
