#include "platform/ini/ini.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/files/internal.h"
#include "platform/files/paths.h"
#include "platform/text/text.h"

namespace {

// One process-wide lock: the calls are short and files are small.
std::mutex& IniMutex() {
    static std::mutex m;
    return m;
}

enum class Encoding { Ansi, Utf16 };

struct Line {
    WString text;     // without the line end
    std::string raw;  // the original bytes (code page 936 files), used while !changed
    std::string eol;  // the original line end as bytes of the encoding's units: "\r\n", "\n", "\r" or ""
    bool changed = false;
};

struct Document {
    Encoding encoding = Encoding::Ansi;
    std::vector<Line> lines;
};

enum class Kind { Blank, Comment, Section, Key };

struct Parsed {
    Kind kind = Kind::Blank;
    WString name;   // section or key name, trimmed
    WString value;  // value, trimmed (keys with '=')
    bool hasValue = false;
};

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

WString TrimBlanks(WStringView s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return WString(s.substr(b, e - b));
}

Parsed ParseLine(const WString& text) {
    Parsed p;
    const WString t = TrimBlanks(text);
    if (t.empty()) return p;
    if (t[0] == u';') {
        p.kind = Kind::Comment;
        return p;
    }
    if (t[0] == u'[') {
        p.kind = Kind::Section;
        const size_t close = t.find(u']');
        p.name = TrimBlanks(WStringView(t).substr(1, close == WString::npos ? WString::npos : close - 1));
        return p;
    }
    p.kind = Kind::Key;
    const size_t eq = t.find(u'=');
    if (eq == WString::npos) {
        p.name = t;
        return p;
    }
    p.name = TrimBlanks(WStringView(t).substr(0, eq));
    p.value = TrimBlanks(WStringView(t).substr(eq + 1));
    p.hasValue = true;
    return p;
}

// ---- Decoding and encoding ---------------------------------------------------------------

Document Decode(const std::string& bytes) {
    Document doc;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        doc.encoding = Encoding::Utf16;
        WString units;
        units.reserve((bytes.size() - 2) / 2);
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                  (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        }
        size_t start = 0;
        while (start < units.size()) {
            size_t end = start;
            while (end < units.size() && units[end] != u'\r' && units[end] != u'\n') ++end;
            Line line;
            line.text = units.substr(start, end - start);
            size_t next = end;
            if (next < units.size() && units[next] == u'\r') ++next;
            if (next < units.size() && units[next] == u'\n') ++next;
            for (size_t i = end; i < next; ++i) line.eol.push_back(static_cast<char>(units[i]));
            doc.lines.push_back(std::move(line));
            start = next;
        }
        return doc;
    }
    doc.encoding = Encoding::Ansi;
    // CR and LF never occur inside a double-byte character of code page 936.
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = start;
        while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
        Line line;
        line.raw = bytes.substr(start, end - start);
        line.text = AnsiToWide(line.raw);
        size_t next = end;
        if (next < bytes.size() && bytes[next] == '\r') ++next;
        if (next < bytes.size() && bytes[next] == '\n') ++next;
        line.eol = bytes.substr(end, next - end);
        doc.lines.push_back(std::move(line));
        start = next;
    }
    return doc;
}

void AppendUnits(std::string& out, WStringView s) {
    for (char16_t c : s) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
}

std::string Encode(const Document& doc) {
    std::string out;
    if (doc.encoding == Encoding::Utf16) {
        out.push_back(static_cast<char>(0xFF));
        out.push_back(static_cast<char>(0xFE));
        for (const Line& l : doc.lines) {
            AppendUnits(out, l.text);
            for (char c : l.eol) AppendUnits(out, WString(1, static_cast<char16_t>(c)));
        }
        return out;
    }
    for (const Line& l : doc.lines) {
        out += l.changed ? WideToAnsi(l.text) : l.raw;
        out += l.eol;
    }
    return out;
}

Line NewLine(WString text) {
    Line l;
    l.text = std::move(text);
    l.eol = "\r\n";
    l.changed = true;
    return l;
}

