/*
 * Keeps lists of file transfers in little memory, tracks their overall progress and saves the
 * finished ones as a history. An entry is a slot at a numbered position in a block; its folder is
 * a shared record, its leaf and name are packed bytes, and a hash index leads from the path to the
 * position. Adding goes through Hold and IndexAdd, removing through RemoveAt, which may renumber
 * positions, so none may be kept across it. Methods call one another under the recursive lock_.
 * TransferTaskLists routes task events into four such lists and sends pages of them to the host.
 */
#include "engine/tasks/task_lists.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "foundation/util/util.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "platform/text/format.h"
#include "platform/text/text.h"
#include "platform/time/time.h"

namespace {

// An empty file weighs one byte, so that it too moves the percentage and total_ is above zero once
// it is added.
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

// Takes an optional minus and digits alone; on failure *out is left as it was. Twenty characters
// hold a sign and 19 digits, the longest an int64_t needs.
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
        // A product that wrapped past 64 bits no longer divides back to v.
        if (next / 10 != v) return false;
        v = next;
    }
    // The lowest int64_t is refused as well, since its magnitude is one above INT64_MAX.
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    *out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}

// When the path can't be converted or stat fails, the node keeps what it had, so a vanished file
// can still be listed as an error.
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
    void Add(char16_t c) {
        h ^= static_cast<uint64_t>(c);
        h *= 1099511628211ULL;
    }
    void Add(WStringView part) {
        for (char16_t c : part) Add(c);
    }
    // Buckets are chosen by the low bits alone, so higher bits are folded into them.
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

// Numbering goes on from end_ instead of starting at zero, and origin_ and firstBlock_ move with
// it. The folder tables can go in one sweep because no held entry refers to them any more. The
// progress figures start over too, which removing the entries one by one doesn't do.
void TaskList::Clear() {
    CritSecLock hold(lock_);
    base_ = end_;
    blocks_.clear();
    firstBlock_ = end_ / kBlockEntries;
    wide_.clear();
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
    // A list that never held anything, or was cleared, shows 100 whatever percent_ holds.
    return count_ == 0 && total_ == 0 ? 100 : percent_;
}

uint64_t TaskList::GetRemainingBytes() const {
    CritSecLock hold(lock_);
    // The result follows the whole-number percentage and so moves in steps: 2000 bytes at 25%
    // leave 1500.
    int32_t p = percent_ < 0 ? 0 : (percent_ > 100 ? 100 : percent_);
    return total_ * static_cast<uint64_t>(100 - p) / 100;
}

// Removed entries leave kGone slots between live ones, so the forward walks step through here.
// Returns End() when nothing live follows.
TaskList::Position TaskList::NextLive(Position from) const {
    Position at = std::max(from, base_);
    while (at < End() && At(at).folder == kGone) ++at;
    return at;
}

// ---- the entries' texts ----
//
// A text is its lengths, then its letters: the leaf's length times four, plus 2 when a name
// of its own follows and 1 when the letters are one byte each, then the name's length when
// there is one (both in 7-bit groups, low first), then the leaf's letters and the name's.

namespace {

// A narrow leaf of 40 letters without a name of its own has the head 161, written as the bytes
// 0xA1 and 0x01; a value below 128 takes one byte.
void PutLength(std::vector<unsigned char>& out, uint64_t n) {
    while (n >= 0x80) {
        out.push_back(static_cast<unsigned char>(n | 0x80));
        n >>= 7;
    }
    out.push_back(static_cast<unsigned char>(n));
}

// Moves p past the length, so calls in a row read the lengths in the order PutLength wrote them.
// Only a byte without the top bit ends the loop.
uint64_t GetLength(const unsigned char*& p) {
    uint64_t n = 0;
    for (int shift = 0;; shift += 7) {
        const unsigned char b = *p++;
        n |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return n;
    }
}

// A letter up to 0xFF equals its one byte, so no code page is involved on the way back.
bool AllNarrow(WStringView s) {
    for (char16_t c : s)
        if (c > 0xFF) return false;
    return true;
}

// The view must not lie in the bytes of out itself, since growing out may move them.
void PutLetters(std::vector<unsigned char>& out, WStringView s, bool narrow) {
    if (narrow) {
        for (char16_t c : s) out.push_back(static_cast<unsigned char>(c));
        return;
    }
    const size_t at = out.size();
    out.resize(at + s.size() * 2);
    if (!s.empty()) std::memcpy(out.data() + at, s.data(), s.size() * 2);
}

}  // namespace

