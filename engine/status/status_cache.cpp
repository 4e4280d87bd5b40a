#include "engine/status/status_cache.h"

#include "engine/paths/cache_folders.h"
#include "engine/records/file_sync_status.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "foundation/util/convert.h"
#include "foundation/util/util.h"
#include "platform/files/paths.h"
#include "platform/shell/shell_notify.h"
#include "platform/text/text.h"
#include "platform/time/time.h"

namespace {

constexpr char16_t kBuiltInIgnoredExtensions[] = u".%%%;.---;.___;";

// The names the log shows for the states.
const char16_t* StatusName(int32_t status) {
    static const char16_t* const kNames[] = {u"unknow", u"ignore", u"synced", u"up",
                                             u"err",    u"down",   u"pause"};
    return status >= 0 && status <= 6 ? kNames[status] : u"undefined";
}

// The letters A-Z as a-z, every other as it is: the folding of every key of the cache.
constexpr char16_t FoldAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

// Compares two paths with A-Z folded, below (-1), equal (0) or above (1), where their first
// `alike` letters are known to be alike folded; `alike` becomes the number of letters they
// begin with alike, folded.
inline int FoldedCompare(WStringView a, WStringView b, size_t& alike) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    size_t i = alike < n ? alike : n;
    // Letters alike exactly are alike folded: four at a time while they are.
    for (uint64_t x, y; i + 4 <= n; i += 4) {
        std::memcpy(&x, a.data() + i, sizeof x);
        std::memcpy(&y, b.data() + i, sizeof y);
        if (x != y) break;
    }
    for (; i < n; ++i) {
        const char16_t x = FoldAscii(a[i]), y = FoldAscii(b[i]);
        if (x != y) {
            alike = i;
            return x < y ? -1 : 1;
        }
    }
    alike = n;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Equal once A-Z are folded.
bool SameKey(WStringView a, WStringView b) {
    size_t alike = 0;
    return a.size() == b.size() && FoldedCompare(a, b, alike) == 0;
}

// Whether the two spellings name two files that both exist (case siblings), rather than
// one item spelt two ways or a spelling that is gone.
bool DistinctExistingFiles(const WString& a, const WString& b) {
    std::string na, nb;
    struct stat sa, sb;
    if (!WidePathToNative(a, na, nullptr) || !WidePathToNative(b, nb, nullptr)) return false;
    if (::stat(na.c_str(), &sa) != 0 || ::stat(nb.c_str(), &sb) != 0) return false;
    return sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino;
}

// A path's prefix for the entries below it.
WString Below(WStringView path) {
    WString prefix(path);
    prefix += u'/';
    return prefix;
}

// The path begins with the prefix, A-Z folded.
bool StartsWithKey(WStringView s, WStringView prefix) {
    return s.size() >= prefix.size() && SameKey(s.substr(0, prefix.size()), prefix);
}

}  // namespace

bool IsIgnoredExtensionInList(WStringView path, WStringView manualIgnoreList) {
    WString list(manualIgnoreList);
    if (!list.empty() && list.back() != u';') list += u";";
    list += kBuiltInIgnoredExtensions;
    return Util::IsExtensionInList(path, ToLowerAscii(list));
}

// ---- ShellNotifyCounter ----

ShellNotifyCounter::ShellNotifyCounter() {
    InitializeCriticalSection(&lock_);
    lastTick_ = GetTickCount();
}

ShellNotifyCounter::~ShellNotifyCounter() {
    DeleteCriticalSection(&lock_);
}

void ShellNotifyCounter::AddLocked(uint32_t count) {
    uint32_t now = GetTickCount();
    if (now - lastTick_ > 999 || now < lastTick_) {
        previous_ = current_ < carried_ ? current_ : current_ - carried_;
        carried_ = (limit_ != 0 && limit_ < current_) ? current_ - limit_ : 0;
        current_ = carried_;
        lastTick_ = now;
    }
    current_ += count;
    total_ += count;
}

void ShellNotifyCounter::Add(uint32_t count) {
    CritSecLock hold(lock_);
    AddLocked(count);
}

void ShellNotifyCounter::SetLimit(int limit) {
    CritSecLock hold(lock_);
    limit_ = limit < 1 ? 0 : static_cast<uint32_t>(limit);
}

