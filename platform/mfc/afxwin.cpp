/*
 * Binds C++ objects to window handles and routes each window's messages to its object, then builds
 * dialogs, frames and the application's message loop on that. A handle-to-object map under one
 * mutex is the link: Bind enters the object and puts AfxWndProc in as the window procedure,
 * AfxWndProc looks the object up, and WindowProc offers the message to the message maps before the
 * default procedure. On WM_NCDESTROY the link is cut first and PostNcDestroy runs last, as it may
 * delete the object. Messages from the loops pass the PreTranslateMessage chain before they are
 * dispatched. A CWinApp must exist before AfxWinMain is called.
 */
#include "platform/mfc/afxwin.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/mfc/message_box.h"

namespace {

// Guards both handle maps. It is not recursive, and FromHandlePermanent takes it, so callers must
// make that call before they lock.
std::mutex g_mutex;
std::map<HWND, CWnd*>& Permanent() {
    // Never deleted, so that a CWnd destroyed during static destruction can still take itself out
    // of the map.
    static auto* m = new std::map<HWND, CWnd*>();
    return *m;
}
// Objects FromHandle made for windows no object is bound to; dropped once their window is gone.
std::map<HWND, std::unique_ptr<CWnd>>& Temporary() {
    static auto* m = new std::map<HWND, std::unique_ptr<CWnd>>();
    return *m;
}

// Messages being handled on this thread, innermost last: a handler that sends another message
// pushes a second entry, and its own is on top again afterwards.
thread_local std::vector<MSG> t_current;
CWinApp* g_app = nullptr;

// Walks over a map stop at the entry whose call is null, so even an empty map needs this one.
const AFX_MSGMAP_ENTRY kNoEntries[] = {{0, 0, 0, 0, nullptr}};

bool IsTopLevelWindow(HWND h) {
    // A child's root is some other window; only a top-level window is its own root.
    return GetAncestor(h, GA_ROOT) == h;
}

WString Decimal(int v) {
    const std::string s = std::to_string(v);
    return WString(s.begin(), s.end());
}

// Optional blanks, an optional sign, digits, optional blanks; nothing else, and in range.
bool ParseDecimal(const WString& text, int* out) {
    size_t i = 0, n = text.size();
    while (i < n && text[i] == u' ') ++i;
    while (n > i && text[n - 1] == u' ') --n;
    bool negative = false;
    // One sign at most, directly before the digits: " -7 " gives -7, while "- 7" fails at the
    // blank and "--7" at the second sign.
    if (i < n && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    // Nothing left to read: empty text, blanks alone or a lone sign.
    if (i == n) return false;
    long long v = 0;
    for (; i < n; ++i) {
        if (text[i] < u'0' || text[i] > u'9') return false;
        v = v * 10 + (text[i] - u'0');
        // The limit is one above the largest int so that the digits of "-2147483648" get through;
        // stopping here also keeps v from overflowing on a long row of digits.
        if (v > 2147483648LL) return false;
    }
    if (negative) v = -v;
    // Now that the sign is applied, "2147483648" is refused and "-2147483648" is accepted.
    if (v > 2147483647LL || v < -2147483648LL) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

// ---- CWnd ------------------------------------------------------------------------------------

const CRuntimeClass CWnd::classCWnd = {"CWnd", nullptr};
IMPLEMENT_DYNAMIC(CDialog, CWnd)
IMPLEMENT_DYNAMIC(CFrameWnd, CWnd)

CWnd::CWnd() = default;

CWnd::~CWnd() {
    // No window is left after WM_NCDESTROY has detached the object, and a temporary object does
    // not own the window it stands for.
    if (m_hWnd == nullptr || m_temporary) return;
    // A window must not outlive its object while its messages come here.
    HWND h = m_hWnd;
    // Must come before Detach, which clears m_pfnSuper. The last messages then go to the former
    // procedure and not to an object that is half destroyed.
    if (m_pfnSuper != nullptr && IsWindow(h))
        SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    // With the map entry gone, the WM_NCDESTROY sent by DestroyWindow finds no object, so
    // PostNcDestroy cannot delete this one a second time.
    Detach();
    if (IsWindow(h)) ::DestroyWindow(h);
}

const AFX_MSGMAP* CWnd::GetThisMessageMap() {
    // The end of every chain that reaches CWnd: the null base pointer stops the walk in OnWndMsg
    // and OnCommand.
    static const AFX_MSGMAP map = {nullptr, &kNoEntries[0]};
    return &map;
}

const AFX_MSGMAP* CWnd::GetMessageMap() const {
    return GetThisMessageMap();
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
    if (hwnd == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Permanent().find(hwnd);
    return it != Permanent().end() ? it->second : nullptr;
}

// Gives the bound object, or else a temporary one that stays the same for later calls while the
// window lives. Callers should not keep a temporary pointer: a later call from any thread deletes
// it once the window is gone.
CWnd* CWnd::FromHandle(HWND hwnd) {
    if (hwnd == nullptr) return nullptr;
    if (CWnd* w = FromHandlePermanent(hwnd)) return w;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto& temps = Temporary();
    // Each call that gets here sweeps out the temporaries of dead windows, so a handle value that
    // is used again later is less likely to meet an old object.
    for (auto it = temps.begin(); it != temps.end();) {
        if (!IsWindow(it->first))
            it = temps.erase(it);
        else
            ++it;
    }
    if (!IsWindow(hwnd)) return nullptr;
    // Indexing adds an empty slot for a handle not seen before, which is filled below.
    auto& slot = temps[hwnd];
    if (!slot) {
        slot = std::make_unique<CWnd>();
        slot->m_hWnd = hwnd;
        // Keeps the destructor from destroying the window when the map drops this object.
        slot->m_temporary = true;
    }
    return slot.get();
}

// Only records the pair; unlike SubclassWindow it leaves the window procedure alone, so attaching
// does not by itself bring the window's messages to this object. One object has one window and one
// window has one bound object, so either being taken gives FALSE.
BOOL CWnd::Attach(HWND hwnd) {
    if (hwnd == nullptr || m_hWnd != nullptr || FromHandlePermanent(hwnd) != nullptr) return FALSE;
    std::lock_guard<std::mutex> lock(g_mutex);
    Permanent()[hwnd] = this;
    m_hWnd = hwnd;
    return TRUE;
}

// Cuts the link and returns the handle, or null when there was none. The window procedure is not
// put back here; UnsubclassWindow does that first.
HWND CWnd::Detach() {
    HWND h = m_hWnd;
    if (h != nullptr) {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = Permanent().find(h);
        // The entry is erased only when it is ours, as another object may have been entered for
        // this handle.
        if (it != Permanent().end() && it->second == this) Permanent().erase(it);
    }
    m_hWnd = nullptr;
    m_pfnSuper = nullptr;
    return h;
}

void CWnd::Bind(HWND hwnd) {
    {
        // The entry and m_hWnd are set before the procedure is swapped, so the first message to
        // reach AfxWndProc finds a usable object. The lock ends before the call into the window
        // system.
        std::lock_guard<std::mutex> lock(g_mutex);
        Permanent()[hwnd] = this;
    }
    m_hWnd = hwnd;
    auto old = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::AfxWndProc)));
    // If AfxWndProc was there already, keeping it as the former procedure would make DefWindowProc
    // call back into it without end; null selects DefWindowProcW.
    m_pfnSuper = old == &CWnd::AfxWndProc ? nullptr : old;
}

// Runs while the window is being created, so the object is bound before the creating call returns.
// The object is the pointer given to SetCreationHook.
void CWnd::CreationHook(HWND hwnd, void* object) {
    static_cast<CWnd*>(object)->Bind(hwnd);
}

BOOL CWnd::SubclassWindow(HWND hwnd) {
    if (hwnd == nullptr || !IsWindow(hwnd) || m_hWnd != nullptr || FromHandlePermanent(hwnd) != nullptr)
        return FALSE;
    Bind(hwnd);
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    // An id the parent does not have gives a null handle, which SubclassWindow refuses.
    return parent != nullptr ? SubclassWindow(::GetDlgItem(parent->m_hWnd, static_cast<int>(id))) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
    // The procedure is restored first because Detach forgets it.
    if (m_hWnd != nullptr && m_pfnSuper != nullptr)
        SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    return Detach();
}

// An override may change the structure in place, and CreateEx uses the changed values; FALSE
// cancels the creation.
BOOL CWnd::PreCreateWindow(CREATESTRUCTW&) {
    return TRUE;
}

BOOL CWnd::CreateEx(DWORD exStyle, const WCHAR* className, const WCHAR* windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU idOrMenu, void* param) {
    if (m_hWnd != nullptr) return FALSE;
    // Filled by position in the order of the structure's fields: height comes before width and y
    // before x.
    CREATESTRUCTW cs{param, AfxGetInstanceHandle(),   idOrMenu,   parent,    height, width, y,
                     x,     static_cast<LONG>(style), windowName, className, exStyle};
    if (!PreCreateWindow(cs)) return FALSE;
    vesk::windows::SetCreationHook(&CWnd::CreationHook, this);
    HWND h = ::CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x,
                               cs.y, cs.cx, cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    // Cleared at once, or the next window created could be bound to this object as well.
    vesk::windows::SetCreationHook(nullptr, nullptr);
    // m_hWnd was set by the hook and is null again if the window was destroyed during creation, so
    // a handle alone does not count as success.
    return h != nullptr && h == m_hWnd ? TRUE : FALSE;
}

BOOL CWnd::Create(const WCHAR* className, const WCHAR* windowName, DWORD style, const RECT& rect,
                  CWnd* parent, UINT id, void* context) {
    // A child window has no menu, so its id travels in the menu argument. The corners become a
    // size: left 10 and right 110 give a width of 100.
    return CreateEx(0, className, windowName, style | WS_CHILD, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, parent != nullptr ? parent->m_hWnd : nullptr,
                    reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), context);
}

