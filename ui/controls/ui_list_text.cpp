/*
 * Draws and drives list rows that are split into columns. Each row keeps one record per column
 * with its text, image, state bits and rectangles, while the owner list supplies the column types,
 * widths, formats, fonts and images. Painting writes the cell and button rectangles into the
 * records, and mouse handling and tool tips later test the pointer against them, so a row reacts
 * to what was last painted. Clicks leave as notifications that carry the row index and a column.
 * The second row class shares the background, check box and common event steps but has its own
 * layout and reports clicks for the row as a whole.
 */
#include "ui/controls/ui_list_text.h"

#include <algorithm>

#include "platform/windows/input.h"
#include "ui/controls/ui_list.h"
#include "ui/core/ui_dpi.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_render.h"

namespace {

constexpr UINT kStateSelected = 0x02;
constexpr UINT kStateChecked = 0x20;
constexpr UINT kPressedPushed = UISTATE_PRESSED | UISTATE_PUSHED;
constexpr COLORREF kGreyText = 0x888888;
constexpr COLORREF kRowLine = 0xF0F0F0;

int FrameIn(int frame, const UIImageDrawInfo& image) {
    return frame < 0 || frame > image.nFrameCount - 1 ? 0 : frame;
}

// Narrow columns can end up with no width once the padding is taken off: a cell 8 wide with 5 off
// each side has its right edge left of its left edge. Such rectangles are skipped here so that
// callers need not check.
void DrawText(HDC hdc, RECT rc, const CStdString& text, const UIFontInfo& font, UINT format,
              CUIManager* manager) {
    if (text.IsEmpty() || rc.right <= rc.left || rc.bottom <= rc.top) return;
    UIRender::DrawTextWithFont(hdc, rc, text, font, format, true, manager);
}

bool DrawImage(HDC hdc, const RECT& rc, const UIImageDrawInfo& image, int frame, int mode) {
    return UIRender::DrawImageFrameOnDC(hdc, rc.left, rc.top, rc.right, rc.bottom, image, frame, mode);
}

}  // namespace

// ---- records ----------------------------------------------------------------------------

bool CUIListTextElement::ValidColumn(int column) const {
    return m_pOwnerList && column >= 0 && column < m_pOwnerList->GetColumnCount();
}

// Creates the record on first use, but only for a column the owner list has. Until SetOwner has
// found a list and the list has its columns, the result is null and the setters below drop their
// values silently.
UIImageInfo* CUIListTextElement::Record(int column) {
    return ValidColumn(column) ? &m_subItems[column] : nullptr;
}

// Looks up without creating, so asking about an unset column adds nothing to the map and the
// getters answer with empty defaults. For IsSubItemEnabled that means an unset column counts as
// disabled.
const UIImageInfo* CUIListTextElement::FindRecord(int column) const {
    auto it = m_subItems.find(column);
    return it == m_subItems.end() ? nullptr : &it->second;
}

// This and the following setters only store; none of them repaints the row. Null text is kept as
// empty.
void CUIListTextElement::SetSubItemText(int column, const WCHAR* text) {
    if (UIImageInfo* r = Record(column)) r->sText = text ? text : u"";
}
void CUIListTextElement::SetSubItemTitle(int column, const WCHAR* title) {
    if (UIImageInfo* r = Record(column)) r->sTitle = title ? title : u"";
}
void CUIListTextElement::SetSubItemImage(int column, const UIImageDrawInfo& image) {
    if (UIImageInfo* r = Record(column)) r->image = image;
}
void CUIListTextElement::SetSubItemChecked(int column, bool checked) {
    if (UIImageInfo* r = Record(column)) r->bCheck = checked;
}
void CUIListTextElement::SetSubItemState(int column, UINT state) {
    if (UIImageInfo* r = Record(column)) r->uState = state;
}
// Lasts only until the next paint, which overwrites the cell rectangle of each column it draws.
void CUIListTextElement::SetSubItemRect(int column, const RECT& rc) {
    if (UIImageInfo* r = Record(column)) r->rcSub = rc;
}
void CUIListTextElement::SetSubItemKeyRect(int column, const RECT& rc) {
    if (UIImageInfo* r = Record(column)) r->rcKey = rc;
}

