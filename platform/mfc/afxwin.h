// The application framework the client's dialogs, frames and application object are written
// against: window objects bound to window handles (CWnd), message maps, dialogs from
// templates (CDialog), frame windows (CFrameWnd), the application object with its message
// loop (CWinApp, CWinAppEx), data exchange, exceptions and the wait cursor.
//
// Invariants:
// - A CWnd made by Create/CreateEx, or attached by SubclassWindow, receives every message of
//   its window through WindowProc, from before WM_NCCREATE to WM_NCDESTROY; afterwards it
//   forgets the handle and PostNcDestroy runs (where self-deleting windows delete
//   themselves).
// - Every message loop here (CWinApp::Run, CDialog::DoModal) offers each message to
//   PreTranslateMessage of the window objects from the message's window up to its top-level
//   window, then to the thread's, before translating and dispatching it.
// - Message maps are searched from the most derived class to CWnd; an unhandled message goes
//   to DefWindowProc (the window's original procedure).
//
// Threading: a window object belongs to its window's thread.
#pragma once

#include <exception>
#include <string>

#include "platform/controls/edit.h"
#include "platform/mfc/dialog_manager.h"
#include "platform/windows/display.h"
#include "platform/windows/input.h"
#include "platform/windows/paint_state.h"

inline constexpr UINT WM_HOTKEY = 0x0312;
inline constexpr UINT WM_HELP = 0x0053;
inline constexpr UINT WM_DISPLAYCHANGE = 0x007E;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;

struct HELPINFO {
    UINT cbSize;
    int iContextType;
    int iCtrlId;
    void* hItemHandle;
    DWORD_PTR dwContextId;
    POINT MousePos;
};

class CWnd;
class CDataExchange;

struct CPoint : POINT {
    CPoint() : POINT{0, 0} {}
    CPoint(int x, int y) : POINT{x, y} {}
    explicit CPoint(LPARAM l)
        : POINT{static_cast<SHORT>(LOWORD(static_cast<DWORD>(l))),
                static_cast<SHORT>(HIWORD(static_cast<DWORD>(l)))} {}
};

struct CRect : RECT {
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(const RECT& r) : RECT(r) {}  // NOLINT: converts like the framework's rectangle
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
};

// ---- message maps ----------------------------------------------------------------------
// An entry answers one message (and, for WM_COMMAND / WM_NOTIFY, a code and an id range).
// `call` runs the handler; it answers false when the handler passed the message on.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode;
    UINT nID;
    UINT nLastID;
    bool (*call)(CWnd* wnd, WPARAM wParam, LPARAM lParam, LRESULT* result);
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                     \
protected:                                        \
    static const AFX_MSGMAP* GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)          \
    const AFX_MSGMAP* theClass::GetMessageMap() const { \
        return GetThisMessageMap();                     \
    }                                                   \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {   \
        using ThisClass = theClass;                     \
        using TheBaseClass = baseClass;                 \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define END_MESSAGE_MAP()                                                                         \
    { 0, 0, 0, 0, nullptr }                                                                       \
    }                                                                                             \
    ;                                                                                             \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
    return &messageMap;                                                                           \
    }

#define VESK_AFX_ENTRY(msg, code, id, last, body)                                             \
    {msg, code, id, last, [](CWnd* w_, WPARAM wParam_, LPARAM lParam_, LRESULT* r_) -> bool { \
         auto* self_ = static_cast<ThisClass*>(w_);                                           \
         (void)wParam_;                                                                       \
         (void)lParam_;                                                                       \
         (void)r_;                                                                            \
         (void)self_;                                                                         \
         body                                                                                 \
     }},

// Handlers with the framework's signatures.
#define ON_MESSAGE(msg, fn) VESK_AFX_ENTRY(msg, 0, 0, 0, *r_ = self_->fn(wParam_, lParam_); return true;)
#define ON_COMMAND(id, fn) VESK_AFX_ENTRY(WM_COMMAND, 0, id, id, self_->fn(); return true;)
#define ON_COMMAND_RANGE(first, last, fn)                                             \
    VESK_AFX_ENTRY(WM_COMMAND, 0, first, last,                                        \
                   self_->fn(static_cast<UINT>(LOWORD(static_cast<DWORD>(wParam_)))); \
                   return true;)
