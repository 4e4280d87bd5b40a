/*
 * Turns each report of a command's HTTP task into a decision: end the context, let the library go
 * on retrying, tell the user of an error, or hand the context to the engine thread. Every report
 * is first stored in the context's own strings, so the decision and later readers no longer depend
 * on the caller's memory. Network errors and error statuses are then sorted, logged and posted. A
 * completed or failed report gives the context away by message, while any other leaves it with its
 * task for the next report. A process-wide counter follows the non-transfer commands still on
 * their way.
 */
#include "protocol/cmd/cmd_context.h"

#include <atomic>
#include <cstring>

#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "foundation/util/convert.h"
#include "foundation/util/util.h"
#include "platform/text/format.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/cmd/command_ids.h"
#include "protocol/cmd/engine_messages.h"
#include "protocol/reply/xml_reader.h"

namespace {

// While the machine is connected, the library's own retries get this long before the user
// sees a network error.
constexpr DWORD kQuietNetworkErrorMs = 180000;

// These commands stay out of the in-flight count, and an error status without an errno in the
// headers is only logged for them, not posted to the engine.
bool IsTransferCommand(int32_t command) {
    return command == kCmdDownloadMeta || command == kCmdDownloadBlock || command == kCmdUploadRequest ||
           command == kCmdUploadBlock || command == kCmdUploadFile;
}

std::atomic<int> g_commandsInFlight{0};

}  // namespace

