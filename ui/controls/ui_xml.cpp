/*
 * Turns the walk of a TinyXML document into calls on a control factory. CUIXmlVisitor makes one
 * parser per document and passes it the entry and exit of elements. The parser keeps two stacks of
 * open elements, one for the controls that resource elements style and one for the containers that
 * take children; entering pushes, leaving pops the matching entry. CUIXmlParser builds and
 * attaches as it goes, while CUIChangeSkinParser fills the first stack only and looks its controls
 * up. The stacks point into the document, so it must outlive the walk.
 */
#include "ui/controls/ui_xml.h"

#include "foundation/log/log_file.h"
#include "platform/text/text.h"
#include "ui/core/ui_container.h"

namespace {

bool IsChildrenName(const char* name) {
    return name && (std::string(name) == "children" || std::string(name) == "Children");
}

}  // namespace

// ---- CUIXmlParser ------------------------------------------------------------------------

CUIXmlParser::CUIXmlParser(IControlFactory* factory, WString source)
    : m_pFactory(factory), m_source(std::move(source)) {}

CUIXmlParser::Open CUIXmlParser::OpenOf(const TiXmlElement& e, CUIControl* control, bool made) {
    return Open{&e, e.Row(), e.Column(), e.Type(), e.Value(), control, made};
}

// Two elements of one name on the same row still differ by column, so an exit pops only the entry
// its own entry pushed.
bool CUIXmlParser::Same(const Open& open, const TiXmlElement& e) {
    return open.row == e.Row() && open.column == e.Column() && open.type == e.Type() &&
           open.name == e.Value();
}

bool CUIXmlParser::LiesInside(const TiXmlElement& e, const TiXmlElement& open) const {
    // Up from the element through wrappers ("children", unknown names) that make no control;
    // the first element that is a control or a resource element decides.
    for (const TiXmlNode* up = e.Parent(); up; up = up->Parent()) {
        const TiXmlElement* p = up->ToElement();
        if (!p) return false;
        if (p == &open) return true;
        // A known or resource tag in between ends the climb: an element under a known control
        // inside the open container belongs to that control, not to the container.
        if (m_pFactory->IsKnownTag(p->Value()) || m_pFactory->IsStyleElement(p->Value())) return false;
    }
    return false;
}

CUIControl* CUIXmlParser::LiveControl(const Open& open) const {
    // A control made in this walk may be null after Forget; the factory is not asked for a
    // substitute.
    if (open.made) return open.control;
    return m_pFactory->FindControlForElement(open.element);
}

bool CUIXmlParser::IsQuietName(const char* name) const {
    return IsChildrenName(name) || m_pFactory->IsPanelDefinition(name) ||
           skinvalue::EqualNoCase(name, "panel") || skinvalue::EqualNoCase(name, "XmlPanel");
}

bool CUIXmlParser::BeginDocument(const TiXmlDocument& document) {
    if (!m_pFactory) return false;
    m_nProblems = 0;
    m_controls.clear();
    m_containers.clear();
    if (!document.RootElement()) return false;
    // An empty root lets EnterElement take the first top-level control as root and refuse the
    // next.
    m_pFactory->SetRoot(nullptr);
    return true;
}

bool CUIXmlParser::EndDocument(const TiXmlDocument& document) {
    m_controls.clear();
    m_containers.clear();
    // With 23 problems, Problem has written 20 lines and this one reports 3 more.
    if (m_nProblems > kMaxProblemLines)
        UiLog().Log(LOG_ALWAYS, u"[UILoadError]loadskin,key=%s: %d more problems not written", m_source,
                    m_nProblems - kMaxProblemLines);
    if (document.Error()) {
        OnParseError(document);
        return false;
    }
    return true;
}

void CUIXmlParser::ApplyStyle(const TiXmlElement& e) {
    if (m_controls.empty() || !LiesInside(e, *m_controls.back().element)) return;
    if (CUIControl* control = LiveControl(m_controls.back())) m_pFactory->ApplyElement(control, &e);
}

void CUIXmlParser::ApplyAttributes(CUIControl* control, const TiXmlElement& e) {
    for (const TiXmlAttribute* a = e.FirstAttribute(); a; a = a->Next()) {
        const std::string value = a->Value() ? a->Value() : "";
        // A value of exactly 16384 bytes still passes. A longer one never reaches SetAttribute,
        // whereas one with bad UTF-8 does, as empty text.
        if (value.size() > kSkinMaxAttributeBytes) {
            Problem(
                u"[UILoadError]loadskin,key=%s, line=%d: attribute %s of <%s> holds %d bytes, more than %d; "
                u"skipped",
                m_source, e.Row(), Utf8ToWide(a->Name()), Utf8ToWide(e.Value()),
                static_cast<int>(value.size()), static_cast<int>(kSkinMaxAttributeBytes));
            continue;
        }
        WString wide;
        if (!Utf8ToWideStrict(value, wide)) {
            Problem(
                u"[UILoadError]loadskin,key=%s, line=%d: attribute %s of <%s> is not UTF-8; read as empty "
                u"text",
                m_source, e.Row(), Utf8ToWide(a->Name()), Utf8ToWide(e.Value()));
            wide.clear();
        }
        CStdString name(Utf8ToWide(a->Name()).c_str());
        name.MakeLower();
        control->SetAttribute(name, wide.c_str());
    }
}

