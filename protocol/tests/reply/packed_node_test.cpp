/*
 * Packs CloudNode records into PackedNode and checks that they come back field for field, and that
 * the packed form takes the bytes it should. Most tests vary a Typical() node, pack it, and
 * compare Unpack() with the source through ExpectSame; a changed record is often also compared in
 * size with one packed afresh from the expected node, so that both routes must give the same form.
 * Sharing between copies is read from ShareCount, SharesWith and the addresses of the texts. The
 * account text count belongs to the whole process, so its test measures against the value found at
 * the start.
 */
#include "protocol/reply/packed_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Other tests rest on the shape of these values: the name is the path's last part, the hash is 40
// hexadecimal digits in one case, the ids fit one byte a character, and path, owner and shareName
// hold characters that do not. Changing one of these can move a test onto another storage form.
CloudNode Typical() {
    CloudNode n;
    n.path = u"\\项目\\报告 2026.docx";
    n.size = 123456789012LL;
    n.ctime = 1700000000;
    n.mtime = 1800000000;
    n.attribute = 0x20;
    n.version = 7;
    n.fileHash = u"3f786850e387550fdab836ed7e6dc881de23001b";
    n.name = u"报告 2026.docx";
    n.type = 0;
    n.direction = 1;
    n.nid = u"100234";
    n.pid = u"100001";
    n.eid = u"acme";
    n.zid = u"100001";
    n.nv = -5;
    n.metaRefused = 1;
    n.status = 2;
    n.isShare = 1;
    n.kind = 3;
    n.shareZid = u"200002";
    n.owner = u"张三";
    n.shareName = u"共享";
    n.trailing = 9;
    return n;
}

WString TailOfTypical() {
    const WString path = Typical().path;
    // Without a separator rfind gives npos, and npos + 1 is 0, so the whole path would be the
    // tail.
    return path.substr(path.rfind(u'\\') + 1);
}

// Checks go on after a difference, so a failure lists each field that differs. A field added to
// CloudNode must be added here too, or its loss goes unseen in these comparisons.
void ExpectSame(const CloudNode& a, const CloudNode& b) {
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.ctime, b.ctime);
    EXPECT_EQ(a.mtime, b.mtime);
    EXPECT_EQ(a.attribute, b.attribute);
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.fileHash, b.fileHash);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.direction, b.direction);
    EXPECT_EQ(a.nid, b.nid);
    EXPECT_EQ(a.pid, b.pid);
    EXPECT_EQ(a.eid, b.eid);
    EXPECT_EQ(a.zid, b.zid);
    EXPECT_EQ(a.nv, b.nv);
    EXPECT_EQ(a.metaRefused, b.metaRefused);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.isShare, b.isShare);
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.shareZid, b.shareZid);
    EXPECT_EQ(a.owner, b.owner);
    EXPECT_EQ(a.shareName, b.shareName);
    EXPECT_EQ(a.trailing, b.trailing);
}

TEST(PackedNode, EveryFieldComesBackAndTextsReadInPlace) {
    struct Case {
        const char* what;
        CloudNode node;
    };
    std::vector<Case> cases;
    cases.push_back({"typical", Typical()});
    cases.push_back({"default", CloudNode{}});
    // Empty texts between filled ones show whether the positions of the later texts still add up.
    CloudNode extremes = Typical();
    extremes.size = LLONG_MIN;
    extremes.nv = LLONG_MAX;
    extremes.mtime = UINT32_MAX;
    extremes.kind = INT32_MIN;
    extremes.pid.clear();
    extremes.owner.clear();
    cases.push_back({"extremes and empty texts between others", extremes});
    CloudNode lengths = Typical();
    // A length byte carries 7 bits: 127 is the most for one byte, 128 the least for two, and 70000
    // lies past 16383, the most for two.
    lengths.path = WString(127, u'a');        // one length byte
    lengths.name = WString(128, u'b');        // two
    lengths.fileHash = WString(70000, u'c');  // three, past 16 bits
    lengths.nid = WString(1, u'\0');          // a NUL is a character like any other
    cases.push_back({"lengths around the byte limits", lengths});
    CloudNode odd = Typical();
    odd.path = u"x";  // texts after an odd number of length bytes
    cases.push_back({"odd header", odd});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PackedNode packed(c.node);
        ASSERT_FALSE(packed.empty());
        ExpectSame(packed.Unpack(), c.node);
        EXPECT_EQ(packed.Path(), WStringView(c.node.path));
        EXPECT_EQ(packed.Nid(), WStringView(c.node.nid));
        EXPECT_EQ(packed.Pid(), WStringView(c.node.pid));
        EXPECT_EQ(packed.Name(), WStringView(c.node.name));
        // FileHash returns an object, and its view is compared before that temporary ends with the
        // statement.
        EXPECT_EQ(packed.FileHash().view(), WStringView(c.node.fileHash));
        EXPECT_EQ(packed.Get(PackedNode::Text::ShareName), WStringView(c.node.shareName));
        EXPECT_EQ(packed.Size(), c.node.size);
        EXPECT_EQ(packed.Type(), c.node.type);
        EXPECT_EQ(packed.Numbers().mtime, c.node.mtime);
        if (!packed.Path().IsNarrow()) {
            // Two-byte characters read straight from the allocation must lie on an even address;
            // narrow texts have no such need.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(packed.Path().data()) % alignof(char16_t), 0u);
        }
    }
}

