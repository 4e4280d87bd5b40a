/*
 * Checks that LocalScanList hands back, through its accessors and through Node(), what Append was
 * given. A table of edge-case rows feeds both tests, and ExpectRow compares one list entry with
 * one row. The first test appends the table alone and reads it back in order. The second scatters
 * the same rows among 5000 ordinary ones and reads on while ReleaseBefore drops the front, so it
 * looks only at entries from the release point onwards. Index i in the list must match index i in
 * the row vector, which is why sizes are asserted before the reads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/offline/local_scan.h"
#include "platform/text/text.h"

namespace {

// One entry as Append takes it.
struct Row {
    // Label for the row, shown by SCOPED_TRACE when one of its checks fails.
    const char* what;
    WString folder;  // the folder's node path ("" at the root)
    WString name;
    int64_t size;
    uint32_t mtime;
    uint32_t ctime;
    uint32_t attribute;
    bool isFolder;
    // True only if both folder and name stay below unit 256; a single wider unit in either makes
    // the whole path wide.
    bool narrow;  // kept one byte a unit
};

constexpr uint32_t kMax32 = std::numeric_limits<uint32_t>::max();

std::vector<Row> Rows() {
    const WString longFolder = u"\\" + WString(40000, u'L');  // longer than a text block
    const WString midFolder = u"\\" + WString(9000, u'm');    // past the short form's length
    // Neighbouring rows sit on both sides of a limit: size 4294967295 is the last to fit 32 bits
    // and the next row needs a 33rd. The short form's limit row has a path of 1 + 8188 + 1 + 1 =
    // 8191 units.
    return {
        {"ascii file", u"\\d12", u"f6000.dat", 4, 1700000000, 1600000000, 0x20, false, true},
        {"folder at the root", u"", u"docs", 0, 1, 2, 0x10, true, true},
        {"latin-1 only", u"\\caf\u00e9", u"na\u00efve \u00ff.txt", 7, 3, 4, 0x80, false, true},
        {"CJK", u"\\\u6587\u6863", u"\u62a5\u544a.docx", 10, 5, 6, 0x20, false, false},
        {"a unit from 256 only in the name", u"\\plain\\ascii", u"x\u0100", 1, 7, 8, 0x20, false, false},
        {"a unit from 256 only in the folder", u"\\\u0100", u"ascii", 1, 7, 8, 0x20, false, false},
        {"past U+FFFF", u"\\e", u"\U0001F600 smile.txt", 1, 9, 10, 0x20, false, false},
        {"size just below 4 GiB", u"\\big", u"a", int64_t{kMax32}, 11, 12, 0x20, false, true},
        {"size of 4 GiB", u"\\big", u"b", int64_t{kMax32} + 1, 11, 12, 0x20, false, true},
        {"size past 4 GiB, wide", u"\\big", u"\u4e2d", int64_t{1} << 45, 11, 12, 0x20, false, false},
        {"largest size", u"\\big", u"c", std::numeric_limits<int64_t>::max(), 0, 0, 0, false, true},
        {"negative size", u"\\odd", u"n", -1, 0, 0, 0, false, true},
        {"times at their limits", u"\\t", u"max", 0, kMax32, kMax32, 0x20, false, true},
        {"times at zero", u"\\t", u"zero", 0, 0, 0, 0x20, false, true},
        {"largest short attribute", u"\\a", u"ffff", 1, 1, 1, 0xffff, false, true},
        {"attribute from 65536", u"\\a", u"recall", 1, 1, 1, 0x400000 | 0x20, false, true},
        {"largest attribute", u"\\a", u"all", 1, 1, 1, kMax32, true, true},
        {"folder flag apart from the attribute", u"\\a", u"flag", 0, 1, 1, 0, true, true},
        {"path of the short form's limit", u"\\" + WString(8188, u's'), u"n", 1, 1, 1, 0x20, false, true},
        {"path past the short form's limit", midFolder, u"n", 1, 1, 1, 0x20, false, true},
        {"path longer than a block", longFolder, u"long.txt", 3, 1, 1, 0x20, false, true},
        {"wide path longer than a block", longFolder + u"\u4e2d", u"w", 3, 1, 1, 0x20, false, false},
        {"name holding a backslash", u"\\odd", u"a\\b", 1, 1, 1, 0x20, false, true},
        {"empty name", u"\\odd", u"", 0, 1, 1, 0x20, true, true},
        {"after the long ones", u"\\d12", u"f6001.dat", 5, 1700000001, 1600000001, 0x21, false, true},
    };
}

// The expected path is folder, backslash, name, so the empty root folder with "docs" gives
// "\docs". The checks are non-fatal, so one wrong field does not hide the others.
void ExpectRow(const LocalScanList& list, size_t i, const Row& r) {
    const WString path = r.folder + u"\\" + r.name;
    SCOPED_TRACE(r.what);
    EXPECT_EQ(list.Path(i).ToWString(), path);
    EXPECT_EQ(list.Name(i).ToWString(), r.name);
    EXPECT_EQ(list.Path(i).IsNarrow(), r.narrow);
    EXPECT_EQ(list.Size(i), r.size);
    EXPECT_EQ(list.Mtime(i), r.mtime);
    EXPECT_EQ(list.Ctime(i), r.ctime);
    EXPECT_EQ(list.Attribute(i), r.attribute);
    EXPECT_EQ(list.IsFolder(i), r.isFolder);
    // The full record, field for field, at its exact size.
    const CloudNode n = list.Node(i);
    EXPECT_EQ(n.path, path);
    // A short string keeps the capacity of an empty one, hence the max. The "long.txt" row must
    // have capacity 40001 + 1 + 8 = 40010, with no slack.
    EXPECT_EQ(n.path.capacity(), std::max<size_t>(path.size(), WString().capacity()));
    EXPECT_EQ(n.name, r.name);
    EXPECT_EQ(n.size, r.size);
    EXPECT_EQ(n.mtime, r.mtime);
    EXPECT_EQ(n.ctime, r.ctime);
    EXPECT_EQ(n.attribute, r.attribute);
    EXPECT_EQ(n.type, r.isFolder ? 1 : 0);
    // Fields that Append is not given must keep the values of a default-constructed record.
    const CloudNode fresh;
    EXPECT_EQ(n.version, fresh.version);
    EXPECT_EQ(n.fileHash, fresh.fileHash);
    EXPECT_EQ(n.nid, fresh.nid);
    EXPECT_EQ(n.kind, fresh.kind);
}

TEST(LocalScanListTableTest, EveryRowReadsBackAsAppended) {
    const std::vector<Row> rows = Rows();
    LocalScanList list;
    for (const Row& r : rows)
        list.Append(r.folder, r.name, r.size, r.mtime, r.ctime, r.attribute, r.isFolder);
    ASSERT_EQ(list.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) ExpectRow(list, i, rows[i]);
}

// Many ordinary entries with the table's rows among them; released as a pass moves on, the
// entries not yet passed read as before.
TEST(LocalScanListTableTest, LaterEntriesReadAfterAReleaseBefore) {
    const std::vector<Row> table = Rows();
    std::vector<Row> rows;
    for (size_t i = 0; i < 5000; ++i) {
        // Hits i = 100, 300 up to 4900, which is 25 times, so each of the 25 table rows goes in
        // exactly once and the list ends up with 5025 entries.
        if (i % 200 == 100) rows.push_back(table[(i / 200) % table.size()]);
        const std::string n = std::to_string(i);
        rows.push_back({"ordinary", u"\\d" + Utf8ToWide(std::to_string(i / 100)),
                        u"f" + Utf8ToWide(n) + u".dat", static_cast<int64_t>(i), static_cast<uint32_t>(i),
                        static_cast<uint32_t>(i + 1), 0x20, false, true});
    }
    LocalScanList list;
    for (const Row& r : rows)
        list.Append(r.folder, r.name, r.size, r.mtime, r.ctime, r.attribute, r.isFolder);
    ASSERT_EQ(list.size(), rows.size());
    // Each round reads the first entry still kept (j = at), samples every 97th after it, and reads
    // the last one.
    for (size_t at = 0; at < rows.size(); at += 701) {
        list.ReleaseBefore(at);
        list.ReleaseBefore(at / 3);  // behind the last release: nothing changes
        for (size_t j = at; j < rows.size(); j += 97) ExpectRow(list, j, rows[j]);
        ExpectRow(list, rows.size() - 1, rows.back());
    }
    list.ReleaseBefore(rows.size());  // past the end: nothing changes
    ExpectRow(list, rows.size() - 1, rows.back());
    // After clear the list must be usable again even though its front was released: the next
    // Append gets index 0.
    list.clear();
    EXPECT_TRUE(list.empty());
    list.Append(u"", u"again", 1, 2, 3, 4, false);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.Path(0).ToWString(), u"\\again");
}

}  // namespace
