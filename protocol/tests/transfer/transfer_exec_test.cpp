// Retry runners and the transfer executor against the scriptable network library: what a
// request carries (query, Cookie, options, addresses, body), and what a runner does with
// each kind of reply (hand it to the task, or send it once more over HTTPS).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "tests/support/scratch.h"
#include "platform/text/text.h"
#include "protocol/cmd/cmd_context.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/cmd/command_ids.h"
#include "protocol/transfer/transfer_exec.h"
#include "runtime/fake/fake_http.h"

using vesk::fake::FakeDelivery;
using vesk::fake::FakeHttpManager;
using vesk::fake::RecordedTask;

namespace {

// Stands in for the task behind a runner, for uploads and downloads alike. Tests set the addresses
// before a start and read from calls what the runner handed over.
class Callback : public IUploadAutoRetryCallback, public IDownloadAutoRetryCallback {
public:
    WString GetServerAddr() override { return server; }
    WString GetServerAddrList() override { return list; }
    // Each entry holds the kind of reply and the error class it arrived with, so a class changed
    // by the runner on the way shows up as well.
    void OnMetaReply(CmdContext* c) override { calls.push_back("meta:" + std::to_string(c->errorClass)); }
    void OnBlockReply(CmdContext* c) override { calls.push_back("block:" + std::to_string(c->errorClass)); }
    void OnFileReply(CmdContext* c) override { calls.push_back("file:" + std::to_string(c->errorClass)); }
    int IsCompressed() override { return compressed; }

    WString server = u"up.example";
    // While this is empty, requests go to the server address.
    WString list;
    int compressed = 0;
    std::vector<std::string> calls;
};

class TransferExecTest : public ::testing::Test {
protected:
    // The login token and the transfer key are set because block requests over plain HTTP carry
    // the one in their Cookie and announce encryption with the other.
    void SetUp() override {
        GetSyncConfig().LoadSyncIni("tvr_box");
        std::filesystem::create_directories(WideToUtf8(GetSyncConfig().DataFolder()));
        GetCmdMgr().MainBinding().Attach(&http_);
        GetCmdMgr().SetEngineThreadId(0);
        GetCmdMgr().SetLoginToken("login-token");
        TransferKey key;
        key.key = std::string(32, 'k');
        key.iv = std::string(16, 'i');
        SetTransferKey(key);
    }
    void TearDown() override {
        http_.Set("cancel_all_task", 1);  // the contexts of unanswered tasks end themselves
        GetCmdMgr().MainBinding().Unload();
        // Token and key belong to the process and not to the fixture, so they are cleared for
        // whatever test runs next.
        GetCmdMgr().SetLoginToken("");
        SetTransferKey(TransferKey());
    }

    // A reply as the engine thread sees it after parsing.
    static std::unique_ptr<CmdContext> Reply(int32_t command, uint32_t sequence, int32_t errorClass,
                                             int status, int kind = kHttpResultCompleted,
                                             int64_t contentLength = -1, uint64_t dataLength = 0) {
        auto context = std::make_unique<CmdContext>();
        context->command = command;
        context->sequence = sequence;
        context->errorClass = errorClass;
        HttpTaskResult r{};
        r.size = sizeof(r);
        r.kind = kind;
        r.httpStatus = status;
        // The reply data is zeros from this fixed buffer, so dataLength must not exceed 256. It is
        // static and stays valid after the function returns.
        static const uint8_t zeros[256] = {};
        r.data = zeros;
        r.dataLength = dataLength;
        // The texts are empty strings and not null, so code reading them always has a terminated
        // string.
        r.errorText = "";
        r.errorDetail = "";
        r.url = "";
        // The default of -1 means that no length was announced; only the cases about cut-off data
        // set it.
        r.contentLength = contentLength;
        context->StoreResult(r);
        return context;
    }

