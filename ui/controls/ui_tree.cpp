/*
 * Shows a tree of rows and keeps selection, marking, check marks, expansion and scrolling in step.
 * Layout starts at the tree, which asks each top node for the height of its visible subtree and
 * gives it a rectangle that the node shares out among its children. Painting records where a row's
 * arrow and check box lie, and the event handler tests the mouse against these places. Node and
 * tree call each other when state changes: each stores the new state before calling, and an
 * equality test in the other ends the loop.
 */
#include "ui/controls/ui_tree.h"

#include <algorithm>
#include <new>

#include "platform/windows/input.h"
#include "ui/core/ui_dpi.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_render.h"
#include "ui/core/ui_scrollbar.h"

namespace {

int Scaled(int v) {
    return static_cast<int>(v * CUIDpiScale::GetInstance().GetScale());
}

// Width of the arrow column and of the check-box column, in design pixels.
constexpr int kArrowColumn = 20;
constexpr int kCheckColumn = 20;
// Advance after an icon: with an icon offset, else without.
constexpr int kIconAdvanceAtOffset = 25;
constexpr int kIconAdvance = 20;
// A marked node's hot icon is drawn this far left of the icon column.
constexpr int kHotIconShift = 16;
// The scroll bar's line for the tree's rows.
constexpr int kTreeScrollLine = 20;
// Sizes of a node without a tree: width, and the space added to the font height.
constexpr int kBareWidth = 80;
constexpr int kBarePad = 15;
// A collapsed node's measured width.
constexpr int kCollapsedWidth = 380;
// The size a node measures its children at.
constexpr LONG kUnbounded = 9999;

bool IsTrue(const WCHAR* value) {
    return value && CStdString(value) == u"true";
}

// An empty prefix matches nothing. Only the letters A to Z are folded, so "do" finds "Documents",
// while other letters must match exactly.
bool StartsWithNoCase(const CStdString& text, const CStdString& prefix) {
    const int n = prefix.GetLength();
    if (n == 0 || text.GetLength() < n) return false;
    auto lower = [](WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + 32) : c; };
    for (int i = 0; i < n; ++i)
        if (lower(text.GetAt(i)) != lower(prefix.GetAt(i))) return false;
    return true;
}

// Reads up to `count` comma-separated integers.
void ParseInts(const WCHAR* value, long* out, int count) {
    // Each slot is written, even when the text runs out early. One character is skipped after a
    // number, whatever it is, but never the final zero, so p stays within the text.
    const WCHAR* p = value ? value : u"";
    for (int i = 0; i < count; ++i) {
        const WCHAR* end = p;
        out[i] = UIParseLong(p, &end);
        p = end;
        if (*p) ++p;
    }
}

}  // namespace

// Goes by interface name instead of class. The void pointer holds an IUITreeItem pointer and may
// be cast back to that type only.
IUITreeItem* AsTreeItem(CUIControl* control) {
    return control ? static_cast<IUITreeItem*>(control->GetInterfaceByName(u"TreeItem")) : nullptr;
}

namespace {

// The cast is not checked: it relies on each control that answers to "TreeItem" being a
// CUITreeElement.
CUITreeElement* AsNode(CUIControl* control) {
    return AsTreeItem(control) ? static_cast<CUITreeElement*>(control) : nullptr;
}

}  // namespace

// ---- style ----------------------------------------------------------------------------

UITreeStyle::UITreeStyle() = default;

UITreeStyle::~UITreeStyle() {
    ClearStatusCache();
}

// The cache is keyed by frame and remembers the size but not the picture, so it must be emptied
// whenever itemStatus changes. PaintStatus builds the bitmaps again as rows need them.
void UITreeStyle::ClearStatusCache() {
    for (auto& entry : statusCache)
        if (entry.second.bitmap) GdipDisposeImage(entry.second.bitmap);
    statusCache.clear();
}

// ---- node -----------------------------------------------------------------------------

CUITreeElement::CUITreeElement() = default;

CUITreeElement::~CUITreeElement() {
    // The edit window goes now and tells this node nothing more.
    if (CUIEditWnd* edit = m_pEdit) {
        m_pEdit = nullptr;
        edit->DetachOwner();
    }
    // A node removed on its own leaves its tree without a selected or marked node.
    if (m_pOwner && m_pOwner->GetSelectedNode() == this) m_pOwner->SelectNode(nullptr, false);
    if (m_pOwner && m_pOwner->GetMarkedNode() == this) m_pOwner->SetMarkedNode(nullptr);
}

void CUITreeElement::BeginEdit() {
    if (!IsEnabled() || IsReadOnly() || m_pEdit) return;
    m_pEdit = CUIEditWnd::Open(this);
}

void CUITreeElement::OnEditWindowClosed(WPARAM, LPARAM) {
    m_pEdit = nullptr;
    if (m_pOwner) m_pOwner->OnNodeEdited(this);
    Invalidate();
}

void CUITreeElement::SetEditText(const WCHAR* text, bool, bool) {
    SetText(text);
}

// The cached extent is checked against the font and its generation but not against the text, so a
// new text has to reset it here.
void CUITreeElement::SetText(const WCHAR* text) {
    m_measure = TextMeasure{};
    CUIContainer::SetText(text);
}

// A control that does not answer to "TreeOwner" leaves the node without an owner. Such a node
// measures a small default size, paints nothing and cannot expand.
void CUITreeElement::SetOwner(CUIControl* owner) {
    m_pOwner = owner ? static_cast<IUITreeOwner*>(owner->GetInterfaceByName(u"TreeOwner")) : nullptr;
}

// The flag is stored before the tree is told, because SelectNode calls Select(true) back and must
// meet the equality test. A click on B while A is selected runs like this: B stores true, the tree
// records B, A gets Select(false), and the second call on B returns at once. A disabled node
// refuses both values.
bool CUITreeElement::Select(bool selected, bool notify) {
    if (!IsEnabled()) return false;
    if (m_bSelected == selected) return true;
    m_bSelected = selected;
    if (selected && m_pOwner) m_pOwner->SelectNode(this, notify);
    Invalidate();
    return true;
}

bool CUITreeElement::SetMarked(bool marked) {
    if (!IsEnabled()) return false;
    if (m_bMarked == marked) return true;
    m_bMarked = marked;
    if (marked && m_pOwner) m_pOwner->SetMarkedNode(this);
    Invalidate();
    return true;
}

