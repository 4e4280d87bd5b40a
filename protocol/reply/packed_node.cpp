#include "protocol/reply/packed_node.h"

#include <cstring>
#include <new>

namespace {

// Layout: the numbers; the record's byte count (uint32); the ten text lengths in characters,
// seven bits a byte with the high bit set on all but the last byte of each; one byte of
// padding where needed so that the texts start on an even offset; the texts.
constexpr size_t kCountAt = sizeof(PackedNodeNumbers);
constexpr size_t kLengthsAt = kCountAt + sizeof(uint32_t);

const WString* TextOf(const CloudNode& n, size_t i) {
    const WString* texts[PackedNode::kTexts] = {&n.path, &n.fileHash, &n.name,     &n.nid,   &n.pid,
                                                &n.eid,  &n.zid,      &n.shareZid, &n.owner, &n.shareName};
    return texts[i];
}

WString* TextOf(CloudNode& n, size_t i) {
    return const_cast<WString*>(TextOf(static_cast<const CloudNode&>(n), i));
}

size_t VarintBytes(size_t v) {
    size_t bytes = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++bytes;
    }
    return bytes;
}

uint8_t* PutVarint(uint8_t* at, size_t v) {
    while (v >= 0x80) {
        *at++ = static_cast<uint8_t>(v | 0x80);
        v >>= 7;
    }
    *at++ = static_cast<uint8_t>(v);
    return at;
}

const uint8_t* GetVarint(const uint8_t* at, size_t& v) {
    v = 0;
    for (unsigned shift = 0;; shift += 7) {
        const uint8_t b = *at++;
        v |= static_cast<size_t>(b & 0x7f) << shift;
        if ((b & 0x80) == 0) return at;
    }
}

// The lengths of the texts and where the first text starts.
const uint8_t* ReadLengths(const uint8_t* data, size_t (&lengths)[PackedNode::kTexts]) {
    const uint8_t* at = data + kLengthsAt;
    for (size_t& len : lengths) at = GetVarint(at, len);
    const size_t offset = static_cast<size_t>(at - data);
    return data + offset + (offset & 1);
}

const PackedNodeNumbers& DefaultNumbers() {
    static const PackedNodeNumbers numbers;
    return numbers;
}

}  // namespace

PackedNode::PackedNode(const CloudNode& node) {
    size_t bytes = kLengthsAt;
    size_t chars = 0;
    for (size_t i = 0; i < kTexts; ++i) {
        const size_t len = TextOf(node, i)->size();
        bytes += VarintBytes(len);
        chars += len;
    }
    bytes += bytes & 1;
    bytes += chars * sizeof(char16_t);
    data_.reset(new uint8_t[bytes]);

    PackedNodeNumbers* numbers = new (data_.get()) PackedNodeNumbers;
    numbers->size = node.size;
    numbers->nv = node.nv;
    numbers->ctime = node.ctime;
    numbers->mtime = node.mtime;
    numbers->attribute = node.attribute;
    numbers->version = node.version;
    numbers->type = node.type;
    numbers->direction = node.direction;
    numbers->metaRefused = node.metaRefused;
    numbers->status = node.status;
    numbers->isShare = node.isShare;
    numbers->kind = node.kind;
    numbers->trailing = node.trailing;
    const uint32_t count = static_cast<uint32_t>(bytes);
    std::memcpy(data_.get() + kCountAt, &count, sizeof(count));

    uint8_t* at = data_.get() + kLengthsAt;
    for (size_t i = 0; i < kTexts; ++i) at = PutVarint(at, TextOf(node, i)->size());
    if ((at - data_.get()) & 1) *at++ = 0;
    for (size_t i = 0; i < kTexts; ++i) {
        const WString& text = *TextOf(node, i);
        if (text.empty()) continue;
        std::memcpy(at, text.data(), text.size() * sizeof(char16_t));
        at += text.size() * sizeof(char16_t);
    }
}

PackedNode::PackedNode(const PackedNode& other) {
    *this = other;
}

