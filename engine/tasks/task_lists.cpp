#include "engine/tasks/task_lists.h"

#include <sys/stat.h>

#include <algorithm>

#include "foundation/util/util.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "platform/text/format.h"
#include "platform/text/text.h"
#include "platform/time/time.h"

namespace {

uint64_t SizeWeight(int64_t size) {
    return size == 0 ? 1 : static_cast<uint64_t>(size);
}

// A history field must not carry the separator or a line break.
WString HistoryField(const WString& text) {
    WString out = text;
    for (char16_t& c : out)
        if (c == u'|' || c == u'\r' || c == u'\n') c = u' ';
    return out;
}

bool ParseInt64(const WString& text, int64_t* out) {
    if (text.empty() || text.size() > 20) return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == u'-') {
        negative = true;
        i = 1;
    }
    if (i == text.size()) return false;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c < u'0' || c > u'9') return false;
        uint64_t next = v * 10 + static_cast<uint64_t>(c - u'0');
        if (next / 10 != v) return false;
        v = next;
    }
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    *out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}

void StatLocalEntry(const WString& localPath, CloudNode& node) {
    std::string native;
    DWORD err = 0;
    struct stat st;
    if (!WidePathToNative(localPath, native, &err) || stat(native.c_str(), &st) != 0) return;
    node.type = S_ISDIR(st.st_mode) ? 1 : 0;
    node.size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    node.mtime = static_cast<uint32_t>(st.st_mtime);
    node.ctime = static_cast<uint32_t>(st.st_ctime);
}

}  // namespace

// ---- TaskList ----

namespace {

// A hash of a path fed a run of characters at a time: the same value however it is split.
struct PathHash {
    uint64_t h = 1469598103934665603ULL;
    void Add(WStringView part) {
        for (char16_t c : part) {
            h ^= static_cast<uint64_t>(c);
            h *= 1099511628211ULL;
        }
    }
    size_t Value() const { return static_cast<size_t>(h ^ (h >> 29)); }
};

constexpr WStringView kSlash(u"/", 1);

}  // namespace

TaskList::TaskList(CLogFile* log) : log_(log) {
    InitializeCriticalSection(&lock_);
}
TaskList::~TaskList() {
    DeleteCriticalSection(&lock_);
}

void TaskList::Clear() {
    CritSecLock hold(lock_);
    base_ += entries_.size();
    entries_.clear();
    count_ = 0;
    std::vector<uint32_t>().swap(index_);
    origin_ = base_;
    folders_.clear();
    freeFolders_.clear();
    folderIds_.clear();
    progress_ = 0;
    total_ = 0;
    percent_ = 0;
    done_ = 0;
}

size_t TaskList::Count() const {
    CritSecLock hold(lock_);
    return count_;
}

uint64_t TaskList::GetTotalBytes() const {
    CritSecLock hold(lock_);
    return total_;
}

uint64_t TaskList::GetDoneBytes() const {
    CritSecLock hold(lock_);
    return done_;
}

int32_t TaskList::GetPercent() const {
    CritSecLock hold(lock_);
    return count_ == 0 && total_ == 0 ? 100 : percent_;
}

uint64_t TaskList::GetRemainingBytes() const {
    CritSecLock hold(lock_);
    int32_t p = percent_ < 0 ? 0 : (percent_ > 100 ? 100 : percent_);
    return total_ * static_cast<uint64_t>(100 - p) / 100;
}

TaskList::Position TaskList::NextLive(Position from) const {
    Position at = std::max(from, base_);
    while (at < End() && At(at).folder == kGone) ++at;
    return at;
}

WString TaskList::PathOf(const Held& held) const {
    const WStringView leaf = held.Leaf();
    if (held.folder == kNoFolder) return WString(leaf);
    const WString& folder = *folders_[held.folder].path;
    WString out;
    out.reserve(folder.size() + 1 + leaf.size());
    out += folder;
    out += kSlash;
    out += leaf;
    return out;
}

WString TaskList::NameOf(const Held& held) const {
    if (held.nameLength != kNoName) return WString(held.text.get() + held.leafLength, held.nameLength);
    return Util::GetFileName(held.Leaf());
}