// Sets this node's mark alone; CUITree::CheckNode carries a change on to children and parents. The
// notification goes out only on a real change.
bool CUITreeElement::SetCheck(int state) {
    if (!IsEnabled() || state < kTreeChecked || state > kTreePartlyChecked) return false;
    if (m_nCheck == state) return true;
    m_nCheck = state;
    if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_TREECHECK);
    Invalidate();
    return true;
}

// The flag changes first for two reasons: ExpandNode calls Expand again, which must return at the
// equality test, and the layout run there reads the flag to decide whether children take up room.
// If the tree refuses, the old value comes back. The notification follows the layout, so its
// receiver finds the new arrangement in place.
bool CUITreeElement::Expand(bool expand) {
    if (!m_pOwner) return false;
    if (m_bExpanded == expand) return true;
    m_bExpanded = expand;
    if (!m_pOwner->ExpandNode(this, expand)) {
        m_bExpanded = !expand;
        return false;
    }
    if (m_pManager) m_pManager->SendNotification(this, expand ? UINOTIFY_ITEMEXPAND : UINOTIFY_ITEMCOLLAPSE);
    Invalidate();
    return true;
}

void* CUITreeElement::GetInterfaceByName(const WCHAR* name) {
    // The cast to the interface comes before the conversion to void*, as the interface part may
    // lie at another address than the object; AsTreeItem casts back to exactly this type.
    if (CStdString(name) == u"TreeItem") return static_cast<IUITreeItem*>(this);
    if (CStdString(name) == kUIEditInterface) return static_cast<IUIEdit*>(this);
    return CUIContainer::GetInterfaceByName(name);
}

bool CUITreeElement::Activate() {
    if (!CUIContainer::Activate()) return false;
    if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_ITEMACTIVATE);
    return true;
}

bool CUITreeElement::IsFocused() const {
    return m_pOwner && m_pOwner->IsTreeFocused();
}

bool CUITreeElement::HasChildNodes() const {
    for (int i = 0; i < m_items.GetSize(); ++i)
        if (AsTreeItem(m_items.GetAt(i))) return true;
    return false;
}

// A node's own height is used as it stands, while the style's height is in design pixels: 24 at a
// scale of 1.5 gives 36.
int CUITreeElement::GetRowHeight() const {
    if (m_nOwnRowHeight > 0) return m_nOwnRowHeight;
    if (!m_pOwner) return 0;
    return static_cast<int>(m_pOwner->GetTreeStyle()->nItemHeight * CUIDpiScale::GetInstance().GetScale());
}

// Top nodes have depth 0, as the tree itself is no tree item and ends the walk.
int CUITreeElement::GetDepth() const {
    int depth = 0;
    for (CUIControl* p = m_pParent; p && AsTreeItem(p); p = p->GetParent()) ++depth;
    return depth;
}

void CUITreeElement::SetNodeImage(const UIImageDrawInfo& image, int iconOffset, int iconSize) {
    m_nodeImage = image;
    m_nIconOffset = iconOffset;
    m_nIconSize = iconSize;
    Invalidate();
}

// Adds the node's row and, when it is expanded, each visible child plus the padding. With rows of
// 24 and a padding of 2, two collapsed children give 24 + 26 + 26 = 76. SetPos walks the same
// children in the same steps; if the two disagree, rows overlap or leave gaps. The width is
// nominal, since SetPos takes it from the parent.
UISize CUITreeElement::MeasureSize(UISize) {
    if (!m_pOwner) {
        const int font = m_pManager ? m_pManager->GetFontMetrics(1).tmHeight : 0;
        return UISize(Scaled(kBareWidth), font + Scaled(kBarePad));
    }
    const int rowHeight = GetRowHeight();
    if (!m_bExpanded) return UISize(Scaled(kCollapsedWidth), rowHeight);
    const int padding = m_pOwner->GetTreeStyle()->nItemPadding[0];
    LONG height = rowHeight;
    for (int i = 0; i < m_items.GetSize(); ++i) {
        CUIControl* child = m_items.GetAt(i);
        if (!child->IsVisible() || !AsTreeItem(child)) continue;
        height += child->MeasureSize(UISize(kUnbounded, kUnbounded)).cy + padding;
    }
    return UISize(Scaled(kBareWidth), height);
}

void CUITreeElement::SetPos(const RECT& rc) {
    // No repaint per node: the tree repaints once after its layout.
    m_rcItem = rc;
    const int rowHeight = GetRowHeight();
    m_rcRow = UIRect(rc.left, rc.top, rc.right, rc.top + rowHeight);
    // Children of a collapsed node are neither shown nor hit; they are placed when the
    // node is expanded (which lays the tree out again).
    if (!m_bExpanded || !m_pOwner) return;
    const int padding = m_pOwner->GetTreeStyle()->nItemPadding[0];
    // With the numbers from MeasureSize, a node at 0 puts its children at 26 to 50 and 52 to 76.
    LONG y = rc.top + padding + rowHeight;
    for (int i = 0; i < m_items.GetSize(); ++i) {
        CUIControl* child = m_items.GetAt(i);
        if (!child->IsVisible() || !AsTreeItem(child)) continue;
        const LONG height = child->MeasureSize(UISize(kUnbounded, kUnbounded)).cy;
        child->SetPos(UIRect(rc.left, y, rc.right, y + height));
        y += padding + height;
    }
}

// A collapsed node answers for itself alone: SetPos does not place its children, so they may still
// hold rectangles of an earlier layout and would be found where they are not shown.
CUIControl* CUITreeElement::FindControl(FINDCONTROLPROC proc, void* data, UINT flags) {
    if (m_bExpanded) return CUIContainer::FindControl(proc, data, flags);
    return CUIControl::FindControl(proc, data, flags);
}

// The selected bit is tested first, so a row that is both disabled and selected gives 3. A plain
// row gives -1, which the icon step of PaintNode turns into frame 0.
int CUITreeElement::StateToImageIndex(UINT state) const {
    constexpr UINT kSelected = 0x02, kAlternate = 0x100;
    if (state & kSelected) return 3;
    if (state & UISTATE_HOT) return (state & kAlternate) ? 1 : 2;
    if (!(state & kAlternate)) return (state & UISTATE_DISABLED) ? 7 : -1;
    return 0;
}