BOOL CWnd::DestroyWindow() {
    return m_hWnd != nullptr ? ::DestroyWindow(m_hWnd) : FALSE;
}

BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}

LRESULT CWnd::AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* wnd = FromHandlePermanent(hwnd);
    // Reached for a window whose object was detached while this procedure stayed in place.
    if (wnd == nullptr) return ::DefWindowProcW(hwnd, message, wParam, lParam);
    MSG m{hwnd, message, wParam, lParam, 0, POINT{0, 0}};
    t_current.push_back(m);
    const LRESULT r = wnd->WindowProc(message, wParam, lParam);
    t_current.pop_back();
    // WM_NCDESTROY is the last message a window gets. The map is asked again because the handler
    // may have detached or deleted the object; the pointer is only compared until the match is
    // known.
    if (message == WM_NCDESTROY && FromHandlePermanent(hwnd) == wnd) {
        // Detached first, so that a delete in PostNcDestroy meets a null m_hWnd and does not
        // destroy the window again. After that call only the local result may be used.
        wnd->Detach();
        wnd->PostNcDestroy();  // may delete the object
    }
    return r;
}

// Null outside message handling. The pointer goes into a vector, so it holds only until the next
// message is pushed or this one ends.
const MSG* CWnd::GetCurrentMessage() {
    return t_current.empty() ? nullptr : &t_current.back();
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT r = 0;
    if (!OnWndMsg(message, wParam, lParam, &r)) r = DefWindowProc(message, wParam, lParam);
    return r;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == WM_COMMAND) {
        // Commands are matched by id and notification code in OnCommand; FALSE from there sends
        // them on to DefWindowProc.
        if (OnCommand(wParam, lParam)) {
            *result = 1;
            return TRUE;
        }
        return FALSE;
    }
    // Goes from the most derived class's map to its bases, so a derived entry is tried first. An
    // entry whose call returns false leaves the message to later entries and base maps.
    for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->call != nullptr; ++e) {
            if (e->nMessage != message || message == WM_COMMAND) continue;
            LRESULT r = 0;
            if (e->call(this, wParam, lParam, &r)) {
                *result = r;
                return TRUE;
            }
        }
    }
    return FALSE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
    // The low word is the id and the high word the code: wParam 0x00000066 is id 102 with code 0,
    // and an entry for ids 100 to 105 with code 0 takes it.
    const UINT id = LOWORD(static_cast<DWORD>(wParam)), code = HIWORD(static_cast<DWORD>(wParam));
    for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->call != nullptr; ++e) {
            if (e->nMessage != WM_COMMAND || e->nCode != code || id < e->nID || id > e->nLastID) continue;
            LRESULT r = 0;
            if (e->call(this, wParam, 0, &r)) return TRUE;
        }
    }
    return FALSE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // A subclassed control keeps its built-in behaviour because what is not handled goes to the
    // procedure it had before Bind.
    if (m_pfnSuper != nullptr) return CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