uint32_t ShellNotifyCounter::Limit() const {
    CritSecLock hold(lock_);
    return limit_;
}

bool ShellNotifyCounter::CheckAndSkip() {
    CritSecLock hold(lock_);
    if (limit_ == 0) return false;
    AddLocked(0);
    if (current_ > limit_) {
        ++skipped_;
        return true;
    }
    return false;
}

uint32_t ShellNotifyCounter::Current() const {
    CritSecLock hold(lock_);
    return current_;
}

uint32_t ShellNotifyCounter::Skipped() const {
    CritSecLock hold(lock_);
    return skipped_;
}

uint64_t ShellNotifyCounter::Total() const {
    CritSecLock hold(lock_);
    return total_;
}

// ---- CFileStatusCache ----

// ---- the map ----

namespace {

// Orders paths with A-Z folded.
bool FoldedLess(WStringView a, WStringView b) {
    size_t alike = 0;
    return FoldedCompare(a, b, alike) < 0;
}

// Numbers in 7-bit groups, low first.
void PutNumber(std::vector<unsigned char>& out, uint32_t n) {
    while (n >= 0x80) {
        out.push_back(static_cast<unsigned char>(n | 0x80));
        n >>= 7;
    }
    out.push_back(static_cast<unsigned char>(n));
}

inline uint32_t GetNumber(const unsigned char* bytes, size_t& at) {
    uint32_t n = 0;
    for (int shift = 0;; shift += 7) {
        const unsigned char b = bytes[at++];
        n |= static_cast<uint32_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return n;
    }
}

// The letters two paths begin with alike, exactly.
size_t CommonLength(WStringView a, WStringView b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

// A block's bytes keep at most this many bytes of room past their end: a change within the
// room is made in place, one past it takes a new run of bytes.
constexpr size_t kSpareBytes = 24;

// The room for a run of bytes: up to the end of the heap's 16-byte step it takes anyway
// (of which 8 bytes hold the heap's own size), so that the next few entries added to a block
// go in place at no cost in memory.
constexpr size_t RoomFor(size_t size) {
    return size < 24 ? 24 : ((size + 8 + 15) & ~size_t{15}) - 8;
}

// A state of 0 to 254 is one byte; any other is 255 and its four bytes.
constexpr unsigned char kWideState = 0xFF;

bool NarrowState(int32_t status) {
    return status >= 0 && status < kWideState;
}

void PutState(std::vector<unsigned char>& out, int32_t status) {
    if (NarrowState(status)) {
        out.push_back(static_cast<unsigned char>(status));
        return;
    }
    out.push_back(kWideState);
    const uint32_t u = static_cast<uint32_t>(status);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(u >> (8 * i)));
}

// Where `own` letters from `at` end: the last byte of each is below 128.
inline size_t SkipLetters(const unsigned char* bytes, size_t at, uint32_t own) {
    while (own > 0) own -= bytes[at++] < 0x80 ? 1 : 0;
    return at;
}

inline int32_t GetState(const unsigned char* bytes, size_t at) {
    if (bytes[at] != kWideState) return bytes[at];
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(bytes[at + 1 + i]) << (8 * i);
    return static_cast<int32_t>(u);
}

}  // namespace

void CFileStatusCache::Map::clear() {
    blocks_.clear();
    size_ = 0;
}

void CFileStatusCache::Map::Read(Cursor& c) const {
    const unsigned char* bytes = blocks_[c.block]->bytes.data();
    size_t at = c.offset;
    const uint32_t shared = GetNumber(bytes, at);
    const uint32_t own = GetNumber(bytes, at);
    c.shared = shared;
    c.state = at;
    c.status = GetState(bytes, at);
    at += bytes[at] == kWideState ? 5 : 1;
    c.path.resize(static_cast<size_t>(shared) + own);
    char16_t* letters = c.path.data() + shared;
    for (uint32_t i = 0; i < own; ++i) {
        if (bytes[at] < 0x80)
            letters[i] = bytes[at++];
        else
            letters[i] = static_cast<char16_t>(GetNumber(bytes, at));
    }
    c.next = at;
}

void CFileStatusCache::Map::Seek(Cursor& c) const {
    c.path.clear();
    c.offset = 0;
    if (AtEnd(c)) return;
    Read(c);
    for (size_t i = 0; i < c.slot; ++i) {
        c.offset = c.next;
        Read(c);
    }
}