UIFontInfo& CUITreeElement::TextFont(UINT flags) const {
    UITreeStyle* style = m_pOwner->GetTreeStyle();
    if (flags & UISTATE_DISABLED) return style->fontDisable;
    if (flags & UISTATE_PUSHED) return style->fontPush;
    if (flags & UISTATE_HOT) return style->fontFocus;
    return style->fontNormal;
}

// Stretches a status frame once and reuses the bitmap for rows of the same size. There is one slot
// per frame, so a row of another size replaces the bitmap.
void CUITreeElement::PaintStatus(HDC hdc, const RECT& rc, int frame, UITreeStyle& style) {
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    RECT src{};
    if (w <= 0 || h <= 0 || !style.itemStatus.GetFrameRect(frame, src)) return;
    UITreeStyle::StatusBitmap& slot = style.statusCache[frame];
    if (!slot.bitmap || slot.width != w || slot.height != h) {
        if (slot.bitmap) GdipDisposeImage(slot.bitmap);
        // Emptied before the new bitmap is made: if that fails, the slot must not keep the pointer
        // just disposed, and the next paint tries again.
        slot = UITreeStyle::StatusBitmap{};
        GpBitmap* bitmap = nullptr;
        if (GdipCreateBitmapFromScan0(w, h, 0, PixelFormat32bppPARGB, nullptr, &bitmap) != Ok) return;
        GpGraphics* g = nullptr;
        if (GdipGetImageGraphicsContext(bitmap, &g) == Ok) {
            UIRender::DrawImageFrame(g, 0, 0, w, h, style.itemStatus, frame, UIDRAW_STYLEBOX);
            GdipDeleteGraphics(g);
        }
        slot = UITreeStyle::StatusBitmap{bitmap, w, h};
    }
    GpGraphics* g = nullptr;
    if (GdipCreateFromHDC(hdc, &g) != Ok) return;
    GdipDrawImageRectI(g, slot.bitmap, rc.left, rc.top, w, h);
    GdipDeleteGraphics(g);
}

namespace {

// The tree check-box strip: unchecked 0-3, checked 4-7, partly checked 8-11, each normal,
// hot, pushed, disabled.
int CheckBoxFrame(UINT flags) {
    // Partly checked and hot give 8 + 1 = 9; checked and disabled give 4 + 3 = 7. Disabled is
    // tested first and so hides pushed and hot.
    int base = 0;
    if (flags & 0x200)
        base = 8;
    else if (flags & 0x20)
        base = 4;
    if (flags & UISTATE_DISABLED) return base + 3;
    if (flags & UISTATE_PUSHED) return base + 2;
    if (flags & UISTATE_HOT) return base + 1;
    return base;
}

int FrameOrZero(const UIImageDrawInfo& image, int frame) {
    return frame >= 0 && frame < image.nFrameCount ? frame : 0;
}

}  // namespace

// Works from left to right with x as the running edge. HandleEvent tests the mouse against the
// hit, arrow and check box rectangles stored here, so they are as fresh as the row's last paint.
// Children are painted even when the node's own row is outside the repaint area, because a row
// scrolled off the top can still have visible children.
void CUITreeElement::PaintNode(HDC hdc, const RECT& rcPaint) {
    if (!m_pOwner) return;
    UITreeStyle& style = *m_pOwner->GetTreeStyle();
    const UIRect r = m_rcRow;
    RECT visible{};
    if (IntersectRect(&visible, &r, &rcPaint)) {
        // 1. Indentation and the hit area.
        const int depth = GetDepth();
        int x = r.left + depth * style.nLevelOffset;
        m_rcHit = UIRect(style.bSelectOnlyText ? x : r.left, r.top, r.right, r.bottom);

        // 2. State: the bits combine by OR, so selection and marking stay one state.
        UINT flags = m_uRowState;
        if (m_pOwner->IsTreeFocused()) flags |= UISTATE_FOCUSED;
        if (!IsEnabled()) flags |= UISTATE_DISABLED;
        // Bit 0x02 is the one StateToImageIndex reads as selected, so a marked row gets the same
        // frame 3 as a selected one.
        if (m_bSelected || m_bMarked) flags |= 0x02;
        if (GetStateFlag()) flags |= 0x01 | 0x02;

        // 3. Status background over the row.
        if (!style.bSelectOnlyText) PaintStatus(hdc, r, StateToImageIndex(flags), style);

        // 4. Arrow.
        m_rcArrow = UIRect();
        // m_bHasChildren shows the arrow even before a child has been added. Without an arrow the
        // rectangle stays empty, and PtInRect never matches an empty rectangle.
        const bool arrow = m_bHasChildren || HasChildNodes();
        if (arrow) {
            const UIImageDrawInfo& image = m_bExpanded ? style.expandArrow : style.collapseArrow;
            m_rcArrow = UIRect(x, r.top, x + Scaled(kArrowColumn), r.bottom);
            // A one-frame arrow keeps its frame under the mouse.
            const int frame = FrameOrZero(image, (m_uArrowState & UISTATE_HOT) ? 1 : 0);
            UIRender::DrawImageFrameOnDC(hdc, m_rcArrow.left, m_rcArrow.top, m_rcArrow.right,
                                         m_rcArrow.bottom, image, frame, UIDRAW_CENTER);
        }
        // A top node without an arrow still leaves the arrow's column free, so the top level lines
        // up. A deeper one moves in by one more level offset instead.
        x += (arrow || depth == 0) ? Scaled(kArrowColumn) : style.nLevelOffset;

        // 5. Check box.
        m_rcCheck = UIRect();
        if (style.bShowCheckBox && !m_bMarked) {
            UINT check = m_uCheckState;
            if (m_pOwner->IsTreeFocused()) check |= UISTATE_FOCUSED;
            if (!IsEnabled()) check |= UISTATE_DISABLED;
            if (m_nCheck == kTreeChecked)
                check |= 0x20;
            else if (m_nCheck == kTreePartlyChecked)
                check |= 0x200;
            const UIRect box(x, r.top, x + Scaled(kCheckColumn), r.bottom);
            // The hit rectangle and the advance depend on the draw call succeeding; otherwise
            // there is neither a gap nor a place to click.
            if (UIRender::DrawImageFrameOnDC(hdc, box.left, box.top, box.right, box.bottom, style.checkBox,
                                             FrameOrZero(style.checkBox, CheckBoxFrame(check)),
                                             UIDRAW_LEFTMIDDLE)) {
                m_rcCheck = box;
                x += Scaled(kCheckColumn);
            }
        }

        // 6. Icon.
        if (m_bIconFlag) {
            int frame = StateToImageIndex(flags);
            if (frame < 0 || frame >= m_nodeImage.nFrameCount) frame = 0;
            // Counted from the left of the row, so the offset overrides indentation, arrow and
            // check box, and the text follows from there.
            if (m_nIconOffset) x = r.left + m_nIconOffset;
            const UIImageDrawInfo& icon = m_bMarked ? style.itemHotIcon : style.itemIcon;
            bool drawn;
            if (m_nIconSize > 0) {
                const int top = r.top + (r.GetHeight() - m_nIconSize) / 2;
                drawn = UIRender::DrawImageFrameOnDC(hdc, x, top, x + m_nIconSize, top + m_nIconSize, icon,
                                                     FrameOrZero(icon, frame), UIDRAW_STRETCH);
            } else {
                const int left = m_bMarked ? x - Scaled(kHotIconShift) : x;
                drawn = UIRender::DrawImageFrameOnDC(hdc, left, r.top, r.right, r.bottom, icon,
                                                     FrameOrZero(icon, frame), UIDRAW_LEFTMIDDLE);
            }
            if (drawn) x += Scaled(m_nIconOffset ? kIconAdvanceAtOffset : kIconAdvance);
        }

        // 7. Text.
        UIFontInfo& font = TextFont(flags);
        const UISize extent = TextExtent(hdc, font);
        const int textW = extent.cx, textH = extent.cy;
        // The box is 4 design pixels taller than the text and centred: in a row of 30 at scale 1,
        // a text of 14 gets a box from 6 to 24.
        const int top = r.top + (r.GetHeight() - textH - Scaled(4)) / 2;
        m_rcText = UIRect(x + Scaled(2), top, std::min<LONG>(x + textW + Scaled(5), r.right - Scaled(2)),
                          top + textH + Scaled(4));
        // In this mode the clickable area ends with the text, and the status picture fills the
        // text box instead of the row. It is drawn directly, without the cache of PaintStatus, as
        // the widths differ from text to text.
        if (style.bSelectOnlyText) {
            m_rcHit.right = m_rcText.right;
            const int frame = StateToImageIndex(flags);
            UIRender::DrawImageFrameOnDC(hdc, m_rcText.left, m_rcText.top, m_rcText.right, m_rcText.bottom,
                                         style.itemStatus, frame, UIDRAW_STYLEBOX);
        }
        // A copy, because the drawing call can write to its rectangle, as TextExtent relies on,
        // and m_rcText must keep its value.
        RECT text = m_rcText;
        UIRender::DrawTextWithFont(hdc, text, m_sText, font, m_uTextFormat | DT_SINGLELINE | DT_END_ELLIPSIS,
                                   false);
    }
    // 8. The children of an expanded node.
    if (m_bExpanded) CUIContainer::Paint(hdc, rcPaint);
}

