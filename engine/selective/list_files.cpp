/*
 * Turns lists of strings into line files and back for the selective sync. WriteListFile encodes
 * all lines in memory before it touches the disk, then fills a temporary file and renames it over
 * the target. ReadListFile goes the other way: it loads a bounded number of bytes, decodes them by
 * their byte-order mark, splits and trims the lines and passes the non-empty ones through
 * LineProblem. Lines that fail go to BadLineLog, which keeps the log short, and their number is
 * returned in the stats.
 */
#include "engine/selective/list_files.h"

#include <algorithm>

#include "foundation/log/log_file.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/text/text.h"

namespace {

// The low byte goes first, whatever the byte order of the machine: u'A' (0x0041) becomes the bytes
// 41 00.
void AppendUnit(std::string& out, char16_t c) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
}

// A short form of a line for log texts: hostile lines may be megabytes long.
WString Excerpt(WStringView line) {
    constexpr size_t kMax = 120;
    WString out(line.substr(0, std::min(line.size(), kMax)));
    // A line break inside the excerpt would start a new line in the log, so control characters are
    // replaced.
    for (char16_t& c : out)
        if (c < 0x20) c = u'?';
    if (line.size() > kMax) out += u"...";
    return out;
}

// Why a line cannot be an entry, or nullptr when it can.
const char16_t* LineProblem(WStringView line) {
    if (line.size() > kListLineMaxChars) return u"too long";
    for (size_t i = 0; i < line.size(); ++i) {
        const char16_t c = line[i];
        if (c < 0x20 || c == 0x7F) return u"control character";
        // A high surrogate needs a low one right after it. The pair is then skipped as a whole;
        // otherwise its second half would be refused by the branch below.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= line.size() || line[i + 1] < 0xDC00 || line[i + 1] > 0xDFFF) return u"bad UTF-16";
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return u"bad UTF-16";
        }
    }
    return nullptr;
}

// Logs the first kListBadLinesLogged bad lines with their text and merely counts the rest; the
// destructor adds the total when some were left out. It holds references, so the path and the log
// must outlive it.
class BadLineLog {
public:
    BadLineLog(const WString& path, CLogFile& log) : path_(path), log_(log) {}
    ~BadLineLog() {
        if (count_ > kListBadLinesLogged)
            log_.Log(LOG_ALWAYS, u"[SelectSync] %s: %d bad lines skipped in all\r\n", path_, count_);
    }
    void Add(int lineNumber, const char16_t* why, WStringView line) {
        if (++count_ <= kListBadLinesLogged)
            log_.Log(LOG_ALWAYS, u"[SelectSync] %s: line %d skipped (%s): %s\r\n", path_, lineNumber, why,
                     Excerpt(line));
    }
    int Count() const { return count_; }

private:
    const WString& path_;
    CLogFile& log_;
    int count_ = 0;
};

}  // namespace

std::string EncodeListFile(const std::vector<WString>& lines) {
    // Two bytes for the mark, then two per unit with CR and LF counted in: one line of 3 units
    // gives 2 + 2 * (3 + 2) = 12 bytes.
    size_t size = 2;
    for (const WString& l : lines) size += 2 * (l.size() + 2);
    std::string bytes;
    bytes.reserve(size);
    bytes += "\xFF\xFE";
    for (const WString& l : lines) {
        for (char16_t c : l) AppendUnit(bytes, c);
        AppendUnit(bytes, u'\r');
        AppendUnit(bytes, u'\n');
    }
    return bytes;
}

bool WriteListFile(const WString& path, const std::vector<WString>& lines, CLogFile& log) {
    if (path.empty()) return false;
    const std::string bytes = EncodeListFile(lines);
    const WString temp = path + u".new";
    // A leftover of an interrupted write goes first; CREATE_NEW then refuses anything that
    // appears in its place (a link included).
    DeleteFileW(temp.c_str());
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        log.Log(LOG_ALWAYS, u"[SelectSync] cannot create %s, error %d\r\n", temp,
                static_cast<int>(GetLastError()));
        return false;
    }
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        // A short write counts as a failure too, so a partly filled file is not renamed over the
        // good one.
        ok = WriteFile(h, bytes.data() + done, chunk, &written, nullptr) && written == chunk;
        done += written;
    }
    // The data is flushed before the rename, so that a crash does not leave the final name on
    // content that never reached the disk.
    ok = ok && FlushFileBuffers(h);
    // Taken before CloseHandle, which may change the last error.
    const DWORD writeError = ok ? 0 : GetLastError();
    CloseHandle(h);
    if (ok && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    log.Log(LOG_ALWAYS, u"[SelectSync] cannot write %s, error %d\r\n", path,
            static_cast<int>(ok ? GetLastError() : writeError));
    DeleteFileW(temp.c_str());
    return false;
}