void CFileStatusCache::Map::Next(Cursor& c) const {
    if (c.next == blocks_[c.block]->bytes.size()) {
        ++c.block;
        c.slot = 0;
        c.offset = 0;
        c.path.clear();
        if (AtEnd(c)) return;
    } else {
        ++c.slot;
        c.offset = c.next;
    }
    Read(c);
}

CFileStatusCache::Map::Cursor CFileStatusCache::Map::Search(WStringView path, bool* equal) const {
    *equal = false;
    // The first block whose last path is not below the path: it lies in [lo, hi], and every
    // path between the last paths of blocks lo - 1 and hi begins with the letters the path
    // shares with both.
    size_t lo = 0, hi = blocks_.size();
    size_t belowAlike = 0, aboveAlike = 0;
    const auto halve = [&](size_t mid) {
        size_t alike = std::min(belowAlike, aboveAlike);
        if (FoldedCompare(blocks_[mid]->last, path, alike) < 0) {
            lo = mid + 1;
            belowAlike = alike;
        } else {
            hi = mid;
            aboveAlike = alike;
        }
    };
    while (lo < hi) halve(lo + (hi - lo) / 2);
    Cursor c;
    c.block = lo;
    if (AtEnd(c)) return c;
    // The place in the block: every entry of it shares `known` letters with the path, and
    // `alike` is what the entry before (below the path) shares with it. A block's first entry
    // shares no letter with one before it, so it is compared.
    size_t known = std::min(belowAlike, aboveAlike);
    size_t alike = 0;
    for (;;) {
        Read(c);
        // An entry that shares more letters with the one before than the path does differs
        // from the path where that one does, and in the same way: it is below the path too.
        if (c.shared <= alike) {
            alike = std::max(c.shared, known);
            const int order = FoldedCompare(c.path, path, alike);
            if (order >= 0) {
                *equal = order == 0;
                return c;
            }
        }
        if (c.next < blocks_[c.block]->bytes.size()) {
            c.offset = c.next;
            ++c.slot;
            continue;
        }
        // Past the last entry of a block whose last path is not below the path: not reached
        // while the map is whole; the search goes on from the next block's first entry.
        ++c.block;
        c.slot = 0;
        c.offset = 0;
        c.path.clear();
        if (AtEnd(c)) return c;
        known = 0;
    }
}

CFileStatusCache::Map::Cursor CFileStatusCache::Map::LowerBound(WStringView path) const {
    bool equal = false;
    return Search(path, &equal);
}

CFileStatusCache::Map::Cursor CFileStatusCache::Map::Find(WStringView path) const {
    bool equal = false;
    Cursor c = Search(path, &equal);
    if (!equal) c.block = blocks_.size();
    return c;
}

std::vector<CFileStatusCache::Map::Entry> CFileStatusCache::Map::Unpack(size_t block) const {
    std::vector<Entry> entries;
    entries.reserve(blocks_[block]->count + 1);
    Cursor c;
    c.block = block;
    for (size_t i = 0; i < blocks_[block]->count; ++i) {
        Read(c);
        entries.push_back({c.path, c.status});
        c.offset = c.next;
    }
    return entries;
}

void CFileStatusCache::Map::Encode(std::vector<unsigned char>& out, size_t shared, WStringView path,
                                   int32_t status) {
    if (path.size() > 0xFFFFFFFFu) throw std::length_error("path too long for the status cache");
    PutNumber(out, static_cast<uint32_t>(shared));
    PutNumber(out, static_cast<uint32_t>(path.size() - shared));
    PutState(out, status);
    for (size_t k = shared; k < path.size(); ++k) PutNumber(out, path[k]);
}

void CFileStatusCache::Map::Splice(Block& block, size_t from, size_t to,
                                   const std::vector<unsigned char>& bytes) {
    std::vector<unsigned char>& v = block.bytes;
    const size_t was = v.size();
    const size_t size = was - (to - from) + bytes.size();
    if (size > v.capacity() || v.capacity() - size > kSpareBytes) {
        std::vector<unsigned char> out;
        out.reserve(RoomFor(size));
        out.insert(out.end(), v.begin(), v.begin() + static_cast<ptrdiff_t>(from));
        out.insert(out.end(), bytes.begin(), bytes.end());
        out.insert(out.end(), v.begin() + static_cast<ptrdiff_t>(to), v.end());
        v.swap(out);
        return;
    }
    // In place: the bytes after the range move to their new start.
    if (size > was) v.resize(size);
    if (to != was) std::memmove(v.data() + from + bytes.size(), v.data() + to, was - to);
    if (!bytes.empty()) std::memcpy(v.data() + from, bytes.data(), bytes.size());
    if (size < was) v.resize(size);
}

