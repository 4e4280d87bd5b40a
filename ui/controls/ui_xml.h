// The walk of a skin document: TinyXML calls a visitor, the visitor hands each element to a
// parser, and the parser asks a control factory to create, attach and style controls.
// CUIXmlParser builds a control tree; CUIChangeSkinParser re-applies the resource elements
// of a changed document to the controls an earlier build made, found by class and line.
//
// Invariants:
// - A document has one top control; a second top-level control is deleted at once.
// - A control is attached only under an open element whose tag may hold children and that
//   contains it (directly, or through "children" and other wrappers that make no control).
// - A control its parent refuses is deleted with its subtree and logged; later elements
//   inside it find no control.
// - Problems of a document (an unknown element, an attribute that is not UTF-8 or is too
//   long, a refused control) are "[UILoadError]" lines in the UI log; the walk goes on.
#pragma once

#include <tinyxml.h>

#include <string>
#include <vector>

#include "foundation/log/log_file.h"
#include "platform/base/types.h"
#include "ui/controls/ui_factory.h"

// The longest attribute value a control is given, in bytes; longer ones are skipped.
inline constexpr size_t kSkinMaxAttributeBytes = 16 * 1024;

class CUIXmlParser {
public:
    explicit CUIXmlParser(IControlFactory* factory, WString source = {});
    CUIXmlParser(const CUIXmlParser&) = delete;
    CUIXmlParser& operator=(const CUIXmlParser&) = delete;
    virtual ~CUIXmlParser() = default;

    virtual bool BeginDocument(const TiXmlDocument& document);
    virtual bool EndDocument(const TiXmlDocument& document);
    virtual void EnterElement(const TiXmlElement& element, const TiXmlAttribute* first);
    virtual void ExitElement(const TiXmlElement& element);
    virtual void OnParseError(const TiXmlDocument&) {}
    virtual void OnControlCreated(CUIControl*, const TiXmlElement&, const TiXmlAttribute*) {}

protected:
    // An open element: its identity (line, column, type, name), the element itself while
    // the document is walked, and the control it made (null once refused).
    struct Open {
        const TiXmlElement* element;
        int row;
        int column;
        int type;
        std::string name;
        CUIControl* control;
        bool made;  // the control was made in this walk (else it is looked up by line)
    };
    static Open OpenOf(const TiXmlElement& e, CUIControl* control, bool made);
    static bool Same(const Open& open, const TiXmlElement& e);
    // Whether the element is a child of the open element, directly or through wrappers.
    bool LiesInside(const TiXmlElement& e, const TiXmlElement& open) const;
    CUIControl* LiveControl(const Open& open) const;
    // A resource element of the top open control is applied to it.
    void ApplyStyle(const TiXmlElement& e);
    bool IsQuietName(const char* name) const;
    // A "[UILoadError]" line about this document, up to a limit per document.
    template <class... Args>
    void Problem(const char16_t* format, const Args&... args) {
        if (++m_nProblems <= kMaxProblemLines) UiLog().Log(LOG_ALWAYS, format, args...);
    }
    static constexpr int kMaxProblemLines = 20;

    IControlFactory* m_pFactory;
    WString m_source;
    std::vector<Open> m_controls;
    std::vector<Open> m_containers;
    int m_nProblems = 0;

private:
    void ApplyAttributes(CUIControl* control, const TiXmlElement& e);
    void Forget(CUIControl* control);
};

class CUIChangeSkinParser : public CUIXmlParser {
public:
    using CUIXmlParser::CUIXmlParser;
    bool BeginDocument(const TiXmlDocument& document) override;
    void EnterElement(const TiXmlElement& element, const TiXmlAttribute* first) override;
    void ExitElement(const TiXmlElement& element) override;
};

class CUIXmlVisitor : public TiXmlVisitor {
public:
    explicit CUIXmlVisitor(WString source = {}) : m_source(std::move(source)) {}
    ~CUIXmlVisitor() override;
    bool VisitEnter(const TiXmlElement& element, const TiXmlAttribute* first) override;
    bool VisitEnter(const TiXmlDocument& document) override;
    bool VisitExit(const TiXmlElement& element) override;
    bool VisitExit(const TiXmlDocument& document) override;
    virtual CUIXmlParser* CreateParser() { return new CUIXmlParser(nullptr, m_source); }

protected:
    WString m_source;

private:
    CUIXmlParser* m_pParser = nullptr;
};

class CDialogXmlVisitor : public CUIXmlVisitor {
public:
    CDialogXmlVisitor(IControlFactory* factory, WString source = {})
        : CUIXmlVisitor(std::move(source)), m_pFactory(factory) {}
    CUIXmlParser* CreateParser() override { return new CUIXmlParser(m_pFactory, m_source); }

private:
    IControlFactory* m_pFactory;
};

class CChangeSkinVisitor : public CUIXmlVisitor {
public:
    CChangeSkinVisitor(IControlFactory* factory, WString source = {})
        : CUIXmlVisitor(std::move(source)), m_pFactory(factory) {}
    CUIXmlParser* CreateParser() override { return new CUIChangeSkinParser(m_pFactory, m_source); }

private:
    IControlFactory* m_pFactory;
};
