/*
 * Gives controls their common state and default behaviour, and turns attribute text into numbers,
 * colours and style bits. Work that concerns the window, such as repaint, focus, timers and
 * notifications, goes through the manager and is skipped while there is none. SetManager attaches
 * a control and runs Init; the destructor makes the manager forget it. Events not handled here
 * climb to the parent. The parsers rest on UIParseLong, directly or through ParseNumbers, which
 * fills missing numbers with 0.
 */
#include "ui/core/ui_control.h"

#include "platform/text/text.h"
#include "platform/windows/input.h"
#include "ui/core/ui_dpi.h"
#include "ui/core/ui_manager.h"

namespace {

// Matches anywhere in the value, so one attribute can name several words: "right,bottom" contains
// both "right" and "bottom". Null contains nothing.
bool Contains(const WCHAR* value, const WCHAR* word) {
    return value && CStdString(value).Find(word) >= 0;
}

// Only "true" counts; null, an empty value or "1" are all false.
bool IsTrue(const WCHAR* value) {
    return value && CStdString(value) == u"true";
}

// Reads up to `count` numbers, each followed by one separator character.
int ParseNumbers(const WCHAR* value, long* out, int count) {
    // The separator may be any one character. "10,20" read for four numbers gives 10, 20, 0, 0.
    // Reading stops at the first place without a number, so "5,,7" gives 5 and then zeros.
    const WCHAR* p = value ? value : u"";
    int read = 0;
    for (int i = 0; i < count; ++i) {
        const WCHAR* end = p;
        out[i] = UIParseLong(p, &end);
        if (end == p) break;
        ++read;
        p = end;
        if (*p) ++p;  // the separator
    }
    // The callers pass uninitialised arrays and ignore the count, so each slot must be set.
    for (int i = read; i < count; ++i) out[i] = 0;
    return read;
}

}  // namespace

long UIParseLong(const WCHAR* text, const WCHAR** end) {
    const WCHAR* p = text ? text : u"";
    const WCHAR* start = p;
    while (*p == u' ' || (*p >= u'\t' && *p <= u'\r')) ++p;
    bool negative = false;
    if (*p == u'+' || *p == u'-') {
        negative = *p == u'-';
        ++p;
    }
    // Without a digit, end goes back to the start, before blanks and sign; ParseNumbers takes that
    // as nothing read.
    if (*p < u'0' || *p > u'9') {
        if (end) *end = start;
        return 0;
    }
    long long v = 0;
    while (*p >= u'0' && *p <= u'9') {
        // Stops growing past 32 bits but keeps consuming digits, so end still lands after the
        // whole number. "99999999999" stops at 9999999999 and is then clamped to 2147483647.
        if (v < 0x80000000LL) v = v * 10 + (*p - u'0');
        ++p;
    }
    if (end) *end = p;
    if (negative) v = -v;
    if (v > 0x7FFFFFFFLL) v = 0x7FFFFFFFLL;
    if (v < -0x80000000LL) v = -0x80000000LL;
    return static_cast<long>(v);
}

CUIControl::~CUIControl() {
    // The manager keeps plain pointers to controls, so it has to drop this one before the memory
    // goes.
    if (m_pManager) m_pManager->ForgetControl(this);
}

void CUIControl::Notify(UINotification&) {}

CStdString CUIControl::GetName() const {
    return m_sName;
}
void CUIControl::SetName(const WCHAR* name) {
    m_sName = name;
}
int CUIControl::GetId() const {
    return m_nId;
}
void CUIControl::SetId(int id) {
    m_nId = id;
}

void* CUIControl::GetInterfaceByName(const WCHAR* name) {
    if (CStdString(name) == u"Control") return this;
    return nullptr;
}

bool CUIControl::Activate() {
    return IsVisible() && IsEnabled();
}
CUIControl* CUIControl::GetParent() const {
    return m_pParent;
}
CStdString CUIControl::GetText() const {
    return m_sText;
}

void CUIControl::SetText(const WCHAR* text) {
    m_sText = text;
    Invalidate();
}

CStdString CUIControl::GetToolTip() const {
    return m_sToolTip;
}
void CUIControl::SetToolTip(const WCHAR* text) {
    m_sToolTip = text;
}
WCHAR CUIControl::GetShortcut() const {
    return m_chShortcut;
}
void CUIControl::SetShortcut(WCHAR ch) {
    m_chShortcut = ch;
}
void* CUIControl::GetUserData() const {
    return m_pUserData;
}
void CUIControl::SetUserData(void* data) {
    m_pUserData = data;
}

