// PackedNode: a CloudNode held in one allocation. A mask says which numbers differ from a
// default node and only those are kept, as varints; the ten texts follow as UTF-16 runs, their
// lengths in a few bytes in front, and a name that is the path's last component is not kept
// twice, and a content hash of 40 hexadecimal digits in one case is kept as its 20 bytes. A
// typical item (a name of a dozen characters, its path, a 40-digit hash and short
// ids) takes well under half of a whole node with its strings, in one allocation instead of
// four, and every text can be read in place: what holds many nodes for a long time (the cloud
// tree, the queued downloads) keeps them packed and unpacks one when it needs the whole record.
//
// Copies share the allocation: a count of the records sharing it sits in front of the bytes,
// and a record is never changed in place, so a change (SetText, SetNumbers) gives the changed
// record an allocation of its own and every copy keeps what it had. The count is atomic:
// copies of one record may be made, changed and dropped on different threads (one record
// object itself is not for two threads at once).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/types.h"
#include "protocol/reply/records.h"

// Content hashes of exactly 40 hexadecimal digits, all letters of one case, as their 20 bytes.
namespace hash_bytes {
constexpr size_t kBytes = 20;
constexpr size_t kDigits = 2 * kBytes;
// The bytes and the case of such a hash (a hash without letters reads as lower case); false
// for any other text, which then has to be kept as it is.
bool Pack(WStringView text, uint8_t (&bytes)[kBytes], bool& upper);
// The 40 digits of the bytes in that case.
void Unpack(const uint8_t* bytes, bool upper, char16_t (&digits)[kDigits]);
}  // namespace hash_bytes

// A content hash read out of a record without a heap allocation: the digits in a buffer of
// its own when the record keeps the bytes, a view into the record otherwise (valid while the
// record is neither changed nor destroyed). Copies are independent.
class FileHashText {
public:
    FileHashText() = default;
    explicit FileHashText(WStringView text) : text_(text) {}
    FileHashText(const uint8_t* bytes, bool upper) : own_(true) { hash_bytes::Unpack(bytes, upper, digits_); }
    // Valid while this object lives (and, for a view, while its record is unchanged).
    WStringView view() const { return own_ ? WStringView(digits_, hash_bytes::kDigits) : text_; }

private:
    WStringView text_;
    bool own_ = false;
    char16_t digits_[hash_bytes::kDigits];
};

// The numbers of a node.
struct PackedNodeNumbers {
    int64_t size = 0;
    int64_t nv = 0;
    uint32_t ctime = 0;
    uint32_t mtime = 0;
    uint32_t attribute = 0;
    uint32_t version = 0;
    int32_t type = 0;
    int32_t direction = 0;
    int32_t metaRefused = 0;
    int32_t status = 0;
    uint32_t isShare = 0;
    int32_t kind = 2;
    uint32_t trailing = 0;
};

class PackedNode {
public:
    // The texts, in the order they are stored.
    enum class Text : uint8_t { Path, FileHash, Name, Nid, Pid, Eid, Zid, ShareZid, Owner, ShareName };
    static constexpr size_t kTexts = 10;

    // An empty record unpacks to a default node.
    PackedNode() = default;
    explicit PackedNode(const CloudNode& node);
    // Shares other's allocation (a copy of its own once that one is shared by the most
    // records a count can tell).
    PackedNode(const PackedNode& other);
    PackedNode& operator=(const PackedNode& other);
    PackedNode(PackedNode&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
    PackedNode& operator=(PackedNode&& other) noexcept;
    ~PackedNode();

    bool empty() const { return !data_; }
    // Whether both hold one allocation (false when either is empty).
    bool SharesWith(const PackedNode& other) const { return data_ && data_ == other.data_; }
    // How many records share this one's allocation (0 when empty).
    size_t ShareCount() const;
    CloudNode Unpack() const;
    // A text in place; valid while the record is neither changed nor destroyed. Not for the
    // hash, which may be kept as bytes: FileHash reads it.
    WStringView Get(Text text) const;
    FileHashText FileHash() const;
    PackedNodeNumbers Numbers() const;
    // The record with other numbers (a new allocation; views into the old one end). An empty
    // record becomes a node of default texts.
    void SetNumbers(const PackedNodeNumbers& numbers);
    // The record with one text replaced (a new allocation; views into the old one end).
    void SetText(Text text, WStringView value);
    // All ten texts at once, in storage order (one pass over the lengths); the hash's slot is
    // left empty (FileHash reads it).
    void GetAll(WStringView (&texts)[kTexts]) const;
    // Bytes of the one allocation, its count with it (0 when empty).
    size_t ByteSize() const;

    // Shorthands of what lookups read most.
    WStringView Path() const { return Get(Text::Path); }
    WStringView Nid() const { return Get(Text::Nid); }
    WStringView Pid() const { return Get(Text::Pid); }
    WStringView Name() const { return Get(Text::Name); }
    // Read without decoding the other numbers.
    int64_t Size() const;
    int32_t Type() const;

private:
    // The record's bytes, the count of the records sharing them in front.
    uint8_t* data_ = nullptr;
};
