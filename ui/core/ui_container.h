// Containers: controls that own an ordered list of children, paint and hit-test them, hand
// them their manager and scroll them vertically with a scroll bar they create on demand.
//
// Invariants:
// - Children paint first to last (the last on top) and are hit-tested last to first.
// - The scroll bar exists only while the content is higher than the content area and
//   scrolling is on; the container creates, owns and deletes it.
// - The scroll position stays within [0, content height - page].
#pragma once

#include <vector>

#include "ui/core/ui_control.h"
#include "ui/core/ui_render.h"
#include "ui/core/ui_resource.h"

class CUIVScrollBar;

// The child list; it never deletes what it holds.
class CUIControlArray {
public:
    virtual ~CUIControlArray() = default;
    CUIControl* GetAt(int index) const;
    bool Add(CUIControl* control);
    bool InsertAt(int index, CUIControl* control);
    bool RemoveAt(int index);
    void Clear() { m_items.clear(); }
    int GetSize() const { return static_cast<int>(m_items.size()); }
    int Find(const CUIControl* control) const;

private:
    std::vector<CUIControl*> m_items;
};

// What other code uses to add and remove children without knowing the class.
class IContainerUI {
public:
    virtual CUIControl* GetItemAt(int index) const = 0;
    virtual int GetCount() const = 0;
    virtual bool Add(CUIControl* control) = 0;
    virtual bool Remove(CUIControl* control) = 0;
    virtual void RemoveAll() = 0;

protected:
    ~IContainerUI() = default;
};

class CUIContainer : public CUIControl, public IContainerUI {
public:
    CUIContainer();
    ~CUIContainer() override;

    // IContainerUI
    CUIControl* GetItemAt(int index) const override;
    int GetCount() const override;
    bool Add(CUIControl* control) override;
    bool Remove(CUIControl* control) override;
    void RemoveAll() override;

    // CUIControl
    void* GetInterfaceByName(const WCHAR* name) override;
    void SetManager(CUIManager* manager, CUIControl* parent) override;
    CUIControl* FindControl(FINDCONTROLPROC proc, void* data, UINT flags) override;
    void SetPos(const RECT& rc) override;
    void HandleEvent(UIEvent& event) override;
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    const WCHAR* GetClassName() const override { return u"ContainerUI"; }
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
    bool SetImageInfo(const WCHAR* part, const UIImageDrawInfo& info) override;

    virtual void SetInsetRect(int left, int top, int right, int bottom);
    virtual void SetInset(int x, int y);
    virtual void SetChildPadding(int padding);
    virtual void SetFixedWidth(int width);
    virtual void SetFixedHeight(int height);
    virtual void SetAutoDestroy(bool autoDestroy);
    virtual int FindSelectable(int start, bool forward) const;
    virtual int GetScrollPos() const;
    virtual int GetScrollPageSize() const;
    virtual int GetScrollLineSize() const;
    virtual UISize GetScrollRange() const;  // (minimum, maximum)
    virtual void SetScrollPos(int pos);
    virtual void SetScrollLineSize(int size);
    virtual void EnableScrollBar(bool enable);
    virtual int GetScrollStep() const;
    virtual void ProcessScrollBar(const RECT& rc, int contentHeight, int lineSize);

    bool AddAt(int index, CUIControl* control);
    void SetScrollBarImage(GpBitmap* image);
    void SetScrollBarButtons(bool show) { m_bScrollBarButtons = show; }
    bool GetScrollBarButtons() const { return m_bScrollBarButtons; }
    bool IsScrollBarVisible() const;
    void SetScrollStep(int step) { m_nScrollStep = step; }
    void ScrollToItem(int index);
    void SetVisibleWithChildren(bool visible);
    CUIVScrollBar* GetScrollBar() const { return m_pScrollBar; }
    UIRect GetInset() const { return m_rcInset; }
    int GetChildPadding() const { return m_nChildPadding; }
    bool IsAutoDestroy() const { return m_bAutoDestroy; }

protected:
    // The rectangle less the insets.
    UIRect InnerRect() const;
    // The manager forgets names and focus after children went, and repaints.
    void TreeChanged();

    CUIControlArray m_items;
    UIRect m_rcInset;
    int m_nChildPadding = 0;
    int m_nFixedWidth = 0;
    int m_nFixedHeight = 0;
    bool m_bAutoDestroy = true;
    bool m_bScrollEnabled = false;
    CUIVScrollBar* m_pScrollBar = nullptr;
    int m_nScrollPos = 0;
    int m_nScrollStep;
    GpBitmap* m_pScrollBarImage = nullptr;
    bool m_bScrollBarButtons = true;
    bool m_bScrollLayout = false;  // laying out again for a new bar
};

// A container that keeps a watermark bitmap.
class CCanvasUI : public CUIContainer {
public:
    ~CCanvasUI() override;
    const WCHAR* GetClassName() const override { return u"CanvasUI"; }
    void SetAttribute(const WCHAR* name, const WCHAR* value) override;
    HBITMAP GetWatermark() const { return m_hBitmap; }

protected:
    HBITMAP m_hBitmap = nullptr;
    BITMAP m_bitmapInfo{};
    int m_nWatermarkPos = 17;
};
