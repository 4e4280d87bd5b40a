/*
 * Holds the accordion rule in ExpandNode, which closes the remembered node before it opens another
 * and relies on two walks: Holds climbs from a node to its ancestors, IsOwnNode searches the whole
 * tree.
 */
#include "ui/controls/ui_tree_timeline.h"

CUITreeTimeline::CUITreeTimeline() {
    EnableScrollBar(false);
}

bool CUITreeTimeline::Holds(CUIControl* ancestor, CUIControl* node) const {
    for (CUIControl* p = node; p; p = GetParentNode(p))
        if (p == ancestor) return true;
    return false;
}

bool CUITreeTimeline::IsOwnNode(CUIControl* node) const {
    for (CUIControl* n = GetFirstNode(); n;) {
        if (n == node) return true;
        // Depth first through every node.
        if (CUIControl* child = GetFirstChild(n)) {
            n = child;
            continue;
        }
        while (n && !GetSiblingNode(n, true)) n = GetParentNode(n);
        if (n) n = GetSiblingNode(n, true);
    }
    return false;
}

bool CUITreeTimeline::ExpandNode(CUIControl* node, bool expand) {
    if (!expand) {
        m_pExpanded = nullptr;
        return CUITree::ExpandNode(node, false);
    }
    // IsOwnNode only compares addresses, so a removed node drops out here before AsTreeItem could
    // read it.
    if (m_pExpanded && m_pExpanded != node && IsOwnNode(m_pExpanded) && !Holds(m_pExpanded, node)) {
        CUIControl* before = m_pExpanded;
        IUITreeItem* item = AsTreeItem(before);
        if (!item || !item->Expand(false)) return false;
        // Expand may come back into ExpandNode and change the field, hence the second look.
        if (m_pExpanded == before) m_pExpanded = nullptr;
    }
    m_pExpanded = node;
    return CUITree::ExpandNode(node, true);
}

void CUITreeTimeline::RemoveAll() {
    m_pExpanded = nullptr;
    CUITree::RemoveAll();
}
