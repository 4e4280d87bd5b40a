/*
 * Signs query strings with MD5 and converts percent-escapes. SignQueryString narrows the query to
 * ANSI, splits it, decodes each piece with UrlDecode, sorts with LessAnsiString and hashes the
 * joined text with the key. The encoder and decoder work on single bytes, so an escape stands for
 * a code page byte, not for a whole character.
 */
#include "protocol/sign/query_sign.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/crypto/hash.h"
#include "platform/text/text.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsReserved(unsigned char c) {
    // strchr also finds the string's terminator, so a zero byte has to be excluded explicitly.
    return std::strchr("$&+,/:;=?@", c) != nullptr && c != 0;
}

bool IsKept(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::strchr("-_.!~*'()", c) != nullptr);
}

}  // namespace

bool LessAnsiString(const std::string& a, const std::string& b) {
    // strcmp compares bytes as unsigned, so bytes from 0x80 up sort after ASCII.
    return std::strcmp(a.c_str(), b.c_str()) < 0;
}

std::string UrlDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        // '+' is copied like any other character and does not become a blank.
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) break;  // '%' at the very end
        const int high = HexValue(text[i + 1]);
        if (high < 0) {
            out += '%';
            out += static_cast<char>(ToLowerAscii(std::string_view(&text[i + 1], 1))[0]);
            // Both characters are consumed, so a second '%' starts no escape: "%%41" stays "%%41".
            i += 2;
            continue;
        }
        if (i + 2 >= text.size()) break;  // '%' and one digit at the very end
        const int low = HexValue(text[i + 2]);
        if (low < 0) {
            // One digit and then something else: both kept as they are.
            out += '%';
            out += text[i + 1];
            i += 2;
            continue;
        }
        // "%4a" gives 4 * 16 + 10 = 74, the letter J.
        out += static_cast<char>(high * 16 + low);
        i += 3;
    }
    return out;
}

std::string UrlEncode(std::string_view text, bool encodeReserved) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up.
        const unsigned char c = static_cast<unsigned char>(ch);
        // The reserved test comes first and alone decides for those characters. '%' is in neither
        // set, so it becomes "%25" and text that is already encoded gets encoded twice.
        if (IsReserved(c) ? !encodeReserved : IsKept(c)) {
            out += ch;
        } else if (c == ' ') {
            out += "%20";
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

WString UrlEncodeW(WStringView text, bool encodeReserved) {
    return AnsiToWide(UrlEncode(WideToAnsi(text), encodeReserved));
}

uint8_t* SignQueryString(WStringView query, WStringView key, uint8_t out[16]) {
    const std::string ansi = WideToAnsi(query);
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t amp = ansi.find('&', start);
        // Splitting comes before decoding, so an escaped "%26" stays inside its piece.
        pieces.push_back(UrlDecode(std::string_view(ansi).substr(
            start, amp == std::string::npos ? std::string::npos : amp - start)));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    std::sort(pieces.begin(), pieces.end(), LessAnsiString);
    std::string text;
    for (const std::string& piece : pieces) text += piece;
    // The query "b=2&a=1" with key "K" is hashed as "a=1b=2K".
    text += WideToAnsi(key);
    const Md5Bytes digest = Md5Buffer(text.data(), text.size());
    std::memcpy(out, digest.data(), digest.size());
    return out;
}
