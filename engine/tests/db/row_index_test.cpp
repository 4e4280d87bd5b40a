#include "engine/db/row_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/db/sync_db.h"
#include "foundation/log/log_file.h"
#include "platform/text/text.h"
#include "tests/support/scratch.h"

namespace {

CloudNode Row(const WString& path, const WString& name, int type, int64_t size, uint32_t version,
              const WString& hash) {
    CloudNode n;
    n.path = path;
    n.name = name;
    n.type = type;
    n.size = size;
    n.ctime = 1600000000 + version;
    n.mtime = 1600000100 + version;
    n.attribute = type ? 0x10 : 0x20;
    n.version = version;
    n.fileHash = hash;
    return n;
}

void ExpectSameRow(const CloudNode& a, const CloudNode& b) {
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.name, b.name) << WideToUtf8(a.path);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.ctime, b.ctime);
    EXPECT_EQ(a.mtime, b.mtime);
    EXPECT_EQ(a.attribute, b.attribute);
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.fileHash, b.fileHash);
    EXPECT_EQ(a.type, b.type);
}

TEST(FoldedCompareTest, FoldsOnlyAToZ) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
    };
    // The order of the lower-cased texts: 'Z' folds past '_' and '[', non-ASCII stays apart.
    const std::vector<Case> cases = {
        {u"\\Dir\\A.txt", u"\\dir\\a.TXT"},
        {u"\\a", u"\\ab"},
        {u"\\B", u"\\a"},
        {u"\\Ä", u"\\ä"},
        {u"\\Z", u"\\_"},
        {u"\\[", u"\\z"},
        {u"", u""},
        {u"\\a\\b", u"\\a b"},
        {u"", u"\\"},
    };
    for (const Case& c : cases) {
        const int want = WString(ToLowerAscii(WStringView(c.a))).compare(ToLowerAscii(WStringView(c.b)));
        const int got = CompareFoldedAZ(c.a, c.b);
        EXPECT_EQ(got < 0, want < 0) << WideToUtf8(c.a) << " vs " << WideToUtf8(c.b);
        EXPECT_EQ(got == 0, want == 0) << WideToUtf8(c.a) << " vs " << WideToUtf8(c.b);
    }
}

TEST(RowIndexTest, FindsByFoldedPathAndKeepsTheLastOfOneKey) {
    RowIndex rows;
    rows.Add(Row(u"\\Docs\\Plan.TXT", u"Plan.TXT", 0, 5, 1, u"aa"));
    rows.Add(Row(u"\\docs", u"docs", 1, 0, 1, u""));
    rows.Add(Row(u"\\DOCS\\plan.txt", u"plan.txt", 0, 7, 2, u"bb"));  // same key, added later: it stays
    rows.Add(Row(u"\\Ärger", u"Ärger", 0, 1, 1, u"cc"));
    rows.Seal();
    ASSERT_EQ(rows.size(), 3u);
    // Key order, as a map keyed by A-Z lower-cased paths iterates.
    EXPECT_EQ(rows.Path(0).ToWString(), u"\\docs");
    EXPECT_EQ(rows.Path(1).ToWString(), u"\\DOCS\\plan.txt");
    EXPECT_EQ(rows.Path(2).ToWString(), u"\\Ärger");
    const size_t plan = rows.Find(u"\\docs\\PLAN.txt");
    ASSERT_EQ(plan, 1u);
    EXPECT_EQ(rows.Version(plan), 2u);
    EXPECT_EQ(rows.FileHash(plan).view(), u"bb");
    EXPECT_EQ(rows.Find(u"\\ärger"), RowIndex::npos);  // beyond A-Z nothing folds
    EXPECT_EQ(rows.Find(u"\\docs\\"), RowIndex::npos);
    EXPECT_EQ(rows.Find(u""), RowIndex::npos);
    rows.clear();
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(rows.Find(u"\\docs"), RowIndex::npos);
}

TEST(RowIndexTest, HashesComeBackExactlyInEitherForm) {
    // A 40-digit one-case hash is kept as bytes, any other as its text; either reads back the
    // same, beside names kept apart and texts that start a block of their own.
    const WString lower = u"3f786850e387550fdab836ed7e6dc881de23001b";
    WString upper = lower;
    for (char16_t& c : upper)
        if (c >= u'a' && c <= u'f') c = static_cast<char16_t>(c - 32);
    WString mixed = lower;
    mixed[1] = u'F';
    const WString hashes[] = {lower, upper, mixed, lower.substr(1), lower + u"0", WString(39, u'a') + u"g",
                              u""};
    std::vector<CloudNode> want;
    RowIndex rows;
    for (size_t i = 0; i < 3000; ++i) {
        const WString n = Utf8ToWide(std::to_string(i));
        const WString name = i % 3 == 0 ? u"other " + n : n;
        const WString path = u"\\f\\" + (i == 1500 ? WString(40000, u'p') : WString()) + n;
        want.push_back(Row(path, name, 0, static_cast<int64_t>(i), 1, hashes[i % std::size(hashes)]));
        rows.Add(want.back());
    }
    rows.Seal();
    ASSERT_EQ(rows.size(), want.size());
    for (const CloudNode& w : want) {
        const size_t at = rows.Find(w.path);
        ASSERT_NE(at, RowIndex::npos);
        ExpectSameRow(rows.Node(at), w);
        EXPECT_EQ(rows.FileHash(at).view(), WStringView(w.fileHash));
        EXPECT_EQ(rows.Name(at).ToWString(), w.name);
    }
}

