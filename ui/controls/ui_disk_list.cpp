/*
 * Draws drive entries and lays them out in a scrolling grid. Each entry keeps its own images,
 * fonts and byte counts, and its setters only store a value and ask for a repaint; Paint derives
 * the text and the bar from them. The list's SetPos asks each visible entry for its height, places
 * it in its cell and hands the total height to the scroll bar. Fixed distances in an entry go
 * through the DPI scale, while the cell margin is plain pixels.
 */
#include "ui/controls/ui_disk_list.h"

#include <algorithm>

#include "ui/core/ui_dpi.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_render.h"
#include "ui/core/ui_scrollbar.h"

namespace {

int Scaled(double v) {
    // The cast drops the fraction: 2 at a scale of 1.25 is 2.5 and becomes 2.
    return static_cast<int>(v * CUIDpiScale::GetInstance().GetScale());
}

// How far a disk item stays from its cell's edges.
constexpr int kCellMargin = 5;

// "512 GB", "1.5 TB", "800 MB" (decimal units, one decimal below 10).
CStdString SizeText(uint64_t bytes) {
    static const WCHAR* const kUnits[] = {u"B", u"KB", u"MB", u"GB", u"TB", u"PB"};
    double v = static_cast<double>(bytes);
    int unit = 0;
    // 1,500,000,000,000 bytes are divided four times to 1.5 and print as "1.5 TB"; 800,000,000 are
    // divided twice and print as "800 MB". The limit of 5 keeps unit within kUnits.
    while (v >= 1000.0 && unit < 5) {
        v /= 1000.0;
        ++unit;
    }
    CStdString s;
    if (unit > 0 && v < 10.0)
        s.Format(u"%.1f %s", v, kUnits[unit]);
    else
        s.Format(u"%.0f %s", v, kUnits[unit]);
    return s;
}

}  // namespace

// ---- CUIDiskListElement ------------------------------------------------------------------

CUIDiskListElement::CUIDiskListElement() : m_nHeight(Scaled(64)) {
    m_detailFont.crColor = RGB(0x8F, 0x95, 0x9E);
}

UISize CUIDiskListElement::MeasureSize(UISize available) {
    return UISize(available.cx, m_nHeight);
}

void CUIDiskListElement::SetIcon(const UIImageDrawInfo& icon) {
    m_icon = icon;
    Invalidate();
}

void CUIDiskListElement::SetBackground(const UIImageDrawInfo& image) {
    m_background = image;
    Invalidate();
}

void CUIDiskListElement::SetUsageBar(const UIImageDrawInfo& image) {
    m_bar = image;
    Invalidate();
}

void CUIDiskListElement::SetFonts(const UIFontInfo& name, const UIFontInfo& detail) {
    m_nameFont = name;
    m_detailFont = detail;
    Invalidate();
}

void CUIDiskListElement::SetCapacity(uint64_t used, uint64_t total) {
    m_nTotal = total;
    // Capping used at total keeps the bar's share from passing 100 percent when a caller reports
    // more used than there is.
    m_nUsed = std::min(used, total);
    Invalidate();
}

CStdString CUIDiskListElement::GetCapacityText() const {
    if (m_nTotal == 0) return CStdString();
    CStdString s;
    s.Format(u"已用 %s / 共 %s", SizeText(m_nUsed).GetData(), SizeText(m_nTotal).GetData());
    return s;
}

void CUIDiskListElement::HandleEvent(UIEvent& event) {
    if (event.Type == UIEVENT_MOUSEENTER || event.Type == UIEVENT_MOUSELEAVE) {
        m_bHot = event.Type == UIEVENT_MOUSEENTER;
        Invalidate();
    }
    CUIControl::HandleEvent(event);
}

