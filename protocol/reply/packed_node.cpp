#include "protocol/reply/packed_node.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// Layout: a 16-bit word, low byte first: bits 0..12 mark the numbers that differ from a
// default node, bit 13 says the name is the path's last component and is not stored again,
// bit 14 that the hash is kept as its 20 bytes (its length is then not stored), bit 15 that
// its letters are upper case;
// the marked numbers as varints (seven bits a byte, the high bit set on all but the last) in
// field order, size and type first so that sorts read them after a byte or two, signed fields
// zigzag-coded, kind as its distance from 2; the text lengths in characters as varints, each
// shifted left by one with bit 0 set when the text is kept one byte a character (the name's
// left out when it is the path's tail); the hash's 20 bytes when kept so; one byte of padding
// where needed so that UTF-16 texts start on an even offset; the UTF-16 texts in storage order,
// then the one-byte texts in storage order. A hash kept as text is UTF-16. The record's size
// follows from the lengths, so it is not stored.
//
// The account's texts (eid, zid, share zid, owner and share name, the last five) are the same
// in every node of one account: when not all empty and none longer than kMostSharedChars, the
// record keeps, in the place of the eid's length, the number of one process-wide copy of the
// five ((number << 1) | 1, their own lengths left out); a length kept there is shifted left by
// one more. The modification time is kept as its distance from the creation time (zigzag),
// which leaves it out when the two are equal.
enum Field : unsigned {
    kSize,
    kType,
    kNv,
    kCtime,
    kMtime,
    kAttribute,
    kVersion,
    kDirection,
    kMetaRefused,
    kStatus,
    kIsShare,
    kKind,
    kTrailing,
    kFieldCount
};
constexpr uint16_t kFieldMask = (1u << kFieldCount) - 1;
constexpr uint16_t kNameIsTail = 1u << kFieldCount;
constexpr uint16_t kHashBytes = 1u << (kFieldCount + 1);
constexpr uint16_t kHashUpper = 1u << (kFieldCount + 2);
constexpr size_t kMaskBytes = 2;
constexpr size_t kName = static_cast<size_t>(PackedNode::Text::Name);
constexpr size_t kPath = static_cast<size_t>(PackedNode::Text::Path);
constexpr size_t kHash = static_cast<size_t>(PackedNode::Text::FileHash);
constexpr size_t kFirstShared = static_cast<size_t>(PackedNode::Text::Eid);
constexpr size_t kSharedTexts = PackedNode::kTexts - kFirstShared;
constexpr size_t kMostSharedChars = 255;

using Texts = PackedText[PackedNode::kTexts];

uint64_t Zigzag(int64_t v) {
    return (static_cast<uint64_t>(v) << 1) ^ (v < 0 ? ~uint64_t{0} : 0);
}

int64_t Unzigzag(uint64_t v) {
    return static_cast<int64_t>((v >> 1) ^ (~(v & 1) + 1));
}

size_t VarintBytes(uint64_t v) {
    size_t bytes = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++bytes;
    }
    return bytes;
}

uint8_t* PutVarint(uint8_t* at, uint64_t v) {
    while (v >= 0x80) {
        *at++ = static_cast<uint8_t>(v | 0x80);
        v >>= 7;
    }
    *at++ = static_cast<uint8_t>(v);
    return at;
}

const uint8_t* GetVarint(const uint8_t* at, uint64_t& v) {
    v = 0;
    for (unsigned shift = 0;; shift += 7) {
        const uint8_t b = *at++;
        v |= static_cast<uint64_t>(b & 0x7f) << shift;
        if ((b & 0x80) == 0) return at;
    }
}

const uint8_t* SkipVarint(const uint8_t* at) {
    while (*at++ & 0x80) {
    }
    return at;
}

uint16_t MaskOf(const uint8_t* data) {
    return static_cast<uint16_t>(data[0] | (data[1] << 8));
}

