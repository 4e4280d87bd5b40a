// The requests of the command manager: what each one puts on the wire (method, Cookie
// parameters in order, body and form fields), the HTTPS test that runs once, and the resend
// of a server-protection reply under the same sequence number with its body.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "tests/support/scratch.h"
#include "foundation/util/util.h"
#include "platform/text/text.h"
#include "platform/threads/msgqueue.h"
#include "protocol/cmd/cmd_context.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/cmd/command_ids.h"
#include "protocol/cmd/engine_messages.h"
#include "runtime/fake/fake_http.h"
#include "tests/support/test_log.h"

using vesk::fake::FakeDelivery;
using vesk::fake::FakeHttpManager;
using vesk::fake::FakeReply;
using vesk::fake::RecordedTask;

namespace {

// "k1=v1; k2=v2; " as key/value pairs.
std::vector<std::pair<std::string, std::string>> CookiePairs(const std::string& cookie) {
    // Cuts the string at each "; " and splits each item at its first '=', so "a=b=c" gives the key
    // a and the value "b=c". An item without '=' becomes a key with an empty value. Order and
    // repeated keys survive, which the checks on parameter order depend on.
    std::vector<std::pair<std::string, std::string>> out;
    size_t from = 0;
    while (from < cookie.size()) {
        size_t end = cookie.find("; ", from);
        if (end == std::string::npos) end = cookie.size();
        const std::string item = cookie.substr(from, end - from);
        const size_t eq = item.find('=');
        out.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
        // With the closing "; " this lands exactly on the string's size; without it, two past the
        // size. Both end the loop, so no empty pair is added at the end.
        from = end + 2;
    }
    return out;
}

// Joins the keys with single blanks in the order sent, repeats included. A key that goes out twice
// therefore shows twice, as in the expected "shorturl q t token q t".
std::string Keys(const RecordedTask& task) {
    std::string keys;
    for (const auto& [k, v] : CookiePairs(task.Header("Cookie"))) keys += (keys.empty() ? "" : " ") + k;
    return keys;
}

std::string Value(const RecordedTask& task, const std::string& key) {
    for (const auto& [k, v] : CookiePairs(task.Header("Cookie")))
        if (k == key) return v;
    // A marker instead of an empty string, so a parameter that was not sent differs from one sent
    // with an empty value. Found values come back as they stand in the header, still URL-encoded.
    return "<absent>";
}

// The command manager and the configuration are reached through global accessors, so what one test
// changes in them would reach the next; TearDown puts back what the tests rely on. With manual
// delivery a started task stays unanswered until DeliverPending, which lets a test inspect the
// request first and choose its reply afterwards.
class CmdRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetSyncConfig().LoadSyncIni("tvr_box");
        ASSERT_TRUE(OpenEngineLogInDataFolder());
        // Both bindings get the same fake, so LastTask and Tasks see a request whichever binding
        // it goes through.
        GetCmdMgr().MainBinding().Attach(&http_);
        GetCmdMgr().DirectBinding().Attach(&http_);
        GetCmdMgr().SetEngineIds("z1", "e1");
    }
    void TearDown() override {
        // Unanswered tasks end as cancelled, which frees their contexts.
        http_.Set("cancel_all_task", 1);
        // The fake is a member and dies with the fixture after TearDown, so the bindings have to
        // let go of it here, once the cancelling is done.
        GetCmdMgr().MainBinding().Unload();
        GetCmdMgr().DirectBinding().Unload();
        GetCmdMgr().SetEngineThreadId(0);
        GetCmdMgr().SetEngineIds("", "");
        // A started HTTPS test leaves this at 3, and ReqHttpsTest then sends nothing. Without the
        // reset, a later test that expects the request to go out would get 0.
        GetSyncConfig().httpsTestState.store(0);
    }
    std::string LogText() const { return LogFileUtf8(EngineLog()); }

    ScratchFolder scratch_;
    FakeHttpManager http_{FakeDelivery::kManual};
};

