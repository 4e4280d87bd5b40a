// The manager's structure, life, painting and shared tables (input: ui_manager_input.cpp).
#include "ui/core/ui_manager.h"

#include <cstring>

#include "platform/gdiplus/gdiplus.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"
#include "platform/windows/paint_state.h"
#include "ui/core/ui_dpi.h"
#include "ui/core/ui_manager_shared.h"
#include "ui/core/ui_native.h"

namespace ui_shared {

// The static is built on the first call, so other static initialisers may call this in any order.
// All managers in the process share this one object.
Shared& State() {
    static Shared s;
    return s;
}

}  // namespace ui_shared

using ui_shared::State;

namespace {

// Default colours of the table (red, green, blue); entries left out are black.
struct ColorDefault {
    int index;
    COLORREF color;
    COLORREF second;
};
constexpr COLORREF kNoSecond = 0;
// Indexes may have gaps (2, 4 and 9 are absent) because lookups compare the index field and do not
// use the position in the array. An index must appear once, since the first match wins.
constexpr ColorDefault kColorDefaults[] = {
    {1, RGB(239, 239, 235), kNoSecond},
    {3, RGB(238, 238, 238), kNoSecond},
    {5, RGB(96, 96, 80), kNoSecond},
    {6, RGB(250, 250, 252), RGB(215, 215, 227)},
    {7, RGB(248, 248, 248), RGB(214, 214, 214)},
    {8, RGB(215, 215, 227), RGB(250, 250, 252)},
    {10, RGB(0, 0, 20), kNoSecond},
    {11, RGB(204, 204, 204), kNoSecond},
    {12, RGB(123, 158, 189), kNoSecond},
    {13, RGB(123, 158, 189), kNoSecond},
    {14, RGB(204, 204, 204), kNoSecond},
    {15, RGB(140, 140, 140), kNoSecond},
    {16, RGB(255, 255, 255), kNoSecond},
    {17, RGB(173, 195, 231), kNoSecond},
    {18, RGB(255, 255, 255), kNoSecond},
    {19, RGB(255, 255, 255), kNoSecond},
    {20, RGB(233, 245, 255), kNoSecond},
    {21, RGB(242, 242, 246), kNoSecond},
    {22, RGB(255, 255, 255), RGB(236, 242, 255)},
    {23, RGB(171, 173, 179), kNoSecond},
    {24, RGB(61, 123, 173), kNoSecond},
    {25, RGB(204, 204, 204), kNoSecond},
    {28, RGB(204, 204, 204), kNoSecond},
    {30, RGB(255, 255, 255), kNoSecond},
    {31, RGB(255, 251, 255), kNoSecond},
    {32, RGB(255, 251, 255), kNoSecond},
    {33, RGB(255, 251, 255), kNoSecond},
    {35, RGB(167, 166, 170), kNoSecond},
    {36, RGB(167, 166, 170), kNoSecond},
    {37, RGB(171, 173, 179), kNoSecond},
    {38, RGB(226, 227, 234), kNoSecond},
    {39, RGB(61, 123, 173), kNoSecond},
    {40, RGB(183, 217, 237), kNoSecond},
    {41, RGB(204, 204, 204), kNoSecond},
    {42, RGB(204, 204, 204), kNoSecond},
    {43, RGB(208, 180, 80), kNoSecond},
    {44, RGB(129, 81, 25), kNoSecond},
    {45, RGB(233, 231, 215), RGB(150, 150, 147)},
    {46, RGB(218, 219, 201), kNoSecond},
    {47, RGB(197, 193, 177), kNoSecond},
    {50, RGB(255, 255, 204), kNoSecond},
    {51, RGB(255, 204, 204), kNoSecond},
    {52, RGB(145, 146, 119), kNoSecond},
    {53, RGB(195, 196, 179), kNoSecond},
    {54, RGB(255, 255, 255), kNoSecond},
    {55, RGB(0, 0, 255), kNoSecond},
    {56, RGB(255, 251, 255), kNoSecond},
    {58, RGB(255, 251, 255), RGB(233, 231, 215)},
    {59, RGB(255, 251, 255), kNoSecond},
    {60, RGB(148, 166, 181), kNoSecond},
};

const ColorDefault* FindColorDefault(int index) {
    for (const auto& c : kColorDefaults)
        if (c.index == index) return &c;
    return nullptr;
}

// Index 0 is rejected, so the shared arrays are used from 1 up to and including the count, and
// slot 0 stays free as a fallback.
bool ValidFont(int index) {
    return index >= 1 && index <= kFontCount;
}
bool ValidColor(int index) {
    return index >= 1 && index <= kColorCount;
}

struct CountData {
    int count = 0;
};

// Answers null for each control so that the walk finds no match and goes on; the result is the
// counter reached through data.
CUIControl* CountControl(CUIControl*, void* data) {
    ++static_cast<CountData*>(data)->count;
    return nullptr;
}

// Open addressing with linear probing: a taken slot sends the control to the next one, wrapping at
// the end. With equal names, the control inserted first sits earlier on the probe path, so
// FindControlByName returns that one. Unnamed controls are skipped and cannot be found by name.
CUIControl* InsertName(CUIControl* control, void* data) {
    auto* table = static_cast<CStdPtrArray*>(data);
    CStdString name = control->GetName();
    if (name.IsEmpty()) return nullptr;
    int size = table->GetSize();
    int slot = static_cast<int>(UIHashName(name) % static_cast<UINT>(size));
    for (int tries = 0; tries < size; ++tries) {
        if (!table->GetAt(slot)) {
            table->SetAt(slot, control);
            return nullptr;
        }
        slot = (slot + 1) % size;
    }
    return nullptr;  // the table is full: the control is left out
}

}  // namespace