ListFileReadStats ReadListFile(const WString& path, std::vector<WString>& lines, CLogFile& log) {
    ListFileReadStats stats;
    if (path.empty()) return stats;
    // Full sharing, so that this read does not keep another process from opening the file for
    // writing or deletion.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND)
            log.Log(LOG_ALWAYS, u"[SelectSync] cannot read %s, error %d\r\n", path, static_cast<int>(e));
        return stats;
    }
    stats.exists = true;
    LARGE_INTEGER size{};
    std::string bytes;
    bool ok = GetFileSizeEx(h, &size) != 0;
    if (ok) {
        uint64_t want = static_cast<uint64_t>(std::max<int64_t>(size.QuadPart, 0));
        if (want > kListFileMaxBytes) {
            stats.truncated = true;
            want = kListFileMaxBytes;
        }
        bytes.resize(static_cast<size_t>(want));
        size_t done = 0;
        while (ok && done < bytes.size()) {
            DWORD got = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
            ok = ReadFile(h, bytes.data() + done, chunk, &got, nullptr) != 0;
            // The file may have become shorter since its size was asked; the buffer is then cut to
            // what was really read.
            if (got == 0) break;
            done += got;
        }
        bytes.resize(done);
    }
    CloseHandle(h);
    if (!ok) {
        log.Log(LOG_ALWAYS, u"[SelectSync] read error in %s, error %d; nothing taken from it\r\n", path,
                static_cast<int>(GetLastError()));
        return stats;
    }
    if (stats.truncated)
        log.Log(LOG_ALWAYS, u"[SelectSync] %s is larger than %I64u bytes; the rest is not read\r\n", path,
                kListFileMaxBytes);

    WString text;
    // The casts matter where char is signed: the byte FF would otherwise compare as -1 and the
    // mark would not be recognised.
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
        static_cast<uint8_t>(bytes[1]) == 0xFE) {
        if (bytes.size() % 2 != 0) {
            log.Log(LOG_ALWAYS, u"[SelectSync] %s ends in half a character; it is dropped\r\n", path);
        }
        // The division drops an odd last byte: 7 bytes give (7 - 2) / 2 = 2 units.
        text.resize((bytes.size() - 2) / 2);
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 + 2 * i]) |
                                            static_cast<uint8_t>(bytes[3 + 2 * i]) << 8);
    } else if (!bytes.empty()) {
        stats.noMark = true;
        log.Log(LOG_ALWAYS, u"[SelectSync] %s has no UTF-16 byte-order mark; read as ANSI text\r\n", path);
        text = AnsiToWide(bytes);
    }

    // A cut file ends in the middle of its last line: that line is not taken.
    if (stats.truncated) {
        // With no line end in the part that was read, no line is known to be complete and nothing
        // is taken.
        const size_t end = text.find_last_of(u"\r\n");
        text.resize(end == WString::npos ? 0 : end);
    }

    BadLineLog bad(path, log);
    int lineNumber = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(u"\r\n", start);
        if (end == WString::npos) end = text.size();
        // Empty lines count too, so the logged number is the line's place in the file.
        ++lineNumber;
        if (end > start) {
            const WStringView raw = WStringView(text).substr(start, end - start);
            WString line = TrimW(raw);
            if (!line.empty()) {
                if (const char16_t* why = LineProblem(line))
                    bad.Add(lineNumber, why, line);
                else
                    lines.push_back(std::move(line));
            }
        }
        // Leaves before text[end] is looked at below, which needs end to be the place of a real
        // line end.
        if (end >= text.size()) break;
        // CR LF counts as one line end.
        start = end + 1;
        // For "a" CR LF "b", end is 1 and start becomes 2, then 3 to pass the LF. Without this
        // step a CR LF would add an empty line and shift the logged numbers.
        if (text[end] == u'\r' && start < text.size() && text[start] == u'\n') ++start;
    }
    stats.badLines = bad.Count();
    return stats;
}
