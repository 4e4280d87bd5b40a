/*
 * Draws an edit box without a window of its own and lays a native Edit window over it while the
 * user types. CUIEdit holds the text and look, and opens a CUIEditWnd on focus or on a click; the
 * window copies its owner's text in, and hands changes back through SetEditText on EN_CHANGE.
 * Closing runs the other way: losing the focus tells the owner, hides the window and posts
 * WM_CLOSE, and OnAfterDestroy reports the end so that the control drops its pointer. Typed and
 * pasted input passes the invalid-character and GB2312 byte checks before the native edit sees it.
 */
#include "ui/controls/ui_edit.h"

#include <iconv.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/controls/clipboard.h"
#include "platform/text/text.h"
#include "platform/windows/input.h"
#include "platform/windows/paint_state.h"
#include "ui/core/ui_dpi.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_native.h"

namespace {

constexpr WCHAR kBullet = 0x25CF;  // ●
constexpr WCHAR kOldMask = u'*';   // the mask before Vista
constexpr WCHAR kWipe = u'x';
constexpr const WCHAR* kHintArrow = u"←";
// The hint's colour when the skin gives no disabled font.
constexpr COLORREF kHintColor = RGB(0xA0, 0xA6, 0xAE);
// The alpha of the edit background drawn behind an open native window.
constexpr int kEditBkAlpha = 254;
// The room a box reports below the height of the window's font, and the height of one line
// of the native edit without a manager.
constexpr int kBoxExtraHeight = 12;
constexpr int kLineExtraHeight = 2;
constexpr int kLineHeightAlone = 12;

// Truncates toward zero: at a scale of 1.25, 12 becomes 15, but 2 stays 2 because 2.5 loses its
// fraction.
int Scaled(int v) {
    return static_cast<int>(v * CUIDpiScale::GetInstance().GetScale());
}

// Anything other than "false" turns a flag on, including null, an empty string and "0".
bool FlagValue(const WCHAR* value) {
    return !(value && CStdString(value) == u"false");
}

// Four zeros mean "not set" for m_rcEdit and m_rcIcon; the callers then fall back to the margins
// or to the whole item.
bool IsZero(const RECT& rc) {
    return rc.left == 0 && rc.top == 0 && rc.right == 0 && rc.bottom == 0;
}

// The interface comes back as void*, so the static_cast is right only if the control converted
// itself to IUIEdit* before returning it, as CUIEdit::GetInterfaceByName does.
IUIEdit* EditOf(CUIControl* control) {
    return control ? static_cast<IUIEdit*>(control->GetInterfaceByName(kUIEditInterface)) : nullptr;
}

// The manager asks this for the native edits whose background it paints.
bool WantsTransparentBackground(void* uiEdit) {
    return uiEdit && static_cast<IUIEdit*>(uiEdit)->IsTransparent();
}

void Wipe(WString& s) {
    std::fill(s.begin(), s.end(), kWipe);
}

// The buffer has one unit more than the reported length for the terminator, and is then cut to
// what was really copied: for "abc", n is 3, the buffer holds 4, got is 3 and the result has
// length 3. An empty or failed read gives an empty string.
WString WindowText(HWND hwnd) {
    const int n = GetWindowTextLengthW(hwnd);
    WString text(static_cast<size_t>(std::max(0, n)) + 1, 0);
    const int got = GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(std::max(0, got)));
    return text;
}

// Bytes per UTF-16 unit in GB2312, found once each: 0 not yet known, else 1 or 2.
class Gb2312Widths {
public:
    int Of(WCHAR c) {
        // The lock covers both the table and the shared converter, as an iconv descriptor carries
        // state and cannot serve two calls at once. The table has 0x10000 entries, so every WCHAR
        // is a valid index.
        std::lock_guard<std::mutex> lock(mu_);
        if (widths_.empty()) widths_.assign(0x10000, 0);
        uint8_t& w = widths_[c];
        if (w == 0) w = Measure(c);
        return w;
    }

private:
    // Converts one unit and counts the bytes that come out: U+4E2D goes in as 2D 4E and yields two
    // bytes, so its width is 2. If the converter cannot be opened the answer is 2, the larger
    // width, and Of keeps that answer for the character.
    uint8_t Measure(WCHAR c) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) cd_ = iconv_open("GB2312", "UTF-16LE");
        if (cd_ == reinterpret_cast<iconv_t>(-1)) return 2;
        char in[2] = {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        char out[8];
        char* ip = in;
        char* op = out;
        size_t il = sizeof in, ol = sizeof out;
        // Puts the descriptor back in its initial state, so that an earlier failed conversion has
        // no effect on this one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return 1;  // becomes '?'
        return static_cast<uint8_t>(std::clamp<ptrdiff_t>(op - out, 1, 2));
    }

    std::mutex mu_;
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
    std::vector<uint8_t> widths_;
};

}  // namespace