#define ON_CONTROL(code, id, fn) VESK_AFX_ENTRY(WM_COMMAND, code, id, id, self_->fn(); return true;)
#define ON_BN_CLICKED(id, fn) ON_CONTROL(BN_CLICKED, id, fn)
#define ON_EN_CHANGE(id, fn) ON_CONTROL(EN_CHANGE, id, fn)
#define ON_EN_SETFOCUS(id, fn) ON_CONTROL(EN_SETFOCUS, id, fn)
#define ON_EN_KILLFOCUS(id, fn) ON_CONTROL(EN_KILLFOCUS, id, fn)
#define ON_WM_CREATE()                                                                                   \
    VESK_AFX_ENTRY(WM_CREATE, 0, 0, 0, *r_ = self_->OnCreate(reinterpret_cast<CREATESTRUCTW*>(lParam_)); \
                   return true;)
#define ON_WM_DESTROY() VESK_AFX_ENTRY(WM_DESTROY, 0, 0, 0, self_->OnDestroy(); return true;)
#define ON_WM_CLOSE() VESK_AFX_ENTRY(WM_CLOSE, 0, 0, 0, self_->OnClose(); return true;)
#define ON_WM_SHOWWINDOW()                                                                      \
    VESK_AFX_ENTRY(WM_SHOWWINDOW, 0, 0, 0,                                                      \
                   self_->OnShowWindow(static_cast<BOOL>(wParam_), static_cast<UINT>(lParam_)); \
                   return true;)
#define ON_WM_SIZE()                                                                              \
    VESK_AFX_ENTRY(WM_SIZE, 0, 0, 0,                                                              \
                   self_->OnSize(static_cast<UINT>(wParam_), LOWORD(static_cast<DWORD>(lParam_)), \
                                 HIWORD(static_cast<DWORD>(lParam_)));                            \
                   return true;)
#define ON_WM_MOVE() \
    VESK_AFX_ENTRY(WM_MOVE, 0, 0, 0, self_->OnMove(CPoint(lParam_).x, CPoint(lParam_).y); return true;)
#define ON_WM_TIMER() \
    VESK_AFX_ENTRY(WM_TIMER, 0, 0, 0, self_->OnTimer(static_cast<UINT_PTR>(wParam_)); return true;)
#define ON_WM_PAINT() VESK_AFX_ENTRY(WM_PAINT, 0, 0, 0, self_->OnPaint(); return true;)
#define ON_WM_ERASEBKGND()                                                                            \
    VESK_AFX_ENTRY(WM_ERASEBKGND, 0, 0, 0, *r_ = self_->OnEraseBkgnd(reinterpret_cast<HDC>(wParam_)); \
                   return true;)
#define ON_WM_NCHITTEST() \
    VESK_AFX_ENTRY(WM_NCHITTEST, 0, 0, 0, *r_ = self_->OnNcHitTest(CPoint(lParam_)); return true;)
#define ON_WM_WINDOWPOSCHANGED()                                                     \
    VESK_AFX_ENTRY(WM_WINDOWPOSCHANGED, 0, 0, 0,                                     \
                   self_->OnWindowPosChanged(reinterpret_cast<WINDOWPOS*>(lParam_)); \
                   return true;)
#define ON_WM_ACTIVATE()                                                                \
    VESK_AFX_ENTRY(WM_ACTIVATE, 0, 0, 0,                                                \
                   self_->OnActivate(LOWORD(static_cast<DWORD>(wParam_)),               \
                                     CWnd::FromHandle(reinterpret_cast<HWND>(lParam_)), \
                                     HIWORD(static_cast<DWORD>(wParam_)));              \
                   return true;)
#define ON_WM_SETFOCUS()                                                                 \
    VESK_AFX_ENTRY(WM_SETFOCUS, 0, 0, 0,                                                 \
                   self_->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam_))); \
                   return true;)
#define ON_WM_KILLFOCUS()                                                                 \
    VESK_AFX_ENTRY(WM_KILLFOCUS, 0, 0, 0,                                                 \
                   self_->OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam_))); \
                   return true;)