WString TaskList::Text::Letters(size_t from, size_t n) const {
    WString out(n, u'\0');
    for (size_t i = 0; i < n; ++i) out[i] = Letter(from + i);
    return out;
}

// Lets AddOrUpdate test a name without building a string. Folders are split off at '/' alone, so a
// leaf may still hold backslashes: for the leaf d\a.txt the file name is a.txt.
bool TaskList::Text::IsFileName(WStringView name) const {
    // The letters after the leaf's last separator, as Util::GetFileName reads them.
    size_t from = leafLength;
    while (from > 0 && Letter(from - 1) != u'/' && Letter(from - 1) != u'\\') --from;
    if (name.size() != leafLength - from) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (name[i] != Letter(from + i)) return false;
    return true;
}

// Means something only when the text has a name of its own; without one nameLength is 0 and an
// empty name would match.
bool TaskList::Text::IsName(WStringView name) const {
    if (name.size() != nameLength) return false;
    for (size_t i = 0; i < nameLength; ++i)
        if (name[i] != Letter(leafLength + i)) return false;
    return true;
}

// The result points into the block's bytes and goes stale when a text is added to that block or
// the block is repacked. For the narrow leaf a.txt without its own name the head is 5 * 4 + 1 =
// 21, one byte, and encoded is 6.
TaskList::Text TaskList::TextOf(Position at) const {
    const unsigned char* const start = BlockOf(at).text.data() + At(at).text;
    const unsigned char* p = start;
    Text t;
    // A leaf of up to 31 letters has a one-byte head and skips the loop in GetLength.
    const uint64_t head = *p < 0x80 ? *p++ : GetLength(p);
    t.leafLength = static_cast<size_t>(head >> 2);
    t.ownName = (head & 2) != 0;
    t.narrow = (head & 1) != 0;
    t.nameLength = t.ownName ? static_cast<size_t>(GetLength(p)) : 0;
    t.bytes = p;
    t.encoded = static_cast<size_t>(p - start) + (t.leafLength + t.nameLength) * (t.narrow ? 1 : 2);
    return t;
}

// Appends the text and points the slot at it. A former text stays behind, and the caller must
// count it in the block's dead bytes. One wide letter in the leaf or in a stored name makes both
// two bytes a letter.
void TaskList::PutText(Position at, WStringView leaf, WStringView name, bool ownName) {
    std::vector<unsigned char>& text = BlockOf(at).text;
    // Offsets are 32-bit, so a text that could outgrow them is refused before a byte is written.
    // Four bytes a letter is twice the most a letter takes, and the 16 leaves room for the
    // lengths.
    if (text.size() + 16 + 4 * (leaf.size() + name.size()) > kFree)
        throw std::length_error("task list text block full");
    const bool narrow = AllNarrow(leaf) && (!ownName || AllNarrow(name));
    At(at).text = static_cast<uint32_t>(text.size());
    PutLength(text, (static_cast<uint64_t>(leaf.size()) << 2) | (ownName ? 2 : 0) | (narrow ? 1 : 0));
    if (ownName) PutLength(text, name.size());
    PutLetters(text, leaf, narrow);
    if (ownName) PutLetters(text, name, narrow);
}