void CUITreeElement::Paint(HDC hdc, const RECT& rcPaint) {
    PaintNode(hdc, rcPaint);
}

UISize CUITreeElement::TextExtent(HDC hdc, const UIFontInfo& font) {
    // Measuring shapes the text: done again only when the text or the font changed.
    const int generation = m_pOwner->GetTreeStyle()->nFontGeneration;
    // The address tells the fonts of the states apart. The generation is needed as well, because
    // new font data is copied into the same members and leaves the address unchanged.
    if (m_measure.font != &font || m_measure.generation != generation) {
        RECT box = m_rcRow;
        UIRender::DrawTextWithFont(hdc, box, m_sText, font, m_uTextFormat | DT_CALCRECT | DT_SINGLELINE,
                                   false);
        m_measure = TextMeasure{&font, generation, UISize(box.right - box.left, box.bottom - box.top)};
    }
    return m_measure.extent;
}

void CUITreeElement::ClearHot() {
    m_uRowState &= ~UISTATE_HOT;
    m_uArrowState &= ~UISTATE_HOT;
    m_uCheckState &= ~UISTATE_HOT;
}

// A case that breaks hands the event to CUIControl at the end; one that returns has dealt with it.
// The mouse counts as inside only within m_rcHit, which ends with the text in select-only-text
// mode.
void CUITreeElement::HandleEvent(UIEvent& event) {
    const bool inside = PtInRect(&m_rcHit, event.ptMouse) != FALSE;
    const bool enabled = IsEnabled();
    auto setBit = [](UINT& word, bool on) {
        const UINT before = word;
        word = on ? (word | UISTATE_HOT) : (word & ~UISTATE_HOT);
        return before != word;
    };
    switch (event.Type) {
        case UIEVENT_SETCURSOR:
            ::SetCursor(LoadCursorW(nullptr, IDC_ARROW));
            return;
        case UIEVENT_KEYDOWN:
            if (m_pOwner) m_pOwner->ForwardEvent(event);
            return;
        case UIEVENT_SETFOCUS:
        case UIEVENT_KILLFOCUS:
            CUIControl::HandleEvent(event);
            if (m_pOwner) m_pOwner->ForwardEvent(event);
            Invalidate();
            return;
        case UIEVENT_MOUSEMOVE: {
            bool changed;
            if (inside && enabled) {
                changed = setBit(m_uRowState, !(event.wKeyState & MK_LBUTTON));
                // setBit stands to the left of || so that it runs even when an earlier word has
                // already changed.
                changed = setBit(m_uArrowState, PtInRect(&m_rcArrow, event.ptMouse) != FALSE) || changed;
                changed = setBit(m_uCheckState, PtInRect(&m_rcCheck, event.ptMouse) != FALSE) || changed;
            } else {
                const UINT before = m_uRowState | m_uArrowState | m_uCheckState;
                ClearHot();
                changed = before != (m_uRowState | m_uArrowState | m_uCheckState);
            }
            if (changed) Invalidate();
            break;
        }
        case UIEVENT_BUTTONDOWN:
            if (inside && enabled) {
                m_uRowState = UISTATE_PRESSED | UISTATE_PUSHED;
                // Sent before Select, so a receiver can still read the previous selection from the
                // tree.
                if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_ITEMCLICK);
                Select(true);
                Invalidate();
                if (m_pOwner) m_pOwner->ForwardEvent(event);
                return;
            }
            break;
        case UIEVENT_BUTTONUP:
            // Only a node that took the press acts on the release. What happens depends on where
            // the button comes up, and the arrow is tested before the check box.
            if (enabled && (m_uRowState & UISTATE_PRESSED)) {
                constexpr UINT kPress = UISTATE_PRESSED | UISTATE_PUSHED;
                m_uRowState &= ~kPress;
                m_uArrowState &= ~kPress;
                m_uCheckState &= ~kPress;
                if (m_pOwner) {
                    if (PtInRect(&m_rcArrow, event.ptMouse)) {
                        Expand(!m_bExpanded);
                    } else if (PtInRect(&m_rcCheck, event.ptMouse)) {
                        // A partly checked node becomes checked; a checked one becomes unchecked.
                        // Going through the tree brings children and parents along.
                        m_pOwner->CheckNode(this, m_nCheck == kTreeChecked ? kTreeUnchecked : kTreeChecked);
                    }
                }
                Invalidate();
                return;
            }
            break;
        case UIEVENT_DBLCLICK:
            // The double click sets no pressed bit, so the release that follows it does not toggle
            // the node again.
            if (enabled && m_pOwner) {
                if (inside) Expand(!m_bExpanded);
                Invalidate();
            }
            break;
        case UIEVENT_MOUSEENTER:
            if (inside && enabled) {
                m_uRowState |= UISTATE_HOT;
                Invalidate();
            }
            break;
        case UIEVENT_MOUSELEAVE:
            ClearHot();
            Invalidate();
            break;
        case UIEVENT_RBUTTONUP:
            if (inside && enabled && m_pManager) m_pManager->SendNotification(this, UINOTIFY_TREEITEMRCLICK);
            break;
        default:
            break;
    }
    CUIControl::HandleEvent(event);
}