// The numbers as the record codes them, 0 for a default.
void Encode(const PackedNodeNumbers& n, uint64_t (&v)[kFieldCount]) {
    v[kSize] = Zigzag(n.size);
    v[kType] = Zigzag(n.type);
    v[kNv] = Zigzag(n.nv);
    v[kCtime] = n.ctime;
    v[kMtime] = Zigzag(static_cast<int64_t>(n.mtime) - static_cast<int64_t>(n.ctime));
    v[kAttribute] = n.attribute;
    v[kVersion] = n.version;
    v[kDirection] = Zigzag(n.direction);
    v[kMetaRefused] = Zigzag(n.metaRefused);
    v[kStatus] = Zigzag(n.status);
    v[kIsShare] = n.isShare;
    v[kKind] = Zigzag(static_cast<int64_t>(n.kind) - 2);
    v[kTrailing] = n.trailing;
}

PackedNodeNumbers Decode(const uint64_t (&v)[kFieldCount]) {
    PackedNodeNumbers n;
    n.size = Unzigzag(v[kSize]);
    n.type = static_cast<int32_t>(Unzigzag(v[kType]));
    n.nv = Unzigzag(v[kNv]);
    n.ctime = static_cast<uint32_t>(v[kCtime]);
    n.mtime = static_cast<uint32_t>(static_cast<int64_t>(n.ctime) + Unzigzag(v[kMtime]));
    n.attribute = static_cast<uint32_t>(v[kAttribute]);
    n.version = static_cast<uint32_t>(v[kVersion]);
    n.direction = static_cast<int32_t>(Unzigzag(v[kDirection]));
    n.metaRefused = static_cast<int32_t>(Unzigzag(v[kMetaRefused]));
    n.status = static_cast<int32_t>(Unzigzag(v[kStatus]));
    n.isShare = static_cast<uint32_t>(v[kIsShare]);
    n.kind = static_cast<int32_t>(Unzigzag(v[kKind]) + 2);
    n.trailing = static_cast<uint32_t>(v[kTrailing]);
    return n;
}

// What follows the last '\' (the whole text when there is none).
PackedText TailOf(PackedText path) {
    const size_t slash = path.rfind(u'\\');
    return slash == PackedText::npos ? path : path.substr(slash + 1);
}

// Whether every character is below 256.
bool FitsBytes(PackedText text) {
    if (text.IsNarrow()) return true;
    const char16_t* units = static_cast<const char16_t*>(text.data());
    for (size_t i = 0; i < text.size(); ++i)
        if (units[i] > 0xff) return false;
    return true;
}

char16_t FoldAZ(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

int HexDigit(char16_t c, char16_t a) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= a && c <= a + 5) return c - a + 10;
    return -1;
}

}  // namespace

namespace hash_bytes {

bool Pack(WStringView text, uint8_t (&bytes)[kBytes], bool& upper) {
    if (text.size() != kDigits) return false;
    for (const bool up : {false, true}) {
        const char16_t a = up ? u'A' : u'a';
        size_t i = 0;
        for (; i < kBytes; ++i) {
            const int high = HexDigit(text[2 * i], a);
            const int low = HexDigit(text[2 * i + 1], a);
            if (high < 0 || low < 0) break;
            bytes[i] = static_cast<uint8_t>(high << 4 | low);
        }
        if (i == kBytes) {
            upper = up;
            return true;
        }
    }
    return false;
}

void Unpack(const uint8_t* bytes, bool upper, char16_t (&digits)[kDigits]) {
    const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (size_t i = 0; i < kBytes; ++i) {
        digits[2 * i] = static_cast<char16_t>(hex[bytes[i] >> 4]);
        digits[2 * i + 1] = static_cast<char16_t>(hex[bytes[i] & 15]);
    }
}

}  // namespace hash_bytes

PackedText PackedText::substr(size_t pos, size_t count) const {
    assert(pos <= size_);
    PackedText t = *this;
    t.size_ = std::min(count, size_ - pos);
    t.data_ = wide_ ? static_cast<const void*>(static_cast<const char16_t*>(data_) + pos)
                    : static_cast<const void*>(static_cast<const uint8_t*>(data_) + pos);
    return t;
}

