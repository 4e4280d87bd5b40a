// RowIndex: the rows of the database held compactly for a pass that reads all of them (the
// cloud compare, the offline compare of a large folder): the texts of every row in a few
// large blocks, the numbers in one fixed-size record per row, sorted by path with A-Z folded
// for lookups, a content hash of 40 hexadecimal digits in one case as its 20 bytes. A row takes
// about a fifth of the memory it takes as a CloudNode in a map.
//
// Rows whose paths fold to one key keep the one added last (as a map filled in the same
// order would). Engine thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/types.h"
#include "protocol/reply/packed_node.h"
#include "protocol/reply/records.h"

// <0, 0, >0 as a compares to b with A-Z folded on both sides (code unit order otherwise):
// the order of maps keyed by A-Z lower-cased paths.
int CompareFoldedAZ(WStringView a, WStringView b);

class RowIndex {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    RowIndex() = default;
    RowIndex(RowIndex&&) noexcept = default;
    RowIndex& operator=(RowIndex&&) noexcept = default;

    void clear();
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // Appends a row; Seal sorts them before the first lookup.
    void Add(WStringView path, WStringView name, WStringView fileHash, int64_t size, uint32_t ctime,
             uint32_t mtime, uint32_t attribute, uint32_t version, int32_t type);
    void Add(const CloudNode& row);
    // Sorts by folded path and drops the earlier rows of a folded path added more than once.
    void Seal();

    // The row whose path folds as key does (key may or may not be folded already); npos when
    // there is none.
    size_t Find(WStringView key) const;

    WStringView Path(size_t i) const;
    WStringView Name(size_t i) const;
    // By value: the digits of a hash kept as bytes are made in the result.
    FileHashText FileHash(size_t i) const;
    int64_t Size(size_t i) const { return entries_[i].size; }
    uint32_t Ctime(size_t i) const { return entries_[i].ctime; }
    uint32_t Mtime(size_t i) const { return entries_[i].mtime; }
    uint32_t Attribute(size_t i) const { return entries_[i].attribute; }
    uint32_t Version(size_t i) const { return entries_[i].version; }
    int32_t Type(size_t i) const { return entries_[i].type; }
    // The row as the database reads it into a node (the other fields at their defaults).
    CloudNode Node(size_t i) const;

private:
    struct Entry {
        int64_t size;
        uint32_t block;  // text block: path, then name (unless it ends the path), then hash
                         // (its 20 bytes in 10 units when hashForm says so)
        uint32_t offset;
        uint32_t pathLength;
        uint32_t nameLength;
        uint32_t hashLength;  // in units
        uint32_t ctime;
        uint32_t mtime;
        uint32_t attribute;
        uint32_t version;
        int32_t type;
        bool nameInPath;   // the name is the path's tail, not stored apart
        uint8_t hashForm;  // 0: the hash as its text; 1, 2: as bytes, lower or upper case
    };
    // Text units per block (64 KB); a longer row gets a block of its own.
    static constexpr size_t kTextPerBlock = 32768;

    const char16_t* Text(const Entry& e) const { return text_[e.block].get() + e.offset; }

    std::vector<Entry> entries_;
    std::vector<std::unique_ptr<char16_t[]>> text_;
    size_t textUsed_ = 0;
    size_t textRoom_ = 0;
};
