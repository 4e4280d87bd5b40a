/*
 * Decides what happens to a command reply before its own handler runs. The command predicates,
 * ProtectServerStep and ServerErrnoPolicy keep no state: they turn the command, error and retry
 * numbers into a decision and leave acting on it to the caller. ProtectServerStep builds on the
 * transfer test, and its two waiting steps are the case for ProtectServerGate, the one part that
 * keeps a count between calls and can block its thread.
 */
#include "protocol/cmd/cmd_policy.h"

#include "foundation/log/log_file.h"
#include "platform/time/time.h"
#include "protocol/cmd/cmd_error.h"
#include "protocol/cmd/command_ids.h"
#include "protocol/cmd/error_kinds.h"

bool ReplyGoesOnWhenStopped(int32_t command) {
    switch (command) {
        case kCmdGetNodeList:
        case kCmdGetDirList:
        case kCmdPreShare:
        case kCmdCreateShare:
        case kCmdSetSharePassword:
        case kCmdSendShareLink:
        case kCmdEnterpriseList:
        case kCmdGetJumpUrl:
        case kCmdNoticeList:
            return true;
        default:
            return false;
    }
}

bool IsTransferReplyCommand(int32_t command) {
    return (command >= kCmdDownloadInfo && command <= kCmdDownloadBlock) ||
           (command >= kCmdUploadAddr && command <= kCmdUploadFile);
}

// Ownership is tested before retry, so an unowned transfer reply is dropped even when retry is not
// 0. An owned one outside the four runner commands, such as download info, falls through to the
// retry test.
ProtectStep ProtectServerStep(int32_t command, int32_t retry, bool ownedByTransferTask) {
    if (IsTransferReplyCommand(command)) {
        if (!ownedByTransferTask) return ProtectStep::kDrop;
        if (command == kCmdDownloadBlock || command == kCmdUploadRequest || command == kCmdUploadBlock ||
            command == kCmdUploadFile)
            return ProtectStep::kWaitThenHandler;
    }
    return retry != 0 ? ProtectStep::kWaitThenResend : ProtectStep::kHandler;
}

ServerErrnoAction ServerErrnoPolicy(int32_t command, int32_t errorClass, int32_t serverErrno) {
    ServerErrnoAction a;
    if (errorClass != CmdErrorLogic) return a;
    auto report = [&a](int32_t kind, int32_t code, bool message) {
        a.step = ServerErrnoAction::kReport;
        a.kind = kind;
        a.code = code;
        a.withMessage = message;
    };
    switch (serverErrno) {
        case 1007:
            report(kErrorKindClientTooOld, 0, false);
            break;
        case 2006:
            // For these two commands the reply stays with the handler: answering a refused login
            // with another login could repeat without end.
            if (command != kCmdGetConfig && command != kCmdLogin) a.step = ServerErrnoAction::kRelogin;
            break;
        case 2008:
            report(kErrorKindLoginInvalid, 0, false);
            break;
        case 2901:
            report(kErrorKindAccountNotice, 0, true);
            break;
        case 3109:
            report(CmdErrorLogic, 3109, false);
            break;
        case 3999:
        case 32050:
            report(kErrorKindServiceStop, serverErrno, true);
            break;
        case 8908:
        case 32052:
            report(kErrorKindSpaceClosed, serverErrno, true);
            break;
        case 9999:
            report(kErrorKindFilesRefused, 0, true);
            a.withPathInfo = true;
            break;
        case kErrnoFileTooBigToo:
            report(kErrorKindFileTooBig, serverErrno, true);
            a.withPathInfo = true;
            break;
        default:
            break;
    }
    return a;
}

int ProtectServerGate::Wait(const std::function<bool()>& stopSet) {
    // Calls one to five return 0 at once; the sixth reaches the wait.
    if (++count_ < kEvery) return 0;
    EngineLog().Log(LOG_ALWAYS, u"[resp] ProtectServer wait %d s\r\n", kWaitSeconds);
    int waited = 0;
    for (; waited < kWaitSeconds; ++waited) {
        // An empty stopSet ends the wait before its first second, as a stop already set does.
        if (!stopSet || stopSet()) break;
        Sleep(1000);
    }
    count_ = 0;
    return waited;
}
