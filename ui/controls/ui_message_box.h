// The skinned modal message box the client asks its questions with: a popup built in code
// from labels and buttons (title, close button, system icon, text, one or two buttons),
// sized to its text, run in its own modal loop, answering the standard result codes.
//
// Invariants:
// - Every box answers: a button gives its code (OK 1, Cancel 2, Yes 6, No 7; the close
//   button 2); a box closed by other means answers the default of its button kind (OK
//   for kind 0, Cancel for kind 1, No for kind 4, 0 otherwise). A box that cannot be made
//   answers that default too, so a question never counts as confirmed unseen.
// - The look (fonts, images, captions) is one process-wide set; open boxes take a new
//   set when they get kMsgRefreshMessageBoxSkin, and none of them closes.
//
// UI thread only: the modal loop runs on the caller's thread, and the process-wide look is
// read and written there without locking.
#pragma once

#include "platform/mfc/dialog_manager.h"
#include "ui/core/ui_layout.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_window.h"

// Posted to every open box: re-apply the process-wide images.
inline constexpr UINT kMsgRefreshMessageBoxSkin = 1384;
inline constexpr const WCHAR* kMessageBoxWindowClass = u"MessageBoxWnd";
// The style bit that keeps a box above every other window.
inline constexpr UINT kMessageBoxTopmost = 0x00040000;
// Ids of the box's controls.
enum MessageBoxControlId : int {
    kMessageBoxClose = 0,
    kMessageBoxTitle = 2,
    kMessageBoxIcon = 3,
    kMessageBoxText = 4,
    kMessageBoxOk = 5,
    kMessageBoxCancel = 6,
    kMessageBoxYes = 7,
    kMessageBoxNo = 8,
};

class CMessageBoxWnd : public CWindowWnd, public INotifyUI {
public:
    CMessageBoxWnd() = default;
    ~CMessageBoxWnd() override;

    const WCHAR* GetWindowClassName() const override { return kMessageBoxWindowClass; }
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnAfterDestroy(HWND oldHwnd) override;
    void Notify(UINotification& msg) override;

    // Creates and shows the box over `owner` (its parent); `ownerOverride` is the window it
    // centres over and disables while modal. False when the window could not be made.
    bool Setup(HWND owner, const WCHAR* text, const WCHAR* caption, UINT style, HWND ownerOverride);
    int GetResult() const { return m_nResult; }
    CUIManager& GetManager() { return m_manager; }

    // The answer of a box of this style closed without a button.
    static int DefaultResult(UINT style);

private:
    void Build();
    void AddButton(int id, const WCHAR* name, const UIRect& rc, const WCHAR* caption, bool first);
    void ApplyBackground();
    void ApplyCloseImages();
    // Layered window on a true-colour display, else a region inside the edge margins.
    void ApplyAppearance();
    void RefreshSkin();

    CUIManager m_manager;
    CUIDialogLayout* m_pRoot = nullptr;
    HWND m_hOwnerWnd = nullptr;
    CStdString m_sCaption;
    CStdString m_sText;
    UINT m_uStyle = 0;
    HICON m_hIcon = nullptr;
    GpBitmap* m_pIconBitmap = nullptr;
    int m_nResult = 0;
};

// Releases a mouse capture first (the capturing window is sent Escape), then runs the box.
int ShowMessageBox(HWND owner, const WCHAR* text, const WCHAR* caption, UINT style,
                   HWND ownerOverride = nullptr);
// As ShowMessageBox with the first and second button captions replaced for this box (a
// null caption keeps the process-wide one).
int ShowMessageBoxWithButtons(HWND owner, const WCHAR* text, const WCHAR* caption, UINT style,
                              const WCHAR* first, const WCHAR* second, HWND ownerOverride = nullptr);
int RunMessageBox(HWND owner, const WCHAR* text, const WCHAR* caption, UINT style,
                  HWND ownerOverride = nullptr);
// Posts kMsgRefreshMessageBoxSkin to every open box.
void RefreshMessageBoxSkins();

// The process-wide look.
void SetMessageBoxTitleFont(const UIFontInfo& font);
void SetMessageBoxTextFont(const UIFontInfo& font);
void SetMessageBoxOkFonts(const UIFontInfo& normal, const UIFontInfo& focus, const UIFontInfo& push,
                          const UIFontInfo& disable);
void SetMessageBoxCancelFonts(const UIFontInfo& normal, const UIFontInfo& focus, const UIFontInfo& push,
                              const UIFontInfo& disable);
void SetMessageBoxBackground(const UIImageDrawInfo& info);
void SetMessageBoxCloseIcon(const UIImageDrawInfo& info);
void SetMessageBoxOkImage(const UIImageDrawInfo& info);
void SetMessageBoxCancelImage(const UIImageDrawInfo& info);
void SetMessageBoxOkCaption(const WCHAR* caption);

// Makes the foundation's message box (the services' ShowMessageBox) this skinned box.
void InstallMessageBoxForServices();
