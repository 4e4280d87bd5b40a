#include "engine/db/row_index.h"

#include <algorithm>
#include <cstring>

namespace {

char16_t FoldAZ(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

}  // namespace

int CompareFoldedAZ(WStringView a, WStringView b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = FoldAZ(a[i]), y = FoldAZ(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

void RowIndex::clear() {
    entries_.clear();
    entries_.shrink_to_fit();
    text_.clear();
    textUsed_ = 0;
    textRoom_ = 0;
}

void RowIndex::Add(WStringView path, WStringView name, WStringView fileHash, int64_t size, uint32_t ctime,
                   uint32_t mtime, uint32_t attribute, uint32_t version, int32_t type) {
    const bool nameInPath = name.size() <= path.size() && path.substr(path.size() - name.size()) == name;
    uint8_t hash[hash_bytes::kBytes];
    bool upper = false;
    const bool hashBytes = hash_bytes::Pack(fileHash, hash, upper);
    const uint8_t hashForm = hashBytes ? (upper ? 2 : 1) : 0;
    const size_t hashLength = hashBytes ? sizeof(hash) / sizeof(char16_t) : fileHash.size();
    const size_t length = path.size() + (nameInPath ? 0 : name.size()) + hashLength;
    if (text_.empty() || textRoom_ - textUsed_ < length) {
        textRoom_ = std::max(kTextPerBlock, length);
        text_.push_back(std::make_unique_for_overwrite<char16_t[]>(textRoom_));
        textUsed_ = 0;
    }
    char16_t* at = text_.back().get() + textUsed_;
    at = std::copy(path.begin(), path.end(), at);
    if (!nameInPath) at = std::copy(name.begin(), name.end(), at);
    if (hashBytes)
        std::memcpy(at, hash, sizeof(hash));
    else
        std::copy(fileHash.begin(), fileHash.end(), at);
    entries_.push_back(Entry{size, static_cast<uint32_t>(text_.size() - 1), static_cast<uint32_t>(textUsed_),
                             static_cast<uint32_t>(path.size()), static_cast<uint32_t>(name.size()),
                             static_cast<uint32_t>(hashLength), ctime, mtime, attribute, version, type,
                             nameInPath, hashForm});
    textUsed_ += length;
}

void RowIndex::Add(const CloudNode& row) {
    Add(row.path, row.name, row.fileHash, row.size, row.ctime, row.mtime, row.attribute, row.version,
        row.type);
}

void RowIndex::Seal() {
    auto pathOf = [this](const Entry& e) { return WStringView(Text(e), e.pathLength); };
    std::stable_sort(entries_.begin(), entries_.end(), [&](const Entry& a, const Entry& b) {
        return CompareFoldedAZ(pathOf(a), pathOf(b)) < 0;
    });
    // Of a run of one folded path the last added stays (it is last in the run).
    size_t kept = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (i + 1 < entries_.size() && CompareFoldedAZ(pathOf(entries_[i]), pathOf(entries_[i + 1])) == 0)
            continue;
        entries_[kept++] = entries_[i];
    }
    entries_.resize(kept);
    entries_.shrink_to_fit();
}

size_t RowIndex::Find(WStringView key) const {
    const auto it =
        std::lower_bound(entries_.begin(), entries_.end(), key, [this](const Entry& e, WStringView k) {
            return CompareFoldedAZ(WStringView(Text(e), e.pathLength), k) < 0;
        });
    if (it == entries_.end() || CompareFoldedAZ(WStringView(Text(*it), it->pathLength), key) != 0)
        return npos;
    return static_cast<size_t>(it - entries_.begin());
}

WStringView RowIndex::Path(size_t i) const {
    const Entry& e = entries_[i];
    return WStringView(Text(e), e.pathLength);
}

WStringView RowIndex::Name(size_t i) const {
    const Entry& e = entries_[i];
    if (e.nameInPath) return WStringView(Text(e) + e.pathLength - e.nameLength, e.nameLength);
    return WStringView(Text(e) + e.pathLength, e.nameLength);
}

FileHashText RowIndex::FileHash(size_t i) const {
    const Entry& e = entries_[i];
    const char16_t* at = Text(e) + e.pathLength + (e.nameInPath ? 0 : e.nameLength);
    if (e.hashForm != 0) return FileHashText(reinterpret_cast<const uint8_t*>(at), e.hashForm == 2);
    return FileHashText(WStringView(at, e.hashLength));
}

CloudNode RowIndex::Node(size_t i) const {
    const Entry& e = entries_[i];
    CloudNode node;
    node.path = WString(Path(i));
    node.name = WString(Name(i));
    node.size = e.size;
    node.ctime = e.ctime;
    node.mtime = e.mtime;
    node.attribute = e.attribute;
    node.version = e.version;
    node.fileHash = WString(FileHash(i).view());
    node.type = e.type;
    return node;
}