size_t PackedText::rfind(char16_t c) const {
    if (wide_) return WStringView(static_cast<const char16_t*>(data_), size_).rfind(c);
    if (c > 0xff) return npos;
    const uint8_t* bytes = static_cast<const uint8_t*>(data_);
    for (size_t i = size_; i > 0; --i)
        if (bytes[i - 1] == c) return i - 1;
    return npos;
}

void PackedText::AppendTo(WString& out) const {
    if (wide_) {
        out.append(static_cast<const char16_t*>(data_), size_);
        return;
    }
    const size_t at = out.size();
    out.resize(at + size_);
    const uint8_t* bytes = static_cast<const uint8_t*>(data_);
    for (size_t i = 0; i < size_; ++i) out[at + i] = bytes[i];
}

WString PackedText::ToWString() const {
    WString out;
    AppendTo(out);
    return out;
}

WStringView PackedText::Widen(WString& scratch) const {
    if (wide_) return WStringView(static_cast<const char16_t*>(data_), size_);
    scratch.clear();
    AppendTo(scratch);
    return scratch;
}

int PackedText::CompareMixed(PackedText other) const {
    if (wide_ && other.wide_) {
        const int c = WStringView(static_cast<const char16_t*>(data_), size_)
                          .compare(WStringView(static_cast<const char16_t*>(other.data_), other.size_));
        return (c > 0) - (c < 0);
    }
    const size_t n = std::min(size_, other.size_);
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = (*this)[i], y = other[i];
        if (x != y) return x < y ? -1 : 1;
    }
    if (size_ == other.size_) return 0;
    return size_ < other.size_ ? -1 : 1;
}

namespace {

template <class A, class B>
int CompareFolded(const A* a, size_t an, const B* b, size_t bn) {
    const size_t n = std::min(an, bn);
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = FoldAZ(a[i]), y = FoldAZ(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (an == bn) return 0;
    return an < bn ? -1 : 1;
}

}  // namespace

int CompareTextFoldedAZ(PackedText a, PackedText b) {
    const auto* a1 = static_cast<const uint8_t*>(a.data());
    const auto* a2 = static_cast<const char16_t*>(a.data());
    const auto* b1 = static_cast<const uint8_t*>(b.data());
    const auto* b2 = static_cast<const char16_t*>(b.data());
    if (a.IsNarrow())
        return b.IsNarrow() ? CompareFolded(a1, a.size(), b1, b.size())
                            : CompareFolded(a1, a.size(), b2, b.size());
    return b.IsNarrow() ? CompareFolded(a2, a.size(), b1, b.size())
                        : CompareFolded(a2, a.size(), b2, b.size());
}

namespace {

// One copy of an account's five texts, each one byte a character when it fits, as a record
// would keep it. Never changed while a record refers to it.
struct AccountTexts {
    std::string narrow[kSharedTexts];
    WString wide[kSharedTexts];
    uint8_t wideMask = 0;
    size_t holders = 0;  // allocations that refer to it (under the table's lock)
    WString key;

    PackedText Get(size_t k) const {
        if ((wideMask >> k) & 1) return WStringView(wide[k]);
        return PackedText::Narrow(reinterpret_cast<const uint8_t*>(narrow[k].data()), narrow[k].size());
    }
};

// The process-wide copies, by number. Records hold a copy (Hold, HoldAgain) while an
// allocation refers to it and let it go when the allocation is freed; the last one removes
// it and its number is given again. Reading a copy takes no lock: a record's number stays
// valid while the record lives, and its copy was put in place before the number was handed out.
class AccountTextTable {
public:
    static constexpr uint32_t kNone = UINT32_MAX;
    static constexpr uint32_t kChunk = 256;
    static constexpr uint32_t kChunks = 256;

    static AccountTextTable& Instance() {
        // Never destroyed: records in static storage may be freed after every other static.
        static AccountTextTable* const table = new AccountTextTable;
        return *table;
    }

