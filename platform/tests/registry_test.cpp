/*
 * Runs Win32-style registry calls against a registry kept in files, in a temporary folder made for
 * the running test. The fixture points the environment at that folder before the test body starts,
 * so the user and machine hives both begin empty. Tests then write through one handle or call and
 * read back through another, checking error codes as closely as data. Beyond single calls they
 * cover the file format itself, two processes writing together, the merged classes root and the
 * separate 32-bit view.
 */
#include "platform/registry/registry.h"
#include "platform/text/text.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The environment is the only link between this fixture and the registry code, so the folder has
// to exist and the variables have to be set before a test makes its first registry call.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the trailing X characters in place, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/vesk-reg-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("HOME", dir_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
        setenv("VESK_REGISTRY_MACHINE_DIR", (dir_ + "/machine").c_str(), 1);
        // A value inherited from the caller's environment would make machine writes fail in tests
        // that expect them to work.
        unsetenv("VESK_REGISTRY_MACHINE_READONLY");
    }
    void TearDown() override {
        // Environment variables belong to the process, so one left set here would carry over into
        // the next test run by the same program.
        unsetenv("VESK_REGISTRY_MACHINE_READONLY");
        unsetenv("VESK_PROCESS_BITS");
        std::filesystem::remove_all(dir_);
    }

    // Creates the whole path, with missing parents, and hands the caller a handle to close. The
    // root may be a predefined key or an open handle. A failure is recorded with EXPECT because
    // the fatal ASSERT forms cannot be used in a function that returns a value, so the test goes
    // on with whatever handle is left, normally null.
    static HKEY Create(HKEY root, const char16_t* path) {
        HKEY k = nullptr;
        EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        return k;
    }
    static LONG SetSz(HKEY k, const char16_t* name, const WString& v) {
        // The size is in bytes and includes the terminator: "default" has 7 characters, so (7 + 1)
        // * 2 = 16 bytes are stored.
        return RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                              static_cast<DWORD>((v.size() + 1) * sizeof(char16_t)));
    }
    // Reads a string value in one call; a null path means the root handle's own key, and a null or
    // empty name means its default value. Any error gives "<missing>", so that result alone does
    // not tell an absent key from a key without this value.
    static WString GetSz(HKEY root, const char16_t* path, const char16_t* name) {
        char16_t buf[256] = {};
        DWORD cb = sizeof buf, type = 0;
        if (SHGetValueW(root, path, name, &type, buf, &cb) != ERROR_SUCCESS) return u"<missing>";
        return buf;
    }

    std::string dir_;
};

