/*
 * Gives the service its common helpers: digests and random strings, AES and zlib, parsing of
 * numbers, queries and cookies, XML answers, character sets, whole-file reads and writes, and a
 * self-signed certificate. Most are free functions that build on one another, as the query and
 * cookie parsers do on splitting and URL decoding. The state kept between calls is a deflate
 * stream per thread and the body that an XML answer collects until it is finished. Functions that
 * return false on failure and deliver a result through an output string leave that string
 * untouched when they fail.
 */
#include "service/src/util.h"

#include <fcntl.h>
#include <iconv.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace vesk::service {

std::string HexLower(const unsigned char* data, size_t n) {
    static const char* kHex = "0123456789abcdef";
    std::string s(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        s[2 * i] = kHex[data[i] >> 4];
        s[2 * i + 1] = kHex[data[i] & 15];
    }
    return s;
}

static std::string DigestHex(const EVP_MD* md, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // A failed digest comes back as an empty string, which is the only sign of the error a caller
    // gets.
    if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) return {};
    return HexLower(out, len);
}

std::string Md5Hex(std::string_view data) {
    return DigestHex(EVP_md5(), data);
}
std::string Sha1Hex(std::string_view data) {
    return DigestHex(EVP_sha1(), data);
}
std::string Sha256Hex(std::string_view data) {
    return DigestHex(EVP_sha256(), data);
}

std::string RandomHex(size_t chars) {
    // Rounded up so that an odd count has enough digits: 5 characters draw 3 bytes, which make 6
    // digits, and the last is cut off.
    std::vector<unsigned char> buf((chars + 1) / 2);
    // Without random bytes the process ends, so no caller receives a string built from a failed
    // draw.
    if (RAND_bytes(buf.data(), (int)buf.size()) != 1) abort();
    std::string s = HexLower(buf.data(), buf.size());
    s.resize(chars);
    return s;
}

std::string RandomAlnum(size_t chars) {
    // The set has 56 characters; l, o, I, O, 0 and 1 are left out, as they are easily mistaken for
    // one another. 256 % 56 is 32, so bytes from 224 up are drawn again below; otherwise the first
    // 32 characters would turn up more often than the rest.
    static const char* kSet = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    const size_t n = strlen(kSet);
    std::string s;
    while (s.size() < chars) {
        unsigned char b = 0;
        if (RAND_bytes(&b, 1) != 1) abort();
        if (b >= 256 - (256 % n)) continue;  // keep the choice uniform
        s.push_back(kSet[b % n]);
    }
    return s;
}

bool IsHex(std::string_view s, size_t len) {
    if (s.size() != len) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return isxdigit((unsigned char)c) != 0; });
}

static bool AesRun(bool enc, std::string_view key, std::string_view iv, std::string_view in,
                   std::string* out) {
    // OpenSSL reads 32 key bytes and 16 IV bytes through bare pointers and cannot see the real
    // lengths, so they must be checked before the call.
    if (key.size() != 32 || iv.size() != 16) return false;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!ctx) return false;
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, (const unsigned char*)key.data(),
                          (const unsigned char*)iv.data(), enc ? 1 : 0) != 1)
        return false;
    // CBC padding adds between 1 and 16 bytes, so 16 bytes of input encrypt to 32. The spare 32
    // bytes cover that for both directions.
    std::string buf(in.size() + 32, '\0');
    int n1 = 0, n2 = 0;
    if (EVP_CipherUpdate(ctx.get(), (unsigned char*)buf.data(), &n1, (const unsigned char*)in.data(),
                         (int)in.size()) != 1)
        return false;
    // Encrypting, this writes the padded last block behind the n1 bytes already there; decrypting,
    // it checks and strips the padding, and fails when the padding is wrong or the input is not a
    // whole number of blocks.
    if (EVP_CipherFinal_ex(ctx.get(), (unsigned char*)buf.data() + n1, &n2) != 1) return false;
    buf.resize((size_t)n1 + (size_t)n2);
    *out = std::move(buf);
    return true;
}

