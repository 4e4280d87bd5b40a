// Compound-file reading: names without regard to case, the stream calls, sharing between
// processes, and damaged files that must fail cleanly.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Before GLib's headers, which define TRUE and FALSE as macros.
#include "platform/storage/storage.h"
#include "platform/text/text.h"
#include "tests/support/files.h"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

namespace fs = std::filesystem;

namespace {

// The result is a temporary that lives until the end of the full expression, so W(p).c_str() may
// be passed straight into a call but must not be stored.
WString W(const fs::path& p) {
    return Utf8ToWide(p.string());
}

// Releases a storage object at the end of a scope.
template <class T>
struct Ref {
    // The one reference this object owns, or null. Copying a Ref would copy the bare pointer
    // without AddRef, and both destructors would then release it, so Refs are passed by reference
    // or through p.
    T* p = nullptr;
    ~Ref() { reset(); }
    // Clearing p makes a second reset, or the destructor after a reset, do nothing.
    void reset() {
        if (p != nullptr) p->Release();
        p = nullptr;
    }
    // For the out parameters of the open calls. The old object is released while the arguments are
    // evaluated, before the call runs, so reusing a Ref for a second open first lets go of what it
    // held. It also leaves p null if the open fails without writing to it.
    T** out() {
        reset();
        return &p;
    }
    T* operator->() const { return p; }
};

constexpr DWORD kExclusive = STGM_READ | STGM_SHARE_EXCLUSIVE;

// Test content: a small stream in the root, a folder with a big stream (beyond the mini
// stream's 4096-byte limit) and a small one.
const std::string kTheme = "<theme><info name=\"t\"/></theme>";
const std::string kSmall = "<dialoglayout pos=\"0,0,300,200\"/>";
// 9000 bytes fill 18 sectors of 512 (17 full and 296 bytes) or 3 of 4096. The i * 7 part repeats
// every 256 bytes; the i / 251 part breaks that up, so sectors read in the wrong order show: byte
// 0 is 0, but byte 512 is (3584 + 2) & 0xFF = 2.
std::string BigData() {
    std::string s(9000, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

// A failed ASSERT returns from this helper alone and the caller carries on; the failure is still
// recorded against the test.
void WriteChild(GsfOutfile* dir, const char* name, const std::string& data) {
    GsfOutput* out = gsf_outfile_new_child(dir, name, FALSE);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(gsf_output_write(out, data.size(), reinterpret_cast<const guint8*>(data.data())));
    gsf_output_close(out);
    g_object_unref(out);
}

// Writes the test package with libgsf's writer; sectorSize 512 gives a version-3 file,
// 4096 a version-4 file.
void WritePackage(const fs::path& path, guint sectorSize) {
    gsf_init();
    GError* err = nullptr;
    GsfOutput* sink = gsf_output_stdio_new(path.c_str(), &err);
    ASSERT_NE(sink, nullptr);
    // 64 is the size of the small blocks, which hold streams below the 4096-byte limit.
    GsfOutfile* root = gsf_outfile_msole_new_full(sink, sectorSize, 64);
    ASSERT_NE(root, nullptr);
    WriteChild(root, "theme.xml", kTheme);
    GsfOutput* folder = gsf_outfile_new_child(root, "pop_wnd", TRUE);
    WriteChild(GSF_OUTFILE(folder), "skin_feedback.xml", kSmall);
    WriteChild(GSF_OUTFILE(folder), "big.png", BigData());
    WriteChild(GSF_OUTFILE(folder), "Äpfel_云盘.txt", "apples");
    // Each child is closed before its parent, and the root after all of them, because closing is
    // what completes an output.
    gsf_output_close(folder);
    g_object_unref(folder);
    gsf_output_close(GSF_OUTPUT(root));
    g_object_unref(root);
    g_object_unref(sink);
}

// Reads a whole stream the way the skin loader does: seek to the end for the size, back to
// the start, then one read.
HRESULT ReadStream(IStream* s, std::string& out) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    HRESULT hr = s->Seek(zero, STREAM_SEEK_END, &end);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = s->Seek(zero, STREAM_SEEK_SET, nullptr))) return hr;
    // The buffer takes the size the stream claims, which in a damaged package need not match the
    // data behind it.
    out.assign(end.QuadPart, '\0');
    ULONG got = 0;
    hr = s->Read(out.data(), end.QuadPart, &got);
    if (FAILED(hr)) return hr;
    // A short read shortens out, so it shows up as a mismatch with the expected content instead of
    // as trailing zeros.
    out.resize(got);
    return S_OK;
}

