// The engine against the local cloud service, driven through its facade as the client
// shell drives it: sign-in walks the states to "logged in" with notification 101, a start
// of sync brings the space down, a local change goes up, a stop stops.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>

#include "engine/core/local_store_mgr.h"
#include "engine/facade/sync.h"
#include "engine/tests/engine_fixture.h"
#include "protocol/tests/transfer/transfer_service_env.h"

using transfer_service::Pattern;
using transfer_service::ReadAll;
using transfer_service::RunTool;
using transfer_service::Sha1;
using transfer_service::Value;

namespace {

std::mutex g_lock;
std::multiset<int> g_codes;

int OnNotify(void*, int code, int, void*) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_codes.insert(code);
    return 1;
}

size_t Seen(int code) {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_codes.count(code);
}

class EngineServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("VESK_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        bin_ = bin;
        if (!std::filesystem::exists(bin_ + "/vesk-service") || !std::filesystem::exists(bin_ + "/VeskNetUL.dll"))
            GTEST_SKIP() << "vesk-service or the network library is not built";
        data_ = scratch_.Native("service");
        std::filesystem::create_directories(data_);
        zid_ = Value(Tool("account add --name alice --password pw1"), "zid");
        ASSERT_FALSE(zid_.empty());
        Tool("space add --eid acme --name ACME --owner alice");
        credential_ = Tool("credential --name alice");
        credential_ = credential_.substr(0, credential_.find_first_of("\r\n"));
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        ASSERT_TRUE(service_.Start(bin_ + "/vesk-service", data_));
        setenv("VESK_NET_CA_FILE", (data_ + "/cert.pem").c_str(), 1);
        scratch_.WriteSyncIni(std::string("[server]\r\nsign_key=") + kTestSignKey + "\r\ndefault_host=127.0.0.1:" +
                              std::to_string(service_.httpsPort) + "\r\n");
        std::filesystem::create_symlink(bin_ + "/VeskNetUL.dll", scratch_.Native("prog/VeskNetUL.dll"));
        sync_ = scratch_.Native("sync");
        std::filesystem::create_directories(sync_);
    }
    void TearDown() override {
        if (engine_) DestroySyncEngine(engine_);
        engine_ = nullptr;
        unsetenv("VESK_NET_CA_FILE");
    }

    std::string Tool(const std::string& args) {
        return RunTool(bin_ + "/vesk-service " + args + " --data " + data_ + " 2>&1");
    }

    void StartEngine() {
        engine_ = CreateSyncEngine();
        ASSERT_NE(engine_, nullptr);
        engine_->SetNotifyCallback(OnNotify, nullptr);
        const WString account = Utf8ToWide(zid_);
        const WString credential = Utf8ToWide(credential_);
        engine_->SetUser(account.c_str(), credential.c_str());
        engine_->LoginEnterprise(u"acme");
    }

    bool WaitState(int state, std::chrono::seconds bound = std::chrono::seconds(60)) {
        return WaitUntil([&] { return GetLocalStoreMgr().State() == state; }, bound);
    }

    std::string bin_, data_, zid_, credential_, sync_;
    EngineScratch scratch_;
    transfer_service::Service service_;
    ISync3* engine_ = nullptr;
};

TEST_F(EngineServiceTest, SignInStartSyncAndALocalChangeGoesUp) {
    const std::string big = Pattern(700000, 7);
    const std::string bigFile = scratch_.Native("big.bin");
    std::ofstream(bigFile, std::ios::binary) << big;
    Tool("mkdir --eid acme --path /文档");
    Tool("put --eid acme --path \"/文档/it's \\\"quoted\\\".txt\" --text hello");
    Tool("put --eid acme --path /big.bin --file " + bigFile);

    StartEngine();
    ASSERT_TRUE(WaitState(kStateLoginOk)) << "state " << GetLocalStoreMgr().State() << "\n"
                                          << EngineScratch::EngineLogText();
    EXPECT_TRUE(WaitUntil([] { return Seen(101) >= 1; }));

    engine_->SetSyncPath(Utf8ToWide(sync_).c_str());
    engine_->PostUserRequest(kRequestStart);
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(sync_ + "/big.bin") && GetLocalStoreMgr().State() == kStateOk; },
                          std::chrono::seconds(90)))
        << EngineScratch::EngineLogText();
    EXPECT_EQ(Sha1(ReadAll(sync_ + "/big.bin")), Sha1(big));
    EXPECT_EQ(ReadAll(sync_ + "/文档/it's \"quoted\".txt"), "hello");
    EXPECT_GE(Seen(110), 1u);

    // A new local file reaches the service after its quiet period.
    const std::string local = Pattern(300000, 9);
    std::ofstream(sync_ + "/文档/new.bin", std::ios::binary) << local;
    ASSERT_TRUE(WaitUntil([&] { return Tool("tree --eid acme").find(Sha1(local)) != std::string::npos; },
                          std::chrono::seconds(60)))
        << Tool("tree --eid acme") << EngineScratch::EngineLogText();

    engine_->PostUserRequest(kRequestStop);
    EXPECT_TRUE(WaitState(kStateStop));
}

}  // namespace
