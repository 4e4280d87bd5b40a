/*
 * Cuts bitmaps into frames, copies the skin records and remembers fonts and images looked up by
 * key. The frame size comes from the same calculation as the frame rectangles, so the two agree.
 * The cache asks its source on a miss, stores the record and returns a pointer to it that the
 * cache still owns. Narrow keys are converted from UTF-8 and share the wide entries.
 */
#include "ui/core/ui_resource.h"

#include "platform/text/text.h"
#include "ui/core/ui_dpi.h"

void UIImageDrawInfo::Init() {
    pImage = nullptr;
    nSrcLeft = nSrcTop = nSrcRight = nSrcBottom = 0;
    // One frame with an empty source area makes GetFrameRect cover the whole bitmap.
    nFrameCount = 1;
    nFramesPerRow = 4;
    nStyleLeft = nStyleTop = nStyleRight = nStyleBottom = 0;
    nShadowLeft = nShadowTop = nShadowRight = nShadowBottom = 0;
    nAlpha = 255;
    fScale = 1.0f;
}

float UIImageDrawInfo::EffectiveScale() const {
    return fScale > -0.00001f && fScale < 0.000001f ? 1.0f : fScale;
}

bool UIImageDrawInfo::GetFrameRect(int index, RECT& out) const {
    if (!pImage || nFrameCount < 1 || index < 0 || index >= nFrameCount) return false;
    int left = nSrcLeft, top = nSrcTop, width = nSrcRight - nSrcLeft, height = nSrcBottom - nSrcTop;
    // An empty source area stands for the whole bitmap.
    if (width <= 0 || height <= 0) {
        UINT w = 0, h = 0;
        GdipGetImageWidth(pImage, &w);
        GdipGetImageHeight(pImage, &h);
        left = top = 0;
        width = static_cast<int>(w);
        height = static_cast<int>(h);
    }
    int perRow = nFramesPerRow < 1 ? 1 : nFramesPerRow;
    int frameW, frameH;
    if (nFrameCount > perRow) {
        // Six frames at four per row need (6 + 3) / 4 = 2 rows, so a 200 by 100 area gives 50 by
        // 50 frames and index 5 lands at (50, 50). Pixels left over by the division are unused.
        frameW = width / perRow;
        frameH = height / ((nFrameCount + perRow - 1) / perRow);
    } else {
        // A single row is divided by the frame count, not by the row length: 3 frames in 90 pixels
        // are 30 wide.
        frameW = width / nFrameCount;
        frameH = height;
    }
    if (frameW <= 0 || frameH <= 0) return false;
    int column = index % perRow, row = index / perRow;
    out = RECT{left + column * frameW, top + row * frameH, left + (column + 1) * frameW,
               top + (row + 1) * frameH};
    return true;
}

UISize UIImageDrawInfo::GetFrameSize() const {
    RECT r{};
    if (!GetFrameRect(0, r)) return UISize();
    return UISize(r.right - r.left, r.bottom - r.top);
}

UIImageInfo::UIImageInfo() = default;
UIImageInfo::~UIImageInfo() = default;

// Copy construction and assignment both end up here, so a field left out would be lost silently;
// the font and colour records work the same way.
void UIImageInfo::CopyFrom(const UIImageInfo& other) {
    image = other.image;
    sTitle = other.sTitle;
    sText = other.sText;
    uState = other.uState;
    rcSub = other.rcSub;
    rcKey = other.rcKey;
    bCheck = other.bCheck;
    bEnable = other.bEnable;
}

UIFontInfo::UIFontInfo()
    : sFaceName(GetSystemUIFontFace()), nSize(CUIDpiScale::GetInstance().ScaleFontSize(12)) {}

void UIFontInfo::Assign(const UIFontInfo& other) {
    if (this != &other) CopyFrom(other);
}

void UIFontInfo::CopyFrom(const UIFontInfo& other) {
    sFaceName = other.sFaceName;
    nSize = other.nSize;
    bBold = other.bBold;
    bUnderline = other.bUnderline;
    bStrikeout = other.bStrikeout;
    bItalic = other.bItalic;
    bGlow = other.bGlow;
    bShadow = other.bShadow;
    nAlpha = other.nAlpha;
    crColor = other.crColor;
}

void tagTUIColorInfo::CopyFrom(const tagTUIColorInfo& other) {
    crColor = other.crColor;
    nAlpha = other.nAlpha;
}

bool tagTUIColorInfo::operator==(const tagTUIColorInfo& other) const {
    return crColor == other.crColor && nAlpha == other.nAlpha;
}

bool tagTUIColorInfo::operator!=(const tagTUIColorInfo& other) const {
    // Goes through the virtual operator==, so an override of that one is followed here too.
    return !(*this == other);
}

UIFontInfo* SkinResourceCache::GetFont(const WCHAR* key) {
    WString k = key ? key : u"";
    auto it = m_fonts.find(k);
    if (it != m_fonts.end()) return it->second.get();
    auto font = std::make_unique<UIFontInfo>();
    // The answer is ignored on purpose of the memo: an unknown key stores the default font and is
    // not asked again.
    m_source.GetFont(k.c_str(), *font);
    return m_fonts.emplace(k, std::move(font)).first->second.get();
}

UIImageDrawInfo* SkinResourceCache::GetImage(const WCHAR* key) {
    WString k = key ? key : u"";
    auto it = m_images.find(k);
    if (it != m_images.end()) return it->second.get();
    auto image = std::make_unique<UIImageDrawInfo>();
    m_source.GetImage(k.c_str(), *image);
    return m_images.emplace(k, std::move(image)).first->second.get();
}

// The probe is thrown away, so asking does not add an entry to the map.
bool SkinResourceCache::HasImage(const WCHAR* key) {
    WString k = key ? key : u"";
    if (m_images.count(k)) return true;
    UIImageDrawInfo probe;
    return m_source.GetImage(k.c_str(), probe);
}

GpBitmap* SkinResourceCache::GetImageBitmap(const WCHAR* key) {
    // GetImage always returns a record, so no null check is needed.
    return GetImage(key)->pImage;
}

UIFontInfo* SkinResourceCache::GetFont(const char* key) {
    return GetFont(Utf8ToWide(key ? key : "").c_str());
}
UIImageDrawInfo* SkinResourceCache::GetImage(const char* key) {
    return GetImage(Utf8ToWide(key ? key : "").c_str());
}
bool SkinResourceCache::HasImage(const char* key) {
    return HasImage(Utf8ToWide(key ? key : "").c_str());
}
GpBitmap* SkinResourceCache::GetImageBitmap(const char* key) {
    return GetImageBitmap(Utf8ToWide(key ? key : "").c_str());
}
