#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/base/error.h"
#include "platform/files/paths.h"
#include "platform/text/text.h"
#include "tests/support/scratch.h"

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
        // Listed as spelt: the same refusals, and the same path where it exists as spelt.
        WString literal = c.node == u"\\" ? WString() : c.node;
        std::replace(literal.begin(), literal.end(), u'\\', u'/');
        if (c.error == ERROR_SUCCESS && literal != c.local) continue;
        WString listed = u"unchanged";
        err = 12345;
        EXPECT_EQ(RootedListedPath(r, c.node, listed, &err), c.error == ERROR_SUCCESS) << WideToUtf8(c.node);
        EXPECT_EQ(err, c.error) << WideToUtf8(c.node);
        EXPECT_EQ(listed, out) << WideToUtf8(c.node);
    }
    // A root that is not an absolute path maps nothing.
    WString out;
    DWORD err = 0;
    EXPECT_FALSE(RootedLocalPath(u"", u"\\a", out, &err));
    EXPECT_EQ(err, ERROR_BAD_PATHNAME);
    EXPECT_FALSE(RootedLocalPath(u"Sync", u"\\a", out, &err));
    EXPECT_EQ(err, ERROR_BAD_PATHNAME);
    EXPECT_FALSE(RootedListedPath(u"Sync", u"\\a", out, &err));
    EXPECT_EQ(err, ERROR_BAD_PATHNAME);
    fs::remove_all(root);
}

namespace {

// The resolution rule spelled out as a walk from the root, one component at a time: the
// exact spelling when lstat finds it, else the ordinal-smallest sibling equal without case
// (A-Z), else this component and the rest as given.
WString ResolveOneByOne(const WString& root, const std::vector<WString>& parts) {
    WString result = root;
    while (result.size() > 1 && result.back() == u'/') result.pop_back();
    bool missing = false;
    for (const WString& part : parts) {
        if (result.back() != u'/') result += u'/';
        struct stat st {};
        if (missing || ::lstat(WideToUtf8(result + part).c_str(), &st) == 0) {
            result += part;
            continue;
        }
        WString best;
        if (DIR* dir = ::opendir(WideToUtf8(result).c_str())) {
            while (dirent* e = ::readdir(dir)) {
                WString name;
                if (std::string_view(e->d_name) == "." || std::string_view(e->d_name) == ".." ||
                    !Utf8ToWideStrict(e->d_name, name))
                    continue;
                if (EqualsNoCase(name, part) && (best.empty() || name < best)) best = name;
            }
            ::closedir(dir);
        }
        missing = best.empty();
        result += missing ? part : best;
    }
    return result;
}

WString JoinNode(const std::vector<WString>& parts) {
    WString node;
    for (const WString& p : parts) node += u"\\" + p;
    return node.empty() ? WString(u"\\") : node;
}

// A root with the shapes the walk has to get right: links to folders inside and outside
// the root, a dangling link and a loop, a file standing where a folder is asked for, names
// in two case variants (files and folders), and names beyond ASCII.
class CaseTree : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string r = scratch_.Native("Vesk云盘");
        root_ = Utf8ToWide(r);
        fs::create_directories(r + "/Docs/Sub");
        scratch_.WriteFile("Vesk云盘/Docs/Sub/File.TXT", "x");
        fs::create_directory_symlink("Docs", r + "/Link");
        fs::create_directories(scratch_.Native("outside/Inner"));
        fs::create_directory_symlink(scratch_.Native("outside"), r + "/out");
        fs::create_symlink("nowhere", r + "/dangling");
        fs::create_symlink("loop", r + "/loop");
        scratch_.WriteFile("Vesk云盘/plain.txt", "p");
        scratch_.WriteFile("Vesk云盘/Clash.txt", "1");
        scratch_.WriteFile("Vesk云盘/clash.txt", "2");
        scratch_.WriteFile("Vesk云盘/two/lower.txt", "l");
        scratch_.WriteFile("Vesk云盘/Two/upper.txt", "u");
        scratch_.WriteFile("Vesk云盘/文档A/报告b.doc", "d");
        scratch_.WriteFile(
            "Vesk云盘/\xF0\x9F\x98\x80"
            "A.txt",
            "e");  // U+1F600, a surrogate pair
        scratch_.WriteFile("Vesk云盘/Été.txt", "e");
        scratch_.WriteFile("Vesk云盘/bad\xFF", "b");  // not UTF-8: never a match
    }

    TempFolder scratch_{"vesk-case-tree"};
    WString root_;
};

}  // namespace

