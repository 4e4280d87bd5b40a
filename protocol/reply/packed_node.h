// PackedNode: a CloudNode held in one allocation. A mask says which numbers differ from a
// default node and only those are kept, as varints; the ten texts follow as UTF-16 runs, their
// lengths in a few bytes in front, and a name that is the path's last component is not kept
// twice. A typical item (a name of a dozen characters, its path, a 40-digit hash and short
// ids) takes well under half of a whole node with its strings, in one allocation instead of
// four, and every text can be read in place: what holds many nodes for a long time (the cloud
// tree, the queued downloads) keeps them packed and unpacks one when it needs the whole record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/base/types.h"
#include "protocol/reply/records.h"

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
    PackedNode(const PackedNode& other);
    PackedNode& operator=(const PackedNode& other);
    PackedNode(PackedNode&&) noexcept = default;
    PackedNode& operator=(PackedNode&&) noexcept = default;

    bool empty() const { return !data_; }
    CloudNode Unpack() const;
    // A text in place; valid while the record is neither changed nor destroyed.
    WStringView Get(Text text) const;
    PackedNodeNumbers Numbers() const;
    // The record with other numbers (a new allocation; views into the old one end). An empty
    // record becomes a node of default texts.
    void SetNumbers(const PackedNodeNumbers& numbers);
    // The record with one text replaced (a new allocation; views into the old one end).
    void SetText(Text text, WStringView value);
    // All ten texts at once, in storage order (one pass over the lengths).
    void GetAll(WStringView (&texts)[kTexts]) const;
    // Bytes of the one allocation (0 when empty).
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
    std::unique_ptr<uint8_t[]> data_;
};
