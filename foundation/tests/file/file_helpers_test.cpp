// File and path helpers: the long-path rule, LocalFileInfo, folder trees, deletes, moves
// and copies on long paths, attribute masking, PathUtil texts, and the tokenizer.
#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "tests/support/scratch.h"
#include "platform/base/error.h"

namespace fs = std::filesystem;

namespace {

// Length alone decides: 247 characters stay as they are and 248 get the prefix. A path of 300 that
// already has the prefix isn't given a second one, and an empty path stays empty.
TEST(LongPath, PrefixRule) {
    const struct {
        size_t length;
        bool prefixed;  // already starts with the prefix
        bool adds;
    } cases[] = {{247, false, false}, {248, false, true}, {300, true, false}, {0, false, false}};
    for (const auto& c : cases) {
        WString p = c.prefixed ? WString(kLongPathPrefix) : WString();
        // Pads up to the length in the table, counting the prefix if there is one, so the 300 case
        // is 300 characters in total.
        p += WString(c.length - p.size(), u'a');
        // EnsureLongPathPrefix edits its argument in place, so the original is kept to build the
        // expected text and to feed the two variants that return a new one.
        const WString before = p;
        EXPECT_EQ(c.adds, EnsureLongPathPrefix(p)) << c.length;
        EXPECT_EQ(c.adds ? WString(kLongPathPrefix) + before : before, p);
        EXPECT_EQ(p, AddLongPathPrefix(before));
        EXPECT_EQ(p, PathUtil::AddLongPathPrefix(before));
    }
    // No 8.3 names here: a long path keeps its form, a short one is refused.
    WString longPath = u"/" + WString(260, u'x'), shortPath = u"/x~1";
    EXPECT_TRUE(PathUtil::ToShortPath(longPath));
    EXPECT_EQ(u"/" + WString(260, u'x'), longPath);
    EXPECT_FALSE(PathUtil::ToShortPath(shortPath));
    EXPECT_FALSE(HasLongPathAlias(u"/x~1"));
}

TEST(LongPath, TheFamilyWorksOnPathsPastThePrefixLength) {
    ScratchFolder dir;
    // Grows in steps of 27 characters until it has at least 300, well past the 248 at which the
    // prefix is added. It uses many short names because file systems limit the length of a single
    // name.
    WString deep = dir.Wide();
    while (deep.size() < 300) deep += u"/folder-with-a-longish-name";
    const WString file = deep + u"/file.txt";
    // With false the last part is taken as a file name and only the folders above it are made.
    // CREATE_NEW below depends on this, as it fails if the name already exists.
    ASSERT_TRUE(CreateDirectoryTreeLongPath(file, false));
    HANDLE h = CreateFileLong(file, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD written = 0;
    WriteFile(h, "12345", 5, &written, nullptr);
    // The handle was opened with share mode 0, so it is closed before the helpers below open, copy
    // and replace the same file.
    CloseHandle(h);
    LocalFileInfo info;
    ASSERT_TRUE(GetLocalFileInfo(file, info));
    EXPECT_EQ(0, info.isDirectory);
    EXPECT_EQ(5u, info.size);
    // lastWriteTime is in Unix seconds. The two minutes of slack allow for a slow machine and for
    // clocks that differ slightly.
    EXPECT_NEAR(static_cast<double>(time(nullptr)), info.lastWriteTime, 120);
    EXPECT_TRUE(LongPathExists(file));
    EXPECT_TRUE(PathExistsLong(file));
    EXPECT_TRUE(PathUtil::FileExists(file));
    EXPECT_TRUE(PathUtil::Exists(file));
    EXPECT_TRUE(CopyFileLong(file, file + u".copy", TRUE));
    // TRUE means fail if the target exists, so the same copy succeeds once and is then refused.
    EXPECT_FALSE(CopyFileLong(file, file + u".copy", TRUE));
    EXPECT_TRUE(MoveFileLong(file + u".copy", file));  // replaces
    // Starts with one byte in the vector to show that ReadFileAppend adds to the contents and
    // doesn't replace them.
    std::vector<uint8_t> bytes = {'>'};
    EXPECT_TRUE(ReadFileAppend(file, bytes));
    EXPECT_EQ((std::vector<uint8_t>{'>', '1', '2', '3', '4', '5'}), bytes);
    EXPECT_TRUE(DeleteFileLong(file));
    EXPECT_FALSE(LongPathExists(file));
    EXPECT_TRUE(IsDirectoryLong(deep));
    // Names only the topmost of the nested folders; the whole chain below it has to go with it.
    EXPECT_TRUE(DeleteDirectoryTree(dir.Wide("folder-with-a-longish-name")));
    EXPECT_FALSE(dir.Exists("folder-with-a-longish-name"));
}

TEST(LocalFileInfoTest, FoldersMissingPathsAndMaskedAttributes) {
    ScratchFolder dir;
    dir.WriteFile("f.txt", "abc");
    LocalFileInfo info;
    ASSERT_TRUE(GetLocalFileInfo(dir.Wide(), info));
    EXPECT_EQ(1, info.isDirectory);
    EXPECT_EQ(0u, info.size);
    EXPECT_TRUE(info.attributes & FILE_ATTRIBUTE_DIRECTORY);
    LocalFileInfo untouched;
    // A marker value: a failed lookup must leave the caller's structure as it was.
    untouched.size = 77;
    EXPECT_FALSE(GetLocalFileInfo(dir.Wide("missing"), untouched));
    EXPECT_EQ(77u, untouched.size);

    // 0x23 loses the archive bit 0x20 and keeps read-only and hidden, giving 0x3. 0x17 passes
    // whole, and 0x80, which is NORMAL, becomes 0. 0x7F and 0x7FFF are dropped entirely, not
    // filtered down to 0x17.
    const struct {
        DWORD in, masked;
    } masks[] = {{INVALID_FILE_ATTRIBUTES, 0}, {0x7F, 0}, {0x7FFF, 0}, {0x23, 0x3}, {0x17, 0x17}, {0x80, 0}};
    for (const auto& m : masks) EXPECT_EQ(m.masked, MaskFileAttributes(m.in)) << m.in;
    const WString f = dir.Wide("f.txt");
    ASSERT_TRUE(SetFileAttributesLongPath(f, 0x23));
    // Looks only at read-only, hidden, system and archive, so other bits the platform may report
    // don't matter. 0x3 shows that the archive bit was not set.
    EXPECT_EQ(DWORD{0x3}, GetFileAttributesW(f.c_str()) & 0x27);
    ASSERT_TRUE(SetFileAttributesLong(f, 0x7F));
    // 0x7F is masked to 0, which clears the hidden and read-only bits set just before. A file
    // without attributes is reported as NORMAL, not as 0.
    EXPECT_EQ(DWORD{FILE_ATTRIBUTE_NORMAL}, GetFileAttributesW(f.c_str()));
}

TEST(FolderTree, CreatesEveryMissingFolder) {
    ScratchFolder dir;
    const WString root = dir.Wide();
    EXPECT_TRUE(CreateDirectoryTreeLongPath(root + u"/a/b/c.txt", false));
    EXPECT_TRUE(dir.Exists("a/b"));
    EXPECT_FALSE(dir.Exists("a/b/c.txt"));
    EXPECT_TRUE(CreateDirectoryTreeLongPath(root + u"/a/b/c.txt", false));  // again
    EXPECT_TRUE(CreateDirectoryTreeLongPath(root + u"\\x\\y\\", true));     // '\' and a trailing one
    EXPECT_TRUE(dir.Exists("x/y"));
    EXPECT_TRUE(CreateDirectoryTree(root + u"/p/q", true));
    EXPECT_TRUE(dir.Exists("p/q"));
    EXPECT_TRUE(CreateDirectoryTreeLongPath(u"/a", false));  // under four characters: done
    // A name without any separator is refused; the test expects no folder to be made in the
    // working directory.
    EXPECT_FALSE(CreateDirectoryTreeLongPath(u"nofolder", false));
    dir.WriteFile("file", "f");
    EXPECT_FALSE(CreateDirectoryTreeLongPath(root + u"/file/sub", true));  // a file in the way
}

TEST(Deletes, ReadOnlyMissingAndRefused) {
    ScratchFolder dir;
    const WString logPath = dir.Wide("sync.log");
    LogFileOptions o;
    o.path = logPath.c_str();
    // Without time stamps the logged line is the same on each run and can be searched for as fixed
    // text.
    o.timeStamp = false;
    ASSERT_TRUE(EngineLog().Open(o));
    dir.WriteFile("ro.txt", "r");
    const WString ro = dir.Wide("ro.txt");
    ASSERT_TRUE(SetFileAttributesW(ro.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(DeleteFileLong(ro));
    EXPECT_FALSE(dir.Exists("ro.txt"));
    EXPECT_TRUE(DeleteFileLong(ro));  // already gone
    fs::create_directories(dir.Native("folder"));
    EXPECT_FALSE(DeleteFileLong(dir.Wide("folder")));
    // ERROR_ACCESS_DENIED is 5, the same code that the expected log line below carries. It is read
    // before any other call can change it.
    EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, GetLastError());
    const std::string log = dir.ReadFile("sync.log");
    const std::u16string line = u"delete error. error code= 5, line code 300\r\n";
    std::string expect;
    // The log holds two bytes per character, low byte first. The expected line is plain ASCII, so
    // each character becomes its own byte followed by a zero byte.
    for (char16_t c : line) expect += std::string{static_cast<char>(c), 0};
    EXPECT_NE(std::string::npos, log.find(expect));
    EXPECT_FALSE(ForceDeleteFile(dir.Wide("folder")));
    // Reopens the engine log with default options so that it no longer points at this test's
    // scratch file.
    LogFileOptions none;
    EngineLog().Open(none);

    // Trees: links inside are removed themselves, never followed.
    dir.WriteFile("tree/sub/ro.txt", "x");
    dir.WriteFile("outside/keep.txt", "keep");
    fs::create_directory_symlink(dir.Native("outside"), dir.Native("tree/sub/link"));
    SetFileAttributesW(dir.Wide("tree/sub/ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(DeleteDirectoryTree(dir.Wide("tree")));
    EXPECT_FALSE(dir.Exists("tree"));
    EXPECT_EQ("keep", dir.ReadFile("outside/keep.txt"));
    // A missing tree is a failure here, whereas DeleteFileLong above reports success for a file
    // that is already gone.
    EXPECT_FALSE(DeleteDirectoryTree(dir.Wide("tree")));

    dir.WriteFile("bin/a.txt", "a");
    // With true the folder goes to the trash below the scratch home and keeps its contents; with
    // false, further down, it is deleted for good.
    EXPECT_TRUE(PathUtil::ShellDelete(dir.Wide("bin"), true));
    EXPECT_TRUE(dir.Exists("home/.local/share/Trash/files/bin/a.txt"));
    dir.WriteFile("gone/a.txt", "a");
    fs::create_directory_symlink(dir.Native("outside"), dir.Native("gone/link"));
    EXPECT_TRUE(PathUtil::ShellDelete(dir.Wide("gone"), false));
    EXPECT_FALSE(dir.Exists("gone"));
    EXPECT_EQ("keep", dir.ReadFile("outside/keep.txt"));
    EXPECT_FALSE(PathUtil::ShellDelete(dir.Wide("gone"), false));
    EXPECT_FALSE(PathUtil::ShellDelete(u"", false));

    dir.WriteFile("src/x/y.txt", "y");
    // dst doesn't exist yet, so it becomes the copy of src itself: the file ends up at dst/x/y.txt
    // and not at dst/src/x/y.txt.
    EXPECT_TRUE(PathUtil::ShellCopy(dir.Wide("src"), dir.Wide("dst")));
    EXPECT_EQ("y", dir.ReadFile("dst/x/y.txt"));
}

TEST(PathTexts, CombineSplitAndProgramPaths) {
    // Backslashes turn into slashes and runs of separators shrink to one, both at the joint and
    // inside the folder: \x\\y with z gives /x/y/z.
    const struct {
        const char16_t *folder, *name, *joined;
    } joins[] = {{u"/x/", u"\\y/z", u"/x/y/z"},
                 {u"/x", u"y", u"/x/y"},
                 {u"/x//", u"//y", u"/x/y"},
                 {u"\\x\\\\y", u"z", u"/x/y/z"}};
    for (const auto& j : joins)
        EXPECT_EQ(j.joined, PathUtil::Combine(j.folder, j.name)) << WideToUtf8(j.joined);
    EXPECT_EQ(u"/a/c", PathJoin(u"/a/b", u"../c"));
    // An absolute second part replaces the first. Combine differs: it joins /x// and //y to /x/y.
    EXPECT_EQ(u"/q", PathJoin(u"/a", u"/q"));
    EXPECT_EQ(u"/a/b", PathUtil::GetFolder(u"/a/b//c.txt"));
    EXPECT_EQ(u"", PathUtil::GetFolder(u"c.txt"));
    EXPECT_EQ(u"c.txt", PathUtil::GetFileName(u"/a/b/c.txt"));
    // A trailing slash stays with the last name and doesn't make the name empty.
    EXPECT_EQ(u"b/", PathUtil::GetFileName(u"/a/b/"));
    EXPECT_EQ(u".gz", PathUtil::GetExtension(u"/a/b.tar.gz"));
    // Only a dot after the last slash starts an extension; the one in the folder name a.b doesn't
    // count.
    EXPECT_EQ(u"", PathUtil::GetExtension(u"/a.b/c"));
    // The length is given explicitly, since a literal without it would end at the embedded zero.
    EXPECT_EQ(WString(u"ab\0", 3), PathUtil::AppendNul(u"ab"));
    EXPECT_EQ(u"\\ab", PathUtil::PrependBackslash(u"ab"));
    EXPECT_EQ(u"中", PathUtil::Utf8ToString("\xE4\xB8\xAD"));
    // The first two bytes of a three-byte character: the incomplete sequence makes the whole
    // result empty.
    EXPECT_EQ(u"", PathUtil::Utf8ToString("\xE4\xB8"));
    EXPECT_EQ(u"/c", GetLastPathPart(u"/a/b/c"));
    EXPECT_EQ(u"c", GetLastPathPart(u"c"));
    // GetLastPathPart keeps the leading slash, so it is cut off before the comparison with the
    // plain file title.
    EXPECT_EQ(GetLastPathPart(GetModulePath()).substr(1), GetModuleFileTitle(false));
    EXPECT_EQ(WString::npos, GetModuleFileTitle(true).find(u'.'));
    EXPECT_EQ(GetModuleFolder() + u"/" + GetModuleFileTitle(false), GetModulePath());
    EXPECT_EQ(GetModuleFolder(), PathUtil::GetModuleDir());
    EXPECT_EQ(GetModuleFolder() + u"/sync.ini", GetModuleDirFile(u"sync.ini"));
    // File times count 100-nanosecond steps from 1601. The large constant is the start of 1970 and
    // ten million steps are one second, hence 1.
    EXPECT_EQ(1, FileTimeToUnixTime(116444736000000000ULL + 10000000ULL));
    // A time before 1970 gives 0 and not a negative number.
    EXPECT_EQ(0, FileTimeToUnixTime(0));
    // Starts out as its own address, which can't be null, so the check below proves that the call
    // reset it.
    void* cookie = &cookie;
    EXPECT_EQ(0, DynamicLibrary::DisableWow64FsRedirection(&cookie));
    EXPECT_EQ(nullptr, cookie);
    EXPECT_EQ(0, DynamicLibrary::RevertWow64FsRedirection(cookie));
}

TEST(FileReads, WholeFilesAndIniValues) {
    ScratchFolder dir;
    std::vector<uint8_t> bytes;
    dir.WriteFile("empty", "");
    // An empty file is reported as a failure just like a missing one, so callers can't tell the
    // two apart by the result.
    EXPECT_FALSE(ReadFileAppend(dir.Wide("empty"), bytes));
    EXPECT_FALSE(ReadFileAppend(dir.Wide("missing"), bytes));
    EXPECT_TRUE(bytes.empty());
    dir.WriteFile("c.ini", "[s]\r\nk=value\r\nlong=" + std::string(3000, 'v') + "\r\n");
    EXPECT_EQ(u"value", ReadIniString(dir.Wide("c.ini"), u"s", u"k"));
    EXPECT_EQ(u"", ReadIniString(dir.Wide("c.ini"), u"s", u"none"));
    // The value has 3000 characters and is cut to 2047 without an error.
    EXPECT_EQ(WString(2047, u'v'), ReadIniString(dir.Wide("c.ini"), u"s", u"long"));
}

// One token more than there are separators, so ",," gives three empty ones and "a," ends with an
// empty one. The empty text is the exception and gives none.
TEST(Tokenizer, SplitsAtOnceAndRefusesBadIndexes) {
    const struct {
        const char16_t* text;
        std::vector<WString> tokens;
    } cases[] = {{u"a,b", {u"a", u"b"}},
                 {u"a,", {u"a", u""}},
                 {u"", {}},
                 {u",,", {u"", u"", u""}},
                 {u"a;b,c", {u"a", u"b", u"c"}}};
    for (const auto& c : cases) {
        CStringTokenizer t(c.text, u",;");
        ASSERT_EQ(c.tokens.size(), t.GetCount()) << WideToUtf8(c.text);
        for (size_t i = 0; i < c.tokens.size(); ++i) EXPECT_EQ(c.tokens[i], t.GetToken(i));
        // The count itself is the first index past the end and must already throw.
        EXPECT_THROW(t.GetToken(c.tokens.size()), std::invalid_argument);
    }
    CStringTokenizer many(WString(25, u','), u",");
    EXPECT_EQ(26u, many.GetCount());
    // The cast gives the largest size_t. A bounds check that added one to the index first would
    // wrap to 0 and let it through.
    EXPECT_THROW(many.GetToken(static_cast<size_t>(-1)), std::invalid_argument);
}

}  // namespace
