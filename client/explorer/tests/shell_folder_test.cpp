// The sync folder's shell registration: class keys, the Computer entry and the places bar,
// on and off again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "client/explorer/shell_folder.h"
#include "foundation/config/sync_config.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell_notify.h"
#include "platform/text/text.h"
#include "tests/support/scratch.h"

namespace {

// Every key below a root with its values (type and bytes), as one comparable map.
using Dump = std::map<WString, std::vector<std::pair<WString, std::pair<DWORD, std::vector<BYTE>>>>>;

// Walks the tree depth first and adds one map entry for each key it can open. A key that cannot be
// opened is skipped without an error, so it is simply absent from the dump.
void DumpKey(HKEY root, const WString& path, Dump& out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.empty() ? nullptr : path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    // Indexing the map creates the entry even when the key has no values, so an empty key left
    // behind still makes two dumps differ.
    auto& values = out[path];
    for (DWORD i = 0;; ++i) {
        char16_t name[512];
        // The call overwrites cch (in characters) and size (in bytes) with the lengths it found,
        // so both must start again from the full buffer in each round.
        DWORD cch = 512, type = 0, size = 4096;
        std::vector<BYTE> data(size);
        if (RegEnumValueW(key, i, name, &cch, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
        data.resize(size);
        values.push_back({WString(name, cch), {type, data}});
    }
    // The names are gathered first so that the handle can be closed before the recursion; only one
    // key is open at a time, however deep the tree is.
    std::vector<WString> subs;
    for (DWORD i = 0;; ++i) {
        char16_t name[512];
        DWORD cch = 512;
        if (RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        subs.emplace_back(name, cch);
    }
    RegCloseKey(key);
    // Keys directly below the root get no leading backslash: "" gives "Software", and that gives
    // "Software\Classes".
    for (const WString& s : subs) DumpKey(root, path.empty() ? s : path + u"\\" + s, out);
}

// Values keep their enumeration order within a key, so two dumps are equal only if that order
// matches as well as names, types and bytes.
Dump DumpAll() {
    Dump d;
    DumpKey(HKEY_CURRENT_USER, u"", d);
    return d;
}

class ShellFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VESK_REGISTRY_MACHINE_DIR", scratch.Native("machine").c_str(), 1);
        SetSyncProgramFolder(scratch.Wide("prog"));
        // The tests count notifications from zero, so records left by an earlier test must go
        // first.
        ClearShellNotifyRecords();
    }
    // The program folder is set outside the fixture object and would outlive it, still naming a
    // path in this test's scratch folder.
    void TearDown() override { SetSyncProgramFolder({}); }

    // Opens the key if it exists and creates it otherwise, so a test can also use it to change a
    // key again later. The caller closes the handle.
    static HKEY Create(const WString& path) {
        HKEY k = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                  nullptr),
                  ERROR_SUCCESS);
        return k;
    }
    static void SetSz(HKEY k, const char16_t* name, const WString& v) {
        // The size is in bytes and includes the terminating NUL: "Other drive" has 11 units, so
        // (11 + 1) * 2 = 24 bytes.
        RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                       static_cast<DWORD>((v.size() + 1) * 2));
    }
    static void SetDword(HKEY k, const char16_t* name, DWORD v) {
        RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    }
    // Reads a value of any type. On success bytes is cut to the stored size; a missing key and a
    // missing value both give false.
    static bool Get(HKEY root, const WString& path, const char16_t* name, DWORD& type,
                    std::vector<BYTE>& bytes) {
        DWORD size = 4096;
        bytes.assign(size, 0);
        if (SHGetValueW(root, path.c_str(), name, &type, bytes.data(), &size) != ERROR_SUCCESS) return false;
        bytes.resize(size);
        return true;
    }
    static WString GetSz(HKEY root, const WString& path, const char16_t* name) {
        DWORD type = 0;
        std::vector<BYTE> b;
        if (!Get(root, path, name, type, b) || (type != REG_SZ && type != REG_EXPAND_SZ)) return u"<none>";
        return WString(reinterpret_cast<const char16_t*>(b.data()));
    }
    static DWORD GetDword(const WString& path, const char16_t* name) {
        DWORD type = 0;
        std::vector<BYTE> b;
        // The marker stands for "missing or not a number", so comparing with a real number also
        // checks that the value is a REG_DWORD.
        if (!Get(HKEY_CURRENT_USER, path, name, type, b) || type != REG_DWORD) return 0xDEADBEEF;
        DWORD v;
        memcpy(&v, b.data(), 4);
        return v;
    }
    static bool Exists(HKEY root, const WString& path) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
        RegCloseKey(k);
        return true;
    }

    ScratchFolder scratch;
    const WString places_ = kPlacesBarKey;
    const WString entry_ = WString(kComputerNameSpaceKey) + u"\\" + kSyncFolderShortcutClsid;
};

