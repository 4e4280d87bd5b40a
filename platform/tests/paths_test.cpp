#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/base/error.h"
#include "platform/files/paths.h"
#include "platform/text/text.h"

namespace fs = std::filesystem;

TEST(Paths, NodePathToLocalAndBack) {
    const struct {
        const char16_t* node;
        bool ok;
        DWORD error;
        const char16_t* local;
    } cases[] = {
        {u"\\", true, ERROR_SUCCESS, u"/home/u/Sync"},
        {u"\\Docs\\a.txt", true, ERROR_SUCCESS, u"/home/u/Sync/Docs/a.txt"},
        {u"\\Docs\\\\a.txt", true, ERROR_SUCCESS, u"/home/u/Sync/Docs/a.txt"},
        {u"\\文档\\报告 1.doc", true, ERROR_SUCCESS, u"/home/u/Sync/文档/报告 1.doc"},
        {u"\\..\\etc\\passwd", false, ERROR_INVALID_NAME, nullptr},
        {u"\\a\\.\\b", false, ERROR_INVALID_NAME, nullptr},
        {u"\\a/b", false, ERROR_INVALID_NAME, nullptr},
        {u"\\c:x", false, ERROR_INVALID_NAME, nullptr},
        {u"\\bad\xDC00", false, ERROR_INVALID_NAME, nullptr},
    };
    for (const auto& c : cases) {
        WString out = u"unchanged";
        DWORD err = 12345;
        EXPECT_EQ(NodePathToLocal(u"/home/u/Sync/", c.node, out, &err), c.ok) << WideToUtf8(c.node);
        EXPECT_EQ(err, c.error) << WideToUtf8(c.node);
        EXPECT_EQ(out, c.ok ? WString(c.local) : WString(u"unchanged"));
    }
    // 86 three-byte characters pass 255 bytes: 206, never cut.
    WString longName(86, u'文');
    WString out;
    DWORD err = 0;
    EXPECT_FALSE(NodePathToLocal(u"/r", u"\\" + longName, out, &err));
    EXPECT_EQ(err, ERROR_FILENAME_EXCED_RANGE);
    EXPECT_TRUE(NodePathToLocal(u"/r", u"\\" + longName.substr(1), out, &err));

    const struct {
        const char16_t* local;
        bool ok;
        const char16_t* node;
    } back[] = {
        {u"/home/u/Sync", true, u"\\"},
        {u"/home/u/Sync/", true, u"\\"},
        {u"/home/u/Sync/Docs/a.txt", true, u"\\Docs\\a.txt"},
        {u"/home/u/Sync//Docs", true, u"\\Docs"},
        {u"/home/u/Sync2/a", false, nullptr},    // not below the root, only a longer name
        {u"/home/u/Sync/a\\b", false, nullptr},  // '\' cannot stand in a node path
    };
    for (const auto& c : back) {
        WString node;
        EXPECT_EQ(LocalToNodePath(u"/home/u/Sync", c.local, node), c.ok) << WideToUtf8(c.local);
        if (c.ok) {
            EXPECT_EQ(node, c.node);
        }
    }
    EXPECT_TRUE(IsPathInsideRoot(u"/r/s", u"/r/s/./a//b"));
    EXPECT_FALSE(IsPathInsideRoot(u"/r/s", u"/r/s/../t"));
    EXPECT_FALSE(IsPathInsideRoot(u"/r/s", u"/r/sx"));
}

