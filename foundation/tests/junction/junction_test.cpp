// Junction links of an account: the map in "junction.ini", and links that replace only links.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/config/sync_config.h"
#include "foundation/junction/junction.h"
#include "foundation/tests/config/config_support.h"
#include "platform/ini/ini.h"
#include "platform/text/format.h"

using namespace cfgtest;

namespace {

// The tests run account junctions against real folders and symbolic links in a scratch directory.
// A config object is logged in to account 7/8, AddJunction makes a link on disk and writes a
// "link|target" line, and a later login reads the lines back. Results are checked on both sides:
// the map through the config object, the disk through LinkOf and the raw bytes of the ini file.
// SetUp provides two targets and an area for links, so each test starts from the same tree.
class JunctionTest : public ConfigFixture {
protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        std::filesystem::create_directories(scratch.Native("targets/a"));
        std::filesystem::create_directories(scratch.Native("targets/b"));
        std::filesystem::create_directories(scratch.Native("area"));
    }
    std::string JunctionIni() const { return DataRel(AccountKey("7", "8") + "/junction.ini"); }
    // The error code overload gives an empty path for anything that is not a link, so a missing
    // link shows up as a failed comparison and not as an exception.
    std::string LinkOf(const std::string& rel) const {
        std::error_code ec;
        return std::filesystem::read_symlink(scratch.Native(rel), ec).string();
    }
};

TEST_F(JunctionTest, LoadKeepsOnlyPairsWhoseTargetIsAnExistingFolder) {
    scratch.WriteFile("targets/file.txt", "x");
    const std::string a = scratch.Native("targets/a"), b = scratch.Native("targets/b");
    // Seven lines, two of which survive. Dropped are the one without a bar, a missing target, a
    // target that is a file, an empty link and an empty target. The two kept show the clean-up:
    // "/Area/One" becomes lower case, the blanks around the second target go, and both targets end
    // in exactly one slash whether or not the line had it.
    scratch.WriteFile(JunctionIni(), kBom + Le("[junction]\r\n"
                                               "/Area/One|" +
                                               a +
                                               "\r\n"
                                               "/area/two|  " +
                                               b +
                                               "/  \r\n"
                                               "no bar here\r\n"
                                               "/area/three|" +
                                               scratch.Native("targets/missing") +
                                               "\r\n"
                                               "/area/four|" +
                                               scratch.Native("targets/file.txt") +
                                               "\r\n"
                                               "|" +
                                               a +
                                               "\r\n"
                                               "/area/five|\r\n"));
    CSyncConfig c;
    Login(c, "7", "8");
    const std::map<WString, WString> expected = {
        {u"/area/one", Utf8ToWide(a + "/")},
        {u"/area/two", Utf8ToWide(b + "/")},
    };
    EXPECT_EQ(c.JunctionMap(), expected);
    // Lookups ignore case too, so callers need not lower the link path themselves.
    EXPECT_TRUE(c.HasJunction(u"/AREA/one"));
    EXPECT_FALSE(c.HasJunction(u"/area/three"));
    EXPECT_EQ(c.GetJunctionTarget(u"/area/two"), Utf8ToWide(b + "/"));
    // An unknown link gives an empty string, not an error.
    EXPECT_EQ(c.GetJunctionTarget(u"/area/none"), u"");

    // The next save drops the invalid lines.
    ASSERT_TRUE(c.SaveJunctions());
    EXPECT_EQ(scratch.ReadFile(JunctionIni()),
              kBom + Le("[junction]\r\n/area/one|" + a + "/\r\n/area/two|" + b + "/\r\n"));
}

