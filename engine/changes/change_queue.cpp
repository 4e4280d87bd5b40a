/*
 * Turns raw file system events into an ordered queue of changes waiting to be synced. Events are
 * popped from an inbox, converted from local paths to backslash node paths, passed through name,
 * folder and extension filters, and then dropped, merged with queued items or appended. The queue
 * is a linked list over block-allocated slots, with hash counts beside it that let most path
 * searches end without a walk. Items are packed for memory: text is stored in one byte per unit
 * where it fits, and a local path equal to root plus node path is kept as a mere pointer to the
 * queue's root. The sync root has to be set before events are drained, since without one they are
 * skipped, and a queued item's path or kind must be changed through the queue so that its counts
 * stay true.
 */
#include "engine/changes/change_queue.h"

#include "engine/paths/cache_folders.h"
#include "engine/records/file_sync_status.h"

#include <algorithm>
#include <bit>

#include <dirent.h>
#include <time.h>
#include <sys/stat.h>

#include "foundation/file/file_helpers.h"
#include "foundation/util/convert.h"
#include "foundation/util/util.h"
#include "platform/files/paths.h"
#include "platform/text/text.h"
#include "platform/time/time.h"

namespace {

const char16_t* DirOrFile(const ChangeItem& item) {
    return item.IsFolder() ? u"dir " : u"file";
}

// The part after the last backslash: "\a\b.txt" gives "b.txt". A path without a backslash is
// returned whole, and one that ends in a backslash gives an empty name.
WString NameOfNodePath(const WString& nodePath) {
    size_t p = nodePath.rfind(u'\\');
    return p == WString::npos ? nodePath : nodePath.substr(p + 1);
}

// The extension with its dot, as written (no case folding); empty when none.
WString RawExtension(const WString& path) {
    // Searching backwards and stopping at a separator keeps a dot in a folder name out of it:
    // "\a.b\c" has no extension. A name such as ".profile" is its own extension.
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i] == u'/' || path[i] == u'\\') return {};
        if (path[i] == u'.') return path.substr(i);
    }
    return {};
}

bool HasExtension(const WString& path) {
    return !RawExtension(path).empty();
}

}  // namespace

// ---- ChangeNode ----

namespace {

// Whether a field ChangeNode does not hold itself is set. A field added to CloudNode must be
// asked here too.
static_assert(sizeof(CloudNode) == 384, "a new CloudNode field: ChangeNode must keep it");
bool HasOtherFields(const CloudNode& n) {
    // Comparing with a default-built node keeps the default values in one place. Path, name, size,
    // times, attribute, version and type are left out because ChangeNode keeps those itself.
    const CloudNode none;
    return !n.fileHash.empty() || n.direction != none.direction || !n.nid.empty() || !n.pid.empty() ||
           !n.eid.empty() || !n.zid.empty() || n.nv != none.nv || n.metaRefused != none.metaRefused ||
           n.status != none.status || n.isShare != none.isShare || n.kind != none.kind ||
           !n.shareZid.empty() || !n.owner.empty() || !n.shareName.empty() || n.trailing != none.trailing;
}

}  // namespace

namespace {

// The standard 64-bit FNV-1a offset basis. It is also the hash of the empty path, which CountUnder
// and UnderKey use for the whole tree.
constexpr uint64_t kHashSeed = 14695981039346656037ull;

// FNV-1a over the code units, A-Z folded as EqualsNoCase folds them.
inline uint64_t HashFolded(uint64_t h, char16_t c) {
    // Folding before mixing gives paths that differ only in ASCII case the same hash. The
    // case-insensitive searches depend on this, since a zero count makes them skip the walk.
    return (h ^ static_cast<uint64_t>(ToLowerAscii(c))) * 1099511628211ull;
}

inline bool IsPathSep(char16_t c) {
    return c == u'\\' || c == u'/';
}

// The path without trailing separators, as IsSameOrSubPath compares it.
WStringView TrimSeps(WStringView path) {
    while (!path.empty() && IsPathSep(path.back())) path.remove_suffix(1);
    // A path made of separators alone ends up empty and so stands for the whole tree.
    return path;
}

}  // namespace

// ---- CompactText ----

CompactText& CompactText::operator=(const CompactText& other) {
    // CopyFrom replaces data_ before it reads the other block, so copying an object onto itself
    // would lose its text.
    if (this != &other) CopyFrom(other);
    return *this;
}

void CompactText::CopyFrom(const CompactText& other) {
    if (!other.data_) {
        data_.reset();
        return;
    }
    // One block holds a 4-byte header followed by the units, one or two bytes each. Three narrow
    // units take 4 + 3 = 7 bytes, three wide ones 4 + 6 = 10.
    const size_t bytes = sizeof(uint32_t) + other.size() * (other.IsNarrow() ? 1 : 2);
    data_ = std::make_unique_for_overwrite<char[]>(bytes);
    std::memcpy(data_.get(), other.data_.get(), bytes);
}

void CompactText::Assign(WStringView text) {
    // Empty text is represented by a null block, so there is no header to read in that case.
    if (text.empty()) {
        data_.reset();
        return;
    }
    bool narrow = true;
    // A single unit of 256 or more makes the whole text two bytes wide. Units below that survive
    // the round trip through unsigned char unchanged.
    for (char16_t c : text) narrow = narrow && c < 256;
    // The low bit is the narrow flag and the bits above it hold the length in units: "abc" gives 3
    // << 1 | 1 = 7.
    const uint32_t header = static_cast<uint32_t>(text.size()) << 1 | (narrow ? 1u : 0u);
    auto data = std::make_unique_for_overwrite<char[]>(sizeof header + text.size() * (narrow ? 1 : 2));
    std::memcpy(data.get(), &header, sizeof header);
    char* at = data.get() + sizeof header;
    if (narrow) {
        for (size_t i = 0; i < text.size(); ++i)
            at[i] = static_cast<char>(static_cast<unsigned char>(text[i]));
    } else {
        std::memcpy(at, text.data(), text.size() * 2);
    }
    // The old block is released only here, so text may be a view into this very object, and a
    // failed allocation leaves the old value in place.
    data_ = std::move(data);
}

WString CompactText::Text() const {
    WString out;
    out.reserve(size());
    ForEachUnit([&](char16_t c) { out.push_back(c); });
    return out;
}

// Wide text is viewed in place, while narrow text is first widened into room. The result therefore
// stays valid only while both room and this object are left unchanged.
WStringView CompactText::View(WString* room) const {
    if (!data_) return {};
    if (!IsNarrow()) {
        // Two-byte units start 4 bytes in, on a boundary of their size.
        return WStringView(reinterpret_cast<const char16_t*>(data_.get() + sizeof(uint32_t)), size());
    }
    *room = Text();
    return *room;
}

// ---- ChangeNode ----

ChangeNode::ChangeNode(const ChangeNode& other)
    : path_(other.path_),
      rest_(other.rest_ ? std::make_unique<CloudNode>(*other.rest_) : nullptr),
      size(other.size),
      ctime(other.ctime),
      mtime(other.mtime),
      attribute(other.attribute),
      version(other.version),
      type(other.type),
      nameSet_(other.nameSet_) {}

ChangeNode& ChangeNode::operator=(const ChangeNode& other) {
    // The copy is completed before it is moved in, so a failed allocation leaves this node as it
    // was.
    if (this != &other) *this = ChangeNode(other);
    return *this;
}

// Common fields are stored directly. A full CloudNode is allocated in rest_ only when one of the
// remaining fields differs from its default or the name differs from the path's last part.
ChangeNode& ChangeNode::operator=(const CloudNode& node) {
    path_.Assign(node.path);
    size = node.size;
    ctime = node.ctime;
    mtime = node.mtime;
    attribute = node.attribute;
    version = node.version;
    type = node.type;
    nameSet_ = false;
    if (HasOtherFields(node)) {
        rest_ = std::make_unique<CloudNode>(node);
        // The held fields live above only.
        rest_->path.clear();
        rest_->name.clear();
    } else {
        rest_.reset();
    }
    // This has to follow the path assignment, because SetName compares the name with the last part
    // of the current path. It also has to follow the setup of rest_, where a differing name is
    // stored.
    SetName(node.name);
    return *this;
}

CloudNode ChangeNode::ToCloudNode() const {
    // The sizes, times and other plain fields inside rest_ may be outdated copies, so the values
    // held directly are written over them below.
    CloudNode node = rest_ ? *rest_ : CloudNode();
    node.path = Path();
    node.name = Name();
    node.size = size;
    node.ctime = ctime;
    node.mtime = mtime;
    node.attribute = attribute;
    node.version = version;
    node.type = type;
    return node;
}