// A negative length means the text runs to its terminator; null counts as 0. The text "a中"
// followed by one emoji gives 1 + 2 + 1 = 4: ASCII skips the table, the Chinese character is
// looked up, and the surrogate pair is counted as a single replacement.
int UIGb2312ByteLength(const WCHAR* text, int length) {
    static auto* widths = new Gb2312Widths();  // used until exit
    if (!text) return 0;
    const size_t n = length < 0 ? WStrLen(text) : static_cast<size_t>(length);
    int bytes = 0;
    for (size_t i = 0; i < n; ++i) {
        const WCHAR c = text[i];
        if (c < 0x80) {
            ++bytes;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Nothing beyond the basic plane is in the page: a pair becomes one '?'.
            if (c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
            ++bytes;
        } else {
            bytes += widths->Of(c);
        }
    }
    return bytes;
}

// ---- CUIEditWnd --------------------------------------------------------------------------

CUIEditWnd* CUIEditWnd::Open(CUIControl* owner) {
    auto* wnd = new CUIEditWnd();
    if (wnd->Init(owner)) return wnd;
    if (wnd->m_bCreated) return nullptr;  // made and gone already: it deleted itself
    delete wnd;
    return nullptr;
}

IUIEdit* CUIEditWnd::Edit() const {
    return EditOf(m_pOwner);
}

HWND CUIEditWnd::Host() const {
    CUIManager* manager = m_pOwner ? m_pOwner->GetManager() : nullptr;
    return manager ? manager->GetPaintWindow() : nullptr;
}

bool CUIEditWnd::HostLayered() const {
    CUIManager* manager = m_pOwner ? m_pOwner->GetManager() : nullptr;
    return manager && manager->IsUpdateLayered();
}

// A child window is placed in the host's client coordinates, but the popup used over a layered
// host needs screen coordinates. MapWindowPoints treats the rectangle as two points, its top-left
// and bottom-right corners.
UIRect CUIEditWnd::TargetRect() const {
    IUIEdit* edit = Edit();
    if (!edit) return UIRect();
    UIRect rc = edit->GetEditRect();
    if (HostLayered()) MapWindowPoints(Host(), nullptr, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

bool CUIEditWnd::Init(CUIControl* owner) {
    m_nClosedByReturn = m_nClosedByEscape = 0;
    IUIEdit* edit = EditOf(owner);
    CUIManager* manager = owner ? owner->GetManager() : nullptr;
    HWND host = manager ? manager->GetPaintWindow() : nullptr;
    if (!edit || !host) return false;
    UIRect rc = edit->GetEditRect();
    // Child windows do not appear in a host drawn through UpdateLayeredWindow, so there the edit
    // must be a top-level popup placed in screen coordinates.
    DWORD kind = WS_CHILD;
    if (manager->IsUpdateLayered()) {
        kind = WS_POPUP;
        MapWindowPoints(host, nullptr, reinterpret_cast<POINT*>(&rc), 2);
    }
    const DWORD style = kind | edit->GetEditStyle();
    if (!CreateInRect(host, nullptr, style, 0, rc)) return false;
    m_bCreated = true;
    // The property holds the IUIEdit pointer, not the control's. With two base classes the two
    // addresses can differ, and a void* cast back to the wrong one would call through a bad table.
    SetPropW(m_hWnd, kEditProp, static_cast<HANDLE_PROP>(edit));
    SetEditTransparencyQuery(&WantsTransparentBackground);
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(CUIManager::GetFont(1)), TRUE);
    SetWindowTextW(m_hWnd, owner->GetText());
    SendMessage(EM_SETMODIFY, FALSE);
    // Paint insets its own text by the same Scaled(2), so the text does not jump sideways when the
    // window opens or closes; change both together.
    const WORD margin = static_cast<WORD>(Scaled(2));
    SendMessage(EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(margin, margin));
    SendMessage(EM_SETSEL, 0, -1);
    EnableWindow(m_hWnd, owner->IsEnabled());
    SendMessage(EM_SETREADONLY, edit->IsReadOnly() ? TRUE : FALSE);
    // With no limit the message is left out and the native default stands. EM_LIMITTEXT restricts
    // what the user enters, not the text already set above, so a longer text from the owner stays
    // whole.
    if (edit->GetLimitText() > 0) SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(edit->GetLimitText()));
    if (owner->IsVisible() && IsWindowVisible(host)) ::ShowWindow(m_hWnd, SW_SHOW);
    if ((style & ES_PASSWORD) && !UIIsVistaOrLater()) SendMessage(EM_SETPASSWORDCHAR, kOldMask);
    SetWindowPos(m_hWnd, host, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW);
    ::SetFocus(m_hWnd);
    // The owner is set last on purpose. While it is null, HandleMessage passes on no EN_CHANGE, so
    // loading the text above does not come back to the owner as an edit by the user.
    m_pOwner = owner;
    return true;
}

// The owner is cleared before the window is destroyed, so the focus loss and OnAfterDestroy that
// follow find nobody to call. DestroyWindow must stay the last statement: outside any message it
// ends in "delete this", and no member may be touched after it.
void CUIEditWnd::DetachOwner() {
    m_pOwner = nullptr;
    if (!m_hWnd) return;
    RemovePropW(m_hWnd, kEditProp);
    DestroyWindow(m_hWnd);
}

// Returns true when the input must be dropped. One forbidden character rejects the whole input, so
// a paste is never inserted in part. An owner without invalid characters accepts everything.
bool CUIEditWnd::RefusedByInvalidChars(const WCHAR* input, int length) {
    IUIEdit* edit = Edit();
    if (!edit) return false;
    const CStdString invalid = edit->GetInvalidChars();
    if (invalid.IsEmpty()) return false;
    bool found = false;
    for (int i = 0; i < length && !found; ++i) found = invalid.Find(input[i]) >= 0;
    if (!found) return false;
    CStdString text(kInvalidCharsBalloon);
    text += invalid;
    EDITBALLOONTIP tip{sizeof(EDITBALLOONTIP), u"", text.GetData(), TTI_NONE};
    SendMessage(EM_SHOWBALLOONTIP, 0, reinterpret_cast<LPARAM>(&tip));
    MessageBeep(MB_ICONEXCLAMATION);
    return true;
}

// Judges the text that would result, not the input alone. With a limit of 5 and the text "ab中" (4
// bytes), typing "文" over the selected "中" gives 4 bytes and fits; typing it at the caret gives 6
// and is refused.
bool CUIEditWnd::FitsByteLimit(const WCHAR* input, int length) {
    if (m_nLimitAnsi <= 0 || !m_hWnd) return true;
    WString text = WindowText(m_hWnd);
    DWORD start = 0, end = 0;
    SendMessage(EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    // The selection is clamped to the text just read, so that a <= b <= size holds and neither
    // substr nor append can go out of range.
    const size_t a = std::min<size_t>(start, text.size()), b = std::clamp<size_t>(end, a, text.size());
    // The text as it would be: the selection (or nothing, at the caret) replaced.
    WString result = text.substr(0, a);
    result.append(input, static_cast<size_t>(length));
    result.append(text, b, WString::npos);
    const bool fits = UIGb2312ByteLength(result.c_str(), static_cast<int>(result.size())) <= m_nLimitAnsi;
    Wipe(text);  // it may be a password
    Wipe(result);
    return fits;
}

// Records the key for OnAfterDestroy and posts the focus loss instead of sending it, so the
// WM_CHAR in progress finishes before the closing begins. A layered host also gets the key as a
// character of its own.
void CUIEditWnd::EndBy(bool byReturn) {
    (byReturn ? m_nClosedByReturn : m_nClosedByEscape) = 1;
    PostMessage(WM_KILLFOCUS);
    if (HostLayered()) ::PostMessageW(Host(), WM_CHAR, byReturn ? VK_RETURN : VK_ESCAPE, 0);
}

// Returns true when the character is used up and must not reach the native edit. Copy, backspace,
// paste and cut skip the checks, since none is a character to insert; the native edit turns Ctrl+V
// into WM_PASTE, which OnPaste checks.
bool CUIEditWnd::OnChar(WCHAR ch) {
    switch (ch) {
        case 3:   // copy
        case 8:   // backspace
        case 22:  // paste
        case 24:  // cut
            return false;
        case 9:
            if (HostLayered()) ::PostMessageW(Host(), WM_KEYDOWN, VK_TAB, 0);
            return true;
        case 13:
            EndBy(true);
            return true;
        case 27:
            EndBy(false);
            return true;
        default:
            break;
    }
    if (RefusedByInvalidChars(&ch, 1)) return true;
    // A surrogate pair arrives as two WM_CHAR messages. The first half counts one byte, and the
    // second completes the pair, which still counts one, so a pair that starts within the limit
    // can be finished.
    return !FitsByteLimit(&ch, 1);  // silently dropped over the limit
}

// Returns true when the paste is refused. False lets the native edit do the paste itself, which is
// also the answer when the clipboard holds no text.
bool CUIEditWnd::OnPaste() {
    IUIEdit* edit = Edit();
    if (!edit) return false;
    WString text;
    if (!vesk::controls::GetClipboardText(m_hWnd, &text)) return false;
    // A single-line edit takes the first line only: that is what would be inserted.
    if (!(GetWindowLongW(m_hWnd, GWL_STYLE) & ES_MULTILINE)) {
        // For "ab\r\ncd" only "ab" is checked, so an invalid character or too many bytes on a
        // later line do not refuse the paste.
        const size_t br = text.find_first_of(u"\r\n");
        if (br != WString::npos) text.resize(br);
    }
    const int length = static_cast<int>(text.size());
    if (RefusedByInvalidChars(text.c_str(), length) || !FitsByteLimit(text.c_str(), length)) return true;
    if (edit->IsNeedCheckPos()) {
        const UIRect target = TargetRect();
        UIRect now;
        GetWindowRect(m_hWnd, &now);
        // GetWindowRect reports screen coordinates, while TargetRect uses client coordinates for a
        // child, so both must be in one system before they are compared.
        if (!HostLayered()) MapWindowPoints(nullptr, Host(), reinterpret_cast<POINT*>(&now), 2);
        if (!EqualRect(&now, &target))
            SetWindowPos(m_hWnd, nullptr, target.left, target.top, target.GetWidth(), target.GetHeight(),
                         SWP_NOZORDER);
    }
    return false;
}

LRESULT CUIEditWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    // The owner may be told something that ends the window (and this object) meanwhile:
    // the object is deleted only once the outermost message is done.
    ++m_nDepth;
    LRESULT result = 0;
    bool handled = true;
    switch (msg) {
        case WM_KILLFOCUS:
            result = CWindowWnd::HandleMessage(msg, wParam, lParam);
            // Hiding a window that has the focus can raise a second WM_KILLFOCUS, as can the real
            // loss that follows the one EndBy posted. The flag is set before the owner is called,
            // so even a nested message tells it once.
            if (!m_bKillFocusTold && m_hWnd) {
                m_bKillFocusTold = true;
                if (IUIEdit* edit = Edit()) edit->OnEditKillFocus();
                // The owner's callback may have destroyed the window, so m_hWnd is tested again.
                // WM_CLOSE is posted so that the window does not go in the middle of this message.
                if (m_hWnd) ::ShowWindow(m_hWnd, SW_HIDE);
                PostMessage(WM_CLOSE);
            }
            break;
        case WM_KEYDOWN: {
            IUIEdit* edit = Edit();
            // CUIEdit keeps the default null here, so its keys and wheel stay with the native
            // edit. An owner that names a window, such as a drop-down list, receives them instead.
            HWND forward = edit ? edit->GetEditWindow() : nullptr;
            const bool navigation =
                wParam == VK_RETURN || wParam == VK_ESCAPE || wParam == VK_UP || wParam == VK_DOWN;
            if (navigation && forward && IsWindow(forward))
                ::PostMessageW(forward, WM_KEYDOWN, wParam, lParam);
            else
                handled = false;
            break;
        }
        case WM_CHAR:
            handled = OnChar(static_cast<WCHAR>(wParam));
            break;
        case WM_MOUSEWHEEL: {
            IUIEdit* edit = Edit();
            HWND forward = edit ? edit->GetEditWindow() : nullptr;
            if (forward && IsWindow(forward))
                ::PostMessageW(forward, WM_MOUSEWHEEL, wParam, lParam);
            else
                handled = false;
            break;
        }
        case WM_PASTE:
            handled = OnPaste();
            break;
        case uinative::OCM_COMMAND:
            if (HIWORD(static_cast<DWORD>(wParam)) == EN_CHANGE && m_pOwner && m_hWnd) {
                WString text = WindowText(m_hWnd);
                // Equal texts stop the echo. When SetEditText changes an open window it stores
                // m_sText first, so the EN_CHANGE from SetWindowTextW finds nothing new and no
                // second notification goes out. In the other direction updateWindow is false, as
                // writing the text back would move the caret.
                if (m_pOwner->GetText() != text.c_str())
                    EditOf(m_pOwner)->SetEditText(text.c_str(), true, false);
                Wipe(text);
            } else {
                handled = false;
            }
            break;
        default:
            handled = false;
            break;
    }
    if (!handled) result = CWindowWnd::HandleMessage(msg, wParam, lParam);
    // If the window is destroyed inside a nested message, the depth is still at least 1 there, so
    // OnAfterDestroy only sets m_bGone and the outermost call deletes the object here. The result
    // is in a local because no member may be read afterwards.
    if (--m_nDepth == 0 && m_bGone) delete this;
    return result;
}

// The host handle is fetched before the owner is told, because the callback may free the owner.
// From then on only the handle is used, and it is tested with IsWindow first.
void CUIEditWnd::OnAfterDestroy(HWND) {
    CUIControl* owner = m_pOwner;
    m_pOwner = nullptr;
    m_bGone = true;
    CUIManager* manager = owner ? owner->GetManager() : nullptr;
    HWND host = manager ? manager->GetPaintWindow() : nullptr;
    const bool byKey = m_nClosedByReturn || m_nClosedByEscape;
    if (IUIEdit* edit = EditOf(owner)) edit->OnEditWindowClosed(m_nClosedByReturn, m_nClosedByEscape);
    // Return or Escape ended the edit with the keyboard focus in it: the window keeps it.
    if (byKey && host && IsWindow(host) && IsWindowVisible(host) && ::GetFocus() == nullptr) ::SetFocus(host);
    if (m_nDepth == 0) delete this;
}

// ---- CUIEdit -----------------------------------------------------------------------------

CUIEdit::CUIEdit() {
    m_hCursor = LoadCursorW(nullptr, IDC_IBEAM);
    m_fontDisabled.crColor = kHintColor;
}

// The window must be detached here: it holds a raw pointer to this control and would otherwise
// call OnEditKillFocus or OnEditWindowClosed on a destroyed object.
CUIEdit::~CUIEdit() {
    WipePassword();
    if (m_pWindow) {
        CUIEditWnd* wnd = m_pWindow;
        m_pWindow = nullptr;
        wnd->DetachOwner();
    }
}

void CUIEdit::WipePassword() {
    if (!m_bPassword) return;
    for (int i = 0; i < m_sText.GetLength(); ++i) m_sText.SetAt(i, kWipe);
}

// A stored pointer is not enough, since the native window may already be gone while the object
// still awaits its deletion.
bool CUIEdit::HasLiveWindow() const {
    return m_pWindow && m_pWindow->GetHWND() && IsWindow(m_pWindow->GetHWND());
}

HWND CUIEdit::GetEditHwnd() const {
    return HasLiveWindow() ? m_pWindow->GetHWND() : nullptr;
}

// The cast to IUIEdit* must come before the conversion to void*, because EditOf casts straight
// back to that type.
void* CUIEdit::GetInterfaceByName(const WCHAR* name) {
    if (CStdString(name) == kUIEditInterface) return static_cast<IUIEdit*>(this);
    return CUIControl::GetInterfaceByName(name);
}

// Font 1 is also the font Init gives the native window, so the two must change together. A font
// height of 16 at scale 1 gives a line of 18.
int CUIEdit::LineHeight() const {
    if (!m_pManager) return Scaled(kLineHeightAlone);
    return m_pManager->GetFontMetrics(1).tmHeight + Scaled(kLineExtraHeight);
}

UIRect CUIEdit::GetEditRect() {
    UIRect rc;
    if (!IsZero(m_rcEdit)) {
        rc = m_rcEdit;
        OffsetRect(&rc, m_rcItem.left, m_rcItem.top);
    } else {
        rc = UIRect(m_rcItem.left + m_nLeftMargin, m_rcItem.top, m_rcItem.right - m_nRightMargin,
                    m_rcItem.bottom);
    }
    if (!(m_dwEditStyle & ES_MULTILINE)) {
        // One line, centred.
        const int line = LineHeight();
        // For an item from 10 to 40 and a line of 18 at scale 1, top is 1 + 6 + 10 = 17 and bottom
        // is 35. If the line is taller than the box, the max and min keep the rectangle inside it.
        const int top = std::max<int>(rc.top, Scaled(1) + (rc.bottom - rc.top - line) / 2 + rc.top);
        rc.bottom = std::min<LONG>(rc.bottom, top + line);
        rc.top = top;
    }
    return rc;
}

void CUIEdit::OnEditKillFocus() {
    m_bFocused = false;
    Invalidate();
    if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_KILLFOCUS);
}

