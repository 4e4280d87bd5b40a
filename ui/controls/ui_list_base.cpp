/*
 * Holds the look and the single selection shared by a list and its items: images, fonts, row
 * metrics, button settings and the current index. Markup reaches these values by name through the
 * attribute, font and image setters, while items read them back through the getters. Three parts,
 * the item status, item background and progress images, are also rendered to requested sizes and
 * kept as owned bitmaps, one per frame. Replacing the source of such a part must empty those
 * caches, or rows would go on painting the old picture. Wheel and arrow key events are turned into
 * scrolling and selection before the container sees them.
 */
#include "ui/controls/ui_list_base.h"

#include "platform/gdiplus/gdiplus.h"
#include "ui/core/ui_dpi.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_render.h"
#include "ui/core/ui_scrollbar.h"

namespace {

// Virtual-key codes of the arrow keys, typed as characters because they are compared with the
// event's chKey.
constexpr WCHAR kKeyUp = 0x26, kKeyDown = 0x28;

// The match is exact and case-sensitive: null, "True" and "1" all count as false.
bool IsTrue(const WCHAR* value) {
    return value && CStdString(value) == u"true";
}

// Null turns into an empty string, so callers can compare part names without a check of their own.
CStdString Lower(const WCHAR* text) {
    CStdString s(text ? text : u"");
    s.MakeLower();
    return s;
}

// Buttons are numbered from 1 outside and stored from 0, so this check must come before any use of
// button - 1 as an array index.
bool ValidButton(int button) {
    return button >= 1 && button <= 4;
}

// "name1".."name4" -> 1..4, else 0.
int ButtonSuffix(const CStdString& name, const WCHAR* prefix) {
    CStdString p(prefix);
    // The length test allows exactly one character after the prefix. With the prefix "size_button"
    // (11 characters), "size_button3" has 12 and gives 3; "size_button12" fails on length and
    // "size_button5" on the digit.
    if (name.GetLength() != p.GetLength() + 1 || name.Left(p.GetLength()) != p.GetData()) return 0;
    WCHAR c = name.GetAt(p.GetLength());
    return c >= u'1' && c <= u'4' ? c - u'0' : 0;
}

// The map holds raw GDI+ pointers, so each bitmap has to be disposed before clear() drops the last
// reference to it.
void FreeCache(std::map<int, UIImageDrawInfo>& cache) {
    for (auto& [frame, info] : cache)
        if (info.pImage) GdipDisposeImage(info.pImage);
    cache.clear();
}

}  // namespace

int UIListScaled(double v) {
    // The cast drops the fraction instead of rounding: at a scale of 1.25, 22 becomes 27.5 and is
    // returned as 27.
    return static_cast<int>(v * CUIDpiScale::GetInstance().GetScale());
}

// Frames come in two groups of four, and bit 0x20 picks the second group. Within a group disabled
// beats pushed and pushed beats hot, so 0x20 with hot alone gives 4 + 1 = 5, and 0x20 with
// disabled gives 7 whatever else is set.
int UICheckBoxFrame(UINT state) {
    int frame = (state & 0x20) ? 4 : 0;
    if (state & UISTATE_DISABLED)
        frame += 3;
    else if (state & UISTATE_PUSHED)
        frame += 2;
    else if (state & UISTATE_HOT)
        frame += 1;
    return frame;
}

// The default metrics are scaled once, at construction; a later change of the scale does not reach
// them.
CUIBasicList::CUIBasicList()
    : m_nItemProgressHeight(UIListScaled(12)),
      m_nTitleHeight(UIListScaled(25)),
      m_nItemHeight(UIListScaled(22)),
      m_nItemLeftMargin(UIListScaled(30)),
      m_nSpanLeft(UIListScaled(1)),
      m_nSpanRight(UIListScaled(1)),
      m_nSpanTop(UIListScaled(3)),
      m_nSpanBottom(UIListScaled(3)) {
    m_fontDisable.crColor = 0x808080;
}

CUIBasicList::~CUIBasicList() {
    ClearPartImageCaches();
}

// Returns null for a child that does not answer to "ListItem", so callers must test the result
// even when the index is in range.
IListItemUI* CUIBasicList::ItemAt(int index) const {
    CUIControl* child = m_items.GetAt(index);
    return child ? static_cast<IListItemUI*>(child->GetInterfaceByName(u"ListItem")) : nullptr;
}