    // The number of the copy of these five texts, held once more (made when there is none);
    // kNone when every number is taken.
    uint32_t Hold(const PackedText* texts) {
        thread_local WString key;
        key.clear();
        for (size_t k = 0; k < kSharedTexts; ++k) {
            key += static_cast<char16_t>(texts[k].size());
            texts[k].AppendTo(key);
        }
        std::lock_guard<std::mutex> guard(lock_);
        if (const auto it = numbers_.find(key); it != numbers_.end()) {
            ++Mutable(it->second).holders;
            return it->second;
        }
        uint32_t number = kNone;
        if (!free_.empty()) {
            number = free_.back();
            free_.pop_back();
        } else if (next_ < kChunk * kChunks) {
            number = next_++;
            if (number % kChunk == 0)
                chunks_[number / kChunk].store(new std::atomic<AccountTexts*>[kChunk](),
                                               std::memory_order_release);
        } else {
            return kNone;
        }
        auto* copy = new AccountTexts;
        for (size_t k = 0; k < kSharedTexts; ++k) {
            const PackedText text = texts[k];
            if (FitsBytes(text)) {
                copy->narrow[k].resize(text.size());
                for (size_t i = 0; i < text.size(); ++i) copy->narrow[k][i] = static_cast<char>(text[i]);
            } else {
                copy->wide[k] = text.ToWString();
                copy->wideMask |= static_cast<uint8_t>(1u << k);
            }
        }
        copy->holders = 1;
        copy->key = key;
        numbers_.emplace(copy->key, number);
        Slot(number).store(copy, std::memory_order_release);
        return number;
    }

    void HoldAgain(uint32_t number) {
        std::lock_guard<std::mutex> guard(lock_);
        ++Mutable(number).holders;
    }

    void Release(uint32_t number) {
        std::lock_guard<std::mutex> guard(lock_);
        AccountTexts& copy = Mutable(number);
        if (--copy.holders != 0) return;
        numbers_.erase(copy.key);
        Slot(number).store(nullptr, std::memory_order_relaxed);
        delete &copy;
        free_.push_back(number);
    }

    const AccountTexts& At(uint32_t number) const {
        return *chunks_[number / kChunk].load(std::memory_order_acquire)[number % kChunk].load(
            std::memory_order_acquire);
    }

    // Copies alive (for the tests).
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock_);
        return numbers_.size();
    }

private:
    AccountTexts& Mutable(uint32_t number) { return const_cast<AccountTexts&>(At(number)); }
    std::atomic<AccountTexts*>& Slot(uint32_t number) {
        return chunks_[number / kChunk].load(std::memory_order_relaxed)[number % kChunk];
    }

    std::mutex lock_;
    std::unordered_map<WString, uint32_t> numbers_;
    std::vector<uint32_t> free_;
    uint32_t next_ = 0;
    std::atomic<std::atomic<AccountTexts*>*> chunks_[kChunks] = {};
};

// Whether a record keeps the account's texts as a number: not all empty, none too long.
bool SharesAccountTexts(const PackedText* texts) {
    bool any = false;
    for (size_t k = 0; k < kSharedTexts; ++k) {
        if (texts[k].size() > kMostSharedChars) return false;
        any = any || !texts[k].empty();
    }
    return any;
}

// Where the texts are and how long each is, the name resolved to the path's tail.
struct Layout {
    size_t lengths[PackedNode::kTexts];  // stored characters (the name's 0 when it is the tail,
                                         // the hash's when it is kept as bytes)
    uint16_t narrow;                     // bit i: text i is kept one byte a character
    const char16_t* wide;                // the UTF-16 texts
    const uint8_t* bytes1;               // the one-byte texts
    const uint8_t* hash;                 // the hash's bytes, or null when it is a text
    uint32_t shared;                     // the number of the account's texts, or kNone
    size_t bytes;
    bool nameIsTail;
    bool hashUpper;
};

