// Conversion, time, size and name helpers.
#include <gtest/gtest.h>

#include "tests/support/scratch.h"
#include "foundation/util/convert.h"
#include "platform/shell/known_folders.h"
#include "platform/text/text.h"
#include "platform/time/time.h"

namespace {

TEST(Convert, NumbersAndTexts) {
    uint32_t lo = 0, hi = 0;
    // The low half comes first in both calls: 0x123456789ABCDEF0 splits into 0x9ABCDEF0 and
    // 0x12345678, and swapping the arguments of MakeUInt64 would swap the halves.
    SplitUInt64(0x123456789ABCDEF0ULL, &lo, &hi);
    EXPECT_EQ(0x9ABCDEF0u, lo);
    EXPECT_EQ(0x12345678u, hi);
    EXPECT_EQ(0x123456789ABCDEF0ULL, Util::MakeUInt64(lo, hi));
    EXPECT_EQ(0, SafeWtoi(nullptr));
    // Leading blanks are skipped and parsing stops at the first character that is no digit, so "
    // -42x" gives -42.
    EXPECT_EQ(-42, SafeWtoi(u" -42x"));
    EXPECT_EQ(12345678901LL, SafeWtoi64(u"12345678901"));
    EXPECT_TRUE(IsGuidText(u"9B2DA1D6-CA80-4293-BCDD-5E4D71CE01B0"));
    EXPECT_FALSE(IsGuidText(u"9b2da1d6-ca80-4293-bcdd-5e4d71ce01b0"));  // lower case refused
    EXPECT_FALSE(IsGuidText(u"9B2DA1D6-CA80-4293-BCDD_5E4D71CE01B0"));
    EXPECT_TRUE(IsHexText(u"0aF9"));
    EXPECT_FALSE(IsHexText(u""));
    EXPECT_FALSE(IsHexText(u"0g"));
    // The known codes have gaps: 14 lies between two named ones and still reads Unknown.
    EXPECT_EQ(u"Logic", ErrorTypeName(10));
    EXPECT_EQ(u"NameTooLong", ErrorTypeName(34));
    EXPECT_EQ(u"Unknown", ErrorTypeName(1));
    EXPECT_EQ(u"Unknown", ErrorTypeName(14));
    // The literal is split because a hex escape takes in every hex digit that follows; joined,
    // "\xAD" and "a" would be read as one escape that is too large.
    EXPECT_EQ(u"中a", Utf8ToCString("\xE4\xB8\xAD"
                                    "a"));
    EXPECT_EQ(u"", Utf8ToCString("\xFF\xFE"));
}

TEST(Convert, SpecialFoldersAreNotCreated) {
    ScratchFolder dir;
    EXPECT_EQ(dir.Wide("home/.local/share"), GetSpecialFolder(CSIDL_APPDATA));
    EXPECT_EQ(dir.Wide("home"), GetSpecialFolder(CSIDL_PROFILE));
    // A folder with no counterpart gives an empty text, and so does one that is missing on disk,
    // so callers must check for empty before they append a name.
    EXPECT_EQ(u"", GetSpecialFolder(CSIDL_SENDTO));
    EXPECT_EQ(u"", GetSpecialFolder(CSIDL_PERSONAL));  // $HOME/Documents is missing and stays so
    EXPECT_FALSE(dir.Exists("home/Documents"));
}

// Here the decimal is kept even when it is zero, so 1024 gives 1.0K where FormatByteSize gives 1K.
// The unit is again chosen before rounding: 1073741823 is one byte short of 1G and reads 1024.0M.
// Below 1024 bytes the text is a plain 1K.
TEST(Convert, SizeText) {
    const struct {
        int64_t bytes;
        const char16_t* text;
    } cases[] = {{-5, u"0K"},
                 {0, u"0K"},
                 {1, u"1K"},
                 {1023, u"1K"},
                 {1024, u"1.0K"},
                 {1048575, u"1024.0K"},
                 {1048576, u"1.0M"},
                 {1073741823, u"1024.0M"},
                 {1073741824, u"1.0G"},
                 {1099511627776LL, u"1.0T"},
                 {1536, u"1.5K"}};
    for (const auto& c : cases) EXPECT_EQ(c.text, FormatSizeText(c.bytes)) << c.bytes;
}

TEST(Convert, Times) {
    // A file time counts 100 ns steps from 1601, and this is its value at the start of 1970. One
    // second is 10,000,000 steps, so two seconds add 20,000,000.
    const uint64_t epoch = 116444736000000000ULL;
    EXPECT_EQ(epoch, UnixTimeToFileTime(0));
    EXPECT_EQ(epoch + 20000000ULL, UnixTimeToFileTime(2));
    EXPECT_EQ(epoch, UnixTimeToFileTime64(0));
    // A negative time is held at the 1970 value instead of wrapping round to a huge unsigned
    // number.
    EXPECT_EQ(epoch, UnixTimeToFileTime64(-1));
    EXPECT_EQ(epoch + 10000000ULL, UnixTimeToFileTime64(1));
    EXPECT_EQ(0, FileTime64ToUnixTime(epoch));
    EXPECT_EQ(1, FileTime64ToUnixTime(epoch + 10000000ULL));
    // File times before 1970 and the largest possible value give 0, the same answer as 1970
    // itself, so 0 can't be told apart from a bad input.
    EXPECT_EQ(0, FileTime64ToUnixTime(0));
    EXPECT_EQ(0, FileTime64ToUnixTime(~0ULL));
    EXPECT_EQ(0, FileTime64ToUnixTime(epoch - 1));
    EXPECT_EQ(1700000000, FileTime64ToUnixTime(UnixTimeToFileTime64(1700000000)));

    // The three date forms that HTTP allows name the same second; the last pads a one-digit day
    // with a blank. Texts that can't be parsed give 0.
    EXPECT_EQ(784111777, InternetTimeToUnixTime("Sun, 06 Nov 1994 08:49:37 GMT"));
    EXPECT_EQ(784111777, InternetTimeToUnixTime("Sunday, 06-Nov-94 08:49:37 GMT"));
    EXPECT_EQ(784111777, InternetTimeToUnixTime("Sun Nov  6 08:49:37 1994"));
    EXPECT_EQ(0, InternetTimeToUnixTime("Sun, 06"));
    EXPECT_EQ(0, InternetTimeToUnixTime("not a date at all"));

    EXPECT_EQ(u"1994-11-06 08:49:37:000", UnixTimeToText(784111777, false));
    // The C library picks up a changed TZ dependably only after tzset. Shanghai is eight hours
    // ahead of UTC, so 08:49:37 turns into 16:49:37.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    EXPECT_EQ(u"1994-11-06 16:49:37:000", UnixTimeToText(784111777, true));
}

TEST(Convert, PathRelations) {
    // The first argument is the folder and the second the path tested against it. Letter case is
    // ignored, but the match must end at a separator: "SyncMore" starts with "Sync" and is still
    // no part of it.
    EXPECT_TRUE(IsSameOrSubPath(u"/home/u/Sync", u"/home/u/sync/Docs"));
    EXPECT_FALSE(IsSameOrSubPath(u"/home/u/Sync", u"/home/u/SyncMore/a"));
    EXPECT_TRUE(IsSameOrSubPath(u"/home/u/Sync/", u"/home/u/Sync"));
    EXPECT_FALSE(IsSameOrSubPath(u"/home/u/Sync", u"/home/u"));
    EXPECT_TRUE(IsSameOrSubPath(u"\\Docs", u"\\docs\\a.txt"));
    EXPECT_EQ(u"a.txt", GetFileNamePart(u"/x/y\\a.txt"));
    EXPECT_EQ(u"name", GetFileNamePart(u"name"));
    EXPECT_EQ(u"/x/y", GetParentDirectory(u"/x/y/a.txt"));
    EXPECT_EQ(u"", GetParentDirectory(u"a.txt"));
}

TEST(Convert, TempAndSystemFilter) {
    // Several names here differ from a kept one below in a single respect. "1A2B3C4D" has eight
    // hex digits and is filtered, while nine digits are kept. "Word~1C.tmp" has hex digits after
    // the tilde, "Word~zz.tmp" does not.
    const char16_t* filtered[] = {u"/s/~$doc.docx",
                                  u"/s/~tmp1.x",
                                  u"/s/THUMBS.DB",
                                  u"/s/desktop.INI",
                                  u"/s/ppt1A.tmp",
                                  u"/s/Word~1C.tmp",
                                  u"/s/1A2B3C4D",
                                  u"/s/1a2b3c4",
                                  u"/s/9B2DA1D6-CA80-4293-BCDD-5E4D71CE01B0",
                                  u"/s/ATMP12ab",
                                  u"/s/acadx.LSP",
                                  u"/s/~report.tmp",
                                  u"/s/x~RFab.tmp",
                                  u"/s/1A2B3C4D.tmp",
                                  u"/s/a{9B2DA1D6-CA80-4293-BCDD-5E4D71CE01B0}.cfg",
                                  u"C:\\System Volume Information\\abcdefg"};
    for (const char16_t* p : filtered) EXPECT_TRUE(IsTempOrSystemFile(p)) << WideToUtf8(p);
    // The folder counts as well as the name: "abcdefg" is kept here because g is no hex digit, yet
    // the same name is filtered under System Volume Information, where the longer "abcdefghij" is
    // kept.
    const char16_t* kept[] = {u"/s/report.tmp",
                              u"/s/report.docx",
                              u"/s/$doc.docx",
                              u"/s/1A2B3C4D5",
                              u"/s/atmp.txt",
                              u"/s/Word~zz.tmp",
                              u"C:\\System Volume Information\\abcdefghij",
                              u"/s/abcdefg"};
    for (const char16_t* p : kept) EXPECT_FALSE(IsTempOrSystemFile(p)) << WideToUtf8(p);
}

// Holds the clock and the time zone still, so that the date and time in a conflict name can be
// compared as plain text.
class ConflictName : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        SetClockForTesting(&clock_);
    }
    // The clock was handed over as a pointer to a member, so it must be taken back before the
    // fixture is destroyed.
    void TearDown() override { SetClockForTesting(nullptr); }
    // 2024-01-02 03:04:05.006 UTC
    ManualClock clock_{0, 1704164645006LL};
    ScratchFolder dir_;
};

