// The edit box. CUIEdit is windowless like every control: it paints its background, icon,
// text (bullets for a password) or grey hint itself. While the user types, a native edit
// window, CUIEditWnd, lies over the control's edit rectangle and does the editing; the two
// talk through IUIEdit, which other controls with an editable text (combo box, search box,
// path bar, tree nodes) implement as well, so one native edit class serves them all.
//
// Invariants:
// - A CUIEditWnd deletes itself after its window is gone; it is never deleted by anyone
//   else. Its owner is either alive or cleared: the owner's destructor detaches it and
//   destroys the window at once, so the window never calls a freed control.
// - The owner hears of one edit window's end exactly once: one OnEditKillFocus, then one
//   OnEditWindowClosed telling whether Return or Escape ended it.
// - Input the owner refuses never reaches the text: a character or a paste that holds an
//   invalid character (a balloon says which and the box beeps), or whose resulting text
//   would take more bytes in GB2312 than the byte limit, wherever the caret is.
// - A password is shown only as bullets, never copied or cut; its old text is overwritten
//   before a new text is stored and when the box goes.
//
// UI thread only.
#pragma once

#include "ui/core/ui_control.h"
#include "ui/core/ui_render.h"
#include "ui/core/ui_resource.h"
#include "ui/core/ui_window.h"

// What the balloon for a refused character says before the characters.
inline constexpr const WCHAR* kInvalidCharsBalloon = u"不能包含下列字符串：";
// The class of the native edit window.
inline constexpr const WCHAR* kEditWndClass = u"SingleLineEditWnd";
// The interface name under which a control answers IUIEdit.
inline constexpr const WCHAR* kUIEditInterface = u"UIEdit";
// How long CUIEdit::SetFocus waits for an open edit window to close.
inline constexpr UINT kEditCloseTimeoutMs = 500;

// The bytes a text takes in the GB2312 code page (20936): two for each character the page
// holds beyond ASCII, one for ASCII and for a character it lacks (which becomes '?').
int UIGb2312ByteLength(const WCHAR* text, int length = -1);

// The text input of a control that edits through the native edit window.
class IUIEdit {
public:
    virtual bool IsReadOnly() = 0;
    // The most characters the text may hold; 0: no limit.
    virtual int GetLimitText() = 0;
    // Where the native window goes, in the host window's client coordinates.
    virtual UIRect GetEditRect() = 0;
    // ES_* and WS_* bits for the native window.
    virtual DWORD GetEditStyle() = 0;
    // The native window lost the keyboard focus (it closes next).
    virtual void OnEditKillFocus() = 0;
    // The native window is gone: wParam 1 after Return, lParam 1 after Escape.
    virtual void OnEditWindowClosed(WPARAM wParam, LPARAM lParam) = 0;
    virtual void SetEditText(const WCHAR* text, bool notify, bool updateWindow) = 0;
    virtual bool IsTransparent() { return false; }
    // Characters that may not be entered.
    virtual CStdString GetInvalidChars() { return CStdString(); }
    // Whether the native window is placed anew before a paste.
    virtual bool IsNeedCheckPos() { return false; }
    // A window that gets the navigation keys and the wheel instead of the edit, or null.
    virtual HWND GetEditWindow() { return nullptr; }

protected:
    ~IUIEdit() = default;
};

// The native edit window over a control that answers IUIEdit.
class CUIEditWnd : public CWindowWnd {
public:
    // A new edit window over the owner (Init), or null when none could be made.
    static CUIEditWnd* Open(CUIControl* owner);

    // Creates the window over the owner's edit rectangle, with the owner's text selected
    // and the keyboard focus; false (and no window) without an owner, its IUIEdit or its
    // manager, or when the window cannot be made.
    bool Init(CUIControl* owner);
    // The most GB2312 bytes the text may take; 0 or less: no limit.
    void SetLimitAnsiText(int limit) { m_nLimitAnsi = limit; }
    int GetLimitAnsiText() const { return m_nLimitAnsi; }
    // The owner goes: nothing is told to it any more and the window is destroyed now (the
    // object then deletes itself).
    void DetachOwner();

    const WCHAR* GetWindowClassName() const override { return kEditWndClass; }
    const WCHAR* GetSuperClassName() const override { return u"Edit"; }
    UINT GetClassStyle() const override { return 0; }
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnAfterDestroy(HWND oldHwnd) override;

private:
    CUIEditWnd() = default;
    ~CUIEditWnd() override = default;  // only the object itself deletes it

    IUIEdit* Edit() const;
    bool HostLayered() const;
    HWND Host() const;
    // The edit rectangle, in screen coordinates for a layered host.
    UIRect TargetRect() const;
    // Refuses `input` (with the balloon and the beep) when it holds an invalid character.
    bool RefusedByInvalidChars(const WCHAR* input, int length);
    // Whether the text with `input` in place of the selection stays within the byte limit.
    bool FitsByteLimit(const WCHAR* input, int length);
    bool OnChar(WCHAR ch);
    bool OnPaste();
    void EndBy(bool byReturn);

