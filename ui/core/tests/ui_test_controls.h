// Test controls for the manager: a leaf that records its events and paints a colour, a
// container that holds children as the framework's containers do (topmost child first in
// walks), and a bare CWindowWnd host that binds a manager and listens to it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/dc_access.h"
#include "platform/gdi/gdi.h"
#include "platform/windows/test_driver.h"
#include "ui/core/ui_control.h"
#include "ui/core/ui_manager.h"
#include "ui/core/ui_window.h"

namespace uitest {

// Provides a window, a container and a leaf control that record what the UI manager sends them.
// Pump takes messages from the queue, the host passes them to its manager, and events that reach a
// control are written to one shared journal before the control acts on them. A click returns
// through the manager as a notification, which the host records under its name. The journal is
// shared by the whole test program, so a test should clear it before counting. The host binds the
// manager on WM_CREATE and takes it apart on WM_DESTROY.
struct Seen {
    CUIControl* control;
    int type;
    CUIControl* sender;
    POINT pt;
    WCHAR key;
};

// One log for events (and notifications, kept apart by `notify`).
struct Journal {
    std::vector<Seen> events;
    std::vector<std::pair<std::string, UINotification>> notes;  // who was told, what
    // Returns event types in order of arrival; a null control selects the events of all controls.
    std::vector<int> Types(CUIControl* c) const {
        std::vector<int> out;
        for (const Seen& s : events)
            if (!c || s.control == c) out.push_back(s.type);
        return out;
    }
    void Clear() {
        events.clear();
        notes.clear();
    }
};

// The static lives in an inline function, so source files that include this header share one
// journal. It keeps plain pointers, which may outlive the controls they name.
inline Journal& Log() {
    static Journal j;
    return j;
}

class TestControl : public CUIControl {
public:
    explicit TestControl(const WCHAR* cls = u"ButtonUI", COLORREF color = RGB(200, 200, 200),
                         BYTE alpha = 255)
        : cls_(cls), color_(color), alpha_(alpha) {}

    const WCHAR* GetClassName() const override { return cls_.c_str(); }
    UISize MeasureSize(UISize) override { return UISize(); }
    // A control outside the update rectangle returns before the counter, so `paints` counts real
    // drawing. The fill covers the whole item and relies on the clip of the device context to
    // limit it.
    void Paint(HDC hdc, const RECT& rcPaint) override {
        RECT r{};
        if (!IntersectRect(&r, &rcPaint, &m_rcItem)) return;
        ++paints;
        if (alpha_ == 255) {
            HBRUSH b = CreateSolidBrush(IsFocused() ? RGB(40, 120, 220) : color_);
            FillRect(hdc, &m_rcItem, b);
            DeleteObject(b);
        } else {
            BlitTranslucent(hdc);
        }
        if (!m_sText.IsEmpty()) {
            HGDIOBJ old = SelectObject(hdc, CUIManager::GetFont(font));
            SetBkMode(hdc, TRANSPARENT);
            SetTextColor(hdc, textColor);
            RECT text = m_rcItem;
            DrawTextW(hdc, m_sText, -1, &text, textFormat);
            SelectObject(hdc, old);
        }
        // This follows the text, because drawing the text can clear alpha bytes again. The
        // translucent branch has set its own alpha and must not be overwritten.
        if (alpha_ == 255) MakeOpaque(hdc, r);
    }
    int font = 1;
    COLORREF textColor = RGB(255, 255, 255);
    UINT textFormat = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    // A refusal by the base class ends the call before the counter and the notification, so
    // `activations` counts successes.
    bool Activate() override {
        if (!CUIControl::Activate()) return false;
        ++activations;
        if (m_pManager) m_pManager->SendNotification(this, UINOTIFY_CLICK);
        return true;
    }
    void HandleEvent(UIEvent& e) override {
        Log().events.push_back(Seen{this, e.Type, e.pSender, e.ptMouse, e.chKey});
        // A release inside the rectangle activates the control; no earlier press is looked for, so
        // a test may send the release alone.
        if (e.Type == UIEVENT_BUTTONUP && PtInRect(&m_rcItem, e.ptMouse)) Activate();
        // A swallowing control keeps what the base would pass to the parent.
        bool ownByBase = e.Type == UIEVENT_KILLFOCUS || e.Type == UIEVENT_SETFOCUS ||
                         e.Type == UIEVENT_SETCURSOR || e.Type == UIEVENT_TIMER;
        // Focus, cursor and timer events reach the base class even when the control swallows the
        // rest.
        if (!swallow || ownByBase) CUIControl::HandleEvent(e);
    }
    void Notify(UINotification& n) override { Log().notes.emplace_back("self", n); }

