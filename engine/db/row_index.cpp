/*
 * Packs rows into fixed-size records plus runs of text bytes, then sorts the records so that a
 * path can be found by binary search. Add chooses a short or long layout and narrow or wide units
 * for a row and notes the choice in its flags; the readers use those flags to find the path, name
 * and hash, so both sides must change together. Rows are added first, then sealed, then looked up,
 * because the search relies on the order and the unique keys that sealing gives. A row number is a
 * place in the record array, so sealing changes which row it means.
 */
#include "engine/db/row_index.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

int CompareFoldedAZ(WStringView a, WStringView b) {
    return CompareTextFoldedAZ(a, b);
}

void RowIndex::clear() {
    entries_.clear();
    // Clearing a vector keeps its capacity, so the memory is asked back separately.
    entries_.shrink_to_fit();
    text_.clear();
}

void RowIndex::Add(WStringView path, WStringView name, WStringView fileHash, int64_t size, uint32_t ctime,
                   uint32_t mtime, uint32_t attribute, uint32_t version, int32_t type) {
    // Four 32-bit, three 16-bit and two 8-bit fields make 16 + 6 + 2 = 24 bytes with no padding.
    static_assert(sizeof(Entry) == 24, "a row's record stays small");
    uint8_t hash[hash_bytes::kBytes];
    bool upper = false;
    const bool hashBytes = hash_bytes::Pack(fileHash, hash, upper);
    const uint8_t hashForm = hashBytes ? (upper ? 2 : 1) : 0;
    // A non-empty hash that can't be packed makes the whole row wide, even when path and name fit
    // one byte a unit: FileHash reads a hash kept as text only as UTF-16.
    const bool wide = !(hashBytes || fileHash.empty()) || !FitsOneByteUnits(path) || !FitsOneByteUnits(name);
    const size_t unit = wide ? 2 : 1;
    const size_t slash = path.rfind(u'\\');
    const WStringView tail = slash == WStringView::npos ? path : path.substr(slash + 1);
    // The name must match the tail exactly: for path "a\b.txt" the name "b.txt" allows the short
    // form, while "B.txt" is stored apart. A negative size also takes the long form, as the
    // record's size is unsigned.
    const bool isShort = size >= 0 && size <= int64_t{std::numeric_limits<uint32_t>::max()} &&
                         path.size() <= std::numeric_limits<uint16_t>::max() &&
                         (hashBytes || fileHash.size() <= std::numeric_limits<uint8_t>::max()) && type >= 0 &&
                         type <= 7 && attribute <= std::numeric_limits<uint16_t>::max() &&
                         version <= std::numeric_limits<uint16_t>::max() && name == tail;
    // A 10-unit path with a packed hash takes 10 + 20 = 30 bytes in a narrow short row. With a
    // 5-unit name in a wide long row it is 32 + 10 + 20 + 20 = 82.
    const size_t hashSize = hashBytes ? sizeof(hash) : fileHash.size() * unit;
    // Every row takes a byte at least: positions grow with each row added, and the sort
    // tells the rows of one key apart by them.
    const size_t length = std::max<size_t>(
        1, (isShort ? 0 : sizeof(Long) + name.size() * unit) + path.size() * unit + hashSize);

    Entry e{};
    uint8_t* out = text_.Append(length, wide, e.position, "RowIndex texts");
    auto put = [&](WStringView t) { PutTextUnits(out, t, wide); };
    if (!isShort) {
        const Long head{size,
                        static_cast<uint32_t>(path.size()),
                        static_cast<uint32_t>(name.size()),
                        static_cast<uint32_t>(fileHash.size()),
                        type,
                        attribute,
                        version};
        // Copied bytewise because a narrow row may start at any offset, which need not suit a
        // 64-bit field; Head copies it out the same way.
        std::memcpy(out, &head, sizeof(head));
        out += sizeof(head);
    }
    put(path);
    if (!isShort) put(name);
    if (hashBytes)
        std::memcpy(out, hash, sizeof(hash));
    else
        put(fileHash);

    e.ctime = ctime;
    e.mtime = mtime;
    // A wide row with hash form 2 gets 1 | 2 << 2 = 9; type 3 in the short form then adds 3 << 4 =
    // 48, giving 57.
    e.flags = static_cast<uint8_t>((wide ? kWide : 0) | hashForm << kHashShift);
    if (isShort) {
        e.size = static_cast<uint32_t>(size);
        e.pathLength = static_cast<uint16_t>(path.size());
        e.hashLength = static_cast<uint8_t>(hashBytes ? 0 : fileHash.size());
        e.attribute = static_cast<uint16_t>(attribute);
        e.version = static_cast<uint16_t>(version);
        e.flags |= static_cast<uint8_t>(type << kTypeShift);
    } else {
        // The record's short-form fields stay zero here, so a reader has to test kLong before
        // using them.
        e.flags |= kLong;
    }
    entries_.push_back(e);
}

void RowIndex::Add(const CloudNode& row) {
    Add(row.path, row.name, row.fileHash, row.size, row.ctime, row.mtime, row.attribute, row.version,
        row.type);
}