// Copies the block's live texts one after another and leaves out the bytes no slot points to.
// Offsets in the block change, so a Text taken earlier must not be used afterwards.
void TaskList::RepackText(Position inBlock) {
    Block& block = BlockOf(inBlock);
    const Position first = inBlock - inBlock % kBlockEntries;
    std::vector<unsigned char> text;
    text.reserve(block.text.size() - block.dead);
    for (size_t i = 0; i < kBlockEntries; ++i) {
        const Position at = first + i;
        // Slots outside [base_, end_) belong to no entry, whatever their folder says.
        if (at < base_ || at >= end_ || block.held[i].folder == kGone) continue;
        // Read before the slot's offset changes, because TextOf goes by that offset into the old
        // bytes.
        const Text t = TextOf(at);
        const unsigned char* from = block.text.data() + block.held[i].text;
        block.held[i].text = static_cast<uint32_t>(text.size());
        text.insert(text.end(), from, from + t.encoded);
    }
    block.text.swap(text);
    block.dead = 0;
}

// Hands out the slot at end_, opening a block when there is none with room. The reference stays
// good while further blocks are added, as each block is allocated on its own. The caller must
// still fill in the folder, the text and the fields.
TaskList::Held& TaskList::Append() {
    const Position at = end_;
    const Position number = at / kBlockEntries;
    if (blocks_.empty()) {
        firstBlock_ = number;
        blocks_.push_back(std::make_unique<Block>());
    } else if (number - firstBlock_ == blocks_.size()) {
        blocks_.back()->text.shrink_to_fit();  // the block is done growing
        blocks_.push_back(std::make_unique<Block>());
    }
    ++end_;
    Held& held = At(at);
    held = Held();
    return held;
}

// ---- the small fields ----

namespace {

bool FitsTwoBits(int32_t v) {
    return v >= 0 && v <= 3;
}

}  // namespace

// Speed and reserved are plain zero because SetFields sends an entry with either of them set to
// wide_. The block is an argument so that Compact can read blocks already taken out of the list.
TaskList::Fields TaskList::NarrowFields(const Held& h, const Block& block) {
    Fields f;
    f.size = static_cast<int64_t>(h.size);
    f.speed = 0;
    f.direction = static_cast<int32_t>(h.direction);
    f.metaRefused = static_cast<int32_t>(h.metaRefused);
    f.percent = static_cast<int32_t>(h.percent);
    f.reserved = 0;
    f.flag = static_cast<int32_t>(h.flag);
    f.time = block.timeBase + static_cast<int64_t>(h.time);
    return f;
}

TaskList::Fields TaskList::FieldsOf(Position at) const {
    const Held& h = At(at);
    // The wide bit and an entry in wide_ go together; at() throws if they ever come apart.
    if (h.wide) return wide_.at(at);
    return NarrowFields(h, BlockOf(at));
}

// Puts the fields into the slot's bits when each of them fits, otherwise whole into wide_. An
// entry may change from one form to the other at any call.
void TaskList::SetFields(Position at, const Fields& f) {
    Held& h = At(at);
    Block& block = BlockOf(at);
    constexpr int64_t kTimeSpan = int64_t{1} << 14;
    if (!block.timeBaseSet) {
        // The block's first entry puts the base half a span below its time: 1000000 gives 991808,
        // so times from there to 1008191 fit the slot.
        block.timeBase = f.time - kTimeSpan / 2;
        block.timeBaseSet = true;
    }
    const int64_t time = f.time - block.timeBase;
    const bool wide = f.speed != 0 || !FitsTwoBits(f.direction) || !FitsTwoBits(f.metaRefused) ||
                      !FitsTwoBits(f.flag) || f.percent < 0 || f.percent >= 128 || f.reserved != 0 ||
                      f.size < 0 || f.size >= (int64_t{1} << 36) || time < 0 || time >= kTimeSpan;
    if (wide) {
        wide_[at] = f;
    } else {
        if (h.wide) wide_.erase(at);
        h.size = static_cast<uint64_t>(f.size);
        h.direction = static_cast<uint64_t>(f.direction);
        h.metaRefused = static_cast<uint64_t>(f.metaRefused);
        h.percent = static_cast<uint64_t>(f.percent);
        h.flag = static_cast<uint64_t>(f.flag);
        h.time = static_cast<uint64_t>(time);
    }
    // Set last, as the branch above must know whether wide_ still holds an older copy.
    h.wide = wide;
}