TEST_F(CmdRequestsTest, EveryCommandSendsItsParametersInOrder) {
    CmdMgr& m = GetCmdMgr();
    CmdMgr::UploadAddrArgs up;
    up.path = u"\\docs\\a.txt";
    // Larger than 32 bits can hold: cut to 32 bits it would be sent as 705032704, and the fsize
    // check further down would show it.
    up.size = 5000000000ULL;
    up.hash = u"H1";
    up.ctime = 11;
    up.mtime = 12;
    up.attributes = 32;
    // Some requests appear twice to pin their optional parameters: an empty third argument of
    // ReqGetGlobalNodes drops spnid from the Cookie, and a note of blanks alone drops notes. The
    // order of the rows matters, because the value checks after the loop pick tasks by their
    // position among those of the same method.
    const struct {
        std::function<uint32_t()> send;
        const char* method;
        const char* keys;  // the Cookie keys, the executor's additions included
        const char* log;   // a line the request logs, or nullptr
    } cases[] = {
        {[&] { return m.ReqGetConfig(); }, "User.getConfig", "q t", "[req] getConfig"},
        {[&] { return m.ReqLogin(); }, "User.login", "q t sv token", "[req] login"},
        {[&] { return m.ReqLevelLogin(); }, "User.login", "q t token", "[req] LevelLogin"},
        {[&] { return m.ReqUserDetail(true); }, "User.getUserDetail", "token q t", "[req] GetUserSpace"},
        {[&] { return m.ReqGetVersion(1); }, "User.getVersion", "type token q t", nullptr},
        {[&] { return m.ReqGetDirList(u"\\a"); }, "File.getNodeList", "path start count thumb token q t",
         "[req] GetDirList \\a"},
        {[&] { return m.ReqGetNodeList(u"\\b"); }, "File.getNodeList", "path start count thumb token q t",
         "[req] GetNodeList \\b"},
        {[&] { return m.ReqGetBgsp(); }, "Incr.getBgsp", "token q t", "[req] GetBgsp"},
        {[&] { return m.ReqGetGlobalNodes(u"b1", u"g1", u"s1", 500); }, "Incr.getGlobalNodes",
         "bgsp gsp count spnid token q t", "[req] GetGlobalNodes"},
        {[&] { return m.ReqGetGlobalNodes(u"b1", u"g1", u"", 500); }, "Incr.getGlobalNodes",
         "bgsp gsp count token q t", nullptr},
        {[&] { return m.ReqGetIncrGlobal(u"g1", u"s1", 100, true, 3); }, "Incr.getIncrGlobal",
         "gsp spnid count from_comet uv token q t", "[req] GetIncrGlobal gsp:g1, spnid:s1, uv:3"},
        {[&] { return m.ReqGetIncrGlobal(u"g1", u"", 100, false, 3); }, "Incr.getIncrGlobal",
         "gsp count from_comet uv token q t", nullptr},
        {[&] { return m.ReqCreateDir(u"\\a\\new", 1, 2, 16); }, "File.createDir",
         "fname fctime fmtime fattr token q t", "[req] CreateDir \\a\\new"},
        {[&] { return m.ReqDelete(u"A\\B", true); }, "File.recycle", "fname token q t", "[req] delete A\\B"},
        {[&] { return m.ReqRename(u"A\\B", u"C", true); }, "File.rename", "src_name new_name token q t",
         "[req] rename A\\B -> C"},
        {[&] { return m.ReqMove(u"A\\x.txt", u"D\\", false); }, "File.move", "src_name new_name token q t",
         "[req] Move A\\x.txt -> D\\"},
        {[&] { return m.ReqDownloadInfo(u"\\a\\f.txt", u"n7"); }, "Sync.getDownloadInfo",
         "fpath nid feedback token q t", nullptr},
        {[&] { return m.ReqDownloadMeta(u"fh", u"n7", u"d1", u"127.0.0.1:1", u"127.0.0.1:2", 0); },
         "Download.getMetaInfo", "fhash nid dt token q t", nullptr},
        {[&] { return m.ReqUploadAddr(up); }, "Sync.getAddr",
         "fname fsize fhash fctime fmtime fattr fsum feedback token q t", nullptr},
        {[&] { return m.ReqUploadCommit(u"t9", u"127.0.0.1:1", u"", 0); }, "Upload.commit", "tid token q t",
         nullptr},
        {[&] { return m.ReqAddFile(u"tk1", u"\\a\\f.txt", 0); }, "Sync.addFile", "tk token q t", nullptr},
        {[&] {
             // The paths are missing from the expected Cookie keys because they travel in the form
             // field "paths"; the 9 is what goes out as client_context.
             return m.ReqSharePreCreate({u"/a", u"/b c"}, 9);
         },
         "Share.preShare", "client_context token q t", "[req] Share PreCreate 2 items"},
        {[&] { return m.ReqShareCreate(u"o1", 2, 9); }, "Share.createShare",
         "pay_type order_id client_context token q t", "[req] Share Create type:2, order_id:o1"},
        {[&] { return m.ReqShareCancel(u"su"); }, "Link.cancelShareLink", "shorturl q t token q t",
         "[req] Share cancel su"},
        {[&] { return m.ReqSharePassword(u"su", true); }, "Share.setPassword", "shorturl is_pwd token q t",
         "[req] Share password(1) su"},
        {[&] {
             // The blanks around the note and the unsorted recipients are deliberate: the checks
             // below expect "hi" and "a@x|b@x", so the request has to trim the one and sort the
             // other.
             return m.ReqSendLink(u"su", u"  hi ", {u"b@x", u"a@x"});
         },
         "Link.sendSmsOremail", "shorturl q t notes token q t", "[req] Send Link url=su  2 items"},
        {[&] { return m.ReqSendLink(u"su", u"   ", {u"a@x"}); }, "Link.sendSmsOremail",
         "shorturl q t token q t", nullptr},
        {[&] { return m.ReqUserEnterpriseList(true, true); }, "Enterprise.getListByUser",
         "notify_ui cache_status token q t", "[req] GetUserEnterpriseList 1"},
        {[&] { return m.ReqJumpUrl(u"home"); }, "User.getJumpUrl", "dest_addr token q t", nullptr},
        {[&] { return m.ReqJumpUrlForPath(u"home", u"/a/b"); }, "User.getJumpUrl", "dest_addr path token q t",
         nullptr},
        {[&] { return m.ReqNoticeList(); }, "Notice.getNoticeList", "token q t", "[req] GetNoticeInfo"},
        {[&] { return m.ReqCheckIsOverdue(); }, "Activity.checkIsOverdue", "token q t", nullptr},
        {[&] { return m.ReqShareSetExpire(u"su", 7); }, "Share.setExpire",
         "expire_day_count shorturl token q t", nullptr},
        {[&] { return m.ReqHttpsTest(); }, "User.getConfig", "q t", "[req] HttpsTest"},
    };
    for (const auto& c : cases) {
        const uint32_t before = m.CurrentSequence();
        const uint32_t seq = c.send();
        // A request that goes out takes exactly one number and returns it. This stops the test on
        // failure, since LastTask would otherwise still be the previous row's task.
        ASSERT_EQ(seq, before + 1) << c.method;
        const RecordedTask task = http_.LastTask();
        // The '&' after the name keeps it from matching a longer method name that begins the same
        // way.
        EXPECT_NE(task.url.find(std::string("method=") + c.method + "&"), std::string::npos) << task.url;
        EXPECT_EQ(Keys(task), c.keys) << c.method;
        if (c.log) {
            EXPECT_NE(LogText().find(c.log), std::string::npos) << c.log;
        }
    }

    // Values of a few: service paths, fixed listing page, the flags.
    const auto tasks = http_.Tasks();
    // Gives the nth task of a method, counted from 0 in sending order. The && lets nth drop on
    // matching tasks alone, so find("Incr.getIncrGlobal", 1) passes over the first match and
    // returns the second.
    auto find = [&](const char* method, int nth = 0) {
        for (const auto& t : tasks)
            if (t.url.find(std::string("method=") + method + "&") != std::string::npos && nth-- == 0)
                return t;
        return RecordedTask{};
    };
    const RecordedTask dirList = find("File.getNodeList");
    // The first listing sent was ReqGetDirList for "\a": the backslash becomes a slash, a closing
    // slash is added for the folder, and "/a/" is then encoded.
    EXPECT_EQ(Value(dirList, "path"), "%2Fa%2F");
    EXPECT_EQ(Value(dirList, "start"), "0");
    EXPECT_EQ(Value(dirList, "count"), "1000000");
    EXPECT_EQ(Value(dirList, "thumb"), "0");
    // Delete and rename were called with true as their last argument and get a closing slash:
    // "A\B" becomes "A/B/" and "C" becomes "C/". Move was called with false, so its source stays
    // "A/x.txt", while "D\" keeps the one it came with.
    EXPECT_EQ(Value(find("File.recycle"), "fname"), "A%2FB%2F");
    EXPECT_EQ(Value(find("File.rename"), "new_name"), "C%2F");
    EXPECT_EQ(Value(find("File.move"), "src_name"), "A%2Fx.txt");
    EXPECT_EQ(Value(find("File.move"), "new_name"), "D%2F");
    EXPECT_EQ(Value(find("Sync.getDownloadInfo"), "fpath"), "%2Fa%2Ff.txt");
    // Two requests use User.login; the first one sent is ReqLogin, the one that carries sv.
    EXPECT_EQ(Value(find("User.login"), "sv"), "1");
    EXPECT_EQ(Value(find("Incr.getIncrGlobal"), "from_comet"), "1");
    EXPECT_EQ(Value(find("Incr.getIncrGlobal", 1), "from_comet"), "0");
    EXPECT_EQ(Value(find("Link.sendSmsOremail"), "notes"), "hi");
    EXPECT_EQ(find("Link.sendSmsOremail").Field("sendlist"), "a@x|b@x");
    // The list is joined with '|' first and encoded as a whole, so the separator is encoded too.
    // The sendlist and fname fields are compared as plain text instead.
    EXPECT_EQ(find("Share.preShare").Field("paths"), Util::UrlEncode(u"/a|/b c"));
    EXPECT_EQ(find("Sync.addFile").Field("fname"), "/a/f.txt");
    const RecordedTask upload = find("Sync.getAddr");
    EXPECT_EQ(Value(upload, "fsize"), "5000000000");
    EXPECT_EQ(Value(upload, "fname"), "%2Fdocs%2Fa.txt");
    EXPECT_EQ(Value(upload, "fsum").size(), 32u);
    // Mode -1 goes to the transfer server (or its address list), never to the API host.
    EXPECT_EQ(find("Upload.commit").url.rfind("http://127.0.0.1:1/intf.php?", 0), 0u)
        << find("Upload.commit").url;
    // This request was given both a server (port 1) and an address list (port 2); the list wins.
    EXPECT_EQ(find("Download.getMetaInfo").url.rfind("http://127.0.0.1:2/intf.php?", 0), 0u);
}

