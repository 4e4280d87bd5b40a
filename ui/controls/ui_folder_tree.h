// The folder tree: a tree of file-system folders read from the shell namespace one level at
// a time, as nodes are expanded, with the namespace's folder icon and in-place renaming of
// ordinary folders. Hosts may also add nodes of their own (plain tree nodes), which are
// never enumerated, renamed or given shell icons.
//
// Paths the tree reports to its host window (WM_COMMAND 38) are the nodes' display texts
// joined with '\': a folder name may hold "..", '\' or other text that would name another
// folder, so a host validates every component before it touches the file system.
//
// Invariants:
// - A shell node is enumerated once: its children stay until the tree forgets them.
// - A rename never replaces an existing folder and never moves one out of its parent; a
//   refused or failed rename shows the folder's real name again.
// - Every node record belongs to the tree and goes with it (or with RemoveAll).
//
// UI thread only; enumeration runs synchronously under the wait cursor.
#pragma once

#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

#include "platform/shell/shell_folder.h"
#include "ui/controls/ui_tree.h"

// The timer the folder tree stops whenever a timer event reaches it.
inline constexpr UINT kFolderTreeTimerId = 3000;

// A new bitmap of an icon of the system image list, side x side pixels (the caller disposes
// it), or null.
GpBitmap* UIFolderIconBitmap(int index, int side);

// What a node made from the namespace carries as its user data.
struct FolderNodeData {
    enum Type : int {
        kOrdinary = 0,      // renamable
        kSpecialName = 3,   // named like the first special name
        kSpecialChild = 6,  // below a folder of type 1 or 6
    };
    WString path;  // the file-system path
    int type = kOrdinary;
    vesk::shell::ItemIdList idList;  // from the namespace root
    bool hasIdList = false;
};

class CUIFolderTree : public CUITree {
public:
    CUIFolderTree();
    ~CUIFolderTree() override;

    // The folder the namespace starts at (default: the user's home folder); the nodes made
    // so far stay as they are.
    void SetShellRoot(const WString& rootPath);
    // A top-level node for the namespace root itself (the "desktop"), or null.
    CUITreeElement* AddShellRootNode();
    // A node for an item relative to the parent node's folder (or to the namespace root at
    // top level); null when the item is left out or the node cannot be made.
    CUITreeElement* AddFolderNode(const vesk::shell::ItemIdList& relative, CUIControl* parent);
    // Fills a node with its sub-folders.
    void LoadChildren(CUIControl* node);
    // Renames the node's folder to the node's text (after its edit window closed).
    void RenameNode(CUIControl* node);
    // Renews the lists and paths of a node's descendants from its own (null: every node).
    void RefreshPidls(CUIControl* node);
    // A folder shown as the first gets type 3; folders named like the others are left out.
    void SetSpecialNames(const CStdString& typed, const CStdString& hidden1, const CStdString& hidden2,
                         const CStdString& hidden3);
    // The node's record, or null for a node of the host's own.
    const FolderNodeData* GetFolderData(CUIControl* node) const;

    // IUITreeOwner
    bool ExpandNode(CUIControl* node, bool expand) override;
    void ForwardEvent(UIEvent& event) override { HandleEvent(event); }
    void OnNodeEdited(CUIControl* node) override { RenameNode(node); }

    // CUIControl
    void RemoveAll() override;
    void SetVisible(bool visible = true, bool temporary = false) override;
    void HandleEvent(UIEvent& event) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;

private:
    vesk::shell::ShellNamespace* Desktop();
    FolderNodeData* DataOf(CUIControl* node) const;
    const UIImageDrawInfo* Icon(int index);

    std::unique_ptr<vesk::shell::ShellNamespace> m_desktop;
    WString m_rootPath;
    std::map<int, UIImageDrawInfo> m_icons;  // owns the bitmaps
    CStdString m_specialNames[4];
    bool m_bOwnVisible = true;
    std::vector<std::unique_ptr<FolderNodeData>> m_records;
    // The records by address: a host's own nodes carry user data of their own.
    std::unordered_set<const void*> m_known;
};
