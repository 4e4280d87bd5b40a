/*
 * Writes and removes the registry entries through which the file manager finds the overlay
 * handlers. Registration walks kOverlayTable and gives each row a class key, which names the
 * module as in-process server, and an identifier key, whose name starts with a prefix shared by
 * the rows. That prefix is worked out on first use, after the module's old identifier keys are
 * deleted, and is then kept under g_prefixLock. Unregistration removes the class keys, the
 * identifier keys and the legacy entries, in that order.
 */
#include "overlay/overlay_registration.h"

#include <mutex>
#include <optional>
#include <vector>

#include "overlay/overlay_module.h"
#include "overlay/overlay_table.h"
#include "platform/registry/registry.h"

namespace {

constexpr size_t kDefaultPrefixBlanks = 20;
// A first key with this many leading blanks or more is outsorted with U+0001 instead.
constexpr size_t kMaxBlankRun = 40;
constexpr size_t kMaxLowPrefix = 20;
// Longest key name read while enumerating, and longest key path formed.
constexpr DWORD kMaxKeyName = 1024;
constexpr size_t kMaxKeyPath = 259;
constexpr size_t kMaxModulePath = 520;

constexpr char16_t kLegacyClass[] = u"{0437A697-57C7-47fa-910B-2ADC64EE7AB9}";
constexpr char16_t kNameSpaceKey[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace";
constexpr char16_t kPlacesBarKey[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Comdlg32\\PlacesBar";
constexpr char16_t kLegacyPlace[] =
    u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{0437A697-57C7-47fa-910B-2ADC64EE7AB9}";

std::mutex g_prefixLock;
std::optional<WString> g_prefix;

// The stored size includes the terminator: "VeskCloud" has 9 characters and takes (9 + 1) * 2 = 20
// bytes.
LONG SetString(HKEY key, const char16_t* name, const WString& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

WString Cut(WString s, size_t n) {
    if (s.size() > n) s.resize(n);
    return s;
}

// Sub-key names of a key, in the registry's order; empty when it does not open.
std::vector<WString> SubKeyNames(HKEY root, const char16_t* path) {
    std::vector<WString> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS) return names;
    for (DWORD i = 0;; ++i) {
        char16_t name[kMaxKeyName + 1];
        // RegEnumKeyExW takes the buffer size in and puts the name's length out through the same
        // variable, so it is set anew for each key.
        DWORD len = kMaxKeyName + 1;
        if (RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, len);
    }
    RegCloseKey(key);
    return names;
}

}  // namespace

size_t CountLeadingChars(const WString& s, char16_t c) {
    size_t n = 0;
    while (n < s.size() && s[n] == c) ++n;
    return n;
}

// Examples: a first key with 3 leading blanks gives the default 20 blanks, one with 25 gives 26,
// one with 45 gives a single U+0001, and one starting with two U+0001 gives three.
WString OverlayPrefixFor(const WString* first) {
    const WString blanks(kDefaultPrefixBlanks, u' ');
    if (first == nullptr || first->empty()) return blanks;
    const WString& q = *first;
    // A name starting above the blank already sorts after the default prefix. A name with the mark
    // is the module's own, and outbidding it would lengthen the prefix for no gain.
    if (q[0] > u' ' || q.find(kOverlayKeyMark) != WString::npos) return blanks;
    const size_t c = CountLeadingChars(q, u' ');
    if (q[0] < u' ' || c >= kMaxBlankRun) {
        // The count is 0 for a name that got here through its many blanks, which yields one
        // U+0001. The result stops growing at kMaxLowPrefix characters.
        const size_t k = CountLeadingChars(q, u'\x01');
        return WString(std::min(k + 1, kMaxLowPrefix), u'\x01');
    }
    if (c < kDefaultPrefixBlanks) return blanks;
    return WString(c + 1, u' ');
}

void DeleteOverlayKeys() {
    HKEY list = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kOverlayIdentifiersKey, 0, KEY_ENUMERATE_SUB_KEYS, &list) !=
        ERROR_SUCCESS)
        return;
    RegCloseKey(list);
    // The names are collected before the first deletion, because deleting during an enumeration by
    // index would shift the remaining keys and skip some.
    for (const WString& name : SubKeyNames(HKEY_LOCAL_MACHINE, kOverlayIdentifiersKey)) {
        // Searching for the mark anywhere in the name finds the keys whatever prefix an earlier
        // registration gave them.
        if (name.find(kOverlayKeyMark) == WString::npos) continue;
        const WString path = Cut(WString(kOverlayIdentifiersKey) + u"\\" + name, kMaxKeyPath);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
    }
}

