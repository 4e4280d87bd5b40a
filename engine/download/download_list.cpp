/*
 * Holds waiting downloads as packed records and turns them into tasks on demand. Both Queue
 * overloads build their record through MakeRecord, which stores the local path only when
 * LocalPathOf could not rebuild it from root_ and the node path. MakeTask and Drop take a record
 * out through Release, which keeps derived_, live_ and base_ in step with the slots. Drop
 * announces the download's end first, while MakeTask stays silent because the new task carries on
 * the same list entry. Prioritize goes the other way and turns unmarked tasks back into records at
 * the front.
 */
#include "engine/download/download_list.h"

#include <algorithm>

#include "platform/text/text.h"
#include "protocol/transfer/sync_file.h"

namespace {

// The slash test keeps out siblings that merely share the prefix: "/a/b" covers "/a/b/c" but not
// "/a/bc". The folder has to come without a trailing slash, or nothing below it matches.
bool IsAtOrBelow(WStringView path, WStringView folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == u'/');
}

// Whether the local path is the root followed by the node path with "/" for "\".
bool IsRootAndNodePath(const WString& root, PackedText nodePath, const WString& local) {
    // The size check comes first, so the loop's index into local stays in range. The match is
    // exact, case included, because LocalPathOf must give back the very same text: root "/s" and
    // node path "\a\b" stand for "/s/a/b".
    if (local.size() != root.size() + nodePath.size() || local.compare(0, root.size(), root) != 0)
        return false;
    for (size_t i = 0; i < nodePath.size(); ++i)
        if ((nodePath[i] == u'\\' ? u'/' : nodePath[i]) != local[root.size() + i]) return false;
    return true;
}

}  // namespace

DownloadList::~DownloadList() {
    for (CSyncFile* task : running_) delete task;
}

DownloadList::Beside::Beside(WString* localPath, bool compared, uint32_t attribute) {
    // The word must be able to hold the pointer, and the alignment leaves a pointer's low bit
    // clear, which frees that bit to tell an attribute from a pointer.
    static_assert(sizeof(Spilled*) <= sizeof(word_) && alignof(Spilled) > 1);
    if (localPath) {
        localPath->shrink_to_fit();
        word_ = reinterpret_cast<uintptr_t>(new Spilled{std::move(*localPath), compared, attribute});
    } else if (compared) {
        // Attribute 0x20 is stored as 0x2000000001. The low bit also keeps attribute 0 distinct
        // from the empty word.
        word_ = uint64_t{attribute} << 32 | 1;
    }
}

DownloadList::Beside::~Beside() {
    if (word_ != 0 && !(word_ & 1)) delete reinterpret_cast<Spilled*>(static_cast<uintptr_t>(word_));
}

DownloadList::Beside& DownloadList::Beside::operator=(Beside&& other) noexcept {
    if (this != &other) {
        // The old word moves into a local whose destructor frees any Spilled it owned, and word_
        // is 0 before it takes the other's.
        Beside gone(std::move(*this));
        word_ = other.word_;
        other.word_ = 0;
    }
    return *this;
}

const WString* DownloadList::Beside::LocalPath() const {
    if (word_ == 0 || (word_ & 1)) return nullptr;
    return &reinterpret_cast<const Spilled*>(static_cast<uintptr_t>(word_))->localPath;
}

bool DownloadList::Beside::Compared() const {
    if (word_ == 0) return false;
    return (word_ & 1) || reinterpret_cast<const Spilled*>(static_cast<uintptr_t>(word_))->compared;
}

// A result of 0 can be a real attribute or mean there is none; Compared tells the two apart.
uint32_t DownloadList::Beside::Attribute() const {
    if (word_ & 1) return static_cast<uint32_t>(word_ >> 32);
    return word_ == 0 ? 0 : reinterpret_cast<const Spilled*>(static_cast<uintptr_t>(word_))->attribute;
}

void DownloadList::Announce(const Record& record, int32_t event) {
    // What the list entry takes of the node.
    CloudNode listed;
    listed.name = record.node.Name().ToWString();
    listed.size = record.node.Size();
    const PackedNodeNumbers numbers = record.node.Numbers();
    listed.direction = record.beside.Compared() ? 1 : numbers.direction;
    listed.metaRefused = numbers.metaRefused;
    lists_.AddTaskToList(CSyncFile::ListEntry(listed, LocalPathOf(record)), event);
}