// ---- paths ----

WString TaskList::PathOf(Position at) const {
    const Held& held = At(at);
    const Text t = TextOf(at);
    // A path without a slash is kept whole as the leaf.
    if (held.folder == kNoFolder) return t.Leaf();
    const WString& folder = *folders_[held.folder].path;
    WString out;
    out.reserve(folder.size() + 1 + t.leafLength);
    out += folder;
    out += kSlash;
    for (size_t i = 0; i < t.leafLength; ++i) out.push_back(t.Letter(i));
    return out;
}

WString TaskList::NameOf(Position at) const {
    const Text t = TextOf(at);
    if (t.ownName) return t.Name();
    return Util::GetFileName(t.Leaf());
}

// Compares piece by piece, lengths first, without building the entry's path.
bool TaskList::HasPath(Position at, WStringView path) const {
    const Held& held = At(at);
    const Text t = TextOf(at);
    size_t from = 0;
    if (held.folder != kNoFolder) {
        const WString& folder = *folders_[held.folder].path;
        if (path.size() != folder.size() + 1 + t.leafLength || path.compare(0, folder.size(), folder) != 0 ||
            path[folder.size()] != u'/')
            return false;
        from = folder.size() + 1;
    } else if (path.size() != t.leafLength) {
        return false;
    }
    if (!t.narrow) return std::memcmp(path.data() + from, t.bytes, t.leafLength * 2) == 0;
    for (size_t i = 0; i < t.leafLength; ++i)
        if (path[from + i] != t.bytes[i]) return false;
    return true;
}

// Starts from the hash of the folder with its slash and adds the leaf, which gives the value
// FindFirst gets from the whole path. The two must agree, or held entries are not found.
size_t TaskList::HashOf(Position at) const {
    const Held& held = At(at);
    PathHash hash;
    if (held.folder != kNoFolder) hash.h = folders_[held.folder].hash;
    const Text t = TextOf(at);
    if (t.narrow) {
        for (size_t i = 0; i < t.leafLength; ++i) hash.Add(static_cast<char16_t>(t.bytes[i]));
    } else {
        for (size_t i = 0; i < t.leafLength; ++i) hash.Add(t.Letter(i));
    }
    return hash.Value();
}

// Equal folders share one record: /a/x and /a/y leave a single /a with users at 2. The record
// points at the key inside folderIds_, whose address must stay put while other folders come and
// go.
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
    PathHash hash;
    hash.Add(folder);
    hash.Add(kSlash);
    folders_[id] = {&added->first, 1, hash.h};
    return id;
}

// The map entry goes first, since the record's path points at its key; then the record is cleared
// and its id offered for reuse.
void TaskList::DropFolder(uint32_t folder) {
    if (folder == kNoFolder || --folders_[folder].users > 0) return;
    folderIds_.erase(*folders_[folder].path);
    folders_[folder] = {};
    freeFolders_.push_back(folder);
}

// A path can be held more than once, and the lowest position is the one wanted, so the probe runs
// on to a free bucket instead of stopping at a match. For the same reason the table must never be
// full.
TaskList::Position TaskList::FindFirst(WStringView path) const {
    if (index_.empty()) return kNoPosition;
    PathHash hash;
    hash.Add(path);
    const size_t mask = index_.size() - 1;
    Position first = kNoPosition;
    for (size_t b = hash.Value() & mask; index_[b] != kFree; b = (b + 1) & mask)
        if (Indexed(b) < first && HasPath(Indexed(b), path)) first = Indexed(b);
    return first;
}