Layout Read(const uint8_t* data) {
    Layout layout;
    const uint16_t mask = MaskOf(data);
    layout.nameIsTail = (mask & kNameIsTail) != 0;
    const bool hashBytes = (mask & kHashBytes) != 0;
    layout.hashUpper = (mask & kHashUpper) != 0;
    const uint8_t* at = data + kMaskBytes;
    for (uint16_t bits = mask & kFieldMask; bits != 0; bits &= bits - 1) at = SkipVarint(at);
    size_t wideChars = 0, narrowChars = 0;
    layout.narrow = 0;
    layout.shared = AccountTextTable::kNone;
    for (size_t i = 0; i < PackedNode::kTexts; ++i) {
        uint64_t code = 0;
        if (!(i == kName && layout.nameIsTail) && !(i == kHash && hashBytes)) at = GetVarint(at, code);
        if (i == kFirstShared) {
            if (code & 1) {
                layout.shared = static_cast<uint32_t>(code >> 1);
                for (size_t k = kFirstShared; k < PackedNode::kTexts; ++k) layout.lengths[k] = 0;
                break;
            }
            code >>= 1;
        }
        layout.lengths[i] = static_cast<size_t>(code >> 1);
        if (code & 1) {
            layout.narrow |= static_cast<uint16_t>(1u << i);
            narrowChars += layout.lengths[i];
        } else {
            wideChars += layout.lengths[i];
        }
    }
    layout.hash = hashBytes ? at : nullptr;
    if (hashBytes) at += hash_bytes::kBytes;
    size_t offset = static_cast<size_t>(at - data);
    if (wideChars != 0) offset += offset & 1;
    layout.wide = reinterpret_cast<const char16_t*>(data + offset);
    layout.bytes1 = data + offset + wideChars * sizeof(char16_t);
    layout.bytes = offset + wideChars * sizeof(char16_t) + narrowChars;
    return layout;
}

// The number of the record's account texts, or kNone; what freeing a record reads, without
// the rest of the layout.
uint32_t SharedOf(const uint8_t* data) {
    const uint16_t mask = MaskOf(data);
    const uint8_t* at = data + kMaskBytes;
    for (uint16_t bits = mask & kFieldMask; bits != 0; bits &= bits - 1) at = SkipVarint(at);
    for (size_t i = 0; i < kFirstShared; ++i)
        if (!(i == kName && (mask & kNameIsTail)) && !(i == kHash && (mask & kHashBytes)))
            at = SkipVarint(at);
    uint64_t first = 0;
    GetVarint(at, first);
    return first & 1 ? static_cast<uint32_t>(first >> 1) : AccountTextTable::kNone;
}

// Text i of the record (stored at its own place, not resolved to the path's tail).
PackedText TextAt(const Layout& layout, size_t which) {
    if (which >= kFirstShared && layout.shared != AccountTextTable::kNone)
        return AccountTextTable::Instance().At(layout.shared).Get(which - kFirstShared);
    const size_t length = layout.lengths[which];
    if (length == 0) return {};
    const bool narrow = (layout.narrow >> which) & 1;
    size_t before = 0;
    for (size_t i = 0; i < which; ++i)
        if (((layout.narrow >> i) & 1) == narrow) before += layout.lengths[i];
    return narrow ? PackedText::Narrow(layout.bytes1 + before, length)
                  : PackedText(WStringView(layout.wide + before, length));
}

void Views(const Layout& layout, Texts& texts) {
    const char16_t* wide = layout.wide;
    const uint8_t* narrow = layout.bytes1;
    for (size_t i = 0; i < PackedNode::kTexts; ++i) {
        const size_t length = layout.lengths[i];
        if (length == 0) {
            texts[i] = {};
        } else if ((layout.narrow >> i) & 1) {
            texts[i] = PackedText::Narrow(narrow, length);
            narrow += length;
        } else {
            texts[i] = WStringView(wide, length);
            wide += length;
        }
    }
    if (layout.nameIsTail) texts[kName] = TailOf(texts[kPath]);
    if (layout.shared != AccountTextTable::kNone) {
        const AccountTexts& shared = AccountTextTable::Instance().At(layout.shared);
        for (size_t k = 0; k < kSharedTexts; ++k) texts[kFirstShared + k] = shared.Get(k);
    }
}

// The allocation: the count of the records sharing it, then the record's bytes (which start
// on an even address, as the texts need).
using Sharers = std::atomic<uint16_t>;
static_assert(Sharers::is_always_lock_free);
constexpr size_t kCountBytes = sizeof(Sharers);
static_assert(kCountBytes % alignof(char16_t) == 0);
constexpr uint16_t kMostShares = 0xffff;