bool ChangeNode::PathIs(WStringView path) const {
    // Equal sizes are also what keeps the index into path within bounds in the loop below. The
    // comparison is case-sensitive.
    if (path.size() != path_.size()) return false;
    size_t i = 0;
    bool same = true;
    path_.ForEachUnit([&](char16_t c) { same = same && c == path[i++]; });
    return same;
}

bool ChangeNode::PathIsNoCase(WStringView path) const {
    if (path.size() != path_.size()) return false;
    WString room;
    return EqualsNoCase(path_.View(&room), path);
}

WString ChangeNode::Name() const {
    // nameSet_ implies that rest_ exists. When it is false the name is derived from the path, so
    // it costs no storage.
    return nameSet_ ? rest_->name : NameOfNodePath(Path());
}

void ChangeNode::SetPath(const WString& newPath) {
    // The name is read before the path changes because a derived name would otherwise follow the
    // new path. Going from "\a\x" to "\a\y" leaves the name "x", now stored explicitly; a caller
    // that wants "y" has to call SetName afterwards.
    WString name = Name();
    path_.Assign(newPath);
    SetName(name);
}

void ChangeNode::SetName(const WString& name) {
    // A name equal to the path's last part is not stored. That keeps rest_ free for nodes which
    // really need it.
    if (name != NameOfNodePath(Path())) {
        if (!rest_) rest_ = std::make_unique<CloudNode>();
        rest_->name = name;
        nameSet_ = true;
        return;
    }
    nameSet_ = false;
    if (!rest_) return;
    rest_->name.clear();
    // With the name gone rest_ may hold nothing but defaults, and then the allocation is given
    // back.
    if (!HasOtherFields(*rest_)) rest_.reset();
}

// ---- ChangeItem ----

namespace {

// The local path of a node path under the root, as the text alone gives it.
WString RootForm(const WString& root, const ChangeNode& node) {
    // Root "/home/u/S" and node path "\a\b.txt" give "/home/u/S/a/b.txt". The node path brings its
    // own leading separator, so none is inserted between the two.
    WString out;
    out.reserve(root.size() + node.PathSize());
    out = root;
    node.ForEachPathUnit([&](char16_t c) { out.push_back(c == u'\\' ? u'/' : c); });
    return out;
}

// SecondPath returns a reference, so it needs an object with static lifetime to refer to when an
// item has no texts.
const WString kNoText;

}  // namespace

ChangeItem::~ChangeItem() {
    delete TextsHeld();
}

ChangeItem::ChangeItem(const ChangeItem& other)
    : node(other.node),
      kind(other.kind),
      execType(other.execType),
      priority(other.priority),
      eventTime(other.eventTime),
      requestId(other.requestId) {
    const Texts* t = other.TextsHeld();
    // Owned texts are duplicated, while a tagged root pointer can be copied as it is.
    // KeepLocalPath then replaces that pointer with real text, since the copy may outlive the
    // queue whose root it points to.
    word_ = t ? reinterpret_cast<uintptr_t>(new Texts(*t)) : other.word_;
    KeepLocalPath();  // a copy holds its own local path
}

ChangeItem::ChangeItem(ChangeItem&& other) noexcept
    : node(std::move(other.node)),
      kind(other.kind),
      execType(other.execType),
      priority(other.priority),
      eventTime(other.eventTime),
      requestId(other.requestId),
      word_(other.word_) {
    // Ownership of the texts has passed to this item. Zeroing the word keeps the other destructor
    // from freeing them a second time.
    other.word_ = 0;
    KeepLocalPath();  // the node path is this item's now
}

ChangeItem& ChangeItem::operator=(const ChangeItem& other) {
    if (this != &other) *this = ChangeItem(other);
    return *this;
}

ChangeItem& ChangeItem::operator=(ChangeItem&& other) noexcept {
    if (this == &other) return *this;
    node = std::move(other.node);
    kind = other.kind;
    execType = other.execType;
    priority = other.priority;
    eventTime = other.eventTime;
    requestId = other.requestId;
    // The old texts are freed while word_ still points to them. The node has been moved in by now,
    // which KeepLocalPath needs, as it builds the path from this item's node.
    delete TextsHeld();
    word_ = other.word_;
    other.word_ = 0;
    KeepLocalPath();
    return *this;
}

ChangeItem::Texts* ChangeItem::TextsHeld() const {
    // word_ has three forms: 0 for no texts, an odd value for a root pointer with its low bit set,
    // and an even non-zero value for an owned Texts. This relies on both pointed-to types being
    // aligned to more than one byte, which leaves the low bit free.
    return (word_ & 1) ? nullptr : reinterpret_cast<Texts*>(word_);
}

// The root is held in the tagged word, or inside Texts when a second path is stored as well. Null
// means that the local path, if there is one, is kept as its own text.
const WString* ChangeItem::Root() const {
    if (word_ & 1) return reinterpret_cast<const WString*>(word_ & ~uintptr_t{1});
    const Texts* t = TextsHeld();
    return t ? t->root : nullptr;
}

ChangeItem::Texts& ChangeItem::EnsureTexts() {
    if (Texts* t = TextsHeld()) return *t;
    auto* t = new Texts;
    // Root() decodes the tagged word, so it has to be read before word_ is overwritten with the
    // new pointer.
    t->root = Root();
    word_ = reinterpret_cast<uintptr_t>(t);
    return *t;
}

// Shrinks a Texts without strings back to a tagged root pointer or to 0. It may delete the Texts,
// so references from EnsureTexts or SecondPath must not be used after it.
void ChangeItem::Normalize() {
    Texts* t = TextsHeld();
    if (!t || !t->local.empty() || !t->second.empty()) return;
    const WString* root = t->root;
    delete t;
    word_ = root ? reinterpret_cast<uintptr_t>(root) | 1 : 0;
}

// Declares the local path to be root plus node path, dropping the stored text but keeping a second
// path. The caller must have checked that they are equal, and root must not be null and must stay
// alive as long as it is referred to here.
void ChangeItem::MakeFromRoot(const WString* root) {
    if (Texts* t = TextsHeld()) {
        t->local.clear();
        t->root = root;
        Normalize();
    } else {
        word_ = reinterpret_cast<uintptr_t>(root) | 1;
    }
}

WString ChangeItem::LocalPath() const {
    // In root form the path is rebuilt from the node on each call. Changing the node path would
    // thus silently change the local path as well, which is why KeepLocalPath is called first
    // where it has to stay.
    if (const WString* root = Root()) return RootForm(*root, node);
    const Texts* t = TextsHeld();
    return t ? t->local : WString();
}

void ChangeItem::SetLocalPath(WString localPath) {
    if (localPath.empty() && !TextsHeld()) {
        word_ = 0;
        return;
    }
    Texts& t = EnsureTexts();
    // A root pointer takes precedence in LocalPath, so it has to go for the given text to count.
    t.root = nullptr;
    t.local = std::move(localPath);
    Normalize();
}

const WString& ChangeItem::SecondPath() const {
    const Texts* t = TextsHeld();
    return t ? t->second : kNoText;
}

void ChangeItem::SetSecondPath(WString secondPath) {
    // Without Texts there is no second path to clear, and returning early leaves a tagged root
    // pointer alone.
    if (secondPath.empty() && !TextsHeld()) return;
    EnsureTexts().second = std::move(secondPath);
    Normalize();
}

void ChangeItem::KeepLocalPath() {
    // The text is built completely before SetLocalPath drops the root it was made from. An item
    // that is not in root form is left as it is.
    if (const WString* root = Root()) SetLocalPath(RootForm(*root, node));
}

void ChangeItem::TrimTexts() {
    Normalize();
    if (Texts* t = TextsHeld()) {
        t->local.shrink_to_fit();
        t->second.shrink_to_fit();
    }
}

// ---- ChangeQueue ----

uint32_t ChangeQueue::PathCounts::KeyOf(uint64_t hash) {
    // Both halves of the hash are folded into 32 bits, so different paths can share a key and
    // their counts then add up. A hash of 0x0000000100000001 folds to 0 and is stored as 1.
    const uint32_t key = static_cast<uint32_t>(hash ^ (hash >> 32));
    return key == 0 ? 1 : key;  // 0 marks a free entry
}

