// PackedNode: a CloudNode held in one allocation. A mask says which numbers differ from a
// default node and only those are kept, as varints; the ten texts follow, their lengths in a
// few bytes in front, each one byte a character when all of its characters are below 256 and
// UTF-16 otherwise (read through PackedText, which both forms fit), and a name that is the path's last
// component is not kept twice, and a content hash of 40 hexadecimal digits in one case is kept as its 20
// bytes. A typical item (a name of a dozen characters, its path, a 40-digit hash and short ids) takes well
// under half of a whole node with its strings, in one allocation instead of four, and every text can be read
// in place: what holds many nodes for a long time (the cloud tree, the queued downloads) keeps them packed
// and unpacks one when it needs the whole record. The texts that every node of one account
// repeats (eid, zid, share zid, owner, share name) are kept once for the process, each record
// holding a number of that copy and the copy living while a record refers to it.
//
// Copies share the allocation: a count of the records sharing it sits in front of the bytes,
// and a record is never changed in place, so a change (SetText, SetNumbers) gives the changed
// record an allocation of its own and every copy keeps what it had. The count is atomic:
// copies of one record may be made, changed and dropped on different threads (one record
// object itself is not for two threads at once).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// A text of a record read in place, one byte a character or UTF-16: what a WStringView gives
// the callers that walk many records (size, character at i, order, equality), without a heap
// allocation. Valid while the record is neither changed nor destroyed; from a WStringView,
// while that text lives.
class PackedText {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    PackedText() = default;
    PackedText(WStringView wide) : data_(wide.data()), size_(wide.size()), wide_(true) {}
    PackedText(const WString& wide) : PackedText(WStringView(wide)) {}
    PackedText(const char16_t* wide) : PackedText(WStringView(wide)) {}
    // Bytes that each stand for the character of that value.
    static PackedText Narrow(const uint8_t* bytes, size_t size) {
        PackedText t;
        t.data_ = bytes;
        t.size_ = size;
        return t;
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool IsNarrow() const { return !wide_; }
    // Where the characters are (bytes or UTF-16, as IsNarrow says).
    const void* data() const { return data_; }
    char16_t operator[](size_t i) const {
        return wide_ ? static_cast<const char16_t*>(data_)[i] : static_cast<const uint8_t*>(data_)[i];
    }
    PackedText substr(size_t pos, size_t count = npos) const;
    // The last position of c, npos when there is none.
    size_t rfind(char16_t c) const;
    void AppendTo(WString& out) const;
    WString ToWString() const;
    // The text as UTF-16: in place when it is kept so, otherwise widened into scratch (and
    // valid until scratch changes). A scratch buffer reused across calls allocates only to grow.
    WStringView Widen(WString& scratch) const;
    // Character order, as WStringView compares: -1, 0 or 1.
    int compare(PackedText other) const {
        if (wide_ || other.wide_) return CompareMixed(other);
        const size_t n = size_ < other.size_ ? size_ : other.size_;
        if (n != 0)
            if (const int c = std::memcmp(data_, other.data_, n); c != 0) return c < 0 ? -1 : 1;
        return size_ == other.size_ ? 0 : (size_ < other.size_ ? -1 : 1);
    }

    friend bool operator==(PackedText a, PackedText b) {
        if (a.size_ != b.size_) return false;
        if (a.size_ == 0) return true;
        if (a.wide_ != b.wide_) return a.CompareMixed(b) == 0;
        return std::memcmp(a.data_, b.data_, a.wide_ ? a.size_ * sizeof(char16_t) : a.size_) == 0;
    }
    friend bool operator<(PackedText a, PackedText b) { return a.compare(b) < 0; }

private:
    // compare when either is UTF-16.
    int CompareMixed(PackedText other) const;

    const void* data_ = nullptr;
    size_t size_ = 0;
    bool wide_ = false;
};

// Order with A-Z folded to a-z, as the database keys compare.
int CompareTextFoldedAZ(PackedText a, PackedText b);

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
    PackedText Get(Text text) const;
    FileHashText FileHash() const;
    PackedNodeNumbers Numbers() const;
    // The record with other numbers (a new allocation; views into the old one end). An empty
    // record becomes a node of default texts.
    void SetNumbers(const PackedNodeNumbers& numbers);
    // The record with one text replaced (a new allocation; views into the old one end).
    void SetText(Text text, PackedText value);
    // All ten texts at once, in storage order (one pass over the lengths); the hash's slot is
    // left empty (FileHash reads it).
    void GetAll(PackedText (&texts)[kTexts]) const;
    // Bytes of the one allocation, its count with it (0 when empty; the account's texts kept
    // once for the process are not counted).
    size_t ByteSize() const;
    // How many copies of account texts the process keeps (one for each set of eid, zid,
    // share zid, owner and share name that a record alive holds).
    static size_t AccountTextCopies();

    // Shorthands of what lookups read most.
    PackedText Path() const { return Get(Text::Path); }
    PackedText Nid() const { return Get(Text::Nid); }
    PackedText Pid() const { return Get(Text::Pid); }
    PackedText Name() const { return Get(Text::Name); }
    // Read without decoding the other numbers.
    int64_t Size() const;
    int32_t Type() const;

private:
    // The record's bytes, the count of the records sharing them in front.
    uint8_t* data_ = nullptr;
};
