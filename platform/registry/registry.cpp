/*
 * Implements Windows registry calls over two text files, one for the user's hive and one for the
 * machine's; HKEY_CLASSES_ROOT has no file and is a merged view of Software\Classes in both. A
 * call resolves its handle to a hive, a path and a view, redirects the path for the 32-bit view,
 * then runs a HiveSession that locks the hive, parses the whole file into a Node tree and saves it
 * back if something changed. No tree is kept between calls, and a handle holds a path rather than
 * a node, so a key can disappear while its handle is still open.
 */
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/text/text.h"

namespace {

// ---------------------------------------------------------------------------------------
// In-memory form of a hive.

char16_t UpperUnit(char16_t c) {
    // Only ASCII letters are folded; every other unit compares as it is. UpperLess and SameName
    // both rest on this, so they agree on which names are equal.
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

// Windows orders and matches key names upper-cased, unit by unit.
struct UpperLess {
    // Folding to upper case also decides the order: '_' (0x5F) comes after 'B' (0x42), so "ab"
    // sorts before "a_". RegEnumKeyExW hands out its indexes in this order.
    bool operator()(const WString& a, const WString& b) const {
        size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; ++i) {
            char16_t x = UpperUnit(a[i]), y = UpperUnit(b[i]);
            if (x != y) return x < y;
        }
        // With an equal common part the shorter name comes first; names that differ only in case
        // are equal, so a map holds one entry for both.
        return a.size() < b.size();
    }
};

bool SameName(const WString& a, const WString& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpperUnit(a[i]) != UpperUnit(b[i])) return false;
    return true;
}

struct Value {
    WString name;
    DWORD type = REG_NONE;
    // Raw bytes exactly as the caller gave them; a string is used because it can hold zero bytes
    // and keeps its own length.
    std::string data;
};

struct Node {
    WString name;
    // Kept in the order of insertion, which is also the order in the file and the order
    // RegEnumValueW counts in. Names are unique by SameName: Parse and RegSetValueExW look for an
    // old value before they add one.
    std::vector<Value> values;
    // The map owns the sub-keys, so erasing an entry frees the whole tree below it.
    std::map<WString, std::unique_ptr<Node>, UpperLess> subs;

    Node* Child(const WString& n) const {
        auto it = subs.find(n);
        return it == subs.end() ? nullptr : it->second.get();
    }
    // An existing key keeps its first spelling even when `n` differs in case. `created` is only
    // ever set to true, so a caller that loops over a path must start it at false and then learns
    // whether any segment was new.
    Node* ChildOrCreate(const WString& n, bool* created) {
        auto it = subs.find(n);
        if (it != subs.end()) return it->second.get();
        auto node = std::make_unique<Node>();
        node->name = n;
        Node* raw = node.get();
        subs.emplace(n, std::move(node));
        if (created) *created = true;
        return raw;
    }
    // The pointer goes into the vector and is good only until a value is added or removed.
    Value* FindValue(const WString& n) {
        for (auto& v : values)
            if (SameName(v.name, n)) return &v;
        return nullptr;
    }
};

using Path = std::vector<WString>;

// An empty path gives the root itself; the first missing segment gives null.
Node* Walk(Node* root, const Path& path) {
    Node* n = root;
    for (const auto& seg : path) {
        if (!n) return nullptr;
        n = n->Child(seg);
    }
    return n;
}

// ---------------------------------------------------------------------------------------
// File format: a header line, then one line per key ("K " + path from the hive root) each
// followed by its values ("V " + type + " " + hex bytes + " " + name). Paths and names are
// UTF-8 with '%', blanks and control bytes written as %XX.

constexpr const char* kHeader = "VESKREG 1";

std::string Escape(const WString& w) {
    std::string u = WideToUtf8(w), out;
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : u) {
        // Bytes above 0x7F pass unchanged, so UTF-8 stays readable. Escaping the blank keeps the
        // fields of a "V" line apart, and escaping control bytes keeps a newline in a name from
        // ending the line: "My Key" becomes "My%20Key".
        if (c <= 0x20 || c == 0x7F || c == '%') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Both cases are needed: Serialize writes data in lower case, while Escape writes names in upper
// case.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Unescape(std::string_view s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // A '%' needs two digits after it: in "%41" i is 0 and i + 2 is 2, inside the size of 3,
        // while "%4" is refused.
        if (i + 2 >= s.size()) return false;
        int h = HexDigit(s[i + 1]), l = HexDigit(s[i + 2]);
        if (h < 0 || l < 0) return false;
        out += static_cast<char>(h * 16 + l);
        i += 2;
    }
    return true;
}