TEST(PackedNode, CopiesShareAndEmptyRecordsUnpackToDefaults) {
    PackedNode a(Typical());
    PackedNode b = a;
    EXPECT_EQ(a.Path().data(), b.Path().data());
    EXPECT_TRUE(a.SharesWith(b));
    // The count includes the record asked, so two holders give 2.
    EXPECT_EQ(a.ShareCount(), 2u);
    a = PackedNode();
    EXPECT_EQ(b.ShareCount(), 1u);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.ByteSize(), 0u);
    ExpectSame(a.Unpack(), CloudNode{});
    EXPECT_TRUE(a.Path().empty());
    // The default kind is 2, so an empty record must supply it rather than a zero.
    EXPECT_EQ(a.Numbers().kind, 2);
    ExpectSame(b.Unpack(), Typical());
    PackedNode c;
    c = b;
    b = std::move(c);
    ExpectSame(b.Unpack(), Typical());
    // b is the sole holder here, so an assignment that released its allocation before taking the
    // source's would lose the record.
    b = b;
    ExpectSame(b.Unpack(), Typical());
    EXPECT_EQ(b.ShareCount(), 1u);
    EXPECT_FALSE(b.SharesWith(a));
    // Two empty records have no allocation in common, so they do not count as sharing.
    EXPECT_FALSE(PackedNode().SharesWith(PackedNode()));
}

// A change gives the changed record an allocation of its own: no copy sees it, whichever copy
// it is made on, and views into the others stay valid. Copies beyond what the count holds
// get allocations of their own.
TEST(PackedNode, AChangeLeavesEveryOtherCopyAsItWas) {
    const CloudNode typical = Typical();
    CloudNode renamed = typical;
    renamed.path = u"\\other\\x.bin";  // the name stays
    CloudNode resized = typical;
    resized.size = 7;
    const CloudNode none{};
    using Change = void (*)(PackedNode&);
    const struct {
        const char* what;
        Change change;
        const CloudNode& after;
    } cases[] = {
        {"text", [](PackedNode& n) { n.SetText(PackedNode::Text::Path, u"\\other\\x.bin"); }, renamed},
        {"numbers",
         [](PackedNode& n) {
             PackedNodeNumbers k = n.Numbers();
             k.size = 7;
             n.SetNumbers(k);
         },
         resized},
        {"emptied", [](PackedNode& n) { n = PackedNode(); }, none},
    };
    for (const auto& c : cases) {
        for (const bool onCopy : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (onCopy ? " on the copy" : " on the first"));
            PackedNode first(typical);
            PackedNode copy;
            copy = first;
            // Taken before the change, so it shows whether the allocation the other copy keeps was
            // written to, moved or freed.
            const PackedText path = first.Path();  // into the one allocation
            c.change(onCopy ? copy : first);
            const PackedNode& changed = onCopy ? copy : first;
            const PackedNode& kept = onCopy ? first : copy;
            EXPECT_FALSE(changed.SharesWith(kept));
            EXPECT_EQ(kept.ShareCount(), 1u);
            ExpectSame(changed.Unpack(), c.after);
            ExpectSame(kept.Unpack(), typical);
            EXPECT_EQ(path.data(), kept.Path().data());
            EXPECT_EQ(path, WStringView(typical.path));
        }
    }

    PackedNode first(typical);
    // 65534 copies and the first make 65535, the highest value of 16 bits, so the next copy cannot
    // be counted and is given an allocation of its own.
    std::vector<PackedNode> copies(0xffff - 1, first);
    EXPECT_EQ(first.ShareCount(), 0xffffu);
    const PackedNode own = first;
    EXPECT_FALSE(own.SharesWith(first));
    EXPECT_EQ(own.ShareCount(), 1u);
    EXPECT_EQ(own.ByteSize(), first.ByteSize());
    ExpectSame(own.Unpack(), typical);
    // One holder less makes room in the count, and a new copy shares again.
    copies.pop_back();
    EXPECT_TRUE(PackedNode(first).SharesWith(first));
    copies.clear();
    EXPECT_EQ(first.ShareCount(), 1u);
}

TEST(PackedNode, ATypicalItemTakesWellUnderAWholeNode) {
    const CloudNode n = Typical();
    // An estimate of the unpacked size: the struct, plus a separate buffer with terminator for
    // each text over 7 characters; shorter ones are taken to fit inside the string object.
    size_t whole = sizeof(CloudNode);
    for (const WString* s :
         {&n.path, &n.fileHash, &n.name, &n.nid, &n.pid, &n.eid, &n.zid, &n.shareZid, &n.owner, &n.shareName})
        if (s->size() > 7) whole += (s->size() + 1) * sizeof(char16_t);
    // Both sides are multiplied to stay in integers: the packed size must be under two thirds of
    // the whole.
    EXPECT_LT(PackedNode(n).ByteSize() * 3, whole * 2);
}