UIImageDrawInfo CUIListTextElement::GetSubItemImage(int column) const {
    const UIImageInfo* r = FindRecord(column);
    return r ? r->image : UIImageDrawInfo();
}
CStdString CUIListTextElement::GetSubItemText(int column) const {
    const UIImageInfo* r = FindRecord(column);
    return r ? r->sText : CStdString();
}
UINT CUIListTextElement::GetSubItemState(int column) const {
    const UIImageInfo* r = FindRecord(column);
    return r ? r->uState : 0;
}
UIRect CUIListTextElement::GetSubItemRect(int column) const {
    const UIImageInfo* r = FindRecord(column);
    return r ? UIRect(r->rcSub) : UIRect();
}
UIRect CUIListTextElement::GetSubItemKeyRect(int column) const {
    const UIImageInfo* r = FindRecord(column);
    return r ? UIRect(r->rcKey) : UIRect();
}
bool CUIListTextElement::IsSubItemChecked(int column) const {
    const UIImageInfo* r = FindRecord(column);
    return r && r->bCheck;
}
bool CUIListTextElement::IsSubItemEnabled(int column) const {
    const UIImageInfo* r = FindRecord(column);
    return r && r->bEnable;
}

// Replaces the whole record, rectangles and state bits included, and does no column check, so it
// works even before the row has an owner.
bool CUIListTextElement::SetListSubItemInfo(int column, const UIImageInfo& info) {
    m_subItems[column] = info;
    return true;
}

void CUIListTextElement::SetOwner(CUIControl* owner) {
    CUIListElement::SetOwner(owner);
    m_pOwnerList = owner ? static_cast<IUIList*>(owner->GetInterfaceByName(u"List")) : nullptr;
}

// A non-zero itemheight is taken as the row's height and stops MeasureSize from measuring one. For
// focusshow any value but false, null included, turns the column buttons on.
void CUIListTextElement::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    if (n == u"itemheight") {
        m_nItemHeight = ParseScaledInt(value);
    } else if (n == u"focusshow") {
        m_bShowButtons = CStdString(value ? value : u"") != u"false";
        Invalidate();
    } else {
        CUIListElement::SetAttribute(name, value);
    }
}

// ---- size and state ---------------------------------------------------------------------

UISize CUIListTextElement::MeasureSize(UISize) {
    if (!m_pOwnerList) return UISize(0, 0);
    // Zero means not measured yet. DT_CALCRECT makes the text call shrink the rectangle to fit the
    // sample instead of drawing it, and the resulting height is kept for later calls.
    if (m_nItemHeight == 0 && m_pManager) {
        RECT rc{0, 0, UIListScaled(9999), UIListScaled(9999)};
        int links = 0;
        UIRender::DrawMarkupTextIndexed(m_pManager->GetHostDC(), m_pManager, rc, u"XXX", kUIColorIndexNone,
                                        kUIColorIndexNone, nullptr, links, m_uMeasureFormat | DT_CALCRECT);
        m_nItemHeight = rc.bottom - rc.top;
    }
    return UISize(m_nFixedWidth, m_nItemHeight);
}

// An unchanged rectangle returns early, which spares a repaint on layouts that move nothing.
// Otherwise both the old and the new area are invalidated, so m_rcItem has to change between the
// two calls.
void CUIListTextElement::SetPos(const RECT& rc) {
    if (EqualRect(&m_rcItem, &rc)) return;
    if (m_pOwnerList && m_pOwnerList->IsRedrawEnabled()) Invalidate();  // where it was
    m_rcItem = rc;
    if (m_pOwnerList && m_pOwnerList->IsRedrawEnabled()) Invalidate();
}

