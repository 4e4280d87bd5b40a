/*
 * Runs a path bar: one current path, split into clickable elements, with drop-downs for recent
 * paths, roots and subfolders. A button press stores the part hit and the index pressed; Activate
 * builds the rows from that pair, and OnPathChosen reads it again when the drop-down closes, so
 * the pair must describe the open drop-down all the while. A chosen or typed path ends in SetPath,
 * which updates text, history, recent list and elements before it notifies. Painting computes the
 * rectangles that the mouse handlers test, so hits refer to the layout last painted. Aliases and
 * roots are guarded by a recursive lock, because locked methods may be called from one another.
 */
#include "ui/controls/ui_file_path.h"

#include <algorithm>
// The library's regex templates trip a false uninitialised-use warning of this compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include "platform/windows/input.h"
#include "ui/controls/ui_drop_down.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_render.h"

namespace {

// A press sets both bits and a release clears both; mouse leave clears only the pushed one.
constexpr UINT kPressed = UISTATE_PRESSED | UISTATE_PUSHED;
// The bits that highlight a drop-down row and pick the second frame of its icon.
constexpr UINT kHotOrPushed = UISTATE_HOT | UISTATE_PUSHED;
// Each element's text box: its measure gets this much room for the panel's margins.
constexpr int kNamePadding = 10;
// The box a name is measured in.
constexpr int kMeasureWidth = 9999, kMeasureHeight = 20;
// The drop-down's width (design pixels) and how far it sits left of its element.
constexpr int kDropDownWidth = 200;
constexpr int kDropDownInset = 2;

int Clamped(int frame, const UIImageDrawInfo& image) {
    // A frame outside the image falls back to the first: -1 gives 0, and 3 in an image of two
    // frames gives 0.
    return frame < 0 || frame > image.nFrameCount - 1 ? 0 : frame;
}

bool Loaded(const UIImageDrawInfo& image) {
    return image.pImage != nullptr;
}

bool StartsWithNoCase(const CStdString& text, const CStdString& prefix) {
    // An empty prefix matches every text. The length test keeps a shorter text from being compared
    // at all.
    return text.GetLength() >= prefix.GetLength() && text.Left(prefix.GetLength()).CompareNoCase(prefix) == 0;
}

bool EndsWithNoCase(const CStdString& text, const CStdString& suffix) {
    return text.GetLength() >= suffix.GetLength() &&
           text.Right(suffix.GetLength()).CompareNoCase(suffix) == 0;
}

// Trailing blanks, then trailing backslashes, each as often as they repeat.
CStdString TrimPath(CStdString path) {
    path.TrimRight(u" ");
    path.TrimRight(u"\\");
    return path;
}

CStdString WithBackslash(CStdString name) {
    // Trimming first gives exactly one backslash at the end, for "C:" as for "C:\".
    name.TrimRight(u"\\");
    return name + u"\\";
}

// UTF-16 to the code points std::wregex works on.
std::wstring CodePoints(const CStdString& text) {
    std::wstring out;
    const WCHAR* p = text.GetData();
    for (int i = 0, n = text.GetLength(); i < n; ++i) {
        const char32_t c = p[i];
        // A high surrogate counts only with a low one behind it; the test against `n` comes before
        // the look ahead.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] < 0xE000) {
            // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The value needs a
            // wchar_t wider than 16 bits.
            out.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00)));
            // The low surrogate has been used up and must not be seen again.
            ++i;
        } else {
            // A surrogate without its partner is copied as it is, so no input is refused.
            out.push_back(static_cast<wchar_t>(c));
        }
    }
    return out;
}

void ClearBits(UINT& state, UINT bits) {
    state &= ~bits;
}
void SetBits(UINT& state, UINT bits, bool on) {
    state = on ? (state | bits) : (state & ~bits);
}

}  // namespace

// ---- drop-down rows -------------------------------------------------------------------------

int CUIListPathElement::StateToImageIndex(UINT state) const {
    // -1 means no highlight, and PaintItemText then skips the highlight image.
    return (state & kHotOrPushed) ? 1 : -1;
}

UISize CUIListPathElement::MeasureSize(UISize available) {
    // A row without text is a separator; Activate makes such rows and gives them their height.
    if (m_sText.IsEmpty()) return UISize(0, m_nSeparatorHeight);
    return CUIListElement::MeasureSize(available);
}

void CUIListPathElement::PaintItemText(HDC hdc, const RECT& rc) {
    IUIList* list = m_pList;
    if (!list) return;
    if (m_sText.IsEmpty()) {
        if (const UIImageDrawInfo* sep = list->GetImageByName(u"separator"))
            UIRender::DrawImageFrameOnDC(hdc, rc.left, rc.top, rc.right, rc.bottom, *sep, 0, UIDRAW_STYLEBOX);
        return;
    }
    const UINT state = PaintState();
    // The frame is used up in asking for the part image, which is why the highlight is then drawn
    // with frame 0.
    const int frame = StateToImageIndex(state);
    if (frame >= 0)
        if (const UIImageDrawInfo* hl = list->GetScaledPartImage(
                u"item_status", frame, m_rcItem.GetWidth() - UIListScaled(4), m_rcItem.GetHeight()))
            UIRender::DrawImageFrameOnDC(hdc, rc.left, rc.top, rc.right, rc.bottom, *hl, 0, UIDRAW_CENTER);
    // The left margin is the strip for the icon, and the text begins where it ends.
    const int margin = list->GetItemLeftMargin();
    // The row's own icon goes before the one the list has for this index.
    const UIImageDrawInfo* icon = m_icon.pImage ? &m_icon : list->GetItemIconImage(m_nIndex);
    if (icon && icon->pImage)
        UIRender::DrawImageFrameOnDC(hdc, rc.left, rc.top, rc.left + margin, rc.bottom, *icon,
                                     Clamped((state & kHotOrPushed) ? 1 : 0, *icon), UIDRAW_CENTER);
    if (const UIFontInfo* font = list->GetItemFont(state)) {
        RECT text{rc.left + margin, rc.top, rc.right, rc.bottom};
        // Through GDI+: the pop-up is a layered window, whose clear corners GDI would blacken.
        UIRender::DrawTextWithFont(hdc, text, m_sText, *font,
                                   m_uTextStyle | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS, true,
                                   m_pManager);
    }
}