// The node's texts in storage order.
WString CloudNode::*const kFields[PackedNode::kTexts] = {
    &CloudNode::path, &CloudNode::fileHash, &CloudNode::name,     &CloudNode::nid,   &CloudNode::pid,
    &CloudNode::eid,  &CloudNode::zid,      &CloudNode::shareZid, &CloudNode::owner, &CloudNode::shareName};

// A text as its reader gives it (the hash by value).
WString TextOf(const PackedNode& packed, PackedNode::Text which) {
    // A hash may be held as bytes rather than characters, so there may be no text in the record to
    // point to, and it is read through its own object.
    return which == PackedNode::Text::FileHash ? WString(packed.FileHash().view())
                                               : packed.Get(which).ToWString();
}

TEST(PackedNode, ATextReplacedLeavesEveryOtherFieldAndNumbersChangeInPlace) {
    // Each text replaced by a longer, a shorter, an empty text and by another text of the
    // same record (read from the allocation being replaced).
    const WString longer = WString(200, u'x') + u"\\尾";
    for (size_t i = 0; i < PackedNode::kTexts; ++i) {
        const auto which = static_cast<PackedNode::Text>(i);
        SCOPED_TRACE(i);
        for (const WString& value : {longer, WString(u"a"), WString()}) {
            PackedNode packed(Typical());
            packed.SetText(which, value);
            CloudNode want = Typical();
            want.*kFields[i] = value;
            ExpectSame(packed.Unpack(), want);
            // Equal to a fresh record of the same values, so a replacement leaves no unused bytes
            // behind.
            EXPECT_EQ(packed.ByteSize(), PackedNode(want).ByteSize());
        }
        PackedNode self(Typical());
        // The value is a view into self's own allocation, so the new one has to be filled before
        // the old is released.
        self.SetText(which, self.Get(PackedNode::Text::Name));
        EXPECT_EQ(TextOf(self, which), Typical().name);
        PackedText all[PackedNode::kTexts];
        self.GetAll(all);
        for (size_t k = 0; k < PackedNode::kTexts; ++k) {
            const auto text = static_cast<PackedNode::Text>(k);
            // GetAll leaves the hash slot empty, even when the hash is held as text, as it is here
            // once the name has been put into it.
            EXPECT_EQ(all[k].ToWString(),
                      text == PackedNode::Text::FileHash ? WString() : TextOf(self, text));
        }
    }
    PackedNode packed(Typical());
    PackedNodeNumbers numbers = packed.Numbers();
    numbers.isShare = 0;
    numbers.size = 0;  // a number dropping to its default leaves the mask
    packed.SetNumbers(numbers);
    CloudNode want = Typical();
    want.isShare = 0;
    want.size = 0;
    ExpectSame(packed.Unpack(), want);
    EXPECT_EQ(packed.ByteSize(), PackedNode(want).ByteSize());
    // An empty record has nothing to change in place, so SetNumbers has to build one; kind stays
    // at its default 2.
    PackedNode empty;
    numbers = PackedNodeNumbers();
    numbers.mtime = 5;
    empty.SetNumbers(numbers);
    EXPECT_EQ(empty.Unpack().mtime, 5u);
    EXPECT_EQ(empty.Unpack().kind, 2);
}

