// The status snapshot of the engine that the user interface reads and that the status
// notifications carry. Every number starts at 0 and every text empty.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

struct SyncStatusInfo {
    int32_t state = 0;  // public state, 8 while an error is shown
    int32_t reserved1 = 0;
    int32_t downloadCount = 0;
    uint32_t downloadSpeed = 0;  // KB/s
    int32_t uploadCount = 0;
    uint32_t uploadSpeed = 0;  // KB/s
    int32_t remainingSeconds = 0;
    int32_t progress = 0;  // percent
    int64_t totalSpace = 0;
    int64_t freeSpace = 0;
    int64_t usedSpace = 0;
    float usedPercent = 0.0f;
    int64_t enterpriseTotal = 0;
    int64_t enterpriseUsed = 0;
    int64_t serverFreeSize = 0;
    int32_t errorKind = 0;
    WString errorText;
    int32_t errorCode = 0;
    WString errorDetail;
    int64_t downloadBytes = 0;
    int64_t uploadBytes = 0;
    WString enterpriseId;
    WString userId;
    WString accountId;
    WString name;
    WString phone;
    WString email;
    int32_t busyDownloads = 0;
    int64_t maxFileSize = 0;
    int32_t maxDeleteCount = 0;
    int32_t isAdmin = 0;
    int32_t isVip = 0;
    int32_t reserved2 = 0;
    int32_t packageId = 0;
    uint64_t expiry = 0;  // FILETIME
    WString remainingDays;
    WString planText;
    WString headImage;
    WString reserved3;
    WString popupWindow;
    WString hiddenModules;
    int32_t expiryStatus = 0;
    int32_t expiryDay = 0;
    int32_t isPerson = 0;
    int32_t isSwitch = 0;

    SyncStatusInfo() = default;
    SyncStatusInfo(const SyncStatusInfo&) = default;
    SyncStatusInfo& operator=(const SyncStatusInfo&) = default;
    ~SyncStatusInfo() = default;
};