DownloadList::Record DownloadList::MakeRecord(CloudNode&& node, WString&& localPath) {
    return MakeRecord(PackedNode(node), false, 0, std::move(localPath));
}

DownloadList::Record DownloadList::MakeRecord(PackedNode node, bool compared, uint32_t attribute,
                                              WString&& localPath) {
    // Tested before the node is moved into the record, and against root_ as it stands, so Queue
    // settles root_ first.
    const bool derived = IsRootAndNodePath(root_, node.Path(), localPath);
    if (derived) ++derived_;
    return Record{std::move(node), Beside(derived ? nullptr : &localPath, compared, attribute)};
}

WString DownloadList::LocalPathOf(const Record& record) const {
    if (const WString* own = record.beside.LocalPath()) return *own;
    const PackedText nodePath = record.node.Path();
    WString out;
    out.reserve(root_.size() + nodePath.size());
    out += root_;
    for (size_t i = 0; i < nodePath.size(); ++i) out.push_back(nodePath[i] == u'\\' ? u'/' : nodePath[i]);
    return out;
}

void DownloadList::Queue(CloudNode node, WString localPath, const WString& root) {
    node.direction = 1;
    // While some record is still rebuilt from root_, the root must stay. A download under another
    // root then fails the match in MakeRecord and keeps its path whole.
    if (derived_ == 0) root_ = root;
    slots_.push_back(MakeRecord(std::move(node), std::move(localPath)));
    ++live_;
    Announce(slots_.back(), kTaskDownloadCreated);
}

void DownloadList::Queue(const PackedNode& node, uint32_t attribute, WString localPath, const WString& root) {
    if (derived_ == 0) root_ = root;
    // An empty record marks a slot whose record went; an empty node is queued as the default
    // node it unpacks to.
    slots_.push_back(
        MakeRecord(node.empty() ? PackedNode(CloudNode()) : node, true, attribute, std::move(localPath)));
    ++live_;
    Announce(slots_.back(), kTaskDownloadCreated);
}

bool DownloadList::TakeRunning(CSyncFile* task) {
    auto it = std::find(running_.begin(), running_.end(), task);
    if (it == running_.end()) return false;
    running_.erase(it);
    return true;
}

// Clamps at both ends, so loops that run until End() stop. With base_ 5 and three slots, a search
// from 2 starts at 5 and one from 9 returns 8.
DownloadList::Position DownloadList::NextLive(Position from) const {
    Position at = std::max(from, base_);
    const Position end = End();
    while (at < end && Slot(at).node.empty()) ++at;
    return std::min(at, end);
}

DownloadList::Position DownloadList::LastQueued() const {
    // The ends are trimmed: the last slot holds a record when there is one.
    return live_ == 0 ? End() : End() - 1;
}

QueuedDownload DownloadList::Unpacked(Position at) const {
    const Record& record = Slot(at);
    QueuedDownload download{record.node.Unpack(), LocalPathOf(record)};
    if (record.beside.Compared()) {
        download.node.attribute = record.beside.Attribute();
        download.node.direction = 1;
    }
    return download;
}

void DownloadList::Release(Position at) {
    Record& record = Slot(at);
    // Has to be read before beside is cleared, since an emptied one also reports no path of its
    // own.
    if (!record.beside.LocalPath()) --derived_;
    record.node = PackedNode();
    record.beside = Beside();
    --live_;
    // Each slot popped at the front moves base_ up by one, so the remaining records keep their
    // positions: with 10 and 11 empty, base_ goes from 10 to 12.
    while (!slots_.empty() && slots_.front().node.empty()) {
        slots_.pop_front();
        ++base_;
    }
    while (!slots_.empty() && slots_.back().node.empty()) slots_.pop_back();
}

CSyncFile* DownloadList::MakeTask(Position at) {
    return MakeTask(at, Unpacked(at));
}

