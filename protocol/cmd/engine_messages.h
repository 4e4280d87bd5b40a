// Thread messages of the engine thread "sync", and the payload records that travel with
// them. A payload on the heap belongs to the sender until the post succeeds and to the
// engine thread afterwards; PostOwnedMessage keeps that rule in one place.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/types.h"
#include "platform/threads/msgqueue.h"
#include "protocol/cmd/cmd_error.h"

inline constexpr UINT kMsgCommandReply = 0x2413;    // lParam: CmdContext*
inline constexpr UINT kMsgEngineError = 0x2414;     // lParam: EngineErrorReport*
inline constexpr UINT kMsgUserRequest = 0x2419;     // wParam: UserRequestType
inline constexpr UINT kMsgSelectiveSync = 0x2420;   // wParam: SelectiveSyncRequest*
inline constexpr UINT kMsgDirList = 0x2421;         // wParam: DirListRequest*
inline constexpr UINT kMsgHttpsTest = 0x2423;
inline constexpr UINT kMsgFastUpload = 0x2424;      // wParam: path copy (char16_t[])
inline constexpr UINT kMsgTaskList = 0x2425;        // wParam: value
inline constexpr UINT kMsgClearFinished = 0x2426;
inline constexpr UINT kMsgFastDown = 0x2427;        // wParam: path copy (char16_t[])
inline constexpr UINT kMsgDbCorrupt = 0x2428;       // wParam: 0 corrupt, 1 cannot open
inline constexpr UINT kMsgCometVersion = 0x2429;    // wParam: pushed cloud version
inline constexpr UINT kMsgNodeExclusion = 0x2430;   // wParam: path copy, lParam: action 1-3
inline constexpr UINT kMsgEnableMonitor = 0x2431;   // wParam: on (low byte)
inline constexpr UINT kMsgMetaRefused = 0x2439;     // wParam: sequence, lParam: CmdContext*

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
BOOL PostOwnedMessage(DWORD threadId, UINT msg, std::unique_ptr<T> payload, bool inWParam, UINT_PTR other = 0) {
    auto* raw = payload.get();
    const WPARAM wp = inWParam ? reinterpret_cast<WPARAM>(raw) : static_cast<WPARAM>(other);
    const LPARAM lp = inWParam ? static_cast<LPARAM>(other) : reinterpret_cast<LPARAM>(raw);
    if (!PostThreadMessageW(threadId, msg, wp, lp)) return FALSE;
    payload.release();
    return TRUE;
}

// A NUL-terminated heap copy of a path, the payload of kMsgFastUpload, kMsgFastDown and
// kMsgNodeExclusion; freed with delete[].
std::unique_ptr<char16_t[]> MakePathCopy(WStringView path);

// Allocates the report and posts kMsgEngineError to the thread; false (and nothing left
// allocated) when the post fails.
bool PostEngineError(DWORD threadId, int32_t kind, int32_t code, const WString& text, const CmdErrorInfo* info);
