/*
 * Checks saving and loading of a node tree as a manifest plus numbered page files. The expected
 * bytes come from a second coding of the format in the helpers below, so an error that the
 * engine's writer and reader share does not cancel out. A page takes node lines as UTF-16LE text,
 * a CRC over the plain bytes, then the scrambling and a 28-byte header. The manifest repeats the
 * stamps and sync point of its pages, which ties one save together. Tests either save and inspect
 * the files or write files by hand and load them; a set that is refused has to vanish from disk.
 */
#include "engine/nodes/node_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/log/log_file.h"
#include "tests/support/scratch.h"
#include "platform/text/format.h"
#include "platform/text/text.h"
#include "tests/support/test_log.h"

namespace {

using Bytes = std::string;

// Low byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void Le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Le64(Bytes& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint32_t Read32(const Bytes& b, size_t at) {
    uint32_t v = 0;
    // Goes from the highest byte down. The cast to uint8_t keeps a byte of 0x80 or more from being
    // sign-extended over the bits already gathered. There is no bounds check, so the caller makes
    // sure that four bytes exist at this offset.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}

// Writes each UTF-16 unit low byte first, so '|' becomes 7C 00. Surrogate pairs need no special
// care, as their halves are written one after the other.
Bytes Utf16Le(const WString& text) {
    Bytes b;
    for (char16_t c : text) {
        b += static_cast<char>(c & 0xFF);
        b += static_cast<char>(c >> 8);
    }
    return b;
}

// The scrambler written out from its rule: XOR with key[i mod 7], then rotate left by
// (i mod 7) + 1.
Bytes ReferenceScramble(Bytes b) {
    for (size_t i = 0; i < b.size(); ++i) {
        uint8_t x = static_cast<uint8_t>(b[i]) ^ static_cast<uint8_t>(kSnapshotKey[i % 7]);
        // Runs from 1 to 7, so neither shift below is ever by 0 or 8 and each byte really turns.
        // For 0x81 and r = 1 the shifts give 0x102 and 0x01, and the cast keeps 0x03.
        const unsigned r = i % 7 + 1;
        x = static_cast<uint8_t>((x << r) | (x >> (8 - r)));
        b[i] = static_cast<char>(x);
    }
    return b;
}

// CRC-32/ISO-HDLC bit by bit.
uint32_t ReferenceCrc(const Bytes& b) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char ch : b) {
        crc ^= static_cast<uint8_t>(ch);
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, which applies the
        // polynomial without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Header offsets: magic 0, CRC 4, first stamp 8, second stamp 12, sync point 16, payload length
// 24, payload 28. Tests below read and damage files by these offsets. The CRC is taken before
// scrambling, so it covers the plain payload.
Bytes Container(const Bytes& plain, uint32_t s1, uint32_t s2, int64_t gsp) {
    Bytes b = "AR02";
    Le32(b, ReferenceCrc(plain));
    Le32(b, s1);
    Le32(b, s2);
    Le64(b, static_cast<uint64_t>(gsp));
    Le32(b, static_cast<uint32_t>(plain.size()));
    return b + ReferenceScramble(plain);
}

// Five 4-byte words and one 8-byte sync point make 28 bytes, so a whole manifest file has 56. The
// stamps of the set stand in this payload, while the manifest's own container header carries
// zeros. The default format 1 is the older one, whose names are not escaped.
Bytes ManifestPlain(uint32_t s1, uint32_t s2, uint32_t pages, int64_t gsp, uint32_t format = 1) {
    Bytes b;
    Le32(b, format);
    Le32(b, 0);
    Le32(b, s1);
    Le32(b, s2);
    Le32(b, pages);
    Le64(b, static_cast<uint64_t>(gsp));
    return b;
}

// The values are chosen to expose narrow fields: the size does not fit in 32 bits, and ctime does
// not fit in a signed 32-bit number. A non-zero type leaves the hash empty.
CloudNode Node(const WString& nid, const WString& pid, const WString& name, int type = 0) {
    CloudNode n;
    n.nid = nid;
    n.pid = pid;
    n.name = name;
    n.type = type;
    n.size = 5000000000LL;
    n.status = 0;
    n.ctime = 3000000000u;
    n.mtime = 1700000000u;
    n.attribute = 0x21;
    n.fileHash = type ? WString() : WString(u"da39a3ee5e6b4b0d3255bfef95601890afd80709");
    n.version = 7;
    n.nv = 123456789012LL;
    n.isShare = 1;
    n.shareName = u"共享";
    n.shareZid = u"z9";
    n.trailing = 4;
    return n;
}

CloudNodeMap MapOf(std::initializer_list<std::pair<WString, CloudNode>> items) {
    CloudNodeMap m;
    for (const auto& [k, v] : items) m[k] = v;
    return m;
}

class NodeSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(OpenTestLog(log_, scratch_.Wide("sync.log"))); }
    WString Manifest() const { return scratch_.Wide("acct/nodes_page.dat"); }
    // Page 0 stands for the manifest, which has no number; data pages count from 1.
    std::string Rel(int page = 0) const {
        return page ? "acct/nodes_page.dat." + std::to_string(page) : std::string("acct/nodes_page.dat");
    }
    bool Save(const CloudNodeMap& nodes, const WString& gsp = u"12345") {
        return SaveNodeSnapshot(gsp, Manifest(), nodes, &log_);
    }
    bool Load(CloudNodeMap& nodes, WString& gsp) { return LoadNodeSnapshot(gsp, Manifest(), nodes, &log_); }
    // Looks beyond the pages a manifest may count: page 3 and a temporary file are included, so
    // leftovers have to be removed too.
    bool SetGone() const {
        for (const std::string& f : {Rel(), Rel(1), Rel(2), Rel(3), Rel(2) + ".tmp"})
            if (scratch_.Exists(f)) return false;
        return true;
    }

    ScratchFolder scratch_;
    // Declared after scratch_, so the log is destroyed before the folder its file lies in.
    CLogFile log_;
};

