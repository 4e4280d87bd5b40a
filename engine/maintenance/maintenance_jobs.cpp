/*
 * Commits the open database transaction at intervals, writes a text dump of the change queue, and
 * replaces a damaged database. A tick runs the commit first and then the dump; the commit keeps
 * one timer for the idle state and one for all other states, both driven by Due and Commit.
 * Corruption messages take a separate path that either rebuilds the files and restarts the sync or
 * reports an error. Short intervals use the wrapping millisecond tick, while the repair limit uses
 * stored Unix time so that it outlasts a restart.
 */
#include "engine/maintenance/maintenance_jobs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "engine/changes/file_event.h"
#include "engine/stats/sync_stat_collector.h"
#include "foundation/config/notify_codes.h"
#include "foundation/config/sync_config.h"
#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "platform/files/paths.h"
#include "platform/text/format.h"
#include "platform/time/time.h"

int ConfigMaintenanceSettings::AutoSaveDbSeconds() {
    return config_.tuning.autoSaveDb;
}
// The key is the name under which the time is stored. Changing it would lose the saved time and
// with it the limit on rebuilds.
int64_t ConfigMaintenanceSettings::LastRepairTime() {
    return config_.GetAccountInt64(u"DBCurrupt");
}
bool ConfigMaintenanceSettings::SetLastRepairTime(int64_t seconds) {
    return config_.SetAccountInt64(u"DBCurrupt", seconds);
}
WString ConfigMaintenanceSettings::DataFolder() {
    return config_.DataFolder();
}
WString ConfigMaintenanceSettings::DbFilePath() {
    return PathUtil::Combine(config_.GetAccountDir(config_.AccountId(), config_.EnterpriseId()),
                             kSyncDbFileName);
}

CLogFile& MaintenanceJobs::Log() const {
    return p_.log ? *p_.log : EngineLog();
}

bool MaintenanceJobs::Due(Timer& timer, uint32_t now, uint32_t interval) {
    if (!timer.started) {
        timer.started = true;
        timer.last = now;
        timer.interval = interval;
        return false;
    }
    // The shorter interval wins. After a failed commit 5000 ms beats a 60000 ms setting; a setting
    // raised from 10 to 60 seconds takes effect once the current 10 have passed.
    const uint32_t wait = timer.interval != 0 && timer.interval < interval ? timer.interval : interval;
    // Unsigned subtraction survives the tick's wrap: from 4294967000 to 704 gives 1000.
    if (now - timer.last <= wait) return false;
    timer.last = now;
    timer.interval = interval;
    return true;
}

bool MaintenanceJobs::Commit(Timer& timer, uint32_t now, const char16_t* where) {
    if (p_.db.CommitOpen()) return true;
    // The transaction is still open: try again soon instead of after a whole interval.
    Log().Log(LOG_ALWAYS, u"[db] periodic commit failed (%s), retry in %u ms\r\n", where,
              kFailedCommitRetryMs);
    // Due has just armed a full interval; this replaces it with the short one.
    timer.last = now;
    timer.interval = kFailedCommitRetryMs;
    return false;
}

void MaintenanceJobs::CommitDbPeriodically(int state, uint32_t now) {
    if (state == kEngineStateIdle) {
        if (!Due(idle_, now, kIdleCommitIntervalMs)) return;
        if (p_.db.InTransaction()) Commit(idle_, now, u"idle");
        return;
    }
    const int seconds = p_.settings.AutoSaveDbSeconds();
    if (seconds <= 0) return;
    const uint32_t interval = static_cast<uint32_t>(seconds) * 1000u;
    if (!Due(other_, now, interval)) return;
    // Due has already restarted the timer, so a transaction opened just after this waits a whole
    // interval.
    if (!p_.db.InTransaction()) return;
    // After a failed commit the old transaction is still open, so a new one begins only on
    // success.
    if (Commit(other_, now, u"auto save")) p_.db.BeginIfOpen();
}

