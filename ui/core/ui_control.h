// CUIControl: the base of every windowless control, its event and notification records,
// and the parsers of the attribute values the skins give.
//
// Invariants:
// - A control belongs to one manager once it has one; the manager never keeps a reference
//   to a control that has been destroyed (the destructor takes every one away: focus,
//   hover, pressed, key-down, pending focus, timers, the name table).
// - Events a control does not handle go to its parent, up to the root, and stop there.
// - Attribute names arrive lower-cased and are compared exactly; flags are set only by the
//   exact value "true".
#pragma once

#include "platform/controls/edit.h"
#include "platform/gdi/gdi.h"
#include "ui/core/ui_base.h"

class CUIControl;
class CUIManager;
struct UIFontInfo;
struct UIImageDrawInfo;
struct tagTUIColorInfo;
struct UIIconInfo;
struct UIBkImageInfo;
struct UIImageInfo;

// Input event codes, handed to one control (the manager makes them from window messages).
enum UIEventType : int {
    UIEVENT_MOUSEMOVE = 1,     // pressed control, else the control under the mouse
    UIEVENT_MOUSELEAVE = 2,    // previous hover control; sender = the new hover control
    UIEVENT_MOUSEENTER = 3,    // new hover control
    UIEVENT_MOUSEHOVER = 4,    // hover control; sender = the control under the mouse
    UIEVENT_KEYDOWN = 5,       // focus control; key = virtual-key code
    UIEVENT_KEYUP = 6,         // the control that got the key-down
    UIEVENT_CHAR = 7,          // focus control; key = character
    UIEVENT_SYSKEY = 8,        // focus control; key = virtual-key code
    UIEVENT_KILLFOCUS = 9,     // control losing the focus; sender = the one gaining it
    UIEVENT_SETFOCUS = 10,     // control gaining the focus; sender = itself
    UIEVENT_BUTTONDOWN = 11,   // control under the mouse; key state = MK_ flags
    UIEVENT_BUTTONUP = 12,     // pressed control, wherever the mouse is
    UIEVENT_DBLCLICK = 13,     // control under the mouse
    UIEVENT_RBUTTONUP = 14,    // control under the mouse
    UIEVENT_SCROLL = 15,       // owner of a scroll bar; wParam = scroll code
    UIEVENT_SCROLLWHEEL = 17,  // control under the last mouse position; wParam 1 = towards the user
    UIEVENT_WINDOWSIZE = 18,   // focus control
    UIEVENT_SETCURSOR = 19,    // control under the cursor that asked for it (flag bit 1)
    UIEVENT_TIMER = 22,        // control that set the timer; wParam = its timer id
};

// Notification codes: the one table of the framework.
enum UINotifyType : int {
    UINOTIFY_CLICK = 0,
    UINOTIFY_DBLCLICK = 1,
    UINOTIFY_TAGEVENT = 2,
    UINOTIFY_RCLICK = 3,
    UINOTIFY_SETFOCUS = 4,
    UINOTIFY_KILLFOCUS = 5,
    UINOTIFY_MOUSELEAVE = 6,
    UINOTIFY_MOUSEENTER = 7,
    UINOTIFY_LINK = 8,
    UINOTIFY_LINEMOVED = 9,
    UINOTIFY_PRESSED = 10,
    UINOTIFY_PATHITEMS = 11,
    UINOTIFY_TEXTCHANGED = 12,
    UINOTIFY_ITEMCLICK = 13,
    UINOTIFY_TREEITEMRCLICK = 14,
    UINOTIFY_ITEMACTIVATE = 15,
    UINOTIFY_SELECTCHANGED = 16,
    UINOTIFY_ITEMEXPAND = 17,
    UINOTIFY_ITEMCOLLAPSE = 18,
    UINOTIFY_TREECHECK = 20,
    UINOTIFY_MENUITEM = 22,
    UINOTIFY_HEADERCLICK = 23,
    UINOTIFY_HEADERDRAGBEGIN = 24,
    UINOTIFY_HEADERDRAGEND = 25,
    UINOTIFY_TIMER = 27,
    UINOTIFY_PATHNAVIGATE = 28,
    UINOTIFY_SLIDERMOVED = 29,
    UINOTIFY_SCROLLED = 30,
    UINOTIFY_STATEFLAGSET = 31,
    UINOTIFY_STATEFLAGCLEARED = 32,
    UINOTIFY_EDITCLOSED = 33,
    UINOTIFY_ANIMATIONEND = 34,
    UINOTIFY_EXPANDLABEL = 36,
    UINOTIFY_GROUPSIZE = 37,
    UINOTIFY_TAGREMOVED = 39,
};