    int paints = 0;
    int activations = 0;
    bool swallow = true;  // false: events bubble to the parent

private:
    // GDI leaves the alpha byte at 0, as a skin's opaque control would not: its painted
    // rectangle is made opaque, so that it shows in a layered window too.
    static void MakeOpaque(HDC hdc, const RECT& r) {
        vesk::gdi::DcTarget t;
        if (!vesk::gdi::GetDcTarget(hdc, &t)) return;
        // Cairo needs the flush before its pixels are touched directly, and the dirty mark
        // afterwards so that it notices the change.
        cairo_surface_flush(t.surface);
        unsigned char* data = cairo_image_surface_get_data(t.surface);
        const int stride = cairo_image_surface_get_stride(t.surface);
        const int sw = cairo_image_surface_get_width(t.surface),
                  sh = cairo_image_surface_get_height(t.surface);
        // The painted rectangle within the clip and the surface, band by band.
        const cairo_rectangle_int_t box{r.left + t.origin_x, r.top + t.origin_y, r.right - r.left,
                                        r.bottom - r.top};
        const cairo_rectangle_int_t whole{0, 0, sw, sh};
        // Working on a copy leaves the clip of the device context unchanged; the copy is destroyed
        // below.
        cairo_region_t* area = cairo_region_copy(t.clip);
        cairo_region_intersect_rectangle(area, &box);
        // Cutting the area to the surface keeps the pixel loop inside the buffer when a control
        // lies partly outside.
        cairo_region_intersect_rectangle(area, &whole);
        for (int i = 0, n = cairo_region_num_rectangles(area); i < n; ++i) {
            cairo_rectangle_int_t b;
            cairo_region_get_rectangle(area, i, &b);
            for (int y = b.y; y < b.y + b.height; ++y) {
                // The stride counts bytes, so the row address is computed before the cast to
                // 32-bit pixels.
                auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
                for (int x = b.x; x < b.x + b.width; ++x) row[x] |= 0xFF000000u;
            }
        }
        cairo_region_destroy(area);
        cairo_surface_mark_dirty(t.surface);
    }

    // Premultiplied pixels with per-pixel alpha, copied as they are.
    void BlitTranslucent(HDC hdc) {
        int w = m_rcItem.GetWidth();
        int h = m_rcItem.GetHeight();
        if (w <= 0 || h <= 0) return;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        // A negative height makes the bitmap top-down, so row 0 is the top row and the index y * w
        // + x holds.
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HBITMAP bmp = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!bmp) return;
        auto* px = static_cast<uint32_t*>(bits);
        // With alpha_ 200 and height 5 the fade spans 150: row 0 has 200, row 2 has 125 and row 4
        // has 50. A height of 1 divides by 1 instead of 0.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Alpha fades from `alpha_` at the top to a quarter of it at the bottom.
                uint32_t a = alpha_ - (alpha_ * 3 / 4) * y / (h > 1 ? h - 1 : 1);
                // Colours are scaled by the row's alpha: red 200 at alpha 125 becomes 200 * 125 /
                // 255 = 98.
                uint32_t r = GetRValue(color_) * a / 255, g = GetGValue(color_) * a / 255,
                         b = GetBValue(color_) * a / 255;
                px[y * w + x] = (a << 24) | (r << 16) | (g << 8) | b;
            }
        HDC mem = CreateCompatibleDC(hdc);
        HGDIOBJ old = SelectObject(mem, bmp);
        BitBlt(hdc, m_rcItem.left, m_rcItem.top, w, h, mem, 0, 0, SRCCOPY);
        // The bitmap must leave the device context before it is deleted, since GDI does not delete
        // a selected bitmap.
        SelectObject(mem, old);
        DeleteDC(mem);
        DeleteObject(bmp);
    }

    std::u16string cls_;
    COLORREF color_;
    BYTE alpha_;
};

class TestContainer : public TestControl {
public:
    explicit TestContainer(COLORREF color = RGB(245, 246, 250), BYTE alpha = 255)
        : TestControl(u"ContainerUI", color, alpha) {
        // Events the container does not handle go on to its parent, unlike those of a plain leaf.
        swallow = false;
    }
    // The container owns its children: they must come from new and must not be deleted elsewhere.
    ~TestContainer() override {
        for (int i = 0; i < items_.GetSize(); ++i) delete static_cast<CUIControl*>(items_.GetAt(i));
    }
    // Takes ownership of the child. With a manager the child's tree is bound at once; without one
    // just the parent is set, and the manager arrives later through SetManager.
    template <class T>
    T* Add(T* child) {
        items_.Add(child);
        if (m_pManager)
            m_pManager->BindControlTree(child, this);
        else
            child->SetManager(nullptr, this);
        return child;
    }
    CUIControl* At(int i) const { return static_cast<CUIControl*>(items_.GetAt(i)); }
    int Count() const { return items_.GetSize(); }
    // A control that is not a direct child gives false and is left alone. Otherwise the child is
    // deleted, so the caller's pointer is dead, and the manager's name table is cleared because it
    // could still refer to it.
    bool Remove(CUIControl* child) {
        int at = items_.Find(child);
        if (at < 0) return false;
        items_.Remove(at);
        delete child;
        if (m_pManager) m_pManager->ClearNameTable();
        return true;
    }