// Unescapes the whole text first and splits afterwards, because Serialize writes the separator
// itself as "%5C". An empty text gives an empty path and true; Parse rejects that case on its own.
bool ParsePath(std::string_view text, Path& path) {
    path.clear();
    std::string raw;
    if (!Unescape(text, raw)) return false;
    if (raw.empty()) return true;
    WString w = Utf8ToWide(raw);
    size_t start = 0;
    while (start <= w.size()) {
        size_t end = w.find(u'\\', start);
        if (end == WString::npos) end = w.size();
        // An empty segment is an error here, so a leading, doubled or trailing backslash damages
        // the line. SplitSubKey, which reads paths from callers, skips such segments instead.
        if (end == start) return false;
        path.push_back(w.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

// Writes each key before its sub-keys and carries the escaped path down the recursion. A key
// Software\Foo with a value "My Key" of type 1 and the bytes 61 62 gives "K Software%5CFoo" and
// then "V 1 6162 My%20Key".
void Serialize(const Node& n, const std::string& path, std::string& out) {
    static const char* hex = "0123456789abcdef";
    if (!path.empty()) {
        out += "K ";
        out += path;
        out += '\n';
        for (const auto& v : n.values) {
            out += "V ";
            out += std::to_string(v.type);
            out += ' ';
            // '-' stands for empty data, so the field is never blank; Parse tests for it before it
            // reads hex digits.
            if (v.data.empty()) out += '-';
            for (unsigned char c : v.data) {
                out += hex[c >> 4];
                out += hex[c & 15];
            }
            // This blank is written even before an empty name (the default value): Parse needs two
            // blanks in the rest of the line and would count it as damaged otherwise.
            out += ' ';
            out += Escape(v.name);
            out += '\n';
        }
    }
    for (const auto& [name, child] : n.subs)
        Serialize(*child, path.empty() ? Escape(name) : path + "%5C" + Escape(name), out);
}

// Parses what it can; returns false when some line was damaged (and skipped).
bool Parse(const std::string& text, Node& root) {
    bool clean = true;
    size_t pos = 0;
    bool first = true;
    Node* current = nullptr;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string_view line(text.data() + pos, eol - pos);
        pos = eol + 1;
        if (first) {
            first = false;
            // A wrong first line marks the file as damaged but is still tried as an ordinary line
            // below, so a key standing there is not lost.
            if (line != kHeader) clean = false;
            if (line == kHeader) continue;
        }
        if (line.empty()) continue;
        if (line.size() >= 2 && line[0] == 'K' && line[1] == ' ') {
            Path p;
            if (!ParsePath(line.substr(2), p) || p.empty()) {
                clean = false;
                // Without this reset, the values after an unreadable key line would be attached to
                // the key before it. With no current key they are counted as damaged and skipped.
                current = nullptr;
                continue;
            }
            Node* n = &root;
            // Missing parents are created on the way, so a key line does not depend on its
            // parent's line coming first.
            for (const auto& seg : p) n = n->ChildOrCreate(seg, nullptr);
            current = n;
        } else if (line.size() >= 2 && line[0] == 'V' && line[1] == ' ' && current) {
            std::string_view rest = line.substr(2);
            size_t s1 = rest.find(' ');
            size_t s2 = s1 == std::string_view::npos ? s1 : rest.find(' ', s1 + 1);
            if (s2 == std::string_view::npos) {
                clean = false;
                continue;
            }
            std::string_view typeText = rest.substr(0, s1), hexText = rest.substr(s1 + 1, s2 - s1 - 1);
            Value v;
            // Ten digits are enough for the largest DWORD, 4294967295, and keep the 64-bit sum
            // from overflowing; the range itself is tested after the loop.
            bool ok = !typeText.empty() && typeText.size() <= 10;
            uint64_t type = 0;
            for (char c : typeText) {
                if (c < '0' || c > '9') ok = false;
                type = type * 10 + static_cast<uint64_t>(c - '0');
            }
            ok = ok && type <= 0xFFFFFFFFu;
            if (ok && hexText != "-") {
                if (hexText.size() % 2) ok = false;
                for (size_t i = 0; ok && i < hexText.size(); i += 2) {
                    int h = HexDigit(hexText[i]), l = HexDigit(hexText[i + 1]);
                    if (h < 0 || l < 0)
                        ok = false;
                    else
                        v.data += static_cast<char>(h * 16 + l);
                }
            }
            std::string name;
            if (ok && !Unescape(rest.substr(s2 + 1), name)) ok = false;
            if (!ok) {
                clean = false;
                continue;
            }
            v.type = static_cast<DWORD>(type);
            v.name = Utf8ToWide(name);
            // For a name that occurs twice under a key the later line wins, at the position of the
            // first.
            if (Value* old = current->FindValue(v.name))
                *old = std::move(v);
            else
                current->values.push_back(std::move(v));
        } else {
            clean = false;
        }
    }
    return clean;
}

// ---------------------------------------------------------------------------------------
// Hive files and locking.

enum Hive { kUser = 0, kMachine = 1, kClasses = 2 };

// A variable that is set but empty counts as unset.
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

// Anything but kMachine lands in the user's folder. Classes paths are turned into a Place in one
// of the two stored hives before a session is opened.
std::string HiveFolder(int hive) {
    return hive == kMachine ? RegistryMachineFolder() : RegistryUserFolder();
}
std::string HiveFile(int hive) {
    return HiveFolder(hive) + (hive == kMachine ? "/machine.reg" : "/user.reg");
}

// Creates each level from the top: "/a/b" makes "/a" and then "/a/b". The search starts after the
// first character, so the leading '/' is not taken as an empty level.
bool MakeFolders(const std::string& dir, mode_t mode) {
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        cur = dir.substr(0, pos);
        if (cur.empty()) continue;
        if (mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    // EEXIST is accepted above even when the name belongs to a plain file, so the end result is
    // checked to be a folder.
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Tells whether a write to the machine hive could succeed, without creating anything. When the
// folder does not exist yet, the nearest existing parent decides: with "/var/lib/vesk-registry"
// absent, the access right on "/var/lib" counts.
bool MachineWritable() {
    const char* ro = getenv("VESK_REGISTRY_MACHINE_READONLY");
    // Any value other than empty or "0" makes the machine hive read-only.
    if (ro && *ro && strcmp(ro, "0") != 0) return false;
    std::string dir = RegistryMachineFolder();
    while (!dir.empty()) {
        struct stat st;
        if (stat(dir.c_str(), &st) == 0) return access(dir.c_str(), W_OK) == 0;
        size_t slash = dir.rfind('/');
        if (slash == std::string::npos || slash == 0) break;
        dir.resize(slash);
    }
    return access("/", W_OK) == 0;
}

LONG ErrorFromErrno(int e) {
    if (e == EACCES || e == EPERM || e == EROFS) return ERROR_ACCESS_DENIED;
    if (e == ENOSPC || e == EDQUOT) return ERROR_DISK_FULL;
    return static_cast<LONG>(WinErrorFromErrno(e));
}

bool ReadAll(int fd, std::string& out) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

// write may take only part of the bytes, so the loop goes on from `done` until everything is
// written or a real error comes.
bool WriteAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Threads of one process serialise on this too: flock locks belong to the open file
// description, so two descriptors in one process would otherwise exclude each other only
// by luck of timing (they do, but this keeps the load/save pairs ordered).
std::mutex g_hiveMutex;

// One locked session on a hive: load, act, save when changed.
class HiveSession {
public:
    // Takes no lock and reads nothing yet; Open must succeed before Root or Save is used.
    HiveSession(int hive, bool write) : hive_(hive), write_(write) {}
    // The lock is held until here, so it covers the load, the change and the save as one step for
    // other processes.
    ~HiveSession() {
        if (lockFd_ >= 0) {
            flock(lockFd_, LOCK_UN);
            close(lockFd_);
        }
    }

    // 0, or the error that prevents the session.
    LONG Open() {
        std::string file = HiveFile(hive_);
        // The lock is on a separate file because Save replaces the hive file by rename: a lock on
        // the old file would not exclude a process that opens the new one.
        std::string lockPath = file + ".lock";
        if (write_) {
            if (hive_ == kMachine && !MachineWritable()) return ERROR_ACCESS_DENIED;
            if (!MakeFolders(HiveFolder(hive_), hive_ == kMachine ? 0755 : 0700))
                return ErrorFromErrno(errno);
            lockFd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, hive_ == kMachine ? 0644 : 0600);
            if (lockFd_ < 0) return ErrorFromErrno(errno);
            // The exclusive lock is taken before the file is read. If two writers could both load
            // the old state, the later save would drop the other's change.
            while (flock(lockFd_, LOCK_EX) != 0)
                if (errno != EINTR) return ErrorFromErrno(errno);
        } else {
            // A reader creates neither folder nor lock file, so reading works without write
            // access.
            lockFd_ = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
            if (lockFd_ < 0) {
                if (errno == ENOENT || errno == ENOTDIR) return ERROR_SUCCESS;  // empty hive
                return ErrorFromErrno(errno);
            }
            while (flock(lockFd_, LOCK_SH) != 0)
                if (errno != EINTR) return ErrorFromErrno(errno);
        }
        int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // The first writer makes the lock file before there is a hive file, so a missing file
            // here is an empty hive and not an error.
            if (errno == ENOENT) return ERROR_SUCCESS;
            return ErrorFromErrno(errno);
        }
        std::string text;
        bool ok = ReadAll(fd, text);
        close(fd);
        if (!ok) return ERROR_CANTREAD;
        // Damage does not fail the session: the readable lines are used, and the flag makes Save
        // keep the original before it is replaced.
        if (!Parse(text, root_)) {
            damaged_ = true;
            fprintf(stderr, "registry: %s is damaged; unreadable lines are skipped\n", file.c_str());
        }
        return ERROR_SUCCESS;
    }

    Node& Root() { return root_; }

    // Writes the whole tree to a temporary file in the same folder and renames it over the hive,
    // so the hive's name refers to either the complete old file or the complete new one. Needs a
    // session opened for writing, whose lock keeps other writers out.
    LONG Save() {
        std::string file = HiveFile(hive_);
        if (damaged_) {
            // Keep the damaged original beside the store before it is replaced.
            std::string keep = file + ".damaged";
            // A hard link keeps the original under a second name while the hive's own name stays
            // in place. An older ".damaged" copy is removed to make room for this one.
            if (link(file.c_str(), keep.c_str()) != 0 && errno == EEXIST) {
                unlink(keep.c_str());
                if (link(file.c_str(), keep.c_str()) != 0) { /* best effort */
                }
            }
            damaged_ = false;
        }
        std::string text = std::string(kHeader) + "\n";
        Serialize(root_, std::string(), text);
        std::string tmp = file + ".tmp" + std::to_string(getpid());
        int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, hive_ == kMachine ? 0644 : 0600);
        if (fd < 0) return ErrorFromErrno(errno);
        // The data is flushed before the rename; otherwise a crash could leave the new name on a
        // file whose contents never reached the disk.
        bool ok = WriteAll(fd, text) && fsync(fd) == 0;
        // Saved at once because close may change errno. When the write went well and only the
        // rename failed, it is replaced by the rename's error below.
        int err = errno;
        close(fd);
        if (!ok || rename(tmp.c_str(), file.c_str()) != 0) {
            if (ok) err = errno;
            unlink(tmp.c_str());
            return ErrorFromErrno(err);
        }
        return ERROR_SUCCESS;
    }

private:
    int hive_;
    bool write_;
    int lockFd_ = -1;
    bool damaged_ = false;
    Node root_;
};

// ---------------------------------------------------------------------------------------
// Key handles.

}  // namespace