TEST(SnapshotCodingTest, CrcAndScramblerFollowTheirRules) {
    EXPECT_EQ(SnapshotCrc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(SnapshotCrc32("", 0), 0u);
    Bytes data;
    // 37 is odd, so the first 256 steps produce each byte value once. 300 is 42 times 7 plus 6, so
    // the data also ends in the middle of a key round.
    for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 37);
    Bytes work = data;
    ScrambleSnapshotPayload(reinterpret_cast<uint8_t*>(work.data()), work.size());
    EXPECT_EQ(work, ReferenceScramble(data));
    UnscrambleSnapshotPayload(reinterpret_cast<uint8_t*>(work.data()), work.size());
    EXPECT_EQ(work, data);
    // Both directions take the key index modulo 7, which fits only a key of exactly that length.
    EXPECT_EQ(std::strlen(kSnapshotKey), 7u);
}

TEST_F(NodeSnapshotTest, SavedSetIsByteExact) {
    CloudNodeMap nodes;
    // The name holds '|' and a line feed, the two characters that separate fields and lines, so
    // the save has to escape them.
    nodes[u"n1"] = Node(u"n1", u"0", u"报告|第一版\n.txt");
    ASSERT_TRUE(Save(nodes, u"12345"));

    const Bytes manifest = scratch_.ReadFile(Rel());
    ASSERT_EQ(manifest.size(), 56u);
    const Bytes page = scratch_.ReadFile(Rel(1));
    // Makes sure there is a full header before the stamps are read from it.
    ASSERT_GE(page.size(), 28u);
    // The save picks the stamps itself, so they are taken from the page and put into the expected
    // bytes. Everything else is compared with known values.
    const uint32_t s1 = Read32(page, 8);
    const uint32_t s2 = Read32(page, 12);
    EXPECT_LE(s1, 32767u);
    EXPECT_FALSE(scratch_.Exists(Rel(2)));

    // Sixteen fields: nid, pid, name, type, size, status, ctime, mtime, attribute, hash, version,
    // nv, isShare, shareName, shareZid, trailing. In the name '|' has become %7C and the line feed
    // %0A, and attribute 0x21 is written as decimal 33.
    const WString line =
        u"n1|0|报告%7C第一版%0A.txt|0|5000000000|0|3000000000|1700000000|33|"
        u"da39a3ee5e6b4b0d3255bfef95601890afd80709|7|"
        u"123456789012|1|共享|z9|4\n";
    EXPECT_EQ(page, Container(Utf16Le(line), s1, s2, 12345));
    EXPECT_EQ(manifest, Container(ManifestPlain(s1, s2, 1, 12345, kSnapshotFormat), 0, 0, 0));

    // A second save at the same sync point finds the set current and writes nothing.
    ASSERT_TRUE(Save(nodes, u"12345"));
    EXPECT_EQ(scratch_.ReadFile(Rel()), manifest);
    EXPECT_EQ(scratch_.ReadFile(Rel(1)), page);
    EXPECT_FALSE(scratch_.Exists(Rel() + ".tmp"));
    EXPECT_FALSE(scratch_.Exists(Rel(1) + ".tmp"));
}

