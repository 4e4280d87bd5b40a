/*
 * Sends the requests of transfer tasks and settles their replies, moving a failed plain HTTP
 * request to HTTPS. A runner's start method stores the parameters, Send shapes them for the
 * current scheme, and TransferExecute turns them into an HTTP task. When the reply comes,
 * HandleReply either resends under the same sequence number or passes it through OnReply to the
 * transfer task's callback. Over plain HTTP, block data travels encrypted with one key shared by
 * the runners, so SetTransferKey has to run before such requests go out.
 */
#include "protocol/transfer/transfer_exec.h"

#include <vector>

#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "foundation/util/util.h"
#include "platform/text/text.h"
#include "protocol/cmd/cmd_context.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/cmd/command_ids.h"
#include "protocol/sign/request_builder.h"

namespace {

// Guards g_key; SetTransferKey and GetTransferKey hold it just long enough to copy the key.
std::mutex g_keyLock;
TransferKey g_key;

// Splits at commas and keeps empty fields: "a,,b" gives "a", "" and "b". An empty list gives no
// entries rather than one empty entry. TransferExecute relies on the kept gaps, since it stops at
// the first empty address.
std::vector<WString> SplitList(const WString& list) {
    std::vector<WString> out;
    if (list.empty()) return out;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(u',', start);
        out.push_back(list.substr(start, comma == WString::npos ? WString::npos : comma - start));
        if (comma == WString::npos) break;
        start = comma + 1;
    }
    return out;
}

// The signed query keys: JSON replies for the block list and the compare, "open_app_id"
// after "pid" when the parameters carry one.
CSignRequest TransferQuery(int32_t command, const CSignRequest& params) {
    const ApiIdentity identity = GetCmdMgr().CurrentIdentity();
    const CSignRequest query = BuildApiQuery(command, identity, MakeRtick(), GetSyncConfig().SignKey());
    const WString appId = params.GetParam(u"open_app_id");
    const bool json = command == kCmdDownloadMeta || command == kCmdUploadRequest;
    CSignRequest ordered;
    // Starts true when there is no id, which turns off both insertions below. Otherwise the id
    // goes in just before client_ip, or at the end when the query has no client_ip; the other
    // pairs keep their order.
    bool appIdAdded = appId.empty();
    for (const auto& [key, value] : query.Pairs()) {
        if (key == u"client_ip" && !appIdAdded) {
            ordered.AddW(u"open_app_id", appId);
            appIdAdded = true;
        }
        ordered.AddW(key, key == u"ofmt" && json ? WString(u"json") : value);
    }
    if (!appIdAdded) ordered.AddW(u"open_app_id", appId);
    return ordered;
}

}  // namespace

void SetTransferKey(const TransferKey& key) {
    std::lock_guard<std::mutex> hold(g_keyLock);
    g_key = key;
}

TransferKey GetTransferKey() {
    // The caller gets its own copy, so a later SetTransferKey does not change a key already
    // captured for a request in flight.
    std::lock_guard<std::mutex> hold(g_keyLock);
    return g_key;
}

// Derives how a block will arrive from the parameters of its request. Pass the parameters as
// actually sent: "encrypt" is added per send, so the runner's stored set lacks it and the block
// would be taken for unencrypted.
DownloadBlockSpec BlockSpecOfRequest(const CSignRequest& params, const WString& hash, uint32_t size,
                                     const WString& storageTag) {
    DownloadBlockSpec spec;
    spec.hash = hash;
    spec.size = size;
    spec.dt = storageTag;
    spec.encrypted = params.GetParam(u"encrypt") == u"2";
    spec.compressed = params.GetParam(u"compress") == u"1";
    return spec;
}

// ---- CHttpsAutoRetry ----