// Unlike the base row, focus makes no difference here: a selected row is 3 with or without it. A
// row that is only hot gives 2, an idle one -1.
int CUIListTextElement::StateToImageIndex(UINT state) const {
    if (state & kStateSelected) return 3;
    if (state & UISTATE_HOT) return (state & 0x100) ? 1 : 2;
    return (state & 0x100) ? 0 : -1;
}

// Starts from m_uHot rather than the base's m_uState, so the pressed bits that the base handler
// records do not influence how the row is painted.
UINT CUIListTextElement::RowState() const {
    UINT state = m_uHot;
    if (IsFocused()) state |= UISTATE_FOCUSED;
    if (!IsEnabled()) state |= UISTATE_DISABLED;
    if (m_bSelected) state |= kStateSelected;
    return state;
}

// The cursor position arrives in screen coordinates and is converted to the paint window's, in
// which the button rectangles are stored. If the pointer is on no button, the control's ordinary
// tip is used.
CStdString CUIListTextElement::GetToolTip() const {
    if (!m_pOwnerList || !m_pManager) return CUIListElement::GetToolTip();
    POINT pt{0, 0};
    GetCursorPos(&pt);
    ScreenToClient(m_pManager->GetPaintWindow(), &pt);
    for (const auto& [column, record] : m_subItems) {
        if (!PtInRect(&record.rcKey, pt)) continue;
        const int type = m_pOwnerList->GetColumnType(column);
        if (type < UILISTCOL_BUTTON1 || type > UILISTCOL_BUTTON4) break;
        CStdString tip = m_pOwnerList->GetButtonTip(type - 3);
        // A tip may hold two texts split by a bar, the second for a checked button. In Pin|Unpin
        // the bar is at 3, so Left(3) gives Pin and Mid(4) gives Unpin.
        const int bar = tip.Find(u'|');
        if (bar < 0) return tip;
        return record.bCheck ? tip.Mid(bar + 1) : tip.Left(bar);
    }
    return CUIListElement::GetToolTip();
}

// ---- paint ------------------------------------------------------------------------------

void CUIListTextElement::PaintBackground(HDC hdc, const RECT& rc, UINT state, bool plainSelected) {
    IUIList* list = m_pOwnerList;
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    // Bands fall on odd indexes, so rows 1, 3 and 5 get one; the grid layout has none.
    if (list->IsListStyle() && (m_nIndex & 1)) {
        if (const UIImageDrawInfo* band = list->GetScaledPartImage(u"item_bg", 0, w, h))
            DrawImage(hdc, rc, *band, 0, UIDRAW_CENTER);
    }
    const UIImageDrawInfo* status = list->GetImageByName(u"item_status");
    if (!status || !status->pImage) return;
    int frame = StateToImageIndex(state);
    // With plainSelected the selection gets no highlight of its own: a selected hot row drops from
    // frame 3 to the hover frame 2, and a selected idle one to -1, which draws nothing.
    if (plainSelected && frame == 3) frame = StateToImageIndex(state & ~kStateSelected);
    // Images with fewer than three frames have no frame 2, so hover uses frame 0. This runs after
    // the step above so that it also covers a frame chosen there.
    if (frame == 2 && status->nFrameCount < 3) frame = 0;
    if (frame < 0) return;
    if (const UIImageDrawInfo* scaled = list->GetScaledPartImage(u"item_status", frame, w, h))
        DrawImage(hdc, rc, *scaled, 0, UIDRAW_CENTER);
}

// Returns true only if the box was drawn, which tells the caller to keep the first column's text
// clear of the margin. The stored rectangle is what the base handler tests on release to toggle
// the check. The caller must have made sure that there is an owner list.
bool CUIListTextElement::PaintCheckBox(HDC hdc, const RECT& rc, UINT state) {
    const UIImageDrawInfo* box = m_pOwnerList->GetImageByName(u"checkbox");
    if (!box) return false;
    UINT checkState = m_uCheckState | (state & (UISTATE_FOCUSED | UISTATE_DISABLED));
    if (m_bChecked) checkState |= kStateChecked;
    const RECT column{rc.left, rc.top, rc.left + m_pOwnerList->GetItemLeftMargin(), rc.bottom};
    if (!DrawImage(hdc, column, *box, FrameIn(UICheckBoxFrame(checkState), *box), UIDRAW_CENTER))
        return false;
    m_rcCheckBox = column;
    return true;
}