Sharers& CountOf(uint8_t* data) {
    return *std::launder(reinterpret_cast<Sharers*>(data - kCountBytes));
}

// A new allocation for a record of that many bytes, held by one record.
uint8_t* Allocate(size_t bytes) {
    void* block = ::operator new(kCountBytes + bytes);
    new (block) Sharers(1);
    return static_cast<uint8_t*>(block) + kCountBytes;
}

// One record less holds the allocation; the last one frees it (and lets the account's texts
// go).
void Drop(uint8_t* data) {
    if (!data) return;
    Sharers& count = CountOf(data);
    if (count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (const uint32_t shared = SharedOf(data); shared != AccountTextTable::kNone)
        AccountTextTable::Instance().Release(shared);
    count.~Sharers();
    ::operator delete(data - kCountBytes);
}

// One record more holds the allocation; false when the count is at its most.
bool Share(uint8_t* data) {
    Sharers& count = CountOf(data);
    uint16_t now = count.load(std::memory_order_relaxed);
    do {
        if (now == kMostShares) return false;
    } while (!count.compare_exchange_weak(now, static_cast<uint16_t>(now + 1), std::memory_order_relaxed));
    return true;
}

// A new record of these numbers and texts (held by one record); the texts may point into
// another record. shared: the number of the account's texts when the caller knows they are
// those (held once more for the new record), kNone to look them up.
uint8_t* Pack(const PackedNodeNumbers& numbers, const Texts& texts,
              uint32_t shared = AccountTextTable::kNone) {
    if (shared != AccountTextTable::kNone)
        AccountTextTable::Instance().HoldAgain(shared);
    else if (SharesAccountTexts(texts + kFirstShared))
        shared = AccountTextTable::Instance().Hold(texts + kFirstShared);
    const bool sharesTexts = shared != AccountTextTable::kNone;
    uint8_t hash[hash_bytes::kBytes];
    bool upper = false;
    WString hashScratch;
    const bool hashBytes = texts[kHash].size() == hash_bytes::kDigits &&
                           hash_bytes::Pack(texts[kHash].Widen(hashScratch), hash, upper);
    uint64_t values[kFieldCount];
    Encode(numbers, values);
    uint16_t mask = 0;
    size_t bytes = kMaskBytes;
    for (unsigned f = 0; f < kFieldCount; ++f) {
        if (values[f] == 0) continue;
        mask |= static_cast<uint16_t>(1u << f);
        bytes += VarintBytes(values[f]);
    }
    const bool nameIsTail = !texts[kName].empty() && texts[kName] == TailOf(texts[kPath]);
    if (nameIsTail) mask |= kNameIsTail;
    if (hashBytes) mask |= upper ? kHashBytes | kHashUpper : kHashBytes;
    const auto stored = [&](size_t i) {
        return !(i == kName && nameIsTail) && !(i == kHash && hashBytes) &&
               !(i >= kFirstShared && sharesTexts);
    };
    // What the eid's length place holds.
    const auto firstSharedCode = [&](uint64_t code) {
        return sharesTexts ? uint64_t{shared} << 1 | 1 : code << 1;
    };
    // A hash kept as text stays UTF-16 (FileHashText reads it in place).
    bool narrow[PackedNode::kTexts];
    size_t wideChars = 0, narrowChars = 0;
    for (size_t i = 0; i < PackedNode::kTexts; ++i) {
        narrow[i] = false;
        if (!stored(i)) continue;
        narrow[i] = i != kHash && FitsBytes(texts[i]);
        const uint64_t code = texts[i].size() << 1 | (narrow[i] ? 1 : 0);
        bytes += VarintBytes(i == kFirstShared ? firstSharedCode(code) : code);
        (narrow[i] ? narrowChars : wideChars) += texts[i].size();
    }
    if (sharesTexts) bytes += VarintBytes(firstSharedCode(0));
    if (hashBytes) bytes += sizeof(hash);
    if (wideChars != 0) bytes += bytes & 1;
    bytes += wideChars * sizeof(char16_t) + narrowChars;

    uint8_t* data = nullptr;
    try {
        data = Allocate(bytes);
    } catch (...) {
        if (sharesTexts) AccountTextTable::Instance().Release(shared);
        throw;
    }
    uint8_t* at = data;
    *at++ = static_cast<uint8_t>(mask);
    *at++ = static_cast<uint8_t>(mask >> 8);
    for (unsigned f = 0; f < kFieldCount; ++f)
        if (values[f] != 0) at = PutVarint(at, values[f]);
    for (size_t i = 0; i < PackedNode::kTexts; ++i) {
        const uint64_t code = texts[i].size() << 1 | (narrow[i] ? 1 : 0);
        if (i == kFirstShared)
            at = PutVarint(at, firstSharedCode(code));
        else if (stored(i))
            at = PutVarint(at, code);
    }
    if (hashBytes) {
        std::memcpy(at, hash, sizeof(hash));
        at += sizeof(hash);
    }
    if (wideChars != 0 && ((at - data) & 1)) *at++ = 0;
    for (size_t i = 0; i < PackedNode::kTexts; ++i) {
        if (texts[i].empty() || !stored(i) || narrow[i]) continue;
        WString scratch;
        const WStringView wide = texts[i].Widen(scratch);
        std::memcpy(at, wide.data(), wide.size() * sizeof(char16_t));
        at += wide.size() * sizeof(char16_t);
    }
    for (size_t i = 0; i < PackedNode::kTexts; ++i) {
        if (texts[i].empty() || !stored(i) || !narrow[i]) continue;
        if (texts[i].IsNarrow()) {
            std::memcpy(at, texts[i].data(), texts[i].size());
            at += texts[i].size();
            continue;
        }
        const char16_t* units = static_cast<const char16_t*>(texts[i].data());
        for (size_t k = 0; k < texts[i].size(); ++k) *at++ = static_cast<uint8_t>(units[k]);
    }
    return data;
}

const WString* TextOf(const CloudNode& n, size_t i) {
    const WString* texts[PackedNode::kTexts] = {&n.path, &n.fileHash, &n.name,     &n.nid,   &n.pid,
                                                &n.eid,  &n.zid,      &n.shareZid, &n.owner, &n.shareName};
    return texts[i];
}

WString* TextOf(CloudNode& n, size_t i) {
    return const_cast<WString*>(TextOf(static_cast<const CloudNode&>(n), i));
}

// The numbers between a node and a record's header, one field list for both ways.
template <class From, class To>
void CopyNumbers(const From& from, To& to) {
    to.size = from.size;
    to.nv = from.nv;
    to.ctime = from.ctime;
    to.mtime = from.mtime;
    to.attribute = from.attribute;
    to.version = from.version;
    to.type = from.type;
    to.direction = from.direction;
    to.metaRefused = from.metaRefused;
    to.status = from.status;
    to.isShare = from.isShare;
    to.kind = from.kind;
    to.trailing = from.trailing;
}

}  // namespace