// shift_ is 64 minus the base-2 logarithm of the capacity: 64 entries give a shift of 58, and the
// top six bits select 0 to 63. Callers have to rule out a capacity of 0 first, as a shift by 64 is
// undefined.
size_t ChangeQueue::PathCounts::SlotOf(uint32_t key) const {
    // The hash's low bits mix poorly: the product's high bits pick the entry.
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
}

ChangeQueue::PathCounts::Counts ChangeQueue::PathCounts::CountsOf(const Entry& e) const {
    if (e.counts == kSpilled) return spilled_.at(e.key);
    // The low 8 bits count items at the path and the upper 24 bits count items at or below it:
    // 0x0302 means 2 and 3. Counts too large for this live in spilled_ under the same key.
    return {e.counts & 0xFFu, e.counts >> 8};
}

ChangeQueue::PathCounts::Counts ChangeQueue::PathCounts::Find(uint64_t hash) const {
    if (capacity_ == 0) return {};
    const uint32_t key = KeyOf(hash);
    // Linear probing ends at a free entry, and one exists because the table is at most four fifths
    // full. The mask works as a wrap-around because the capacity starts at 64 and doubles.
    for (size_t at = SlotOf(key);; at = (at + 1) & (capacity_ - 1)) {
        const Entry& e = entries_[at];
        if (e.key == key) return CountsOf(e);
        if (e.key == 0) return {};
    }
}

// path and under are signed changes. A missing key is created for an increase and ignored for a
// decrease, and an entry whose two counts reach zero is removed.
void ChangeQueue::PathCounts::Add(uint64_t hash, int path, int under) {
    const uint32_t key = KeyOf(hash);
    size_t at = 0;
    bool found = false;
    if (capacity_ != 0) {
        for (at = SlotOf(key); entries_[at].key != 0; at = (at + 1) & (capacity_ - 1)) {
            if (entries_[at].key == key) {
                found = true;
                break;
            }
        }
    }
    if (!found) {
        if (path <= 0 && under <= 0) return;  // nothing to take from
        // At most four fifths of the entries are used.
        if (capacity_ == 0 || (used_ + 1) * 5 > capacity_ * 4) {
            // With 64 entries the 52nd key gets here, since 52 * 5 = 260 exceeds 256. Growing
            // moves the entries, so the slot found before is void and the probe starts afresh.
            Grow();
            at = SlotOf(key);
            while (entries_[at].key != 0) at = (at + 1) & (capacity_ - 1);
        }
        entries_[at] = Entry{key, 0};
        ++used_;
    }
    Entry& e = entries_[at];
    Counts c = CountsOf(e);
    // Counts stop at zero instead of wrapping below it. Adding the unsigned form of a negative
    // number subtracts through modular arithmetic: 5 plus uint32_t(-2) is 3.
    auto add = [](uint32_t& count, int by) {
        if (by >= 0 || count >= static_cast<uint32_t>(-by))
            count += static_cast<uint32_t>(by);
        else
            count = 0;
    };
    add(c.path, path);
    add(c.under, under);
    // Remembered before e.counts is rewritten, so that the old spilled_ record can be erased when
    // the counts fit the entry again.
    const bool wasSpilled = e.counts == kSpilled;
    if (c.path == 0 && c.under == 0) {
        if (wasSpilled) spilled_.erase(key);
        // e must not be used after this call, because another entry may have been shifted into its
        // slot.
        RemoveAt(at);
    } else if (c.path < 0xFFu && c.under < 0xFFFFFFu) {
        if (wasSpilled) spilled_.erase(key);
        e.counts = c.path | c.under << 8;
    } else {
        // A path count of 255 or an under count of 16777215 is already kept here; the largest
        // packed values are 254 and 16777214.
        spilled_[key] = c;
        e.counts = kSpilled;
    }
}

void ChangeQueue::PathCounts::RemoveAt(size_t at) {
    // Backward shift: every entry after it in its run that may move closer to its home does.
    const size_t mask = capacity_ - 1;
    // Simply freeing the entry would cut the probe run, and keys stored behind it could no longer
    // be found.
    size_t hole = at;
    for (size_t next = (hole + 1) & mask; entries_[next].key != 0; next = (next + 1) & mask) {
        // With the hole at 5 and an entry at 7: home 6 gives distance 1, less than the 2 to the
        // hole, so it stays, since a probe from 6 never passes 5. Home 5 gives 2, so the entry
        // moves.
        const size_t home = SlotOf(entries_[next].key);
        // The entry stays when its home lies after the hole (cyclically) up to itself.
        if (((next - home) & mask) >= ((next - hole) & mask)) {
            entries_[hole] = entries_[next];
            hole = next;
        }
    }
    entries_[hole] = Entry{0, 0};
    --used_;
}

void ChangeQueue::PathCounts::Grow() {
    const size_t oldCapacity = capacity_;
    std::unique_ptr<Entry[]> old = std::move(entries_);
    capacity_ = oldCapacity ? oldCapacity * 2 : 64;
    // The shift must match the new capacity before SlotOf is called again below. spilled_ is keyed
    // by hash key rather than by slot, so it needs no rebuilding.
    shift_ = 64 - std::countr_zero(capacity_);
    entries_ = std::make_unique<Entry[]>(capacity_);  // zeroed: all free
    for (size_t i = 0; i < oldCapacity; ++i) {
        if (old[i].key == 0) continue;
        size_t at = SlotOf(old[i].key);
        while (entries_[at].key != 0) at = (at + 1) & (capacity_ - 1);
        entries_[at] = old[i];
    }
}

void ChangeQueue::PathCounts::Clear() {
    entries_.reset();
    spilled_.clear();
    capacity_ = used_ = 0;
    shift_ = 64;
}

// Hashes the path exactly as it is, trailing separators included, apart from ASCII case. The
// overload for ChangeNode must produce the same value, because items are counted with that one and
// looked up with this one.
uint64_t ChangeQueue::PathKey(const WString& nodePath) {
    uint64_t h = kHashSeed;
    for (char16_t c : nodePath) h = HashFolded(h, c);
    return h;
}

// Has to agree with the prefix hashes made by CountUnder, hence the same trimming: "\a" and "\a\"
// give one key.
uint64_t ChangeQueue::UnderKey(WStringView nodePath) {
    uint64_t h = kHashSeed;
    for (char16_t c : TrimSeps(nodePath)) h = HashFolded(h, c);
    return h;
}

void ChangeQueue::CountUnder(WStringView nodePath, int by) {
    // The path is at or below every prefix that ends where a separator follows, and below the
    // empty one when it begins with a separator.
    const WStringView path = TrimSeps(nodePath);
    // The running hash yields the keys of the prefixes in a single pass. "\a\b" is counted under
    // the empty path, "\a" and "\a\b", so a later question about "\a" finds it without a walk.
    uint64_t h = kHashSeed;
    for (size_t k = 0;; ++k) {
        if (k == path.size() || IsPathSep(path[k])) counts_.Add(h, 0, by);
        // The test stands between counting and hashing: the full path has been counted as well,
        // and path[k] is not read past its end.
        if (k == path.size()) break;
        h = HashFolded(h, path[k]);
    }
}

uint64_t ChangeQueue::PathKey(const ChangeNode& node) {
    uint64_t h = kHashSeed;
    node.ForEachPathUnit([&](char16_t c) { h = HashFolded(h, c); });
    return h;
}

// Count and Uncount must mirror each other exactly. Whoever changes the path or kind of a queued
// item has to call Uncount with the old values and Count with the new ones.
void ChangeQueue::Count(const ChangeItem& item) {
    WString room;
    counts_.Add(PathKey(item.node), 1, 0);
    CountUnder(item.node.PathView(&room), 1);
    if (item.kind == FileEventRen) ++renames_;
}

void ChangeQueue::Uncount(const ChangeItem& item) {
    WString room;
    counts_.Add(PathKey(item.node), -1, 0);
    CountUnder(item.node.PathView(&room), -1);
    if (item.kind == FileEventRen && renames_ > 0) --renames_;
}

void ChangeQueue::Compact(ChangeItem& item) const {
    const ChangeItem::Texts* t = item.TextsHeld();
    // The length check avoids building the root form for items that cannot match. An item already
    // in root form, or without texts, has nothing to gain.
    if (root_.empty() || !t || t->root || t->local.size() != root_.size() + item.node.PathSize()) return;
    // Only an exact match qualifies, because LocalPath must later return the very text that was
    // set.
    if (t->local != RootForm(root_, item.node)) return;
    item.MakeFromRoot(&root_);
}

