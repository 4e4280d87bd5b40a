// CUIButtonExt: a second button on the model of CUIButton: a cached face of a main image, a
// drop-down arrow and an icon (and an optional animation strip), a check state with radio
// groups, clicks on release, and a list of separately placed text items instead of the
// control text. Its check interface is IUICheckedExt ("UICheckedExt"), so its groups only
// ever reach other extended buttons. Skins give it only the base keys; a host supplies the
// images and text items through the setters below.
//
// Invariants:
// - A click is a press and a release inside the button, outside the drop-down area, that
//   moved less than 5 pixels either way, while no drop-down is open.
// - Checking a button with a complete group range unchecks every other extended button of
//   that id range in the window; SetCheck sends no notification.
// - The face cache lives as long as the size it was made for; it is redrawn while dirty.
// - The animation runs at most 30 s after it starts, then its timer stops.
//
// UI thread only.
#pragma once

#include <vector>

#include "ui/controls/ui_button.h"
#include "ui/core/ui_control.h"
#include "ui/core/ui_resource.h"

class IUICheckedExt {
public:
    virtual bool GetCheck() const = 0;
    virtual void SetCheck(bool check) = 0;
    // Ids min..max (inclusive) form the group; -1 for either means none.
    virtual void SetGroupRange(int minId, int maxId) = 0;
    virtual void SetButtonType(int type) = 0;
    virtual int GetButtonType() const = 0;

protected:
    ~IUICheckedExt() = default;
};

class CUIButtonExt : public CUIControl, public IUICheckedExt {
public:
    // The longest an animation runs (ms).
    static constexpr DWORD kAnimationMaxMs = 30000;

    // One text of the face with its own fonts, flags and place.
    struct TextItem {
        CStdString text;
        UIFontInfo fonts[4];  // normal, hot, pushed, disabled
        UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
        UIRect rect;  // relative to the control; empty: the whole control
    };

    ~CUIButtonExt() override;

    // CUIControl
    void* GetInterfaceByName(const WCHAR* name) override;
    bool Activate() override;
    void SetPos(const RECT& rc) override;
    void HandleEvent(UIEvent& event) override;
    const WCHAR* GetClassName() const override { return u"ButtonUI"; }
    UISize MeasureSize(UISize available) override;
    void Paint(HDC hdc, const RECT& rcPaint) override;
    int StateToImageIndex(UINT state) const override;

    // IUICheckedExt
    bool GetCheck() const override { return m_bChecked; }
    void SetCheck(bool check) override;
    void SetGroupRange(int minId, int maxId) override;
    void SetButtonType(int type) override { m_nButtonType = type; }
    int GetButtonType() const override { return m_nButtonType; }

    // What a host gives the face; rectangles are relative to the control, empty for the whole.
    void SetMainImage(const UIImageDrawInfo& image, const UIRect& rect = UIRect());
    void SetDropDownImage(const UIImageDrawInfo& image, const UIRect& rect = UIRect());
    void SetIcon(const UIImageDrawInfo& icon, const UIImageDrawInfo& hotIcon, const UIRect& rect = UIRect());
    void SetAnimationImage(const UIImageDrawInfo& strip, const UIRect& rect = UIRect());
    // The part that opens a drop-down (presses there report notification 10, not clicks).
    void SetDropDownRect(const UIRect& rect);
    void SetToolTips(const WCHAR* face, const WCHAR* dropDown);
    void AddTextItem(const TextItem& item);
    void SetMarkup(bool markup);
    // While open the face shows pushed and releases do not click.
    void SetDropDownOpen(bool open);
    // Plays the animation strip, one frame every `intervalMs`, for at most 30 s.
    void StartAnimation(UINT intervalMs);
    void StopAnimation();

    UINT GetState() const { return m_uState; }
    UINT GetDropDownState() const { return m_uDropDownState; }
    bool IsAnimating() const { return m_bAnimating; }
    int GetAnimationFrame() const { return m_nAnimFrame; }
    bool HasCachedFace() const { return m_pCache != nullptr; }

private:
    struct Part {
        UIImageDrawInfo image;
        UIRect rect;
    };
    // The main state for the paint: disabled, and pushed while a drop-down is open.
    UINT PaintState() const;
    UIRect Placed(const UIRect& relative) const;
    bool InDropDown(POINT pt) const;
    bool HasGroup() const { return m_nGroupMin != -1 && m_nGroupMax != -1; }
    void Changed();
    void DropCache();
    void DrawFace(GpGraphics* g, UINT state);
    void UpdateToolTip(POINT pt);

    bool m_bChecked = false;
    bool m_bDropDownOpen = false;
    int m_nButtonType = UIBUTTON_PUSH;
    int m_nGroupMin = -1, m_nGroupMax = -1;
    UINT m_uState = 0;
    UINT m_uDropDownState = 0;
    Part m_main, m_arrow, m_icon, m_hotIcon, m_anim;
    UIRect m_rcDropDown;
    CStdString m_sFaceTip, m_sDropDownTip;
    std::vector<TextItem> m_texts;
    bool m_bMarkup = false;
    GpBitmap* m_pCache = nullptr;
    SIZE m_szLast{0, 0};
    POINT m_ptPress{0, 0};  // screen coordinates
    int m_nAnimFrame = 0;
    bool m_bAnimating = false;
    DWORD m_dwAnimStart = 0;
    bool m_bShowHand = false;  // nothing turns the hand cursor on
};
