// PackedTree: the cloud tree as packed records in one vector, in node-id order (the order of
// a map keyed by the id text). A node costs its packed record and one pointer; the key is
// the record's own node id, read in place.
//
// Records put one by one are held behind the ordered part until the next read sorts them in
// (the last one put under an id wins); a batch already in id order merges in one pass.
// Pointers and references to records stay valid until the tree is changed. Engine thread
// only (a read may sort the records put since the last one).
#pragma once

#include <cstddef>
#include <vector>

#include "platform/base/types.h"
#include "protocol/reply/packed_node.h"

class PackedTree {
public:
    using const_iterator = std::vector<PackedNode>::const_iterator;
    using iterator = std::vector<PackedNode>::iterator;

    size_t size() const;
    bool empty() const { return size() == 0; }
    void clear();
    size_t count(WStringView nid) const { return Find(nid) ? 1 : 0; }

    // The record under its own node id, replacing one of that id.
    void Put(PackedNode node);
    void Put(const CloudNode& node) { Put(PackedNode(node)); }
    // Records in strictly rising id order, each replacing one of its id.
    void Merge(std::vector<PackedNode> sorted);
    const PackedNode* Find(WStringView nid) const;
    PackedNode* Find(WStringView nid);
    bool Erase(WStringView nid);

    // The records in id order. A record may be changed in place as long as its id stays.
    const_iterator begin() const;
    const_iterator end() const;
    iterator begin();
    iterator end();

    // The records taken out in id order (the tree is left empty), and put back; Adopt wants
    // them in strictly rising id order.
    std::vector<PackedNode> Release();
    void Adopt(std::vector<PackedNode> sorted);

    // Bytes held by the records and the vector.
    size_t ByteSize() const;

private:
    void Settle() const;

    // [0, sorted_) in id order, then the records put since, in the order put.
    mutable std::vector<PackedNode> nodes_;
    mutable size_t sorted_ = 0;
};