// Sends the same file three times and changes one input at a time against the first request: the
// size, then the account id. Each change has to give another fsum.
TEST_F(CmdRequestsTest, UploadSumCoversSizeAndAccount) {
    CmdMgr::UploadAddrArgs up;
    up.path = u"\\a.txt";
    up.hash = u"H";
    up.size = 1;
    ASSERT_NE(GetCmdMgr().ReqUploadAddr(up), 0u);
    const std::string first = Value(http_.LastTask(), "fsum");
    up.size = 2;
    ASSERT_NE(GetCmdMgr().ReqUploadAddr(up), 0u);
    const std::string other = Value(http_.LastTask(), "fsum");
    GetCmdMgr().SetEngineIds("z2", "e1");
    // Back to the first size, so that the account id is the one input changed from the first
    // request.
    up.size = 1;
    ASSERT_NE(GetCmdMgr().ReqUploadAddr(up), 0u);
    EXPECT_NE(first, other);
    EXPECT_NE(first, Value(http_.LastTask(), "fsum"));
}

TEST_F(CmdRequestsTest, HttpsTestRunsOnceOverHttpsAndRestoresTheSetting) {
    // With the setting off, the https addresses checked below can come from the test request alone
    // and not from the normal choice of scheme.
    GetSyncConfig().ssl.store(0);
    const uint32_t seq = GetCmdMgr().ReqHttpsTest();
    ASSERT_NE(seq, 0u);
    EXPECT_EQ(http_.LastTask().url.rfind("https://", 0), 0u) << http_.LastTask().url;
    for (const std::string& url : http_.LastTask().Urls()) EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
    // No reply has been delivered yet, so 3 is the state right after sending, and it is what makes
    // the second call below return 0.
    EXPECT_EQ(GetSyncConfig().httpsTestState.load(), 3);
    EXPECT_EQ(GetSyncConfig().tuning.sslTest, 0) << "the ssl_test setting is not the test's state";
    EXPECT_EQ(GetSyncConfig().ssl.load(), 0);
    // While it runs (or once it ran) nothing more is sent.
    const size_t sent = http_.StartedCount();
    EXPECT_EQ(GetCmdMgr().ReqHttpsTest(), 0u);
    EXPECT_EQ(http_.StartedCount(), sent);
}