// Entries are blanked rather than removed, so ExitElement still finds and pops them, and
// LiveControl returns null for them until then.
void CUIXmlParser::Forget(CUIControl* control) {
    for (std::vector<Open>* stack : {&m_controls, &m_containers})
        for (Open& o : *stack)
            if (o.control == control) o.control = nullptr;
}

void CUIXmlParser::EnterElement(const TiXmlElement& e, const TiXmlAttribute* first) {
    if (!m_pFactory) return;
    const char* name = e.Value();
    if (m_pFactory->IsStyleElement(name)) {
        ApplyStyle(e);
        return;
    }
    CUIControl* control = m_pFactory->CreateControl(name);
    // An element that makes no control gets no stack entry; the walk still enters it, so the
    // children of a wrapper attach to the container around it.
    if (!control) {
        if (!m_pFactory->IsKnownTag(name) && !IsQuietName(name))
            Problem(u"[UILoadError]loadskin,key=%s, line=%d: unknown element <%s> makes no control", m_source,
                    e.Row(), Utf8ToWide(name));
        return;
    }
    CUIControl* parent = nullptr;
    if (!m_containers.empty() && LiesInside(e, *m_containers.back().element)) {
        parent = LiveControl(m_containers.back());
        // Null here means the container itself was refused and already logged, so the child goes
        // without another line.
        if (!parent) {
            delete control;
            return;
        }
    } else if (m_pFactory->GetRoot()) {
        Problem(u"[UILoadError]loadskin,key=%s, line=%d: <%s> lies outside every container; deleted",
                m_source, e.Row(), Utf8ToWide(name));
        delete control;
        return;
    } else {
        m_pFactory->SetRoot(control);
    }
    control->SetSkinLine(e.Row());
    OnControlCreated(control, e, first);
    // Both stacks are filled before AddChild, because Forget must find the entries when the parent
    // refuses the control.
    if (m_pFactory->IsKnownTag(name)) m_controls.push_back(OpenOf(e, control, true));
    if (m_pFactory->IsContainerTag(name)) m_containers.push_back(OpenOf(e, control, true));
    ApplyAttributes(control, e);
    if (parent && !m_pFactory->AddChild(control, parent)) {
        // A refused control would be unreachable from the root: it goes now, with its subtree.
        Problem(u"[UILoadError]loadskin,key=%s, line=%d: <%s> was refused by its parent <%s>; deleted",
                m_source, e.Row(), Utf8ToWide(name),
                Utf8ToWide(m_containers.empty() ? "" : m_containers.back().name.c_str()));
        Forget(control);
        delete control;
    }
}

void CUIXmlParser::ExitElement(const TiXmlElement& e) {
    if (!m_pFactory) return;
    const char* name = e.Value();
    if (m_pFactory->IsKnownTag(name) && !m_controls.empty() && Same(m_controls.back(), e))
        m_controls.pop_back();
    if (m_pFactory->IsContainerTag(name) && !m_containers.empty() && Same(m_containers.back(), e)) {
        CUIControl* control = LiveControl(m_containers.back());
        // The rectangle stays the same; it is set once more because the children were attached
        // after the container got it. Inner containers close first, so they are done before the
        // outer one.
        if (control && control->GetInterfaceByName(u"Container")) control->SetPos(control->GetPos());
        m_containers.pop_back();
    }
}

// ---- CUIChangeSkinParser -----------------------------------------------------------------

bool CUIChangeSkinParser::BeginDocument(const TiXmlDocument& document) {
    // SetRoot is not called here: the tree of the earlier build is what this walk restyles.
    if (!m_pFactory) return false;
    m_controls.clear();
    m_containers.clear();
    return document.RootElement() != nullptr;
}

void CUIChangeSkinParser::EnterElement(const TiXmlElement& e, const TiXmlAttribute*) {
    if (!m_pFactory) return;
    if (m_pFactory->IsStyleElement(e.Value())) {
        ApplyStyle(e);
        return;
    }
    // Marked as not made, so LiveControl asks the factory for the control when a resource element
    // needs it.
    if (m_pFactory->IsKnownTag(e.Value())) m_controls.push_back(OpenOf(e, nullptr, false));
}

void CUIChangeSkinParser::ExitElement(const TiXmlElement& e) {
    if (!m_pFactory) return;
    if (m_pFactory->IsKnownTag(e.Value()) && !m_controls.empty() && Same(m_controls.back(), e))
        m_controls.pop_back();
}

// ---- CUIXmlVisitor -----------------------------------------------------------------------

CUIXmlVisitor::~CUIXmlVisitor() {
    delete m_pParser;
}

bool CUIXmlVisitor::VisitEnter(const TiXmlDocument& document) {
    delete m_pParser;
    m_pParser = CreateParser();
    // On false TinyXML skips the elements but still calls VisitExit for the document, which frees
    // the parser.
    return m_pParser && m_pParser->BeginDocument(document);
}

bool CUIXmlVisitor::VisitExit(const TiXmlDocument& document) {
    if (!m_pParser) return false;
    const bool ok = m_pParser->EndDocument(document);
    delete m_pParser;
    m_pParser = nullptr;
    return ok;
}

bool CUIXmlVisitor::VisitEnter(const TiXmlElement& element, const TiXmlAttribute* first) {
    if (m_pParser) m_pParser->EnterElement(element, first);
    // True even for an element that made no control: on false TinyXML would pass over its
    // children.
    return true;
}

bool CUIXmlVisitor::VisitExit(const TiXmlElement& element) {
    if (m_pParser) m_pParser->ExitElement(element);
    return true;
}