// ---- Structure ----------------------------------------------------------------------------

// The first section of that name: [header, end) where end is the next header or the end.
// at(i) gives line i parsed (parsed again from the document, or as the read cache holds it).
template <typename At>
bool FindSectionBy(size_t count, const At& at, WStringView wanted, size_t& header, size_t& end) {
    const WString name = TrimBlanks(wanted);
    for (size_t i = 0; i < count; ++i) {
        const Parsed& p = at(i);
        if (p.kind == Kind::Section && EqualsNoCase(p.name, name)) {
            header = i;
            end = i + 1;
            while (end < count && at(end).kind != Kind::Section) ++end;
            return true;
        }
    }
    return false;
}

template <typename At>
bool FindKeyBy(const At& at, size_t header, size_t end, WStringView wanted, size_t& index, Parsed& parsed) {
    const WString key = TrimBlanks(wanted);
    if (key.empty()) return false;
    for (size_t i = header + 1; i < end; ++i) {
        const Parsed& p = at(i);
        if (p.kind == Kind::Key && EqualsNoCase(p.name, key)) {
            index = i;
            parsed = p;
            return true;
        }
    }
    return false;
}

auto LineParser(const Document& doc) {
    return [&doc](size_t i) { return ParseLine(doc.lines[i].text); };
}

bool FindSection(const Document& doc, WStringView wanted, size_t& header, size_t& end) {
    return FindSectionBy(doc.lines.size(), LineParser(doc), wanted, header, end);
}

bool FindKey(const Document& doc, size_t header, size_t end, WStringView wanted, size_t& at, Parsed& parsed) {
    return FindKeyBy(LineParser(doc), header, end, wanted, at, parsed);
}

// Where a new line of the section goes: after its last key (or the header).
size_t InsertPoint(const Document& doc, size_t header, size_t end) {
    size_t at = header + 1;
    for (size_t i = header + 1; i < end; ++i) {
        if (ParseLine(doc.lines[i].text).kind == Kind::Key) at = i + 1;
    }
    return at;
}

void EnsureLineEnd(Document& doc, size_t index) {
    if (index < doc.lines.size() && doc.lines[index].eol.empty()) doc.lines[index].eol = "\r\n";
}

void InsertLine(Document& doc, size_t at, WString text) {
    if (at > 0) EnsureLineEnd(doc, at - 1);
    doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at), NewLine(std::move(text)));
}

void AppendSection(Document& doc, WStringView name, const std::vector<WString>& body) {
    if (!doc.lines.empty()) EnsureLineEnd(doc, doc.lines.size() - 1);
    // Built piece by piece: g++ 12 -O3 warns falsely (-Wrestrict) on u"[" + text.
    WString header = u"[";
    header += TrimBlanks(name);
    header += u"]";
    doc.lines.push_back(NewLine(std::move(header)));
    for (const WString& b : body) doc.lines.push_back(NewLine(b));
}

