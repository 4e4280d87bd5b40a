// The account word, the layout texts, the layout of a hide path and the hidden folder chain.
#include <gtest/gtest.h>

#include "client/stealth/tests/stealth_fixture.h"

using namespace stealth_test;

// The word is zid % 255 in hex, then zid % 15 blanks, then eid % 255 in hex. For 1000/20 that is
// 235 = eb, ten blanks and 14; for eid 1001 the remainder is 236 = ec. A negative zid keeps a
// negative remainder, printed as 32 bits, and gets no blanks.
TEST(AccountWord, Table) {
    struct Row {
        const char16_t* zid;
        const char16_t* eid;
        WString word;
    } rows[] = {
        {u"1000", u"20", u"eb" + WString(10, u' ') + u"14"},
        {u"123456789", u"1001", u"45" + WString(9, u' ') + u"ec"},
        {u"2147483648", u"20", u"7f" + WString(7, u' ') + u"14"},  // saturates at 2^31 - 1
        {u"99999999999", u"0", u"7f" + WString(7, u' ') + u"0"},
        {u"-5", u"20", u"fffffffb14"},  // negative: two's complement, no blanks
        {u"-99999999999", u"1",
         u"ffffff80"
         u"1"},                   // saturates at -2^31: -128 % 255
        {u"abc", u"20", u"014"},  // not a number: 0
        {u"", u"", u"00"},
        {u"255", u"255", u"00"},                                    // remainder 0, 255 % 15 == 0
        {u"  17x", u"-1", u"11" + WString(2, u' ') + u"ffffffff"},  // digits up to the first other character
    };
    for (const Row& r : rows) {
        EXPECT_EQ(CHideFolderMgr::GetAccountWord(r.zid, r.eid), r.word) << N(r.zid) << " " << N(r.eid);
    }
}

TEST(StoreLayout, TextsKeepEveryComponentAsWritten) {
    EXPECT_EQ(
        StoreLayoutText(3, u"1000", u"20"),
        u"\\.VeskCloudHide\\com1.{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\....\\  eb          14  \\....\\"
        u"Veskcloudenterprise\\");
    // The account word stands between prefix and suffix with two blanks on each side, which belong
    // to the folder name and must not be trimmed.
    EXPECT_EQ(WString(kStoreLayout3Prefix) + u"  eb          14  " + WString(kStoreLayout3Suffix).substr(0),
              StoreLayoutText(3, u"1000", u"20"));
    // Converting turns backslashes into slashes and does nothing else: the doubled separators and
    // the trailing dots stay in the text.
    EXPECT_EQ(LayoutToNative(kStoreLayout1),
              u"/com1.{645FF040-5081-101B-9F08-00AA002F954E}//"
              u"Veskcloudenterprise{DC879E75-96F7-4e16-A41C-9A47D4BC2927}"
              u"//Veskcloudenterprise../");
}

TEST(StoreLayout, ChainIsMadeOnDiskWithItsComponentsIntactAndHidden) {
    Scratch s;
    const WString store = JoinDrivePath(s.C(), LayoutToNative(StoreLayoutText(3, u"1000", u"20")));
    fs::create_directories(N(s.C()) + "/.VeskCloudHide");  // an existing folder keeps its attributes
    ASSERT_NE(CHideFolderMgr::CreateHiddenFolderChain(store), 0);
    // The expected names, one per level. The blanks around the account word and the folders of
    // four dots have to reach the disk unchanged.
    const std::vector<std::string> parts = {".VeskCloudHide", "com1.{20D04FE0-3AEA-1069-A2D8-08002B30309D}",
                                            "....",           "  eb          14  ",
                                            "....",           "Veskcloudenterprise"};
    std::string path = N(s.C());
    for (size_t i = 0; i < parts.size(); ++i) {
        path += "/" + parts[i];
        ASSERT_TRUE(fs::is_directory(path)) << path;
        // Each component is exactly the name listed in its parent.
        bool listed = false;
        // Opening a path does not prove how its name is spelled on disk, so the parent's listing
        // is compared as well.
        for (auto& e : fs::directory_iterator(fs::path(path).parent_path()))
            listed |= e.path().filename() == parts[i];
        EXPECT_TRUE(listed) << parts[i];
        const DWORD a = GetFileAttributesW(Utf8ToWide(path).c_str());
        // Only the first folder existed beforehand and stays without the store attributes; each
        // one the call made carries all of them.
        if (i == 0)
            EXPECT_EQ(a & kStoreFolderAttributes, 0u);
        else
            EXPECT_EQ(a & kStoreFolderAttributes, kStoreFolderAttributes) << parts[i];
    }
    // The older layouts with their doubled separators, dot names and blanks are made too.
    for (int layout : {0, 1, 2}) {
        // The older texts hold no account word, so the ids can be left empty.
        const WString old = JoinDrivePath(s.E(), LayoutToNative(StoreLayoutText(layout, {}, {})));
        EXPECT_NE(CHideFolderMgr::CreateHiddenFolderChain(old), 0) << layout;
        EXPECT_TRUE(fs::is_directory(N(old))) << layout;
    }
    // On disk a doubled separator counts as one, so the expected path has single slashes, while
    // the folder of four blanks remains a level of its own.
    EXPECT_TRUE(fs::is_directory(
        N(s.E()) + "/com1.{645FF040-5081-101B-9F08-00AA002F954E}/..../    /..../Veskcloudenterprise"));
    EXPECT_TRUE(fs::is_directory(N(s.E()) + "/Vesk云盘隐藏目录/com1.{645FF040-5081-101B-9F08-00AA002F954E}"));
    // A chain that cannot be made (a file in the way) answers 0.
    std::ofstream(N(s.C()) + "/blocker") << "x";
    // A regular file cannot be a parent folder, so creating "a" below it fails.
    EXPECT_EQ(CHideFolderMgr::CreateHiddenFolderChain(s.C() + u"/blocker/a"), 0);
}