// The path is kept unredirected because redirection depends on the full path and the view of each
// call. A stored Software\Wow6432Node\Foo would stay in the 32-bit tree even if a sub-key were
// then opened with KEY_WOW64_64KEY.
struct RegKeyObject {
    int hive;
    Path path;  // as the caller named it, before the redirection of its view
    REGSAM sam;
    int view;  // 32 or 64
};

namespace {

std::mutex g_handleMutex;
// The open handles; each object is owned through this set until RegCloseKey deletes it. A handle
// is looked up here before it is dereferenced.
std::set<RegKeyObject*> g_handles;

const Path kClassesPrefix = {u"Software", u"Classes"};

constexpr char16_t kWowNode[] = u"Wow6432Node";

bool Is(const Path& p, size_t i, const char16_t* name) {
    return p.size() > i && SameName(p[i], name);
}

// Where a path of the 32-bit view is kept: class registrations below "Wow6432Node" of the
// classes, and the machine's software keys below "Software\Wow6432Node". Every other key
// is shared by both views.
Path Redirect(int hive, Path p, int view) {
    // Examples for the 32-bit view: in classes CLSID\X becomes Wow6432Node\CLSID\X; in the machine
    // hive Software\Foo becomes Software\Wow6432Node\Foo, while Software alone stays. The user's
    // Software\Foo is unchanged. Redirecting a result again changes nothing.
    if (view != 32) return p;
    auto insertAt = [&p](size_t i) {
        p.insert(p.begin() + static_cast<std::ptrdiff_t>(i), WString(kWowNode));
    };
    if (hive == kClasses) {
        // Inserting at 0 here and at 2 in the next branch leads to the same stored key, since a
        // classes path later gets Software\Classes in front.
        if (Is(p, 0, u"CLSID")) insertAt(0);
    } else if (Is(p, 0, u"Software") && Is(p, 1, u"Classes")) {
        if (Is(p, 2, u"CLSID")) insertAt(2);
    } else if (hive == kMachine && Is(p, 0, u"Software") && p.size() >= 2 && !Is(p, 1, kWowNode)) {
        insertAt(1);
    }
    return p;
}

// The 32-bit flag wins when both are given; with neither, the view of the parent handle carries
// on.
int ViewOf(REGSAM sam, int inherited) {
    if (sam & KEY_WOW64_32KEY) return 32;
    if (sam & KEY_WOW64_64KEY) return 64;
    return inherited;
}

// The hive, the path as named and the view of a handle; false for an unknown handle.
bool Resolve(HKEY key, int& hive, Path& path, int& view) {
    path.clear();
    // The predefined roots have no object that stores a view, so they take the bitness of the
    // process at the time of the call.
    view = RegistryProcessBitness();
    if (key == HKEY_CURRENT_USER) {
        hive = kUser;
        return true;
    }
    if (key == HKEY_LOCAL_MACHINE) {
        hive = kMachine;
        return true;
    }
    if (key == HKEY_CLASSES_ROOT) {
        hive = kClasses;
        return true;
    }
    // The fields are copied under the lock, so the caller's copy stays valid even if another
    // thread closes the handle right afterwards.
    std::lock_guard<std::mutex> lock(g_handleMutex);
    if (!key || !g_handles.count(key)) return false;
    hive = key->hive;
    path = key->path;
    view = key->view;
    return true;
}

// The hive and the stored path of a handle's own key.
bool Resolve(HKEY key, int& hive, Path& path) {
    int view = 64;
    if (!Resolve(key, hive, path, view)) return false;
    path = Redirect(hive, std::move(path), view);
    return true;
}

// Appends to `out`. A null or empty sub-key adds nothing and thus names the handle's own key, and
// empty segments are skipped: "\a\\b\" gives a and b. A segment may have up to 255 units; 256
// fails the call.
bool SplitSubKey(const char16_t* subKey, Path& out) {
    if (!subKey) return true;
    WString s(subKey);
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find(u'\\', start);
        if (end == WString::npos) end = s.size();
        if (end > start) {
            if (end - start > 255) return false;
            out.push_back(s.substr(start, end - start));
        }
        start = end + 1;
    }
    return true;
}

