// Fuzzes the reply parser with broken bodies: the first byte picks the command (XML and JSON
// commands alike), the rest is the reply body. A reply may be refused; it may never crash,
// read out of bounds or leak.
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/cmd/command_ids.h"
#include "protocol/reply/reply_parser.h"

namespace {

// Every command the parser reads a record for, in both formats, and one it does not know.
constexpr int32_t kCommands[] = {kCmdAddFile,
                                 kCmdCheckOverdue,
                                 kCmdCreateDir,
                                 kCmdCreateShare,
                                 kCmdDownloadInfo,
                                 kCmdDownloadMeta,
                                 kCmdEnterpriseList,
                                 kCmdGetBgsp,
                                 kCmdGetConfig,
                                 kCmdGetDirList,
                                 kCmdGetGlobalNodes,
                                 kCmdGetIncrGlobal,
                                 kCmdGetJumpUrl,
                                 kCmdGetNodeList,
                                 kCmdGetPermission,
                                 kCmdGetVersion,
                                 kCmdLogin,
                                 kCmdMemberConfirm,
                                 kCmdNoticeList,
                                 kCmdPreShare,
                                 kCmdSendShareLink,
                                 kCmdSetPermission,
                                 kCmdSetShareExpire,
                                 kCmdSetSharePassword,
                                 kCmdUnconfirmedEnterprises,
                                 kCmdUploadAddr,
                                 kCmdUploadCommit,
                                 kCmdUploadFile,
                                 kCmdUploadRequest,
                                 kCmdUserDetail,
                                 kCmdUserSpace,
                                 9999};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    ReplyInput in;
    in.command = kCommands[data[0] % std::size(kCommands)];
    // Bodies reach the parser as the network library keeps them: with a zero byte after them.
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    in.body = body.data();
    in.length = body.size();
    EnterpriseList enterprises;
    in.enterprises = &enterprises;
    in.onPopupWindow = [](const WString&) {};
    ReplyOutcome out = ParseReply(in);
    (void)out;
    return 0;
}