void CUIControl::SetFocus() {
    // Only asks the manager; m_bFocused changes in HandleEvent when the focus events arrive.
    if (m_bFocusable && m_pManager) m_pManager->SetFocus(this);
}

bool CUIControl::IsVisible() const {
    return m_bVisible;
}
bool CUIControl::IsEnabled() const {
    return m_bEnabled;
}
bool CUIControl::IsFocused() const {
    return m_bFocused;
}

// A temporary change leaves m_bSavedVisible alone, so a container can hide its children and later
// restore what each had. A call that changes nothing returns before touching either flag.
void CUIControl::SetVisible(bool visible, bool temporary) {
    if (m_bVisible == visible) return;
    m_bVisible = visible;
    if (!temporary) m_bSavedVisible = visible;
    m_bDirty = true;
    InvalidateWindow();
}

void CUIControl::SetEnabled(bool enabled) {
    m_bEnabled = enabled;
    m_bDirty = true;
    Invalidate();
}

bool CUIControl::GetSavedVisible() const {
    return m_bSavedVisible;
}
void CUIControl::SetSavedVisible(bool visible) {
    m_bSavedVisible = visible;
}

CUIControl* CUIControl::FindControl(FINDCONTROLPROC proc, void* data, UINT flags) {
    if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
    if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
    if ((flags & UIFIND_HITTEST) && (!data || !PtInRect(&m_rcItem, *static_cast<const POINT*>(data))))
        return nullptr;
    return proc(this, data);
}

CUIManager* CUIControl::GetManager() const {
    return m_pManager;
}

// Init runs when a control goes from no manager to one, with manager and parent already set.
// Moving straight to another manager does not run it again; detaching and attaching does.
void CUIControl::SetManager(CUIManager* manager, CUIControl* parent) {
    bool first = m_pManager == nullptr;
    m_pManager = manager;
    m_pParent = parent;
    if (first && manager) Init();
}

UIRect CUIControl::GetPos() const {
    return m_rcItem;
}

void CUIControl::SetPos(const RECT& rc) {
    m_rcItem = rc;
    Invalidate();
}

UINT CUIControl::GetControlFlags() const {
    return m_uControlFlags;
}
void CUIControl::SetControlFlags(UINT flags) {
    m_uControlFlags = flags;
}
void CUIControl::Init() {}

// The end of the line for events a derived class leaves over. Focus, cursor and timer events stop
// here, and others climb from parent to parent until one handles them or the root is reached.
void CUIControl::HandleEvent(UIEvent& event) {
    switch (event.Type) {
        case UIEVENT_KILLFOCUS:
            m_bFocused = false;
            Invalidate();
            return;
        case UIEVENT_SETFOCUS:
            m_bFocused = true;
            Invalidate();
            return;
        case UIEVENT_SETCURSOR:
            ::SetCursor(LoadCursorW(nullptr, IDC_ARROW));
            return;
        case UIEVENT_TIMER:
            if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_TIMER, event.wParam, event.lParam);
            return;
        default:
            if (m_pParent) m_pParent->HandleEvent(event);
            return;
    }
}

void CUIControl::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    if (!value) value = u"";
    if (n == u"pos") {
        SetPos(ParseScaledRect(value));
    } else if (n == u"pos2") {
        // Here the last two numbers are width and height, scaled first and then added to the
        // corner: "10,20,100,50" at scale 1 becomes 10, 20, 110, 70.
        long v[4];
        ParseNumbers(value, v, 4);
        UIRect r = CUIDpiScale::GetInstance().ScaleRect(v[0], v[1], v[2], v[3]);
        SetPos(UIRect(r.left, r.top, r.left + r.right, r.top + r.bottom));
    } else if (n == u"id") {
        SetId(static_cast<int>(UIParseLong(value, nullptr)));
    } else if (n == u"name") {
        SetName(value);
    } else if (n == u"text") {
        SetText(value);
    } else if (n == u"tooltip") {
        SetToolTip(value);
    } else if (n == u"enabled") {
        SetEnabled(IsTrue(value));
    } else if (n == u"visible") {
        SetVisible(IsTrue(value), false);
    } else if (n == u"shortcut") {
        // An empty value stores the terminating 0.
        SetShortcut(value[0]);
    }
}

// The order sets the priority: a control both disabled and hot gives 3, not 1.
int CUIControl::StateToImageIndex(UINT state) const {
    if (state & UISTATE_DISABLED) return 3;
    if (state & UISTATE_PUSHED) return 2;
    if (state & UISTATE_HOT) return 1;
    return 0;
}