PackedNode::PackedNode(const CloudNode& node) {
    PackedNodeNumbers numbers;
    CopyNumbers(node, numbers);
    Texts texts;
    for (size_t i = 0; i < kTexts; ++i) texts[i] = WStringView(*TextOf(node, i));
    data_ = Pack(numbers, texts);
}

PackedNode::PackedNode(const PackedNode& other) {
    if (!other.data_) return;
    if (Share(other.data_)) {
        data_ = other.data_;
        return;
    }
    const Layout layout = Read(other.data_);
    data_ = Allocate(layout.bytes);
    std::memcpy(data_, other.data_, layout.bytes);
    if (layout.shared != AccountTextTable::kNone) AccountTextTable::Instance().HoldAgain(layout.shared);
}

PackedNode& PackedNode::operator=(const PackedNode& other) {
    PackedNode copy(other);
    std::swap(data_, copy.data_);
    return *this;
}

PackedNode& PackedNode::operator=(PackedNode&& other) noexcept {
    if (this != &other) {
        Drop(data_);
        data_ = other.data_;
        other.data_ = nullptr;
    }
    return *this;
}

PackedNode::~PackedNode() {
    Drop(data_);
}

size_t PackedNode::AccountTextCopies() {
    return AccountTextTable::Instance().Count();
}