// Every way a row is kept (one byte a unit or two, the numbers in the record or in a head
// before the texts, texts across and beyond a text block) reads back as it was added, in the
// order and with the rows a map filled in the same order holds.
TEST(RowIndexTest, EveryFormReadsBackAsAddedInMapOrder) {
    const WString sha = u"3f786850e387550fdab836ed7e6dc881de23001b";
    struct Case {
        WString path;
        WString name;
        int type;
        int64_t size;
        WString hash;
        uint32_t attribute = 0;  // when not 0, in place of the usual one
        uint32_t version = 0;    // when not 0, in place of a running number
    };
    const std::vector<Case> cases = {
        {u"\\a\\b.txt", u"b.txt", 0, 5, sha},             // one byte a unit
        {u"\\Café\\é.TXT", u"é.TXT", 0, 6, sha},          // below 256: still one
        {u"\\目录\\文件", u"文件", 0, 7, sha},            // two
        {u"\\a\\text hash", u"text hash", 0, 8, u"ff"},   // a hash kept as text: two
        {u"\\a\\4 GiB", u"4 GiB", 0, 4294967296LL, sha},  // sizes beyond 32 bits
        {u"\\a\\max", u"max", 0, 4294967295LL, sha},
        {u"\\a\\negative", u"negative", 0, -1, u""},
        {u"\\a\\type 7", u"type 7", 7, 1, u""},  // types beyond 0-7
        {u"\\a\\type 8", u"type 8", 8, 1, u""},
        {u"\\a\\type -1", u"type -1", -1, 1, u""},
        {u"\\a\\attribute", u"attribute", 0, 1, u"", 0xFFFF, 0xFFFF},  // the largest short numbers
        {u"\\a\\attribute 17", u"attribute 17", 0, 1, u"", 0x10000},   // beyond them
        {u"\\a\\version 17", u"version 17", 0, 1, u"", 0, 0x10000},
        {u"\\Renamed\\new.txt", u"old.txt", 0, 2, sha},  // names that are not the path's tail
        {u"\\x", u"", 0, 0, u""},
        {u"\\a\\b.txt\\", u"", 1, 0, u""},                                // an empty tail
        {u"plain", u"plain", 0, 3, u""},                                  // no backslash
        {u"", u"", 0, 0, u""},                                            // no text at all
        {u"\\" + WString(65534, u'p'), WString(65534, u'p'), 0, 1, sha},  // the longest short path
        {u"\\" + WString(65535, u'q'), WString(65535, u'q'), 0, 1, sha},  // longer than a block
        {u"\\" + WString(40000, u'字'), WString(40000, u'字'), 0, 1, u""},
        {u"\\a\\h255", u"h255", 0, 1, WString(255, u'h')},
        {u"\\a\\h256", u"h256", 0, 1, WString(256, u'h')},
        // Keys met again later in another form: the later row stays.
        {u"\\DUP", u"DUP", 0, 1, sha},
        {u"\\dup", u"dup", 0, 2, u"e"},
        {u"\\Big", u"Big", 0, 5000000000LL, sha},
        {u"\\BIG", u"BIG", 0, 3, u""},
        {u"", u"", 0, 9, u""},
        {u"\\Renamed\\NEW.txt", u"NEW.txt", 1, 0, u""},
    };
    RowIndex rows;
    CloudNodeMap map;
    uint32_t version = 0;
    auto add = [&](const CloudNode& n) {
        rows.Add(n);
        map[ToLowerAscii(n.path)] = n;
    };
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            // Rows of both widths between them: wide rows after odd lengths, many blocks.
            for (int i = 0; i < 700; ++i) {
                const WString n = Utf8ToWide(std::to_string(version)) + (i % 3 ? u"" : u"字");
                add(Row(u"\\fill\\" + n, n, 0, i, ++version, i % 2 ? sha : u""));
            }
            CloudNode row = Row(c.path, c.name, c.type, c.size, ++version, c.hash);
            if (c.attribute) row.attribute = c.attribute;
            if (c.version) row.version = c.version;
            add(row);
        }
    }
    rows.Seal();
    ASSERT_EQ(rows.size(), map.size());
    size_t i = 0;
    for (const auto& [key, row] : map) {
        ExpectSameRow(rows.Node(i), row);
        EXPECT_EQ(rows.Size(i), row.size);
        EXPECT_EQ(rows.Type(i), row.type);
        EXPECT_EQ(rows.Attribute(i), row.attribute);
        EXPECT_EQ(rows.Version(i), row.version);
        EXPECT_TRUE(rows.Name(i) == WStringView(row.name)) << WideToUtf8(row.path);
        EXPECT_EQ(rows.Find(key), i) << WideToUtf8(row.path);
        EXPECT_EQ(rows.Find(row.path), i) << WideToUtf8(row.path);
        ++i;
    }
}

