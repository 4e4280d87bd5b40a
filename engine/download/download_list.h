// The engine's download list: the download tasks that have been made (started, or made and
// waiting to start), and behind them the downloads the compare queued that have no task yet.
// A queued download is a small record, the node packed in one allocation and, only when it is
// not the sync root followed by the node path, its local path; its task is made when the pump
// starts it. A first sync of many files so holds one record per file, and a task only for the
// few files on the network at a time. A download the compare queues shares the cloud tree's
// packed node (the allocation is the tree's, counted) and keeps beside it what the download
// changes of it, the attribute word, direction 1: the files down are held once, not twice, and
// a later change of the tree's node gives the tree a record of its own.
//
// The records sit in a double-ended queue addressed by positions that stay valid while the
// list changes: a record taken out leaves an empty slot behind (the ends are trimmed at
// once), so a position held across a call that queues, drops or starts other records still
// names the same record or an empty slot. Only Compact closes the gaps, and renumbers.
//
// Invariants: a queued download counts as a download in progress (size, empty) and is on the
// task lists from the moment it is queued until it is dropped or its task ends, exactly as a
// task is. Records are never priority; a download the user asks for first gets its task at
// once.
//
// Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "platform/base/types.h"
#include "protocol/reply/packed_node.h"
#include "protocol/reply/records.h"

class CSyncFile;
class ITransferHost;

// A queued download as its task takes it: the whole node and where the file goes.
struct QueuedDownload {
    CloudNode node;     // direction 1
    WString localPath;  // where the engine decided the file goes
};

class DownloadList {
public:
    // Makes the task of a queued download, which is on the task lists already.
    using TaskMaker = std::function<CSyncFile*(QueuedDownload&& download)>;
    // Where a queued record sits; End() when there is none.
    using Position = int64_t;

    // lists: where queued downloads are announced (as their tasks would announce themselves).
    DownloadList(ITransferHost& lists, TaskMaker make) : lists_(lists), make_(std::move(make)) {}
    // Deletes the tasks left (their ends are announced); records go silently.
    ~DownloadList();
    DownloadList(const DownloadList&) = delete;
    DownloadList& operator=(const DownloadList&) = delete;

    // Every download in progress: tasks and queued records.
    size_t size() const { return running_.size() + live_; }
    bool empty() const { return running_.empty() && live_ == 0; }

    // Queues a download behind every other and announces it to the task lists. root: the
    // sync root the local path was made under; when the local path is the root followed by
    // the node path (with "/" for "\") only the node is kept.
    void Queue(CloudNode node, WString localPath, const WString& root = WString());
    // The same for the node as the cloud tree holds it, its record shared: the download is that
    // node with the attribute word given and direction 1, whatever becomes of the tree's record.
    void Queue(const PackedNode& node, uint32_t attribute, WString localPath,
               const WString& root = WString());

    // The tasks made, in the order they were made. The pump, the replies and the ends of
    // tasks work on it.
    std::list<CSyncFile*>& Running() { return running_; }
    const std::list<CSyncFile*>& Running() const { return running_; }
    // Takes an ended task off the list; false when it is not on it.
    bool TakeRunning(CSyncFile* task);

    // The queued records, first to start first: the first, the one after a position (which
    // need not hold a record any more), the last, and the end.
    size_t QueuedCount() const { return live_; }
    Position FirstQueued() const { return NextLive(base_); }
    Position NextQueued(Position at) const { return NextLive(at + 1); }
    Position LastQueued() const;
    Position End() const { return base_ + static_cast<Position>(slots_.size()); }
    // The record at a position of a record, whole.
    QueuedDownload Unpacked(Position at) const;
    // The packed node of the record at a position of a record, in place: its texts and size
    // are the download's; the attribute and direction words are Unpacked's (a shared node
    // keeps the tree's).
    const PackedNode& QueuedNode(Position at) const { return Slot(at).node; }
    // Makes the record's task and appends it to the running tasks; the record goes.
    // download: the record unpacked, when the caller has it already.
    CSyncFile* MakeTask(Position at);
    CSyncFile* MakeTask(Position at, QueuedDownload&& download);
    // Drops a record that will not be downloaded (its end is announced); the next record.
    Position Drop(Position at);
    // Closes the gaps records taken out left, when they are many: every position changes.
    void Compact();

    // Ends every download: the tasks are deleted, the records dropped, in list order.
    void Clear();
    // Ends the downloads of that local path and of everything below it.
    void CancelUnder(const WString& localPath);
    // The local paths of every download, the tasks' first.
    std::vector<WString> LocalPaths() const;

    // The download of that local path (without regard to case; the last one when several)
    // goes first: it is marked priority (a record gets its task now), and every other task
    // not marked is ended and queued again, in order, before the records, to resume from
    // what is on disk when it starts again. Null when no download of that path waits
    // unmarked: nothing changes then.
    CSyncFile* Prioritize(const WString& localPath);

private:
    // What a record keeps beside its node, in one word: nothing (0); with the low bit set, the
    // attribute word that replaces the node's (the high half; the direction reads 1); or else
    // the record's own local path with, when the node is shared, that attribute.
    class Beside {
    public:
        Beside() = default;
        // localPath: null when it is the root followed by the node path.
        Beside(WString* localPath, bool compared, uint32_t attribute);
        ~Beside();
        Beside(Beside&& other) noexcept : word_(other.word_) { other.word_ = 0; }
        Beside& operator=(Beside&& other) noexcept;

        // The local path the record keeps; null when it is the root followed by the node path.
        const WString* LocalPath() const;
        // Whether the node is shared and read with Attribute() and direction 1.
        bool Compared() const;
        uint32_t Attribute() const;

    private:
        struct Spilled {
            WString localPath;
            bool compared;
            uint32_t attribute;
        };
        uint64_t word_ = 0;
    };

    // A queued download as the list keeps it; an empty node marks a slot whose record went.
    // Most records are the packed node alone, or the tree's shared node and the attribute: the
    // local path is the root followed by the node path. Any other record keeps its local path
    // whole.
    struct Record {
        PackedNode node;
        Beside beside;
    };

    Record& Slot(Position at) { return slots_[static_cast<size_t>(at - base_)]; }
    const Record& Slot(Position at) const { return slots_[static_cast<size_t>(at - base_)]; }
    Position NextLive(Position from) const;
    Record MakeRecord(CloudNode&& node, WString&& localPath);
    Record MakeRecord(PackedNode node, bool compared, uint32_t attribute, WString&& localPath);
    WString LocalPathOf(const Record& record) const;
    // Empties a slot (its record goes) and trims empty slots off both ends.
    void Release(Position at);
    void Announce(const Record& record, int32_t event);

    ITransferHost& lists_;
    TaskMaker make_;
    std::list<CSyncFile*> running_;
    std::deque<Record> slots_;
    Position base_ = 0;  // the position of slots_.front()
    size_t live_ = 0;    // slots that hold a record
    // The root the records without a path of their own were queued under; it changes only
    // while there is none of them.
    WString root_;
    size_t derived_ = 0;  // records that keep only the node
};