bool TaskList::HasPath(const Held& held, WStringView path) const {
    const WStringView leaf = held.Leaf();
    if (held.folder == kNoFolder) return path == leaf;
    const WString& folder = *folders_[held.folder].path;
    return path.size() == folder.size() + 1 + leaf.size() && path.substr(0, folder.size()) == folder &&
           path[folder.size()] == u'/' && path.substr(folder.size() + 1) == leaf;
}

size_t TaskList::HashOf(const Held& held) const {
    PathHash hash;
    if (held.folder != kNoFolder) {
        hash.Add(*folders_[held.folder].path);
        hash.Add(kSlash);
    }
    hash.Add(held.Leaf());
    return hash.Value();
}

uint32_t TaskList::AddFolder(WStringView folder) {
    auto found = folderIds_.find(folder);
    if (found != folderIds_.end()) {
        ++folders_[found->second].users;
        return found->second;
    }
    uint32_t id;
    if (!freeFolders_.empty()) {
        id = freeFolders_.back();
        freeFolders_.pop_back();
    } else {
        id = static_cast<uint32_t>(folders_.size());
        folders_.emplace_back();
    }
    auto added = folderIds_.emplace(WString(folder), id).first;
    folders_[id] = {&added->first, 1};
    return id;
}

void TaskList::DropFolder(uint32_t folder) {
    if (folder == kNoFolder || --folders_[folder].users > 0) return;
    folderIds_.erase(*folders_[folder].path);
    folders_[folder] = {};
    freeFolders_.push_back(folder);
}

void TaskList::SetText(Held& held, WStringView leaf, WStringView name, bool ownName) {
    const size_t chars = leaf.size() + (ownName ? name.size() : 0);
    std::unique_ptr<char16_t[]> text(chars ? new char16_t[chars] : nullptr);
    std::copy(leaf.begin(), leaf.end(), text.get());
    if (ownName) std::copy(name.begin(), name.end(), text.get() + leaf.size());
    held.text = std::move(text);
    held.leafLength = static_cast<uint32_t>(leaf.size());
    held.nameLength = ownName ? static_cast<uint32_t>(name.size()) : kNoName;
}

TaskList::Position TaskList::FindFirst(WStringView path) const {
    if (index_.empty()) return kNoPosition;
    PathHash hash;
    hash.Add(path);
    const size_t mask = index_.size() - 1;
    Position first = kNoPosition;
    for (size_t b = hash.Value() & mask; index_[b] != kFree; b = (b + 1) & mask)
        if (Indexed(b) < first && HasPath(At(Indexed(b)), path)) first = Indexed(b);
    return first;
}

void TaskList::IndexAdd(Position at) {
    const bool grow = (count_ + 1) * 2 > index_.size();
    if (grow || at - origin_ >= kFree) {
        // The new entry is held already: the table made anew takes it with the others.
        Reindex(grow ? std::max<size_t>(16, index_.size() * 2) : index_.size());
        return;
    }
    const size_t mask = index_.size() - 1;
    size_t b = HashOf(At(at)) & mask;
    while (index_[b] != kFree) b = (b + 1) & mask;
    index_[b] = static_cast<uint32_t>(at - origin_);
}

void TaskList::IndexRemove(Position at) {
    const size_t mask = index_.size() - 1;
    size_t b = HashOf(At(at)) & mask;
    while (Indexed(b) != at) b = (b + 1) & mask;
    // Linear probing: the entries after the freed bucket move up where their probe allows.
    for (size_t next = (b + 1) & mask; index_[next] != kFree; next = (next + 1) & mask) {
        const size_t home = HashOf(At(Indexed(next))) & mask;
        // It may move to b when b lies cyclically in [home, next).
        if (((next - home) & mask) >= ((next - b) & mask)) {
            index_[b] = index_[next];
            b = next;
        }
    }
    index_[b] = kFree;
}

void TaskList::Reindex(size_t buckets) {
    index_.assign(buckets, kFree);
    origin_ = base_;  // every entry lies within kFree of the first
    const size_t mask = buckets - 1;
    for (Position at = NextLive(base_); at < End(); at = NextLive(at + 1)) {
        size_t b = HashOf(At(at)) & mask;
        while (index_[b] != kFree) b = (b + 1) & mask;
        index_[b] = static_cast<uint32_t>(at - origin_);
    }
}