void CUIEdit::OnEditWindowClosed(WPARAM wParam, LPARAM lParam) {
    // Cleared before the notification, so a listener that asks for the edit window or opens a new
    // one does not meet the old pointer.
    m_pWindow = nullptr;
    Invalidate();
    if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_EDITCLOSED, wParam, lParam);
}

void CUIEdit::SetEditText(const WCHAR* text, bool notify, bool updateWindow) {
    if (text != m_sText.GetData()) WipePassword();  // not when handed the text's own storage
    m_sText = text;
    if (updateWindow && HasLiveWindow()) SetWindowTextW(m_pWindow->GetHWND(), m_sText);
    Invalidate();
    if (notify && m_pManager) m_pManager->SendNotification(this, UINOTIFY_TEXTCHANGED);
}

void CUIEdit::SetText(const WCHAR* text) {
    if (text != m_sText.GetData()) WipePassword();
    CUIControl::SetText(text);
}

void CUIEdit::OpenEditWindow() {
    m_pWindow = CUIEditWnd::Open(this);
    // A limit of 0 need not be passed on: the window starts with -1, and both mean no limit.
    if (m_pWindow && m_nLimitAnsi > 0) m_pWindow->SetLimitAnsiText(m_nLimitAnsi);
}

// The close is sent, not posted, so an open window has normally reported its end and m_pWindow is
// null before the focus is set again.
void CUIEdit::SetFocus() {
    if (HasLiveWindow())
        SendMessageTimeoutW(m_pWindow->GetHWND(), WM_CLOSE, 0, 0, SMTO_NORMAL, kEditCloseTimeoutMs, nullptr);
    m_bFocused = true;
    CUIControl::SetFocus();
    Invalidate();
}

