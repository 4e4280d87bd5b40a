// Store layouts, the account word and the drives of the store.
#include "client/stealth/store_layout.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "platform/files/files.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

namespace {

// Builds the relative path of a store and finds the drive a path belongs to. The two account ids
// are parsed, reduced to a short word and set into the layout 3 text; LayoutToNative then gives
// the '/' form that JoinDrivePath puts behind a drive. Both drive lookups go through StoreDrives,
// which gathers the list anew on each call. The path helpers work on text alone and resolve
// neither ".." nor links. The only shared state is the drive override, guarded by the mutex.
std::mutex g_drivesMutex;
bool g_drivesOverridden = false;
std::vector<WString> g_drives;

// Stops at one character, so "///" becomes "/" and not an empty path.
WString WithoutTrailingSeparators(WStringView path) {
    size_t n = path.size();
    while (n > 1 && path[n - 1] == u'/') --n;
    return WString(path.substr(0, n));
}

// Whether `path` is `root` or lies below it, on a component boundary.
bool IsAtOrBelow(WStringView root, WStringView path) {
    // The boundary test below would look at path[1] for this root and refuse "/home", so "/" is
    // handled first.
    if (root == u"/") return !path.empty() && path[0] == u'/';
    if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
    // With root "/mnt/a", "/mnt/a/x" passes but "/mnt/ab" fails, because its next character is
    // 'b'.
    return path.size() == root.size() || path[root.size()] == u'/';
}

std::vector<WString> SystemDrives() {
    std::vector<WString> drives;
    for (const DriveInfo& d : ListDrives()) drives.push_back(WithoutTrailingSeparators(d.mountPoint));
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        drives.push_back(WithoutTrailingSeparators(Utf8ToWide(home)));
    return drives;
}

}  // namespace

int32_t ParseSaturatedId(WStringView text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r' || text[i] == u'\n'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // Since value is held at 2^31, the largest result here is 21474836489, so 64 bits suffice
        // for any number of digits. The cap is 2^31, not 2^31 - 1, to keep -2147483648 exact.
        value = value * 10 + (text[i] - u'0');
        if (value > INT64_C(2147483648)) value = INT64_C(2147483648);  // saturated either way
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// For zid 1000 and eid 20: 1000 % 255 = 235 gives "eb", 1000 % 15 = 10 gives ten blanks, 20 gives
// "14". The word is not unique: zid 1255 yields the same one.
WString MakeAccountWord(const WString& zid, const WString& eid) {
    const int32_t n = ParseSaturatedId(zid);
    const int32_t m = ParseSaturatedId(eid);
    WString word = FormatW(u"%x", static_cast<uint32_t>(n % 255));
    const int32_t blanks = n % 15;
    if (blanks > 0) word.append(static_cast<size_t>(blanks), u' ');
    word += FormatW(u"%x", static_cast<uint32_t>(m % 255));
    return word;
}

WString StoreLayoutText(int layout, const WString& zid, const WString& eid) {
    switch (layout) {
        case 0:
            return kStoreLayout0;
        case 1:
            return kStoreLayout1;
        case 2:
            return kStoreLayout2;
        default:
            return FormatW(kStoreLayout3Format, MakeAccountWord(zid, eid));
    }
}

WString LayoutToNative(WStringView layoutText) {
    WString out(layoutText);
    std::replace(out.begin(), out.end(), u'\\', u'/');
    return out;
}

std::vector<WString> StoreDrives() {
    std::vector<WString> drives;
    bool overridden = false;
    {
        std::lock_guard<std::mutex> lock(g_drivesMutex);
        overridden = g_drivesOverridden;
        if (overridden) drives = g_drives;
    }
    // The system is asked after the lock is released, so the mutex covers only the copy of the
    // override.
    if (!overridden) drives = SystemDrives();
    for (WString& d : drives) d = WithoutTrailingSeparators(d);
    // std::unique drops only neighbouring equals, so trimming and sorting must come first;
    // "/mnt/a/" and "/mnt/a" then merge.
    std::sort(drives.begin(), drives.end());
    drives.erase(std::unique(drives.begin(), drives.end()), drives.end());
    drives.erase(std::remove_if(drives.begin(), drives.end(),
                                [](const WString& d) { return d.empty() || d[0] != u'/'; }),
                 drives.end());
    return drives;
}

// A pointer to an empty list is an override too: it leaves the process with no drives.
void SetStoreDrivesForTesting(const std::vector<WString>* drives) {
    std::lock_guard<std::mutex> lock(g_drivesMutex);
    g_drivesOverridden = drives != nullptr;
    g_drives = drives ? *drives : std::vector<WString>{};
}

WString StoreDriveOf(WStringView path) {
    if (path.empty() || path[0] != u'/') return {};
    WString best;
    for (const WString& d : StoreDrives()) {
        if (IsAtOrBelow(d, path) && d.size() > best.size()) best = d;
    }
    return best;
}

bool IsStoreDriveRoot(WStringView path) {
    const WString p = WithoutTrailingSeparators(path);
    // "/" counts as a root even when it is not in the drive list.
    if (p == u"/") return true;
    for (const WString& d : StoreDrives()) {
        if (d == p) return true;
    }
    return false;
}

WString JoinDrivePath(WStringView drive, WStringView nativeRelative) {
    WString out = WithoutTrailingSeparators(drive);
    // Keeps "/" joined with "/x" from becoming "//x".
    if (out == u"/") out.clear();
    if (nativeRelative.empty() || nativeRelative[0] != u'/') out += u'/';
    out += nativeRelative;
    return out;
}

// Cuts at the last separator only: "/a//b" gives "/a/", whose trailing separator the next call
// trims. "/" gives "/" again, so a loop that climbs needs its own stop.
WString RemoveLastComponent(WStringView path) {
    WString p = WithoutTrailingSeparators(path);
    const size_t slash = p.rfind(u'/');
    if (slash == WString::npos) return {};
    if (slash == 0) return u"/";
    return p.substr(0, slash);
}

WString LastComponent(WStringView path) {
    WString p = WithoutTrailingSeparators(path);
    if (p == u"/") return {};
    const size_t slash = p.rfind(u'/');
    return slash == WString::npos ? p : p.substr(slash + 1);
}

WString JoinPath(WStringView folder, WStringView name) {
    WString out(folder);
    if (out.empty() || out.back() != u'/') out += u'/';
    out += name;
    return out;
}