TEST_F(NodeSnapshotTest, HandBuiltSetLoadsByTheLineRules) {
    const WString text =
        u"a|0|甲|1|0|0|1|2|16||0|9\n"                                // 12 fields: the rest stay default
        u"b|a|乙.doc|0|77|0|4000000000|5|32|hh|3|10|1|share|zz|6\n"  // 16 fields
        u"c|a|丙|0|1|0|1|1|1|h|1|1|0|s|z|1|extra\n"                  // 17 fields: skipped
        u"d|a|丁|0|1|0|1|1|1|h|1\n"                                  // 11 fields: skipped
        u"\n"
        u"b|a|乙 new|0|88|0|1|1|1|h|4|11\n";  // a later line replaces b
    // Page header and manifest payload have to agree on 99, 5 and -3. The negative sync point also
    // shows that the 64-bit value is read back as signed.
    scratch_.WriteFile(Rel(1), Container(Utf16Le(text), 99, 5, -3));
    scratch_.WriteFile(Rel(), Container(ManifestPlain(99, 5, 1, -3), 0, 0, 0));

    CloudNodeMap nodes;
    WString gsp;
    ASSERT_TRUE(Load(nodes, gsp));
    EXPECT_EQ(gsp, u"-3");
    // Six lines leave two nodes. Lines with a wrong field count and the empty line are dropped
    // without failing the set, and the second line for b replaces the first.
    ASSERT_EQ(nodes.size(), 2u);
    const CloudNode& a = nodes[u"a"];
    EXPECT_EQ(a.name, u"甲");
    EXPECT_EQ(a.type, 1);
    EXPECT_EQ(a.attribute, 16u);
    EXPECT_EQ(a.nv, 9);
    EXPECT_EQ(a.isShare, 0u);
    EXPECT_TRUE(a.shareName.empty());
    EXPECT_TRUE(a.shareZid.empty());
    EXPECT_EQ(a.trailing, 0u);
    EXPECT_EQ(a.kind, 2);  // fields outside the line keep their defaults
    const CloudNode& b = nodes[u"b"];
    EXPECT_EQ(b.name, u"乙 new");
    EXPECT_EQ(b.size, 88);
    EXPECT_EQ(b.version, 4u);
    EXPECT_EQ(b.pid, u"a");
}

