// The file status cache: roll-up of folder states, removal and renaming of subtrees, the
// answers outside the root, the per-second notification limit and what the file manager is
// told; the folder states of the folder chooser.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/status/folder_states.h"
#include "engine/status/status_cache.h"
#include "tests/support/scratch.h"
#include "platform/shell/shell_notify.h"
#include "platform/text/text.h"
#include "platform/time/time.h"

namespace fs = std::filesystem;

namespace {

// The engine as the cache asks it: answers as without a host until a test changes them.
struct FakeStatusHost : IStatusCacheHost {
    bool IsIgnoredExtension(const WString& path) override {
        return IsIgnoredExtensionInList(path, ignoreList);
    }
    bool NotifyExplorerEnabled() override { return explorerOn; }
    void AddErrorTask(const WString& path) override { errors.push_back(path); }

    WString ignoreList;
    bool explorerOn = true;
    std::vector<WString> errors;
};

class StatusCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetClockForTesting(&clock_);
        root_ = scratch_.Wide("s");
        fs::create_directories(scratch_.Native("s"));
        cache_.SetRoot(root_.c_str());
        ClearShellNotifyRecords();
    }
    void TearDown() override { SetClockForTesting(nullptr); }
    WString P(const char* rel) const { return root_ + u"/" + Utf8ToWide(rel); }

    ManualClock clock_{1000};
    ScratchFolder scratch_;
    WString root_;
    CFileStatusCache cache_;
};

TEST_F(StatusCacheTest, FolderRollUp) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, int32_t>> entries;
        const char* ask;
        int32_t want;
    };
    const Case cases[] = {
        {"synced folder, nothing pending", {{"a", 2}, {"a/f", 2}, {"a/g", 1}}, "a", 2},
        {"first pending in key order wins", {{"a", 2}, {"a/b", 5}, {"a/c", 4}}, "a", 5},
        {"error below", {{"a", 2}, {"a/x/y", 4}}, "a", 4},
        {"own state not synced wins", {{"a", 3}, {"a/b", 4}}, "a", 3},
        {"siblings sorting before the run do not count",
         {{"a", 2}, {"a-x", 4}, {"a.y", 5}, {"a/z", 3}},
         "a",
         3},
        {"siblings alone do not count", {{"a", 2}, {"a-x", 4}, {"ab", 5}}, "a", 2},
        {"case of the question does not matter", {{"Docs", 2}, {"docs/F.txt", 3}}, "DOCS", 3},
        {"no entry", {{"a/b", 4}}, "a", 0},
    };
    for (const Case& c : cases) {
        cache_.Clear();
        for (auto& [p, s] : c.entries) cache_.SetFileStatus(P(p), s, 0);
        EXPECT_EQ(c.want, cache_.GetFileStatus(P(c.ask))) << c.name;
    }
}

TEST_F(StatusCacheTest, AnswersOutsideTheMapAndWhileSuspended) {
    cache_.SetFileStatus(P("f.txt"), 2, 0);
    EXPECT_EQ(0, cache_.GetFileStatus(scratch_.Wide("elsewhere/f.txt")));
    EXPECT_EQ(0, cache_.GetFileStatus(scratch_.Wide("s2/f.txt"))) << "a sibling of the root is outside it";
    EXPECT_EQ(1, cache_.GetFileStatus(P(".Veskcache/files/x")));
    EXPECT_EQ(1, cache_.GetFileStatus(P("sub/.VESKSYSLIB")));
    scratch_.WriteFile("s/x.___", "1");
    EXPECT_EQ(1, cache_.GetFileStatus(P("x.___"))) << "an existing file of a filtered extension";
    EXPECT_EQ(0, cache_.GetFileStatus(P("missing.___"))) << "only existing files";
    cache_.Suspend();
    EXPECT_EQ(0, cache_.GetFileStatus(P("f.txt")));
    cache_.Resume();
    EXPECT_EQ(2, cache_.GetFileStatus(P("f.txt")));

    CFileStatusCache empty;
    EXPECT_TRUE(empty.IsOutsideRoot(P("f.txt")));
    EXPECT_TRUE(empty.IsOutsideRoot(u"/"));
    empty.SetRoot(nullptr);
    EXPECT_EQ(u"", empty.GetRoot());

    // The user's extension filter comes through the host.
    FakeStatusHost host;
    host.ignoreList = u".psd;.bak";
    cache_.SetHost(&host);
    scratch_.WriteFile("s/art.PSD", "1");
    EXPECT_EQ(1, cache_.GetFileStatus(P("art.PSD")));
}

