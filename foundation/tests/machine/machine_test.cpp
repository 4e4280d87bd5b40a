/*
 * Tests how a machine identifier is built from CPU, disk and network address text, digested, and
 * cached in a registry value together with a check digest. The fixture points the machine hive at
 * a scratch folder, tests inject hardware through SetMidSources, and the expected digests come
 * from a separate computation on OpenSSL. Cached values are read and planted directly through
 * registry calls, so the cache is tested from outside MidCompute. The last test also runs this
 * program again as a child process, which gets its hive folder through the environment and hands
 * its result back in a file.
 */
#include "foundation/machine/machine_id.h"

#include <gtest/gtest.h>
#include <openssl/md5.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/scratch.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// The doubled finish computed on OpenSSL's MD5: the ordinary digest gives the state after
// the first finish; the second finish then processes two more blocks: the 56 bytes left
// buffered from the first padding followed by 0x80 and seven zeros, and a block of 56
// zeros ending in the bit length counted so far (text and first padding, not the length
// field).
std::string ReferenceMidDigest(std::string text) {
    if (text.size() > 259) text.resize(259);
    unsigned char digest[16];
    MD5(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // Finds where the MD5 padding ends: one byte for 0x80, then zeros until 56 bytes of the last
    // block are filled. Three bytes of text are padded to 56, while 56 bytes already need a second
    // block and are padded to 120.
    size_t padded = text.size() + 1;
    while (padded % 64 != 56) ++padded;
    std::string message = text;
    message.push_back('\x80');
    message.resize(padded, '\0');

    unsigned char blockA[64] = {0}, blockB[64] = {0};
    // The padded length is at least 56, so the copy cannot start before the message. For 120 it
    // starts at offset 64.
    memcpy(blockA, message.data() + padded - 56, 56);
    blockA[56] = 0x80;
    // For 3 bytes of text this is 56 * 8 = 448 bits, stored low byte first as c0 01 and six zeros.
    uint64_t bits = static_cast<uint64_t>(padded) * 8;
    for (int i = 0; i < 8; ++i) blockB[56 + i] = static_cast<unsigned char>(bits >> (8 * i));

    MD5_CTX ctx;
    MD5_Init(&ctx);
    // MD5 writes its four state words low byte first, so the finished digest can be turned back
    // into the state it came from.
    auto word = [&](int i) {
        return static_cast<MD5_LONG>(digest[4 * i]) | static_cast<MD5_LONG>(digest[4 * i + 1]) << 8 |
               static_cast<MD5_LONG>(digest[4 * i + 2]) << 16 |
               static_cast<MD5_LONG>(digest[4 * i + 3]) << 24;
    };
    // Replaces the state set by MD5_Init. MD5_Transform works on these four words alone, so the
    // context's length counters need no matching update.
    ctx.A = word(0);
    ctx.B = word(1);
    ctx.C = word(2);
    ctx.D = word(3);
    MD5_Transform(&ctx, blockA);
    MD5_Transform(&ctx, blockB);
    MD5_LONG words[4] = {ctx.A, ctx.B, ctx.C, ctx.D};
    char hex[33];
    // Each snprintf ends with a terminator that the next pair of digits overwrites; the last one
    // lands in hex[32], hence the 33 bytes.
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", (words[i / 4] >> (8 * (i % 4))) & 0xFF);
    return hex;
}

bool IsLowerHex(const std::string& s, size_t n) {
    if (s.size() != n) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A hardware description that a test edits field by field before Make turns it into callbacks.
// Clearing haveCpu makes the CPU read fail, while an empty disk or mac reads as empty text.
struct FixedSources {
    bool haveCpu = true;
    std::string vendor = "GenuineIotel";
    // The leading zero digit matters: the expected texts hold 0fabcdef, so the features must be
    // printed with eight digits.
    uint32_t features = 0x0fabcdefu;
    // The two trailing blanks do not appear in the expected texts, so the serial has to be
    // trimmed.
    std::string disk = "WD-WX41A  ";
    std::string mac = "0011AABBCCDD";
    // Optional counter owned by the test. The callbacks keep this pointer, so the integer must
    // outlive the sources made from it.
    int* diskCalls = nullptr;

    MidSources Make() const {
        // The callbacks hold a copy, so a temporary such as FixedSources{} may be gone when they
        // run, and later edits do not reach sources already made. Copies still share the counter
        // behind diskCalls.
        FixedSources self = *this;
        MidSources s;
        s.cpu = [self](std::string& v, uint32_t& f) {
            if (!self.haveCpu) return false;
            v = self.vendor;
            f = self.features;
            return true;
        };
        s.diskSerial = [self] {
            if (self.diskCalls) ++*self.diskCalls;
            return self.disk;
        };
        s.mac = [self] { return self.mac; };
        return s;
    }
};

// Redirects the machine hive for the length of a test. The environment and the injected sources
// belong to the whole process, so TearDown has to undo them or they would carry over into the next
// test.
class MachineIdTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VESK_REGISTRY_MACHINE_DIR", scratch_.Native("machine-registry").c_str(), 1);
        unsetenv("VESK_REGISTRY_MACHINE_READONLY");
    }
    void TearDown() override {
        ResetMidSources();
        unsetenv("VESK_REGISTRY_MACHINE_DIR");
        unsetenv("VESK_REGISTRY_MACHINE_READONLY");
    }

    // Returns false for a missing value as well as for other registry errors, and then leaves out
    // unchanged.
    static bool ReadValue(const char16_t* name, std::string& out) {
        char16_t buf[512] = {0};
        // Two bytes, one UTF-16 unit, are held back so that the zeroed buffer still ends in a
        // terminator when the stored text fills the rest.
        DWORD type = 0, bytes = sizeof buf - 2;
        if (SHGetValueW(HKEY_LOCAL_MACHINE, kMidRegistryKey, name, &type, buf, &bytes) != ERROR_SUCCESS)
            return false;
        out = WideToUtf8(buf);
        return true;
    }
    // Plants a cache value that MidCompute did not write. A failed ASSERT_EQ leaves just this
    // helper; the calling test goes on.
    static void WriteMid(const std::string& value) {
        WString w = Utf8ToWide(value);
        // The size is in bytes and counts the terminator: 64 characters give 130.
        ASSERT_EQ(SHSetValueW(HKEY_LOCAL_MACHINE, kMidRegistryKey, kMidValue, REG_SZ, w.c_str(),
                              static_cast<DWORD>((w.size() + 1) * 2)),
                  static_cast<DWORD>(ERROR_SUCCESS));
    }
    void ResetRegistry() { std::filesystem::remove_all(scratch_.Native("machine-registry")); }

    ScratchFolder scratch_;
};

