/*
 * Carries out deletion, text splitting, line files, system queries and path texts on top of the
 * platform layer. Line files are written as UTF-16LE with a byte order mark and CRLF ends; reading
 * them back goes through ReadWholeFile, an in-place split and a trim that drops blank lines.
 * DeletePathForce sends real folders to DeleteDirectoryRecursive, which unlinks the contents and
 * moves the emptied folder to the Trash, and everything else to a plain delete. Deletion helpers
 * that log a failure save the last error first and set it again afterwards, so callers can still
 * read it.
 */
#include "foundation/util/util.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/modules/modules.h"
#include "platform/net/netstate.h"
#include "platform/registry/registry.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/text/format.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"

namespace {

inline bool IsSep(char16_t c) {
    return c == u'/' || c == u'\\';
}

size_t LastSep(WStringView s) {
    // The test lowers i before the body uses it, so the unsigned index reaches 0 without wrapping
    // and an empty text gives npos.
    for (size_t i = s.size(); i-- > 0;)
        if (IsSep(s[i])) return i;
    return WString::npos;
}

// Narrows the view only. A root path "/" becomes empty, which IsDirectChildPath relies on.
WStringView TrimTrailingSeps(WStringView s) {
    while (!s.empty() && IsSep(s.back())) s.remove_suffix(1);
    return s;
}

// Shared target for unused slots of SplitInPlace: they read as empty texts instead of null. It
// holds just the terminator, so nothing may be written through such a slot.
char16_t kEmptyPiece[1] = {0};
constexpr DWORD kErrorInvalidAccess = 12;

bool WriteAll(HANDLE h, const void* data, size_t size) {
    DWORD written = 0;
    // A short write counts as a failure even when the call itself succeeds.
    return WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

// Puts the low byte first whatever the byte order of the machine: U+4E2D becomes 2D 4E.
std::string ToUtf16LeBytes(WStringView text) {
    std::string bytes(text.size() * 2, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    return bytes;
}

// Replaces the whole file. Each line gets a CRLF, the last one too, and an empty list leaves a
// file holding just the mark.
bool WriteUnicodeLines(const WString& path, const std::vector<const WString*>& lines) {
    HANDLE h = CreateFileW(AddLongPathPrefix(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // ReadWholeFile picks UTF-16 by these two bytes; without them the text would be read as narrow
    // characters.
    std::string bytes = "\xFF\xFE";
    for (const WString* line : lines) {
        bytes += ToUtf16LeBytes(*line);
        bytes += ToUtf16LeBytes(u"\r\n");
    }
    const bool ok = WriteAll(h, bytes.data(), bytes.size());
    CloseHandle(h);
    return ok;
}

// Passes each non-blank line, trimmed, to add. A file that cannot be read in full is not reported
// here: whatever text arrived is split.
template <class Add>
void ReadLines(const WString& path, Add add) {
    WString text;
    Util::ReadWholeFile(path, text);
    // Turning CR into LF makes one separator serve all line ends. "a\r\nb" then splits into "a",
    // "" and "b", and the empty piece is dropped below.
    for (auto& c : text)
        if (c == u'\r') c = u'\n';
    // The pieces point into text, so text must outlive the loop. The array size and the limit
    // passed to the split must stay equal.
    std::vector<char16_t*> pieces(65536);
    const int n = Util::SplitInPlace(text.data(), u'\n', pieces.data(), 65536, false);
    for (int i = 0; i < n; ++i) {
        WString line = TrimW(pieces[i]);
        if (!line.empty()) add(std::move(line));
    }
}

OSVERSIONINFOW OsVersion() {
    OSVERSIONINFOW v = {};
    v.dwOSVersionInfoSize = sizeof(v);
    // A failed query yields zeros, so the callers report version 0 rather than leftover values.
    if (!GetVersionExW(&v)) v = OSVERSIONINFOW{};
    return v;
}

// Returns empty when the key or value is missing, is not a string, or is longer than maxChars.
WString ReadMachineString(const char16_t* key, const char16_t* value, size_t maxChars) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != 0) return {};
    std::vector<BYTE> buf((maxChars + 1) * sizeof(char16_t), 0);
    // The size offered leaves out the last character of the zeroed buffer, so the data stays
    // terminated even if the stored value is not.
    DWORD type = 0, size = static_cast<DWORD>(buf.size() - sizeof(char16_t));
    const LONG r = RegQueryValueExW(k, value, nullptr, &type, buf.data(), &size);
    RegCloseKey(k);
    if (r != 0 || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
    WString s(reinterpret_cast<const char16_t*>(buf.data()), size / sizeof(char16_t));
    // The size reported by the registry normally counts the terminator; cutting at the first zero
    // keeps it out of the text.
    const size_t nul = s.find(u'\0');
    if (nul != WString::npos) s.resize(nul);
    return s;
}

}  // namespace

namespace Util {

bool RecycleDelete(const WString& path) {
    if (path.empty()) return false;
    // The whole path goes to the Trash: nothing is cut to a buffer.
    if (MoveToTrashW(AddLongPathPrefix(path).c_str())) return true;
    // Taken before logging, because the log call may itself change the last error.
    const DWORD err = GetLastError();
    EngineLog().Log(0, u"RecycleDelete err:%d %s", static_cast<int>(err), path);
    SetLastError(err);
    return false;
}

// Removes the path and all below it without using the Trash. The error output is written only when
// the delete fails; an empty path returns false and leaves it untouched.
bool DeletePermanently(const WString& path, DWORD* error) {
    if (path.empty()) return false;
    EngineLog().Log(0, u"NoRecycleDelete file path1:%s", path);
    const WString p = AddLongPathPrefix(path);
    EngineLog().Log(0, u"NoRecycleDelete file path2:%s", path);
    if (DeleteTreeW(p.c_str())) return true;
    const DWORD err = GetLastError();
    if (error) *error = err;
    EngineLog().Log(0, u"NoRecycleDelete err:%d %s", static_cast<int>(err), path);
    SetLastError(err);
    return false;
}

// Works depth first: files and links are unlinked directly, each sub-folder is handled by a call
// of its own, and the folder itself goes last. The result tells whether the listing ran to its
// end.
bool DeleteDirectoryRecursive(const WString& folder) {
    const DWORD own = GetFileAttributesW(AddLongPathPrefix(folder).c_str());
    if (own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // A linked folder: only the link goes, its target is never entered.
        return DeleteFileLong(folder);
    }
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileLong(CombinePath(folder, u"*.*"), &fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Stays at this value only if the loop ends by running out of entries; the final return
    // compares against it.
    DWORD err = ERROR_NO_MORE_FILES;
    for (;;) {
        const WString name = fd.cFileName;
        // Following "." or ".." would recurse into the folder itself or climb to its parent.
        if (name != u"." && name != u"..") {
            const WString full = CombinePath(folder, name);
            // A link to a folder can carry the directory bit too, so it must be told apart here;
            // otherwise the recursion would empty the folder it points to.
            const bool isLink = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !isLink) {
                if (!DeleteDirectoryRecursive(full)) {
                    err = kErrorInvalidAccess;  // a sub-folder could not be deleted
                    break;
                }
            } else {
                // The read-only mark is cleared first so that it cannot block the delete. Links
                // are left out, as the change is meant for the entry itself.
                if ((fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY) && !isLink)
                    SetFileAttributesLong(full, FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(AddLongPathPrefix(full).c_str());
            }
        }
        if (!FindNextFileW(h, &fd)) {
            err = GetLastError();
            break;
        }
    }
    // The search handle is closed before the folder it lists is moved away.
    FindClose(h);
    RecycleDelete(folder);
    // Set last, since closing the handle and moving the folder may both overwrite the error.
    SetLastError(err);
    return err == ERROR_NO_MORE_FILES;
}

// Clears the attributes of a real file or folder, then chooses the way to delete it. A link skips
// both steps and is removed as a single entry, whatever it points to.
bool DeletePathForce(const WString& path) {
    const DWORD attrs = GetFileAttributesW(AddLongPathPrefix(path).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        SetFileAttributesLongPath(path, FILE_ATTRIBUTE_NORMAL);
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        return DeleteDirectoryRecursive(path);
    return DeleteFileLong(path);
}

void SetThreadName(const char* name) {
    if (name) SetCurrentThreadName(name);
}

char* UrlEncodeBytes(const uint8_t* bytes, size_t count, size_t* outLength) {
    static const char kHex[] = "0123456789ABCDEF";
    // Worst case: every byte becomes three characters, plus the terminator. "a b/" needs 6 of its
    // 13 bytes: "a+b%2F".
    char* out = new char[3 * count + 1];
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
            b == '.' || b == '_') {
            out[n++] = static_cast<char>(b);
        } else if (b == ' ') {
            out[n++] = '+';
        } else {
            out[n++] = '%';
            // The high four bits come first: '/' is 0x2F, giving '2' and then 'F'.
            out[n++] = kHex[b >> 4];
            out[n++] = kHex[b & 15];
        }
    }
    out[n] = '\0';
    if (outLength) *outLength = n;
    return out;
}

// Encodes the UTF-8 bytes, not the characters, so U+00E9 becomes "%C3%A9".
std::string UrlEncode(WStringView text) {
    if (text.empty()) return {};
    const std::string utf8 = WideToUtf8(text);
    size_t n = 0;
    char* buf = UrlEncodeBytes(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(), &n);
    std::string out(buf, n);
    delete[] buf;
    return out;
}

// Lowercases the whole address, path and query included, not just scheme and host.
void NormalizeHttpUrl(WString& url) {
    // Trimmed first, so that leading blanks cannot hide the scheme.
    url = ToLowerAscii(TrimW(url));
    if (url.compare(0, 4, u"http") != 0) url.insert(0, u"http://");
}

WString GetHostFromUrl(WStringView url) {
    // A scheme at the start counts first; otherwise it is searched anywhere in the text.
    size_t start = WString::npos;
    if (url.substr(0, 7) == u"http://")
        start = 7;
    else if (url.substr(0, 8) == u"https://")
        start = 8;
    else if (size_t p = url.find(u"http://"); p != WString::npos)
        start = p + 7;
    else if (size_t q = url.find(u"https://"); q != WString::npos)
        start = q + 8;
    if (start == WString::npos) return {};
    const size_t slash = url.find(u'/', start);
    if (slash == WString::npos || slash == start) return {};
    return WString(url.substr(start, slash - start));
}

// Shared scan of both in-place splits. The first piece is stored before any check, so the limit
// must be at least 1. With limit 2, "a,b,c" gives "a" and "b,c".
static int SplitCore(char16_t* text, char16_t separator, bool sanitise, size_t limit,
                     const std::function<void(char16_t*)>& store) {
    store(text);
    size_t count = 1;
    for (char16_t* p = text; *p; ++p) {
        // Runs before the separator test, so with sanitise on, none of these four characters can
        // serve as separator. It also goes on in the tail after the limit is reached.
        if (sanitise && (*p == u'"' || *p == u'&' || *p == u'<' || *p == u'>')) *p = u'_';
        if (*p == separator && count < limit) {
            *p = 0;
            store(p + 1);
            ++count;
        }
    }
    return static_cast<int>(count);
}

int SplitInPlace(char16_t* text, char16_t separator, char16_t** pieces, int size, bool sanitise) {
    // Filled before the null check, so every slot is readable even when the function returns 0.
    for (int i = 0; i < size; ++i) pieces[i] = kEmptyPiece;
    if (!text || size <= 0) return 0;
    int stored = 0;
    return SplitCore(text, separator, sanitise, static_cast<size_t>(size),
                     [&](char16_t* p) { pieces[stored++] = p; });
}

int SplitInPlaceToVector(char16_t* text, char16_t separator, std::vector<char16_t*>& pieces, bool sanitise) {
    pieces.clear();
    if (!text) return 0;
    // SIZE_MAX means no limit: the vector grows with the text.
    return SplitCore(text, separator, sanitise, SIZE_MAX, [&](char16_t* p) { pieces.push_back(p); });
}

// Appends to out without clearing it and returns its total size, earlier entries included. Empty
// pieces are dropped, so "a;;b" adds "a" and "b". Text without the separator adds nothing, not
// even itself.
size_t SplitString(WStringView separator, WStringView text, std::vector<WString>& out) {
    if (separator.empty() || text.find(separator) == WString::npos) return out.size();
    size_t start = 0;
    for (;;) {
        const size_t p = text.find(separator, start);
        const WStringView piece = text.substr(start, p == WString::npos ? WString::npos : p - start);
        if (!piece.empty()) out.emplace_back(piece);
        if (p == WString::npos) break;
        start = p + separator.size();
    }
    return out.size();
}

// Reads UTF-16LE when the byte order mark is present, otherwise narrow text. False means an empty
// path or a failed or short read.
bool ReadWholeFile(const WString& path, WString& out) {
    out.clear();
    if (path.empty()) return false;
    HANDLE h = CreateFileW(AddLongPathPrefix(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    // A file that cannot be opened counts as empty text, so a missing list file is no error.
    if (h == INVALID_HANDLE_VALUE) return true;
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(h, &size) != 0;
    if (ok) {
        // Reads at most the first 64 MiB, which also keeps the size within a DWORD.
        const DWORD want = static_cast<DWORD>(std::min<int64_t>(size.QuadPart, 67108864));
        std::string bytes(want, '\0');
        DWORD got = 0;
        ok = ReadFile(h, bytes.data(), want, &got, nullptr) && got == want;
        bytes.resize(got);
        if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
            static_cast<uint8_t>(bytes[1]) == 0xFE) {
            // Two bytes go to the mark, and an odd last byte is dropped: 7 bytes give 2
            // characters.
            out.resize((bytes.size() - 2) / 2);
            for (size_t i = 0; i < out.size(); ++i)
                out[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 + 2 * i]) |
                                               static_cast<uint8_t>(bytes[3 + 2 * i]) << 8);
        } else {
            out = AnsiToWide(bytes);
        }
    }
    CloseHandle(h);
    return ok;
}

// Appends to lines, keeping file order and duplicates. The result is 1 even when nothing could be
// read.
int ReadLinesFromFile(const WString& path, std::vector<WString>& lines) {
    ReadLines(path, [&](WString line) { lines.push_back(std::move(line)); });
    return 1;
}

// Like ReadLinesFromFile, but repeated lines collapse into one and the file order is lost.
int ReadLinesToSet(const WString& path, std::set<WString>& lines) {
    ReadLines(path, [&](WString line) { lines.insert(std::move(line)); });
    return 1;
}

bool WriteLinesToFile(const WString& path, const std::vector<WString>& lines) {
    // Pointers avoid copying the texts; they stay valid because lines is not changed before the
    // write ends.
    std::vector<const WString*> refs;
    for (const auto& l : lines) refs.push_back(&l);
    return WriteUnicodeLines(path, refs);
}

bool WriteSetLinesToFile(const WString& path, const std::set<WString>& lines) {
    std::vector<const WString*> refs;
    for (const auto& l : lines) refs.push_back(&l);
    return WriteUnicodeLines(path, refs);
}

void CreateUnicodeFileIfMissing(const WString& path) {
    const WString p = AddLongPathPrefix(path);
    if (GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    // CREATE_NEW fails if the file appeared after the check above, so content written by someone
    // else is not truncated.
    HANDLE h = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    WriteAll(h, "\xFF\xFE", 2);
    CloseHandle(h);
}

// Checks the characters, not the form: "1-2" passes, and so does an empty text.
bool IsNumberText(WStringView text) {
    for (char16_t c : text)
        if (!((c >= u'0' && c <= u'9') || c == u'-' || c == u' ')) return false;
    return true;
}

// Parses up to the first character that does not fit, so "12-5" gives 12 and text without a
// leading number gives 0. Only the first 127 characters are looked at.
int TextToInt(WStringView text) {
    std::string narrow = WideToAnsi(text.substr(0, std::min<size_t>(text.size(), 127)));
    if (narrow.size() > 127) narrow.resize(127);
    return static_cast<int>(std::strtol(narrow.c_str(), nullptr, 10));
}

unsigned MinUInt(unsigned a, unsigned b) {
    return a < b ? a : b;
}

WString FormatThousands(int64_t value) {
    const WString digits = FormatW(u"%I64d", value);
    // The sign is set aside so that it does not count as a digit when the groups are measured.
    const size_t start = (!digits.empty() && digits[0] == u'-') ? 1 : 0;
    WString out = digits.substr(0, start);
    const size_t n = digits.size() - start;
    for (size_t i = 0; i < n; ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three. For -1234567,
        // n is 7, so commas fall at i = 1 and 4: "-1,234,567".
        if (i && (n - i) % 3 == 0) out.push_back(u',');
        out.push_back(digits[start + i]);
    }
    return out;
}

// Invalid UTF-8 gives an empty text, the same as empty input.
WString Utf8ToWString(std::string_view utf8) {
    WString out;
    if (utf8.empty() || !Utf8ToWideStrict(utf8, out)) return {};
    return out;
}

// Both values need a closing ';'. In "Q=u; T=v;" the Q value ends at 3; T= is found at 5, and
// stepping back over the blank meets the ';', giving "u" and "v".
bool FindQTFromPwd(std::string_view text, std::string& q, std::string& t) {
    if (text.empty()) return false;
    const size_t qPos = text.find("Q=");
    if (qPos == std::string_view::npos) {
        EngineLog().Log(0, u"Util::FindQTFromPwd error: no Q= in the credential");
        return false;
    }
    const size_t qEnd = text.find(';', qPos);
    if (qEnd == std::string_view::npos) {
        EngineLog().Log(0, u"Util::FindQTFromPwd error: no ; after Q=");
        return false;
    }
    // Already stored when a later check on T fails, so q is meaningful only if the function
    // returns true.
    q = std::string(text.substr(qPos + 2, qEnd - qPos - 2));
    // "T=" starts a pair: at the start of the text or after ';' and optional blanks, so
    // that a Q value holding "T=" is not taken for it.
    size_t tPos = std::string_view::npos;
    for (size_t p = text.find("T="); p != std::string_view::npos; p = text.find("T=", p + 1)) {
        size_t b = p;
        while (b > 0 && text[b - 1] == ' ') --b;
        if (b == 0 || text[b - 1] == ';') {
            tPos = p;
            break;
        }
    }
    if (tPos == std::string_view::npos) {
        EngineLog().Log(0, u"Util::FindQTFromPwd error: no T= in the credential");
        return false;
    }
    const size_t tEnd = text.find(';', tPos + 1);
    if (tEnd == std::string_view::npos) {
        EngineLog().Log(0, u"Util::FindQTFromPwd error: no ; after T=");
        return false;
    }
    t = std::string(text.substr(tPos + 2, tEnd - tPos - 2));
    return true;
}

int GetOsMajorVersion() {
    return static_cast<int>(OsVersion().dwMajorVersion);
}

int GetOsBuildNumber() {
    return static_cast<int>(OsVersion().dwBuildNumber);
}

WString GetOsVersionText() {
    const OSVERSIONINFOW v = OsVersion();
    return FormatW(u"%d.%d", static_cast<int>(v.dwMajorVersion), static_cast<int>(v.dwMinorVersion));
}

// Major number only: "11.0.9600" gives "11". Empty when the registry value is missing.
std::string GetIeVersion() {
    WString v = ReadMachineString(u"SOFTWARE\\Microsoft\\Internet Explorer", u"Version", 259);
    const size_t dot = v.find(u'.');
    if (dot != WString::npos) v.resize(dot);
    return WideToAnsi(v);
}

WString GetInstallPid() {
    WString pid = ReadMachineString(
        u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vesk企业云盘同步版", u"pid", 259);
    if (pid.size() > 32) pid.resize(32);
    return pid;
}

bool IsDialUpConnection() {
    DWORD flags = 0;
    return InternetGetConnectedState(&flags, 0) && (flags & INTERNET_CONNECTION_MODEM);
}

// Returns 1 in every case; whether the settings could be read is in info.queryResult. Old contents
// of info are wiped first.
int ReadIeProxySettings(ProxyInfo& info) {
    vesk::net::ProxySettings s;
    info = ProxyInfo();
    info.queryResult = vesk::net::ReadProxySettings(s) ? 1 : 0;
    info.connectionFlags = static_cast<int>(s.flags);
    info.autoDiscoveryFlags = static_cast<int>(s.autoDiscoveryFlags);
    info.pacAddress = Utf8ToWide(s.autoConfigUrl);
    info.bypassList = Utf8ToWide(s.bypassList);
    info.proxyServer = (s.flags & PROXY_TYPE_PROXY) ? Utf8ToWide(s.proxyServer) : WString();
    WString server = info.proxyServer;
    // Picks the http entry of a per-protocol list: "http=p1:80;https=p2:81" is cut to "p1:80",
    // then split into host "p1" and port "80". "https=" does not match this search. Without a
    // colon, host and port stay empty and proxyServer keeps the full text.
    const size_t eq = server.find(u"http=");
    if (eq != WString::npos) server = server.substr(eq + 5);
    if (size_t semi = server.find(u';'); semi != WString::npos) server.resize(semi);
    if (size_t blank = server.find(u' '); blank != WString::npos) server.resize(blank);
    const size_t colon = server.find(u':');
    if (colon != WString::npos) {
        info.proxyHost = server.substr(0, colon);
        info.proxyPort = server.substr(colon + 1);
        info.proxyServer = info.proxyHost + u":" + info.proxyPort;
    }
    return 1;
}

// Logs the connection type and proxy, and returns true only for a manual proxy or a script
// address. Dial-up returns before the proxy settings are read.
bool ProxyDiagnosticText() {
    if (IsDialUpConnection()) {
        EngineLog().Log(0, u"上网方式：拨号上网");
        return false;
    }
    EngineLog().Log(0, u"上网方式：局域网");
    ProxyInfo info;
    ReadIeProxySettings(info);
    // The flag alone is not enough: a proxy switched on without an address counts as none.
    const bool manual = (info.connectionFlags & PROXY_TYPE_PROXY) && !info.proxyServer.empty();
    const bool pac = (info.connectionFlags & PROXY_TYPE_AUTO_PROXY_URL) && !info.pacAddress.empty();
    if (manual || pac) {
        EngineLog().Log(0, u"代理服务器: %s:%s", info.proxyHost, info.proxyPort);
        if (pac) EngineLog().Log(0, u"\tPAC脚本: %s", info.pacAddress);
        return true;
    }
    EngineLog().Log(
        0, (info.connectionFlags & PROXY_TYPE_AUTO_DETECT) ? u"代理服务器：自动检测" : u"代理服务器：无");
    return false;
}

WString GetFileSystemName(const WString& path) {
    if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') return u"Network";
    WString root = path;
    const size_t drive = path.find(u":\\");
    // Keeps the drive with its backslash: in "C:\a" the match is at 1, so the root is "C:\". A
    // path without a drive is passed on whole.
    if (drive != WString::npos) root = path.substr(0, drive + 2);
    DWORD err = 0;
    const WString name = GetFileSystemNameOf(root, &err);
    if (!name.empty()) return name;
    return err == ERROR_PATH_NOT_FOUND ? u"NotFound" : u"Unknown";
}

WString GetModulePath() {
    // The leading "::" is needed; without it the function would call itself.
    return ::GetModulePath();
}

WString GetModulePathOf(const void* addressInModule) {
    return GetModulePathOfAddress(addressInModule);
}

WString GetModuleDirFile(const WString& name) {
    return CombinePath(GetModuleFolder(), name);
}

WString GetFileVersion(const WString& path) {
    return GetFileVersionText(path);
}

bool PathExists(const WString& path) {
    return GetFileAttributesW(AddLongPathPrefix(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsExistingFile(const WString& path) {
    const DWORD a = GetFileAttributesW(AddLongPathPrefix(path).c_str());
    // The invalid value has all bits set, directory bit included, so it must be ruled out before
    // that bit is tested.
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsExistingDirectory(const WString& path) {
    const DWORD a = GetFileAttributesW(AddLongPathPrefix(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// 0 stands both for an empty file and for one whose facts cannot be read.
uint64_t GetFileSize64(const WString& path) {
    LocalFileInfo info;
    return GetLocalFileInfo(path, info) ? info.size : 0;
}

HANDLE OpenFileForRead(const WString& path) {
    // Sharing write and delete lets other programs change, rename or remove the file while it is
    // open here.
    return CreateFileLong(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

bool SetFileAttributesSafe(const WString& path, DWORD attributes) {
    return SetFileAttributesLongPath(path, attributes) != 0;
}

// Creates the folders from the top down: "/a/b/c.txt" with lastPartIsFolder false makes "/a/" and
// "/a/b/". A bare name then has no folder part and gives false.
bool MakeFolders(const WString& path, bool lastPartIsFolder) {
    WString last;
    for (size_t i = 0; i < path.size(); ++i) {
        if (!IsSep(path[i])) continue;
        last = path.substr(0, i + 1);
        // The result is ignored because a folder that already exists is fine; the check at the end
        // decides. A separator at position 0 is the root and needs no creation.
        if (i > 0) CreateDirectoryLong(last);
    }
    if (lastPartIsFolder && !path.empty()) {
        last = path;
        CreateDirectoryLong(last);
    }
    return !last.empty() && IsExistingDirectory(last);
}

WString GetFileName(WStringView path) {
    const size_t p = LastSep(path);
    return WString(p == WString::npos ? path : path.substr(p + 1));
}

// Keeps the closing separator: "/a/b.txt" gives "/a/". GetFileName returns the rest, so the two
// parts joined give the path again.
WString GetDirectoryPart(WStringView path) {
    const size_t p = LastSep(path);
    return p == WString::npos ? WString() : WString(path.substr(0, p + 1));
}

// Joins with exactly one '/' and collapses runs inside both parts: "\Docs\" and "/a//b" give
// "/Docs/a/b". A root or empty first part gives a path starting at "/".
WString CombinePath(WStringView a, WStringView b) {
    auto norm = [](WStringView s) {
        WString out;
        out.reserve(s.size());
        for (char16_t c : s) {
            const char16_t d = IsSep(c) ? u'/' : c;
            if (d == u'/' && !out.empty() && out.back() == u'/') continue;
            out.push_back(d);
        }
        return out;
    };
    WString x = norm(a), y = norm(b);
    while (!x.empty() && x.back() == u'/') x.pop_back();
    size_t lead = 0;
    while (lead < y.size() && y[lead] == u'/') ++lead;
    return x + u"/" + y.substr(lead);
}

// Turns a path into the node form: "Docs/a" becomes "\Docs\a". Empty stays empty.
WString EnsureLeadingBackslash(WStringView path) {
    WString out(path);
    for (auto& c : out)
        if (c == u'/') c = u'\\';
    if (!out.empty() && out[0] != u'\\') out.insert(0, 1, u'\\');
    return out;
}

bool IsDirectChildPath(WStringView folder, WStringView path) {
    folder = TrimTrailingSeps(folder);
    path = TrimTrailingSeps(path);
    // The separator test right after the prefix keeps "/Docs2/a" from passing as a child of
    // "/Docs". The length test demands at least one character of name.
    if (path.size() <= folder.size() + 1 || !StartsWithNoCase(path, folder) || !IsSep(path[folder.size()]))
        return false;
    for (size_t i = folder.size() + 1; i < path.size(); ++i)
        if (IsSep(path[i])) return false;
    return true;
}

// Trims blanks, unifies separators and drops trailing ones, but keeps a lone "/" as the root.
// Repeated separators inside the path remain.
WString NormalizeFolderPath(WStringView path) {
    WString out = TrimW(path);
    for (auto& c : out)
        if (c == u'\\') c = u'/';
    while (out.size() > 1 && out.back() == u'/') out.pop_back();
    return out;
}

WString GetFileExtension(WStringView path, bool withDot) {
    for (size_t i = path.size(); i-- > 0;) {
        // Stopping at the separator keeps a dot in a folder name out: "/a.b/c" has no extension. A
        // name like ".profile" is all extension.
        if (IsSep(path[i])) return {};
        if (path[i] == u'.') return ToLowerAscii(path.substr(withDot ? i : i + 1));
    }
    return {};
}

// The list must be lower case, with a dot before and ';' after each entry, the last one included:
// ".doc;.docx;".
bool IsExtensionInList(WStringView path, WStringView list) {
    if (list.empty()) return false;
    const WString ext = GetFileExtension(path, true);
    if (ext.empty()) return false;
    // The added ';' stops ".doc" from matching the start of ".docx;".
    return list.find(ext + u";") != WString::npos;
}

}  // namespace Util
