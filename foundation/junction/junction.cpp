/*
 * Keeps an account's link-to-target pairs in step between memory, the ini file and the symbolic
 * links on disk. LoadJunctions reads the section, splits and checks the lines, then swaps the
 * finished map into junctions_; SaveJunctions writes a snapshot of that map back. AddJunction
 * makes the link first and records and saves it afterwards, so a link that could not be made does
 * not enter the map. These methods touch junctions_ under lock_ and do their file work after
 * releasing it.
 */
#include "foundation/junction/junction.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/config/sync_config.h"
#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "foundation/thread/junction.h"
#include "foundation/util/convert.h"
#include "foundation/util/util.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "platform/ini/ini.h"
#include "platform/text/text.h"

namespace {

bool IsSep(char16_t c) {
    return c == u'/' || c == u'\\';
}

// An empty path stays empty rather than becoming "/", which would name the root folder.
WString WithFinalSeparator(WString path) {
    if (!path.empty() && !IsSep(path.back())) path.push_back(u'/');
    return path;
}

}  // namespace

// The buffer holds NUL-ended lines one after another: for "a|b" and "c|d", pos goes 0, 4, 8 and
// stops at n. Lines already in the caller's vector stay.
void ReadIniSectionLines(const WString& section, std::vector<WString>& lines, const WString& file) {
    std::vector<char16_t> buf(kIniSectionChars, 0);
    const DWORD n = GetPrivateProfileSectionW(section.c_str(), buf.data(), kIniSectionChars, file.c_str());
    size_t pos = 0;
    while (pos < n) {
        const size_t len = WStrLen(buf.data() + pos);
        if (len == 0) break;
        WString line = TrimW(WStringView(buf.data() + pos, len));
        if (!line.empty()) lines.push_back(std::move(line));
        pos += len + 1;
    }
}

bool WriteIniSectionLines(const WString& section, const std::map<WString, WString>& entries,
                          const WString& separator, const WString& file) {
    // One entry a, b with separator "|" becomes "a|b", NUL, NUL: one NUL ends the entry, the other
    // the list. An empty map still gets two.
    WString text;
    for (const auto& [key, value] : entries) {
        text += key;
        text += separator;
        text += value;
        text.push_back(u'\0');
    }
    text.push_back(u'\0');
    if (entries.empty()) text.push_back(u'\0');
    if (text.size() > kIniSectionChars) {
        EngineLog().Log(0, u"[config] junction list too long to save: %d entries",
                        static_cast<int>(entries.size()));
        return false;
    }
    // The whole section is replaced, so pairs dropped from the map also vanish from the file.
    return WritePrivateProfileSectionW(section.c_str(), text.c_str(), file.c_str()) != FALSE;
}

// The existence check comes last, so key and value may already be changed when this returns false.
bool SplitPair(const WString& line, WString& key, WString& value) {
    const size_t bar = line.find(u'|');
    if (bar == WString::npos) return false;
    key = ToLowerAscii(WStringView(line).substr(0, bar));
    value = TrimW(WStringView(line).substr(bar + 1));
    return !value.empty() && Util::PathExists(value);
}

bool RemoveJunctionLink(const WString& link) {
    std::string native;
    DWORD err = 0;
    if (!WidePathToNative(link, native, &err)) return false;
    struct stat st;
    // lstat looks at the link itself, not at what it points to. A dangling link is therefore still
    // found, and unlink leaves the target alone.
    if (lstat(native.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISLNK(st.st_mode)) return unlink(native.c_str()) == 0;
    if (S_ISDIR(st.st_mode)) return rmdir(native.c_str()) == 0;  // only an empty folder goes
    return false;
}

// ---- CSyncConfig junction map -----------------------------------------------------------

void CSyncConfig::LoadJunctions() {
    std::map<WString, WString> map;
    std::vector<WString> lines;
    ReadIniSectionLines(kJunctionSection, lines, JunctionPath());
    for (const WString& line : lines) {
        WString link, target;
        if (!SplitPair(line, link, target) || link.empty() || target.empty()) continue;
        target = WithFinalSeparator(target);
        if (!IsDirectoryLong(target)) continue;
        // When two lines differ only in the case of the link, the later one wins.
        map[link] = target;
    }
    std::lock_guard<std::recursive_mutex> lock(lock_);
    junctions_ = std::move(map);
}

bool CSyncConfig::SaveJunctions() {
    // Works on a copy, so other threads can use the map while the file is written.
    const std::map<WString, WString> map = JunctionMap();
    const WString file = JunctionPath();
    if (file.empty()) return false;
    EnsureUnicodeIniFile(file);
    return WriteIniSectionLines(kJunctionSection, map, u"|", file);
}

std::map<WString, WString> CSyncConfig::JunctionMap() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return junctions_;
}

bool CSyncConfig::HasJunction(const WString& linkPath) const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return !junctions_.empty() && junctions_.count(ToLowerAscii(linkPath)) != 0;
}

WString CSyncConfig::GetJunctionTarget(const WString& linkPath) const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto it = junctions_.find(ToLowerAscii(linkPath));
    return it == junctions_.end() ? WString() : it->second;
}

WString CSyncConfig::GetJunctionLinkPath(const WString& name) const {
    const WString root = RootMonitorPath();
    if (root.empty()) return {};
    return Util::CombinePath(Util::CombinePath(root, u"p"), GetFileNamePart(name));
}

bool CSyncConfig::AddJunction(const WString& target, const WString* linkPath) {
    // The map is keyed by the lower-cased link; the link on disk keeps its spelling, since
    // Linux names are case-sensitive.
    const WString link = linkPath ? *linkPath : GetJunctionLinkPath(target);
    if (link.empty()) return false;
    const WString key = ToLowerAscii(link);
    if (!IsDirectoryLong(target)) return false;
    const WString normalised = ToLowerAscii(WithFinalSeparator(target));

    bool mapped = false;
    WString stored;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        auto it = junctions_.find(key);
        if (it != junctions_.end()) {
            mapped = true;
            stored = it->second;
        }
    }
    if (mapped) {
        // The stored target may or may not end in a separator: LoadJunctions adds one, while the
        // insertion below keeps the caller's spelling. Hence both sides are normalised before
        // comparing.
        if (EqualsNoCase(WithFinalSeparator(stored), normalised)) return true;
        if (Util::PathExists(link) && !RemoveJunctionLink(link)) return false;
    }
    const int rc = CreateJunction(target, link);
    if (rc == 0) {
        {
            std::lock_guard<std::recursive_mutex> lock(lock_);
            junctions_[key] = target;
        }
        SaveJunctions();
        return true;
    }
    // RemoveJunctionLink refuses files and filled folders, so this cleanup can take away just a
    // link or an empty folder.
    if (rc == 5 && Util::PathExists(link)) RemoveJunctionLink(link);
    return false;
}