// The marker goes before the last dot only, so "a.tar.gz" keeps "a.tar" in front of it, and a name
// without a dot gets it at the end. An older marker is replaced, so repeated conflicts don't pile
// up markers in one name.
TEST_F(ConflictName, MarkerBeforeLastDotReplacingAnOldOne) {
    const WString folder = dir_.Wide();
    const WString m = u"(冲突时的文件备份2024-01-02 03-04-05)";
    EXPECT_EQ(folder + u"/a.tar" + m + u".gz", MakeConflictBackupName(folder + u"/a.tar.gz"));
    EXPECT_EQ(folder + u"/README" + m, MakeConflictBackupName(folder + u"/README"));
    EXPECT_EQ(folder + u"/b" + m + u".txt",
              MakeConflictBackupName(folder + u"/b(冲突时的文件备份2023-05-06 07-08-09).txt"));
}

TEST_F(ConflictName, TwoBackupsInOneSecondGetDistinctNames) {
    const WString folder = dir_.Wide();
    const std::string m = "(冲突时的文件备份2024-01-02 03-04-05)";
    const WString first = MakeConflictBackupName(folder + u"/c.txt");
    EXPECT_EQ(folder + u"/c" + Utf8ToWide(m) + u".txt", first);
    // The file has to exist before the next call: a name counts as taken once it is on disk, not
    // once it has been handed out. The clock stands still, so the number alone makes the second
    // and third names differ.
    dir_.WriteFile("c" + m + ".txt", "one");
    const WString second = MakeConflictBackupName(folder + u"/c.txt");
    EXPECT_EQ(folder + u"/c" + Utf8ToWide(m) + u" (2).txt", second);
    dir_.WriteFile("c" + m + " (2).txt", "two");
    EXPECT_EQ(folder + u"/c" + Utf8ToWide(m) + u" (3).txt", MakeConflictBackupName(folder + u"/c.txt"));
}

