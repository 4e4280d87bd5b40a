#include "client/explorer/status_pipe.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "foundation/log/log_file.h"
#include "foundation/thread/pipe_security.h"
#include "foundation/util/util.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/ipc/pipe.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"
#include "platform/time/time.h"

namespace {

// A failed instance is tried again after 50 ms, then less often up to once a second; the
// failure is logged when it starts and then at most once a minute.
constexpr DWORD kCreateRetryFirstMs = 50;
constexpr DWORD kCreateRetryMaxMs = 1000;
constexpr DWORD kCreateFailureLogMs = 60000;
// How often a thread waiting for a request looks at its stop flag.
constexpr DWORD kReadSliceMs = 100;

int32_t GetInt32Le(const uint8_t* p) {
    const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return static_cast<int32_t>(v);
}

void PutInt32Le(uint8_t* p, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

// ---- file_stat_interface -----------------------------------------------------------------

file_stat_interface::file_stat_interface(IStatusSource* source, CLogFile* log)
    : source_(source), log_(log), connectEvent_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    std::memset(request_, 0, sizeof request_);
    std::memset(reply_, 0, sizeof reply_);
}

file_stat_interface::~file_stat_interface() {
    if (connectEvent_) CloseHandle(connectEvent_);
}

CLogFile& file_stat_interface::Log() const {
    return log_ ? *log_ : EngineLog();
}

void file_stat_interface::Stop() {
    stop_.store(true);
    // The event keeps its signal until a wait takes it, and the flag is set first, so a
    // thread that is not waiting yet sees one or the other before it waits again.
    if (connectEvent_) SetEvent(connectEvent_);
    StopAndWait();
}

bool file_stat_interface::PauseUnlessStopped(DWORD ms) {
    if (stop_.load()) return false;
    if (connectEvent_)
        WaitForSingleObject(connectEvent_, ms);
    else
        Sleep(ms);
    return !stop_.load();
}

void file_stat_interface::Run() {
    using Clock = std::chrono::steady_clock;
    Util::SetThreadName("filestat_Pipe_Server");
    Log().Log(LOG_SHELL, u"filestat_Pipe_Server run");

    // Only processes of the user's own session may open the pipe. The pipe layer admits
    // only our own uid whatever the descriptor says, so a failure here loosens nothing.
    LogonSessionSecurity* security = nullptr;
    if (!BuildLogonSessionSecurity(&security)) {
        Log().Log(LOG_ALWAYS, u"GetLogonSessionOnlyDACL failed");
        security = nullptr;
    }

    HANDLE slots[kInstancesPerThread] = {};  // null: to be made (again)
    HANDLE handles[kInstancesPerThread];
    int slotOf[kInstancesPerThread];
    DWORD retryMs = kCreateRetryFirstMs;
    bool failing = false;
    DWORD lastFailureLog = 0;
    Clock::time_point retryAt{};  // when missing instances are made again
    bool missing = true;
    while (!stop_.load()) {
        if (missing && Clock::now() >= retryAt) {
            missing = false;
            for (HANDLE& slot : slots) {
                if (slot != nullptr) continue;
                HANDLE pipe = CreateNamedPipeW(kStatusPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                               PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                               PIPE_UNLIMITED_INSTANCES, kFileStatMessageSize,
                                               kFileStatMessageSize, 0, security);
                if (pipe == INVALID_HANDLE_VALUE) {
                    const DWORD error = GetLastError();
                    const DWORD now = GetTickCount();
                    if (!failing || now - lastFailureLog >= kCreateFailureLogMs) {
                        Log().Log(LOG_ALWAYS, u"CreateNamedPipe Error, last_error: %d",
                                  static_cast<int>(error));
                        lastFailureLog = now;
                    }
                    failing = true;
                    missing = true;
                    retryAt = Clock::now() + std::chrono::milliseconds(retryMs);
                    retryMs = std::min(retryMs * 2, kCreateRetryMaxMs);
                    break;
                }
                slot = pipe;
            }
            if (!missing) {
                failing = false;
                retryMs = kCreateRetryFirstMs;
            }
        }
        int count = 0;
        for (int i = 0; i < kInstancesPerThread; ++i) {
            if (slots[i] == nullptr) continue;
            handles[count] = slots[i];
            slotOf[count++] = i;
        }
        const DWORD untilRetry =
            missing ? static_cast<DWORD>(std::clamp<long long>(
                          std::chrono::ceil<std::chrono::milliseconds>(retryAt - Clock::now()).count(), 0,
                          0x7FFFFFFF))
                    : 0;
        if (count == 0) {
            if (!PauseUnlessStopped(untilRetry)) break;
            continue;
        }

        // A client that sends nothing within its time comes up as well, and is given up.
        const DWORD r = WaitForPipeInstances(handles, static_cast<DWORD>(count), connectEvent_,
                                             missing ? untilRetry : INFINITE, kRequestWaitMs);
        if (stop_.load()) break;
        if (r == WAIT_TIMEOUT || r == WAIT_OBJECT_0 + static_cast<DWORD>(count)) continue;
        if (r == WAIT_FAILED) {
            Log().Log(LOG_ALWAYS, u"ConnectNamedPipe Failed! overlapped mode unknown last_error: %d",
                      static_cast<int>(GetLastError()));
            if (!PauseUnlessStopped(kCreateRetryFirstMs)) break;
            continue;
        }
        // Its request or its hang-up is there, or its time is up: answered, and the instance
        // listens again (one that cannot be disconnected is closed and made again).
        HANDLE& slot = slots[slotOf[r - WAIT_OBJECT_0]];
        HandleRequest(slot, 0);
        if (!DisconnectNamedPipe(slot)) {
            CloseHandle(slot);
            slot = nullptr;
            missing = true;
        }
    }

    for (HANDLE slot : slots) {
        if (slot == nullptr) continue;
        DisconnectNamedPipe(slot);
        CloseHandle(slot);
    }
    if (security) FreeLogonSessionSecurity(security);
    Log().Log(LOG_SHELL, u"file stat interface thread exit");
}

BOOL file_stat_interface::ReadRequest(HANDLE pipe, DWORD* read, DWORD waitMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const DWORD slice = static_cast<DWORD>(std::clamp<long long>(left, 0, kReadSliceMs));
        if (ReadPipe(pipe, request_, sizeof request_, read, slice)) return TRUE;
        if (GetLastError() != WAIT_TIMEOUT_ERROR) return FALSE;
        if (stop_.load()) {
            SetLastError(ERROR_OPERATION_ABORTED);
            return FALSE;
        }
        if (Clock::now() >= deadline) {
            SetLastError(WAIT_TIMEOUT_ERROR);
            return FALSE;
        }
    }
}

