// The local scan: the sync folder listed as CloudNode records (path relative to the sync
// root with a leading '\', name, size, times in seconds since 1970, attribute word, folder
// flag), depth first: a folder's entries follow the folder.
//
// Entries the engine must not treat as ordinary items are left out and reported:
//  - cache and system folders of the client (".Veskcache", ...), silently and not entered;
//  - symbolic links, never followed (a link to an ancestor would never end);
//  - names a Windows client cannot hold (forbidden characters, a trailing dot or blank),
//    names whose bytes are not UTF-8 and names holding '\' (no node form);
//  - siblings that differ from another only in case: the ordinal-smallest is kept.
// Folders that cannot be listed are reported too; their contents are unknown, not absent,
// so nothing may be deleted or downloaded below them because of this scan.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/db/text_slots.h"
#include "platform/base/types.h"
#include "protocol/reply/packed_node.h"
#include "protocol/reply/records.h"

class CLogFile;

enum class LocalScanSkip : int32_t {
    SymbolicLink = 1,
    ForbiddenName = 2,
    NotUtf8 = 3,
    NoNodeForm = 4,
    CaseClash = 5,
};

// "symbolic link", "forbidden name", ...
const char16_t* LocalScanSkipText(LocalScanSkip reason);

struct LocalScanIgnored {
    WString localPath;   // full local path
    int32_t folder = 0;  // 1 for a folder (or a link to one)
    LocalScanSkip reason = LocalScanSkip::ForbiddenName;
};

struct LocalScanUnreadable {
    WString localPath;  // the folder that could not be listed
    DWORD error = 0;    // the Windows error code of the listing
};

struct LocalScanReport {
    std::vector<LocalScanIgnored> ignored;
    std::vector<LocalScanUnreadable> unreadable;
    // Whether the local path lies at or below a folder that could not be listed.
    bool IsBelowUnreadable(const WString& localPath) const;
};

// The scan's entries in the order of the walk, kept compactly: every path in a few large
// text blocks, one byte a unit when every unit of the entry's path is below 256 (UTF-16
// otherwise), the numbers in one 20-byte record an entry (no allocation per entry; an entry
// of a short ASCII path takes about 35 bytes, a seventh of what it takes as a CloudNode
// record). Node() gives the full record of one entry.
class LocalScanList {
public:
    LocalScanList() = default;
    LocalScanList(LocalScanList&&) noexcept = default;
    LocalScanList& operator=(LocalScanList&&) noexcept = default;

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    void clear();

    // Relative to the sync root with a leading '\' (as CloudNode::path), one byte a unit or
    // UTF-16 (as PackedText reads either); the view lasts as long as the list.
    PackedText Path(size_t i) const;
    PackedText Name(size_t i) const;  // the last component of Path
    bool IsFolder(size_t i) const { return At(i).folder; }
    int64_t Size(size_t i) const {  // 0 for a folder
        const Entry& e = At(i);
        return e.isLong ? HeadOf(e).size : int64_t{e.size};
    }
    uint32_t Mtime(size_t i) const { return At(i).mtime; }
    uint32_t Ctime(size_t i) const { return At(i).ctime; }
    uint32_t Attribute(size_t i) const {
        const Entry& e = At(i);
        return e.isLong ? HeadOf(e).attribute : uint32_t{e.attribute};
    }
    // path, name, size, times, attribute word and type; the rest as a new CloudNode has it.
    CloudNode Node(size_t i) const;

    // Gives back the room of the entries before i as far as whole blocks hold only them; those
    // entries may no longer be read (the later ones stay as they are).
    void ReleaseBefore(size_t i);

    // Appends the entry folderNode + '\' + name.
    void Append(WStringView folderNode, WStringView name, int64_t size, uint32_t mtime, uint32_t ctime,
                uint32_t attribute, bool folder);

private:
    // An entry's text, at its position: [a Long head when isLong], then the path.
    //
    // The short form, the usual entry, keeps its numbers in the record, and its name is the
    // path's tail after the last backslash (a path always holds one: it starts with '\').
    // An entry where one of them does not fit (a size from 4 GiB on or below 0, an attribute
    // word from 65536 on, a path from 8192 units on, a name holding a backslash) takes the
    // long form: those numbers in a head before the path.
    struct Entry {
        uint32_t size;  // short form
        uint32_t mtime;
        uint32_t ctime;
        uint32_t position;         // of the text: block slot << kSlotShift | offset
        uint16_t attribute;        // short form
        uint16_t pathLength : 13;  // short form, in units
        uint16_t folder : 1;
        uint16_t wide : 1;  // the path is UTF-16 (at an even offset), else one byte a unit
        uint16_t isLong : 1;
    };
    struct Long {
        int64_t size;
        uint32_t pathLength;
        uint32_t nameLength;
        uint32_t attribute;
    };
    static constexpr size_t kShortPathMax = (size_t{1} << 13) - 1;
    // Records per block: 20 KB, filled before the next; small enough that a scan of a few
    // entries takes no more than ordinary heap blocks.
    static constexpr size_t kEntriesPerBlock = 1024;
    // The paths in blocks of 32 KB (a position's offset is 15 bits, its slot 17, so 4 GiB of
    // text in all).
    using Texts = TextSlots<15>;

    const Entry& At(size_t i) const { return entries_[i / kEntriesPerBlock][i % kEntriesPerBlock]; }
    const uint8_t* Text(const Entry& e) const { return text_.At(e.position); }
    Long HeadOf(const Entry& e) const;

    std::vector<std::unique_ptr<Entry[]>> entries_;
    Texts text_;
    size_t count_ = 0;
    size_t released_ = 0;  // record blocks given back, from the first
};

// Of local siblings that differ only in case, the scan keeps the one this answers true for
// (the spelling the engine's database holds: the synced one), else the ordinal-smallest.
// Engine thread; empty: always the ordinal-smallest.
void SetScanSpellingPreference(std::function<bool(const WString& nodePath)> preferred);

// Fills the times, size, attribute word and folder flag of the node from the item at the
// local path; false (node unchanged) when its attributes cannot be read.
bool ReadLocalEntry(const WString& localPath, CloudNode& node);

// Appends every entry below folder (a local path at or below root), depth first. Skipped
// entries and unreadable folders go to the report (when given) and to the log (when given).
// A folder that does not exist gives nothing and is not reported.
void ScanLocalTree(std::vector<CloudNode>& out, const WString& folder, const WString& root,
                   LocalScanReport* report = nullptr, CLogFile* log = nullptr);

// The same walk into the compact list (appended).
void ScanLocalTree(LocalScanList& out, const WString& folder, const WString& root,
                   LocalScanReport* report = nullptr, CLogFile* log = nullptr);

// The same walk, each entry stored under its relative path with A-Z lower-cased (a later
// entry replaces an earlier one with the same key).
void ScanLocalTreeToMap(CloudNodeMap& out, const WString& folder, const WString& root,
                        LocalScanReport* report = nullptr, CLogFile* log = nullptr);