bool AesEncrypt(std::string_view key, std::string_view iv, std::string_view in, std::string* out) {
    return AesRun(true, key, iv, in, out);
}
bool AesDecrypt(std::string_view key, std::string_view iv, std::string_view in, std::string* out) {
    return AesRun(false, key, iv, in, out);
}

bool ZlibCompress(std::string_view in, std::string* out, int level) {
    // The bound is the worst case for this input, so compress2 cannot run out of room. The call
    // then replaces len with the size really used.
    uLongf len = compressBound((uLong)in.size());
    std::string buf(len, '\0');
    if (compress2((Bytef*)buf.data(), &len, (const Bytef*)in.data(), (uLong)in.size(), level) != Z_OK)
        return false;
    buf.resize(len);
    *out = std::move(buf);
    return true;
}

namespace {

// The size of `in` deflated at the fastest level, or 0 when zlib fails. One stream per thread
// serves every trial: setting a stream up costs more than a trial's own work.
size_t TrialDeflatedSize(std::string_view in) {
    struct Stream {
        z_stream z{};
        // Must stay declared after z: members are initialised in order, and this initialiser
        // already works on z.
        bool ready = deflateInit(&z, 1) == Z_OK;
        std::string out;
        ~Stream() {
            if (ready) deflateEnd(&z);
        }
    };
    thread_local Stream s;
    if (!s.ready || deflateReset(&s.z) != Z_OK) return 0;
    // With room for the worst case, a single deflate call with Z_FINISH reaches the end of the
    // stream. The string lives as long as the thread, so later trials reuse its memory.
    s.out.resize(deflateBound(&s.z, (uLong)in.size()));
    s.z.next_in = (Bytef*)in.data();
    s.z.avail_in = (uInt)in.size();
    s.z.next_out = (Bytef*)s.out.data();
    s.z.avail_out = (uInt)s.out.size();
    if (deflate(&s.z, Z_FINISH) != Z_STREAM_END) return 0;
    return (size_t)s.z.total_out;
}

// A zlib stream that holds `in` in stored blocks: the header, blocks of at most 65535 bytes
// (each with its length and the length's complement), the Adler-32 of the data. What deflate
// makes at level 0, with one copy of the data and nothing else.
void StoredZlibStream(std::string_view in, std::string* out) {
    constexpr size_t kMaxStored = 65535;
    // Rounded up: 65535 bytes take one block, 65536 take two. Empty input still needs one block,
    // because the stream has to contain a block marked as final.
    const size_t blocks = in.empty() ? 1 : (in.size() + kMaxStored - 1) / kMaxStored;
    std::string buf;
    buf.reserve(2 + blocks * 5 + in.size() + 4);  // appended to: no zero-filled buffer first
    buf += (char)0x78;                            // deflate, 32 KiB window
    buf += (char)0x01;                            // fastest; header check: 0x7801 is a multiple of 31
    size_t at = 0;
    for (size_t b = 0; b < blocks; ++b) {
        const size_t n = std::min(kMaxStored, in.size() - at);
        const bool last = b + 1 == blocks;
        // The length and its complement go low byte first: a final block of 5 bytes starts 01 05
        // 00 FA FF.
        const char head[5] = {(char)(last ? 1 : 0),  // BFINAL, BTYPE 00 (stored), the byte's rest unused
                              (char)(n & 0xff), (char)(n >> 8), (char)(~n & 0xff), (char)((~n >> 8) & 0xff)};
        buf.append(head, sizeof head);
        buf.append(in.data() + at, n);
        at += n;
    }
    // The inner call with a null pointer yields the checksum's start value. The length is cast to
    // 32 bits, so the input must not exceed UINT32_MAX, which the caller checks. Unlike the block
    // lengths, the sum is written high byte first.
    const uLong sum = adler32(adler32(0, nullptr, 0), (const Bytef*)in.data(), (uInt)in.size());
    for (int shift = 24; shift >= 0; shift -= 8) buf += (char)((sum >> shift) & 0xff);
    *out = std::move(buf);
}

}  // namespace