// ---- the bar ------------------------------------------------------------------------------

CUIFilePathCtrl::CUIFilePathCtrl() : m_nRootIconWidth(UIListScaled(30)) {}

CUIFilePathCtrl::~CUIFilePathCtrl() {
    if (CUIDropDownWnd* popup = m_pDropDown) {
        // The member is emptied before the window is told, so anything that comes back to the bar
        // during the call finds no drop-down. The edit window below is handled in the same way.
        m_pDropDown = nullptr;
        popup->DetachOwner();
    }
    if (CUIEditWnd* edit = m_pEditWnd) {
        m_pEditWnd = nullptr;
        edit->DetachOwner();
    }
}

void* CUIFilePathCtrl::GetInterfaceByName(const WCHAR* name) {
    // The cast to the interface must happen before the pointer becomes void*, since the caller
    // casts it straight back to IUIEdit.
    if (CStdString(name) == kUIEditInterface) return static_cast<IUIEdit*>(this);
    return CUIBasicList::GetInterfaceByName(name);
}

bool CUIFilePathCtrl::SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) {
    const CStdString name(part ? part : u"");
    if (name.CompareNoCase(u"frame") == 0)
        m_frame = info;
    else if (name.CompareNoCase(u"panel") == 0)
        m_panel = info;
    else if (name.CompareNoCase(u"arrow") == 0)
        m_arrow = info;
    else if (name.CompareNoCase(u"down_arrow") == 0)
        m_downArrow = info;
    Invalidate();
    // The base gets each part as well, also those stored above, and its answer is the one
    // returned.
    return CUIBasicList::SetImageInfo(part, info);
}

void CUIFilePathCtrl::SetButtonWidths(int refresh, int history) {
    // Negative widths become 0; Paint leaves out the history button at 0.
    m_nRefreshWidth = std::max(refresh, 0);
    m_nHistoryWidth = std::max(history, 0);
    Invalidate();
}

void CUIFilePathCtrl::SetRootIconShown(bool shown) {
    m_bRootIcon = shown;
    Invalidate();
}

// ---- root aliases -----------------------------------------------------------------------------

void CUIFilePathCtrl::SetRootAlias(const WCHAR* realRoot, const WCHAR* display) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const CStdString real(realRoot ? realRoot : u"");
    // The real root is compared with its case. A known one gets a new display text and keeps its
    // place, which matters because the lookups depend on the order.
    for (Alias& alias : m_aliases)
        if (alias.real == real) {
            alias.display = display ? display : u"";
            return;
        }
    m_aliases.push_back(Alias{real, CStdString(display ? display : u"")});
}

void CUIFilePathCtrl::ClearRootAliases() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_aliases.clear();
}

void CUIFilePathCtrl::SetRoots(const std::vector<PathMenuEntry>& roots) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The bar keeps its own copy, so a later change needs another call.
    m_roots = roots;
}

CStdString CUIFilePathCtrl::GetRootAlias(const WCHAR* path) const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const CStdString p(path ? path : u"");
    // The first alias that fits decides here, whereas GetMatchedRoot and the two conversions let
    // the last one win. An empty result means that no alias fits, and SetPath refuses such a path
    // when it checks.
    for (const Alias& alias : m_aliases) {
        // A path carrying the private marker may only match an alias that carries it too.
        if (p.Find(kPathPrivateMarker) >= 0 && alias.real.Find(kPathPrivateMarker) < 0) continue;
        // With "C:" shown as "Disk", the path "c:\Work" gives "Disk", without the rest of the
        // path.
        if (StartsWithNoCase(p, alias.real)) return alias.display;
        // A path that merely ends in a real root is accepted too, but answers with itself instead
        // of the display text.
        if (EndsWithNoCase(p, alias.real)) return p;
    }
    return CStdString();
}

CStdString CUIFilePathCtrl::GetMatchedRoot(const WCHAR* path) const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const CStdString p(path ? path : u"");
    CStdString root;
    // The root is cut out of the path, not copied from the alias, so it keeps the path's casing:
    // "c:\Work" gives "c:".
    for (const Alias& alias : m_aliases)
        if (StartsWithNoCase(p, alias.real)) root = p.Left(alias.real.GetLength());
    return root;
}

CStdString CUIFilePathCtrl::ToDisplayPath(const WCHAR* path) const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const CStdString p(path ? path : u"");
    CStdString out = p;
    // Each replacement starts from the original text, so aliases do not build on one another:
    // "C:\Work" becomes "Disk\Work".
    for (const Alias& alias : m_aliases)
        if (StartsWithNoCase(p, alias.real)) out = alias.display + p.Mid(alias.real.GetLength());
    return out;
}

CStdString CUIFilePathCtrl::ToRealPath(const WCHAR* text) const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const CStdString t(text ? text : u"");
    CStdString out = t;
    // The reverse of ToDisplayPath: "Disk\Work" becomes "C:\Work". Text that starts with no
    // display name is returned unchanged.
    for (const Alias& alias : m_aliases)
        if (StartsWithNoCase(t, alias.display)) out = alias.real + t.Mid(alias.display.GetLength());
    return out;
}

void CUIFilePathCtrl::GetRootIcon(const WCHAR* displayPath, UIImageDrawInfo& icon) const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The default icon is set first and stays unless a root's path equals the whole text; a folder
    // below a root does not match.
    icon = m_itemIcon;
    for (const PathMenuEntry& root : m_roots)
        if (root.path.CompareNoCase(displayPath ? displayPath : u"") == 0) {
            icon = root.icon;
            return;
        }
}

bool CUIFilePathCtrl::SetCollapsePatterns(const std::vector<CStdString>& patterns) {
    try {
        // The expressions are built only to see whether they compile. RecordHistory builds them
        // again without a handler, so a bad one must not get past this point.
        for (const CStdString& p : patterns) std::wregex(CodePoints(p), std::regex::ECMAScript);
    } catch (const std::regex_error&) {
        return false;
    }
    // Reached only when the whole list compiled; a refused list leaves the old patterns in force.
    m_collapse = patterns;
    return true;
}

// ---- making a path current ------------------------------------------------------------------