// Paints the background, then the check box or icon at the left, then the columns from left to
// right. Everything is clipped to the list's drop-down rectangle; the early return comes before
// the clip is pushed, so PopClip at the end is the only one needed.
void CUIListTextElement::PaintItemText(HDC hdc, const RECT& rcRow) {
    IUIList* list = m_pOwnerList;
    if (!list) return;
    UIClipRecord clip;
    UIRender::PushClip(hdc, list->GetDropDownRect(), clip);
    UIRect row = rcRow;
    const UINT state = RowState();
    const int s1 = UIListScaled(1), s5 = UIListScaled(5);
    PaintBackground(hdc, row, state, false);

    bool leftUsed = false;
    const bool grid = !list->IsListStyle();
    const UIImageDrawInfo* icon = m_icon.pImage ? &m_icon : list->GetItemIconImage(0);
    const int stateFrame = StateToImageIndex(state);
    if (!grid) {
        if (m_bCheckBoxShown) {
            leftUsed = PaintCheckBox(hdc, row, state);
        } else if (icon && icon->pImage) {
            const RECT column{row.left, row.top, row.left + list->GetItemLeftMargin(), row.bottom};
            leftUsed = DrawImage(hdc, column, *icon, FrameIn(stateFrame, *icon), UIDRAW_LEFTMIDDLE);
        }
    } else if (m_icon.pImage && DrawImage(hdc, RECT{row.left, row.top, row.right, row.bottom - 30}, m_icon,
                                          FrameIn(stateFrame, m_icon), UIDRAW_CENTER)) {
        // In the grid layout the text moves to a strip below the picture: at scale 1 a row 120
        // high has the picture in the upper 90 and the text in the lower 30. If no picture was
        // drawn, the text keeps the full height.
        row.top = row.bottom - UIListScaled(30);
    }

    // The downcast is made only if the parent answers to List; otherwise owner stays null and the
    // columns keep the font's own colour.
    CUIList* owner =
        m_pParent && m_pParent->GetInterfaceByName(u"List") ? static_cast<CUIList*>(m_pParent) : nullptr;
    // Works on a copy, because the font belongs to the list and is shared by its other rows.
    auto coloured = [owner](const UIFontInfo& font, int column) {
        UIFontInfo copy = font;
        COLORREF c = 0;
        if (owner && owner->GetColumnTextColor(column, c)) copy.crColor = c;
        return copy;
    };
    const int count = grid ? std::min(1, list->GetColumnCount()) : list->GetColumnCount();
    const UIFontInfo* F = list->GetItemFont(state);
    int x = row.left;
    for (int c = 0; c < count; ++c) {
        const int w = count == 1 ? row.GetWidth() : list->GetColumnWidth(c);
        UINT format = static_cast<UINT>(list->GetColumnFormat(c));
        if (format & DT_SINGLELINE) format |= DT_END_ELLIPSIS;
        if (grid) format |= DT_CENTER | DT_VCENTER;
        const RECT cell{x, row.top + s1, x + w, row.bottom - s1};
        // Indexing creates a missing record, so a drawn column has a cell rectangle for double
        // clicks even if nothing was ever set for it.
        UIImageInfo& record = m_subItems[c];
        record.rcSub = cell;
        const int cellH = cell.bottom - cell.top, cellW = cell.right - cell.left;
        const int pad = c == 0 && leftUsed ? list->GetItemLeftMargin() : s5;
        const int type = list->GetColumnType(c);
        if (type == UILISTCOL_PROGRESS) {
            const int h = list->GetItemProgressBarHeight();
            RECT bar{cell.left + s5, cell.top + (cellH - h) / 2, cell.right - s5,
                     cell.top + (cellH - h) / 2 + h};
            // Tall rows lift the bar by 10 and put the text under it. At scale 1, a row from 0 to
            // 60 with a bar 10 high has its cell from 1 to 59 and the bar at 25 to 35; lifted, it
            // runs from 15 to 25 and the text from 36 to 60.
            if (F && row.GetHeight() > UIListScaled(50) && !record.sText.IsEmpty()) {
                OffsetRect(&bar, 0, -UIListScaled(10));
                DrawText(
                    hdc,
                    RECT{bar.left, bar.bottom + UIListScaled(11), bar.right, bar.bottom + UIListScaled(35)},
                    record.sText, coloured(*F, c), format, m_pManager);
            }
            const int bw = bar.right - bar.left;
            // A value outside 0 to 100 counts as 0. The fill is cut to whole pixels, so 50 percent
            // of a bar 75 wide fills 37.
            const int percent = m_nProgress >= 0 && m_nProgress <= 100 ? m_nProgress : 0;
            const int fill = static_cast<int>(percent / 100.0 * bw);
            if (const UIImageDrawInfo* track = list->GetScaledPartImage(u"progress", 0, bw, h))
                DrawImage(hdc, bar, *track, 0, UIDRAW_STYLEBOX);
            if (fill > 0) {
                if (const UIImageDrawInfo* done = list->GetScaledPartImage(u"progress", 1, bw, h)) {
                    UIClipRecord part;
                    // The filled image is made at full bar width and cut off by the clip. Its end
                    // therefore isn't squeezed at low values, and the scaled bitmap keeps one size
                    // while the progress changes.
                    UIRender::PushClip(hdc, RECT{bar.left, bar.top, bar.left + fill, bar.bottom}, part);
                    DrawImage(hdc, bar, *done, 0, UIDRAW_STYLEBOX);
                    UIRender::PopClip(part);
                }
            }
        } else if (type == UILISTCOL_ICON) {
            DrawImage(hdc, cell, record.image, 0, UIDRAW_CENTER);
        } else if (type >= UILISTCOL_BUTTON1 && type <= UILISTCOL_BUTTON4) {
            const int k = type - 3;
            CStdString part;
            part.Format(u"button%d", k);
            const UIImageDrawInfo* image = list->GetImageByName(part);
            // A hover-only button is painted only while the pointer is on the row.
            const bool shown = !list->IsButtonHoverShow(k) || (m_uHot & UISTATE_HOT);
            if (shown && image && image->pImage && m_bShowButtons) {
                const UISize size = list->GetButtonSize(k);
                const int bx = cell.left + (cellW - size.cx) / 2, by = cell.top + (cellH - size.cy) / 2;
                const RECT key{bx, by, bx + size.cx, by + size.cy};
                // Hover, clicks and the tool tip test this centred rectangle, not the cell: a
                // button 24 wide in a cell 80 wide starts 28 in.
                record.rcKey = key;
                const UINT bs = record.uState | (record.bEnable ? 0 : UISTATE_DISABLED);
                // Disabled outranks pushed, and pushed outranks hot. Images with more than four
                // frames carry a second set for the checked state, so a pushed and checked button
                // uses 2 + 4 = 6.
                int frame = (bs & UISTATE_DISABLED) ? 3
                            : (bs & UISTATE_PUSHED) ? 2
                            : (bs & UISTATE_HOT)    ? 1
                                                    : 0;
                if (record.bCheck && image->nFrameCount > 4) frame += 4;
                DrawImage(hdc, key, *image, frame, UIDRAW_STYLEBOX);
                if (const UIFontInfo* captionFont = list->GetItemFont(bs))
                    DrawText(hdc, key, list->GetButtonText(k), *captionFont,
                             DT_CENTER | DT_VCENTER | DT_SINGLELINE, m_pManager);
                if (F)
                    DrawText(hdc, RECT{cell.left + pad, key.bottom, cell.right - s5, cell.bottom},
                             record.sText, *F, format, m_pManager);
            }
        } else {
            RECT text = cell;
            // Only a single-frame image is shown beside the text, which then starts at the image's
            // right edge plus the padding.
            if (record.image.pImage && record.image.nFrameCount == 1) {
                const UISize fs = record.image.GetFrameSize();
                const int ix = text.left + s5, iy = text.top + (cellH - fs.cy) / 2;
                DrawImage(hdc, RECT{ix, iy, ix + fs.cx, iy + fs.cy}, record.image, 0, UIDRAW_STYLEBOX);
                text.left = ix + fs.cx;
            }
            if (F) {
                text.left += pad;
                text.right -= s5;
                // The first column of a tall row shows a title above its text. At scale 1, a row
                // 70 high has a cell of 68, which passes the limit of 50; the title takes 15 to 35
                // and the text 40 to 60.
                if (c == 0 && cellH >= UIListScaled(50) && !record.sTitle.IsEmpty()) {
                    if (const UIFontInfo* head = list->GetHeaderFont(state)) {
                        UIFontInfo title = *head;
                        if (!record.bEnable) title.crColor = kGreyText;
                        DrawText(hdc,
                                 RECT{text.left, row.top + UIListScaled(15), text.right,
                                      row.top + UIListScaled(35)},
                                 record.sTitle, title, format | DT_PATH_ELLIPSIS, m_pManager);
                        UIFontInfo body = coloured(*head, 0);
                        if (!record.bEnable) body.crColor = kGreyText;
                        DrawText(hdc,
                                 RECT{text.left, row.bottom - UIListScaled(30), text.right,
                                      row.bottom - UIListScaled(10)},
                                 record.sText, body, format, m_pManager);
                    }
                } else {
                    UIFontInfo body = coloured(*F, c);
                    // Set after the column colour, so a disabled column is grey whatever colour
                    // the list gives it.
                    if (!record.bEnable) body.crColor = kGreyText;
                    DrawText(hdc, text, record.sText, body, format, m_pManager);
                }
            }
        }
        x += list->GetColumnWidth(c);
    }
    UIRender::PopClip(clip);
}