WString Unquote(const WString& v) {
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

// ---- Files --------------------------------------------------------------------------------

// seen, when given, gets the file's stat when the path names it directly (no link), and is
// cleared otherwise.
bool ToNativePath(const WCHAR* file, std::string& out, std::optional<struct stat>* seen = nullptr) {
    if (seen) seen->reset();
    if (file == nullptr || *file == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    DWORD err = 0;
    if (!WidePathToNative(WStringView(file, WStrLen(file)), out, &err)) {
        SetLastError(err);
        return false;
    }
    // Writes replace the file by rename: work on the file a link points at, not the link.
    struct stat st {};
    if (::lstat(out.c_str(), &st) != 0) return true;
    if (!S_ISLNK(st.st_mode)) {
        if (seen) *seen = st;
        return true;
    }
    char* real = ::realpath(out.c_str(), nullptr);
    if (real != nullptr) {
        out = real;
        ::free(real);
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file name as used in the temporary name: cut so that the temporary name fits a
// component (a UTF-8 sequence is never split).
std::string BaseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t n = std::min<size_t>(base.size(), 200);
    while (n > 0 && n < base.size() && (static_cast<unsigned char>(base[n]) & 0xC0) == 0x80) --n;
    base.resize(n);
    return base;
}

constexpr char kTempMarker[] = ".ini-new-";

bool ReadAllFd(int fd, std::string& out) {
    out.clear();
    char buf[65536];
    off_t pos = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, pos);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
        pos += n;
    }
}

// An open, flock'ed descriptor of the file the path names right now.
class LockedFile {
public:
    ~LockedFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Opens and locks. With create the file is made (empty) when missing. Returns false
    // with the last error set; exists() tells whether a file is there.
    bool Open(const std::string& path, bool exclusive, bool create) {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT && create) {
                fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, CreationMode(path, 0666));
                if (fd < 0 && errno == EEXIST) continue;
                if (fd >= 0) created_ = true;
            }
            if (fd < 0) {
                if (errno == ENOENT && !create) {
                    exists_ = false;
                    return true;
                }
                files_internal::FailErrno(errno, path);
                return false;
            }
            while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
                if (errno != EINTR) {
                    const int e = errno;
                    ::close(fd);
                    files_internal::FailErrno(e, path);
                    return false;
                }
            }
            // A reader may read the version it holds even when a writer has replaced it
            // meanwhile: every version is whole. A writer must edit the current one.
            struct stat held {
            }, now{};
            if (::fstat(fd, &held) == 0 &&
                (!exclusive || (::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
                                held.st_ino == now.st_ino))) {
                if (S_ISDIR(held.st_mode)) {
                    ::close(fd);
                    SetLastError(ERROR_ACCESS_DENIED);
                    return false;
                }
                fd_ = fd;
                st_ = held;
                exists_ = true;
                return true;
            }
            // Another writer replaced the file while we waited: lock the new one.
            ::close(fd);
            created_ = false;
        }
        SetLastError(ERROR_SHARING_VIOLATION);
        return false;
    }
    int fd() const { return fd_; }
    bool exists() const { return exists_; }
    bool created() const { return created_; }
    const struct stat& st() const { return st_; }

private:
    int fd_ = -1;
    bool exists_ = false;
    bool created_ = false;
    struct stat st_ {};
};

bool Load(const std::string& path, bool exclusive, bool create, LockedFile& lf, Document& doc,
          std::string& bytes) {
    if (!lf.Open(path, exclusive, create)) return false;
    bytes.clear();
    if (lf.exists() && !ReadAllFd(lf.fd(), bytes)) {
        files_internal::FailErrno(errno, path);
        return false;
    }
    doc = Decode(bytes);
    return true;
}

// Removes temporary files of this file left by writers that died. Only called under the
// exclusive lock, while no live writer of this file can have one.
void RemoveLeftovers(const std::string& folder, const std::string& base) {
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return;
    const std::string prefix = "." + base + kTempMarker;
    while (struct dirent* e = ::readdir(d)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0 &&
            std::strlen(e->d_name) == prefix.size() + 6) {
            ::unlinkat(::dirfd(d), e->d_name, 0);
        }
    }
    ::closedir(d);
}

bool WriteAllFd(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Replaces the locked file by the new content: a temporary file in the same folder, flushed,
// then renamed over it.
bool Store(const std::string& path, const LockedFile& lf, const std::string& data) {
    const std::string folder = FolderOf(path);
    const std::string base = BaseOf(path);
    RemoveLeftovers(folder, base);
    std::string tmpl = folder + "/." + base + kTempMarker + "XXXXXX";
    DWORD err = CheckNativePathLimits(tmpl);
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return false;
    }
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        files_internal::FailErrno(errno, folder + "/");
        return false;
    }
    bool ok = ::fchmod(fd, lf.st().st_mode & 07777) == 0 || errno == EPERM;
    // Keep the owner when we may (a file rewritten by root stays its user's).
    if (ok && (lf.st().st_uid != ::geteuid() || lf.st().st_gid != ::getegid())) {
        (void)::fchown(fd, lf.st().st_uid, lf.st().st_gid);
    }
    // Keep the stored attributes and creation time of the file being replaced.
    struct statx from {
    }, to{};
    if (ok && files_internal::StatFd(lf.fd(), from) && files_internal::StatFd(fd, to)) {
        files_internal::CopyStoredMetadata(files_internal::TargetOf(lf.fd(), from), fd, to, true);
    }
    ok = ok && WriteAllFd(fd, data) && ::fsync(fd) == 0;
    const int e = errno;
    ::close(fd);
    if (ok && ::rename(tmpl.c_str(), path.c_str()) == 0) {
        const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
        return true;
    }
    const int failed = ok ? errno : e;
    ::unlink(tmpl.c_str());
    files_internal::FailErrno(failed, path);
    return false;
}

