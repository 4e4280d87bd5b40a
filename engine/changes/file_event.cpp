/*
 * Keeps file events and one rescan request under a single critical section, so threads can
 * exchange both without further locking. Push copies an event to the back and Pop moves the oldest
 * one out, while Peek copies it and leaves it queued. Clear empties only the events, so a pending
 * rescan request outlives it.
 */
#include "engine/changes/file_event.h"

const char16_t* FileEventKindName(int32_t kind) {
    switch (kind) {
        case FileEventAdd:
            return u"add";
        case FileEventMod:
            return u"mod";
        case FileEventRen:
            return u"ren";
        case FileEventDel:
            return u"del";
        default:
            return u"unknown";
    }
}

FileEventInbox::FileEventInbox() {
    InitializeCriticalSection(&lock_);
}
FileEventInbox::~FileEventInbox() {
    DeleteCriticalSection(&lock_);
}

void FileEventInbox::Push(const FileEvent& event) {
    CritSecLock hold(lock_);
    events_.push_back(event);
}

bool FileEventInbox::Pop(FileEvent& out) {
    CritSecLock hold(lock_);
    if (events_.empty()) return false;
    out = std::move(events_.front());
    events_.pop_front();
    return true;
}

bool FileEventInbox::Peek(FileEvent& out) const {
    CritSecLock hold(lock_);
    if (events_.empty()) return false;
    out = events_.front();
    return true;
}

size_t FileEventInbox::Size() const {
    CritSecLock hold(lock_);
    return events_.size();
}

void FileEventInbox::Clear() {
    CritSecLock hold(lock_);
    events_.clear();
}

void FileEventInbox::RequestRescan(RescanReason reason) {
    if (reason == RescanReason::None) return;
    CritSecLock hold(lock_);
    // With Overflow pending, a later ReadError changes nothing until TakeRescanRequest resets the
    // reason.
    if (rescan_ == RescanReason::None) rescan_ = reason;
}

RescanReason FileEventInbox::TakeRescanRequest() {
    CritSecLock hold(lock_);
    // Reading and resetting under one lock leaves no gap in which a new request could be wiped
    // unseen.
    RescanReason r = rescan_;
    rescan_ = RescanReason::None;
    return r;
}

bool FileEventInbox::IsRescanRequested() const {
    CritSecLock hold(lock_);
    return rescan_ != RescanReason::None;
}