bool CUIFilePathCtrl::SetPath(const WCHAR* path, bool notify, bool keepHistory, bool addRecent, bool check,
                              bool force) {
    const CStdString p(path ? path : u"");
    if (check) {
        // A path under no known root puts the text back to the current path, and nobody is
        // notified.
        if (GetRootAlias(p).IsEmpty()) {
            CUIControl::SetText(m_sPath);
            return false;
        }
        if (m_filter && !m_filter(p)) {
            CUIControl::SetText(m_sPath);
            // A path the filter refuses also costs the current history entry, and the notification
            // is sent although the path has not changed.
            DropCurrentHistoryEntry();
            if (notify && m_pManager) m_pManager->SendNotification(this, UINOTIFY_PATHNAVIGATE, 0);
            return false;
        }
    }
    const CStdString trimmed = TrimPath(p);
    // Trailing backslashes and case do not make a new path: "C:\Dir\" equals "c:\dir". Such a call
    // succeeds without touching history or notifying, unless it is the first or is forced.
    if (trimmed.CompareNoCase(TrimPath(m_sPath)) == 0 && !m_bFirstSet && !force) return true;
    m_bFirstSet = false;
    CUIControl::SetText(trimmed);
    m_sPath = trimmed;
    // RecordHistory reads m_sPath, so it must run after the assignment above.
    if (!keepHistory) RecordHistory();
    if (addRecent) {
        // An entry already there is moved to the end, which keeps the list free of duplicates and
        // the newest last. BuildDropDownItems relies on that order.
        auto same = std::find_if(m_recent.begin(), m_recent.end(),
                                 [&](const CStdString& r) { return r.CompareNoCase(m_sPath) == 0; });
        if (same != m_recent.end()) m_recent.erase(same);
        m_recent.push_back(m_sPath);
    }
    // SplitPath only appends, so the old elements must go first.
    m_elements.clear();
    if (m_bRootIcon) m_uRootIconState = m_uRootsState = 0;
    SplitPath();
    Invalidate();
    // Sent last, when path, history and elements already agree. The value 1 marks a forced
    // navigation, and the refresh button sends the same.
    if (notify && m_pManager) m_pManager->SendNotification(this, UINOTIFY_PATHNAVIGATE, force ? 1 : 0);
    return true;
}

void CUIFilePathCtrl::RecordHistory() {
    const int count = static_cast<int>(m_history.size());
    // A new path after going back discards the entries ahead: with five entries and index 2, three
    // remain. The last entry is then the current one.
    if (m_nHistoryIndex >= 0 && m_nHistoryIndex < count - 1) m_history.resize(m_nHistoryIndex + 1);
    if (!m_history.empty()) {
        CStdString& last = m_history.back();
        // Setting the same path again leaves the history as it is.
        if (last.CompareNoCase(m_sPath) == 0) return;
        const std::wstring was = CodePoints(last), now = CodePoints(m_sPath);
        for (const CStdString& text : m_collapse) {
            const std::wregex pattern(CodePoints(text), std::regex::ECMAScript);
            // Both paths must match the same pattern in full. With the pattern "find:.*", going
            // from "find:a" to "find:b" replaces the entry instead of adding one.
            if (std::regex_match(was, pattern) && std::regex_match(now, pattern)) {
                last = m_sPath;
                return;
            }
        }
    }
    m_history.push_back(m_sPath);
    m_nHistoryIndex = static_cast<int>(m_history.size()) - 1;
}

void CUIFilePathCtrl::DropCurrentHistoryEntry() {
    const int count = static_cast<int>(m_history.size());
    if (m_nHistoryIndex < 0 || m_nHistoryIndex >= count) return;
    // A copy, because the resize below destroys the entry while its text is still needed for the
    // recent list.
    const CStdString entry = m_history[m_nHistoryIndex];
    // The current entry goes together with those after it: at index 2 of five, two remain and the
    // index becomes 1.
    m_history.resize(m_nHistoryIndex);
    --m_nHistoryIndex;
    m_recent.erase(std::remove_if(m_recent.begin(), m_recent.end(),
                                  [&](const CStdString& r) { return r.CompareNoCase(entry) == 0; }),
                   m_recent.end());
}

void CUIFilePathCtrl::SplitPath() {
    if (m_sPath.IsEmpty()) return;
    const CStdString root = GetMatchedRoot(m_sPath);
    int start = 0;
    if (!root.IsEmpty()) {
        // The root is one element even if it holds backslashes of its own.
        m_elements.push_back(PathElement{UIRect(), UIRect(), root});
        // One more than the root's length, to step over the backslash behind it: in "C:\Work\Docs"
        // the cut starts at 3 and gives "Work" and "Docs".
        start = root.GetLength() + 1;
    }
    const int n = m_sPath.GetLength();
    bool quoted = false;
    int cut = start;
    for (int i = start; i < n; ++i) {
        const WCHAR c = m_sPath.GetAt(i);
        // A backslash between quotes does not split. The quotes stay part of the name.
        if (c == u'"') {
            quoted = !quoted;
        } else if (c == u'\\' && !quoted) {
            m_elements.push_back(PathElement{UIRect(), UIRect(), m_sPath.Mid(cut, i - cut)});
            cut = i + 1;
        }
    }
    // The piece after the last backslash. When the path is just the root, `cut` lies past the end
    // and nothing is added.
    if (cut < n) m_elements.push_back(PathElement{UIRect(), UIRect(), m_sPath.Mid(cut)});
}

CStdString CUIFilePathCtrl::JoinElements(int last) const {
    CStdString path;
    // Each name gets one backslash, so for "C:\Work\Docs" and 1 the result is "C:\Work\". An index
    // past the end stops at the last element, and -1 gives empty text.
    for (int i = 0; i <= last && i < static_cast<int>(m_elements.size()); ++i)
        path += WithBackslash(m_elements[i].name);
    return path;
}