// Marks selection with the row's own icon near the right edge instead of a highlight, which is why
// the background is asked for with plainSelected. In list style only a check box claims the left
// margin, as the icon is taken by that mark. Columns other than icon columns are painted as text.
void CUIListTextElement2::PaintItemText(HDC hdc, const RECT& rcRow) {
    IUIList* list = m_pOwnerList;
    if (!list) return;
    UIClipRecord clip;
    UIRender::PushClip(hdc, list->GetDropDownRect(), clip);
    UIRect row = rcRow;
    const UINT state = RowState();
    PaintBackground(hdc, row, state, true);
    if (m_bSelected && m_icon.pImage)
        DrawImage(hdc,
                  RECT{static_cast<LONG>(row.right - 30 * CUIDpiScale::GetInstance().GetScale()),
                       row.top + UIListScaled(12),
                       static_cast<LONG>(row.right - 6 * CUIDpiScale::GetInstance().GetScale()),
                       row.top + UIListScaled(36)},
                  m_icon, FrameIn(UICheckBoxFrame(state), m_icon), UIDRAW_CENTER);
    bool boxDrawn = false;
    const bool grid = !list->IsListStyle();
    if (!grid) {
        if (m_bCheckBoxShown) boxDrawn = PaintCheckBox(hdc, row, state);
    } else if (m_icon.pImage && DrawImage(hdc, RECT{row.left, row.top, row.right, row.bottom - 30}, m_icon,
                                          FrameIn(StateToImageIndex(state), m_icon), UIDRAW_CENTER)) {
        row.top = row.bottom - 30;
    }
    CUIList* owner =
        m_pParent && m_pParent->GetInterfaceByName(u"List") ? static_cast<CUIList*>(m_pParent) : nullptr;
    const int count = grid ? std::min(1, list->GetColumnCount()) : list->GetColumnCount();
    const UIFontInfo* F = list->GetItemFont(state);
    int x = row.left;
    for (int c = 0; c < count; ++c) {
        const int w = count == 1 ? row.GetWidth() : list->GetColumnWidth(c);
        UINT format = static_cast<UINT>(list->GetColumnFormat(c));
        if (format & DT_SINGLELINE) format |= DT_END_ELLIPSIS;
        if (grid) format |= DT_CENTER | DT_VCENTER;
        const RECT cell{x, row.top + 1, x + w, row.bottom - 1};
        UIImageInfo& record = m_subItems[c];
        record.rcSub = cell;
        if (list->GetColumnType(c) == UILISTCOL_ICON) {
            DrawImage(hdc, cell, record.image, 0, UIDRAW_CENTER);
        } else {
            const int pad = c == 0 && boxDrawn ? list->GetItemLeftMargin() : 5;
            RECT text{cell.left + pad, cell.top, cell.right - 5, cell.bottom};
            COLORREF colour = 0;
            const bool hasColour = owner && owner->GetColumnTextColor(c, colour);
            const UIFontInfo* head = list->GetHeaderFont(state);
            if (c == 0 && !record.sTitle.IsEmpty() && cell.bottom - cell.top >= 50 && head) {
                DrawText(hdc, RECT{text.left, row.top + 15, text.right, row.top + 35}, record.sTitle, *head,
                         format | DT_PATH_ELLIPSIS, m_pManager);
                // The column colour applies to the text line alone; the title keeps the header
                // font's colour.
                UIFontInfo body = *head;
                if (hasColour) body.crColor = colour;
                DrawText(hdc, RECT{text.left, row.bottom - 30, text.right, row.bottom - 10}, record.sText,
                         body, format, m_pManager);
            } else if (F) {
                UIFontInfo body = *F;
                if (hasColour) body.crColor = colour;
                DrawText(hdc, text, record.sText, body, format, m_pManager);
            }
        }
        // Cells end one pixel above the row's bottom, so the line on that last pixel row does not
        // cross their text.
        UIRender::DrawLine(hdc, m_pManager, row.left, row.bottom - 1, row.right, row.bottom - 1, kRowLine);
        x += list->GetColumnWidth(c);
    }
    UIRender::PopClip(clip);
}