// A case that returns has used up the event; one that breaks hands it to CUIControl. A disabled
// box therefore leaves cursor, focus, click and hover to the base class.
void CUIEdit::HandleEvent(UIEvent& event) {
    switch (event.Type) {
        case UIEVENT_SETCURSOR:
            if (!IsEnabled()) break;
            ::SetCursor(m_hCursor);
            return;
        case UIEVENT_WINDOWSIZE:
            if (!HasLiveWindow()) break;
            if (m_pManager) m_pManager->SetFocus(nullptr);
            return;
        case UIEVENT_SETFOCUS:
            if (!IsEnabled() || m_bReadOnly) break;
            m_bFocused = true;
            if (!HasLiveWindow())
                OpenEditWindow();
            else if (m_nLimitAnsi > 0)
                m_pWindow->SetLimitAnsiText(m_nLimitAnsi);
            Invalidate();
            if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_SETFOCUS);
            return;
        case UIEVENT_BUTTONDOWN:
            // A read-only box opens its (read-only) window on a click once it has the focus.
            if (!m_bFocused || !IsEnabled() || HasLiveWindow()) break;
            OpenEditWindow();
            Invalidate();
            if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_SETFOCUS);
            return;
        case UIEVENT_MOUSEENTER:
        case UIEVENT_MOUSELEAVE:
            if (!IsVisible() || !IsEnabled()) break;
            if (event.Type == UIEVENT_MOUSEENTER)
                m_uState |= UISTATE_HOT;
            else
                m_uState &= ~UISTATE_HOT;
            Invalidate();
            return;
        default:
            break;
    }
    CUIControl::HandleEvent(event);
}

