// The path bar: a folder path shown as a row of clickable elements, one per level, each
// followed by an arrow that drops down the subfolders of that level; a click on the empty
// part of the bar turns it into a one-line edit in which a path can be typed. The bar keeps
// the paths it showed (back history, recent paths), may show real roots under display
// aliases, and asks its host for the children of a folder (notification 11) before an
// arrow's drop-down is filled.
//
// Paths use '\' as separator. A double-quoted stretch is one element even when it holds a
// backslash. Elements that do not fit are hidden from the left.
//
// Invariants:
// - The elements are always the split of the current path; they change only with it.
// - Setting a path equal to the current one (ignoring case, trailing blanks and
//   backslashes) changes nothing and tells nobody, except the very first time.
// - A typed path that does not start with a known root (or that the path filter refuses)
//   is never taken: the edit text returns to the current path.
// - Closing a drop-down without a choice navigates nowhere (the entry of the current level
//   is only marked, never the list's selection).
// - A bar that goes while its edit or drop-down window is open destroys them at once.
//
// UI thread only; the root aliases and the roots list are read under their lock.
#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "ui/controls/ui_edit.h"
#include "ui/controls/ui_list_element.h"

class CUIDropDownWnd;

inline constexpr const WCHAR* kFilePathCtrlClass = u"UIFilePathCtrl";
// The pressed or hover index of the roots button.
inline constexpr int kPathRootsIndex = 9999;
// A root alias whose real root lacks this marker is not applied to paths that hold it.
inline constexpr const WCHAR* kPathPrivateMarker = u".Rizeduviv";
// The most rows a drop-down shows, and the most recent paths the history button offers.
inline constexpr int kPathDropDownRows = 15;
inline constexpr int kPathRecentEntries = 5;

// What a left press hit (wParam of notification 0).
enum PathHitPart : int {
    kPathHitRefresh = 0,  // the refresh button (no width in this bar)
    kPathHitBlank = 1,    // the empty part of the bar: edit mode
    kPathHitHistory = 2,  // the history button: the recent paths
    kPathHitName = 3,     // an element's name: navigates there on release
    kPathHitArrow = 4,    // an element's arrow or the roots button: its drop-down
};

// One level of the shown path.
struct PathElement {
    UIRect rcName;   // window client coordinates, empty while hidden
    UIRect rcArrow;  // empty for the last element and without arrow images
    CStdString name;
    UINT nameState = 0;
    UINT arrowState = 0;
};

// One entry of a drop-down.
struct PathMenuEntry {
    CStdString name;
    CStdString path;
    UIImageDrawInfo icon;
    bool selected = false;
    bool separatorAfter = false;
};

// A row of the path bar's drop-downs.
class CUIListPathElement : public CUIListElement {
public:
    ~CUIListPathElement() override = default;
    // Frame 1 while hot or pushed, else none.
    int StateToImageIndex(UINT state) const override;
    void PaintItemText(HDC hdc, const RECT& rc) override;
    // A separator (empty text) is as high as the bar's separator height.
    UISize MeasureSize(UISize available) override;
    // Shows the entry as the current one without making it the list's choice.
    void SetMarked(bool marked) { m_bSelected = marked; }
    void SetSeparatorHeight(int height) { m_nSeparatorHeight = height; }

private:
    int m_nSeparatorHeight = 3;
};

class CUIFilePathCtrl : public CUIBasicList, public IUIEdit {
public:
    using PathFilter = std::function<bool(const CStdString& path)>;

    CUIFilePathCtrl();
    ~CUIFilePathCtrl() override;

    // Makes a path current: `notify` sends 28 (wParam = force); `keepHistory` leaves the back
    // history alone; `addRecent` records it among the recent paths; `check` refuses a path
    // without a known root or refused by the filter; `force` takes an equal path again.
    bool SetPath(const WCHAR* path, bool notify, bool keepHistory, bool addRecent, bool check, bool force);
    // A click or a drop-down choice, by the current hit part.
    void OnPathChosen(const WCHAR* text);
    // The entries of the drop-down for the current hit part (an arrow's asks the host).
    std::vector<PathMenuEntry> BuildDropDownItems();

    CStdString ToDisplayPath(const WCHAR* path) const;
    CStdString ToRealPath(const WCHAR* text) const;
    CStdString GetMatchedRoot(const WCHAR* path) const;
    CStdString GetRootAlias(const WCHAR* path) const;
    void GetRootIcon(const WCHAR* displayPath, UIImageDrawInfo& icon) const;

    // What the host supplies.
    // Shows the real root under a display form (a second call for a root replaces it).
    void SetRootAlias(const WCHAR* realRoot, const WCHAR* display);
    void ClearRootAliases();
    void SetRoots(const std::vector<PathMenuEntry>& roots);
    void SetHiddenChildNames(const std::vector<CStdString>& names) { m_hiddenNames = names; }
    // While handling notification 11: the full paths of the asked folder's subfolders.
    void SetChildList(const std::vector<CStdString>& children) { m_children = children; }
    const CStdString& GetAskedFolder() const { return m_sAskedFolder; }
    // Regular expressions (ECMAScript): a new path replaces the last history entry when both
    // match one of them in full. False (nothing changed) when one does not compile.
    bool SetCollapsePatterns(const std::vector<CStdString>& patterns);
    void SetPathFilter(PathFilter filter) { m_filter = std::move(filter); }
    void SetRootIconShown(bool shown);
    // The refresh and history buttons at the right end (0: none, the default).
    void SetButtonWidths(int refresh, int history);
    void SetReadOnly(bool readOnly) { m_bReadOnly = readOnly; }

