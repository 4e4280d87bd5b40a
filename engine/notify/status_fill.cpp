/*
 * Turns the engine's gathered inputs into one status record. CompleteSpaceFigures belongs before
 * BuildStatusInfo, which takes the account's space figures as they stand. BuildStatusInfo sets
 * counts and speeds, lets an error override the state, then adds progress for a single direction.
 * No state is kept between calls.
 */
#include "engine/notify/status_fill.h"

#include "foundation/util/convert.h"

namespace {

void CopyError(SyncStatusInfo& info, const StatusError& error) {
    info.errorKind = error.kind;
    info.errorCode = error.code;
    info.errorText = error.text;
    info.errorDetail = error.detail;
}

// Estimates the time from the bytes left plus one second per entry. With 10,000,000 bytes at 40
// percent, speed 500 and 3 entries, 6,000,000 bytes remain, 6000 / 500 gives 12, and the result is
// 15. Speed 0 gives 0 instead of a division by zero.
int32_t RemainingSeconds(const ProgressListFigures& list, uint32_t speed) {
    if (speed == 0) return 0;
    const int32_t percent = list.percent < 0 ? 0 : (list.percent > 100 ? 100 : list.percent);
    const int64_t remaining = list.totalBytes * (100 - percent) / 100;
    return static_cast<int32_t>((remaining / 1000) / static_cast<int64_t>(speed) + list.entries);
}

}  // namespace

SyncStatusInfo BuildStatusInfo(const StatusInputs& in) {
    SyncStatusInfo info;
    info.downloadCount = in.downloads.entries;
    info.uploadCount = in.uploads.entries;
    // The shown speeds are the measured ones.
    info.downloadSpeed = in.speedDownKBs;
    info.uploadSpeed = in.speedUpKBs + in.ownUploadBytesPerSec / 1024;
    info.busyDownloads = in.busyDownloads;
    // With no busy download the measured speed is dropped, which also makes the remaining time 0
    // in the download branch below.
    if (in.busyDownloads == 0) info.downloadSpeed = 0;

    info.state = in.publicState;
    if (in.currentError.kind != 0) {
        CopyError(info, in.currentError);
        // Only the current error replaces the state; a network error is copied with the state left
        // as it was.
        info.state = 8;
    } else if (in.networkError.kind != 0) {
        CopyError(info, in.networkError);
    }

    // Tests the input state, not info.state, so progress is still filled when an error has set the
    // state to 8.
    if (in.publicState == 5) {
        info.downloadSpeed = 0;
        info.downloadBytes = 0;
        info.uploadBytes = in.uploads.totalBytes;
        info.progress = in.uploads.percent;
        info.remainingSeconds = RemainingSeconds(in.uploads, info.uploadSpeed);
    } else if (in.publicState == 4 && in.compareDone) {
        info.uploadSpeed = 0;
        info.uploadBytes = 0;
        info.downloadBytes = in.downloads.totalBytes;
        info.progress = in.downloads.percent;
        info.remainingSeconds = RemainingSeconds(in.downloads, info.downloadSpeed);
    }

    if (const UserDetailRecord* a = in.account) {
        info.totalSpace = a->totalSize;
        info.usedSpace = a->usedSize;
        // Stays at 0 when usage exceeds the total, while the percentage below may then pass 100.
        info.freeSpace = a->usedSize >= a->totalSize ? 0 : a->totalSize - a->usedSize;
        info.usedPercent = a->totalSize == 0 ? 0.0f
                                             : static_cast<float>(static_cast<double>(a->usedSize) * 100.0 /
                                                                  static_cast<double>(a->totalSize));
        info.enterpriseTotal = a->eTotalSize;
        info.enterpriseUsed = a->eUsedSize;
        info.serverFreeSize = a->freeSize;

        info.enterpriseId = a->eid;
        info.userId = a->uid;
        info.accountId = a->zid;
        info.name = a->name;
        info.phone = a->phone;
        info.email = a->email;
        info.maxFileSize = a->maxFileSize;
        info.maxDeleteCount = a->maxDelCount;
        info.isAdmin = a->isAdmin;
        info.isVip = a->isVip;
        info.packageId = a->packageId;
        info.expiry = UnixTimeToFileTime64(a->expire);
        info.remainingDays = a->remainingDays;
        info.planText = a->vipDesc;
        info.headImage = a->headImage;
        info.popupWindow = a->publicPopupWindow;
        info.hiddenModules = a->hideModule;
        info.expiryStatus = a->expireStatus;
        info.expiryDay = a->expireDay;
        info.isPerson = a->isPerson;
        info.isSwitch = a->isSwitch;
    }
    return info;
}

void CompleteSpaceFigures(UserDetailRecord& account,
                          const std::function<int64_t(const char* key)>& readSetting) {
    if (!readSetting) return;
    // A pair is read only when both figures are 0, so a known total with nothing used stays.
    if (account.eTotalSize == 0 && account.eUsedSize == 0) {
        account.eTotalSize = readSetting("e_total_size");
        account.eUsedSize = readSetting("e_used_size");
    }
    if (account.totalSize == 0 && account.usedSize == 0) {
        account.totalSize = readSetting("total_size");
        account.usedSize = readSetting("used_size");
    }
}

bool SpeedSnapshotDue(int32_t engineState, uint32_t intervalMs, uint32_t timerTick, uint32_t now) {
    if (engineState < 3 || engineState > 5) return false;
    if (intervalMs == 0 || timerTick == 0) return false;
    // Unsigned subtraction survives a wrap of the tick counter: from 0xFFFFFF00 to 0x00000100 it
    // gives 512.
    return now - timerTick >= intervalMs;
}