void CUIEdit::SetReadOnly(bool readOnly) {
    m_bReadOnly = readOnly;
    Invalidate();
}

// m_bPassword mirrors the ES_PASSWORD bit, and SetPassword keeps the same pairing; changing one
// alone would make the drawn text and the native window disagree. An open window keeps the style
// it was created with, and the new one applies at the next opening.
void CUIEdit::SetEditStyle(DWORD style) {
    m_dwEditStyle = style;
    m_bPassword = (style & ES_PASSWORD) != 0;
    Invalidate();
}

void CUIEdit::SetPassword(bool password) {
    m_dwEditStyle = password ? (m_dwEditStyle | ES_PASSWORD) : (m_dwEditStyle & ~ES_PASSWORD);
    m_bPassword = password;
    Invalidate();
}

bool CUIEdit::SetLimitText(int limit) {
    m_nLimitText = limit;
    // Unlike in Init, 0 is sent too: EM_LIMITTEXT with 0 brings back the native maximum, which
    // lifts an earlier limit.
    if (HasLiveWindow()) ::SendMessageW(m_pWindow->GetHWND(), EM_LIMITTEXT, static_cast<WPARAM>(limit), 0);
    return true;
}

void CUIEdit::SetLimitAnsiText(int limit) {
    m_nLimitAnsi = limit;
    if (HasLiveWindow()) m_pWindow->SetLimitAnsiText(limit);
}