// ---- tree -----------------------------------------------------------------------------

CUITree::CUITree() {
    m_nChildPadding = 1;
    EnableScrollBar(true);
}

CUITree::~CUITree() {
    // Cleared first, so that nodes destroyed by RemoveAll do not find themselves selected or
    // marked and call back into a tree that is going away. The container's RemoveAll is named
    // outright to avoid the layout in CUITree::RemoveAll.
    m_pSelected = m_pMarked = nullptr;
    CUIContainer::RemoveAll();
}

void* CUITree::GetInterfaceByName(const WCHAR* name) {
    if (CStdString(name) == u"TreeOwner") return static_cast<IUITreeOwner*>(this);
    return CUIControl::GetInterfaceByName(name);
}

// The new node is recorded before either node is called, so a call that comes back from Select
// ends at the first test. Null, or a control that is no node, clears the selection, and this sends
// no notification.
bool CUITree::SelectNode(CUIControl* node, bool notify) {
    if (node == m_pSelected) return true;
    CUIControl* old = m_pSelected;
    IUITreeItem* item = AsTreeItem(node);
    m_pSelected = item ? node : nullptr;
    if (IUITreeItem* before = AsTreeItem(old)) before->Select(false);
    if (item) {
        // The node stays the selection even when it refuses (disabled).
        item->Select(true, notify);
        node->SetFocus();
        if (notify && m_pManager) m_pManager->SendNotification(this, UINOTIFY_SELECTCHANGED);
    }
    Invalidate();
    return true;
}

bool CUITree::SetMarkedNode(CUIControl* node) {
    if (node == m_pMarked) return true;
    CUIControl* old = m_pMarked;
    IUITreeItem* item = AsTreeItem(node);
    m_pMarked = item ? node : nullptr;
    if (IUITreeItem* before = AsTreeItem(old)) before->SetMarked(false);
    if (item) {
        item->SetMarked(true);
        node->SetFocus();
    }
    Invalidate();
    return true;
}

// A change can start at either end. When a node's Expand calls this, the inner Expand returns at
// once. When it is called directly, the inner Expand sets the flag and comes back here once, so
// the tree is laid out twice.
bool CUITree::ExpandNode(CUIControl* node, bool expand) {
    IUITreeItem* item = AsTreeItem(node);
    if (!item) return false;
    item->Expand(expand);
    SetPos(m_rcItem);
    Invalidate();
    return true;
}

void CUITree::OnNodeEdited(CUIControl*) {}

// Goes through collapsed nodes too. A disabled node refuses the new mark, but its children are
// still visited.
void CUITree::CheckDescendants(CUIControl* node, int state) {
    CUITreeElement* el = AsNode(node);
    if (!el) return;
    for (int i = 0; i < el->GetCount(); ++i) {
        CUIControl* child = el->GetItemAt(i);
        if (IUITreeItem* item = AsTreeItem(child)) {
            item->SetCheck(state);
            CheckDescendants(child, state);
        }
    }
}

// Works down first, then up. Each parent is worked out from its direct children alone, so the
// nearest must be settled before the next. With enabled parents, one checked and one unchecked
// child make the parent partly checked, and that makes its own parent partly checked too.
bool CUITree::CheckNode(CUIControl* node, int state) {
    IUITreeItem* item = AsTreeItem(node);
    if (!item) return false;
    item->SetCheck(state);
    CheckDescendants(node, state);
    for (CUIControl* parent = GetParentNode(node); parent; parent = GetParentNode(parent)) {
        CUITreeElement* el = AsNode(parent);
        bool anyChecked = false, anyUnchecked = false, anyPartly = false;
        for (int i = 0; i < el->GetCount(); ++i) {
            IUITreeItem* child = AsTreeItem(el->GetItemAt(i));
            if (!child) continue;
            const int c = child->GetCheck();
            anyChecked = anyChecked || c == kTreeChecked;
            anyUnchecked = anyUnchecked || c == kTreeUnchecked;
            anyPartly = anyPartly || c == kTreePartlyChecked;
        }
        int computed = kTreeChecked;
        if (anyPartly || (anyChecked && anyUnchecked))
            computed = kTreePartlyChecked;
        else if (anyUnchecked)
            computed = kTreeUnchecked;
        el->SetCheck(computed);
    }
    return true;
}

void CUITree::RemoveAll() {
    CUIContainer::RemoveAll();
    m_pSelected = m_pMarked = nullptr;
    Layout(false);
}

void CUITree::SetPos(const RECT& rc) {
    m_rcItem = rc;
    Layout(!m_bSilentLayout);
}