void CUIFilePathCtrl::OnPathChosen(const WCHAR* chosen) {
    CStdString text(chosen ? chosen : u"");
    CStdString path;
    const int count = static_cast<int>(m_elements.size());
    if (m_nHitPart == kPathHitHistory) {
        // History rows show display paths, so the chosen text has to be turned back.
        path = ToRealPath(text);
    } else if (m_nHitPart == kPathHitArrow && m_nPressed == kPathRootsIndex) {
        CStdString rootPath;
        bool found = false;
        {
            // The lock covers only the search; the path is copied out before SetPath gets to
            // notify anyone.
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            for (const PathMenuEntry& root : m_roots)
                if (!text.IsEmpty() && root.name.CompareNoCase(text) == 0) {
                    rootPath = root.path;
                    found = true;
                    break;
                }
        }
        if (found) path = ToRealPath(rootPath);
    } else if (m_nHitPart == kPathHitArrow && m_nPressed >= 0 && m_nPressed < count) {
        // A row names one folder; text with a backslash would be several elements and is ignored.
        if (text.Find(u'\\') >= 0) return;
        if (m_nPressed + 1 < count) {
            // The choice replaces the element after the arrow and drops what followed: in
            // "C:\Work\Docs", "Temp" chosen at the first arrow gives "C:\Temp\".
            m_elements[m_nPressed + 1].name = text;
            path = JoinElements(m_nPressed + 1);
        } else {
            // Behind the last element the choice is appended: "C:\Work" and "New" give
            // "C:\Work\New\". SetPath trims the end again.
            path = WithBackslash(WithBackslash(m_sPath) + text);
        }
    } else if (m_nHitPart == kPathHitName && m_nPressed >= 0 && m_nPressed < count) {
        path = JoinElements(m_nPressed);
    }
    // The choice is notified and enters the history, but it is neither checked nor added to the
    // recent list, unlike typed text.
    if (!path.IsEmpty()) SetPath(path, true, false, false, false, false);
}

// ---- drop-downs -----------------------------------------------------------------------------

std::vector<PathMenuEntry> CUIFilePathCtrl::BuildDropDownItems() {
    std::vector<PathMenuEntry> entries;
    const int count = static_cast<int>(m_elements.size());
    if (m_nHitPart == kPathHitHistory) {
        // Read backwards because the newest entry is at the end, and cut off at
        // kPathRecentEntries.
        for (auto it = m_recent.rbegin();
             it != m_recent.rend() && static_cast<int>(entries.size()) < kPathRecentEntries; ++it) {
            PathMenuEntry e;
            e.name = ToDisplayPath(*it);
            e.path = *it;
            GetRootIcon(e.name, e.icon);
            entries.push_back(e);
        }
        // Without recent paths the current one is offered, so the history drop-down still has a
        // row.
        if (m_recent.empty()) {
            PathMenuEntry e;
            e.name = ToDisplayPath(m_sPath);
            e.path = m_sPath;
            GetRootIcon(e.name, e.icon);
            entries.push_back(e);
        }
    } else if (m_nHitPart == kPathHitArrow && m_nPressed == kPathRootsIndex) {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // Works on a copy, so the marks set below do not end up in the stored roots.
        entries = m_roots;
        for (PathMenuEntry& e : entries)
            e.selected = count > 0 && e.path.CompareNoCase(m_elements[0].name) == 0;
    } else if (m_nHitPart == kPathHitArrow && m_nPressed >= 0 && m_nPressed < count) {
        // The folder is stored for whoever answers the notification, so it must be set before
        // sending.
        m_sAskedFolder = JoinElements(m_nPressed);
        // Emptied first, so that without an answer the children of an earlier folder do not appear
        // again.
        m_children.clear();
        // The children are read right below, so the receiver has to supply them before this call
        // returns.
        if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_PATHITEMS);
        const CStdString root = GetMatchedRoot(TrimPath(m_sPath));
        const CStdString next = m_nPressed + 1 < count ? m_elements[m_nPressed + 1].name : CStdString();
        for (const CStdString& child : m_children) {
            bool hidden = false;
            // Hidden names count directly under the root only: with root "C:" and name "Temp",
            // "C:\Temp" is left out but "C:\Work\Temp" is shown.
            for (const CStdString& name : m_hiddenNames)
                hidden = hidden || child.CompareNoCase(root + u"\\" + name) == 0;
            if (hidden) continue;
            PathMenuEntry e;
            e.path = child;
            // Children are full paths and the row shows the last part. Without a backslash
            // ReverseFind gives -1, and the whole text is used.
            e.name = child.Mid(child.ReverseFind(u'\\') + 1);
            // Marks the child that the current path already runs through.
            e.selected = !next.IsEmpty() && e.name.CompareNoCase(next) == 0;
            entries.push_back(e);
        }
    }
    return entries;
}

bool CUIFilePathCtrl::Activate() {
    if (!CUIControl::Activate()) return false;
    m_entries = BuildDropDownItems();
    // An open drop-down is emptied while its rows still exist; RemoveAll comes after.
    if (m_pDropDown) m_pDropDown->ClearItems();
    RemoveAll();
    // An index left over from the old rows would be taken as a choice by OnDropDownClosed.
    m_nCurSel = -1;
    for (const PathMenuEntry& entry : m_entries) {
        auto* item = new CUIListPathElement;
        item->SetText(entry.name);
        item->SetIcon(entry.icon);
        item->SetFocusable(false);
        // A row that was not taken still belongs to this method and must be deleted here.
        if (!Add(item)) {
            delete item;
            continue;
        }
        item->SetMarked(entry.selected);
        if (entry.separatorAfter) {
            // Separators are rows of the list as well, so a row index is not an index into
            // m_entries. OnDropDownClosed therefore works with the row's text.
            auto* line = new CUIListPathElement;
            line->SetEnabled(false);
            line->SetSeparatorHeight(m_nSeparatorHeight);
            if (!Add(line)) delete line;
        }
    }
    if (m_pDropDown) {
        // An open window is moved to the new element and used again; the pressed notification is
        // sent only for a newly opened one.
        m_pDropDown->Reposition();
    } else {
        m_pDropDown = CUIDropDownWnd::Open(this);
        if (m_pDropDown && m_pManager) m_pManager->SendNotification(this, UINOTIFY_PRESSED);
    }
    Invalidate();
    return true;
}