const WString& OverlayKeyPrefix() {
    std::lock_guard<std::mutex> guard(g_prefixLock);
    // Only the first call deletes and computes. Doing it again for row 2 would remove the
    // identifier key just written for row 1.
    if (!g_prefix) {
        // Old keys must go before the list is read. If the module's own key with 26 blanks stood
        // ahead of a foreign one with 25, the rule would see its own mark, return 20 blanks and
        // sort behind the foreign key.
        DeleteOverlayKeys();
        const std::vector<WString> names = SubKeyNames(HKEY_LOCAL_MACHINE, kOverlayIdentifiersKey);
        g_prefix = OverlayPrefixFor(names.empty() ? nullptr : &names[0]);
    }
    return *g_prefix;
}

// References returned earlier by OverlayKeyPrefix are invalid after this, since the string they
// refer to is destroyed.
void ResetOverlayKeyPrefixForTesting() {
    std::lock_guard<std::mutex> guard(g_prefixLock);
    g_prefix.reset();
}

void RegisterOverlayClsid(int n, const WString& clsidText) {
    HKEY cls = nullptr;
    const WString classKey = u"CLSID\\" + clsidText;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, classKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &cls,
                        nullptr) == ERROR_SUCCESS) {
        SetString(cls, nullptr, u"VeskCloud");
        HKEY server = nullptr;
        if (RegCreateKeyExW(cls, u"InProcServer32", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &server,
                            nullptr) == ERROR_SUCCESS) {
            SetString(server, nullptr, Cut(TheOverlayModule().ModulePath(), kMaxModulePath));
            // Without this value COM would place the objects in the process's main single-threaded
            // apartment instead of the calling apartment.
            SetString(server, u"ThreadingModel", u"Apartment");
            RegCloseKey(server);
        }
        RegCloseKey(cls);
    }
    // With the default prefix and n = 2 the name is 20 blanks followed by "VeskCloud2". The suffix
    // is one character, a digit only while n is 0 to 9.
    const WString name =
        OverlayKeyPrefix() + kOverlayKeyMark + std::u16string(1, static_cast<char16_t>(u'0' + n));
    const WString path = Cut(WString(kOverlayIdentifiersKey) + u"\\" + name, kMaxKeyPath);
    HKEY id = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &id,
                        nullptr) == ERROR_SUCCESS) {
        SetString(id, nullptr, clsidText);
        RegCloseKey(id);
    }
}

void UnregisterOverlayClsid(const WString& clsidText) {
    const WString classKey = u"CLSID\\" + clsidText;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, classKey.c_str(), 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
        // RegDeleteKeyW refuses a key that has sub-keys, so this one goes before the class key
        // itself.
        RegDeleteKeyW(key, u"InProcServer32");
        RegCloseKey(key);
    }
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
        RegDeleteKeyW(key, clsidText.c_str());  // only when nothing else is left in it
        RegCloseKey(key);
    }
}

void RemoveLegacyNamespace() {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (WString(u"CLSID\\") + kLegacyClass).c_str());
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kNameSpaceKey, 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
        RegDeleteKeyW(key, kLegacyClass);
        RegCloseKey(key);
    }
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kPlacesBarKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
    char16_t place[kMaxKeyPath + 1] = {};
    // The query is offered one character less than the zeroed buffer holds. A registry string may
    // lack its terminator, and the last element then still ends the text.
    DWORD type = 0, bytes = kMaxKeyPath * sizeof(char16_t);
    // The key counts as the module's only if "place4" holds exactly the legacy place; a value too
    // long for the buffer fails the query and leaves the key alone.
    const bool ours = RegQueryValueExW(key, u"place4", nullptr, &type, reinterpret_cast<BYTE*>(place),
                                       &bytes) == ERROR_SUCCESS &&
                      (type == REG_SZ || type == REG_EXPAND_SZ) && WString(place) == kLegacyPlace;
    RegCloseKey(key);
    if (ours) RegDeleteTreeW(HKEY_CURRENT_USER, kPlacesBarKey);
}

HRESULT OverlayRegisterServer() {
    for (const OverlayRow& row : kOverlayTable) RegisterOverlayClsid(row.state, row.clsidText);
    return TheOverlayModule().RegisterTypeLib();
}

HRESULT OverlayUnregisterServer() {
    for (const OverlayRow& row : kOverlayTable) UnregisterOverlayClsid(row.clsidText);
    DeleteOverlayKeys();
    RemoveLegacyNamespace();
    return TheOverlayModule().UnregisterTypeLib();
}