bool file_stat_interface::HandleRequest(HANDLE pipe, DWORD waitMs) {
    // No byte of an earlier request may stand in for one this request did not send.
    std::memset(request_, 0, sizeof request_);
    DWORD read = 0;
    uint32_t replySize = 0;
    if (!ReadRequest(pipe, &read, waitMs)) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE)
            Log().Log(LOG_ALWAYS, u"client disconnected, last_error: %d", static_cast<int>(error));
        else
            Log().Log(LOG_ALWAYS, u"ReadFile failed, last_error: %d", static_cast<int>(error));
        replySize = ErrorReply();
    } else if (read == 0) {
        Log().Log(LOG_ALWAYS, u"ReadFile failed, last_error: %d", static_cast<int>(GetLastError()));
        replySize = ErrorReply();
    } else {
        replySize = BuildReply(read);
    }

    DWORD written = 0;
    if (!WritePipe(pipe, reply_, replySize, &written, kReplyWaitMs) || written != replySize) {
        Log().Log(LOG_ALWAYS, u"[ShellExt] WriteFile failed, last_error: %d",
                  static_cast<int>(GetLastError()));
        return false;
    }
    return true;
}

uint32_t file_stat_interface::ErrorReply() {
    Log().Log(LOG_ALWAYS, u"[ShellExt] construct a fake command: %d", static_cast<int>(FSCOMMOND_ERROR));
    reply_[0] = FSCOMMOND_ERROR;
    return 1;
}