// Lets a handler pass on the message it is in with the original parameters, whatever it did to its
// own copies. Outside a message it returns 0.
LRESULT CWnd::Default() {
    const MSG* m = GetCurrentMessage();
    return m != nullptr ? DefWindowProc(m->message, m->wParam, m->lParam) : 0;
}

void CWnd::PostNcDestroy() {}
void CWnd::DoDataExchange(CDataExchange*) {}

// TRUE moves the controls' contents into the members, FALSE the members into the controls. The
// exchange functions report failure by throwing; the message is shown here and FALSE returned.
// Members stored before the throw keep their new values.
BOOL CWnd::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (const CException& e) {
        e.ReportError();
        return FALSE;
    }
    return TRUE;
}

BOOL CWnd::SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags) {
    return ::SetWindowPos(m_hWnd, after != nullptr ? after->m_hWnd : nullptr, x, y, cx, cy, flags);
}

WString CWnd::GetWindowText() const {
    const int n = GetWindowTextLengthW(m_hWnd);
    // One more unit for the terminating null; the text is then cut to the length really copied, as
    // it may have changed between the two calls.
    WString s(static_cast<size_t>(n) + 1, u'\0');
    const int got = GetWindowTextW(m_hWnd, s.data(), n + 1);
    s.resize(static_cast<size_t>(std::max(0, got)));
    return s;
}

