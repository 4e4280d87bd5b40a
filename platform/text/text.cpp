/*
 * Converts text between UTF-8, UTF-16 and code page 936, and supplies the ASCII-only folding,
 * searching, trimming and number parsing that goes with it. The UTF-8 side is hand-written: one
 * decoder feeds the lenient and strict entry points, which differ only in how they treat its -1
 * result. The code page side runs through iconv descriptors kept per thread, checked and reset at
 * the start of each conversion, with a plain ASCII path when a descriptor could not be opened. The
 * case-insensitive helpers all rest on the same A-Z fold, and the integer parsers are one template
 * called with different limits.
 */
#include "platform/text/text.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <algorithm>
#include <iconv.h>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Values below 0x10000 are written as they are, surrogates included, so callers must pass a valid
// code point; DecodeUtf8 never returns a surrogate or anything above U+10FFFF.
void AppendCodePoint(WString& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // The subtraction leaves 20 bits, ten for each surrogate. U+1F600 gives 0xF600: high part
        // 0x3D makes D83D, low part 0x200 makes DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Decodes one UTF-8 sequence at s[i]. On success returns the code point and advances i;
// on an invalid sequence returns -1 and advances i past the longest invalid prefix (at
// least one byte), so that lenient decoding emits one U+FFFD per maximal bad subpart.
long DecodeUtf8(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int need;
    char32_t cp;
    // These bounds apply to the first continuation byte alone; the lead byte may narrow them, and
    // the loop widens them again after one byte.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;  // no overlong forms
        else if (b0 == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;  // nothing above U+10FFFF
    } else {
        // 0x80-0xC1 and 0xF5-0xFF cannot start a sequence: stray continuation bytes, overlong
        // two-byte leads, or values beyond U+10FFFF.
        ++i;
        return -1;
    }
    size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        if (j >= s.size()) {
            i = j;
            return -1;
        }
        const auto b = static_cast<unsigned char>(s[j]);
        if (b < lo || b > hi) {
            // The offending byte is not consumed, since it may start a valid character. E4 BD 41
            // yields one error and then 'A'.
            i = j;
            return -1;
        }
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
    }
    i = j;
    return static_cast<long>(cp);
}

// The payload is split into six-bit groups from the low end, and the lead byte takes what is left.
// U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// One iconv descriptor per thread and direction (a descriptor keeps state and is not
// safe to share between threads).
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        // iconv_open reports failure as (iconv_t)-1, which must not be passed to iconv_close.
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    // A copy would close the same descriptor twice.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }
    // Null buffers put the descriptor back into its initial state. Call it only after ok() has
    // returned true.
    void reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t cd_;
};

Converter& ToAnsi() {
    // Opened on the thread's first use and closed when the thread ends; a failed open is not
    // retried on that thread. Naming the byte order explicitly keeps a byte order mark out of the
    // data.
    thread_local Converter c("CP936", "UTF-16LE");
    return c;
}

Converter& FromAnsi() {
    thread_local Converter c("UTF-16LE", "CP936");
    return c;
}

// Vertical tab and form feed are left out, so trimming keeps them; ParseInt adds them for its own
// leading blanks.
template <class T>
bool IsBlank(T c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Returns the value clamped to lo..hi, which must contain 0 for empty or non-numeric text to give
// 0.
template <class CharT>
int64_t ParseInt(std::basic_string_view<CharT> s, int64_t lo, int64_t hi) {
    size_t i = 0;
    while (i < s.size() && (IsBlank(s[i]) || s[i] == '\v' || s[i] == '\f')) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    // Accumulate as a negative number so that the minimum fits.
    int64_t v = 0;
    bool overflow = false;
    // Digits are still consumed after an overflow, but v no longer changes.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const int d = static_cast<int>(s[i] - '0');
        if (!overflow) {
            // Tests v * 10 - d >= INT64_MIN without computing it; division truncates toward zero,
            // which is the right rounding for a negative bound. With v at -922337203685477580, the
            // digit 8 still fits and 9 overflows.
            if (v < (INT64_MIN + d) / 10)
                overflow = true;
            else
                v = v * 10 - d;
        }
    }
    if (overflow) return neg ? lo : hi;
    if (!neg) {
        // INT64_MIN has no positive counterpart, so it must be caught before the negation.
        if (v == INT64_MIN || -v > hi) return hi;
        return -v;
    }
    return v < lo ? lo : v;
}

