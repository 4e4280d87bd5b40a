/*
 * Turns a skin XML document into a control tree, and can later apply a changed document to that
 * same tree. Load and Reload take the same path: Fetch gets the bytes by key or by package path,
 * Parse turns away text that is too large, too deep or malformed, and a visitor then walks the
 * parsed document against the shared factory. Load has to come first, because it records the
 * source that Reload fetches again. The factory's root pointer and the ownership flag together
 * decide whether Clear deletes the tree.
 */
#include "ui/controls/ui_dialog_wrapper.h"

#include <cstring>

#include "foundation/log/log_file.h"
#include "platform/text/text.h"
#include "ui/controls/ui_xml.h"

namespace {

template <class... Args>
void LoadError(const char16_t* format, const Args&... args) {
    UiLog().Log(LOG_ALWAYS, format, args...);
}

// The position just after `token` at or after `p`, or `end`.
const char* After(const char* p, const char* end, const char* token) {
    const size_t n = std::strlen(token);
    // Testing p + n against end keeps memcmp inside the buffer; a token cut off by the end counts
    // as not found, which finishes the caller's scan.
    for (; p + n <= end; ++p)
        if (std::memcmp(p, token, n) == 0) return p + n;
    return end;
}

}  // namespace

// Raises a counter at each start tag, lowers it at each end tag and keeps the highest value. For
// "<a><b/><c></c></a>" a makes it 1, b leaves it alone and c makes it 2, so the answer is 2.
int SkinXmlDepth(const char* text, size_t size) {
    const char* p = text;
    const char* end = text + size;
    int depth = 0, deepest = 0;
    while (p < end) {
        if (*p != '<') {
            ++p;
            continue;
        }
        if (end - p >= 4 && std::memcmp(p, "<!--", 4) == 0) {
            p = After(p + 4, end, "-->");
        } else if (end - p >= 9 && std::memcmp(p, "<![CDATA[", 9) == 0) {
            p = After(p + 9, end, "]]>");
        } else if (end - p >= 2 && (p[1] == '?' || p[1] == '!')) {
            p = After(p + 2, end, ">");
        } else if (end - p >= 2 && p[1] == '/') {
            // A stray end tag must not push the counter below zero, or the elements after it would
            // be counted as too shallow.
            if (depth > 0) --depth;
            p = After(p + 2, end, ">");
        } else {
            // A start tag: to its '>' outside quoted values; "/>" closes it at once.
            char quote = 0;
            const char* q = p + 1;
            for (; q < end; ++q) {
                if (quote) {
                    if (*q == quote) quote = 0;
                } else if (*q == '"' || *q == '\'') {
                    quote = *q;
                } else if (*q == '>') {
                    break;
                }
            }
            const bool selfClosing = q < end && q[-1] == '/';
            if (!selfClosing && ++depth > deepest) deepest = depth;
            // A tag that never ends still counts towards the depth and stops the scan at the end
            // of the text.
            p = q < end ? q + 1 : end;
        }
    }
    return deepest;
}

CUIDialogWrapperBase::CUIDialogWrapperBase(ISkinLoader* loader)
    : m_pLoader(loader ? loader : &CUISkinLoader::GetInstance()) {}

CUIDialogWrapperBase::~CUIDialogWrapperBase() {
    Clear();
}

void CUIDialogWrapperBase::Clear() {
    if (m_bOwnsRoot) delete m_factory.GetRoot();
    m_bOwnsRoot = false;
    m_factory.SetRoot(nullptr);
}

CUIControl* CUIDialogWrapperBase::DetachRoot() {
    m_bOwnsRoot = false;
    return m_factory.GetRoot();
}

bool CUIDialogWrapperBase::Fetch(std::vector<char>& bytes) {
    if (!m_pLoader) return false;
    return m_bByKey ? m_pLoader->LoadByKey(m_source.c_str(), bytes)
                    : m_pLoader->LoadFromPackage(m_source.c_str(), bytes);
}

bool CUIDialogWrapperBase::Parse(const std::vector<char>& bytes, TiXmlDocument& document) {
    // The loader ends the bytes with a NUL; the text is what comes before the first one.
    const size_t size = strnlen(bytes.data(), bytes.size());
    if (size > kSkinMaxDocumentBytes) {
        LoadError(u"[UILoadError]loadskin,key=%s: %d bytes, more than a skin document may hold (%d)",
                  m_source, static_cast<int>(size), static_cast<int>(kSkinMaxDocumentBytes));
        return false;
    }
    // Has to run before document.Parse: the limit is there to keep the parser's own recursion
    // shallow, so checking afterwards would be too late.
    const int depth = SkinXmlDepth(bytes.data(), size);
    if (depth > kSkinMaxDepth) {
        LoadError(u"[UILoadError]loadskin,key=%s: elements nest %d deep, more than %d", m_source, depth,
                  kSkinMaxDepth);
        return false;
    }
    const std::string text(bytes.data(), size);
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error()) {
        LoadError(u"[UILoadError]loadskin,key=%s, line=%d, column=%d: %s", m_source, document.ErrorRow(),
                  document.ErrorCol(), Utf8ToWide(document.ErrorDesc() ? document.ErrorDesc() : ""));
        return false;
    }
    return true;
}

bool CUIDialogWrapperBase::Load(const WCHAR* source, bool byKey) {
    // The source is recorded before the fetch, so a later Reload tries it again even when this
    // Load fails. A tree from an earlier Load survives a failed fetch or parse, since it is
    // cleared only when the build starts.
    m_source = source ? source : u"";
    m_bByKey = byKey;
    m_bHasSource = true;
    std::vector<char> bytes;
    if (!Fetch(bytes)) return false;
    TiXmlDocument document;
    if (!Parse(bytes, document)) return false;
    const bool ok = BuildFromDocument(document);
    if (!m_factory.GetRoot())
        LoadError(u"[UILoadError]loadskin,key=%s: the document holds no control element at its top",
                  m_source);
    return ok;
}

bool CUIDialogWrapperBase::Reload() {
    if (!m_bHasSource) return false;
    std::vector<char> bytes;
    if (!Fetch(bytes)) return false;
    TiXmlDocument document;
    if (!Parse(bytes, document)) return false;
    return ApplySkinChange(document);
}

bool CUIDialogWrapperBase::BuildFromDocument(const TiXmlDocument& document) {
    Clear();
    CDialogXmlVisitor visitor(&m_factory, m_source);
    const bool ok = document.Accept(&visitor);
    // Ownership follows the root and not the visitor's answer, so a tree left by a build that
    // failed halfway is still deleted by Clear.
    m_bOwnsRoot = m_factory.GetRoot() != nullptr;
    return ok;
}

bool CUIDialogWrapperBase::ApplySkinChange(const TiXmlDocument& document) {
    // No Clear here: the visitor works on the controls that already exist, whoever owns them by
    // now.
    CChangeSkinVisitor visitor(&m_factory, m_source);
    return document.Accept(&visitor);
}
