#include "overlay/status_pipe_client.h"

#include <cstring>

#include "client/explorer/status_pipe_types.h"
#include "overlay/overlay_log.h"
#include "platform/base/error.h"
#include "platform/ipc/pipe.h"
#include "platform/time/time.h"

namespace {

// Process-wide: set by a failed connect or a timed-out answer, cleared by a success.
std::atomic<bool> g_backoff{false};
std::atomic<DWORD> g_lastFailure{0};

// The longest path the bar module sends, in characters, and the shortest it asks about.
constexpr size_t kBarMaxPathChars = 1023;
constexpr size_t kBarMinPathChars = 4;

// True while a failure lies less than kBackoffMs behind. Measured as a difference, so the
// window also holds across the wrap of the 32-bit tick count.
bool BackoffActive(DWORD now) {
    return g_backoff.load() && now - g_lastFailure.load() < StatusPipeClient::kBackoffMs;
}

void StartBackoff(DWORD now) {
    g_backoff.store(true);
    g_lastFailure.store(now);
}

}  // namespace

template <typename... Args>
void StatusPipeClient::Log(const char16_t* format, const Args&... args) {
    if (withLog_) OverlayLogLine(format, args...);
}

StatusPipeClient::~StatusPipeClient() {
    Close();
}

void StatusPipeClient::ResetBackoffForTesting() {
    g_backoff.store(false);
    g_lastFailure.store(0);
}

bool StatusPipeClient::Connect() {
    if (pipe_ != nullptr) return true;
    HANDLE h = OpenNamedPipeW(kStatusPipeName);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY) {
        if (WaitNamedPipeW(kStatusPipeName, kBusyWaitMs)) h = OpenNamedPipeW(kStatusPipeName);
    }
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) {
        DWORD error = GetLastError();
        CloseHandle(h);
        SetLastError(error);
        return false;
    }
    pipe_ = h;
    return true;
}

void StatusPipeClient::Close() {
    if (pipe_ == nullptr) return;
    CloseHandle(pipe_);
    pipe_ = nullptr;
}

bool StatusPipeClient::Transact(uint8_t command, const void* pathBytes, DWORD byteCount, uint8_t* reply,
                                DWORD* replyBytes) {
    std::lock_guard<std::mutex> guard(lock_);
    DWORD now = GetTickCount();
    if (BackoffActive(now)) {
        g_lastFailure.store(now);
        Log(u"Pipe Busy %d", static_cast<int>(g_backoff.load()));
        return false;
    }
    // A path that cannot fit the request is never cut (it would name another item).
    if (byteCount > kFileStatMessageSize - kFileStatHeaderSize) return false;
    if (!Connect()) {
        DWORD error = GetLastError();
        StartBackoff(GetTickCount());
        Log(u"Open Pipe Failed,err=%d", static_cast<int>(error));
        return false;
    }

    // On the stack: a question allocates nothing.
    uint8_t request[kFileStatMessageSize] = {};
    request[0] = command;
    for (int i = 0; i < 4; ++i) request[1 + i] = static_cast<uint8_t>(byteCount >> (8 * i));
    if (byteCount > 0) std::memcpy(request + kFileStatHeaderSize, pathBytes, byteCount);

    // Another question of this process failed while this one was connecting.
    if (BackoffActive(GetTickCount())) {
        Log(u"Pipe Busy, Try again!");
        Close();
        return false;
    }
    std::memset(reply, 0, kFileStatHeaderSize);  // a short reply reads as zeros
    DWORD read = 0;
    BOOL ok = TransactNamedPipe(pipe_, request, kFileStatMessageSize, reply, kFileStatMessageSize, &read,
                                kAnswerWaitMs);
    if (!ok) {
        DWORD error = GetLastError();
        if (error == WAIT_TIMEOUT_ERROR) {
            StartBackoff(GetTickCount());
            Log(u"WaitForSingleObject WAIT_TIMEOUT, err=%d", static_cast<int>(error));
        } else {
            Log(u"TransactNamedPipe Failed,err=%d", static_cast<int>(error));
        }
        Close();
        return false;
    }
    if (read == 0) {
        Log(u"TransactNamedPipe failed ,fSuccess=%d, nBytesRead=%d, err=%d", static_cast<int>(ok),
            static_cast<int>(read), static_cast<int>(GetLastError()));
        Close();
        return false;
    }
    if (reply[0] != command) {
        Log(u"command Error,%d", static_cast<int>(reply[0]));
        Close();
        return false;
    }
    *replyBytes = read;
    Close();
    g_backoff.store(false);
    return true;
}

namespace {

int32_t ReplyInt32(const uint8_t* reply) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(reply[1 + i]) << (8 * i);
    return static_cast<int32_t>(v);
}

}  // namespace

bool StatusPipeClient::QueryOverlayState(const void* pathBytes, DWORD byteCount, uint32_t* state) {
    uint8_t reply[kFileStatMessageSize];
    DWORD read = 0;
    if (!Transact(FSCOMMOND_GET_FILE, pathBytes, byteCount, reply, &read)) return false;
    *state = static_cast<uint32_t>(ReplyInt32(reply));
    return true;
}

bool StatusPipeClient::QueryFileState(const void* pathBytes, DWORD byteCount, int32_t* state) {
    uint8_t reply[kFileStatMessageSize];
    DWORD read = 0;
    if (!Transact(FSCOMMOND_GET_FILE_EX, pathBytes, byteCount, reply, &read)) return false;
    *state = ReplyInt32(reply);
    return true;
}

bool StatusPipeClient::QuerySyncRoot(WString* root) {
    uint8_t reply[kFileStatMessageSize];
    DWORD read = 0;
    if (!Transact(FSCOMMOND_GET_SYNC_ROOT, nullptr, 0, reply, &read)) return false;
    root->clear();
    int32_t m = ReplyInt32(reply);
    if (m > 0) {
        // A reply that claims more than it carries gives what it carries.
        size_t units = static_cast<size_t>(m) / 2;
        size_t carried = read > kFileStatHeaderSize ? (read - kFileStatHeaderSize) / 2 : 0;
        if (units > carried) units = carried;
        for (size_t i = 0; i < units; ++i) {
            const uint8_t* p = reply + kFileStatHeaderSize + i * 2;
            root->push_back(static_cast<char16_t>(p[0] | (p[1] << 8)));
        }
    }
    return true;
}

int32_t GetPathSyncState(StatusPipeClient& client, const char16_t* path) {
    if (path == nullptr) return 0;
    size_t length = 0;
    while (length <= kBarMaxPathChars && path[length] != 0) ++length;
    // A longer path cut to its first characters could name a folder above it, whose state
    // is not this item's: such a path has no state.
    if (length < kBarMinPathChars || length > kBarMaxPathChars) return 0;
    uint8_t bytes[kBarMaxPathChars * 2];
    for (size_t i = 0; i < length; ++i) {
        bytes[i * 2] = static_cast<uint8_t>(path[i] & 0xFF);
        bytes[i * 2 + 1] = static_cast<uint8_t>(path[i] >> 8);
    }
    int32_t state = 0;
    if (!client.QueryFileState(bytes, static_cast<DWORD>(length * 2), &state)) return 0;
    return state;
}