// Runs after Hold but before count_ is raised, hence count_ + 1. A bucket holds the distance from
// origin_ in 32 bits, with kFree for none; a position too far from origin_ calls for a new origin
// at the same size.
void TaskList::IndexAdd(Position at) {
    const bool grow = !IndexHolds(count_ + 1, index_.size());
    if (grow || at - origin_ >= kFree) {
        // The new entry is held already: the table made anew takes it with the others.
        Reindex(grow ? std::max<size_t>(16, index_.size() * 2) : index_.size());
        return;
    }
    const size_t mask = index_.size() - 1;
    size_t b = HashOf(at) & mask;
    while (index_[b] != kFree) b = (b + 1) & mask;
    index_[b] = static_cast<uint32_t>(at - origin_);
}

// The entry's folder and text must still be intact, as its hash leads to the bucket. It must also
// be in the index, since the search stops at nothing else.
void TaskList::IndexRemove(Position at) {
    const size_t mask = index_.size() - 1;
    size_t b = HashOf(at) & mask;
    while (Indexed(b) != at) b = (b + 1) & mask;
    // Linear probing: the entries after the freed bucket move up where their probe allows.
    for (size_t next = (b + 1) & mask; index_[next] != kFree; next = (next + 1) & mask) {
        // With b at 6, an entry at 7 whose home is 5 moves down (2 >= 1). One whose home is 7
        // stays (0 < 1), because a search for it starts past 6.
        const size_t home = HashOf(Indexed(next)) & mask;
        // It may move to b when b lies cyclically in [home, next).
        if (((next - home) & mask) >= ((next - b) & mask)) {
            index_[b] = index_[next];
            b = next;
        }
    }
    index_[b] = kFree;
}

// The number of buckets must be a power of two, since a mask picks the bucket, and large enough to
// leave one free.
void TaskList::Reindex(size_t buckets) {
    index_.assign(buckets, kFree);
    origin_ = base_;  // every entry lies within kFree of the first
    const size_t mask = buckets - 1;
    for (Position at = NextLive(base_); at < End(); at = NextLive(at + 1)) {
        size_t b = HashOf(at) & mask;
        while (index_[b] != kFree) b = (b + 1) & mask;
        index_[b] = static_cast<uint32_t>(at - origin_);
    }
}

// Closes the gaps by appending the live entries anew, once there are at least 64 gaps and no fewer
// gaps than entries: 100 entries with 99 gaps stay, with 100 gaps they move. Folder records keep
// their user counts, as the entries only change place.
void TaskList::Compact() {
    const size_t gaps = static_cast<size_t>(end_ - base_) - count_;
    if (gaps < 64 || gaps < count_) return;
    std::deque<std::unique_ptr<Block>> old;
    old.swap(blocks_);
    const Position oldFirstBlock = firstBlock_, oldBase = base_, oldEnd = end_;
    std::unordered_map<Position, Fields> oldWide;
    oldWide.swap(wide_);
    // Positions keep growing: the entries kept take the next ones, in their order.
    base_ = end_;
    for (Position from = oldBase; from < oldEnd; ++from) {
        Block& block = *old[static_cast<size_t>(from / kBlockEntries - oldFirstBlock)];
        const Held& held = block.held[from % kBlockEntries];
        if (held.folder == kGone) continue;
        const Position at = end_;
        Held& to = Append();
        to.folder = held.folder;
        // Set again instead of copied, because a narrow time is relative to its block's base and
        // the new block has its own. A wide entry may turn narrow here.
        SetFields(at, held.wide ? oldWide.at(from) : NarrowFields(held, block));
        // The text as it is, lengths and letters.
        const unsigned char* start = block.text.data() + held.text;
        // TextOf can't serve here: it looks positions up in blocks_, which by now holds the new
        // blocks.
        const unsigned char* p = start;
        const uint64_t head = GetLength(p);
        const size_t name = (head & 2) ? static_cast<size_t>(GetLength(p)) : 0;
        const size_t bytes =
            static_cast<size_t>(p - start) + (static_cast<size_t>(head >> 2) + name) * ((head & 1) ? 1 : 2);
        std::vector<unsigned char>& text = BlockOf(at).text;
        to.text = static_cast<uint32_t>(text.size());
        text.insert(text.end(), start, start + bytes);
    }
    if (!blocks_.empty()) blocks_.back()->text.shrink_to_fit();
    size_t buckets = 16;
    while (!IndexHolds(count_, buckets)) buckets *= 2;
    Reindex(buckets);
}

