// The connection check and the speed probes against the local cloud service, through the
// real network library: the service checks the test requests' signature and answers the
// probes' downloads.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/threads/msgqueue.h"
#include "protocol/cmd/cmd_context.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/cmd/command_ids.h"
#include "protocol/cmd/engine_messages.h"
#include "protocol/nettest/direct_speed_test.h"
#include "protocol/nettest/direct_test.h"
#include "protocol/tests/nettest/nettest_env.h"
#include "service/tests/service_process.h"

// Runs the connection check and the probe pair through the real network library against a service
// process started per test. The fixture starts the service with the key the client signs with and
// points the library to the service's certificate before a test loads it. The connection check
// needs this thread to take its replies from the message queue, so the test pumps messages while
// it waits. The speed probes finish without messages and are simply polled.
extern char** environ;

namespace {

// "vesk-service serve" on free loopback ports in a data folder, with the test's signing key.
class Service : public vesk_test_service::ServiceProcess {
public:
    // Passes the key that the environment writes into sync.ini; with a different one the service
    // would refuse the signed requests.
    bool Start(const std::string& program, const std::string& data) {
        return ServiceProcess::Start(program, data, {"--sign-key", kTestSignKey});
    }
};

template <class F>
bool WaitFor(F done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    // The condition runs on the calling thread, so it may do work of its own, such as pumping that
    // thread's messages. A steady clock keeps the limit free of changes to the system time.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class NetTestServiceTest : public NetTestEnv {
protected:
    void SetUp() override {
        NetTestEnv::SetUp();
        SetClockForTesting(nullptr);  // real time: the library and the service run on it
        const char* bin = std::getenv("VESK_BIN_DIR");
        // Has to come before the assignment, since a std::string cannot be made from a null
        // pointer.
        ASSERT_NE(bin, nullptr);
        bin_ = bin;
        std::filesystem::create_directories(scratch_.Native("service"));
        // A failed assertion in SetUp makes the framework skip the test body, so the tests can
        // rely on the ports.
        ASSERT_TRUE(service_.Start(bin_ + "/vesk-service", scratch_.Native("service")));
        // The library trusts the service's certificate; no proxy of the environment applies.
        setenv("VESK_NET_CA_FILE", scratch_.Native("service/cert.pem").c_str(), 1);
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
    }
    void TearDown() override {
        // The variable belongs to the whole process and names a file in this test's scratch
        // folder.
        unsetenv("VESK_NET_CA_FILE");
        NetTestEnv::TearDown();
    }

    std::string bin_;
    // A member of the derived fixture, so it is destroyed before the base's scratch folder, where
    // the service keeps its data.
    Service service_;
};

TEST_F(NetTestServiceTest, ConnectionCheckPassesBothTestsAgainstTheService) {
    // The service's port is known only once it runs, so the file from the base set-up is replaced
    // and loaded again.
    scratch_.WriteFile("prog/sync.ini",
                       std::string("[server]\r\nsign_key=") + kTestSignKey +
                           "\r\ndefault_host=127.0.0.1:" + std::to_string(service_.httpsPort) + "\r\n");
    GetSyncConfig().LoadSyncIni("tvr_box");
    // The host written above carries the https port, so requests have to use that scheme.
    GetSyncConfig().ssl = 1;
    CHttpDll binding;
    ASSERT_TRUE(binding.Load(Utf8ToWide(bin_ + "/VeskNetUL.dll")));

    MSG msg;
    // Creates this thread's message queue before the library's side can post to it.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    std::vector<std::tuple<bool, bool, bool>> reports;
    std::vector<std::string> bodies;
    {
        // The inner block ends the check before the binding is unloaded.
        CDirectTest test(binding);
        test.SetEngineThreadId(GetCurrentThreadId());
        test.SetProxyProbe([] { return true; });
        test.SetReport([&](bool p, bool d, bool x) { reports.emplace_back(p, d, x); });
        test.CheckConnection();
        // The engine thread's part: each reply is checked and handed to its handler.
        ASSERT_TRUE(WaitFor([&] {
            // Empties the queue at each poll. Handling the direct reply starts the proxy request,
            // whose reply is then found in this or a later poll.
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == kMsgEngineError) {
                    delete reinterpret_cast<EngineErrorReport*>(msg.lParam);
                } else if (msg.message == kMsgCommandReply) {
                    // The message owns the context; it is freed at the end of this branch, so the
                    // body is copied out.
                    std::unique_ptr<CmdContext> ctx(reinterpret_cast<CmdContext*>(msg.lParam));
                    GetCmdMgr().CheckReply(*ctx);
                    bodies.emplace_back(ctx->Body());
                    if (ctx->command == kCmdDirectTest)
                        test.OnDirectReply(*ctx);
                    else
                        test.OnProxyReply(*ctx);
                }
            }
            return !reports.empty();
        }));
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::make_tuple(true, true, true));
    // One body for the direct and one for the proxy test.
    ASSERT_EQ(bodies.size(), 2u);
    // The service accepted the signature of both (a refused one carries errno 1002).
    for (const std::string& body : bodies) {
        EXPECT_NE(body.find("<response>"), std::string::npos) << body;
        EXPECT_NE(body.find("<errno>0</errno>"), std::string::npos) << body;
    }
    binding.Unload();
}

TEST_F(NetTestServiceTest, SpeedProbesMeasureTheServiceDownloads) {
    SpeedProbePair pair;
    ASSERT_EQ(pair.Bind(Utf8ToWide(bin_ + "/VeskNetUL.dll")), 1);
    const std::string base = "http://127.0.0.1:" + std::to_string(service_.httpPort);
    // The first argument becomes the Host header of both requests, so it carries the port too.
    pair.Run(Utf8ToWide("127.0.0.1:" + std::to_string(service_.httpPort)),
             Utf8ToWide(base + "/speedtest?size=300000"), Utf8ToWide(base + "/speedtest?size=120000"));
    ASSERT_TRUE(WaitFor([&] { return pair.BothFinished(); }));
    // The two sizes differ, so results that were swapped between the probes would show.
    EXPECT_EQ(pair.First().Bytes(), 300000);
    EXPECT_EQ(pair.Second().Bytes(), 120000);
    for (const CDirectSpeedTest* probe : {&pair.First(), &pair.Second()}) {
        // A success faster than 555 ms is counted as 1000 ms, so no smaller value can appear.
        EXPECT_GE(probe->DurationMs(), 555u);
        // Whole bytes per millisecond: 300000 bytes counted as 1000 ms give 300.
        EXPECT_EQ(probe->Speed(), static_cast<uint32_t>(probe->Bytes()) / probe->DurationMs());
    }
    pair.Unbind();
}

}  // namespace