#define VESK_AFX_MOUSE(msg, fn) \
    VESK_AFX_ENTRY(msg, 0, 0, 0, self_->fn(static_cast<UINT>(wParam_), CPoint(lParam_)); return true;)
#define ON_WM_LBUTTONDOWN() VESK_AFX_MOUSE(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() VESK_AFX_MOUSE(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() VESK_AFX_MOUSE(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONUP() VESK_AFX_MOUSE(WM_RBUTTONUP, OnRButtonUp)
#define ON_WM_MOUSEMOVE() VESK_AFX_MOUSE(WM_MOUSEMOVE, OnMouseMove)
#define ON_WM_KEYDOWN()                                                                              \
    VESK_AFX_ENTRY(WM_KEYDOWN, 0, 0, 0,                                                              \
                   self_->OnKeyDown(static_cast<UINT>(wParam_), LOWORD(static_cast<DWORD>(lParam_)), \
                                    HIWORD(static_cast<DWORD>(lParam_)));                            \
                   return true;)
#define ON_WM_CHAR()                                                                              \
    VESK_AFX_ENTRY(WM_CHAR, 0, 0, 0,                                                              \
                   self_->OnChar(static_cast<UINT>(wParam_), LOWORD(static_cast<DWORD>(lParam_)), \
                                 HIWORD(static_cast<DWORD>(lParam_)));                            \
                   return true;)
#define ON_WM_HELPINFO()                                                                            \
    VESK_AFX_ENTRY(WM_HELP, 0, 0, 0, *r_ = self_->OnHelpInfo(reinterpret_cast<HELPINFO*>(lParam_)); \
                   return true;)
#define ON_WM_COPYDATA()                                                                      \
    VESK_AFX_ENTRY(WM_COPYDATA, 0, 0, 0,                                                      \
                   *r_ = self_->OnCopyData(CWnd::FromHandle(reinterpret_cast<HWND>(wParam_)), \
                                           reinterpret_cast<COPYDATASTRUCT*>(lParam_));       \
                   return true;)
#define ON_WM_SYSCOMMAND()                                                                           \
    VESK_AFX_ENTRY(WM_SYSCOMMAND, 0, 0, 0, self_->OnSysCommand(static_cast<UINT>(wParam_), lParam_); \
                   return true;)
#define ON_WM_HOTKEY()                                                                              \
    VESK_AFX_ENTRY(WM_HOTKEY, 0, 0, 0,                                                              \
                   self_->OnHotKey(static_cast<UINT>(wParam_), LOWORD(static_cast<DWORD>(lParam_)), \
                                   HIWORD(static_cast<DWORD>(lParam_)));                            \
                   return true;)

#define ON_WM_CTLCOLOR()                                                                                     \
    VESK_AFX_ENTRY(WM_CTLCOLOREDIT, 0, 0, 0,                                                                 \
                   *r_ = reinterpret_cast<LRESULT>(                                                          \
                       self_->OnCtlColor(reinterpret_cast<HDC>(wParam_),                                     \
                                         CWnd::FromHandle(reinterpret_cast<HWND>(lParam_)), CTLCOLOR_EDIT)); \
                   return true;)                                                                             \
    VESK_AFX_ENTRY(WM_CTLCOLORSTATIC, 0, 0, 0,                                                               \
                   *r_ = reinterpret_cast<LRESULT>(self_->OnCtlColor(                                        \
                       reinterpret_cast<HDC>(wParam_), CWnd::FromHandle(reinterpret_cast<HWND>(lParam_)),    \
                       CTLCOLOR_STATIC));                                                                    \
                   return true;)
inline constexpr UINT CTLCOLOR_EDIT = 1;
inline constexpr UINT CTLCOLOR_STATIC = 6;

// ---- run-time classes ----------------------------------------------------------------------
// The class name a window object answers at run time, and its base, for IsKindOf.
struct CRuntimeClass {
    const char* m_lpszClassName;
    const CRuntimeClass* m_pBaseClass;
    bool IsDerivedFrom(const CRuntimeClass* base) const {
        for (const CRuntimeClass* c = this; c != nullptr; c = c->m_pBaseClass)
            if (c == base) return true;
        return false;
    }
};
#define RUNTIME_CLASS(theClass) (&theClass::class##theClass)
#define DECLARE_DYNAMIC(theClass)               \
public:                                         \
    static const CRuntimeClass class##theClass; \
    const CRuntimeClass* GetRuntimeClass() const override;