namespace {
BOOL Modify(HWND hwnd, int index, DWORD remove, DWORD add, UINT swpFlags) {
    const auto old = static_cast<DWORD>(GetWindowLongW(hwnd, index));
    // Removal comes first, so a bit named in both ends up set: old 5, remove 4, add 2 gives 3.
    const DWORD now = (old & ~remove) | add;
    if (now == old) return FALSE;
    SetWindowLongW(hwnd, index, static_cast<LONG>(now));
    // Flags such as SWP_FRAMECHANGED make the window take up the new style; the added flags keep
    // its place, size, order and activation as they were.
    if (swpFlags != 0)
        ::SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                       swpFlags | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return TRUE;
}
}  // namespace

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT swpFlags) {
    return Modify(m_hWnd, GWL_STYLE, remove, add, swpFlags);
}
BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT swpFlags) {
    return Modify(m_hWnd, GWL_EXSTYLE, remove, add, swpFlags);
}

void CWnd::CenterWindow(CWnd* alternateOwner) {
    RECT me{};
    ::GetWindowRect(m_hWnd, &me);
    HWND owner = alternateOwner != nullptr ? alternateOwner->m_hWnd : ::GetParent(m_hWnd);
    RECT area{};
    const bool child = (GetStyle() & WS_CHILD) != 0;
    // A child is placed in its parent's client coordinates, so the client rectangle is the area;
    // the other cases work in screen coordinates.
    if (child && owner != nullptr) {
        ::GetClientRect(owner, &area);
    } else if (owner != nullptr && ::IsWindowVisible(owner) && !IsIconic(owner)) {
        ::GetWindowRect(owner, &area);
    } else {
        // With no owner, or one that is hidden or minimized, the window is centred on the monitor
        // it is on now.
        POINT c{(me.left + me.right) / 2, (me.top + me.bottom) / 2};
        area = vesk::windows::MonitorWorkAreaAt(c);
    }
    const int w = me.right - me.left, h = me.bottom - me.top;
    // In an area from 0 to 1000 a window 200 wide gets x = (0 + 1000 - 200) / 2 = 400.
    int x = (area.left + area.right - w) / 2, y = (area.top + area.bottom - h) / 2;
    if (!child) {
        const RECT work = vesk::windows::MonitorWorkAreaAt(POINT{x + w / 2, y + h / 2});
        // The left and top limits are applied last, so they win when the window is too large:
        // width 1000 in a work area from 0 to 800 gives -200, then 0.
        x = std::max<int>(work.left, std::min<int>(x, work.right - w));
        y = std::max<int>(work.top, std::min<int>(y, work.bottom - h));
    }
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CWnd::WalkPreTranslateTree(HWND stop, MSG* msg) {
    for (HWND h = msg->hwnd; h != nullptr; h = ::GetParent(h)) {
        if (CWnd* w = FromHandlePermanent(h); w != nullptr && w->PreTranslateMessage(msg)) return TRUE;
        // Tested after the call, so the last window also gets its turn. Stopping at a top-level
        // window matters because GetParent returns the owner of an owned popup, which is outside
        // this tree.
        if (h == stop || IsTopLevelWindow(h)) break;
    }
    return FALSE;
}

// ---- data exchange ---------------------------------------------------------------------------

HWND CDataExchange::PrepareCtrl(int id) {
    HWND h = ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
    // Ends the whole exchange; UpdateData catches it and shows the text with the id.
    if (h == nullptr) throw CException(u"对话框中缺少控件 " + Decimal(id) + u"。");
    return h;
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    // Only the first exchange binds the control; later UpdateData calls find it bound and leave
    // it.
    if (control.m_hWnd == nullptr) control.SubclassWindow(dx->PrepareCtrl(id));
}

void DDX_Text(CDataExchange* dx, int id, WString& value) {
    HWND h = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate)
        value = CWnd::FromHandle(h)->GetWindowText();
    else
        SetWindowTextW(h, value.c_str());
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
    HWND h = dx->PrepareCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        SetWindowTextW(h, Decimal(value).c_str());
        return;
    }
    int parsed = 0;
    if (!ParseDecimal(CWnd::FromHandle(h)->GetWindowText(), &parsed)) {
        // The focus goes to the faulty field before the throw, and value keeps its old number.
        FocusDialogControl(h);
        throw CException(u"请输入一个整数。");
    }
    value = parsed;
}