    // The hash is the same for each block, so tests can look for it in the Cookie; only the size
    // matters to the choice of compression.
    static BlockEntry Block(uint32_t size) {
        BlockEntry b;
        b.index = 1;
        b.hash = u"0123456789abcdef0123456789abcdef01234567";
        b.size = size;
        return b;
    }

    ScratchFolder scratch_;
    FakeHttpManager http_{FakeDelivery::kManual};
    Callback callback_;
};

// Follows one request over plain HTTP in detail: the query names the method and is signed, while
// the block's own parameters and the token travel in the Cookie.
TEST_F(TransferExecTest, BlockRequestOverHttpCarriesItsParametersInTheCookie) {
    callback_.compressed = 1;
    CHttpsDownloadRetry runner(callback_);
    // 1025 bytes is the smallest size that is asked for compressed, and false selects plain HTTP.
    const uint32_t seq = runner.Start(Block(1025), u"dt-tag", false);
    ASSERT_NE(seq, 0u);
    EXPECT_EQ(runner.Sequence(), seq);
    const RecordedTask task = http_.LastTask();
    EXPECT_EQ(task.url.rfind("http://up.example/intf.php?method=Download.downloadBlock&", 0), 0u) << task.url;
    EXPECT_NE(task.url.find("&sign="), std::string::npos);
    EXPECT_NE(task.url.find("ofmt=xml"), std::string::npos);
    const std::string cookie = task.Header("Cookie");
    EXPECT_NE(cookie.find("bhash=0123456789abcdef0123456789abcdef01234567; "), std::string::npos) << cookie;
    // The match covers the order of the parameters and the separators between them, not just their
    // presence.
    EXPECT_NE(cookie.find("dt=dt-tag; compress=1; encrypt=2; token=login-token; "), std::string::npos)
        << cookie;
    // The token belongs in the Cookie alone and must not show up in the URL.
    EXPECT_EQ(task.url.find("login-token"), std::string::npos);
    EXPECT_EQ(task.Header("Host"), "up.example");
    EXPECT_EQ(task.Header("X-TOBRIN-HOST"), "up.example");
    EXPECT_EQ(task.IntOption("timeout"), 60);
    EXPECT_EQ(task.IntOption("retry_delay"), 3000);
    EXPECT_EQ(task.IntOption("retry_delay_next"), 100);
    EXPECT_EQ(task.IntOption("redirect_mode"), 1);
    // No address list was given, so there is no second address to try.
    EXPECT_EQ(task.IntOption("retry_url_count"), 0);
    EXPECT_EQ(task.kind, kHttpKindGet);

    // 1024 bytes are never asked for compressed.
    CHttpsDownloadRetry small(callback_);
    small.Start(Block(1024), u"dt-tag", true);
    const std::string smallCookie = http_.LastTask().Header("Cookie");
    // The callback still says compressed, so it is the size of 1024 that leaves the parameter out.
    // The missing "encrypt" below comes from HTTPS instead.
    EXPECT_EQ(smallCookie.find("compress="), std::string::npos);
    EXPECT_EQ(smallCookie.find("encrypt="), std::string::npos);
    EXPECT_EQ(http_.LastTask().url.rfind("https://", 0), 0u);
    EXPECT_EQ(http_.LastTask().IntOption("retry"), 1);
}

TEST_F(TransferExecTest, AddressListGivesFirstUrlAndRetryUrlsUpToAnEmptyEntry) {
    // The first entry replaces the server address and the following ones become retry addresses,
    // up to the first empty entry. In the second row the fourth entry is thus dropped, and in the
    // last row the list is empty from the start and the server address is used.
    struct Case {
        const char16_t* list;
        std::string firstHost;
        std::vector<std::string> retryHosts;
    } cases[] = {
        {u"", "up.example", {}},
        {u"10.0.0.1,10.0.0.2,,10.0.0.4", "10.0.0.1", {"10.0.0.2"}},
        {u"10.0.0.1,10.0.0.2,", "10.0.0.1", {"10.0.0.2"}},
        {u",10.0.0.2", "up.example", {}},
    };
    for (const Case& c : cases) {
        callback_.list = c.list;
        CHttpsDownloadRetry runner(callback_);
        ASSERT_NE(runner.Start(Block(100), u"dt", true), 0u);
        const RecordedTask task = http_.LastTask();
        SCOPED_TRACE(WideToUtf8(c.list));
        EXPECT_EQ(task.url.rfind("https://" + c.firstHost + "/intf.php?", 0), 0u) << task.url;
        const auto retries = task.RetryUrls();
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(retries.size(), c.retryHosts.size());
        for (size_t i = 0; i < retries.size(); ++i)
            EXPECT_EQ(retries[i].rfind("https://" + c.retryHosts[i] + "/intf.php?", 0), 0u) << retries[i];
        // The Host header keeps the server's name even when the URL points at an address from the
        // list.
        EXPECT_EQ(task.Header("Host"), "up.example");
    }
}

TEST_F(TransferExecTest, RunnerReactionToEachReply) {
    // What the runner does with a reply to its first send, and then with a failure of the resend.
    struct Case {
        const char* name;
        bool https;
        int32_t errorClass;
        int status;
        int kind;
        // The two lengths decide what happens with error class 23: 40 bytes received of 100
        // announced is a cut-off transfer and worth a resend, while 40 of 40 is complete and goes
        // to the task.
        int64_t contentLength;
        uint64_t dataLength;
        bool resent;
    } cases[] = {
        {"ok", false, 0, 200, kHttpResultCompleted, -1, 0, false},
        {"network over http", false, 20, 0, kHttpResultFailed, -1, 0, true},
        {"server over http", false, 21, 503, kHttpResultCompleted, -1, 0, true},
        {"protocol over http", false, 22, 200, kHttpResultCompleted, -1, 0, true},
        {"data cut short", false, 23, 200, kHttpResultCompleted, 100, 40, true},
        {"data complete", false, 23, 200, kHttpResultCompleted, 40, 40, false},
        {"logic", false, 10, 200, kHttpResultCompleted, -1, 0, false},
        {"disk", false, 31, 200, kHttpResultCompleted, -1, 0, false},
        {"network over https stays", true, 20, 0, kHttpResultFailed, -1, 0, false},
        {"server over https stays", true, 21, 500, kHttpResultCompleted, -1, 0, false},
        {"error page as block data", false, 0, 404, kHttpResultCompleted, -1, 0, true},
    };
    // Over plain HTTP, classes 20, 21 and 22 lead to one resend, and 10 and 31 do not. A runner
    // that started on HTTPS has nothing to switch to and hands the failure over. The last row has
    // class 0 but status 404: the status alone is enough for a resend.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callback_.calls.clear();
        CHttpsDownloadRetry runner(callback_);
        const uint32_t seq = runner.Start(Block(100), u"dt", c.https);
        ASSERT_NE(seq, 0u);
        // Taken after the first send, so a resend shows as exactly one more.
        const size_t before = http_.StartedCount();
        auto reply =
            Reply(kCmdDownloadBlock, seq, c.errorClass, c.status, c.kind, c.contentLength, c.dataLength);
        // Returns 0 when the runner keeps the reply and sends again, and 1 when it is done with
        // it.
        const int handed = runner.HandleReply(reply.get());
        EXPECT_EQ(handed, c.resent ? 0 : 1);
        if (!c.resent) {
            EXPECT_EQ(http_.StartedCount(), before);
            ASSERT_EQ(callback_.calls.size(), 1u);
            // An error page never reaches the task as good data.
            if (c.status != 200) {
                EXPECT_NE(callback_.calls[0], "block:0");
            }
            continue;
        }
        // The resend: HTTPS, no "encrypt", "retry" 1, the same sequence number.
        ASSERT_EQ(http_.StartedCount(), before + 1);
        EXPECT_TRUE(callback_.calls.empty());
        const RecordedTask again = http_.LastTask();
        EXPECT_EQ(again.url.rfind("https://", 0), 0u) << again.url;
        EXPECT_EQ(again.Header("Cookie").find("encrypt="), std::string::npos);
        EXPECT_EQ(again.IntOption("retry"), 1);
        // The sequence number survives the resend, so whoever noted it for the block still
        // recognises the later reply.
        EXPECT_EQ(runner.Sequence(), seq);
        EXPECT_TRUE(runner.IsHttps());
        // A second failure reaches the task; no third send.
        auto second = Reply(kCmdDownloadBlock, seq, 21, 502);
        EXPECT_EQ(runner.HandleReply(second.get()), 1);
        EXPECT_EQ(http_.StartedCount(), before + 1);
        ASSERT_EQ(callback_.calls.size(), 1u);
        EXPECT_EQ(callback_.calls[0], "block:21");
    }
}