// Names the path builder refuses (Windows forbids them, or they hold a separator) are kept
// exactly, so after a restart they are refused again instead of turning into other names.
// A set of the older format, which blanked '|', LF, CR and NUL, still loads as it was.
TEST_F(NodeSnapshotTest, RefusedNamesRoundTripAndTheOlderFormatStillLoads) {
    // "100%25.txt" and "%" already look like escapes or parts of one. They survive only if the
    // percent sign itself is escaped; otherwise the first would come back as "100%.txt".
    const WString names[] = {u"pipe|name.txt", u"a<b>.txt",    u"q?.txt",     u"trail. ", u"a\\b.txt",
                             u"c/d.txt",       u"line\nbreak", u"100%25.txt", u"%"};
    CloudNodeMap nodes;
    int i = 0;
    for (const WString& name : names) {
        CloudNode n = Node(FormatW(u"n%d", i++), u"0", name);
        nodes[n.nid] = n;
    }
    ASSERT_TRUE(Save(nodes, u"77"));
    CloudNodeMap back;
    WString gsp;
    ASSERT_TRUE(Load(back, gsp));
    ASSERT_EQ(back.size(), nodes.size());
    for (const auto& [id, n] : nodes) EXPECT_EQ(back[id].name, n.name) << WideToUtf8(n.name);

    // Format 1 in the manifest turns decoding off, so %7C stays as three literal characters.
    scratch_.WriteFile(Rel(1), Container(Utf16Le(u"a|0|pipe name%7C.txt|0|1|0|1|1|1|h|1|1\n"), 4, 5, 6));
    scratch_.WriteFile(Rel(), Container(ManifestPlain(4, 5, 1, 6), 0, 0, 0));
    ASSERT_TRUE(Load(back, gsp));
    EXPECT_EQ(back[u"a"].name, u"pipe name%7C.txt");
}

TEST_F(NodeSnapshotTest, TreeWithChineseNamesRoundTripsOverSeveralPages) {
    CloudNodeMap nodes;
    nodes[u"root"] = Node(u"root", u"0", u"项目 文件夹", 1);
    // Every text field comes back exactly, whatever the service put in it.
    CloudNode odd = Node(u"odd", u"root", u"a|b\nc%7C%");
    odd.shareName = u"x|y\r\nz";
    odd.fileHash = u"h|h";
    nodes[u"odd"] = odd;
    for (int i = 0; i < 9000; ++i) {
        CloudNode n = Node(FormatW(u"id%05d", i), u"root", FormatW(u"文件 %d — ü.txt", i));
        // Size, status and nv vary per node, so values mixed up between lines would be noticed; nv
        // is negative to check the sign.
        n.size = i;
        n.status = i % 3;
        n.nv = -i;
        nodes[n.nid] = n;
    }
    ASSERT_TRUE(Save(nodes, u"9876543210123"));
    EXPECT_TRUE(scratch_.Exists(Rel(2)));  // more than 524288 characters: a second page

    CloudNodeMap back;
    WString gsp;
    ASSERT_TRUE(Load(back, gsp));
    EXPECT_EQ(gsp, u"9876543210123");
    ASSERT_EQ(back.size(), nodes.size());
    for (const auto& [id, n] : nodes) {
        // A missing id would give a default node here and fail the comparisons, with the trace
        // naming the id.
        const CloudNode& m = back[id];
        SCOPED_TRACE(WideToUtf8(id));
        EXPECT_EQ(m.name, n.name);
        EXPECT_EQ(m.shareName, n.shareName);
        EXPECT_EQ(m.fileHash, n.fileHash);
        EXPECT_EQ(m.nid, n.nid);
        EXPECT_EQ(m.pid, n.pid);
        EXPECT_EQ(m.type, n.type);
        EXPECT_EQ(m.size, n.size);
        EXPECT_EQ(m.status, n.status);
        EXPECT_EQ(m.ctime, n.ctime);
        EXPECT_EQ(m.mtime, n.mtime);
        EXPECT_EQ(m.attribute, n.attribute);
        EXPECT_EQ(m.version, n.version);
        EXPECT_EQ(m.nv, n.nv);
        EXPECT_EQ(m.isShare, n.isShare);
        EXPECT_EQ(m.shareZid, n.shareZid);
        EXPECT_EQ(m.trailing, n.trailing);
    }
}