Path Join(const Path& a, const Path& b) {
    Path r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

// A concrete location: one of the two stored hives and the path in it.
struct Place {
    int hive;
    Path path;
};

// For a classes path: the user's place and the machine's place.
Place UserClasses(const Path& p) {
    return {kUser, Join(kClassesPrefix, p)};
}
Place MachineClasses(const Path& p) {
    return {kMachine, Join(kClassesPrefix, p)};
}

// `err` separates a key that is absent (0) from a hive that could not be read. An empty path is
// the hive root, which exists whenever the hive opens.
bool KeyExists(const Place& pl, LONG* err = nullptr) {
    std::lock_guard<std::mutex> lock(g_hiveMutex);
    HiveSession s(pl.hive, false);
    LONG e = s.Open();
    if (err) *err = e;
    if (e) return false;
    return pl.path.empty() || Walk(&s.Root(), pl.path) != nullptr;
}

// Runs fn on the node at the place (read only). fn returns the result code.
LONG ReadAt(const Place& pl, const std::function<LONG(Node*)>& fn) {
    // g_hiveMutex is not recursive, so `fn`, here and in WriteAt, must not call KeyExists, ReadAt,
    // WriteAt or a registry function that uses them: it would block on itself.
    std::lock_guard<std::mutex> lock(g_hiveMutex);
    HiveSession s(pl.hive, false);
    if (LONG e = s.Open()) return e;
    // `fn` gets null when the key does not exist. The node dies with the session on return, so
    // whatever is needed later must be copied inside `fn`.
    return fn(Walk(&s.Root(), pl.path));
}

// Runs fn with the hive root (write); saves when fn sets dirty.
LONG WriteAt(int hive, const std::function<LONG(Node& root, bool& dirty)>& fn) {
    std::lock_guard<std::mutex> lock(g_hiveMutex);
    HiveSession s(hive, true);
    if (LONG e = s.Open()) return e;
    bool dirty = false;
    LONG r = fn(s.Root(), dirty);
    // The tree was loaded under the same exclusive lock, so saving it cannot undo another
    // process's change. An error from the save replaces the result of `fn`, since the change did
    // not reach the file.
    if (dirty) {
        LONG e = s.Save();
        if (e) return e;
    }
    return r;
}

// Where a write to a classes key goes: the user's classes when the key is there or in
// neither hive, else the machine's.
Place ClassesWritePlace(const Path& p) {
    Place user = UserClasses(p);
    if (KeyExists(user)) return user;
    Place machine = MachineClasses(p);
    if (KeyExists(machine)) return machine;
    return user;
}

// The stored place for reading values of a key.
bool ReadPlaces(int hive, const Path& p, std::vector<Place>& places) {
    places.clear();
    if (hive == kClasses) {
        // The order matters: the user's place comes first, so its values and its spelling of names
        // win over the machine's.
        places.push_back(UserClasses(p));
        places.push_back(MachineClasses(p));
    } else {
        places.push_back({hive, p});
    }
    return true;
}

HKEY NewHandle(int hive, Path path, REGSAM sam, int view) {
    auto* k = new RegKeyObject{hive, std::move(path), sam, view};
    std::lock_guard<std::mutex> lock(g_handleMutex);
    g_handles.insert(k);
    return k;
}

bool WantsWrite(REGSAM sam) {
    return (sam & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK)) != 0;
}