size_t PackedNode::ShareCount() const {
    return data_ ? CountOf(data_).load(std::memory_order_relaxed) : 0;
}

size_t PackedNode::ByteSize() const {
    return data_ ? kCountBytes + Read(data_).bytes : 0;
}

PackedNodeNumbers PackedNode::Numbers() const {
    uint64_t values[kFieldCount] = {};
    if (data_) {
        const uint8_t* at = data_ + kMaskBytes;
        const uint16_t mask = MaskOf(data_);
        for (unsigned f = 0; f < kFieldCount; ++f)
            if (mask & (1u << f)) at = GetVarint(at, values[f]);
    }
    return Decode(values);
}

int64_t PackedNode::Size() const {
    if (!data_ || !(MaskOf(data_) & (1u << kSize))) return 0;
    uint64_t v = 0;
    GetVarint(data_ + kMaskBytes, v);
    return Unzigzag(v);
}

int32_t PackedNode::Type() const {
    if (!data_) return 0;
    const uint16_t mask = MaskOf(data_);
    if (!(mask & (1u << kType))) return 0;
    const uint8_t* at = data_ + kMaskBytes;
    if (mask & (1u << kSize)) at = SkipVarint(at);
    uint64_t v = 0;
    GetVarint(at, v);
    return static_cast<int32_t>(Unzigzag(v));
}

void PackedNode::SetNumbers(const PackedNodeNumbers& numbers) {
    Texts texts;
    GetAll(texts);
    const FileHashText hash = FileHash();
    texts[kHash] = hash.view();
    uint8_t* const changed = Pack(numbers, texts, data_ ? SharedOf(data_) : AccountTextTable::kNone);
    Drop(data_);
    data_ = changed;
}

void PackedNode::GetAll(PackedText (&texts)[kTexts]) const {
    if (!data_) {
        for (PackedText& t : texts) t = {};
        return;
    }
    Views(Read(data_), texts);
    texts[kHash] = {};
}

void PackedNode::SetText(Text text, PackedText value) {
    Texts texts;
    GetAll(texts);
    const FileHashText hash = FileHash();
    texts[kHash] = hash.view();
    texts[static_cast<size_t>(text)] = value;
    // The account's texts stay those of this record unless one of them is replaced.
    const uint32_t shared =
        data_ && static_cast<size_t>(text) < kFirstShared ? SharedOf(data_) : AccountTextTable::kNone;
    uint8_t* const changed = Pack(Numbers(), texts, shared);
    Drop(data_);
    data_ = changed;
}

FileHashText PackedNode::FileHash() const {
    if (!data_) return {};
    const Layout layout = Read(data_);
    if (layout.hash) return FileHashText(layout.hash, layout.hashUpper);
    if (layout.lengths[kHash] == 0) return {};
    const PackedText text = TextAt(layout, kHash);
    assert(!text.IsNarrow());
    WString unused;
    return FileHashText(text.Widen(unused));
}

PackedText PackedNode::Get(Text text) const {
    assert(text != Text::FileHash);
    if (!data_) return {};
    const Layout layout = Read(data_);
    size_t which = static_cast<size_t>(text);
    if (which == kName && layout.nameIsTail) which = kPath;
    const PackedText value = TextAt(layout, which);
    return static_cast<size_t>(text) == which ? value : TailOf(value);
}

CloudNode PackedNode::Unpack() const {
    CloudNode node;
    if (!data_) return node;
    CopyNumbers(Numbers(), node);
    const Layout layout = Read(data_);
    Texts texts;
    Views(layout, texts);
    for (size_t i = 0; i < kTexts; ++i)
        if (!texts[i].empty()) texts[i].AppendTo(*TextOf(node, i));
    if (layout.hash) {
        char16_t digits[hash_bytes::kDigits];
        hash_bytes::Unpack(layout.hash, layout.hashUpper, digits);
        node.fileHash.assign(digits, hash_bytes::kDigits);
    }
    return node;
}