bool Writable(const std::string& path, const LockedFile& lf) {
    if (!lf.exists() || lf.created()) return true;
    // The read-only attribute holds for everyone, as on Windows.
    if ((lf.st().st_mode & S_IWUSR) == 0 || ::access(path.c_str(), W_OK) != 0) {
        files_internal::FailErrno(errno == EROFS ? EROFS : EACCES, path);
        return false;
    }
    return true;
}

// ---- Buffers ------------------------------------------------------------------------------

DWORD CopyString(const WString& s, WCHAR* out, DWORD size) {
    if (size == 0) return 0;
    if (s.size() <= size - 1) {
        std::memcpy(out, s.data(), s.size() * sizeof(WCHAR));
        out[s.size()] = 0;
        return static_cast<DWORD>(s.size());
    }
    std::memcpy(out, s.data(), (size - 1) * sizeof(WCHAR));
    out[size - 1] = 0;
    SetLastError(ERROR_MORE_DATA);
    return size - 1;
}

DWORD CopyList(const std::vector<WString>& items, WCHAR* out, DWORD size) {
    if (size == 0) return 0;
    WString all;
    for (const WString& s : items) {
        all += s;
        all.push_back(0);
    }
    if (all.size() + 1 <= size) {
        std::memcpy(out, all.data(), all.size() * sizeof(WCHAR));
        out[all.size()] = 0;
        if (all.empty() && size >= 2) out[1] = 0;
        return static_cast<DWORD>(all.size());
    }
    if (size < 2) {
        out[0] = 0;
        SetLastError(ERROR_MORE_DATA);
        return 0;
    }
    std::memcpy(out, all.data(), (size - 2) * sizeof(WCHAR));
    out[size - 2] = 0;
    out[size - 1] = 0;
    SetLastError(ERROR_MORE_DATA);
    return size - 2;
}

WString DefaultOf(const WCHAR* def) {
    if (def == nullptr) return {};
    WString d(def, WStrLen(def));
    while (!d.empty() && d.back() == u' ') d.pop_back();
    return d;
}

WString Str(const WCHAR* s) {
    return s ? WString(s, WStrLen(s)) : WString();
}

bool HasLineBreak(WStringView s) {
    return s.find_first_of(u"\r\n") != WStringView::npos;
}

bool ValidSectionName(WStringView s) {
    return !HasLineBreak(s) && s.find(u']') == WStringView::npos;
}

bool ValidKeyName(WStringView s) {
    const WString t = TrimBlanks(s);
    return !HasLineBreak(s) && s.find(u'=') == WStringView::npos && !t.empty() && t[0] != u'[' &&
           t[0] != u';';
}

// A line for a section body: read back as it was written.
bool ValidBodyLine(WStringView s) {
    const WString t = TrimBlanks(s);
    return !HasLineBreak(s) && !t.empty() && t[0] != u'[' && t[0] != u';';
}

// ---- Reads --------------------------------------------------------------------------------

// A file as reads see it: the document and each of its lines parsed.
struct ReadView {
    Document doc;
    std::vector<Parsed> parsed;  // parsed[i] is line i parsed
    explicit ReadView(Document d) : doc(std::move(d)) {
        parsed.reserve(doc.lines.size());
        for (const Line& l : doc.lines) parsed.push_back(ParseLine(l.text));
    }
    auto At() const {
        return [this](size_t i) -> const Parsed& { return parsed[i]; };
    }
};

