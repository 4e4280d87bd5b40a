/*
 * Holds what uploads and downloads share: the block list, the requests in flight, the data file
 * and the entry shown on the task lists. Subclasses take work from NextBlockToSend, register it
 * with AddInFlight, find its runner again by sequence when the reply comes, and mark the block
 * done after storing it. Finish accepts one end only and passes the task to the host, which
 * deletes it; the destructor then closes the file and reports the end to the lists.
 */
#include "protocol/transfer/sync_file.h"

#include <algorithm>
#include <atomic>

#include "foundation/log/log_file.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/time/time.h"
#include "protocol/cmd/cmd_error.h"
#include "runtime/VeskNetUL/http_interface.h"

// entry_ is built from item_ and not from the parameter, which has been moved from by then.
CSyncFile::CSyncFile(ITransferHost& host, CloudNode item, int32_t direction, const WString& localPath,
                     bool listed)
    : host_(host),
      direction_(direction),
      item_(std::move(item)),
      localPath_(localPath),
      entry_(ListEntry(item_, localPath)),
      startTick_(GetTickCount()) {
    if (direction_ == kTransferDownload && !listed) host_.AddTaskToList(entry_, kTaskDownloadCreated);
}

TaskItem CSyncFile::ListEntry(const CloudNode& item, const WString& localPath) {
    // What the task lists keep of an entry; the rest of the node (hash, ids, owner) would
    // only be copied along with every progress report.
    TaskItem entry;
    // The lists get the local path here, while the task's own node keeps the path it came with.
    entry.node.path = localPath;
    entry.node.name = item.name;
    entry.node.size = item.size;
    entry.node.direction = item.direction;
    entry.node.metaRefused = item.metaRefused;
    entry.speed = 0;
    entry.percent = 0;
    entry.flag = 1;
    return entry;
}

namespace {
// Counts the tasks whose priority is on. SetPriority makes each change, and the destructor takes
// back what a task still holds.
std::atomic<int32_t> g_priorityTasks{0};
}  // namespace

void CSyncFile::SetPriority(bool on) {
    // An unchanged setting must not count twice: on, on, off adds 1, nothing and -1, which leaves
    // 0.
    if (on == (priority_ != 0)) return;
    priority_ = on ? 1 : 0;
    g_priorityTasks.fetch_add(on ? 1 : -1, std::memory_order_relaxed);
}

bool CSyncFile::AnyPriorityTask() {
    return g_priorityTasks.load(std::memory_order_relaxed) != 0;
}

CSyncFile::~CSyncFile() {
    // Without this, a task deleted with priority on would leave AnyPriorityTask true for good.
    SetPriority(false);
    CloseFile();
    host_.AddTaskToList(entry_, direction_ == kTransferDownload ? kTaskDownloadEnded : kTaskUploadEnded);
}

bool CSyncFile::Finish(int32_t kind, int32_t serverErrno, const WString& message) {
    if (finished_) {
        EngineLog().Log(LOG_ALWAYS, u"[transfer] %s already ended, second end (%d, %d) ignored", item_.path,
                        kind, serverErrno);
        return false;
    }
    // Set before the host is called, so that a further Finish from within is refused.
    finished_ = true;
    UpdateProgress();
    // Either space-full code overrides the kind the caller passed.
    if (serverErrno == kErrnoSpaceFull || serverErrno == kErrnoSpaceFullToo) kind = CmdErrorCloudFull;
    // The handler deletes the task: nothing of it may be touched afterwards.
    host_.OnTransferFinished(this, kind, serverErrno, message);
    return true;
}

