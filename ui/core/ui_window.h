// CWindowWnd: the base of every native window the framework owns. It registers (or
// superclasses) its window class, routes the window procedure to the virtual
// HandleMessage through a window property, and runs a modal loop.
//
// Invariants:
// - The object is attached to its window from WM_NCCREATE until WM_NCDESTROY; after
//   that the handle is null and every operation does nothing (or answers 0 / false).
// - OnAfterDestroy runs after the window has handled WM_NCDESTROY and the object has let
//   go of it, so an override may delete the object.
#pragma once

#include <vector>

#include "platform/windows/window.h"
#include "ui/core/ui_base.h"

class CWindowWnd {
public:
    // The window property that carries the object of a registered class, and the one of a
    // superclassed class.
    static constexpr const WCHAR* kWindowProp = u"Radedadad_common_ui_win_class";
    static constexpr const WCHAR* kSuperclassProp = u"WndX";

    CWindowWnd() = default;
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;
    virtual ~CWindowWnd();

    virtual const WCHAR* GetWindowClassName() const = 0;
    virtual const WCHAR* GetSuperClassName() const { return nullptr; }
    virtual UINT GetClassStyle() const { return 0; }
    virtual LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    virtual void OnAfterDestroy(HWND oldHwnd) { (void)oldHwnd; }

    HWND GetHWND() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }  // NOLINT
    HWND GetOwner() const { return m_hWndOwner; }
    void SetOwner(HWND owner) { m_hWndOwner = owner; }

    HWND Create(HWND parent, const WCHAR* title, DWORD style, DWORD exStyle, int x, int y, int cx, int cy,
                HMENU menu = nullptr);
    HWND CreateInRect(HWND parent, const WCHAR* title, DWORD style, DWORD exStyle, const RECT& rc,
                      HMENU menu = nullptr);
    bool RegisterWindowClass();
    bool RegisterSuperclass();

    void ShowWindow(bool show = true, bool takeFocus = true);
    void CenterWindow(bool overOwner);
    // Runs a message loop until the window is gone; always answers true.
    bool ShowModal();
    void Close();
    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    bool PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    void ResizeClient(int cx = -1, int cy = -1);
    // One polygon of the four corner lists: top-left as given, top-right moved by the
    // client width, bottom-right by width and height, bottom-left by the height.
    void SetPolygonRegion(const std::vector<POINT>& topLeft, const std::vector<POINT>& topRight,
                          const std::vector<POINT>& bottomRight, const std::vector<POINT>& bottomLeft);

    static LRESULT StaticWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static LRESULT StaticSuperclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

protected:
    HWND m_hWnd = nullptr;
    WNDPROC m_OldWndProc = &DefWindowProcW;
    HWND m_hWndOwner = nullptr;

private:
    static LRESULT Route(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, const WCHAR* prop,
                         bool superclass);
    HWND EffectiveOwner() const;
};