// The stamp a change of the file's content shows in: its identity, size and times. The
// status change time (ctime) is set by the kernel on every write, rename over the name
// brings another file, and no call can set ctime back.
struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
    struct timespec ctime {};
};

Stamp StampOf(const struct stat& st) {
    Stamp s;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameStamp(const Stamp& a, const Stamp& b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && SameTime(a.mtime, b.mtime) &&
           SameTime(a.ctime, b.ctime);
}

// How far a stamp must lie behind the clock before a later change is sure to give another
// one: the coarsest stamps of the file systems below keep whole seconds, and the kernel's
// clock for stamps runs up to a scheduler tick behind the real time.
constexpr int64_t kSettledNs = 2'000'000'000;

// File systems whose stamps this machine's kernel sets when the file changes and whose
// stat answers are never cached attributes: local disks and memory. Network and user
// space file systems may take their times from elsewhere or answer from a cache.
bool LocalStamps(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC:
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case OVERLAYFS_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The parsed files of the last reads. Every answer is the one a fresh read of the file
// gives: a file is taken from here without being read only when its stamp is unchanged
// and settled (every change after it was taken would have changed the stamp); otherwise
// it is read again, and parsed again only when its bytes differ. A write through this
// layer drops the file. Used under IniMutex.
class ReadCache {
public:
    // The file's view, or an empty one when the file is missing (found false). False with
    // the last error set when the file cannot be read.
    // seen: the file's stat when the caller has just taken it.
    bool Read(const std::string& path, const std::optional<struct stat>& seen,
              std::shared_ptr<const ReadView>& view, bool& found) {
        const size_t hit = IndexOf(path);
        if (hit < entries_.size() && entries_[hit].settled) {
            struct stat now {};
            if (seen) now = *seen;
            if ((seen || ::stat(path.c_str(), &now) == 0) && SameStamp(entries_[hit].stamp, StampOf(now))) {
                view = entries_[hit].view;
                found = true;
                Touch(hit);
                return true;
            }
        }
        // Taken before the file is looked at: every later change stamps the file later.
        struct timespec clock {};
        ::clock_gettime(CLOCK_REALTIME, &clock);
        LockedFile lf;
        std::string bytes;
        if (!lf.Open(path, false, false)) {
            Drop(path);
            return false;
        }
        if (!lf.exists()) {
            Drop(path);
            static const std::shared_ptr<const ReadView> kEmpty = std::make_shared<ReadView>(Document{});
            view = kEmpty;
            found = false;
            return true;
        }
        if (!ReadAllFd(lf.fd(), bytes)) {
            files_internal::FailErrno(errno, path);
            Drop(path);
            return false;
        }
        found = true;
        const size_t same = IndexOf(path);
        if (same < entries_.size() && entries_[same].bytes == bytes) {
            view = entries_[same].view;
        } else {
            view = std::make_shared<ReadView>(Decode(bytes));
        }
        Drop(path);
        if (bytes.size() > kMaxBytes) return true;
        Entry e;
        e.path = path;
        e.stamp = StampOf(lf.st());
        e.settled = Nanoseconds(lf.st().st_ctim) < Nanoseconds(clock) - kSettledNs && LocalStamps(lf.fd());
        e.bytes = std::move(bytes);
        e.view = view;
        entries_.insert(entries_.begin(), std::move(e));
        if (entries_.size() > kMaxFiles) entries_.pop_back();
        return true;
    }
    void Drop(const std::string& path) {
        const size_t at = IndexOf(path);
        if (at < entries_.size()) entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
    }

private:
    // Settings files are small and few; larger ones are read each time.
    static constexpr size_t kMaxFiles = 8;
    static constexpr size_t kMaxBytes = 1 << 20;
    struct Entry {
        std::string path;
        Stamp stamp;
        bool settled = false;
        std::string bytes;
        std::shared_ptr<const ReadView> view;
    };
    size_t IndexOf(const std::string& path) const {
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].path == path) return i;
        return entries_.size();
    }
    void Touch(size_t at) {
        if (at > 0)
            std::rotate(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(at),
                        entries_.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    }
    std::vector<Entry> entries_;  // the last used first
};

ReadCache& Cache() {
    static ReadCache cache;
    return cache;
}

struct ReadResult {
    bool fileFound = false;
    std::shared_ptr<const ReadView> view;
};

bool ReadDocument(const WCHAR* file, ReadResult& r) {
    std::string path;
    std::optional<struct stat> seen;
    if (!ToNativePath(file, path, &seen)) return false;
    return Cache().Read(path, seen, r.view, r.fileFound);
}

std::vector<WString> SectionNames(const ReadView& v) {
    std::vector<WString> names;
    for (const Parsed& p : v.parsed) {
        if (p.kind == Kind::Section) names.push_back(p.name);
    }
    return names;
}

std::vector<WString> KeysOf(const ReadView& v, WStringView section) {
    std::vector<WString> keys;
    size_t header = 0, end = 0;
    if (!FindSectionBy(v.parsed.size(), v.At(), section, header, end)) return keys;
    for (size_t i = header + 1; i < end; ++i) {
        const Parsed& p = v.parsed[i];
        if (p.kind == Kind::Key && !p.name.empty()) keys.push_back(p.name);
    }
    return keys;
}

std::vector<WString> LinesOf(const ReadView& v, WStringView section, bool& found) {
    std::vector<WString> lines;
    size_t header = 0, end = 0;
    found = FindSectionBy(v.parsed.size(), v.At(), section, header, end);
    if (!found) return lines;
    for (size_t i = header + 1; i < end; ++i) {
        if (v.parsed[i].kind == Kind::Key) lines.push_back(TrimBlanks(v.doc.lines[i].text));
    }
    return lines;
}

bool ValueOf(const ReadView& v, WStringView section, WStringView key, WString& value) {
    size_t header = 0, end = 0, at = 0;
    Parsed p;
    if (key.empty() || !FindSectionBy(v.parsed.size(), v.At(), section, header, end) ||
        !FindKeyBy(v.At(), header, end, key, at, p) || !p.hasValue) {
        return false;
    }
    value = Unquote(p.value);
    return true;
}

// ---- Writes -------------------------------------------------------------------------------

// Loads the file under the exclusive lock, lets edit change the document and stores it when
// it changed. create: make the file when missing (otherwise a missing file is left alone).
template <typename Edit>
bool Modify(const WCHAR* file, bool create, Edit edit) {
    std::string path;
    if (!ToNativePath(file, path)) return false;
    // Whatever this call does to the file, the next read reads it.
    struct DropOnExit {
        const std::string& path;
        ~DropOnExit() { Cache().Drop(path); }
    } drop{path};
    LockedFile lf;
    Document doc;
    std::string before;
    if (!Load(path, true, create, lf, doc, before)) return false;
    if (!lf.exists()) {
        SetLastError(ERROR_SUCCESS);
        return true;
    }
    if (!Writable(path, lf)) return false;
    edit(doc);
    const std::string after = Encode(doc);
    if (after == before && !lf.created()) {
        SetLastError(ERROR_SUCCESS);
        return true;
    }
    if (!Store(path, lf, after)) {
        if (lf.created()) ::unlink(path.c_str());
        return false;
    }
    SetLastError(ERROR_SUCCESS);
    return true;
}

void DeleteSection(Document& doc, WStringView section) {
    size_t header = 0, end = 0;
    while (FindSection(doc, section, header, end)) {
        doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(header),
                        doc.lines.begin() + static_cast<std::ptrdiff_t>(end));
    }
}