// Hashes from the last character to the first, in wrapping unsigned arithmetic. For "12" it takes
// '2' (50) first, then 50 * 33 + 49 = 1699; in a table of 55 slots that is slot 49. Character
// codes are used as they are, so a change of case changes the hash.
UINT UIHashName(const WCHAR* name) {
    UINT hash = 0;
    if (!name) return 0;
    size_t n = WStrLen(name);
    while (n > 0) hash = hash * 33 + static_cast<UINT>(name[--n]);
    return hash;
}

// Builds one entry from the stock font. An index out of range, and index 4, give an all-zero
// LOGFONTW. Heights are normally negative (character height), so subtracting makes the font
// larger: with h = -11, index 6 becomes -14, index 7 becomes -18 and index 9 shrinks to -9.
LOGFONTW UIFontTableEntry(int index, const LOGFONTW& stock, const WCHAR* face, bool vista) {
    LOGFONTW lf{};
    if (!ValidFont(index) || index == 4) return lf;
    lf = stock;
    std::memset(lf.lfFaceName, 0, sizeof lf.lfFaceName);
    // Copies at most LF_FACESIZE - 1 characters, so the zeros set above always leave a terminator.
    // A null face leaves the name empty.
    for (int i = 0; face && face[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = face[i];
    LONG h = vista ? -CUIDpiScale::GetInstance().ScaleFontSize(12) : stock.lfHeight;
    lf.lfHeight = h;
    switch (index) {
        case 2:
            lf.lfWeight = FW_BOLD;
            break;
        case 5:
            lf.lfUnderline = 1;
            break;
        case 6:
            lf.lfHeight = h - 3;
            lf.lfWeight = FW_BOLD;
            break;
        case 7:
            lf.lfHeight = h - 7;
            lf.lfWeight = FW_BOLD;
            break;
        case 8:
            lf.lfHeight = h - 4;
            break;
        case 9:
            lf.lfHeight = h + 2;
            break;
        default:
            break;
    }
    return lf;
}

COLORREF UIDefaultColor(int index) {
    const ColorDefault* c = FindColorDefault(index);
    return c ? c->color : 0;
}

COLORREF UIDefaultColor2(int index) {
    const ColorDefault* c = FindColorDefault(index);
    return c ? c->second : 0;
}

// Invalidate and InvalidateRect compare the calling thread with this id to choose between a direct
// call and a message. A non-zero id set before the first manager is built is kept by
// FillSharedTables.
void SetUIThreadId(DWORD threadId) {
    State().uiThread.store(threadId);
}

// ---- life -----------------------------------------------------------------------------

void CUIManager::FillSharedTables() {
    ui_shared::Shared& s = State();
    // Runs once per process: later managers find the tables filled and keep the fonts, colours and
    // thread id already there.
    if (s.filled) return;
    s.filled = true;
    LOGFONTW stock{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof stock, &stock);
    bool vista = UIIsVistaOrLater();
    for (int i = 1; i <= kFontCount; ++i)
        s.fonts[i] = UIFontTableEntry(i, stock, GetSystemUIFontFace(), vista);
    for (int i = 1; i <= kColorCount; ++i) {
        s.colors[i] = UIDefaultColor(i);
        s.colors2[i] = UIDefaultColor2(i);
    }
    // Without an earlier SetUIThreadId, the thread that builds the first manager counts as the UI
    // thread.
    if (s.uiThread.load() == 0) s.uiThread.store(GetCurrentThreadId());
    INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    // A worker's rectangle travels by value: the receiver reads a copy, never the
    // sender's memory (which may be gone once the send timed out).
    vesk::windows::SetMessageRecordSize(kMsgInvalidate, true, sizeof(RECT));
}

CUIManager::CUIManager() {
    m_uMsgMouseWheel = RegisterWindowMessageW(u"MSWHEEL_ROLLMSG");
    GdiplusStartupInput input;
    // A zero token records that GDI+ did not start, and the destructor then skips the matching
    // shutdown.
    if (GdiplusStartup(&m_gdiplusToken, &input, nullptr) != Ok) m_gdiplusToken = 0;
    FillSharedTables();
}

CUIManager::~CUIManager() {
    DeleteQueued();
    // The member is cleared before the delete, so a name lookup made while the tree is being torn
    // down gets null instead of walking controls that are half destroyed.
    CUIControl* root = m_pRoot;
    m_pRoot = nullptr;
    delete root;
    for (int i = 0; i < m_aTimers.GetSize(); ++i) delete static_cast<TimerRecord*>(m_aTimers.GetAt(i));
    m_aTimers.Empty();
    if (m_hwndTooltip && IsWindow(m_hwndTooltip)) DestroyWindow(m_hwndTooltip);
    m_hwndTooltip = nullptr;
    FreeBuffer();
    if (m_hDcPaint) ReleaseDC(m_hWndPaint, m_hDcPaint);
    m_hDcPaint = nullptr;
    int at = State().managers.Find(this);
    if (at >= 0) State().managers.Remove(at);
    if (m_hEditBackBrush) DeleteObject(m_hEditBackBrush);
    // Comes last because GDI+ objects have to be released before GdiplusShutdown, and deleting the
    // controls above may release some.
    if (m_gdiplusToken) GdiplusShutdown(m_gdiplusToken);
}

// Takes a window DC that the manager keeps until Detach or the destructor releases it. The list
// check prevents a second entry, which matters because both of those remove only one.
void CUIManager::BindWindow(HWND hwnd) {
    m_hWndPaint = hwnd;
    m_hDcPaint = GetDC(hwnd);
    if (State().managers.Find(this) < 0) State().managers.Add(this);
}

// Once the window handle is null, HandleWindowMessage, Invalidate and RebuildBuffer return at
// once. The control tree and the off-screen buffer stay until they are replaced or the manager is
// destroyed.
void CUIManager::Detach() {
    if (m_hDcPaint) ReleaseDC(m_hWndPaint, m_hDcPaint);
    m_hDcPaint = nullptr;
    m_hWndPaint = nullptr;
    int at = State().managers.Find(this);
    if (at >= 0) State().managers.Remove(at);
}

void CUIManager::SetInstanceHandle(HINSTANCE instance) {
    State().instance = instance;
    // The resource module defaults to the first instance set here; a later call does not override
    // it, only SetResourceInstance does.
    if (!State().resourceInstance) State().resourceInstance = instance;
}

HINSTANCE CUIManager::GetInstanceHandle() {
    return State().instance;
}
HINSTANCE CUIManager::GetResourceInstance() {
    return State().resourceInstance;
}
void CUIManager::SetResourceInstance(HINSTANCE instance) {
    State().resourceInstance = instance;
}

void CUIManager::DeleteQueued() {
    // Deleting a control may queue nothing new, but take the list first all the same.
    while (m_aDelayedCleanup.GetSize() > 0) {
        auto* control = static_cast<CUIControl*>(m_aDelayedCleanup.GetAt(0));
        // Taken off the list before the delete, so ForgetControl finds no queued entry if it is
        // called for this control while it is being destroyed.
        m_aDelayedCleanup.Remove(0);
        delete control;
    }
    m_aDelayedCleanup.Empty();
}

// Drops the manager's pointers to a control that is going away: focus, hover, click, key and
// pending focus, the root, its timers and its place in the delete queue. A new member that stores
// a control pointer needs a line here too, or it would dangle.
void CUIManager::ForgetControl(CUIControl* control) {
    if (m_pFocus == control) m_pFocus = nullptr;
    if (m_pEventHover == control) {
        m_pEventHover = nullptr;
        HideToolTip();
    }
    if (m_pEventClick == control) m_pEventClick = nullptr;
    if (m_pEventKey == control) m_pEventKey = nullptr;
    if (m_pPendingFocus == control) m_pPendingFocus = nullptr;
    if (m_pRoot == control) m_pRoot = nullptr;
    // Walks backwards because removing an entry shifts the later ones down; going forwards would
    // skip the record after each removed one.
    for (int i = m_aTimers.GetSize() - 1; i >= 0; --i) {
        auto* t = static_cast<TimerRecord*>(m_aTimers.GetAt(i));
        if (t->control != control) continue;
        if (t->hwnd && IsWindow(t->hwnd)) ::KillTimer(t->hwnd, t->windowId);
        delete t;
        m_aTimers.Remove(i);
    }
    for (auto it = m_mTimerIds.begin(); it != m_mTimerIds.end();) {
        if (it->first.first == control)
            it = m_mTimerIds.erase(it);
        else
            ++it;
    }
    // A control deleted directly while still queued must leave the queue, or DeleteQueued would
    // delete it a second time.
    int queued = m_aDelayedCleanup.Find(control);
    if (queued >= 0) m_aDelayedCleanup.Remove(queued);
    // The table holds raw pointers, and emptying a single slot would cut the probe path of other
    // names. It is dropped whole and rebuilt by the next lookup.
    ClearNameTable();
}

// ---- the tree -------------------------------------------------------------------------

bool CUIManager::AttachRoot(CUIControl* root) {
    SetFocus(nullptr);
    m_pEventKey = nullptr;
    m_pEventHover = nullptr;
    m_pEventClick = nullptr;
    ClearNameTable();
    if (m_pRoot) {
        // The replacement may be requested from an event of a control in the old tree, so that
        // tree is not deleted here. The posted message frees it once the current handler has
        // returned; without a window it waits for the next DeleteQueued.
        m_aDelayedCleanup.Add(m_pRoot);
        if (m_hWndPaint) ::PostMessageW(m_hWndPaint, kMsgDelayedDelete, 0, 0);
    }
    m_pRoot = root;
    // A new root is laid out in the window (and the buffer made) at the next paint; a
    // window already at its size would otherwise have no buffer, and a layered one would
    // show nothing until it was resized.
    m_bLayoutPending = root != nullptr;
    m_bBufferDirty = true;
    // A null root still detaches the old tree; false only says that no new one is attached.
    if (!root) return false;
    root->SetManager(this, root->GetParent());
    ClearNameTable();
    return true;
}

bool CUIManager::BindControlTree(CUIControl* control, CUIControl* parent) {
    if (!control) return false;
    control->SetManager(this, parent);
    // The added controls may have names the table has not seen, so the next lookup has to rebuild
    // it.
    ClearNameTable();
    return true;
}

bool CUIManager::BindControlTree(CUIControl* control) {
    return control && BindControlTree(control, control->GetParent());
}

// Builds the table on the first lookup after it was cleared, with two walks of the tree: one to
// count, one to insert. Later lookups only hash and probe.
CUIControl* CUIManager::FindControlByName(const WCHAR* name) {
    if (!m_pRoot || !name) return nullptr;
    if (m_aNameHash.GetSize() == 0) {
        CountData count;
        m_pRoot->FindControl(&CountControl, &count, UIFIND_ALL);
        // Leaves about a tenth of the slots free: 50 controls give 55 slots. Below 10 controls
        // there is no spare slot, so both probe loops are also bounded by the table size.
        int size = count.count + count.count / 10;
        if (size <= 0) return nullptr;
        m_aNameHash.Resize(size);
        m_pRoot->FindControl(&InsertName, &m_aNameHash, UIFIND_ALL);
    }
    int size = m_aNameHash.GetSize();
    int slot = static_cast<int>(UIHashName(name) % static_cast<UINT>(size));
    for (int tries = 0; tries < size; ++tries) {
        auto* control = static_cast<CUIControl*>(m_aNameHash.GetAt(slot));
        // An empty slot ends the search, because InsertName would have put the name here at the
        // latest.
        if (!control) return nullptr;
        if (control->GetName() == name) return control;
        slot = (slot + 1) % size;
    }
    return nullptr;
}

// Ids are looked up as decimal names, so id 1010 finds the control named "1010".
CUIControl* CUIManager::FindControlById(int id) {
    CStdString name;
    name.Format(u"%d", id);
    return FindControlByName(name);
}

// ---- invalidation ---------------------------------------------------------------------

void CUIManager::Invalidate() {
    HWND hwnd = m_hWndPaint;
    if (!hwnd || !IsWindow(hwnd)) return;
    if (GetCurrentThreadId() == State().uiThread.load()) {
        ::InvalidateRect(hwnd, nullptr, FALSE);
    } else {
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(hwnd, kMsgInvalidate, 0, 0, SMTO_NORMAL, kInvalidateTimeoutMs, &answer);
    }
    m_bBufferDirty = true;
}

void CUIManager::InvalidateRect(const RECT& rc) {
    HWND hwnd = m_hWndPaint;
    if (!hwnd || !IsWindow(hwnd)) return;
    if (GetCurrentThreadId() == State().uiThread.load()) {
        ::InvalidateRect(hwnd, &rc, FALSE);
    } else {
        RECT copy = rc;
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(hwnd, kMsgInvalidate, reinterpret_cast<WPARAM>(&copy), 0, SMTO_NORMAL,
                            kInvalidateTimeoutMs, &answer);
    }
    m_bBufferDirty = true;
}

// ---- the buffer -----------------------------------------------------------------------

void CUIManager::ResetLayeredState() {
    m_iLayeredState = -1;
    m_bLayoutPending = true;
    m_bBufferDirty = true;
}

bool CUIManager::IsUpdateLayered(bool recheck) {
    if (!recheck && m_iLayeredState >= 0) return m_iLayeredState == 1;
    bool layered = false;
    if (m_hWndPaint && IsWindow(m_hWndPaint)) {
        DWORD ex = static_cast<DWORD>(GetWindowLongW(m_hWndPaint, GWL_EXSTYLE));
        COLORREF key = 0;
        BYTE alpha = 0;
        DWORD flags = 0;
        // GetLayeredWindowAttributes fails on a layered window that never had
        // SetLayeredWindowAttributes called. Such a window has to be fed through
        // UpdateLayeredWindow, so the failure is the sign looked for here.
        layered = (ex & WS_EX_LAYERED) && !GetLayeredWindowAttributes(m_hWndPaint, &key, &alpha, &flags);
    }
    m_iLayeredState = layered ? 1 : 0;
    return layered;
}

void CUIManager::FreeBuffer() {
    if (m_hDcOffscreen) {
        // GDI does not delete a bitmap while it is selected into a DC, so the original one goes
        // back first. The pixel pointer belongs to the bitmap and is cleared along with it.
        if (m_hbmpOld) SelectObject(m_hDcOffscreen, m_hbmpOld);
        DeleteDC(m_hDcOffscreen);
    }
    if (m_hbmpOffscreen) DeleteObject(m_hbmpOffscreen);
    m_hDcOffscreen = nullptr;
    m_hbmpOffscreen = nullptr;
    m_hbmpOld = nullptr;
    m_pOffscreenBits = nullptr;
    m_szOffscreen = SIZE{0, 0};
}

// Does work only while a layout is pending: it replaces the buffer with one of the client size and
// lays out the root in it. A caller that wants a rebuild must set m_bLayoutPending first, as
// UpdateLayeredWindow does for force.
bool CUIManager::RebuildBuffer() {
    if (!m_bLayoutPending || !m_hWndPaint || !IsWindow(m_hWndPaint)) return false;
    // Cleared before SetPos, so a layout requested while the tree is being placed is kept for the
    // next paint.
    m_bLayoutPending = false;
    FreeBuffer();
    RECT rc{};
    GetClientRect(m_hWndPaint, &rc);
    WCHAR title[64] = {};
    GetWindowTextW(m_hWndPaint, title, 64);
    float scale = CUIDpiScale::GetInstance().GetScale();
    // The window with this title is laid out in unscaled units: at scale 1.5 a client area of 600
    // by 300 becomes 400 by 200. Fractions are cut off.
    if (scale > 1.0f && CompareNoCase(title, kUnscaledWindowTitle) == 0) {
        rc.right = static_cast<LONG>(rc.right / scale);
        rc.bottom = static_cast<LONG>(rc.bottom / scale);
    }
    int w = rc.right - rc.left;
    int h = rc.bottom - rc.top;
    m_hDcOffscreen = CreateCompatibleDC(m_hDcPaint);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // rows top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    m_hbmpOffscreen =
        w > 0 && h > 0 ? CreateDIBSection(m_hDcPaint, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (m_hbmpOffscreen) {
        m_pOffscreenBits = static_cast<uint32_t*>(bits);
        m_szOffscreen = SIZE{w, h};
    }
    // An empty client area gets no bitmap, so the root keeps its old place; the next WM_SIZE marks
    // the layout as pending again.
    if (!m_bOffscreenPaint || !m_hDcOffscreen || !m_hbmpOffscreen) return false;
    m_hbmpOld = SelectObject(m_hDcOffscreen, m_hbmpOffscreen);
    if (m_pRoot) m_pRoot->SetPos(rc);
    return true;
}

// Zeroes the part of rc that lies inside the buffer; without the intersection a larger rectangle
// would write past the pixels. Rows run top to bottom without padding, so in a buffer 100 wide,
// left 10 and top 2 start at pixel 210.
void CUIManager::ClearBuffer(const RECT& rc) {
    if (!m_pOffscreenBits) return;
    RECT all{0, 0, m_szOffscreen.cx, m_szOffscreen.cy};
    RECT r{};
    if (!IntersectRect(&r, &rc, &all)) return;
    for (LONG y = r.top; y < r.bottom; ++y)
        std::memset(m_pOffscreenBits + static_cast<size_t>(y) * m_szOffscreen.cx + r.left, 0,
                    static_cast<size_t>(r.right - r.left) * sizeof(uint32_t));
}

void CUIManager::PaintInto(HDC hdc, const RECT& rc) {
    if (!m_pRoot) return;
    // Clipping and whatever else the controls change in the DC is undone by RestoreDC. The
    // off-screen DC is reused, so a leftover clip would cut later paints.
    int saved = SaveDC(hdc);
    IntersectClipRect(hdc, rc.left, rc.top, rc.right, rc.bottom);
    m_pRoot->Paint(hdc, rc);
    RestoreDC(hdc, saved);
}

bool CUIManager::UpdateLayeredWindow(const RECT* given, int constantAlpha, bool force) {
    if (!m_hWndPaint || !IsWindow(m_hWndPaint)) return false;
    RECT rc{};
    // A missing or empty rectangle, or a pending layout, means the whole client area: a rebuilt
    // buffer holds nothing from earlier paints.
    if (!given || m_bLayoutPending || given->right <= given->left || given->bottom <= given->top)
        GetClientRect(m_hWndPaint, &rc);
    else
        rc = *given;
    if (force || m_bLayoutPending) {
        // RebuildBuffer returns at once unless a layout is pending, so force has to set the flag.
        m_bLayoutPending = true;
        RebuildBuffer();
    }
    if (!m_bOffscreenPaint || !m_hbmpOffscreen) return false;
    if (m_bBufferDirty) {
        // Layered pixels are drawn over transparency: what was there before must not show
        // through (or add its alpha to) what is painted now.
        ClearBuffer(rc);
        PaintInto(m_hDcOffscreen, rc);
        m_bBufferDirty = false;
    }
    RECT wr{};
    GetWindowRect(m_hWndPaint, &wr);
    POINT pos{wr.left, wr.top};
    SIZE size{wr.right - wr.left, wr.bottom - wr.top};
    POINT src{0, 0};
    // -1 keeps the alpha of the last call; other values are stored in m_blend and stay in use for
    // later paints.
    if (constantAlpha != -1) m_blend.SourceConstantAlpha = static_cast<BYTE>(constantAlpha);
    return ::UpdateLayeredWindow(m_hWndPaint, m_hDcPaint, &pos, &size, m_hDcOffscreen, &src, 0, &m_blend,
                                 ULW_ALPHA) != FALSE;
}

// ---- shared tables --------------------------------------------------------------------

HFONT CUIManager::GetFont(int index) {
    if (!ValidFont(index)) return nullptr;
    ui_shared::Shared& s = State();
    // Created on first use and kept in the shared table. Callers must not delete the handle, since
    // the table would go on handing it out; the same holds for GetPen and GetBrush.
    if (!s.hfonts[index]) s.hfonts[index] = CreateFontIndirectW(&s.fonts[index]);
    return s.hfonts[index];
}

// Measures each font once. If GetTextMetricsW fails, the flag stays false and the next call tries
// again. A bad index gets slot 0, so the returned reference is always usable.
const TEXTMETRICW& CUIManager::GetFontMetrics(int index) {
    ui_shared::Shared& s = State();
    if (!ValidFont(index)) return s.metrics[0];
    if (!s.measured[index]) {
        HDC dc = m_hDcPaint ? m_hDcPaint : CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, GetFont(index));
        s.measured[index] = GetTextMetricsW(dc, &s.metrics[index]) != FALSE;
        SelectObject(dc, old);
        if (dc != m_hDcPaint) DeleteDC(dc);
    }
    return s.metrics[index];
}

COLORREF CUIManager::GetColor(int index) {
    return ValidColor(index) ? State().colors[index] : 0;
}
COLORREF CUIManager::GetColor2(int index) {
    return ValidColor(index) ? State().colors2[index] : 0;
}

HPEN CUIManager::GetPen(int index) {
    if (!ValidColor(index)) return nullptr;
    ui_shared::Shared& s = State();
    if (!s.pens[index]) s.pens[index] = CreatePen(PS_SOLID, 1, s.colors[index]);
    return s.pens[index];
}

HBRUSH CUIManager::GetBrush(int index) {
    if (!ValidColor(index)) return nullptr;
    ui_shared::Shared& s = State();
    if (!s.brushes[index]) s.brushes[index] = CreateSolidBrush(s.colors[index]);
    return s.brushes[index];
}

// ---- window messages ------------------------------------------------------------------

void SetEditTransparencyQuery(UIEditTransparentFn query) {
    State().editTransparent = query;
}

// Makes an edit control look transparent by copying the buffer pixels under it into a pattern
// brush. The manager owns the brush, and it is valid only until the next call, which deletes it.
HBRUSH CUIManager::EditBackgroundBrush(HWND child) {
    RECT rc{};
    GetWindowRect(child, &rc);
    POINT corners[2] = {{rc.left, rc.top}, {rc.right, rc.bottom}};
    // A null source window means screen coordinates; the two corners become client coordinates,
    // which are also the buffer's coordinates.
    MapWindowPoints(nullptr, m_hWndPaint, corners, 2);
    int w = corners[1].x - corners[0].x;
    int h = corners[1].y - corners[0].y;
    if (w <= 0 || h <= 0 || !m_hDcOffscreen) return nullptr;
    HDC copy = CreateCompatibleDC(m_hDcOffscreen);
    HBITMAP bmp = CreateCompatibleBitmap(m_hDcOffscreen, w, h);
    HGDIOBJ old = SelectObject(copy, bmp);
    BitBlt(copy, 0, 0, w, h, m_hDcOffscreen, corners[0].x, corners[0].y, SRCCOPY);
    SelectObject(copy, old);
    DeleteDC(copy);
    if (m_hEditBackBrush) DeleteObject(m_hEditBackBrush);
    m_hEditBackBrush = CreatePatternBrush(bmp);
    // CreatePatternBrush keeps its own copy of the bitmap, so this one can go at once.
    DeleteObject(bmp);
    return m_hEditBackBrush;
}

namespace {

struct PrintChildren {
    HDC hdc;
    LPARAM flags;
    HWND parent;
};

}  // namespace

void CUIManager::PrintClient(HDC hdc, LPARAM flags) {
    RECT rc{};
    GetClientRect(m_hWndPaint, &rc);
    PaintInto(hdc, rc);
    if (!(flags & uinative::PRF_CHILDREN)) return;
    for (HWND child = GetWindow(m_hWndPaint, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT cr{};
        GetWindowRect(child, &cr);
        POINT at{cr.left, cr.top};
        ScreenToClient(m_hWndPaint, &at);
        POINT old{};
        // Shifts the origin so that the child's (0,0) lands at its place in the parent: for a
        // child at (40,25) the origin becomes (-40,-25). It is put back after each child.
        SetWindowOrgEx(hdc, -at.x, -at.y, &old);
        ::SendMessageW(child, uinative::WM_PRINT, reinterpret_cast<WPARAM>(hdc),
                       static_cast<LPARAM>(flags | uinative::PRF_NONCLIENT));
        SetWindowOrgEx(hdc, old.x, old.y, nullptr);
    }
}

// True means the message is answered and result holds the answer. Cases that return false skip
// HandleInput; only those that break, and unlisted messages, reach it.
bool CUIManager::HandleWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (!m_hWndPaint || !IsWindow(m_hWndPaint)) return false;
    switch (msg) {
        case kMsgDelayedDelete:
            DeleteQueued();
            return false;
        case kMsgInvalidate: {
            // A null wParam invalidates the whole client area, and a non-zero lParam asks for the
            // background to be erased.
            const RECT* rc = reinterpret_cast<const RECT*>(wParam);
            ::InvalidateRect(m_hWndPaint, rc, lParam != 0 ? TRUE : FALSE);
            m_bBufferDirty = true;
            result = 0;
            return true;
        }
        case WM_PAINT: {
            RECT rcPaint{};
            // The first paint covers the whole client area whatever the update region says. Later
            // ones read the region here, before BeginPaint clears it.
            if (m_bFirstLayout) {
                GetClientRect(m_hWndPaint, &rcPaint);
                m_bFirstLayout = false;
            } else if (!GetUpdateRect(m_hWndPaint, &rcPaint, FALSE)) {
                result = 0;
                return true;
            }
            if (IsUpdateLayered()) {
                UpdateLayeredWindow(&rcPaint, -1, false);
                return false;
            }
            PAINTSTRUCT ps{};
            HDC dc = BeginPaint(m_hWndPaint, &ps);
            if (!dc) return false;
            // Set by WM_SHOWWINDOW: the picture already in the buffer goes up first, so the window
            // has content while the tree is painted again.
            if (m_bCopyOnPaint) {
                m_bCopyOnPaint = false;
                if (m_hDcOffscreen && m_hbmpOffscreen)
                    BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
                           ps.rcPaint.bottom - ps.rcPaint.top, m_hDcOffscreen, ps.rcPaint.left,
                           ps.rcPaint.top, SRCCOPY);
            }
            if (m_bLayoutPending) {
                RebuildBuffer();
                // The rebuilt buffer is blank, so the whole client area is painted into it, not
                // only the update rectangle; the copy to the window below still covers just
                // ps.rcPaint.
                GetClientRect(m_hWndPaint, &rcPaint);
            }
            if (m_bOffscreenPaint && m_hbmpOffscreen) {
                PaintInto(m_hDcOffscreen, rcPaint);
                m_bBufferDirty = false;
                BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
                       ps.rcPaint.bottom - ps.rcPaint.top, m_hDcOffscreen, ps.rcPaint.left, ps.rcPaint.top,
                       SRCCOPY);
            } else {
                PaintInto(dc, ps.rcPaint);
            }
            EndPaint(m_hWndPaint, &ps);
            result = 0;
            return true;
        }
        case WM_MOVE:
            m_bBufferDirty = true;
            Invalidate();
            return false;
        case WM_SIZE:
            if (m_pFocus) FireEvent(m_pFocus, UIEVENT_WINDOWSIZE, nullptr, m_ptLastMousePos);
            m_bLayoutPending = true;
            m_bBufferDirty = true;
            // UpdateWindow sends WM_PAINT straight away if an update region exists, so both flags
            // must be set before it for that paint to use the new size.
            UpdateWindow(m_hWndPaint);
            Invalidate();
            return false;
        case WM_ERASEBKGND:
            // Claims the background is erased, so Windows does not fill it with the class brush,
            // which would flicker before the buffer is copied.
            result = 1;
            return true;
        case WM_SHOWWINDOW:
            if (wParam) {
                // A dirty buffer is brought up to date while the window is about to appear, so the
                // copy made by the first WM_PAINT is current.
                if (m_hDcOffscreen && m_hbmpOffscreen && m_bBufferDirty) {
                    RECT rc{};
                    GetClientRect(m_hWndPaint, &rc);
                    PaintInto(m_hDcOffscreen, rc);
                    m_bBufferDirty = false;
                }
                m_bCopyOnPaint = true;
            } else {
                m_bCopyOnPaint = false;
            }
            result = 0;
            return false;
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            if (info) {
                info->ptMinTrackSize.x = m_szMinWindow.cx;
                info->ptMinTrackSize.y = m_szMinWindow.cy;
            }
            return false;
        }
        case uinative::WM_PRINTCLIENT:
            PrintClient(reinterpret_cast<HDC>(wParam), lParam);
            return false;
        case uinative::WM_DRAWITEM:
        case uinative::WM_MEASUREITEM: {
            // A zero wParam means the message comes from a menu, so there is no control window to
            // send it back to.
            if (wParam == 0) break;
            HWND item = nullptr;
            if (msg == uinative::WM_DRAWITEM) {
                // DRAWITEMSTRUCT: CtlType, CtlID, itemID, itemAction, itemState, then hwndItem.
                struct DrawItemHead {
                    // Mirrors the start of DRAWITEMSTRUCT. The five UINTs take 20 bytes; a 64-bit
                    // build pads to 24 before the handle, just as the real structure does, so
                    // order and types must not change.
                    UINT type, id, item, action, state;
                    HWND hwndItem;
                };
                auto* d = reinterpret_cast<const DrawItemHead*>(lParam);
                item = d ? d->hwndItem : nullptr;
            } else {
                // MEASUREITEMSTRUCT carries no window handle, so the control is looked up by its
                // id in wParam.
                item = GetDlgItem(m_hWndPaint, static_cast<int>(wParam));
            }
            if (!item) break;
            // Sends the message back to the control that caused it, moved up by OCM_BASE so the
            // control can tell it from one meant for its own children.
            result = ::SendMessageW(item, msg + uinative::OCM_BASE, wParam, lParam);
            return true;
        }
        case WM_NOTIFY: {
            auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (hdr && hdr->hwndFrom)
                result = ::SendMessageW(hdr->hwndFrom, uinative::OCM_NOTIFY, wParam, lParam);
            return false;
        }
        case WM_COMMAND: {
            HWND control = reinterpret_cast<HWND>(lParam);
            // lParam is zero for menu and accelerator commands, which have no control to send back
            // to.
            if (control) result = ::SendMessageW(control, uinative::OCM_COMMAND, wParam, lParam);
            return false;
        }
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            HWND child = reinterpret_cast<HWND>(lParam);
            SetTextColor(dc, GetColor(kColorEditText));
            // The property links the native window to its edit object; a child without it, such as
            // a plain static, gets the opaque colours below.
            void* edit = child ? GetPropW(child, kEditProp) : nullptr;
            UIEditTransparentFn query = State().editTransparent;
            if (edit && query && query(edit)) {
                HBRUSH brush = EditBackgroundBrush(child);
                if (brush) {
                    // Without this the text would be drawn on boxes of the background colour,
                    // hiding the copied pixels.
                    SetBkMode(dc, TRANSPARENT);
                    result = reinterpret_cast<LRESULT>(brush);
                    return true;
                }
            }
            // The text background and the brush use the same colour index, so the cells behind the
            // characters match the rest of the control.
            SetBkColor(dc, GetColor(kColorEditBack));
            result = reinterpret_cast<LRESULT>(GetBrush(kColorEditBack));
            return true;
        }
        default:
            break;
    }
    return HandleInput(msg, wParam, lParam, result);
}