template <class S>
S TrimImpl(const S& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return S(s.substr(b, e - b));
}

}  // namespace

WString Utf8ToWide(std::string_view s) {
    WString out;
    // Enough for any input: each unit written uses up at least one byte, and a four-byte sequence
    // gives two units.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const long cp = DecodeUtf8(s, i);
        if (cp < 0)
            out.push_back(kReplacement);
        else
            AppendCodePoint(out, static_cast<char32_t>(cp));
    }
    return out;
}

bool Utf8ToWideStrict(std::string_view s, WString& out) {
    out.clear();
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const long cp = DecodeUtf8(s, i);
        if (cp < 0) {
            // Drops the part already decoded, so a failed call never leaves a prefix behind.
            out.clear();
            return false;
        }
        AppendCodePoint(out, static_cast<char32_t>(cp));
    }
    return true;
}

// An empty result can mean empty or invalid input; use the two-argument form to tell them apart.
WString Utf8ToWideStrict(std::string_view s) {
    WString out;
    Utf8ToWideStrict(s, out);
    return out;
}

std::string WideToUtf8(WStringView s) {
    std::string out;
    out.reserve(s.size() * 3 / 2 + 1);
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // The bounds check comes before s[i + 1] is read, so a high surrogate at the end falls
        // through to the replacement branch.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::string WideToAnsi(WStringView s) {
    std::string out;
    if (s.empty()) return out;
    Converter& cv = ToAnsi();
    if (!cv.ok()) return WideToAscii(s);
    // The descriptor outlives the call, so state left by an earlier conversion on this thread has
    // to be cleared.
    cv.reset();
    out.reserve(s.size() * 2);
    char buf[256];
    size_t i = 0;
    while (i < s.size()) {
        // Feed a run of units as UTF-16LE bytes; a unit the page cannot take (or a lone
        // surrogate) stops iconv with EILSEQ and becomes '?'.
        const size_t run = std::min<size_t>(s.size() - i, 64);
        // Two bytes for each of the at most 64 units in a run.
        char in[128];
        for (size_t k = 0; k < run; ++k) {
            in[2 * k] = static_cast<char>(s[i + k] & 0xFF);
            in[2 * k + 1] = static_cast<char>(s[i + k] >> 8);
        }
        char* ip = in;
        size_t il = run * 2;
        while (il > 0) {
            char* op = buf;
            size_t ol = sizeof buf;
            const size_t r = iconv(cv.get(), &ip, &il, &op, &ol);
            // Whatever was converted before an error is kept, so this precedes the look at the
            // result. iconv has already moved ip and il past that input, which lets the loop
            // resume where it stopped.
            out.append(buf, static_cast<size_t>(op - buf));
            if (r != static_cast<size_t>(-1)) break;
            if (errno == E2BIG) continue;
            if (errno == EINVAL) {
                // A high surrogate cut at the end of the run: retry it with what follows,
                // or give '?' when the text ends there.
                if (i + run < s.size()) break;
                out.push_back('?');
                il = 0;
                break;
            }
            // EILSEQ: skip one character (a surrogate pair counts as one).
            const size_t unit = (ip - in) / 2;
            const char16_t c = s[i + unit];
            size_t skip = 1;
            if (c >= 0xD800 && c <= 0xDBFF && unit + 1 < run && s[i + unit + 1] >= 0xDC00 &&
                s[i + unit + 1] <= 0xDFFF)
                skip = 2;
            out.push_back('?');
            ip += 2 * skip;
            il -= 2 * skip;
            cv.reset();
        }
        // il is nonzero here only when a high surrogate is carried over: with run 64 and il 2, i
        // moves by 63 and the next run starts at that surrogate.
        i += run - il / 2;
    }
    return out;
}