void CUIDiskListElement::Paint(HDC hdc, const RECT&) {
    const UIRect& r = m_rcItem;
    if (m_background.pImage) {
        // An image with a single frame has no hot look, so frame 0 is kept for it.
        const int frame = m_bHot && m_background.nFrameCount > 1 ? 1 : 0;
        UIRender::DrawImageFrameOnDC(hdc, r.left, r.top, r.right, r.bottom, m_background, frame,
                                     UIDRAW_STYLEBOX);
    }
    const int pad = Scaled(12);
    int textLeft = r.left + pad;
    if (m_icon.pImage) {
        const int w = m_icon.GetFrameSize().cx;
        UIRender::DrawImageFrameOnDC(hdc, textLeft, r.top, textLeft + w, r.bottom, m_icon, 0,
                                     UIDRAW_LEFTMIDDLE);
        textLeft += w + Scaled(10);
    }
    // The middle line splits the entry. For a 64 pixel entry at top 0 and scale 1, the name ends
    // at 30, the bar runs from 34 to 38 and the capacity text starts at 42.
    const int mid = r.top + r.GetHeight() / 2;
    RECT name{textLeft, r.top, r.right - pad, mid - Scaled(2)};
    UIRender::DrawTextWithFont(hdc, name, m_sText, m_nameFont,
                               DT_LEFT | DT_BOTTOM | DT_SINGLELINE | DT_END_ELLIPSIS, true);
    // An unknown capacity leaves just the name, and leaving here also keeps the division below
    // from dividing by zero.
    if (m_nTotal == 0) return;
    RECT detail{textLeft, mid + Scaled(10), r.right - pad, r.bottom};
    UIRender::DrawTextWithFont(hdc, detail, GetCapacityText(), m_detailFont,
                               DT_LEFT | DT_TOP | DT_SINGLELINE | DT_END_ELLIPSIS, true);
    if (m_bar.pImage) {
        // Whole percent, rounded down: 120 GB of 512 GB gives 23.
        const UINT percent = static_cast<UINT>(m_nUsed * 100 / m_nTotal);
        UIRender::DrawProgressImage(hdc, textLeft, mid + Scaled(2), r.right - pad, mid + Scaled(6), m_bar,
                                    percent, 100, 0, true);
    }
}

// ---- CUIDiskList -------------------------------------------------------------------------

CUIDiskList::CUIDiskList() {
    SetShowType(false);
    EnableScrollBar(true);
}

void CUIDiskList::SetPos(const RECT& rc) {
    CUIControl::SetPos(rc);
    UIRect work = m_rcItem;
    // Room for the bar is taken off before the columns are sized. With a width of 401 and a bar 10
    // wide, 390 remain and two columns get 195 each.
    if (m_pScrollBar && m_pScrollBar->IsVisible()) work.right -= m_pScrollBar->GetPartSize().cx + 1;
    const int cell = work.GetWidth() / m_nColumns;
    int y = m_rcItem.top - m_nScrollPos;
    int content = 0;
    int smallest = m_rcItem.GetHeight();
    int n = 0;
    for (int i = 0; i < m_items.GetSize(); ++i) {
        CUIControl* item = m_items.GetAt(i);
        // Skipped children do not advance n, so they leave no hole in the grid.
        if (!item->IsVisible() || CStdString(item->GetClassName()) != u"UIDiskListElement") continue;
        const int h = item->MeasureSize(UISize(work.GetWidth(), m_rcItem.GetHeight())).cy;
        const int c = n % m_nColumns;
        UIRect place(work.left + c * cell, y, work.left + (c + 1) * cell, y + h);
        InflateRect(&place, -kCellMargin, -kCellMargin);
        item->SetPos(place);
        // With three entries of height 64 and no padding, the first and third add to the content,
        // giving 128, while y moves down once, after the second.
        if (c == 0) content += h + m_nChildPadding;
        if (c == m_nColumns - 1) y += h + m_nChildPadding;
        smallest = std::min(smallest, h);
        ++n;
    }
    m_nContentHeight = content;
    // Comes last because it needs the full content height and the smallest entry height, which are
    // known only after the loop.
    ProcessScrollBar(work, content, smallest);
}