// ---- exceptions ------------------------------------------------------------------------------

BOOL CException::GetErrorMessage(WCHAR* buffer, UINT size, UINT* helpContext) const {
    if (helpContext != nullptr) *helpContext = 0;
    if (buffer == nullptr || size == 0) return FALSE;
    // One unit is kept for the null, so a message of 600 units in a buffer of 512 is cut to 511.
    const size_t n = std::min<size_t>(message_.size(), size - 1);
    std::copy_n(message_.begin(), n, buffer);
    buffer[n] = 0;
    return message_.empty() ? FALSE : TRUE;
}

int CException::ReportError(UINT type, UINT) const {
    WCHAR text[512];
    // Ten units are nine characters and the terminating null.
    if (!GetErrorMessage(text, 512)) std::copy_n(u"发生了未知的错误。", 10, text);
    return AfxMessageBox(text, type);
}

// ---- dialogs ---------------------------------------------------------------------------------

BOOL CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    // Handled by the virtual method and not by the message maps; its result tells MakeWindow
    // whether to set the focus.
    if (message == WM_INITDIALOG) {
        *result = OnInitDialog();
        return TRUE;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}

BOOL CDialog::OnInitDialog() {
    // A successful exchange gives TRUE, which asks for the focus on the first control; a failed
    // one leaves the focus alone.
    return UpdateData(FALSE);
}

