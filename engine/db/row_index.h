// RowIndex: the rows of the database held compactly for a pass that reads all of them (the
// cloud compare, the offline compare of a large folder): the texts of every row in a few
// large blocks, one byte a unit when every unit of the row's path and name is below 256 (two
// otherwise), the numbers in one 24-byte record per row, sorted by path with A-Z folded for
// lookups, a content hash of 40 hexadecimal digits in one case as its 20 bytes.
//
// Rows whose paths fold to one key keep the one added last (as a map filled in the same
// order would). Engine thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/db/text_slots.h"
#include "platform/base/types.h"
#include "protocol/reply/packed_node.h"
#include "protocol/reply/records.h"

// A text of a row as it is kept: one byte a unit or UTF-16 (the packed node's view of either
// width). Valid while its index is unchanged.
using RowText = PackedText;

// <0, 0, >0 as a compares to b with A-Z folded on both sides (code unit order otherwise):
// the order of maps keyed by A-Z lower-cased paths.
// The same order over texts of either width is CompareTextFoldedAZ.
int CompareFoldedAZ(WStringView a, WStringView b);

// One row as the database hands it over: the texts are valid during the call that gives it.
struct RowFields {
    WStringView path, name, fileHash;
    int64_t size = 0;
    uint32_t ctime = 0, mtime = 0, attribute = 0, version = 0;
    int32_t type = 0;
};

class RowIndex {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    RowIndex() = default;
    RowIndex(RowIndex&&) noexcept = default;
    RowIndex& operator=(RowIndex&&) noexcept = default;

    void clear();
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // Room for that many rows, so that adding them grows nothing.
    void reserve(size_t rows) { entries_.reserve(rows); }

    // Appends a row; Seal sorts them before the first lookup.
    void Add(WStringView path, WStringView name, WStringView fileHash, int64_t size, uint32_t ctime,
             uint32_t mtime, uint32_t attribute, uint32_t version, int32_t type);
    void Add(const CloudNode& row);
    void Add(const RowFields& row) {
        Add(row.path, row.name, row.fileHash, row.size, row.ctime, row.mtime, row.attribute, row.version,
            row.type);
    }
    // Sorts by folded path (in place) and drops the earlier rows of a folded path added more
    // than once.
    void Seal();

    // The row whose path folds as key does (key may or may not be folded already); npos when
    // there is none.
    size_t Find(WStringView key) const;

    RowText Path(size_t i) const;
    RowText Name(size_t i) const;
    // By value: the digits of a hash kept as bytes are made in the result.
    FileHashText FileHash(size_t i) const;
    int64_t Size(size_t i) const;
    uint32_t Ctime(size_t i) const { return entries_[i].ctime; }
    uint32_t Mtime(size_t i) const { return entries_[i].mtime; }
    uint32_t Attribute(size_t i) const;
    uint32_t Version(size_t i) const;
    int32_t Type(size_t i) const;
    // The row as the database reads it into a node (the other fields at their defaults).
    CloudNode Node(size_t i) const;

private:
    // A row's text, at its position: [a Long head when kLong], the path, [the name when
    // kLong], then the hash (its 20 bytes when the hash form says so, else its text: a row
    // with a hash kept as text is always wide). Wide rows start at an even offset.
    //
    // The short form, the usual row, keeps its numbers in the record, and its name is the
    // path's tail after the last backslash. A row where one of them does not fit (a size
    // from 4 GiB on, an attribute or version from 65536 on, a path from 64 Ki units, a hash
    // text from 256 units, a type beyond 0-7, a name that is not that tail) takes the long
    // form: those numbers in a head before the texts and the name stored apart.
    struct Entry {
        uint32_t size;      // short form
        uint32_t position;  // of the text: block slot << 16 | offset
        uint32_t ctime;
        uint32_t mtime;
        uint16_t attribute;   // short form
        uint16_t version;     // short form
        uint16_t pathLength;  // short form, in units
        uint8_t hashLength;   // short form, in units of a hash kept as text
        uint8_t flags;
    };
    struct Long {
        int64_t size;
        uint32_t pathLength;
        uint32_t nameLength;
        uint32_t hashLength;
        int32_t type;
        uint32_t attribute;
        uint32_t version;
    };
    static constexpr uint8_t kWide = 1, kLong = 2, kHashShift = 2, kHashMask = 3 << kHashShift,
                             kTypeShift = 4, kTypeMask = 7 << kTypeShift;
    // The rows' texts in blocks of 64 KB (a position's offset is 16 bits).
    using Texts = TextSlots<16>;

    const uint8_t* Text(const Entry& e) const { return text_.At(e.position); }
    Long Head(const Entry& e) const;
    // The path and where the bytes after it start.
    RowText PathOf(const Entry& e) const;
    const uint8_t* AfterPath(const Entry& e, size_t& nameLength) const;

    std::vector<Entry> entries_;
    Texts text_;
};