TEST(RowTextTest, ComparesAcrossWidths) {
    const uint8_t narrow[] = {'\\', 'A', 0xE9};
    const char16_t wide[] = {u'\\', u'a', 0xE9};
    const RowText n = PackedText::Narrow(narrow, 3), w(WStringView(wide, 3));
    EXPECT_TRUE(n == WStringView(u"\\A\u00e9"));
    EXPECT_FALSE(n == WStringView(u"\\a\u00e9"));
    EXPECT_FALSE(n == w);
    EXPECT_TRUE(n == RowText(WStringView(u"\\A\u00e9", 3)));
    EXPECT_EQ(CompareTextFoldedAZ(n, w), 0);
    EXPECT_EQ(CompareTextFoldedAZ(w, n), 0);
    EXPECT_LT(CompareTextFoldedAZ(PackedText::Narrow(narrow, 2), w), 0);
    EXPECT_GT(CompareTextFoldedAZ(n, WStringView(u"\\a")), 0);
    EXPECT_LT(CompareTextFoldedAZ(n, WStringView(u"\\a\u0100")), 0);
    EXPECT_EQ(n.ToWString(), u"\\A\u00e9");
}

class RowIndexDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogFileOptions o;
        logPath_ = scratch_.Wide("sync.log");
        o.path = logPath_.c_str();
        ASSERT_TRUE(log_.Open(o));
        db_.SetLog(&log_);
        ASSERT_EQ(db_.Open(scratch_.Wide("acct/filecache.db")), 1);
    }
    ScratchFolder scratch_;
    WString logPath_;
    CLogFile log_;
    CSyncDB db_{nullptr};
};

// The index holds what the map of all rows holds, row for row, in the same order: names that
// are not the path's tail, empty hashes, texts longer than a text block, non-ASCII paths.
TEST_F(RowIndexDbTest, HoldsWhatTheRowMapHolds) {
    const WString longName(40000, u'n');
    std::vector<CloudNode> saved = {
        Row(u"\\目录 A\\文件.txt", u"文件.txt", 0, 4096, 3, u"0123456789abcdef0123456789abcdef01234567"),
        Row(u"\\目录 A", u"目录 A", 1, 0, 1, u""),
        Row(u"\\Renamed\\new.txt", u"old name.txt", 0, 1, 4, u"ff"),
        Row(u"\\" + longName, longName, 0, 3000000000LL, 9, u"ab"),
        Row(u"\\x", u"", 0, 0, 0, u""),
    };
    for (int i = 0; i < 300; ++i)
        saved.push_back(
            Row(u"\\d" + Utf8ToWide(std::to_string(i % 7)) + u"\\F" + Utf8ToWide(std::to_string(i)),
                u"F" + Utf8ToWide(std::to_string(i)), 0, i, static_cast<uint32_t>(i), u"h"));
    for (const CloudNode& n : saved) ASSERT_TRUE(db_.SaveEntry(n));

    CloudNodeMap all;
    ASSERT_EQ(db_.LoadAllEntries(all), 1);
    RowIndex rows;
    rows.Add(Row(u"\\stale", u"stale", 0, 1, 1, u""));  // cleared by the load
    const int cache = db_.Connection().RunScalarQuery("PRAGMA cache_size;");
    ASSERT_EQ(db_.LoadRowIndex(rows), 1);
    EXPECT_EQ(db_.Connection().RunScalarQuery("PRAGMA cache_size;"), cache);  // as it was before the read
    ASSERT_EQ(rows.size(), all.size());
    size_t i = 0;
    for (const auto& [key, row] : all) {
        EXPECT_EQ(ToLowerAscii(rows.Path(i).ToWString()), key);
        ExpectSameRow(rows.Node(i), row);
        EXPECT_EQ(rows.Find(key), i);
        ++i;
    }
}

TEST_F(RowIndexDbTest, AFailedReadGivesZeroAndNoRows) {
    ASSERT_TRUE(db_.SaveEntry(Row(u"\\kept", u"kept", 0, 1, 1, u"")));
    ASSERT_NO_THROW(db_.Connection().Compile("drop table file_journal;").ExecDML());
    RowIndex rows;
    rows.Add(Row(u"\\stale", u"stale", 0, 1, 1, u""));
    EXPECT_EQ(db_.LoadRowIndex(rows), 0);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(rows.Find(u"\\stale"), RowIndex::npos);
}

}  // namespace
