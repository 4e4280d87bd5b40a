// Small helpers of the local cloud service: digests, ciphers, compression, text
// encodings and the reply builders. Plain C++ on OpenSSL and zlib.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::service {

std::string HexLower(const unsigned char* data, size_t n);
std::string Md5Hex(std::string_view data);
std::string Sha1Hex(std::string_view data);
std::string Sha256Hex(std::string_view data);
// Random lower-case hex text of `chars` characters from the system's random source.
std::string RandomHex(size_t chars);
// Random text of letters and digits.
std::string RandomAlnum(size_t chars);
bool IsHex(std::string_view s, size_t len);  // exactly len hex digits (either case)

// AES-256-CBC with PKCS#7 padding; key 32 bytes, iv 16 bytes. False on any error.
bool AesEncrypt(std::string_view key, std::string_view iv, std::string_view in, std::string* out);
bool AesDecrypt(std::string_view key, std::string_view iv, std::string_view in, std::string* out);
// zlib compress2 / uncompress. Uncompress refuses output longer than maxOut.
bool ZlibCompress(std::string_view in, std::string* out, int level = 6);
// The same, but data that does not shrink (already compressed, encrypted, random; judged
// from a trial on its start) goes into the stream stored, without deflating it.
bool ZlibCompressIfItShrinks(std::string_view in, std::string* out);
bool ZlibUncompress(std::string_view in, size_t maxOut, std::string* out);

// Percent decoding ('+' is a blank when plusIsSpace). Bad escapes are kept as they are.
std::string UrlDecode(std::string_view s, bool plusIsSpace = true);
// The client's query encoding: A-Z a-z 0-9 - . _ kept, blank as '+', the rest %XX.
std::string UrlEncode(std::string_view s);
std::string ToLowerAscii(std::string_view s);
std::string Trim(std::string_view s);
std::vector<std::string> Split(std::string_view s, char sep, bool keepEmpty = false);
bool ParseInt64(std::string_view s, int64_t* out);     // whole text, decimal, optional sign
int64_t ToInt64(std::string_view s, int64_t def = 0);  // lenient: leading digits, else def

// Ordered list of query pairs as they arrived (keys may repeat; empty pieces dropped).
using PairList = std::vector<std::pair<std::string, std::string>>;
PairList ParseQuery(std::string_view query);
// "k1=v1; k2=v2; " as the client writes its Cookie header.
PairList ParseCookie(std::string_view cookie);
std::string PairValue(const PairList& pairs, std::string_view key, bool* found = nullptr);

// The request signature: pairs sorted by key without regard to ASCII case (stable),
// "key=value" concatenated with no separator, the constant appended, MD5 hex.
std::string SignPairs(const PairList& pairs, std::string_view constant);

// Current Unix time in seconds.
int64_t NowSeconds();
std::string HttpDate(int64_t unixSeconds);
std::string LocalTimeText(int64_t unixSeconds);  // "YYYY-MM-DD hh:mm:ss"

// XML reply builder: <response><errno>..</errno><errmsg>..</errmsg> children </response>.
class XmlOut {
public:
    XmlOut();
    XmlOut& Text(std::string_view name, std::string_view value);
    XmlOut& Int(std::string_view name, int64_t value);
    XmlOut& Open(std::string_view name);
    XmlOut& Close(std::string_view name);
    std::string Finish(int err, std::string_view errmsg) const;

private:
    std::string body_;
};
std::string XmlEscape(std::string_view s);

// Replaces invalid UTF-8 sequences by '?', so that every reply stays valid text.
std::string SanitizeUtf8(std::string_view s);

// Converts UTF-8 text to code page 936 (GBK); unmappable characters become '?'.
std::string Utf8ToGbk(std::string_view s);

// Writes a file atomically (temporary name beside it, then rename) and waits until its bytes
// are on the disk before the rename. mode for new files.
bool WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0644);
// Waits until the file's bytes are on the disk.
bool SyncFile(const std::string& path);
bool ReadFile(const std::string& path, std::string* out, size_t maxBytes = (size_t)1 << 30);

// Generates a self-signed certificate for 127.0.0.1 and localhost (key mode 0600).
bool GenerateSelfSignedCert(const std::string& certPath, const std::string& keyPath, std::string* err);

}  // namespace vesk::service