TEST(PackedNode, TextsOfCharactersBelow256AreHeldOneByteEach) {
    // Per text: all characters below 256 (up to U+00FF) one byte each, anything from U+0100 up
    // UTF-16, in any mix within one record; every reader gives the same characters.
    CloudNode latin = Typical();
    latin.path = u"\\Projekt\\Bericht \u00fc\u00ff.docx";
    latin.name = u"Bericht \u00fc\u00ff.docx";
    latin.owner = u"J\u00f6rg";
    latin.shareName = u"Team";
    CloudNode edge = latin;
    edge.owner = u"J\u0100rg";           // the first character past one byte
    edge.shareName = WString(1, u'\0');  // NUL and 255 fit a byte
    edge.shareName += u'\u00ff';
    edge.fileHash = u"not a hash \u00e9";  // a hash kept as text stays UTF-16
    struct Case {
        const char* what;
        CloudNode node;
        bool pathNarrow, ownerNarrow;
    };
    const Case cases[] = {{"Latin-1 record", latin, true, true},
                          {"mixed record", edge, true, false},
                          {"wide path, narrow ids", Typical(), false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PackedNode packed(c.node);
        ExpectSame(packed.Unpack(), c.node);
        EXPECT_EQ(packed.Path().IsNarrow(), c.pathNarrow);
        EXPECT_EQ(packed.Name().IsNarrow(), c.pathNarrow);
        EXPECT_EQ(packed.Get(PackedNode::Text::Owner).IsNarrow(), c.ownerNarrow);
        // The ids stay narrow in each case, whatever the path beside them needs.
        EXPECT_TRUE(packed.Nid().IsNarrow());
        EXPECT_EQ(packed.Path(), c.node.path);
        EXPECT_EQ(packed.Name().ToWString(), c.node.name);
        EXPECT_EQ(packed.Get(PackedNode::Text::Owner).ToWString(), c.node.owner);
        EXPECT_EQ(packed.Get(PackedNode::Text::ShareName).ToWString(), c.node.shareName);
        EXPECT_EQ(WString(packed.FileHash().view()), c.node.fileHash);
        PackedText all[PackedNode::kTexts];
        packed.GetAll(all);
        for (size_t k = 0; k < PackedNode::kTexts; ++k)
            if (k != static_cast<size_t>(PackedNode::Text::FileHash)) {
                EXPECT_EQ(all[k].ToWString(), c.node.*kFields[k]);
            }
        // A narrow text copied into another record, or replaced by a wide one, stays exact.
        PackedNode changed = packed;
        // packed and changed share an allocation until this call, and the new eid is read from it.
        changed.SetText(PackedNode::Text::Eid, packed.Path());
        changed.SetText(PackedNode::Text::Owner, u"\u4e09");
        CloudNode want = c.node;
        want.eid = c.node.path;
        want.owner = u"\u4e09";
        ExpectSame(changed.Unpack(), want);
    }
    // One byte a character: the record of Latin-1 texts holds the path and name (kept once)
    // in half the bytes.
    CloudNode wide = latin;
    // The single character past 255 widens the text it ends: the path goes from 24 bytes to 25
    // characters of 2 bytes, 50 in all. The name gets the same ending so that it stays the path's
    // tail and is still held once.
    wide.path += u"\u0100";
    wide.name += u"\u0100";
    EXPECT_GE(PackedNode(wide).ByteSize(), PackedNode(latin).ByteSize() + latin.path.size());
}

TEST(PackedText, BothFormsCompareAsTheirCharacters) {
    // The same characters as bytes and as UTF-16 compare equal and order the way WStringView
    // orders them (characters as unsigned values, a prefix first), with and without A-Z folding.
    const uint8_t bytes[] = {'a', 'B', 0xe9, 0xff, 'z'};
    const PackedText narrow = PackedText::Narrow(bytes, 4);  // "aB\u00e9\u00ff"
    struct Case {
        WStringView wide;
        // The results are compared as exactly -1, 0 or 1, so compare must return those and not
        // just the right sign.
        int order, folded;  // narrow against wide
    };
    // B is 0x42 and b is 0x62, so "aB" sorts before "ab" until folding makes them equal; 0xFF
    // sorts before 0x100; and a text sorts after its own shorter beginnings, the empty one
    // included.
    const Case cases[] = {
        {u"aB\u00e9\u00ff", 0, 0},
        {u"ab\u00e9\u00ff", -1, 0},
        {u"aB\u00e9", 1, 1},
        {u"aB\u00e9\u00ff!", -1, -1},
        {u"aB\u00e9\u0100", -1, -1},
        {u"Ab\u00e9\u00ff", 1, 0},
        {u"", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wide.begin(), c.wide.end()));
        const PackedText wide(c.wide);
        EXPECT_EQ(narrow.compare(wide), c.order);
        EXPECT_EQ(wide.compare(narrow), -c.order);
        EXPECT_EQ(narrow == wide, c.order == 0);
        EXPECT_EQ(CompareTextFoldedAZ(narrow, wide), c.folded);
        EXPECT_EQ(CompareTextFoldedAZ(wide, narrow), -c.folded);
        // Within one form the same answers.
        const WString widened = narrow.ToWString();
        EXPECT_EQ(PackedText(widened).compare(wide), c.order);
        std::vector<uint8_t> asBytes;
        bool fits = true;
        for (char16_t ch : c.wide) {
            // U+0100 cut to a byte would become 0, so that case is left out of the comparison of
            // two narrow texts.
            fits = fits && ch < 256;
            asBytes.push_back(static_cast<uint8_t>(ch));
        }
        if (fits) {
            EXPECT_EQ(narrow.compare(PackedText::Narrow(asBytes.data(), asBytes.size())), c.order);
        }
    }
    const PackedText all = PackedText::Narrow(bytes, 5);
    EXPECT_EQ(all.substr(2).ToWString(), WString(u"\u00e9\u00ffz"));
    EXPECT_EQ(all.substr(1, 2), WStringView(u"B\u00e9"));
    EXPECT_EQ(all.rfind(u'\u00ff'), 3u);
    EXPECT_EQ(all.rfind(u'\u01ff'), PackedText::npos);  // no byte stands for it, though its low byte is there
    WString scratch;
    // Bytes cannot be viewed as UTF-16, so a narrow text is written into scratch, which must
    // outlive the view; a wide text is returned where it lies, as the last line checks.
    EXPECT_EQ(all.Widen(scratch), WStringView(u"aB\u00e9\u00ffz"));
    const WString kept = u"in place";
    EXPECT_EQ(PackedText(kept).Widen(scratch).data(), kept.data());
}