// A negative index clears the selection, and one past the end is clamped to the last child: with 5
// children, 9 selects 4.
bool CUIBasicList::SelectItem(int index) {
    if (index == m_nCurSel) return true;
    const int count = m_items.GetSize();
    if (m_nCurSel >= count) m_nCurSel = -1;
    if (m_nCurSel >= 0) {
        IListItemUI* old = ItemAt(m_nCurSel);
        // The index is reset before the old item is told, so code that runs inside Select(false)
        // and asks the list for its selection finds none.
        m_nCurSel = -1;
        if (old) old->Select(false);
    }
    if (count == 0) return false;
    if (index < 0) return true;
    if (index >= count) index = count - 1;
    CUIControl* child = m_items.GetAt(index);
    IListItemUI* item = ItemAt(index);
    // A hidden, disabled or non-item child is refused. By now the previous item has been
    // deselected, so a refusal leaves the list with no selection.
    if (!child || !child->IsVisible() || !child->IsEnabled() || !item) return false;
    m_nCurSel = index;
    item->Select(true);
    Invalidate();
    return true;
}

bool CUIBasicList::SetItemChecked(int index, bool checked) {
    IListItemUI* item = ItemAt(index);
    return item && item->SetChecked(checked);
}

bool CUIBasicList::IsItemChecked(int index) const {
    IListItemUI* item = ItemAt(index);
    return item && item->IsChecked();
}

// The index is ignored here: one icon serves every item.
const UIImageDrawInfo* CUIBasicList::GetItemIconImage(int) {
    return &m_itemIcon;
}

// The pointers lead into the list's own members, so they live as long as the list and show any
// image set later. Case does not matter in part names.
const UIImageDrawInfo* CUIBasicList::GetImageByName(const WCHAR* part) {
    CStdString n = Lower(part);
    if (n == u"list_bg") return &m_listBk;
    if (n == u"vscroll") return &m_scrollImage;
    if (n == u"item_bg") return &m_itemBk;
    if (n == u"item_status") return &m_itemStatus;
    if (n == u"separator") return &m_separator;
    if (n == u"header") return &m_header;
    if (n == u"checkbox") return &m_checkBox;
    if (int k = ButtonSuffix(n, u"button")) return &m_buttons[k - 1];
    return nullptr;
}

// Several state bits may be set together; the order of the tests makes disabled win over pushed,
// and pushed over hot.
const UIFontInfo* CUIBasicList::GetItemFont(UINT state) {
    if (state & UISTATE_DISABLED) return &m_fontDisable;
    if (state & UISTATE_PUSHED) return &m_fontPush;
    if (state & UISTATE_HOT) return &m_fontFocus;
    return &m_fontNormal;
}

UISize CUIBasicList::GetButtonSize(int button) const {
    return ValidButton(button) ? m_szButtons[button - 1] : UISize(0, 0);
}
CStdString CUIBasicList::GetButtonText(int button) const {
    return ValidButton(button) ? m_sButtonTexts[button - 1] : CStdString();
}
CStdString CUIBasicList::GetButtonTip(int button) const {
    return ValidButton(button) ? m_sButtonTips[button - 1] : CStdString();
}
bool CUIBasicList::IsButtonHoverShow(int button) const {
    return ValidButton(button) && m_bHoverShow[button - 1];
}

// In these four methods an offset is signed relative to its own corner, so shadows on the right
// and bottom come out negative. A right shadow of 8 and a top shadow of 4 give (-8, 4) for the top
// right.
std::vector<POINT> CUIBasicList::GetRegionTopLeft() const {
    return {POINT{GetShadowLeft(), GetShadowTop()}};
}
std::vector<POINT> CUIBasicList::GetRegionTopRight() const {
    return {POINT{-GetShadowRight(), GetShadowTop()}};
}
std::vector<POINT> CUIBasicList::GetRegionBottomRight() const {
    return {POINT{-GetShadowRight(), -GetShadowBottom()}};
}
std::vector<POINT> CUIBasicList::GetRegionBottomLeft() const {
    return {POINT{GetShadowLeft(), -GetShadowBottom()}};
}

