/*
 * Walks a local folder tree and turns each accepted entry into a record with a path relative to
 * the sync root. The public scan functions go through Scan, which works out the starting node path
 * and runs a Walker; the Walker lists a folder completely, filters its entries, stores them and
 * then descends. Results go either to the compact LocalScanList or straight into a map. The list
 * keeps fixed-size records in blocks and the path text in separate blocks, so its readers first
 * find the record and then follow its position to the text.
 */
#include "engine/offline/local_scan.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "engine/paths/cache_folders.h"
#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "foundation/util/convert.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "platform/text/text.h"

namespace {

// Holds the one preference that the scans share. It is returned by reference so that
// SetScanSpellingPreference can assign to it and Walk can read it.
std::function<bool(const WString& nodePath)>& SpellingPreference() {
    static std::function<bool(const WString& nodePath)> preferred;
    return preferred;
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t Ticks(const FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

uint32_t Seconds(const FILETIME& ft) {
    return static_cast<uint32_t>(FileTimeToUnixTime(Ticks(ft)));
}

// What the walk keeps of a listed entry until it has the names of all its siblings (the
// whole find record is mostly room for the name, which goes to the folder's name text).
struct Listed {
    DWORD attributes = 0;
    DWORD reparseTag = 0;
    DWORD flags = 0;
    // An offset and not a pointer, because the text may move in memory while names are still being
    // appended.
    size_t name = 0;  // in the folder's name text
    uint32_t nameLength = 0;
    uint64_t size = 0;
    FILETIME created{};
    FILETIME written{};

    Listed(const WIN32_FIND_DATAW& fd, size_t nameAt, uint32_t length)
        : attributes(fd.dwFileAttributes),
          reparseTag(fd.dwReserved0),
          flags(fd.dwReserved1),
          name(nameAt),
          nameLength(length),
          size((static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow),
          created(fd.ftCreationTime),
          written(fd.ftLastWriteTime) {}

    bool IsFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    int64_t NodeSize() const { return IsFolder() ? 0 : static_cast<int64_t>(size); }
};

// Any reparse point counts as a link, not only one tagged as a symbolic link, so the walk enters
// none of them.
bool IsLink(const Listed& e) {
    return e.reparseTag == IO_REPARSE_TAG_SYMLINK || (e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

char16_t FoldAZ(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// Whether two of the names differ only in case (A-Z), found in an order of the names by
// their folded form without folding copies; the rule of which one stays is
// FindCaseClashes' alone, asked only then.
bool HasCaseClash(const std::vector<WStringView>& names) {
    if (names.size() < 2) return false;
    auto compare = [](WStringView a, WStringView b) {
        const size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            const char16_t x = FoldAZ(a[i]), y = FoldAZ(b[i]);
            if (x != y) return x < y ? -1 : 1;
        }
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    };
    // Sorts a copy, because the caller matches names to entries by index. Names that fold alike
    // become neighbours: "Foo", "bar", "foo" sort with "bar" first and the other two side by side,
    // so comparing adjacent pairs is enough.
    std::vector<WStringView> order(names);
    std::sort(order.begin(), order.end(), [&](WStringView a, WStringView b) { return compare(a, b) < 0; });
    for (size_t i = 1; i < order.size(); ++i)
        if (compare(order[i - 1], order[i]) == 0) return true;
    return false;
}

// Carries the targets of one scan through the recursion. Either list or map is set, and Add looks
// at list first; report and log may each be null. Scan fills the members by position, so their
// order matters.
struct Walker {
    LocalScanReport* report;
    CLogFile* log;
    LocalScanList* list;
    CloudNodeMap* map;

    // Joins folder and name with a backslash. For the sync root folderNode is empty, which gives
    // "\name".
    void Add(const WString& folderNode, WStringView name, const Listed& e) {
        const bool folder = e.IsFolder();
        const uint32_t mtime = Seconds(e.written), ctime = Seconds(e.created);
        if (list) {
            list->Append(folderNode, name, e.NodeSize(), mtime, ctime, e.attributes, folder);
            return;
        }
        CloudNode node;
        node.path.reserve(folderNode.size() + 1 + name.size());
        node.path.append(folderNode).append(1, u'\\').append(name);
        node.name = WString(name);  // at its exact size (an assign would round the room up)
        node.size = e.NodeSize();
        node.mtime = mtime;
        node.ctime = ctime;
        node.attribute = e.attributes;
        node.type = folder ? 1 : 0;
        // The key is built from the path before the node is moved into the map.
        WString key = ToLowerAscii(node.path);
        map->insert_or_assign(std::move(key), std::move(node));
    }

    void Ignore(const WString& localPath, bool folder, LocalScanSkip reason) {
        if (log) log->Log(LOG_ALWAYS, u"[LocalScan] ignore %s: %s", localPath, LocalScanSkipText(reason));
        if (report) report->ignored.push_back({localPath, folder ? 1 : 0, reason});
    }

    // Lists one folder in full before handling any entry, because a case clash can only be judged
    // with all sibling names at hand. The same folder is passed in two forms: the local path with
    // '/' for file access and the node path with '\' for the records.
    void Walk(const WString& folder, const WString& folderNode) {
        WIN32_FIND_DATAW fd{};
        HANDLE h = FindFirstFileW((folder + u"/*.*").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            // A folder that is gone holds nothing; any other failure leaves its contents unknown.
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
                if (log) log->Log(LOG_ALWAYS, u"[LocalScan] cannot list %s, error %u", folder, error);
                if (report) report->unreadable.push_back({folder, error});
            }
            return;
        }
        std::vector<Listed> entries;
        WString text;  // the names, one after another
        entries.reserve(32);
        text.reserve(1024);
        do {
            const WStringView name(fd.cFileName);
            // These two name the folder itself and its parent; entering them would never end.
            if (name == u"." || name == u"..") continue;
            entries.emplace_back(fd, text.size(), static_cast<uint32_t>(name.size()));
            text.append(name);
        } while (FindNextFileW(h, &fd));
        // Closed before the recursion below, so a deep tree does not hold one open search per
        // level.
        FindClose(h);
        // The views point into text, so they are made only after its last append.
        std::vector<WStringView> names;
        names.reserve(entries.size());
        for (const Listed& e : entries) names.emplace_back(text.data() + e.name, e.nameLength);

        std::vector<bool> clash(names.size(), false);
        if (HasCaseClash(names)) {
            // Full string copies are made only in the rare folder that has a clash.
            // FindCaseClashes yields the indexes of the entries to leave out, and prefer stays
            // empty when no preference is set.
            const std::vector<WString> owned(names.begin(), names.end());
            const auto& preferred = SpellingPreference();
            std::function<bool(size_t)> prefer;
            if (preferred) prefer = [&](size_t i) { return preferred(folderNode + u"\\" + owned[i]); };
            for (size_t i : FindCaseClashes(owned, prefer)) clash[i] = true;
        }

        for (size_t i = 0; i < entries.size(); ++i) {
            const Listed& e = entries[i];
            const WStringView name = names[i];
            if (IsCacheFolderPath(name)) continue;
            // Never folded: a name may hold a backslash. Made only where it is needed.
            auto local = [&] {
                WString path;
                path.reserve(folder.size() + 1 + name.size());
                return path.append(folder).append(1, u'/').append(name);
            };
            const bool isFolder = e.IsFolder();
            // The order of these checks decides which reason is reported when several apply. Each
            // skip also leaves out everything below the entry, as the descent comes last.
            if (IsLink(e)) {
                Ignore(local(), isFolder, LocalScanSkip::SymbolicLink);
                continue;
            }
            if (e.flags & kFindNameNotUtf8) {
                Ignore(local(), isFolder, LocalScanSkip::NotUtf8);
                continue;
            }
            // In a node path the backslash separates folders, so a file named "a\b" would look
            // like "b" inside a folder "a".
            if (name.find(u'\\') != WStringView::npos) {
                Ignore(local(), isFolder, LocalScanSkip::NoNodeForm);
                continue;
            }
            if (CheckLocalName(name) != LocalNameProblem::None) {
                Ignore(local(), isFolder, LocalScanSkip::ForbiddenName);
                continue;
            }
            if (clash[i]) {
                Ignore(local(), isFolder, LocalScanSkip::CaseClash);
                continue;
            }
            // Added before the descent, so a folder precedes its contents in the list.
            Add(folderNode, name, e);
            if (isFolder) {
                WString nodePath;
                nodePath.reserve(folderNode.size() + 1 + name.size());
                nodePath.append(folderNode).append(1, u'\\').append(name);
                Walk(local(), nodePath);
            }
        }
    }
};

// Common entry of the scans; the caller passes either list or map and null for the other. A folder
// outside root is logged and adds nothing.
void Scan(LocalScanList* list, CloudNodeMap* map, const WString& folder, const WString& root,
          LocalScanReport* report, CLogFile* log) {
    WString folderNode;
    if (!LocalToNodePath(root, folder, folderNode)) {
        if (log) log->Log(LOG_ALWAYS, u"[LocalScan] %s is not inside %s", folder, root);
        return;
    }
    // The walk puts a backslash before each name, so keeping the root's "\" would give "\\a.txt"
    // with two separators.
    if (folderNode == u"\\") folderNode.clear();
    // Trailing separators are removed because the walk joins names with its own '/'; a lone "/" is
    // kept.
    WString start = folder;
    while (start.size() > 1 && start.back() == u'/') start.pop_back();
    Walker walker{report, log, list, map};
    walker.Walk(start, folderNode);
}

// At its exact size (an assign or an append would round the room up).
WString ExactCopy(PackedText t) {
    if (!t.IsNarrow()) return WString(static_cast<const char16_t*>(t.data()), t.size());
    // Each narrow byte is the value of one UTF-16 unit below 256, so widening it restores the text
    // without any decoding.
    WString out(t.size(), u'\0');
    const auto* bytes = static_cast<const uint8_t*>(t.data());
    for (size_t i = 0; i < t.size(); ++i) out[i] = bytes[i];
    return out;
}

}  // namespace

// The counters are reset together with the blocks, since Append starts a new record block when
// count_ is a multiple of the block size.
void LocalScanList::clear() {
    entries_.clear();
    text_.clear();
    count_ = released_ = 0;
}

// Frees whole blocks only. For i = 2500, 2500 / 1024 is 2, so record blocks 0 and 1 go and block
// 2, which holds entry 2500, stays. The freed slots remain in entries_ as null pointers, so later
// indexes keep their meaning. An index in a block already freed is refused, because reading its
// record would go through a null pointer.
void LocalScanList::ReleaseBefore(size_t i) {
    if (i >= count_ || i / kEntriesPerBlock < released_) return;  // at an end, or behind a release
    // Text blocks are filled in order: the slots before the entry's own hold earlier entries only.
    text_.ReleaseBefore(At(i).position);
    for (; released_ < i / kEntriesPerBlock; ++released_) entries_[released_].reset();
}

// Copied out bytewise, as the text position need not be aligned for a 64-bit member.
LocalScanList::Long LocalScanList::HeadOf(const Entry& e) const {
    Long head;
    std::memcpy(&head, Text(e), sizeof(head));
    return head;
}

PackedText LocalScanList::Path(size_t i) const {
    const Entry& e = At(i);
    const uint8_t* at = Text(e);
    size_t length = e.pathLength;
    if (e.isLong) {
        length = HeadOf(e).pathLength;
        // The path follows the head, whose size is even, so wide text keeps its even offset.
        at += sizeof(Long);
    }
    if (e.wide) return PackedText(WStringView(reinterpret_cast<const char16_t*>(at), length));
    return PackedText::Narrow(at, length);
}

PackedText LocalScanList::Name(size_t i) const {
    const PackedText path = Path(i);
    const Entry& e = At(i);
    // The long form must use the stored length, because its name may itself hold a backslash and a
    // search would cut it short.
    if (e.isLong) return path.substr(path.size() - HeadOf(e).nameLength);
    // The tail after the path's last backslash.
    const size_t slash = path.rfind(u'\\');
    return slash == PackedText::npos ? path : path.substr(slash + 1);
}

CloudNode LocalScanList::Node(size_t i) const {
    CloudNode node;
    node.path = ExactCopy(Path(i));
    node.name = ExactCopy(Name(i));
    node.size = Size(i);
    node.mtime = Mtime(i);
    node.ctime = Ctime(i);
    node.attribute = Attribute(i);
    node.type = IsFolder(i) ? 1 : 0;
    return node;
}

// Writes the text first, then the record that points to it. Folder "\docs" and name "a.txt" make 5
// + 1 + 5 = 11 units, or 11 bytes when all units fit one byte and the entry is short.
void LocalScanList::Append(WStringView folderNode, WStringView name, int64_t size, uint32_t mtime,
                           uint32_t ctime, uint32_t attribute, bool folder) {
    static_assert(sizeof(Entry) == 20, "an entry's record stays small");
    const size_t length = folderNode.size() + 1 + name.size();
    const bool wide = !FitsOneByteUnits(folderNode) || !FitsOneByteUnits(name);
    // One value that does not fit moves the entry to the long form: a size of 4294967295 is still
    // short, 4294967296 is not.
    const bool isShort = size >= 0 && size <= int64_t{std::numeric_limits<uint32_t>::max()} &&
                         attribute <= std::numeric_limits<uint16_t>::max() && length <= kShortPathMax &&
                         name.find(u'\\') == WStringView::npos;
    const size_t bytes = (isShort ? 0 : sizeof(Long)) + length * (wide ? 2 : 1);

    uint32_t position = 0;
    uint8_t* out = text_.Append(bytes, wide, position, "LocalScanList texts");
    if (!isShort) {
        const Long head{size, static_cast<uint32_t>(length), static_cast<uint32_t>(name.size()), attribute};
        std::memcpy(out, &head, sizeof(head));
        out += sizeof(head);
    }
    PutTextUnits(out, folderNode, wide);
    PutTextUnits(out, u"\\", wide);
    PutTextUnits(out, name, wide);

    // A new block is needed at counts 0, 1024, 2048 and so on. Its memory is not initialised, so
    // every field of the record must be set below.
    if (count_ % kEntriesPerBlock == 0)
        entries_.push_back(std::make_unique_for_overwrite<Entry[]>(kEntriesPerBlock));
    Entry& e = entries_.back()[count_ % kEntriesPerBlock];
    e.size = isShort ? static_cast<uint32_t>(size) : 0;
    e.mtime = mtime;
    e.ctime = ctime;
    e.position = position;
    // The zeros of a long entry are placeholders; the readers check isLong and take the values
    // from the head instead.
    e.attribute = isShort ? static_cast<uint16_t>(attribute) : 0;
    e.pathLength = isShort ? static_cast<uint16_t>(length) : 0;
    e.folder = folder;
    e.wide = wide;
    e.isLong = !isShort;
    ++count_;
}

// Replaces the preference for later lookups; Walk reads it afresh in each folder with a clash.
void SetScanSpellingPreference(std::function<bool(const WString& nodePath)> preferred) {
    SpellingPreference() = std::move(preferred);
}

const char16_t* LocalScanSkipText(LocalScanSkip reason) {
    switch (reason) {
        case LocalScanSkip::SymbolicLink:
            return u"symbolic link";
        case LocalScanSkip::ForbiddenName:
            return u"forbidden name";
        case LocalScanSkip::NotUtf8:
            return u"name not UTF-8";
        case LocalScanSkip::NoNodeForm:
            return u"name holds a backslash";
        case LocalScanSkip::CaseClash:
            return u"differs from a sibling only in case";
    }
    // Reached only by a value outside the enumeration, as each named reason returns above.
    return u"unknown";
}

bool LocalScanReport::IsBelowUnreadable(const WString& localPath) const {
    for (const LocalScanUnreadable& u : unreadable) {
        if (IsPathInsideRoot(u.localPath, localPath)) return true;
    }
    return false;
}

// Leaves the node's path and name alone and writes nothing until the query has succeeded. Size,
// times and type follow the same rules as the scan, including size 0 for a folder, so both kinds
// of record can be compared.
bool ReadLocalEntry(const WString& localPath, CloudNode& node) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(localPath.c_str(), GetFileExInfoStandard, &data)) return false;
    const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    node.size =
        folder ? 0
               : static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    node.mtime = Seconds(data.ftLastWriteTime);
    node.ctime = Seconds(data.ftCreationTime);
    node.attribute = data.dwFileAttributes;
    node.type = folder ? 1 : 0;
    return true;
}

void ScanLocalTree(LocalScanList& out, const WString& folder, const WString& root, LocalScanReport* report,
                   CLogFile* log) {
    Scan(&out, nullptr, folder, root, report, log);
}

// Scans into a temporary compact list first, so the number of records is known and out grows at
// most once. Records already in out stay in front.
void ScanLocalTree(std::vector<CloudNode>& out, const WString& folder, const WString& root,
                   LocalScanReport* report, CLogFile* log) {
    LocalScanList list;
    Scan(&list, nullptr, folder, root, report, log);
    out.reserve(out.size() + list.size());
    for (size_t i = 0; i < list.size(); ++i) out.push_back(list.Node(i));
}

// The null list makes Walker::Add store into the map directly, without the compact list in
// between.
void ScanLocalTreeToMap(CloudNodeMap& out, const WString& folder, const WString& root,
                        LocalScanReport* report, CLogFile* log) {
    Scan(nullptr, &out, folder, root, report, log);
}