TEST(PackedNode, EveryNumberKeepsItsExtremes) {
    // Each number alone at the ends of its range, at -1 and 1, and the default kind 2 away
    // from others: the mask, the zigzag and the varints must bring back every bit.
    struct Field {
        const char* what;
        void (*set)(CloudNode&, int64_t);
        std::vector<int64_t> values;
    };
    const std::vector<int64_t> i64 = {LLONG_MIN, LLONG_MIN + 1, -1, 1, LLONG_MAX};
    // 2 is an ordinary value for these fields; kind has a list of its own without it, since 2 is
    // its default, and with 0, which is not a default there.
    const std::vector<int64_t> i32 = {INT32_MIN, -1, 1, 2, 3, INT32_MAX};
    // 127 and 128 lie on the two sides of the step from one varint byte to two.
    const std::vector<int64_t> u32 = {1, 127, 128, UINT32_MAX};
    const Field fields[] = {
        {"size", [](CloudNode& n, int64_t v) { n.size = v; }, i64},
        {"nv", [](CloudNode& n, int64_t v) { n.nv = v; }, i64},
        {"ctime", [](CloudNode& n, int64_t v) { n.ctime = static_cast<uint32_t>(v); }, u32},
        {"mtime", [](CloudNode& n, int64_t v) { n.mtime = static_cast<uint32_t>(v); }, u32},
        {"attribute", [](CloudNode& n, int64_t v) { n.attribute = static_cast<uint32_t>(v); }, u32},
        {"version", [](CloudNode& n, int64_t v) { n.version = static_cast<uint32_t>(v); }, u32},
        {"type", [](CloudNode& n, int64_t v) { n.type = static_cast<int32_t>(v); }, i32},
        {"direction", [](CloudNode& n, int64_t v) { n.direction = static_cast<int32_t>(v); }, i32},
        {"metaRefused", [](CloudNode& n, int64_t v) { n.metaRefused = static_cast<int32_t>(v); }, i32},
        {"status", [](CloudNode& n, int64_t v) { n.status = static_cast<int32_t>(v); }, i32},
        {"isShare", [](CloudNode& n, int64_t v) { n.isShare = static_cast<uint32_t>(v); }, u32},
        {"kind",
         [](CloudNode& n, int64_t v) { n.kind = static_cast<int32_t>(v); },
         {INT32_MIN, -1, 0, 1, 3, INT32_MAX}},
        {"trailing", [](CloudNode& n, int64_t v) { n.trailing = static_cast<uint32_t>(v); }, u32},
    };
    for (const Field& f : fields) {
        for (const int64_t v : f.values) {
            SCOPED_TRACE(testing::Message() << f.what << " = " << v);
            // First with the rest at their defaults, then among a full node's values, where a
            // wrong length would shift the numbers after it.
            for (const bool alone : {true, false}) {
                CloudNode node = alone ? CloudNode{} : Typical();
                f.set(node, v);
                const PackedNode packed(node);
                ExpectSame(packed.Unpack(), node);
                EXPECT_EQ(packed.Size(), node.size);
                EXPECT_EQ(packed.Type(), node.type);
                PackedNode reset(packed);
                // Putting the starting numbers back must leave no trace of the value that was set.
                reset.SetNumbers(PackedNode(alone ? CloudNode{} : Typical()).Numbers());
                ExpectSame(reset.Unpack(), alone ? CloudNode{} : Typical());
            }
        }
    }
    // All at their widest at once.
    CloudNode wide = Typical();
    wide.size = wide.nv = LLONG_MIN;
    wide.ctime = wide.mtime = wide.attribute = wide.version = wide.isShare = wide.trailing = UINT32_MAX;
    wide.type = wide.direction = wide.metaRefused = wide.status = wide.kind = INT32_MIN;
    ExpectSame(PackedNode(wide).Unpack(), wide);
    // Defaults take almost no room, yet a record packed from them is not empty() as PackedNode()
    // is.
    EXPECT_LT(PackedNode(CloudNode{}).ByteSize(), 16u);
}