// Stores the entry at the end; index, count and progress are left to AddEntry. Of the node only
// path, name, size, direction and metaRefused are kept, so its type and file times are not there
// when ToItem builds the item again.
void TaskList::Hold(TaskItem&& e) {
    const WString& path = e.node.path;
    const size_t slash = path.rfind(u'/');
    const WStringView view(path);
    const WStringView leaf = slash == WString::npos ? view : view.substr(slash + 1);
    // The path /a splits into an empty folder and the leaf a, while a alone gets kNoFolder. PathOf
    // relies on the difference to put the slash back.
    const uint32_t folder = slash == WString::npos ? kNoFolder : AddFolder(view.substr(0, slash));
    const Position at = end_;
    Held& h = Append();
    h.folder = folder;
    PutText(at, leaf, e.node.name, e.node.name != Util::GetFileName(leaf));
    Fields f;
    f.size = e.node.size;
    f.speed = e.speed;
    f.direction = e.node.direction;
    f.metaRefused = e.node.metaRefused;
    f.percent = e.percent;
    f.reserved = e.reserved;
    f.flag = e.flag;
    f.time = e.time;
    SetFields(at, f);
}

TaskItem TaskList::ToItem(Position at) const {
    const Fields f = FieldsOf(at);
    TaskItem e;
    e.node.path = PathOf(at);
    e.node.name = NameOf(at);
    e.node.size = f.size;
    e.node.direction = f.direction;
    e.node.metaRefused = f.metaRefused;
    e.speed = f.speed;
    e.percent = f.percent;
    e.reserved = f.reserved;
    e.flag = f.flag;
    e.time = f.time;
    return e;
}

SyncItemRecord TaskList::ToRecord(Position at, int32_t kind) const {
    const Fields f = FieldsOf(at);
    SyncItemRecord r;
    r.path = PathOf(at);
    r.name = NameOf(at);
    r.kind = kind;
    r.size = f.size;
    r.percent = f.percent;
    r.flag = f.flag;
    r.time = f.time;
    r.direction = f.direction;
    r.metaRefused = f.metaRefused;
    return r;
}

bool TaskList::Find(const WString& path, TaskItem* out) const {
    CritSecLock hold(lock_);
    const Position at = FindFirst(path);
    if (at == kNoPosition) return false;
    // A null out asks only whether the path is held.
    if (out) *out = ToItem(at);
    return true;
}

// Appends even when the path is already held; AddOrUpdate and AddFinished look for it first.
void TaskList::AddEntry(TaskItem entry) {
    CritSecLock hold(lock_);
    if (entry.time == 0) entry.time = UnixTimeNow();
    // Taken out before the entry is moved from.
    const int64_t size = entry.node.size;
    const int32_t percent = entry.percent;
    Hold(std::move(entry));
    const Position at = End() - 1;
    IndexAdd(at);  // after the earlier entries of the path
    ++count_;
    progress_ += Progress(size, percent);
    if (log_ && log_->IsCategoryEnabled(LOG_PROGRESS))
        log_->Log(LOG_PROGRESS, u"[progress] Add: %s, finish:%s, total= %s",
                  Util::FormatThousands(size).c_str(),
                  Util::FormatThousands(static_cast<int64_t>(done_)).c_str(),
                  Util::FormatThousands(static_cast<int64_t>(total_)).c_str());
    // The percentage shown is carried over to the larger total: 50% of 1000 with 1000 more becomes
    // 500 of 2000, so 25%.
    uint64_t done = static_cast<uint64_t>(percent_ < 0 ? 0 : percent_) * total_ / 100;
    total_ += SizeWeight(size);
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
    Fields f = FieldsOf(at);
    // The old share is taken out and the new one put in, so the entries need not be walked to sum
    // them.
    progress_ -= Progress(f.size, f.percent);
    progress_ += Progress(entry.node.size, entry.percent);
    // The path is the key and stays; the rest of the node's kept fields follow the update.
    const Text t = TextOf(at);
    const bool ownName = !t.IsFileName(entry.node.name);
    if (ownName != t.ownName || (ownName && !t.IsName(entry.node.name))) {
        // A copy, since t points into the very bytes PutText appends to, which may move.
        const WString leaf = t.Leaf();
        Block& block = BlockOf(at);
        block.dead += t.encoded;
        PutText(at, leaf, entry.node.name, ownName);
        // Waits until more than half of the bytes are dead, 5001 of 10000 for instance, so that a
        // name changed again and again doesn't copy the block each time.
        if (block.dead > 4096 && block.dead * 2 > block.text.size()) RepackText(at);
    }
    // The time is left alone: an updated entry keeps the one it was added with.
    f.size = entry.node.size;
    f.speed = entry.speed;
    f.direction = entry.node.direction;
    f.metaRefused = entry.node.metaRefused;
    f.percent = entry.percent;
    f.reserved = entry.reserved;
    f.flag = 0;
    SetFields(at, f);
    if (entry.percent != 0) Recompute();
}

