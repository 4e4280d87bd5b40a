// The client side of the client's status pipe, used inside the file manager by the
// overlay module (overlay states, with log lines) and by the bar module (raw states and
// the sync root, without). One short connection per question, at most about a second of
// waiting, and after a failure a process-wide back-off that refuses every question until
// none has come for kBackoffMs.
//
// Threading: any thread may ask. One object's questions are serialised by its lock;
// objects run side by side, each on its own connection. The back-off state is shared by
// every object of the process and kept in atomics.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/base/handle.h"
#include "platform/base/types.h"

class StatusPipeClient {
public:
    // How long a connect waits for a free server instance.
    static constexpr DWORD kBusyWaitMs = 30;
    // How long a question waits for its answer.
    static constexpr DWORD kAnswerWaitMs = 1000;
    // Questions closer together than this after a failure are refused without a connect.
    static constexpr DWORD kBackoffMs = 100;

    // withLog: the overlay module's form, which writes its log lines.
    explicit StatusPipeClient(bool withLog = true) : withLog_(withLog) {}
    ~StatusPipeClient();
    StatusPipeClient(const StatusPipeClient&) = delete;
    StatusPipeClient& operator=(const StatusPipeClient&) = delete;

    bool Connect();
    void Close();

    // The overlay state of a path (UTF-16 bytes, at most 2046 of them): true when the
    // server answered; downloads already come as uploads.
    bool QueryOverlayState(const void* pathBytes, DWORD byteCount, uint32_t* state);
    // The raw state of a path.
    bool QueryFileState(const void* pathBytes, DWORD byteCount, int32_t* state);
    // The sync root (empty when the client has none).
    bool QuerySyncRoot(WString* root);

    // Forgets the process-wide back-off (tests start each case clean).
    static void ResetBackoffForTesting();

private:
    bool Transact(uint8_t command, const void* pathBytes, DWORD byteCount, uint8_t* reply, DWORD* replyBytes);
    template <typename... Args>
    void Log(const char16_t* format, const Args&... args);

    std::mutex lock_;
    HANDLE pipe_ = nullptr;
    bool withLog_;
};

// The bar module's question: the raw state of a NUL-terminated path. A path shorter than
// 4 or longer than 1023 characters, or a failed question, gives 0.
int32_t GetPathSyncState(StatusPipeClient& client, const char16_t* path);
