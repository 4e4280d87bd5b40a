/*
 * Places the children of the layout containers and paints the backgrounds and frames around them.
 * The column, row and tile layouts store their own rectangle first, then measure the children
 * inside the inner rectangle and hand each its position; the column and the tiles finish by
 * reporting the content height to ProcessScrollBar, and their scroll position shifts the next
 * placement. The dialog layout instead keeps an anchor per control against a design rectangle,
 * maps it to the current one with Place, and paints from a cached bitmap that is rebuilt on every
 * SetPos. The group leaves a gap in its frame for a caption and turns mouse events into
 * notifications.
 */
#include "ui/core/ui_layout.h"

#include <algorithm>

#include "ui/core/ui_dpi.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_render_shared.h"
#include "ui/core/ui_scrollbar.h"

using uirender::Scale;

namespace {

// The scroll bar can stand among the children, so the layouts that scroll use this to keep it out
// of the flow.
bool IsScrollBar(CUIControl* c) {
    return dynamic_cast<CUIVScrollBar*>(c) != nullptr;
}

// The two passes of a stacking layout along one axis: measured 0 is flexible, the last
// flexible child takes what the truncation left over. Answers each child's length (-1 for
// skipped children).
std::vector<int> Distribute(const std::vector<int>& measured, int total, int padding) {
    // Padding is counted after every child that takes part, the last one too. For lengths {50, 0,
    // 0}, total 200 and padding 5, fixed is 65, share is 135 / 2 = 67 and last is 1, so the answer
    // is 50, 67, 68. If the fixed part already exceeds the total, flexible children get 0.
    int fixed = 0, flexible = 0;
    for (int m : measured) {
        if (m < 0) continue;
        if (m == 0) ++flexible;
        fixed += m + padding;
    }
    int share = flexible > 0 ? std::max(0, (total - fixed) / flexible) : 0;
    int last = flexible > 0 ? std::max(0, total - share * flexible - fixed) : 0;
    std::vector<int> out(measured.size(), -1);
    int seen = 0;
    for (size_t i = 0; i < measured.size(); ++i) {
        if (measured[i] < 0) continue;
        if (measured[i] > 0) {
            out[i] = measured[i];
            continue;
        }
        out[i] = share + (++seen == flexible ? last : 0);
    }
    return out;
}

}  // namespace

// ---- Vertical ----

void CUIVerticalLayout::SetPos(const RECT& rc) {
    // The own rectangle must be stored before InnerRect is asked, since the children are laid out
    // inside the new position.
    CUIControl::SetPos(rc);
    UIRect in = InnerRect();
    // Room for the bar, plus one pixel of gap, is taken only while the bar shows.
    if (IsScrollBarVisible()) in.right -= m_pScrollBar->GetPartSize().cx + 1;
    const int W = in.right - in.left, H = in.bottom - in.top;
    std::vector<int> measured;
    for (int i = 0; i < m_items.GetSize(); ++i) {
        CUIControl* c = m_items.GetAt(i);
        // A negative measurement is raised to 0 and so becomes flexible; left negative, it would
        // be mistaken for a skipped child.
        measured.push_back(!c->IsVisible() || IsScrollBar(c)
                               ? -1
                               : std::max(0, static_cast<int>(c->MeasureSize(UISize(W, H)).cy)));
    }
    std::vector<int> heights = Distribute(measured, H, m_nChildPadding);
    // Scrolling is done by starting higher: with a scroll position of 30 the first child begins 30
    // pixels above the inner top.
    int y = in.top - m_nScrollPos, content = 0, remaining = H, smallest = H;
    for (int i = 0; i < m_items.GetSize(); ++i) {
        if (heights[i] < 0) continue;
        CUIControl* c = m_items.GetAt(i);
        // The answer is dropped, as the height is already fixed by Distribute. The call leaves the
        // child last measured with the height still free at its place, not with the whole inner
        // height of the first pass.
        c->MeasureSize(UISize(W, remaining));
        const int h = heights[i];
        c->SetPos(UIRect(in.left, y, in.right, y + h));
        y += h + m_nChildPadding;
        content += h + m_nChildPadding;
        remaining -= h + m_nChildPadding;
        smallest = std::min(smallest, h);
    }
    // The content height includes the padding after the last child: two children of 40 with
    // padding 5 report 90.
    ProcessScrollBar(in, content, smallest);
}

void CUIVerticalLayout::Paint(HDC hdc, const RECT& rcPaint) {
    UIClipRecord clip;
    // Scrolled children can reach past the inner rectangle; the clip keeps them from drawing over
    // the inset.
    UIRender::PushClip(hdc, InnerRect(), clip);
    CUIContainer::Paint(hdc, rcPaint);
    UIRender::PopClip(clip);
}

// ---- Horizontal ----