PackedNode& PackedNode::operator=(const PackedNode& other) {
    if (this == &other) return *this;
    if (!other.data_) {
        data_.reset();
        return *this;
    }
    const size_t bytes = other.ByteSize();
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes]);
    std::memcpy(copy.get(), other.data_.get(), bytes);
    data_ = std::move(copy);
    return *this;
}

size_t PackedNode::ByteSize() const {
    if (!data_) return 0;
    uint32_t count = 0;
    std::memcpy(&count, data_.get() + kCountAt, sizeof(count));
    return count;
}

const PackedNodeNumbers& PackedNode::Numbers() const {
    if (!data_) return DefaultNumbers();
    return *std::launder(reinterpret_cast<const PackedNodeNumbers*>(data_.get()));
}

PackedNodeNumbers& PackedNode::MutableNumbers() {
    if (!data_) *this = PackedNode(CloudNode());
    return *std::launder(reinterpret_cast<PackedNodeNumbers*>(data_.get()));
}

void PackedNode::GetAll(WStringView (&texts)[kTexts]) const {
    if (!data_) {
        for (WStringView& t : texts) t = {};
        return;
    }
    size_t lengths[kTexts];
    const char16_t* at = reinterpret_cast<const char16_t*>(ReadLengths(data_.get(), lengths));
    for (size_t i = 0; i < kTexts; ++i) {
        texts[i] = lengths[i] ? WStringView(at, lengths[i]) : WStringView();
        at += lengths[i];
    }
}

void PackedNode::SetText(Text text, WStringView value) {
    if (!data_) *this = PackedNode(CloudNode());
    WStringView texts[kTexts];
    GetAll(texts);
    const size_t which = static_cast<size_t>(text);
    texts[which] = value;
    size_t bytes = kLengthsAt;
    size_t chars = 0;
    for (const WStringView& t : texts) {
        bytes += VarintBytes(t.size());
        chars += t.size();
    }
    bytes += bytes & 1;
    bytes += chars * sizeof(char16_t);
    std::unique_ptr<uint8_t[]> data(new uint8_t[bytes]);
    std::memcpy(data.get(), data_.get(), sizeof(PackedNodeNumbers));
    const uint32_t count = static_cast<uint32_t>(bytes);
    std::memcpy(data.get() + kCountAt, &count, sizeof(count));
    uint8_t* at = data.get() + kLengthsAt;
    for (const WStringView& t : texts) at = PutVarint(at, t.size());
    if ((at - data.get()) & 1) *at++ = 0;
    for (const WStringView& t : texts) {
        if (t.empty()) continue;
        std::memcpy(at, t.data(), t.size() * sizeof(char16_t));
        at += t.size() * sizeof(char16_t);
    }
    data_ = std::move(data);
}

WStringView PackedNode::Get(Text text) const {
    if (!data_) return {};
    size_t lengths[kTexts];
    const uint8_t* at = ReadLengths(data_.get(), lengths);
    const size_t which = static_cast<size_t>(text);
    size_t before = 0;
    for (size_t i = 0; i < which; ++i) before += lengths[i];
    if (lengths[which] == 0) return {};
    return {reinterpret_cast<const char16_t*>(at) + before, lengths[which]};
}

CloudNode PackedNode::Unpack() const {
    CloudNode node;
    if (!data_) return node;
    const PackedNodeNumbers& numbers = Numbers();
    node.size = numbers.size;
    node.nv = numbers.nv;
    node.ctime = numbers.ctime;
    node.mtime = numbers.mtime;
    node.attribute = numbers.attribute;
    node.version = numbers.version;
    node.type = numbers.type;
    node.direction = numbers.direction;
    node.metaRefused = numbers.metaRefused;
    node.status = numbers.status;
    node.isShare = numbers.isShare;
    node.kind = numbers.kind;
    node.trailing = numbers.trailing;
    size_t lengths[kTexts];
    const char16_t* text = reinterpret_cast<const char16_t*>(ReadLengths(data_.get(), lengths));
    for (size_t i = 0; i < kTexts; ++i) {
        if (lengths[i]) TextOf(node, i)->assign(text, lengths[i]);
        text += lengths[i];
    }
    return node;
}