// Stores the item in a slot and counts it, but does not link it; the caller has to pass the
// returned index to LinkBefore. Slots do not move when further blocks are added, so references to
// queued items survive a push.
uint32_t ChangeQueue::Place(ChangeItem&& item) {
    uint32_t at = free_;
    if (at != kNone) {
        // Free slots form a list of their own through the same next field that links used ones.
        free_ = SlotAt(at).next;
    } else {
        if (slots_ % kSlotsPerBlock == 0) blocks_.push_back(std::make_unique<Slot[]>(kSlotsPerBlock));
        at = slots_++;
    }
    Slot& slot = SlotAt(at);
    slot.item = std::move(item);
    // The move above wrote the local path out as text, so it can be turned into a root pointer
    // only now that the item sits in its slot.
    Compact(slot.item);
    slot.item.TrimTexts();
    Count(slot.item);
    ++size_;
    return at;
}

void ChangeQueue::Unlink(uint32_t at) {
    Slot& s = SlotAt(at);
    if (s.prev != kNone)
        SlotAt(s.prev).next = s.next;
    else
        head_ = s.next;
    if (s.next != kNone)
        SlotAt(s.next).prev = s.prev;
    else
        tail_ = s.prev;
    // Both links are cleared, so a caller that needs the following item has to read next
    // beforehand.
    s.prev = s.next = kNone;
}

// Links an unlinked slot in front of to; kNone stands for the end of the list. In an empty list
// the slot becomes both head and tail.
void ChangeQueue::LinkBefore(uint32_t to, uint32_t at) {
    Slot& s = SlotAt(at);
    s.next = to;
    s.prev = to == kNone ? tail_ : SlotAt(to).prev;
    if (s.prev != kNone)
        SlotAt(s.prev).next = at;
    else
        head_ = at;
    if (to != kNone)
        SlotAt(to).prev = at;
    else
        tail_ = at;
}

void ChangeQueue::PushBack(ChangeItem item) {
    LinkBefore(kNone, Place(std::move(item)));
}

void ChangeQueue::PushFront(ChangeItem item) {
    // In an empty queue head_ is kNone, which LinkBefore treats as the end, and that is the same
    // position.
    LinkBefore(head_, Place(std::move(item)));
}

ChangeQueue::iterator ChangeQueue::Erase(iterator it) {
    const uint32_t at = it.at_;
    Slot& s = SlotAt(at);
    // Taken before Unlink clears it, as it is the position returned to a caller that erases while
    // walking.
    const uint32_t next = s.next;
    Uncount(s.item);
    Unlink(at);
    // Frees the item's texts at once; otherwise they would stay allocated while the slot waits on
    // the free list.
    s.item = ChangeItem();
    --size_;
    if (size_ == 0) {
        // An empty queue gives its blocks back.
        Clear();
        return end();
    }
    s.next = free_;
    free_ = at;
    return {this, next};
}

void ChangeQueue::MoveBefore(iterator to, iterator it) {
    // Linking a slot in front of itself would corrupt the list. Path and kind do not change in a
    // move, so the counts need no update.
    if (to == it) return;
    Unlink(it.at_);
    LinkBefore(to.at_, it.at_);
}

void ChangeQueue::Clear() {
    blocks_.clear();
    head_ = tail_ = free_ = kNone;
    slots_ = 0;
    size_ = 0;
    counts_.Clear();
    renames_ = 0;
}

void ChangeQueue::SetRoot(const WString& root) {
    if (root == root_) return;
    // The queued items keep the local paths they have.
    for (ChangeItem& item : *this) item.KeepLocalPath();
    root_ = root;
}

void ChangeQueue::SetNodePath(iterator it, const WString& nodePath) {
    // The old path is still needed here to take its counts back. The node's name is not adapted to
    // the new path, so a caller that wants this sets it afterwards.
    Uncount(*it);
    it->KeepLocalPath();  // the local path stays as it is
    it->node.SetPath(nodePath);
    Compact(*it);
    Count(*it);
}

void ChangeQueue::SetKind(iterator it, FileEventKind kind) {
    // The kind takes part in the counting through renames_, so it is changed between the same pair
    // of calls as a path.
    Uncount(*it);
    it->kind = kind;
    Count(*it);
}

bool ChangeQueue::MayHoldPath(const WString& nodePath) const {
    // Zero proves that no queued item has this path in any ASCII casing. A non-zero count may come
    // from another path with the same key, so callers still have to compare.
    return counts_.Find(PathKey(nodePath)).path != 0;
}

bool ChangeQueue::IsOnlyOfPath(const ChangeItem& queued) const {
    // Sharing a key can only raise the count, so 1 means that the queued item itself is alone. The
    // item passed in must be in the queue.
    return counts_.Find(PathKey(queued.node)).path == 1;
}

bool ChangeQueue::MayHoldUnder(const WString& nodePath) const {
    // Trailing separators do not matter here, and an item at the path itself counts too. As with
    // MayHoldPath, only a negative answer is certain.
    return counts_.Find(UnderKey(nodePath)).under != 0;
}

bool ChangeQueue::IsRenameInvolving(const WString& nodePath) const {
    // The source path of a rename is not part of the hash counts, so they cannot answer this
    // question. The number of queued renames is what spares the walk.
    if (renames_ == 0) return false;
    for (const ChangeItem& i : *this)
        if (i.kind == FileEventRen &&
            (i.node.PathIsNoCase(nodePath) || EqualsNoCase(i.SecondPath(), nodePath)))
            return true;
    return false;
}

// Finds the frontmost modification of the path that has no request id yet, ignoring ASCII case.
ChangeQueue::iterator ChangeQueue::FindQueuedUpload(const WString& nodePath) {
    if (!MayHoldPath(nodePath)) return end();
    for (auto it = begin(); it != end(); ++it)
        if (it->requestId == 0 && it->kind == FileEventMod && it->node.PathIsNoCase(nodePath)) return it;
    return end();
}

// A requestId of 0 would match the first item that has no request, so callers should pass a real
// id.
ChangeQueue::iterator ChangeQueue::FindRunningTask(uint32_t requestId) {
    for (auto it = begin(); it != end(); ++it)
        if (it->requestId == requestId) return it;
    return end();
}

// Unlike FindQueuedUpload this accepts items of every kind, whether or not they have a request id.
ChangeQueue::iterator ChangeQueue::FindQueuedItem(const WString& nodePath) {
    if (!MayHoldPath(nodePath)) return end();
    for (auto it = begin(); it != end(); ++it)
        if (it->node.PathIsNoCase(nodePath)) return it;
    return end();
}

uint32_t ChangeQueue::QuietPeriodMs(uint32_t acceptedCount, uint32_t delay, uint32_t delayMin,
                                    uint32_t minCount) {
    // The limit itself still counts as few: with minCount 10, ten accepted events give delayMin
    // and eleven give delay.
    return acceptedCount > minCount ? delay : delayMin;
}

// The signed difference keeps the test right across a tick wrap. An event at 0xFFFFFF00 with a
// delay of 0x200 is due at 0x100, so now = 0x120 gives +0x20 and is quiet, while now = 0xFFFFFF80
// gives a negative value and is not.
bool ChangeQueue::IsQuiet(const ChangeItem& item, uint32_t now, uint32_t delay) {
    // Ticks wrap; the event time may lie in the future when the executor postponed it.
    return static_cast<int32_t>(now - (item.eventTime + delay)) >= 0;
}

// ---- ChangeIntake ----

ChangeIntake::ChangeIntake(ChangeQueue& queue, FileEventInbox& inbox, CFileStatusCache& status, CLogFile* log,
                           IChangeIntakeHost* host, INotSyncedFolders* notSynced, const IEngineState* engine)
    : queue_(queue),
      inbox_(inbox),
      status_(status),
      log_(log),
      host_(host),
      notSynced_(notSynced),
      engine_(engine) {}

void ChangeIntake::SetSyncRoot(const WString& root) {
    // Trailing slashes are removed because IsInSyncPath and IsCaseVariant expect the separator
    // right after root_.size() units. A lone "/" is kept.
    root_ = root;
    while (root_.size() > 1 && root_.back() == u'/') root_.pop_back();
    queue_.SetRoot(root_);
}

int ChangeIntake::State() const {
    // State 6 is in none of the groups that EventQueueAdd skips or holds back, so without an
    // engine events go through to the queue.
    return engine_ ? engine_->State() : 6;
}

const char16_t* ChangeIntake::StateName(int state) const {
    const char16_t* name = host_ ? host_->StateName(state) : nullptr;
    return name ? name : u"";
}

