// Thread messages the command manager and the push channel post to the engine thread
// "sync", and the payload records that travel with them (the engine's own messages are in
// engine/core/thread_messages.h, in the same range of numbers). A payload on the heap
// belongs to the sender until the post succeeds and to the engine thread afterwards;
// PostOwnedMessage keeps that rule in one place.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/types.h"
#include "platform/threads/msgqueue.h"
#include "protocol/cmd/cmd_error.h"

inline constexpr UINT kMsgCommandReply = 0x2413;  // lParam: CmdContext*
inline constexpr UINT kMsgEngineError = 0x2414;   // lParam: EngineErrorReport*
inline constexpr UINT kMsgHttpsTest = 0x2423;
inline constexpr UINT kMsgCometVersion = 0x2429;  // wParam: pushed cloud version
inline constexpr UINT kMsgMetaRefused = 0x2439;   // wParam: sequence, lParam: CmdContext*

// Payload of kMsgEngineError: an error the engine shows (kind 0 clears the shown error).
struct EngineErrorReport {
    int32_t kind = 0;
    int32_t code = 0;
    WString text;
    bool hasInfo = false;
    CmdErrorInfo info;
};

// Posts a message whose payload travels in wParam or lParam. On success the engine thread
// owns the payload; on failure it is freed here and the error of the post stays readable
// through GetLastError.
template <class T>
BOOL PostOwnedMessage(DWORD threadId, UINT msg, std::unique_ptr<T> payload, bool inWParam,
                      UINT_PTR other = 0) {
    auto* raw = payload.get();
    const WPARAM wp = inWParam ? reinterpret_cast<WPARAM>(raw) : static_cast<WPARAM>(other);
    const LPARAM lp = inWParam ? static_cast<LPARAM>(other) : reinterpret_cast<LPARAM>(raw);
    if (!PostThreadMessageW(threadId, msg, wp, lp)) return FALSE;
    payload.release();
    return TRUE;
}

// Allocates the report and posts kMsgEngineError to the thread; false (and nothing left
// allocated) when the post fails.
bool PostEngineError(DWORD threadId, int32_t kind, int32_t code, const WString& text,
                     const CmdErrorInfo* info);