TEST(Paths, NativeConversionChecksLimits) {
    std::string out;
    DWORD err = 0;
    EXPECT_TRUE(WidePathToNative(u"\\\\?\\/tmp/a", out, &err));
    EXPECT_EQ(out, "/tmp/a");
    EXPECT_TRUE(WidePathToNative(u"/tmp/a\\b", out, &err));  // '\' is part of the name
    EXPECT_EQ(out, "/tmp/a\\b");
    EXPECT_FALSE(WidePathToNative(u"", out, &err));
    EXPECT_EQ(err, ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(WidePathToNative(WString(u"/tmp/") + WString(256, u'x'), out, &err));
    EXPECT_EQ(err, ERROR_FILENAME_EXCED_RANGE);
    EXPECT_FALSE(WidePathToNative(WString(u"/a\0b", 4), out, &err));
    EXPECT_EQ(err, ERROR_INVALID_NAME);
}

TEST(Paths, LocalNamesWindowsCannotHold) {
    const struct {
        const char16_t* name;
        LocalNameProblem problem;
    } cases[] = {
        {u"report.doc", LocalNameProblem::None},
        {u"报告.doc", LocalNameProblem::None},
        {u"a\\b", LocalNameProblem::ForbiddenCharacter},
        {u"a:b", LocalNameProblem::ForbiddenCharacter},
        {u"what?", LocalNameProblem::ForbiddenCharacter},
        {u"x*y", LocalNameProblem::ForbiddenCharacter},
        {u"q\"q", LocalNameProblem::ForbiddenCharacter},
        {u"<a>", LocalNameProblem::ForbiddenCharacter},
        {u"p|p", LocalNameProblem::ForbiddenCharacter},
        {u"tab\there", LocalNameProblem::ForbiddenCharacter},
        {u"ends.", LocalNameProblem::TrailingDotOrBlank},
        {u"ends ", LocalNameProblem::TrailingDotOrBlank},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckLocalName(c.name), c.problem) << WideToUtf8(c.name);
    EXPECT_EQ(CheckLocalNameBytes("ok\xe6\x96\x87"), LocalNameProblem::None);
    EXPECT_EQ(CheckLocalNameBytes("bad\xff"), LocalNameProblem::NotUtf8);

    const std::vector<WString> siblings = {u"b.txt", u"A.txt", u"a.txt", u"B.TXT", u"c"};
    // One of each group is kept (the ordinal-smallest): "A.txt" and "B.TXT".
    EXPECT_EQ(FindCaseClashes(siblings), (std::vector<size_t>{0, 2}));
    // A preferred name (the synced spelling) is kept in its group instead; a group without
    // one keeps the ordinal-smallest, and names without a clash are never asked about.
    std::vector<size_t> asked;
    const auto prefer = [&](size_t i) {
        asked.push_back(i);
        return siblings[i] == u"a.txt";
    };
    EXPECT_EQ(FindCaseClashes(siblings, prefer), (std::vector<size_t>{0, 1}));
    EXPECT_EQ(std::count(asked.begin(), asked.end(), 4u), 0);
}

TEST(Paths, ResolvesAgainstExistingEntriesWithoutCase) {
    const fs::path root = fs::temp_directory_path() / ("vesk_paths_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "Docs" / "Sub");
    std::ofstream(root / "Docs" / "Sub" / "File.TXT") << "x";
    const WString r = Utf8ToWide(root.string());
    WString out;
    ASSERT_TRUE(ResolveNodePathNoCase(r, u"\\docs\\SUB\\file.txt", out));
    EXPECT_EQ(out, r + u"/Docs/Sub/File.TXT");
    ASSERT_TRUE(ResolveNodePathNoCase(r, u"\\DOCS\\new\\Sub", out));  // the missing part is kept as given
    EXPECT_EQ(out, r + u"/Docs/new/Sub");
    fs::create_directories(root / "docs");  // exact spelling wins over a case variant
    ASSERT_TRUE(ResolveNodePathNoCase(r, u"\\docs", out));
    EXPECT_EQ(out, r + u"/docs");
    DWORD err = 0;
    EXPECT_FALSE(ResolveNodePathNoCase(r, u"\\..\\x", out, &err));
    EXPECT_EQ(err, ERROR_INVALID_NAME);
    fs::remove_all(root);
}

TEST(Paths, RootedLocalPathIsTheOneMapAndRefusesEscapes) {
    const fs::path root = fs::temp_directory_path() / ("vesk_rooted_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "Docs" / "Sub");
    std::ofstream(root / "Docs" / "Sub" / "File.TXT") << "x";
    std::ofstream(root / "Clash.txt") << "1";
    std::ofstream(root / "clash.txt") << "2";
    const WString r = Utf8ToWide(root.string());
    const WString longName(86, u'文');
    const struct {
        WString node;
        DWORD error;
        WString local;  // below the root; for the successes only
    } cases[] = {
        {u"\\", ERROR_SUCCESS, u""},
        {u"\\docs\\SUB\\file.txt", ERROR_SUCCESS, u"/Docs/Sub/File.TXT"},
        {u"\\DOCS\\new\\a b.txt", ERROR_SUCCESS, u"/Docs/new/a b.txt"},  // the missing part as given
        {u"\\CLASH.TXT", ERROR_SUCCESS, u"/Clash.txt"},                  // the name the scan keeps
        {u"\\clash.txt", ERROR_SUCCESS, u"/clash.txt"},                  // the exact spelling first
        {u"\\..\\etc\\passwd", ERROR_INVALID_NAME, u""},
        {u"\\Docs\\..\\..\\x", ERROR_INVALID_NAME, u""},
        {u"\\.", ERROR_INVALID_NAME, u""},
        {u"\\Docs/../../x", ERROR_INVALID_NAME, u""},
        {u"\\a:b", ERROR_INVALID_NAME, u""},
        {u"\\Docs\\\\a", ERROR_INVALID_NAME, u""},  // empty component
        {u"\\Docs\\", ERROR_INVALID_NAME, u""},
        {u"/etc/passwd", ERROR_INVALID_NAME, u""},  // absolute local path, not a node path
        {u"C:\\x", ERROR_INVALID_NAME, u""},
        {u"Docs\\a", ERROR_INVALID_NAME, u""},
        {u"", ERROR_INVALID_NAME, u""},
        {u"\\bad\xDC00", ERROR_INVALID_NAME, u""},
        {u"\\" + longName, ERROR_FILENAME_EXCED_RANGE, u""},
    };
    for (const auto& c : cases) {
        WString out = u"unchanged";
        DWORD err = 12345;
        EXPECT_EQ(RootedLocalPath(r, c.node, out, &err), c.error == ERROR_SUCCESS) << WideToUtf8(c.node);
        EXPECT_EQ(err, c.error) << WideToUtf8(c.node);
        EXPECT_EQ(out, c.error == ERROR_SUCCESS ? r + c.local : WString(u"unchanged")) << WideToUtf8(c.node);
    }
    // A root that is not an absolute path maps nothing.
    WString out;
    DWORD err = 0;
    EXPECT_FALSE(RootedLocalPath(u"", u"\\a", out, &err));
    EXPECT_EQ(err, ERROR_BAD_PATHNAME);
    EXPECT_FALSE(RootedLocalPath(u"Sync", u"\\a", out, &err));
    EXPECT_EQ(err, ERROR_BAD_PATHNAME);
    fs::remove_all(root);
}

TEST(Paths, InsideRootComparesLexicalComponents) {
    const struct {
        const char16_t* root;
        const char16_t* path;
        bool inside;
    } cases[] = {
        {u"/r/s", u"/r/s", true},
        {u"/r/s", u"/r/s/", true},
        {u"/r/s/", u"/r/s/a", true},
        {u"//r//s", u"/r/s/a", true},
        {u"/r/./s", u"/r/s/./a", true},
        {u"/r/s/.", u"/r/s", true},
        {u"/r/s", u"/r/s/.../a", true},  // "..." and ".x" are names
        {u"/r/s", u"/r/s/..x", true},
        {u"/", u"/anything", true},
        {u"/", u"/", true},
        {u"/r/s", u"/r", false},
        {u"/r/s", u"/r/sx", false},
        {u"/r/s", u"/r/t/s", false},
        {u"/r/s", u"/r/s/a/../b", false},  // ".." refuses, even where it would stay inside
        {u"/r/s", u"/r/s/..", false},
        {u"/r/../r/s", u"/r/s/a", false},
        {u"/r/s", u"r/s/a", false},
        {u"r/s", u"/r/s/a", false},
        {u"", u"/a", false},
        {u"/r", u"", false},
        {u"/R/s", u"/r/s/a", false},  // compared exactly
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPathInsideRoot(c.root, c.path), c.inside)
            << WideToUtf8(c.root) << " " << WideToUtf8(c.path);
}
