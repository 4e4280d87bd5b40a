// CmdContext: the request context of one service command in flight. It is the completion
// sink of its HTTP task: the network library reports to it on its own thread, it decides
// whether the report is final and then hands itself to the engine thread (kMsgCommandReply),
// which parses the reply, runs the command's handler and deletes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "protocol/cmd/cmd_error.h"
#include "protocol/reply/records.h"
#include "protocol/sign/request_builder.h"
#include "protocol/sign/sign_request.h"
#include "runtime/VeskNetUL/http_interface.h"

class IHttpManager;

class CmdContext final : public IHttpTaskCallback {
public:
    CmdContext();
    ~CmdContext();
    CmdContext(const CmdContext&) = delete;
    CmdContext& operator=(const CmdContext&) = delete;

    // "err_type(%d:%s)", then " err_code(%d:%s)" when the server errno is nonzero.
    WString ErrorText() const;
    // "cmd(%s):%d" of the method name and the sequence number.
    WString Describe() const;

    // IHttpTaskCallback: runs on the network library's thread.
    void OnTaskComplete(IHttpTask* task, const HttpTaskResult* result) override;

    // Takes the task (released by the destructor).
    void SetTask(IHttpTask* task) { task_ = task; }

    // Counts this context's command (unless it is a transfer's) among the commands on their
    // way, until its network task ends. Call once the command is set.
    void CountInFlight();
    // Commands sent and not yet answered, failed or cancelled, transfers' left out.
    static int CommandsInFlight();
    IHttpTask* Task() const { return task_; }

    // The result of the last report. Its text pointers point into this context's own
    // copies; the body of a final report is the one the task keeps until it is released
    // (with this context), any other body is copied. All stay valid after the report.
    const HttpTaskResult& Result() const { return result_; }
    std::string_view Body() const { return bodyView_; }
    const std::string& Url() const { return url_; }
    WString ServerAddress() const;

    // For tests of the hand-over: a result as if the task had reported it. `kept`, when
    // given, is the task's own copy of a final report, whose body is used in place.
    void StoreResult(const HttpTaskResult& result, const HttpTaskResult* kept = nullptr);

    // Fields, in the order of the request they describe.
    WString method;
    int32_t command = 0;
    int32_t mode = 0;
    DWORD engineThreadId = 0;
    uint32_t sequence = 0;
    int32_t retry = -1;
    DWORD startTick;
    uint32_t bodyLength = 0;
    CSignRequest requestParams;
    CSignRequest queryParams;
    CSignRequest handlerParams;
    int32_t errorClass = CmdErrorPending;
    int32_t serverErrno = 0;
    WString serverMessage;
    std::unique_ptr<ReplyRecord> reply;  // the parsed reply; a handler may take it
    // What the request was sent with (body, form fields, host, cache flag), for a resend.
    ApiRequestSpec sentSpec;
    // Runs on the network library's thread for a complete answer with status 200, before the
    // context goes to the engine thread, so that heavy checks of a body (a block's hash) run
    // beside the engine's work instead of on its thread. It may fill `reply`.
    std::function<void(CmdContext&)> onArrival;

private:
    HttpTaskResult result_{};
    std::string body_, url_, errorText_, errorDetail_;
    std::string_view bodyView_;
    IHttpTask* task_ = nullptr;
    bool metaRefused_ = false;
    bool inFlight_ = false;
    void EndInFlight();
};

// The text after "method=" up to the next '&' or the end; empty without "method=".
WString GetMethodFromUrl(std::string_view url);