// Control flag bits (GetControlFlags).
inline constexpr UINT UIFLAG_TABSTOP = 0x01;
inline constexpr UINT UIFLAG_SETCURSOR = 0x02;
inline constexpr UINT UIFLAG_WANTRETURN = 0x04;

// Filters of FindControl.
inline constexpr UINT UIFIND_ALL = 0x00000000;
inline constexpr UINT UIFIND_VISIBLE = 0x00000001;
inline constexpr UINT UIFIND_ENABLED = 0x00000002;
inline constexpr UINT UIFIND_HITTEST = 0x00000004;
inline constexpr UINT UIFIND_ME_FIRST = 0x80000000;

// Paint state bits shared by the controls.
inline constexpr UINT UISTATE_FOCUSED = 0x01;
inline constexpr UINT UISTATE_DISABLED = 0x04;
inline constexpr UINT UISTATE_HOT = 0x08;
inline constexpr UINT UISTATE_PUSHED = 0x10;
inline constexpr UINT UISTATE_PRESSED = 0x80;

// The edit style ParseEditStyle sets for "endellipsis" (the others are the edit control's).
inline constexpr DWORD ES_ENDELLIPSIS = 0x8000;

// The input event one control receives.
struct UIEvent {
    int Type = 0;
    CUIControl* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse{0, 0};
    WCHAR chKey = 0;
    WORD wKeyState = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// What a control reports to its window.
struct UINotification {
    int Type = 0;
    CUIControl* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse{0, 0};
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

class INotifyUI {
public:
    virtual void Notify(UINotification& msg) = 0;

protected:
    ~INotifyUI() = default;
};

// A FindControl callback: non-null ends the walk with that answer.
using FINDCONTROLPROC = CUIControl* (*)(CUIControl* control, void* data);

// Draw modes of image attributes.
enum UIImageDrawMode : int {
    UIDRAW_LEFTTOP = 0,
    UIDRAW_LEFTMIDDLE = 1,
    UIDRAW_LEFTBOTTOM = 2,
    UIDRAW_CENTERTOP = 3,
    UIDRAW_CENTER = 4,
    UIDRAW_CENTERBOTTOM = 5,
    UIDRAW_RIGHTTOP = 6,
    UIDRAW_RIGHTMIDDLE = 7,
    UIDRAW_RIGHTBOTTOM = 8,
    UIDRAW_TILE = 9,
    UIDRAW_STRETCH = 10,
    UIDRAW_STYLEBOX = 14,
    UIDRAW_FIT = 15,
};

class CUIControl : public INotifyUI {
public:
    CUIControl() = default;
    CUIControl(const CUIControl&) = delete;
    CUIControl& operator=(const CUIControl&) = delete;

