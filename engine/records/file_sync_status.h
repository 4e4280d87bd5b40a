// The sync status of a path, by number ("unknow", "ignore", "synced", "up", "err", "down",
// "pause"), under the engine's names. The type and its log names are the status pipe's.
#pragma once

#include <cstdint>

#include "client/explorer/status_pipe_types.h"

inline constexpr FileSyncStatus kFileStatusUnknown = FILE_SYNC_STATUS_UNKNOW;
inline constexpr FileSyncStatus kFileStatusIgnore = FILE_SYNC_STATUS_IGNORE;
inline constexpr FileSyncStatus kFileStatusSynced = FILE_SYNC_STATUS_SYNCED;
inline constexpr FileSyncStatus kFileStatusUp = FILE_SYNC_STATUS_UP;
inline constexpr FileSyncStatus kFileStatusError = FILE_SYNC_STATUS_ERR;
inline constexpr FileSyncStatus kFileStatusDown = FILE_SYNC_STATUS_DOWN;
inline constexpr FileSyncStatus kFileStatusPause = FILE_SYNC_STATUS_PAUSE;