WString FormatTaskDump(const ChangeQueue& changes, size_t runningDownloads, size_t runningUploads) {
    WString text = FormatW(u"changes: %d, down:%d, up:%d\r\n", static_cast<int>(changes.size()),
                           static_cast<int>(runningDownloads), static_cast<int>(runningUploads));
    text += u"--------------changes-----------------\r\n";
    for (const ChangeItem& item : changes.Items()) {
        text += FormatW(u"req:%d, type:%d(%s), tick:%u, %s\r\n", static_cast<int>(item.requestId),
                        static_cast<int>(item.kind), FileEventKindName(item.kind), item.eventTime,
                        item.node.Name());
    }
    text += u"--------------end-----------------\r\n";
    return text;
}

bool WriteUtf16FileAtomically(const WString& path, const WString& text) {
    std::string native;
    DWORD error = 0;
    if (!WidePathToNative(path, native, &error)) return false;
    std::string bytes;
    bytes.reserve(2 + text.size() * 2);
    bytes.push_back(static_cast<char>(0xFF));
    bytes.push_back(static_cast<char>(0xFE));
    for (char16_t c : text) {
        // Low byte first whatever the host's byte order: U+53D1 becomes D1 53.
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    const std::string temp = native + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        // write may take only part of the data, so the loop goes on from done.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // close can report a late write error, so it is checked before the rename replaces the old
    // file.
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(temp.c_str(), native.c_str()) != 0) ok = false;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

void MaintenanceJobs::DumpTasks(uint32_t now) {
    if (!Log().IsCategoryEnabled(LOG_QUEUE)) return;
    if (now - lastDump_ <= kTaskDumpIntervalMs) return;
    // Set before the write, so a failed dump also waits for the next interval.
    lastDump_ = now;
    WString folder = p_.settings.DataFolder();
    if (folder.empty()) return;
    if (folder.back() != u'/') folder += u'/';
    // A dump that cannot be written is skipped: it is only a diagnosis aid.
    WriteUtf16FileAtomically(folder + kTaskDumpFileName,
                             FormatTaskDump(p_.changes, p_.downloads.size(), p_.uploads.size()));
}

void MaintenanceJobs::OnTick(int state, uint32_t now) {
    CommitDbPeriodically(state, now);
    DumpTasks(now);
}

void MaintenanceJobs::OnDbCorrupt(uintptr_t kind, int state) {
    if (kind == 1) {
        Log().Log(LOG_ALWAYS, u"%s", u"[DB corrupt] open DB failed\r\n");
        p_.errors.ReportError({kErrorKindDatabase, 0, WString()});
        return;
    }
    if (kind != 0) return;
    const int64_t now = UnixTimeNow();
    const int64_t last = p_.settings.LastRepairTime();
    // The order matters: files are deleted only when the last repair is more than 43200 seconds
    // old, and a new database is opened only after the deletion succeeded. With a repair at
    // 1000000, 1043200 is still refused and 1043201 is accepted.
    if (now - last > kDbRepairMinSeconds && p_.db.DeleteFiles() &&
        p_.db.Open(p_.settings.DbFilePath()) != 0) {
        // Stored only after success, so a failed rebuild does not block the next attempt.
        p_.settings.SetLastRepairTime(now);
        p_.host.NotifyText(kNotifyMessage, kDbRepairNotice);
        p_.host.RestartSync();
        if (p_.stats) p_.stats->AddErrorSample(kErrorKindDatabase, 1, state, nullptr);
        Log().Log(LOG_ALWAYS, u"%s", u"[DB corrupt] ReBuild sucess\r\n");
        return;
    }
    // Reached both when the last repair is too recent and when deleting or opening failed.
    Log().Log(LOG_ALWAYS, u"%s", u"[DB corrupt] ReBuild failed\r\n");
    p_.errors.ReportError({kErrorKindDatabase, 0, WString()});
}