// Returns the part's frame rendered at the given size, from the cache when the size still matches.
// The cache keeps ownership: the pointer holds until the same frame is requested at another size
// or the caches are cleared. Entries for other frames do not disturb it, because map nodes stay in
// place.
const UIImageDrawInfo* CUIBasicList::GetScaledPartImage(const WCHAR* part, int frame, int width, int height) {
    CStdString n = Lower(part);
    const UIImageDrawInfo* source = nullptr;
    std::map<int, UIImageDrawInfo>* cache = nullptr;
    if (n == u"item_status") {
        source = &m_itemStatus;
        cache = &m_cacheStatus;
    } else if (n == u"item_bg") {
        source = &m_itemBk;
        cache = &m_cacheItemBk;
    } else if (n == u"progress") {
        source = &m_progress;
        cache = &m_cacheProgress;
    } else {
        return nullptr;
    }
    // Valid frames run from 0 to nFrameCount - 1, so a source with no frames gives null for every
    // request.
    if (frame < 0 || frame > source->nFrameCount - 1) return nullptr;
    auto it = cache->find(frame);
    if (it != cache->end()) {
        UINT w = 0, h = 0;
        if (it->second.pImage) {
            GdipGetImageWidth(it->second.pImage, &w);
            GdipGetImageHeight(it->second.pImage, &h);
        }
        // Only one size is kept per frame. An empty entry never matches, so a frame that could not
        // be created is tried again on the next call.
        if (it->second.pImage && static_cast<int>(w) == width && static_cast<int>(h) == height)
            return &it->second;
        // The old bitmap must be disposed before its entry is erased, since the entry holds the
        // only pointer the cache has to it.
        if (it->second.pImage) GdipDisposeImage(it->second.pImage);
        cache->erase(it);
    }
    GpBitmap* bmp = nullptr;
    if (width <= 0 || height <= 0 ||
        GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppPARGB, nullptr, &bmp) != Ok || !bmp) {
        return &(*cache)[frame];  // an empty entry: it draws nothing
    }
    GpGraphics* g = nullptr;
    if (GdipGetImageGraphicsContext(bmp, &g) == Ok && g) {
        // Drawing into the bitmap once here spares the rows from scaling the source on every
        // paint.
        UIRender::DrawImageFrame(g, 0, 0, width, height, *source, frame, UIDRAW_STYLEBOX);
        GdipDeleteGraphics(g);
    }
    // The entry describes the whole bitmap as a single frame. Frame 2 requested at 200 by 22 is
    // stored under key 2, but with a right edge of 200, a bottom of 22 and a frame count of 1.
    UIImageDrawInfo entry;
    entry.pImage = bmp;
    entry.nSrcRight = width;
    entry.nSrcBottom = height;
    entry.nFrameCount = 1;
    return &(cache->insert_or_assign(frame, entry).first->second);
}

void CUIBasicList::ClearPartImageCaches() {
    FreeCache(m_cacheStatus);
    FreeCache(m_cacheItemBk);
    FreeCache(m_cacheProgress);
}

bool CUIBasicList::Add(CUIControl* control) {
    if (!control) return false;
    // Owner and index are set before the container takes the control. The size read at this point
    // is the position an appended child will get: with 3 children present, the new one receives 3.
    // Controls that are not list items are added untouched.
    if (auto* item = static_cast<IListItemUI*>(control->GetInterfaceByName(u"ListItem"))) {
        item->SetOwner(this);
        item->SetIndex(m_items.GetSize());
    }
    return CUIContainer::Add(control);
}

void* CUIBasicList::GetInterfaceByName(const WCHAR* name) {
    // The cast settles which base the void pointer refers to; a receiver has to cast it back to
    // IUIList and to nothing else.
    if (UINameIs(name, u"ListOwner")) return static_cast<IUIList*>(this);
    return CUIContainer::GetInterfaceByName(name);
}

CStdString CUIBasicList::GetText() const {
    CUIControl* selected = m_nCurSel >= 0 ? m_items.GetAt(m_nCurSel) : nullptr;
    return selected ? selected->GetText() : CStdString();
}

void CUIBasicList::HandleEvent(UIEvent& event) {
    if (event.Type == UIEVENT_SCROLLWHEEL && m_pScrollBar) {
        // The bar moves by one line and reports it back as a scroll event; the container's
        // own wheel step would move the list a second time.
        m_pScrollBar->HandleEvent(event);
        return;
    }
    if (event.Type == UIEVENT_KEYDOWN) {
        // The search starts one past the current item in the direction of travel: from 3, Up
        // begins at 2 and Down at 4. With nothing selected (-1), Down begins at 0. The key event
        // still goes on to the container afterwards.
        if (event.chKey == kKeyUp)
            SelectItem(FindSelectable(m_nCurSel - 1, false));
        else if (event.chKey == kKeyDown)
            SelectItem(FindSelectable(m_nCurSel + 1, true));
    }
    CUIContainer::HandleEvent(event);
}

