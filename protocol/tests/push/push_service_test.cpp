// The push channel as the command manager runs it, against the real local cloud service: a
// change another client makes reaches the engine thread as kMsgCometVersion with the space's
// new version, and a stopped channel posts nothing more.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "protocol/push/miop_mgr.h"
#include "protocol/tests/transfer/transfer_service_env.h"

using namespace std::chrono;

namespace {

double SecondsSince(steady_clock::time_point t) {
    return duration<double>(steady_clock::now() - t).count();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class PushServiceTest : public transfer_service::ServiceTransferEnv {
protected:
    void SetUp() override {
        StartAll(true);
        if (IsSkipped() || HasFatalFailure()) return;
        // The server list host, as the service names it, joins the program settings.
        const std::string listHost =
            transfer_service::Value(transfer_service::ReadAll(data_ + "/client.ini"), "open_api_host");
        ASSERT_FALSE(listHost.empty());
        const std::string ini = scratch_.ReadFile("prog/sync.ini");
        scratch_.WriteFile("prog/sync.ini", ini + "open_api_host=" + listHost + "\r\n");
        EngineLog().SetEnabledCategories({LOG_REQUEST, LOG_CHECKVER});
        ASSERT_TRUE(Login()) << loginError_;
        ASSERT_EQ("acme", GetCmdMgr().EngineEid());
        GetCmdMgr().SetMiopEngineHooks([this] { return publicState_.load(); },
                                       [this](bool on) {
                                           pushFlag_.store(on);
                                           if (on) pushFlagRaised_.store(true);
                                       });
    }
    void TearDown() override {
        GetCmdMgr().StopMiopWorker();
        GetCmdMgr().SetMiopEngineHooks({}, {});
        StopAll();
    }

    // The engine thread's loop: the wParam of the next kMsgCometVersion, or -1 when none
    // came within the limit. Other messages are disposed of.
    int64_t NextCometVersion(milliseconds limit) {
        const auto end = steady_clock::now() + limit;
        MSG msg;
        while (steady_clock::now() < end) {
            if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                std::this_thread::sleep_for(milliseconds(1));
                continue;
            }
            if (msg.message == kMsgCometVersion) return static_cast<int64_t>(msg.wParam);
            if (msg.message == kMsgCommandReply) delete reinterpret_cast<CmdContext*>(msg.lParam);
            if (msg.message == kMsgEngineError) delete reinterpret_cast<EngineErrorReport*>(msg.lParam);
        }
        return -1;
    }

    void PutFile(const std::string& name) {
        const std::string out = Tool("put --eid acme --path /Docs/" + name + " --text " + name);
        ASSERT_NE(std::string::npos, out.find("nid=")) << out;
    }

    int64_t SpaceVersion() {
        const std::string tree = Tool("tree --eid acme");
        const size_t at = tree.find(" version ");
        return at == std::string::npos ? -1 : std::atoll(tree.c_str() + at + 9);
    }

    // The channel listens once its first poll is held by the service; before that a change
    // has nobody to reach. Changes are made until one arrives, then the queue is drained.
    void WaitUntilListening() {
        bool arrived = false;
        for (int i = 0; i < 20 && !arrived; ++i) {
            PutFile("warm-up-" + std::to_string(warmUps_++) + ".txt");
            if (HasFatalFailure()) return;
            arrived = NextCometVersion(milliseconds(1500)) >= 0;
        }
        ASSERT_TRUE(arrived) << "the push channel never delivered a change\n" << LogText();
        while (NextCometVersion(milliseconds(500)) >= 0) {
        }
    }

    std::atomic<int> publicState_{6};
    std::atomic<bool> pushFlag_{false};
    std::atomic<bool> pushFlagRaised_{false};
    int warmUps_ = 0;
};

TEST_F(PushServiceTest, ChangeOfAnotherClientReachesTheEngineThread) {
    CmdMgr& cmd = GetCmdMgr();
    EXPECT_FALSE(cmd.MiopRunning());
    cmd.StartMiopWorker();
    EXPECT_TRUE(cmd.MiopRunning());
    ASSERT_NO_FATAL_FAILURE(WaitUntilListening());
    EXPECT_TRUE(pushFlagRaised_.load());
    cmd.StartMiopWorker();  // runs already: the listening worker stays

    PutFile("report.txt");
    const auto putEnded = steady_clock::now();
    const int64_t pushed = NextCometVersion(seconds(5));
    const double latency = SecondsSince(putEnded);
    std::cout << "change notice reached the engine thread " << static_cast<int>(latency * 1000)
              << " ms after the put\n";
    RecordProperty("notice_latency_ms", static_cast<int>(latency * 1000));
    ASSERT_GE(pushed, 0) << "no kMsgCometVersion within 5 s\n" << LogText();
    EXPECT_LT(latency, 5.0);
    EXPECT_EQ(SpaceVersion(), pushed);
    EXPECT_TRUE(pushFlag_.load());

    const std::string log = LogText();
    EXPECT_EQ(1u,
              Count(log, "[miop] connect ok. user:" + cmd.EngineZid() + ":tvr_box@norra_pc, addr:127.0.0.1:"))
        << log;

    const auto stopAt = steady_clock::now();
    cmd.StopMiopWorker();
    const double stopSeconds = SecondsSince(stopAt);
    std::cout << "StopMiopWorker took " << static_cast<int>(stopSeconds * 1000) << " ms\n";
    EXPECT_LT(stopSeconds, 5.0);
    EXPECT_FALSE(cmd.MiopRunning());
    EXPECT_FALSE(pushFlag_.load());
    cmd.StopMiopWorker();  // stopped already: nothing happens

    PutFile("after-stop.txt");
    EXPECT_EQ(-1, NextCometVersion(milliseconds(1500))) << "a stopped channel posted a version";
    EXPECT_NE(std::string::npos, LogText().find("[miop] exit. is connect="));

    // The engine turns the channel on again: a new worker that delivers again.
    cmd.StartMiopWorker();
    EXPECT_TRUE(cmd.MiopRunning());
    ASSERT_NO_FATAL_FAILURE(WaitUntilListening());
    PutFile("again.txt");
    const int64_t again = NextCometVersion(seconds(5));
    EXPECT_EQ(SpaceVersion(), again);
    EXPECT_GT(again, pushed);

    cmd.Uninit();  // the engine thread's end stops the channel too
    EXPECT_FALSE(cmd.MiopRunning());
}

TEST_F(PushServiceTest, NoPollWhileTheEngineIsBusy) {
    publicState_.store(3);
    CmdMgr& cmd = GetCmdMgr();
    cmd.StartMiopWorker();
    // Connected, but no request is held, so a change reaches nobody.
    bool connected = false;
    for (int i = 0; i < 500 && !connected; ++i) {
        connected = LogText().find("[miop] connect ok.") != std::string::npos;
        if (!connected) std::this_thread::sleep_for(milliseconds(10));
    }
    ASSERT_TRUE(connected) << LogText();
    PutFile("busy.txt");
    EXPECT_EQ(-1, NextCometVersion(milliseconds(1500)));
    // Idle again: the channel polls and gets the next change.
    publicState_.store(6);
    ASSERT_NO_FATAL_FAILURE(WaitUntilListening());
    cmd.StopMiopWorker();
    EXPECT_FALSE(cmd.MiopRunning());
}

}  // namespace
