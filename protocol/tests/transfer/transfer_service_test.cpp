// Upload and download against the local cloud service through the real network library:
// a multi-block file goes up and the service's tree shows the same size and SHA-1; a file
// the service stores comes down byte for byte.
#include "protocol/tests/transfer/transfer_service_env.h"

namespace {

using transfer_service::Engine;
using transfer_service::RunTool;
using transfer_service::Service;
using transfer_service::Value;

// Parameter: HTTPS (true) or plain HTTP with encrypted block bodies (false).
class TransferServiceTest : public NetTestEnv, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        NetTestEnv::SetUp();
        SetClockForTesting(nullptr);
        const char* bin = std::getenv("VESK_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        bin_ = bin;
        if (!std::filesystem::exists(bin_ + "/vesk-service") || !std::filesystem::exists(bin_ + "/VeskNetUL.dll"))
            GTEST_SKIP() << "vesk-service or the network library is not built";
        data_ = scratch_.Native("service");
        std::filesystem::create_directories(data_);
        const std::string s = bin_ + "/vesk-service";
        const std::string zid = Value(RunTool(s + " account add --data " + data_ + " --name alice --password pw1"), "zid");
        ASSERT_FALSE(zid.empty());
        // The account as the client knows it: the login reply must name the same one.
        GetSyncConfig().SetAccountId(Utf8ToWide(zid));
        GetSyncConfig().LoadUserConfig(false);
        RunTool(s + " space add --data " + data_ + " --eid acme --name ACME --owner alice 2>&1");
        credential_ = RunTool(s + " credential --data " + data_ + " --name alice");
        setenv("VESK_NET_CA_FILE", (data_ + "/cert.pem").c_str(), 1);
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        ASSERT_TRUE(service_.Start(s, data_));
        scratch_.WriteFile("prog/sync.ini", std::string("[server]\r\nsign_key=") + kTestSignKey +
                                                "\r\ndefault_host=127.0.0.1:" +
                                                std::to_string(GetParam() ? service_.httpsPort : service_.httpPort) + "\r\n");
        GetSyncConfig().LoadSyncIni("tvr_box");
        GetSyncConfig().ssl = GetParam() ? 1 : 0;
        ASSERT_TRUE(GetCmdMgr().MainBinding().Load(Utf8ToWide(bin_ + "/VeskNetUL.dll")));
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        GetCmdMgr().SetEngineThreadId(GetCurrentThreadId());
        root_ = scratch_.Native("sync");
        std::filesystem::create_directories(root_);
    }
    void TearDown() override {
        GetCmdMgr().MainBinding().Unload();
        GetCmdMgr().SetEngineThreadId(0);
        GetCmdMgr().SetLoginToken("");
        GetCmdMgr().SetEngineIds("", "");
        SetTransferKey(TransferKey());
        unsetenv("VESK_NET_CA_FILE");
        NetTestEnv::TearDown();
    }

    bool Login() {
        std::string q, t;
        const std::string cred = credential_.substr(0, credential_.find_first_of("\r\n"));
        const size_t qa = cred.find("Q="), ta = cred.find(";T=");
        if (qa == std::string::npos || ta == std::string::npos) return false;
        q = cred.substr(qa + 2, ta - qa - 2);
        t = cred.substr(ta + 3, cred.find(';', ta + 3) - ta - 3);
        CSignRequest params;
        params.AddA("q", q);
        params.AddA("t", t);
        params.AddA("sv", "1");
        ApiRequestSpec spec;
        spec.command = kCmdLogin;
        spec.mode = kModeApiHost;
        const uint32_t seq = GetCmdMgr().SendApiRequest(spec, params);
        if (seq == 0) return false;
        bool done = false, ok = false;
        engine_.Pump(
            [&](CmdContext* ctx) {
                if (ctx->sequence != seq) return;
                done = true;
                loginError_ = WideToUtf8(ctx->ErrorText()) + " " + WideToUtf8(ctx->serverMessage) + " " + ctx->Body().substr(0, 300);
                const auto* login = dynamic_cast<const LoginRecord*>(ctx->reply.get());
                if (ctx->errorClass != 0 || !login) return;
                GetCmdMgr().SetEngineIds(login->zid, login->eid);
                GetCmdMgr().SetLoginToken(login->token);
                TransferKey key;
                key.key = login->key;
                key.iv = login->iv;
                SetTransferKey(key);
                ok = true;
            },
            [&] { return done; });
        return ok;
    }