TEST_F(CmdRequestsTest, NothingSentGivesZero) {
    // Task creation fails before a number is taken, so both requests return 0 and the sequence
    // counter stays where it was.
    http_.SetCreateTaskFails(true);
    const uint32_t before = GetCmdMgr().CurrentSequence();
    EXPECT_EQ(GetCmdMgr().ReqLogin(), 0u);
    EXPECT_EQ(GetCmdMgr().ReqGetDirList(u"\\a"), 0u);
    EXPECT_EQ(GetCmdMgr().CurrentSequence(), before);
    http_.SetCreateTaskFails(false);
}

TEST_F(CmdRequestsTest, CredentialStaysOutOfTheLog) {
    // Both categories are switched on so that request and response lines may be written; the
    // absence of the cookie would otherwise prove little.
    EngineLog().SetEnabledCategories({LOG_REQUEST, LOG_RESPONSE});
    ASSERT_NE(GetCmdMgr().ReqGetConfig(), 0u);
    ASSERT_NE(GetCmdMgr().ReqLogin(), 0u);
    const std::string cookie = http_.LastTask().Header("Cookie");
    // An empty string is found at position 0 of any text, so an empty cookie would fail the last
    // check for the wrong reason.
    ASSERT_FALSE(cookie.empty());
    EXPECT_EQ(LogText().find(cookie), std::string::npos);
}