void DeleteKey(Document& doc, WStringView section, WStringView key) {
    size_t header = 0, end = 0, at = 0;
    Parsed p;
    if (!FindSection(doc, section, header, end)) return;
    while (FindKey(doc, header, end, key, at, p)) {
        doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(at));
        --end;
    }
}

void SetKey(Document& doc, WStringView section, WStringView key, WStringView value) {
    size_t header = 0, end = 0, at = 0;
    Parsed p;
    const WString cleanKey = TrimBlanks(key);
    if (!FindSection(doc, section, header, end)) {
        AppendSection(doc, section, {cleanKey + u"=" + WString(value)});
        return;
    }
    if (FindKey(doc, header, end, cleanKey, at, p)) {
        const WString text = p.name + u"=" + WString(value);
        if (text != doc.lines[at].text) {
            doc.lines[at].text = text;
            doc.lines[at].changed = true;
        }
        return;
    }
    InsertLine(doc, InsertPoint(doc, header, end), cleanKey + u"=" + WString(value));
}

void ReplaceSection(Document& doc, WStringView section, const std::vector<WString>& body) {
    size_t header = 0, end = 0;
    if (!FindSection(doc, section, header, end)) {
        AppendSection(doc, section, body);
        return;
    }
    // Drop the old lines up to the last key; blank lines after it stay where they are.
    const size_t keep = InsertPoint(doc, header, end);
    doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(header + 1),
                    doc.lines.begin() + static_cast<std::ptrdiff_t>(keep));
    size_t at = header + 1;
    for (const WString& b : body) InsertLine(doc, at++, b);
}

}  // namespace