TEST_F(ShellFolderTest, RegistrationWritesTheClassTheComputerEntryAndThePlacesBar) {
    const WString folder = scratch.Wide("Vesk云盘");
    EXPECT_FALSE(IsShellFolderShortcutRegistered(folder));
    ASSERT_TRUE(RegisterShellFolderShortcut(folder));

    // The same contents are expected under both paths. The second is the user's part of what
    // HKEY_CLASSES_ROOT shows, and the check after switching off looks for it through that root.
    for (const WString& cls :
         {WString(kUserClassKeyPath), u"Software\\Classes\\" + WString(kRootClassKeyPath)}) {
        SCOPED_TRACE(WideToUtf8(cls));
        EXPECT_EQ(GetSz(HKEY_CURRENT_USER, cls, nullptr), kSyncFolderDisplayName);
        EXPECT_EQ(GetSz(HKEY_CURRENT_USER, cls, u"InfoTip"), kSyncFolderDisplayName);
        EXPECT_EQ(GetSz(HKEY_CURRENT_USER, cls + u"\\DefaultIcon", nullptr), GetSyncFolderIconPath());
        EXPECT_EQ(GetSz(HKEY_CURRENT_USER, cls + u"\\InprocServer32", nullptr),
                  u"%SystemRoot%\\system32\\shdocvw.dll");
        EXPECT_EQ(GetSz(HKEY_CURRENT_USER, cls + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
        EXPECT_EQ(GetDword(cls + u"\\ShellFolder", u"Attributes"), 0xF8800108u);
        for (const char16_t* v : {u"WantsFORPARSING", u"QueryForOverlay", u"PinToNameSpaceTree"})
            EXPECT_EQ(GetSz(HKEY_CURRENT_USER, cls + u"\\ShellFolder", v), u"");
        EXPECT_EQ(GetSz(HKEY_CURRENT_USER, cls + u"\\Instance", u"CLSID"),
                  u"{0AFACED1-E828-11D1-9187-B532F1E9575D}");
        EXPECT_EQ(GetSz(HKEY_CURRENT_USER, cls + u"\\Instance\\InitPropertyBag", u"Target"), folder);
    }
    DWORD type = 0;
    std::vector<BYTE> b;
    // GetSz hides the difference between plain and expandable text, so the type is read separately
    // here.
    ASSERT_TRUE(Get(HKEY_CURRENT_USER, kUserClassKeyPath + WString(u"\\DefaultIcon"), nullptr, type, b));
    EXPECT_EQ(type, REG_EXPAND_SZ);
    EXPECT_EQ(GetSz(HKEY_CURRENT_USER, entry_, nullptr), kSyncFolderDisplayName);
    EXPECT_EQ(GetSz(HKEY_CURRENT_USER, places_, u"place0"), kSyncFolderPlaceText);
    EXPECT_EQ(GetDword(places_, u"place1"), 0u);
    EXPECT_EQ(GetDword(places_, u"place2"), 5u);
    EXPECT_EQ(GetDword(places_, u"place3"), 17u);
    EXPECT_EQ(GetDword(places_, u"place4"), 18u);
    EXPECT_FALSE(Get(HKEY_CURRENT_USER, places_, kPlacesBarSavedValue, type, b));  // nothing to keep

    EXPECT_TRUE(IsShellFolderShortcutRegistered(folder));
    // The folder is recognised whatever the case of its ASCII letters.
    EXPECT_TRUE(IsShellFolderShortcutRegistered(ToUpperAscii(folder)));
    EXPECT_FALSE(IsShellFolderShortcutRegistered(scratch.Wide("other")));
    EXPECT_EQ(GetSyncFolderIconPath(), scratch.Wide("prog/icons/new_desktop_win7.ico"));

    // One registration gives exactly one notification, and the queries above add none; switching
    // off later brings the count to two.
    const auto notes = ShellNotifyRecords();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].eventId, SHCNE_UPDATEDIR);
    EXPECT_EQ(notes[0].flags, SHCNF_IDLIST | SHCNF_FLUSHNOWAIT);
    EXPECT_EQ(notes[0].item1, kComputerFolderParsingName);

    // Off: the entries go; with nothing saved the first place becomes the recent items.
    UnregisterShellFolderShortcut();
    EXPECT_FALSE(IsShellFolderShortcutRegistered(folder));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, kUserClassKeyPath));
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, kRootClassKeyPath));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, entry_));
    EXPECT_EQ(GetDword(places_, u"place0"), 8u);
    EXPECT_EQ(GetDword(places_, u"place4"), 18u);
    EXPECT_EQ(ShellNotifyRecords().size(), 2u);
}