bool ChangeIntake::IsFilteredExt(const WString& path) const {
    // Events other than renames usually have an empty second path, and that must not count as
    // filtered.
    if (path.empty()) return false;
    return host_ ? host_->IsIgnoredExtension(path) : IsIgnoredExtensionInList(path, u"");
}

bool ChangeIntake::IsDirectory(const WString& localPath) const {
    return Util::IsExistingDirectory(localPath);
}

void ChangeIntake::ReadLocal(const WString& localPath, CloudNode& node) const {
    std::string native;
    DWORD err = 0;
    struct stat st;
    // When the path cannot be converted or read, for instance because the file has vanished again,
    // node keeps the values it came with.
    if (!WidePathToNative(localPath, native, &err) || stat(native.c_str(), &st) != 0) return;
    node.type = S_ISDIR(st.st_mode) ? 1 : 0;
    node.size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    node.mtime = static_cast<uint32_t>(st.st_mtime);
    // st_ctime is the time of the last status change, not of creation. Both times are cut to
    // 32-bit seconds.
    node.ctime = static_cast<uint32_t>(st.st_ctime);
}

WString ChangeIntake::MakeLocalPath(const WString& nodePath) const {
    WString out;
    if (!RootedLocalPath(root_, nodePath, out)) return {};
    return out;
}

bool ChangeIntake::ToNodePath(const WString& localPath, WString& nodePath) const {
    if (root_.empty()) return false;
    return LocalToNodePath(root_, localPath, nodePath);
}

bool ChangeIntake::IsInSyncPath(const WString& localPath) const {
    // The root itself is not inside the sync path, and the length check makes the index in the
    // next test valid.
    if (root_.empty() || localPath.size() <= root_.size()) return false;
    // Requiring a slash after the root keeps neighbours out: with root "/home/u/S" the path
    // "/home/u/S2/a" is refused.
    if (!StartsWithNoCase(localPath, root_) || localPath[root_.size()] != u'/') return false;
    // The cache folder and the folders of other sync clients are never synced.
    return !IsCacheFolderPath(WStringView(localPath).substr(root_.size()));
}