// Opens a backslash key below the root and reads it.
HRESULT ReadKey(IStorage* root, const std::u16string& key, std::string& out) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    // The loop runs one step past the last character so that the final part is stored too.
    // "pop_wnd\big.png" gives "pop_wnd" and "big.png"; a doubled backslash gives an empty part
    // between, and an empty key gives one empty part, so parts.back() below is valid for any key.
    for (size_t i = 0; i <= key.size(); ++i) {
        if (i == key.size() || key[i] == u'\\') {
            parts.push_back(key.substr(start, i - start));
            start = i + 1;
        }
    }
    // Sized up front so that no Ref is copied. It keeps every opened folder alive until the
    // return, since cur merely borrows the pointer; the slot for the last part, the stream, stays
    // empty.
    std::vector<Ref<IStorage>> chain(parts.size());
    IStorage* cur = root;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const HRESULT hr =
            cur->OpenStorage(parts[i].c_str(), nullptr, kExclusive, nullptr, 0, chain[i].out());
        if (FAILED(hr)) return hr;
        cur = chain[i].p;
    }
    Ref<IStream> s;
    const HRESULT hr = cur->OpenStream(parts.back().c_str(), nullptr, kExclusive, 0, s.out());
    if (FAILED(hr)) return hr;
    return ReadStream(s.p, out);
}

class StorageTest : public ::testing::Test {
protected:
    // The process id and the test name keep tests that run at the same time in different processes
    // out of each other's folder. A fatal failure in WritePackage keeps the test body from
    // running.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vesk_storage_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        pkg_ = dir_ / "skin_std.stg";
        WritePackage(pkg_, 512);
    }
    void TearDown() override {
        // The held path is set through a free function, not through the fixture, so it is cleared
        // here even when a test stopped early.
        StgSetHeldForTest(nullptr);
        std::error_code ec;
        // The overload with an error code does not throw on a failed removal, so clean-up cannot
        // hide the test's own result.
        fs::remove_all(dir_, ec);
    }
    // Whatever root held is released before the new open, even if that open then fails.
    HRESULT Open(const fs::path& p, Ref<IStorage>& root, DWORD mode = kExclusive) {
        return StgOpenStorage(W(p).c_str(), nullptr, mode, nullptr, 0, root.out());
    }
    fs::path dir_;
    fs::path pkg_;
};

TEST_F(StorageTest, KeysResolveWithoutRegardToCaseInBothVersions) {
    for (guint sector : {512u, 4096u}) {
        SCOPED_TRACE(sector);
        const fs::path p = dir_ / ("v" + std::to_string(sector) + ".stg");
        WritePackage(p, sector);
        const std::string bytes = ReadFileBytes(p);
        // Guards the index 0x1A below against a file that is too short.
        ASSERT_GE(bytes.size(), 0x20u);
        EXPECT_EQ(bytes[0x1A], sector == 512 ? 3 : 4);  // major version

        Ref<IStorage> root;
        ASSERT_EQ(Open(p, root), S_OK);
        std::string data;
        EXPECT_EQ(ReadKey(root.p, u"pop_wnd\\skin_feedback.xml", data), S_OK);
        EXPECT_EQ(data, kSmall);
        EXPECT_EQ(ReadKey(root.p, u"POP_WND\\Skin_FeedBack.XML", data), S_OK);
        EXPECT_EQ(data, kSmall);
        EXPECT_EQ(ReadKey(root.p, u"Pop_Wnd\\BIG.png", data), S_OK);
        EXPECT_EQ(data, BigData());
        EXPECT_EQ(ReadKey(root.p, u"THEME.xml", data), S_OK);
        EXPECT_EQ(data, kTheme);
        // Both directions are covered in one name: the stored "Ä" is asked for as "ä", and the
        // stored "pfel" as "PFEL".
        EXPECT_EQ(ReadKey(root.p, u"pop_wnd\\äPFEL_云盘.TXT", data), S_OK);  // beyond A-Z too
        EXPECT_EQ(data, "apples");
    }
}