// A port in the address belongs to plain HTTP. The resend drops it, from the server address as
// well as from each list entry, so that HTTPS goes to its own default port.
TEST_F(TransferExecTest, TheResendOverHttpsGoesToTheHttpsPortOfTheAddress) {
    // (server address, address list, where the resend goes first, its retry addresses)
    const struct {
        const char16_t* server;
        const char16_t* list;
        std::string first;
        std::vector<std::string> retries;
    } cases[] = {
        {u"up.example:8080", u"", "up.example", {}},
        {u"up.example", u"", "up.example", {}},
        {u"up.example:8080", u"a.example:80,b.example:81", "a.example", {"b.example"}},
    };
    for (const auto& c : cases) {
        callback_.server = c.server;
        callback_.list = c.list;
        CHttpsDownloadRetry runner(callback_);
        const uint32_t seq = runner.Start(Block(100), u"dt", false);
        ASSERT_NE(seq, 0u);
        // Class 20 with a failed transport is what makes the runner switch to HTTPS.
        auto reply = Reply(kCmdDownloadBlock, seq, 20, 0, kHttpResultFailed);
        ASSERT_EQ(runner.HandleReply(reply.get()), 0);
        const RecordedTask again = http_.LastTask();
        EXPECT_EQ(again.url.rfind("https://" + c.first + "/intf.php?", 0), 0u) << again.url;
        // The port is gone from the Host header too, also in the rows where the server was given
        // with 8080.
        EXPECT_EQ(again.Header("Host"), "up.example");
        const auto retries = again.RetryUrls();
        ASSERT_EQ(retries.size(), c.retries.size());
        for (size_t i = 0; i < retries.size(); ++i)
            EXPECT_EQ(retries[i].rfind("https://" + c.retries[i] + "/intf.php?", 0), 0u) << retries[i];
    }
}