// ---- The calls ------------------------------------------------------------------------------

DWORD GetPrivateProfileStringW(const WCHAR* section, const WCHAR* key, const WCHAR* def, WCHAR* out,
                               DWORD size, const WCHAR* file) {
    if (out == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> guard(IniMutex());
    ReadResult r;
    const bool read = ReadDocument(file, r);
    const DWORD readError = read ? (r.fileFound ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND) : GetLastError();
    SetLastError(readError);
    if (section == nullptr) return CopyList(read ? SectionNames(*r.view) : std::vector<WString>{}, out, size);
    if (key == nullptr) {
        std::vector<WString> keys = read ? KeysOf(*r.view, Str(section)) : std::vector<WString>{};
        if (keys.empty() && section[0] != 0) return CopyString(DefaultOf(def), out, size);
        return CopyList(keys, out, size);
    }
    WString value;
    if (read && ValueOf(*r.view, Str(section), Str(key), value)) return CopyString(value, out, size);
    return CopyString(DefaultOf(def), out, size);
}

UINT GetPrivateProfileIntW(const WCHAR* section, const WCHAR* key, INT def, const WCHAR* file) {
    if (section == nullptr || key == nullptr) return static_cast<UINT>(def);
    WString value;
    {
        std::lock_guard<std::mutex> guard(IniMutex());
        ReadResult r;
        if (!ReadDocument(file, r)) return static_cast<UINT>(def);
        SetLastError(r.fileFound ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
        if (!ValueOf(*r.view, Str(section), Str(key), value)) return static_cast<UINT>(def);
    }
    if (value.empty()) return static_cast<UINT>(def);
    size_t i = 0;
    while (i < value.size() && IsBlank(value[i])) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == u'-' || value[i] == u'+')) negative = value[i++] == u'-';
    if (i + 1 < value.size() && value[i] == u'0' && (value[i + 1] == u'x' || value[i + 1] == u'X')) {
        uint64_t v = 0;
        for (i += 2; i < value.size(); ++i) {
            const char16_t c = value[i];
            int d = c >= u'0' && c <= u'9'   ? c - u'0'
                    : c >= u'a' && c <= u'f' ? c - u'a' + 10
                    : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                             : -1;
            if (d < 0) break;
            v = std::min<uint64_t>(v * 16 + static_cast<uint64_t>(d), 0xFFFFFFFFu);
        }
        const uint32_t u = static_cast<uint32_t>(v);
        return negative ? 0u - u : u;
    }
    int64_t v = 0;
    for (; i < value.size() && value[i] >= u'0' && value[i] <= u'9'; ++i) {
        v = std::min<int64_t>(v * 10 + (value[i] - u'0'), static_cast<int64_t>(INT_MAX) + 1);
    }
    if (negative) v = -v;
    v = std::clamp<int64_t>(v, INT_MIN, INT_MAX);
    return static_cast<UINT>(static_cast<INT>(v));
}