void CDialog::OnOK() {
    // When a value is refused the user has already seen why, and the dialog stays open.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    // The message maps come first, so a derived dialog can take IDOK or IDCANCEL itself and OnOK
    // or OnCancel is then not called from here.
    if (CWnd::OnCommand(wParam, lParam)) return TRUE;
    const UINT id = LOWORD(static_cast<DWORD>(wParam)), code = HIWORD(static_cast<DWORD>(wParam));
    if (code != BN_CLICKED) return FALSE;
    if (id == IDOK) {
        OnOK();
        return TRUE;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return TRUE;
    }
    return FALSE;
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
    // Keyboard messages alone go through the dialog's key handling (Tab, arrows, Enter, Esc); TRUE
    // means the key is used up and must not be dispatched.
    if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST) return ::IsDialogMessageW(m_hWnd, msg);
    return FALSE;
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return DefDlgProcW(m_hWnd, message, wParam, lParam);
}

bool CDialog::MakeWindow(const vesk::mfc::DialogTemplate& t, CWnd* parent) {
    if (m_hWnd != nullptr) return false;
    // Reset before the window exists, because OnInitDialog may already call EndDialog and that
    // result must survive.
    m_ended = false;
    m_nModalResult = -1;
    HWND owner = parent != nullptr ? parent->m_hWnd : nullptr;
    vesk::windows::SetCreationHook(&CWnd::CreationHook, this);
    HWND h = vesk::mfc::CreateDialogWindow(t, owner);
    vesk::windows::SetCreationHook(nullptr, nullptr);
    if (h == nullptr || h != m_hWnd) return false;
    HWND first = GetNextDlgTabItem(h, nullptr, FALSE);
    // Sent from here once the window is bound and its controls can be looked up; OnInitDialog runs
    // inside this call.
    const LRESULT focusFirst = ::SendMessageW(h, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), 0);
    // OnInitDialog may have destroyed the window.
    if (!IsWindow(h)) return false;
    if (t.style & DS_CENTER) CenterWindow();
    // A modal dialog is shown even when its template lacks WS_VISIBLE, since its owner is disabled
    // and the user would be stuck.
    if ((t.style & WS_VISIBLE) || m_modal) ::ShowWindow(h, SW_SHOWNORMAL);
    // The first tab stop is looked up again, as OnInitDialog may have enabled, disabled or hidden
    // controls.
    if (focusFirst && first != nullptr && IsWindow(first) && !m_ended)
        FocusDialogControl(GetNextDlgTabItem(h, nullptr, FALSE));
    return true;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    const vesk::mfc::DialogTemplate* t = vesk::mfc::FindDialogTemplate(templateId);
    if (t == nullptr) return FALSE;
    m_nIDHelp = templateId;
    return CreateIndirect(*t, parent);
}

BOOL CDialog::CreateIndirect(const vesk::mfc::DialogTemplate& t, CWnd* parent) {
    m_pParentWnd = parent;
    m_modal = false;
    return MakeWindow(t, parent) ? TRUE : FALSE;
}