void CUIHorizontalLayout::SetPos(const RECT& rc) {
    CUIControl::SetPos(rc);
    UIRect in = InnerRect();
    const int W = in.right - in.left, H = in.bottom - in.top;
    std::vector<int> measured;
    for (int i = 0; i < m_items.GetSize(); ++i) {
        CUIControl* c = m_items.GetAt(i);
        // Only widths are shared out; every visible child gets the full inner height. There is no
        // scrolling here, so children wider in total than the row run on past its right edge.
        measured.push_back(c->IsVisible() ? std::max(0, static_cast<int>(c->MeasureSize(UISize(W, H)).cx))
                                          : -1);
    }
    std::vector<int> widths = Distribute(measured, W, m_nChildPadding);
    int x = in.left;
    for (int i = 0; i < m_items.GetSize(); ++i) {
        if (widths[i] < 0) continue;
        m_items.GetAt(i)->SetPos(UIRect(x, in.top, x + widths[i], in.bottom));
        x += widths[i] + m_nChildPadding;
    }
}

// ---- Tile ----

CUITileLayout::CUITileLayout() {
    // The defaults are scaled when the object is made, so the display scale must have been
    // detected before: at 1.5 the padding and insets are 15.
    UISize ten = CUIDpiScale::GetInstance().ScaleSize(10, 10);
    m_nChildPadding = ten.cx;
    m_rcInset = UIRect(ten.cx, ten.cy, ten.cx, ten.cy);
}

void CUITileLayout::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    if (n == u"columns") {
        long columns = UIParseLong(value, nullptr);
        // A column count below 1 is refused and the old one kept.
        if (columns < 1) return;
        m_nColumns = static_cast<int>(columns);
        // The new grid takes effect at once, by laying out again in the rectangle already held.
        SetPos(m_rcItem);
        InvalidateWindow();
    } else if (n == u"fixeditem") {
        m_bFixedItem = CStdString(value ? value : u"") == u"true";
        InvalidateWindow();
    } else {
        CUIContainer::SetAttribute(name, value);
    }
}

bool CUITileLayout::SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) {
    if (CStdString(part) == u"image") {
        m_tileImage = info;
        Invalidate();
        return true;
    }
    return CUIContainer::SetImageInfo(part, info);
}

void CUITileLayout::SetPos(const RECT& rc) {
    CUIControl::SetPos(rc);
    UIRect in = InnerRect();
    // Unlike in the vertical layout, the bar's width is given up as soon as a bar exists, whether
    // it shows or not.
    if (m_pScrollBar) in.right -= m_pScrollBar->GetPartSize().cx;
    const int innerW = in.right - in.left;
    const int columns = std::max(1, m_nColumns);
    int cellW = innerW / columns;
    const int count = m_items.GetSize();
    // Fixed items keep their own size, and the space left beside the widest full row is spread
    // between the columns. With inner width 320, 3 columns and a widest row of 240, cellW is 80 /
    // 2 + 240 / 3 = 120; items 80 wide then start at 0, 120 and 240, and the last ends at the
    // right edge. A shorter last row is not measured.
    if (m_bFixedItem) {
        int widest = 0;
        for (int start = 0; start + columns <= count; start += columns) {
            int row = 0;
            for (int i = start; i < start + columns; ++i)
                row += m_items.GetAt(i)->MeasureSize(UISize(innerW, 9999)).cx;
            widest = std::max(widest, row);
        }
        // One column has no gaps to share.
        cellW = columns > 1 ? (innerW - widest) / (columns - 1) + widest / columns : innerW;
    }
    const int halfPad = m_nChildPadding / 2;
    int x = in.left, y = in.top - m_nScrollPos, rowH = 0, placed = 0;
    // Reset here so that a layout with nothing to place reports a height of 0.
    m_nContentHeight = 0;
    for (int i = 0; i < count; ++i) {
        CUIControl* c = m_items.GetAt(i);
        if (!c->IsVisible() || IsScrollBar(c)) continue;
        RECT cell{x, y, x + cellW, y};
        // Counting placed children and not list positions keeps a hidden child from leaving a hole
        // in the grid.
        const int column = placed % columns;
        // Each inner edge gives up half the padding, and the outer edges stay flush. With 3
        // columns of 100 and padding 10, the tiles span 0 to 95, 105 to 195 and 205 to 300.
        if (!m_bFixedItem && columns > 1) {
            if (column == 0)
                cell.right -= halfPad;
            else if (column == columns - 1)
                cell.left += halfPad;
            else {
                cell.left += halfPad;
                cell.right -= halfPad;
            }
        }
        // Done only at the first child of a row, with that cell's width; the other children of the
        // row reuse rowH.
        if (m_nFixedHeight == 0 && column == 0) {
            // The row is as high as its highest child.
            for (int j = i, n = 0; j < count && n < columns; ++j, ++n)
                rowH = std::max<int>(rowH,
                                     m_items.GetAt(j)->MeasureSize(UISize(cell.right - cell.left, 9999)).cy);
        }
        UIRect tile;
        // A fixed item sits at the top left of its cell in its measured size; any other tile fills
        // the cell's width and the row's height.
        if (m_bFixedItem) {
            UISize sz = c->MeasureSize(UISize(cell.right - cell.left, rowH));
            tile = UIRect(cell.left, y, cell.left + sz.cx, y + sz.cy);
        } else {
            tile = UIRect(cell.left, y, cell.right, y + rowH);
        }
        c->SetPos(tile);
        ++placed;
        if (placed % columns == 0) {
            y += rowH + m_nChildPadding;
            // The next row's maximum has to start from 0, or it would inherit the height of this
            // one.
            rowH = 0;
            x = in.left;
        } else {
            x += cellW;
        }
        // Measured from the scrolled start, so the scroll position cancels out: with inner top 10,
        // scroll 30 and a tile bottom of 180, the height is 180 - (10 - 30) = 200.
        m_nContentHeight = tile.bottom - (in.top - m_nScrollPos);
    }
    // The last argument is a constant 20 scaled pixels, where the vertical layout passes its
    // smallest child height.
    ProcessScrollBar(in, m_nContentHeight, static_cast<int>(Scale() * 20));
}

