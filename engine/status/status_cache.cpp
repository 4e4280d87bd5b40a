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

// Equal once A-Z are folded.
bool SameKey(WStringView a, WStringView b) {
    return EqualsNoCase(a, b);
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
    return StartsWithNoCase(s, prefix);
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

// ---- the map's keys ----

CFileStatusCache::PathKey::PathKey(WStringView path, WStringView root, int32_t status) : status(status) {
    WStringView text = path;
    bool rooted = false;
    if (!root.empty() && path.size() >= root.size() && path.compare(0, root.size(), root) == 0) {
        text = path.substr(root.size());
        rooted = true;
    }
    if (text.size() > kSizeMask) throw std::length_error("path too long for the status cache");
    bool narrow = true;
    for (char16_t c : text)
        if (c > 0xFF) {
            narrow = false;
            break;
        }
    meta_ = static_cast<uint32_t>(text.size()) | (rooted ? kRooted : 0) | (narrow ? kNarrow : 0);
    const size_t bytes = text.size() * (narrow ? 1 : 2);
    unsigned char* out = inline_;
    if (bytes > kInline) out = heap_ = new unsigned char[bytes];
    if (narrow) {
        for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
    } else if (bytes) {
        std::memcpy(out, text.data(), bytes);
    }
}

CFileStatusCache::PathKey::~PathKey() {
    if (Size() * (Narrow() ? 1 : 2) > kInline) delete[] heap_;
}

CFileStatusCache::PathKey::PathKey(PathKey&& other) noexcept : status(other.status), meta_(other.meta_) {
    std::memcpy(inline_, other.inline_, kInline);  // the heap pointer, if any, moves with it
    other.meta_ = 0;
}

CFileStatusCache::PathKey& CFileStatusCache::PathKey::operator=(PathKey&& other) noexcept {
    if (this != &other) {
        this->~PathKey();
        status = other.status;
        meta_ = other.meta_;
        std::memcpy(inline_, other.inline_, kInline);
        other.meta_ = 0;
    }
    return *this;
}

WString CFileStatusCache::PathKey::Spelling(WStringView root) const {
    WString out;
    out.reserve((Rooted() ? root.size() : 0) + Size());
    if (Rooted()) out.append(root);
    const unsigned char* bytes = Bytes();
    if (Narrow()) {
        for (size_t i = 0; i < Size(); ++i) out.push_back(bytes[i]);
    } else {
        const size_t at = out.size();
        out.resize(at + Size());
        std::memcpy(&out[at], bytes, Size() * 2);
    }
    return out;
}

namespace {

// The i-th letter of a key's own text.
inline char16_t LetterAt(const unsigned char* bytes, bool narrow, size_t i) {
    if (narrow) return bytes[i];
    char16_t c;
    std::memcpy(&c, bytes + 2 * i, 2);
    return c;
}

}  // namespace

CFileStatusCache::PathView CFileStatusCache::FoldedLess::View(const PathKey& key) const {
    return PathView{key.Rooted() ? WStringView(*root) : WStringView(), key.Bytes(), key.Size(), key.Narrow()};
}

bool CFileStatusCache::FoldedLess::Less(const PathView& a, const PathView& b) const {
    // Both rooted: the root's letters are the same, the texts after it decide.
    const bool sameHead = a.head.size() == b.head.size() && a.head.data() == b.head.data();
    const size_t skip = sameHead ? a.head.size() : 0;
    const size_t sa = a.head.size() + a.size, sb = b.head.size() + b.size;
    const size_t n = sa < sb ? sa : sb;
    for (size_t i = skip; i < n; ++i) {
        const char16_t x =
            ToLowerAscii(i < a.head.size() ? a.head[i] : LetterAt(a.bytes, a.narrow, i - a.head.size()));
        const char16_t y =
            ToLowerAscii(i < b.head.size() ? b.head[i] : LetterAt(b.bytes, b.narrow, i - b.head.size()));
        if (x != y) return x < y;
    }
    return sa < sb;
}

// ---- the map ----

std::unique_ptr<CFileStatusCache::Map::Block> CFileStatusCache::Map::NewBlock() const {
    auto block = std::make_unique<Block>();
    block->reserve(kBlock);
    return block;
}

void CFileStatusCache::Map::clear() {
    blocks_.clear();
    size_ = 0;
}

template <class K>
CFileStatusCache::Map::const_iterator CFileStatusCache::Map::lower_bound(const K& key) const {
    // The first block whose last key is not below the key, then the place in it.
    auto block = std::partition_point(blocks_.begin(), blocks_.end(),
                                      [&](const std::unique_ptr<Block>& b) { return less_(b->back(), key); });
    if (block == blocks_.end()) return end();
    auto slot = std::partition_point((*block)->begin(), (*block)->end(),
                                     [&](const PathKey& k) { return less_(k, key); });
    return {this, static_cast<size_t>(block - blocks_.begin()),
            static_cast<size_t>(slot - (*block)->begin())};
}

void CFileStatusCache::Map::insert(PathKey&& key) {
    ++size_;
    if (blocks_.empty()) {
        blocks_.push_back(NewBlock());
        blocks_.back()->push_back(std::move(key));
        return;
    }
    const_iterator at = lower_bound(key);
    size_t b = at.block_, slot = at.slot_;
    if (b == blocks_.size()) {  // past every key: the end of the last block
        b = blocks_.size() - 1;
        slot = blocks_[b]->size();
    } else if (slot == 0 && b > 0 && blocks_[b - 1]->size() < kBlock) {
        // Between two blocks: the end of the first one while it has room.
        --b;
        slot = blocks_[b]->size();
    }
    Block* block = blocks_[b].get();
    if (block->size() == kBlock) {
        if (slot == kBlock) {
            // Past the block's end: the front of the next block, or a block of its own.
            if (b + 1 < blocks_.size() && blocks_[b + 1]->size() < kBlock) {
                blocks_[b + 1]->insert(blocks_[b + 1]->begin(), std::move(key));
            } else {
                blocks_.insert(blocks_.begin() + static_cast<ptrdiff_t>(b + 1), NewBlock());
                blocks_[b + 1]->push_back(std::move(key));
            }
            return;
        }
        if (b + 1 < blocks_.size() && blocks_[b + 1]->size() < kBlock) {
            Block* next = blocks_[b + 1].get();
            next->insert(next->begin(), std::move(block->back()));
            block->pop_back();
        } else if (b > 0 && blocks_[b - 1]->size() < kBlock) {
            blocks_[b - 1]->push_back(std::move(block->front()));
            block->erase(block->begin());
            --slot;
        } else if (slot == 0) {
            // Before the block's first key, the previous block full too: a block of its own.
            blocks_.insert(blocks_.begin() + static_cast<ptrdiff_t>(b), NewBlock());
            blocks_[b]->push_back(std::move(key));
            return;
        } else {
            auto half = NewBlock();
            const size_t keep = kBlock / 2;
            half->insert(half->end(), std::make_move_iterator(block->begin() + keep),
                         std::make_move_iterator(block->end()));
            block->erase(block->begin() + keep, block->end());
            blocks_.insert(blocks_.begin() + static_cast<ptrdiff_t>(b + 1), std::move(half));
            if (slot > keep) {
                block = blocks_[b + 1].get();
                slot -= keep;
            }
        }
    }
    block->insert(block->begin() + static_cast<ptrdiff_t>(slot), std::move(key));
}

void CFileStatusCache::Map::replace(const_iterator it, PathKey&& key) {
    (*blocks_[it.block_])[it.slot_] = std::move(key);
}

CFileStatusCache::Map::const_iterator CFileStatusCache::Map::erase(const_iterator it) {
    --size_;
    size_t b = it.block_, slot = it.slot_;
    Block* block = blocks_[b].get();
    block->erase(block->begin() + static_cast<ptrdiff_t>(slot));
    if (block->empty()) {
        blocks_.erase(blocks_.begin() + static_cast<ptrdiff_t>(b));
        return {this, b, 0};
    }
    if (block->size() < kBlock / 4) {
        // Few keys left: into the previous block, or the next one into this.
        if (b > 0 && blocks_[b - 1]->size() + block->size() <= kBlock) {
            Block* prev = blocks_[b - 1].get();
            slot += prev->size();
            prev->insert(prev->end(), std::make_move_iterator(block->begin()),
                         std::make_move_iterator(block->end()));
            blocks_.erase(blocks_.begin() + static_cast<ptrdiff_t>(b));
            --b;
        } else if (b + 1 < blocks_.size() && blocks_[b + 1]->size() + block->size() <= kBlock) {
            Block* next = blocks_[b + 1].get();
            block->insert(block->end(), std::make_move_iterator(next->begin()),
                          std::make_move_iterator(next->end()));
            blocks_.erase(blocks_.begin() + static_cast<ptrdiff_t>(b + 1));
        }
    }
    if (slot == blocks_[b]->size()) return {this, b + 1, 0};
    return {this, b, slot};
}

CFileStatusCache::PathView CFileStatusCache::ViewOf(WStringView path) const {
    if (!root_.empty() && path.size() >= root_.size() && path.compare(0, root_.size(), root_) == 0)
        return PathView{WStringView(root_),
                        reinterpret_cast<const unsigned char*>(path.data() + root_.size()),
                        path.size() - root_.size(), false};
    return PathView{WStringView(), reinterpret_cast<const unsigned char*>(path.data()), path.size(), false};
}

CFileStatusCache::Map::const_iterator CFileStatusCache::FindLocked(WStringView path) const {
    return map_.find(ViewOf(path));
}

CFileStatusCache::Map::const_iterator CFileStatusCache::LowerBoundLocked(WStringView path) const {
    return map_.lower_bound(ViewOf(path));
}

bool CFileStatusCache::KeyStartsWith(const PathKey& key, WStringView prefix) const {
    const PathView v = map_.key_comp().View(key);
    if (v.head.size() + v.size < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        const char16_t c = i < v.head.size() ? v.head[i] : LetterAt(v.bytes, v.narrow, i - v.head.size());
        if (ToLowerAscii(c) != ToLowerAscii(prefix[i])) return false;
    }
    return true;
}

bool CFileStatusCache::KeyIsSpelt(const PathKey& key, WStringView path) const {
    const PathView v = map_.key_comp().View(key);
    if (v.head.size() + v.size != path.size()) return false;
    for (size_t i = 0; i < path.size(); ++i) {
        const char16_t c = i < v.head.size() ? v.head[i] : LetterAt(v.bytes, v.narrow, i - v.head.size());
        if (c != path[i]) return false;
    }
    return true;
}

void CFileStatusCache::Respell(Map::const_iterator it, const WString& spelling) {
    if (KeyIsSpelt(*it, spelling)) return;
    // The other spelling folds to the same key: the entry keeps its place.
    map_.replace(it, MakeKey(spelling, it->status));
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
    if (!StartsWithNoCase(path, root_)) return true;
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
    if (root_ == root) return;
    // Rooted keys hold their text after the old root: they are made again for the new one.
    std::vector<std::pair<WString, int32_t>> entries;
    entries.reserve(map_.size());
    for (const PathKey& key : map_) entries.emplace_back(SpellingOf(key), key.status);
    map_.clear();
    root_ = root;
    for (auto& [path, status] : entries) map_.insert(MakeKey(path, status));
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
    auto it = FindLocked(path);
    if (it == map_.end()) return kFileStatusUnknown;
    int32_t status = it->status;
    if (status == kFileStatusSynced) {
        // Paths that begin with path + "/" form one run of the map; paths such as "a-x" sort
        // before it and are stepped over by starting at the run.
        const WString prefix = Below(path);
        for (auto b = LowerBoundLocked(prefix); b != map_.end() && KeyStartsWith(*b, prefix); ++b) {
            int32_t s = b->status;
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
        auto it = FindLocked(path);
        if (it == map_.end()) {
            map_.insert(MakeKey(path, status));
            siblings_.erase(path);
        } else if ((!it->Rooted() && it->Size() == 0) || KeyIsSpelt(*it, path) ||
                   !DistinctExistingFiles(SpellingOf(*it), path)) {
            it->status = status;
            Respell(it, path);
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
            auto it = FindLocked(path);
            if (it == map_.end()) return;
            // Of a case pair, the other spelling takes the entry over.
            auto sibling = siblings_.begin();
            while (sibling != siblings_.end() && !SameKey(sibling->first, path)) ++sibling;
            if (sibling != siblings_.end()) {
                it->status = sibling->second;
                Respell(it, sibling->first);
                siblings_.erase(sibling);
            } else {
                map_.erase(it);
                DropSiblingsLocked(path);
                const WString prefix = Below(path);
                auto b = LowerBoundLocked(prefix);
                while (b != map_.end() && KeyStartsWith(*b, prefix)) b = map_.erase(b);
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
        std::vector<PathKey> moved;
        auto b = LowerBoundLocked(prefix);
        while (b != map_.end() && KeyStartsWith(*b, prefix)) {
            moved.push_back(MakeKey(newPath + SpellingOf(*b).substr(oldPath.size()), b->status));
            b = map_.erase(b);
        }
        for (PathKey& key : moved) {
            auto it = map_.find(key);
            if (it != map_.end()) map_.erase(it);
            map_.insert(std::move(key));
        }
    } else {
        auto it = FindLocked(oldPath);
        if (it != map_.end()) map_.erase(it);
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
    auto it = FindLocked(path);
    if (it == map_.end()) return false;
    if (status) *status = it->status;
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