WString AnsiToWide(std::string_view s) {
    WString out;
    if (s.empty()) return out;
    Converter& cv = FromAnsi();
    if (!cv.ok()) return AsciiToWide(s);
    cv.reset();
    out.reserve(s.size());
    char buf[512];
    // iconv's signature wants a non-const pointer, though it does not write to the input.
    char* ip = const_cast<char*>(s.data());
    size_t il = s.size();
    auto flush = [&](const char* end) {
        for (const char* p = buf; p + 1 < end; p += 2)
            out.push_back(static_cast<char16_t>(static_cast<unsigned char>(p[0]) |
                                                (static_cast<unsigned char>(p[1]) << 8)));
    };
    while (il > 0) {
        char* op = buf;
        size_t ol = sizeof buf;
        const size_t r = iconv(cv.get(), &ip, &il, &op, &ol);
        flush(op);
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // An invalid or truncated byte: '?' for it, then go on with the next byte.
        out.push_back(u'?');
        // Only one byte is skipped, so the byte after a bad lead byte is decoded afresh.
        ++ip;
        --il;
        cv.reset();
    }
    return out;
}

WString AsciiToWide(std::string_view s) {
    WString out(s.size(), u'\0');
    // The cast prevents sign extension: byte 0xE9 becomes U+00E9, not U+FFE9.
    for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<unsigned char>(s[i]);
    return out;
}

std::string WideToAscii(WStringView s) {
    std::string out(s.size(), '\0');
    // Works unit by unit, so the length is kept and a surrogate pair gives two '?'.
    for (size_t i = 0; i < s.size(); ++i) out[i] = s[i] < 0x80 ? static_cast<char>(s[i]) : '?';
    return out;
}

char16_t ToLowerAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}
char16_t ToUpperAscii(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

WString ToLowerAscii(WStringView s) {
    WString out(s);
    for (auto& c : out) c = ToLowerAscii(c);
    return out;
}

WString ToUpperAscii(WStringView s) {
    WString out(s);
    for (auto& c : out) c = ToUpperAscii(c);
    return out;
}

// Bytes from 0x80 up are untouched, so UTF-8 text stays valid.
std::string ToLowerAscii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

int CompareNoCase(WStringView a, WStringView b) {
    // Like _wcsicmp: both sides folded to lower case, then compared as code units.
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int ca = ToLowerAscii(a[i]);
        const int cb = ToLowerAscii(b[i]);
        // The fold direction decides the order of the characters between 'Z' and 'a': '_' (0x5F)
        // sorts before 'A', which is compared as 0x61.
        if (ca != cb) return ca - cb;
    }
    if (a.size() == b.size()) return 0;
    // With an equal common part the shorter string sorts first.
    return a.size() < b.size() ? -1 : 1;
}

bool EqualsNoCase(WStringView a, WStringView b) {
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

bool StartsWithNoCase(WStringView s, WStringView prefix) {
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(WStringView s, WStringView suffix) {
    return s.size() >= suffix.size() && EqualsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

size_t FindNoCase(WStringView hay, WStringView needle, size_t from) {
    if (from > hay.size()) return WString::npos;
    // An empty needle matches at from, even when from equals the length of hay.
    if (needle.empty()) return from;
    if (needle.size() > hay.size()) return WString::npos;
    // Tries each start in turn: "ab" in "xABCab" from 2 is found at 4.
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && ToLowerAscii(hay[i + k]) == ToLowerAscii(needle[k])) ++k;
        if (k == needle.size()) return i;
    }
    return WString::npos;
}

WString TrimW(WStringView s) {
    return WString(TrimImpl(s));
}
std::string TrimA(std::string_view s) {
    return std::string(TrimImpl(s));
}

int WToI(WStringView s) {
    // Parsing is done in 64 bits and then clamped, so "3000000000" gives 2147483647.
    return static_cast<int>(ParseInt<char16_t>(s, INT_MIN, INT_MAX));
}
int64_t WToI64(WStringView s) {
    return ParseInt<char16_t>(s, INT64_MIN, INT64_MAX);
}
int64_t AToI64(std::string_view s) {
    return ParseInt<char>(s, INT64_MIN, INT64_MAX);
}

size_t WStrLen(const char16_t* s) {
    // A null pointer counts as an empty string.
    if (s == nullptr) return 0;
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}