// ---- events -----------------------------------------------------------------------------

void CUIListTextElement::TellList(int type, WPARAM wParam, LPARAM lParam) {
    // The parent is named as the sender when there is one, so listeners hear the list and tell the
    // row by the index in wParam.
    if (m_pManager) m_pManager->SendNotification(m_pParent ? m_pParent : this, type, wParam, lParam);
}

// Updates the button states, then handles presses on the row. The result is true only when an
// enabled row is pressed in a list that does not allow selection, and the caller must then skip
// the base handler.
bool CUIListTextElement::HandleCommonEvent(UIEvent& event) {
    const bool enabled = IsEnabled();
    bool changed = false;
    switch (event.Type) {
        case UIEVENT_SETFOCUS:
        case UIEVENT_KILLFOCUS:
            if (m_pOwner) m_pOwner->ForwardEvent(event);
            Invalidate();
            break;
        case UIEVENT_MOUSEMOVE:
            for (auto& [column, record] : m_subItems) {
                if (!record.bEnable) continue;
                const UINT before = record.uState;
                if (PtInRect(&record.rcKey, event.ptMouse))
                    record.uState |= UISTATE_HOT;
                else
                    record.uState &= ~UISTATE_HOT;
                // Collected over the loop so that several changed buttons cause one repaint, and
                // movement that changes nothing causes none.
                changed = changed || before != record.uState;
            }
            if (changed) Invalidate();
            break;
        case UIEVENT_BUTTONDOWN:
            for (auto& [column, record] : m_subItems) {
                if (!record.bEnable) continue;
                const bool in = PtInRect(&record.rcKey, event.ptMouse) != FALSE;
                if (in && !(record.uState & UISTATE_PRESSED)) {
                    record.uState |= kPressedPushed;
                    changed = true;
                } else if (!in && (record.uState & UISTATE_PRESSED)) {
                    // A press elsewhere clears a button still marked as pressed, for instance one
                    // whose release never reached this row.
                    record.uState &= ~kPressedPushed;
                    changed = true;
                }
            }
            if (changed) Invalidate();
            break;
        case UIEVENT_MOUSEENTER:
            m_uHot |= UISTATE_HOT;
            Invalidate();
            break;
        case UIEVENT_MOUSELEAVE:
            for (auto& [column, record] : m_subItems) record.uState &= ~UISTATE_HOT;
            if (m_uHot & UISTATE_HOT) {
                m_uHot &= ~UISTATE_HOT;
                Invalidate();
            }
            break;
        default:
            break;
    }
    if (enabled && m_pOwnerList &&
        (event.Type == UIEVENT_BUTTONDOWN || event.Type == UIEVENT_DBLCLICK ||
         event.Type == UIEVENT_RBUTTONUP)) {
        // The row is scrolled into view even if it can't be selected. In that case the base
        // handler is skipped and records no press, so the release that follows does not toggle the
        // check box.
        m_pOwnerList->EnsureVisible(m_nIndex);
        if (!m_pOwnerList->CanSelect()) return true;
        // A press picks the row.
        if (event.Type != UIEVENT_DBLCLICK) Select(true);
    }
    return false;
}

