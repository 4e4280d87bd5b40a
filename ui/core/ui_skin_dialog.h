// CSkinDialog: the base of the client's dialogs. An application-framework dialog whose whole
// client area a manager paints and operates from a tree of windowless controls under a
// dialog layout. It routes window messages through the manager, is dragged by its caption
// area, is shaped by a region (or drawn as a layered window on a true-colour display), gives
// pop-up dialogs a shadow window, and focuses a chosen control when first shown.
//
// Deriving windows create their controls, images and fonts and name the caption area; they
// call OnSize and OnMove from their own WM_SIZE and WM_MOVE handlers.
#pragma once

#include <vector>

#include "platform/mfc/afxwin.h"
#include "platform/threads/sync.h"
#include "ui/core/ui_layout.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_shadow.h"

class CUIButton;
class CUIButtonFreeToolTips;
class CUILabel;
class CUILabelLine;
class CUIEdit;
class CUIComboBox;
class CUIMenuButton;
class CUIProgressBar;
class CUIList;
class CUIImage;
class CUIFolderTree;
class CUITagPage;
class CUIPageSheetV;
class CUIPageSheetForSyncDetailedInfo;

// Posted to the dialog: focus the control with the id in wParam.
inline constexpr UINT kMsgFocusControl = 2030;
// How far the region mode's hit test treats the side edges of a child dialog as its
// parent's.
inline constexpr int kChildEdgeTransparent = 5;

class CSkinDialog : public CDialog, public INotifyUI {
public:
    CSkinDialog(UINT templateId, CWnd* parent);
    CSkinDialog();
    ~CSkinDialog() override;

    virtual void SetControlAnchor(CUIControl* control, int flags);
    virtual void RemoveControlAnchor(CUIControl* control);
    virtual void CreateControls() = 0;
    // Cuts the window to the image's pixels (alpha at or above the threshold, or colours
    // other than the key for 24-bit images); without an image, to the client rectangle
    // less the region margins.
    virtual bool UpdateWindowRegion(GpBitmap* image, COLORREF colorKey, int alphaThreshold);
    virtual void InitSkinImages() = 0;
    virtual void ApplyFonts() = 0;
    virtual void GetCaptionRect(RECT& rc) = 0;
    virtual bool CanUseLayered();
    virtual bool HasVisibleStyle();

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    void AddBackgroundImage(const UIImageDrawInfo& info, const RECT& dest, int refPos, int drawStyle);
    void ClearBackgroundImages();
    bool SetBackgroundRect(GpBitmap* image, const RECT& rc);
    void UpdateLayered(int alpha, bool rebuild);
    void SetShadowImage(const UIImageDrawInfo& info);
    HWND CreateShadow();
    void OnSize(UINT type, int cx, int cy) override;
    void OnMove(int x, int y) override;
    void SetDefaultFocus(int id);
    CUIControl* FindControlById(int id);
    void SetRootPos(const RECT& rc);

    // Builders of the controls the deriving windows place in code (ui_skin_dialog_builders.cpp
    // in the controls library): each makes the control, gives it the id (also as its name
    // in decimal), the rectangle and the text when not null, and adds it to the visible
    // group created earlier that holds the whole rectangle (else a hidden one, else the
    // root). Null when the control cannot be made. All run under the dialog lock.
    CUIButton* CreateButton(int id, int left, int top, int right, int bottom, const WCHAR* text);
    CUIButtonFreeToolTips* CreateFreeToolTipsButton(int id, int left, int top, int right, int bottom,
                                                    const WCHAR* text);
    CUILabel* CreateLabel(int id, int left, int top, int right, int bottom, const WCHAR* text);
    CUIEdit* CreateEdit(int id, int left, int top, int right, int bottom, const WCHAR* text);
    CUIComboBox* CreateComboBox(int id, int left, int top, int right, int bottom, const WCHAR* text);
    CUIProgressBar* CreateProgressBar(int id, int left, int top, int right, int bottom, const WCHAR* text);
    CUILabelLine* CreateLabelLine(int id, int left, int top, int right, int bottom, const WCHAR* text);
    CUIList* CreateList(int id, int left, int top, int right, int bottom, const WCHAR* text);
    CUIImage* CreateImage(int id, int left, int top, int right, int bottom, const WCHAR* text);
    CUIFolderTree* CreateFolderTree(int id, int left, int top, int right, int bottom, const WCHAR* text);
    CUITagPage* CreateTagPage(int id, int left, int top, int right, int bottom, const WCHAR* text);
    // The page sheets are always the root's children, added before they are placed; the
    // sync-details sheet has no inset.
    CUIPageSheetV* CreatePageSheetV(int id, int left, int top, int right, int bottom, const WCHAR* text);
    CUIPageSheetForSyncDetailedInfo* CreateSyncDetailPageSheet(int id, int left, int top, int right,
                                                               int bottom, const WCHAR* text);
    // A menu button is always the root's child.
    CUIMenuButton* CreateMenuButton(int id, int left, int top, int right, int bottom, const WCHAR* text);
    // A group is always the root's child; later controls inside it become its children.
    CUIGroup* CreateGroup(int id, int left, int top, int right, int bottom, const WCHAR* text);
    // The created group that holds the whole rectangle: visible groups first, in creation
    // order, then all of them; null when none does.
    CUIContainer* FindContainerAt(const RECT& rc);
    // The skinned message box over this dialog; a null caption shows the dialog's title, a
    // non-empty first-button caption becomes the caption of every later box's first button.
    int ShowMessageBox(const WCHAR* text, const WCHAR* caption, UINT style, const WCHAR* firstButton);

    CUIManager& GetManager() { return m_manager; }
    CUIDialogLayout* GetRoot() const { return m_pRoot; }
    CUIShadowWnd* GetShadowWnd() const { return m_pShadow; }
    RECT GetShadowMargins() const { return m_rcShadowMargins; }

protected:
    void OnDestroy() override;
    void OnClose() override;
    void OnShowWindow(BOOL show, UINT status) override;
    LRESULT OnNcHitTest(CPoint pt) override;
    void OnWindowPosChanged(WINDOWPOS* pos) override;
    LRESULT OnFocusControlMessage(WPARAM wParam, LPARAM lParam);
    LRESULT OnDisplayChange(WPARAM wParam, LPARAM lParam);
    LRESULT OnHelpMessage(WPARAM, LPARAM) { return TRUE; }
    DECLARE_MESSAGE_MAP()

    CUIManager m_manager;
    CUIDialogLayout* m_pRoot = nullptr;
    std::vector<CUIGroup*> m_groups;  // not owned
    CRITICAL_SECTION m_lock;
    CUIShadowWnd* m_pShadow = nullptr;
    int m_nPendingFocus = 0;
    bool m_bHidden = true;
    RECT m_rcRegionMargins{0, 0, 0, 0};
    RECT m_rcShadowMargins{5, 5, 5, 5};
    UIImageDrawInfo m_shadowImage;

private:
    // Gives a new control its id, name, rectangle and text and adds it where it belongs;
    // deletes it and answers null when no container takes it.
    CUIControl* PlaceBuilt(CUIControl* control, int id, const RECT& rc, const WCHAR* text, bool rootOnly);
    void CloseShadow();
    void PlaceShadow(bool move, bool size);
};