void CFileStatusCache::Map::Pack(Block& block, const std::vector<Entry>& entries, size_t from, size_t to) {
    std::vector<unsigned char> bytes;
    WStringView before;
    for (size_t i = from; i < to; ++i) {
        const WString& path = entries[i].path;
        Encode(bytes, CommonLength(before, path), path, entries[i].status);
        before = path;
    }
    std::vector<unsigned char>(bytes.begin(), bytes.end()).swap(block.bytes);  // no room to spare
    block.last = entries[to - 1].path;
    block.last.shrink_to_fit();
    block.count = to - from;
}

void CFileStatusCache::Map::Insert(WStringView path, int32_t status) {
    bool equal = false;
    const Cursor c = Search(path, &equal);
    InsertAt(c, path, status);
}

void CFileStatusCache::Map::InsertAt(const Cursor& c, WStringView path, int32_t status) {
    ++size_;
    if (blocks_.empty()) {
        StartBlock(0, path, status);
        return;
    }
    // Before the cursor's entry, or past every path: the end of the last block.
    size_t b = AtEnd(c) ? blocks_.size() - 1 : c.block;
    bool atEnd = AtEnd(c);
    if (!atEnd && c.slot == 0 && b > 0 && blocks_[b - 1]->count < kBlock) {
        // Between two blocks: the end of the first one while it has room.
        --b;
        atEnd = true;
    }
    if (blocks_[b]->count < kBlock) {
        AddToBlock(b, c, atEnd, path, status);
        return;
    }
    // Full: a path past the block's end or before its start starts a block alone, so that
    // paths added in order fill their blocks; any other splits the block in two.
    if (atEnd || c.slot == 0) {
        StartBlock(atEnd ? b + 1 : b, path, status);
        return;
    }
    SplitWith(b, c.slot, path, status);
}

void CFileStatusCache::Map::AddToBlock(size_t b, const Cursor& c, bool atEnd, WStringView path,
                                       int32_t status) {
    Block& block = *blocks_[b];
    std::vector<unsigned char>& bytes = scratch_;
    bytes.clear();
    if (atEnd) {
        Encode(bytes, CommonLength(block.last, path), path, status);
        Splice(block, block.bytes.size(), block.bytes.size(), bytes);
        // Into the room of the last path when it fits: made to size otherwise.
        if (path.size() <= block.last.capacity())
            block.last.assign(path);
        else
            block.last = WString(path);
    } else {
        // The path shares with the entry before what both share with the entry here; the
        // entry here is spelt anew after the path.
        const size_t common = CommonLength(path, c.path);
        Encode(bytes, std::min(c.shared, common), path, status);
        Encode(bytes, common, c.path, c.status);
        Splice(block, c.offset, c.next, bytes);
    }
    ++block.count;
}

void CFileStatusCache::Map::StartBlock(size_t b, WStringView path, int32_t status) {
    auto block = std::make_unique<Block>();
    Encode(block->bytes, 0, path, status);
    block->bytes.shrink_to_fit();
    block->last = WString(path);
    block->count = 1;
    blocks_.insert(blocks_.begin() + static_cast<ptrdiff_t>(b), std::move(block));
}