void TaskList::Compact() {
    const size_t gaps = entries_.size() - count_;
    if (gaps < 64 || gaps < count_) return;
    std::deque<Held> kept;
    for (Held& held : entries_)
        if (held.folder != kGone) kept.push_back(std::move(held));
    // Positions keep growing: the entries kept take the next ones, in their order.
    base_ += entries_.size();
    entries_.swap(kept);
    size_t buckets = 16;
    while (count_ * 2 > buckets) buckets *= 2;
    Reindex(buckets);
}

TaskList::Held TaskList::ToHeld(TaskItem&& e) {
    Held h;
    const WString& path = e.node.path;
    const size_t slash = path.rfind(u'/');
    const WStringView view(path);
    const WStringView leaf = slash == WString::npos ? view : view.substr(slash + 1);
    h.folder = slash == WString::npos ? kNoFolder : AddFolder(view.substr(0, slash));
    SetText(h, leaf, e.node.name, e.node.name != Util::GetFileName(leaf));
    h.size = e.node.size;
    h.direction = e.node.direction;
    h.metaRefused = e.node.metaRefused;
    h.speed = e.speed;
    h.percent = e.percent;
    h.reserved = e.reserved;
    h.flag = e.flag;
    h.time = e.time;
    return h;
}

TaskItem TaskList::ToItem(const Held& h) const {
    TaskItem e;
    e.node.path = PathOf(h);
    e.node.name = NameOf(h);
    e.node.size = h.size;
    e.node.direction = h.direction;
    e.node.metaRefused = h.metaRefused;
    e.speed = h.speed;
    e.percent = h.percent;
    e.reserved = h.reserved;
    e.flag = h.flag;
    e.time = h.time;
    return e;
}

SyncItemRecord TaskList::ToRecord(const Held& e, int32_t kind) const {
    SyncItemRecord r;
    r.path = PathOf(e);
    r.name = NameOf(e);
    r.kind = kind;
    r.size = e.size;
    r.percent = e.percent;
    r.flag = e.flag;
    r.time = e.time;
    r.direction = e.direction;
    r.metaRefused = e.metaRefused;
    return r;
}

bool TaskList::Find(const WString& path, TaskItem* out) const {
    CritSecLock hold(lock_);
    const Position at = FindFirst(path);
    if (at == kNoPosition) return false;
    if (out) *out = ToItem(At(at));
    return true;
}

void TaskList::AddEntry(TaskItem entry) {
    CritSecLock hold(lock_);
    if (entry.time == 0) entry.time = UnixTimeNow();
    entries_.push_back(ToHeld(std::move(entry)));
    const Position at = End() - 1;
    IndexAdd(at);  // after the earlier entries of the path
    ++count_;
    const Held& held = entries_.back();
    progress_ += Progress(held.size, held.percent);
    if (log_ && log_->IsCategoryEnabled(LOG_PROGRESS))
        log_->Log(LOG_PROGRESS, u"[progress] Add: %s, finish:%s, total= %s",
                  Util::FormatThousands(held.size).c_str(),
                  Util::FormatThousands(static_cast<int64_t>(done_)).c_str(),
                  Util::FormatThousands(static_cast<int64_t>(total_)).c_str());
    uint64_t done = static_cast<uint64_t>(percent_ < 0 ? 0 : percent_) * total_ / 100;
    total_ += SizeWeight(held.size);
    double p = static_cast<double>(done) * 100.0 / static_cast<double>(total_);
    percent_ = static_cast<int32_t>(p > 100.0 ? 100.0 : p);
}

void TaskList::AddOrUpdate(const TaskItem& entry) {
    CritSecLock hold(lock_);
    const Position at = FindFirst(entry.node.path);
    if (at == kNoPosition) {
        AddEntry(entry);
        return;
    }
    Held& held = At(at);
    progress_ -= Progress(held.size, held.percent);
    progress_ += Progress(entry.node.size, entry.percent);
    // The path is the key and stays; the rest of the node's kept fields follow the update.
    const bool ownName = entry.node.name != Util::GetFileName(held.Leaf());
    if (ownName || held.nameLength != kNoName) {
        const WString leaf(held.Leaf());
        SetText(held, leaf, entry.node.name, ownName);
    }
    held.size = entry.node.size;
    held.direction = entry.node.direction;
    held.metaRefused = entry.node.metaRefused;
    held.speed = entry.speed;
    held.percent = entry.percent;
    held.reserved = entry.reserved;
    held.flag = 0;
    if (entry.percent != 0) Recompute();
}