void CUITileLayout::Paint(HDC hdc, const RECT& rcPaint) {
    UIClipRecord clip;
    UIRender::PushClip(hdc, rcPaint, clip);
    // The picture covers the whole item rectangle, insets included, and must be drawn before the
    // children.
    if (m_tileImage.pImage)
        UIRender::DrawImageFrameOnDC(hdc, m_rcItem.left, m_rcItem.top, m_rcItem.right, m_rcItem.bottom,
                                     m_tileImage, 0, UIDRAW_STYLEBOX);
    CUIContainer::Paint(hdc, rcPaint);
    UIRender::PopClip(clip);
}

// ---- Dialog ----

CUIDialogLayout::~CUIDialogLayout() {
    FreeBackground();
}

void* CUIDialogLayout::GetInterfaceByName(const WCHAR* name) {
    // The pointer goes out as void*, so the caller has to cast it back to exactly
    // CUIDialogLayout*.
    if (CStdString(name) == u"DialogLayout") return this;
    return CUIContainer::GetInterfaceByName(name);
}

// Maps a rectangle recorded against extent e to extent q, each axis on its own. Both opposite
// sides anchored keep both distances and so stretch; otherwise the rectangle is shifted and keeps
// its size. For 10 to 60 in an extent 0 to 200 that grows to 300: left and right give 10 to 160,
// right alone 110 to 160, centre 60 to 110. Without a flag for an axis nothing moves on it.
UIRect CUIDialogLayout::Place(const RECT& rec, int f, const RECT& e, const RECT& q, bool keepHorizontal) {
    UIRect r(rec.left, rec.top, rec.right, rec.bottom);
    if ((f & UIANCHOR_LEFT) && (f & UIANCHOR_RIGHT)) {
        // keepHorizontal matters only for this stretching pair: left and right then stay as
        // recorded.
        if (!keepHorizontal) {
            r.left = q.left + (rec.left - e.left);
            r.right = q.right - (e.right - rec.right);
        }
    } else {
        // The order of the tests ranks the flags: left wins over centre, and centre over right.
        int dx = 0;
        if (f & UIANCHOR_LEFT)
            dx = q.left - e.left;
        else if (f & UIANCHOR_CENTER)
            dx = ((q.left + q.right) - (e.left + e.right)) / 2;
        else if (f & (UIANCHOR_RIGHT | UIANCHOR_X))
            dx = q.right - e.right;
        r.left += dx;
        r.right += dx;
    }
    // The vertical rules mirror the horizontal ones, but no flag exempts an axis from stretching
    // here.
    if ((f & UIANCHOR_TOP) && (f & UIANCHOR_BOTTOM)) {
        r.top = q.top + (rec.top - e.top);
        r.bottom = q.bottom - (e.bottom - rec.bottom);
    } else {
        int dy = 0;
        if (f & UIANCHOR_TOP)
            dy = q.top - e.top;
        else if (f & UIANCHOR_VCENTER)
            dy = ((q.top + q.bottom) - (e.top + e.bottom)) / 2;
        else if (f & UIANCHOR_BOTTOM)
            dy = q.bottom - e.bottom;
        r.top += dy;
        r.bottom += dy;
    }
    return r;
}

