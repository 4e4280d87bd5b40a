// The status snapshot the engine sends with notifications 100 and 103 and returns from the
// status query, built from plain inputs that the engine gathers under its locks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/records/sync_status_info.h"
#include "platform/base/types.h"
#include "protocol/reply/records.h"

// One progress list as the status needs it.
struct ProgressListFigures {
    int32_t entries = 0;
    int64_t totalBytes = 0;
    int32_t percent = 0;
};

// One error record as the status copies it.
struct StatusError {
    int32_t kind = 0;
    WString text;
    int32_t code = 0;
    WString detail;
};

struct StatusInputs {
    int32_t publicState = 0;
    ProgressListFigures downloads;
    ProgressListFigures uploads;
    uint32_t speedDownKBs = 0;          // the network library's "speed_down"
    uint32_t speedUpKBs = 0;            // the network library's "speed_up"
    uint32_t ownUploadBytesPerSec = 0;  // the engine's own upload speed meter
    int32_t busyDownloads = 0;          // from the last download pump run
    bool compareDone = false;           // the cloud compare has run
    StatusError currentError;
    StatusError networkError;
    const UserDetailRecord* account = nullptr;  // space figures already completed
};

SyncStatusInfo BuildStatusInfo(const StatusInputs& in);

// Completes the account record's space figures from the account's config.ini when the
// reply left a pair at 0: "e_total_size"/"e_used_size", then "total_size"/"used_size".
// `readSetting` returns the stored value of a key (0 when absent).
void CompleteSpaceFigures(UserDetailRecord& account,
                          const std::function<int64_t(const char* key)>& readSetting);

// Whether the speed snapshot (notification 103) is due: engine states 3, 4 and 5, interval
// and timer set, interval passed since the timer's tick.
bool SpeedSnapshotDue(int32_t engineState, uint32_t intervalMs, uint32_t timerTick, uint32_t now);