WString ValueName(const char16_t* name) {
    return name ? WString(name) : WString();
}

// Null `data` asks for type and size only. With a buffer that is too small nothing is copied and
// the needed size is reported: a 10-byte value and *cbData of 4 give ERROR_MORE_DATA and 10. The
// bytes are copied as stored, with no terminator added.
LONG CopyOut(const Value& v, DWORD* type, BYTE* data, DWORD* cbData) {
    if (type) *type = v.type;
    DWORD size = static_cast<DWORD>(v.data.size());
    if (data) {
        if (!cbData) return ERROR_INVALID_PARAMETER;
        if (*cbData < size) {
            *cbData = size;
            return ERROR_MORE_DATA;
        }
        if (size) memcpy(data, v.data.data(), size);
    }
    if (cbData) *cbData = size;
    return ERROR_SUCCESS;
}

// Sub-key names of a key (merged for classes), in Windows' order.
LONG SubKeyNames(int hive, const Path& path, std::vector<WString>& names) {
    std::map<WString, bool, UpperLess> merged;
    std::vector<Place> places;
    ReadPlaces(hive, path, places);
    // A root counts as present even when nothing is stored yet, so enumerating it gives an empty
    // list instead of ERROR_KEY_DELETED.
    bool found = path.empty();
    for (const auto& pl : places) {
        LONG e = ReadAt(pl, [&](Node* n) -> LONG {
            if (!n) return ERROR_FILE_NOT_FOUND;
            found = true;
            // emplace keeps the first entry, so a key in both hives is listed once, in the user's
            // spelling.
            for (const auto& [name, child] : n->subs) merged.emplace(child->name, true);
            return ERROR_SUCCESS;
        });
        if (e && e != ERROR_FILE_NOT_FOUND) return e;
    }
    if (!found) return ERROR_KEY_DELETED;
    names.clear();
    for (const auto& [name, unused] : merged) names.push_back(name);
    return ERROR_SUCCESS;
}