WString GetMethodFromUrl(std::string_view url) {
    const size_t at = url.find("method=");
    if (at == std::string_view::npos) return {};
    const size_t from = at + 7;
    const size_t end = url.find('&', from);
    return Utf8ToWide(url.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
}

// Points the result's texts at the context's own empty strings, so Result() has non-null texts
// even before the first report.
CmdContext::CmdContext() : startTick(GetTickCount()) {
    result_.size = sizeof(HttpTaskResult);
    result_.errorText = errorText_.c_str();
    result_.errorDetail = errorDetail_.c_str();
    result_.url = url_.c_str();
    result_.data = reinterpret_cast<const uint8_t*>(body_.c_str());
}

CmdContext::~CmdContext() {
    EndInFlight();
    if (task_) task_->Release();
}

// The flag lets one context count at most once, however often this is called. Relaxed order is
// enough because the counter guards no other data.
void CmdContext::CountInFlight() {
    if (inFlight_ || IsTransferCommand(command)) return;
    inFlight_ = true;
    g_commandsInFlight.fetch_add(1, std::memory_order_relaxed);
}

// Runs both at the last report and in the destructor; the flag makes the second call do nothing,
// so the counter drops once per counted context.
void CmdContext::EndInFlight() {
    if (!inFlight_) return;
    inFlight_ = false;
    g_commandsInFlight.fetch_sub(1, std::memory_order_relaxed);
}

int CmdContext::CommandsInFlight() {
    return g_commandsInFlight.load(std::memory_order_relaxed);
}

WString CmdContext::ErrorText() const {
    WString text = FormatW(u"err_type(%d:%s)", errorClass, ErrorTypeName(errorClass));
    if (serverErrno != 0) text += FormatW(u" err_code(%d:%s)", serverErrno, serverMessage);
    return text;
}

WString CmdContext::Describe() const {
    return FormatW(u"cmd(%s):%d", method, sequence);
}

WString CmdContext::ServerAddress() const {
    // The length is bounded by the array, so an address that fills it without a terminator is not
    // read past its end.
    return Utf8ToWide(
        std::string_view(result_.serverAddr, strnlen(result_.serverAddr, sizeof(result_.serverAddr))));
}

// The struct copy brings in the reporter's pointers, which are all redirected to this context's
// storage at the end. The kept body is used in place only when its length equals the reported one;
// otherwise the bytes are copied.
void CmdContext::StoreResult(const HttpTaskResult& result, const HttpTaskResult* kept) {
    result_ = result;
    if (kept && kept->data && kept->dataLength == result.dataLength) {
        // A block body is half a megabyte: the final one is read where the task keeps it.
        body_.clear();
        bodyView_ = std::string_view(reinterpret_cast<const char*>(kept->data),
                                     static_cast<size_t>(kept->dataLength));
    } else {
        body_.assign(result.data ? reinterpret_cast<const char*>(result.data) : "",
                     result.data ? static_cast<size_t>(result.dataLength) : 0);
        // The view is taken after the assignment, which may have moved the string's buffer.
        bodyView_ = body_;
    }
    url_ = result.url ? result.url : "";
    errorText_ = result.errorText ? result.errorText : "";
    errorDetail_ = result.errorDetail ? result.errorDetail : "";
    result_.size = sizeof(HttpTaskResult);
    result_.data = reinterpret_cast<const uint8_t*>(bodyView_.data());
    result_.dataLength = bodyView_.size();
    result_.url = url_.c_str();
    result_.errorText = errorText_.c_str();
    result_.errorDetail = errorDetail_.c_str();
    result_.serverAddr[sizeof(result_.serverAddr) - 1] = 0;
}

void CmdContext::OnTaskComplete(IHttpTask* task, const HttpTaskResult* result) {
    if (!result) return;
    // A task given through SetTask stays; only a context without one adopts the reporting task,
    // which the destructor then releases.
    if (!task_) task_ = task;
    const bool final = result->kind == kHttpResultCompleted || result->kind == kHttpResultFailed;
    // The task's copy of its final report lives until the task is released, which only
    // this context's destructor does.
    StoreResult(*result, final && task_ == task && task ? task->GetResult() : nullptr);
    // The count ends before the context is deleted or posted, so the engine no longer finds this
    // command counted when it handles the reply.
    if (final || result_.netError == kNetErrCancelled) EndInFlight();

    // A cancelled task (shutdown, cancel-all) ends here.
    if (result_.netError == kNetErrCancelled) {
        delete this;
        return;
    }
    // Makes a 514 final even if the library reported it as completed: it skips onArrival, clears
    // no shown error and still reaches the engine.
    if (result_.httpStatus == 514) result_.kind = kHttpResultFailed;

    CLogFile& log = EngineLog();
    const uint32_t status = static_cast<uint32_t>(result_.httpStatus);
    // Since the status is unsigned here, a negative one would also count as above 302.
    if (status > 302 || result_.kind == kHttpResultFailed || result_.netError != 0) {
        if (result_.netError == kNetErrIoIncomplete) result_.netError = kNetErrConnectionAborted;
        if (result_.netError != 0) {
            int connected = 1;
            const bool queried = GetCmdMgr().MainBinding().Query("network_connect", &connected) != 0;
            const bool offline = queried && connected == 0;
            // Hides an error that may still heal. With the network up, a non-final error 60 s
            // after the start is zeroed and not posted; at 200 s it is past the 180 s limit and is
            // posted. A query that gives no answer counts as connected, and the unsigned
            // subtraction survives a wrap of the tick counter.
            if (!offline && GetTickCount() - startTick < kQuietNetworkErrorMs &&
                result_.kind != kHttpResultFailed)
                result_.netError = 0;
        }
        CmdErrorInfo info;
        info.method = GetMethodFromUrl(url_);
        info.serverAddr = ServerAddress();
        if (status <= 302) {
            if (result_.netError != 0)
                PostEngineError(engineThreadId, CmdErrorNetwork, result_.netError, WString(), &info);
        } else {
            int32_t headerErrno = 0;
            WString headerMessage;
            if (task_) ReadReplyHeaders(task_, headerErrno, headerMessage);
            if (result_.httpStatus == 500 && headerErrno == kErrnoDownloadFailed)
                info.detail = FormatW(u"文件下载失败，请尝试关闭同步重新开启_%d", headerErrno);
            else if (headerErrno != 0)
                info.detail = FormatW(u"err_%d", headerErrno);
            if (IsTransferCommand(command) && headerErrno == 0) {
                const bool https = url_.rfind("https", 0) == 0;
                log.Log(
                    LOG_DEBUG,
                    https ? u"use http auto retry %s, errcode:%d" : u"use https auto retry %s, errcode:%d",
                    info.method, result_.netError);
            } else if ((result_.httpStatus == 500 && headerErrno == kErrnoDownloadFailed) ||
                       (result_.httpStatus == 404 && command == kCmdGetConfig)) {
                // These two cases are not posted as errors. Up to attempt 5 the context waits for
                // another report; from attempt 6 it is marked failed, which sends it to the engine
                // below.
                if (result_.attempt > 5) result_.kind = kHttpResultFailed;
            } else if (command == kCmdDownloadMeta && result_.httpStatus == 500 && headerErrno == 100401) {
                metaRefused_ = true;
            } else {
                PostEngineError(engineThreadId, CmdErrorServer, result_.httpStatus, WString(), &info);
            }
        }
        // Only the first five attempts are written, which keeps a long series of retries from
        // filling the log.
        if (result_.attempt <= 5) {
            WString diag = Utf8ToWide(errorText_);
            if (!errorDetail_.empty()) diag += u"\r\n" + Utf8ToWide(errorDetail_);
            const WString wideUrl = Utf8ToWide(url_);
            log.Log(LOG_ALWAYS,
                    u"[Network] slow or error(%d s). retry(%d), NetErr(%d), HttpCode(%d), Recv_bytes(%d), "
                    u"ip(%s)\r\n%s\r\n%s",
                    static_cast<int>((GetTickCount() - startTick) / 1000), result_.attempt, result_.netError,
                    result_.httpStatus, static_cast<int>(result_.dataLength), Util::GetHostFromUrl(wideUrl),
                    wideUrl, diag);
        }
        if (GetSyncConfig().ssl.load() == 0 && result_.httpStatus >= 401 && result_.httpStatus <= 599 &&
            (command == kCmdLogin || command == kCmdDownloadInfo || command == kCmdUploadAddr)) {
            PostThreadMessageW(engineThreadId, kMsgHttpsTest, 0, 0);
            log.Log(LOG_ALWAYS, u"[HttpsTest] Need: HttpCode=%d, ErrCode=%d, cmd=%s", result_.httpStatus,
                    result_.netError, info.method);
        }
    }

    // Must come before the post below, since the callback works on the context while this thread
    // still owns it.
    if (result_.kind == kHttpResultCompleted && result_.httpStatus == 200 && onArrival) onArrival(*this);
    if (result_.kind == kHttpResultCompleted) {
        // A complete answer clears the error the engine shows; then it goes to the engine.
        PostEngineError(engineThreadId, 0, 0, WString(), nullptr);
    }
    if (result_.kind == kHttpResultCompleted || result_.kind == kHttpResultFailed) {
        // From here on the engine thread owns the context; a failed post ends it here.
        if (!PostThreadMessageW(engineThreadId, kMsgCommandReply, 0, reinterpret_cast<LPARAM>(this)))
            delete this;
        // After a successful post the engine thread may already have deleted the context, so no
        // member may be touched from here on.
        return;
    }
    if (metaRefused_) {
        // The context stays with its task; the engine only marks the transfer that owns it.
        PostThreadMessageW(engineThreadId, kMsgMetaRefused, sequence, reinterpret_cast<LPARAM>(this));
    }
}
