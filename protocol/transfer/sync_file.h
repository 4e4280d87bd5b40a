// CSyncFile: what a download task and an upload task share. The task record and its item,
// the block list and its bookkeeping, the block requests in flight, progress and speed for
// the engine's task lists, and the one way a task ends (Finish). Everything here runs on
// the engine thread; nothing takes a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/handle.h"
#include "platform/base/types.h"
#include "protocol/reply/records.h"
#include "protocol/transfer/block_list.h"
#include "protocol/transfer/task_item.h"

class CmdContext;
class CSyncFile;
struct HttpTaskResult;

enum TransferDirection : int32_t { kTransferUpload = 0, kTransferDownload = 1 };

// The step a transfer task is at (CSyncFile::State). Downloads take 0, 1, 2 and 4; uploads
// every step. In steps 1, 4 and 5 a request without a retry runner is outstanding.
enum TransferState : int32_t {
    kTransferStateIdle = 0,       // queued, not started: the pump may start it
    kTransferStateAddress = 1,    // download: Sync.getDownloadInfo; upload: Sync.getAddr
    kTransferStateBlockList = 2,  // download: the block list, then its blocks; upload: Upload.request
    kTransferStateBlocks = 3,     // upload: the blocks
    kTransferStateCommit = 4,     // upload: Upload.commit or the whole small file; download: the
                                  // service refused the block list (HTTP 500, errno 100401)
    kTransferStateAddFile = 5,    // upload: Sync.addFile
};

// The engine as a transfer task sees it.
class ITransferHost {
public:
    // A change of the task's entry for the task lists (TaskListEvent).
    virtual void AddTaskToList(const TaskItem& entry, int32_t event) = 0;
    // The end of a task: records the outcome and deletes the task (kind 0 is success).
    virtual void OnTransferFinished(CSyncFile* task, int32_t kind, int32_t code, const WString& text) = 0;

protected:
    ~ITransferHost() = default;
};

// The runner that carries one request of a task and resends it when the transport failed.
// It hands the final reply to the task; HandleReply returns 1 when it did, 0 when it sent
// the request again instead.
class IRetryRunner {
public:
    virtual ~IRetryRunner() = default;
    virtual int HandleReply(CmdContext* context) = 0;
};

// The task's face towards its retry runners.
class IHttpsRetry {
public:
    virtual WString GetServerAddr() = 0;
    virtual WString GetServerAddrList() = 0;
    virtual void OnMetaReply(CmdContext* context) = 0;
    virtual void OnBlockReply(CmdContext* context) = 0;

protected:
    ~IHttpsRetry() = default;
};

class IDownloadAutoRetryCallback : public IHttpsRetry {
public:
    virtual int IsCompressed() = 0;

protected:
    ~IDownloadAutoRetryCallback() = default;
};

class IUploadAutoRetryCallback : public IHttpsRetry {
public:
    // Replies of the whole-file upload and of the commit.
    virtual void OnFileReply(CmdContext* context) = 0;

protected:
    ~IUploadAutoRetryCallback() = default;
};

// One block request sent and not yet answered.
struct InFlightBlock {
    uint32_t sequence = 0;
    WString hash;
    uint32_t index = 0;
    int32_t finished = 0;                  // 0 while the request runs
    std::shared_ptr<IRetryRunner> runner;  // keeps the runner alive while listed
};

class CSyncFile {
public:
    // Takes the item and builds the task list entry (the local path, speed and percent 0);
    // a download is announced to the task lists at once unless it is listed there already
    // (it waited on the download list as a queued record). The local path is the one the
    // engine decided for the item (through its node path map); the task never makes one.
    CSyncFile(ITransferHost& host, CloudNode item, int32_t direction, const WString& localPath,
              bool listed = false);
    // Closes the data file and takes the entry off the running list.
    virtual ~CSyncFile();
    CSyncFile(const CSyncFile&) = delete;
    CSyncFile& operator=(const CSyncFile&) = delete;

    // ---- Ending ----
    // Ends the task: figures brought up to date, errno 2007 and 2047 reported as a full
    // cloud (kind 11), then the engine's transfer result handler, which deletes the task.
    // A task ends once: a later call is logged and ignored (false).
    bool Finish(int32_t kind, int32_t serverErrno, const WString& message);
    bool IsFinished() const { return finished_; }

    // ---- Progress ----
    void UpdateProgress();
    const TaskItem& Entry() const { return entry_; }
    // The task list entry of an item at that local path before any progress: the fields
    // the lists keep (local path, name, size, direction, refused flag).
    static TaskItem ListEntry(const CloudNode& item, const WString& localPath);

    // ---- Blocks ----
    std::vector<BlockEntry>& Blocks() { return blocks_; }
    const std::vector<BlockEntry>& Blocks() const { return blocks_; }
    void AppendBlock(const BlockEntry& block) { blocks_.push_back(block); }
    // The first block not done whose hash has no request in flight; null when none.
    const BlockEntry* NextBlockToSend() const;
    bool AllBlocksDone() const;
    uint32_t CountDoneBlocks() const;
    // Gives the value to the first block of that hash that is not done yet.
    bool MarkBlockDone(const WString& hash, int32_t value);
    bool FindBlockByHash(const WString& hash, BlockEntry& out) const;

