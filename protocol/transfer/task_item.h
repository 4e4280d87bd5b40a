// One entry of the engine's transfer lists: the item being moved, with its speed, progress
// and the time it was listed. Transfer tasks keep one for themselves and hand copies to
// the engine whenever their figures change.
#pragma once

#include <cstdint>

#include "protocol/reply/records.h"

struct TaskItem {
    CloudNode node;       // path is the local full path, name the file name, size the file size
    uint32_t speed = 0;   // KB/s
    int32_t percent = 0;  // 0-100
    int32_t reserved = 0;
    int64_t time = 0;  // Unix seconds when listed (0: the list sets it)
    int32_t flag = 1;  // 1 for a new entry, 0 after an update
};

// Events a transfer reports to the engine's task lists.
enum TaskListEvent : int32_t {
    kTaskDownloadCreated = 0,
    kTaskDownloadEnded = 1,
    kTaskDownloadProgress = 2,
    kTaskUploadQueued = 3,
    kTaskUploadEnded = 4,
    kTaskUploadProgress = 5,
};
