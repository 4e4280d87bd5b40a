// Command manager and request context: sequence numbers, the hand-over of a finished
// request from the network thread to the receiving thread, and protocol dumps without
// secrets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "tests/support/scratch.h"
#include "platform/threads/msgqueue.h"
#include "platform/threads/sync.h"
#include "protocol/cmd/cmd_context.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/cmd/command_ids.h"
#include "protocol/cmd/engine_messages.h"
#include "runtime/fake/fake_http.h"
#include "tests/support/test_log.h"

using vesk::fake::FakeDelivery;
using vesk::fake::FakeHttpManager;
using vesk::fake::FakeReply;

namespace {

// A thread with a message queue that collects what is posted to it.
class Receiver {
public:
    // Returns only once the thread has a message queue and has published its id, so a test can
    // pass Id() to SetEngineThreadId right away.
    Receiver() {
        ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this] {
            MSG msg;
            // Peeking creates the thread's message queue. Without it a message posted before the
            // first GetMessageW call could be refused.
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
            id_ = GetCurrentThreadId();
            SetEvent(ready_);
            // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                if (msg.message == kMsgEngineError) {
                    // The report travels as a raw pointer in lParam, and the receiver owns it from
                    // here on.
                    delete reinterpret_cast<EngineErrorReport*>(msg.lParam);
                    ++errors;
                } else if (msg.message == kMsgCommandReply) {
                    auto* ctx = reinterpret_cast<CmdContext*>(msg.lParam);
                    receivedOn = GetCurrentThreadId();
                    // Reading the reply happens on this thread, not on the network thread, and has
                    // to come before the copies below, which include the error class it sets.
                    GetCmdMgr().CheckReply(*ctx);
                    command = ctx->command;
                    sequence = ctx->sequence;
                    errorClass = ctx->errorClass;
                    body = ctx->Body();
                    delete ctx;
                    // Counted last, after the context is copied and deleted. The atomic increment
                    // publishes body, which is a plain string, to a test that has seen the new
                    // count.
                    replies.fetch_add(1);
                }
            }
        });
        WaitForSingleObject(ready_, INFINITE);
    }
    ~Receiver() {
        // WM_QUIT ends the message loop. The join that follows makes sure the thread no longer
        // uses the members when they are destroyed.
        PostThreadMessageW(id_, WM_QUIT, 0, 0);
        thread_.join();
        CloseHandle(ready_);
    }
    DWORD Id() const { return id_; }

    std::atomic<int> replies{0};
    std::atomic<int> errors{0};
    std::atomic<DWORD> receivedOn{0};
    std::atomic<int32_t> command{0};
    std::atomic<uint32_t> sequence{0};
    std::atomic<int32_t> errorClass{-1};
    std::string body;  // read after replies > 0 and the thread handed it over

private:
    HANDLE ready_;
    std::atomic<DWORD> id_{0};
    std::thread thread_;
};

// Polls every 5 ms for at most 4000 rounds, so it gives up after about 20 seconds. The final call
// to done decides the result, which is false after a timeout.
bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 4000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

class CmdMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetSyncConfig().LoadSyncIni("tvr_box");
        ASSERT_TRUE(OpenEngineLogInDataFolder()) << WideToUtf8(GetSyncConfig().DataFolder());
        // Request and response lines must be switched on, or LogText would have nothing for the
        // tests to search.
        EngineLog().SetEnabledCategories({LOG_REQUEST, LOG_RESPONSE});
        // The shared manager now creates its tasks on the fake instead of the real network
        // library.
        GetCmdMgr().MainBinding().Attach(&http_);
    }
    void TearDown() override {
        // Lets the worker finish its deliveries before the binding is taken away and http_ is
        // destroyed.
        http_.WaitIdle();
        GetCmdMgr().MainBinding().Unload();
        // The manager outlives the test, so it must not keep the id of a receiver thread that has
        // ended.
        GetCmdMgr().SetEngineThreadId(0);
    }
    std::string LogText() const { return LogFileUtf8(EngineLog()); }

    ScratchFolder scratch_;
    // Replies come from a worker thread, so the hand-over between threads is really exercised.
    // Declared after scratch_, the fake is destroyed first, while the folder still exists.
    FakeHttpManager http_{FakeDelivery::kWorker};
};

