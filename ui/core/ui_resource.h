// The records in which skin images, fonts and colours travel between the resource manager,
// the control factory, the renderer and the controls. They are values: copied whole, each
// control keeps its own copy. The one thing a record does not own is the bitmap it points
// at, which lives in the resource manager's image cache until exit.
#pragma once

#include <map>
#include <memory>

#include "platform/gdiplus/gdiplus.h"
#include "ui/core/ui_base.h"

// One image as the framework draws it: a strip of frames cut from a bitmap.
struct UIImageDrawInfo {
    UIImageDrawInfo() { Init(); }
    void Init();

    GpBitmap* pImage;  // not owned
    int nSrcLeft, nSrcTop, nSrcRight, nSrcBottom;
    int nFrameCount;
    int nFramesPerRow;                                     // below 1 counts as 1
    int nStyleLeft, nStyleTop, nStyleRight, nStyleBottom;  // nine-grid borders
    int nShadowLeft, nShadowTop, nShadowRight, nShadowBottom;
    int nAlpha;
    float fScale;  // nine-grid border factor; near 0 counts as 1

    // The scale the nine-grid uses (1 for a value that is practically 0).
    float EffectiveScale() const;
    // The source rectangle of frame `index` in bitmap pixels; false without a bitmap, for an
    // index outside 0..frames-1, or for an empty frame.
    bool GetFrameRect(int index, RECT& out) const;
    // The size of one frame (0, 0 when there is none).
    UISize GetFrameSize() const;
};

// One entry of a list sub-item.
struct UIImageInfo {
    UIImageInfo();
    UIImageInfo(const UIImageInfo& other) { CopyFrom(other); }
    UIImageInfo& operator=(const UIImageInfo& other) {
        if (this != &other) CopyFrom(other);
        return *this;
    }
    ~UIImageInfo();
    void CopyFrom(const UIImageInfo& other);

    UIImageDrawInfo image;
    CStdString sTitle;
    CStdString sText;
    UINT uState = 0;
    RECT rcSub{0, 0, 0, 0};
    RECT rcKey{0, 0, 0, 0};
    bool bCheck = false;
    // Readers treat a clear flag as a disabled sub-item; entries from skin elements set it
    // from their attribute, so a default entry starts enabled.
    bool bEnable = true;
};

// Reference-position bits of a background part (the same bits anchor controls).
inline constexpr int UIREF_LEFT = 0x01;
inline constexpr int UIREF_TOP = 0x02;
inline constexpr int UIREF_RIGHT = 0x04;
inline constexpr int UIREF_BOTTOM = 0x08;
inline constexpr int UIREF_X = 0x10;
inline constexpr int UIREF_Y = 0x20;
inline constexpr int UIREF_CENTER = 0x40;
inline constexpr int UIREF_VCENTER = 0x80;
// Draw-style bits of a background part.
inline constexpr int UIBK_TILE = 0x01;
inline constexpr int UIBK_STRETCH = 0x02;
inline constexpr int UIBK_STYLEBOX = 0x04;
inline constexpr int UIBK_NATURAL = 0x08;

// One background part.
struct UIBkImageInfo {
    GpBitmap* pImage = nullptr;  // not owned
    RECT rcSrc{0, 0, 0, 0};
    RECT rcDest{0, 0, 0, 0};
    int nRefPos = UIREF_LEFT | UIREF_TOP | UIREF_RIGHT | UIREF_BOTTOM;
    int nDrawStyle = UIBK_STRETCH;
    RECT rcStyleBox{0, 0, 0, 0};
    float fScale = 1.0f;
};

// An icon of a control.
struct UIIconInfo {
    int nIconWidth = 0;
    GpBitmap* pImage = nullptr;  // not owned
};

// One font, its size already scaled to the display.
struct UIFontInfo {
    UIFontInfo();
    UIFontInfo(const UIFontInfo& other) { CopyFrom(other); }
    UIFontInfo& operator=(const UIFontInfo& other) {
        Assign(other);
        return *this;
    }
    void Assign(const UIFontInfo& other);
    void CopyFrom(const UIFontInfo& other);

    CStdString sFaceName;
    int nSize;
    bool bBold = false;
    bool bUnderline = false;
    bool bStrikeout = false;
    bool bItalic = false;
    bool bGlow = false;
    bool bShadow = false;
    int nAlpha = 254;
    COLORREF crColor = 0;
};

// One colour with its alpha.
struct tagTUIColorInfo {
    tagTUIColorInfo() = default;
    tagTUIColorInfo(const tagTUIColorInfo& other) { CopyFrom(other); }
    tagTUIColorInfo& operator=(const tagTUIColorInfo& other) {
        CopyFrom(other);
        return *this;
    }
    virtual ~tagTUIColorInfo() = default;
    void CopyFrom(const tagTUIColorInfo& other);
    virtual bool operator==(const tagTUIColorInfo& other) const;
    virtual bool operator!=(const tagTUIColorInfo& other) const;

    COLORREF crColor = 0xFF0000;
    int nAlpha = 100;
};

// Where a resource cache fills its misses: the skin resource manager serves fonts and
// images by key.
class ISkinResSource {
public:
    // Fill `out` for the key; the answer says whether the key was known. A miss leaves
    // `out` as the caller gave it.
    virtual bool GetFont(const WCHAR* key, UIFontInfo& out) = 0;
    virtual bool GetImage(const WCHAR* key, UIImageDrawInfo& out) = 0;

protected:
    ~ISkinResSource() = default;
};

// The factory's memo while it applies one resource element: each key is asked of the
// source once, and every answer (a miss too) is kept until the cache goes.
class SkinResourceCache {
public:
    explicit SkinResourceCache(ISkinResSource& source) : m_source(source) {}
    SkinResourceCache(const SkinResourceCache&) = delete;
    SkinResourceCache& operator=(const SkinResourceCache&) = delete;

    UIFontInfo* GetFont(const WCHAR* key);
    UIFontInfo* GetFont(const char* utf8Key);
    UIImageDrawInfo* GetImage(const WCHAR* key);
    UIImageDrawInfo* GetImage(const char* utf8Key);
    bool HasImage(const WCHAR* key);
    bool HasImage(const char* utf8Key);
    GpBitmap* GetImageBitmap(const WCHAR* key);
    GpBitmap* GetImageBitmap(const char* utf8Key);

private:
    ISkinResSource& m_source;
    std::map<WString, std::unique_ptr<UIFontInfo>> m_fonts;
    std::map<WString, std::unique_ptr<UIImageDrawInfo>> m_images;
};

// A cached XML panel of the advanced factory.
struct XmlPanelItem {
    WString sName;
    WString sXmlPath;
    uintptr_t owner = 0;  // whatever the panel's definer gave
};
using XmlPanelMap = std::map<WString, std::shared_ptr<XmlPanelItem>>;