UIRect CUIFilePathCtrl::GetDropDownRect() {
    // Only this many rows count toward the height; the list itself may hold more.
    const int rows = std::min(static_cast<int>(m_entries.size()), kPathDropDownRows);
    if (rows == 0) {
        // The empty rectangle is stored too, so the member and the result agree.
        m_rcDropDown = UIRect();
        return m_rcDropDown;
    }
    int height = rows * GetItemHeight() + GetShadowBottom() + GetShadowTop() + GetSpanTop() + GetSpanBottom();
    // Only separators after the rows counted above add to the height.
    for (int i = 0; i < rows; ++i)
        if (m_entries[i].separatorAfter) height += m_nSeparatorHeight;
    const int l = GetShadowLeft(), t = GetShadowTop(), r = GetShadowRight();
    const int inset = UIListScaled(kDropDownInset);
    int width = UIListScaled(kDropDownWidth), left = 0, top = 0;
    const int count = static_cast<int>(m_elements.size());
    if (m_nHitPart == kPathHitHistory) {
        // The window includes its shadow, so it starts further left by the shadow's width for the
        // visible edge to sit `inset` pixels left of the bar.
        left = m_rcItem.left - l - inset;
        top = m_rcItem.bottom - t + 1;
        // With a bar from 0 to 400, refresh 30, shadows of 5 and inset 2, left is -7 and width
        // 384. The window ends at 377, which is 370 plus inset and shadow.
        width = r + l + (m_rcItem.right - m_nRefreshWidth - m_rcItem.left) + 2 * inset;
    } else if (m_nHitPart == kPathHitArrow && m_nPressed == kPathRootsIndex) {
        left = m_rcItem.left - l - inset;
        top = m_rcRoots.bottom - t + 1;
    } else if (m_nHitPart == kPathHitArrow && m_nPressed >= 0 && m_nPressed < count) {
        // This is the rectangle PaintElements stored last, so the bar must have been painted
        // before a drop-down can line up with its arrow.
        const UIRect& arrow = m_elements[m_nPressed].rcArrow;
        left = arrow.left - l - inset;
        top = arrow.bottom - t + 1;
    }
    m_rcDropDown = UIRect(left, top, left + width, top + height);
    return m_rcDropDown;
}

void CUIFilePathCtrl::OnDropDownClosed() {
    // Emptied before the choice is handled, so SetPath and whoever it notifies see the drop-down
    // as closed.
    m_pDropDown = nullptr;
    if (CUIControl* chosen = m_nCurSel >= 0 ? m_items.GetAt(m_nCurSel) : nullptr) {
        // Taken as a copy while the row exists; RemoveAll below clears the rows.
        const CStdString text = chosen->GetText();
        OnPathChosen(text);
    }
    m_nCurSel = -1;
    RemoveAll();
    m_entries.clear();
    Invalidate();
}

const UIFontInfo* CUIFilePathCtrl::GetItemFont(UINT state) {
    // The order is the priority: disabled goes before selected, and selected before hot.
    if (state & UISTATE_DISABLED) return &m_fontDisable;
    if (state & 2) return &m_fontPush;  // selected
    if (state & UISTATE_HOT) return &m_fontFocus;
    return &m_fontNormal;
}

// ---- text and editing -----------------------------------------------------------------------

CStdString CUIFilePathCtrl::GetText() const {
    // Always built from the current path, so text still being typed does not show up here.
    return ToDisplayPath(m_sPath);
}

void CUIFilePathCtrl::SetText(const WCHAR* text) {
    // Changes the text only. m_sPath, the elements and the history change through SetPath.
    CUIControl::SetText(text);
    Invalidate();
}

bool CUIFilePathCtrl::IsEditing() const {
    // The pointer can outlast its window, so both are tested.
    return m_pEditWnd && IsWindow(m_pEditWnd->GetHWND());
}

void CUIFilePathCtrl::CloseWindows() {
    if (m_pDropDown) m_pDropDown->Close();
    if (IsEditing()) m_pEditWnd->Close();
}

UIRect CUIFilePathCtrl::GetEditRect() {
    const int h = m_pManager ? static_cast<int>(m_pManager->GetFontMetrics(1).tmHeight) : 12;
    // The field is centred and moved down by one: a bar 24 high with a font height of 12 puts it 7
    // below the bar's top.
    const int top = (m_rcItem.GetHeight() - h) / 2 + m_rcItem.top + 1;
    return UIRect(m_rcItem.left + m_nRootIconWidth - 2, top,
                  m_rcItem.right - m_nRefreshWidth - m_nHistoryWidth, top + h);
}

void CUIFilePathCtrl::OnEditKillFocus() {
    if (m_pManager) {
        m_pManager->SetFocus(nullptr);
        m_pManager->SendNotification(this, UINOTIFY_KILLFOCUS);
    }
    m_bFocused = false;
    // The user types in display form, while SetPath works on real paths.
    const CStdString path = ToRealPath(m_sText);
    // Typed text is checked and joins the recent list. Empty text leaves the current path in
    // place.
    if (!path.IsEmpty()) SetPath(path, true, false, true, true, false);
    Invalidate();
}

void CUIFilePathCtrl::OnEditWindowClosed(WPARAM, LPARAM) {
    if (!IsEditing()) m_pEditWnd = nullptr;  // its object deletes itself
    Invalidate();
}

void CUIFilePathCtrl::SetEditText(const WCHAR* text, bool, bool) {
    // Keeps the typed text without navigating; OnEditKillFocus later turns it into a path.
    CUIControl::SetText(text);
}

UISize CUIFilePathCtrl::MeasureSize(UISize) {
    return UISize(0, GetText().IsEmpty() ? 3 : GetItemHeight());
}

// ---- events ---------------------------------------------------------------------------------

bool CUIFilePathCtrl::InElement(int index, POINT pt, bool* onArrow) const {
    const PathElement& e = m_elements[index];
    const bool inArrow = PtInRect(&e.rcArrow, pt) != FALSE;
    if (onArrow) {
        // Name and arrow share one pixel column. With the name from 0 to 50 and the arrow from 49
        // to 60, x = 49 lies in both; the shifted arrow starts at 50, so the shared column counts
        // as name.
        UIRect shifted = e.rcArrow;
        OffsetRect(&shifted, 1, 0);
        *onArrow = PtInRect(&shifted, pt) != FALSE;
    }
    return inArrow || PtInRect(&e.rcName, pt);
}