TEST_F(StatusCacheTest, DeleteAndRenameOfSubtrees) {
    for (const char* p : {"a", "a/b", "a/b/c", "ab", "a-x"}) cache_.SetFileStatus(P(p), 3, 0);
    cache_.DelFileStatus(P("A"));
    int32_t s = 0;
    EXPECT_FALSE(cache_.PeekEntry(P("a"), &s));
    EXPECT_FALSE(cache_.PeekEntry(P("a/b"), &s));
    EXPECT_FALSE(cache_.PeekEntry(P("a/b/c"), &s));
    EXPECT_TRUE(cache_.PeekEntry(P("ab"), &s));
    EXPECT_TRUE(cache_.PeekEntry(P("a-x"), &s));

    // Deleting a path without an entry leaves what is below it.
    cache_.SetFileStatus(P("q/r"), 4, 0);
    cache_.DelFileStatus(P("q"));
    EXPECT_TRUE(cache_.PeekEntry(P("q/r"), &s));

    // Renaming a folder that exists under its new name moves the entries below it; the old
    // folder's own entry stays. A file's rename drops the old entry and makes none.
    fs::create_directories(scratch_.Native("s/b"));
    cache_.SetFileStatus(P("old"), 2, 1);
    cache_.SetFileStatus(P("old/f"), 5, 0);
    cache_.SetFileStatus(P("old/g/h"), 4, 0);
    cache_.SetFileStatus(P("b/f"), 2, 0);
    cache_.RenameFileStatus(P("old"), P("b"));
    ASSERT_TRUE(cache_.PeekEntry(P("b/f"), &s));
    EXPECT_EQ(5, s);
    ASSERT_TRUE(cache_.PeekEntry(P("b/g/h"), &s));
    EXPECT_EQ(4, s);
    EXPECT_FALSE(cache_.PeekEntry(P("old/f"), &s));
    EXPECT_TRUE(cache_.PeekEntry(P("old"), &s));

    cache_.SetFileStatus(P("one.txt"), 3, 0);
    cache_.RenameFileStatus(P("one.txt"), P("two.txt"));
    EXPECT_FALSE(cache_.PeekEntry(P("one.txt"), &s));
    EXPECT_FALSE(cache_.PeekEntry(P("two.txt"), &s));
}