void CUIListTextElement::HandleEvent(UIEvent& event) {
    const bool enabled = IsEnabled();
    if (event.Type == UIEVENT_BUTTONUP && enabled) {
        int clicked = -1;
        bool changed = false;
        for (auto& [column, record] : m_subItems) {
            if (!record.bEnable) continue;
            // A click needs both press and release on the same button, so this test has to come
            // before the pressed bits are cleared below. Disabled columns are passed over.
            if ((record.uState & UISTATE_PRESSED) && PtInRect(&record.rcKey, event.ptMouse)) clicked = column;
            if (record.uState & UISTATE_PRESSED) {
                record.uState &= ~kPressedPushed;
                changed = true;
            }
        }
        if (changed) Invalidate();
        // Sent after the loop, when the buttons are already released, so a listener finds the
        // records at rest. wParam is the row and lParam the column.
        if (clicked >= 0) TellList(UINOTIFY_CLICK, static_cast<WPARAM>(m_nIndex), clicked);
        // With the buttons switched off through focusshow, a release is also reported as a click
        // on the row itself, with the row as sender and column 0.
        if (m_pManager && !m_bShowButtons) m_pManager->SendNotification(this, UINOTIFY_CLICK, m_nIndex, 0);
    } else if (event.Type == UIEVENT_DBLCLICK && enabled) {
        // Tests whole cells rather than buttons. The notification goes out even if no enabled
        // column is hit, with -1 as the column.
        int hit = -1;
        for (const auto& [column, record] : m_subItems)
            if (record.bEnable && PtInRect(&record.rcSub, event.ptMouse)) {
                hit = column;
                break;
            }
        TellList(UINOTIFY_DBLCLICK, static_cast<WPARAM>(m_nIndex), hit);
    }
    // The notifications above come first because this call may end the handling.
    if (HandleCommonEvent(event)) return;
    CUIListElement::HandleEvent(event);
}

// Has no clickable columns: an enabled row reports a release or a double click as column 0
// wherever the pointer is, then goes through the same common and base steps as the other row
// class.
void CUIListTextElement2::HandleEvent(UIEvent& event) {
    const bool enabled = IsEnabled();
    if (event.Type == UIEVENT_BUTTONUP && enabled)
        TellList(UINOTIFY_CLICK, static_cast<WPARAM>(m_nIndex), 0);
    else if (event.Type == UIEVENT_DBLCLICK && enabled)
        TellList(UINOTIFY_DBLCLICK, static_cast<WPARAM>(m_nIndex), 0);
    if (HandleCommonEvent(event)) return;
    CUIListElement::HandleEvent(event);
}