void CFileStatusCache::Map::SplitWith(size_t b, size_t slot, WStringView path, int32_t status) {
    Block& block = *blocks_[b];
    const size_t n = block.count + 1;
    const size_t cut = n / 2;
    // The entries with the path among them, each spelt after the one before it in its half;
    // the block's bytes are read until the end.
    std::vector<unsigned char>& bytes = scratch_;
    bytes.clear();
    std::vector<unsigned char> head;
    WString before, headLast;
    Cursor c;
    c.block = b;
    for (size_t i = 0; i < n; ++i) {
        WStringView entry = path;
        int32_t state = status;
        if (i != slot) {
            Read(c);
            c.offset = c.next;
            entry = c.path;
            state = c.status;
        }
        if (i == cut) {
            std::vector<unsigned char>(bytes.begin(), bytes.end()).swap(head);  // made to size
            headLast = before;
            bytes.clear();
        }
        Encode(bytes, i == 0 || i == cut ? 0 : CommonLength(before, entry), entry, state);
        before.assign(entry);
    }
    auto second = std::make_unique<Block>();
    std::vector<unsigned char>(bytes.begin(), bytes.end()).swap(second->bytes);
    second->last = std::move(before);
    second->last.shrink_to_fit();
    second->count = n - cut;
    block.bytes.swap(head);
    block.last = std::move(headLast);
    block.last.shrink_to_fit();
    block.count = cut;
    blocks_.insert(blocks_.begin() + static_cast<ptrdiff_t>(b + 1), std::move(second));
}

void CFileStatusCache::Map::Update(Cursor& c, WStringView path, int32_t status) {
    Block& block = *blocks_[c.block];
    if (c.path == path && NarrowState(status) && NarrowState(c.status)) {
        block.bytes[c.state] = static_cast<unsigned char>(status);
        c.status = status;
        return;
    }
    std::vector<Entry> entries = Unpack(c.block);
    entries[c.slot] = {WString(path), status};
    Pack(block, entries, 0, entries.size());
    Seek(c);
}

void CFileStatusCache::Map::Erase(Cursor& c) {
    --size_;
    size_t b = c.block, slot = c.slot;
    Block& block = *blocks_[b];
    if (block.count > kBlock / 4 || block.count == 1) {
        if (block.count == 1) {
            blocks_.erase(blocks_.begin() + static_cast<ptrdiff_t>(b));
        } else if (c.next == block.bytes.size()) {
            // The last entry: the one before it is the block's last now.
            Splice(block, c.offset, c.next, {});
            --block.count;
            Cursor before;
            before.block = b;
            before.slot = block.count - 1;
            Seek(before);
            block.last = before.path;
        } else {
            // The entry after it shares with the one before what it shared with both.
            Cursor after = c;
            after.offset = c.next;
            Read(after);
            std::vector<unsigned char> bytes;
            Encode(bytes, std::min(c.shared, after.shared), after.path, after.status);
            Splice(block, c.offset, after.next, bytes);
            --block.count;
        }
    } else {
        std::vector<Entry> entries = Unpack(b);
        entries.erase(entries.begin() + static_cast<ptrdiff_t>(slot));
        if (b > 0 && blocks_[b - 1]->count + entries.size() <= kBlock) {
            // Few entries left: into the previous block, or the next one into this.
            std::vector<Entry> joined = Unpack(b - 1);
            slot += joined.size();
            joined.insert(joined.end(), std::make_move_iterator(entries.begin()),
                          std::make_move_iterator(entries.end()));
            Pack(*blocks_[b - 1], joined, 0, joined.size());
            blocks_.erase(blocks_.begin() + static_cast<ptrdiff_t>(b));
            --b;
        } else if (b + 1 < blocks_.size() && blocks_[b + 1]->count + entries.size() <= kBlock) {
            std::vector<Entry> next = Unpack(b + 1);
            entries.insert(entries.end(), std::make_move_iterator(next.begin()),
                           std::make_move_iterator(next.end()));
            Pack(block, entries, 0, entries.size());
            blocks_.erase(blocks_.begin() + static_cast<ptrdiff_t>(b + 1));
        } else {
            Pack(block, entries, 0, entries.size());
        }
    }
    c.block = b;
    c.slot = slot;
    if (!AtEnd(c) && slot == blocks_[b]->count) {
        ++c.block;
        c.slot = 0;
    }
    Seek(c);
}

CFileStatusCache::CFileStatusCache(CLogFile* log, IStatusCacheHost* host) : log_(log), host_(host) {
    InitializeCriticalSection(&lock_);
}

CFileStatusCache::~CFileStatusCache() {
    {
        CritSecLock hold(lock_);
        map_.clear();
    }
    DeleteCriticalSection(&lock_);
}

bool CFileStatusCache::IsIgnoredExtension(const WString& path) const {
    if (host_) return host_->IsIgnoredExtension(path);
    return IsIgnoredExtensionInList(path, u"");
}