LONG DeleteAt(const Place& pl, bool tree, bool keepSelf) {
    return WriteAt(pl.hive, [&](Node& root, bool& dirty) -> LONG {
        if (pl.path.empty()) {
            // A hive root can be emptied but not removed.
            if (!tree || !keepSelf) return ERROR_ACCESS_DENIED;
            dirty = !root.subs.empty() || !root.values.empty();
            root.subs.clear();
            root.values.clear();
            return ERROR_SUCCESS;
        }
        // The node is owned by its parent's map, so the parent has to be found to remove it.
        Path parentPath(pl.path.begin(), pl.path.end() - 1);
        Node* parent = Walk(&root, parentPath);
        Node* n = parent ? parent->Child(pl.path.back()) : nullptr;
        if (!n) return ERROR_FILE_NOT_FOUND;
        if (keepSelf) {
            dirty = !n->subs.empty() || !n->values.empty();
            n->subs.clear();
            n->values.clear();
            return ERROR_SUCCESS;
        }
        // A plain delete refuses a key that still has sub-keys; only a tree delete takes them
        // along.
        if (!tree && !n->subs.empty()) return ERROR_ACCESS_DENIED;
        parent->subs.erase(pl.path.back());
        dirty = true;
        return ERROR_SUCCESS;
    });
}

LONG DeleteKeyCommon(HKEY key, const char16_t* subKey, bool tree, REGSAM sam) {
    int hive, view;
    Path base;
    if (!Resolve(key, hive, base, view)) return ERROR_INVALID_HANDLE;
    Path rel;
    if (!SplitSubKey(subKey, rel)) return ERROR_INVALID_PARAMETER;
    // A tree delete without a sub-key empties the handle's own key but leaves the key in place;
    // with a sub-key, that key goes too.
    bool keepSelf = tree && rel.empty();
    if (!tree && rel.empty()) return ERROR_INVALID_PARAMETER;  // a key is deleted through its parent
    Path p = Redirect(hive, Join(base, rel), ViewOf(sam, view));
    if (hive != kClasses) return DeleteAt({hive, p}, tree, keepSelf);
    // Classes: the user's copy, then the machine's.
    LONG result = ERROR_FILE_NOT_FOUND;
    for (const Place& pl : {UserClasses(p), MachineClasses(p)}) {
        if (!KeyExists(pl)) continue;
        LONG e = DeleteAt(pl, tree, keepSelf);
        // A plain delete stops at the first copy found, so a machine key of the same name becomes
        // visible after the user's is removed. A tree delete goes on to the machine's copy.
        if (!tree) return e;
        // The first result replaces "not found", and after that only errors do: a failure in one
        // hive is still reported when the other succeeds.
        if (result == ERROR_FILE_NOT_FOUND || e) result = e;
    }
    return result;
}

}  // namespace

std::string RegistryUserFolder() {
    std::string home = EnvOr("HOME", "/tmp");
    return EnvOr("XDG_CONFIG_HOME", home + "/.config") + "/vesk-registry";
}

std::string RegistryMachineFolder() {
    return EnvOr("VESK_REGISTRY_MACHINE_DIR", "/var/lib/vesk-registry");
}

int RegistryProcessBitness() {
    const char* bits = getenv("VESK_PROCESS_BITS");
    // Only the exact text "32" selects the 32-bit view; unset or anything else means 64.
    return (bits && strcmp(bits, "32") == 0) ? 32 : 64;
}

void SetRegistryProcessBitness(int bits) {
    // Kept in the environment, so processes started later inherit it. Handles already open keep
    // the view they were opened with.
    setenv("VESK_PROCESS_BITS", bits == 32 ? "32" : "64", 1);
}

LONG RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD, REGSAM sam, HKEY* result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    int hive, view;
    Path base;
    if (!Resolve(key, hive, base, view)) return ERROR_INVALID_HANDLE;
    Path rel;
    if (!SplitSubKey(subKey, rel)) return ERROR_INVALID_PARAMETER;
    view = ViewOf(sam, view);
    Path named = Join(base, rel);
    Path p = Redirect(hive, named, view);
    // Write access to the machine hive is refused on opening, so a caller learns of it before its
    // first change.
    if (hive == kMachine && WantsWrite(sam) && !MachineWritable()) return ERROR_ACCESS_DENIED;
    // A root opens without a look at the files; any other key must exist in at least one of its
    // places.
    if (!p.empty()) {
        bool found = false;
        LONG err = 0;
        std::vector<Place> places;
        ReadPlaces(hive, p, places);
        for (const auto& pl : places) {
            LONG e = 0;
            if (KeyExists(pl, &e)) {
                found = true;
                break;
            }
            if (e) err = e;
        }
        // A read error is reported only if no place had the key: an unreadable machine hive does
        // not hide a key found in the user's.
        if (!found) return err ? err : ERROR_FILE_NOT_FOUND;
    }
    *result = NewHandle(hive, std::move(named), sam, view);
    return ERROR_SUCCESS;
}