// Attribute names are matched with their exact case, unlike part names. Lengths pass through the
// scaled parsers, whereas the setters further down take pixels as they are. A null value is read
// as empty text, but the container receives the original pointer.
void CUIBasicList::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    const WCHAR* v = value ? value : u"";
    if (n == u"itemheight") {
        m_nItemHeight = ParseScaledInt(v);
    } else if (n == u"titleheight") {
        m_nTitleHeight = ParseScaledInt(v);
    } else if (n == u"itemleftmargin") {
        m_nItemLeftMargin = ParseScaledInt(v);
    } else if (n == u"itemprgbarheight") {
        m_nItemProgressHeight = ParseScaledInt(v);
    } else if (n == u"canselect") {
        m_bCanSelect = IsTrue(v);
    } else if (n == u"canedit") {
        m_bCanEdit = IsTrue(v);
    } else if (n == u"mutisel") {
        // The key is spelled "mutisel", and markup has to use that spelling to reach this flag.
        m_bMultiSelect = IsTrue(v);
    } else if (int k = ButtonSuffix(n, u"size_button")) {
        m_szButtons[k - 1] = ParseScaledSize(v);
    } else if (int k2 = ButtonSuffix(n, u"text_button")) {
        m_sButtonTexts[k2 - 1] = v;
    } else if (int k3 = ButtonSuffix(n, u"tip_button")) {
        m_sButtonTips[k3 - 1] = v;
    } else if (int k4 = ButtonSuffix(n, u"hovershow_button")) {
        m_bHoverShow[k4 - 1] = IsTrue(v);
    } else if (n == u"showtype") {
        // Only the exact text "list" turns the list style on; any other value turns it off.
        m_bListStyle = CStdString(v) == u"list";
    } else if (n == u"spansize") {
        UIRect r = ParseScaledRect(v);
        m_nSpanLeft = r.left;
        m_nSpanTop = r.top;
        m_nSpanRight = r.right;
        m_nSpanBottom = r.bottom;
    } else if (n == u"iconsize") {
        m_szIcon = ParseScaledSize(v);
    } else {
        CUIContainer::SetAttribute(name, value);
    }
}

bool CUIBasicList::SetFontInfo(const WCHAR* part, const UIFontInfo& info) {
    // The part "text" sets the normal, focus and push fonts together and leaves the disabled one
    // alone, so disabled rows keep their own colour. An unknown part changes nothing and asks for
    // no repaint.
    CStdString n = Lower(part);
    if (n == u"normal")
        m_fontNormal = info;
    else if (n == u"focus")
        m_fontFocus = info;
    else if (n == u"push")
        m_fontPush = info;
    else if (n == u"disable")
        m_fontDisable = info;
    else if (n == u"text")
        m_fontNormal = m_fontFocus = m_fontPush = info;
    else
        return false;
    Invalidate();
    return false;
}

// Goes through the setters so that caches are dropped and a repaint is requested. The progress
// image is named "progressbar" here but "progress" in GetScaledPartImage.
bool CUIBasicList::SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) {
    CStdString n = Lower(part);
    if (n == u"list_bg")
        SetListBkImage(info);
    else if (n == u"vscroll")
        SetScrollBarImage(info);
    else if (n == u"item_bg")
        SetItemBkImage(info);
    else if (n == u"item_status")
        SetItemStatusImage(info);
    else if (n == u"checkbox")
        SetCheckBoxImage(info);
    else if (n == u"itemicon")
        SetItemIconImage(info);
    else if (n == u"separator")
        SetSeparatorImage(info);
    else if (n == u"header")
        SetHeaderImage(info);
    else if (n == u"progressbar")
        SetProgressBarImage(info);
    else if (int k = ButtonSuffix(n, u"button"))
        SetButtonImage(k, info);
    return false;
}

int CUIBasicList::GetScrollStep() const {
    // One step is one row. The fallback keeps scrolling moving when the row height is zero or
    // negative.
    return m_nItemHeight > 0 ? m_nItemHeight : UIListScaled(10);
}

// Pass true for clearsCaches whenever scaled bitmaps are rendered from the slot; the new image is
// stored first, so anything rendered afterwards uses it.
void CUIBasicList::StoreImage(UIImageDrawInfo& slot, const UIImageDrawInfo& image, bool clearsCaches) {
    slot = image;
    if (clearsCaches) ClearPartImageCaches();
    Invalidate();
}