// The order matters: the index needs the folder and text to hash the path, and the text is
// measured before the slot is emptied. done_ and total_ stay as they are; counting the entry as
// done is left to Remove.
void TaskList::RemoveAt(Position at) {
    IndexRemove(at);
    Held& held = At(at);
    const Fields f = FieldsOf(at);
    progress_ -= Progress(f.size, f.percent);
    DropFolder(held.folder);
    BlockOf(at).dead += TextOf(at).encoded;
    if (held.wide) wide_.erase(at);
    held = Held();
    held.folder = kGone;
    --count_;
    // Dead slots at either end are given back at once, along with blocks left without entries;
    // gaps in the middle wait for Compact.
    while (base_ < end_ && At(base_).folder == kGone) {
        ++base_;
        if (base_ < end_ && base_ % kBlockEntries == 0) {
            blocks_.pop_front();
            ++firstBlock_;
        }
    }
    while (base_ < end_ && At(end_ - 1).folder == kGone) {
        --end_;
        if (end_ > base_ && end_ % kBlockEntries == 0) blocks_.pop_back();
    }
    if (count_ == 0) {
        // base_ == end_: no position is held.
        std::vector<uint32_t>().swap(index_);
        blocks_.clear();
        std::unordered_map<Position, Fields>().swap(wide_);
        firstBlock_ = end_ / kBlockEntries;
    } else if (count_ * 8 < index_.size() && index_.size() > 16) {
        // With fewer than an eighth of the buckets used, a quarter of them is still less than half
        // full: 7 entries in 64 buckets go to 16.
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
    // total_ keeps the entry's weight, so a finished task raises the percentage instead of
    // shrinking the whole.
    done_ += SizeWeight(entry.node.size);
    Recompute();
}

// progress_ counts hundredths of bytes: with done_ at 500, progress_ at 50000 and total_ at 2000,
// 500 + 500 bytes make 50%. An empty list is complete whatever its totals.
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

// A path finished again moves to the end as the newest entry instead of being listed twice. It is
// looked up after the oldest entry is dropped, because that removal may renumber the positions.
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
        out.push_back(ToRecord(at, kind));
}

// Walks backwards, so it checks for gone slots itself; NextLive only moves forward.
void TaskList::FillRecordsNewest(std::vector<SyncItemRecord>& out, int32_t kind, size_t n) const {
    CritSecLock hold(lock_);
    for (Position at = End(); at > base_ && n > 0;) {
        if (At(--at).folder == kGone) continue;
        out.push_back(ToRecord(at, kind));
        --n;
    }
}