TEST_F(TransferExecTest, UploadBlockBodyIsEncryptedOverHttpAndClearOverHttps) {
    UploadBlockParams block;
    block.tid = u"task-1";
    block.hash = u"0123456789abcdef0123456789abcdef01234567";
    block.size = 16;
    block.index = 1;
    // Exactly 16 bytes, and the sealed form checked below has 32: a body that already fills a
    // cipher block grows by a whole further block of padding.
    block.body = std::string(16, 'x');
    const UploadRequestParts parts = MakeBlockRequest(block, "qq", "tt");

    auto runner = std::make_shared<CHttpsUploadAutoRetry>(callback_);
    const uint32_t seq = runner->StartBlock(parts, false);
    ASSERT_NE(seq, 0u);
    RecordedTask task = http_.LastTask();
    // File() returns null when there is no such part, so this is asserted before the pointer is
    // used.
    ASSERT_NE(task.File("file"), nullptr);
    EXPECT_EQ(task.File("file")->fileName, "file.dat");
    EXPECT_EQ(task.File("file")->bytes.size(), 32u);
    EXPECT_NE(task.File("file")->bytes, block.body);
    EXPECT_NE(task.Header("Cookie").find("encrypt=2"), std::string::npos);
    EXPECT_EQ(task.kind, kHttpKindMultipart);
    EXPECT_EQ(task.IntOption("timeout"), 240);
    // The body is kept after the first send because a resend over HTTPS would need it in clear.
    EXPECT_TRUE(runner->HoldsBody());

    // The transport failed: the resend goes over HTTPS with the body in clear, and the
    // runner lets the body go since no further send can need it.
    auto failed = Reply(kCmdUploadBlock, seq, 20, 0, kHttpResultFailed);
    EXPECT_EQ(runner->HandleReply(failed.get()), 0);
    task = http_.LastTask();
    ASSERT_NE(task.File("file"), nullptr);
    EXPECT_EQ(task.File("file")->bytes, block.body);
    EXPECT_EQ(task.Header("Cookie").find("encrypt="), std::string::npos);
    EXPECT_FALSE(runner->HoldsBody());
    auto ok = Reply(kCmdUploadBlock, seq, 0, 200);
    EXPECT_EQ(runner->HandleReply(ok.get()), 1);
    // Two sends and two replies, but the task hears of one result only.
    ASSERT_EQ(callback_.calls.size(), 1u);
    EXPECT_EQ(callback_.calls[0], "block:0");
}

