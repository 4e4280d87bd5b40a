/*
 * Converts text between UTF-16 and UTF-8, splits and rewrites URLs with libcurl's URL API, encodes
 * form bodies, and reads single values from INI files. The functions keep no state between calls,
 * so they need no set order, except that ReplaceUrlHost takes its port from an already filled
 * UrlParts, such as ParseUrl produces. ReadIniValue builds on two of the others: Utf16ToUtf8 for
 * files with a UTF-16 byte order mark and EqualsNoCaseAscii for matching names. Failures come back
 * as false, an empty string, a replacement character or a fallback value.
 */
#include "runtime/VeskNetUL/net_util.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vesknet {

// Reads up to the first zero unit, so text with embedded zeros is cut there. Null gives an empty
// string.
std::string Utf16ToUtf8(const char16_t* text) {
    std::string out;
    if (!text) return out;
    for (const char16_t* p = text; *p; ++p) {
        uint32_t c = *p;
        // Looking at p[1] stays within the string: *p is nonzero here, so p[1] is at worst the
        // terminator, which fails the low surrogate test.
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            // Each surrogate carries 10 bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            // Consumes the low half; without this the loop would see it again as a lone surrogate.
            ++p;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // lone surrogate
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Malformed input never fails the call; it turns into U+FFFD. Embedded zero bytes are kept, since
// the length comes from size().
std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    size_t i = 0, n = text.size();
    while (i < n) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t c;
        size_t len;
        if (b < 0x80) {
            c = b;
            len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            len = 4;
        } else {
            // A stray continuation byte or a lead byte of F8 and above cannot start a sequence, so
            // one byte is skipped.
            out += u'\uFFFD';
            ++i;
            continue;
        }
        // A sequence cut off by the end of the text gives a single U+FFFD and ends the conversion.
        // This check also keeps text[i + k] below in range.
        if (i + len > n) {
            out += u'\uFFFD';
            break;
        }
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cb = static_cast<unsigned char>(text[i + k]);
            if ((cb & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (cb & 0x3F);
        }
        if (!ok || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += u'\uFFFD';
            // Advances one byte rather than len, so valid characters after a bad lead byte
            // survive: E2 41 42 becomes U+FFFD, 'A', 'B'.
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            // Reverses the pair formula: 0x1F600 - 0x10000 = 0xF600, whose top bits 0x3D give D83D
            // and low ten bits 0x200 give DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += len;
    }
    return out;
}

bool EqualsNoCaseAscii(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    // Equal lengths are required first, which keeps a[i] and b[i] in range in the loop.
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Fills out only once scheme, host and port have all been obtained; on an earlier failure it is
// left untouched.
bool ParseUrl(const std::string& url, UrlParts* out) {
    CURLU* u = curl_url();
    if (!u) return false;
    bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (ok) ok = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
    if (ok) ok = curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK;
    // CURLU_DEFAULT_PORT supplies the scheme's usual port when the URL names none, for example 443
    // for https.
    if (ok) ok = curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
    if (ok) {
        out->scheme = scheme;
        for (char& c : out->scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out->host = host;
        // IPv6 hosts arrive in brackets. They are removed so that "[::1]" is stored as "::1", the
        // form inet_pton in IsIpLiteral accepts.
        if (out->host.size() > 2 && out->host.front() == '[' && out->host.back() == ']')
            out->host = out->host.substr(1, out->host.size() - 2);
        out->port = std::strtol(port, nullptr, 10);
    }
    // The strings belong to libcurl and need curl_free, which ignores the pointers still null
    // after an early failure.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return ok && !out->host.empty();
}

// Returns the original URL unchanged if it cannot be parsed, the new host is rejected or the
// result cannot be built.
std::string ReplaceUrlHost(const std::string& url, const UrlParts& parts, const std::string& newHost) {
    CURLU* u = curl_url();
    std::string result = url;
    if (!u) return result;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_HOST, newHost.c_str(), 0) == CURLUE_OK) {
        std::string port = std::to_string(parts.port);
        curl_url_set(u, CURLUPART_PORT, port.c_str(), 0);
        char* text = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text) result = text;
        curl_free(text);
    }
    curl_url_cleanup(u);
    return result;
}

bool IsIpLiteral(const std::string& host) {
    // Sixteen bytes hold the larger of the two results, an IPv6 address; the bytes themselves are
    // discarded.
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string HostWithoutPort(const std::string& hostHeader) {
    std::string h = hostHeader;
    while (!h.empty() && std::isspace(static_cast<unsigned char>(h.back()))) h.pop_back();
    if (!h.empty() && h.front() == '[') {
        size_t close = h.find(']');
        // "[::1]:443" gives "::1"; a missing closing bracket gives an empty string.
        return close == std::string::npos ? std::string() : h.substr(1, close - 1);
    }
    size_t colon = h.find(':');
    // Only a single colon marks a port. "example.com:8080" loses its port, while a bare "::1" has
    // several colons and is returned whole.
    if (colon != std::string::npos && h.find(':', colon + 1) == std::string::npos) return h.substr(0, colon);
    return h;
}

static void AppendEncoded(std::string& out, const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    // Iterating as unsigned char keeps bytes from 0x80 up non-negative, as isalnum and the hex
    // table index need. '/' is 0x2F and becomes "%2F".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        // Every field adds at least '=', so out is empty only before the first one, even if names
        // are empty.
        if (!out.empty()) out += '&';
        AppendEncoded(out, name);
        out += '=';
        AppendEncoded(out, value);
    }
    return out;
}

std::string ModuleFolder() {
    Dl_info info{};
    // Asks the dynamic loader which binary contains this very function, so inside a shared library
    // the result is that library's folder, not the host program's.
    if (dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        size_t slash = path.rfind('/');
        if (slash != std::string::npos) return path.substr(0, slash + 1);
    }
    return "./";
}

// The first matching key wins. An unreadable file, a missing key and an empty value all give the
// same empty string.
std::string ReadIniValue(const std::string& path, const std::string& section, const std::string& key) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    // FF FE marks little-endian UTF-16: the low byte comes first, and an odd trailing byte is
    // dropped.
    if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF &&
        static_cast<unsigned char>(raw[1]) == 0xFE) {
        std::u16string wide;
        for (size_t i = 2; i + 1 < raw.size(); i += 2)
            wide += static_cast<char16_t>(static_cast<unsigned char>(raw[i]) |
                                          (static_cast<unsigned char>(raw[i + 1]) << 8));
        text = Utf16ToUtf8(wide.c_str());
    } else if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text = raw.substr(3);
    } else {
        text = raw;
    }
    // Also strips the '\r' that getline leaves on CRLF lines, since the file is opened in binary
    // mode.
    auto trim = [](std::string s) {
        size_t b = s.find_first_not_of(" \t\r\n");
        size_t e = s.find_last_not_of(" \t\r\n");
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    std::istringstream lines(text);
    std::string line;
    bool inSection = false;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            size_t close = line.find(']');
            // Each header sets the flag afresh, so a section that appears twice is searched in
            // both places, and a header without ']' ends the current one.
            inSection =
                close != std::string::npos && EqualsNoCaseAscii(trim(line.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection) continue;
        // Splits at the first '=', so "a = b=c" yields "b=c". A ';' after the value is kept as
        // part of it.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (EqualsNoCaseAscii(trim(line.substr(0, eq)), key)) return trim(line.substr(eq + 1));
    }
    return {};
}

}  // namespace vesknet