CSyncFile* DownloadList::MakeTask(Position at, QueuedDownload&& download) {
    // The record's content is already in download, so its slot can be emptied before the task is
    // made.
    Release(at);
    CSyncFile* task = make_(std::move(download));
    running_.push_back(task);
    return task;
}

DownloadList::Position DownloadList::Drop(Position at) {
    Announce(Slot(at), kTaskDownloadEnded);
    Release(at);
    // Release may have trimmed the front beyond this position; NextLive then starts from the new
    // base_.
    return NextLive(at + 1);
}

void DownloadList::Compact() {
    const size_t gaps = slots_.size() - live_;
    // Moving the records pays only when at least as many gaps go: 100 gaps among 300 records stay,
    // 300 among 300 are closed. base_ is kept, so the first record still sits there.
    if (gaps < 64 || gaps < live_) return;
    std::deque<Record> kept;
    for (Record& record : slots_)
        if (!record.node.empty()) kept.push_back(std::move(record));
    slots_.swap(kept);
}

void DownloadList::Clear() {
    std::list<CSyncFile*> tasks;
    // With running_ emptied first, whatever a task's deletion sets off finds no task there, and
    // the loop walks a list nobody else reaches.
    tasks.swap(running_);
    for (CSyncFile* task : tasks) delete task;
    for (Position at = FirstQueued(); at != End();) at = Drop(at);
    slots_.clear();
}

void DownloadList::CancelUnder(const WString& localPath) {
    for (auto it = running_.begin(); it != running_.end();) {
        CSyncFile* task = *it;
        if (IsAtOrBelow(task->GetLocalPath(), localPath)) {
            // Unlinked before the delete, so the list never holds a dead pointer and the iterator
            // has already moved on.
            it = running_.erase(it);
            delete task;
        } else {
            ++it;
        }
    }
    // End() is read afresh each round because Drop can trim the back.
    for (Position at = FirstQueued(); at != End();)
        at = IsAtOrBelow(LocalPathOf(Slot(at)), localPath) ? Drop(at) : NextQueued(at);
}

std::vector<WString> DownloadList::LocalPaths() const {
    std::vector<WString> out;
    out.reserve(size());
    for (const CSyncFile* task : running_) out.push_back(task->GetLocalPath());
    for (Position at = FirstQueued(); at != End(); at = NextQueued(at)) out.push_back(LocalPathOf(Slot(at)));
    return out;
}

CSyncFile* DownloadList::Prioritize(const WString& localPath) {
    CSyncFile* wanted = nullptr;
    for (CSyncFile* task : running_)
        if (!task->IsPriority() && EqualsNoCase(task->GetLocalPath(), localPath)) wanted = task;
    // Neither search stops at its first hit, so the last match wins, and a matching record is
    // preferred to a matching task.
    Position record = End();
    for (Position at = FirstQueued(); at != End(); at = NextQueued(at))
        if (EqualsNoCase(LocalPathOf(Slot(at)), localPath)) record = at;
    if (record != End()) wanted = MakeTask(record);
    if (!wanted) return nullptr;
    // Must precede the loop below, which would otherwise end the wanted task and queue it again
    // with the rest.
    wanted->SetPriority(true);
    std::list<CSyncFile*> first;
    std::vector<Record> again;
    for (CSyncFile* task : running_) {
        if (task->IsPriority()) {
            first.push_back(task);
            continue;
        }
        // Node and path are copied out while the task still exists. MakeRecord already counts
        // derived_ here, but live_ waits until the record gets its slot.
        Record download = MakeRecord(CloudNode(task->GetNode()), WString(task->GetLocalPath()));
        delete task;
        // The task's end took it off the task lists; queued again it is listed anew.
        Announce(download, kTaskDownloadCreated);
        again.push_back(std::move(download));
    }
    running_.swap(first);
    // Pushing to the front in reverse restores the order: for A and B, B goes in first and A lands
    // before it. Lowering base_ each time keeps the positions of the records behind, so with base_
    // 0 they sit at -2 and -1.
    for (auto it = again.rbegin(); it != again.rend(); ++it) {
        slots_.push_front(std::move(*it));
        --base_;
        ++live_;
    }
    return wanted;
}