    void SetManager(CUIManager* manager, CUIControl* parent) override {
        for (int i = 0; i < items_.GetSize(); ++i) At(i)->SetManager(manager, this);
        CUIControl::SetManager(manager, parent);
    }
    // The flags are tested on the container first, so a hidden, disabled or missed container hides
    // its whole subtree from the search.
    CUIControl* FindControl(FINDCONTROLPROC proc, void* data, UINT flags) override {
        if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
        if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
        if ((flags & UIFIND_HITTEST) && !PtInRect(&m_rcItem, *static_cast<const POINT*>(data)))
            return nullptr;
        if (flags & UIFIND_ME_FIRST) {
            if (CUIControl* me = proc(this, data)) return me;
        }
        // Later children are painted over earlier ones, so the walk runs backwards: where two
        // overlap, a hit test finds the one added last.
        for (int i = items_.GetSize() - 1; i >= 0; --i) {
            CUIControl* found = At(i)->FindControl(proc, data, flags);
            if (found && found->GetManager() == m_pManager) return found;
        }
        return CUIControl::FindControl(proc, data, flags);
    }
    void Paint(HDC hdc, const RECT& rcPaint) override {
        TestControl::Paint(hdc, rcPaint);
        for (int i = 0; i < items_.GetSize(); ++i)
            if (At(i)->IsVisible()) At(i)->Paint(hdc, rcPaint);
    }
    void SetPos(const RECT& rc) override {
        // Children keep their rectangles relative to the container.
        int dx = rc.left - m_rcItem.left, dy = rc.top - m_rcItem.top;
        CUIControl::SetPos(rc);
        for (int i = 0; i < items_.GetSize(); ++i) {
            UIRect r = At(i)->GetPos();
            OffsetRect(&r, dx, dy);
            At(i)->SetPos(r);
        }
    }

private:
    CStdPtrArray items_;
};

// A bare framework window with a manager; it listens to its own controls.
class TestHost : public CWindowWnd, public INotifyUI {
public:
    // The window goes while the manager still exists.
    ~TestHost() override {
        // DestroyWindow sends WM_DESTROY before it returns, so HandleMessage below still runs for
        // this class.
        if (m_hWnd) DestroyWindow(m_hWnd);
    }
    const WCHAR* GetWindowClassName() const override { return u"UITestHost"; }
    // Windows sends double-click messages just to window classes with this style.
    UINT GetClassStyle() const override { return CS_DBLCLKS; }
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == WM_CREATE) {
            manager.BindWindow(m_hWnd);
            manager.AddListener(this);
        }
        if (msg == WM_DESTROY) {
            // The host stops listening first, so taking down the control tree cannot call back
            // into it.
            manager.RemoveListener(this);
            manager.AttachRoot(nullptr);
            manager.Detach();
        }
        LRESULT result = 0;
        // The binding above comes first, so the manager already sees WM_CREATE. What it does not
        // handle goes to the base window.
        if (manager.HandleWindowMessage(msg, wParam, lParam, result)) return result;
        return CWindowWnd::HandleMessage(msg, wParam, lParam);
    }
    void Notify(UINotification& n) override {
        // The journal copies the notification before the callback runs, so changes made by the
        // callback do not show in the record.
        Log().notes.emplace_back(name, n);
        if (onNotify) onNotify(n);
    }

    CUIManager manager;
    std::string name = "host";
    std::function<void(UINotification&)> onNotify;
};

// Receives, pre-translates and dispatches the calling thread's messages until none is left,
// as every message loop of the program does.
inline int Pump(int limit = 20000) {
    MSG m{};
    int n = 0;
    // The limit ends the loop when handlers keep posting messages; a return value equal to it may
    // mean that the queue is not empty.
    while (n < limit && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        ++n;
        if (m.message == WM_QUIT) {
            // The quit message is posted again for an outer loop. The break is needed, as this
            // loop would otherwise fetch it once more.
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        // A message consumed here is counted but not dispatched to its window.
        if (!CUIManager::PreTranslateForAll(&m)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    return n;
}

inline UIRect R(LONG l, LONG t, LONG r, LONG b) {
    return UIRect(l, t, r, b);
}

}  // namespace uitest