int CHttpsAutoRetry::HandleReply(CmdContext* context) {
    // Returns 0 for a null context as well as for a resend; in both cases no reply has reached the
    // task.
    if (!context) return 0;
    const HttpTaskResult& result = context->Result();
    // A block reply is taken as data whenever it has a body; an error page of another
    // status is a server failure, never block bytes.
    if (context->errorClass == CmdErrorOk && result.httpStatus != 200) {
        context->errorClass = result.kind == kHttpResultFailed ? CmdErrorServerProtocol : CmdErrorServer;
        context->serverErrno = result.httpStatus;
    }
    if (result.httpStatus == 200 && context->errorClass == CmdErrorOk) {
        Reset();
        OnReply(context);
        return 1;
    }
    // Transport and server failures qualify for a resend whatever the body holds. For example, a
    // 403 over plain HTTP becomes CmdErrorServer with errno 403 and is sent again over HTTPS; if
    // that fails too, SwitchScheme refuses and the task gets the second reply.
    bool resent = false;
    switch (context->errorClass) {
        case CmdErrorNetwork:
        case CmdErrorServer:
        case CmdErrorServerProtocol:
            resent = SwitchScheme();
            break;
        case CmdErrorServerData: {
            const bool complete =
                result.contentLength >= 0 && static_cast<uint64_t>(result.contentLength) == result.dataLength;
            // Bad data is worth another try only when the body was cut short or its length is
            // unknown. With a content length of 1000 and 600 bytes received the request is resent;
            // with 1000 of 1000, or a length of -1 over HTTPS, the reply goes to the task.
            if (!https_ && !complete) resent = SwitchScheme();
            break;
        }
        default:
            break;
    }
    if (resent) return 0;
    // The callback may end and delete the task, so nothing of the runner is touched after this
    // call.
    OnReply(context);
    return 1;
}

bool CHttpsAutoRetry::SwitchScheme() {
    // A request already on HTTPS has nowhere to move, and the switch is not repeated while
    // switched_ is set. Both flags must be set before Send, which reads them to choose encryption
    // and address. False also covers a resend that could not start, so HandleReply then delivers
    // the original failure.
    if (switched_ || https_) return false;
    switched_ = 1;
    https_ = 1;
    EngineLog().Log(LOG_BLOCK, u"[HttpsRetry] cmd:%d seq:%u resent over https\r\n", command_, sequence_);
    return Send() != 0;
}

// ---- CHttpsDownloadRetry ----

uint32_t CHttpsDownloadRetry::Start(const BlockEntry& block, const WString& storageTag, bool https) {
    https_ = https ? 1 : 0;
    hash_ = block.hash;
    size_ = block.size;
    storageTag_ = storageTag;
    params_.Clear();
    params_.AddW(u"bhash", block.hash);
    params_.AddW(u"dt", storageTag);
    // Kept in params_, unlike "encrypt", because compression applies under either scheme and must
    // survive a resend.
    if (BlockRequestedCompressed(callback_.IsCompressed() != 0, block.size)) params_.AddA("compress", "1");
    return Send();
}

uint32_t CHttpsDownloadRetry::Send() {
    CSignRequest copy = params_;
    // Added to the copy only, so a resend over HTTPS asks for the block unencrypted and the spec
    // below agrees with it.
    if (command_ == kCmdDownloadBlock && !https_) copy.AddA("encrypt", "2");
    if (command_ != kCmdDownloadBlock || hash_.empty())
        return TransferExecute(*this, copy, callback_.GetServerAddr(), std::string(),
                               callback_.GetServerAddrList(), {});
    const DownloadBlockSpec spec = BlockSpecOfRequest(copy, hash_, size_, storageTag_);
    // The block is decrypted, inflated and hash-checked where it arrives.
    auto decode = [spec, key = GetTransferKey()](CmdContext& context) {
        auto record = std::make_unique<DecodedBlockRecord>();
        record->hash = spec.hash;
        record->error = DecodeDownloadBlockView(spec, key, context.Body(), record->buffer, record->bytes);
        context.reply = std::move(record);
    };
    return TransferExecute(*this, copy, callback_.GetServerAddr(), std::string(),
                           callback_.GetServerAddrList(), {}, std::move(decode));
}

void CHttpsDownloadRetry::OnReply(CmdContext* context) {
    if (context->command == kCmdDownloadMeta)
        callback_.OnMetaReply(context);
    else if (context->command == kCmdDownloadBlock)
        callback_.OnBlockReply(context);
}

// ---- CHttpsUploadAutoRetry ----