bool CFileStatusCache::IsOutsideRootLocked(const WString& path) const {
    if (root_.empty()) return true;
    if (!StartsWithKey(path, root_)) return true;
    // On a component boundary: "/s/root2" is not inside "/s/root".
    if (path.size() == root_.size() || root_.back() == u'/') return false;
    return path[root_.size()] != u'/';
}

bool CFileStatusCache::IsOutsideRoot(const WString& path) const {
    CritSecLock hold(lock_);
    return IsOutsideRootLocked(path);
}

void CFileStatusCache::SetRoot(const char16_t* root) {
    if (!root) return;
    CritSecLock hold(lock_);
    root_ = root;
}

WString CFileStatusCache::GetRoot() const {
    CritSecLock hold(lock_);
    return root_;
}

int32_t CFileStatusCache::GetFileStatus(const WString& path) {
    if (suspended_.load()) return kFileStatusUnknown;
    if (IsOutsideRoot(path)) return kFileStatusUnknown;
    if (IsCacheFolderPath(path)) return kFileStatusIgnore;
    if (IsIgnoredExtension(path) && Util::IsExistingFile(path)) return kFileStatusIgnore;

    CritSecLock hold(lock_);
    if (!siblings_.empty()) {
        const auto sibling = siblings_.find(path);
        if (sibling != siblings_.end()) return sibling->second;
    }
    Map::Cursor it = map_.Find(path);
    if (map_.AtEnd(it)) return kFileStatusUnknown;
    int32_t status = it.status;
    if (status == kFileStatusSynced) {
        // Paths that begin with path + "/" form one run of the map; paths such as "a-x" sort
        // before it and are stepped over by starting at the run. The run starts at the entry
        // after the path's own unless such a path lies between them.
        const WString prefix = Below(path);
        Map::Cursor b = std::move(it);
        map_.Next(b);
        if (!map_.AtEnd(b) && FoldedLess(b.path, prefix)) b = map_.LowerBound(prefix);
        for (; !map_.AtEnd(b) && StartsWithKey(b.path, prefix); map_.Next(b)) {
            const int32_t s = b.status;
            if (s == kFileStatusUp || s == kFileStatusDown || s == kFileStatusError) {
                status = s;
                break;
            }
        }
    }
    if (log_) log_->Log(LOG_SHELL, u"[Shell]: GetFileStatus [%s] [%s]", StatusName(status), path.c_str());
    return status;
}

void CFileStatusCache::SetFileStatus(const WString& path, int32_t status, int32_t /*folder*/) {
    if (log_ && log_->IsCategoryEnabled(LOG_SHELL))
        log_->Log(LOG_SHELL, u"[Shell]: SetFileStatus: [%s] %s", StatusName(status), path.c_str());
    {
        CritSecLock hold(lock_);
        // One search finds the entry or the place of a new one.
        bool held = false;
        Map::Cursor it = map_.Search(path, &held);
        if (!held) {
            map_.InsertAt(it, path, status);
            siblings_.erase(path);
        } else if (it.path.empty() || it.path == path || !DistinctExistingFiles(it.path, path)) {
            map_.Update(it, path, status);
            siblings_.erase(path);
        } else {
            siblings_[path] = status;
        }
    }
    NotifyIfAllowed(path, status);
    if (status == kFileStatusError && host_) host_->AddErrorTask(path);
}

void CFileStatusCache::DelFileStatus(const WString& path) {
    if (log_) log_->Log(LOG_SHELL, u"[Shell]: DelFileStatus: %s", path.c_str());
    {
        CritSecLock hold(lock_);
        // A case sibling goes alone; the entry of the other spelling stays.
        if (siblings_.erase(path) == 0) {
            Map::Cursor it = map_.Find(path);
            if (map_.AtEnd(it)) return;
            // Of a case pair, the other spelling takes the entry over.
            auto sibling = siblings_.begin();
            while (sibling != siblings_.end() && !SameKey(sibling->first, path)) ++sibling;
            if (sibling != siblings_.end()) {
                map_.Update(it, sibling->first, sibling->second);
                siblings_.erase(sibling);
            } else {
                map_.Erase(it);
                DropSiblingsLocked(path);
                const WString prefix = Below(path);
                Map::Cursor b = map_.LowerBound(prefix);
                while (!map_.AtEnd(b) && StartsWithKey(b.path, prefix)) map_.Erase(b);
            }
        }
    }
    NotifyIfAllowed(path, kFileStatusUnknown);
}