// Nothing is stored: without an open window the call has no effect, and Init selects the whole
// text on opening.
void CUIEdit::SetSel(int start, int end) {
    if (HasLiveWindow()) ::SendMessageW(m_pWindow->GetHWND(), EM_SETSEL, static_cast<WPARAM>(start), end);
}

void CUIEdit::SetUseEditBorder(bool border) {
    m_dwEditStyle = border ? (m_dwEditStyle | WS_BORDER) : (m_dwEditStyle & ~WS_BORDER);
    Invalidate();
}

void CUIEdit::Show(bool visible) {
    if (!visible && HasLiveWindow()) m_pWindow->Close();
    SetVisible(visible, false);
}

void CUIEdit::SetImage(GpBitmap* image, int frames, int left, int top, int right, int bottom) {
    if (image) {
        m_bkImage.pImage = image;
        m_bkImage.nFrameCount = frames;
        m_bkImage.nStyleLeft = left;
        m_bkImage.nStyleTop = top;
        m_bkImage.nStyleRight = right;
        m_bkImage.nStyleBottom = bottom;
    }
    Invalidate();
}

void CUIEdit::SetStateFonts(const UIFontInfo& normal, const UIFontInfo& hot, const UIFontInfo& editing,
                            const UIFontInfo& disabled) {
    m_fontNormal = normal;
    m_fontHot = hot;
    m_fontEditing = editing;
    m_fontDisabled = disabled;
    Invalidate();
}