// Thousands of paths set, deleted and moved in a scattered order, against a plain map of
// what should be held (A-Z folded, under the last spelling set): the entries, their states
// and the roll-up of folders hold while the cache grows and shrinks, and after the root
// changes.
TEST_F(StatusCacheTest, ManyPathsMatchAPlainMap) {
    struct Held {
        WString spelling;
        int32_t status;
    };
    std::map<std::string, Held> model;  // by the lower-cased path below the root
    uint32_t seed = 777;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return s;
    };
    // Folders of three levels, names long enough to leave a key's own letters.
    auto pathOf = [&](uint32_t k) {
        std::string p = (k % 3 ? "d" : "D") + std::to_string(k % 13);
        if (k % 5) p += "/sub folder " + std::to_string(k % 7);
        if (k % 4) p += "/file-" + std::to_string(k) + (k % 9 ? ".txt" : "");
        return p;
    };
    auto check = [&](int round) {
        ASSERT_EQ(model.size(), cache_.EntryCount()) << round;
        for (uint32_t k = 0; k < 3000; k += 11) {
            const std::string p = pathOf(k);
            auto m = model.find(lower(p));
            int32_t s = -1;
            ASSERT_EQ(m != model.end(), cache_.PeekEntry(P(p.c_str()), &s)) << p;
            if (m == model.end()) continue;
            EXPECT_EQ(m->second.status, s) << p;
            // The roll-up: the first pending or failed state below a synced folder.
            int32_t want = m->second.status;
            const std::string below = lower(p) + "/";
            if (want == 2)
                for (auto b = model.lower_bound(below); b != model.end() && b->first.rfind(below, 0) == 0;
                     ++b)
                    if (b->second.status == 3 || b->second.status == 4 || b->second.status == 5) {
                        want = b->second.status;
                        break;
                    }
            EXPECT_EQ(want, cache_.GetFileStatus(P(p.c_str()))) << p;
        }
    };
    for (int round = 0; round < 9000; ++round) {
        const uint32_t op = next(20);
        const std::string p = pathOf(next(round < 6000 ? 3000 : 400));
        if (op < 14) {
            const int32_t status = static_cast<int32_t>(1 + next(5));
            cache_.SetFileStatus(P(p.c_str()), status, 0);
            model[lower(p)] = {P(p.c_str()), status};
        } else if (op < 19) {
            cache_.DelFileStatus(P(p.c_str()));
            const std::string key = lower(p), below = key + "/";
            if (model.erase(key)) {
                auto b = model.lower_bound(below);
                while (b != model.end() && b->first.rfind(below, 0) == 0) b = model.erase(b);
            }
        } else {
            // A folder moved to a new name: what is below it follows; its own entry stays.
            const std::string to = "moved/" + std::to_string(round);
            fs::create_directories(scratch_.Native(("s/" + to).c_str()));
            cache_.RenameFileStatus(P(p.c_str()), P(to.c_str()));
            const std::string below = lower(p) + "/";
            std::vector<std::pair<std::string, Held>> moved;
            for (auto b = model.lower_bound(below); b != model.end() && b->first.rfind(below, 0) == 0;) {
                const std::string rest =
                    WideToUtf8(b->second.spelling).substr(WideToUtf8(P(p.c_str())).size());
                moved.push_back({lower(to + rest), {P((to + rest).c_str()), b->second.status}});
                b = model.erase(b);
            }
            for (auto& [key, held] : moved) model[key] = held;
        }
        if (round % 1000 == 999) check(round);
    }
    // Every entry under its spelling, rooted or not.
    const WString other = scratch_.Wide("elsewhere");
    cache_.SetRoot(other.c_str());
    ASSERT_EQ(model.size(), cache_.EntryCount());
    for (const auto& [key, held] : model) {
        int32_t s = -1;
        ASSERT_TRUE(cache_.PeekEntry(held.spelling, &s)) << key;
        EXPECT_EQ(held.status, s) << key;
    }
    cache_.SetRoot(root_.c_str());
    check(-1);
    // Emptied one by one, it is whole again.
    for (const auto& [key, held] : model) cache_.DelFileStatus(held.spelling);
    EXPECT_EQ(0u, cache_.EntryCount());
    cache_.SetFileStatus(P("again"), 3, 0);
    EXPECT_EQ(3, cache_.GetFileStatus(P("again")));
}

// Paths set in the map's order, in the reverse order and alternately from both ends, so that
// each one lands past the last entry or before the first (as a listing's order often does):
// every entry is found in any case, the folder rolls up the first pending state in order and
// takes everything below it when it goes.
TEST_F(StatusCacheTest, PathsSetFromEitherEndAreAllFound) {
    constexpr size_t kFiles = 700;   // a good many blocks of entries
    std::vector<std::string> names;  // in A-Z folded order, the letter case alternating
    for (size_t i = 0; i < kFiles; ++i) {
        const std::string n = std::to_string(1000 + i);
        names.push_back(std::string("Dir/") + (i % 2 ? "F" : "f") + n + ".dat");
    }
    auto stateOf = [](size_t i) -> int32_t { return i == 321 ? 4 : (i == 500 ? 5 : 2); };
    std::vector<size_t> ascending(kFiles), descending(kFiles), bothEnds;
    for (size_t i = 0; i < kFiles; ++i) ascending[i] = i, descending[i] = kFiles - 1 - i;
    for (size_t lo = 0, hi = kFiles; lo < hi;) {
        bothEnds.push_back(lo++);
        if (lo < hi) bothEnds.push_back(--hi);
    }
    const std::pair<const char*, const std::vector<size_t>*> orders[] = {
        {"ascending", &ascending}, {"descending", &descending}, {"from both ends", &bothEnds}};
    for (const auto& [name, order] : orders) {
        SCOPED_TRACE(name);
        cache_.Clear();
        for (size_t i : *order) cache_.SetFileStatus(P(names[i].c_str()), stateOf(i), 0);
        cache_.SetFileStatus(P("dir"), 2, 1);  // before every file
        ASSERT_EQ(cache_.EntryCount(), kFiles + 1);
        for (size_t i = 0; i < kFiles; ++i) {
            int32_t s = -1;
            ASSERT_TRUE(cache_.PeekEntry(ToUpperAscii(P(names[i].c_str())), &s)) << names[i];
            EXPECT_EQ(s, stateOf(i)) << names[i];
        }
        EXPECT_EQ(cache_.GetFileStatus(P("DIR")), 4);
        cache_.DelFileStatus(P("dir"));
        EXPECT_EQ(cache_.EntryCount(), 0u);
    }
}

