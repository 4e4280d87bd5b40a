// Completion policy: the error class of a finished request by (result kind, HTTP status,
// network error, body), the server errnos that concern the whole client, the replies that
// go on while stopped, and the server-protection wait on the test clock.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>
#include <thread>

#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "tests/support/scratch.h"
#include "platform/time/time.h"
#include "protocol/cmd/cmd_context.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/cmd/cmd_policy.h"
#include "protocol/cmd/command_ids.h"
#include "tests/support/replies.h"

namespace {

constexpr const char* kOkXml = "<?xml version=\"1.0\"?><response><errno>0</errno></response>";
constexpr const char* kErrXml =
    "<?xml version=\"1.0\"?><response><errno>2008</errno><errmsg>pw</errmsg></response>";
// Breaks off inside a tag, after a readable errno 0. The table expects kErrnoResendReply for it,
// unlike plain garbage, which gives kErrnoBadReply.
constexpr const char* kCutXml = "<?xml version=\"1.0\"?><response><errno>0</errno><ver";

// Puts a finished request into a context, lets CheckReply classify it and compares the class and
// the errno. The rows show that the outcome depends on the command, the result kind, the status,
// the network error and the body together: status 503 without a body is CmdErrorServer for kind 1
// at attempt 1, but CmdErrorServerProtocol for a failed result at attempt 3.
TEST(CmdPolicyTest, ErrorClassOfAFinishedRequest) {
    ScratchFolder scratch;
    GetSyncConfig().LoadSyncIni("tvr_box");
    const struct {
        int32_t command;
        int kind, status, netError, attempt;
        const char* body;
        // The expected errno comes from whatever decided the class: 2008 from the body, 12029 from
        // the network error, 503 from the HTTP status. A completed answer with an empty body has
        // none of these and gives 0.
        int32_t errorClass, errNo;
    } cases[] = {
        {kCmdGetVersion, kHttpResultCompleted, 200, 0, 1, kOkXml, CmdErrorOk, 0},
        {kCmdGetVersion, kHttpResultCompleted, 200, 0, 1, kErrXml, CmdErrorLogic, 2008},
        {kCmdGetVersion, kHttpResultCompleted, 500, 0, 1, kOkXml, CmdErrorOk,
         0},  // a body is parsed whatever the status
        {kCmdGetVersion, kHttpResultCompleted, 200, 0, 1, kCutXml, CmdErrorServerProtocol, kErrnoResendReply},
        {kCmdGetVersion, kHttpResultCompleted, 200, 0, 1, "garbage", CmdErrorServerProtocol, kErrnoBadReply},
        {kCmdGetVersion, kHttpResultCompleted, 200, 0, 1, "", CmdErrorServerProtocol, 0},
        {kCmdGetVersion, kHttpResultFailed, 0, 12029, 3, "", CmdErrorNetwork, 12029},
        {kCmdGetVersion, 1, 0, 12002, 1, "", CmdErrorNetwork, 12002},
        {kCmdGetVersion, 1, 503, 0, 1, "", CmdErrorServer, 503},
        {kCmdGetVersion, kHttpResultFailed, 503, 0, 3, "", CmdErrorServerProtocol, 503},
        {kCmdDownloadBlock, kHttpResultFailed, 500, 0, 6, "", CmdErrorLogic, 500},
        // Raw bodies: only a 200 answer is data; an error page classifies like any other.
        {kCmdDownloadBlock, kHttpResultCompleted, 200, 0, 1, "\x01\x02 bytes", CmdErrorOk, 0},
        {kCmdDownloadBlock, kHttpResultCompleted, 404, 0, 1, "<html>not found</html>", CmdErrorServer, 404},
        {kCmdSpeedTest, kHttpResultFailed, 500, 0, 2, "<html>oops</html>", CmdErrorServerProtocol, 500},
    };
    for (const auto& c : cases) {
        // A fresh context for each row, so that no class or errno carries over from the row
        // before.
        CmdContext ctx;
        ctx.command = c.command;
        StoreTestResult(ctx, {.kind = c.kind,
                              .httpStatus = c.status,
                              .netError = c.netError,
                              .attempt = c.attempt,
                              .body = c.body,
                              .url = "https://h/intf.php?method=x&"});
        GetCmdMgr().CheckReply(ctx);
        EXPECT_EQ(ctx.errorClass, c.errorClass) << c.command << " " << c.status << " " << c.body;
        EXPECT_EQ(ctx.serverErrno, c.errNo) << c.command << " " << c.status << " " << c.body;
    }
}

// A user detail with a pop-up text: the user sees it (notification 121, 520 bytes, at most
// 259 characters) as the reply is read.
TEST(CmdPolicyTest, PopupTextOfAUserDetailReachesTheUser) {
    ScratchFolder scratch;
    GetSyncConfig().LoadSyncIni("tvr_box");
    // Static, because the callback is a lambda without captures and can reach only variables of
    // static storage. Clearing it keeps a repeated run of the test from seeing old entries.
    static std::vector<std::pair<int, std::u16string>> seen;
    seen.clear();
    GetSyncConfig().SetNotifyCallback(
        [](void*, int code, int size, void* data) {
            // 520 bytes hold 260 UTF-16 units, which is 259 characters and the terminator, so the
            // data can be read as a terminated text.
            if (code == 121 && size == 520)
                seen.emplace_back(code, std::u16string(static_cast<const char16_t*>(data)));
            return 1;
        },
        nullptr);
    // A text outside ASCII, one longer than the limit, and an empty one. The 300 characters must
    // arrive cut to 259, and the empty text must cause no notification.
    for (const std::string& text : {std::string("维护通知"), std::string(300, 'x'), std::string()}) {
        const std::string body =
            "<?xml version=\"1.0\"?><response><errno>0</errno><eid>acme</eid>"
            "<public_popup_window>" +
            text + "</public_popup_window></response>";
        CmdContext ctx;
        ctx.command = kCmdUserDetail;
        StoreTestResult(ctx, {.attempt = 1, .body = body, .url = "https://h/intf.php?method=x&"});
        GetCmdMgr().CheckReply(ctx);
        EXPECT_EQ(ctx.errorClass, CmdErrorOk);
    }
    // The callback is a shared setting and is taken out before the ASSERT below, which would leave
    // the test early if it failed.
    GetSyncConfig().SetNotifyCallback(nullptr, nullptr);
    ASSERT_EQ(seen.size(), 2u);  // nothing for an empty text
    EXPECT_EQ(seen[0].second, u"维护通知");
    EXPECT_EQ(seen[1].second, std::u16string(259, u'x'));
}

TEST(CmdPolicyTest, ServerErrnosOfTheWholeClient) {
    using A = ServerErrnoAction;
    // Three inputs on the left, then the expected step and the details of the report. The command
    // matters as well as the errno: 2006 asks for a new login on kCmdGetNodeList, but goes to the
    // handler for kCmdLogin and kCmdGetConfig. The code repeats the errno for some kinds and is 0
    // for others: 3109 gives kind 10 with code 3109, while 9999 gives kind 15 with code 0.
    const struct {
        int32_t command, errorClass, errNo;
        A::Step step;
        int32_t kind, code;
        bool message, path;
    } cases[] = {
        {kCmdGetNodeList, CmdErrorLogic, 1007, A::kReport, 13, 0, false, false},
        {kCmdGetNodeList, CmdErrorLogic, 2006, A::kRelogin, 0, 0, false, false},
        {kCmdLogin, CmdErrorLogic, 2006, A::kHandler, 0, 0, false, false},
        {kCmdGetConfig, CmdErrorLogic, 2006, A::kHandler, 0, 0, false, false},
        {kCmdLogin, CmdErrorLogic, 2008, A::kReport, 16, 0, false, false},
        {kCmdGetVersion, CmdErrorLogic, 2901, A::kReport, 46, 0, true, false},
        {kCmdRename, CmdErrorLogic, 3109, A::kReport, 10, 3109, false, false},
        {kCmdRename, CmdErrorLogic, 3999, A::kReport, 45, 3999, true, false},
        {kCmdRename, CmdErrorLogic, 32050, A::kReport, 45, 32050, true, false},
        {kCmdRename, CmdErrorLogic, 8908, A::kReport, 44, 8908, true, false},
        {kCmdRename, CmdErrorLogic, 32052, A::kReport, 44, 32052, true, false},
        {kCmdRecycle, CmdErrorLogic, 9999, A::kReport, 15, 0, true, true},
        {kCmdRecycle, CmdErrorLogic, 42011, A::kReport, 17, 42011, true, true},
        {kCmdRecycle, CmdErrorLogic, 3001, A::kHandler, 0, 0, false, false},
        // Only class 10 carries a server errno of this kind.
        {kCmdGetNodeList, CmdErrorServer, 2006, A::kHandler, 0, 0, false, false},
        {kCmdGetNodeList, CmdErrorServerProtocol, 2008, A::kHandler, 0, 0, false, false},
    };
    for (const auto& c : cases) {
        // The policy works from these three values alone, so no context or stored reply is needed
        // here.
        const A a = ServerErrnoPolicy(c.command, c.errorClass, c.errNo);
        EXPECT_EQ(a.step, c.step) << c.errNo;
        EXPECT_EQ(a.kind, c.kind) << c.errNo;
        EXPECT_EQ(a.code, c.code) << c.errNo;
        EXPECT_EQ(a.withMessage, c.message) << c.errNo;
        EXPECT_EQ(a.withPathInfo, c.path) << c.errNo;
    }
}

TEST(CmdPolicyTest, ServerProtectionReplies) {
    // The outcome depends on the command, its retry value and whether a task still owns the reply.
    // For kCmdUploadBlock an owned reply waits and then goes to its handler, while one without an
    // owner is dropped. Among the commands that are not transfers, retry 0 skips the wait, while
    // -1 and 26 lead to a resend.
    const struct {
        int32_t command, retry;
        bool owned;
        ProtectStep step;
    } cases[] = {
        {kCmdGetNodeList, -1, false, ProtectStep::kWaitThenResend},
        {kCmdPreShare, -1, false, ProtectStep::kWaitThenResend},
        {kCmdGetDirList, 0, false, ProtectStep::kHandler},  // retry 0: the handler sees the error
        {kCmdGetConfig, 26, false, ProtectStep::kWaitThenResend},
        // Transfer replies reach their task; only orphans are dropped.
        {kCmdDownloadInfo, -1, true, ProtectStep::kWaitThenResend},
        {kCmdDownloadMeta, -1, true, ProtectStep::kWaitThenResend},
        {kCmdUploadAddr, -1, true, ProtectStep::kWaitThenResend},
        {kCmdUploadCommit, -1, true, ProtectStep::kWaitThenResend},
        {kCmdAddFile, -1, true, ProtectStep::kWaitThenResend},
        {kCmdDownloadBlock, -1, true, ProtectStep::kWaitThenHandler},
        {kCmdUploadRequest, -1, true, ProtectStep::kWaitThenHandler},
        {kCmdUploadBlock, 1, true, ProtectStep::kWaitThenHandler},
        {kCmdUploadFile, -1, true, ProtectStep::kWaitThenHandler},
        {kCmdDownloadInfo, -1, false, ProtectStep::kDrop},
        {kCmdUploadBlock, -1, false, ProtectStep::kDrop},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProtectServerStep(c.command, c.retry, c.owned), c.step) << c.command << " " << c.owned;
}

TEST(CmdPolicyTest, RepliesWhileStoppedAndTransferReplies) {
    for (int32_t id : {11, 13, 80, 90, 93, 94, 100, 132, 133}) EXPECT_TRUE(ReplyGoesOnWhenStopped(id)) << id;
    // Id 30 is in this list and also among the transfer replies below: the two groups are separate
    // questions, and a transfer reply does not go on while stopped merely because it is one.
    for (int32_t id : {1, 2, 4, 22, 30, 91, 365}) EXPECT_FALSE(ReplyGoesOnWhenStopped(id)) << id;
    // The transfer ids form two ranges, 30 to 32 and 40 to 45. The neighbours 29, 33, 39 and 46 in
    // the next loop pin down the edges.
    for (int32_t id : {30, 31, 32, 40, 41, 42, 43, 44, 45}) EXPECT_TRUE(IsTransferReplyCommand(id)) << id;
    for (int32_t id : {29, 33, 39, 46, 2}) EXPECT_FALSE(IsTransferReplyCommand(id)) << id;
}

TEST(CmdPolicyTest, EverySixthProtectionReplyWaits) {
    ScratchFolder scratch;
    // Time in this test is the manual clock, so a wait of a minute takes only a moment of real
    // time.
    ManualClock clock(1000);
    SetClockForTesting(&clock);
    ProtectServerGate gate;
    int asked = 0;
    // Counts how often the gate asks whether to stop, which shows how many steps it took.
    auto neverStop = [&] {
        ++asked;
        return false;
    };
    // The first five replies pass without a wait and without asking for a stop; they only raise
    // the count.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(gate.Wait(neverStop), 0);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(gate.Count(), 5);

    // The sixth waits 60 one-second steps of the test clock.
    std::atomic<bool> done{false};
    // Wait blocks the calling thread until the test clock moves on, so a second thread has to push
    // it, by 1000 ms of test time for about each real millisecond.
    std::thread mover([&] {
        while (!done.load()) {
            clock.Advance(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const ULONGLONG start = GetTickCount64();
    // The result is the number of one-second steps waited, and the stop question was asked once
    // for each of them.
    EXPECT_EQ(gate.Wait(neverStop), 60);
    done = true;
    // Joined before the later checks, because from here on the clock must stand still for the
    // comparison of ticks further down.
    mover.join();
    EXPECT_EQ(asked, 60);
    // At least, not exactly, 60000: the mover may push the clock further before it sees done.
    EXPECT_GE(GetTickCount64() - start, 60000u);
    EXPECT_EQ(gate.Count(), 0);

    // A stop request ends the wait at once; the count starts again either way.
    for (int i = 0; i < 5; ++i) gate.Wait(neverStop);
    const ULONGLONG before = GetTickCount64();
    // The stop question comes before the first step, so a yes gives 0 steps.
    EXPECT_EQ(gate.Wait([] { return true; }), 0);
    // The mover has ended, so an unchanged tick count shows that no time was waited.
    EXPECT_EQ(GetTickCount64(), before);
    EXPECT_EQ(gate.Count(), 0);
    // No stop event at all counts as a stop request.
    for (int i = 0; i < 5; ++i) gate.Wait(nullptr);
    // The sixth call again, since the count went back to 0 after the stopped wait.
    EXPECT_EQ(gate.Wait(nullptr), 0);
    // The clock is a local object, so it has to be uninstalled before it goes out of scope.
    SetClockForTesting(nullptr);
}

}  // namespace