    CUIControl* m_pOwner = nullptr;
    int m_nClosedByReturn = 0;
    int m_nClosedByEscape = 0;
    int m_nLimitAnsi = -1;
    bool m_bKillFocusTold = false;
    bool m_bCreated = false;  // the window was made (the object now deletes itself)
    bool m_bGone = false;     // the window is destroyed
    int m_nDepth = 0;         // messages being handled
};

class CUIEdit : public CUIControl, public IUIEdit {
public:
    CUIEdit();
    ~CUIEdit() override;

    // IUIEdit.
    bool IsReadOnly() override { return m_bReadOnly; }
    int GetLimitText() override { return m_nLimitText; }
    UIRect GetEditRect() override;
    DWORD GetEditStyle() override { return m_dwEditStyle; }
    void OnEditKillFocus() override;
    void OnEditWindowClosed(WPARAM wParam, LPARAM lParam) override;
    void SetEditText(const WCHAR* text, bool notify, bool updateWindow) override;
    bool IsTransparent() override { return m_bTransparent; }
    CStdString GetInvalidChars() override { return m_sInvalidChars; }
    bool IsNeedCheckPos() override { return m_bNeedCheckPos; }

    // CUIControl.
    void* GetInterfaceByName(const WCHAR* name) override;
    void SetText(const WCHAR* text) override;
    void SetFocus() override;
    UINT GetControlFlags() const override { return UIFLAG_TABSTOP | UIFLAG_SETCURSOR; }
    void HandleEvent(UIEvent& event) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    const WCHAR* GetClassName() const override { return u"EditUI"; }
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
    bool SetFontInfo(const WCHAR* part, const UIFontInfo& info) override;
    bool SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) override;

    void SetReadOnly(bool readOnly);
    void SetEditStyle(DWORD style);
    void SetPassword(bool password);
    bool IsPassword() const { return m_bPassword; }
    bool SetLimitText(int limit);
    void SetLimitAnsiText(int limit);
    int GetLimitAnsiText() const { return m_nLimitAnsi; }
    void SetSel(int start, int end);
    void SetUseEditBorder(bool border);
    // Windows hide edit boxes through this: an open native window closes first.
    void Show(bool visible);
    void SetImage(GpBitmap* image, int frames, int left, int top, int right, int bottom);
    void SetIconImage(const UIImageDrawInfo& info) { m_iconImage = info; }
    void SetStateFonts(const UIFontInfo& normal, const UIFontInfo& hot, const UIFontInfo& editing,
                       const UIFontInfo& disabled);
    void SetDefaultText(const WCHAR* text) { m_sDefaultText = text; }
    void SetInvalidChars(const WCHAR* chars) { m_sInvalidChars = chars; }
    void SetEditRect(int left, int top, int right, int bottom) { m_rcEdit.Set(left, top, right, bottom); }
    void SetIconRect(int left, int top, int right, int bottom) { m_rcIcon.Set(left, top, right, bottom); }
    void SetEditMargin(int left, int right) {
        m_nLeftMargin = left;
        m_nRightMargin = right;
    }
    void SetNeedCheckPos(bool check) { m_bNeedCheckPos = check; }
    void SetDefaultTextRight(bool right) { m_bDefaultTextRight = right; }
    void SetTransparent(bool transparent) { m_bTransparent = transparent; }
    void SetEditBkColor(COLORREF color) { m_crEditBk = color; }

    // The native window while the user edits (null otherwise).
    HWND GetEditHwnd() const;
    // What the box shows in place of its text (bullets for a password).
    CStdString GetShownText() const;
    // The paint state bits: hot, focused, read-only (0x40), disabled, editing (pushed).
    UINT GetPaintState() const;

private:
    bool HasLiveWindow() const;
    void OpenEditWindow();
    // Overwrites a password's text before it goes.
    void WipePassword();
    // The height of one line of the native edit.
    int LineHeight() const;
    const UIFontInfo& FontForState(UINT state) const;

    CUIEditWnd* m_pWindow = nullptr;  // deletes itself
    UIImageDrawInfo m_bkImage;
    UIImageDrawInfo m_iconImage;
    bool m_bReadOnly = false;
    bool m_bPassword = false;
    DWORD m_dwEditStyle = 0;
    int m_nBorderWidth = 1;
    int m_nLimitText = 0;
    int m_nLimitAnsi = 0;
    UIFontInfo m_fontNormal;
    UIFontInfo m_fontHot;
    UIFontInfo m_fontEditing;
    UIFontInfo m_fontDisabled;
    UINT m_uState = 0;
    UIRect m_rcEdit;
    UIRect m_rcIcon;
    int m_nLeftMargin = 0;
    int m_nRightMargin = 0;
    CStdString m_sDefaultText;
    HCURSOR m_hCursor = nullptr;
    bool m_bTransparent = false;
    bool m_bUseGdiplus = false;
    CStdString m_sInvalidChars;
    bool m_bNeedCheckPos = false;
    bool m_bDefaultTextRight = false;
    COLORREF m_crEditBk = kUIColorNone;
};