// Two files whose names differ only in case: the one synced and the one left out each show
// their own state, whichever was set first; one item spelt two ways keeps one entry.
TEST_F(StatusCacheTest, CaseSiblingsShowTheirOwnState) {
    for (const bool syncedFirst : {true, false}) {
        SCOPED_TRACE(syncedFirst ? "synced first" : "ignored first");
        cache_.Clear();
        std::ofstream(scratch_.Native("s/Plan.txt")) << "synced";
        std::ofstream(scratch_.Native("s/plan.txt")) << "left out";
        const std::pair<const char*, int32_t> order[] = {{"Plan.txt", 2}, {"plan.txt", 1}};
        for (int i = 0; i < 2; ++i) {
            const auto& [name, status] = order[syncedFirst ? i : 1 - i];
            cache_.SetFileStatus(P(name), status, 0);
        }
        EXPECT_EQ(cache_.GetFileStatus(P("Plan.txt")), 2);
        EXPECT_EQ(cache_.GetFileStatus(P("plan.txt")), 1);
        // The left-out file goes: the synced one keeps its state.
        cache_.DelFileStatus(P("plan.txt"));
        fs::remove(scratch_.Native("s/plan.txt"));
        EXPECT_EQ(cache_.GetFileStatus(P("Plan.txt")), 2);
        fs::remove(scratch_.Native("s/Plan.txt"));
    }
    // A name whose case changed on disk: the new spelling takes the entry over.
    cache_.Clear();
    std::ofstream(scratch_.Native("s/Old.txt")) << "x";
    cache_.SetFileStatus(P("Old.txt"), 3, 0);
    fs::rename(scratch_.Native("s/Old.txt"), scratch_.Native("s/old.txt"));
    cache_.SetFileStatus(P("old.txt"), 2, 0);
    EXPECT_EQ(cache_.GetFileStatus(P("old.txt")), 2);
    EXPECT_EQ(cache_.EntryCount(), 1u);
}

// An entry is held under the spelling it was set with and answers every spelling: after a
// new spelling took it over, after its folder was renamed, and for the roll-up and the
// removal of what is below it.
TEST_F(StatusCacheTest, OneEntryAnswersEverySpelling) {
    cache_.SetFileStatus(P("Dir"), 2, 1);
    cache_.SetFileStatus(P("Dir/Sub/File.txt"), 3, 0);
    cache_.SetFileStatus(P("Dir-x"), 4, 0);  // sorts between "dir" and "dir/" when folded
    for (const char* p : {"dir/sub/file.txt", "DIR/SUB/FILE.TXT", "Dir/Sub/File.txt"})
        EXPECT_EQ(cache_.GetFileStatus(P(p)), 3) << p;
    EXPECT_EQ(cache_.GetFileStatus(P("dIR")), 3);  // rolled up from below
    // Set again in another spelling (no second file on disk): still one entry.
    cache_.SetFileStatus(P("dir/sub/FILE.txt"), 2, 0);
    EXPECT_EQ(cache_.EntryCount(), 3u);
    EXPECT_EQ(cache_.GetFileStatus(P("Dir/Sub/File.txt")), 2);

    fs::create_directories(scratch_.Native("s/New"));
    cache_.SetFileStatus(P("dir/sub/file.txt"), 5, 0);
    cache_.RenameFileStatus(P("DIR"), P("New"));
    int32_t s = 0;
    EXPECT_FALSE(cache_.PeekEntry(P("dir/sub/file.txt"), &s));
    ASSERT_TRUE(cache_.PeekEntry(P("new/SUB/file.TXT"), &s));
    EXPECT_EQ(s, 5);
    EXPECT_EQ(cache_.GetFileStatus(P("Dir-X")), 4);

    cache_.SetFileStatus(P("NEW"), 2, 1);
    EXPECT_EQ(cache_.GetFileStatus(P("new")), 5);
    cache_.DelFileStatus(P("new"));
    EXPECT_FALSE(cache_.PeekEntry(P("New/Sub/File.txt"), &s));
    EXPECT_EQ(cache_.EntryCount(), 2u);  // "Dir" and "Dir-x"
}