TEST(PackedNode, ANameThatIsThePathsTailIsHeldOnce) {
    struct Case {
        const char* what;
        WString path;
        WString name;
        bool shared;  // the name costs nothing beyond the path
    };
    // The tail is what follows the last backslash, and the name must equal it exactly: "port.txt"
    // ends "Report.txt" but is not the whole tail, and a path that ends in a backslash has an
    // empty one. Without a backslash the whole path is the tail.
    const Case cases[] = {
        {"the tail", u"\\项目\\报告.docx", u"报告.docx", true},
        {"no path yet", u"", u"报告.docx", false},
        {"a name unlike the tail", u"\\项目\\报告.docx", u"other.docx", false},
        {"only the case differs", u"\\a\\Report.txt", u"report.txt", false},
        {"the tail's end only", u"\\a\\Report.txt", u"port.txt", false},
        {"a path with no separator", u"Report.txt", u"Report.txt", true},
        {"a path ending in a separator", u"\\a\\", u"a", false},
        {"no name", u"\\a\\b", u"", false},
        {"the root", u"\\", u"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CloudNode node = Typical();
        node.path = c.path;
        node.name = c.name;
        const PackedNode packed(node);
        ExpectSame(packed.Unpack(), node);
        EXPECT_EQ(packed.Name(), WStringView(c.name));
        PackedText all[PackedNode::kTexts];
        packed.GetAll(all);
        EXPECT_EQ(all[static_cast<size_t>(PackedNode::Text::Name)], WStringView(c.name));
        EXPECT_EQ(all[static_cast<size_t>(PackedNode::Text::Path)], WStringView(c.path));
        CloudNode unnamed = node;
        unnamed.name.clear();
        // Packing the same node without its name gives the cost of the name as the difference.
        const size_t bytes = packed.ByteSize(), unnamedBytes = PackedNode(unnamed).ByteSize();
        if (c.shared) {
            EXPECT_LE(bytes, unnamedBytes);
        } else if (!c.name.empty()) {
            // Held in full: a byte a character when they all fit one.
            EXPECT_GE(bytes,
                      unnamedBytes + c.name.size() * (packed.Name().IsNarrow() ? 1 : sizeof(char16_t)));
        }
    }
}

TEST(PackedNode, ANewPathKeepsTheNameItHad) {
    struct Case {
        const char* what;
        WString path;
        WString newPath;
        WString name;
    };
    // A name held as the path's tail has no characters of its own, so a new path must either give
    // it some or match it again. With \a\b.txt changed to \a\c.txt the name stays b.txt and now
    // takes its own bytes; with \x\y\b.txt it is the tail once more.
    const Case cases[] = {
        {"renamed away from the tail", u"\\a\\b.txt", u"\\a\\c.txt", u"b.txt"},
        {"moved, same tail", u"\\a\\b.txt", u"\\x\\y\\b.txt", u"b.txt"},
        {"path cleared", u"\\a\\b.txt", u"", u"b.txt"},
        {"a path set under a name held whole", u"", u"\\a\\b.txt", u"b.txt"},
        {"a differing name comes to match", u"\\a\\b.txt", u"\\a\\n.txt", u"n.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CloudNode node = Typical();
        node.path = c.path;
        node.name = c.name;
        PackedNode packed(node);
        packed.SetText(PackedNode::Text::Path, c.newPath);
        node.path = c.newPath;
        ExpectSame(packed.Unpack(), node);
        EXPECT_EQ(packed.Name(), WStringView(c.name));
        // A name that has come to match the new tail must stop taking bytes, as in a record packed
        // afresh.
        EXPECT_EQ(packed.ByteSize(), PackedNode(node).ByteSize());
    }
    // The name replaced by the path's tail, and away from it again.
    PackedNode packed(Typical());
    packed.SetText(PackedNode::Text::Name, u"x");
    EXPECT_EQ(packed.Name(), u"x");
    EXPECT_EQ(packed.Path(), WStringView(Typical().path));
    packed.SetText(PackedNode::Text::Name, WString(TailOfTypical()));
    ExpectSame(packed.Unpack(), Typical());
    EXPECT_EQ(packed.ByteSize(), PackedNode(Typical()).ByteSize());
}

TEST(PackedNode, AOneCaseHexHashIsHeldAsBytesAndReadBackExactly) {
    struct Case {
        const char* what;
        WString hash;
        bool bytes;  // kept as its 20 bytes
    };
    const WString lower = u"3f786850e387550fdab836ed7e6dc881de23001b";
    WString upper = lower;
    // Letters differ by 32 between the ASCII cases, and digits are left alone.
    for (char16_t& c : upper)
        if (c >= u'a' && c <= u'f') c = static_cast<char16_t>(c - 32);
    // The 20 bytes hold the digits and not the case of each letter, so one capital among small
    // letters is enough to keep the hash as text.
    WString mixed = lower;
    mixed[1] = u'F';
    WString fullwidth = lower;
    fullwidth[0] = u'\xff13';  // a digit, but not an ASCII one
    // The byte form needs 40 characters, ASCII hexadecimal digits throughout, and letters in one
    // case; the near misses break one of these. The backquote is 0x60, just below a at 0x61.
    const Case cases[] = {
        {"lower case", lower, true},
        {"upper case", upper, true},
        {"digits only", WString(40, u'7'), true},
        {"zeros and the highest digit", WString(20, u'0') + WString(20, u'f'), true},
        {"mixed case", mixed, false},
        {"39 digits", lower.substr(1), false},
        {"41 digits", lower + u"0", false},
        {"not hexadecimal", WString(39, u'a') + u"g", false},
        {"a letter before the hex letters", WString(39, u'a') + u"`", false},
        {"not an ASCII digit", fullwidth, false},
        {"empty", u"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CloudNode node = Typical();
        node.fileHash = c.hash;
        CloudNode unhashed = node;
        unhashed.fileHash.clear();
        const PackedNode packed(node);
        ExpectSame(packed.Unpack(), node);
        EXPECT_EQ(packed.FileHash().view(), WStringView(c.hash));
        PackedText all[PackedNode::kTexts];
        packed.GetAll(all);
        // The slot is empty in both forms; FileHash is the way to read the hash.
        EXPECT_TRUE(all[static_cast<size_t>(PackedNode::Text::FileHash)].empty());
        EXPECT_EQ(all[static_cast<size_t>(PackedNode::Text::Path)], WStringView(node.path));
        EXPECT_EQ(all[static_cast<size_t>(PackedNode::Text::Owner)], WStringView(node.owner));
        const size_t base = PackedNode(unhashed).ByteSize();
        if (c.bytes) {
            // The one extra byte leaves room for the padding that aligns UTF-16 texts.
            EXPECT_LE(packed.ByteSize(), base + 20 + 1);
        } else {
            // As text it costs 2 bytes a character, so 39 digits add at least 78 bytes against at
            // most 21 for a hash in byte form.
            EXPECT_GE(packed.ByteSize(), base + c.hash.size() * sizeof(char16_t));
        }

        // The hash survives every other change of the record, and the record it came from.
        PackedNode changed(packed);
        changed.SetText(PackedNode::Text::Path, u"\\x\\y.txt");
        changed.SetText(PackedNode::Text::Owner, WString(300, u'o'));
        // The name becomes the hash's characters, read from an object that lives until the call is
        // over.
        changed.SetText(PackedNode::Text::Name, changed.FileHash().view());
        PackedNodeNumbers numbers = changed.Numbers();
        numbers.size = 1;
        changed.SetNumbers(numbers);
        CloudNode want = node;
        want.path = u"\\x\\y.txt";
        want.owner = WString(300, u'o');
        want.name = c.hash;
        want.size = 1;
        ExpectSame(changed.Unpack(), want);
        EXPECT_EQ(changed.ByteSize(), PackedNode(want).ByteSize());
        // kept outlives both the record and the object it was copied from, so for a hash held as
        // bytes it must carry the characters itself. The text form is left out of this check.
        FileHashText kept;
        {
            const FileHashText read = PackedNode(node).FileHash();
            kept = read;
        }
        if (c.bytes) {
            EXPECT_EQ(kept.view(), WStringView(c.hash));
        }

        // Set as a text it takes the form it would have had from the start, either way.
        for (const WString& value : {lower, mixed, c.hash}) {
            PackedNode set(packed);
            set.SetText(PackedNode::Text::FileHash, value);
            CloudNode again = node;
            again.fileHash = value;
            ExpectSame(set.Unpack(), again);
            EXPECT_EQ(set.FileHash().view(), WStringView(value));
            EXPECT_EQ(set.ByteSize(), PackedNode(again).ByteSize());
        }
    }
    // The typical node's hash costs its 20 bytes.
    CloudNode unhashed = Typical();
    unhashed.fileHash.clear();
    EXPECT_LE(PackedNode(Typical()).ByteSize(), PackedNode(unhashed).ByteSize() + 21);
}

}  // namespace

// The account's five texts are kept once for the process while a record refers to them:
// every shape reads back exactly, in the width a record would keep it; texts too long to
// share stay in the record; records of the same texts refer to one copy, which outlives every
// record but the last.
TEST(PackedNode, TheAccountsTextsAreKeptOnceWhileARecordHoldsThem) {
    struct Case {
        const char* what;
        WString eid, zid, shareZid, owner, shareName;
        bool shared;
    };
    // Being made of digits does not make a text a plain number: 007 and 0100001 must keep their
    // zeros, and 18446744073709551616 is one past the largest 64-bit value. The limit for sharing
    // is 255 characters, and one longer text keeps the whole set in the record.
    const Case cases[] = {
        {"benchmark account", u"acme", u"100001", u"", u"100001", u"", true},
        {"leading zeros and zero", u"007", u"0", u"00", u"0100001", u"", true},
        {"digits past 64 bits", u"123456789012345678901234567890", u"18446744073709551616", u"", u"", u"",
         true},
        {"non-ASCII, one byte and wide", u"J\u00f6rg", u"100001", u"200002", u"张三", u"共享", true},
        {"NUL and 255", WString(1, u'\0') + u'\u00ff', u"", u"", u"", u"", true},
        {"only the share name", u"", u"", u"", u"", u"Team", true},
        {"longest shared", WString(255, u'e'), u"1", u"", u"", u"", true},
        {"one too long stays in the record", u"acme", u"1", u"", WString(256, u'o'), u"", false},
        {"all empty", u"", u"", u"", u"", u"", false},
    };
    using T = PackedNode::Text;
    const size_t before = PackedNode::AccountTextCopies();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CloudNode node = Typical();
        node.eid = c.eid;
        node.zid = c.zid;
        node.shareZid = c.shareZid;
        node.owner = c.owner;
        node.shareName = c.shareName;
        {
            const PackedNode packed(node);
            // One for the five texts together, not one for each.
            EXPECT_EQ(PackedNode::AccountTextCopies(), before + (c.shared ? 1 : 0));
            ExpectSame(packed.Unpack(), node);
            PackedText all[PackedNode::kTexts];
            packed.GetAll(all);
            for (const T which : {T::Eid, T::Zid, T::ShareZid, T::Owner, T::ShareName}) {
                const WString& want = node.*kFields[static_cast<size_t>(which)];
                EXPECT_EQ(packed.Get(which), WStringView(want));
                EXPECT_EQ(all[static_cast<size_t>(which)], WStringView(want));
                const bool fits = std::all_of(want.begin(), want.end(), [](char16_t u) { return u <= 0xff; });
                EXPECT_EQ(packed.Get(which).IsNarrow(), fits);
            }
            // A second record of the same texts refers to the same copy.
            CloudNode other = node;
            other.nid = u"99";
            other.path = u"\\elsewhere";
            const PackedNode second(other);
            EXPECT_EQ(PackedNode::AccountTextCopies(), before + (c.shared ? 1 : 0));
            // An empty text has no characters whose address could be compared.
            if (c.shared && !c.eid.empty()) {
                EXPECT_EQ(second.Get(T::Eid).data(), packed.Get(T::Eid).data());
            }
        }
        // Both records have gone with the block above, and the copy with them.
        EXPECT_EQ(PackedNode::AccountTextCopies(), before);
    }

    // A record's view of the copy stays valid while any record holds it; a change of an
    // account text makes another copy, a change of anything else keeps the one it had.
    CloudNode node = Typical();
    // On the heap so that it can be destroyed in the middle of the test, before the others.
    auto first = std::make_unique<PackedNode>(node);
    PackedNode copy = *first;
    PackedNode renamed = *first;
    renamed.SetText(T::Path, u"\\other\\x.bin");
    PackedNodeNumbers numbers = renamed.Numbers();
    numbers.size = 1;
    renamed.SetNumbers(numbers);
    // Changing path and size gave renamed an allocation of its own, yet it still refers to the
    // same account texts.
    EXPECT_EQ(PackedNode::AccountTextCopies(), before + 1);
    const PackedText owner = renamed.Get(T::Owner);
    EXPECT_EQ(owner.data(), first->Get(T::Owner).data());
    // Replacing one of the five needs a second set, in which the others are repeated, as the eid
    // check shows.
    copy.SetText(T::Owner, u"李四");
    EXPECT_EQ(PackedNode::AccountTextCopies(), before + 2);
    EXPECT_EQ(copy.Get(T::Owner), WStringView(u"李四"));
    EXPECT_EQ(copy.Get(T::Eid), WStringView(node.eid));
    // renamed still refers to the set, so the view taken through it stays readable.
    first.reset();
    EXPECT_EQ(owner, WStringView(node.owner));
    // copy was the only holder of the second set, so that one goes.
    copy = PackedNode();
    EXPECT_EQ(PackedNode::AccountTextCopies(), before + 1);
    // Copies past what the count holds get allocations of their own that hold the copy too.
    {
        // With renamed these fill the count of 65535, so own gets an allocation of its own. Once
        // the others are gone, own alone keeps the account texts.
        std::vector<PackedNode> many(0xffff - 1, renamed);
        const PackedNode own = renamed;
        EXPECT_FALSE(own.SharesWith(renamed));
        many.clear();
        renamed = PackedNode();
        EXPECT_EQ(own.Get(T::Owner), WStringView(node.owner));
        EXPECT_EQ(PackedNode::AccountTextCopies(), before + 1);
    }
    EXPECT_EQ(PackedNode::AccountTextCopies(), before);
    // The same record takes the same bytes whatever the length of its shared texts.
    CloudNode longer = node;
    // 200 is under the 255 limit, so the eid lies outside the record and ByteSize does not count
    // it.
    longer.eid = WString(200, u'e');
    EXPECT_EQ(PackedNode(longer).ByteSize(), PackedNode(node).ByteSize());
}

// The modification time is kept as its distance from the creation time: equal times take no
// bytes, and every pair comes back, however far apart.
TEST(PackedNode, TimesOfEveryDistanceComeBack) {
    // 0 and UINT32_MAX are 4294967295 apart in either direction, more than a signed 32-bit
    // distance can hold.
    const std::pair<uint32_t, uint32_t> cases[] = {{1700000000, 1700000000}, {0, UINT32_MAX}, {UINT32_MAX, 0},
                                                   {1700000000, 0},          {5, 4},          {4, 5}};
    for (const auto& [ctime, mtime] : cases) {
        SCOPED_TRACE(testing::Message() << ctime << " " << mtime);
        CloudNode node = Typical();
        node.ctime = ctime;
        node.mtime = mtime;
        const PackedNode packed(node);
        ExpectSame(packed.Unpack(), node);
        EXPECT_EQ(packed.Numbers().mtime, mtime);
        PackedNode changed = packed;
        PackedNodeNumbers numbers = changed.Numbers();
        // Moving ctime alone changes the distance, here to 0, and the stored distance has to be
        // worked out anew for mtime to stay the same.
        numbers.ctime = mtime;
        changed.SetNumbers(numbers);
        EXPECT_EQ(changed.Numbers().mtime, mtime);
        EXPECT_EQ(changed.Numbers().ctime, mtime);
    }
    CloudNode same = Typical();
    same.path = u"\\a\\b.txt";  // no UTF-16 text, so no padding byte to shift
    same.name = u"b.txt";
    same.mtime = same.ctime;
    CloudNode apart = same;
    // A distance of 1 takes one byte and a distance of 0 none, which is the whole difference in
    // size.
    apart.mtime = same.ctime + 1;
    EXPECT_EQ(PackedNode(same).ByteSize() + 1, PackedNode(apart).ByteSize());
}