bool ZlibCompressIfItShrinks(std::string_view in, std::string* out) {
    constexpr size_t kTrial = 16 * 1024;
    if (in.size() > kTrial && in.size() <= UINT32_MAX) {
        // Less than 3 % saved on the trial at the fastest level: the block is not worth deflating.
        const size_t trial = TrialDeflatedSize(in.substr(0, kTrial));
        // Only the first 16 KiB are judged. 97 % of 16384 is 15892.48, so a trial of 15893 bytes
        // or more selects stored blocks. A trial of 0 means that zlib failed, and the input then
        // takes the ordinary path below.
        if (trial > 0 && trial * 100 > kTrial * 97) {
            StoredZlibStream(in, out);
            return true;
        }
    }
    return ZlibCompress(in, out);
}

bool ZlibUncompress(std::string_view in, size_t maxOut, std::string* out) {
    // The full maxOut bytes are allocated before unpacking, so the limit should be near the
    // expected size. Data that unpacks to more than maxOut makes the call fail; it is not cut
    // short.
    std::string buf(maxOut, '\0');
    uLongf len = (uLongf)maxOut;
    if (uncompress((Bytef*)buf.data(), &len, (const Bytef*)in.data(), (uLong)in.size()) != Z_OK) return false;
    buf.resize(len);
    *out = std::move(buf);
    return true;
}