    const CStdString& GetPath() const { return m_sPath; }
    const std::vector<PathElement>& GetElements() const { return m_elements; }
    const std::vector<CStdString>& GetRecentPaths() const { return m_recent; }
    const std::vector<CStdString>& GetBackHistory() const { return m_history; }
    int GetHistoryIndex() const { return m_nHistoryIndex; }
    int GetHitPart() const { return m_nHitPart; }
    int GetPressedIndex() const { return m_nPressed; }
    int GetHoverIndex() const { return m_nHover; }
    UINT GetBarState() const { return m_uBarState; }
    bool IsEditing() const;
    CUIDropDownWnd* GetDropDown() const { return m_pDropDown; }
    // The first element drawn by the last paint (earlier ones did not fit).
    int GetFirstShown() const { return m_nFirstShown; }

    // IUIListOwner / IUIList
    void ForwardEvent(UIEvent& event) override { HandleEvent(event); }
    const UIFontInfo* GetItemFont(UINT state) override;
    UIRect GetDropDownRect() override;
    void OnDropDownClosed() override;

    // IUIEdit
    bool IsReadOnly() override { return m_bReadOnly; }
    int GetLimitText() override { return 0; }
    UIRect GetEditRect() override;
    DWORD GetEditStyle() override { return m_dwEditStyle; }
    void OnEditKillFocus() override;
    void OnEditWindowClosed(WPARAM wParam, LPARAM lParam) override;
    void SetEditText(const WCHAR* text, bool notify, bool updateWindow) override;
    bool IsTransparent() override { return false; }
    CStdString GetInvalidChars() override { return CStdString(); }
    bool IsNeedCheckPos() override { return false; }
    HWND GetEditWindow() override { return nullptr; }

    // CUIControl
    void* GetInterfaceByName(const WCHAR* name) override;
    bool Activate() override;
    // The bar is hit as a whole; its drop-down rows live in the drop-down window.
    CUIControl* FindControl(FINDCONTROLPROC proc, void* data, UINT flags) override {
        if (flags & UIFIND_HITTEST) return CUIControl::FindControl(proc, data, flags);
        return CUIBasicList::FindControl(proc, data, flags);
    }
    CStdString GetText() const override;
    void SetText(const WCHAR* text) override;
    UINT GetControlFlags() const override { return UIFLAG_TABSTOP | UIFLAG_SETCURSOR; }
    void HandleEvent(UIEvent& event) override;
    const WCHAR* GetClassName() const override { return kFilePathCtrlClass; }
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
    // "frame", "panel", "arrow", "down_arrow", then the list's parts.
    bool SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) override;

private:
    struct Alias {
        CStdString real;
        CStdString display;
    };

    // The names of elements 0..last, each ended with one backslash.
    CStdString JoinElements(int last) const;
    void DropCurrentHistoryEntry();
    void RecordHistory();
    void SplitPath();
    bool InElement(int index, POINT pt, bool* onArrow) const;
    void SetHot(POINT pt);
    void CloseWindows();
    int ArrowFrameWidth() const;
    int MeasureName(HDC hdc, const CStdString& text) const;
    void PaintElements(HDC hdc, const UIRect& rc, int x);

    CStdString m_sPath;
    std::vector<PathElement> m_elements;
    int m_nHitPart = kPathHitRefresh;
    int m_nPressed = -1;
    int m_nHover = -1;
    POINT m_ptPress{0, 0};
    UINT m_uBarState = 0, m_uHistoryState = 0, m_uRefreshState = 0, m_uRootIconState = 0, m_uRootsState = 0;
    int m_nRefreshWidth = 0;
    int m_nHistoryWidth = 0;
    int m_nRootIconWidth;
    int m_nSeparatorHeight = 3;
    bool m_bRootIcon = false;
    mutable std::recursive_mutex m_lock;  // the aliases and the roots
    std::vector<Alias> m_aliases;
    std::vector<PathMenuEntry> m_roots;
    std::vector<CStdString> m_children;
    CStdString m_sAskedFolder;
    std::vector<CStdString> m_hiddenNames;
    std::vector<CStdString> m_recent;
    std::vector<CStdString> m_history;
    int m_nHistoryIndex = -1;
    std::vector<CStdString> m_collapse;
    PathFilter m_filter;
    CUIEditWnd* m_pEditWnd = nullptr;       // deletes itself
    CUIDropDownWnd* m_pDropDown = nullptr;  // deletes itself
    bool m_bFirstSet = true;
    bool m_bReadOnly = false;
    DWORD m_dwEditStyle = ES_AUTOHSCROLL;
    UIImageDrawInfo m_frame, m_panel, m_arrow, m_downArrow;
    // The entries the open drop-down was made from (the host is asked once per opening).
    std::vector<PathMenuEntry> m_entries;
    UIRect m_rcRootIcon, m_rcRoots, m_rcHistory, m_rcRefresh;
    int m_nFirstShown = 0;
};