uint32_t CHttpsUploadAutoRetry::StartCommand(int32_t command, UploadRequestParts parts, bool https) {
    // The parts are kept unencrypted in the runner, so a resend over HTTPS can send the same body
    // as it is. The rvalue StartBlock moves the block in; the const overloads copy it.
    command_ = command;
    https_ = https ? 1 : 0;
    params_ = std::move(parts.params);
    form_ = std::move(parts.form);
    body_ = std::move(parts.body);
    return Send();
}

uint32_t CHttpsUploadAutoRetry::StartCompare(const UploadRequestParts& parts, bool https) {
    return StartCommand(kCmdUploadRequest, parts, https);
}

uint32_t CHttpsUploadAutoRetry::StartBlock(const UploadRequestParts& parts, bool https) {
    return StartCommand(kCmdUploadBlock, parts, https);
}

uint32_t CHttpsUploadAutoRetry::StartBlock(UploadRequestParts&& parts, bool https) {
    return StartCommand(kCmdUploadBlock, std::move(parts), https);
}

uint32_t CHttpsUploadAutoRetry::StartFile(const UploadRequestParts& parts, bool https) {
    return StartCommand(kCmdUploadFile, parts, https);
}

uint32_t CHttpsUploadAutoRetry::Send() {
    CSignRequest copy = params_;
    uint32_t sequence = 0;
    if (https_ || command_ == kCmdUploadRequest || body_.empty()) {
        sequence = TransferExecute(*this, copy, callback_.GetServerAddr(), body_,
                                   callback_.GetServerAddrList(), form_);
    } else {
        // The sealed body is copied into the request at once: one buffer per thread serves
        // every block (no fresh pages to zero and fault in for each).
        thread_local std::string sealed;
        const int length = EncryptBody(copy, GetTransferKey(), body_, sealed);
        if (length <= 0) {
            // Without a usable key a body that must travel encrypted is not sent at all.
            EngineLog().Log(LOG_ALWAYS, u"[HttpsUp]: encrypt error (%d), DataLen:%u\r\n", length,
                            static_cast<uint32_t>(body_.size()));
            // 0 means nothing was sent and no reply will come, which AddInFlight and
            // AddOutstanding refuse to record.
            return 0;
        }
        sealed.resize(static_cast<size_t>(length));
        sequence = TransferExecute(*this, copy, callback_.GetServerAddr(), sealed,
                                   callback_.GetServerAddrList(), form_);
    }
    // Has to follow TransferExecute, which reads Switched() and Sequence() from this runner; the
    // number to return is already held in a local.
    if (switched_) Reset();
    return sequence;
}

std::string CHttpsUploadAutoRetry::TakeSpentBody() {
    std::string spent;
    // Gives the buffer away only over HTTPS, where SwitchScheme can no longer ask for a resend.
    // Over plain HTTP the result is empty and body_ stays, because a resend would need it.
    if (https_) spent.swap(body_);
    return spent;
}

void CHttpsUploadAutoRetry::OnReply(CmdContext* context) {
    switch (context->command) {
        case kCmdUploadRequest:
            callback_.OnMetaReply(context);
            break;
        case kCmdUploadBlock:
            callback_.OnBlockReply(context);
            break;
        case kCmdUploadFile:
            callback_.OnFileReply(context);
            break;
        default:
            break;
    }
}

// ---- The executor ----

std::string BuildTransferUrl(const WString& host, const WString& queryText, bool https, int32_t command) {
    return BuildRequestUrl(host, queryText, https, command, GetCmdMgr().Registry());
}