// Only records are moved or dropped; the texts stay where they are, so positions remain valid and
// the text of a dropped row still takes its room.
void RowIndex::Seal() {
    // Positions grow in the order rows were added: within one key the last added sorts last.
    std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
        const int c = CompareTextFoldedAZ(PathOf(a), PathOf(b));
        return c != 0 ? c < 0 : a.position < b.position;
    });
    // Compacts in place, keeping the last record of each run of equal keys: a, a, b leaves the
    // second a and b. The write place never passes the read place, so no unread record is
    // overwritten.
    size_t kept = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (i + 1 < entries_.size() && CompareTextFoldedAZ(PathOf(entries_[i]), PathOf(entries_[i + 1])) == 0)
            continue;
        entries_[kept++] = entries_[i];
    }
    // With room for 800 records the limit is 700: 699 kept rows ask for a smaller block, 700 do
    // not.
    const size_t room = entries_.capacity();
    entries_.resize(kept);
    // A smaller copy only when it gives back much: the copy is a transient beside the rows.
    if (kept < room - room / 8) entries_.shrink_to_fit();
}

RowIndex::Long RowIndex::Head(const Entry& e) const {
    Long head;
    std::memcpy(&head, Text(e), sizeof(head));
    return head;
}

RowText RowIndex::PathOf(const Entry& e) const {
    const uint8_t* at = Text(e);
    size_t length = e.pathLength;
    if (e.flags & kLong) {
        length = Head(e).pathLength;
        at += sizeof(Long);
    }
    if (e.flags & kWide) return RowText(WStringView(reinterpret_cast<const char16_t*>(at), length));
    return PackedText::Narrow(at, length);
}

// A short row reports a name length of 0 because no name is stored, so FileHash can add the name's
// size in both forms and land on the hash.
const uint8_t* RowIndex::AfterPath(const Entry& e, size_t& nameLength) const {
    const RowText path = PathOf(e);
    const size_t unit = (e.flags & kWide) ? 2 : 1;
    const uint8_t* at = Text(e) + path.size() * unit;
    if (e.flags & kLong) {
        nameLength = Head(e).nameLength;
        at += sizeof(Long);
    } else {
        nameLength = 0;
    }
    return at;
}

// Needs a sealed index. The lower bound is only the first path not less than the key, so it is
// compared once more before it counts as found.
size_t RowIndex::Find(WStringView key) const {
    const auto it = std::lower_bound(
        entries_.begin(), entries_.end(), key,
        [this](const Entry& e, WStringView k) { return CompareTextFoldedAZ(PathOf(e), k) < 0; });
    if (it == entries_.end() || CompareTextFoldedAZ(PathOf(*it), key) != 0) return npos;
    return static_cast<size_t>(it - entries_.begin());
}

RowText RowIndex::Path(size_t i) const {
    return PathOf(entries_[i]);
}

RowText RowIndex::Name(size_t i) const {
    const Entry& e = entries_[i];
    if (e.flags & kLong) {
        size_t length = 0;
        const uint8_t* at = AfterPath(e, length);
        if (e.flags & kWide) return RowText(WStringView(reinterpret_cast<const char16_t*>(at), length));
        return PackedText::Narrow(at, length);
    }
    // The tail after the path's last backslash.
    const RowText path = PathOf(e);
    // A path without a backslash is its own name, and one that ends in a backslash has an empty
    // name.
    size_t from = path.size();
    while (from > 0 && path[from - 1] != u'\\') --from;
    return path.substr(from);
}

FileHashText RowIndex::FileHash(size_t i) const {
    const Entry& e = entries_[i];
    size_t nameLength = 0;
    const size_t unit = (e.flags & kWide) ? 2 : 1;
    const uint8_t* at = AfterPath(e, nameLength) + nameLength * unit;
    const int form = (e.flags & kHashMask) >> kHashShift;
    // The form is tested before the length: a short row with a packed hash records length 0, which
    // alone would read as no hash.
    if (form != 0) return FileHashText(at, form == 2);
    const size_t length = (e.flags & kLong) ? Head(e).hashLength : e.hashLength;
    // A hash kept as text is in a wide row (or empty).
    if (length == 0) return FileHashText();
    return FileHashText(WStringView(reinterpret_cast<const char16_t*>(at), length));
}

int64_t RowIndex::Size(size_t i) const {
    const Entry& e = entries_[i];
    return (e.flags & kLong) ? Head(e).size : int64_t{e.size};
}

uint32_t RowIndex::Attribute(size_t i) const {
    const Entry& e = entries_[i];
    return (e.flags & kLong) ? Head(e).attribute : uint32_t{e.attribute};
}

uint32_t RowIndex::Version(size_t i) const {
    const Entry& e = entries_[i];
    return (e.flags & kLong) ? Head(e).version : uint32_t{e.version};
}

int32_t RowIndex::Type(size_t i) const {
    const Entry& e = entries_[i];
    return (e.flags & kLong) ? Head(e).type : (e.flags & kTypeMask) >> kTypeShift;
}

CloudNode RowIndex::Node(size_t i) const {
    const Entry& e = entries_[i];
    CloudNode node;
    node.path = Path(i).ToWString();
    node.name = Name(i).ToWString();
    node.size = Size(i);
    node.ctime = e.ctime;
    node.mtime = e.mtime;
    node.attribute = Attribute(i);
    node.version = Version(i);
    // The view points into a temporary that ends with this statement, so it is copied to a string
    // here.
    node.fileHash = WString(FileHash(i).view());
    node.type = Type(i);
    return node;
}
