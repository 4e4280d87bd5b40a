// Small helpers of the network library: text conversion, URL pieces, form encoding and the
// library's own settings file.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vesknet {

std::string Utf16ToUtf8(const char16_t* text);
std::u16string Utf8ToUtf16(const std::string& text);
bool EqualsNoCaseAscii(const std::string& a, const char* b);
inline bool EqualsNoCaseAscii(const std::string& a, const std::string& b) {
    return EqualsNoCaseAscii(a, b.c_str());
}

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // without brackets for IPv6
    long port = 0;       // explicit or the scheme's default
};

bool ParseUrl(const std::string& url, UrlParts* out);
// The URL with its host replaced (port, path and query kept).
std::string ReplaceUrlHost(const std::string& url, const UrlParts& parts, const std::string& newHost);
bool IsIpLiteral(const std::string& host);
// "name:port" or "[v6]:port" -> the host name alone.
std::string HostWithoutPort(const std::string& hostHeader);

// application/x-www-form-urlencoded text of the fields, each name and value percent-encoded.
std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields);

// Folder of this library with a trailing '/'.
std::string ModuleFolder();
// Value of key in [section] of an ini file (UTF-8 or UTF-16LE with BOM); empty when absent.
std::string ReadIniValue(const std::string& path, const std::string& section, const std::string& key);

}  // namespace vesknet