    void Notify(UINotification& msg) override;
    virtual ~CUIControl();
    virtual CStdString GetName() const;
    virtual void SetName(const WCHAR* name);
    virtual int GetId() const;
    virtual void SetId(int id);
    virtual void* GetInterfaceByName(const WCHAR* name);
    virtual bool Activate();
    virtual CUIControl* GetParent() const;
    virtual CStdString GetText() const;
    virtual void SetText(const WCHAR* text);
    virtual CStdString GetToolTip() const;
    virtual void SetToolTip(const WCHAR* text);
    virtual WCHAR GetShortcut() const;
    virtual void SetShortcut(WCHAR ch);
    virtual void* GetUserData() const;
    virtual void SetUserData(void* data);
    virtual void SetFocus();
    virtual bool IsVisible() const;
    virtual bool IsEnabled() const;
    virtual bool IsFocused() const;
    virtual void SetVisible(bool visible = true, bool temporary = false);
    virtual void SetEnabled(bool enabled = true);
    virtual bool GetSavedVisible() const;
    virtual void SetSavedVisible(bool visible);
    virtual CUIControl* FindControl(FINDCONTROLPROC proc, void* data, UINT flags);
    virtual CUIManager* GetManager() const;
    virtual void SetManager(CUIManager* manager, CUIControl* parent);
    virtual UIRect GetPos() const;
    virtual void SetPos(const RECT& rc);
    virtual UINT GetControlFlags() const;
    virtual void SetControlFlags(UINT flags);
    virtual void Init();
    virtual void HandleEvent(UIEvent& event);
    virtual void SetAttribute(const WCHAR* name, const WCHAR* value);
    virtual const WCHAR* GetClassName() const = 0;
    virtual UISize MeasureSize(UISize available) = 0;
    virtual void Paint(HDC hdc, const RECT& rcPaint) = 0;
    virtual int StateToImageIndex(UINT state) const;
    virtual bool IsDirty() const;
    virtual void MarkDirty(bool dirty);
    virtual void SetStateFlag();
    virtual void ClearStateFlag();
    virtual bool GetStateFlag() const;
    virtual bool IsFocusable() const;
    virtual void SetFocusable(bool focusable);
    virtual bool SetFontInfo(const WCHAR* part, const UIFontInfo& info);
    virtual bool SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info);
    virtual bool SetColorInfo(const WCHAR* part, const tagTUIColorInfo& info);
    virtual bool SetIconInfo(const WCHAR* part, const UIIconInfo& info);
    virtual bool SetBkImageInfo(const WCHAR* part, const UIBkImageInfo& info);
    virtual bool SetListSubItemInfo(int index, const UIImageInfo& info);

    void Invalidate();
    void InvalidateWindow();
    void SetSkinLine(int line) { m_nSkinLine = line; }
    int GetSkinLine() const { return m_nSkinLine; }
    bool SetTimer(UINT id, UINT elapseMs);
    bool KillTimer(UINT id);

    // Attribute value parsers (decimal numbers; any single character separates them).
    static int ParseScaledInt(const WCHAR* value);
    static COLORREF ParseColor(const WCHAR* value);
    static UIRect ParseScaledRect(const WCHAR* value);
    static UISize ParseIntPair(const WCHAR* value);
    static UISize ParseScaledSize(const WCHAR* value);
    static int ParseImageDrawMode(const WCHAR* value);
    static void ParseTextStyle(const WCHAR* name, const WCHAR* value, UINT& format);
    static void ParseEditStyle(const WCHAR* name, const WCHAR* value, DWORD& style);

protected:
    CUIManager* m_pManager = nullptr;
    CUIControl* m_pParent = nullptr;
    WCHAR m_chShortcut = 0;
    CStdString m_sName;
    CStdString m_sText;
    CStdString m_sToolTip;
    void* m_pUserData = nullptr;
    UIRect m_rcItem;
    bool m_bVisible = true;
    bool m_bEnabled = true;
    bool m_bFocused = false;
    bool m_bDirty = true;
    bool m_bStateFlag = false;
    bool m_bSavedVisible = true;
    int m_nId = 0;
    UINT m_uControlFlags = 0;
    int m_nSkinLine = 0;
    bool m_bFocusable = true;
};

// A number as wcstol reads it: leading blanks, a sign, decimal digits; `end` receives the
// first unread character.
long UIParseLong(const WCHAR* text, const WCHAR** end);