BOOL WritePrivateProfileStringW(const WCHAR* section, const WCHAR* key, const WCHAR* value,
                                const WCHAR* file) {
    if (section == nullptr) {
        if (key == nullptr && value == nullptr) {
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const WString s = Str(section);
    if (!ValidSectionName(s) || (key != nullptr && !ValidKeyName(Str(key))) ||
        (key != nullptr && value != nullptr && HasLineBreak(Str(value)))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(IniMutex());
    if (key == nullptr) return Modify(file, false, [&](Document& d) { DeleteSection(d, s); }) ? TRUE : FALSE;
    const WString k = Str(key);
    if (value == nullptr)
        return Modify(file, false, [&](Document& d) { DeleteKey(d, s, TrimBlanks(k)); }) ? TRUE : FALSE;
    const WString v = Str(value);
    return Modify(file, true, [&](Document& d) { SetKey(d, s, k, v); }) ? TRUE : FALSE;
}

DWORD GetPrivateProfileSectionW(const WCHAR* section, WCHAR* out, DWORD size, const WCHAR* file) {
    if (out == nullptr || section == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> guard(IniMutex());
    ReadResult r;
    if (!ReadDocument(file, r)) return CopyList({}, out, size);
    SetLastError(r.fileFound ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    bool found = false;
    return CopyList(LinesOf(*r.view, Str(section), found), out, size);
}

BOOL WritePrivateProfileSectionW(const WCHAR* section, const WCHAR* pairs, const WCHAR* file) {
    if (section == nullptr || !ValidSectionName(Str(section))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const WString s = Str(section);
    std::lock_guard<std::mutex> guard(IniMutex());
    if (pairs == nullptr)
        return Modify(file, false, [&](Document& d) { DeleteSection(d, s); }) ? TRUE : FALSE;
    std::vector<WString> body;
    for (const WCHAR* p = pairs; *p != 0; p += WStrLen(p) + 1) {
        WString line(p, WStrLen(p));
        if (!ValidBodyLine(line)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        body.push_back(std::move(line));
    }
    return Modify(file, true, [&](Document& d) { ReplaceSection(d, s, body); }) ? TRUE : FALSE;
}

DWORD GetPrivateProfileSectionNamesW(WCHAR* out, DWORD size, const WCHAR* file) {
    return GetPrivateProfileStringW(nullptr, nullptr, nullptr, out, size, file);
}

WString IniReadString(const WString& file, const WString& section, const WString& key, const WString& def) {
    std::lock_guard<std::mutex> guard(IniMutex());
    ReadResult r;
    WString value;
    if (ReadDocument(file.c_str(), r) && ValueOf(*r.view, section, key, value)) return value;
    return DefaultOf(def.c_str());
}

bool IniWriteString(const WString& file, const WString& section, const WString& key, const WString& value) {
    return WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), file.c_str()) != FALSE;
}

std::vector<WString> IniReadSectionNames(const WString& file) {
    std::lock_guard<std::mutex> guard(IniMutex());
    ReadResult r;
    if (!ReadDocument(file.c_str(), r)) return {};
    return SectionNames(*r.view);
}

std::vector<WString> IniReadKeys(const WString& file, const WString& section) {
    std::lock_guard<std::mutex> guard(IniMutex());
    ReadResult r;
    if (!ReadDocument(file.c_str(), r)) return {};
    return KeysOf(*r.view, section);
}

std::vector<WString> IniReadSectionLines(const WString& file, const WString& section) {
    std::lock_guard<std::mutex> guard(IniMutex());
    ReadResult r;
    if (!ReadDocument(file.c_str(), r)) return {};
    bool found = false;
    return LinesOf(*r.view, section, found);
}
