/*
 * Keeps one insertion-ordered list of wide key/value pairs and renders it either as joined,
 * URL-encoded text or as an MD5 digest over the raw values. The narrow and numeric adders funnel
 * into AddW, so the list has a single text form. Repeated keys are kept: a lookup returns the
 * first, while the joins and the digest take in all of them.
 */
#include "protocol/sign/sign_request.h"

#include <algorithm>

#include "foundation/crypto/hash.h"
#include "foundation/util/util.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

void CSignRequest::AddA(std::string_view key, std::string_view value, bool atEnd) {
    AddW(AnsiToWide(key), AnsiToWide(value), atEnd);
}

void CSignRequest::AddW(WStringView key, WStringView value, bool atEnd) {
    Pair pair{WString(key), WString(value)};
    if (atEnd)
        pairs_.push_back(std::move(pair));
    else
        pairs_.insert(pairs_.begin(), std::move(pair));
}

void CSignRequest::AddUInt(std::string_view key, uint32_t value, bool atEnd) {
    AddA(key, FormatA("%u", value), atEnd);
}

void CSignRequest::AddUInt64(std::string_view key, uint64_t value, bool atEnd) {
    AddA(key, FormatA("%I64u", value), atEnd);
}

WString CSignRequest::GetParam(WStringView key) const {
    for (const Pair& pair : pairs_)
        if (EqualsNoCase(pair.first, key)) return pair.second;
    return {};
}

int CSignRequest::GetParamInt(WStringView key) const {
    return WToI(GetParam(key));
}

WString CSignRequest::Joined(std::string_view separator) const {
    std::string text;
    for (const Pair& pair : pairs_) {
        // The key is written without URL encoding, unlike the value.
        text += WideToAnsi(pair.first);
        text += '=';
        text += Util::UrlEncode(pair.second);
        text += separator;
    }
    return AnsiToWide(text);
}

WString CSignRequest::QueryText() const {
    return Joined("&");
}

WString CSignRequest::CookieText() const {
    return Joined("; ");
}

WString CSignRequest::Sign(WStringView signingConstant) const {
    // Sorting pointers leaves pairs_ in insertion order for the joins.
    std::vector<const Pair*> sorted;
    sorted.reserve(pairs_.size());
    for (const Pair& pair : pairs_) sorted.push_back(&pair);
    // A stable sort keeps equal keys in insertion order. Pairs b=2, A=1 with constant K hash
    // "A=1b=2K".
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Pair* a, const Pair* b) { return CompareNoCase(a->first, b->first) < 0; });
    WString text;
    for (const Pair* pair : sorted) {
        text += pair->first;
        text += u'=';
        text += pair->second;
    }
    text += signingConstant;
    const std::string utf8 = WideToUtf8(text);
    return HashHex(utf8.data(), utf8.size(), HASH_MD5);
}