void CUIDialogLayout::SetAnchor(CUIControl* control, int flags) {
    if (!control) return;
    for (Anchor& a : m_anchors)
        if (a.control == control) {
            // A control has one anchor at most; a second call changes the flags and takes the
            // control's present position as the new record.
            a.flags = flags;
            // Back into design coordinates: the placement with the extents swapped.
            a.rc = Place(control->GetPos(), flags, m_rcItem, m_rcDesign, false);
            return;
        }
    // A first anchor stores the position unconverted, as a design coordinate. The control should
    // therefore stand at its design place when it is added.
    m_anchors.push_back(Anchor{control, flags, control->GetPos()});
}

// Anchors hold plain pointers that SetPos uses without a check, so a control has to be removed
// here before it is destroyed. An unknown control is ignored.
void CUIDialogLayout::RemoveAnchor(CUIControl* control) {
    auto it = std::find_if(m_anchors.begin(), m_anchors.end(),
                           [control](const Anchor& a) { return a.control == control; });
    if (it != m_anchors.end()) m_anchors.erase(it);
}

void CUIDialogLayout::SetPos(const RECT& rc) {
    CUIControl::SetPos(rc);
    // If nobody has measured the layout yet, its first rectangle becomes the design extent, and
    // Place then leaves every anchored control where it is on this pass.
    if (m_bExtentPending) {
        m_rcDesign = m_rcItem;
        m_bExtentPending = false;
    }
    for (const Anchor& a : m_anchors)
        a.control->SetPos(
            Place(a.rc, a.flags, m_rcDesign, m_rcItem, a.control->GetId() == kFixedHorizontalControlId));
    // The cached bitmap has the size and origin of the old rectangle, so it cannot be kept.
    RebuildBackground();
}

// The first call fixes the design extent as the box around all children; later calls only return
// its size, whatever space is offered. Children at (10, 10, 50, 30) and (60, 20, 100, 80) give the
// box (10, 10, 100, 80) and the size 90 by 70.
UISize CUIDialogLayout::MeasureSize(UISize) {
    if (m_bExtentPending) {
        for (int i = 0; i < m_items.GetSize(); ++i) {
            CUIControl* c = m_items.GetAt(i);
            bool anchored = std::any_of(m_anchors.begin(), m_anchors.end(),
                                        [c](const Anchor& a) { return a.control == c; });
            // Children without an anchor are pinned to the top left, so from now on they move with
            // the layout but never stretch.
            if (!anchored) m_anchors.push_back(Anchor{c, UIANCHOR_LEFT | UIANCHOR_TOP, c->GetPos()});
        }
        const int far = static_cast<int>(9999 * Scale());
        // The minimum sides start far out and the maximum sides at 0, so the first child replaces
        // the former at once.
        UIRect box(far, far, 0, 0);
        for (int i = 0; i < m_items.GetSize(); ++i) {
            UIRect r = m_items.GetAt(i)->GetPos();
            box.left = std::min(box.left, r.left);
            box.top = std::min(box.top, r.top);
            box.right = std::max(box.right, r.right);
            box.bottom = std::max(box.bottom, r.bottom);
        }
        // With no children the starting values would remain and yield a negative size.
        if (m_items.GetSize() == 0) box = UIRect();
        // Anchors stay in window coordinates, so the extent is the box where it lies.
        m_rcDesign = box;
        m_bExtentPending = false;
    }
    return UISize(m_rcDesign.right - m_rcDesign.left, m_rcDesign.bottom - m_rcDesign.top);
}

bool CUIDialogLayout::SetColorInfo(const WCHAR* part, const tagTUIColorInfo& info) {
    if (CStdString(part) != u"bkcolor") return CUIContainer::SetColorInfo(part, info);
    m_crBk = info.crColor;
    m_nBkAlpha = info.nAlpha;
    // Colour and alpha are painted into the cached bitmap, so a repaint alone would still show the
    // old ones.
    RebuildBackground();
    Invalidate();
    return true;
}

bool CUIDialogLayout::SetBkImageInfo(const WCHAR* part, const UIBkImageInfo& info) {
    CStdString p(part);
    UIBkImageInfo part2 = info;
    // An empty destination means the whole layout at its present size. Part rectangles count from
    // the layout's own corner, not the window's.
    if (IsRectEmpty(&part2.rcDest))
        part2.rcDest = RECT{0, 0, m_rcItem.right - m_rcItem.left, m_rcItem.bottom - m_rcItem.top};
    if (p == u"bkimage") {
        // Background images add up and are drawn in the order they came, while a mask replaces the
        // one before it.
        m_parts.push_back(part2);
        return true;
    }
    if (p == u"maskrgn" || p == u"shadow") {
        m_mask = part2;
        return true;
    }
    return CUIContainer::SetBkImageInfo(part, info);
}

bool CUIDialogLayout::SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) {
    return CUIContainer::SetImageInfo(part, info);
}

