/*
 * Converts numbers, times, sizes and texts, and answers questions about paths and file names.
 * Times meet in the 64-bit file time: Unix seconds are turned into it first and then printed by
 * the same formatter. The path helpers cut at the last slash of either kind, and both the backup
 * naming and the temporary-file test start from the name they return. Nothing is remembered
 * between calls.
 */
#include "foundation/util/convert.h"

#include <ctime>

#include "foundation/file/file_helpers.h"
#include "foundation/util/util.h"
#include "platform/files/files.h"
#include "platform/shell/known_folders.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

namespace {

// File times count 100 ns steps from 1601; this is the count at the start of 1970.
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ULL;

inline bool IsSep(char16_t c) {
    return c == u'/' || c == u'\\';
}

inline bool IsHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

size_t LastSep(WStringView s) {
    // The index is tested before it is lowered, so the unsigned count ends at 0 without wrapping
    // and an empty text skips the loop.
    for (size_t i = s.size(); i-- > 0;)
        if (IsSep(s[i])) return i;
    return WString::npos;
}

WStringView TrimTrailingSeps(WStringView s) {
    while (!s.empty() && IsSep(s.back())) s.remove_suffix(1);
    return s;
}

bool AllHex(WStringView s) {
    for (char16_t c : s)
        if (!IsHexDigit(c)) return false;
    return true;
}

}  // namespace

void SplitUInt64(uint64_t value, uint32_t* low, uint32_t* high) {
    if (low) *low = static_cast<uint32_t>(value);
    if (high) *high = static_cast<uint32_t>(value >> 32);
}

uint64_t Util::MakeUInt64(uint32_t low, uint32_t high) {
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // Low 1 and high 2 give 0x200000001.
    return static_cast<uint64_t>(high) << 32 | low;
}

int SafeWtoi(const char16_t* text) {
    return text ? WToI(text) : 0;
}
int64_t SafeWtoi64(const char16_t* text) {
    return text ? WToI64(text) : 0;
}