#define IMPLEMENT_DYNAMIC(theClass, baseClass)                                             \
    const CRuntimeClass theClass::class##theClass = {#theClass, RUNTIME_CLASS(baseClass)}; \
    const CRuntimeClass* theClass::GetRuntimeClass() const {                               \
        return RUNTIME_CLASS(theClass);                                                    \
    }

// ---- exceptions ----------------------------------------------------------------------------
class CException : public std::exception {
public:
    CException() = default;
    explicit CException(WString message) : message_(std::move(message)) {}
    // The text of the exception; false when there is none.
    virtual BOOL GetErrorMessage(WCHAR* buffer, UINT size, UINT* helpContext = nullptr) const;
    // Shows the text in a message box (a generic text when there is none); answers the box.
    virtual int ReportError(UINT type = 0x30 /* MB_ICONEXCLAMATION */, UINT messageId = 0) const;
    const char* what() const noexcept override { return "CException"; }
    virtual void Delete() { delete this; }

private:
    WString message_;
};

class CMemoryException : public CException {
public:
    CMemoryException() : CException(u"内存不足。") {}
};

// ---- windows -------------------------------------------------------------------------------
class CWnd {
public:
    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    operator HWND() const { return m_hWnd; }
    HWND GetSafeHwnd() const { return m_hWnd; }

    // The object bound to a window; FromHandle makes a temporary one (kept until the window
    // goes) for a window no object is bound to; nullptr for nullptr.
    static CWnd* FromHandle(HWND hwnd);
    static CWnd* FromHandlePermanent(HWND hwnd);
    BOOL Attach(HWND hwnd);
    HWND Detach();
    // Binds the object to an existing window and routes its messages through WindowProc.
    BOOL SubclassWindow(HWND hwnd);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();

    virtual BOOL CreateEx(DWORD exStyle, const WCHAR* className, const WCHAR* windowName, DWORD style, int x,
                          int y, int width, int height, HWND parent, HMENU idOrMenu, void* param = nullptr);
    virtual BOOL Create(const WCHAR* className, const WCHAR* windowName, DWORD style, const RECT& rect,
                        CWnd* parent, UINT id, void* context = nullptr);
    virtual BOOL DestroyWindow();
    virtual BOOL PreCreateWindow(CREATESTRUCTW& cs);
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual void PostNcDestroy();
    virtual void DoDataExchange(CDataExchange* dx);
    // Runs DoDataExchange: true reads the controls into members, false writes them.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    // The current message passed to DefWindowProc.
    LRESULT Default();
    // The message being handled (valid inside handlers).
    static const MSG* GetCurrentMessage();

