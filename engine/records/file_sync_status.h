// The sync state of a path, as the file status cache answers it and as the status pipe
// carries it to the file-manager extensions (an int32 on the wire), with the names the
// states are logged with.
#pragma once

#include <cstdint>

enum FileSyncStatus : int32_t {
    FILE_SYNC_STATUS_UNKNOW = 0,  // no state: outside the sync root, no entry, engine reset
    FILE_SYNC_STATUS_IGNORE = 1,  // excluded from sync
    FILE_SYNC_STATUS_SYNCED = 2,
    FILE_SYNC_STATUS_UP = 3,  // waiting for or doing upload
    FILE_SYNC_STATUS_ERR = 4,
    FILE_SYNC_STATUS_DOWN = 5,  // waiting for or doing download
    FILE_SYNC_STATUS_PAUSE = 6,
};

// The engine's names of the states.
inline constexpr FileSyncStatus kFileStatusUnknown = FILE_SYNC_STATUS_UNKNOW;
inline constexpr FileSyncStatus kFileStatusIgnore = FILE_SYNC_STATUS_IGNORE;
inline constexpr FileSyncStatus kFileStatusSynced = FILE_SYNC_STATUS_SYNCED;
inline constexpr FileSyncStatus kFileStatusUp = FILE_SYNC_STATUS_UP;
inline constexpr FileSyncStatus kFileStatusError = FILE_SYNC_STATUS_ERR;
inline constexpr FileSyncStatus kFileStatusDown = FILE_SYNC_STATUS_DOWN;
inline constexpr FileSyncStatus kFileStatusPause = FILE_SYNC_STATUS_PAUSE;

// The name a state is logged with ("unknow", "ignore", "synced", "up", "err", "down",
// "pause"); "undefined" for any other value.
inline const char16_t* FileSyncStatusName(int32_t status) {
    switch (status) {
        case FILE_SYNC_STATUS_UNKNOW:
            return u"unknow";
        case FILE_SYNC_STATUS_IGNORE:
            return u"ignore";
        case FILE_SYNC_STATUS_SYNCED:
            return u"synced";
        case FILE_SYNC_STATUS_UP:
            return u"up";
        case FILE_SYNC_STATUS_ERR:
            return u"err";
        case FILE_SYNC_STATUS_DOWN:
            return u"down";
        case FILE_SYNC_STATUS_PAUSE:
            return u"pause";
        default:
            return u"undefined";
    }
}