void TaskList::RemoveAt(Position at) {
    IndexRemove(at);
    Held& held = At(at);
    progress_ -= Progress(held.size, held.percent);
    DropFolder(held.folder);
    held = Held();
    held.folder = kGone;
    --count_;
    while (!entries_.empty() && entries_.front().folder == kGone) {
        entries_.pop_front();
        ++base_;
    }
    while (!entries_.empty() && entries_.back().folder == kGone) entries_.pop_back();
    if (count_ == 0) {
        std::vector<uint32_t>().swap(index_);
        std::deque<Held>().swap(entries_);
    } else if (count_ * 8 < index_.size() && index_.size() > 16) {
        Reindex(index_.size() / 4);
    }
    Compact();
}

void TaskList::Remove(const TaskItem& entry) {
    CritSecLock hold(lock_);
    const Position at = FindFirst(entry.node.path);
    if (at != kNoPosition) RemoveAt(at);
    if (log_ && log_->IsCategoryEnabled(LOG_PROGRESS))
        log_->Log(LOG_PROGRESS, u"[progress] Del: %s, finish:%s, total= %s",
                  Util::FormatThousands(entry.node.size).c_str(),
                  Util::FormatThousands(static_cast<int64_t>(done_)).c_str(),
                  Util::FormatThousands(static_cast<int64_t>(total_)).c_str());
    done_ += SizeWeight(entry.node.size);
    Recompute();
}

void TaskList::Recompute() {
    CritSecLock hold(lock_);
    if (count_ == 0) {
        percent_ = 100;
        return;
    }
    const double sum = static_cast<double>(progress_) / 100.0;
    double p = total_ == 0 ? 100.0 : (static_cast<double>(done_) + sum) * 100.0 / static_cast<double>(total_);
    // A removal of an entry that was never added counts as done too; never show more than all.
    percent_ = static_cast<int32_t>(p > 100.0 ? 100.0 : (p < 0 ? 0 : p));
    if (log_ && log_->IsCategoryEnabled(LOG_PROGRESS))
        log_->Log(LOG_PROGRESS, u"[progress] %s/%s = %d%%",
                  Util::FormatThousands(static_cast<int64_t>(static_cast<double>(done_) + sum)).c_str(),
                  Util::FormatThousands(static_cast<int64_t>(total_)).c_str(), percent_);
}

void TaskList::AddFinished(TaskItem entry) {
    CritSecLock hold(lock_);
    if (count_ > kTaskListCap) RemoveAt(NextLive(base_));
    const Position at = FindFirst(entry.node.path);
    if (at != kNoPosition) RemoveAt(at);
    AddEntry(std::move(entry));
}

void TaskList::FillRecords(std::vector<SyncItemRecord>& out, int32_t kind, size_t n) const {
    CritSecLock hold(lock_);
    for (Position at = NextLive(base_); at < End() && n > 0; at = NextLive(at + 1), --n)
        out.push_back(ToRecord(At(at), kind));
}

void TaskList::FillRecordsNewest(std::vector<SyncItemRecord>& out, int32_t kind, size_t n) const {
    CritSecLock hold(lock_);
    for (auto it = entries_.rbegin(); it != entries_.rend() && n > 0; ++it) {
        if (it->folder == kGone) continue;
        out.push_back(ToRecord(*it, kind));
        --n;
    }
}

void TaskList::FillRecordsTail(std::vector<SyncItemRecord>& out, int32_t kind, size_t n) const {
    CritSecLock hold(lock_);
    size_t skip = count_ > n ? count_ - n : 0;
    for (Position at = NextLive(base_); at < End(); at = NextLive(at + 1)) {
        if (skip > 0) {
            --skip;
            continue;
        }
        out.push_back(ToRecord(At(at), kind));
    }
}