// Creates missing parents along with the key. The unnamed parameters are ignored.
LONG RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD, char16_t*, DWORD, REGSAM sam, void*,
                     HKEY* result, DWORD* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    int hive, view;
    Path base;
    if (!Resolve(key, hive, base, view)) return ERROR_INVALID_HANDLE;
    Path rel;
    if (!SplitSubKey(subKey, rel)) return ERROR_INVALID_PARAMETER;
    view = ViewOf(sam, view);
    Path named = Join(base, rel);
    Path p = Redirect(hive, named, view);
    if (hive == kMachine && !MachineWritable()) return ERROR_ACCESS_DENIED;
    Place pl = hive == kClasses ? ClassesWritePlace(p) : Place{hive, p};
    bool created = false;
    LONG e = ERROR_SUCCESS;
    // A hive root always exists, and an existing key needs no rewrite.
    if (!pl.path.empty() && !KeyExists(pl)) {
        e = WriteAt(pl.hive, [&](Node& root, bool& dirty) -> LONG {
            Node* n = &root;
            // `created` also decides whether to save. If another process made the key after the
            // KeyExists check, nothing is new here: the file is left alone and the disposition
            // says the key was opened.
            for (const auto& seg : pl.path) n = n->ChildOrCreate(seg, &created);
            dirty = created;
            return ERROR_SUCCESS;
        });
    }
    if (e) return e;
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = NewHandle(hive, std::move(named), sam, view);
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT)
        return ERROR_SUCCESS;
    // Lookup, erase and delete happen under one lock, so of two threads closing the same handle
    // one gets ERROR_INVALID_HANDLE instead of a second delete.
    std::lock_guard<std::mutex> lock(g_handleMutex);
    auto it = g_handles.find(key);
    if (it == g_handles.end()) return ERROR_INVALID_HANDLE;
    g_handles.erase(it);
    delete key;
    return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY key, const char16_t* valueName, DWORD, DWORD type, const BYTE* data, DWORD cbData) {
    int hive;
    Path p;
    if (!Resolve(key, hive, p)) return ERROR_INVALID_HANDLE;
    if (!data && cbData) return ERROR_INVALID_PARAMETER;
    if (hive == kMachine && !MachineWritable()) return ERROR_ACCESS_DENIED;
    Place pl = hive == kClasses ? ClassesWritePlace(p) : Place{hive, p};
    Value v;
    v.name = ValueName(valueName);
    v.type = type;
    if (cbData) v.data.assign(reinterpret_cast<const char*>(data), cbData);
    return WriteAt(pl.hive, [&](Node& root, bool& dirty) -> LONG {
        Node* n = Walk(&root, pl.path);
        // The key may have been deleted since the handle was opened; it is not created again here.
        if (!n) return ERROR_KEY_DELETED;
        if (Value* old = n->FindValue(v.name)) {
            // Only type and data change: the value keeps its place in the order and its first
            // spelling.
            old->type = v.type;
            old->data = v.data;
        } else {
            n->values.push_back(v);
        }
        dirty = true;
        return ERROR_SUCCESS;
    });
}

LONG RegQueryValueExW(HKEY key, const char16_t* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* cbData) {
    int hive;
    Path p;
    if (!Resolve(key, hive, p)) return ERROR_INVALID_HANDLE;
    WString name = ValueName(valueName);
    std::vector<Place> places;
    ReadPlaces(hive, p, places);
    // For classes the search goes value by value: a user's key without this value does not stop
    // the machine's value from being found. A missing key and a missing value both end in
    // ERROR_FILE_NOT_FOUND.
    for (const auto& pl : places) {
        Value found;
        bool have = false;
        LONG e = ReadAt(pl, [&](Node* n) -> LONG {
            if (!n) return ERROR_FILE_NOT_FOUND;
            if (Value* v = n->FindValue(name)) {
                found = *v;
                have = true;
            }
            return ERROR_SUCCESS;
        });
        if (e && e != ERROR_FILE_NOT_FOUND) return e;
        if (have) return CopyOut(found, type, data, cbData);
    }
    return ERROR_FILE_NOT_FOUND;
}

LONG RegDeleteValueW(HKEY key, const char16_t* valueName) {
    int hive;
    Path p;
    if (!Resolve(key, hive, p)) return ERROR_INVALID_HANDLE;
    WString name = ValueName(valueName);
    std::vector<Place> places;
    ReadPlaces(hive, p, places);
    for (const auto& pl : places) {
        // Looks with a read session first, so a value that does not exist costs no exclusive lock
        // and creates no folder.
        bool has = false;
        ReadAt(pl, [&](Node* n) -> LONG {
            has = n && n->FindValue(name);
            return ERROR_SUCCESS;
        });
        if (!has) continue;
        if (pl.hive == kMachine && !MachineWritable()) return ERROR_ACCESS_DENIED;
        // Only the first place that has the value is changed. For classes, a machine value of the
        // same name shows through afterwards.
        return WriteAt(pl.hive, [&](Node& root, bool& dirty) -> LONG {
            Node* n = Walk(&root, pl.path);
            if (!n) return ERROR_FILE_NOT_FOUND;
            for (auto it = n->values.begin(); it != n->values.end(); ++it) {
                if (SameName(it->name, name)) {
                    n->values.erase(it);
                    dirty = true;
                    return ERROR_SUCCESS;
                }
            }
            return ERROR_FILE_NOT_FOUND;
        });
    }
    return ERROR_FILE_NOT_FOUND;
}

LONG RegDeleteKeyW(HKEY key, const char16_t* subKey) {
    return DeleteKeyCommon(key, subKey, false, 0);
}

LONG RegDeleteKeyExW(HKEY key, const char16_t* subKey, REGSAM sam, DWORD) {
    return DeleteKeyCommon(key, subKey, false, sam);
}