INT_PTR CDialog::DoModal() {
    const vesk::mfc::DialogTemplate* t = vesk::mfc::FindDialogTemplate(m_nIDHelp);
    // m_nIDHelp doubles as the template id. -1 is also the result when the window cannot be made
    // or the loop ends without EndDialog.
    if (t == nullptr || m_hWnd != nullptr) return -1;
    HWND owner = m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : ::GetActiveWindow();
    if (owner != nullptr) owner = GetAncestor(owner, GA_ROOT);
    // Remembers whether this call is the one that disables the owner: an owner already disabled,
    // say by an outer dialog, must stay so when this one ends.
    const bool disabled = owner != nullptr && ::IsWindowEnabled(owner);
    if (disabled) ::EnableWindow(owner, FALSE);
    // Set before MakeWindow, which shows the window by it, and before OnInitDialog, whose
    // EndDialog depends on it.
    m_modal = true;
    CWnd* ownerWnd = owner != nullptr ? CWnd::FromHandle(owner) : nullptr;
    if (MakeWindow(*t, ownerWnd)) {
        MSG msg{};
        // Skipped altogether when OnInitDialog has ended the dialog. A window destroyed by other
        // means ends the loop too.
        while (!m_ended && IsWindow(m_hWnd)) {
            const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got == 0) {
                PostQuitMessage(static_cast<int>(msg.wParam));  // the outer loop ends too
                break;
            }
            if (got < 0) break;
            // Goes through the application's filter, so key handling is the same here as in the
            // main loop.
            if (!AfxPreTranslateMessage(&msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }
    // The owner comes back before the dialog goes, so activation returns to it.
    if (disabled && IsWindow(owner)) ::EnableWindow(owner, TRUE);
    if (owner != nullptr && IsWindow(owner) && m_hWnd != nullptr && ::GetActiveWindow() == m_hWnd)
        ::SetActiveWindow(owner);
    if (m_hWnd != nullptr) {
        ::ShowWindow(m_hWnd, SW_HIDE);
        // WM_NCDESTROY detaches the object, so the same object can run DoModal again.
        DestroyWindow();
    }
    m_modal = false;
    return m_ended ? m_nModalResult : -1;
}

// Does not destroy the window: DoModal does so after its loop, and a modeless dialog is only
// hidden and stays until someone destroys it.
void CDialog::EndDialog(int result) {
    m_nModalResult = result;
    m_ended = true;
    if (m_hWnd == nullptr) return;
    if (m_modal)
        PostMessageW(m_hWnd, WM_NULL, 0, 0);  // wakes the modal loop
    else
        ::ShowWindow(m_hWnd, SW_HIDE);
}

// ---- frames and the application --------------------------------------------------------------

BOOL CFrameWnd::Create(const WCHAR* className, const WCHAR* windowName, DWORD style, const RECT& rect,
                       CWnd* parent, const WCHAR*, DWORD exStyle, void*) {
    static const WCHAR* const kFrameClass = u"AfxFrameOrView";
    if (className == nullptr) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        // The class is registered by the first frame that needs it; later frames find it.
        if (!GetClassInfoExW(AfxGetInstanceHandle(), kFrameClass, &wc)) {
            wc.cbSize = sizeof wc;
            wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
            wc.lpfnWndProc = &DefWindowProcW;
            wc.hInstance = AfxGetInstanceHandle();
            wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
            wc.lpszClassName = kFrameClass;
            RegisterClassExW(&wc);
        }
        className = kFrameClass;
    }
    // With the marker in left the other three values say nothing, and a width computed from it
    // would be meaningless, so all are passed as defaults.
    const bool useDefault = rect.left == CW_USEDEFAULT;
    return CreateEx(exStyle, className, windowName, style, rect.left, useDefault ? CW_USEDEFAULT : rect.top,
                    useDefault ? CW_USEDEFAULT : rect.right - rect.left,
                    useDefault ? CW_USEDEFAULT : rect.bottom - rect.top,
                    parent != nullptr ? parent->m_hWnd : nullptr, nullptr, nullptr);
}

void CFrameWnd::PostNcDestroy() {
    // Needs a frame made with new; one that is a member or a local must have m_bAutoDelete off.
    // Nothing may touch the object after this.
    if (m_bAutoDelete) delete this;
}

BOOL CWinThread::PumpMessage() {
    MSG msg{};
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
        m_exitCode = static_cast<int>(msg.wParam);
        return FALSE;
    }
    // An error is not the end of the loop; only WM_QUIT gives FALSE.
    if (got < 0) return TRUE;
    if (!PreTranslateMessage(&msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return TRUE;
}

int CWinThread::Run() {
    while (PumpMessage()) {
    }
    return ExitInstance();
}

BOOL CWinThread::PreTranslateMessage(MSG* msg) {
    if (msg->hwnd == nullptr) return FALSE;
    HWND root = GetAncestor(msg->hwnd, GA_ROOT);
    if (CWnd::WalkPreTranslateTree(root, msg)) return TRUE;
    // Messages of other top-level windows are offered to the main window too, after their own
    // tree. When the main window is the root, the walk above has already asked it.
    if (m_pMainWnd != nullptr && m_pMainWnd->m_hWnd != nullptr && m_pMainWnd->m_hWnd != root)
        return m_pMainWnd->PreTranslateMessage(msg);
    return FALSE;
}

int CWinThread::ExitInstance() {
    return m_exitCode;
}

CWinApp::CWinApp(const WCHAR* appName) {
    if (appName != nullptr) m_pszAppName = appName;
    // The application object registers itself when constructed, which is how AfxWinMain finds it.
    g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this) g_app = nullptr;
}

void CWinApp::SetRegistryKey(const WCHAR* key) {
    m_registryKey = key != nullptr ? key : u"";
}

// A nesting count: above 0 begins a wait, 0 shows the cursor again, below 0 ends one. Codes 1, 1,
// -1, -1 take the count through 1, 2, 1, 0, and only the last step restores the cursor.
void CWinApp::DoWaitCursor(int code) {
    HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
    if (code > 0) {
        // Saved by the outermost wait alone; an inner one would save the wait cursor itself.
        if (m_waitCount++ == 0)
            m_restoreCursor = SetCursor(wait);
        else
            SetCursor(wait);
    } else if (code == 0) {
        if (m_waitCount > 0) SetCursor(wait);
    } else if (m_waitCount > 0 && --m_waitCount == 0) {
        SetCursor(m_restoreCursor != nullptr ? m_restoreCursor : LoadCursorW(nullptr, IDC_ARROW));
    }
}

CWaitCursor::CWaitCursor() {
    if (CWinApp* app = AfxGetApp())
        app->BeginWaitCursor();
    else
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
}

CWaitCursor::~CWaitCursor() {
    if (CWinApp* app = AfxGetApp())
        app->EndWaitCursor();
    else
        SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

void CWaitCursor::Restore() {
    if (CWinApp* app = AfxGetApp())
        app->DoWaitCursor(0);
    else
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
}

CWinApp* AfxGetApp() {
    return g_app;
}
CWnd* AfxGetMainWnd() {
    return g_app != nullptr ? g_app->m_pMainWnd : nullptr;
}
HINSTANCE AfxGetInstanceHandle() {
    return g_app != nullptr ? g_app->m_hInstance : nullptr;
}
void AfxEnableControlContainer() {}

int AfxWinMain(HINSTANCE instance, const WCHAR* commandLine, int show) {
    CWinApp* app = AfxGetApp();
    if (app == nullptr) return -1;
    app->m_hInstance = instance;
    app->m_lpCmdLine = commandLine != nullptr ? commandLine : u"";
    app->m_nCmdShow = show;
    // A refused start skips the loop but still runs ExitInstance, whose value becomes the exit
    // code.
    if (!app->InitInstance()) return app->ExitInstance();
    return app->Run();
}

int AfxMessageBox(const WCHAR* text, UINT type, UINT) {
    CWnd* main = AfxGetMainWnd();
    const CWinApp* app = AfxGetApp();
    const WString caption =
        app != nullptr && !app->m_pszAppName.empty() ? app->m_pszAppName : WString(u"Vesk云盘");
    // The box is owned by the main window, or by the active window while there is no main window.
    return MessageBoxW(main != nullptr ? main->m_hWnd : ::GetActiveWindow(), text, caption.c_str(), type);
}

BOOL AfxPreTranslateMessage(MSG* msg) {
    if (CWinApp* app = AfxGetApp()) return app->PreTranslateMessage(msg);
    // Without an application object the windows from the target up to its root are still asked.
    return msg->hwnd != nullptr ? CWnd::WalkPreTranslateTree(GetAncestor(msg->hwnd, GA_ROOT), msg) : FALSE;
}