// Paths of every length and alphabet, below the root or not, spelt with the root's case or
// another: each answers its own state in any letter case, rolls up into its folder and keeps
// doing so when the root changes.
TEST_F(StatusCacheTest, EveryFormOfPathKeepsItsEntry) {
    const WString upperRoot = ToUpperAscii(root_);
    const WString outside = scratch_.Wide("elsewhere/x.txt");
    struct Case {
        WString path;
        int32_t status;
    };
    const Case cases[] = {
        {root_, 2},                                                      // the root itself
        {P("a"), 3},                                                     // short
        {P("deep/er/a file name of more than sixteen letters.txt"), 5},  // long
        {P("caf\xc3\xa9.txt"), 4},                                       // a letter below 256
        {P("\xd0\x96"), 3},                                              // one wide letter
        {P("\xd0\x9e\xd1\x82\xd1\x87\xd0\xb5\xd1\x82/\xd0\xbf\xd0\xbb\xd0\xb0\xd0\xbd.txt"),
         5},                                   // wide and long
        {upperRoot + u"/other-case-root", 4},  // root spelt otherwise
        {outside, 3},                          // outside the root
    };
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        ASSERT_EQ(cache_.EntryCount(), std::size(cases));
        for (const Case& c : cases) {
            for (const WString& spelling : {c.path, ToLowerAscii(c.path), ToUpperAscii(c.path)}) {
                int32_t s = -1;
                ASSERT_TRUE(cache_.PeekEntry(spelling, &s)) << WideToUtf8(spelling);
                EXPECT_EQ(s, c.status) << WideToUtf8(spelling);
            }
        }
        // The run below "deep" holds the long path; the root rolls up the first pending state
        // below it, whichever form its key has.
        cache_.SetFileStatus(P("DEEP"), 2, 1);
        EXPECT_EQ(cache_.GetFileStatus(P("deep")), 5);
        EXPECT_EQ(cache_.GetFileStatus(upperRoot), 3);  // "a" comes first
        cache_.DelFileStatus(P("Deep"));
        int32_t s = 0;
        EXPECT_FALSE(cache_.PeekEntry(cases[2].path, &s));
        cache_.SetFileStatus(cases[2].path, cases[2].status, 0);
    };
    for (const Case& c : cases) cache_.SetFileStatus(c.path, c.status, 0);
    check("first root");
    cache_.SetRoot(scratch_.Wide("").c_str());
    check("the root's folder as root");
    cache_.SetRoot(root_.c_str());
    check("the first root again");
    // The entries of a renamed folder keep the spelling of what is below it.
    fs::create_directories(scratch_.Native("s/moved"));
    cache_.RenameFileStatus(P("deep"), P("moved"));
    int32_t s = 0;
    EXPECT_TRUE(cache_.PeekEntry(P("MOVED/ER/A FILE NAME OF MORE THAN SIXTEEN LETTERS.TXT"), &s));
    EXPECT_EQ(s, 5);
    EXPECT_FALSE(cache_.PeekEntry(cases[2].path, &s));
}

TEST_F(StatusCacheTest, NotificationLimitPerSecond) {
    cache_.SetNotifyLimit(50);
    for (int i = 0; i < 60; ++i) cache_.SetFileStatus(P(("f" + std::to_string(i)).c_str()), 2, 0);
    // 51 are sent (each names the missing file once, then no parent below the root).
    EXPECT_EQ(51u, ShellNotifyRecords().size());
    EXPECT_EQ(9u, cache_.NotifyCounter().Skipped());
    EXPECT_EQ(60u, cache_.EntryCount()) << "skipped notifications still store the state";
    clock_.Advance(1000);
    ClearShellNotifyRecords();
    cache_.SetFileStatus(P("later"), 2, 0);
    EXPECT_EQ(1u, ShellNotifyRecords().size());

    // The counter on its own: with 10 per second the 11th is sent, one carries over.
    ShellNotifyCounter c;
    c.SetLimit(10);
    int sent = 0;
    for (int i = 0; i < 15; ++i)
        if (!c.CheckAndSkip()) {
            c.Add(1);
            ++sent;
        }
    EXPECT_EQ(11, sent);
    clock_.Advance(1001);
    c.Add(0);
    EXPECT_EQ(1u, c.Current());

    // Without a limit nothing is skipped; notification switched off sends nothing.
    ShellNotifyCounter none;
    none.SetLimit(0);
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(none.CheckAndSkip());
    FakeStatusHost off;
    off.explorerOn = false;
    cache_.SetHost(&off);
    ClearShellNotifyRecords();
    cache_.SetFileStatus(P("quiet"), 2, 0);
    EXPECT_TRUE(ShellNotifyRecords().empty());
}