// Accepts 36 characters without braces, and upper-case digits only; a lower-case GUID is refused.
bool IsGuidText(WStringView t) {
    if (t.size() != 36) return false;
    for (size_t i = 0; i < 36; ++i) {
        const char16_t c = t[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

bool IsHexText(WStringView t) {
    return !t.empty() && AllHex(t);
}

WString GetSpecialFolder(int csidl) {
    WCHAR path[MAX_PATH] = {};
    // FALSE means a missing folder is not created by asking for it.
    if (!SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE)) return {};
    return path;
}

HANDLE CreateFileForWrite(const WString& path) {
    WString p = path;
    // The prefix is added to a copy because the call changes its argument and the caller's path is
    // const.
    EnsureLongPathPrefix(p);
    // CREATE_ALWAYS empties an existing file. Others may read while the handle is open but not
    // write; the caller closes it.
    return CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

HANDLE OpenFileReadShareRead(const WString& path) {
    WString p = path;
    EnsureLongPathPrefix(p);
    return CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

uint64_t UnixTimeToFileTime64(int32_t seconds) {
    // 0 and -1 both count as "no time" and give the epoch, so -1 does not mean the second before
    // 1970.
    if (seconds == 0 || seconds == -1) return kUnixEpochFileTime;
    return static_cast<uint64_t>((static_cast<int64_t>(seconds) + kFileTimeUnixEpochSeconds) * 10000000LL);
}

int32_t FileTime64ToUnixTime(uint64_t fileTime) {
    // Times up to the epoch give 0, which also keeps the unsigned subtraction below from wrapping.
    // Part seconds are dropped: the epoch plus 15000000 steps gives 1.
    if (fileTime == 0 || fileTime == ~uint64_t{0} || fileTime <= kUnixEpochFileTime) return 0;
    return static_cast<int32_t>((fileTime - kUnixEpochFileTime) / 10000000ULL);
}

// Returns 0 for a text it can't read. "Sat, 01 Jan 2000 00:00:00 GMT" yields day 1, month index 0,
// year 2000 and a zero time, which make 946684800; "Sat" and "GMT" are passed over.
int32_t InternetTimeToUnixTime(std::string_view text) {
    if (text.size() < 8) return 0;
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    // Tokens split at blanks, commas and dashes: a month name, a day, a year and a time
    // hh:mm:ss, in any of the three HTTP date orders.
    int month = -1, day = -1, year = -1, hh = -1, mm = -1, ss = -1;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '-' || text[i] == '\t'))
            ++i;
        size_t j = i;
        while (j < text.size() && !(text[j] == ' ' || text[j] == ',' || text[j] == '-' || text[j] == '\t'))
            ++j;
        const std::string_view tok = text.substr(i, j - i);
        i = j;
        if (tok.empty()) continue;
        // Times are tested first because they start with a digit too. Hours and minutes are
        // required; missing seconds count as 0.
        if (tok.find(':') != std::string_view::npos) {
            int a = 0, b = 0, c = 0;
            if (std::sscanf(std::string(tok).c_str(), "%d:%d:%d", &a, &b, &c) < 2) return 0;
            hh = a, mm = b, ss = c;
        } else if (tok[0] >= '0' && tok[0] <= '9') {
            int v = 0;
            for (char ch : tok) {
                if (ch < '0' || ch > '9') return 0;
                v = v * 10 + (ch - '0');
                // Stops a long digit run before it can overflow v.
                if (v > 100000) return 0;
            }
            // The first number of one or two digits is the day, the next number the year. A
            // two-digit year turns at 70: 69 is 2069 and 70 is 1970. A third number makes the text
            // invalid.
            if (tok.size() <= 2 && day < 0)
                day = v;
            else if (year < 0)
                year = tok.size() <= 2 ? (v < 70 ? 2000 + v : 1900 + v) : v;
            else
                return 0;
        } else if (tok.size() >= 3) {
            // A month name, abbreviated or in full; weekday names and "GMT" match none.
            const std::string low = ToLowerAscii(tok.substr(0, 3));
            for (int m = 0; m < 12 && month < 0; ++m)
                if (low == kMonths[m]) month = m;
        }
    }
    // Parts that were not found are still -1 and fail here. Second 60 is let through for leap
    // seconds, and timegm carries it into the next minute.
    if (month < 0 || day < 1 || day > 31 || year < 1970 || hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 ||
        ss > 60)
        return 0;
    struct tm tmv = {};
    tmv.tm_year = year - 1900;
    tmv.tm_mon = month;
    tmv.tm_mday = day;
    tmv.tm_hour = hh;
    tmv.tm_min = mm;
    tmv.tm_sec = ss;
    // timegm reads the fields as UTC, whatever the process's time zone; mktime would shift the
    // result.
    const int64_t t = timegm(&tmv);
    if (t < 0 || t > INT32_MAX) return 0;
    return static_cast<int32_t>(t);
}

WString FileTimeToText(uint64_t fileTime, bool toLocal) {
    const FILETIME ft = U64ToFileTime(fileTime);
    SYSTEMTIME st = {}, local = {};
    FileTimeToSystemTime(&ft, &st);
    // If the local conversion fails, the UTC time is printed instead.
    if (toLocal && SystemTimeToLocalTime(&st, &local)) st = local;
    return FormatW(u"%04u-%02u-%02u %02u:%02u:%02u:%03u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                   st.wSecond, st.wMilliseconds);
}

WString UnixTimeToText(int32_t seconds, bool toLocal) {
    return FileTimeToText(UnixTimeToFileTime64(seconds), toLocal);
}

WString Utf8ToCString(std::string_view utf8) {
    // Cuts at the first NUL, as a C string would end, so bytes behind it can't make the strict
    // conversion fail.
    const size_t nul = utf8.find('\0');
    if (nul != std::string_view::npos) utf8 = utf8.substr(0, nul);
    return Utf8ToWideStrict(utf8);
}

WString FormatSizeText(int64_t bytes) {
    if (bytes < 1) return u"0K";
    if (bytes < 1024) return u"1K";
    const double b = static_cast<double>(bytes);
    // Each limit is one byte below the next unit. The decimal always stays: 2048 gives "2.0K", and
    // 1048575 rounds up to "1024.0K".
    if (bytes <= 1048575) return FormatW(u"%0.1fK", b / 1024.0);
    if (bytes <= 1073741823) return FormatW(u"%0.1fM", b / 1048576.0);
    if (bytes <= 1099511627775LL) return FormatW(u"%0.1fG", b / 1073741824.0);
    return FormatW(u"%0.1fT", b / 1099511627776.0);
}

WString ErrorTypeName(int errorClass) {
    switch (errorClass) {
        case 0:
            return u"OK";
        case 10:
            return u"Logic";
        case 11:
            return u"CloudFull";
        case 20:
            return u"Network";
        case 21:
            return u"Server";
        case 22:
            return u"ServerProtocol";
        case 23:
            return u"ServerData";
        case 30:
            return u"DiskFull";
        case 31:
            return u"DiskWrite";
        case 32:
            return u"DiskDir";
        case 33:
            return u"FileUsing";
        case 34:
            return u"NameTooLong";
        default:
            return u"Unknown";
    }
}

bool IsSameOrSubPath(WStringView base, WStringView path) {
    base = TrimTrailingSeps(base);
    path = TrimTrailingSeps(path);
    if (path.size() < base.size()) return false;
    if (!StartsWithNoCase(path, base)) return false;
    // A matching prefix is not enough: "C:\ab" starts with "C:\a" but has 'b' where a separator
    // must follow. The size test comes first so that equal paths are not indexed past their end.
    return path.size() == base.size() || IsSep(path[base.size()]);
}

WString GetFileNamePart(WStringView path) {
    // A path ending in a separator has an empty name; one without any separator is all name.
    const size_t p = LastSep(path);
    return WString(p == WString::npos ? path : path.substr(p + 1));
}

WString GetParentDirectory(WStringView path) {
    const size_t p = LastSep(path);
    return p == WString::npos ? WString() : WString(path.substr(0, p));
}

WString ConflictBackupMarker() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    // Dashes divide the time because Windows file names can't hold colons. The text is the same
    // for calls within one second.
    return FormatW(u"(冲突时的文件备份%d-%02d-%02d %02d-%02d-%02d)", st.wYear, st.wMonth, st.wDay, st.wHour,
                   st.wMinute, st.wSecond);
}

WString MakeConflictBackupName(const WString& path) {
    // Must stay equal to the beginning of the text ConflictBackupMarker writes, or old markers are
    // no longer found.
    static const WStringView kMarkerStart = u"(冲突时的文件备份";
    WString name = GetFileNamePart(path);
    const WString folder = GetParentDirectory(path);
    const WString marker = ConflictBackupMarker();
    // Takes an earlier marker out first, so that a backup of a backup carries one marker rather
    // than a growing chain. A marker without its closing bracket is left alone.
    const size_t old = name.find(kMarkerStart);
    if (old != WString::npos) {
        const size_t close = name.find(u')', old + kMarkerStart.size());
        if (close != WString::npos) name.erase(old, close - old + 1);
    }
    // The marker goes before the last dot, so the file keeps its type: "a.tar.gz" splits into
    // "a.tar" and ".gz".
    const size_t dot = name.rfind(u'.');
    const WString stem = dot == WString::npos ? name : name.substr(0, dot);
    const WString ext = dot == WString::npos ? WString() : name.substr(dot);
    WString candidate = Util::CombinePath(folder, stem + marker + ext);
    // A backup taken in the same second as an earlier one must not take its name.
    for (int n = 2; GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES && n < 10000; ++n)
        candidate = Util::CombinePath(folder, stem + marker + FormatW(u" (%d)", n) + ext);
    return candidate;
}

bool IsTempOrSystemFile(WStringView path) {
    WString name = GetFileNamePart(path);
    auto first = [&](size_t n) { return WStringView(name).substr(0, std::min(n, name.size())); };
    auto last = [&](size_t n) {
        WStringView v(name);
        // A name shorter than n gives an empty view, which matches none of the endings asked for.
        return v.size() >= n ? v.substr(v.size() - n) : WStringView();
    };
    if (name.compare(0, 2, u"~$") == 0) return true;
    if (EqualsNoCase(first(4), u"~tmp")) return true;
    if (EqualsNoCase(name, u"Desktop.ini") || EqualsNoCase(name, u"Thumbs.db")) return true;
    if (name.find(u"{9B2DA1D6-CA80-4293-BCDD-5E4D71CE01B0}.cfg") != WString::npos) return true;
    if (EqualsNoCase(first(4), u"atmp") && name.size() > 5 && AllHex(WStringView(name).substr(5)) &&
        name.find(u'.') == WString::npos)
        return true;
    if (EqualsNoCase(first(4), u"acad") && (EqualsNoCase(last(4), u".fas") || EqualsNoCase(last(4), u".lsp")))
        return true;
    if (EqualsNoCase(last(4), u".tmp")) {
        if (name[0] == u'~' || name.find(u"~RF") != WString::npos || EqualsNoCase(first(3), u"nzp") ||
            EqualsNoCase(first(3), u"ppt") || EqualsNoCase(first(3), u"pub") ||
            EqualsNoCase(first(3), u"sav"))
            return true;
        const size_t tilde = name.rfind(u'~');
        // Needs something before the tilde and at least one character between it and ".tmp". For
        // "ab~1F.tmp" the tilde is at 2 and mid is "1F", which is hex, so the file counts as
        // temporary.
        if (tilde != WString::npos && tilde >= 1 && tilde + 1 < name.size() - 4) {
            const WStringView mid = WStringView(name).substr(tilde + 1, name.size() - 4 - tilde - 1);
            if (AllHex(mid)) return true;
        }
        // The tests below then see the bare stem, so "1A2B3C4D.tmp" is caught as eight hex digits
        // and a GUID with ".tmp" as a GUID.
        name.erase(name.size() - 4);  // erase, not resize: g++ 12 -O3 warns falsely on resize here
    }
    if (IsGuidText(name)) return true;
    if (name.size() != 7 && name.size() != 8) return false;
    if (IsHexText(name)) return true;
    const WString lower = ToLowerAscii(path);
    return lower.find(u":\\recycler") != WString::npos ||
           lower.find(u":\\system volume information") != WString::npos;
}

void ListFilesRecursive(const WString& folder, std::vector<WString>& list, WStringView suffix) {
    WString base = folder;
    // Drops a trailing separator so that the joins below don't double it.
    if (!base.empty() && IsSep(base.back())) base.pop_back();
    const WString pattern = base + u"/*.*";
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
    // A folder that can't be listed adds nothing; what the list already holds stays.
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const WString name = fd.cFileName;
        if (name == u"." || name == u"..") continue;
        const WString full = base + u"/" + name;
        // Folder links are not entered, so a link to a parent can't cause endless recursion. They
        // are treated like files and listed if the suffix fits.
        const bool isLink = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !isLink) {
            // Folders starting with a dot are skipped whole, while files starting with a dot are
            // still listed. The search handle stays open during the call, one for each level of
            // depth.
            if (name[0] != u'.') ListFilesRecursive(full, list, suffix);
        } else if (suffix.empty() || EndsWithNoCase(full, suffix)) {
            list.push_back(full);
        }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}