// Only the list grows here; the picture shows after the next rebuild. The image pointer is stored
// as given, so the bitmap must live as long as the part is in the list.
void CUIDialogLayout::AddBackgroundImage(const UIImageDrawInfo& info, const RECT& dest, int refPos,
                                         int drawStyle) {
    UIBkImageInfo p;
    p.pImage = info.pImage;
    p.rcSrc = RECT{info.nSrcLeft, info.nSrcTop, info.nSrcRight, info.nSrcBottom};
    p.rcDest = dest;
    p.nRefPos = refPos;
    p.nDrawStyle = drawStyle;
    p.rcStyleBox = RECT{info.nStyleLeft, info.nStyleTop, info.nStyleRight, info.nStyleBottom};
    p.fScale = info.fScale;
    m_parts.push_back(p);
}

void CUIDialogLayout::ClearBackgroundImages() {
    m_parts.clear();
    // Dropping the cache makes the next Paint build a new one, now with the background colour
    // alone.
    FreeBackground();
    if (m_pManager) m_pManager->Invalidate();
    Invalidate();
}

// Changes just the first part that uses this image and answers false if there is none. The
// rectangle is in design coordinates counted from the layout's corner, like the one given when the
// part was added.
bool CUIDialogLayout::SetBackgroundRect(GpBitmap* image, const RECT& rc) {
    for (UIBkImageInfo& p : m_parts)
        if (p.pImage == image) {
            p.rcDest = rc;
            return true;
        }
    return false;
}

void CUIDialogLayout::FreeBackground() {
    if (m_hBkDC) {
        // The original bitmap goes back in first, because GDI does not delete a bitmap that is
        // still selected into a device context.
        SelectObject(m_hBkDC, m_hBkOld);
        DeleteDC(m_hBkDC);
    }
    if (m_hBkBitmap) DeleteObject(m_hBkBitmap);
    // Cleared handles make a repeated call harmless and tell Paint that there is no cache.
    m_hBkDC = nullptr;
    m_hBkBitmap = nullptr;
    m_hBkOld = nullptr;
}

// Draws colour and images once into a memory bitmap that Paint copies from. Each early return
// leaves no cache behind, so Paint will try again.
void CUIDialogLayout::RebuildBackground() {
    if (!m_pManager) return;
    FreeBackground();
    const int w = m_rcItem.right - m_rcItem.left, h = m_rcItem.bottom - m_rcItem.top;
    if (w <= 0 || h <= 0) return;
    HDC host = m_pManager->GetHostDC();
    m_hBkDC = CreateCompatibleDC(host);
    // The bitmap takes its colour format from the host context; a new memory context holds only a
    // one-bit bitmap.
    m_hBkBitmap = m_hBkDC ? CreateCompatibleBitmap(host ? host : m_hBkDC, w, h) : nullptr;
    if (!m_hBkDC || !m_hBkBitmap) {
        FreeBackground();
        return;
    }
    m_hBkOld = SelectObject(m_hBkDC, m_hBkBitmap);
    // The cache holds the layout's rectangle from its own top-left.
    SetWindowOrgEx(m_hBkDC, m_rcItem.left, m_rcItem.top, nullptr);
    GpGraphics* g = nullptr;
    // A layered window needs alpha in the bitmap, which a GDI fill does not write, so its colour
    // goes through GDI+. With alpha 0 no colour is laid under the images.
    if (!m_pManager->IsUpdateLayered()) {
        UIRender::FillRect(m_hBkDC, m_rcItem, m_crBk);
        GdipCreateFromHDC(m_hBkDC, &g);
    } else {
        GdipCreateFromHDC(m_hBkDC, &g);
        if (g && m_nBkAlpha > 0) {
            GpSolidFill* brush = nullptr;
            GdipCreateSolidFill(uirender::ToArgb(m_nBkAlpha, m_crBk), &brush);
            GdipFillRectangleI(g, brush, m_rcItem.left, m_rcItem.top, w, h);
            GdipDeleteBrush(brush);
        }
    }
    if (!g) return;
    uirender::PlainQuality(g);
    // Set after PlainQuality so that this mode is the one in force: enlarged images keep hard
    // pixel edges.
    GdipSetInterpolationMode(g, InterpolationModeNearestNeighbor);
    // Both extents are moved to the origin because the parts count from the layout's corner. Place
    // does the anchoring there, and OffsetRect then shifts the result into window coordinates.
    UIRect design0(0, 0, m_rcDesign.right - m_rcDesign.left, m_rcDesign.bottom - m_rcDesign.top);
    UIRect now0(0, 0, w, h);
    for (const UIBkImageInfo& p : m_parts) {
        if (!p.pImage) continue;
        UIRect d = Place(p.rcDest, p.nRefPos, design0, now0, false);
        OffsetRect(&d, m_rcItem.left, m_rcItem.top);
        RECT s = p.rcSrc;
        // An empty source rectangle stands for the whole image.
        if (IsRectEmpty(&s)) {
            UINT iw = 0, ih = 0;
            GdipGetImageWidth(p.pImage, &iw);
            GdipGetImageHeight(p.pImage, &ih);
            s = RECT{0, 0, static_cast<LONG>(iw), static_cast<LONG>(ih)};
        }
        const int sw = s.right - s.left, sh = s.bottom - s.top;
        if (sw <= 0 || sh <= 0 || d.right <= d.left || d.bottom <= d.top) continue;
        GdipResetClip(g);
        // The first matching style bit decides, in the order tile, stretch, natural, style box; a
        // part with none of them draws nothing.
        if (p.nDrawStyle & UIBK_TILE) {
            GpTexture* tex = nullptr;
            if (GdipCreateTexture2I(p.pImage, WrapModeTile, s.left, s.top, sw, sh, &tex) == Ok) {
                // A texture repeats from the coordinate origin; the shift makes the first tile
                // begin at the part's own corner.
                GdipTranslateTextureTransform(tex, static_cast<REAL>(d.left), static_cast<REAL>(d.top),
                                              MatrixOrderAppend);
                GdipFillRectangleI(g, tex, d.left, d.top, d.right - d.left, d.bottom - d.top);
                GdipDeleteBrush(tex);
            }
        } else if (p.nDrawStyle & UIBK_STRETCH) {
            GpImageAttributes* attrs = nullptr;
            GdipCreateImageAttributes(&attrs);
            // With wrapping on, samples beyond the source edge come from the image itself and not
            // from empty pixels, which would fade the border.
            GdipSetImageAttributesWrapMode(attrs, WrapModeTile, 0, FALSE);
            GdipDrawImageRectRectI(g, p.pImage, d.left, d.top, d.right - d.left, d.bottom - d.top, s.left,
                                   s.top, sw, sh, UnitPixel, attrs, nullptr, nullptr);
            GdipDisposeImageAttributes(attrs);
        } else if (p.nDrawStyle & UIBK_NATURAL) {
            // Drawn in the size of the source; of the placed rectangle only the top left corner
            // counts.
            GdipDrawImageRectRectI(g, p.pImage, d.left, d.top, sw, sh, s.left, s.top, sw, sh, UnitPixel,
                                   nullptr, nullptr, nullptr);
        } else if (p.nDrawStyle & UIBK_STYLEBOX) {
            UIRender::DrawStyleBox(g, d.left, d.top, d.right, d.bottom, s.left, s.top, s.right, s.bottom,
                                   p.pImage, false, p.rcStyleBox.left, p.rcStyleBox.top, p.rcStyleBox.right,
                                   p.rcStyleBox.bottom, p.fScale);
        }
    }
    GdipDeleteGraphics(g);
}