TEST_F(StatusCacheTest, WhatTheFileManagerIsTold) {
    fs::create_directories(scratch_.Native("s/d1/d2"));
    scratch_.WriteFile("s/d1/d2/file.txt", "x");
    auto events = [] {
        std::vector<std::pair<LONG, WString>> out;
        for (auto& r : ShellNotifyRecords()) out.emplace_back(r.eventId, r.item1);
        return out;
    };
    using V = std::vector<std::pair<LONG, WString>>;

    cache_.NotifyShellChange(P("d1/d2/gone.txt"));
    EXPECT_EQ((V{{SHCNE_DELETE, P("d1/d2/gone.txt")},
                 {SHCNE_ATTRIBUTES, P("d1/d2")},
                 {SHCNE_ATTRIBUTES, P("d1/d2")},
                 {SHCNE_ATTRIBUTES, P("d1")},
                 {SHCNE_ATTRIBUTES, P("d1")}}),
              events());
    ClearShellNotifyRecords();
    cache_.NotifyShellChange(P("d1/d2/file.txt"));
    EXPECT_EQ(SHCNE_UPDATEITEM, events().at(0).first);
    EXPECT_EQ(SHCNE_UPDATEITEM, events().at(1).first);
    ClearShellNotifyRecords();
    cache_.NotifyShellChange(P("d1"));
    EXPECT_EQ((V{{SHCNE_ATTRIBUTES, P("d1")}, {SHCNE_ATTRIBUTES, P("d1")}}), events())
        << "the root is never named";

    // An error state reaches the error list.
    FakeStatusHost host;
    cache_.SetHost(&host);
    cache_.SetFileStatus(P("bad"), 4, 0);
    cache_.SetFileStatus(P("good"), 2, 0);
    EXPECT_EQ(std::vector<WString>{P("bad")}, host.errors);
}

TEST(FolderStatesTest, SelectionStatesOfAListing) {
    FolderListing listing;
    listing.Entry(u"\\Docs\\A").folder = 1;
    listing.Entry(u"\\Docs\\B").folder = 1;
    listing.Entry(u"\\Docs\\C").folder = 1;
    listing.Entry(u"\\Docs\\C").isShare = 1;
    listing.Entry(u"\\Docs\\f.txt").folder = 0;
    listing.Entry(u"\\.Vesksyslib").folder = 1;
    listing.Entry(u"\\.Vesksyslib\\x").folder = 1;
    std::vector<WString> excluded = {u"\\Docs\\B", u"\\Docs\\C\\Deep", u"\\Docs\\Old", u"\\Docs\\Old\\Deep",
                                     u"\\Docs\\Gone"};
    auto below = [](const WString& p, const WString& base) {
        return p.size() >= base.size() && EqualsNoCase(WStringView(p).substr(0, base.size()), base) &&
               (p.size() == base.size() || p[base.size()] == u'\\');
    };
    SelectiveSyncView view;
    view.isNotSynced = [&](const WString& p) {
        for (auto& e : excluded)
            if (below(p, e)) return true;
        return false;
    };
    view.containsNotSynced = [&](const WString& p) {
        for (auto& e : excluded)
            if (below(e, p)) return true;
        return false;
    };
    view.notSyncedList = [&] { return excluded; };
    view.existsLocally = [](const WString& p) { return p != u"\\Docs\\Gone"; };
    FolderStateMap states;
    BuildFolderStates(listing, states, u"/Docs", view);
    FolderStateMap want = {
        {u"\\Docs\\A", {1, 1}},     {u"\\Docs\\B", {0, 1}},   {u"\\Docs\\C", {65536 + 2, 1}},
        {u"\\Docs\\f.txt", {1, 0}}, {u"\\Docs\\Old", {0, 1}},
    };
    ASSERT_EQ(want.size(), states.size());
    for (auto& [k, v] : want) {
        ASSERT_TRUE(states.count(k)) << WideToUtf8(k);
        EXPECT_EQ(v.stateWord, states[k].stateWord) << WideToUtf8(k);
        EXPECT_EQ(v.folder, states[k].folder) << WideToUtf8(k);
    }
}

}  // namespace