void TaskList::FillRecordsTail(std::vector<SyncItemRecord>& out, int32_t kind, size_t n) const {
    CritSecLock hold(lock_);
    // Of five entries with n at 3, two are skipped and the last three follow oldest first.
    // LoadHistory adds saved lines in that order, so the newest ends up last again.
    size_t skip = count_ > n ? count_ - n : 0;
    for (Position at = NextLive(base_); at < End(); at = NextLive(at + 1)) {
        if (skip > 0) {
            --skip;
            continue;
        }
        out.push_back(ToRecord(at, kind));
    }
}

std::vector<TaskItem> TaskList::Entries() const {
    CritSecLock hold(lock_);
    std::vector<TaskItem> out;
    out.reserve(count_);
    for (Position at = NextLive(base_); at < End(); at = NextLive(at + 1)) out.push_back(ToItem(at));
    return out;
}

// ---- TransferTaskLists ----

TransferTaskLists::TransferTaskLists(CLogFile* log, ITaskListHost* host, const IEngineState* engine)
    : log_(log), host_(host), engine_(engine), downloads_(log), uploads_(log), finished_(log), errors_(log) {}

// The direction is set here, 1 for downloads and 0 for uploads, whatever the caller put in. Types
// without a case are ignored.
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
            // In the stop state an ended task stays in its list and is not counted as finished.
            if (engine_ && engine_->State() == kStateStop) break;
            entry.node.direction = type == kDownloadEnded ? 1 : 0;
            (type == kDownloadEnded ? downloads_ : uploads_).Remove(entry);
            // A task that ended short of 100 leaves its list without entering the finished ones.
            if (entry.percent == 100) AddFinishedTask(entry);
            break;
        }
        default:
            break;
    }
}

// finishCount_ goes on growing after the capped list has dropped old entries; SendTaskList reports
// it as the total.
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
    // Keeps one entry per path, however often it fails.
    errors_.AddOrUpdate(e);
}

void TransferTaskLists::AddPendingHave(int64_t bytes, int32_t count) {
    pendingHaveBytes_ += bytes;
    pendingHaveCount_ += count;
}

// With lastUploadSpeed_ at 200 the divisor is 200001, so 1000000 bytes save 4 seconds. 100000
// bytes round down to 0, and then the pending count is returned, one second for each. The added 1
// keeps a speed of 0 from dividing by zero.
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
        // The old file must go, or its entries would come back at the next load. The figures are
        // not stored on this way out.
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
    // Pending bytes turn into saved seconds only once the file is in place; after a failed save
    // they wait for the next one.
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
            // Empty fields are kept, so a||1|2|0 has five.
            f.push_back(line.substr(start, bar == WString::npos ? WString::npos : bar - start));
            if (bar == WString::npos) break;
            start = bar + 1;
        }
        // A line of four fields has no direction, which then stays 0.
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
        // Goes to the list directly, not through AddFinishedTask, because finishCount_ is read
        // from the host below and must not count these lines again.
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
    // Set before the load, so a load that fails is not tried again.
    historyLoaded_ = true;
    LoadHistory();
}

void TransferTaskLists::SendTaskList(int page) {
    if (engine_ && engine_->IsStopEvent()) return;
    SyncDetailSnapshot snap;
    if (page == 0) {
        // Each list is capped on its own, while the total below gives their full counts. Count and
        // FillRecords lock separately, so a list may change in between; the number passed is only
        // an upper bound.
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
        // Seconds still pending are shown with the saved ones, before SaveHistory adds them for
        // good.
        snap.savedTime = static_cast<int32_t>(saveTime_ + PendingSavedSeconds());
    }
    // A page other than 0 and 1 sends the snapshot as it was constructed.
    if (host_) host_->SendSnapshot(snap);
}

void TransferTaskLists::ClearFinishedTasks() {
    finishCount_ = 0;
    haveCount_ = 0;
    haveSize_ = 0;
    saveTime_ = 0;
    pendingHaveBytes_ = 0;
    lastUploadSpeed_ = 200;
    // Needed here, because SaveHistory finds the cleared list empty and returns before its own
    // StoreFigures.
    StoreFigures();
    finished_.Clear();
    SaveHistory();
    SendTaskList(1);
}