void CFileStatusCache::RenameFileStatus(const WString& oldPath, const WString& newPath) {
    if (log_) log_->Log(LOG_SHELL, u"[Shell]: RenameFileStatus :%s->%s", oldPath.c_str(), newPath.c_str());
    const WString prefix = Below(oldPath);
    const bool newIsFolder = Util::IsExistingDirectory(newPath);
    CritSecLock hold(lock_);
    if (siblings_.erase(oldPath) != 0) return;  // the other spelling keeps its entry
    DropSiblingsLocked(oldPath);
    if (newIsFolder) {
        // The entries below move under the new path, spelt as it is from there on.
        std::vector<std::pair<WString, int32_t>> moved;
        Map::Cursor b = map_.LowerBound(prefix);
        while (!map_.AtEnd(b) && StartsWithKey(b.path, prefix)) {
            moved.emplace_back(newPath + b.path.substr(oldPath.size()), b.status);
            map_.Erase(b);
        }
        for (const auto& [path, status] : moved) {
            Map::Cursor it = map_.Find(path);
            if (!map_.AtEnd(it)) map_.Erase(it);
            map_.Insert(path, status);
        }
    } else {
        Map::Cursor it = map_.Find(oldPath);
        if (!map_.AtEnd(it)) map_.Erase(it);
    }
}

void CFileStatusCache::Clear() {
    CritSecLock hold(lock_);
    map_.clear();
    siblings_.clear();
}

void CFileStatusCache::DropSiblingsLocked(const WString& path) {
    const WString prefix = Below(path);
    for (auto it = siblings_.begin(); it != siblings_.end();)
        it = (SameKey(it->first, path) || StartsWithKey(it->first, prefix)) ? siblings_.erase(it)
                                                                            : std::next(it);
}

bool CFileStatusCache::PeekEntry(const WString& path, int32_t* status) const {
    CritSecLock hold(lock_);
    const Map::Cursor it = map_.Find(path);
    if (map_.AtEnd(it)) return false;
    if (status) *status = it.status;
    return true;
}

size_t CFileStatusCache::EntryCount() const {
    CritSecLock hold(lock_);
    return map_.size();
}

void CFileStatusCache::NotifyIfAllowed(const WString& path, int32_t status) {
    (void)status;
    if (counter_.CheckAndSkip()) {
        if (log_) log_->Log(LOG_SHELL, u"[Shell] limit. skip notify: %s", path.c_str());
        return;
    }
    if (host_ && !host_->NotifyExplorerEnabled()) return;
    NotifyShellChange(path);
    counter_.Add(1);
}

void CFileStatusCache::NotifyShellChange(const WString& path) {
    if (log_) log_->Log(LOG_SHELL, u"[Shell] SHChangeNotify: %s", path.c_str());
    std::string native;
    DWORD err = 0;
    struct stat st;
    int rc = -1;
    int statErr = ENOENT;
    if (WidePathToNative(path, native, &err)) {
        rc = stat(native.c_str(), &st);
        statErr = rc == 0 ? 0 : errno;
    }
    if (rc != 0 && (statErr == ENOENT || statErr == ENOTDIR)) {
        SHChangeNotify(SHCNE_DELETE, SHCNF_PATHW, path.c_str(), nullptr);
    } else if (rc == 0 && S_ISDIR(st.st_mode)) {
        SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_PATHW, path.c_str(), nullptr);
        SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_PATHW, path.c_str(), nullptr);
    } else {
        SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW, path.c_str(), nullptr);
        SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW, path.c_str(), nullptr);
    }
    WString root = GetRoot();
    WString trimmedRoot = root;
    while (trimmedRoot.size() > 1 && trimmedRoot.back() == u'/') trimmedRoot.pop_back();
    if (trimmedRoot.empty()) return;
    for (WString parent = GetParentDirectory(path);
         parent.size() > trimmedRoot.size() && StartsWithNoCase(parent, trimmedRoot);
         parent = GetParentDirectory(parent)) {
        if (log_) log_->Log(LOG_SHELL, u"[Shell] SHChangeNotify: %s", parent.c_str());
        SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_PATHW, parent.c_str(), nullptr);
        SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_PATHW, parent.c_str(), nullptr);
    }
}
