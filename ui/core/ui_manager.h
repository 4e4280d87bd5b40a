// CUIManager: the paint and message engine of one window. It owns the tree of controls
// below one root, paints it into an off-screen buffer and copies that to the window (or
// pushes it to a layered window with per-pixel alpha), turns window messages into control
// events, keeps focus, hover, capture, timers and tooltips, shares the process-wide font
// and colour tables, finds controls by name, id or point, and deletes replaced trees from
// the message loop.
//
// Invariants:
// - Everything runs on the UI thread. The only entry points other threads may use are
//   Invalidate and InvalidateRect, which send kMsgInvalidate with a time-out and never
//   touch the window directly; the rectangle travels by value.
// - A replaced root lives until kMsgDelayedDelete arrives, so code running inside one of
//   its controls' handlers may return safely.
// - The manager holds no reference to a destroyed control (CUIControl's destructor calls
//   ForgetControl).
// - One timer record per (control, timer id); a pair keeps its window timer id.
#pragma once

#include <atomic>
#include <map>
#include <utility>

#include "platform/gdi/gdi.h"
#include "platform/modules/modules.h"
#include "ui/core/ui_base.h"
#include "ui/core/ui_control.h"

// Posted to the host window: delete the controls queued for delayed deletion.
inline constexpr UINT kMsgDelayedDelete = 32769;  // 0x8001
// Sent from other threads: invalidate (wParam: RECT* or 0 for the whole window; lParam:
// erase flag).
inline constexpr UINT kMsgInvalidate = 11023;  // 0x2B0F
// How long another thread waits for the UI thread to take an invalidation.
inline constexpr UINT kInvalidateTimeoutMs = 500;
// The smallest window size the manager answers to WM_GETMINMAXINFO.
inline constexpr LONG kMinTrackWidth = 140;
inline constexpr LONG kMinTrackHeight = 200;
// The first control timer id is kTimerIdBase + 1.
inline constexpr UINT kTimerIdBase = 4096;
// The window laid out in unscaled units at every scale.
inline constexpr const WCHAR* kUnscaledWindowTitle = u"Doviduzadero_bar";
// Tooltip tool width and the smallest tip width.
inline constexpr LONG kToolTipWidth = 256;
inline constexpr LONG kMinToolTipWidth = 120;
// Hover time when no tooltip window exists yet.
inline constexpr DWORD kDefaultHoverMs = 1000;

// Font and colour table sizes (indexes 1..N).
inline constexpr int kFontCount = 9;
inline constexpr int kColorCount = 63;
// Colour-table roles the manager fixes.
inline constexpr int kColorEditText = 34;
inline constexpr int kColorEditBack = 30;

// The property of a native edit window that holds the IUIEdit of its owner control.
inline constexpr const WCHAR* kEditProp = u"PROP_UIEDIT_ID";

// The hash of the name table: for each character from the last to the first,
// hash = hash * 33 + character.
UINT UIHashName(const WCHAR* name);

// The font description of table entry `index` (1..9) for a stock font and the UI face, at
// the current scale. Entry 4 (and any other index) is all zero.
LOGFONTW UIFontTableEntry(int index, const LOGFONTW& stock, const WCHAR* face, bool vista);
// The default of colour-table entry `index` (1..63; 0 outside) and its second colour (0
// when it has none).
COLORREF UIDefaultColor(int index);
COLORREF UIDefaultColor2(int index);

// The key-state word of keyboard events from GetKeyState.
WORD GetKeyStateFlags();
// Records the UI thread (the application calls it when its message loop starts). Until
// then the thread that made the first manager counts as the UI thread.
void SetUIThreadId(DWORD threadId);

// Whether the edit control behind a native edit window's kEditProp property wants the
// window's own background behind its text. The edit controls install the answer; without
// it every native edit gets the plain background of colour kColorEditBack.
using UIEditTransparentFn = bool (*)(void* uiEdit);
void SetEditTransparencyQuery(UIEditTransparentFn query);

class CUIManager {
public:
    CUIManager();
    CUIManager(const CUIManager&) = delete;
    CUIManager& operator=(const CUIManager&) = delete;
    ~CUIManager();

    void BindWindow(HWND hwnd);
    void Detach();
    HWND GetPaintWindow() const { return m_hWndPaint; }
    HDC GetHostDC() const { return m_hDcPaint; }
    // The off-screen buffer (null until the first layout).
    HDC GetOffscreenDC() const { return m_hDcOffscreen; }

    static void SetInstanceHandle(HINSTANCE instance);
    static HINSTANCE GetInstanceHandle();
    static HINSTANCE GetResourceInstance();
    static void SetResourceInstance(HINSTANCE instance);

    bool AttachRoot(CUIControl* root);
    CUIControl* GetRoot() const { return m_pRoot; }
    bool BindControlTree(CUIControl* control, CUIControl* parent);
    bool BindControlTree(CUIControl* control);
    CUIControl* FindControlByName(const WCHAR* name);
    CUIControl* FindControlById(int id);
    CUIControl* FindControlAt(POINT pt);
    // The tree changed: the name table is rebuilt on the next lookup.
    void ClearNameTable() { m_aNameHash.Empty(); }