uint32_t TransferExecute(CHttpsAutoRetry& runner, const CSignRequest& params, const WString& serverAddr,
                         const std::string& body, const WString& addrList,
                         const std::map<std::string, std::string>& form,
                         std::function<void(CmdContext&)> onArrival) {
    CmdMgr& mgr = GetCmdMgr();
    IHttpTask* task = mgr.MainBinding().CreateTask();
    // 0 is returned when no task could be created or started.
    if (!task) return 0;
    const int32_t command = runner.Command();
    const bool https = runner.IsHttps();
    const CSyncConfig& cfg = GetSyncConfig();

    auto context = std::make_unique<CmdContext>();
    context->requestParams = params;
    context->handlerParams = params;
    context->method = ApiMethodTable(command);
    context->command = command;
    context->mode = kModeExplicitHost;
    // A first send draws a new number; a resend finds it set and keeps it, so the task's in-flight
    // entry still matches the reply.
    if (runner.Sequence() == 0) runner.SetSequence(mgr.NextSequence());
    context->sequence = runner.Sequence();
    context->engineThreadId = mgr.EngineThreadId();
    context->bodyLength = static_cast<uint32_t>(body.size());
    context->onArrival = std::move(onArrival);
    context->SetTask(task);
    task->SetCallback(context.get());
    runner.SetTaskId(task->GetId());

    task->AddHeader("User-Agent", (cfg.DeviceType() + "/" + cfg.ProgramVersion()).c_str());
    if (!cfg.tuning.httpKeepAlive) task->AddHeader("Connection", "close");
    if (!cfg.tuning.httpGzip) task->SetStringOption("ungzip", "0");
    task->SetIntOption("timeout", command == kCmdDownloadBlock ? 60 : 240);
    if (https) context->retry = 1;
    task->SetIntOption("retry", context->retry);
    task->SetIntOption("retry_delay", 3000);
    task->SetIntOption("retry_delay_next", 100);
    task->SetIntOption("redirect_mode", 1);

    context->queryParams = TransferQuery(command, params);
    const WString queryText = context->queryParams.QueryText();
    // A resend that moved from plain HTTP goes to the HTTPS port of each address.
    const bool moved = runner.Switched();
    const RequestSettings settings = moved ? mgr.CurrentRequestSettings() : RequestSettings();
    auto urlOf = [&](const WString& address) {
        return moved ? BuildHttpsResendUrl(address, queryText, command, mgr.Registry(), settings)
                     : BuildTransferUrl(address, queryText, https, command);
    };
    std::string url = urlOf(serverAddr);
    const WString host = moved ? HttpsAddressOf(serverAddr, settings) : serverAddr;
    task->AddHeaderW("Host", host.c_str());
    task->AddHeaderW("X-TOBRIN-HOST", host.c_str());

    const std::vector<WString> entries = SplitList(addrList);
    // The first listed address replaces serverAddr as the target, while the Host headers above
    // still name serverAddr. Later entries become fallbacks up to the first gap: "a,b,,c" connects
    // to a, falls back to b and never uses c. An empty first entry leaves the whole list unused.
    if (!entries.empty() && !entries[0].empty()) {
        url = urlOf(entries[0]);
        for (size_t i = 1; i < entries.size() && !entries[i].empty(); ++i)
            task->SetStringOption("retry_url", urlOf(entries[i]).c_str());
    }
    task->SetIntOption("retry_url_count", 0);

    // The login values go into a copy, so the parameters stored in the context do not carry them.
    CSignRequest cookie = params;
    cookie.AddA("token", mgr.LoginToken());
    std::string q, t;
    Util::FindQTFromPwd(WideToAnsi(cfg.SavedCredential()), q, t);
    cookie.AddA("q", q);
    cookie.AddA("t", t);
    task->AddHeaderW("Cookie", cookie.CookieText().c_str());

    EngineLog().Log(LOG_REQUEST, u"[PROTOCOL] request\r\n%s/intf.php?%s\r\n\r\n", serverAddr, queryText);

    if (!body.empty())
        task->AddFormFile("file", body.data(), static_cast<uint32_t>(body.size()), "file.dat", "");
    for (const auto& [name, value] : form) task->AddFormField(name.c_str(), value.c_str());
    // Form fields alone are enough for a multipart request; with neither body nor fields, as for a
    // block download, it is a GET.
    const int kind = (!body.empty() || !form.empty()) ? kHttpKindMultipart : kHttpKindGet;

    // Read before Start, because the task's reports may already have disposed of the context when
    // Start returns.
    const uint32_t sequence = context->sequence;
    CmdContext* raw = context.release();  // from the start on the task's reports own it
    if (!task->Start(kind, url.c_str())) {
        delete raw;
        return 0;
    }
    return sequence;
}
