// The timeline tree: an accordion without a vertical scroll bar.
#include <gtest/gtest.h>

#include "ui/controls/ui_tree_timeline.h"

namespace {

TEST(Timeline, ExpandingANodeCollapsesTheOneExpandedBefore) {
    CUITreeTimeline tree;
    EXPECT_EQ(CStdString(tree.GetClassName()), CStdString(u"TreeTimelineUI"));
    tree.SetPos(UIRect(0, 0, 200, 300));
    CUITreeElement* a = tree.AddNode(u"2026年12月");
    CUITreeElement* b = tree.AddNode(u"2026年11月");
    CUITreeElement* a1 = tree.AddNode(u"12月17日", a);
    tree.AddNode(u"11月3日", b);
    CUITreeElement* b2 = tree.AddNode(u"11月9日", b);
    tree.AddNode(u"上午", b2);

    ASSERT_TRUE(a->Expand(true));
    ASSERT_TRUE(b->Expand(true));
    EXPECT_FALSE(a->IsExpanded());
    EXPECT_TRUE(b->IsExpanded());
    EXPECT_EQ(tree.GetExpandedNode(), b);
    // A node inside the open branch keeps the branch open.
    ASSERT_TRUE(b2->Expand(true));
    EXPECT_TRUE(b->IsExpanded());
    EXPECT_TRUE(b2->IsExpanded());
    // Collapsing forgets; the next expansion collapses nothing else.
    ASSERT_TRUE(b2->Expand(false));
    EXPECT_EQ(tree.GetExpandedNode(), nullptr);
    ASSERT_TRUE(a->Expand(true));
    EXPECT_TRUE(b->IsExpanded());
    EXPECT_TRUE(a->IsExpanded());
    EXPECT_FALSE(a1->IsExpanded());
    for (int i = 0; i < 40; ++i) tree.AddNode(u"更早", a);
    EXPECT_EQ(tree.GetScrollBar(), nullptr) << "no scroll bar, however long";

    // Removed nodes are forgotten.
    tree.RemoveAll();
    EXPECT_EQ(tree.GetExpandedNode(), nullptr);
    CUITreeElement* c = tree.AddNode(u"2026年10月");
    tree.AddNode(u"10月1日", c);
    EXPECT_TRUE(c->Expand(true));
}

}  // namespace