// A start returns 0 when nothing was sent, which is how the caller learns that no reply will come.
TEST_F(TransferExecTest, NothingIsSentWithoutKeyOrTask) {
    UploadBlockParams block;
    block.tid = u"t";
    block.hash = u"h";
    block.size = 10;
    block.body = "0123456789";
    SetTransferKey(TransferKey());  // no key: a body due for encryption is never sent in clear
    CHttpsUploadAutoRetry noKey(callback_);
    EXPECT_EQ(noKey.StartBlock(MakeBlockRequest(block, "q", "t"), false), 0u);
    // Checks the fake as well as the return value: no request was started at all.
    EXPECT_EQ(http_.StartedCount(), 0u);
    // The compare body is never encrypted: it goes over HTTP without a key.
    CloudNode item;
    item.path = u"\\a\\b.txt";
    CHttpsUploadAutoRetry compare(callback_);
    EXPECT_NE(compare.StartCompare(MakeCompareRequest(item, {Block(100)}, u"tk"), false), 0u);
    // The node path's backslashes are sent to the service as forward slashes.
    EXPECT_EQ(http_.LastTask().Field("fname"), "/a/b.txt");
    EXPECT_NE(http_.LastTask().url.find("ofmt=json"), std::string::npos);

    // The library now refuses to create a task, and the runner has to report that as a failed
    // start.
    http_.SetCreateTaskFails(true);
    CHttpsDownloadRetry runner(callback_);
    EXPECT_EQ(runner.Start(Block(100), u"dt", true), 0u);
    http_.SetCreateTaskFails(false);
}

// One runner is given replies with different commands under the same sequence number. The command
// in the reply picks the callback, not the kind of request the runner had sent.
TEST_F(TransferExecTest, RepliesGoToTheTaskByCommand) {
    CHttpsUploadAutoRetry runner(callback_);
    CloudNode item;
    item.path = u"\\f";
    ASSERT_NE(runner.StartFile(MakeFileRequest(item, u"tk", "", false), true), 0u);
    auto file = Reply(kCmdUploadFile, runner.Sequence(), 0, 200);
    EXPECT_EQ(runner.HandleReply(file.get()), 1);
    auto meta = Reply(kCmdUploadRequest, runner.Sequence(), 0, 200);
    EXPECT_EQ(runner.HandleReply(meta.get()), 1);
    // A command with no callback of its own counts as handled, so 1 is returned, yet nothing
    // reaches the task, as the two entries below show.
    auto other = Reply(kCmdUploadCommit, runner.Sequence(), 0, 200);
    EXPECT_EQ(runner.HandleReply(other.get()), 1);
    EXPECT_EQ(callback_.calls, (std::vector<std::string>{"file:0", "meta:0"}));
}

}  // namespace
