// The sync status of a path, by number ("unknow", "ignore", "synced", "up", "err", "down",
// "pause").
#pragma once

#include <cstdint>

enum FileSyncStatus : int32_t {
    kFileStatusUnknown = 0,
    kFileStatusIgnore = 1,
    kFileStatusSynced = 2,
    kFileStatusUp = 3,
    kFileStatusError = 4,
    kFileStatusDown = 5,
    kFileStatusPause = 6,
};