// The packed tree is saved to the same bytes as the map of the same nodes (only the stamps
// of a save differ) and loads back to the same nodes, on every page.
TEST_F(NodeSnapshotTest, PackedTreeSavesTheSameBytesAndLoadsTheSameNodes) {
    CloudNodeMap nodes;
    PackedTree tree;
    CloudNode odd = Node(u"odd", u"0", u"a|b\nc%7C%");
    odd.shareName = u"x|y\r\nz";
    // The path is no part of a line, so it must come back empty after the load.
    odd.path = u"\\not saved";
    nodes[odd.nid] = odd;
    for (int i = 0; i < 9000; ++i) {
        CloudNode n = Node(FormatW(u"%d", 9000 - i), u"odd", FormatW(u"文件 %d — ü.txt", i), i % 2);
        n.size = i;
        n.nv = -i;
        nodes[n.nid] = n;
    }
    for (const auto& [id, n] : nodes) tree.Put(n);
    // A folder of its own keeps the second save from finding the first set already current at sync
    // point 42 and writing nothing.
    const WString packedManifest = scratch_.Wide("packed/nodes_page.dat");
    ASSERT_TRUE(Save(nodes, u"42"));
    ASSERT_TRUE(SaveNodeSnapshot(u"42", packedManifest, tree, &log_));
    for (uint32_t page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        const auto fromMap = ReadSnapshotFile(NodeSnapshotPagePath(Manifest(), page));
        const auto fromTree = ReadSnapshotFile(NodeSnapshotPagePath(packedManifest, page));
        // Both sets have to end at the same page; the loop stops at the first number that neither
        // has.
        ASSERT_EQ(fromMap == nullptr, fromTree == nullptr);
        if (!fromMap) break;
        EXPECT_EQ(fromMap->bytes.size(), fromTree->bytes.size());
        // Only the payloads are compared, since the headers hold the stamps. The smaller length
        // keeps memcmp inside both buffers when the size check above has failed but the test runs
        // on.
        EXPECT_EQ(0, std::memcmp(fromMap->Payload(), fromTree->Payload(),
                                 std::min(fromMap->PayloadLength(), fromTree->PayloadLength())));
    }

    PackedTree back;
    // A node from before the load, which must not survive it; the size check below would count it.
    back.Put(Node(u"stale", u"0", u"x"));
    WString gsp;
    ASSERT_TRUE(LoadNodeSnapshot(gsp, packedManifest, back, &log_));
    EXPECT_EQ(gsp, u"42");
    CloudNodeMap fromMap;
    ASSERT_TRUE(Load(fromMap, gsp));
    ASSERT_EQ(back.size(), fromMap.size());
    // Both containers are walked in step, so this also requires the packed tree to deliver its
    // nodes in the order of the map.
    auto it = fromMap.begin();
    for (const PackedNode& n : back) {
        const CloudNode got = n.Unpack();
        const CloudNode& want = (it++)->second;
        EXPECT_EQ(got.nid, want.nid);
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.shareName, want.shareName);
        EXPECT_EQ(got.type, want.type);
        EXPECT_EQ(got.size, want.size);
        EXPECT_EQ(got.nv, want.nv);
        EXPECT_TRUE(got.path.empty());
    }
    // A set that cannot be read leaves the packed tree empty.
    scratch_.WriteFile("packed/nodes_page.dat.1", "broken");
    EXPECT_FALSE(LoadNodeSnapshot(gsp, packedManifest, back, &log_));
    EXPECT_TRUE(back.empty());
}

TEST_F(NodeSnapshotTest, EmptyTreeAndOverlongLines) {
    CloudNodeMap none;
    ASSERT_TRUE(Save(none, u"55"));
    // An empty tree is a valid set made of a manifest alone, and it still counts as current for
    // its sync point.
    EXPECT_FALSE(scratch_.Exists(Rel(1)));
    EXPECT_TRUE(IsNodeSnapshotCurrent(55, Manifest()));
    CloudNodeMap back = MapOf({{u"stale", CloudNode()}});
    WString gsp;
    ASSERT_TRUE(Load(back, gsp));
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(gsp, u"55");

    // A line longer than the line buffer: the buffer form refuses it, the save keeps it.
    CloudNode big = Node(u"big", u"0", WString(9000, u'名'));
    char16_t buffer[kNodeRecordLineChars];
    // A refusal gives length 0 and also empties the buffer, so a caller that ignores the result
    // finds no half line.
    EXPECT_EQ(FormatNodeRecordLine(big, buffer, kNodeRecordLineChars), 0u);
    EXPECT_EQ(buffer[0], 0);
    CloudNode small = Node(u"s", u"0", u"n");
    const size_t n = FormatNodeRecordLine(small, buffer, kNodeRecordLineChars);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(WString(buffer, n),
              u"s|0|n|0|5000000000|0|3000000000|1700000000|33|"
              u"da39a3ee5e6b4b0d3255bfef95601890afd80709|7|123456789012|1|共享|z9|4\n");
    CloudNodeMap one = MapOf({{u"big", big}});
    // Uses a new sync point, because a save at 55 would find the set current and write nothing.
    ASSERT_TRUE(Save(one, u"56"));
    ASSERT_TRUE(Load(back, gsp));
    EXPECT_EQ(back[u"big"].name, big.name);
}