void CUIDialogLayout::Paint(HDC hdc, const RECT& rcPaint) {
    RECT meet{};
    if (!IntersectRect(&meet, &rcPaint, &m_rcItem)) return;
    UIClipRecord clip;
    UIRender::PushClip(hdc, rcPaint, clip);
    if (!m_hBkDC) RebuildBackground();
    // Source and destination use the same coordinates because the cache's window origin was set to
    // the layout's corner.
    if (m_hBkDC)
        BitBlt(hdc, meet.left, meet.top, meet.right - meet.left, meet.bottom - meet.top, m_hBkDC, meet.left,
               meet.top, SRCCOPY);
    CUIContainer::Paint(hdc, rcPaint);
    UIRender::PopClip(clip);
}

// Starts with a full rectangle and cuts out every black pixel of the mask. The caller owns the
// region, which counts from (0, 0). Null means there is no mask image, its size cannot be read,
// its destination is empty or the scaled copy could not be made.
HRGN CUIDialogLayout::BuildMaskRegion() const {
    if (!m_mask.pImage) return nullptr;
    UINT iw = 0, ih = 0;
    if (GdipGetImageWidth(m_mask.pImage, &iw) != Ok || GdipGetImageHeight(m_mask.pImage, &ih) != Ok ||
        iw == 0)
        return nullptr;
    const RECT& d = m_mask.rcDest;
    const int w = d.right - d.left, h = d.bottom - d.top;
    if (w <= 0 || h <= 0) return nullptr;
    GpBitmap* source = m_mask.pImage;
    GpBitmap* temp = nullptr;
    // A mask that already has the target size is read directly; any other is first drawn into a
    // temporary bitmap of that size as a style box.
    if (!(d.left == 0 && d.top == 0 && w == static_cast<int>(iw) && h == static_cast<int>(ih))) {
        if (GdipCreateBitmapFromScan0(w, h, 0, PixelFormat24bppRGB, nullptr, &temp) != Ok) return nullptr;
        GpGraphics* g = nullptr;
        if (GdipGetImageGraphicsContext(temp, &g) == Ok) {
            RECT s = m_mask.rcSrc;
            if (IsRectEmpty(&s)) s = RECT{0, 0, static_cast<LONG>(iw), static_cast<LONG>(ih)};
            UIRender::DrawStyleBox(g, 0, 0, w, h, s.left, s.top, s.right, s.bottom, m_mask.pImage, false,
                                   m_mask.rcStyleBox.left, m_mask.rcStyleBox.top, m_mask.rcStyleBox.right,
                                   m_mask.rcStyleBox.bottom, m_mask.fScale);
            GdipDeleteGraphics(g);
        }
        source = temp;
    }
    HRGN region = CreateRectRgn(0, 0, w, h);
    GpRect all{0, 0, w, h};
    BitmapData data{};
    const bool readable =
        GdipBitmapLockBits(source, &all, ImageLockModeRead, PixelFormat32bppARGB, &data) == Ok;
    for (int y = 0; y < h; ++y) {
        const uint32_t* row =
            readable
                ? reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(data.Scan0) + y * data.Stride)
                : nullptr;
        int x = 0;
        while (x < w) {
            // A pixel that cannot be read counts as black.
            auto black = [&](int at) { return !row || (row[at] & 0xFFFFFF) == 0; };
            if (!black(x)) {
                ++x;
                continue;
            }
            // Neighbouring black pixels are cut as one strip, which saves region operations: black
            // from 0 to 4 in a row takes a single cut from 0 to 5. Alpha plays no part in the
            // test.
            int start = x;
            while (x < w && black(x)) ++x;
            HRGN cut = CreateRectRgn(start, y, x, y + 1);
            CombineRgn(region, region, cut, RGN_DIFF);
            DeleteObject(cut);
        }
    }
    // The lock has to be released before the temporary bitmap, which may be the locked one, is
    // disposed of.
    if (readable) GdipBitmapUnlockBits(source, &data);
    if (temp) GdipDisposeImage(temp);
    return region;
}