bool CUIControl::IsDirty() const {
    return m_bDirty;
}
void CUIControl::MarkDirty(bool dirty) {
    m_bDirty = dirty;
}

void CUIControl::SetStateFlag() {
    m_bStateFlag = true;
    if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_STATEFLAGSET);
    m_bDirty = true;
    Invalidate();
}

void CUIControl::ClearStateFlag() {
    m_bStateFlag = false;
    if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_STATEFLAGCLEARED);
    m_bDirty = true;
    Invalidate();
}

bool CUIControl::GetStateFlag() const {
    return m_bStateFlag;
}
bool CUIControl::IsFocusable() const {
    return m_bFocusable;
}
void CUIControl::SetFocusable(bool focusable) {
    m_bFocusable = focusable;
}
// The base takes none of these resources and says so with false; controls that use one override
// its setter.
bool CUIControl::SetFontInfo(const WCHAR*, const UIFontInfo&) {
    return false;
}
bool CUIControl::SetImageInfo(const WCHAR*, const UIImageDrawInfo&) {
    return false;
}
bool CUIControl::SetColorInfo(const WCHAR*, const tagTUIColorInfo&) {
    return false;
}
bool CUIControl::SetIconInfo(const WCHAR*, const UIIconInfo&) {
    return false;
}
bool CUIControl::SetBkImageInfo(const WCHAR*, const UIBkImageInfo&) {
    return false;
}
bool CUIControl::SetListSubItemInfo(int, const UIImageInfo&) {
    return false;
}

void CUIControl::Invalidate() {
    if (m_pManager) m_pManager->InvalidateRect(m_rcItem);
}

void CUIControl::InvalidateWindow() {
    if (m_pManager) m_pManager->Invalidate();
}

bool CUIControl::SetTimer(UINT id, UINT elapseMs) {
    return m_pManager && m_pManager->SetTimer(this, id, elapseMs);
}

bool CUIControl::KillTimer(UINT id) {
    return m_pManager && m_pManager->KillTimer(this, id);
}

// ---- attribute values -----------------------------------------------------------------

int CUIControl::ParseScaledInt(const WCHAR* value) {
    // The product is cut towards zero: "5" at scale 1.25 gives 6, and "-5" gives -6.
    return static_cast<int>(UIParseLong(value, nullptr) * CUIDpiScale::GetInstance().GetScale());
}

// Takes red, green, blue in decimal, so "255,128,0" gives 0x0080FF, with red in the low byte. Only
// the low 8 bits of each number count: 256 becomes 0.
COLORREF CUIControl::ParseColor(const WCHAR* value) {
    long v[3];
    ParseNumbers(value, v, 3);
    return RGB(static_cast<BYTE>(v[0] & 0xFF), static_cast<BYTE>(v[1] & 0xFF),
               static_cast<BYTE>(v[2] & 0xFF));
}

UIRect CUIControl::ParseScaledRect(const WCHAR* value) {
    long v[4];
    ParseNumbers(value, v, 4);
    return CUIDpiScale::GetInstance().ScaleRect(v[0], v[1], v[2], v[3]);
}

UISize CUIControl::ParseIntPair(const WCHAR* value) {
    long v[2];
    ParseNumbers(value, v, 2);
    return UISize(v[0], v[1]);
}

UISize CUIControl::ParseScaledSize(const WCHAR* value) {
    long v[2];
    ParseNumbers(value, v, 2);
    return CUIDpiScale::GetInstance().ScaleSize(v[0], v[1]);
}

int CUIControl::ParseImageDrawMode(const WCHAR* value) {
    static constexpr struct {
        const WCHAR* word;
        int mode;
    } kModes[] = {
        {u"lefttop", UIDRAW_LEFTTOP},
        {u"leftmiddle", UIDRAW_LEFTMIDDLE},
        {u"leftbottom", UIDRAW_LEFTBOTTOM},
        {u"centertop", UIDRAW_CENTERTOP},
        {u"centerbuttom", UIDRAW_CENTERBOTTOM},
        {u"righttop", UIDRAW_RIGHTTOP},
        {u"rightmiddle", UIDRAW_RIGHTMIDDLE},
        {u"rightbottom", UIDRAW_RIGHTBOTTOM},
        {u"title", UIDRAW_TILE},
        {u"strech", UIDRAW_STRETCH},
        {u"stylebox", UIDRAW_STYLEBOX},
        {u"fit", UIDRAW_FIT},
    };
    // The whole value must equal a word as spelled in the table, letter case aside; anything else
    // gives UIDRAW_CENTER.
    CStdString v(value);
    for (const auto& m : kModes)
        if (v.CompareNoCase(m.word) == 0) return m.mode;
    return UIDRAW_CENTER;
}