    std::string bin_, data_, root_, credential_, loginError_;
    Service service_;
    Engine engine_;
};

std::string Pattern(size_t size) { return transfer_service::Pattern(size, 99); }

TEST_P(TransferServiceTest, MultiBlockUploadAndDownloadMatchTheService) {
    ASSERT_TRUE(Login()) << loginError_ << " cred:" << credential_.size();
    const std::string content = Pattern(3 * 524288 + 777);
    const std::string local = root_ + "/big.bin";
    std::ofstream(local, std::ios::binary) << content;
    CloudNode item;
    item.path = u"\\up\\big.bin";
    item.name = u"big.bin";
    item.size = static_cast<int64_t>(content.size());
    item.mtime = item.ctime = 1700000000;
    {
        CSyncUploadFile task(engine_, engine_, item, Utf8ToWide(local));
        task.DoSync();
        ASSERT_FALSE(task.HasLocalFileError());
        ASSERT_TRUE(engine_.Pump(
            [&](CmdContext* ctx) {
                if (!engine_.finished && task.OwnsSequence(ctx->sequence)) task.OnReply(ctx);
            },
            [&] { return engine_.finished; }));
        EXPECT_EQ(engine_.kind, 0) << engine_.code;
    }
    // The same content under another name: the service holds it, the client only adds it.
    {
        engine_.finished = false;
        CloudNode copy = item;
        copy.path = u"\\up\\copy.bin";
        copy.name = u"copy.bin";
        CSyncUploadFile task(engine_, engine_, copy, Utf8ToWide(local));
        task.DoSync();
        ASSERT_TRUE(engine_.Pump(
            [&](CmdContext* ctx) {
                if (!engine_.finished && task.OwnsSequence(ctx->sequence)) task.OnReply(ctx);
            },
            [&] { return engine_.finished; }));
        EXPECT_EQ(engine_.kind, 0) << engine_.code;
        EXPECT_TRUE(task.IsAwaitingAdd());
        EXPECT_TRUE(task.Blocks().empty() || task.InFlight().empty());
    }
    const std::string tree = RunTool(bin_ + "/vesk-service tree --data " + data_ + " --eid acme");
    const std::string sha1 = WideToUtf8(BlockHashHex(content.data(), content.size()));
    const size_t line = tree.find("big.bin");
    ASSERT_NE(line, std::string::npos) << tree;
    const std::string row = tree.substr(line, tree.find('\n', line) - line);
    EXPECT_NE(row.find(std::to_string(content.size())), std::string::npos) << row;
    EXPECT_NE(row.find(sha1), std::string::npos) << row;

    // A file put by another client comes down byte for byte.
    const std::string source = scratch_.Native("put.bin");
    const std::string other = Pattern(2 * 524288 + 5).substr(3);
    std::ofstream(source, std::ios::binary) << other;
    const std::string put = RunTool(bin_ + "/vesk-service put --data " + data_ + " --eid acme --path /Docs/d.bin --file " + source);
    CloudNode down;
    down.path = u"\\Docs\\d.bin";
    down.name = u"d.bin";
    down.size = static_cast<int64_t>(other.size());
    down.fileHash = Utf8ToWide(Value(put, "fhash"));
    down.nid = Utf8ToWide(Value(put, "nid"));
    down.version = static_cast<uint32_t>(std::atoi(Value(put, "ver").c_str()));
    ASSERT_FALSE(down.fileHash.empty()) << put;
    engine_.finished = false;
    BlockMap map;
    {
        CSyncDownloadFile task(engine_, engine_, map, down, Utf8ToWide(root_));
        task.Start();
        ASSERT_TRUE(engine_.Pump(
            [&](CmdContext* ctx) {
                if (!engine_.finished && task.OwnsSequence(ctx->sequence)) task.OnReply(ctx);
            },
            [&] { return engine_.finished; }));
        EXPECT_EQ(engine_.kind, 0) << engine_.code;
    }
    std::ifstream in(root_ + "/Docs/d.bin", std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), other);
    const size_t copyLine = tree.find("copy.bin");
    ASSERT_NE(copyLine, std::string::npos) << tree;
    EXPECT_NE(tree.substr(copyLine, tree.find('\n', copyLine) - copyLine).find(sha1), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Schemes, TransferServiceTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Https" : "PlainHttp"; });

}  // namespace