void CSyncFile::UpdateProgress() {
    const uint32_t done = CountDoneBlocks();
    const uint32_t total = static_cast<uint32_t>(blocks_.size());
    // The added second keeps the divisor above zero, and unsigned subtraction stays right when the
    // tick counter wraps.
    const uint32_t seconds = (GetTickCount() - startTick_) / 1000u + 1u;
    if (doneAtOnce_) {
        entry_.percent = 100;
        entry_.speed = 512;
    } else if (awaitingAdd_) {
        entry_.percent = 100;
    } else if (done == 0 || total == 0) {
        entry_.percent = 0;
        entry_.speed = 0;
    } else {
        // The fraction is cut off: 3 of 8 blocks give 37 percent. Speed counts 512 for each done
        // block, so 3 blocks after 5.2 seconds (seconds is 6) give 256; a single block uses its
        // real size instead.
        entry_.percent = static_cast<int32_t>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
        if (total == 1)
            entry_.speed = (blocks_[0].size / 1024u) / seconds;
        else
            entry_.speed = done * 512u / seconds;
    }
    EngineLog().Log(LOG_SPEED, u"Speed=%d Kb/s,Progress=%d%%, time=%d", entry_.speed, entry_.percent,
                    seconds);
    host_.AddTaskToList(entry_,
                        direction_ == kTransferDownload ? kTaskDownloadProgress : kTaskUploadProgress);
}

// ---- Blocks ----

const BlockEntry* CSyncFile::NextBlockToSend() const {
    for (const BlockEntry& block : blocks_) {
        if (block.done != 0) continue;
        // Compared by hash, so of two blocks with equal content the second waits until the first
        // one's entry is removed.
        const bool inFlight = std::any_of(inFlight_.begin(), inFlight_.end(),
                                          [&](const InFlightBlock& f) { return f.hash == block.hash; });
        if (!inFlight) return &block;
    }
    return nullptr;
}

// Also true for an empty list, which lets a file of zero bytes finish without any block.
bool CSyncFile::AllBlocksDone() const {
    return std::all_of(blocks_.begin(), blocks_.end(), [](const BlockEntry& b) { return b.done != 0; });
}

uint32_t CSyncFile::CountDoneBlocks() const {
    return static_cast<uint32_t>(
        std::count_if(blocks_.begin(), blocks_.end(), [](const BlockEntry& b) { return b.done != 0; }));
}

// Marks one block per call, the first open one with this hash; content that occurs twice needs two
// calls.
bool CSyncFile::MarkBlockDone(const WString& hash, int32_t value) {
    for (BlockEntry& block : blocks_) {
        if (block.done == 0 && block.hash == hash) {
            block.done = value;
            return true;
        }
    }
    return false;
}

bool CSyncFile::FindBlockByHash(const WString& hash, BlockEntry& out) const {
    for (const BlockEntry& block : blocks_) {
        if (block.hash == hash) {
            out = block;
            return true;
        }
    }
    return false;
}

// ---- Requests in flight ----

bool CSyncFile::AddInFlight(const WString& hash, uint32_t index, uint32_t sequence, int32_t finished,
                            std::shared_ptr<IRetryRunner> runner) {
    // Sequence 0 stands for a request that was not sent and is never listed.
    if (sequence == 0) return false;
    for (InFlightBlock& entry : inFlight_) {
        if (entry.hash != hash) continue;
        entry.finished = finished;
        // There is one entry per hash. A new sequence takes it over with its runner, after which a
        // reply to the old sequence finds nothing.
        if (entry.sequence != sequence) {
            entry.sequence = sequence;
            entry.index = index;
            entry.runner = std::move(runner);
        }
        return true;
    }
    InFlightBlock entry;
    entry.sequence = sequence;
    entry.hash = hash;
    entry.index = index;
    entry.finished = finished;
    entry.runner = std::move(runner);
    inFlight_.push_back(std::move(entry));
    return true;
}

// Entries marked finished free their place in the window but still keep NextBlockToSend from
// choosing their hash.
uint32_t CSyncFile::CountInFlight() const {
    return static_cast<uint32_t>(std::count_if(inFlight_.begin(), inFlight_.end(),
                                               [](const InFlightBlock& f) { return f.finished == 0; }));
}

// The pointer leads into the vector and is valid only until an entry is added or removed.
const InFlightBlock* CSyncFile::FindInFlightBySeq(uint32_t sequence) const {
    for (const InFlightBlock& entry : inFlight_)
        if (entry.sequence == sequence) return &entry;
    return nullptr;
}

bool CSyncFile::GetInFlightHash(uint32_t sequence, WString& hash) const {
    const InFlightBlock* entry = FindInFlightBySeq(sequence);
    if (!entry) return false;
    hash = entry->hash;
    return true;
}