void CUIFilePathCtrl::SetHot(POINT pt) {
    m_nHover = -1;
    bool hasRoots;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // Only the answer is carried out of the lock, which is not held during the hit tests.
        hasRoots = !m_roots.empty();
    }
    // The root icon and the arrow beside it light up together and act as one button. Without roots
    // there is nothing to open, so neither does.
    const bool overLeft = hasRoots && (PtInRect(&m_rcRootIcon, pt) || PtInRect(&m_rcRoots, pt));
    SetBits(m_uRootIconState, UISTATE_HOT, overLeft);
    SetBits(m_uRootsState, UISTATE_HOT, overLeft);
    if (overLeft) m_nHover = kPathRootsIndex;
    for (int i = 0; i < static_cast<int>(m_elements.size()); ++i) {
        const bool in = InElement(i, pt, nullptr);
        SetBits(m_elements[i].nameState, UISTATE_HOT, in);
        SetBits(m_elements[i].arrowState, UISTATE_HOT, in);
        // No early exit: elements the mouse has left must lose their hot bit too.
        if (in) m_nHover = i;
    }
}

void CUIFilePathCtrl::HandleEvent(UIEvent& event) {
    const POINT pt = event.ptMouse;
    // Taken once at the start: the cases below open and close the edit window, and they mean the
    // state from before the event.
    const bool editing = IsEditing();
    const int count = static_cast<int>(m_elements.size());
    switch (event.Type) {
        case UIEVENT_WINDOWSIZE:
            if (editing && m_pManager) m_pManager->SetFocus(nullptr);
            break;
        case UIEVENT_KILLFOCUS:
            // The bar without the focus edits no more (a resize of the window clears it).
            if (editing) m_pEditWnd->Close();
            break;
        case UIEVENT_BUTTONDOWN: {
            if (!IsEnabled()) break;
            m_nPressed = -1;
            m_nHitPart = kPathHitRefresh;
            // Button up compares the release point with this one.
            m_ptPress = pt;
            bool hasRoots;
            {
                std::lock_guard<std::recursive_mutex> lock(m_lock);
                hasRoots = !m_roots.empty();
            }
            bool hit = true;
            if (PtInRect(&m_rcHistory, pt)) {
                m_uHistoryState |= kPressed;
                m_nHitPart = kPathHitHistory;
            } else if (PtInRect(&m_rcRefresh, pt)) {
                m_uRefreshState |= kPressed;
                m_nHitPart = kPathHitRefresh;
            } else if (PtInRect(&m_rcRootIcon, pt) || PtInRect(&m_rcRoots, pt)) {
                // Leaves the case early, so neither a drop-down nor a click notification follows.
                if (!hasRoots) break;  // nothing to offer
                ClearBits(m_uRootIconState, kPressed);
                ClearBits(m_uRootsState, kPressed);
                m_nHitPart = kPathHitArrow;
                m_nPressed = kPathRootsIndex;
            } else {
                hit = false;
                // Runs over the whole list even after a hit, so that an element pressed earlier is
                // released.
                for (int i = 0; i < count; ++i) {
                    bool onArrow = false;
                    PathElement& e = m_elements[i];
                    if (InElement(i, pt, &onArrow)) {
                        e.nameState |= kPressed;
                        e.arrowState |= kPressed;
                        m_nHitPart = onArrow ? kPathHitArrow : kPathHitName;
                        m_nPressed = i;
                        hit = true;
                    } else {
                        ClearBits(e.nameState, kPressed);
                        ClearBits(e.arrowState, kPressed);
                    }
                }
            }
            if (!hit) {
                m_uBarState |= kPressed;
                m_nHitPart = kPathHitBlank;
            }
            Invalidate();
            if (m_nHitPart == kPathHitBlank) {
                // Closing the drop-down comes before the edit window opens, so the two are not up
                // at once.
                if (m_pDropDown) m_pDropDown->Close();
                if (!m_bReadOnly && !editing) m_pEditWnd = CUIEditWnd::Open(this);
            } else if (m_nHitPart == kPathHitHistory || m_nHitPart == kPathHitArrow) {
                // The part and the index must be set by now, because Activate builds its rows from
                // them.
                Activate();
            }
            // The click carries the part hit. For the refresh button the navigation itself waits
            // for button up.
            if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_CLICK, m_nHitPart);
            break;
        }
        case UIEVENT_MOUSEMOVE:
            if (!editing) {
                SetHot(pt);
                // An open drop-down follows the mouse along the bar.
                if (m_pDropDown && m_nHitPart == kPathHitArrow && m_nHover != -1 && m_nHover != m_nPressed) {
                    // kPathRootsIndex and -1 are no elements, so the range is tested before the
                    // old element is released.
                    if (m_nPressed >= 0 && m_nPressed < count) {
                        ClearBits(m_elements[m_nPressed].nameState, kPressed);
                        ClearBits(m_elements[m_nPressed].arrowState, kPressed);
                    }
                    // Must change before Activate, which reads it to choose the folder and the
                    // place of the window.
                    m_nPressed = m_nHover;
                    Activate();
                }
            }
            SetBits(m_uHistoryState, UISTATE_HOT, PtInRect(&m_rcHistory, pt) != FALSE);
            SetBits(m_uRefreshState, UISTATE_HOT, PtInRect(&m_rcRefresh, pt) != FALSE);
            Invalidate();
            break;
        case UIEVENT_BUTTONUP:
            if (!editing) {
                int target = -1;
                for (int i = 0; i < count; ++i) {
                    PathElement& e = m_elements[i];
                    ClearBits(e.nameState, kPressed);
                    ClearBits(e.arrowState, kPressed);
                    // A name counts only if press and release both fall on it, so dragging from
                    // one name to another does nothing.
                    if (target < 0 && PtInRect(&e.rcName, pt) && PtInRect(&e.rcName, m_ptPress)) target = i;
                }
                if (target >= 0) {
                    // A copy is needed: OnPathChosen leads to SetPath, which clears m_elements and
                    // would destroy the text in use.
                    const CStdString name = m_elements[target].name;
                    OnPathChosen(name);
                }
            }
            if ((m_uBarState | m_uHistoryState) & kPressed) {
                ClearBits(m_uBarState, kPressed);
                ClearBits(m_uHistoryState, kPressed);
                Invalidate();
            }
            if (m_uRefreshState & kPressed) {
                ClearBits(m_uRefreshState, kPressed);
                Invalidate();
                // The refresh changes no path; the value 1 is what a forced SetPath sends as well.
                if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_PATHNAVIGATE, 1);
            }
            break;
        case UIEVENT_MOUSEENTER:
            m_uBarState |= UISTATE_HOT;
            if (PtInRect(&m_rcHistory, pt)) m_uHistoryState |= UISTATE_HOT;
            if (PtInRect(&m_rcRefresh, pt)) m_uRefreshState |= UISTATE_HOT;
            if (!editing) SetHot(pt);
            Invalidate();
            break;
        case UIEVENT_MOUSELEAVE:
            // UISTATE_PRESSED is left standing, so button up can still complete a press that began
            // on the bar.
            for (UINT* s :
                 {&m_uBarState, &m_uHistoryState, &m_uRefreshState, &m_uRootIconState, &m_uRootsState})
                ClearBits(*s, UISTATE_HOT | UISTATE_PUSHED);
            if (!editing)
                for (PathElement& e : m_elements) {
                    ClearBits(e.nameState, UISTATE_HOT | UISTATE_PUSHED);
                    ClearBits(e.arrowState, UISTATE_HOT | UISTATE_PUSHED);
                }
            // While a drop-down is open the pressed part and index must survive the mouse leaving
            // the bar, since OnPathChosen needs them when the window closes.
            if (!m_pDropDown) {
                m_nPressed = -1;
                m_nHitPart = kPathHitRefresh;
            }
            Invalidate();
            break;
        case UIEVENT_KEYDOWN:
            if (event.chKey == VK_RETURN && editing) m_pEditWnd->Close();
            break;
        default:
            break;
    }
    // The base sees the event after the bar in every case, also when a case ended early.
    CUIBasicList::HandleEvent(event);
}