TEST_F(CaseTree, ResolvesThroughLinksFilesAndCaseVariants) {
    const struct {
        const char16_t* node;
        const char16_t* local;  // below the root
    } cases[] = {
        {u"\\Link\\Sub\\File.TXT", u"/Link/Sub/File.TXT"},  // exact, through a linked folder
        {u"\\link\\sub\\file.txt", u"/Link/Sub/File.TXT"},  // the link's folder is read for the rest
        {u"\\DOCS\\Sub\\File.TXT", u"/Docs/Sub/File.TXT"},  // only the folder in another case
        {u"\\Docs\\Sub\\FILE.txt", u"/Docs/Sub/File.TXT"},  // only the file
        {u"\\Docs\\SUB\\new\\File.TXT", u"/Docs/Sub/new/File.TXT"},
        {u"\\OUT\\inner", u"/out/Inner"},      // a link out of the root stays a name below it
        {u"\\dangling", u"/dangling"},         // the link itself exists
        {u"\\DANGLING\\x", u"/dangling/x"},    // nothing to read behind it
        {u"\\loop\\x", u"/loop/x"},            // the kernel gives up on the loop
        {u"\\plain.txt\\x", u"/plain.txt/x"},  // a file where a folder is asked for
        {u"\\PLAIN.TXT\\X", u"/plain.txt/X"},
        {u"\\Docs\\Sub\\File.TXT\\a\\b", u"/Docs/Sub/File.TXT/a/b"},
        {u"\\CLASH.TXT", u"/Clash.txt"},           // two variants: the ordinal-smallest
        {u"\\clash.txt", u"/clash.txt"},           // the exact spelling first
        {u"\\TWO\\lower.txt", u"/Two/lower.txt"},  // "Two" wins though "two" holds the file
        {u"\\two\\UPPER.TXT", u"/two/UPPER.TXT"},
        {u"\\文档a\\报告B.DOC", u"/文档A/报告b.doc"},  // A-Z fold beside other characters
        {u"\\\U0001F600a.TXT", u"/\U0001F600A.txt"},
        {u"\\été.txt", u"/été.txt"},  // only A-Z fold
        {u"\\BAD\xFFFD", u"/BAD\xFFFD"},
    };
    for (const auto& c : cases) {
        WString out = u"unchanged";
        DWORD err = 12345;
        EXPECT_TRUE(RootedLocalPath(root_, c.node, out, &err)) << WideToUtf8(c.node);
        EXPECT_EQ(err, ERROR_SUCCESS);
        EXPECT_EQ(out, root_ + c.local) << WideToUtf8(c.node);
    }
}

// Every path of up to three components drawn from names that exist, exist in other case,
// or do not exist, under each spelling of the root: the same answer as the walk one
// component at a time.
TEST_F(CaseTree, AgreesWithTheWalkOneComponentAtATime) {
    const std::vector<WString> names = {u"Docs", u"docs",      u"SUB",  u"sub",      u"file.txt",  u"LINK",
                                        u"out",  u"INNER",     u"loop", u"dangling", u"plain.txt", u"two",
                                        u"Two",  u"clash.TXT", u"x",    u"文档a"};
    std::vector<std::vector<WString>> paths = {{}};
    for (size_t from = 0, depth = 0; depth < 3; ++depth) {
        const size_t to = paths.size();
        for (size_t i = from; i < to; ++i) {
            for (const WString& n : names) {
                std::vector<WString> p = paths[i];
                p.push_back(n);
                paths.push_back(std::move(p));
            }
        }
        from = to;
    }
    for (const WString& root : {root_, root_ + u"/", root_ + u"//"}) {
        for (const auto& parts : paths) {
            WString out;
            ASSERT_TRUE(ResolveNodePathNoCase(root, JoinNode(parts), out)) << WideToUtf8(JoinNode(parts));
            EXPECT_EQ(out, ResolveOneByOne(root, parts)) << WideToUtf8(root + JoinNode(parts));
        }
    }
    // The file system's root as the sync root: no '/' is doubled.
    for (const std::vector<WString>& parts :
         {std::vector<WString>{u"TMP"}, {u"tmp", u"x"}, {u"no-such-name"}}) {
        WString out;
        ASSERT_TRUE(ResolveNodePathNoCase(u"/", JoinNode(parts), out));
        EXPECT_EQ(out, ResolveOneByOne(u"/", parts));
    }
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