bool CSyncFile::RemoveInFlight(const WString& hash) {
    auto it = std::find_if(inFlight_.begin(), inFlight_.end(),
                           [&](const InFlightBlock& f) { return f.hash == hash; });
    if (it == inFlight_.end()) return false;
    inFlight_.erase(it);
    return true;
}

std::shared_ptr<IRetryRunner> CSyncFile::GetRunnerBySeq(uint32_t sequence) const {
    const InFlightBlock* entry = FindInFlightBySeq(sequence);
    return entry ? entry->runner : nullptr;
}

int CSyncFile::DispatchRunnerReply(CmdContext* context, uint32_t sequence) {
    // The local reference keeps the runner alive while it hands the reply to the task, even
    // when the task removes the entry or ends (and is deleted) on the way.
    std::shared_ptr<IRetryRunner> runner = GetRunnerBySeq(sequence);
    if (!runner) return -1;
    return runner->HandleReply(context);
}

// ---- Requests of the task ----

bool CSyncFile::AddOutstanding(uint32_t sequence) {
    if (sequence == 0) return false;
    outstanding_.push_back(sequence);
    return true;
}

bool CSyncFile::OwnsSequence(uint32_t sequence) const {
    return sequence != 0 &&
           std::find(outstanding_.begin(), outstanding_.end(), sequence) != outstanding_.end();
}

// ---- Data file ----

DWORD CSyncFile::WriteAt(uint64_t offset, const void* data, DWORD length) {
    // Returned when no file is open, as after an earlier write failed.
    DWORD error = ERROR_INVALID_HANDLE;
    if (IsValidHandle(file_)) {
        LARGE_INTEGER distance;
        distance.QuadPart = static_cast<LONGLONG>(offset);
        DWORD written = 0;
        if (SetFilePointerEx(file_, distance, nullptr, FILE_BEGIN) &&
            WriteFile(file_, data, length, &written, nullptr) && written == length) {
            // The bytes head for the disk now, so that the flush before the file is moved into
            // place waits only for the last of them. A failure here loses nothing: the flush
            // still writes whatever is left.
            StartFileWriteBack(file_, offset, length);
            // Every few megabytes the written part is made durable in the background, so the
            // flush before the move does not wait for the whole file at once.
            unflushedBytes_ += length;
            // The counter goes back to zero only if the flush was started; otherwise the next
            // write tries again.
            if (unflushedBytes_ >= kBackgroundFlushBytes && StartFileFlush(file_)) unflushedBytes_ = 0;
            return 0;
        }
        // Read before CloseFile, which could change the last error.
        error = GetLastError();
    }
    // After a failure the file is closed, so later writes fail too instead of continuing in it.
    CloseFile();
    // A short write can leave the last error at 0, which callers would take for success, so 1 is
    // returned.
    return error != 0 ? error : 1;
}

void CSyncFile::SetFileHandle(HANDLE file) {
    // The task owns its handle and closes the previous one. Setting the same handle again must do
    // nothing, or it would be closed while in use.
    if (file == file_) return;
    CloseFile();
    file_ = file;
}

void CSyncFile::CloseFile() {
    if (IsValidHandle(file_)) CloseHandle(file_);
    // Resetting the handle makes a second call, such as the destructor's, do nothing.
    file_ = INVALID_HANDLE_VALUE;
}

// ---- Scheme ----

bool CSyncFile::CheckHttpsFallback(const HttpTaskResult& result) {
    if (!https_) return false;
    // Status 302 and below passes unless the request itself failed; 404, for instance, is
    // reported. https_ stays as it is either way.
    if (!(result.httpStatus > 302 || result.kind == kHttpResultFailed)) return false;
    if (!result.url || std::string_view(result.url).rfind("https", 0) != 0) return false;
    EngineLog().Log(LOG_ALWAYS, u"[transfer] https request of %s failed (http %d, kind %d); staying on https",
                    item_.path, result.httpStatus, result.kind);
    return true;
}

bool CSyncFile::CanPause() const {
    // Pausing is refused in these three states only; a task waiting for its block list can be
    // paused.
    return !(state_ == kTransferStateAddress || state_ == kTransferStateCommit ||
             state_ == kTransferStateAddFile);
}
