/*
 * Builds tree nodes from shell folders as they are expanded and keeps a record for each such node.
 * ExpandNode calls LoadChildren for a node that has no children yet; LoadChildren enumerates the
 * folder and passes the items to AddFolderNode, which filters them and makes node and record
 * together. A folder is identified by its id list, counted from the namespace root, and its path
 * is derived from that list when the node is made. DataOf leads from a node back to its record.
 * SetSpecialNames has to come before the nodes are loaded, because names are compared only while a
 * node is being made.
 */
#include "ui/controls/ui_folder_tree.h"

#include "platform/shell/known_folders.h"
#include "platform/windows/input.h"
#include "ui/controls/ui_list_base.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_render.h"
#include "ui/core/ui_scrollbar.h"

namespace {

// The frame drawn around the tree.
constexpr COLORREF kFrameColour = RGB(236, 236, 236);
// The side of a node's icon (design pixels): the small icons of the system image list.
constexpr int kSmallIconSide = 16;
// AddFolderNode asks for these in one call; it acts on SFGAO_REMOVABLE and SFGAO_HASSUBFOLDER.
constexpr DWORD kAskedAttributes =
    SFGAO_HASSUBFOLDER | SFGAO_FILESYSTEM | SFGAO_FOLDER | SFGAO_REMOVABLE | SFGAO_SHARE | SFGAO_LINK;

// The length test comes first, so a text shorter than the suffix never matches. With ".zip" the
// last 4 characters are compared: "Old.ZIP" matches, and so does ".zip" alone.
bool EndsWithNoCase(const CStdString& text, const WCHAR* suffix) {
    const int n = CStdString(suffix).GetLength();
    return text.GetLength() >= n && text.Right(n).CompareNoCase(suffix) == 0;
}

// Shows the wait cursor while it lives.
class WaitCursor {
public:
    // SetCursor returns the cursor it replaces, which the destructor puts back on whichever return
    // path ends the scope.
    WaitCursor() : m_old(::SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
    ~WaitCursor() { ::SetCursor(m_old); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    HCURSOR m_old;
};

}  // namespace

// Only the path is set here; the namespace itself is opened by the first call to Desktop().
CUIFolderTree::CUIFolderTree() : m_rootPath(GetKnownFolderPath(CSIDL_PROFILE)) {}

CUIFolderTree::~CUIFolderTree() {
    for (auto& [index, info] : m_icons)
        if (info.pImage) GdipDisposeImage(info.pImage);
}

void CUIFolderTree::SetShellRoot(const WString& rootPath) {
    m_rootPath = rootPath;
    // Dropping the namespace makes the next Desktop() call open one at the new root. Id lists in
    // existing records still count from the old root, so call RemoveAll as well when the old nodes
    // are not wanted.
    m_desktop.reset();
}

// Opens the namespace on first use and keeps it. The result is null while the root path is empty,
// so callers test it.
vesk::shell::ShellNamespace* CUIFolderTree::Desktop() {
    if (!m_desktop && !m_rootPath.empty())
        m_desktop = std::make_unique<vesk::shell::ShellNamespace>(m_rootPath);
    return m_desktop.get();
}

FolderNodeData* CUIFolderTree::DataOf(CUIControl* node) const {
    IUITreeItem* item = AsTreeItem(node);
    void* data = item ? item->GetUserData() : nullptr;
    // The user data of a host's node may point to anything, so the address is looked up among the
    // tree's own records before the cast; the pointer is not dereferenced to find out.
    return data && m_known.count(data) ? static_cast<FolderNodeData*>(data) : nullptr;
}

const FolderNodeData* CUIFolderTree::GetFolderData(CUIControl* node) const {
    return DataOf(node);
}

void CUIFolderTree::SetSpecialNames(const CStdString& typed, const CStdString& hidden1,
                                    const CStdString& hidden2, const CStdString& hidden3) {
    m_specialNames[0] = typed;
    m_specialNames[1] = hidden1;
    m_specialNames[2] = hidden2;
    m_specialNames[3] = hidden3;
}

void CUIFolderTree::RemoveAll() {
    // The nodes hold raw pointers to the records, so the nodes go first and the records are freed
    // last.
    CUITree::RemoveAll();
    m_known.clear();
    m_records.clear();
}

// ---- nodes from the namespace ----------------------------------------------------------------

const UIImageDrawInfo* CUIFolderTree::Icon(int index) {
    // One bitmap per icon index is made and then shared by the nodes that show it. Map entries do
    // not move when others are added, so the returned pointer stays valid for the life of the
    // tree.
    auto found = m_icons.find(index);
    if (found != m_icons.end()) return &found->second;
    GpBitmap* bitmap = UIFolderIconBitmap(index, UIListScaled(kSmallIconSide));
    // A failure is not cached: the next node with this index tries again.
    if (!bitmap) return nullptr;
    UIImageDrawInfo info;
    info.pImage = bitmap;
    UINT w = 0, h = 0;
    GdipGetImageWidth(bitmap, &w);
    GdipGetImageHeight(bitmap, &h);
    info.nSrcRight = static_cast<int>(w);
    info.nSrcBottom = static_cast<int>(h);
    info.nFrameCount = 1;
    // The rows paint the tree's item icon: without one of the host's, the folder icon is it.
    if (!GetTreeStyle()->itemIcon.pImage) SetItemIconImage(info);
    return &m_icons.emplace(index, info).first->second;
}

CUITreeElement* CUIFolderTree::AddShellRootNode() {
    vesk::shell::ShellNamespace* desktop = Desktop();
    if (!desktop) return nullptr;
    WString name;
    int iconIndex = 0;
    if (!desktop->GetFileInfo({}, &name, &iconIndex)) return nullptr;
    CUITreeElement* node = AddNode(name.c_str(), nullptr);
    if (!node) return nullptr;
    auto record = std::make_unique<FolderNodeData>();
    record->path = desktop->PathFromIdList({});
    // The root's id list is empty, so this flag is what tells it from a record without a list.
    // LoadChildren accepts the empty list, while RenameNode and RefreshPidls leave such a node
    // alone.
    record->hasIdList = true;
    node->SetUserData(record.get());
    // The raw address has to be taken before the move below, which leaves the local pointer null.
    m_known.insert(record.get());
    m_records.push_back(std::move(record));
    node->SetHasChildren((desktop->GetAttributesOf({}, SFGAO_HASSUBFOLDER) & SFGAO_HASSUBFOLDER) != 0);
    if (const UIImageDrawInfo* icon = Icon(iconIndex)) node->SetNodeImage(*icon, 0, 0);
    return node;
}

CUITreeElement* CUIFolderTree::AddFolderNode(const vesk::shell::ItemIdList& relative, CUIControl* parent) {
    const FolderNodeData* parentData = parent ? DataOf(parent) : nullptr;
    vesk::shell::ShellNamespace* desktop = Desktop();
    if (!desktop || relative.empty()) return nullptr;
    vesk::shell::ItemIdList absolute = parentData ? parentData->idList : vesk::shell::ItemIdList();
    // The parent's list followed by the relative part gives the list from the root: parent [a, b]
    // and relative [c] make [a, b, c]. Without a parent record the relative part is already
    // complete.
    absolute.insert(absolute.end(), relative.begin(), relative.end());
    const CStdString name(desktop->GetDisplayNameOf(absolute).c_str());
    int type = FolderNodeData::kOrdinary;
    // The first name is tested before the hidden ones, so a folder matching both is shown. Names
    // left empty are skipped and match nothing.
    if (!m_specialNames[0].IsEmpty() && name.CompareNoCase(m_specialNames[0]) == 0) {
        type = FolderNodeData::kSpecialName;
    } else {
        for (int i = 1; i < 4; ++i)
            if (!m_specialNames[i].IsEmpty() && name.CompareNoCase(m_specialNames[i]) == 0) return nullptr;
        if (parentData && (parentData->type == 1 || parentData->type == FolderNodeData::kSpecialChild))
            type = FolderNodeData::kSpecialChild;
    }
    const DWORD attrs = desktop->GetAttributesOf(absolute, kAskedAttributes);
    if (attrs & SFGAO_REMOVABLE) return nullptr;
    WString text;
    int iconIndex = 0;
    if (!desktop->GetFileInfo(absolute, &text, &iconIndex)) return nullptr;
    const CStdString shown(text.c_str());
    // This tests the text from GetFileInfo, which is also what the node shows, whereas the special
    // names above are compared with the display name.
    if (shown.IsEmpty() || shown.GetAt(0) == u'.' || EndsWithNoCase(shown, u".zip")) return nullptr;

    auto record = std::make_unique<FolderNodeData>();
    // The path is read from the list before the list is moved into the record two lines below.
    record->path = desktop->PathFromIdList(absolute);
    record->type = type;
    record->idList = std::move(absolute);
    record->hasIdList = true;
    CUITreeElement* node = AddNode(shown, parent);
    if (!node) return nullptr;  // the record goes
    node->SetUserData(record.get());
    m_known.insert(record.get());
    m_records.push_back(std::move(record));
    // Marks the node as expandable without reading the folder; its children are loaded by
    // ExpandNode.
    if (attrs & SFGAO_HASSUBFOLDER) node->SetHasChildren(true);
    if (IUITreeItem* up = parent ? AsTreeItem(parent) : nullptr) {
        // A node loaded late takes over its parent's check, so opening a checked folder shows
        // checked children. Any other check state of the parent is not passed down.
        const int check = up->GetCheck();
        if (check == kTreeChecked || check == kTreeUnchecked) node->SetCheck(check);
    }
    if (const UIImageDrawInfo* icon = Icon(iconIndex)) node->SetNodeImage(*icon, 0, 0);
    return node;
}

void CUIFolderTree::LoadChildren(CUIControl* node) {
    WaitCursor wait;
    const FolderNodeData* data = DataOf(node);
    if (!data || !data->hasIdList) return;
    vesk::shell::ShellNamespace* desktop = Desktop();
    if (!desktop) return;
    std::vector<vesk::shell::ItemIdList> items;
    if (!desktop->EnumObjects(data->idList, SHCONTF_FOLDERS, &items)) return;
    // The enumerated lists count from the root, but AddFolderNode puts the parent's list in front
    // again. The first depth entries are therefore cut off: below [a, b], the item [a, b, c] is
    // passed as [c].
    const size_t depth = data->idList.size();
    for (const vesk::shell::ItemIdList& item : items)
        AddFolderNode(vesk::shell::ItemIdList(item.begin() + static_cast<long>(depth), item.end()), node);
}

bool CUIFolderTree::ExpandNode(CUIControl* node, bool expand) {
    // The children have to exist before the base class expands the node. A folder that yielded no
    // nodes is read again at its next expansion.
    if (expand && !GetFirstChild(node)) LoadChildren(node);
    return CUITree::ExpandNode(node, expand);
}

// ---- renaming ---------------------------------------------------------------------------------

void CUIFolderTree::RenameNode(CUIControl* node) {
    FolderNodeData* data = DataOf(node);
    vesk::shell::ShellNamespace* desktop = Desktop();
    // An empty id list is the namespace root, which cannot be renamed, and neither can folders
    // with a special type.
    if (!data || data->type != FolderNodeData::kOrdinary || !data->hasIdList || data->idList.empty() ||
        !desktop)
        return;
    const WString typed = node->GetText().GetData();
    const WString oldPath = data->path;
    const size_t slash = oldPath.find_last_of(u'/');
    // The part up to and including the last slash is kept: "/home/u/Docs" with the text "Work"
    // becomes "/home/u/Work". Without a slash, npos + 1 wraps to 0 and the prefix is empty.
    const CStdString newPath((oldPath.substr(0, slash + 1) + typed).c_str());
    // Case is ignored here, so changing "Docs" to "docs" counts as no change.
    if (newPath.CompareNoCase(oldPath.c_str()) == 0) {
        // Nothing to rename; the node shows the folder's own name again.
        node->SetText(desktop->GetDisplayNameOf(data->idList).c_str());
        return;
    }
    WString renamed;
    if (vesk::shell::RenameFolder(oldPath, typed, &renamed) != ERROR_SUCCESS) {
        node->SetText(desktop->GetDisplayNameOf(data->idList).c_str());
        SetPos(m_rcItem);
        return;
    }
    vesk::shell::ItemIdList list;
    data->path = renamed;
    if (desktop->IdListFromPath(renamed, &list)) data->idList = std::move(list);
    // The lists below this folder still contain its old entry, so the subtree is renewed once the
    // record itself has been updated.
    RefreshPidls(node);
    SetPos(m_rcItem);
}

void CUIFolderTree::RefreshPidls(CUIControl* node) {
    vesk::shell::ShellNamespace* desktop = Desktop();
    if (!desktop) return;
    if (node) {
        FolderNodeData* data = DataOf(node);
        const FolderNodeData* parentData = DataOf(GetParentNode(node));
        if (data && parentData && !data->idList.empty()) {
            vesk::shell::ItemIdList list = parentData->idList;
            // Just the last entry is the folder's own; the rest comes from the parent. If the
            // parent is now [a, x], the list [a, b, c] becomes [a, x, c].
            list.push_back(data->idList.back());
            data->idList = std::move(list);
            data->path = desktop->PathFromIdList(data->idList);
        }
    }
    // The children come after the node because they copy the list just written. A host's node has
    // no record and stays unchanged, but its descendants are still visited.
    for (CUIControl* child = GetFirstChild(node); child; child = GetSiblingNode(child, true))
        RefreshPidls(child);
}

// ---- visibility, events and paint -------------------------------------------------------------

void CUIFolderTree::SetVisible(bool visible, bool) {
    // A second hide must not get past this line: it would save the already hidden state of the
    // children, and showing the tree again would leave them all hidden.
    if (visible == m_bOwnVisible) return;
    m_bOwnVisible = visible;
    if (m_pScrollBar) m_pScrollBar->SetVisible(visible);
    for (int i = 0; i < m_items.GetSize(); ++i) {
        CUIControl* child = m_items.GetAt(i);
        // The scroll bar was switched above and takes no part in the saving and restoring of
        // visibility.
        if (child == m_pScrollBar) continue;
        if (visible) {
            child->SetVisible(child->GetSavedVisible(), true);
        } else {
            child->SetSavedVisible(child->IsVisible());
            child->SetVisible(false, true);
        }
    }
    CUIControl::SetVisible(visible, false);
}

void CUIFolderTree::HandleEvent(UIEvent& event) {
    if (event.Type == UIEVENT_TIMER && m_pManager) m_pManager->KillTimer(this, kFolderTreeTimerId);
    CUITree::HandleEvent(event);
}

void CUIFolderTree::Paint(HDC hdc, const RECT& rcPaint) {
    CUITree::Paint(hdc, rcPaint);
    // Drawn after the rows so that they do not cover the frame.
    UIRender::DrawRect(hdc, m_pManager, m_rcItem.left, m_rcItem.top, m_rcItem.right, m_rcItem.bottom,
                       kFrameColour);
}