// Takes the next message of this thread's queue that carries a command context.
std::unique_ptr<CmdContext> TakeReply() {
    // The messages carry raw pointers in lParam and whoever removes them from the queue owns them:
    // error reports are deleted here, and the context passes to the caller. PeekMessageW does not
    // wait, so the reply must be queued before the call; otherwise the result is null. Later
    // replies stay queued for the next call.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == kMsgEngineError) delete reinterpret_cast<EngineErrorReport*>(msg.lParam);
        if (msg.message == kMsgCommandReply)
            return std::unique_ptr<CmdContext>(reinterpret_cast<CmdContext*>(msg.lParam));
    }
    return nullptr;
}

TEST_F(CmdRequestsTest, ResendKeepsSequenceBodyAndParameters) {
    MSG msg;
    // Peeking makes Windows create this thread's message queue, without which messages posted to
    // the thread id would be lost.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    GetCmdMgr().SetEngineThreadId(GetCurrentThreadId());
    // A reply cut short asks for the command again.
    http_.QueueReplyFor("method=Share.preShare",
                        FakeReply::Ok("<?xml version=\"1.0\"?><response><errno>0</errno><sha"));
    const uint32_t seq = GetCmdMgr().ReqSharePreCreate({u"/a", u"/b"}, 5);
    ASSERT_NE(seq, 0u);
    const RecordedTask first = http_.LastTask();
    http_.DeliverPending();
    std::unique_ptr<CmdContext> ctx = TakeReply();
    ASSERT_TRUE(ctx);
    // The errno inside the reply is 0, but the XML breaks off in the middle of a tag, so the check
    // reports the resend code instead of success.
    GetCmdMgr().CheckReply(*ctx);
    EXPECT_EQ(ctx->serverErrno, kErrnoResendReply);

    const uint32_t counter = GetCmdMgr().CurrentSequence();
    ASSERT_TRUE(GetCmdMgr().Resend(*ctx));
    EXPECT_EQ(GetCmdMgr().CurrentSequence(), counter);  // no new number taken
    const RecordedTask again = http_.LastTask();
    // The resend runs as a new task of its own, while its form field, kind and Cookie keys have to
    // equal those of the first.
    EXPECT_NE(again.id, first.id);
    EXPECT_EQ(again.Field("paths"), first.Field("paths"));
    EXPECT_EQ(again.kind, first.kind);
    EXPECT_EQ(Keys(again), Keys(first));  // the executor's keys are not doubled
    EXPECT_EQ(Value(again, "client_context"), "5");

    http_.QueueReplyFor("method=Share.preShare",
                        FakeReply::Ok("<?xml version=\"1.0\"?><response><errno>0</errno></response>"));
    http_.DeliverPending();
    std::unique_ptr<CmdContext> second = TakeReply();
    ASSERT_TRUE(second);
    // The second reply carries the first request's number, so a caller waiting for that number
    // still recognizes it.
    EXPECT_EQ(second->sequence, seq);

    // The library may forbid it.
    HttpTaskResult r = second->Result();
    r.noResend = 1;
    second->StoreResult(r);
    const size_t started = http_.StartedCount();
    EXPECT_FALSE(GetCmdMgr().Resend(*second));
    EXPECT_EQ(http_.StartedCount(), started);
}

