// The ordered, signable list of (key, value) texts used for the signed query keys of a
// request, for each command's own parameters (sent in the Cookie header) and for the
// parameters kept for the reply handlers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/types.h"

class CSignRequest {
public:
    using Pair = std::pair<WString, WString>;

    CSignRequest() = default;
    CSignRequest(const CSignRequest&) = default;
    CSignRequest& operator=(const CSignRequest&) = default;
    virtual ~CSignRequest() = default;

    // Narrow texts are taken in the ANSI code page. atEnd appends; otherwise the pair goes
    // to the front.
    void AddA(std::string_view key, std::string_view value, bool atEnd = true);
    void AddW(WStringView key, WStringView value, bool atEnd = true);
    void AddUInt(std::string_view key, uint32_t value, bool atEnd = true);    // "%u"
    void AddUInt64(std::string_view key, uint64_t value, bool atEnd = true);  // "%I64u"

    // The value of the first pair whose key matches ignoring ASCII case; empty when none.
    WString GetParam(WStringView key) const;
    // That value as a decimal integer; 0 when absent.
    int GetParamInt(WStringView key) const;

    // "key=value&" for every pair, values URL-encoded from UTF-8 (blank as '+').
    WString QueryText() const;
    // The same with "; " after every pair.
    WString CookieText() const;
    // MD5 (32 lower-case hex digits) of the UTF-8 text of the pairs, stably sorted by key
    // ignoring ASCII case and written "key=value" with raw values and no separator,
    // followed by the signing constant shared with the service.
    WString Sign(WStringView signingConstant) const;

    const std::vector<Pair>& Pairs() const { return pairs_; }
    size_t Count() const { return pairs_.size(); }
    bool Empty() const { return pairs_.empty(); }
    void Clear() { pairs_.clear(); }

private:
    WString Joined(std::string_view separator) const;

    std::vector<Pair> pairs_;
};
