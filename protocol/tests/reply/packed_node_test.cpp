#include "protocol/reply/packed_node.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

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
    CloudNode extremes = Typical();
    extremes.size = LLONG_MIN;
    extremes.nv = LLONG_MAX;
    extremes.mtime = UINT32_MAX;
    extremes.kind = INT32_MIN;
    extremes.pid.clear();
    extremes.owner.clear();
    cases.push_back({"extremes and empty texts between others", extremes});
    CloudNode lengths = Typical();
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
        EXPECT_EQ(packed.Get(PackedNode::Text::FileHash), WStringView(c.node.fileHash));
        EXPECT_EQ(packed.Get(PackedNode::Text::ShareName), WStringView(c.node.shareName));
        EXPECT_EQ(packed.Size(), c.node.size);
        EXPECT_EQ(packed.Type(), c.node.type);
        EXPECT_EQ(packed.Numbers().mtime, c.node.mtime);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(packed.Path().data()) % alignof(char16_t), 0u);
    }
}

TEST(PackedNode, CopiesAreDeepAndEmptyRecordsUnpackToDefaults) {
    PackedNode a(Typical());
    PackedNode b = a;
    EXPECT_NE(a.Path().data(), b.Path().data());
    a = PackedNode();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.ByteSize(), 0u);
    ExpectSame(a.Unpack(), CloudNode{});
    EXPECT_TRUE(a.Path().empty());
    EXPECT_EQ(a.Numbers().kind, 2);
    ExpectSame(b.Unpack(), Typical());
    PackedNode c;
    c = b;
    b = std::move(c);
    ExpectSame(b.Unpack(), Typical());
    b = b;
    ExpectSame(b.Unpack(), Typical());
}

TEST(PackedNode, ATypicalItemTakesWellUnderAWholeNode) {
    const CloudNode n = Typical();
    size_t whole = sizeof(CloudNode);
    for (const WString* s :
         {&n.path, &n.fileHash, &n.name, &n.nid, &n.pid, &n.eid, &n.zid, &n.shareZid, &n.owner, &n.shareName})
        if (s->size() > 7) whole += (s->size() + 1) * sizeof(char16_t);
    EXPECT_LT(PackedNode(n).ByteSize() * 3, whole * 2);
}

// The node's texts in storage order.
WString CloudNode::*const kFields[PackedNode::kTexts] = {
    &CloudNode::path, &CloudNode::fileHash, &CloudNode::name,     &CloudNode::nid,   &CloudNode::pid,
    &CloudNode::eid,  &CloudNode::zid,      &CloudNode::shareZid, &CloudNode::owner, &CloudNode::shareName};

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
            EXPECT_EQ(packed.ByteSize(), PackedNode(want).ByteSize());
        }
        PackedNode self(Typical());
        self.SetText(which, self.Get(PackedNode::Text::Name));
        EXPECT_EQ(self.Get(which), WStringView(Typical().name));
        WStringView all[PackedNode::kTexts];
        self.GetAll(all);
        for (size_t k = 0; k < PackedNode::kTexts; ++k)
            EXPECT_EQ(all[k], self.Get(static_cast<PackedNode::Text>(k)));
    }
    PackedNode packed(Typical());
    const char16_t* path = packed.Path().data();
    packed.MutableNumbers().isShare = 0;
    EXPECT_EQ(packed.Unpack().isShare, 0u);
    EXPECT_EQ(packed.Path().data(), path);
    PackedNode empty;
    empty.MutableNumbers().mtime = 5;
    EXPECT_EQ(empty.Unpack().mtime, 5u);
    EXPECT_EQ(empty.Unpack().kind, 2);
}

}  // namespace
