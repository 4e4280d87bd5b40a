// What an upload or download task asks of the engine besides ITransferHost.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/base/types.h"
#include "protocol/reply/records.h"
#include "protocol/cmd/error_kinds.h"

// A task the service refuses to take or give (errno 3028 or 3128) ends with this kind: the
// user hears of it, but the file is never recorded as synced.
inline constexpr int32_t kTransferLeftAside = 2;

// The durable records of downloads between their move into place and their row.
class IPlacementRecords {
public:
    // Records durably that the node's file is about to be put in place (the record outlives
    // a kill before the row); false when it could not be written.
    virtual bool NotePlacement(const CloudNode& node) = 0;
    // Writes the row of a file just put in place and ends its record (nothing without an
    // open store).
    virtual void SavePlacedEntry(const CloudNode& node) = 0;

protected:
    ~IPlacementRecords() = default;
};

class ITransferEnv {
public:
    // The engine is stopping: long reads end early.
    virtual bool IsStopEvent() = 0;
    // The file error notice to the user (download 1 for a download task).
    virtual void NotifyFileError(int32_t serverErrno, const WString& message, int32_t download,
                                 const WString& path) = 0;
    // Running tasks of a direction (kTransferUpload / kTransferDownload).
    virtual int RunningTasks(int32_t direction) = 0;
    // Bytes for the upload speed meter beyond what the network counted (compressed blocks).
    virtual void AddUploadBytes(uint64_t bytes) = 0;
    // Called after every block hashed, so the engine's periodic status notification keeps
    // the user interface current while a big file is hashed.
    virtual void OnHashProgress() = 0;
    // Content the service already held: one file of that size.
    virtual void AddAlreadyStored(uint64_t bytes) = 0;
    // An error for the user about a cloud path.
    virtual void ReportError(const ErrorReport& report) = 0;
    // Makes room for a downloaded file at its local path (conflict copy of a changed local
    // file); false when the download must not replace what is there.
    virtual bool ResolveDownloadConflict(const WString& localPath, const CloudNode& item) = 0;
    // Just before a downloaded file is moved to its local path: the engine records durably
    // that it is about to be, so that a kill before its row is written loses nothing.
    virtual void NotePlacement(const CloudNode& item) = 0;
    // Flushes a finished temporary file (its handle closed) to disk away from the engine
    // thread; `flushed` runs later on the engine thread, told whether the content is on disk.
    // False when nothing was queued: the task flushes the file itself.
    virtual bool FlushLater(const WString& path, std::function<void(bool flushed)> flushed) {
        (void)path;
        (void)flushed;
        return false;
    }

protected:
    ~ITransferEnv() = default;
};

class CSyncFile;

// The server address, host and fallback list of a transfer from its address reply:
// host = "http"; each of addr_1, addr_2 adds its address (DNS cross) or, by type, the host
// ("d") or its own address ("p"); then the backup list. Without "http": url_1 and url_2.
void TakeTransferAddresses(CSyncFile& task, const WString& http, const AddressTriple& addr1,
                           const AddressTriple& addr2, const WString& backup, const WString& url1,
                           const WString& url2);
// Stores the reply's temporary speed limits and tip texts when they changed.
void StoreTemporaryLimits(int32_t up, int32_t down, const WString& key, const WString& url);
// The task's HTTPS flag from the reply's is_https (never when ssl_test is 2 or this run's
// HTTPS test failed).
bool ReplyWantsHttps(int32_t isHttps);