    void Invalidate();
    void InvalidateRect(const RECT& rc);
    void ResetLayeredState();
    bool IsUpdateLayered(bool recheck = false);
    bool UpdateLayeredWindow(const RECT* rc = nullptr, int constantAlpha = -1, bool force = false);
    bool RebuildBuffer();

    static HFONT GetFont(int index);
    const TEXTMETRICW& GetFontMetrics(int index);
    static COLORREF GetColor(int index);
    static COLORREF GetColor2(int index);
    static HPEN GetPen(int index);
    static HBRUSH GetBrush(int index);

    POINT GetLastMousePos() const { return m_ptLastMousePos; }
    bool GetKeyboardCues() const { return m_bKeyboardCues; }
    void SetPendingFocus(CUIControl* control) { m_pPendingFocus = control; }
    CUIControl* GetPendingFocus() const { return m_pPendingFocus; }

    bool HandleWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);

    // Input, focus, keys, timers, tooltips and notifications.
    static bool PreTranslateForAll(const MSG* msg);
    bool PreTranslateKey(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
    void SetFocus(CUIControl* control);
    CUIControl* GetFocus() const { return m_pFocus; }
    CUIControl* GetHover() const { return m_pEventHover; }
    CUIControl* GetPressed() const { return m_pEventClick; }
    bool MoveFocusByTab(bool forward);
    bool SetTimer(CUIControl* control, UINT id, UINT elapseMs);
    bool KillTimer(CUIControl* control, UINT id);
    UINT GetTimerEventId(CUIControl* control, UINT id);
    int GetTimerCount() const { return m_aTimers.GetSize(); }
    bool AddListener(INotifyUI* listener);
    bool RemoveListener(INotifyUI* listener);
    void SendNotification(CUIControl* sender, int type, WPARAM wParam = 0, LPARAM lParam = 0);
    void BroadcastNotification(UINotification& msg);
    void UpdateToolTipText();
    HWND GetToolTipWindow() const { return m_hwndTooltip; }

    // Takes away every reference to a control that is being destroyed: focus, hover,
    // pressed, key-down and pending focus, its timers (killed) and the name table.
    void ForgetControl(CUIControl* control);

private:
    struct TimerRecord {
        CUIControl* control;
        UINT id;
        HWND hwnd;
        UINT windowId;
    };

    static void FillSharedTables();
    void DeleteQueued();
    void FreeBuffer();
    void PaintInto(HDC hdc, const RECT& rc);
    void ClearBuffer(const RECT& rc);
    bool HandleInput(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
    void FireEvent(CUIControl* to, int type, CUIControl* sender, POINT pt, WCHAR key = 0, WORD keyState = 0,
                   WPARAM wParam = 0, LPARAM lParam = 0);
    void ShowToolTip(CUIControl* control);
    void HideToolTip();
    HBRUSH EditBackgroundBrush(HWND child);
    void PrintClient(HDC hdc, LPARAM flags);
    CUIControl* FindShortcut(WCHAR key);

    uintptr_t m_gdiplusToken = 0;
    BLENDFUNCTION m_blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    HWND m_hWndPaint = nullptr;
    HDC m_hDcPaint = nullptr;
    HDC m_hDcOffscreen = nullptr;
    HBITMAP m_hbmpOffscreen = nullptr;
    HGDIOBJ m_hbmpOld = nullptr;
    uint32_t* m_pOffscreenBits = nullptr;
    SIZE m_szOffscreen{0, 0};
    HWND m_hwndTooltip = nullptr;
    bool m_bCopyOnPaint = false;
    WString m_sToolTipText;
    CUIControl* m_pRoot = nullptr;
    CUIControl* m_pFocus = nullptr;
    CUIControl* m_pEventHover = nullptr;
    CUIControl* m_pEventClick = nullptr;
    CUIControl* m_pEventKey = nullptr;
    CUIControl* m_pPendingFocus = nullptr;
    POINT m_ptLastMousePos{-1, -1};
    SIZE m_szMinWindow{kMinTrackWidth, kMinTrackHeight};
    UINT m_uMsgMouseWheel = 0;
    UINT m_uTimerCounter = kTimerIdBase;
    std::map<std::pair<CUIControl*, UINT>, UINT> m_mTimerIds;
    bool m_bLayoutPending = false;
    bool m_bOffscreenPaint = true;
    bool m_bMouseTracking = false;
    bool m_bFirstLayout = true;
    std::atomic<bool> m_bBufferDirty{true};
    bool m_bKeyboardCues = false;
    CStdPtrArray m_aListeners;
    CStdPtrArray m_aNameHash;
    CStdPtrArray m_aTimers;
    CStdPtrArray m_aDelayedCleanup;
    HBRUSH m_hEditBackBrush = nullptr;
    int m_iLayeredState = -1;
};
