#include "foundation/crypto/hash.h"

#include "platform/text/text.h"

namespace {
const char16_t kHexDigits[] = u"0123456789abcdef";
}

Md5Bytes Md5Buffer(const void* bytes, size_t length) {
    Md5Bytes out;
    Md5Digest(bytes, length, out.data());
    return out;
}

WString BytesToHex(const void* bytes, size_t count, const char16_t* separator) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    const size_t sepLen = separator ? WStrLen(separator) : 0;
    WString out;
    out.reserve(count * (2 + sepLen));
    for (size_t i = 0; i < count; ++i) {
        if (i && sepLen) out.append(separator, sepLen);
        out.push_back(kHexDigits[p[i] >> 4]);
        out.push_back(kHexDigits[p[i] & 15]);
    }
    return out;
}

WString HexLower(const void* bytes, size_t count) { return BytesToHex(bytes, count, nullptr); }

WString Md5HexOfAnsi(std::string_view text) {
    const Md5Bytes d = Md5Buffer(text.data(), text.size());
    return HexLower(d.data(), d.size());
}

WString StringMd5Hex(WStringView text) { return Md5HexOfAnsi(WideToAnsi(text)); }

CHash::CHash(int kind) : md5_(kind == HASH_MD5) {
    if (md5_)
        Md5Init(&md5ctx_);
    else
        Sha1Init(&sha1ctx_);
}

CHash::~CHash() = default;

void CHash::Update(const void* bytes, size_t length) {
    if (md5_)
        Md5Update(&md5ctx_, bytes, length);
    else
        Sha1Update(&sha1ctx_, bytes, length);
}

const WString& CHash::Final() {
    uint8_t digest[20];
    if (md5_) {
        Md5Final(&md5ctx_, digest);
        hex_ = HexLower(digest, 16);
    } else {
        Sha1Final(&sha1ctx_, digest);
        hex_ = HexLower(digest, 20);
    }
    return hex_;
}

WString HashHex(const void* bytes, size_t length, int kind) {
    CHash h(kind);
    h.Update(bytes, length);
    return h.Final();
}