void CUIBasicList::SetListBkImage(const UIImageDrawInfo& image) {
    StoreImage(m_listBk, image, true);
}

void CUIBasicList::SetScrollBarImage(const UIImageDrawInfo& image) {
    m_scrollImage = image;
    // The container is told only about a real image. An empty one replaces the list's own copy but
    // leaves the container's scroll bar image as it was.
    if (image.pImage) CUIContainer::SetScrollBarImage(image.pImage);
    ClearPartImageCaches();
    Invalidate();
}

void CUIBasicList::SetItemBkImage(const UIImageDrawInfo& image) {
    StoreImage(m_itemBk, image, true);
}
void CUIBasicList::SetItemStatusImage(const UIImageDrawInfo& image) {
    StoreImage(m_itemStatus, image, true);
}
void CUIBasicList::SetCheckBoxImage(const UIImageDrawInfo& image) {
    StoreImage(m_checkBox, image, true);
}
// No scaled bitmap is made from the icon, so the caches can stay.
void CUIBasicList::SetItemIconImage(const UIImageDrawInfo& image) {
    StoreImage(m_itemIcon, image, false);
}
void CUIBasicList::SetSeparatorImage(const UIImageDrawInfo& image) {
    StoreImage(m_separator, image, true);
}
void CUIBasicList::SetHeaderImage(const UIImageDrawInfo& image) {
    StoreImage(m_header, image, false);
}
void CUIBasicList::SetProgressBarImage(const UIImageDrawInfo& image) {
    StoreImage(m_progress, image, true);
}

void CUIBasicList::SetButtonImage(int button, const UIImageDrawInfo& image) {
    if (ValidButton(button)) StoreImage(m_buttons[button - 1], image, false);
}

void CUIBasicList::SetButtonSize(int button, int width, int height) {
    if (!ValidButton(button)) return;
    m_szButtons[button - 1] = UISize(width, height);
    Invalidate();
}

void CUIBasicList::SetButtonText(int button, const WCHAR* text) {
    if (!ValidButton(button)) return;
    m_sButtonTexts[button - 1] = text ? text : u"";
    Invalidate();
}

// Unlike the other button setters, this one requests no repaint.
void CUIBasicList::SetButtonTip(int button, const WCHAR* text) {
    if (!ValidButton(button)) return;
    m_sButtonTips[button - 1] = text ? text : u"";
}

void CUIBasicList::SetButtonHoverShow(int button, bool show) {
    if (!ValidButton(button)) return;
    m_bHoverShow[button - 1] = show;
    Invalidate();
}

// Replaces all four fonts, including the disabled one that the "text" part leaves alone.
void CUIBasicList::SetItemStateFonts(const UIFontInfo& normal, const UIFontInfo& focus,
                                     const UIFontInfo& push, const UIFontInfo& disable) {
    m_fontNormal = normal;
    m_fontFocus = focus;
    m_fontPush = push;
    m_fontDisable = disable;
    Invalidate();
}

void CUIBasicList::SetItemHeight(int pixels) {
    m_nItemHeight = pixels;
    Invalidate();
}

void CUIBasicList::SetItemLeftMargin(int pixels) {
    m_nItemLeftMargin = pixels;
    Invalidate();
}

void CUIBasicList::SetItemProgressBarHeight(int pixels) {
    m_nItemProgressHeight = pixels;
    Invalidate();
}

void CUIBasicList::SetCanSelect(bool can) {
    m_bCanSelect = can;
    Invalidate();
}

void CUIBasicList::SetCanEdit(bool can) {
    m_bCanEdit = can;
    Invalidate();
}

// The order is left, right, top, bottom, while the "spansize" attribute fills the same fields from
// a rectangle's left, top, right and bottom.
bool CUIBasicList::SetSpanSize(int left, int right, int top, int bottom) {
    m_nSpanLeft = left;
    m_nSpanRight = right;
    m_nSpanTop = top;
    m_nSpanBottom = bottom;
    Invalidate();
    return true;
}

void CUIBasicList::SetShowType(bool listStyle) {
    m_bListStyle = listStyle;
    Invalidate();
}

void CUIBasicList::SetIconSize(int width, int height) {
    m_szIcon = UISize(width, height);
    Invalidate();
}