uint32_t file_stat_interface::BuildReply(DWORD read) {
    const uint8_t command = request_[0];
    switch (command) {
        case FSCOMMOND_GET_SYNC_ROOT: {
            const WString root = source_ ? source_->GetStatusCacheRoot() : WString();
            // A root that does not fit is refused rather than sent cut short.
            if (root.size() > kFileStatMaxRootUnits) return ErrorReply();
            const uint32_t m = static_cast<uint32_t>(root.size() * 2);
            reply_[0] = FSCOMMOND_GET_SYNC_ROOT;
            PutInt32Le(reply_ + 1, static_cast<int32_t>(m));
            uint8_t* out = reply_ + kFileStatHeaderSize;
            for (char16_t unit : root) {
                *out++ = static_cast<uint8_t>(unit & 0xFF);
                *out++ = static_cast<uint8_t>(unit >> 8);
            }
            return kFileStatHeaderSize + m;
        }
        case FSCOMMOND_GET_FILE:
        case FSCOMMOND_GET_FILE_EX: {
            const int64_t n = read >= kFileStatHeaderSize ? GetInt32Le(request_ + 1) : 0;
            if (n <= 0 || n >= static_cast<int64_t>(kFileStatMessageSize) || kFileStatHeaderSize + n > read) {
                Log().Log(LOG_ALWAYS, command == FSCOMMOND_GET_FILE ? u"FSCOMMOND_GET_FILE path is empty"
                                                                    : u"FSCOMMOND_GET_FILE_EX path is empty");
                return ErrorReply();
            }
            // n / 2 units (an odd last byte is dropped), up to the first NUL unit; into the
            // thread's own string, so that a request allocates nothing once it has grown.
            WString& path = path_;
            path.clear();
            const uint8_t* in = request_ + kFileStatHeaderSize;
            for (int64_t i = 0; i < n / 2; ++i) {
                const char16_t unit = static_cast<char16_t>(in[2 * i] | (in[2 * i + 1] << 8));
                if (unit == 0) break;
                path.push_back(unit);
            }
            int32_t status = source_ ? source_->GetFileStatus(path) : FILE_SYNC_STATUS_UNKNOW;
            // Overlays show a file that waits for download like one that waits for upload.
            if (command == FSCOMMOND_GET_FILE && status == FILE_SYNC_STATUS_DOWN)
                status = FILE_SYNC_STATUS_UP;
            // The category first: with it off (as usual) the log's lock is not taken either.
            CLogFile& log = Log();
            if (log.IsCategoryEnabled(LOG_SHELL))
                log.Log(LOG_SHELL, u"[Shellext]: rsp [%d] [%s] %s", static_cast<int>(GetCurrentThreadId()),
                        FileSyncStatusName(status), path);
            reply_[0] = command;
            PutInt32Le(reply_ + 1, status);
            return kFileStatHeaderSize;
        }
        default:
            Log().Log(LOG_ALWAYS, u"unknown command: %d", static_cast<int>(command));
            return ErrorReply();
    }
}

// ---- sync_stat_objects_manager -----------------------------------------------------------

sync_stat_objects_manager::~sync_stat_objects_manager() {
    StopAll();
}

bool sync_stat_objects_manager::Start() {
    if (started_) return true;
    started_ = true;
    // The pipe's socket needs a folder that only this user controls. Say so when the usual
    // one is taken (another user may create "/tmp/vesk-<uid>" first) or none is usable, so
    // that missing overlay states have a reason in the log.
    const std::string folder = vesk::ipc::UserRuntimeFolder();
    const std::string note = vesk::ipc::RuntimeFolderNote();
    CLogFile& log = log_ ? *log_ : EngineLog();
    if (folder.empty())
        log.Log(LOG_ALWAYS, u"[StatusPipe] no private runtime folder (%s): the status pipe is unavailable",
                Utf8ToWide(note));
    else if (!note.empty())
        log.Log(LOG_ALWAYS, u"[StatusPipe] %s", Utf8ToWide(note));
    for (int i = 0; i < kServerThreads; ++i) {
        auto server = std::make_unique<file_stat_interface>(source_, log_);
        server->Start();
        const DWORD id = server->ThreadId();
        threads_.emplace(id, std::move(server));
    }
    return true;
}

bool sync_stat_objects_manager::StopAll() {
    for (auto& [id, server] : threads_) server->Stop();
    threads_.clear();
    return true;
}