    // ---- Requests in flight ----
    // An entry with that hash takes the flag; when it belonged to an earlier request (another
    // sequence number), it also takes the new request's number, index and runner, so the
    // new reply finds it. Otherwise a new entry is appended. Sequence number 0 (nothing was
    // sent) is refused: no reply will come for it.
    bool AddInFlight(const WString& hash, uint32_t index, uint32_t sequence, int32_t finished,
                     std::shared_ptr<IRetryRunner> runner);
    uint32_t CountInFlight() const;
    const InFlightBlock* FindInFlightBySeq(uint32_t sequence) const;
    bool GetInFlightHash(uint32_t sequence, WString& hash) const;
    bool RemoveInFlight(const WString& hash);
    std::shared_ptr<IRetryRunner> GetRunnerBySeq(uint32_t sequence) const;
    const std::vector<InFlightBlock>& InFlight() const { return inFlight_; }
    // Hands a reply (whose sequence number is given) to the runner of its in-flight entry;
    // a reply without one is dropped (-1). Otherwise the runner's result. The task may have
    // ended and been deleted when this returns.
    int DispatchRunnerReply(CmdContext* context, uint32_t sequence);

    // ---- Requests of the task ----
    // Records the sequence number of a request sent for this task; 0 (nothing was sent, no
    // reply will come) is refused so the caller can end the task instead of waiting.
    bool AddOutstanding(uint32_t sequence);
    bool OwnsSequence(uint32_t sequence) const;
    const std::vector<uint32_t>& Outstanding() const { return outstanding_; }

    // ---- Data file ----
    // Writes at the offset; 0 when every byte was written. Otherwise the file is closed and
    // the system error (1 when there is none) returned.
    DWORD WriteAt(uint64_t offset, const void* data, DWORD length);
    void SetFileHandle(HANDLE file);
    HANDLE FileHandle() const { return file_; }
    void CloseFile();

    // ---- Scheme ----
    // A request of this task failed (HTTP status above 302 or a failed transport over
    // HTTPS). The task stays on HTTPS: an HTTPS task never moves to plain HTTP. True when
    // the failure was of that kind (it is logged).
    bool CheckHttpsFallback(const HttpTaskResult& result);
    bool IsHttps() const { return https_ != 0; }
    void SetHttps(bool on) { https_ = on ? 1 : 0; }

    // ---- Record ----
    bool IsDownload() const { return direction_ == kTransferDownload; }
    const CloudNode& GetNode() const { return item_; }
    CloudNode& Node() { return item_; }
    void SetTodoSeq(uint32_t ticket) { todoSeq_ = ticket; }
    uint32_t GetTodoSeq() const { return todoSeq_; }
    const WString& GetLocalPath() const { return localPath_; }
    void SetUploadTaskId(const WString& tid) { uploadTaskId_ = tid; }
    const WString& UploadTaskId() const { return uploadTaskId_; }
    void SetNewVersion(int32_t version) { newVersion_ = version; }
    int32_t GetNewVersion() const { return newVersion_; }
    uint32_t StartTick() const { return startTick_; }
    void SetHost(const WString& host) { hostName_ = host; }
    const WString& Host() const { return hostName_; }
    void SetServerAddr(const WString& address) { serverAddr_ = address; }
    const WString& ServerAddr() const { return serverAddr_; }
    void SetServerAddrList(const WString& list) { serverAddrList_ = list; }
    const WString& ServerAddrList() const { return serverAddrList_; }
    void SetDoneAtOnce(bool on) { doneAtOnce_ = on ? 1 : 0; }
    bool IsDoneAtOnce() const { return doneAtOnce_ != 0; }
    void SetPriority(bool on);
    bool IsPriority() const { return priority_ != 0; }
    // Whether any task of the program is marked priority now: false lets a start pump skip
    // the search for one through a long list.
    static bool AnyPriorityTask();
    void SetAwaitingAdd(bool on) { awaitingAdd_ = on ? 1 : 0; }
    bool IsAwaitingAdd() const { return awaitingAdd_ != 0; }
    void SetRetryCallback(IHttpsRetry* callback) { retryCallback_ = callback; }
    void SetState(int32_t state) { state_ = state; }
    int32_t State() const { return state_; }
    bool IsIdle() const { return state_ == kTransferStateIdle; }
    // False while a request without a retry runner is outstanding (states 1, 4 and 5).
    bool CanPause() const;

protected:
    ITransferHost& TransferHost() { return host_; }

private:
    ITransferHost& host_;
    int32_t direction_;
    CloudNode item_;
    uint32_t todoSeq_ = 0;
    std::vector<uint32_t> outstanding_;
    std::vector<BlockEntry> blocks_;
    std::vector<InFlightBlock> inFlight_;
    WString localPath_;
    WString uploadTaskId_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    static constexpr uint64_t kBackgroundFlushBytes = 8u * 1024 * 1024;
    uint64_t unflushedBytes_ = 0;  // written since the last background flush was asked for
    int32_t newVersion_ = 0;
    TaskItem entry_;
    uint32_t startTick_ = 0;
    WString hostName_;
    WString serverAddr_;
    WString serverAddrList_;
    int32_t doneAtOnce_ = 0;
    int32_t priority_ = 0;
    int32_t awaitingAdd_ = 0;
    IHttpsRetry* retryCallback_ = nullptr;
    int32_t state_ = kTransferStateIdle;
    int32_t https_ = 0;
    bool finished_ = false;
};
