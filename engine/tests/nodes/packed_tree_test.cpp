/*
 * Checks a PackedTree against a std::map driven with the same operations, and then its bulk
 * hand-over of records. The first test replays puts, merged batches and erases on both containers
 * and compares order, names, size and lookups after each step, so a fault shows at the step that
 * caused it. The second follows records out through Release and back through Adopt, then empties
 * the tree.
 */
#include "engine/nodes/packed_tree.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/text/text.h"

namespace {

// Only the id, name and nv vary. The parent id is the same for all nodes, so it can't influence
// the order under test.
CloudNode Node(const WString& nid, const WString& name, int64_t nv = 0) {
    CloudNode n;
    n.nid = nid;
    n.pid = u"0";
    n.name = name;
    n.nv = nv;
    return n;
}

// "id=name" of every record, in the tree's order.
std::vector<std::string> Listing(const PackedTree& tree) {
    std::vector<std::string> out;
    for (const PackedNode& n : tree)
        out.push_back(WideToUtf8(n.Nid().ToWString()) + "=" + WideToUtf8(n.Name().ToWString()));
    return out;
}

// The same operations on a map keyed by id: the order and the winner of every id must match.
TEST(PackedTreeTest, KeepsTheOrderAndTheWinnerOfAMapByNodeId) {
    struct Step {
        const char* op;  // "put", "merge" (a batch in id order), "erase"
        std::vector<std::pair<const char16_t*, const char16_t*>> nodes;
    };
    // Ids are compared as text, not as numbers: after the first step the order is the empty id,
    // 10, 100, 9. Id 9 is put twice there and a2 must win. Later steps bring back the erased 2 and
    // add 05 beside 0.
    const std::vector<Step> steps = {
        {"put", {{u"9", u"a"}, {u"10", u"b"}, {u"100", u"c"}, {u"9", u"a2"}, {u"", u"root"}}},
        {"merge", {{u"1", u"d"}, {u"10", u"b2"}, {u"99", u"e"}}},
        {"put", {{u"10", u"b3"}, {u"2", u"f"}, {u"2", u"f2"}}},
        {"erase", {{u"99", nullptr}, {u"nope", nullptr}, {u"2", nullptr}}},
        {"put", {{u"2", u"f3"}, {u"05", u"g"}}},
        {"merge", {{u"0", u"h"}, {u"05", u"g2"}, {u"9", u"a3"}, {u"999", u"i"}}},
    };
    PackedTree tree;
    std::map<WString, WString> model;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.op);
        const std::string op = step.op;
        if (op == "merge") {
            std::vector<PackedNode> batch;
            for (const auto& [id, name] : step.nodes) {
                batch.emplace_back(Node(id, name));
                model[id] = name;
            }
            // Merge takes the whole batch at once, so each merge step lists its ids in ascending
            // text order, as in 0, 05, 9, 999.
            tree.Merge(std::move(batch));
        }
        for (const auto& [id, name] : step.nodes) {
            if (op == "put") {
                tree.Put(Node(id, name));
                model[id] = name;
            } else if (op == "erase") {
                // The map's erase returns 1 or 0, so the unknown id nope must make the tree report
                // false.
                EXPECT_EQ(tree.Erase(id), model.erase(id) == 1);
            }
        }
        std::vector<std::string> want;
        for (const auto& [id, name] : model) want.push_back(WideToUtf8(id) + "=" + WideToUtf8(name));
        EXPECT_EQ(Listing(tree), want);
        EXPECT_EQ(tree.size(), model.size());
        for (const auto& [id, name] : model) {
            const PackedNode* found = tree.Find(id);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->Name(), WStringView(name));
        }
        EXPECT_EQ(tree.Find(u"absent"), nullptr);
    }
}

TEST(PackedTreeTest, ReleaseAndAdoptHandTheRecordsOverAndClearEmpties) {
    PackedTree tree;
    tree.Put(Node(u"b", u"2"));
    tree.Put(Node(u"a", u"1"));
    const size_t bytes = tree.ByteSize();
    EXPECT_GT(bytes, 2 * sizeof(PackedNode));
    std::vector<PackedNode> out = tree.Release();
    EXPECT_TRUE(tree.empty());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].Nid(), WStringView(u"a"));
    // Index 1 is b, because the records come out in id order although b was put first. The pointer
    // to its name is kept to recognise the same storage after Adopt.
    const void* name = out[1].Name().data();
    tree.Adopt(std::move(out));
    EXPECT_EQ(tree.Find(u"b")->Name().data(), name);  // the records moved, not copied
    EXPECT_EQ(tree.count(u"a"), 1u);
    tree.clear();
    EXPECT_TRUE(tree.empty());
    EXPECT_EQ(tree.begin(), tree.end());
}

}  // namespace
