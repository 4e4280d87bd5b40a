// Registration of the overlay module: the rule that makes its identifier keys sort first,
// and the real modules registered and unregistered by regsvr32 as their own processes, each
// in the registry view of its bitness.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "overlay/overlay_registration.h"
#include "platform/registry/registry.h"
#include "tests/support/scratch.h"

// POSIX leaves it to the program to declare this. Regsvr32() hands it to the child process, which
// is how the folders that SetUp puts into the environment reach it.
extern char** environ;

namespace {

// Table of first keys and the prefix that must sort ahead of each. Blanks grow by one past the
// first key's own, with 20 as the minimum: 25 blanks give 26. At 45 blanks, or when the first key
// starts below the blank, the rule changes to U+0001, again one more than the first key has (3
// give 4) but never above 20. A first key that is the module's own gives plain 20 blanks instead
// of 26, so registering again does not lengthen the prefix.
TEST(OverlayKeyPrefix, SortsBeforeTheFirstEntryOfTheList) {
    const WString blanks20(20, u' ');
    struct Case {
        const char* what;
        bool hasFirst;
        WString first;
        WString prefix;
    } cases[] = {
        {"empty list", false, u"", blanks20},
        {"a letter first", true, u"OneDrive1", blanks20},
        {"a few blanks", true, u"   Other", blanks20},
        {"20 blanks", true, WString(20, u' ') + u"Other", WString(21, u' ')},
        {"25 blanks", true, WString(25, u' ') + u"Other", WString(26, u' ')},
        {"39 blanks", true, WString(39, u' ') + u"Other", WString(40, u' ')},
        {"45 blanks", true, WString(45, u' ') + u"Other", WString(1, u'\x01')},
        {"below the blank", true, u"\x02Other", WString(1, u'\x01')},
        {"three U+0001", true, WString(3, u'\x01') + u"Other", WString(4, u'\x01')},
        {"at most 20 U+0001", true, WString(30, u'\x01') + u"Other", WString(20, u'\x01')},
        {"our own key first", true, WString(25, u' ') + u"VeskCloud1", blanks20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A null pointer stands for a list without entries, which differs from an entry with an
        // empty name.
        EXPECT_EQ(OverlayPrefixFor(c.hasFirst ? &c.first : nullptr), c.prefix);
    }
    EXPECT_EQ(CountLeadingChars(u"  x ", u' '), 2u);
    EXPECT_EQ(CountLeadingChars(u"", u' '), 0u);
}

// Gives each test its own registry store and runtime folder below a scratch folder. The test
// process reads and writes that store directly while regsvr32 changes it from a child process, so
// both must see the same environment variables.
class OverlayRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("VESK_BIN_DIR");
        // Stops SetUp here when the variable is not set, since assigning a null pointer to a
        // std::string is undefined.
        ASSERT_NE(bin, nullptr);
        bin_ = bin;
        setenv("VESK_REGISTRY_MACHINE_DIR", scratch.Native("machine").c_str(), 1);
        const std::string run = scratch.Native("run");
        std::filesystem::create_directories(run);
        // The XDG rules demand that the runtime folder be open to its owner only, and
        // create_directories follows the umask instead.
        chmod(run.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        // A machine as it is before the client comes: the list with another product's
        // overlay, the class and type-library keys with their own entries.
        Set(HKEY_LOCAL_MACHINE, WString(kOverlayIdentifiersKey) + u"\\   OtherSync",
            u"{AAAAAAAA-0000-0000-0000-000000000001}");
        Set(HKEY_CLASSES_ROOT, u"CLSID\\{AAAAAAAA-0000-0000-0000-000000000001}\\InProcServer32",
            u"/opt/other.dll");
        Set(HKEY_CLASSES_ROOT, u"TypeLib\\{AAAAAAAA-0000-0000-0000-000000000002}\\1.0", u"Other");
        Set(HKEY_LOCAL_MACHINE,
            u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
            u"ShellIconOverlayIdentifiers\\OtherSync32",
            u"{AAAAAAAA-0000-0000-0000-000000000003}");
        HKEY k = nullptr;
        // The 32-bit view gets a class key too, so its CLSID branch is already there when a test
        // takes its first Dump().
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{AAAAAAAA-0000-0000-0000-000000000003}", 0,
                                  nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

    // Writes a string value, creating the key if needed; a null name means the key's default
    // value. The size is in bytes and includes the terminator: u"icon" gives (4 + 1) * 2 = 10. A
    // failed assertion leaves only this helper, and the calling test runs on.
    static void Set(HKEY root, const WString& key, const WString& value, const char16_t* name = nullptr) {
        ASSERT_EQ(SHSetValueW(root, key.c_str(), name, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * 2)),
                  ERROR_SUCCESS);
    }
    // Reads a string value, with u"<missing>" for an absent key as well as an absent value, so
    // tests can compare for absence directly. A view of 0 leaves the choice to the default view.
    static WString Get(HKEY root, const WString& key, const char16_t* name = nullptr, REGSAM view = 0) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &k) != ERROR_SUCCESS) return u"<missing>";
        char16_t buf[600] = {};
        // Holding back two bytes keeps the last unit of the zeroed buffer zero, so the WString
        // built from it ends even if the stored data has no terminator.
        DWORD type = 0, bytes = sizeof buf - 2;
        const LONG e = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &bytes);
        RegCloseKey(k);
        return e == ERROR_SUCCESS ? WString(buf) : u"<missing>";
    }
    // Lists the overlay keys of one view in the order the registry enumerates them, which is the
    // order the tests check. A missing list key gives an empty vector.
    static std::vector<WString> Identifiers(REGSAM view) {
        std::vector<WString> names;
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kOverlayIdentifiersKey, 0, KEY_READ | view, &k) !=
            ERROR_SUCCESS)
            return names;
        for (DWORD i = 0;; ++i) {
            char16_t name[1100];
            // Has to be set again on each turn: the call takes the buffer's capacity here and
            // replaces it with the length of the name.
            DWORD len = 1100;
            if (RegEnumKeyExW(k, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            names.emplace_back(name, len);
        }
        RegCloseKey(k);
        return names;
    }
    // Joins the raw text of the user and machine stores. Comparing two dumps therefore catches any
    // leftover or lost entry, even in keys that no test names.
    std::string Dump() const {
        std::string out;
        for (const char* f : {"home/.config/vesk-registry/user.reg", "machine/machine.reg"})
            out += scratch.ReadFile(f);
        return out;
    }
    // Runs the tool and waits for it, so its registry changes are complete on return. The result
    // is its exit code, or -1 if it could not be started or was ended by a signal; exit codes are
    // 0 to 255, so -1 cannot be mistaken for one.
    int Regsvr32(const std::vector<std::string>& args) {
        std::vector<std::string> all = {bin_ + "/regsvr32"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of `all`, so that vector must be complete before this
        // loop and stay unchanged until the spawn.
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Module(int bits) const {
        return bin_ + (bits == 32 ? "/Veskoverlay.dll" : "/Veskoverlay64.dll");
    }

    ScratchFolder scratch;
    std::string bin_;
};

TEST_F(OverlayRegistration, RegisterTwiceThenUnregisterLeavesTheStoreAsBefore) {
    const std::string before = Dump();
    ASSERT_EQ(Regsvr32({"/s", Module(64)}), 0);
    // The second run finds the module's own key first in the list and must replace the entries,
    // not add to them.
    ASSERT_EQ(Regsvr32({"/s", Module(64)}), 0);
    const WString prefix(20, u' ');
    std::vector<WString> ids = Identifiers(0);
    // Four keys of the module plus the one from SetUp.
    ASSERT_EQ(ids.size(), 5u);
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        // Twenty blanks sort before the three of OtherSync because the fourth character decides: a
        // blank is below 'O'.
        EXPECT_EQ(ids[n - 1], prefix + u"VeskCloud" + WString(1, u'0' + n)) << "ours come first, in order";
        const WString clsid = Get(HKEY_LOCAL_MACHINE, WString(kOverlayIdentifiersKey) + u"\\" + ids[n - 1]);
        // The class ids differ in their eighth digit, which follows the key's number: n = 1
        // expects {39BCBD41.
        EXPECT_EQ(clsid.substr(0, 9), u"{39BCBD4" + WString(1, u'0' + n));
        EXPECT_EQ(Get(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid), u"VeskCloud");
        EXPECT_EQ(Get(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid + u"\\InProcServer32"), Utf8ToWide(Module(64)));
        EXPECT_EQ(Get(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid + u"\\InProcServer32", u"ThreadingModel"),
                  u"Apartment");
    }
    EXPECT_EQ(ids[4], u"   OtherSync");
    EXPECT_EQ(Get(HKEY_CLASSES_ROOT, u"TypeLib\\{F72D1046-AF63-47BB-8AF1-FA1F55CFAA47}\\1.0"),
              u"Veskoverlay 1.0 Type Library");
    EXPECT_EQ(Identifiers(KEY_WOW64_32KEY), std::vector<WString>{u"OtherSync32"})
        << "the 32-bit view is not touched";

    ASSERT_EQ(Regsvr32({"/u", "/s", Module(64)}), 0);
    // One unregistration has to undo both registrations and leave the other product's entries in
    // place.
    EXPECT_EQ(Dump(), before);
}

TEST_F(OverlayRegistration, EachBuildWritesTheViewOfItsBitness) {
    const std::string before = Dump();
    ASSERT_EQ(Regsvr32({"/s", Module(32)}), 0);
    std::vector<WString> ids = Identifiers(KEY_WOW64_32KEY);
    ASSERT_EQ(ids.size(), 5u);
    EXPECT_EQ(ids[4], u"OtherSync32");
    // The default view still holds only OtherSync, so the 32-bit module wrote nothing there.
    EXPECT_EQ(Identifiers(0).size(), 1u);
    const WString server = u"CLSID\\{39BCBD41-7296-410c-8870-7F285C7713C3}\\InProcServer32";
    EXPECT_EQ(Get(HKEY_CLASSES_ROOT, server, nullptr, KEY_WOW64_32KEY), Utf8ToWide(Module(32)));
    EXPECT_EQ(Get(HKEY_CLASSES_ROOT, server, nullptr, KEY_WOW64_64KEY), u"<missing>");
    ASSERT_EQ(Regsvr32({"/s", Module(64)}), 0);
    EXPECT_EQ(Get(HKEY_CLASSES_ROOT, server, nullptr, KEY_WOW64_64KEY), Utf8ToWide(Module(64)));
    // Each module removes its own view's entries; only after both runs can the dump match the
    // first one.
    ASSERT_EQ(Regsvr32({"/u", "/s", Module(64)}), 0);
    ASSERT_EQ(Regsvr32({"/u", "/s", Module(32)}), 0);
    EXPECT_EQ(Dump(), before);
}

TEST_F(OverlayRegistration, UnregistrationRemovesTheEarlierVirtualFolderOnly) {
    const WString legacy = u"{0437A697-57C7-47fa-910B-2ADC64EE7AB9}";
    const WString places = u"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Comdlg32\\PlacesBar";
    const WString nameSpace =
        u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace\\";
    // The value place4 decides whether the places bar is removed: it must hold the legacy class id
    // below the computer folder's id. The value place0 only serves to show that the whole key
    // goes.
    Set(HKEY_CURRENT_USER, places, u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::" + legacy, u"place4");
    Set(HKEY_CURRENT_USER, places, u"Desktop", u"place0");
    Set(HKEY_CLASSES_ROOT, u"CLSID\\" + legacy + u"\\DefaultIcon", u"icon");
    Set(HKEY_CURRENT_USER, nameSpace + legacy, u"Vesk");
    // Nothing was registered before this, so unregistration must also succeed when its own entries
    // are absent.
    ASSERT_EQ(Regsvr32({"/u", "/s", Module(64)}), 0);
    EXPECT_EQ(Get(HKEY_CLASSES_ROOT, u"CLSID\\" + legacy + u"\\DefaultIcon"), u"<missing>");
    EXPECT_EQ(Get(HKEY_CURRENT_USER, nameSpace + legacy), u"<missing>");
    EXPECT_EQ(Get(HKEY_CURRENT_USER, places, u"place0"), u"<missing>") << "the whole places bar goes";

    // A places bar whose fifth place is something else stays, as does a case variant.
    for (const WString& place :
         {WString(u"C:\\Projects"), u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::" +
                                        WString(u"{0437A697-57C7-47FA-910B-2ADC64EE7AB9}")}) {
        // Each round overwrites place4. The second value differs from the legacy id only in 47FA
        // against 47fa, which shows that the comparison respects case.
        Set(HKEY_CURRENT_USER, places, place, u"place4");
        ASSERT_EQ(Regsvr32({"/u", "/s", Module(64)}), 0);
        EXPECT_EQ(Get(HKEY_CURRENT_USER, places, u"place4"), place);
    }
}

// The exit code tells the stage that failed: 1 for the command line, 3 for loading the module, 4
// for an entry point it does not export.
TEST_F(OverlayRegistration, Regsvr32RefusesWhatItCannotRun) {
    EXPECT_EQ(Regsvr32({}), 1);
    EXPECT_EQ(Regsvr32({"/s", "/n", Module(64)}), 1) << "/n needs /i";
    EXPECT_EQ(Regsvr32({"/s", scratch.Native("missing.dll")}), 3);
    EXPECT_EQ(Regsvr32({"/s", "/n", "/i:user", Module(64)}), 4) << "the overlay module has no DllInstall";
}

}  // namespace
