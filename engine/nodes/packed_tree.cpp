/*
 * Keeps node records in one vector whose front is ordered by id and whose back holds newly put
 * records until order is needed. Lookups, iteration, size and Release first call Settle, which
 * folds the back into the front, so a binary search or a plain walk then works over the whole
 * vector. sorted_ marks the border between the two parts, and any change to the vector has to
 * leave it correct.
 */
#include "engine/nodes/packed_tree.h"

#include <algorithm>
#include <iterator>

namespace {

bool IdLess(const PackedNode& a, const PackedNode& b) {
    return a.Nid() < b.Nid();
}

}  // namespace

void PackedTree::Settle() const {
    if (sorted_ == nodes_.size()) return;
    const auto tail = nodes_.begin() + static_cast<std::ptrdiff_t>(sorted_);
    // Stability matters: records of one id keep the order they were put in, so the newest ends its
    // run.
    std::stable_sort(tail, nodes_.end(), IdLess);
    // Of records of one id the one put last stays: it ends its run.
    auto kept = tail;
    // Putting b1, a1, b2 sorts to a1, b1, b2; b1 is skipped because b2 follows it, leaving a1, b2.
    for (auto it = tail; it != nodes_.end(); ++it) {
        if (std::next(it) != nodes_.end() && std::next(it)->Nid() == it->Nid()) continue;
        if (kept != it) *kept = std::move(*it);
        ++kept;
    }
    nodes_.erase(kept, nodes_.end());
    // A record put under an id of the ordered part replaced it already (see Put).
    std::inplace_merge(nodes_.begin(), nodes_.begin() + static_cast<std::ptrdiff_t>(sorted_), nodes_.end(),
                       IdLess);
    sorted_ = nodes_.size();
}

size_t PackedTree::size() const {
    Settle();
    return nodes_.size();
}

void PackedTree::clear() {
    nodes_.clear();
    nodes_.shrink_to_fit();
    sorted_ = 0;
}

// Searches only the ordered part. An id waiting in the back is not noticed here; the new record is
// appended and Settle drops the older one.
void PackedTree::Put(PackedNode node) {
    const auto end = nodes_.begin() + static_cast<std::ptrdiff_t>(sorted_);
    const auto it = std::lower_bound(nodes_.begin(), end, node, IdLess);
    if (it != end && it->Nid() == node.Nid()) {
        *it = std::move(node);
        return;
    }
    nodes_.push_back(std::move(node));
}

void PackedTree::Merge(std::vector<PackedNode> sorted) {
    if (sorted.empty()) return;
    Settle();
    if (nodes_.empty()) {
        Adopt(std::move(sorted));
        return;
    }
    std::vector<PackedNode> out;
    out.reserve(nodes_.size() + sorted.size());
    size_t i = 0;
    for (PackedNode& n : sorted) {
        while (i < nodes_.size() && nodes_[i].Nid() < n.Nid()) out.push_back(std::move(nodes_[i++]));
        // Steps over the held record of the same id so the incoming one replaces it: a, c, e
        // merged with c, d gives a, new c, d, e.
        if (i < nodes_.size() && nodes_[i].Nid() == n.Nid()) ++i;
        out.push_back(std::move(n));
    }
    while (i < nodes_.size()) out.push_back(std::move(nodes_[i++]));
    out.shrink_to_fit();
    nodes_ = std::move(out);
    sorted_ = nodes_.size();
}

const PackedNode* PackedTree::Find(WStringView nid) const {
    Settle();
    const auto it = std::lower_bound(nodes_.begin(), nodes_.end(), nid,
                                     [](const PackedNode& n, WStringView id) { return n.Nid() < id; });
    if (it == nodes_.end() || it->Nid() != nid) return nullptr;
    return &*it;
}

PackedNode* PackedTree::Find(WStringView nid) {
    return const_cast<PackedNode*>(static_cast<const PackedTree&>(*this).Find(nid));
}

bool PackedTree::Erase(WStringView nid) {
    // Find settles first, so the rest is still fully ordered after the removal and sorted_ can
    // cover it.
    const PackedNode* at = Find(nid);
    if (!at) return false;
    nodes_.erase(nodes_.begin() + (at - nodes_.data()));
    sorted_ = nodes_.size();
    return true;
}

PackedTree::const_iterator PackedTree::begin() const {
    Settle();
    return nodes_.cbegin();
}
PackedTree::const_iterator PackedTree::end() const {
    Settle();
    return nodes_.cend();
}
PackedTree::iterator PackedTree::begin() {
    Settle();
    return nodes_.begin();
}
PackedTree::iterator PackedTree::end() {
    Settle();
    return nodes_.end();
}

std::vector<PackedNode> PackedTree::Release() {
    Settle();
    std::vector<PackedNode> out = std::move(nodes_);
    nodes_.clear();
    sorted_ = 0;
    return out;
}

void PackedTree::Adopt(std::vector<PackedNode> sorted) {
    nodes_ = std::move(sorted);
    nodes_.shrink_to_fit();
    sorted_ = nodes_.size();
}

// Does not settle, so records waiting in the back count too, even those a later read would drop.
size_t PackedTree::ByteSize() const {
    size_t bytes = nodes_.capacity() * sizeof(PackedNode);
    for (const PackedNode& n : nodes_) bytes += n.ByteSize();
    return bytes;
}