TEST_F(MachineIdTest, DigestIsMd5FinishedTwice) {
    // The lengths lie around the block edges: 55 bytes is the longest text whose padding fits the
    // first block, 56 needs a second, and 119 and 120 repeat this one block later.
    const size_t lengths[] = {0, 1, 3, 55, 56, 57, 63, 64, 119, 120, 200, 259};
    for (size_t n : lengths) {
        SCOPED_TRACE(n);
        std::string text;
        for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + i % 26));
        std::string got = MidDigestHex(text);
        EXPECT_EQ(got, ReferenceMidDigest(text));
        EXPECT_TRUE(IsLowerHex(got, 32)) << got;
    }
    // Only the first 259 bytes count.
    std::string longText(300, 'x'), cut(259, 'x');
    longText[280] = 'y';
    EXPECT_EQ(MidDigestHex(longText), MidDigestHex(cut));
    EXPECT_EQ(MidDigestHex(longText), ReferenceMidDigest(cut));
    // The buffer form needs room for 32 digits and the terminator.
    char small[32];
    EXPECT_FALSE(MidDigestHex("abc", small, sizeof small));
    char ok[33];
    EXPECT_TRUE(MidDigestHex("abc", ok, sizeof ok));
    EXPECT_EQ(std::string(ok), ReferenceMidDigest("abc"));
}

