// Thread messages that only the engine posts to its own thread "sync" (mostly from the
// facade, on the UI thread). The messages the command manager and the push channel post
// are in protocol/cmd/engine_messages.h; both share one range of numbers, so a new one
// takes a number neither file uses.
#pragma once

#include <memory>

#include "platform/base/types.h"
#include "protocol/cmd/engine_messages.h"

inline constexpr UINT kMsgUserRequest = 0x2419;    // wParam: UserRequestType
inline constexpr UINT kMsgSelectiveSync = 0x2420;  // wParam: SelectiveSyncRequest*
inline constexpr UINT kMsgDirList = 0x2421;        // wParam: DirListRequest*
inline constexpr UINT kMsgFastUpload = 0x2424;     // wParam: path copy (char16_t[])
inline constexpr UINT kMsgTaskList = 0x2425;       // wParam: value
inline constexpr UINT kMsgClearFinished = 0x2426;
inline constexpr UINT kMsgFastDown = 0x2427;       // wParam: path copy (char16_t[])
inline constexpr UINT kMsgDbCorrupt = 0x2428;      // wParam: 0 corrupt, 1 cannot open
inline constexpr UINT kMsgNodeExclusion = 0x2430;  // wParam: path copy, lParam: action 1-3
inline constexpr UINT kMsgEnableMonitor = 0x2431;  // wParam: on (low byte)
inline constexpr UINT kMsgFilesFlushed = 0x2440;   // a finished download's flush ended

// A NUL-terminated heap copy of a path, the payload of kMsgFastUpload, kMsgFastDown and
// kMsgNodeExclusion; freed with delete[].
std::unique_ptr<char16_t[]> MakePathCopy(WStringView path);