void CUIControl::ParseTextStyle(const WCHAR* name, const WCHAR* value, UINT& format) {
    CStdString n(name);
    if (n == u"align") {
        // Horizontal and vertical words are handled apart, so a value naming one direction keeps
        // the other: "right" turns DT_CENTER | DT_VCENTER into DT_RIGHT | DT_VCENTER. "left" and
        // "top" only clear, as their flags are 0.
        if (Contains(value, u"left") || Contains(value, u"center") || Contains(value, u"right")) {
            format &= ~(DT_CENTER | DT_RIGHT);
            if (Contains(value, u"center")) format |= DT_CENTER;
            if (Contains(value, u"right")) format |= DT_RIGHT;
        }
        if (Contains(value, u"top") || Contains(value, u"middle") || Contains(value, u"bottom")) {
            format &= ~(DT_VCENTER | DT_BOTTOM);
            if (Contains(value, u"middle")) format |= DT_VCENTER;
            if (Contains(value, u"bottom")) format |= DT_BOTTOM;
        }
    } else if (n == u"singleline") {
        if (IsTrue(value)) {
            format = (format | DT_SINGLELINE | DT_END_ELLIPSIS) & ~DT_WORDBREAK;
        } else {
            // Also removes both ellipsis flags, so the order of attributes counts: an ellipsis
            // attribute must come after singleline to last.
            format = (format | DT_WORDBREAK) & ~(DT_SINGLELINE | DT_END_ELLIPSIS | DT_PATH_ELLIPSIS);
        }
    } else if (n == u"pathellipse") {
        if (IsTrue(value)) format |= DT_PATH_ELLIPSIS;
    } else if (n == u"endellipse") {
        if (IsTrue(value)) format |= DT_END_ELLIPSIS;
    }
}

void CUIControl::ParseEditStyle(const WCHAR* name, const WCHAR* value, DWORD& style) {
    struct Word {
        const WCHAR* word;
        DWORD bit;
    };
    // Clears every bit of the group when the value names any of its words, then sets
    // those named.
    auto group = [&](std::initializer_list<Word> words, DWORD clear) {
        // A value with none of the words leaves the style as it was. With ES_CENTER set, "left"
        // clears the group and adds 0, which is left alignment.
        bool any = false;
        for (const Word& w : words) any = any || Contains(value, w.word);
        if (!any) return;
        style &= ~clear;
        for (const Word& w : words)
            if (Contains(value, w.word)) style |= w.bit;
    };
    CStdString n(name);
    if (n == u"align") {
        group({{u"left", 0}, {u"center", ES_CENTER}, {u"right", ES_RIGHT}}, ES_CENTER | ES_RIGHT);
    } else if (n == u"case") {
        group({{u"upper", ES_UPPERCASE}, {u"lower", ES_LOWERCASE}}, ES_UPPERCASE | ES_LOWERCASE);
    } else if (n == u"autoscroll") {
        group({{u"vert", ES_AUTOVSCROLL}, {u"hori", ES_AUTOHSCROLL}}, ES_AUTOVSCROLL | ES_AUTOHSCROLL);
    } else if (n == u"editstyle") {
        // The value replaces the whole set: "number" on a style with ES_READONLY leaves ES_NUMBER
        // alone of these six, so all wanted words must stand in one value.
        group({{u"number", ES_NUMBER},
               {u"multiline", ES_MULTILINE},
               {u"nohidesel", ES_NOHIDESEL},
               {u"oemconvert", ES_OEMCONVERT},
               {u"readonly", ES_READONLY},
               {u"password", ES_PASSWORD}},
              ES_NUMBER | ES_MULTILINE | ES_NOHIDESEL | ES_OEMCONVERT | ES_READONLY | ES_PASSWORD);
    } else if (n == u"wantreturn") {
        style = IsTrue(value) ? (style | ES_WANTRETURN) : (style & ~ES_WANTRETURN);
    } else if (n == u"endellipsis") {
        style = IsTrue(value) ? (style | ES_ENDELLIPSIS) : (style & ~ES_ENDELLIPSIS);
    }
}