TEST_F(RegistryTest, TypedValuesRoundTripThroughTheFile) {
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Vesk\\Test");
    // The text mixes a non-Latin character, blanks, something that looks like a percent escape,
    // and a line break. The file is line based and uses percent escapes, so each of these would
    // come back changed if it were written out raw.
    ASSERT_EQ(SetSz(k, u"name", u"值 with blanks %41\n"), ERROR_SUCCESS);
    DWORD dw = 0xDEADBEEF;
    ASSERT_EQ(RegSetValueExW(k, u"count", 0, REG_DWORD, reinterpret_cast<BYTE*>(&dw), 4), ERROR_SUCCESS);
    // Zero bytes at both ends and a line break in the middle show that binary data is kept by
    // length and not cut at a terminator.
    const BYTE raw[] = {0, 1, 0xFF, '\n', ' ', 0};
    ASSERT_EQ(RegSetValueExW(k, u"raw", 0, REG_BINARY, raw, sizeof raw), ERROR_SUCCESS);
    // A value without data still exists and keeps its type; the read further down expects
    // REG_EXPAND_SZ with a length of 0.
    ASSERT_EQ(RegSetValueExW(k, u"empty", 0, REG_EXPAND_SZ, nullptr, 0), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(k, nullptr, u"default"), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(k), ERROR_SUCCESS);

    // Read back through a fresh handle, with a different case in path and value names.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\vesk\\TEST", 0, KEY_READ, &k), ERROR_SUCCESS);
    EXPECT_EQ(GetSz(k, nullptr, u"NAME"), u"值 with blanks %41\n");
    EXPECT_EQ(GetSz(k, nullptr, u""), u"default");
    DWORD type = 0, cb = 4, got = 0;
    EXPECT_EQ(RegQueryValueExW(k, u"count", nullptr, &type, reinterpret_cast<BYTE*>(&got), &cb),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(got, 0xDEADBEEF);
    // Size query, short buffer, exact buffer.
    BYTE buf[16];
    // With no buffer the call succeeds and only reports the size, here 6 bytes.
    cb = 0;
    EXPECT_EQ(RegQueryValueExW(k, u"raw", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, sizeof raw);
    // Two bytes are too few for six: the call fails but writes the needed size into cb. The next
    // call relies on that, passing cb on unchanged as the exact size.
    cb = 2;
    EXPECT_EQ(RegQueryValueExW(k, u"raw", nullptr, &type, buf, &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, sizeof raw);
    EXPECT_EQ(RegQueryValueExW(k, u"raw", nullptr, &type, buf, &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    // Both strings are built with explicit lengths, because the data starts with a zero byte and a
    // C-string comparison would stop there.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), cb),
              std::string(reinterpret_cast<const char*>(raw), sizeof raw));
    cb = sizeof buf;
    EXPECT_EQ(RegQueryValueExW(k, u"empty", nullptr, &type, buf, &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_EXPAND_SZ);
    EXPECT_EQ(cb, 0u);
    // Missing things.
    EXPECT_EQ(RegQueryValueExW(k, u"nope", nullptr, &type, buf, &cb), ERROR_FILE_NOT_FOUND);
    HKEY missing = nullptr;
    EXPECT_EQ(RegOpenKeyExW(k, u"sub", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(k, u"name"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(k, u"name"), ERROR_FILE_NOT_FOUND);
    // Values enumerate in the order they were set.
    std::vector<WString> names;
    // The index runs until ERROR_NO_MORE_ITEMS. Any other error ends the test through the ASSERT,
    // so a broken enumeration cannot loop forever.
    for (DWORD i = 0;; ++i) {
        char16_t n[64];
        // On input this is the buffer size and on output the name's length, so it has to be set
        // again for each item.
        DWORD cch = 64;
        LONG e = RegEnumValueW(k, i, n, &cch, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(e, ERROR_SUCCESS);
        names.emplace_back(n, cch);
    }
    // "name" is gone because it was deleted above, and the default value is listed under an empty
    // name.
    EXPECT_EQ(names, (std::vector<WString>{u"count", u"raw", u"empty", u""}));
    RegCloseKey(k);
    EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, SubKeysEnumerateInWindowsOrder) {
    // The sub-keys are created out of order on purpose, so a listing in creation order would fail
    // the check below.
    HKEY root =
        Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Overlays");
    for (const char16_t* n : {u"zeta", u"_first", u"云盘", u"Alpha", u"  VeskCloud1", u"{39BCBD41}", u"beta",
                              u"VeskCloud2", u"1num", u"alpha2"})
        RegCloseKey(Create(root, n));
    std::vector<WString> got;
    for (DWORD i = 0;; ++i) {
        char16_t n[64];
        DWORD cch = 64;
        LONG e = RegEnumKeyExW(root, i, n, &cch, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(e, ERROR_SUCCESS);
        got.emplace_back(n, cch);
    }
    // Upper-cased comparison by code unit: '_' and '{' sort after the letters, blanks and
    // digits before, other scripts after all of them.
    EXPECT_EQ(got, (std::vector<WString>{u"  VeskCloud1", u"1num", u"Alpha", u"alpha2", u"beta",
                                         u"VeskCloud2", u"zeta", u"_first", u"{39BCBD41}", u"云盘"}));
    // Index 2 is "Alpha", which needs 5 characters and a terminator. Four do not hold it, and the
    // call has to say so instead of returning a cut name.
    char16_t small[4];
    DWORD cch = 4;
    EXPECT_EQ(RegEnumKeyExW(root, 2, small, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    RegCloseKey(root);
}

TEST_F(RegistryTest, DeleteKeyOnlyWhenEmptyAndDeleteTree) {
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\A\\B\\C");
    SetSz(k, u"v", u"1");
    RegCloseKey(k);
    HKEY a = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\A", 0, KEY_ALL_ACCESS, &a), ERROR_SUCCESS);
    // B still has the sub-key C, and a plain delete refuses a key with sub-keys. Once C is gone
    // the same parent is filled again, two levels deep, for the tree delete.
    EXPECT_EQ(RegDeleteKeyW(a, u"B"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(a, u"B\\C"), ERROR_SUCCESS);  // values do not stop it
    EXPECT_EQ(RegDeleteKeyW(a, u"B\\C"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(Create(a, u"B\\D\\E"));
    EXPECT_EQ(RegDeleteTreeW(a, u"b"), ERROR_SUCCESS);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExW(a, u"B", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
    // A handle on a deleted key says so.
    HKEY x = Create(a, u"X");
    ASSERT_EQ(RegDeleteKeyW(a, u"X"), ERROR_SUCCESS);
    EXPECT_EQ(SetSz(x, u"v", u"1"), ERROR_KEY_DELETED);
    RegCloseKey(x);
    RegCloseKey(a);
}

TEST_F(RegistryTest, ClassesRootMergesUserOverMachine) {
    HKEY m = Create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{1}\\InProcServer32");
    SetSz(m, nullptr, u"/machine/mod.dll");
    SetSz(m, u"ThreadingModel", u"Apartment");
    RegCloseKey(m);
    // {2} exists only in the machine hive and {0}, added below, only in the user hive, while {1}
    // is in both. The listing at the end depends on this split.
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{2}"));
    EXPECT_EQ(GetSz(HKEY_CLASSES_ROOT, u"CLSID\\{1}\\InProcServer32", nullptr), u"/machine/mod.dll");

    HKEY u = Create(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{1}\\InProcServer32");
    SetSz(u, nullptr, u"/user/mod.dll");
    RegCloseKey(u);
    RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{0}"));
    EXPECT_EQ(GetSz(HKEY_CLASSES_ROOT, u"CLSID\\{1}\\InProcServer32", nullptr), u"/user/mod.dll");
    // The merge works per value and not per key: the user's copy of this key has no
    // ThreadingModel, so the machine's value still shows through.
    EXPECT_EQ(GetSz(HKEY_CLASSES_ROOT, u"CLSID\\{1}\\InProcServer32", u"ThreadingModel"), u"Apartment");

    HKEY cr = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &cr), ERROR_SUCCESS);
    std::vector<WString> got;
    char16_t n[64];
    DWORD cch = 64;
    // The comma expression resets cch before each call, since the call replaces it with the length
    // of the name. Any nonzero result ends the loop.
    for (DWORD i = 0; cch = 64, RegEnumKeyExW(cr, i, n, &cch, nullptr, nullptr, nullptr, nullptr) == 0; ++i)
        got.emplace_back(n, cch);
    // {1} appears once although both hives hold it, and the names from the two hives come back in
    // one sorted order.
    EXPECT_EQ(got, (std::vector<WString>{u"{0}", u"{1}", u"{2}"}));
    RegCloseKey(cr);
}

TEST_F(RegistryTest, RefusedMachineWritesLeaveUserHiveWorking) {
    // Set after SetUp cleared it, so the refusal applies to this test; TearDown clears it again.
    setenv("VESK_REGISTRY_MACHINE_READONLY", "1", 1);
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Brimmo", 0, nullptr, 0, KEY_WRITE,
                              nullptr, &k, nullptr),
              ERROR_ACCESS_DENIED);
    // The size 4 is one character and its terminator, two bytes each. The read that follows checks
    // that the refused value is not visible in this process either.
    EXPECT_EQ(SHSetValueW(HKEY_LOCAL_MACHINE, u"Software\\X", u"mid", REG_SZ, u"1", 4), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetSz(HKEY_LOCAL_MACHINE, u"Software\\X", u"mid"), u"<missing>");
    EXPECT_EQ(SHSetValueW(HKEY_CURRENT_USER, u"Software\\X", u"mid", REG_SZ, u"1", 4), ERROR_SUCCESS);
    EXPECT_EQ(GetSz(HKEY_CURRENT_USER, u"Software\\X", u"mid"), u"1");
}

TEST_F(RegistryTest, DamagedLinesAreSkippedAndTheOriginalKept) {
    ASSERT_EQ(SHSetValueW(HKEY_CURRENT_USER, u"Software\\Good", u"v", REG_SZ, u"ok", 6), ERROR_SUCCESS);
    std::string file = RegistryUserFolder() + "/user.reg";
    {
        // Appends behind what the registry wrote. The enclosing block closes the stream, so the
        // lines are in the file before the next read.
        std::ofstream f(file, std::ios::app);
        // The broken lines are followed by a well-formed key, Software\Also. Its value has type 1,
        // a string, and the bytes 6f 00 6b 00 00 00, which are "ok" and a terminator in
        // little-endian UTF-16, under the name w.
        f << "K \nV zz 00 bad\ngarbage line\nK Software%5C%ZZ\nV 4 0100 \nK Software%5CAlso\nV 1 "
             "6f006b000000 w\n";
    }
    EXPECT_EQ(GetSz(HKEY_CURRENT_USER, u"Software\\Good", u"v"), u"ok");
    EXPECT_EQ(GetSz(HKEY_CURRENT_USER, u"Software\\Also", u"w"), u"ok");
    // This write has to keep the good entry found behind the damaged lines and leave a copy of the
    // damaged file beside it.
    ASSERT_EQ(SHSetValueW(HKEY_CURRENT_USER, u"Software\\Good", u"v2", REG_SZ, u"2", 4), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(file + ".damaged"));
    EXPECT_EQ(GetSz(HKEY_CURRENT_USER, u"Software\\Also", u"w"), u"ok");
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kWriters = 2, kValues = 40;
    std::vector<pid_t> kids;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A failed gtest check in a forked child would not reach the parent's results, so the
            // child counts its failures and reports them through its exit status.
            int bad = 0;
            for (int i = 0; i < kValues; ++i) {
                std::u16string key = u"Software\\Shared\\W" + std::u16string(1, char16_t(u'0' + w));
                DWORD v = static_cast<DWORD>(w * 1000 + i);
                // Two letters make 40 distinct names: i = 27 gives 'A' + 1 and 'a' + 1, so "vBb".
                // They stay distinct when case is ignored.
                std::u16string name = u"v" + std::u16string(1, char16_t(u'A' + i % 26)) +
                                      std::u16string(1, char16_t(u'a' + i / 26));
                if (SHSetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), REG_DWORD, &v, 4)) ++bad;
                // Both also write one shared value over and over.
                if (SHSetValueW(HKEY_CURRENT_USER, u"Software\\Shared", u"last", REG_DWORD, &v, 4)) ++bad;
            }
            // _exit ends the child on the spot. Returning from the test instead would run TearDown
            // in the child and delete the folder the other processes are still using.
            _exit(bad ? 1 : 0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int w = 0; w < kWriters; ++w) {
        HKEY k = nullptr;
        std::u16string key = u"Software\\Shared\\W" + std::u16string(1, char16_t(u'0' + w));
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
        DWORD values = 0;
        // A writer that saved over the other's changes would leave fewer than 40 values under one
        // of the two keys.
        EXPECT_EQ(RegQueryInfoKeyW(k, nullptr, &values), ERROR_SUCCESS);
        EXPECT_EQ(values, static_cast<DWORD>(kValues));
        RegCloseKey(k);
    }
}

}  // namespace

namespace {

// The 32-bit view: class registrations and the machine's software keys are its own, the
// rest is shared; a handle keeps the view it was opened in.
TEST_F(RegistryTest, ThirtyTwoBitViewKeepsClassesAndMachineSoftwareApart) {
    struct Case {
        HKEY root;
        const char16_t* path;
        // True where the 32-bit view has its own copy of the path, false where both views reach
        // the same key.
        bool separate;
    } cases[] = {
        {HKEY_CLASSES_ROOT, u"CLSID\\{11111111-2222-3333-4444-555555555555}", true},
        {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vesk\\Overlay", true},
        {HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{1}", true},
        {HKEY_CURRENT_USER, u"Software\\Vesk\\Shared", false},
        {HKEY_CLASSES_ROOT, u"TypeLib\\{2}", false},
        {HKEY_LOCAL_MACHINE, u"SYSTEM\\Vesk", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(WideToUtf8(c.path)));
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(c.root, c.path, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr,
                                  &k, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(SetSz(k, nullptr, u"32"), ERROR_SUCCESS);
        RegCloseKey(k);
        // The process's own view is the 64-bit one.
        EXPECT_EQ(GetSz(c.root, c.path, nullptr), c.separate ? u"<missing>" : u"32");
        // This switch affects the whole process. The checks up to the switch back to 64 are
        // non-fatal, so a failure cannot leave the following cases in the 32-bit view.
        SetRegistryProcessBitness(32);
        EXPECT_EQ(GetSz(c.root, c.path, nullptr), u"32");
        HKEY k64 = nullptr;
        EXPECT_EQ(RegOpenKeyExW(c.root, c.path, 0, KEY_READ | KEY_WOW64_64KEY, &k64),
                  c.separate ? LONG(ERROR_FILE_NOT_FOUND) : LONG(ERROR_SUCCESS));
        if (k64) RegCloseKey(k64);
        SetRegistryProcessBitness(64);
    }
    // A sub-key below a 32-bit handle stays in that view.
    HKEY explorer = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &explorer),
              ERROR_SUCCESS);
    // Create passes no view flag, so only the parent handle can carry the 32-bit view down to this
    // key.
    HKEY below = Create(explorer, u"Vesk\\Below");
    RegCloseKey(below);
    RegCloseKey(explorer);
    // The key exists but has no default value, which GetSz also reports as "<missing>"; the open
    // that follows is what proves the key is there.
    EXPECT_EQ(GetSz(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Wow6432Node\\Vesk\\Below", nullptr), u"<missing>");
    HKEY wow = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Wow6432Node\\Vesk\\Below", 0, KEY_READ, &wow),
              ERROR_SUCCESS);
    if (wow) RegCloseKey(wow);
    // Deleting through the view removes the 32-bit key only.
    EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vesk\\Below", KEY_WOW64_32KEY, 0),
              ERROR_SUCCESS);
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Wow6432Node\\Vesk\\Below", 0, KEY_READ, &wow),
              ERROR_SUCCESS);
}

}  // namespace
