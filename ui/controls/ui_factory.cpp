/*
 * Turns the elements of a skin document into controls and into properties of controls. A tag
 * becomes a control through the registry; a resource element is read into a font, image, colour,
 * icon or sub-item record, overwritten by the attributes present and then handed to the control.
 * Finding the control of an element, setting an anchor and moving a child out of a group all go
 * through the root, so SetRoot must come first. The advanced factory asks its own creators before
 * the registry and keeps panel definitions by name, found again through the name of the live
 * control.
 */
#include "ui/controls/ui_factory.h"

#include <cstdlib>
#include <cstring>

#include "platform/text/text.h"
#include "ui/core/ui_container.h"
#include "ui/core/ui_dpi.h"
#include "ui/core/ui_layout.h"
#include "ui/core/ui_skin.h"

// ---- value syntax ------------------------------------------------------------------------

namespace skinvalue {

namespace {
char Lower(char c) {
    // Plain arithmetic instead of the locale's rules, so the bytes of multi-byte UTF-8 characters
    // pass through unchanged.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string WithoutSpaces(const char* value) {
    // Null reads as empty text. Spaces go even from inside a number, so "1 0,2" becomes "10,2".
    std::string s;
    for (const char* p = value ? value : ""; *p; ++p)
        if (*p != ' ') s.push_back(*p);
    return s;
}

// The decimal number at the start of `p` (a sign allowed); false when there is none.
bool ReadInt(const char*& p, long& out) {
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    // Nothing was read: `p` and `out` stay as they were, which lets the callers keep a default and
    // go on to look for the comma.
    if (end == p) return false;
    out = v;
    p = end;
    return true;
}
}  // namespace

bool EqualNoCase(const char* a, const char* b) {
    // Null equals nothing, not even another null, so callers may pass a missing tag or attribute
    // without a check.
    if (!a || !b) return false;
    for (; *a && *b; ++a, ++b)
        if (Lower(*a) != Lower(*b)) return false;
    // The loop ends when either text does; only two terminators are equal here, so "font" does not
    // match "fontinfo".
    return *a == *b;
}

bool ParseBool(const char* value) {
    // Anything else is false, including "1", "yes" and a missing value.
    return EqualNoCase(value, "true");
}

void ParseRect(const char* value, RECT& rc) {
    const std::string s = WithoutSpaces(value);
    LONG* fields[4] = {&rc.left, &rc.top, &rc.right, &rc.bottom};
    const char* p = s.c_str();
    for (int i = 0; i < 4; ++i) {
        long v = 0;
        // With "5,,x,9" left becomes 5 and bottom 9, while top and right keep what the caller put
        // in.
        if (ReadInt(p, v)) *fields[i] = static_cast<LONG>(v);
        // The next field starts after the next comma; without one the rest keep their values.
        const char* comma = std::strchr(p, ',');
        if (!comma) break;
        p = comma + 1;
    }
}

COLORREF ParseRgb(const char* value) {
    const std::string s = WithoutSpaces(value);
    long c[3] = {0, 0, 0};
    const char* p = s.c_str();
    for (int i = 0; i < 3; ++i) {
        // The result is not needed: a field that does not read leaves its 0 in place.
        ReadInt(p, c[i]);
        const char* comma = std::strchr(p, ',');
        if (!comma) break;
        p = comma + 1;
    }
    // The second modulo brings negative remainders into range: -1 gives 255, and 300 gives 44.
    auto byte = [](long v) { return static_cast<COLORREF>(((v % 256) + 256) % 256); };
    // A COLORREF holds red in its lowest byte: "255,128,0" gives 0x0080FF.
    return byte(c[0]) | (byte(c[1]) << 8) | (byte(c[2]) << 16);
}

COLORREF ParseHexColor(const char* value) {
    const unsigned long v = std::strtoul(value ? value : "", nullptr, 16);
    // The text has red in the highest byte and a COLORREF in the lowest, so the outer two swap:
    // "FF8000" gives 0x0080FF.
    return static_cast<COLORREF>(((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF));
}

int ParseAnchorLetters(const char* value) {
    if (!value) return 0;
    int bits = 0;
    // The position of a letter is its bit, so the order of this string must not change: l is 1, t
    // 2, r 4, b 8, x 16, y 32, c 64, v 128, and "lt" gives 3. Capitals do not count.
    const char* letters = "ltrbxycv";
    for (int i = 0; i < 8; ++i)
        if (std::strchr(value, letters[i])) bits |= 1 << i;
    return bits;
}

const char* Attr(const TiXmlElement* e, const char* lower, const char* capitalised) {
    if (!e) return nullptr;
    // Being present is enough: an empty lower-case attribute still hides the capitalised one.
    if (const char* v = e->Attribute(lower)) return v;
    return capitalised ? e->Attribute(capitalised) : nullptr;
}

}  // namespace skinvalue

using namespace skinvalue;

namespace {

WString Wide(const char* utf8) {
    return utf8 ? Utf8ToWide(utf8) : WString();
}

int Scaled(int v) {
    // The product is cut toward zero: at a scale of 1.25 a 5 becomes 6.
    return static_cast<int>(v * CUIDpiScale::GetInstance().GetScale());
}

RECT ScaledRect(const RECT& r) {
    return CUIDpiScale::GetInstance().ScaleRect(r.left, r.top, r.right, r.bottom);
}

RECT ScaledEach(const RECT& r) {
    // Each edge is scaled and cut by itself. The style box and shadow values take this way, the
    // source and target rectangles take ScaledRect.
    return RECT{Scaled(r.left), Scaled(r.top), Scaled(r.right), Scaled(r.bottom)};
}

int IntAttr(const TiXmlElement* e, const char* lower, const char* cap, int fallback) {
    const char* v = Attr(e, lower, cap);
    // The fallback stands for a missing attribute only; text that is no number gives 0.
    return v ? static_cast<int>(std::strtol(v, nullptr, 10)) : fallback;
}

// The resource element names besides "stretch", compared without case.
bool IsResourceName(const char* tag) {
    static const char* const kNames[] = {
        "font",      "fontinfo",    "brush",    "colorinfo",       "image",
        "imageinfo", "bkimageinfo", "iconinfo", "listsubiteminfo", "property"};
    for (const char* n : kNames)
        if (EqualNoCase(tag, n)) return true;
    return false;
}

// The image of a key in the display-scale variant when the skin has it, else the key's own;
// answers whether the variant was found.
bool ScaledImage(SkinResourceCache& cache, const char* key, UIImageDrawInfo& out) {
    const WString k = Wide(key);
    const CStdString variant = CUIDpiScale::GetInstance().ScaleImageName(k.c_str());
    // A record without a bitmap counts as not found, so the lookup goes on to the plain key.
    if (UIImageDrawInfo* v = cache.GetImage(variant.GetData()); v && v->pImage) {
        // A copy, so callers can change the rectangles without touching the cached record.
        out = *v;
        return true;
    }
    out = *cache.GetImage(k.c_str());
    return false;
}

void ApplyFontAttributes(const TiXmlElement* e, UIFontInfo& f) {
    // Attributes that are absent leave the field of `f` alone, so a named font can be passed in
    // and changed in part.
    if (const char* face = Attr(e, "fontname", "FontName"))
        f.sFaceName = EqualNoCase(face, "default") ? GetSystemUIFontFace() : Wide(face).c_str();
    const char* size = nullptr;
    // The first name present wins, in this order; "size" hides "fontsize".
    for (const char* n : {"size", "Size", "fontsize", "FontSize"})
        if (!size) size = e->Attribute(n);
    if (size)
        f.nSize = CUIDpiScale::GetInstance().ScaleFontSize(static_cast<int>(std::strtol(size, nullptr, 10)));
    struct Flag {
        const char* lower;
        const char* cap;
        bool UIFontInfo::*field;
    };
    static const Flag kFlags[] = {
        {"bold", "Bold", &UIFontInfo::bBold},       {"underline", "Underline", &UIFontInfo::bUnderline},
        {"italic", "Italic", &UIFontInfo::bItalic}, {"strikout", "Strikout", &UIFontInfo::bStrikeout},
        {"glow", "Glow", &UIFontInfo::bGlow},       {"shadow", "Shadow", &UIFontInfo::bShadow}};
    // The member pointer lets one loop serve the six flags; a flag that is present but not "true"
    // is switched off.
    for (const Flag& fl : kFlags)
        if (const char* v = Attr(e, fl.lower, fl.cap)) f.*fl.field = ParseBool(v);
    f.nAlpha = IntAttr(e, "alphavalue", "AlphaValue", f.nAlpha);
    // The hexadecimal form goes first, and when it is present the decimal "color" is not looked
    // at.
    if (const char* hex = Attr(e, "fontcolor", "FontColor"))
        f.crColor = ParseHexColor(hex);
    else if (const char* rgb = Attr(e, "color", "Color"))
        f.crColor = ParseRgb(rgb);
}

UIImageDrawInfo ImageInfoFrom(SkinResourceCache& cache, const TiXmlElement* e) {
    UIImageDrawInfo info;
    // Rectangles in the attributes are scaled only when they refer to the scaled bitmap; on the
    // plain bitmap they must stay as written to hit the same pixels. Without a path they are
    // scaled.
    bool scaled = true;
    if (const char* path = Attr(e, "path", "Path")) scaled = ScaledImage(cache, path, info);
    info.nFrameCount = IntAttr(e, "count", "Count", info.nFrameCount);
    info.nFramesPerRow = IntAttr(e, "linecount", "LineCount", info.nFramesPerRow);
    // `rc` comes in by value with the record's present edges, so fields that ParseRect cannot read
    // keep them.
    auto rectOf = [&](const char* lower, const char* cap, RECT rc) {
        if (const char* v = Attr(e, lower, cap)) ParseRect(v, rc);
        return rc;
    };
    // The presence test also guards the scaling: a rectangle that came with the image record must
    // not be scaled here.
    if (Attr(e, "rect", "Rect")) {
        RECT rc = rectOf("rect", "Rect", RECT{info.nSrcLeft, info.nSrcTop, info.nSrcRight, info.nSrcBottom});
        if (scaled) rc = ScaledRect(rc);
        info.nSrcLeft = rc.left, info.nSrcTop = rc.top, info.nSrcRight = rc.right,
        info.nSrcBottom = rc.bottom;
    }
    if (Attr(e, "stylebox", "StyleBox")) {
        RECT rc = rectOf("stylebox", "StyleBox",
                         RECT{info.nStyleLeft, info.nStyleTop, info.nStyleRight, info.nStyleBottom});
        if (scaled) rc = ScaledEach(rc);
        info.nStyleLeft = rc.left, info.nStyleTop = rc.top, info.nStyleRight = rc.right,
        info.nStyleBottom = rc.bottom;
    }
    if (Attr(e, "shadow", "Shadow")) {
        RECT rc = rectOf("shadow", "Shadow",
                         RECT{info.nShadowLeft, info.nShadowTop, info.nShadowRight, info.nShadowBottom});
        if (scaled) rc = ScaledEach(rc);
        info.nShadowLeft = rc.left, info.nShadowTop = rc.top, info.nShadowRight = rc.right,
        info.nShadowBottom = rc.bottom;
    }
    info.nAlpha = IntAttr(e, "alphavalue", "AlphaValue", info.nAlpha);
    return info;
}

UIBkImageInfo BkImageInfoFrom(SkinResourceCache& cache, const TiXmlElement* e) {
    UIBkImageInfo info;
    bool scaled = true;
    if (const char* path = Attr(e, "path", "Path")) {
        UIImageDrawInfo image;
        scaled = ScaledImage(cache, path, image);
        info.pImage = image.pImage;
        info.rcSrc = RECT{image.nSrcLeft, image.nSrcTop, image.nSrcRight, image.nSrcBottom};
        // The style box of the image record is not taken over; only the element's own "stylebox"
        // sets one.
        info.rcStyleBox = RECT{0, 0, 0, 0};
    }
    if (const char* mode = Attr(e, "drawmode", "DrawMode")) {
        // A mode that is present replaces the default style entirely, and words are looked for
        // anywhere in it, so "stretch|stylebox" sets two flags.
        info.nDrawStyle = 0;
        if (std::strstr(mode, "title")) info.nDrawStyle |= UIBK_TILE;
        if (std::strstr(mode, "stretch")) info.nDrawStyle |= UIBK_STRETCH;
        if (std::strstr(mode, "stylebox")) info.nDrawStyle |= UIBK_STYLEBOX;
    }
    if (const char* refer = Attr(e, "referposmode", "ReferPosMode")) info.nRefPos = ParseAnchorLetters(refer);
    auto scaledRect = [&](const char* lower, const char* cap, RECT& rc, bool each) {
        const char* v = Attr(e, lower, cap);
        if (!v) return;
        ParseRect(v, rc);
        // `each` picks the way of rounding. As in ImageInfoFrom, nothing is scaled when only the
        // plain bitmap was found.
        if (scaled) rc = each ? ScaledEach(rc) : ScaledRect(rc);
    };
    scaledRect("rect", "Rect", info.rcSrc, false);
    scaledRect("rectdraw", "RectDraw", info.rcDest, false);
    scaledRect("stylebox", "StyleBox", info.rcStyleBox, true);
    return info;
}

UIImageInfo SubItemFrom(SkinResourceCache& cache, const TiXmlElement* e) {
    UIImageInfo info;
    // The plain key is used here without a look for a scaled variant, and the two rectangles below
    // are scaled in either case.
    if (const char* image = Attr(e, "image", "Image")) info.image = *cache.GetImage(image);
    if (const char* v = Attr(e, "title", "Title")) info.sTitle = Wide(v).c_str();
    if (const char* v = Attr(e, "text", "Text")) info.sText = Wide(v).c_str();
    if (const char* v = Attr(e, "state", "State"))
        info.uState = static_cast<UINT>(std::strtoul(v, nullptr, 10));
    if (const char* v = Attr(e, "rectsub", "RectSub")) {
        ParseRect(v, info.rcSub);
        info.rcSub = ScaledRect(info.rcSub);
    }
    if (const char* v = Attr(e, "rectkey", "RectKey")) {
        ParseRect(v, info.rcKey);
        info.rcKey = ScaledRect(info.rcKey);
    }
    if (const char* v = Attr(e, "check", "Check")) info.bCheck = ParseBool(v);
    if (const char* v = Attr(e, "enable", "Enable")) info.bEnable = ParseBool(v);
    return info;
}

}  // namespace

// ---- CUIControlFactory -------------------------------------------------------------------

CUIControl* CUIControlFactory::CreateControl(const char* tag) {
    // IsKnownTag is virtual, so a derived factory's answer decides whether the registry is asked.
    return IsKnownTag(tag) ? UIControlRegistry::CreateByName(tag) : nullptr;
}

bool CUIControlFactory::IsStyleElement(const char* tag) {
    // "stretch" is kept out of the resource names because ApplyElement sends it to ApplyAnchor,
    // not to ApplyResource.
    return IsResourceName(tag) || EqualNoCase(tag, "stretch");
}

bool CUIControlFactory::IsKnownTag(const char* tag) {
    return UIControlRegistry::IsRegistered(tag);
}

bool CUIControlFactory::IsContainerTag(const char* tag) {
    return UIControlRegistry::IsContainerClass(tag);
}

namespace {
// What the search callback compares: the class the tag produces and the document line the element
// starts on.
struct ElementMatch {
    const WCHAR* className;
    int line;
};
CUIControl* MatchElement(CUIControl* c, void* data) {
    const auto* m = static_cast<const ElementMatch*>(data);
    // The line alone would confuse elements of different classes written on one line, so the class
    // must agree too.
    return c->GetSkinLine() == m->line && CStdString(c->GetClassName()) == m->className ? c : nullptr;
}
}  // namespace

CUIControl* CUIControlFactory::FindControlForElement(const TiXmlElement* element) {
    if (!m_pRoot || !element) return nullptr;
    // The class the tag makes, asked of a fresh factory of the same kind.
    std::unique_ptr<CUIControl> probe(MakeFresh()->CreateControl(element->Value()));
    // An unknown tag or a panel definition makes no control, so there is nothing to look for.
    if (!probe) return nullptr;
    // The class name is a pointer obtained from the probe, which therefore has to live until the
    // search below is over.
    ElementMatch match{probe->GetClassName(), element->Row()};
    return m_pRoot->FindControl(&MatchElement, &match, UIFIND_ALL);
}

bool CUIControlFactory::AddChild(CUIControl* child, CUIControl* parent) {
    // On each false the child has not been taken and still belongs to the caller.
    if (!child || !parent) return false;
    auto* container = static_cast<IContainerUI*>(parent->GetInterfaceByName(u"Container"));
    if (!container) return false;
    // A group takes only children that lie wholly inside it; others go to the root's container.
    // Positions must therefore be set before this call.
    if (CStdString(parent->GetClassName()) == u"GroupUI") {
        if (!parent->IsVisible()) return false;
        const UIRect childRc = child->GetPos(), groupRc = parent->GetPos();
        RECT inter{};
        IntersectRect(&inter, &childRc, &groupRc);
        // The intersection equals the child only when nothing sticks out: a child 10,10,50,30 in a
        // group 0,0,40,40 leaves 10,10,40,30 and so goes to the root.
        if (!EqualRect(&inter, &childRc)) {
            container =
                m_pRoot ? static_cast<IContainerUI*>(m_pRoot->GetInterfaceByName(u"Container")) : nullptr;
            if (!container) return false;
        }
    }
    return container->Add(child);
}

bool CUIControlFactory::ApplyElement(CUIControl* control, const TiXmlElement* element) {
    if (!element) return false;
    // "stretch" is treated as an anchor only when it has no child elements.
    if (!element->FirstChildElement()) {
        if (EqualNoCase(element->Value(), "stretch")) return ApplyAnchor(control, element);
        return ApplyResource(control, element);
    }
    // The result is dropped on purpose: an element with children may be a mere wrapper, such as
    // "property", for which ApplyResource answers false.
    ApplyResource(control, element);
    bool all = true;
    // The call stands before the &&, so the remaining siblings are applied even after one has
    // failed.
    for (const TiXmlElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement())
        all = ApplyElement(control, c) && all;
    return all;
}

bool CUIControlFactory::ApplyAnchor(CUIControl* control, const TiXmlElement* element) {
    // The class test is what makes the cast to CUIDialogLayout below valid.
    if (!control || !m_pRoot || CStdString(m_pRoot->GetClassName()) != u"DialogLayoutUI") return false;
    const char* mode = nullptr;
    // Any casing of "mode" is accepted and the first one counts. Without it the letters are null
    // and the anchor is set to 0.
    for (const TiXmlAttribute* a = element->FirstAttribute(); a && !mode; a = a->Next())
        if (EqualNoCase(a->Name(), "mode")) mode = a->Value();
    static_cast<CUIDialogLayout*>(m_pRoot)->SetAnchor(control, ParseAnchorLetters(mode));
    return true;
}

bool CUIControlFactory::ApplyResource(CUIControl* control, const TiXmlElement* e) {
    CUISkinResManager* res = CUISkinResManager::GetInstance();
    if (!control || !res) return false;
    SkinResourceCache cache(*res);
    const char* tag = e->Value();
    // A sub-item is addressed by index and has no part name, so it must be handled before "prop"
    // is demanded.
    if (EqualNoCase(tag, "listsubiteminfo")) {
        const char* index = Attr(e, "subindex", "SubIndex");
        if (!index) return false;
        return control->SetListSubItemInfo(static_cast<int>(std::strtol(index, nullptr, 10)),
                                           SubItemFrom(cache, e));
    }
    const char* prop = Attr(e, "prop", "Prop");
    if (!prop) return false;
    CStdString part(Wide(prop).c_str());
    part.MakeLower();
    if (EqualNoCase(tag, "brush") || EqualNoCase(tag, "colorinfo")) {
        const char* name = Attr(e, "name", "Name");
        if (!name) return false;
        tagTUIColorInfo color;
        res->GetColor(Wide(name).c_str(), color);
        return control->SetColorInfo(part, color);
    }
    if (EqualNoCase(tag, "image")) {
        const char* path = Attr(e, "path", "Path");
        if (!path) return false;
        UIImageDrawInfo image;
        ScaledImage(cache, path, image);
        return control->SetImageInfo(part, image);
    }
    if (EqualNoCase(tag, "imageinfo")) return control->SetImageInfo(part, ImageInfoFrom(cache, e));
    if (EqualNoCase(tag, "bkimageinfo")) return control->SetBkImageInfo(part, BkImageInfoFrom(cache, e));
    if (EqualNoCase(tag, "fontinfo") || EqualNoCase(tag, "font")) {
        UIFontInfo font;
        // "font" starts from the named font and "fontinfo" from the defaults; the attributes are
        // laid over either.
        if (EqualNoCase(tag, "font"))
            if (const char* name = Attr(e, "name", "Name")) font = *cache.GetFont(name);
        ApplyFontAttributes(e, font);
        return control->SetFontInfo(part, font);
    }
    if (EqualNoCase(tag, "iconinfo")) {
        UIIconInfo icon;
        if (const char* path = Attr(e, "path", "Path")) icon.pImage = cache.GetImageBitmap(path);
        // The width is passed on unscaled and is 0 when the attribute is missing.
        icon.nIconWidth = IntAttr(e, "windth", "Windth", 0);
        return control->SetIconInfo(part, icon);
    }
    return false;
}

// ---- CUIAdvanceFactory -------------------------------------------------------------------

bool CUIAdvanceFactory::IsPanelDefinition(const char* tag) {
    return EqualNoCase(tag, "panel") || EqualNoCase(tag, "XmlPanel");
}

CUIControl* CUIAdvanceFactory::CreateControl(const char* tag) {
    // A panel element describes a panel to load later, so it makes no control even if a creator
    // has its tag.
    if (IsPanelDefinition(tag)) return nullptr;
    if (tag) {
        auto it = m_creators.find(tag);
        // An entry with an empty creator gives null and still hides a registered class of the same
        // tag.
        if (it != m_creators.end()) return it->second ? it->second() : nullptr;
    }
    return CUIControlFactory::CreateControl(tag);
}

bool CUIAdvanceFactory::IsKnownTag(const char* tag) {
    return (tag && m_creators.count(tag)) || CUIControlFactory::IsKnownTag(tag);
}

bool CUIAdvanceFactory::LoadPanelDefinition(uintptr_t owner, const TiXmlElement* element) {
    // An owner of 0 counts as none, and the definition is refused.
    if (!owner || !element) return false;
    auto item = std::make_shared<XmlPanelItem>();
    item->owner = owner;
    for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
        if (EqualNoCase(a->Name(), "panelname"))
            item->sName = Wide(a->Value());
        else if (EqualNoCase(a->Name(), "xmlpath"))
            item->sXmlPath = Wide(a->Value());
    }
    // Both the name and the path are needed; an incomplete definition leaves the map as it was.
    if (item->sName.empty() || item->sXmlPath.empty()) return false;
    // A later definition of the same name replaces the earlier one, while holders of the old
    // shared item keep it alive.
    m_panels[item->sName] = item;
    return true;
}

bool CUIAdvanceFactory::CopyPanelsTo(std::vector<std::shared_ptr<XmlPanelItem>>& out) {
    // Items are appended to what `out` already holds, and they are shared, not cloned.
    for (const auto& [name, item] : m_panels) out.push_back(item);
    return !m_panels.empty();
}

std::shared_ptr<XmlPanelItem> CUIAdvanceFactory::GetPanelOf(const TiXmlElement* element) {
    CUIControl* c = FindControlForElement(element);
    if (!c) return {};
    // The key is the name of the live control, not an attribute of the element, so the control
    // must already hang under the root.
    auto it = m_panels.find(WString(c->GetName().GetData()));
    return it == m_panels.end() ? nullptr : it->second;
}