LONG RegDeleteTreeW(HKEY key, const char16_t* subKey) {
    return DeleteKeyCommon(key, subKey, true, 0);
}

LONG RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* cchName, DWORD*, char16_t* cls,
                   DWORD* cchClass, FILETIME* lastWriteTime) {
    int hive;
    Path p;
    if (!Resolve(key, hive, p)) return ERROR_INVALID_HANDLE;
    if (!name || !cchName) return ERROR_INVALID_PARAMETER;
    std::vector<WString> names;
    if (LONG e = SubKeyNames(hive, p, names)) return e;
    // The list is built anew on each call, so an index is good only while the keys stay the same:
    // after key 0 is deleted, the former key 1 has index 0.
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    const WString& n = names[index];
    // The buffer must also hold the terminator, the returned length leaves it out: a 3-unit name
    // needs *cchName of at least 4 and comes back as 3.
    if (*cchName <= n.size()) return ERROR_MORE_DATA;
    memcpy(name, n.data(), n.size() * sizeof(char16_t));
    name[n.size()] = 0;
    *cchName = static_cast<DWORD>(n.size());
    // Classes and write times are not stored, so callers get an empty class and a zero time.
    if (cls && cchClass && *cchClass) cls[0] = 0;
    if (cchClass) *cchClass = 0;
    if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

LONG RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* cchName, DWORD*, DWORD* type, BYTE* data,
                   DWORD* cbData) {
    int hive;
    Path p;
    if (!Resolve(key, hive, p)) return ERROR_INVALID_HANDLE;
    if (!name || !cchName) return ERROR_INVALID_PARAMETER;
    // Classes: the user's values, then the machine's that the user's copy does not hide.
    std::vector<Value> values;
    std::vector<Place> places;
    ReadPlaces(hive, p, places);
    bool found = p.empty();
    for (const auto& pl : places) {
        LONG e = ReadAt(pl, [&](Node* n) -> LONG {
            if (!n) return ERROR_FILE_NOT_FOUND;
            found = true;
            for (const auto& v : n->values) {
                bool hidden = false;
                // Compares with what is already collected: user values A and B and machine values
                // b and C give A, B, C, so index 2 is the machine's C.
                for (const auto& have : values) hidden = hidden || SameName(have.name, v.name);
                if (!hidden) values.push_back(v);
            }
            return ERROR_SUCCESS;
        });
        if (e && e != ERROR_FILE_NOT_FOUND) return e;
    }
    if (!found) return ERROR_KEY_DELETED;
    if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = values[index];
    if (*cchName <= v.name.size()) return ERROR_MORE_DATA;
    // The data is copied before the name, so when the data buffer is too small the name buffer and
    // *cchName are still untouched.
    LONG e = CopyOut(v, type, data, cbData);
    if (e) return e;
    memcpy(name, v.name.data(), v.name.size() * sizeof(char16_t));
    name[v.name.size()] = 0;
    *cchName = static_cast<DWORD>(v.name.size());
    return ERROR_SUCCESS;
}

LONG RegQueryInfoKeyW(HKEY key, DWORD* subKeys, DWORD* values) {
    int hive;
    Path p;
    if (!Resolve(key, hive, p)) return ERROR_INVALID_HANDLE;
    std::vector<WString> names;
    if (LONG e = SubKeyNames(hive, p, names)) return e;
    if (subKeys) *subKeys = static_cast<DWORD>(names.size());
    if (values) {
        DWORD count = 0;
        std::vector<char16_t> buf(16384);
        // Counts by enumerating until a call fails, so hidden machine values are left out just as
        // in RegEnumValueW. Each step loads the hive again, which makes this costly for keys with
        // many values.
        for (;; ++count) {
            // Reset on every round, because a successful call overwrites it with the length of the
            // name.
            DWORD cch = static_cast<DWORD>(buf.size());
            if (RegEnumValueW(key, count, buf.data(), &cch, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
        }
        *values = count;
    }
    return ERROR_SUCCESS;
}

DWORD SHGetValueW(HKEY key, const char16_t* subKey, const char16_t* value, DWORD* type, void* data,
                  DWORD* cbData) {
    HKEY k = nullptr;
    // A missing key and a missing value both give ERROR_FILE_NOT_FOUND, so a caller can fall back
    // to a default in either case.
    LONG e = RegOpenKeyExW(key, subKey, 0, KEY_QUERY_VALUE, &k);
    if (e) return static_cast<DWORD>(e);
    e = RegQueryValueExW(k, value, nullptr, type, static_cast<BYTE*>(data), cbData);
    RegCloseKey(k);
    return static_cast<DWORD>(e);
}

DWORD SHSetValueW(HKEY key, const char16_t* subKey, const char16_t* value, DWORD type, const void* data,
                  DWORD cbData) {
    HKEY k = nullptr;
    // Creates the key when it is missing, so a value can be stored without any preparation. This
    // is a separate session from the one that sets the value: if that fails, the new key remains.
    LONG e = RegCreateKeyExW(key, subKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr);
    if (e) return static_cast<DWORD>(e);
    e = RegSetValueExW(k, value, 0, type, static_cast<const BYTE*>(data), cbData);
    RegCloseKey(k);
    return static_cast<DWORD>(e);
}
