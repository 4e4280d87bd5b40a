// The drop shadow of a pop-up dialog: a layered, click-through, never-activated pop-up a
// little larger than the dialog and placed under it, whose whole surface is one control
// stretching the shadow image as a nine-grid. The dialog moves, sizes, shows, hides and
// closes it with itself.
#pragma once

#include "ui/core/ui_container.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_window.h"

class CUIShadow : public CUIContainer {
public:
    CUIShadow();
    ~CUIShadow() override;
    void* GetInterfaceByName(const WCHAR* name) override;
    // A new size rebuilds the drawn image; a move at the same size changes nothing.
    void SetPos(const RECT& rc) override;
    const WCHAR* GetClassName() const override { return u"ShadowUI"; }
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;

    void SetImage(const UIImageDrawInfo& info);
    const UIImageDrawInfo& GetImage() const { return m_image; }

private:
    void FreeCache();
    void BuildCache();

    UIImageDrawInfo m_image;
    HDC m_hMemDC = nullptr;
    HBITMAP m_hBitmap = nullptr;
    HGDIOBJ m_hOld = nullptr;
};

class CUIShadowWnd : public CWindowWnd {
public:
    CUIShadowWnd();
    ~CUIShadowWnd() override;
    const WCHAR* GetWindowClassName() const override { return u"ShadowWnd"; }
    UINT GetClassStyle() const override { return 0; }
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // The dialog deletes the object.
    void OnAfterDestroy(HWND) override {}

    // Makes the window over `rc` in the host's client coordinates.
    HWND Create(HWND host, const RECT& rc);
    void SetImage(const UIImageDrawInfo& info);
    void RefreshLayered();
    CUIShadow* GetShadow() const { return m_pRoot; }
    CUIManager& GetManager() { return m_manager; }
    HWND GetHost() const { return m_hHost; }

private:
    CUIManager m_manager;
    HWND m_hHost = nullptr;
    UIImageDrawInfo m_image;
    CUIShadow* m_pRoot = nullptr;
};
