// One raw local change and the locked inbox that carries it from the producing threads
// (the directory monitor, the facade, the engine itself) to the engine thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/base/types.h"
#include "platform/threads/sync.h"

enum FileEventKind : int32_t {
    FileEventAdd = 0,
    FileEventMod = 1,
    FileEventRen = 2,
    FileEventDel = 3,
};

// "add", "mod", "ren", "del"; "unknown" for any other value.
const char16_t* FileEventKindName(int32_t kind);

struct FileEvent {
    WString path;     // full local path (for a rename: the new path)
    WString oldPath;  // full local path before a rename; empty otherwise
    FileEventKind kind = FileEventAdd;
};

// Why the monitor asks for a rescan of the sync folder: changes may have been lost.
enum class RescanReason : int32_t {
    None = 0,
    Overflow = 1,    // the kernel dropped change records
    WatchLimit = 2,  // not every folder could be watched
    ReadError = 3,   // the watch failed and was set up again
};

// First-in first-out list of events under one critical section. Any thread pushes; the
// engine thread pops and peeks. Besides the events it carries the monitor's rescan request,
// which is never dropped: it stays set until the engine takes it.
class FileEventInbox {
public:
    FileEventInbox();
    ~FileEventInbox();
    FileEventInbox(const FileEventInbox&) = delete;
    FileEventInbox& operator=(const FileEventInbox&) = delete;

    void Push(const FileEvent& event);
    bool Pop(FileEvent& out);
    bool Peek(FileEvent& out) const;
    size_t Size() const;
    void Clear();

    // Sets the rescan request (the first reason since the last take is kept).
    void RequestRescan(RescanReason reason);
    // The pending request, cleared; RescanReason::None when there is none.
    RescanReason TakeRescanRequest();
    bool IsRescanRequested() const;

private:
    mutable CRITICAL_SECTION lock_;
    std::deque<FileEvent> events_;
    RescanReason rescan_ = RescanReason::None;
};