// Places the top nodes below each other and sizes the scroll bar. y moves with the scroll
// position, content does not: with a top span of 4, two rows of 24 and a padding of 1, content is
// 4 + 25 + 25 = 54 at any position. Hidden nodes take no room.
void CUITree::Layout(bool report) {
    // A layout nested in this one (the scroll bar coming or going) keeps its silence.
    const bool silentBefore = m_bSilentLayout;
    m_bSilentLayout = !report;
    UIRect area = m_rcItem;
    if (m_pScrollBar && m_pScrollBar->IsVisible()) area.right -= m_pScrollBar->GetPartSize().cx;
    LONG y = area.top + m_style.nSpanTop - m_nScrollPos;
    int content = m_style.nSpanTop;
    const UISize available(area.GetWidth(), area.GetHeight());
    for (int i = 0; i < m_items.GetSize(); ++i) {
        CUIControl* child = m_items.GetAt(i);
        if (!child->IsVisible() || !AsTreeItem(child)) continue;
        const LONG height = child->MeasureSize(available).cy;
        child->SetPos(UIRect(area.left + m_style.nSpanLeft, y, area.right - m_style.nSpanRight, y + height));
        y += m_style.nItemPadding[1] + height;
        content += m_style.nItemPadding[1] + height;
    }
    ProcessScrollBar(area, content, Scaled(kTreeScrollLine));
    m_newPaths.clear();
    ReportPaths(this, CStdString());
    m_bSilentLayout = silentBefore;
    Invalidate();
    // The receiver gets a pointer to the tree's own list and must read it during the call: the
    // next layout, which adding a node also starts, clears the list.
    if (report && m_items.GetSize() > 0 && !m_newPaths.empty() && m_pManager && m_pManager->GetPaintWindow())
        SendMessageW(m_pManager->GetPaintWindow(), WM_COMMAND, kTreeNewPathsCommand,
                     reinterpret_cast<LPARAM>(&m_newPaths));
}

// Collects paths such as "\a\b" for b under a, each node's once, and only for nodes with the icon
// flag. An expanded node is entered before its own path is added, so children come before their
// parent in the list.
void CUITree::ReportPaths(CUIContainer* level, const CStdString& prefix) {
    for (int i = 0; i < level->GetCount(); ++i) {
        CUIControl* child = level->GetItemAt(i);
        CUITreeElement* node = AsNode(child);
        if (!node || !child->IsVisible()) continue;
        // The first collapsed node that reaches the tree's lower edge ends this level, as the
        // nodes after it lie further down. They stay unreported and are left for a later layout.
        // An expanded node is let through, because its rectangle includes its children and may
        // begin in view.
        if (child->GetPos().bottom >= m_rcItem.bottom && !node->IsExpanded()) break;
        CStdString path = prefix + u"\\" + child->GetText();
        if (node->IsExpanded()) ReportPaths(node, path);
        if (node->m_bNotReported && node->m_bIconFlag && path.CompareNoCase(kTreeRootPath) != 0) {
            m_newPaths.push_back(path);
            node->m_bNotReported = false;
        }
    }
}

void CUITree::HandleEvent(UIEvent& event) {
    switch (event.Type) {
        case UIEVENT_MOUSEENTER:
            if (!m_bMouseInside && m_pManager) {
                m_bMouseInside = true;
                m_pManager->SendNotification(this, UINOTIFY_MOUSEENTER);
            }
            break;
        case UIEVENT_MOUSELEAVE: {
            // Moving between rows is not leaving the tree.
            bool stillInside = false;
            for (CUIControl* c = event.pSender; c && !stillInside; c = c->GetParent())
                stillInside = c == this;
            if (m_bMouseInside && !stillInside && m_pManager) {
                m_bMouseInside = false;
                m_pManager->SendNotification(this, UINOTIFY_MOUSELEAVE);
            }
            break;
        }
        case UIEVENT_DBLCLICK:
            if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_DBLCLICK);
            return;
        case UIEVENT_RBUTTONUP:
            m_bFocused = true;
            if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_RCLICK);
            return;
        case UIEVENT_SCROLL:
        case UIEVENT_SCROLLWHEEL: {
            const int code = LOWORD(static_cast<DWORD>(event.wParam));
            // Only the wheel is tested for the mouse position; a wheel turn away from the tree is
            // left to the container.
            const bool wheelOutside =
                event.Type == UIEVENT_SCROLLWHEEL && !PtInRect(&m_rcItem, event.ptMouse);
            if (!wheelOutside && (code == UISCROLL_LINEUP || code == UISCROLL_LINEDOWN)) {
                const int line = GetScrollLineSize();
                SetScrollPos(GetScrollPos() + (code == UISCROLL_LINEUP ? -line : line));
                return;
            }
            break;
        }
        case UIEVENT_CHAR:
            if (m_bCanSearch) {
                // Letters typed without a long pause add up, so d and then o search for "do";
                // after a longer pause the next letter starts anew. The search itself is left to
                // the timer, which is set at each letter.
                if (!m_sSearch.IsEmpty() && event.dwTimestamp - m_dwLastChar <= kTreeSearchPauseMs) {
                    WCHAR ch[2] = {event.chKey, 0};
                    m_sSearch += ch;
                } else {
                    m_sSearch = event.chKey;
                }
                m_dwLastChar = event.dwTimestamp;
                SetTimer(kTreeSearchTimerId, kTreeSearchPauseMs);
                return;
            }
            break;
        case UIEVENT_TIMER:
            if (event.wParam == kTreeSearchTimerId) {
                KillTimer(kTreeSearchTimerId);
                FindNodeByPrefix(m_sSearch);
                return;
            }
            break;
        default:
            break;
    }
    CUIContainer::HandleEvent(event);
}