TEST(StoreLayout, LayoutOfAHidePath) {
    Scratch s;
    // Each path is a store text plus one last component. An older layout is recognised only if the
    // rest matches it entirely: "sub/9" has one level too many and falls to 3, as the empty path
    // does.
    struct Row {
        WString hidePath;
        int layout;
    } rows[] = {
        {JoinDrivePath(s.C(), LayoutToNative(StoreLayoutText(3, u"1000", u"20"))) + u"1234", 3},
        {JoinDrivePath(s.E(), LayoutToNative(kStoreLayout2)) + u"-5", 2},
        {JoinDrivePath(s.E(), LayoutToNative(kStoreLayout1)) + u"77", 1},
        {JoinDrivePath(s.C(), LayoutToNative(kStoreLayout0)) + u"77", 0},
        {JoinDrivePath(s.C(), ToUpperAscii(LayoutToNative(kStoreLayout2))) + u"9", 2},  // A-Z case ignored
        {JoinDrivePath(s.C(), LayoutToNative(kStoreLayout2)) + u"sub/9", 3},
        {u"", 3},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CHideFolderMgr::GetStoreLayout(r.hidePath), r.layout) << N(r.hidePath);
}

TEST(StoreDrives, DriveOfAPathIsTheDeepestHoldingIt) {
    // The list mixes roots with and without a trailing slash, nested roots, and two names of which
    // one begins with the other.
    std::vector<WString> drives = {u"/", u"/media/u/USB/", u"/media/u/USB2", u"/home/u"};
    SetStoreDrivesForTesting(&drives);
    // The drive comes back without the trailing slash it was listed with, and the deeper root wins
    // over "/".
    EXPECT_EQ(StoreDriveOf(u"/media/u/USB/Sync"), u"/media/u/USB");
    EXPECT_EQ(StoreDriveOf(u"/media/u/USB2/x"), u"/media/u/USB2");
    // Matching goes by whole components: USB22 begins with USB2 but is another folder, so only "/"
    // holds it.
    EXPECT_EQ(StoreDriveOf(u"/media/u/USB22/x"), u"/");
    EXPECT_EQ(StoreDriveOf(u"/home/u"), u"/home/u");
    // A relative path lies below no root and gives an empty drive.
    EXPECT_EQ(StoreDriveOf(u"relative/Sync"), u"");
    EXPECT_TRUE(IsStoreDriveRoot(u"/home/u/"));
    EXPECT_FALSE(IsStoreDriveRoot(u"/home"));
    // Joining onto "/" must not double the slash.
    EXPECT_EQ(JoinDrivePath(u"/", u"/.VeskCloudHide/"), u"/.VeskCloudHide/");
    // A trailing slash does not count as a component, and the parent of a top-level entry is "/",
    // not empty.
    EXPECT_EQ(RemoveLastComponent(u"/a/b/"), u"/a");
    EXPECT_EQ(RemoveLastComponent(u"/a"), u"/");
    // The list is a local variable, so the override has to be withdrawn before the test returns.
    SetStoreDrivesForTesting(nullptr);
}