std::vector<TaskItem> TaskList::Entries() const {
    CritSecLock hold(lock_);
    std::vector<TaskItem> out;
    out.reserve(count_);
    for (Position at = NextLive(base_); at < End(); at = NextLive(at + 1)) out.push_back(ToItem(At(at)));
    return out;
}

// ---- TransferTaskLists ----

TransferTaskLists::TransferTaskLists(CLogFile* log, ITaskListHost* host, const IEngineState* engine)
    : log_(log), host_(host), engine_(engine), downloads_(log), uploads_(log), finished_(log), errors_(log) {}

void TransferTaskLists::AddTaskToList(TaskItem entry, int type) {
    switch (type) {
        case kDownloadStarted:
        case kDownloadProgress:
            entry.node.direction = 1;
            downloads_.AddOrUpdate(entry);
            break;
        case kUploadQueued:
        case kUploadProgress:
            entry.node.direction = 0;
            uploads_.AddOrUpdate(entry);
            break;
        case kDownloadEnded:
        case kUploadEnded: {
            if (engine_ && engine_->State() == kStateStop) break;
            entry.node.direction = type == kDownloadEnded ? 1 : 0;
            (type == kDownloadEnded ? downloads_ : uploads_).Remove(entry);
            if (entry.percent == 100) AddFinishedTask(entry);
            break;
        }
        default:
            break;
    }
}

void TransferTaskLists::AddFinishedTask(const TaskItem& entry) {
    ++finishCount_;
    finished_.AddFinished(entry);
}

void TransferTaskLists::AddFinishedDownload(const WString& localPath, const CloudNode& download) {
    TaskItem e;
    e.node.path = localPath;
    e.node.name = download.name;
    e.node.size = download.size;
    e.node.ctime = download.ctime;
    e.node.mtime = download.mtime;
    e.node.type = download.type;
    e.node.direction = download.direction;
    e.percent = 100;
    e.flag = 1;
    AddFinishedTask(e);
}

void TransferTaskLists::AddErrorTask(const WString& localPath) {
    TaskItem e;
    StatLocalEntry(localPath, e.node);
    e.node.path = localPath;
    e.node.name = Util::GetFileName(localPath);
    e.flag = 1;
    errors_.AddOrUpdate(e);
}

void TransferTaskLists::AddPendingHave(int64_t bytes, int32_t count) {
    pendingHaveBytes_ += bytes;
    pendingHaveCount_ += count;
}

int64_t TransferTaskLists::PendingSavedSeconds() const {
    uint64_t divisor = static_cast<uint64_t>(static_cast<int64_t>(lastUploadSpeed_) * 1000 + 1);
    if (divisor == 0) divisor = 1;
    uint64_t seconds = static_cast<uint64_t>(pendingHaveBytes_ < 0 ? 0 : pendingHaveBytes_) / divisor;
    if (seconds == 0 && pendingHaveBytes_ != 0) return pendingHaveCount_;
    return static_cast<int64_t>(seconds);
}

void TransferTaskLists::StoreFigures() {
    if (!host_) return;
    host_->StoreFigure(kFigureFinishCount, finishCount_);
    host_->StoreFigure(kFigureHaveCount, haveCount_);
    host_->StoreFigure(kFigureHaveSize, haveSize_);
    host_->StoreFigure(kFigureSaveTime, saveTime_);
    host_->StoreFigure(kFigureLastUploadSpeed, lastUploadSpeed_);
}

