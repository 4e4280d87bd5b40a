// Applies the service's replies to the queued local changes (folder creation, delete, rename,
// move): database rows, file status entries (and through them the shell notification), the
// rows below a folder that got a new name or place, and the files a folder operation hid.
#pragma once

#include <cstdint>
#include <map>

#include "engine/changes/change_queue.h"
#include "engine/changes/file_event.h"
#include "engine/db/sync_db.h"
#include "engine/records/tips.h"
#include "engine/status/status_cache.h"
#include "foundation/log/log_file.h"
#include "platform/base/types.h"
#include "protocol/cmd/cmd_error.h"
#include "protocol/cmd/command_ids.h"
#include "protocol/cmd/error_kinds.h"

// A refused change is sent again this many times in all before it leaves the queue.
inline constexpr int32_t kChangeRefusalLimit = 3;

// What the engine's reply dispatcher knows of one reply.
struct ChangeReply {
    int32_t commandId = 0;
    uint32_t sequence = 0;
    int32_t errorKind = 0;  // 0 success
    int32_t errorCode = 0;  // the service's errno
    WString message;
    WString method;      // API method name
    WString rawText;     // the reply's text
    WString serverAddr;  // the address that answered
    bool hasNewVersion = false;
    uint32_t newVersion = 0;  // File.createDir
    WString describe;         // the command's description, for log lines
    WString errorText;        // the command's error text, for log lines
};

// The engine's copy of the cloud tree version. Own changes advance it by one each; since
// another client's change in the same moment can make the numbers meet without that change
// having been fetched, the engine asks for one incremental listing once its own burst is done.
class CloudVersionCounter {
public:
    int64_t Version() const { return version_; }
    void Set(int64_t version) { version_ = version; }
    void Advance() {
        ++version_;
        ++ownSinceCheck_;
    }
    // True once after one or more own changes (the caller then lists the cloud changes).
    bool TakeRecheck() {
        const bool due = ownSinceCheck_ != 0;
        ownSinceCheck_ = 0;
        return due;
    }

private:
    int64_t version_ = 0;
    uint32_t ownSinceCheck_ = 0;
};

// Figures of the local tips (files downloaded or deleted here since the last tip).
struct LocalTipFigures {
    int32_t downloadedCount = 0;
    int32_t deletedCount = 0;
    WString lastDownloaded;  // local paths
    WString lastDeleted;
    std::vector<SyncItemRecord> items;
};

// The engine as the reply handling sees it.
class IChangeReplyHost {
public:
    virtual WString MakeLocalPath(const WString& nodePath) = 0;
    // Sends the item again after the executor's postponement (its request id is already 0).
    virtual void PostponeItem(ChangeItem& item) = 0;
    // One engine timer tick at once.
    virtual void RunTimerTick() = 0;
    // Notification 109 with the local tips.
    virtual void SendLocalTipsNotice(const LOCAL_TIPS& tips) = 0;

protected:
    ~IChangeReplyHost() = default;
};

class ChangeReplies {
public:
    // errors: where a refused change is reported (its local path and the failed request).
    ChangeReplies(IChangeReplyHost& host, IErrorReports& errors, const INotSyncedFolders& notSynced,
                  ChangeQueue& queue, FileEventInbox& inbox, CSyncDB& db, CFileStatusCache& status,
                  CloudVersionCounter& version, CLogFile* log);

    void OnTodoReply(const ChangeReply& reply);

    void FixRenamedFolderRows(const WString& oldFolder, const WString& newFolder);
    void FixMovedFolderRows(const WString& oldFolder, const WString& newFolder);
    void FixDeletedFolderRows(const WString& folder);
    void DropFileRecordsUnder(const WString& path);
    int ScanNewFolderEntries(const WString& folder);
    int MarkTreeIgnored(const WString& localFolder);
    void SendLocalTips(LocalTipFigures& figures);

    // Refusals counted for a node path (0 when none).
    int32_t RefusalCount(const WString& nodePath) const;

private:
    void ApplySuccess(ChangeItem& item, const ChangeReply& reply);
    void ApplyRefusal(ChangeQueue::iterator it, const ChangeReply& reply);
    void FixFolderRows(const WString& oldFolder, const WString& newFolder, bool move);
    void CheckRenamedFileChanged(const ChangeItem& item);

    IChangeReplyHost& host_;
    IErrorReports& errors_;
    const INotSyncedFolders& notSynced_;
    ChangeQueue& queue_;
    FileEventInbox& inbox_;
    CSyncDB& db_;
    CFileStatusCache& status_;
    CloudVersionCounter& version_;
    CLogFile* log_;
    std::map<WString, int32_t> refusals_;  // lower-cased node path -> refusals so far
};

const char16_t* ChangeExecTypeName(int32_t execType);