// The round trip is exact only because place0 exists beforehand and places 1 to 4 already hold
// what the registration writes. Otherwise switching off leaves 8 in place0 and the new numbers in
// the others.
TEST_F(ShellFolderTest, OnAndOffLeavesTheRegistryAsItWas) {
    struct Before {
        const char* name;
        // Chooses the type of the user's first place. The dump compares types too, so both text
        // and number must come back as they were.
        bool place0IsText;
    } cases[] = {{"a text first place", true}, {"a numbered first place", false}};
    for (const Before& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder fresh;
        setenv("VESK_REGISTRY_MACHINE_DIR", fresh.Native("machine").c_str(), 1);
        // The user's own places and other shell entries, with the places the registration
        // sets for 1 to 4 already chosen.
        HKEY p = Create(places_);
        if (c.place0IsText)
            SetSz(p, u"place0", u"C:\\Users\\me\\Projects");
        else
            SetDword(p, u"place0", 6);
        SetDword(p, u"place1", 0);
        SetDword(p, u"place2", 5);
        SetDword(p, u"place3", 17);
        SetDword(p, u"place4", 18);
        RegCloseKey(p);
        // This entry and the class below are neighbours of the keys the registration adds, so
        // removing too much, a sibling or a shared parent key, would show in the dump.
        HKEY other = Create(WString(kComputerNameSpaceKey) + u"\\{11111111-2222-3333-4444-555555555555}");
        SetSz(other, nullptr, u"Other drive");
        RegCloseKey(other);
        HKEY cls = Create(u"Software\\Classes\\CLSID\\{AAAAAAAA-2222-3333-4444-555555555555}");
        SetSz(cls, nullptr, u"Other class");
        RegCloseKey(cls);
        const Dump before = DumpAll();

        ASSERT_TRUE(RegisterShellFolderShortcut(fresh.Wide("Vesk")));
        ASSERT_TRUE(RegisterShellFolderShortcut(fresh.Wide("Vesk2")));  // again: keeps the first saved place
        // Only one folder is registered at a time: the second registration replaces the first.
        EXPECT_TRUE(IsShellFolderShortcutRegistered(fresh.Wide("Vesk2")));
        EXPECT_FALSE(IsShellFolderShortcutRegistered(fresh.Wide("Vesk")));
        // Makes sure the dump sees the registration at all; without this, the equality below could
        // hold for two dumps that miss the changed keys.
        EXPECT_NE(DumpAll(), before);
        UnregisterShellFolderShortcut();
        // This also requires the value that held the saved first place to be gone.
        EXPECT_EQ(DumpAll(), before);
    }
}

// Places 1 to 3 are overwritten whatever they hold and are not saved: 2, 3 and 4 become 0, 5 and
// 17. A number in place4 is kept, while a missing one becomes 18, as the first test shows.
TEST_F(ShellFolderTest, PlacesTheUserChoseAreHandledAsTheShellExpects) {
    HKEY p = Create(places_);
    SetDword(p, u"place1", 2);
    SetDword(p, u"place2", 3);
    SetDword(p, u"place3", 4);
    SetDword(p, u"place4", 36);  // a number stays
    RegCloseKey(p);
    ASSERT_TRUE(RegisterShellFolderShortcut(scratch.Wide("Vesk")));
    EXPECT_EQ(GetDword(places_, u"place1"), 0u);  // overwritten...
    EXPECT_EQ(GetDword(places_, u"place2"), 5u);
    EXPECT_EQ(GetDword(places_, u"place3"), 17u);
    EXPECT_EQ(GetDword(places_, u"place4"), 36u);
    UnregisterShellFolderShortcut();
    EXPECT_EQ(GetDword(places_, u"place1"), 0u);  // ...and not given back
    EXPECT_EQ(GetDword(places_, u"place4"), 36u);
    // There was no place0 before the registration, so there is nothing to restore and the default
    // of 8 is written.
    EXPECT_EQ(GetDword(places_, u"place0"), 8u);

    // A place text in "place4" is taken back to the network place both ways.
    p = Create(places_);
    SetSz(p, u"place4", kSyncFolderPlaceText);
    RegCloseKey(p);
    ASSERT_TRUE(RegisterShellFolderShortcut(scratch.Wide("Vesk")));
    EXPECT_EQ(GetDword(places_, u"place4"), 18u);
    p = Create(places_);
    // Written while the registration is on, so the switch-off alone has to put the number back.
    // The lower-case text must still be recognised as the sync folder's.
    SetSz(p, u"place4", ToLowerAscii(kSyncFolderPlaceText));
    RegCloseKey(p);
    UnregisterShellFolderShortcut();
    EXPECT_EQ(GetDword(places_, u"place4"), 18u);
}

}  // namespace