void TransferTaskLists::SaveHistory() {
    if (historyPath_.empty()) return;
    std::vector<SyncItemRecord> records;
    finished_.FillRecordsTail(records, kSyncItemFinished, kTaskListCap);
    if (records.empty()) {
        DeleteFileW(historyPath_.c_str());
        return;
    }
    std::vector<WString> lines;
    lines.reserve(records.size());
    for (const SyncItemRecord& r : records)
        lines.push_back(FormatW(u"%s|%s|%I64d|%I64d|%d", HistoryField(r.path).c_str(),
                                HistoryField(r.name).c_str(), r.size, r.time, r.direction));
    // Written aside and moved into place, so that a crash leaves the old or the new file.
    const WString aside = historyPath_ + u".tmp";
    if (!Util::WriteLinesToFile(aside, lines) ||
        !MoveFileExW(aside.c_str(), historyPath_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(aside.c_str());
        if (log_) log_->Log(LOG_ALWAYS, u"[progress] history not saved: %s", historyPath_.c_str());
        return;
    }
    saveTime_ += static_cast<int32_t>(PendingSavedSeconds());
    pendingHaveBytes_ = 0;
    pendingHaveCount_ = 0;
    StoreFigures();
}

void TransferTaskLists::LoadHistory() {
    if (historyPath_.empty() || !Util::IsExistingFile(historyPath_)) return;
    std::vector<WString> lines;
    Util::ReadLinesFromFile(historyPath_, lines);
    size_t skipped = 0;
    for (const WString& line : lines) {
        std::vector<WString> f;
        size_t start = 0;
        for (;;) {
            size_t bar = line.find(u'|', start);
            f.push_back(line.substr(start, bar == WString::npos ? WString::npos : bar - start));
            if (bar == WString::npos) break;
            start = bar + 1;
        }
        if (f.size() != 4 && f.size() != 5) {
            ++skipped;
            continue;
        }
        int64_t size = 0, time = 0, direction = 0;
        if (f[0].empty() || !ParseInt64(f[2], &size) || !ParseInt64(f[3], &time) ||
            (f.size() == 5 && !ParseInt64(f[4], &direction))) {
            ++skipped;
            continue;
        }
        TaskItem e;
        e.node.path = f[0];
        e.node.name = f[1];
        e.node.size = size;
        e.time = time;
        e.node.direction = static_cast<int32_t>(direction);
        e.percent = 100;
        e.flag = 1;
        finished_.AddFinished(e);
    }
    if (skipped && log_)
        log_->Log(LOG_ALWAYS, u"[progress] history: %d bad lines skipped", static_cast<int>(skipped));
    if (host_) {
        finishCount_ = static_cast<int32_t>(host_->ReadFigure(kFigureFinishCount, 0));
        haveCount_ = static_cast<int32_t>(host_->ReadFigure(kFigureHaveCount, 0));
        haveSize_ = host_->ReadFigure(kFigureHaveSize, 0);
        saveTime_ = static_cast<int32_t>(host_->ReadFigure(kFigureSaveTime, 0));
        lastUploadSpeed_ = static_cast<int32_t>(host_->ReadFigure(kFigureLastUploadSpeed, 200));
    }
}

void TransferTaskLists::LoadHistoryOnce() {
    if (historyLoaded_) return;
    historyLoaded_ = true;
    LoadHistory();
}

void TransferTaskLists::SendTaskList(int page) {
    if (engine_ && engine_->IsStopEvent()) return;
    SyncDetailSnapshot snap;
    if (page == 0) {
        size_t b = std::min(errors_.Count(), kTaskListCap);
        size_t c = std::min(downloads_.Count(), kTaskListCap);
        size_t d = std::min(uploads_.Count(), kTaskListCap);
        errors_.FillRecords(snap.records, kSyncItemError, b);
        downloads_.FillRecords(snap.records, kSyncItemDownload, c);
        uploads_.FillRecords(snap.records, kSyncItemUpload, d);
        snap.entries = static_cast<int32_t>(snap.records.size());
        snap.total = static_cast<int32_t>(errors_.Count() + downloads_.Count() + uploads_.Count());
        snap.page = 0;
    } else if (page == 1) {
        size_t b = std::min(finished_.Count(), kTaskListCap);
        finished_.FillRecordsNewest(snap.records, kSyncItemFinished, b);
        snap.entries = static_cast<int32_t>(snap.records.size());
        snap.total = finishCount_;
        snap.page = 1;
        snap.haveCount = haveCount_;
        snap.haveSize = haveSize_;
        snap.savedTime = static_cast<int32_t>(saveTime_ + PendingSavedSeconds());
    }
    if (host_) host_->SendSnapshot(snap);
}

void TransferTaskLists::ClearFinishedTasks() {
    finishCount_ = 0;
    haveCount_ = 0;
    haveSize_ = 0;
    saveTime_ = 0;
    pendingHaveBytes_ = 0;
    lastUploadSpeed_ = 200;
    StoreFigures();
    finished_.Clear();
    SaveHistory();
    SendTaskList(1);
}