    // Window calls.
    BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
    BOOL SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags);
    void MoveWindow(int x, int y, int w, int h, BOOL repaint = TRUE) {
        ::MoveWindow(m_hWnd, x, y, w, h, repaint);
    }
    void MoveWindow(const RECT& r, BOOL repaint = TRUE) {
        MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top, repaint);
    }
    void GetWindowRect(RECT* r) const { ::GetWindowRect(m_hWnd, r); }
    void GetClientRect(RECT* r) const { ::GetClientRect(m_hWnd, r); }
    void ClientToScreen(POINT* p) const { ::ClientToScreen(m_hWnd, p); }
    void ScreenToClient(POINT* p) const { ::ScreenToClient(m_hWnd, p); }
    void SetWindowText(const WCHAR* text) { ::SetWindowTextW(m_hWnd, text); }
    WString GetWindowText() const;
    CWnd* GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    void SetDlgItemText(int id, const WCHAR* text) { ::SetDlgItemTextW(m_hWnd, id, text); }
    LRESULT SendMessage(UINT m, WPARAM w = 0, LPARAM l = 0) const { return ::SendMessageW(m_hWnd, m, w, l); }
    BOOL PostMessage(UINT m, WPARAM w = 0, LPARAM l = 0) const { return ::PostMessageW(m_hWnd, m, w, l); }
    UINT_PTR SetTimer(UINT_PTR id, UINT ms, void* proc = nullptr) { return ::SetTimer(m_hWnd, id, ms, proc); }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
    CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
    CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
    void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
    void UpdateWindow() { ::UpdateWindow(m_hWnd); }
    DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)); }
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT swpFlags = 0);
    BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT swpFlags = 0);
    // Centres the window on its owner (or the work area of its monitor).
    void CenterWindow(CWnd* alternateOwner = nullptr);
    BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
    void BringWindowToTop() { ::BringWindowToTop(m_hWnd); }
    static CWnd* GetActiveWindow() { return FromHandle(::GetActiveWindow()); }
    static CWnd* GetFocus() { return FromHandle(::GetFocus()); }

    // Handlers; the defaults pass the message on (Default()).
    virtual int OnCreate(CREATESTRUCTW*) { return static_cast<int>(Default()); }
    virtual void OnDestroy() { Default(); }
    virtual void OnClose() { Default(); }
    virtual void OnShowWindow(BOOL, UINT) { Default(); }
    virtual void OnSize(UINT, int, int) { Default(); }
    virtual void OnMove(int, int) { Default(); }
    virtual void OnTimer(UINT_PTR) { Default(); }
    virtual void OnPaint() { Default(); }
    virtual BOOL OnEraseBkgnd(HDC) { return static_cast<BOOL>(Default()); }
    virtual LRESULT OnNcHitTest(CPoint) { return Default(); }
    virtual void OnWindowPosChanged(WINDOWPOS*) { Default(); }
    virtual void OnActivate(UINT, CWnd*, BOOL) { Default(); }
    virtual void OnSetFocus(CWnd*) { Default(); }
    virtual void OnKillFocus(CWnd*) { Default(); }
    virtual void OnLButtonDown(UINT, CPoint) { Default(); }
    virtual void OnLButtonUp(UINT, CPoint) { Default(); }
    virtual void OnLButtonDblClk(UINT, CPoint) { Default(); }
    virtual void OnRButtonUp(UINT, CPoint) { Default(); }
    virtual void OnMouseMove(UINT, CPoint) { Default(); }
    virtual void OnKeyDown(UINT, UINT, UINT) { Default(); }
    virtual void OnChar(UINT, UINT, UINT) { Default(); }
    virtual BOOL OnHelpInfo(HELPINFO*) { return static_cast<BOOL>(Default()); }
    virtual BOOL OnCopyData(CWnd*, COPYDATASTRUCT*) { return static_cast<BOOL>(Default()); }
    virtual void OnSysCommand(UINT, LPARAM) { Default(); }
    virtual void OnHotKey(UINT, UINT, UINT) { Default(); }

    virtual HBRUSH OnCtlColor(HDC, CWnd*, UINT) { return reinterpret_cast<HBRUSH>(Default()); }

    static const CRuntimeClass classCWnd;
    virtual const CRuntimeClass* GetRuntimeClass() const { return RUNTIME_CLASS(CWnd); }
    bool IsKindOf(const CRuntimeClass* c) const { return GetRuntimeClass()->IsDerivedFrom(c); }

    // Walks from `hwnd` up to (and including) the top-level window `stop`, offering the
    // message to each bound object's PreTranslateMessage; true when one took it.
    static BOOL WalkPreTranslateTree(HWND stop, MSG* msg);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
    // Entry of every bound window's messages.
    static LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static void CreationHook(HWND hwnd, void* object);
    // Binds and subclasses (lock-free: the window's own thread).
    void Bind(HWND hwnd);

    WNDPROC m_pfnSuper = nullptr;
    bool m_temporary = false;
};

// ---- data exchange -----------------------------------------------------------------------
class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate)
        : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    CWnd* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
    // The control with the id; throws CException when it is missing (a template fault).
    HWND PrepareCtrl(int id);
};
// Binds a member window object to the dialog's control (once).
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDX_Text(CDataExchange* dx, int id, WString& value);
// Decimal integers; a text that is not one fails the exchange (CException).
void DDX_Text(CDataExchange* dx, int id, int& value);

// ---- dialogs -----------------------------------------------------------------------------
class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)

