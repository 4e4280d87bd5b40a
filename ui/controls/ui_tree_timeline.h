// The timeline tree: an accordion. Expanding a node collapses the node expanded before it,
// so one branch is open at a time; the tree has no vertical scroll bar.
//
// Invariant: the remembered node is null or a node of this tree (it is looked up again
// before use, so removed nodes are never touched).
//
// UI thread only.
#pragma once

#include "ui/controls/ui_tree.h"

inline constexpr const WCHAR* kTreeTimelineClass = u"TreeTimelineUI";

class CUITreeTimeline : public CUITree {
public:
    CUITreeTimeline();

    // Collapsing forgets the remembered node; expanding first collapses the remembered one
    // (false, and nothing else, when that fails), then remembers the node. A remembered
    // node that holds the new one stays open: its branch is the one being opened.
    bool ExpandNode(CUIControl* node, bool expand) override;
    void RemoveAll() override;
    const WCHAR* GetClassName() const override { return kTreeTimelineClass; }

    CUIControl* GetExpandedNode() const { return m_pExpanded; }

private:
    bool Holds(CUIControl* ancestor, CUIControl* node) const;
    bool IsOwnNode(CUIControl* node) const;

    CUIControl* m_pExpanded = nullptr;
};
