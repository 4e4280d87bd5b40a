/*
 * Puts the sync folder into the shell by writing registry data: a class whose property bag names
 * the target folder, an entry under Computer that refers to this class, and a slot in the file
 * dialogs' places bar. Registration saves the user's former first place under a value of its own,
 * and unregistration puts it back, so the two must agree on that value. The check for an existing
 * registration reads back what registration wrote. The shell is refreshed last, once the data is
 * in place.
 */
#include "client/explorer/shell_folder.h"

#include <vector>

#include "foundation/config/sync_config.h"
#include "foundation/util/util.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell_notify.h"
#include "platform/text/text.h"

namespace {

constexpr DWORD kPlaceTextChars = 520;
constexpr DWORD kValueTextChars = 1023;

// Owns one registry handle and closes it at the end of the scope. Copying is barred because two
// owners would close the same handle. Out() does not close a handle already held, so use each
// object for one open only.
class Key {
public:
    Key() = default;
    ~Key() {
        if (h_) RegCloseKey(h_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* Out() { return &h_; }
    HKEY Get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HKEY h_ = nullptr;
};

// Opens the key when it already exists, which lets registration be repeated over an earlier one.
bool CreateKey(HKEY parent, const WString& sub, Key& out, REGSAM extra = 0) {
    return RegCreateKeyExW(parent, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | extra,
                           nullptr, out.Out(), nullptr) == ERROR_SUCCESS;
}

void SetString(HKEY key, const char16_t* name, const WString& value, DWORD type = REG_SZ) {
    // The size is in bytes and counts the terminator: "Apartment" has 9 characters, so (9 + 1) * 2
    // = 20 bytes.
    RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

void SetNumber(HKEY key, const char16_t* name, DWORD value) {
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Reads a value as text of at most `chars` characters; false when it does not exist. A value
// of another type reads as its raw bytes taken as UTF-16, so it never equals a place text.
bool ReadText(HKEY key, const char16_t* name, DWORD chars, WString& out) {
    // Registry text may be stored without a terminator. The extra zero unit lies beyond the size
    // passed to the query, so the text always ends inside the buffer.
    std::vector<char16_t> buf(chars + 1, 0);
    DWORD type = 0;
    DWORD size = chars * sizeof(char16_t);
    LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
    if (rc == static_cast<LONG>(ERROR_MORE_DATA)) {
        out.clear();
        return true;  // exists, and is too long to be the text looked for
    }
    if (rc != ERROR_SUCCESS) return false;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        out.assign(buf.data());
    } else {
        // The mark keeps "exists but is not text" apart from a missing value: a places-bar number
        // such as 18 returns true here and matches no place text.
        out.clear();
        out.push_back(u'\x1');  // a number or binary value: not a text
    }
    return true;
}

// Raw value (type and bytes); false when missing.
bool ReadRaw(HKEY key, const char16_t* name, DWORD& type, std::vector<BYTE>& bytes) {
    // The first query only asks for the size, the second fetches the bytes. The type is kept so
    // that the value can be written back elsewhere unchanged.
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    bytes.assign(size, 0);
    if (size == 0) return true;
    if (RegQueryValueExW(key, name, nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS) return false;
    bytes.resize(size);
    return true;
}

// A subkey that cannot be created is skipped and nothing is reported; callers learn of a missing
// target or info tip only through IsShellFolderShortcutRegistered.
void WriteClassKey(HKEY root, const WString& path, const WString& syncFolder) {
    Key cls;
    // Asks for the 64-bit registry view, so that a 32-bit process does not write to the redirected
    // one.
    if (!CreateKey(root, path, cls, KEY_WOW64_64KEY)) return;
    SetString(cls.Get(), nullptr, kSyncFolderDisplayName);
    SetString(cls.Get(), u"InfoTip", kSyncFolderDisplayName);
    {
        Key k;
        if (CreateKey(cls.Get(), u"DefaultIcon", k))
            SetString(k.Get(), nullptr, GetSyncFolderIconPath(), REG_EXPAND_SZ);
    }
    {
        Key k;
        if (CreateKey(cls.Get(), u"InprocServer32", k)) {
            SetString(k.Get(), nullptr, kFolderShortcutServer, REG_EXPAND_SZ);
            SetString(k.Get(), u"ThreadingModel", u"Apartment");
        }
    }
    {
        Key k;
        if (CreateKey(cls.Get(), u"ShellFolder", k)) {
            SetNumber(k.Get(), u"Attributes", kSyncFolderShellAttributes);
            SetString(k.Get(), u"WantsFORPARSING", u"");
            SetString(k.Get(), u"QueryForOverlay", u"");
            SetString(k.Get(), u"PinToNameSpaceTree", u"");
        }
    }
    {
        Key k;
        if (CreateKey(cls.Get(), u"Instance", k)) SetString(k.Get(), u"CLSID", kFolderShortcutInstanceClsid);
    }
    {
        Key k;
        // This value ties the class to a folder, and it is the one compared later to tell whether
        // the shortcut points at the right place.
        if (CreateKey(cls.Get(), u"Instance\\InitPropertyBag", k)) SetString(k.Get(), u"Target", syncFolder);
    }
}

}  // namespace

WString GetSyncFolderIconPath() {
    const WString name =
        Util::GetOsMajorVersion() < 6 ? u"icons/new_desktop.ico" : u"icons/new_desktop_win7.ico";
    return Util::CombinePath(SyncProgramFolder(), name);
}

void RegisterUserShellFolderClass(const WString& syncFolder) {
    WriteClassKey(HKEY_CURRENT_USER, kUserClassKeyPath, syncFolder);
}

void DeleteUserShellFolderClass() {
    RegDeleteTreeW(HKEY_CURRENT_USER, kUserClassKeyPath);
}

void NotifyComputerFolderChanged() {
    LPITEMIDLIST pidl = nullptr;
    if (SUCCEEDED(SHGetFolderLocation(nullptr, CSIDL_DRIVES_FOLDER, nullptr, 0, &pidl)) && pidl) {
        SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST | SHCNF_FLUSHNOWAIT, pidl, nullptr);
        // The shell allocates the list, and the caller has to free it.
        ILFree(pidl);
    }
}

bool RegisterShellFolderShortcut(const WString& syncFolder) {
    RegisterUserShellFolderClass(syncFolder);
    WriteClassKey(HKEY_CLASSES_ROOT, kRootClassKeyPath, syncFolder);

    Key places;
    if (CreateKey(HKEY_CURRENT_USER, kPlacesBarKey, places)) {
        SetNumber(places.Get(), u"place1", kPlaceDesktop);
        SetNumber(places.Get(), u"place2", kPlaceDocuments);
        SetNumber(places.Get(), u"place3", kPlaceComputer);
        WString place4;
        // Slot 4 gets the network place only when it is missing or holds the sync folder's own
        // text; another choice stays as it is.
        if (!ReadText(places.Get(), u"place4", kPlaceTextChars, place4) ||
            EqualsNoCase(place4, kSyncFolderPlaceText))
            SetNumber(places.Get(), u"place4", kPlaceNetwork);
        WString place0;
        const bool hasPlace0 = ReadText(places.Get(), u"place0", kPlaceTextChars, place0);
        // Keeps a repeated registration from saving the program's own text as the former place.
        // Example: place0 is the number 8, so its four bytes are saved with their type and the
        // text takes the slot; a second call finds the text and leaves the saved 8 alone.
        if (!(hasPlace0 && EqualsNoCase(place0, kSyncFolderPlaceText))) {
            DWORD type = 0;
            std::vector<BYTE> bytes;
            if (ReadRaw(places.Get(), u"place0", type, bytes) && !bytes.empty())
                RegSetValueExW(places.Get(), kPlacesBarSavedValue, 0, type, bytes.data(),
                               static_cast<DWORD>(bytes.size()));
            SetString(places.Get(), u"place0", kSyncFolderPlaceText);
        }
    }

    Key ns;
    // A failure here leaves the class and places bar already written, and skips the refresh.
    if (!CreateKey(HKEY_CURRENT_USER, kComputerNameSpaceKey, ns)) return false;
    {
        Key entry;
        if (CreateKey(ns.Get(), kSyncFolderShortcutClsid, entry))
            SetString(entry.Get(), nullptr, kSyncFolderDisplayName);
    }
    NotifyComputerFolderChanged();
    return true;
}

void UnregisterShellFolderShortcut() {
    DeleteUserShellFolderClass();
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kRootClassKeyPath);
    {
        Key ns;
        // RegDeleteKeyW removes only a key without subkeys, which is enough as registration gives
        // this entry just a default value.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kComputerNameSpaceKey, 0, KEY_WRITE, ns.Out()) == ERROR_SUCCESS)
            RegDeleteKeyW(ns.Get(), kSyncFolderShortcutClsid);
    }
    {
        Key places;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kPlacesBarKey, 0, KEY_ALL_ACCESS, places.Out()) ==
            ERROR_SUCCESS) {
            WString place0;
            // Slot 0 is restored only while it still holds the sync folder's text, so a place set
            // since then survives.
            if (ReadText(places.Get(), u"place0", kPlaceTextChars, place0) &&
                EqualsNoCase(place0, kSyncFolderPlaceText)) {
                DWORD type = 0;
                std::vector<BYTE> bytes;
                // Without a saved value, as when place0 did not exist before, the slot gets the
                // recent-files place (8).
                if (ReadRaw(places.Get(), kPlacesBarSavedValue, type, bytes) && !bytes.empty())
                    RegSetValueExW(places.Get(), u"place0", 0, type, bytes.data(),
                                   static_cast<DWORD>(bytes.size()));
                else
                    SetNumber(places.Get(), u"place0", kPlaceRecent);
            }
            WString place4;
            if (ReadText(places.Get(), u"place4", kPlaceTextChars, place4) &&
                EqualsNoCase(place4, kSyncFolderPlaceText))
                SetNumber(places.Get(), u"place4", kPlaceNetwork);
            // Dropped only after the restore has read it. A leftover could otherwise be restored
            // after a later registration that found no place0 to save.
            RegDeleteValueW(places.Get(), kPlacesBarSavedValue);
        }
    }
    NotifyComputerFolderChanged();
}

bool IsShellFolderShortcutRegistered(const WString& syncFolder) {
    {
        Key entry;
        const WString path = WString(kComputerNameSpaceKey) + u"\\" + kSyncFolderShortcutClsid;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, entry.Out()) != ERROR_SUCCESS)
            return false;
    }
    // Both stay empty when their key cannot be opened, and the empty info tip then fails the
    // comparison at the end. Text longer than 1023 characters also reads as empty.
    WString target, infoTip;
    {
        Key bag;
        const WString path = WString(kRootClassKeyPath) + u"\\Instance\\InitPropertyBag";
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, bag.Out()) == ERROR_SUCCESS &&
            !ReadText(bag.Get(), u"Target", kValueTextChars, target))
            target.clear();
    }
    {
        Key cls;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kRootClassKeyPath, 0, KEY_READ, cls.Out()) == ERROR_SUCCESS &&
            !ReadText(cls.Get(), u"InfoTip", kValueTextChars, infoTip))
            infoTip.clear();
    }
    return EqualsNoCase(target, syncFolder) && EqualsNoCase(infoTip, kSyncFolderDisplayName);
}