TEST_F(NodeSnapshotTest, StalePagesAndInterruptedSaves) {
    CloudNodeMap large;
    // Each line takes 129 characters, so 20000 of them make 2580000, which at 524288 characters a
    // page reaches beyond page 3.
    for (int i = 0; i < 20000; ++i)
        large[FormatW(u"%05d", i)] = Node(FormatW(u"%05d", i), u"0", u"file name here");
    ASSERT_TRUE(Save(large, u"1"));
    ASSERT_TRUE(scratch_.Exists(Rel(3)));
    CloudNodeMap small = MapOf({{u"only", Node(u"only", u"0", u"x")}});
    ASSERT_TRUE(Save(small, u"2"));
    EXPECT_TRUE(scratch_.Exists(Rel(3)));  // left from the older set
    // A half-written file from a crash lies beside the set.
    scratch_.WriteFile(Rel(1) + ".tmp", "AR02 half");
    CloudNodeMap back;
    WString gsp;
    // The manifest counts one page, so neither the old higher pages nor the temporary file has a
    // part in the load.
    ASSERT_TRUE(Load(back, gsp));
    EXPECT_EQ(back.size(), 1u);
    EXPECT_EQ(gsp, u"2");

    // A save cut short after its first page: the old manifest no longer matches that page.
    scratch_.WriteFile(Rel(1), Container(Utf16Le(u"n|0|x|0|0|0|0|0|0||0|0\n"), 4242, 1, 3));
    EXPECT_FALSE(Load(back, gsp));
    EXPECT_TRUE(back.empty());
    // The refusal clears the disk as well, including page 3, which the manifest never counted.
    EXPECT_TRUE(SetGone());
    EXPECT_FALSE(scratch_.Exists(Rel(3)));
}