namespace {

bool IsAscii(const char* text) {
    for (; *text; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80) return false;
    return true;
}

// Equal once A-Z are folded (an ASCII entry name against any UTF-8 name: bytes of 0x80 and
// above never fold, so a non-ASCII name never equals an ASCII one).
bool SameAsciiFolded(const char* entry, const std::string& name) {
    size_t i = 0;
    for (; entry[i] && i < name.size(); ++i) {
        char a = entry[i], b = name[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
        if (a != b) return false;
    }
    return entry[i] == 0 && i == name.size();
}

// FNV-1a over UTF-16 code units, once with A-Z folded and once as they are.
struct NameHashes {
    // The folded hash groups names that differ only in ASCII case; the exact one tells the name
    // itself apart from its siblings in that group.
    uint64_t folded = kHashSeed;
    uint64_t exact = kHashSeed;
    void Add(char16_t c) {
        folded = HashFolded(folded, c);
        exact = (exact ^ static_cast<uint64_t>(c)) * 1099511628211ull;
    }
};

NameHashes HashName(WStringView name) {
    NameHashes h;
    for (char16_t c : name) h.Add(c);
    return h;
}

NameHashes HashEntryName(const char* entry) {
    // Plain ASCII maps to UTF-16 unit by unit, so this gives the same hashes as the converted form
    // without building a string for each entry.
    if (IsAscii(entry)) {
        NameHashes h;
        for (const char* c = entry; *c; ++c) h.Add(static_cast<char16_t>(static_cast<unsigned char>(*c)));
        return h;
    }
    return HashName(Utf8ToWide(entry));
}

constexpr size_t kMaxFolderNames = 4096;   // folders whose names are kept
constexpr size_t kMaxNamesKept = 1 << 20;  // names kept over all folders

int64_t Ns(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

// Tells the caller whether it has to list the folder. Whatever cannot be settled is answered with
// true, which costs a listing but does not miss a sibling. Names are cached per folder as sorted
// hash pairs and reused while device, inode and both times are unchanged.
bool ChangeIntake::MayHaveCaseSibling(const std::string& folder, const WString& name) const {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return true;
    auto it = folderNames_.find(folder);
    if (it == folderNames_.end() || it->second.dev != st.st_dev || it->second.ino != st.st_ino ||
        it->second.mtimeNs != Ns(st.st_mtim) || it->second.ctimeNs != Ns(st.st_ctim)) {
        if (it != folderNames_.end()) folderNames_.erase(it);
        // A folder changed so lately that another change may still leave its times as they
        // are is read each time.
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        // A folder time ahead of the clock gives a negative age and so counts as too recent as
        // well.
        if (Ns(now) - Ns(st.st_mtim) < settleNs_ || Ns(now) - Ns(st.st_ctim) < settleNs_) return true;
        FolderNames names;
        names.dev = st.st_dev;
        names.ino = st.st_ino;
        names.mtimeNs = Ns(st.st_mtim);
        names.ctimeNs = Ns(st.st_ctim);
        DIR* dir = opendir(folder.c_str());
        if (!dir) return true;
        while (const dirent* e = readdir(dir)) {
            const NameHashes h = HashEntryName(e->d_name);
            names.names.emplace_back(h.folded, h.exact);
        }
        closedir(dir);
        // Read again: a change while it was listed leaves the listing unkept.
        struct stat again;
        if (::stat(folder.c_str(), &again) != 0 || Ns(again.st_mtim) != names.mtimeNs ||
            Ns(again.st_ctim) != names.ctimeNs)
            return true;
        // Sorting by folded hash first puts the names of one case group next to each other for the
        // binary search below.
        std::sort(names.names.begin(), names.names.end());
        size_t kept = names.names.size();
        for (const auto& [path, f] : folderNames_) kept += f.names.size();
        // When a limit is reached the whole cache is dropped rather than single folders. The new
        // folder is kept afterwards even if it exceeds the name limit alone.
        if (folderNames_.size() >= kMaxFolderNames || kept > kMaxNamesKept) folderNames_.clear();
        it = folderNames_.emplace(folder, std::move(names)).first;
    }
    const NameHashes h = HashName(name);
    const auto& list = it->second.names;
    // Zero is the smallest exact hash, so the search lands on the first name of the group.
    auto first = std::lower_bound(list.begin(), list.end(), std::make_pair(h.folded, uint64_t{0}));
    // For "a.txt": a folder with just "a.txt" gives one match that is itself, hence false. Just
    // "A.txt" gives one match that is not itself, and both names give two, hence true.
    size_t same = 0;
    bool itself = false;
    for (auto e = first; e != list.end() && e->first == h.folded; ++e) {
        ++same;
        itself = itself || e->second == h.exact;
    }
    // None folds as the name does, or only the name itself.
    return !(same == 0 || (same == 1 && itself));
}

// Checks each folder level from the root down, since a variant folder name makes everything below
// it a variant too. Levels that pass are appended to folder, which is the place where the next
// name is looked up.
bool ChangeIntake::IsCaseVariant(const WString& localPath) const {
    if (!IsInSyncPath(localPath)) return false;
    WString folder = root_;
    size_t start = root_.size() + 1;
    while (start < localPath.size()) {
        size_t end = localPath.find(u'/', start);
        if (end == WString::npos) end = localPath.size();
        const WString name = localPath.substr(start, end - start);
        start = end + 1;
        // A doubled slash yields an empty name, which is not a level of its own.
        if (name.empty()) continue;
        const WString folded = ToLowerAscii(name);
        std::string native;
        if (!WidePathToNative(folder, native, nullptr)) return false;
        // The UTF-8 form of the name, for the entries that are plain ASCII: those are
        // compared on their bytes (A-Z folded), without a conversion per entry of what may
        // be a large folder; any other entry is converted and compared as UTF-16.
        const std::string nativeName = WideToUtf8(name);
        if (!MayHaveCaseSibling(native, name)) {
            folder += u"/" + name;
            continue;
        }
        // The spelling the database holds is the synced one and stays: a name of that very
        // spelling is never the variant, and its folder is not listed for it (a downloaded
        // file's folder was listed already when it was put in place).
        WString nodePath;
        CloudNode row;
        const bool hasRow =
            ToNodePath(folder + u"/" + name, nodePath) && host_ && host_->GetDbEntry(nodePath, &row);
        if (hasRow && row.path == nodePath) {
            folder += u"/" + name;
            continue;
        }
        if (DIR* dir = opendir(native.c_str())) {
            bool sibling = false, smaller = false;
            while (const dirent* e = readdir(dir)) {
                if (IsAscii(e->d_name)) {
                    // Skips entries that cannot match and the name itself by comparing bytes. An
                    // ASCII entry that gets past this differs from the name in case alone.
                    if (!SameAsciiFolded(e->d_name, nativeName) || nativeName == e->d_name) continue;
                }
                const WString other = Utf8ToWide(e->d_name);
                if (other != name && ToLowerAscii(other) == folded) {
                    sibling = true;
                    if (other < name) smaller = true;
                }
            }
            closedir(dir);
            // With a row of another spelling this one is the variant; without a row the
            // ordinal-smallest stays, as in the local scan.
            if (sibling && (hasRow || smaller)) return true;
        }
        folder += u"/" + name;
    }
    return false;
}

bool ChangeIntake::IsUploadPathFree(const WString& nodePath) const {
    return !(host_ && host_->UploadCannotPause(nodePath));
}

void ChangeIntake::DrainFileEvents() {
    FileEvent e;
    while (inbox_.Pop(e)) EventQueueAdd(e);
}

// Fills the item from the event and returns false when a path has no node form. Short names are
// expanded inside the event itself, so later steps that read event.path see the long form.
bool ChangeIntake::FromEvent(FileEvent& event, ChangeItem& item, bool isFolder) {
    ExpandShortPathName(event.path);
    if (!event.oldPath.empty()) ExpandShortPathName(event.oldPath);
    item.eventTime = GetTickCount();
    item.kind = event.kind;
    item.SetLocalPath(event.path);
    if (!event.oldPath.empty()) {
        WString second;
        if (!ToNodePath(event.oldPath, second)) return false;
        item.SetSecondPath(std::move(second));
    }
    // From here on the item treats a new file like a changed one, so the two can merge in the
    // queue. event.kind keeps the difference for the steps that need it.
    if (item.kind == FileEventAdd) item.kind = FileEventMod;
    WString nodePath;
    if (!ToNodePath(event.path, nodePath)) return false;
    item.node.AssignPath(nodePath);
    item.node.type = isFolder ? 1 : 0;
    item.node.SetName(NameOfNodePath(nodePath));
    return true;
}

// Recognises a delete that is just one step of an application saving a file, by looking at the
// next event without taking it from the inbox. If no event is waiting, the delete is processed
// normally.
bool ChangeIntake::IsSaveDeletePattern(const FileEvent& event) {
    if (event.kind != FileEventDel || !HasExtension(event.path)) return false;
    FileEvent next;
    if (!inbox_.Peek(next)) return false;
    // Deleting "/s/a.docx" is skipped when the next path is, for example, "/s/a.docx~RF1a2b.TMP".
    const WString marker = event.path + u"~RF";
    if (next.path.compare(0, marker.size(), marker) == 0 && next.path.size() >= marker.size() &&
        EqualsNoCase(RawExtension(next.path), u".TMP")) {
        if (log_) log_->Log(LOG_ALWAYS, u"[Event] skip Offices Save delete Event [%s]", event.path);
        return true;
    }
    int state = State();
    // Here the next event adds the same path again, so the file is being replaced rather than
    // removed.
    if ((state == 3 || state == 4) && next.kind == FileEventAdd && EqualsNoCase(next.path, event.path) &&
        osMajorVersion_ >= 10 && osBuild_ >= 16299) {
        if (log_) log_->Log(LOG_ALWAYS, u"[Event] skip win10 Save delete Event [%s]", next.path);
        return true;
    }
    return false;
}

// Used when a rename leads to a name that is not synced: for the cloud the old path has
// disappeared. Only the item changes and event.kind remains a rename, so later steps have to look
// at item.kind.
void ChangeIntake::TurnIntoDeleteOfOld(const FileEvent& event, ChangeItem& item) {
    item.kind = FileEventDel;
    // The second path has to be read before it is cleared at the end.
    item.node.AssignPath(item.SecondPath());
    item.node.SetName(NameOfNodePath(item.node.Path()));
    item.SetLocalPath(event.oldPath);
    item.SetSecondPath({});
}

// Returns true when the event is finished and must not be queued. False lets it continue, possibly
// rewritten into a delete of the old path.
bool ChangeIntake::SelectSyncFilter(FileEvent& event, ChangeItem& item) {
    auto notSynced = [&](const WString& p) { return !p.empty() && notSynced_ && notSynced_->IsNotSynced(p); };
    if (!notSynced(item.node.Path()) && !notSynced(item.SecondPath())) return false;
    auto listed = [&](const WString& p) { return notSynced_ && notSynced_->IsListed(p); };
    auto drop = [&](const WString& p) {
        if (host_) host_->DropFileRecordsUnder(p);
    };
    auto markIgnored = [&](const WString& local) { return host_ ? host_->MarkTreeIgnored(local) : 0; };
    switch (event.kind) {
        case FileEventAdd:
        case FileEventMod:
            if (item.IsFolder()) {
                int n = markIgnored(item.LocalPath());
                if (log_) log_->Log(LOG_ALWAYS, u"[SelectSync]: IngoreEnumDir:%d %s", n, item.node.Path());
            } else {
                status_.SetFileStatus(item.LocalPath(), kFileStatusIgnore, 0);
            }
            return true;
        case FileEventRen: {
            // The status follows the file first, so that the calls below find it under the new
            // path.
            status_.RenameFileStatus(event.oldPath, event.path);
            bool newListed = listed(item.node.Path());
            bool oldListed = listed(item.SecondPath());
            if (newListed && oldListed) {
                drop(item.node.Path());
                drop(item.SecondPath());
                status_.SetFileStatus(event.path, kFileStatusIgnore, item.node.type);
                return true;
            }
            if (newListed) {
                drop(item.node.Path());
                // Saved now because TurnIntoDeleteOfOld points the item's local path at the old
                // location.
                const WString newLocal = item.LocalPath();
                TurnIntoDeleteOfOld(event, item);
                status_.DelFileStatus(event.oldPath);
                markIgnored(newLocal);
                if (log_) log_->Log(LOG_ALWAYS, u"[SelectSync]: Change to Del %s", item.LocalPath());
                return false;
            }
            // The source was listed and the target is not, so the event continues as a rename; the
            // status set here can still be replaced by later steps.
            if (oldListed) {
                drop(item.node.Path());
                status_.SetFileStatus(item.LocalPath(), kFileStatusIgnore, item.node.type);
                return false;
            }
            // Neither path is listed itself, although at least one was reported as not synced. The
            // entry is renamed along and nothing is queued.
            drop(item.node.Path());
            drop(item.SecondPath());
            if (notSynced_) notSynced_->RenameNotSynced(item.SecondPath(), item.node.Path());
            status_.SetFileStatus(item.LocalPath(), kFileStatusIgnore, item.node.type);
            return true;
        }
        case FileEventDel:
            status_.DelFileStatus(item.LocalPath());
            drop(item.node.Path());
            return true;
        default:
            return false;
    }
}

// Like SelectSyncFilter, true ends the event and false lets it continue. Folders are exempt, so a
// folder name with a filtered extension has no effect.
bool ChangeIntake::FilterExtFilter(FileEvent& event, ChangeItem& item) {
    if (item.IsFolder()) return false;
    bool newFiltered = IsFilteredExt(item.node.Path());
    bool oldFiltered = IsFilteredExt(item.SecondPath());
    if (!newFiltered && !oldFiltered) return false;
    auto drop = [&](const WString& p) {
        if (host_) host_->DropFileRecordsUnder(p);
    };
    switch (event.kind) {
        case FileEventAdd:
        case FileEventMod:
            return true;
        case FileEventDel:
            status_.DelFileStatus(item.LocalPath());
            drop(item.node.Path());
            return true;
        case FileEventRen: {
            // Renames away from ".xlsx" or ".xls" pass even when the new name is filtered; for
            // ".xls" the status is moved along first. The comparison is case-sensitive, so ".XLSX"
            // is handled like other extensions.
            WString oldExt = RawExtension(event.oldPath);
            if (oldExt == u".xlsx") return false;
            status_.RenameFileStatus(event.oldPath, event.path);
            if (oldExt == u".xls") return false;
            if (newFiltered && oldFiltered) {
                drop(item.SecondPath());
                drop(item.node.Path());
                status_.DelFileStatus(event.path);
                return true;
            }
            // A synced file got a filtered name, which means a delete of its old path for the
            // cloud.
            if (newFiltered) {
                drop(item.node.Path());
                const WString newLocal = item.LocalPath();
                TurnIntoDeleteOfOld(event, item);
                status_.DelFileStatus(event.oldPath);
                if (host_) host_->MarkTreeIgnored(newLocal);
                if (log_) log_->Log(LOG_ALWAYS, u"[FilterExt Rename]: Change to Del %s", item.LocalPath());
                return false;
            }
            // The file left its filtered name, so the old records go and the item continues with
            // its kind unchanged.
            drop(item.SecondPath());
            status_.DelFileStatus(item.LocalPath());
            return false;
        }
        default:
            return false;
    }
}

// Used while the engine state keeps changes out of the queue: the file is shown as waiting for
// upload, but nothing is queued here.
void ChangeIntake::MarkUpPending(ChangeItem& item, const FileEvent& event) {
    if (IsTempOrSystemFile(item.LocalPath())) return;
    // A file that already has a status keeps it.
    if (status_.GetFileStatus(item.LocalPath()) != kFileStatusUnknown) return;
    if (event.kind == FileEventRen && !event.oldPath.empty() &&
        status_.GetFileStatus(event.oldPath) != kFileStatusSynced) {
        status_.RenameFileStatus(event.oldPath, event.path);
        if (item.IsFolder()) status_.DelFileStatus(event.oldPath);
    }
    status_.SetFileStatus(item.LocalPath(), kFileStatusUp, item.node.type);
    if (log_) log_->Log(LOG_ALWAYS, u"[EVENT] new uping %s", item.LocalPath());
}

// A rename whose source was never synced continues a queued rename: that item now renames
// the first name of the chain to the newest one, or disappears when the chain returned to
// its start. True when the event was absorbed.
bool ChangeIntake::RenameChainMerge(const FileEvent& event, ChangeItem& item) {
    // The earlier rename must have ended where this one starts. With A to B queued, an event B to
    // C turns it into A to C, and an event B to A removes it.
    if (!queue_.MayHoldPath(item.SecondPath())) return false;
    for (auto t = queue_.begin(); t != queue_.end(); ++t) {
        if (t->IsStarted() || t->node.type != item.node.type || t->kind != FileEventRen ||
            !t->node.PathIsNoCase(item.SecondPath()))
            continue;
        // With A to B and then a delete of C queued, folding B to C into the first item would
        // place the renamed file ahead of that delete, which would then remove it.
        bool laterDelete = false;
        for (auto l = std::next(t); l != queue_.end() && !laterDelete; ++l)
            laterDelete = l->kind == FileEventDel && l->node.PathIs(item.node.Path());
        if (laterDelete) continue;

        // Restarts the quiet period, since the file has just been renamed again.
        t->eventTime = GetTickCount();
        // SetNodePath leaves the node's name and the local path as they were, so both are set
        // explicitly afterwards.
        queue_.SetNodePath(t, item.node.Path());
        t->node.SetName(item.node.Name());
        t->SetLocalPath(MakeLocalPath(item.node.Path()));
        const WString oldLocal = MakeLocalPath(item.SecondPath());
        if (t->node.PathIsNoCase(t->SecondPath())) {
            if (log_)
                log_->Log(LOG_ALWAYS, u"[EVENT] %d(%s), erase ring %s -> %s", static_cast<int>(event.kind),
                          FileEventKindName(event.kind), t->SecondPath(), t->node.Path());
            bool listed = notSynced_ && notSynced_->IsListed(t->node.Path());
            status_.SetFileStatus(t->LocalPath(), listed ? kFileStatusIgnore : kFileStatusSynced,
                                  t->node.type);
            status_.DelFileStatus(oldLocal);
            // The iterator is dead after this, so the log and status calls that read the item come
            // first.
            queue_.Erase(t);
            return true;
        }
        if (log_)
            log_->Log(LOG_ALWAYS, u"[EVENT] %d(%s), combine result %s -> %s", static_cast<int>(event.kind),
                      FileEventKindName(event.kind), t->SecondPath(), t->node.Path());
        if (!IsFilteredExt(t->node.Path()) && !IsFilteredExt(t->SecondPath())) {
            status_.SetFileStatus(t->LocalPath(), kFileStatusUp, t->node.type);
            return true;
        }
        // One end of the combined rename has a filtered extension, so the rename is not carried
        // out and the file is marked ignored.
        status_.SetFileStatus(t->LocalPath(), kFileStatusIgnore, t->node.type);
        status_.DelFileStatus(oldLocal);
        queue_.Erase(t);
        return true;
    }
    return false;
}

void ChangeIntake::EventQueueAdd(FileEvent& event) {
    const int kind = event.kind;
    // The checks below run from general to specific: place and engine state, allowed names,
    // filters, then merging. An event reaches the queue only when none of them has finished it.
    if (!IsInSyncPath(event.path)) {
        if (log_)
            log_->Log(LOG_ALWAYS, u"[EVENT]: not in sync path, skip %d(%s) %s", kind, FileEventKindName(kind),
                      event.path);
        return;
    }
    const int state = State();
    if (state == 7 || state == 0) {
        if (log_)
            log_->Log(LOG_ALWAYS, u"[EVENT]: state:%d(%s), skip %d(%s)", state, StateName(state), kind,
                      FileEventKindName(kind));
        return;
    }

    ChangeItem item;
    // The folder test looks at the disk, so a path that is already gone, as after a delete, counts
    // as a file here.
    if (!FromEvent(event, item, IsDirectory(event.path))) {
        // A name that has no node form (a '\' inside a name) can never be uploaded.
        if (kind != FileEventDel) status_.SetFileStatus(event.path, kFileStatusIgnore, 0);
        if (log_)
            log_->Log(LOG_ALWAYS, u"[EVENT]: name not allowed, skip %d(%s) %s", kind, FileEventKindName(kind),
                      event.path);
        return;
    }
    if (kind != FileEventDel) {
        // Names a Windows client cannot hold are never uploaded, nor anything below a
        // folder with such a name.
        bool allowed = true;
        // Walks the components of the node path. For "\a\b" the first one is empty because of the
        // leading separator and is skipped, then "a" and "b" are checked.
        size_t start = 0;
        const WString& path = item.node.Path();
        while (allowed && start < path.size()) {
            size_t end = path.find(u'\\', start);
            if (end == WString::npos) end = path.size();
            if (end > start && CheckLocalName(path.substr(start, end - start)) != LocalNameProblem::None)
                allowed = false;
            start = end + 1;
        }
        if (!allowed) {
            status_.SetFileStatus(item.LocalPath(), kFileStatusIgnore, item.node.type);
            if (log_)
                log_->Log(LOG_ALWAYS, u"[EVENT]: name not allowed, skip %d(%s) %s", kind,
                          FileEventKindName(kind), item.LocalPath());
            return;
        }
        // The service does not tell names apart by case: a sibling that differs only in case
        // would land on the kept one's cloud item.
        if (IsCaseVariant(item.LocalPath())) {
            status_.SetFileStatus(item.LocalPath(), kFileStatusIgnore, item.node.type);
            if (log_)
                log_->Log(LOG_ALWAYS, u"[EVENT]: differs from a sibling only in case, skip %d(%s) %s", kind,
                          FileEventKindName(kind), item.LocalPath());
            return;
        }
    }

    // Tests the event's own kind: a newly added folder also carries FileEventMod in its item by
    // now and must still get through.
    if (item.IsFolder() && kind == FileEventMod) {
        if (log_) log_->Log(LOG_DEBUG, u"[FILEMON] skip dir modify %s", item.node.Path());
        return;
    }
    if (SelectSyncFilter(event, item)) {
        if (log_) log_->Log(LOG_ALWAYS, u"[SelectSync]: Ignore %s", item.LocalPath());
        return;
    }
    // Counts events that passed the filters so far, including those that are merged or skipped
    // further down.
    accepted_.fetch_add(1);
    if (IsSaveDeletePattern(event)) return;

    if (state >= 1 && state <= 4) {
        // In these states only deletes go on to the queue; running downloads at or below the
        // deleted path are stopped first.
        if (item.kind != FileEventDel) {
            if (log_)
                log_->Log(LOG_MONITOR, u"[EVENT]: state:%d(%s), skip %d(%s)", state, StateName(state),
                          static_cast<int>(item.kind), FileEventKindName(item.kind));
            MarkUpPending(item, event);
            return;
        }
        if (host_) host_->CancelDownloadsUnder(item.LocalPath());
    }

    if (IsTempOrSystemFile(item.LocalPath()) && !item.IsFolder()) {
        // A deleted folder looks like a file on disk, so the database row decides: type 1 is a
        // folder, and its change is kept despite a temporary-looking name.
        CloudNode row;
        bool hasRow = host_ && host_->GetDbEntry(item.node.Path(), &row);
        if (!(hasRow && row.type == 1)) {
            status_.SetFileStatus(item.LocalPath(), kFileStatusIgnore, 0);
            if (log_) log_->Log(LOG_DEBUG, u"[skip]: skip temp file %s", item.node.Path());
            return;
        }
    }

    if (item.kind == FileEventRen && !item.SecondPath().empty()) {
        if (notSynced_ && notSynced_->ContainsNotSynced(item.SecondPath()))
            notSynced_->RenameNotSynced(item.SecondPath(), item.node.Path());
        status_.RenameFileStatus(event.oldPath, event.path);
        CloudNode row;
        if (host_ && host_->GetDbEntry(item.SecondPath(), &row)) {
            // The row brings over the stored fields of the old path, so the new path and name have
            // to be saved before the assignment and restored after it.
            WString path = item.node.Path(), name = item.node.Name();
            item.node = row;
            item.node.AssignPath(path);
            item.node.SetName(name);
        } else if (RenameChainMerge(event, item)) {
            return;
        }
    }

    if (!queue_.empty()) {
        // Repeated events for one file arrive in a row while it is being written. Refreshing the
        // time of the last item keeps one entry and prolongs its quiet period.
        ChangeItem& last = queue_.Items().back();
        if (!last.IsStarted() && last.kind == item.kind && last.node.type == item.node.type &&
            last.node.PathIsNoCase(item.node.Path())) {
            last.eventTime = GetTickCount();
            return;
        }
    }

    if (item.kind == FileEventDel) {
        // The result is not needed: the delete is queued even if a running item could not be
        // cancelled.
        CancelForDelete(item);
        // The leading deletes at or below the path merge into this one; the walk ends once
        // none is left.
        for (auto it = queue_.begin(); it != queue_.end() && !it->IsStarted() && it->kind == FileEventDel &&
                                       queue_.MayHoldUnder(item.node.Path());) {
            if (IsSameOrSubPath(item.node.Path(), it->node.Path())) {
                if (log_) log_->Log(LOG_ALWAYS, u"[EVENT] combine delete %s", it->node.Path());
                it = queue_.Erase(it);
            } else {
                ++it;
            }
        }
    }

    // A mod of a path no queued item has merges with none.
    if (item.kind == FileEventMod && queue_.MayHoldPath(item.node.Path())) {
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            // Only the stretch before the first rename or delete is searched. A match behind one
            // is left alone and the new item is appended, which preserves the order around it.
            if (it->kind == FileEventRen || it->kind == FileEventDel) break;
            // Both items have the same kind and the same exact path, so overwriting the queued one
            // in place leaves the hash counts correct.
            if (!it->IsStarted() && it->kind == FileEventMod && it->node.PathIs(item.node.Path())) {
                if (log_)
                    log_->Log(LOG_ALWAYS, u"[EVENT] [Queue:%u] %d(%s), combine(Loop) %s. old is %d(%s)",
                              static_cast<unsigned>(queue_.size()), static_cast<int>(item.kind),
                              FileEventKindName(item.kind), item.node.Path(), static_cast<int>(it->kind),
                              FileEventKindName(it->kind));
                *it = item;
                return;
            }
        }
    }

    if (FilterExtFilter(event, item)) {
        if (log_) log_->Log(LOG_ALWAYS, u"[FilterExt]: Ignore %s", item.LocalPath());
        return;
    }

    status_.SetFileStatus(item.LocalPath(), kFileStatusUp, item.node.type);

    if (!item.IsFolder() && item.kind != FileEventDel) {
        TaskItem entry;
        // The entry carries the local path in node.path, unlike queue items, which hold a node
        // path there. If the file cannot be read, size and times keep their defaults.
        ReadLocal(item.LocalPath(), entry.node);
        entry.node.path = item.LocalPath();
        entry.node.name = Util::GetFileName(item.LocalPath());
        if (log_) log_->Log(LOG_SHELL, u"[progress] Add Upload:%s", item.LocalPath());
        if (host_) host_->AddTaskToList(entry, TransferTaskLists::kUploadQueued);
    }

    queue_.PushBack(item);
    const ChangeItem& added = queue_.Items().back();
    if (log_) {
        if (!added.SecondPath().empty() && added.kind == FileEventRen)
            log_->Log(LOG_ALWAYS, u"[EVENT] [Queue:%u] %d(%s), %s, %s ----> %s",
                      static_cast<unsigned>(queue_.size()), static_cast<int>(added.kind),
                      FileEventKindName(added.kind), DirOrFile(added), added.SecondPath(), added.node.Path());
        else
            log_->Log(LOG_ALWAYS, u"[EVENT] [Queue:%u] %d(%s), %s, %s", static_cast<unsigned>(queue_.size()),
                      static_cast<int>(added.kind), FileEventKindName(added.kind), DirOrFile(added),
                      added.node.Path());
    }
}

// Removes queued work at or below a path that is being deleted. item must not be an element of the
// queue, because it would match its own path and be erased. True does not mean that everything was
// removed, since running items may stay.
bool ChangeIntake::CancelForDelete(const ChangeItem& item) {
    if (queue_.IsRenameInvolving(item.node.Path())) {
        if (log_) log_->Log(LOG_ALWAYS, u"[EVENT] upload cancel failed(renaming) %s", item.node.Path());
        return false;
    }
    // Nothing queued at or below the path: nothing to cancel.
    if (!queue_.MayHoldUnder(item.node.Path())) return true;
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (!IsSameOrSubPath(item.node.Path(), it->node.Path())) {
            ++it;
            continue;
        }
        // A started folder operation, or an upload that the host says cannot pause, has to run to
        // its end and stays queued.
        if (it->IsStarted() && (it->IsFolder() || !IsUploadPathFree(it->node.Path()))) {
            ++it;
            continue;
        }
        if (log_)
            log_->Log(LOG_ALWAYS, u"[EVENT] %s cancel. delete event %s", FileEventKindName(it->kind),
                      it->node.Path());
        // The request id has to be used before the item that holds it is erased.
        if (it->requestId != 0 && host_) host_->CancelUploadTask(it->requestId);
        it = queue_.Erase(it);
    }
    return true;
}

// Drops an older item in favour of a newer one for the same path. When it returns false the queue
// is unchanged; after true the iterator older is no longer valid.
bool ChangeIntake::CancelOlderSamePath(const ChangeItem& item, ChangeQueue::iterator older) {
    if (!IsUploadPathFree(item.node.Path())) {
        if (log_) log_->Log(LOG_ALWAYS, u"[EVENT] upload cancel failed(commiting) %s", item.node.Path());
        return false;
    }
    if (queue_.IsRenameInvolving(item.node.Path())) {
        if (log_) log_->Log(LOG_ALWAYS, u"[EVENT] upload cancel failed(renaming) %s", item.node.Path());
        return false;
    }
    if (older->requestId != 0 && host_) host_->CancelUploadTask(older->requestId);
    queue_.Erase(older);
    return true;
}

// Detects a save done by two renames, for example "a.docx" to "x.tmp" followed by "y.tmp" to
// "a.docx". By then "x.tmp" is gone again and "a.docx" exists, so the first rename does not
// describe a real change of name.
bool ChangeIntake::IsOfficeRenamePattern(const ChangeItem& item, const ChangeItem& next) {
    if (item.IsFolder() || next.IsFolder()) return false;
    if (Util::PathExists(item.LocalPath())) return false;
    WString secondLocal = MakeLocalPath(item.SecondPath());
    if (secondLocal.empty() || !Util::PathExists(secondLocal)) return false;
    // The signed difference stays correct when the tick count wraps. Exactly 2000 ms apart is
    // already too far.
    if (static_cast<int32_t>(next.eventTime - item.eventTime) >= 2000) return false;
    if (next.kind != FileEventRen || !next.node.PathIsNoCase(item.SecondPath())) return false;
    CloudNode row;
    // The source of the second rename must be unknown to the database; a synced file moved onto
    // the old name is a real rename. Without a host it counts as unknown.
    return !(host_ && host_->GetDbEntry(next.SecondPath(), &row));
}
