// The disk list: a list that arranges its disk items (CUIDiskListElement) in a grid of
// columns, two by default, scrolling vertically when the rows do not fit. A disk item shows
// a drive's icon, its name, how much of it is used and a bar of that share.
//
// Invariants:
// - Only visible disk items are placed; children of any other class keep their positions.
// - The next row starts below the row's last-column item; only first-column items count
//   towards the content height.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "ui/controls/ui_list_base.h"
#include "ui/core/ui_resource.h"

// One drive in a disk list.
class CUIDiskListElement : public CUIControl {
public:
    CUIDiskListElement();

    const WCHAR* GetClassName() const override { return u"UIDiskListElement"; }
    // The available width and the item's height.
    UISize MeasureSize(UISize available) override;
    void HandleEvent(UIEvent& event) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;

    void SetHeight(int pixels) { m_nHeight = pixels; }
    void SetIcon(const UIImageDrawInfo& icon);
    void SetBackground(const UIImageDrawInfo& image);  // frames: normal, hot
    void SetUsageBar(const UIImageDrawInfo& image);    // frames: track, fill
    void SetFonts(const UIFontInfo& name, const UIFontInfo& detail);
    // Bytes used of the drive's total; a total of 0 shows no bar.
    void SetCapacity(uint64_t used, uint64_t total);
    uint64_t GetUsed() const { return m_nUsed; }
    uint64_t GetTotal() const { return m_nTotal; }
    // "已用 120 GB / 共 512 GB".
    CStdString GetCapacityText() const;
    bool IsHot() const { return m_bHot; }

private:
    int m_nHeight;
    UIImageDrawInfo m_icon;
    UIImageDrawInfo m_background;
    UIImageDrawInfo m_bar;
    UIFontInfo m_nameFont;
    UIFontInfo m_detailFont;
    uint64_t m_nUsed = 0;
    uint64_t m_nTotal = 0;
    bool m_bHot = false;
};

class CUIDiskList : public CUIBasicList {
public:
    CUIDiskList();

    // CUIControl
    void* GetInterfaceByName(const WCHAR* name) override { return CUIBasicList::GetInterfaceByName(name); }
    void SetPos(const RECT& rc) override;
    UINT GetControlFlags() const override { return UIFLAG_TABSTOP; }
    void HandleEvent(UIEvent& event) override { CUIBasicList::HandleEvent(event); }
    const WCHAR* GetClassName() const override { return u"UIDiskList"; }

    // IUIListOwner
    void ForwardEvent(UIEvent& event) override { HandleEvent(event); }

    int GetGridColumns() const { return m_nColumns; }
    // The content height handed to the scroll bar by the last layout.
    int GetContentHeight() const { return m_nContentHeight; }

private:
    int m_nColumns = 2;
    int m_nContentHeight = 0;
};