static int HexVal(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in a single pass, so an escaped percent sign is not decoded twice: "%2541" gives "%41".
// A '%' without two hex digits after it is copied unchanged, as in "50%" or "%zz".
std::string UrlDecode(std::string_view s, bool plusIsSpace) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < s.size() && HexVal(s[i + 1]) >= 0 && HexVal(s[i + 2]) >= 0) {
            out.push_back((char)(HexVal(s[i + 1]) * 16 + HexVal(s[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// A space becomes '+', not "%20", so reading the text back needs UrlDecode with plusIsSpace set.
// Other bytes outside the plain set are escaped one by one, '/' as "%2F".
std::string UrlEncode(std::string_view s) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (isalnum(c) || c == '-' || c == '.' || c == '_') {
            out.push_back((char)c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string ToLowerAscii(std::string_view s) {
    // Only A to Z change, whatever the locale; the bytes of multi-byte UTF-8 characters stay as
    // they are.
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return out;
}

std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isspace((unsigned char)s[b])) ++b;
    while (e > b && isspace((unsigned char)s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

std::vector<std::string> Split(std::string_view s, char sep, bool keepEmpty) {
    std::vector<std::string> out;
    size_t start = 0;
    // The comparison includes the end so that a trailing separator yields its empty last piece:
    // "a,b," gives "a", "b" and "" when keepEmpty is set. After the last piece start is size + 1,
    // which ends the loop.
    while (start <= s.size()) {
        size_t p = s.find(sep, start);
        if (p == std::string_view::npos) p = s.size();
        std::string piece(s.substr(start, p - start));
        if (keepEmpty || !piece.empty()) out.push_back(std::move(piece));
        start = p + 1;
    }
    return out;
}

bool ParseInt64(std::string_view s, int64_t* out) {
    // INT64_MAX has 19 digits, so 20 characters leave room for a sign.
    if (s.empty() || s.size() > 20) return false;
    size_t i = 0;
    bool neg = false;
    if (s[0] == '-' || s[0] == '+') {
        neg = s[0] == '-';
        i = 1;
        if (s.size() == 1) return false;
    }
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        int d = s[i] - '0';
        // Tested before multiplying, since signed overflow is undefined. With v at
        // 922337203685477580 a next digit of 7 gives exactly INT64_MAX and passes, while 8 is
        // refused. The magnitude is built as a positive number, so INT64_MIN is refused too.
        if (v > (INT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = neg ? -v : v;
    return true;
}

int64_t ToInt64(std::string_view s, int64_t def) {
    std::string t = Trim(s);
    size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    // Takes the number at the start and ignores what follows: " 12abc" gives 12, "abc" gives def.
    // Stopping at 18 digits keeps the value below the overflow limit of ParseInt64, so that call
    // cannot fail and its result needs no check.
    size_t j = i;
    while (j < t.size() && isdigit((unsigned char)t[j]) && j - i < 18) ++j;
    if (j == i) return def;
    int64_t v = 0;
    ParseInt64(std::string_view(t).substr(0, j), &v);
    return v;
}

PairList ParseQuery(std::string_view query) {
    PairList out;
    // Splitting comes before decoding, so an escaped "%26" or "%3D" stays part of its name or
    // value. Only the first '=' divides a piece: "a=b=c" is the name "a" with the value "b=c".
    // Repeated names are kept in their order.
    for (const std::string& piece : Split(query, '&')) {
        size_t eq = piece.find('=');
        if (eq == std::string::npos) {
            out.emplace_back(UrlDecode(piece), std::string());
        } else {
            out.emplace_back(UrlDecode(std::string_view(piece).substr(0, eq)),
                             UrlDecode(std::string_view(piece).substr(eq + 1)));
        }
    }
    return out;
}

PairList ParseCookie(std::string_view cookie) {
    PairList out;
    for (const std::string& raw : Split(cookie, ';')) {
        std::string piece = Trim(raw);
        if (piece.empty()) continue;
        size_t eq = piece.find('=');
        // Unlike a query, a cookie piece without '=' is dropped. Names are only trimmed; values
        // are URL-decoded.
        if (eq == std::string::npos) continue;
        out.emplace_back(Trim(std::string_view(piece).substr(0, eq)),
                         UrlDecode(std::string_view(piece).substr(eq + 1)));
    }
    return out;
}

std::string PairValue(const PairList& pairs, std::string_view key, bool* found) {
    // The first match wins when a name occurs twice. An empty value and a missing name both return
    // an empty string; found tells them apart.
    for (const auto& p : pairs) {
        if (p.first == key) {
            if (found) *found = true;
            return p.second;
        }
    }
    if (found) *found = false;
    return {};
}

std::string SignPairs(const PairList& pairs, std::string_view constant) {
    PairList sorted = pairs;
    // The order ignores case, but the text below keeps the names as they came. The sort is stable,
    // so names that differ only in case stay in the caller's order, and that order affects the
    // digest.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return ToLowerAscii(a.first) < ToLowerAscii(b.first);
    });
    std::string text;
    // Pairs are joined without a separator: b=2 and A=1 give "A=1b=2", followed by the constant.
    for (const auto& p : sorted) {
        text += p.first;
        text += '=';
        text += p.second;
    }
    text += constant;
    return Md5Hex(text);
}

int64_t NowSeconds() {
    return (int64_t)time(nullptr);
}

std::string HttpDate(int64_t t) {
    time_t tt = (time_t)t;
    struct tm tmv;
    // The text ends in a literal GMT, so the time must be broken down as UTC; 0 gives "Thu, 01 Jan
    // 1970 00:00:00 GMT".
    gmtime_r(&tt, &tmv);
    char buf[64];
    strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tmv);
    return buf;
}

std::string LocalTimeText(int64_t t) {
    time_t tt = (time_t)t;
    struct tm tmv;
    // Follows the time zone of the process, so the same t can read differently on another machine.
    localtime_r(&tt, &tmv);
    char buf[64];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv);
    return buf;
}

std::string XmlEscape(std::string_view s) {
    std::string out;
    // Bytes from 0x80 up pass through unchecked. Input that may not be valid UTF-8 has to go
    // through SanitizeUtf8 first, as XmlOut does.
    for (char c : s) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                if ((unsigned char)c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                    break;  // not allowed in XML
                out.push_back(c);
        }
    }
    return out;
}

XmlOut::XmlOut() = default;
XmlOut& XmlOut::Text(std::string_view name, std::string_view value) {
    // The value is cleaned and escaped, but the name is written as it stands and must already be a
    // valid element name.
    body_.append(1, '<').append(name).append(1, '>').append(XmlEscape(SanitizeUtf8(value)));
    body_.append("</").append(name).append(1, '>');
    return *this;
}
XmlOut& XmlOut::Int(std::string_view name, int64_t value) {
    return Text(name, std::to_string(value));
}
// Nothing tracks open elements: the caller must match each Open with a Close of the same name, in
// the right nesting, before Finish.
XmlOut& XmlOut::Open(std::string_view name) {
    body_.append(1, '<').append(name).append(1, '>');
    return *this;
}
XmlOut& XmlOut::Close(std::string_view name) {
    body_ += "</" + std::string(name) + ">";
    return *this;
}
// Puts the error number and message ahead of the collected body. The body itself is not changed,
// so more elements can be added and Finish called again.
std::string XmlOut::Finish(int err, std::string_view errmsg) const {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response><errno>" + std::to_string(err) +
                    "</errno><errmsg>" + XmlEscape(SanitizeUtf8(errmsg)) + "</errmsg>";
    s += body_;
    s += "</response>\n";
    return s;
}

std::string SanitizeUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = (unsigned char)s[i];
        size_t n = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            out.push_back((char)c);
            ++i;
            continue;
        }
        // The lead byte tells how many continuation bytes follow (n) and supplies the top bits of
        // the code point; each continuation byte adds six more.
        if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            out.push_back('?');
            ++i;
            continue;
        }
        // The last continuation byte is at i + n, so a sequence cut off by the end of the text is
        // refused before it is read.
        bool ok = i + n < s.size();
        for (size_t k = 1; ok && k <= n; ++k) {
            unsigned char d = (unsigned char)s[i + k];
            if ((d & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (d & 0x3F);
        }
        // Well-formed bits can still be invalid: a longer form than needed (C0 80 for 0), a value
        // above 0x10FFFF, or a surrogate half.
        if (ok && ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
                   cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            out.push_back('?');
            ++i;
            continue;
        }
        out.append(s.substr(i, n + 1));
        i += n + 1;
    }
    return out;
}

std::string Utf8ToGbk(std::string_view s) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    // Without a converter the text is returned unconverted, still in UTF-8.
    if (cd == (iconv_t)-1) return std::string(s);
    std::string out;
    std::string in(s);
    char* ip = in.data();
    size_t il = in.size();
    char buf[1024];
    while (il > 0) {
        char* op = buf;
        size_t ol = sizeof buf;
        // iconv moves ip and il past what it has converted, so after E2BIG the loop simply goes on
        // with an empty buffer. What was converted before an error is already in buf and is
        // therefore appended before the error is examined.
        size_t r = iconv(cd, &ip, &il, &op, &ol);
        out.append(buf, (size_t)(op - buf));
        if (r == (size_t)-1) {
            if (errno == E2BIG) continue;
            // An unmappable or broken sequence: one '?' and skip the UTF-8 character.
            out.push_back('?');
            ++ip;
            --il;
            while (il > 0 && ((unsigned char)*ip & 0xC0) == 0x80) {
                ++ip;
                --il;
            }
        }
    }
    iconv_close(cd);
    return out;
}

bool WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
    // The temporary file sits beside the target, so the rename stays within one directory and
    // replaces the old file in one step. The random suffix together with O_EXCL keeps two writers
    // from sharing a temporary file.
    std::string tmp = path + ".tmp" + RandomHex(8);
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    size_t off = 0;
    while (off < data.size()) {
        ssize_t w = write(fd, data.data() + off, data.size() - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            close(fd);
            unlink(tmp.c_str());
            return false;
        }
        // write may take less than it was offered; the loop continues from the new offset.
        off += (size_t)w;
    }
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file. The close comes first in the condition below so that the descriptor is
    // released even when the sync failed.
    const bool synced = fsync(fd) == 0;
    if (close(fd) != 0 || !synced) {
        unlink(tmp.c_str());
        return false;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool SyncFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    // The close stands first so that it runs whether or not the sync succeeded.
    return close(fd) == 0 && ok;
}

bool ReadFile(const std::string& path, std::string* out, size_t maxBytes) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    // One buffer of the file's size (a file that grows meanwhile is read on to its end).
    std::string data;
    // A size of 0 does not prove that the file is empty: some special files report 0 and still
    // deliver data. The loop below therefore reads until read returns 0.
    size_t want = st.st_size > 0 ? (size_t)st.st_size : 0;
    if (want > maxBytes) {
        close(fd);
        return false;
    }
    data.resize(std::max<size_t>(want + 1, 65536));  // one byte more: the end shows without growing
    size_t have = 0;
    bool ok = true;
    for (;;) {
        // A file of the reported size never fills the buffer: 1048576 bytes get a buffer of
        // 1048577. Only one that grew or reported too small a size comes here, and the limit is
        // checked before the buffer doubles.
        if (have == data.size()) {
            if (have > maxBytes) {
                ok = false;
                break;
            }
            data.resize(have * 2);
        }
        ssize_t n = read(fd, &data[have], data.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        have += (size_t)n;
    }
    close(fd);
    // The buffer has at least 65536 bytes, which can be more than maxBytes, so the size read has
    // to be compared once more.
    if (!ok || have > maxBytes) return false;
    data.resize(have);
    *out = std::move(data);
    return true;
}

bool GenerateSelfSignedCert(const std::string& certPath, const std::string& keyPath, std::string* err) {
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    if (!pkey) {
        *err = "key generation failed";
        return false;
    }
    X509* x = X509_new();
    // Version numbers count from zero: 2 means X.509 v3, which the extensions below require.
    X509_set_version(x, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit limits the serial to 127 bits.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
    BN_free(bn);
    // Valid from an hour ago, so that a client whose clock runs slightly behind does not reject a
    // new certificate.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 10L * 365 * 24 * 3600);
    X509_set_pubkey(x, pkey);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char*)"127.0.0.1", -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, (const unsigned char*)"Vesk local service", -1, -1,
                               0);
    // Issuer and subject being the same is what makes it self-signed. The name is copied here, so
    // its entries must be complete by now.
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate serves as both issuer and subject. The "hash" key identifier below is
    // computed from its public key, which must therefore be set already.
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    const char* exts[][2] = {{"subjectAltName", "IP:127.0.0.1,DNS:localhost"},
                             {"basicConstraints", "critical,CA:TRUE"},
                             {"keyUsage", "critical,digitalSignature,keyEncipherment,keyCertSign"},
                             {"extendedKeyUsage", "serverAuth"},
                             {"subjectKeyIdentifier", "hash"}};
    for (auto& e : exts) {
        X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &ctx, e[0], e[1]);
        if (!ext) continue;
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // The signature covers the names, dates, key and extensions, so it has to come after all of
    // them.
    bool ok = X509_sign(x, pkey, EVP_sha256()) > 0;
    if (ok) {
        std::string tmpKey = keyPath + ".tmp";
        // The key file is created with access for its owner only, before any key data is written.
        int fd = open(tmpKey.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        FILE* kf = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        ok = kf && PEM_write_PrivateKey(kf, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        if (kf) fclose(kf);
        if (ok) ok = rename(tmpKey.c_str(), keyPath.c_str()) == 0;
        if (ok) {
            std::string tmpCert = certPath + ".tmp";
            FILE* cf = fopen(tmpCert.c_str(), "wb");
            ok = cf && PEM_write_X509(cf, x) == 1;
            if (cf) fclose(cf);
            if (ok) ok = rename(tmpCert.c_str(), certPath.c_str()) == 0;
        }
        if (!ok) *err = "cannot write the certificate files";
    } else {
        *err = "certificate signing failed";
    }
    X509_free(x);
    EVP_PKEY_free(pkey);
    return ok;
}

}  // namespace vesk::service