bool CUIEdit::SetFontInfo(const WCHAR* part, const UIFontInfo& info) {
    CStdString p(part);
    if (p.CompareNoCase(u"normal") == 0) {
        m_fontNormal = info;
    } else if (p.CompareNoCase(u"focus") == 0) {
        m_fontHot = info;
    } else if (p.CompareNoCase(u"push") == 0) {
        m_fontEditing = info;
    } else if (p.CompareNoCase(u"disable") == 0) {
        m_fontDisabled = info;
    } else if (p.CompareNoCase(u"text") == 0) {
        // "text" leaves the disabled font alone, as that font also draws the hint and would lose
        // its paler colour.
        m_fontNormal = m_fontHot = m_fontEditing = info;
    } else {
        return false;
    }
    Invalidate();
    return false;
}

bool CUIEdit::SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) {
    CStdString p(part);
    if (p.CompareNoCase(u"image") == 0)
        m_bkImage = info;
    else if (p.CompareNoCase(u"icon") == 0)
        m_iconImage = info;
    else
        return false;
    Invalidate();
    return false;
}

// Only a height is reported; the width is 0. A font height of 16 at scale 1.5 gives 16 + 18 = 34.
UISize CUIEdit::MeasureSize(UISize) {
    const int font = m_pManager ? m_pManager->GetFontMetrics(1).tmHeight : 0;
    return UISize(0, font + Scaled(kBoxExtraHeight));
}

void CUIEdit::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    // A null value becomes an empty string, which FlagValue reads as true, so a flag given without
    // a value is switched on.
    if (!value) value = u"";
    if (n == u"editmargin") {
        UISize m = ParseScaledSize(value);
        SetEditMargin(m.cx, m.cy);
    } else if (n == u"align" || n == u"case" || n == u"autoscroll" || n == u"editstyle" ||
               n == u"endellipsis" || n == u"wantreturn") {
        // ParseEditStyle changes a copy, and SetEditStyle then stores it, so m_bPassword is
        // brought in line whichever attribute changed the bits.
        DWORD style = m_dwEditStyle;
        ParseEditStyle(name, value, style);
        SetEditStyle(style);
    } else if (n == u"sel") {
        UISize sel = ParseIntPair(value);
        SetSel(sel.cx, sel.cy);
    } else if (n == u"readonly") {
        SetReadOnly(FlagValue(value));
    } else if (n == u"password") {
        SetPassword(FlagValue(value));
    } else if (n == u"useeditborder") {
        SetUseEditBorder(FlagValue(value));
    } else if (n == u"needcheckpos") {
        m_bNeedCheckPos = FlagValue(value);
    } else if (n == u"transparent") {
        m_bTransparent = FlagValue(value);
    } else if (n == u"deftextinright") {
        m_bDefaultTextRight = FlagValue(value);
    } else if (n == u"usegdiplus") {
        m_bUseGdiplus = FlagValue(value);
    } else if (n == u"borderwidth") {
        m_nBorderWidth = ParseScaledInt(value);
    } else if (n == u"limittext") {
        SetLimitText(static_cast<int>(UIParseLong(value, nullptr)));
    } else if (n == u"limitansitext") {
        SetLimitAnsiText(static_cast<int>(UIParseLong(value, nullptr)));
    } else if (n == u"defaulttext") {
        m_sDefaultText = value;
    } else if (n == u"invalidchars") {
        m_sInvalidChars = value;
    } else if (n == u"rectedit") {
        m_rcEdit = ParseScaledRect(value);
    } else if (n == u"recticon") {
        m_rcIcon = ParseScaledRect(value);
    } else if (n == u"editbgcolor") {
        m_crEditBk = ParseColor(value);
    } else {
        CUIControl::SetAttribute(name, value);
    }
}

// The mask replaces units one for one, so the length is kept: an empty password stays empty and
// Paint still shows the hint.
CStdString CUIEdit::GetShownText() const {
    if (!m_bPassword) return m_sText;
    CStdString shown(m_sText);
    const WCHAR mask = UIIsVistaOrLater() ? kBullet : kOldMask;
    for (int i = 0; i < shown.GetLength(); ++i) shown.SetAt(i, mask);
    return shown;
}

UINT CUIEdit::GetPaintState() const {
    UINT state = m_uState;
    if (IsFocused()) state |= UISTATE_FOCUSED;
    if (m_bReadOnly) state |= 0x40;
    if (!IsEnabled()) state |= UISTATE_DISABLED;
    if (HasLiveWindow()) state |= UISTATE_PUSHED;
    return state;
}

// The order sets the precedence: disabled wins over editing, and editing over hot. Focused and
// read-only have no font of their own.
const UIFontInfo& CUIEdit::FontForState(UINT state) const {
    if (state & UISTATE_DISABLED) return m_fontDisabled;
    if (state & UISTATE_PUSHED) return m_fontEditing;
    if (state & UISTATE_HOT) return m_fontHot;
    return m_fontNormal;
}

