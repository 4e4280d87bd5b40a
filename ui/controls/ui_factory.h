// Control factories: what the skin document walker asks to create a control for an
// element, remember the document's root, attach children, find the live control an element
// produced, and apply resource elements (fonts, images, colours, icons, background parts,
// list sub-items, anchors) to a control.
//
// Invariants:
// - Element names are the document's UTF-8 bytes; attribute values reach controls as wide
//   text (invalid UTF-8 gives empty text). Part names reach controls lower-cased.
// - Every attribute of a resource element is also read in its capitalised form ("Path"
//   beside "path"); the lower-case one wins.
// - A control the factory creates belongs to the caller until a parent takes it.
// - Images and fonts come from the skin resource manager, which keeps the bitmaps; the
//   records handed to controls are copies.
#pragma once

#include <tinyxml.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/controls/ui_registry.h"
#include "ui/core/ui_control.h"
#include "ui/core/ui_resource.h"

class IControlFactory {
public:
    virtual CUIControl* CreateControl(const char* tag) = 0;
    virtual void SetRoot(CUIControl* root) = 0;
    virtual CUIControl* GetRoot() const = 0;
    virtual bool IsStyleElement(const char* tag) = 0;
    virtual bool ApplyElement(CUIControl* control, const TiXmlElement* element) = 0;
    virtual CUIControl* FindControlForElement(const TiXmlElement* element) = 0;
    virtual bool AddChild(CUIControl* child, CUIControl* parent) = 0;
    virtual bool IsKnownTag(const char* tag) = 0;
    virtual bool IsContainerTag(const char* tag) = 0;
    virtual bool IsPanelDefinition(const char* tag) = 0;
    virtual bool LoadPanelDefinition(uintptr_t owner, const TiXmlElement* element) = 0;
    virtual bool CopyPanelsTo(std::vector<std::shared_ptr<XmlPanelItem>>& out) = 0;
    virtual std::shared_ptr<XmlPanelItem> GetPanelOf(const TiXmlElement* element) = 0;

protected:
    ~IControlFactory() = default;
};

class CUIControlFactory : public IControlFactory {
public:
    CUIControlFactory() = default;
    CUIControlFactory(const CUIControlFactory&) = delete;
    CUIControlFactory& operator=(const CUIControlFactory&) = delete;
    virtual ~CUIControlFactory() = default;

    CUIControl* CreateControl(const char* tag) override;
    void SetRoot(CUIControl* root) override { m_pRoot = root; }
    CUIControl* GetRoot() const override { return m_pRoot; }
    bool IsStyleElement(const char* tag) override;
    bool ApplyElement(CUIControl* control, const TiXmlElement* element) override;
    CUIControl* FindControlForElement(const TiXmlElement* element) override;
    bool AddChild(CUIControl* child, CUIControl* parent) override;
    bool IsKnownTag(const char* tag) override;
    bool IsContainerTag(const char* tag) override;
    bool IsPanelDefinition(const char*) override { return false; }
    bool LoadPanelDefinition(uintptr_t, const TiXmlElement*) override { return false; }
    bool CopyPanelsTo(std::vector<std::shared_ptr<XmlPanelItem>>&) override { return false; }
    std::shared_ptr<XmlPanelItem> GetPanelOf(const TiXmlElement*) override { return {}; }

protected:
    // A factory of the same kind, for the class a tag makes.
    virtual std::unique_ptr<CUIControlFactory> MakeFresh() const {
        return std::make_unique<CUIControlFactory>();
    }

private:
    bool ApplyResource(CUIControl* control, const TiXmlElement* element);
    bool ApplyAnchor(CUIControl* control, const TiXmlElement* element);

    CUIControl* m_pRoot = nullptr;
};

class CUIAdvanceFactory : public CUIControlFactory {
public:
    CUIControl* CreateControl(const char* tag) override;
    bool IsKnownTag(const char* tag) override;
    bool IsPanelDefinition(const char* tag) override;
    bool LoadPanelDefinition(uintptr_t owner, const TiXmlElement* element) override;
    bool CopyPanelsTo(std::vector<std::shared_ptr<XmlPanelItem>>& out) override;
    std::shared_ptr<XmlPanelItem> GetPanelOf(const TiXmlElement* element) override;

    // Extra creators, asked before the registry (tags compared exactly).
    void AddCreator(const std::string& tag, ControlCreator creator) { m_creators[tag] = creator; }

protected:
    std::unique_ptr<CUIControlFactory> MakeFresh() const override {
        auto fresh = std::make_unique<CUIAdvanceFactory>();
        fresh->m_creators = m_creators;
        return fresh;
    }

private:
    XmlPanelMap m_panels;
    std::map<std::string, ControlCreator> m_creators;
};

// ---- the value syntax of skin attributes -------------------------------------------------
namespace skinvalue {

// ASCII letters compared without case (the element and attribute names of documents).
bool EqualNoCase(const char* a, const char* b);
// "true" in any case.
bool ParseBool(const char* value);
// "l,t,r,b" with spaces removed; fields that do not read keep their value.
void ParseRect(const char* value, RECT& rc);
// "r,g,b" decimals (missing ones 0), each modulo 256, as a COLORREF.
COLORREF ParseRgb(const char* value);
// "RRGGBB" in base 16, as a COLORREF.
COLORREF ParseHexColor(const char* value);
// The anchor and reference-position letters l t r b x y c v found anywhere in the text.
int ParseAnchorLetters(const char* value);
// The attribute in lower-case form, else in its capitalised form; null when neither.
const char* Attr(const TiXmlElement* e, const char* lower, const char* capitalised);

}  // namespace skinvalue