// Each damaged or hostile set is refused: nothing is loaded, the set is removed and the
// reason is logged.
TEST_F(NodeSnapshotTest, CorruptAndHostileSetsAreRejected) {
    const Bytes goodPage = Container(Utf16Le(u"a|0|x|0|1|0|1|1|1|h|1|1\nb|a|y|0|1|0|1|1|1|h|1|1\n"), 7, 8, 9);
    const Bytes goodManifest = Container(ManifestPlain(7, 8, 2, 9), 0, 0, 0);
    // Pages made here carry the right stamps, length and CRC, so only the text of the line can be
    // the reason for a refusal.
    auto page = [](const WString& line) { return Container(Utf16Le(line), 7, 8, 9); };
    struct Case {
        const char* name;
        // Changes the files in place before they are written; emptying page2 means that the file
        // is not created.
        std::function<void(Bytes& manifest, Bytes& page1, Bytes& page2)> damage;
    };
    // Bytes 24 to 27 of a container hold the payload length: 60 there claims more than the 28
    // bytes present, and 0xFF in the top byte claims over four billion. The name cases use format
    // 1; in the current format such names make the round trip, as tested above.
    const Case cases[] = {
        {"manifest magic", [](Bytes& m, Bytes&, Bytes&) { m[3] = '3'; }},
        {"manifest of 31 bytes", [](Bytes& m, Bytes&, Bytes&) { m.resize(31); }},
        {"manifest length past the end", [](Bytes& m, Bytes&, Bytes&) { m[24] = 60; }},
        {"manifest length huge", [](Bytes& m, Bytes&, Bytes&) { m[27] = static_cast<char>(0xFF); }},
        {"manifest format word",
         [](Bytes& m, Bytes&, Bytes&) { m = Container(ManifestPlain(7, 8, 2, 9, 3), 0, 0, 0); }},
        {"manifest payload not 28 bytes",
         [](Bytes& m, Bytes&, Bytes&) { m = Container(ManifestPlain(7, 8, 2, 9) + "x", 0, 0, 0); }},
        {"manifest counts 4 billion pages",
         [](Bytes& m, Bytes&, Bytes&) { m = Container(ManifestPlain(7, 8, 0xFFFFFFFFu, 9), 0, 0, 0); }},
        {"page CRC", [](Bytes&, Bytes& p, Bytes&) { p[40] = static_cast<char>(p[40] ^ 1); }},
        {"page truncated", [](Bytes&, Bytes& p, Bytes&) { p.pop_back(); }},
        {"page with a trailing byte", [](Bytes&, Bytes& p, Bytes&) { p += '\0'; }},
        {"page 2 missing", [](Bytes&, Bytes&, Bytes& p) { p.clear(); }},
        {"page 2 of 3 missing",
         [](Bytes& m, Bytes&, Bytes& p) {
             // Page 3 exists on disk in every case, so this leaves a gap in the middle, and the
             // reader must not step over it.
             m = Container(ManifestPlain(7, 8, 3, 9), 0, 0, 0);
             p.clear();
         }},
        {"page 2 from another save",
         [](Bytes&, Bytes&, Bytes& p) { p = Container(Utf16Le(u"c|0|z|0|1|0|1|1|1|h|1|1\n"), 7, 9, 9); }},
        {"page of odd length",
         [](Bytes&, Bytes& p, Bytes&) {
             // The extra byte is inside the container, so length and CRC are right and only the
             // half UTF-16 unit at the end is wrong.
             p = Container(Utf16Le(u"a|0|x|0|1|0|1|1|1|h|1|1\n") + "!", 7, 8, 9);
         }},
        {"name ..", [page](Bytes&, Bytes&, Bytes& p) { p = page(u"c|a|..|1|0|0|1|1|1||1|1\n"); }},
        {"name .", [page](Bytes&, Bytes&, Bytes& p) { p = page(u"c|a|.|1|0|0|1|1|1||1|1\n"); }},
        {"name with backslash",
         [page](Bytes&, Bytes&, Bytes& p) { p = page(u"c|a|..\\..\\etc|0|0|0|1|1|1||1|1\n"); }},
        {"name with slash",
         [page](Bytes&, Bytes&, Bytes& p) { p = page(u"c|a|x/../../y|0|0|0|1|1|1||1|1\n"); }},
        {"name with NUL",
         [page](Bytes&, Bytes&, Bytes& p) { p = page(WString(u"c|a|x") + u'\0' + u"y|0|0|0|1|1|1||1|1\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes m = goodManifest, p1 = goodPage, p2 = goodPage;
        c.damage(m, p1, p2);
        scratch_.WriteFile(Rel(), m);
        scratch_.WriteFile(Rel(1), p1);
        // Relies on the case before having removed its set; an old page 2 would otherwise stand in
        // for the missing one.
        if (!p2.empty()) scratch_.WriteFile(Rel(2), p2);
        // Page 3 and the temporary file are leftovers that the removal has to find although most
        // manifests here count two pages.
        scratch_.WriteFile(Rel(3), goodPage);
        scratch_.WriteFile(Rel(2) + ".tmp", "half");
        CloudNodeMap nodes = MapOf({{u"stale", CloudNode()}});
        // A refused load empties the node map but must leave the caller's sync point as it was.
        WString gsp = u"untouched";
        EXPECT_FALSE(Load(nodes, gsp));
        EXPECT_TRUE(nodes.empty());
        EXPECT_EQ(gsp, u"untouched");
        EXPECT_TRUE(SetGone());
    }
    // The undamaged set loads, so every refusal above came from its damage.
    scratch_.WriteFile(Rel(), goodManifest);
    scratch_.WriteFile(Rel(1), goodPage);
    // Page 1 brings a and b and this page brings c, hence three nodes.
    scratch_.WriteFile(Rel(2), page(u"c|a|z|0|1|0|1|1|1|h|1|1\n"));
    CloudNodeMap nodes;
    WString gsp;
    EXPECT_TRUE(Load(nodes, gsp));
    EXPECT_EQ(nodes.size(), 3u);
    // The log is stored as UTF-16LE, so the text is searched in that form. It gathers the lines of
    // all cases, and one match is enough here.
    EXPECT_NE(scratch_.ReadFile("sync.log").find(Utf16Le(u"rejected: ")), std::string::npos);
}

TEST_F(NodeSnapshotTest, OwnerViewWorksOnTheAccountFolder) {
    // A folder path that already ends in a slash, the bare root included, must not get a second
    // one.
    EXPECT_EQ(JoinAccountFile(u"/a/b/", kNodeSnapshotFileName), u"/a/b/nodes_page.dat");
    EXPECT_EQ(JoinAccountFile(u"/", kNodeSnapshotFileName), u"/nodes_page.dat");
    CNodeSnapshot snapshot(scratch_.Wide("acct"), &log_);
    EXPECT_EQ(snapshot.ManifestPath(), Manifest());
    EXPECT_FALSE(snapshot.Exists());
    ASSERT_TRUE(snapshot.Save(u"8", MapOf({{u"n", Node(u"n", u"0", u"名")}})));
    EXPECT_TRUE(snapshot.Exists());
    EXPECT_TRUE(snapshot.IsCurrent(8));
    EXPECT_FALSE(snapshot.IsCurrent(9));
    CloudNodeMap nodes;
    WString gsp;
    ASSERT_TRUE(snapshot.Load(gsp, nodes));
    EXPECT_EQ(nodes.size(), 1u);
    snapshot.Delete();
    EXPECT_TRUE(SetGone());
    // Without an account folder both calls have to fail instead of using some default place.
    CNodeSnapshot unset;
    EXPECT_FALSE(unset.Save(u"1", nodes));
    EXPECT_FALSE(unset.Load(gsp, nodes));
}

TEST_F(NodeSnapshotTest, SingleContainersRefuseBadInput) {
    const WString path = scratch_.Wide("acct/one.dat");
    // An empty payload is refused as well as a null pointer with a length.
    EXPECT_FALSE(WriteSnapshotFile(path, "x", 0, 1, 2, 3, &log_));
    EXPECT_FALSE(WriteSnapshotFile(path, nullptr, 5, 1, 2, 3, &log_));
    EXPECT_NE(scratch_.ReadFile("sync.log").find(Utf16Le(u"[save node]save node error. line code 14\r\n")),
              std::string::npos);
    ASSERT_TRUE(WriteSnapshotFile(path, "abcd", 4, 1, 2, 3, &log_));
    std::unique_ptr<SnapshotFileData> data = ReadSnapshotFile(path);
    ASSERT_TRUE(data);
    // Header, payload and four zero bytes that the reader adds behind it. Text in the payload is
    // thus always followed by a terminator, though the zeros are not part of what was stored.
    EXPECT_EQ(data->bytes.size(), 28u + 4u + 4u);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(data->Payload()), 8), Bytes("abcd\0\0\0\0", 8));
    EXPECT_EQ(data->header.stamp1, 1u);
    EXPECT_EQ(data->header.syncPoint, 3);
    EXPECT_FALSE(ReadSnapshotFile(scratch_.Wide("acct/missing.dat")));
    // A folder cannot be written over or read as a container.
    scratch_.WriteFile("acct/dir.dat/x", "");
    EXPECT_FALSE(WriteSnapshotFile(scratch_.Wide("acct/dir.dat"), "abcd", 4, 1, 2, 3, &log_));
    EXPECT_FALSE(ReadSnapshotFile(scratch_.Wide("acct/dir.dat")));
}

}  // namespace