// Paints from back to front: background, icon, edit background, then the text or hint. An image
// with too few frames for the state falls back to frame 0.
void CUIEdit::Paint(HDC hdc, const RECT& rcPaint) {
    RECT visible{};
    if (!IntersectRect(&visible, &rcPaint, &m_rcItem)) return;
    const UINT state = GetPaintState();
    const int frame = StateToImageIndex(state);
    if (m_bkImage.pImage)
        UIRender::DrawImageFrameOnDC(hdc, m_rcItem.left, m_rcItem.top, m_rcItem.right, m_rcItem.bottom,
                                     m_bkImage, frame < m_bkImage.nFrameCount ? frame : 0, UIDRAW_STYLEBOX);
    if (m_iconImage.pImage) {
        UIRect rc = m_rcItem;
        if (!IsZero(m_rcIcon)) {
            rc = m_rcIcon;
            OffsetRect(&rc, m_rcItem.left, m_rcItem.top);
        }
        UIRender::DrawImageFrameOnDC(hdc, rc.left, rc.top, rc.right, rc.bottom, m_iconImage,
                                     frame < m_iconImage.nFrameCount ? frame : 0, UIDRAW_STRETCH);
    }

    CStdString text = GetShownText();
    bool hint = false, hintRight = false;
    if (text.IsEmpty()) {
        hint = true;
        text = m_sDefaultText;
        if (IsFocused() && m_bDefaultTextRight && !text.IsEmpty()) {
            hintRight = true;
            text = CStdString(kHintArrow) + m_sDefaultText;
        }
    }

    const bool live = HasLiveWindow();
    if (live && m_crEditBk != kUIColorNone) {
        UIRect bk;
        if (!IsZero(m_rcEdit)) {
            bk = m_rcEdit;
            OffsetRect(&bk, m_rcItem.left, m_rcItem.top);
        } else {
            const int line = LineHeight();
            const int top = (m_rcItem.bottom - m_rcItem.top - line) / 2 + m_rcItem.top + Scaled(1);
            bk = UIRect(m_rcItem.left + m_nLeftMargin, top, m_rcItem.right - m_nRightMargin, top + line);
        }
        GpGraphics* g = nullptr;
        if (GdipCreateFromHDC(hdc, &g) == Ok) {
            // COLORREF stores red in the low byte and ARGB stores blue there, so the channels are
            // moved one by one: RGB(0x10, 0x20, 0x30) becomes 0xFE102030.
            const ARGB color = (static_cast<ARGB>(kEditBkAlpha) << 24) | (GetRValue(m_crEditBk) << 16) |
                               (GetGValue(m_crEditBk) << 8) | GetBValue(m_crEditBk);
            GpSolidFill* brush = nullptr;
            if (GdipCreateSolidFill(color, &brush) == Ok) {
                GdipFillRectangleI(g, brush, bk.left, bk.top, bk.GetWidth(), bk.GetHeight());
                GdipDeleteBrush(brush);
            }
            GpPen* pen = nullptr;
            if (GdipCreatePen1(color, 1.0f, UnitPixel, &pen) == Ok) {
                // GDI+ draws the outline's right and bottom edges at left + width and top +
                // height, so one is taken off to stay inside the filled area.
                GdipDrawRectangleI(g, pen, bk.left, bk.top, bk.GetWidth() - 1, bk.GetHeight() - 1);
                GdipDeletePen(pen);
            }
            GdipDeleteGraphics(g);
        }
    }
    if (live) {
        // The native window repaints over the new background.
        UpdateWindow(m_pWindow->GetHWND());
        InvalidateRect(m_pWindow->GetHWND(), nullptr, TRUE);
    }

    // With a transparent native window open, that window shows the text, and drawing it here too
    // would double it. The right-hand hint is still drawn, as the native edit is empty then.
    if (text.IsEmpty() || (live && m_bTransparent && !hintRight)) return;
    const UIFontInfo& font = hint ? m_fontDisabled : FontForState(state);
    RECT rc = GetEditRect();
    UINT format = (m_dwEditStyle & ES_MULTILINE) ? (DT_WORDBREAK | DT_NOPREFIX)
                                                 : (DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (!m_bUseGdiplus) {
        // Where the native edit puts its text, aligned as it aligns it.
        rc.left += Scaled(2);
        rc.right -= Scaled(2);
        rc.top -= Scaled(1);
        // ES_CENTER and ES_RIGHT have the same values as DT_CENTER and DT_RIGHT (1 and 2), so the
        // style bits can go straight into the format.
        format |= (m_dwEditStyle & (ES_CENTER | ES_RIGHT)) | DT_EDITCONTROL;
    }
    if (hintRight) format |= DT_RIGHT;
    UIRender::DrawTextWithFont(hdc, rc, text, font, format, m_bUseGdiplus);
}