public:
    CDialog() = default;
    explicit CDialog(UINT templateId, CWnd* parent = nullptr) : m_nIDHelp(templateId), m_pParentWnd(parent) {}

    // Runs the dialog modally: the owner is disabled, the dialog's own loop runs until
    // EndDialog, the owner is enabled and activated again; answers the code given to
    // EndDialog, -1 when the dialog could not be made.
    virtual INT_PTR DoModal();
    // Modeless: makes the dialog from the template (or the given one).
    virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
    BOOL CreateIndirect(const vesk::mfc::DialogTemplate& t, CWnd* parent = nullptr);
    // Ends a modal run with the code (the window is destroyed by DoModal), or hides a
    // modeless dialog.
    void EndDialog(int result);
    void SetDefID(UINT id) { SendMessage(DM_SETDEFID, id); }
    void NextDlgCtrl() const { ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, 0, 0); }

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    UINT m_nIDHelp = 0;  // the template id
    CWnd* m_pParentWnd = nullptr;

protected:
    bool MakeWindow(const vesk::mfc::DialogTemplate& t, CWnd* parent);
    bool m_modal = false;
    bool m_ended = false;
    INT_PTR m_nModalResult = -1;
};

// ---- frames and the application ----------------------------------------------------------
class CFrameWnd : public CWnd {
    DECLARE_DYNAMIC(CFrameWnd)

public:
    CFrameWnd() = default;
    // A top-level frame of the class (nullptr: a class of the framework's own).
    BOOL Create(const WCHAR* className, const WCHAR* windowName, DWORD style = WS_OVERLAPPEDWINDOW,
                const RECT& rect = RECT{CW_USEDEFAULT, CW_USEDEFAULT, 0, 0}, CWnd* parent = nullptr,
                const WCHAR* menuName = nullptr, DWORD exStyle = 0, void* context = nullptr);
    // A frame deletes itself when its window is gone (created with new).
    void PostNcDestroy() override;
    bool m_bAutoDelete = true;
};

class CWinThread {
public:
    CWinThread() = default;
    virtual ~CWinThread() = default;
    virtual BOOL InitInstance() { return FALSE; }
    // The message loop: answers ExitInstance's code after WM_QUIT.
    virtual int Run();
    // One message: false after WM_QUIT.
    virtual BOOL PumpMessage();
    // Offers the message to the window objects from its window up, then to the main window.
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual int ExitInstance();
    CWnd* m_pMainWnd = nullptr;

protected:
    int m_exitCode = 0;
};

class CWinApp : public CWinThread {
public:
    explicit CWinApp(const WCHAR* appName = nullptr);
    ~CWinApp() override;
    // The registry key under which the profile lives ("Software\<key>\<app name>").
    void SetRegistryKey(const WCHAR* key);
    const WString& RegistryKey() const { return m_registryKey; }
    // The wait cursor: counts nested requests; the arrow comes back when the last ends.
    void BeginWaitCursor() { DoWaitCursor(1); }
    void EndWaitCursor() { DoWaitCursor(-1); }
    virtual void DoWaitCursor(int code);
    HCURSOR LoadStandardCursor(const WCHAR* id) const { return ::LoadCursorW(nullptr, id); }

    HINSTANCE m_hInstance = nullptr;
    WString m_pszAppName;
    WString m_lpCmdLine;
    int m_nCmdShow = SW_SHOWNORMAL;

protected:
    WString m_registryKey;
    int m_waitCount = 0;
    HCURSOR m_restoreCursor = nullptr;
};

// What the client's application object calls of the extended application class.
class CWinAppEx : public CWinApp {
public:
    using CWinApp::CWinApp;
    BOOL InitInstance() override { return TRUE; }
};

class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
    // Shows the wait cursor again (after a message box took it away).
    void Restore();
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
void AfxEnableControlContainer();
// The framework's entry: InitInstance, then Run when it succeeded, then ExitInstance.
int AfxWinMain(HINSTANCE instance, const WCHAR* commandLine, int show);
// The message box of the framework: the application's name as caption.
int AfxMessageBox(const WCHAR* text, UINT type = 0, UINT helpId = 0);
// The thread's pre-translation of a message (what the framework's loops call).
BOOL AfxPreTranslateMessage(MSG* msg);