TEST(Convert, ListFilesRecursiveSkipsDotFoldersAndLinks) {
    ScratchFolder dir;
    dir.WriteFile("t/a.txt", "1");
    dir.WriteFile("t/sub/b.TXT", "2");
    dir.WriteFile("t/sub/c.doc", "3");
    dir.WriteFile("t/.hidden/d.txt", "4");
    dir.WriteFile("outside/e.txt", "5");
    // The link is listed as an entry of its own but not entered, so "e.txt" behind it must not
    // turn up. This also keeps a link that points back up the tree from causing an endless walk.
    std::filesystem::create_directory_symlink(dir.Native("outside"), dir.Native("t/link"));
    std::vector<WString> all, txt;
    // The trailing separator must not show up as a double one in the results. An empty extension
    // lists all names, and ".txt" also matches "b.TXT".
    ListFilesRecursive(dir.Wide("t") + u"/", all, u"");
    ListFilesRecursive(dir.Wide("t"), txt, u".txt");
    // The order in which a folder yields its entries is not defined, so both lists are sorted
    // before they are compared.
    std::sort(all.begin(), all.end());
    std::sort(txt.begin(), txt.end());
    const WString t = dir.Wide("t");
    EXPECT_EQ((std::vector<WString>{t + u"/a.txt", t + u"/link", t + u"/sub/b.TXT", t + u"/sub/c.doc"}), all);
    EXPECT_EQ((std::vector<WString>{t + u"/a.txt", t + u"/sub/b.TXT"}), txt);
}

}  // namespace