// ---- Group ----

CUIGroup::CUIGroup() : m_rcCaptionMargin(static_cast<int>(Scale() * 10), 0, 0, 0) {
    // Truncated after scaling: at 1.5 the inset is 4.
    const int three = static_cast<int>(Scale() * 3);
    m_rcInset = UIRect(three, three, three, three);
}

void CUIGroup::SetAttribute(const WCHAR* name, const WCHAR* value) {
    CStdString n(name);
    CStdString v(value ? value : u"");
    if (n == u"align" || n == u"singleline") {
        ParseTextStyle(name, value, m_uTextStyle);
    } else if (n == u"sendmouseevent") {
        m_bSendMouse = v == u"true";
    } else if (n == u"senddropdownevent") {
        m_bSendDropDown = v == u"true";
    } else if (n == u"drawimagestyle") {
        m_nFrameStyle = ParseImageDrawMode(value);
    } else {
        CCanvasUI::SetAttribute(name, value);
    }
}

bool CUIGroup::SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) {
    CStdString p(part);
    if (p == u"image")
        m_frame = info;
    else if (p == u"mask")
        m_mask = info;
    else
        return CCanvasUI::SetImageInfo(part, info);
    Invalidate();
    return true;
}

bool CUIGroup::SetFontInfo(const WCHAR* part, const UIFontInfo& info) {
    if (CStdString(part) != u"font") return CCanvasUI::SetFontInfo(part, info);
    m_font = info;
    Invalidate();
    return true;
}

void CUIGroup::SetImage(const UIImageDrawInfo& info, int drawStyle) {
    m_frame = info;
    m_nFrameStyle = drawStyle;
    Invalidate();
}

void CUIGroup::SetPos(const RECT& rc) {
    CUIControl::SetPos(rc);
    if (m_pManager) {
        const int w = m_rcItem.right - m_rcItem.left, h = m_rcItem.bottom - m_rcItem.top;
        // Height travels in the high word and width in the low one: 300 by 40 is sent as (40 <<
        // 16) | 300 = 2621740. It goes out on every call, even if the size is the same.
        m_pManager->SendNotification(this, UINOTIFY_GROUPSIZE, 0,
                                     static_cast<LPARAM>((h << 16) | (w & 0xFFFF)));
    }
}

