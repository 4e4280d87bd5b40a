/*
 * Guards a list of enterprise entries with one lock per call and hands out whole copies, so a
 * reader keeps its snapshot while others change the list.
 */
#include "protocol/reply/records.h"

void EnterpriseList::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.clear();
}

void EnterpriseList::Append(const EnterpriseEntry& entry) {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.push_back(entry);
}

std::vector<EnterpriseEntry> EnterpriseList::Copy() const {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_;
}

size_t EnterpriseList::Size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

EnterpriseList& ProcessEnterpriseList() {
    static EnterpriseList list;
    return list;
}