TEST(CmdContextTest, TextsAndMethodNames) {
    CmdContext ctx;
    ctx.errorClass = CmdErrorNetwork;
    // The number in the text is the error class itself, 20 here and 10 below. The err_code part
    // joins it once a logic error carries a server errno and message.
    EXPECT_EQ(ctx.ErrorText(), u"err_type(20:Network)");
    ctx.errorClass = CmdErrorLogic;
    ctx.serverErrno = 2008;
    ctx.serverMessage = u"bad";
    EXPECT_EQ(ctx.ErrorText(), u"err_type(10:Logic) err_code(2008:bad)");
    ctx.method = u"User.login";
    ctx.sequence = 7;
    EXPECT_EQ(ctx.Describe(), u"cmd(User.login):7");
    EXPECT_EQ(ctx.retry, -1);
    EXPECT_EQ(ctx.Result().size, sizeof(HttpTaskResult));

    // The method is found at the start of the query or after another parameter; a URL without one,
    // or an empty URL, gives an empty text.
    const struct {
        const char* url;
        const char16_t* method;
    } cases[] = {
        {"https://h/intf.php?method=User.login&zid=1", u"User.login"},
        {"https://h/intf.php?zid=1&method=File.getNodeList", u"File.getNodeList"},
        {"https://h/intf.php?zid=1", u""},
        {"", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(GetMethodFromUrl(c.url), c.method) << c.url;
}

TEST(CmdContextTest, SequenceStartsAtOne) {
    // A manager of its own, because the shared one may already have handed out numbers in other
    // tests.
    CmdMgr mgr;
    EXPECT_EQ(mgr.NextSequence(), 1u);
    EXPECT_EQ(mgr.NextSequence(), 2u);
    // Reading the current number gives the last one handed out and does not use up a new one.
    EXPECT_EQ(mgr.CurrentSequence(), 2u);
}

TEST_F(CmdMgrTest, CompletedContextTravelsFromNetworkThreadToReceiver) {
    Receiver receiver;
    GetCmdMgr().SetEngineThreadId(receiver.Id());
    // The reply is a standing one, since both requests below use the same method.
    http_.AlwaysReplyFor(
        "method=User.getUserDetail",
        FakeReply::Ok(
            "<?xml version=\"1.0\"?><response><errno>0</errno><user_name>x</user_name></response>"));

    const uint32_t first = GetCmdMgr().ReqUserDetail(false);
    // A request returns its sequence number; 0 would mean that nothing was sent.
    ASSERT_NE(first, 0u);
    // Each reply is awaited before the next request, because the receiver keeps the values of the
    // latest reply only.
    ASSERT_TRUE(WaitFor([&] { return receiver.replies.load() == 1; }));
    const uint32_t second = GetCmdMgr().ReqUserDetail(true);
    EXPECT_EQ(second, first + 1);
    ASSERT_TRUE(WaitFor([&] { return receiver.replies.load() == 2; }));

    // Equal ids show that the reply was read on the receiver's thread and not on the fake's
    // worker.
    EXPECT_EQ(receiver.receivedOn.load(), receiver.Id());
    // The values are those of the second request. Its argument true gives it the command id
    // kCmdUserSpace, although the method on the wire is the same.
    EXPECT_EQ(receiver.command.load(), kCmdUserSpace);
    EXPECT_EQ(receiver.sequence.load(), second);
    EXPECT_EQ(receiver.errorClass.load(), CmdErrorOk);
    EXPECT_GE(receiver.errors.load(), 2);  // each complete answer clears the shown error
    // The request went out signed, with the command's method.
    EXPECT_NE(http_.LastTask().url.find("method=User.getUserDetail"), std::string::npos);
    EXPECT_NE(http_.LastTask().url.find("sign="), std::string::npos);
}

TEST_F(CmdMgrTest, ContextWhosePostFailsFreesItself) {
    // No thread with a queue receives: the context ends on the network thread.
    GetCmdMgr().SetEngineThreadId(0);
    http_.QueueReplyFor("method=User.getUserDetail",
                        FakeReply::Ok("<?xml version=\"1.0\"?><response><errno>0</errno></response>"));
    // Sending still succeeds and returns a number; only the later hand-over of the finished
    // context fails.
    ASSERT_NE(GetCmdMgr().ReqUserDetail(false), 0u);
    ASSERT_TRUE(http_.WaitIdle());
    // The released task is the visible sign that the context has ended, since no receiver can
    // report it.
    ASSERT_TRUE(WaitFor([&] { return http_.LastTask().released; }));
    EXPECT_EQ(http_.MisuseCount(), 0);
}

// A receiver is ready here, yet a cancelled request must not reach it: the context ends on its own
// and releases its task.
TEST_F(CmdMgrTest, CancelledTaskEndsItsContext) {
    Receiver receiver;
    GetCmdMgr().SetEngineThreadId(receiver.Id());
    http_.QueueReplyFor("method=User.getUserDetail", FakeReply::Failed(kNetErrCancelled));
    ASSERT_NE(GetCmdMgr().ReqUserDetail(false), 0u);
    ASSERT_TRUE(http_.WaitIdle());
    ASSERT_TRUE(WaitFor([&] { return http_.LastTask().released; }));
    // Checked after the release, when a wrongly posted reply has had its chance to be sent.
    EXPECT_EQ(receiver.replies.load(), 0);
}

TEST_F(CmdMgrTest, NoLibraryNothingSent) {
    GetCmdMgr().MainBinding().Unload();
    EXPECT_EQ(GetCmdMgr().ReqUserDetail(false), 0u);
    EXPECT_EQ(http_.Tasks().size(), 0u);
}

TEST_F(CmdMgrTest, DumpsKeepSecretsOut) {
    // Makes the dump folder relative to the scratch root, as the scratch helpers take it. The 1
    // skips the slash: root "/r" and folder "/r/a/b" give "a/b".
    const std::string dumpDir =
        WideToUtf8(GetSyncConfig().ProtocolFolder()).substr(scratch_.Root().size() + 1);
    std::filesystem::create_directories(scratch_.Native(dumpDir));
    GetCmdMgr().InitNetDll();
    ASSERT_TRUE(GetCmdMgr().ProtocolDumpOn());

    const std::string detail = "<?xml version=\"1.0\"?><response><errno>0</errno><phone>1</phone></response>";
    GetCmdMgr().DumpReply(kCmdUserDetail, detail.data(), detail.size());
    const std::string file = dumpDir + "/User.getUserDetail.xml";
    ASSERT_TRUE(scratch_.Exists(file));
    // The user's phone number stays out of the dump.
    EXPECT_EQ(scratch_.ReadFile(file),
              "<?xml version=\"1.0\"?><response><errno>0</errno><phone></phone></response>");
    struct stat st {};
    ASSERT_EQ(stat(scratch_.Native(file).c_str(), &st), 0);
    // The mask drops the file type bits; 0600 lets only the owner read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Too short, or carrying secrets: never written.
    GetCmdMgr().DumpReply(kCmdGetVersion, "<r>1</r>", 8);
    EXPECT_FALSE(scratch_.Exists(dumpDir + "/User.getVersion.xml"));
    const std::string login =
        "<?xml version=\"1.0\"?><response><errno>0</errno><token>TOKENSECRET</token></response>";
    // A login reply is left out as a whole, whereas the user detail above is written with its
    // phone value blanked.
    GetCmdMgr().DumpReply(kCmdLogin, login.data(), login.size());
    EXPECT_FALSE(scratch_.Exists(dumpDir + "/User.login.xml"));

    // Parsed replies: the jump ticket and the share password reach neither dump nor log.
    Receiver receiver;
    GetCmdMgr().SetEngineThreadId(receiver.Id());
    http_.QueueReplyFor("method=User.getJumpUrl",
                        FakeReply::Ok("<?xml "
                                      "version=\"1.0\"?><response><errno>0</errno><jump_url>https://h/"
                                      "?t=JUMPTICKET</jump_url></response>"));
    http_.QueueReplyFor(
        "method=Share.setPassword",
        FakeReply::Ok("<?xml version=\"1.0\"?><response><errno>0</errno><pwd>SHAREPWD</pwd></response>"));
    http_.QueueReplyFor("method=Notice.getNoticeList", FakeReply::Ok("{\"errno\":0,\"data\":[]}"));
    ASSERT_NE(GetCmdMgr().ReqJumpUrl(u"home"), 0u);
    ASSERT_NE(GetCmdMgr().ReqSharePassword(u"abc", true), 0u);
    ASSERT_NE(GetCmdMgr().ReqNoticeList(), 0u);
    // The absence checks below mean something only after all three replies have been read; done
    // earlier, they would pass because nothing had been written yet.
    ASSERT_TRUE(WaitFor([&] { return receiver.replies.load() == 3; }));
    EXPECT_FALSE(scratch_.Exists(dumpDir + "/User.getJumpUrl.xml"));
    EXPECT_FALSE(scratch_.Exists(dumpDir + "/Share.setPassword.xml"));
    // The JSON reply is dumped too, under the extension .txt instead of .xml. It also proves that
    // dumping was working while the other two files stayed absent.
    EXPECT_TRUE(scratch_.Exists(dumpDir + "/Notice.getNoticeList.txt"));
    const std::string log = LogText();
    EXPECT_EQ(log.find("JUMPTICKET"), std::string::npos);
    EXPECT_EQ(log.find("SHAREPWD"), std::string::npos);
    // Guards the two searches above, which an empty log would satisfy as well.
    EXPECT_NE(log.find("[PROTOCOL] response"), std::string::npos) << log;  // other replies are logged
}

TEST_F(CmdMgrTest, WithoutTheLibraryNothingLoads) {
    SetSyncProgramFolder(scratch_.Wide("prog"));
    // A separate manager tries to load from the scratch program folder, so the fake attached to
    // the shared manager plays no part.
    CmdMgr mgr;
    EXPECT_EQ(mgr.InitNetDll(), 0);
    EXPECT_FALSE(mgr.IsLoaded());
    EXPECT_FALSE(mgr.MainBinding().IsLoaded());
    // Without a library even a default request is turned down with sequence 0.
    EXPECT_EQ(mgr.SendApiRequest(ApiRequestSpec{}, CSignRequest()), 0u);
    SetSyncProgramFolder(WString());
    EXPECT_NE(LogText().find("init VeskNetUL.dll ok:0"), std::string::npos);
}

TEST_F(CmdMgrTest, ServicePathForm) {
    // Backslashes become slashes and doubled ones collapse. With the flag set, a closing slash is
    // added only where it is missing: "\a" gives "/a/", "/a/" stays as it is, and an empty path
    // gives "/".
    const struct {
        const char16_t* in;
        bool slash;
        const char16_t* out;
    } cases[] = {
        {u"\\a\\b", false, u"/a/b"}, {u"\\a\\\\b\\", false, u"/a/b/"},
        {u"\\a", true, u"/a/"},      {u"/a/", true, u"/a/"},
        {u"", true, u"/"},
    };
    for (const auto& c : cases) EXPECT_EQ(ToServicePath(c.in, c.slash), c.out) << WideToUtf8(c.in);
}

}  // namespace

// The engine clears the network library's tasks when it goes idle only while no command is on
// its way: a command counts from the moment it is sent until its task ends, answered, failed or
// cancelled.
class CmdInFlightTest : public CmdMgrTest {};

TEST_F(CmdInFlightTest, ACommandCountsUntilItsTaskEnds) {
    // Manual delivery holds the replies back until DeliverPending, so the count can be read while
    // both commands are still under way.
    FakeHttpManager manual{FakeDelivery::kManual};
    GetCmdMgr().MainBinding().Unload();
    GetCmdMgr().MainBinding().Attach(&manual);
    Receiver receiver;
    GetCmdMgr().SetEngineThreadId(receiver.Id());
    // The counter is shared by the whole process, so the test compares against its value at the
    // start instead of against 0.
    const int base = CmdContext::CommandsInFlight();

    manual.QueueReplyFor("method=User.getUserDetail",
                         FakeReply::Ok("<?xml version=\"1.0\"?><response><errno>0</errno></response>"));
    ASSERT_NE(GetCmdMgr().ReqUserDetail(false), 0u);
    // Queued after the first request was sent, so the answer goes to the first command and the
    // cancellation to the second.
    manual.QueueReplyFor("method=User.getUserDetail", FakeReply::Failed(kNetErrCancelled));
    ASSERT_NE(GetCmdMgr().ReqUserDetail(true), 0u);
    EXPECT_EQ(CmdContext::CommandsInFlight(), base + 2);

    manual.DeliverPending();
    // One reply for two commands: the cancelled one is not posted to the receiver.
    ASSERT_TRUE(WaitFor([&] { return receiver.replies.load() == 1; }));
    // The answered one went to the engine's queue, the cancelled one ended: neither waits.
    EXPECT_EQ(CmdContext::CommandsInFlight(), base);
    ASSERT_TRUE(manual.WaitIdle());
    // The local fake is destroyed before TearDown runs, so the binding has to go back to http_
    // while both still exist.
    GetCmdMgr().MainBinding().Unload();
    GetCmdMgr().MainBinding().Attach(&http_);
}