void CUITree::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    if (!value) value = u"";
    if (n == u"itemheight") {
        // Stored in design pixels, because GetRowHeight applies the scale. The level offset below
        // is scaled while it is read, as PaintNode uses it unchanged.
        SetItemHeight(static_cast<int>(UIParseLong(value, nullptr)));
    } else if (n == u"leveloffset") {
        SetLevelOffset(ParseScaledInt(value));
    } else if (n == u"showcheckbox") {
        SetShowCheckBox(IsTrue(value));
    } else if (n == u"selonlytext") {
        SetSelectOnlyText(IsTrue(value));
    } else if (n == u"cansearch") {
        SetCanSearch(IsTrue(value));
    } else if (n == u"relatectrlfocus") {
        SetRelateCtrlFocus(IsTrue(value));
    } else if (n == u"backcolor") {
        SetBackColor(ParseColor(value));
    } else if (n == u"spansize") {
        long v[4];
        ParseInts(value, v, 4);
        // The text gives left, top, right, bottom, while SetSpanSize takes left, right, top,
        // bottom: "4,2,6,8" is passed as 4, 6, 2, 8 at scale 1.
        SetSpanSize(Scaled(v[0]), Scaled(v[2]), Scaled(v[1]), Scaled(v[3]));
    } else if (n == u"itempadding") {
        long v[2];
        ParseInts(value, v, 2);
        SetItemPadding(Scaled(v[0]), Scaled(v[1]));
    } else {
        CUIContainer::SetAttribute(name, value);
    }
}

void CUITree::Paint(HDC hdc, const RECT& rcPaint) {
    RECT visible{};
    if (!IntersectRect(&visible, &rcPaint, &m_rcItem)) return;
    if (m_crBack != kUIColorNone) UIRender::FillRect(hdc, m_rcItem, m_crBack);
    if (m_bkImage.pImage)
        UIRender::DrawImageFrameOnDC(hdc, m_rcItem.left, m_rcItem.top, m_rcItem.right, m_rcItem.bottom,
                                     m_bkImage, 0, UIDRAW_STYLEBOX);
    CUIContainer::Paint(hdc, rcPaint);
}

// A plain state name sets one font; "text" and "btntext" set the normal, focus and push fonts
// together and leave the disabled one alone. Unused places in a slot are null and skipped. The
// generation must rise with each change, or TextExtent would keep an extent measured with the old
// font.
bool CUITree::SetFontInfo(const WCHAR* part, const UIFontInfo& info) {
    CStdString p(part);
    struct Slot {
        const WCHAR* name;
        UIFontInfo* fonts[3];
    } slots[] = {
        {u"normal", {&m_style.fontNormal}},
        {u"focus", {&m_style.fontFocus}},
        {u"push", {&m_style.fontPush}},
        {u"disable", {&m_style.fontDisable}},
        {u"btnnormal", {&m_style.fontBtnNormal}},
        {u"btnfocus", {&m_style.fontBtnFocus}},
        {u"btnpush", {&m_style.fontBtnPush}},
        {u"btndisable", {&m_style.fontBtnDisable}},
        {u"text", {&m_style.fontNormal, &m_style.fontFocus, &m_style.fontPush}},
        {u"btntext", {&m_style.fontBtnNormal, &m_style.fontBtnFocus, &m_style.fontBtnPush}},
    };
    for (Slot& s : slots) {
        if (p.CompareNoCase(s.name) != 0) continue;
        for (UIFontInfo* f : s.fonts)
            if (f) *f = info;
        ++m_style.nFontGeneration;
        Invalidate();
        break;
    }
    return false;
}

// item_status goes through its setter because bitmaps cached from the old picture must be dropped.
// A part not known here is left to the container.
bool CUITree::SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) {
    CStdString p(part);
    if (p.CompareNoCase(u"bg") == 0)
        m_bkImage = info;
    else if (p.CompareNoCase(u"item_status") == 0)
        SetItemStatusImage(info);
    else if (p.CompareNoCase(u"item_icon") == 0)
        m_style.itemIcon = info;
    else if (p.CompareNoCase(u"checkbox") == 0)
        m_style.checkBox = info;
    else if (p.CompareNoCase(u"expand") == 0)
        m_style.expandArrow = info;
    else if (p.CompareNoCase(u"collapse") == 0)
        m_style.collapseArrow = info;
    else
        return CUIContainer::SetImageInfo(part, info);
    Invalidate();
    return false;
}

// Without a parent the node goes to the top level; a parent that is no node gives null. The owner
// must be set before the layout, which asks it for row height and padding. Each call ends in a
// full layout and so may send the new-paths message.
CUITreeElement* CUITree::AddNode(const WCHAR* text, CUIControl* parent, int ownRowHeight, bool iconFlag) {
    CUIContainer* into = this;
    if (parent) {
        into = AsNode(parent);
        if (!into) return nullptr;
    }
    auto* node = new (std::nothrow) CUITreeElement;
    if (!node) return nullptr;
    node->m_sText = text ? text : u"";
    node->m_nOwnRowHeight = ownRowHeight;
    node->m_bIconFlag = iconFlag;
    node->SetOwner(this);
    if (!into->Add(node)) {
        delete node;
        return nullptr;
    }
    SetPos(m_rcItem);
    return node;
}

CUIControl* CUITree::GetFirstChild(CUIControl* node) const {
    if (!node) {
        for (int i = 0; i < std::min(2, m_items.GetSize()); ++i)
            if (AsTreeItem(m_items.GetAt(i))) return m_items.GetAt(i);
        return nullptr;
    }
    CUITreeElement* el = AsNode(node);
    if (!el) return nullptr;
    for (int i = 0; i < el->GetCount(); ++i)
        if (AsTreeItem(el->GetItemAt(i))) return el->GetItemAt(i);
    return nullptr;
}

// Gives null for a top node, since the tree is no tree item; loops that climb from node to parent
// end on this.
CUIControl* CUITree::GetParentNode(CUIControl* node) const {
    if (!AsTreeItem(node)) return nullptr;
    CUIControl* parent = node->GetParent();
    return AsTreeItem(parent) ? parent : nullptr;
}

CUIControl* CUITree::GetSiblingNode(CUIControl* node, bool next) const {
    if (!AsTreeItem(node)) return nullptr;
    CUIControl* parent = node->GetParent();
    const CUIContainer* level = parent == this ? static_cast<const CUIContainer*>(this) : AsNode(parent);
    if (!level) return nullptr;
    int count = level->GetCount();
    int at = -1;
    for (int i = 0; i < count && at < 0; ++i)
        if (level->GetItemAt(i) == node) at = i;
    if (at < 0) return nullptr;
    for (int i = at + (next ? 1 : -1); i >= 0 && i < count; i += next ? 1 : -1)
        if (AsTreeItem(level->GetItemAt(i))) return level->GetItemAt(i);
    return nullptr;
}

void* CUITree::GetNodeUserData(CUIControl* node) const {
    IUITreeItem* item = AsTreeItem(node);
    return item ? item->GetUserData() : nullptr;
}