TEST_F(StorageTest, StreamSeekReadAndStat) {
    Ref<IStorage> root, folder;
    ASSERT_EQ(Open(pkg_, root), S_OK);
    ASSERT_EQ(root->OpenStorage(u"Pop_Wnd", nullptr, kExclusive, nullptr, 0, folder.out()), S_OK);
    Ref<IStream> s;
    ASSERT_EQ(folder->OpenStream(u"BIG.PNG", nullptr, kExclusive, 0, s.out()), S_OK);

    STATSTG st{};
    ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(st.type, STGTY_STREAM);
    EXPECT_EQ(st.cbSize.QuadPart, 9000u);
    ASSERT_NE(st.pwcsName, nullptr);
    EXPECT_EQ(std::u16string(st.pwcsName), u"big.png");  // the stored spelling
    // With the default flag the caller owns the name and has to free it.
    CoTaskMemFree(st.pwcsName);
    // st still carries the pointer freed above, so the null check below also proves that Stat
    // overwrites the field when no name is wanted.
    ASSERT_EQ(folder->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.type, STGTY_STORAGE);
    EXPECT_EQ(st.pwcsName, nullptr);

    const std::string big = BigData();
    LARGE_INTEGER move{};
    ULARGE_INTEGER pos{};
    move.QuadPart = -10;
    ASSERT_EQ(s->Seek(move, STREAM_SEEK_END, &pos), S_OK);
    // 9000 - 10 = 8990, which leaves 10 bytes for the 32-byte read that follows.
    EXPECT_EQ(pos.QuadPart, 8990u);
    char buf[32];
    ULONG got = 0;
    ASSERT_EQ(s->Read(buf, sizeof(buf), &got), S_OK);
    EXPECT_EQ(got, 10u);  // short read at the end
    EXPECT_EQ(std::string(buf, got), big.substr(8990));
    ASSERT_EQ(s->Read(buf, sizeof(buf), &got), S_OK);
    EXPECT_EQ(got, 0u);  // at the end: nothing, and no error

    move.QuadPart = 100;
    ASSERT_EQ(s->Seek(move, STREAM_SEEK_SET, &pos), S_OK);
    move.QuadPart = 50;
    ASSERT_EQ(s->Seek(move, STREAM_SEEK_CUR, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 150u);
    ASSERT_EQ(s->Read(buf, 5, &got), S_OK);
    EXPECT_EQ(std::string(buf, got), big.substr(150, 5));
    move.QuadPart = -1000;
    // The read above left the position at 150 + 5 = 155, so moving back by 1000 would land before
    // the start.
    EXPECT_EQ(s->Seek(move, STREAM_SEEK_CUR, &pos), STG_E_INVALIDFUNCTION);
    // 7 is none of the three seek origins.
    EXPECT_EQ(s->Seek(move, 7, &pos), STG_E_INVALIDFUNCTION);
    // A stream outlives the storages it came from.
    folder.reset();
    root.reset();
    move.QuadPart = 0;
    ASSERT_EQ(s->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(s->Read(buf, 4, &got), S_OK);
    EXPECT_EQ(std::string(buf, got), big.substr(0, 4));
}

TEST_F(StorageTest, LookupsThatFail) {
    Ref<IStorage> root;
    ASSERT_EQ(Open(pkg_, root), S_OK);
    // One unit over the limit: a name may have 31 units, and the terminator makes it 32.
    const std::u16string longName(32, u'a');
    struct Row {
        const char* what;
        std::u16string key;
        HRESULT want;
    } rows[] = {
        {"missing stream", u"nothing.png", STG_E_FILENOTFOUND},
        {"missing folder", u"menu\\menu_set.png", STG_E_FILENOTFOUND},
        {"folder opened as a stream", u"pop_wnd", STG_E_FILENOTFOUND},
        {"stream opened as a folder", u"theme.xml\\x", STG_E_FILENOTFOUND},
        {"empty part (doubled backslash)", u"pop_wnd\\\\skin_feedback.xml", STG_E_INVALIDNAME},
        {"empty key", u"", STG_E_INVALIDNAME},
        {"name over 31 units", longName, STG_E_INVALIDNAME},
        {"prefix of a name", u"pop_wnd\\skin_feedback", STG_E_FILENOTFOUND},
    };
    // The error can come from any step of ReadKey: "theme.xml\x" already fails when "theme.xml" is
    // opened as a folder, so "x" is not looked up, while "pop_wnd" alone goes straight to
    // OpenStream.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string data;
        EXPECT_EQ(ReadKey(root.p, r.key, data), r.want);
    }
    Ref<IStream> s;
    // A stream has to be opened for reading and with exclusive sharing; this call lacks the
    // sharing flag, and the next one asks for write access.
    EXPECT_EQ(root->OpenStream(u"theme.xml", nullptr, STGM_READ, 0, s.out()), STG_E_INVALIDFLAG);
    EXPECT_EQ(root->OpenStream(u"theme.xml", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, s.out()),
              STG_E_INVALIDFLAG);
    EXPECT_EQ(root->OpenStream(nullptr, nullptr, kExclusive, 0, s.out()), STG_E_INVALIDPOINTER);
    EXPECT_EQ(s.p, nullptr);
}

TEST_F(StorageTest, OpeningFilesThatAreNotPackages) {
    WriteFileBytes(dir_ / "empty.stg", "");
    // 2048 bytes are more than a 512-byte header, so this file is turned down for its content and
    // not for its length.
    WriteFileBytes(dir_ / "text.stg", std::string(2048, 'x'));
    fs::create_directories(dir_ / "folder.stg");
    Ref<IStorage> root;
    EXPECT_EQ(Open(dir_ / "none.stg", root), STG_E_FILENOTFOUND);
    // A missing parent folder is told apart from a missing file in an existing folder.
    EXPECT_EQ(Open(dir_ / "no" / "none.stg", root), STG_E_PATHNOTFOUND);
    EXPECT_EQ(Open(dir_ / "empty.stg", root), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(Open(dir_ / "text.stg", root), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(Open(dir_ / "folder.stg", root), STG_E_ACCESSDENIED);
    EXPECT_EQ(Open(pkg_, root, STGM_READWRITE | STGM_SHARE_EXCLUSIVE), STG_E_INVALIDFLAG);
    EXPECT_EQ(root.p, nullptr);
}

// A package held exclusively cannot be opened again, in this process or another, until it
// is released; a copy of it opens (the skin loader's fallback).
TEST_F(StorageTest, HeldPackageGivesShareViolationAndTheCopyOpens) {
    {
        // The inner scope matters: all references to the package must be gone before it is opened
        // again below.
        Ref<IStorage> first, second;
        ASSERT_EQ(Open(pkg_, first), S_OK);
        EXPECT_EQ(Open(pkg_, second), STG_E_SHAREVIOLATION);
        EXPECT_EQ(Open(pkg_, second, STGM_READ | STGM_SHARE_DENY_WRITE), STG_E_SHAREVIOLATION);
        const fs::path copy = dir_ / "skin_stdEx.stg";
        fs::copy_file(pkg_, copy, fs::copy_options::overwrite_existing);
        ASSERT_EQ(Open(copy, second), S_OK);
        std::string data;
        EXPECT_EQ(ReadKey(second.p, u"pop_wnd\\skin_feedback.xml", data), S_OK);
        EXPECT_EQ(data, kSmall);
        // A stream keeps the package held after its storages are gone.
        Ref<IStream> s;
        ASSERT_EQ(first->OpenStream(u"theme.xml", nullptr, kExclusive, 0, s.out()), S_OK);
        first.reset();
        // Passing second releases the copy it held, so the stream s is the one thing still holding
        // the package, and the violation must come from it.
        EXPECT_EQ(Open(pkg_, second), STG_E_SHAREVIOLATION);
    }
    Ref<IStorage> again;
    EXPECT_EQ(Open(pkg_, again), S_OK);
    // The exclusive hold has to go first, or the shared opens below would be refused.
    again.reset();

    // Shared readers do not keep each other out.
    Ref<IStorage> a, b;
    EXPECT_EQ(Open(pkg_, a, STGM_READ | STGM_SHARE_DENY_WRITE), S_OK);
    EXPECT_EQ(Open(pkg_, b, STGM_READ | STGM_SHARE_DENY_NONE), S_OK);
    Ref<IStorage> c;
    // It also works the other way round: readers that are already there keep an exclusive open
    // out.
    EXPECT_EQ(Open(pkg_, c), STG_E_SHAREVIOLATION);
}

// The child opens the package and reports through ready, then waits on done while the parent tries
// its own opens. This order makes the test independent of timing.
TEST_F(StorageTest, HeldByAnotherProcess) {
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child uses no gtest macros and leaves through _exit, so it neither reports results nor
    // runs the fixture's clean-up. It does not call Release on held; the end of the process has to
    // free the package.
    if (child == 0) {
        IStorage* held = nullptr;
        const char ok =
            StgOpenStorage(W(pkg_).c_str(), nullptr, kExclusive, nullptr, 0, &held) == S_OK ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        char c;
        (void)!::read(done[0], &c, 1);  // hold until the parent has looked
        ::_exit(0);
    }
    char ok = 0;
    // Blocks until the child has tried its open; without this the parent could get to the package
    // first.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    Ref<IStorage> root;
    EXPECT_EQ(Open(pkg_, root), STG_E_SHAREVIOLATION);
    const fs::path copy = dir_ / "skin_stdEx.stg";
    fs::copy_file(pkg_, copy, fs::copy_options::overwrite_existing);
    EXPECT_EQ(Open(copy, root), S_OK);
    // The child inherited the write end of done as well, so closing the parent's end would not
    // wake it; the byte has to be written.
    ASSERT_EQ(::write(done[1], "x", 1), 1);
    int status = 0;
    // Waiting for the exit before the last open is needed because the hold ends with the process,
    // not with the byte.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Open(pkg_, root), S_OK);  // the child's exit released it
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST_F(StorageTest, TestSwitchHoldsOnePath) {
    // No one really has the package open here: the switch alone causes the violation, and the copy
    // under another path is not affected.
    StgSetHeldForTest(W(pkg_).c_str());
    Ref<IStorage> root;
    EXPECT_EQ(Open(pkg_, root), STG_E_SHAREVIOLATION);
    const fs::path copy = dir_ / "skin_stdEx.stg";
    fs::copy_file(pkg_, copy);
    EXPECT_EQ(Open(copy, root), S_OK);
    StgSetHeldForTest(u"");
    EXPECT_EQ(Open(pkg_, root), S_OK);
}

// A folder of many entries makes a deep directory (libgsf's writer chains the entries of a
// folder one after another); past what the reader can walk safely it is refused.
TEST_F(StorageTest, DirectoryDeeperThanTheReaderWalksIsRefused) {
    // Returns nothing, as ASSERT_NE requires inside a lambda.
    auto write = [&](const fs::path& p, int entries) {
        gsf_init();
        GError* err = nullptr;
        GsfOutput* sink = gsf_output_stdio_new(p.c_str(), &err);
        ASSERT_NE(sink, nullptr);
        GsfOutfile* root = gsf_outfile_msole_new(sink);
        GsfOutput* folder = gsf_outfile_new_child(root, "many", TRUE);
        for (int i = 0; i < entries; ++i)
            WriteChild(GSF_OUTFILE(folder), ("e" + std::to_string(i)).c_str(), "x");
        gsf_output_close(folder);
        g_object_unref(folder);
        gsf_output_close(GSF_OUTPUT(root));
        g_object_unref(root);
        g_object_unref(sink);
    };
    const fs::path wide = dir_ / "wide.stg", deep = dir_ / "deep.stg";
    write(wide, 1000);
    write(deep, 5000);
    Ref<IStorage> root;
    ASSERT_EQ(Open(wide, root), S_OK);
    std::string data;
    // The entry written last lies at the far end of the chain, so finding it shows that 1000
    // entries can be walked in full.
    EXPECT_EQ(ReadKey(root.p, u"MANY\\e999", data), S_OK);
    EXPECT_EQ(data, "x");
    // The refusal comes from the open itself, before any key is looked up.
    EXPECT_EQ(Open(deep, root), STG_E_DOCFILECORRUPT);
}

// ---- Damaged packages ----

// Just enough of the file format to damage a package on purpose.
struct Layout {
    std::string bytes;
    size_t sector = 512;
    std::vector<uint32_t> fat;
    std::vector<size_t> entries;  // offsets of the directory entries

    explicit Layout(std::string b) : bytes(std::move(b)) {
        // The header stores the size as a power of two: 9 gives 512 and 12 gives 4096.
        sector = size_t{1} << U16(0x1E);
        const uint32_t fatSectors = U32(0x2C);
        // The header has room for 109 table sector numbers, and reading stops there; the small
        // test package stays well within that.
        for (uint32_t i = 0; i < fatSectors && i < 109; ++i) {
            const size_t off = SectorOffset(U32(0x4C + 4 * i));
            for (size_t k = 0; k < sector / 4; ++k) fat.push_back(U32(off + 4 * k));
        }
        for (uint32_t s : Chain(U32(0x30))) {
            // Directory entries are 128 bytes long, so a 512-byte sector holds four.
            for (size_t k = 0; k < sector / 128; ++k) entries.push_back(SectorOffset(s) + 128 * k);
        }
    }
    // The header takes up the first sector-sized block, so sector 0 starts at 512 and sector 2 at
    // 1536 when sectors have 512 bytes.
    size_t SectorOffset(uint32_t s) const { return (static_cast<size_t>(s) + 1) * sector; }
    // End and free markers are larger than any index into fat and so end the walk. The limit on
    // out.size() ends it for a chain that loops.
    std::vector<uint32_t> Chain(uint32_t s) const {
        std::vector<uint32_t> out;
        while (s < fat.size() && out.size() < fat.size()) {
            out.push_back(s);
            s = fat[s];
        }
        return out;
    }
    // memcpy allows any alignment. It takes the file's little-endian bytes as they are, so the
    // host must be little-endian, and the offset is not checked.
    uint16_t U16(size_t off) const {
        uint16_t v;
        std::memcpy(&v, bytes.data() + off, 2);
        return v;
    }
    uint32_t U32(size_t off) const {
        uint32_t v;
        std::memcpy(&v, bytes.data() + off, 4);
        return v;
    }
    void Put32(size_t off, uint32_t v) { std::memcpy(bytes.data() + off, &v, 4); }
    void Put64(size_t off, uint64_t v) { std::memcpy(bytes.data() + off, &v, 8); }
    // The directory entry with this name.
    size_t Entry(const std::u16string& name) const {
        for (size_t e : entries) {
            // The stored length counts bytes with the terminator: "big.png" has 16, and 16 / 2 - 1
            // = 7 units. Entries with a length below 2 are skipped, and the comparison is exact in
            // case.
            const uint16_t len = U16(e + 0x40);
            if (len >= 2 && len <= 64 &&
                std::u16string(reinterpret_cast<const char16_t*>(bytes.data() + e), len / 2 - 1) == name) {
                return e;
            }
        }
        // A function that returns a value cannot use ASSERT, so the failure is recorded and the
        // first entry is returned to keep the caller's offset valid.
        ADD_FAILURE() << "no entry";
        return entries.front();
    }
    // Turns a byte offset from Entry into the entry number that the left, right and child links
    // use.
    size_t Index(size_t entry) const {
        return (std::find(entries.begin(), entries.end(), entry) - entries.begin());
    }
};

// Offsets inside a directory entry, to be added to what Entry returns. The size is written with
// Put64, the links and the start sector with Put32.
constexpr size_t kLeft = 0x44, kRight = 0x48, kChild = 0x4C, kStart = 0x74, kSize = 0x78;

// What a damaged package gives: the open fails; or it opens and reading "pop_wnd\big.png"
// fails; or the reader can tell the damage apart from the data and the read gives the
// whole, right stream or fails.
enum class Outcome { OpenFails, ReadFails, IntactOrFails };

TEST_F(StorageTest, DamagedPackagesFailCleanly) {
    const std::string good = ReadFileBytes(pkg_);
    struct Row {
        const char* what;
        std::function<void(Layout&)> damage;
        Outcome want;
    };
    const Row rows[] = {
        {"cut after the header", [](Layout& l) { l.bytes.resize(300); }, Outcome::OpenFails},
        {"cut in half", [](Layout& l) { l.bytes.resize(l.bytes.size() / 2); }, Outcome::OpenFails},
        {"cut by one sector", [](Layout& l) { l.bytes.resize(l.bytes.size() - l.sector); },
         Outcome::OpenFails},
        {"sector shift out of range", [](Layout& l) { l.bytes[0x1E] = 40; }, Outcome::OpenFails},
        {"directory starts beyond the end", [](Layout& l) { l.Put32(0x30, 0x00FFFFF0); }, Outcome::OpenFails},
        {"folder is its own child",
         [](Layout& l) {
             const size_t e = l.Entry(u"pop_wnd");
             l.Put32(e + kChild, l.Index(e));
         },
         Outcome::ReadFails},
        {"root is its own child", [](Layout& l) { l.Put32(l.entries[0] + kChild, 0); }, Outcome::ReadFails},
        {"siblings point at each other",
         [](Layout& l) {
             // Each of the two names the other on both sides, so a search that does not watch for
             // cycles would go round for good.
             const size_t a = l.Entry(u"big.png"), b = l.Entry(u"skin_feedback.xml");
             l.Put32(a + kLeft, l.Index(b));
             l.Put32(a + kRight, l.Index(b));
             l.Put32(b + kLeft, l.Index(a));
             l.Put32(b + kRight, l.Index(a));
         },
         Outcome::IntactOrFails},
        {"stream longer than the file", [](Layout& l) { l.Put64(l.Entry(u"big.png") + kSize, 0x7FFFF000); },
         Outcome::ReadFails},
        {"stream longer than its sector chain",
         [](Layout& l) { l.Put64(l.Entry(u"big.png") + kSize, l.bytes.size() - 2 * l.sector); },
         Outcome::ReadFails},
        {"stream starts beyond the end", [](Layout& l) { l.Put32(l.Entry(u"big.png") + kStart, 0x00FFFFF0); },
         Outcome::ReadFails},
        {"sector chain loops",
         [](Layout& l) {
             const auto chain = l.Chain(l.U32(l.Entry(u"big.png") + kStart));
             ASSERT_GE(chain.size(), 2u);
             // Points the table slot of the last sector back at the first. The slot is looked up
             // in the first table sector, which covers sectors 0 to 127 and is enough for this
             // package. The size stays 9000, so a reader that stops after 18 sectors still gets
             // the right data.
             l.Put32(l.SectorOffset(l.U32(0x4C)) + 4 * chain.back(), chain.front());
         },
         Outcome::IntactOrFails},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Every row starts from the intact bytes, so the damage does not add up.
        Layout l(good);
        r.damage(l);
        const fs::path p = dir_ / "bad.stg";
        WriteFileBytes(p, l.bytes);
        // Declared inside the loop, so the package is released before the next row writes the same
        // path again.
        Ref<IStorage> root;
        const HRESULT open = Open(p, root);
        if (r.want == Outcome::OpenFails) {
            EXPECT_TRUE(FAILED(open)) << std::hex << open;
            continue;
        }
        ASSERT_EQ(open, S_OK);
        std::string data;
        const HRESULT hr = ReadKey(root.p, u"pop_wnd\\big.png", data);
        if (r.want == Outcome::ReadFails) {
            EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        } else {
            EXPECT_TRUE(FAILED(hr) || data == BigData()) << std::hex << hr << " " << data.size();
        }
        // The rest of the package can still be asked for.
        ReadKey(root.p, u"theme.xml", data);
    }
}

}  // namespace