// Sends two requests, one whose reply holds a phone number and one whose reply is harmless. The
// version text must reach the log, which shows that response logging was working when the phone
// number was left out.
TEST_F(CmdRequestsTest, ContactDataStaysOutOfTheResponseLog) {
    EngineLog().SetEnabledCategories({LOG_REQUEST, LOG_RESPONSE});
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    GetCmdMgr().SetEngineThreadId(GetCurrentThreadId());
    http_.QueueReplyFor(
        "method=User.getUserDetail",
        FakeReply::Ok(
            "<?xml version=\"1.0\"?><response><errno>0</errno><phone>13900001111</phone></response>"));
    http_.QueueReplyFor(
        "method=User.getVersion",
        FakeReply::Ok("<?xml version=\"1.0\"?><response><errno>0</errno><version>77</version></response>"));
    ASSERT_NE(GetCmdMgr().ReqUserDetail(false), 0u);
    ASSERT_NE(GetCmdMgr().ReqGetVersion(0), 0u);
    http_.DeliverPending();
    // Both replies are taken and checked before the log is read, and their order does not matter.
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<CmdContext> ctx = TakeReply();
        ASSERT_TRUE(ctx);
        GetCmdMgr().CheckReply(*ctx);
    }
    const std::string log = LogText();
    EXPECT_EQ(log.find("13900001111"), std::string::npos);
    EXPECT_NE(log.find("<version>77"), std::string::npos) << log;
}

}  // namespace