TEST_F(MachineIdTest, IdentifierOfInjectedSourcesIsCachedWithItsCheck) {
    SetMidSources(FixedSources{}.Make());
    const std::string text = "GenuineIntel:0fabcdefWD-WX41A0011AABBCCDD";
    EXPECT_EQ(MidSourceText(), text);
    const std::string expected = ReferenceMidDigest(text);

    std::string id = MidCompute();
    EXPECT_EQ(id, expected);
    EXPECT_TRUE(IsLowerHex(id, 32));

    std::string mid;
    ASSERT_TRUE(ReadValue(kMidValue, mid));
    // The check half is the digest of the identifier's 32 characters, so the stored value can be
    // verified without reading the hardware.
    EXPECT_EQ(mid, expected + ReferenceMidDigest(expected));
    EXPECT_TRUE(IsLowerHex(mid, 64)) << mid;
    std::string old;
    EXPECT_FALSE(ReadValue(kMidOldValue, old));  // nothing was there before

    WCHAR wide[64];
    ASSERT_EQ(GetMachineIdText(wide, 64), 1);
    EXPECT_EQ(WideToUtf8(wide), expected);
}

TEST_F(MachineIdTest, SourceTextPieces) {
    struct Case {
        const char* name;
        FixedSources sources;
        std::string text;
    };
    FixedSources noCpu, onlyCpu, onlyDisk, none, intel, longSerial;
    noCpu.haveCpu = false;
    onlyCpu.disk = onlyCpu.mac = "";
    onlyDisk.haveCpu = false;
    onlyDisk.mac = "";
    // With no piece readable the source text is a fixed failure text, not an empty string.
    none.haveCpu = false;
    none.disk = none.mac = "";
    intel.vendor = "AuthenticAMD";
    intel.features = 0x178bfbff;
    // The limit applies to the serial, not to the joined text: 99 of the 120 characters remain and
    // the mac still follows in full.
    longSerial.disk = std::string(120, 'S');
    const Case cases[] = {
        {"all", FixedSources{}, "GenuineIntel:0fabcdefWD-WX41A0011AABBCCDD"},
        {"no cpu", noCpu, "WD-WX41A0011AABBCCDD"},
        {"only cpu", onlyCpu, "GenuineIntel:0fabcdef"},
        {"only disk", onlyDisk, "WD-WX41A"},
        {"nothing", none, "Mid2Failed"},
        {"other vendor", intel, "AuthenticAMD:178bfbffWD-WX41A0011AABBCCDD"},
        {"serial cut to 99", longSerial, "GenuineIntel:0fabcdef" + std::string(99, 'S') + "0011AABBCCDD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case without a CPU comes right after one with it, so CPU text kept from the earlier
        // sources would show up here.
        SetMidSources(c.sources.Make());
        EXPECT_EQ(MidSourceText(), c.text);
    }
}

TEST_F(MachineIdTest, NothingReadableGivesTheFailureDigestAndStoresNothing) {
    FixedSources none;
    none.haveCpu = false;
    none.disk = none.mac = "";
    int diskCalls = 0;
    none.diskCalls = &diskCalls;
    SetMidSources(none.Make());
    EXPECT_EQ(MidCompute(), ReferenceMidDigest("Mid2Failed"));
    std::string mid;
    EXPECT_FALSE(ReadValue(kMidValue, mid));
    // Not cached: the next call asks the hardware again.
    EXPECT_EQ(MidCompute(), ReferenceMidDigest("Mid2Failed"));
    // One disk read for each of the two computations.
    EXPECT_EQ(diskCalls, 2);
}

TEST_F(MachineIdTest, CacheWinsOverChangedHardwareAndAResetRecomputes) {
    int diskCalls = 0;
    FixedSources a;
    a.diskCalls = &diskCalls;
    SetMidSources(a.Make());
    const std::string first = MidCompute();
    EXPECT_EQ(diskCalls, 1);

    // These sources have no counter, so diskCalls still stands at 1 after they are used.
    FixedSources b;
    b.disk = "OTHERDISK";
    SetMidSources(b.Make());
    EXPECT_EQ(MidCompute(), first);  // the cache holds

    // After the registry is wiped the identifier is computed again from the hardware.
    ResetRegistry();
    // Back to the first hardware, so the same identifier is due; the count going from 1 to 2 shows
    // that it was read again and not remembered.
    SetMidSources(a.Make());
    EXPECT_EQ(MidCompute(), first);
    EXPECT_EQ(diskCalls, 2);
    std::string mid;
    ASSERT_TRUE(ReadValue(kMidValue, mid));
    EXPECT_EQ(mid.substr(0, 32), first);
}

TEST_F(MachineIdTest, CachedValueIsCheckedBeforeUse) {
    SetMidSources(FixedSources{}.Make());
    const std::string fresh = ReferenceMidDigest("GenuineIntel:0fabcdefWD-WX41A0011AABBCCDD");
    // This digest belongs to none of the injected hardware, so getting it back can come just from
    // the cache.
    const std::string other = ReferenceMidDigest("some other machine");
    std::string upperCheck = ReferenceMidDigest(other);
    for (char& c : upperCheck) c = static_cast<char>(toupper(c));
    struct Case {
        const char* name;
        std::string stored;
        bool accepted;
    };
    // The wrong check has the right length and valid digits, but its second half was made from a
    // different identifier. The 63 and 65 character texts miss the exact length by one.
    const Case cases[] = {
        {"valid", other + ReferenceMidDigest(other), true},
        {"upper-case check", other + upperCheck, true},
        {"63 characters", (other + ReferenceMidDigest(other)).substr(0, 63), false},
        {"65 characters", other + ReferenceMidDigest(other) + "0", false},
        {"wrong check", other + ReferenceMidDigest(fresh), false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetRegistry();
        WriteMid(c.stored);
        std::string id;
        // MidReadCached has to be asked first, because MidCompute replaces a value that was
        // rejected.
        EXPECT_EQ(MidReadCached(id), c.accepted);
        EXPECT_EQ(MidCompute(), c.accepted ? other : fresh);
        std::string mid, old;
        ASSERT_TRUE(ReadValue(kMidValue, mid));
        // An accepted value stays exactly as stored, even with an upper-case check. A rejected one
        // is replaced and moved to kMidOldValue, unless it was empty.
        if (c.accepted) {
            EXPECT_EQ(mid, c.stored);
            EXPECT_FALSE(ReadValue(kMidOldValue, old));
        } else {
            EXPECT_EQ(mid, fresh + ReferenceMidDigest(fresh));
            if (c.stored.empty()) {
                EXPECT_FALSE(ReadValue(kMidOldValue, old));
            } else {
                ASSERT_TRUE(ReadValue(kMidOldValue, old));
                EXPECT_EQ(old, c.stored);
            }
        }
    }
}

TEST_F(MachineIdTest, ReadOnlyMachineHiveStillGivesTheSameIdentifier) {
    SetMidSources(FixedSources{}.Make());
    setenv("VESK_REGISTRY_MACHINE_READONLY", "1", 1);
    const std::string a = MidCompute();
    EXPECT_EQ(a, MidCompute());
    std::string mid;
    EXPECT_FALSE(ReadValue(kMidValue, mid));
    unsetenv("VESK_REGISTRY_MACHINE_READONLY");
    EXPECT_EQ(MidCompute(), a);
}

TEST_F(MachineIdTest, TextBufferRules) {
    SetMidSources(FixedSources{}.Make());
    const std::string id = MidCompute();
    WCHAR buf[10];
    // Fills the buffer with a visible character, so the terminator found in its last unit must
    // have been written by the call.
    for (WCHAR& c : buf) c = u'#';
    ASSERT_EQ(GetMachineIdText(buf, 10), 1);
    // Ten units hold nine digits and the terminator: this form shortens the identifier, while
    // MidCompute below refuses a buffer of 32 bytes.
    EXPECT_EQ(WideToUtf8(WString(buf)), id.substr(0, 9));
    EXPECT_EQ(buf[9], 0);
    EXPECT_EQ(GetMachineIdText(nullptr, 10), 0);
    EXPECT_EQ(GetMachineIdText(buf, 0), 0);
    char out[40];
    EXPECT_FALSE(MidCompute(out, 32));
    ASSERT_TRUE(MidCompute(out, sizeof out));
    EXPECT_EQ(std::string(out), id);
}

// Computes the identifier in a new process of this test program (sharing the machine hive
// folder given) and returns what it wrote.
std::string IdentifierFromAnotherRun(const std::string& registryDir, const std::string& out) {
    setenv("VESK_TEST_MID_OUT", out.c_str(), 1);
    setenv("VESK_TEST_MID_REGISTRY", registryDir.c_str(), 1);
    // The child is this same program, limited by the filter to the one test that writes the file.
    // Without the filter it would also run the test that starts children.
    HANDLE h = StartProcess(Utf8ToWide(std::filesystem::read_symlink("/proc/self/exe").string()),
                            {u"--gtest_filter=MachineIdTest.WritesIdentifierWhenAsked"});
    // Left set, these variables would make WritesIdentifierWhenAsked act in this process too.
    unsetenv("VESK_TEST_MID_OUT");
    unsetenv("VESK_TEST_MID_REGISTRY");
    // A failed start gives an empty string, as does a missing output file, and neither equals the
    // identifier a caller expects.
    if (!h) return {};
    WaitForProcess(h, 60000);
    CloseHandle(h);
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(MachineIdTest, WritesIdentifierWhenAsked) {
    const char* out = getenv("VESK_TEST_MID_OUT");
    const char* registry = getenv("VESK_TEST_MID_REGISTRY");
    if (!out || !registry) return;  // only as the child of the test below
    // SetUp has already pointed the hive at the child's own scratch folder, so the parent's choice
    // must be put in place before MidCompute runs.
    setenv("VESK_REGISTRY_MACHINE_DIR", registry, 1);
    std::ofstream(out) << MidCompute();
}

TEST_F(MachineIdTest, RealHardwareIdentifierIsStable) {
    // Whatever this machine offers, the identifier is well formed and the same after the
    // cache and the kept CPU part are both gone.
    const std::string first = MidCompute();
    EXPECT_TRUE(IsLowerHex(first, 32)) << first;
    ResetRegistry();
    ResetMidSources();
    EXPECT_EQ(MidCompute(), first);
    // Another run computes the same on a wiped registry, and takes a valid cached value.
    const std::string dir = scratch_.Native("machine-registry");
    EXPECT_EQ(IdentifierFromAnotherRun(scratch_.Native("fresh-registry"), scratch_.Native("run1.txt")),
              first);
    const std::string cached = ReferenceMidDigest("cached elsewhere");
    // WriteMid writes to the hive this process is set to, so the setting moves to the folder that
    // the child will read.
    setenv("VESK_REGISTRY_MACHINE_DIR", scratch_.Native("cached-registry").c_str(), 1);
    WriteMid(cached + ReferenceMidDigest(cached));
    EXPECT_EQ(IdentifierFromAnotherRun(scratch_.Native("cached-registry"), scratch_.Native("run2.txt")),
              cached);
    setenv("VESK_REGISTRY_MACHINE_DIR", dir.c_str(), 1);
    // The failure digest is not stored, so on a machine with nothing readable there is no value to
    // check.
    if (MidSourceText() != kMidFailedText) {
        std::string mid;
        ASSERT_TRUE(ReadValue(kMidValue, mid));
        EXPECT_TRUE(IsLowerHex(mid, 64)) << mid;
        EXPECT_EQ(mid.substr(0, 32), first);
    }
}

}  // namespace