// ---- paint ----------------------------------------------------------------------------------

int CUIFilePathCtrl::ArrowFrameWidth() const {
    // Without an arrow image the width is 0, so the layout reserves no room for arrows.
    return Loaded(m_arrow) ? m_arrow.GetFrameSize().cx : 0;
}

int CUIFilePathCtrl::MeasureName(HDC hdc, const CStdString& text) const {
    if (text.IsEmpty()) return 0;
    RECT box{0, 0, kMeasureWidth, kMeasureHeight};
    // DT_CALCRECT draws nothing and only writes the size into `box`. The default font must be the
    // one PaintElements draws with, or names would be cut off or spaced too far.
    UIRender::DrawTextWithFont(hdc, box, text, UIFontInfo(), DT_CALCRECT | DT_SINGLELINE, false, m_pManager);
    return (box.right - box.left) + UIListScaled(kNamePadding);
}

void CUIFilePathCtrl::Paint(HDC hdc, const RECT&) {
    const UIRect rc = m_rcItem;
    UIClipRecord clip;
    // Paired with PopClip at the end, so a return added in between would leave the clip in place.
    UIRender::PushClip(hdc, rc, clip);
    const bool editing = IsEditing();
    const bool historyOpen = m_pDropDown && m_nHitPart == kPathHitHistory;
    // A local copy: focus, disabled and open windows change the picture but not the stored mouse
    // state.
    UINT state = m_uBarState;
    if (IsFocused()) state |= UISTATE_FOCUSED;
    if (!IsEnabled()) state |= UISTATE_DISABLED;
    if (editing || historyOpen) state |= UISTATE_PUSHED;
    UIRender::DrawImageFrameOnDC(hdc, rc.left, rc.top, rc.right, rc.bottom, m_frame,
                                 Clamped(StateToImageIndex(state), m_frame), UIDRAW_STYLEBOX);
    const CStdString display = ToDisplayPath(m_sPath);
    if (m_bRootIcon && editing) {
        UIImageDrawInfo icon;
        // The roots are matched by the display form of the path, so the converted text is passed,
        // not m_sPath.
        GetRootIcon(display, icon);
        UIRender::DrawImageFrameOnDC(hdc, rc.left, rc.top, rc.left + m_nRootIconWidth, rc.bottom, icon,
                                     Clamped(StateToImageIndex(m_uRootIconState), icon), UIDRAW_CENTER);
    }
    // Laid out from the right: a bar from 0 to 400 with widths 30 and 20 puts refresh at 370 to
    // 400 and history at 350 to 370. Both are set while editing too, so the buttons keep
    // answering.
    m_rcRefresh = UIRect(rc.right - m_nRefreshWidth, rc.top, rc.right, rc.bottom);
    m_rcHistory = UIRect(m_rcRefresh.left - m_nHistoryWidth, rc.top, m_rcRefresh.left, rc.bottom);
    if (m_nHistoryWidth > 0) {
        const UINT hs = m_uHistoryState | (historyOpen ? UISTATE_PUSHED : 0);
        const int frame = StateToImageIndex(hs);
        UIRender::DrawImageFrameOnDC(hdc, m_rcHistory.left, m_rcHistory.top, m_rcHistory.right,
                                     m_rcHistory.bottom, m_panel, Clamped(frame, m_panel), UIDRAW_STYLEBOX);
        UIRender::DrawImageFrameOnDC(hdc, m_rcHistory.left, m_rcHistory.top, m_rcHistory.right,
                                     m_rcHistory.bottom, m_downArrow, Clamped(frame, m_downArrow),
                                     UIDRAW_CENTER);
    }
    if (!editing) {
        int x = rc.left;
        // Emptied first, so a root icon or arrow not drawn this time cannot be hit.
        m_rcRootIcon = m_rcRoots = UIRect();
        if (m_bRootIcon && Loaded(m_arrow) && Loaded(m_downArrow)) {
            m_rcRootIcon = UIRect(rc.left, rc.top, rc.left + m_nRootIconWidth, rc.bottom);
            UIImageDrawInfo icon;
            GetRootIcon(display, icon);
            const int frame = StateToImageIndex(m_uRootIconState);
            UIRender::DrawImageFrameOnDC(hdc, m_rcRootIcon.left, m_rcRootIcon.top, m_rcRootIcon.right,
                                         m_rcRootIcon.bottom, m_panel, Clamped(frame, m_panel),
                                         UIDRAW_STYLEBOX);
            UIRender::DrawImageFrameOnDC(hdc, m_rcRootIcon.left, m_rcRootIcon.top, m_rcRootIcon.right,
                                         m_rcRootIcon.bottom, icon, Clamped(frame, icon), UIDRAW_CENTER);
            x = m_rcRootIcon.right;
            bool hasRoots;
            {
                std::lock_guard<std::recursive_mutex> lock(m_lock);
                hasRoots = !m_roots.empty();
            }
            if (hasRoots) {
                const bool open = m_pDropDown && m_nPressed == kPathRootsIndex;
                // Starts one pixel inside the icon's rectangle, so the two panels share a border.
                m_rcRoots = UIRect(m_rcRootIcon.right - 1, rc.top, m_rcRootIcon.right - 1 + ArrowFrameWidth(),
                                   rc.bottom);
                const UIImageDrawInfo& glyph = open ? m_downArrow : m_arrow;
                const int rf = StateToImageIndex(m_uRootsState | (open ? UISTATE_PUSHED : 0));
                UIRender::DrawImageFrameOnDC(hdc, m_rcRoots.left, m_rcRoots.top, m_rcRoots.right,
                                             m_rcRoots.bottom, m_panel, Clamped(rf, m_panel),
                                             UIDRAW_STYLEBOX);
                UIRender::DrawImageFrameOnDC(hdc, m_rcRoots.left, m_rcRoots.top, m_rcRoots.right,
                                             m_rcRoots.bottom, glyph, Clamped(rf, glyph), UIDRAW_CENTER);
                // The elements start behind the last part drawn: the roots arrow, the icon or the
                // bar's left edge.
                x = m_rcRoots.right;
            }
        }
        PaintElements(hdc, rc, x);
    }
    UIRender::PopClip(clip);
}