void CUIGroup::Paint(HDC hdc, const RECT& rcPaint) {
    RECT meet{};
    if (!IntersectRect(&meet, &rcPaint, &m_rcItem)) return;
    UIClipRecord clip;
    UIRender::PushClip(hdc, rcPaint, clip);
    const float scale = Scale();
    UIRect frame = m_rcItem;
    // Worked out anew on each paint; it stays empty without a text, and then the frame has no gap.
    m_rcCaption = UIRect();
    if (!m_sText.IsEmpty()) {
        RECT m{0, 0, static_cast<int>(9999 * scale), static_cast<int>(100 * scale)};
        // DT_CALCRECT only measures and draws nothing yet.
        UIRender::DrawTextWithFont(hdc, m, m_sText, m_font, m_uTextStyle | DT_CALCRECT | DT_SINGLELINE,
                                   false);
        // The box is a tenth wider and 4 scaled pixels higher than the text, and the frame drops
        // by half its height so that its top edge runs through the caption's middle. At scale 1 a
        // text of 40 by 14 gives a box of 44 by 18 and lowers the frame by 9.
        const int cw = static_cast<int>((m.right - m.left) * 1.1);
        const int ch = (m.bottom - m.top) + static_cast<int>(4 * scale);
        frame.top += ch / 2;
        int left = m_rcItem.left + m_rcCaptionMargin.left;
        // Centre is tested before right. The margin applies only to a left caption; a right one
        // keeps 10 scaled pixels from the edge.
        if (m_uTextStyle & DT_CENTER)
            left = m_rcItem.left + ((m_rcItem.right - m_rcItem.left) - cw) / 2;
        else if (m_uTextStyle & DT_RIGHT)
            left = m_rcItem.right - static_cast<int>(10 * scale) - cw;
        m_rcCaption = UIRect(left, m_rcItem.top, left + cw, m_rcItem.top + ch);
    }
    int index = StateToImageIndex(m_uState);
    // An image with fewer frames than states falls back to its first frame.
    if (index >= m_frame.nFrameCount) index = 0;
    RECT excluded = m_rcCaption;
    // The caption's box is excluded from the frame, so the border does not run through the text.
    UIRender::DrawImageFrameOnDC(hdc, frame.left, frame.top, frame.right, frame.bottom, m_frame, index,
                                 m_nFrameStyle, false, IsRectEmpty(&excluded) ? nullptr : &excluded,
                                 IsRectEmpty(&excluded) ? 0 : 1);
    if (!m_sText.IsEmpty()) {
        RECT caption = m_rcCaption;
        // The alignment has already placed the box, so the text is just centred in it.
        UIRender::DrawTextWithFont(hdc, caption, m_sText, m_font,
                                   m_uTextStyle | DT_CENTER | DT_VCENTER | DT_SINGLELINE, false);
    }
    // The mask covers the full item, caption included, and lies above the frame but below the
    // children.
    UIRender::DrawImageFrameOnDC(hdc, m_rcItem.left, m_rcItem.top, m_rcItem.right, m_rcItem.bottom, m_mask,
                                 index >= m_mask.nFrameCount ? 0 : index, UIDRAW_STYLEBOX);
    CUIContainer::Paint(hdc, rcPaint);
    UIRender::PopClip(clip);
}

void CUIGroup::HandleEvent(UIEvent& event) {
    // Without state frames to show and without the mouse flag, the group keeps no mouse state and
    // only passes events on.
    if (m_frame.nFrameCount > 1 || m_bSendMouse) {
        switch (event.Type) {
            case UIEVENT_BUTTONDOWN:
                if (IsEnabled()) {
                    m_uState |= UISTATE_PUSHED | UISTATE_PRESSED;
                    Invalidate();
                }
                break;
            case UIEVENT_BUTTONUP:
                // A release counts only after a press that began here while the group was enabled.
                // The state is cleared before Activate, so its handlers already see the group
                // released.
                if (m_uState & UISTATE_PRESSED) {
                    m_uState &= ~(UISTATE_PUSHED | UISTATE_PRESSED);
                    Invalidate();
                    if (Activate() && m_bSendDropDown && m_pManager)
                        m_pManager->SendNotification(this, UINOTIFY_PRESSED);
                }
                break;
            case UIEVENT_MOUSEENTER:
                m_uState |= UISTATE_HOT;
                Invalidate();
                if (m_bSendMouse && m_pManager) m_pManager->SendNotification(this, UINOTIFY_MOUSEENTER);
                break;
            case UIEVENT_MOUSELEAVE:
                m_uState &= ~UISTATE_HOT;
                Invalidate();
                if (m_bSendMouse && m_pManager) m_pManager->SendNotification(this, UINOTIFY_MOUSELEAVE);
                break;
            default:
                break;
        }
    }
    // Events handled above are passed on too, so the base class sees all of them.
    CCanvasUI::HandleEvent(event);
}

CUIControl* CUIGroup::FindControl(FINDCONTROLPROC proc, void* data, UINT flags) {
    // Only this exact pair of flags, a mouse hit test, makes the group answer for itself, so that
    // with both send flags set its children do not take the mouse from it. Searches with other
    // flags go the usual way.
    if (flags == (UIFIND_VISIBLE | UIFIND_HITTEST) && m_bSendMouse && m_bSendDropDown)
        return CUIControl::FindControl(proc, data, flags);
    return CCanvasUI::FindControl(proc, data, flags);
}