TEST_F(JunctionTest, AddMakesALinkAndSavesTheMap) {
    CSyncConfig c;
    Login(c, "7", "8");
    const WString link = scratch.Wide("area/Sub/Linked");
    const std::string a = scratch.Native("targets/a");
    ASSERT_TRUE(c.AddJunction(scratch.Wide("targets/a"), &link));
    EXPECT_EQ(LinkOf("area/Sub/Linked"), a);  // the parent folder was made, spelling kept
    // Only the link side is lowered in the file; the target keeps its spelling and gets no slash
    // here, as none was passed in.
    EXPECT_EQ(scratch.ReadFile(JunctionIni()),
              kBom + Le("[junction]\r\n" + WideToUtf8(ToLowerAscii(link)) + "|" + a + "\r\n"));

    // The same pair again: true without touching the disk.
    struct stat before {
    }, after{};
    // Uses lstat because stat would follow the link and report the target folder, whose inode
    // stays the same even if the link were made anew.
    ASSERT_EQ(lstat(scratch.Native("area/Sub/Linked").c_str(), &before), 0);
    // The added slash must not make this a different pair: targets are compared without regard to
    // it.
    ASSERT_TRUE(c.AddJunction(scratch.Wide("targets/a") + u"/", &link));
    ASSERT_EQ(lstat(scratch.Native("area/Sub/Linked").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);

    // Another target for the same link replaces the link and the entry.
    ASSERT_TRUE(c.AddJunction(scratch.Wide("targets/b"), &link));
    EXPECT_EQ(LinkOf("area/Sub/Linked"), scratch.Native("targets/b"));
    EXPECT_EQ(c.GetJunctionTarget(link), scratch.Wide("targets/b"));
    EXPECT_TRUE(std::filesystem::is_directory(scratch.Native("targets/a")));  // old target untouched

    // A reload sees the saved pair.
    CSyncConfig again;
    Login(again, "7", "8");
    // The slash is added on loading. The first object, which holds the target as it was passed in,
    // answers without one, so code comparing targets has to allow for both forms.
    EXPECT_EQ(again.GetJunctionTarget(link), scratch.Wide("targets/b") + u"/");
}

// A link may take the place of another link, an empty folder or nothing. Whatever else is at the
// path makes AddJunction return false and leave the user's data as it was.
TEST_F(JunctionTest, RealFoldersAndFilesAreNeverReplacedByALink) {
    CSyncConfig c;
    Login(c, "7", "8");
    // A folder with the user's files where the link would go.
    scratch.WriteFile("area/real/keep.txt", "user data");
    const WString real = scratch.Wide("area/real");
    EXPECT_FALSE(c.AddJunction(scratch.Wide("targets/a"), &real));
    EXPECT_EQ(scratch.ReadFile("area/real/keep.txt"), "user data");
    // A refused link must not enter the map either, or the map would name a link that does not
    // exist.
    EXPECT_FALSE(c.HasJunction(real));

    // A mapped link whose path became a real folder meanwhile.
    const WString link = scratch.Wide("area/link");
    ASSERT_TRUE(c.AddJunction(scratch.Wide("targets/a"), &link));
    // Removes the link itself, not the folder it points to; the next write then makes a real
    // folder at the mapped path. Being in the map is therefore no proof that the path is still a
    // link, and the disk has to be looked at again.
    std::filesystem::remove(scratch.Native("area/link"));
    scratch.WriteFile("area/link/mine.txt", "mine");
    EXPECT_FALSE(c.AddJunction(scratch.Wide("targets/b"), &link));
    EXPECT_EQ(scratch.ReadFile("area/link/mine.txt"), "mine");
    // Nothing was written into the new target on the refused attempt.
    EXPECT_TRUE(std::filesystem::is_empty(scratch.Native("targets/b")));

    // An empty folder may become the link.
    std::filesystem::create_directories(scratch.Native("area/empty"));
    const WString empty = scratch.Wide("area/empty");
    EXPECT_TRUE(c.AddJunction(scratch.Wide("targets/b"), &empty));
    EXPECT_EQ(LinkOf("area/empty"), scratch.Native("targets/b"));

    // A missing target or no link path: nothing is made.
    const WString other = scratch.Wide("area/other");
    EXPECT_FALSE(c.AddJunction(scratch.Wide("targets/missing"), &other));
    EXPECT_FALSE(c.AddJunction(scratch.Wide("targets/a"), nullptr));
    EXPECT_FALSE(scratch.Exists("area/other"));
}

TEST_F(JunctionTest, SectionHelpers) {
    WString key, value;
    EXPECT_FALSE(SplitPair(u"no bar", key, value));
    // Splitting lowers the key and trims the value, but adds no slash; that form belongs to the
    // loaded map.
    EXPECT_TRUE(SplitPair(u"/A/B| " + scratch.Wide("targets") + u" ", key, value));
    EXPECT_EQ(key, u"/a/b");
    EXPECT_EQ(value, scratch.Wide("targets"));
    // A well-formed pair still fails when its target does not exist.
    EXPECT_FALSE(SplitPair(u"/a|" + scratch.Wide("nothing"), key, value));

    const WString file = scratch.Wide("s.ini");
    scratch.WriteFile("s.ini", kBom);
    std::map<WString, WString> big;
    // Each key is 71 characters: "/area/" 6, the number 4, a slash and 60 times "x". With the bar
    // that makes 28,800 characters for 400 entries before a single target is counted. The number
    // also keeps the keys distinct, as equal ones would merge in the map.
    for (int i = 0; i < 400; ++i)
        big[FormatW(u"/area/%04d/%s", i, WString(60, u'x'))] = scratch.Wide("targets/a");
    EXPECT_FALSE(WriteIniSectionLines(u"junction", big, u"|", file));  // over the section limit
    // An oversized section is refused as a whole; the file keeps its former content and no partial
    // list is written.
    EXPECT_EQ(scratch.ReadFile("s.ini"), kBom);
    // These targets do not exist, yet they are written and read back: the section helpers handle
    // plain lines and leave checking targets to SplitPair.
    std::map<WString, WString> small = {{u"/k1", u"/v1"}, {u"/k2", u"/v2"}};
    EXPECT_TRUE(WriteIniSectionLines(u"junction", small, u"|", file));
    std::vector<WString> lines;
    ReadIniSectionLines(u"junction", lines, file);
    EXPECT_EQ(lines, (std::vector<WString>{u"/k1|/v1", u"/k2|/v2"}));
}

TEST_F(JunctionTest, RemovingALinkNeverTouchesRealEntries) {
    const WString link = scratch.Wide("area/x");
    // Made directly on disk, so removal is shown to depend on what is at the path and not on an
    // entry in a map.
    std::filesystem::create_directory_symlink(scratch.Native("targets/a"), scratch.Native("area/x"));
    scratch.WriteFile("targets/a/kept.txt", "k");
    scratch.WriteFile("area/file", "f");
    scratch.WriteFile("area/full/one.txt", "1");
    EXPECT_TRUE(RemoveJunctionLink(link));
    EXPECT_FALSE(scratch.Exists("area/x"));
    // Only the link goes; the folder behind it keeps its files.
    EXPECT_EQ(scratch.ReadFile("targets/a/kept.txt"), "k");
    EXPECT_FALSE(RemoveJunctionLink(scratch.Wide("area/file")));
    EXPECT_FALSE(RemoveJunctionLink(scratch.Wide("area/full")));
    EXPECT_EQ(scratch.ReadFile("area/file"), "f");
    EXPECT_EQ(scratch.ReadFile("area/full/one.txt"), "1");
    // A path with nothing there counts as success, so removal can be repeated.
    EXPECT_TRUE(RemoveJunctionLink(scratch.Wide("area/nothing")));
}

}  // namespace