void CUIFilePathCtrl::PaintElements(HDC hdc, const UIRect& rc, int x) {
    const int count = static_cast<int>(m_elements.size());
    const int room = rc.GetWidth() - m_nRootIconWidth - m_nHistoryWidth - m_nRefreshWidth;
    const int half = room / 2;
    const int arrowWidth = ArrowFrameWidth();
    std::vector<CStdString> texts(count);
    std::vector<int> widths(count);
    for (int i = 0; i < count; ++i) {
        texts[i] = m_elements[i].name;
        // Only the first element can be a root, so only it is shown under an alias.
        if (i == 0) {
            const CStdString alias = GetRootAlias(m_elements[0].name);
            if (!alias.IsEmpty()) texts[0] = alias;
        }
        // No name takes more than half the room; a longer one is cut with an ellipsis when drawn.
        widths[i] = std::min(MeasureName(hdc, texts[i]), half);
    }
    // The first element from which the rest fits; the earlier ones are not drawn.
    int first = count;
    for (int s = 0; s < count; ++s) {
        int sum = 0;
        // Sums the names and arrows from `s` to the end. With widths 100, 80 and 60, arrows of 10
        // and room 200, the sum from 0 is 270 and from 1 it is 160, so drawing starts at the
        // second element. If no sum fits, none is drawn.
        for (int i = s; i < count; ++i) sum += widths[i] + arrowWidth;
        if (sum < room) {
            first = s;
            break;
        }
    }
    m_nFirstShown = first;
    const bool arrows = Loaded(m_arrow) && Loaded(m_downArrow);
    const UIFontInfo font;
    for (int i = 0; i < count; ++i) {
        PathElement& e = m_elements[i];
        if (i < first) {
            // Empty rectangles contain no point, so an element that is not shown cannot be hit.
            e.rcName = e.rcArrow = UIRect();
            continue;
        }
        const bool open = m_pDropDown && m_nHitPart == kPathHitArrow && m_nPressed == i;
        e.rcName = UIRect(x, rc.top, x + widths[i], rc.bottom);
        // The open drop-down adds the pushed look for this painting only; the stored state stays
        // with the mouse handlers.
        const UINT nameState = e.nameState | (open ? UISTATE_PUSHED : 0);
        UIRender::DrawImageFrameOnDC(hdc, e.rcName.left, e.rcName.top, e.rcName.right, e.rcName.bottom,
                                     m_panel, Clamped(StateToImageIndex(nameState), m_panel),
                                     UIDRAW_STYLEBOX);
        // The last element keeps this empty arrow rectangle, so a press on it counts as a press on
        // its name.
        e.rcArrow = UIRect();
        if (i + 1 < count && arrows) {
            // The arrow begins on the last column of the name; InElement makes up for this overlap
            // when it tells the two apart.
            e.rcArrow = UIRect(e.rcName.right - 1, rc.top, e.rcName.right - 1 + arrowWidth, rc.bottom);
            const UINT arrowState = e.arrowState | (open ? UISTATE_PUSHED : 0);
            const UIImageDrawInfo& glyph = (arrowState & UISTATE_PUSHED) ? m_downArrow : m_arrow;
            const int frame = StateToImageIndex(arrowState);
            UIRender::DrawImageFrameOnDC(hdc, e.rcArrow.left, e.rcArrow.top, e.rcArrow.right,
                                         e.rcArrow.bottom, m_panel, Clamped(frame, m_panel), UIDRAW_STYLEBOX);
            UIRender::DrawImageFrameOnDC(hdc, e.rcArrow.left, e.rcArrow.top, e.rcArrow.right,
                                         e.rcArrow.bottom, glyph, Clamped(frame, glyph), UIDRAW_CENTER);
        }
        // The offset of 5 comes out of the padding that MeasureName added to the width.
        RECT text{e.rcName.left + UIListScaled(5), e.rcName.top + 1, e.rcName.right, e.rcName.bottom};
        UIRender::DrawTextWithFont(hdc, text, texts[i], font, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS,
                                   false, m_pManager);
        // The next name starts behind the arrow if there is one, otherwise directly behind this
        // name.
        x = e.rcArrow.right > e.rcArrow.left ? e.rcArrow.right : e.rcName.right;
    }
}