int CUITree::GetNodeCheck(CUIControl* node) const {
    IUITreeItem* item = AsTreeItem(node);
    return item ? item->GetCheck() : 0;
}

bool CUITree::SetNodeCheck(CUIControl* node, int state) {
    IUITreeItem* item = AsTreeItem(node);
    return item && item->SetCheck(state);
}

// Scrolls by the least amount that brings the row in: with the tree's lower edge at 300, a row
// ending at 334 scrolls by 34, and a row that starts 20 above the tree scrolls back by 20. It
// relies on the row rectangle of the last layout, which nodes under a collapsed parent do not get.
void CUITree::EnsureNodeVisible(CUIControl* node, bool whole) {
    CUITreeElement* el = AsNode(node);
    if (!el) return;
    // The row is the node's own part: an expanded node's children may well reach below.
    UIRect r = el->GetRowRect();
    if (!whole) r.bottom = r.top + m_style.nItemHeight;
    int delta = 0;
    if (r.bottom > m_rcItem.bottom)
        delta = r.bottom - m_rcItem.bottom;
    else if (r.top < m_rcItem.top)
        delta = r.top - m_rcItem.top;
    if (delta != 0) SetScrollPos(GetScrollPos() + delta);
}

// Takes the first child of an expanded node, else the next sibling, else the next sibling of the
// nearest parent that has one. With a1 and a2 under an expanded A, and B after A, the order is A,
// a1, a2, B, then null.
CUIControl* CUITree::NextInDisplayOrder(CUIControl* node) const {
    IUITreeItem* item = AsTreeItem(node);
    if (!item) return nullptr;
    if (item->IsExpanded())
        if (CUIControl* child = GetFirstChild(node)) return child;
    for (CUIControl* at = node; at; at = GetParentNode(at))
        if (CUIControl* sibling = GetSiblingNode(at, true)) return sibling;
    return nullptr;
}

CUIControl* CUITree::FindNodeByPrefix(const WCHAR* text) {
    CStdString prefix(text ? text : u"");
    if (prefix.IsEmpty()) return nullptr;
    // The nodes in display order (children of expanded nodes only), walked once.
    std::vector<CUIControl*> order;
    // Nodes are pushed last to first, so the first one is popped next, and a subtree comes out
    // before the sibling that follows it.
    std::vector<CUIControl*> stack;
    for (int i = m_items.GetSize() - 1; i >= 0; --i)
        if (AsTreeItem(m_items.GetAt(i))) stack.push_back(m_items.GetAt(i));
    while (!stack.empty()) {
        CUIControl* c = stack.back();
        stack.pop_back();
        order.push_back(c);
        CUITreeElement* el = AsNode(c);
        if (!el->IsExpanded()) continue;
        for (int i = el->GetCount() - 1; i >= 0; --i)
            if (AsTreeItem(el->GetItemAt(i))) stack.push_back(el->GetItemAt(i));
    }
    if (order.empty()) return nullptr;
    size_t start = 0;
    if (m_pSelected) {
        // A selected node hidden under a collapsed one is not in the list; start then stays 0.
        auto it = std::find(order.begin(), order.end(), m_pSelected);
        if (it != order.end()) start = static_cast<size_t>(it - order.begin());
    }
    // From the one after the start to the end, then once more from the one after the
    // first node.
    auto scan = [&](size_t from) -> CUIControl* {
        for (size_t i = from; i < order.size(); ++i)
            if (StartsWithNoCase(order[i]->GetText(), prefix)) return order[i];
        return nullptr;
    };
    CUIControl* found = scan(start + 1);
    if (!found) found = scan(1);
    if (!found) return nullptr;
    SelectNode(found, true);
    EnsureNodeVisible(found, true);
    return found;
}

void CUITree::SetExpandImage(const UIImageDrawInfo& info) {
    m_style.expandArrow = info;
    Invalidate();
}

void CUITree::SetCollapseImage(const UIImageDrawInfo& info) {
    m_style.collapseArrow = info;
    Invalidate();
}

void CUITree::SetCheckBoxImage(const UIImageDrawInfo& info) {
    m_style.checkBox = info;
    Invalidate();
}

void CUITree::SetItemIconImage(const UIImageDrawInfo& info) {
    m_style.itemIcon = info;
    Invalidate();
}

void CUITree::SetItemHotIconImage(const UIImageDrawInfo& info) {
    m_style.itemHotIcon = info;
    Invalidate();
}

void CUITree::SetItemStatusImage(const UIImageDrawInfo& info) {
    m_style.itemStatus = info;
    m_style.ClearStatusCache();
    Invalidate();
}

// The nodes move at the next layout; this call only stores the values and repaints. The same holds
// for SetItemPadding and SetItemHeight.
bool CUITree::SetSpanSize(int left, int right, int top, int bottom) {
    m_style.nSpanLeft = left;
    m_style.nSpanRight = right;
    m_style.nSpanTop = top;
    m_style.nSpanBottom = bottom;
    Invalidate();
    return true;
}

void CUITree::SetStateFonts(const UIFontInfo& normal, const UIFontInfo& focus, const UIFontInfo& push,
                            const UIFontInfo& disable) {
    m_style.fontNormal = normal;
    m_style.fontFocus = focus;
    m_style.fontPush = push;
    m_style.fontDisable = disable;
    ++m_style.nFontGeneration;
    Invalidate();
}

void CUITree::SetShowCheckBox(bool show) {
    m_style.bShowCheckBox = show;
    Invalidate();
}

// The clickable area follows with the next paint, which works out m_rcHit anew.
void CUITree::SetSelectOnlyText(bool only) {
    m_style.bSelectOnlyText = only;
    Invalidate();
}

void CUITree::SetItemPadding(int first, int second) {
    // The first value separates a node from its children and these from each other; the second
    // separates the top nodes. A negative second value stands for the first, so 3 and -1 give 3
    // and 3.
    m_style.nItemPadding[0] = first;
    m_style.nItemPadding[1] = second < 0 ? first : second;
    Invalidate();
}

void CUITree::SetItemHeight(int height) {
    m_style.nItemHeight = height;
    Invalidate();
}

void CUITree::SetRelateCtrlFocus(bool relate) {
    if (m_bRelateCtrlFocus == relate) return;
    m_bRelateCtrlFocus = relate;
    Invalidate();
}

void CUITree::SetBackColor(COLORREF color) {
    m_crBack = color;
    Invalidate();
}
