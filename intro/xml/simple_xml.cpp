/*
 * Implements a small reference-counted XML tree together with its parser and its writer. On
 * loading, the text is first cut into tag tokens, from which elements with their attributes are
 * built under the document; plain text between tags is not kept. Saving walks the same tree, turns
 * it into indented text and writes it as UTF-16LE with a byte order mark. A node owns its children
 * through counted pointers, while the link back to the parent takes no reference and has to be
 * cleared when the parent lets go. Interface pointers handed out through an output parameter carry
 * a reference the caller must release, whereas ImplOf and FindAttribute return borrowed ones.
 */
#include "intro/xml/simple_xml.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"

// FindInterface tells the interfaces apart by these values alone, so no two may be equal. Apart
// from the ChildNodeExtend one they differ only in the last digit of the first field.
const IID IID_ISimpleXMLDOMNode = {
    0x2933BF80, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID IID_ISimpleXMLChildNodeExtend = {
    0x0EFD9AC6, 0xCE63, 0x4721, {0xBD, 0xF4, 0xFD, 0xD2, 0xDF, 0xF9, 0x22, 0x31}};
const IID IID_ISimpleXMLDOMElement = {
    0x2933BF86, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID IID_ISimpleXMLDOMDocument = {
    0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID IID_ISimpleXMLDOMAttribute = {
    0x2933BF85, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID IID_ISimpleXMLDOMNodeList = {
    0x2933BF82, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

namespace {

// Hands out `p` through `out` with a reference added.
template <class T>
HRESULT Give(T* p, void** out) {
    // The void pointer keeps the address of exactly this interface part of the object. Callers
    // must therefore convert to the wanted interface before the call, not after it.
    p->AddRef();
    *out = p;
    return S_OK;
}

// An attribute keeps its name/position index once it has this many attributes.
constexpr size_t kAttributeIndexThreshold = 16;

// Null means "not found before the end or the first NUL", whichever comes first. A match behind an
// embedded NUL is not seen.
const WCHAR* FindChar(const WCHAR* from, const WCHAR* end, WCHAR c) {
    for (const WCHAR* p = from; p < end && *p != 0; ++p) {
        if (*p == c) return p;
    }
    return nullptr;
}

// Replaces every occurrence of `from` by `to`, left to right, in one pass.
void ReplaceAll(WString& s, WStringView from, WStringView to) {
    // Text without a match returns here untouched and without an allocation, the usual case for
    // attribute values.
    size_t pos = s.find(from);
    if (pos == WString::npos) return;
    WString out;
    out.reserve(s.size());
    size_t last = 0;
    while (pos != WString::npos) {
        out.append(s, last, pos - last);
        out.append(to);
        // The search goes on behind the match in the source text, so inserted text is not searched
        // again in the same call.
        last = pos + from.size();
        pos = s.find(from, last);
    }
    out.append(s, last, WString::npos);
    s.swap(out);
}

void DecodeValue(WString& s) {
    ReplaceAll(s, u"&amp;", u"&");
    ReplaceAll(s, u"&lt;", u"<");
    ReplaceAll(s, u"&gt;", u">");
    ReplaceAll(s, u"&quot;", u"\"");
    ReplaceAll(s, u"&nbsp;", u" ");
    ReplaceAll(s, u"\\n", u"\n");
}

// Moves both ends inward. A range of blanks alone shrinks to an empty one at its original start,
// because the end is moved first.
void TrimWide(const WCHAR*& begin, const WCHAR*& end) {
    while (end > begin && IsWideSpace(end[-1])) --end;
    while (begin < end && IsWideSpace(*begin)) ++begin;
}

// Equal over at most the first kXmlTagNameCompareLength characters.
bool TagNameMatches(const WString& name, const WCHAR* wanted) {
    // Both names are cut to the same length before the comparison, so shorter names are compared
    // in full, including their length.
    const WStringView a = WStringView(name).substr(0, kXmlTagNameCompareLength);
    const WStringView b = WStringView(wanted, WStrLen(wanted)).substr(0, kXmlTagNameCompareLength);
    return a == b;
}

}  // namespace

// Wider than the four blanks SkipXmlBlanks knows: it also takes in the no-break space and the
// ideographic space U+3000, which TrimWide strips from tag and attribute names.
bool IsWideSpace(WCHAR c) {
    if (c == 0x20 || (c >= 0x09 && c <= 0x0D)) return true;
    // Answers for ASCII letters, digits and signs at once, before the long list of rarer blanks.
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Returns null, not the end, when nothing but blanks is left or a NUL comes first. Callers test
// for null to learn that the tag has no more content.
const WCHAR* SkipXmlBlanks(const WCHAR* pos, const WCHAR* end) {
    for (; pos < end && *pos != 0; ++pos) {
        if (*pos != '\t' && *pos != '\n' && *pos != '\r' && *pos != ' ') return pos;
    }
    return nullptr;
}

// ---- CSimpleObject -------------------------------------------------------------------------

void CSimpleObject::DestroySelf() {
    // Requires that the object was created with new, as the CreateInstance methods do.
    delete this;
}

LONG CSimpleObject::IncrementRef() {
    return InterlockedIncrement(&refCount_);
}

// The count is kept in a local because the object may be gone after DestroySelf, and its members
// must not be read for the return value.
LONG CSimpleObject::DecrementRef() {
    const LONG n = InterlockedDecrement(&refCount_);
    if (n == 0) DestroySelf();
    return n;
}

// The end of the lookup chain: each class tests its own interfaces first and passes unknown ones
// to its base, until this one answers for IUnknown or refuses.
HRESULT CSimpleObject::FindInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (iid == IID_IUnknown) return Give(static_cast<IUnknown*>(this), out);
    return E_NOINTERFACE;
}

// ---- CSimpleXMLNode ------------------------------------------------------------------------

HRESULT CSimpleXMLNode::CreateInstance(ISimpleXMLDOMNode** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    auto* node = new (std::nothrow) CSimpleXMLNode();
    if (node == nullptr) return E_OUTOFMEMORY;
    node->AddRef();
    *out = node->NodeSide();
    return S_OK;
}

HRESULT CSimpleXMLNode::FindInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (iid == IID_ISimpleXMLDOMNode) return Give(NodeSide(), out);
    if (iid == IID_ISimpleXMLChildNodeExtend) return Give(static_cast<ISimpleXMLChildNodeExtend*>(this), out);
    return CSimpleObject::FindInterface(iid, out);
}

CSimpleXMLNode::~CSimpleXMLNode() {
    ReleaseChildren();
}

// Cuts the links between this node and its children. Children that someone else still holds live
// on without a parent, instead of pointing to a node that is gone.
void CSimpleXMLNode::ReleaseChildren() {
    std::vector<ComPtr<ISimpleXMLDOMNode>> children;
    // The list is emptied first, so this node already shows no children while the old ones are
    // being released.
    children.swap(children_);
    for (auto& child : children) {
        // A child appended elsewhere since keeps its newer parent.
        auto* impl = dynamic_cast<CSimpleXMLNode*>(child.Get());
        if (impl == nullptr || impl->parent_ == NodeSide()) child->SetParentNode(nullptr);
    }
}

// Gets from any interface of the model to the implementing node object. The result is null for an
// object of a foreign class.
CSimpleXMLNode* CSimpleXMLNode::ImplOf(IUnknown* node) {
    // Every interface of the model sits on a CSimpleObject; ask it for its node side.
    if (node == nullptr) return nullptr;
    void* raw = nullptr;
    if (FAILED(node->QueryInterface(IID_ISimpleXMLDOMNode, &raw)) || raw == nullptr) return nullptr;
    auto* asNode = static_cast<ISimpleXMLDOMNode*>(raw);
    CSimpleXMLNode* impl = dynamic_cast<CSimpleXMLNode*>(asNode);
    // Gives back the reference QueryInterface added, so the result is borrowed: it stays valid
    // only as long as the caller's own reference to the node does.
    asNode->Release();
    return impl;
}

// Adds a reference to the child and makes this node its parent. The child is not taken out of the
// list of an earlier parent; it then sits in both lists and points to the newer one, a case
// ReleaseChildren allows for.
HRESULT CSimpleXMLNode::AppendChild(ISimpleXMLDOMNode* child, ISimpleXMLDOMNode** out) {
    if (out != nullptr) *out = nullptr;
    if (child == nullptr) return E_INVALIDARG;
    child->SetParentNode(NodeSide());
    children_.emplace_back(child);
    return S_OK;
}

HRESULT CSimpleXMLNode::GetFirstChild(ISimpleXMLDOMNode** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    // A node without children is reported as E_FAIL, while GetChildAt answers a bad index with
    // E_INVALIDARG.
    if (children_.empty()) return E_FAIL;
    children_.front()->AddRef();
    *out = children_.front().Get();
    return S_OK;
}

HRESULT CSimpleXMLNode::GetParentNode(ISimpleXMLDOMNode** out) {
    if (out == nullptr) return E_INVALIDARG;
    // A node that was never appended, or whose parent has let it go, fails here; GetDepth uses
    // this failure as its sign to stop.
    if (parent_ == nullptr) return E_FAIL;
    parent_->AddRef();
    *out = parent_;
    return S_OK;
}

HRESULT CSimpleXMLNode::GetOwnerDocument(ISimpleXMLDOMDocument** out) {
    if (out == nullptr) return E_INVALIDARG;
    if (ownerDocument_ == nullptr) return E_FAIL;
    ownerDocument_->AddRef();
    *out = ownerDocument_;
    return S_OK;
}

const WCHAR* CSimpleXMLNode::GetNodeName() {
    return name_.c_str();
}

HRESULT CSimpleXMLNode::SetParentNode(ISimpleXMLDOMNode* parent) {
    // Stored without adding a reference. A counted link up would form a cycle with the parent's
    // list of children, and neither would be freed.
    parent_ = parent;
    return S_OK;
}

HRESULT CSimpleXMLNode::GetChildCount(LONG* out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = static_cast<LONG>(children_.size());
    return S_OK;
}

HRESULT CSimpleXMLNode::GetChildAt(LONG index, ISimpleXMLDOMNode** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= children_.size()) return E_INVALIDARG;
    children_[index]->AddRef();
    *out = children_[index].Get();
    return S_OK;
}

// Counts the steps up to the document and takes one off, so that top-level elements get 0 and no
// tab in the output. For A/B, B has the ancestors A and the document, which gives 1. A node
// without a parent would come to -1 and is raised to 0.
LONG CSimpleXMLNode::GetDepth() {
    LONG ancestors = 0;
    ComPtr<ISimpleXMLDOMNode> node(NodeSide());
    for (;;) {
        ComPtr<ISimpleXMLDOMNode> parent;
        if (FAILED(node->GetParentNode(parent.Put())) || !parent) break;
        ++ancestors;
        // The new node is held before the old reference goes, so the walk stands on a counted
        // pointer at each step.
        node = std::move(parent);
    }
    return std::max<LONG>(ancestors - 1, 0);
}

// ---- CSimpleXMLElement ---------------------------------------------------------------------

HRESULT CSimpleXMLElement::CreateInstance(const WCHAR* name, CSimpleXMLElement** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    auto* element = new (std::nothrow) CSimpleXMLElement();
    if (element == nullptr) return E_OUTOFMEMORY;
    // The parser passes null here and lets ParseStartTag fill in the name.
    if (name != nullptr) element->name_.assign(name);
    element->AddRef();
    *out = element;
    return S_OK;
}

HRESULT CSimpleXMLElement::FindInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (iid == IID_ISimpleXMLDOMElement) return Give(ElementSide(), out);
    return CSimpleXMLNode::FindInterface(iid, out);
}

// Looks at the direct children only, not at deeper levels, and keeps their order. No match is
// still a success with an empty list.
HRESULT CSimpleXMLElement::GetElementsByTagName(const WCHAR* name, ISimpleXMLDOMNodeList** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (name == nullptr) return E_INVALIDARG;
    CSimpleXMLDOMNodeList* list = nullptr;
    if (FAILED(CSimpleXMLDOMNodeList::CreateInstance(&list))) return E_OUTOFMEMORY;
    for (const auto& child : children_) {
        const WCHAR* childName = child->GetNodeName();
        // The list takes its own reference, so a found node stays usable even if it is later
        // dropped from this element.
        if (childName != nullptr && TagNameMatches(WString(childName), name)) list->Append(child.Get());
    }
    *out = list->ListSide();
    return S_OK;
}

// Returns a borrowed pointer and, if asked, the position. A few attributes are searched one by
// one; once the index exists, it alone decides, so it must list each attribute.
ISimpleXMLDOMAttribute* CSimpleXMLElement::FindAttribute(const WCHAR* name, size_t length,
                                                         size_t* index) const {
    const WStringView wanted(name, length);
    if (attributeIndex_) {
        auto it = attributeIndex_->find(WString(wanted));
        if (it == attributeIndex_->end()) return nullptr;
        if (index) *index = it->second;
        return attributes_[it->second].Get();
    }
    for (size_t i = 0; i < attributes_.size(); ++i) {
        const WCHAR* n = attributes_[i]->GetNodeName();
        // The first characters are compared before the name is measured and compared as a whole,
        // which rejects most wrong names cheaply. For an empty wanted name the first character
        // must be the closing NUL.
        if (n != nullptr && n[0] == (length > 0 ? name[0] : 0) && WStringView(n) == wanted) {
            if (index) *index = i;
            return attributes_[i].Get();
        }
    }
    return nullptr;
}

HRESULT CSimpleXMLElement::GetAttribute(const WCHAR* name, VARIANT* out) {
    if (out == nullptr) return E_INVALIDARG;
    // Frees what the caller's variant held, so it must have been initialised. On a missing
    // attribute it comes back empty together with E_FAIL.
    VariantClear(out);
    if (name == nullptr) return E_INVALIDARG;
    ISimpleXMLDOMAttribute* attribute = FindAttribute(name, WStrLen(name), nullptr);
    if (attribute == nullptr) return E_FAIL;
    return attribute->GetValue(out);
}

HRESULT CSimpleXMLElement::SetAttributeNode(ISimpleXMLDOMAttribute* attribute, ISimpleXMLDOMAttribute** out) {
    if (out != nullptr) *out = nullptr;
    if (attribute == nullptr) return E_INVALIDARG;
    const WCHAR* name = attribute->GetNodeName();
    const size_t length = WStrLen(name);
    size_t index = 0;
    // An existing attribute of the same name is replaced at its position, so names stay unique and
    // the written order does not change. The index stores positions, not pointers, and therefore
    // needs no update here.
    if (FindAttribute(name != nullptr ? name : u"", length, &index) != nullptr) {
        attributes_[index] = ComPtr<ISimpleXMLDOMAttribute>(attribute);
        return S_OK;
    }
    attributes_.emplace_back(attribute);
    if (attributeIndex_) {
        // The new attribute is already in the vector, so its position is the size less one.
        attributeIndex_->emplace(WString(name != nullptr ? name : u"", length), attributes_.size() - 1);
    } else if (attributes_.size() >= kAttributeIndexThreshold) {
        // The sixteenth attribute brings the index into being, and it has to cover the fifteen
        // earlier ones too. Its positions hold only as long as attributes are neither removed nor
        // reordered.
        attributeIndex_ = std::make_unique<std::unordered_map<WString, size_t>>();
        for (size_t i = 0; i < attributes_.size(); ++i) {
            const WCHAR* n = attributes_[i]->GetNodeName();
            attributeIndex_->emplace(WString(n != nullptr ? n : u""), i);
        }
    }
    return S_OK;
}

// Takes the inside of a tag without the angle brackets and the closing slash. For B n="1" m="2"
// the name becomes B, and each round of the loop then reads one attribute and moves pos behind its
// closing quote.
void CSimpleXMLElement::ParseStartTag(const WCHAR* begin, const WCHAR* end) {
    TrimWide(begin, end);
    const WCHAR* blank = std::find(begin, end, u' ');
    name_.assign(begin, blank);
    // No blank means the tag is nothing but a name.
    if (blank == end) return;
    const WCHAR* pos = SkipXmlBlanks(blank + 1, end);
    while (pos != nullptr && pos < end && *pos != 0) {
        CSimpleXMLDOMAttribute* attribute = nullptr;
        if (FAILED(CSimpleXMLDOMAttribute::CreateInstance(nullptr, &attribute))) return;
        const bool ok = attribute->ParseAttribute(pos, end);
        // If a name occurs twice, the later value wins at the earlier position: x="1" x="2" leaves
        // a single x with 2.
        if (ok) SetAttributeNode(attribute->AttributeSide(), nullptr);
        // Gives up the reference from CreateInstance; the element holds its own if the attribute
        // was added.
        attribute->Release();
        // The first piece that is not a full attribute ends the tag without an error. In A x="1" y
        // the attribute x is kept and y is dropped.
        if (!ok) return;
    }
}

// ---- CSimpleXMLDOMAttribute ----------------------------------------------------------------

HRESULT CSimpleXMLDOMAttribute::CreateInstance(const WCHAR* name, CSimpleXMLDOMAttribute** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    auto* attribute = new (std::nothrow) CSimpleXMLDOMAttribute();
    if (attribute == nullptr) return E_OUTOFMEMORY;
    if (name != nullptr) attribute->name_.assign(name);
    attribute->AddRef();
    *out = attribute;
    return S_OK;
}

CSimpleXMLDOMAttribute::~CSimpleXMLDOMAttribute() {
    VariantClear(&value_);
}

HRESULT CSimpleXMLDOMAttribute::FindInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (iid == IID_ISimpleXMLDOMAttribute) return Give(AttributeSide(), out);
    return CSimpleXMLNode::FindInterface(iid, out);
}

HRESULT CSimpleXMLDOMAttribute::PutValue(VARIANT value) {
    VariantClear(&value_);
    // VariantCopy duplicates a string, so the attribute keeps its own and the caller still has to
    // free the one passed in.
    return VariantCopy(&value_, &value);
}

HRESULT CSimpleXMLDOMAttribute::GetValue(VARIANT* out) {
    if (out == nullptr) return E_INVALIDARG;
    // The caller gets a copy to clear, and must pass an initialised variant because VariantCopy
    // clears the target first.
    return VariantCopy(out, &value_);
}

// Reads one name="value" pair and moves pos just behind the closing quote. On failure pos stays
// where it was and the caller is expected to drop the attribute. Blanks around the equals sign are
// allowed: n = "1" gives the name n and the value 1.
bool CSimpleXMLDOMAttribute::ParseAttribute(const WCHAR*& pos, const WCHAR* end) {
    const WCHAR* p = SkipXmlBlanks(pos, end);
    if (p == nullptr) return false;
    const WCHAR* equals = FindChar(p, end, u'=');
    if (equals == nullptr) return false;
    const WCHAR* open = FindChar(equals + 1, end, u'"');
    if (open == nullptr) return false;
    const WCHAR* close = FindChar(open + 1, end, u'"');
    if (close == nullptr) return false;

    const WCHAR* nameBegin = p;
    const WCHAR* nameEnd = equals;
    TrimWide(nameBegin, nameEnd);
    name_.assign(nameBegin, nameEnd);

    BSTR value;
    // Each sequence DecodeValue replaces starts with one of these two characters. Without them the
    // text can be copied straight from the source, which saves a temporary string.
    if (std::find_if(open + 1, close, [](WCHAR c) { return c == u'&' || c == u'\\'; }) == close) {
        value = SysAllocStringLen(open + 1, static_cast<UINT>(close - open - 1));  // nothing to decode
    } else {
        WString text(open + 1, close);
        DecodeValue(text);
        value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    }
    if (value == nullptr) return false;
    // The old value is freed only after the new one has been allocated, so running out of memory
    // leaves it in place.
    VariantClear(&value_);
    value_.vt = VT_BSTR;
    value_.bstrVal = value;
    pos = close + 1;
    return true;
}

// ---- CSimpleXMLDOMProcessingInstruction ----------------------------------------------------

HRESULT CSimpleXMLDOMProcessingInstruction::CreateInstance(ISimpleXMLDOMProcessingInstruction** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    auto* node = new (std::nothrow) CSimpleXMLDOMProcessingInstruction();
    if (node == nullptr) return E_OUTOFMEMORY;
    // The leading question mark is what SerializeDocument looks for to write the XML declaration
    // instead of an element.
    node->name_ = u"?xml";
    node->AddRef();
    *out = node;
    return S_OK;
}

// ---- CSimpleXMLDOMNodeList -----------------------------------------------------------------

HRESULT CSimpleXMLDOMNodeList::CreateInstance(CSimpleXMLDOMNodeList** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    auto* list = new (std::nothrow) CSimpleXMLDOMNodeList();
    if (list == nullptr) return E_OUTOFMEMORY;
    list->AddRef();
    *out = list;
    return S_OK;
}

HRESULT CSimpleXMLDOMNodeList::FindInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (iid == IID_ISimpleXMLDOMNodeList) return Give(ListSide(), out);
    return CSimpleObject::FindInterface(iid, out);
}

HRESULT CSimpleXMLDOMNodeList::GetItem(LONG index, ISimpleXMLDOMNode** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return E_INVALIDARG;
    // An empty entry within the list gives E_FAIL, so it can be told from an index out of range.
    if (!items_[index]) return E_FAIL;
    items_[index]->AddRef();
    *out = items_[index].Get();
    return S_OK;
}

HRESULT CSimpleXMLDOMNodeList::GetLength(LONG* out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = static_cast<LONG>(items_.size());
    return S_OK;
}

// ---- CSimpleXMLDocument --------------------------------------------------------------------

HRESULT CSimpleXMLDocument::CreateInstance(ISimpleXMLDOMDocument** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    auto* document = new (std::nothrow) CSimpleXMLDocument();
    if (document == nullptr) return E_OUTOFMEMORY;
    document->AddRef();
    *out = document->DocumentSide();
    return S_OK;
}

// A document is an element and a node as well, so requests for those interfaces go on to the base
// class.
HRESULT CSimpleXMLDocument::FindInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (iid == IID_ISimpleXMLDOMDocument) return Give(DocumentSide(), out);
    return CSimpleXMLElement::FindInterface(iid, out);
}

HRESULT CSimpleXMLDocument::Load(VARIANT path, VARIANT_BOOL* ok) {
    if (ok != nullptr) *ok = VARIANT_FALSE;
    // The path has to arrive as a string variant; other types are not converted.
    if (path.vt != VT_BSTR) return E_FAIL;
    if (!LoadFile(path.bstrVal)) return E_FAIL;
    if (ok != nullptr) *ok = VARIANT_TRUE;
    return S_OK;
}

// The outcome is in ok alone: the call returns S_OK for text that does not parse too, whereas Load
// answers with E_FAIL.
HRESULT CSimpleXMLDocument::LoadXML(BSTR text, VARIANT_BOOL* ok) {
    // The length comes from the string's own prefix and is turned into bytes. A null string counts
    // as zero bytes, which Parse refuses.
    CSimpleXMLParser parser(this, text, static_cast<size_t>(SysStringLen(text)) * sizeof(WCHAR));
    const bool parsed = parser.Parse();
    if (ok != nullptr) *ok = parsed ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CSimpleXMLDocument::Save(VARIANT path) {
    if (path.vt != VT_BSTR) return E_INVALIDARG;
    return SaveFile(path.bstrVal) ? S_OK : E_FAIL;
}

// The new element belongs to the caller and is not part of the tree until it is appended
// somewhere.
HRESULT CSimpleXMLDocument::CreateElement(const WCHAR* name, ISimpleXMLDOMElement** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (name == nullptr) return E_INVALIDARG;
    CSimpleXMLElement* element = nullptr;
    if (FAILED(CSimpleXMLElement::CreateInstance(name, &element))) return E_OUTOFMEMORY;
    *out = element->ElementSide();
    return S_OK;
}

HRESULT CSimpleXMLDocument::CreateAttribute(const WCHAR* name, ISimpleXMLDOMAttribute** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (name == nullptr) return E_INVALIDARG;
    CSimpleXMLDOMAttribute* attribute = nullptr;
    if (FAILED(CSimpleXMLDOMAttribute::CreateInstance(name, &attribute))) return E_OUTOFMEMORY;
    *out = attribute->AttributeSide();
    return S_OK;
}

HRESULT CSimpleXMLDocument::CreateTextNode(const WCHAR*, ISimpleXMLDOMNode**) {
    return E_NOTIMPL;
}

HRESULT CSimpleXMLDocument::CreateProcessingInstruction(const WCHAR*, const WCHAR*,
                                                        ISimpleXMLDOMProcessingInstruction** out) {
    if (out == nullptr) return E_INVALIDARG;
    return FAILED(CSimpleXMLDOMProcessingInstruction::CreateInstance(out)) ? E_OUTOFMEMORY : S_OK;
}

HRESULT CSimpleXMLDocument::SetOption1(VARIANT_BOOL) {
    return S_OK;
}
HRESULT CSimpleXMLDocument::SetOption2(VARIANT_BOOL) {
    return S_OK;
}

// Reads the whole file into memory and parses it from there. If opening or reading fails, the
// present tree is left as it was, because the parser is not reached.
bool CSimpleXMLDocument::LoadFile(const WCHAR* path) {
    if (path == nullptr) return false;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!IsValidHandle(file)) return false;
    LARGE_INTEGER size{};
    // The size is checked before memory is reserved, so an oversized file costs no allocation.
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
              static_cast<ULONGLONG>(size.QuadPart) <= kMaxXmlFileBytes;
    const size_t bytes = ok ? static_cast<size_t>(size.QuadPart) : 0;
    // Whole characters plus one, so the buffer is never empty and stays 2-byte aligned.
    std::vector<WCHAR> buffer(ok ? bytes / sizeof(WCHAR) + 1 : 0);
    size_t done = 0;
    while (ok && done < bytes) {
        DWORD got = 0;
        // ReadFile may deliver less than was asked for, so the loop adds up the bytes. The buffer
        // is addressed as bytes because such a part can end in the middle of a character.
        if (!ReadFile(file, reinterpret_cast<BYTE*>(buffer.data()) + done, static_cast<DWORD>(bytes - done),
                      &got, nullptr)) {
            ok = false;
        } else if (got == 0) {
            ok = false;  // the file shrank while being read: never parse a part of it
        } else {
            done += got;
        }
    }
    CloseHandle(file);
    if (!ok) return false;
    // The parser gets the true byte count and drops an odd last byte: 7 bytes fill a buffer of
    // four characters, of which three are parsed. A byte order mark needs no special step, since
    // the tokenizer passes over characters before the first tag.
    CSimpleXMLParser parser(this, buffer.data(), bytes);
    return parser.Parse();
}

bool CSimpleXMLDocument::SaveFile(const WCHAR* path) {
    if (path == nullptr) return false;
    const WString text = SerializeDocument();
    std::vector<BYTE> bytes;
    bytes.reserve(2 + text.size() * 2);
    bytes.push_back(0xFF);
    bytes.push_back(0xFE);
    for (WCHAR c : text) {
        // Low byte first, to match the mark FF FE written in front.
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!IsValidHandle(file)) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    // Closed on its own line so that the handle is released even after a failed write. A failed
    // close counts as a failed save as well.
    const bool closed = CloseHandle(file);
    return ok && closed;
}

// Turns a value into the text between the quotes. Integers are written as signed 32-bit decimals,
// so a VT_UI4 of 4294967295 becomes -1; types without a case here become empty text.
WString CSimpleXMLDocument::FormatValue(const VARIANT& value) {
    auto number = [](int32_t n) { return AsciiToWide(std::to_string(n)); };
    switch (value.vt) {
        case VT_I2:
            return number(value.iVal);
        case VT_I4:
            return number(value.lVal);
        case VT_I1:
            return number(static_cast<signed char>(value.cVal));
        case VT_UI1:
            return number(value.bVal);
        case VT_UI2:
            return number(value.uiVal);
        case VT_UI4:
            return number(static_cast<int32_t>(value.ulVal));
        case VT_I8:
        case VT_UI8:
            return number(static_cast<int32_t>(static_cast<uint32_t>(value.ullVal & 0xFFFFFFFFu)));
        case VT_BOOL:
            return value.boolVal != 0 ? u"true" : u"false";
        case VT_BSTR: {
            WString out;
            // Uses the stored length rather than a search for NUL. The replacements below mirror
            // DecodeValue, so "a b" is written as a&nbsp;b and read back with its blank.
            const UINT n = SysStringLen(value.bstrVal);
            out.reserve(n);
            for (UINT i = 0; i < n; ++i) {
                const WCHAR c = value.bstrVal[i];
                switch (c) {
                    case u'&':
                        out += u"&amp;";
                        break;
                    case u'<':
                        out += u"&lt;";
                        break;
                    case u'>':
                        out += u"&gt;";
                        break;
                    case u'"':
                        out += u"&quot;";
                        break;
                    case u' ':
                        out += u"&nbsp;";
                        break;
                    case u'\n':
                        out += u"\\n";
                        break;
                    default:
                        out += c;
                        break;
                }
            }
            return out;
        }
        default:
            return WString();
    }
}

// Writes one element and, by calling itself, all that lies below it. Each element starts with its
// own line break, so nothing has to be added between siblings.
void CSimpleXMLDocument::SerializeElement(CSimpleXMLNode* node, WString& out) {
    const WString tabs(static_cast<size_t>(node->GetDepth()), u'\t');
    out += u"\r\n";
    out += tabs;
    out += u'<';
    out += node->Name();
    if (auto* element = dynamic_cast<CSimpleXMLElement*>(node)) {
        for (size_t i = 0; i < element->AttributeCount(); ++i) {
            ISimpleXMLDOMAttribute* attribute = element->AttributeAt(i);
            VARIANT value;
            VariantInit(&value);
            attribute->GetValue(&value);
            out += u' ';
            out += attribute->GetNodeName();
            out += u"=\"";
            out += FormatValue(value);
            out += u'"';
            // GetValue made a copy, which has to be freed for each attribute.
            VariantClear(&value);
        }
    }
    // Without children the tag closes itself on the same line, and no end tag is written.
    if (node->Children().empty()) {
        out += u"/>";
        return;
    }
    out += u'>';
    for (const auto& child : node->Children()) {
        if (CSimpleXMLNode* impl = ImplOf(child.Get())) SerializeElement(impl, out);
    }
    out += u"\r\n";
    out += tabs;
    out += u"</";
    out += node->Name();
    out += u'>';
}

WString CSimpleXMLDocument::SerializeDocument() {
    WString out;
    for (const auto& child : children_) {
        const WCHAR* name = child->GetNodeName();
        // The line written is fixed; what the node itself holds does not matter beyond the
        // question mark in its name.
        if (name != nullptr && name[0] == u'?') {
            out += u"<?xml version=\"1.0\" encoding=\"utf-16\"?>";
        } else if (CSimpleXMLNode* impl = ImplOf(child.Get())) {
            SerializeElement(impl, out);
        }
    }
    return out;
}

// ---- CSimpleXMLParser ----------------------------------------------------------------------

CSimpleXMLParser::CSimpleXMLParser(CSimpleXMLDocument* document, const WCHAR* text, size_t byteCount)
    : document_(document), start_(text), end_(text + byteCount / sizeof(WCHAR)), byteCount_(byteCount) {}

// Runs both steps and decides what is left of the old tree. Null or empty input is refused before
// anything is touched; after that the old children go first, and a failure in either step leaves
// the document empty.
bool CSimpleXMLParser::Parse() {
    if (document_ == nullptr || start_ == nullptr || byteCount_ == 0) return false;
    document_->ReleaseChildren();
    // Tokens point into the source text, so it must stay in place until BuildTree is done. Names
    // and values are copied from there into the tree.
    std::vector<Token> tokens;
    if (!Tokenize(tokens)) return false;
    if (BuildTree(tokens)) return true;
    document_->ReleaseChildren();
    return false;
}

// Collects what stands between '<' and '>' in one pass, skipping quoted text and comments. It
// fails if there is no tag at all or the tokens grow beyond the budget.
bool CSimpleXMLParser::Tokenize(std::vector<Token>& tokens) const {
    tokens.clear();
    const size_t characters = static_cast<size_t>(end_ - start_);
    tokens.reserve(characters / 32);
    // Limits the summed length of the tokens. The start of a tag is kept after its '>', so each
    // further '>' without a new '<' gives a longer token: <a>b> yields "a" and then "a>b". Many
    // such signs would otherwise make the total grow with the square of the input.
    const size_t budget = kXmlTokenBudgetFactor * characters + 4096;
    size_t used = 0;
    const WCHAR* tokenStart = nullptr;
    // A search for "-->" that failed stopped here (a NUL or the end); every later search
    // that starts before this point fails the same way, so it is not repeated.
    const WCHAR* commentSearchEnd = nullptr;

    const WCHAR* p = start_;
    while (p < end_) {
        const WCHAR c = *p;
        if (c == u'"') {
            // Jumps over a quoted value so that a '<' or '>' inside it does not count as markup. A
            // quote without a partner is passed over as a plain character.
            const WCHAR* close = FindChar(p + 1, end_, u'"');
            p = close != nullptr ? close + 1 : p + 1;
            continue;
        }
        if (c == u'<') {
            if (end_ - p >= 4 && p[1] == u'!' && p[2] == u'-' && p[3] == u'-') {
                const WCHAR* from = p + 4;
                const WCHAR* close = nullptr;
                if (commentSearchEnd == nullptr || from >= commentSearchEnd) {
                    const WCHAR* q = from;
                    for (; q < end_ && *q != 0; ++q) {
                        if (*q == u'-' && end_ - q >= 3 && q[1] == u'-' && q[2] == u'>') {
                            close = q;
                            break;
                        }
                    }
                    if (close == nullptr) commentSearchEnd = q;
                }
                if (close != nullptr) {
                    // Goes on behind the end mark without touching tokenStart, so a comment
                    // produces no token.
                    p = close + 3;
                    continue;
                }
                // Since tokenStart is not set either, markup after it is still read: <!-- a <b>
                // gives the token b.
                ++p;  // an unclosed comment opener is an ordinary character
                continue;
            }
            // A second '<' before any '>' starts over, so <a<b> yields just b.
            tokenStart = p + 1;
            ++p;
            continue;
        }
        if (c == u'>') {
            // A '>' before any '<' has no token to end; it is ignored.
            if (tokenStart != nullptr) {
                const WCHAR* tokenEnd = tokenStart;
                while (tokenEnd < p && *tokenEnd != 0) ++tokenEnd;
                // The added one makes empty tokens such as <> count against the budget as well.
                used += static_cast<size_t>(tokenEnd - tokenStart) + 1;
                if (used > budget) return false;
                tokens.push_back(Token{tokenStart, static_cast<size_t>(tokenEnd - tokenStart)});
            }
            ++p;
            continue;
        }
        ++p;
    }
    return !tokens.empty();
}

// Turns the tokens into elements with a stack of open ones: a start tag is appended to the last
// and pushed, an end tag pops. Elements still open when the tokens run out are accepted as they
// are.
bool CSimpleXMLParser::BuildTree(const std::vector<Token>& tokens) {
    if (tokens.empty()) return false;
    // The open elements, the document first; the last is the current node.
    std::vector<CSimpleXMLNode*> open{document_};
    size_t i = 0;
    // A first token with a leading question mark is taken as the declaration, whatever its end
    // looks like, and leaves no node in the tree.
    if (tokens[0].length > 0 && tokens[0].begin[0] == u'?') i = 1;
    for (; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        const WCHAR first = token.length > 0 ? token.begin[0] : 0;
        const WCHAR last = token.length > 0 ? token.begin[token.length - 1] : 0;
        if (first == u'?' && last == u'?') continue;
        if (first == u'/') {
            // A surplus end tag takes the document itself off the stack. With <A></A></B><C/> the
            // stack is empty at C, so C is ignored and the parse still succeeds with A.
            if (!open.empty()) open.pop_back();  // the name in the end tag is not compared
            continue;
        }
        if (open.empty()) break;  // more end tags than open elements closed the document
        // Document at level 0: a new element sits at level open.size().
        if (open.size() > kMaxXmlDepth) return false;
        // The depth limit above also bounds SerializeElement, which calls itself once per level.
        const WCHAR* end = token.begin + token.length;
        const bool empty = last == u'/';
        if (empty) {
            --end;
            // Drops the blank often put before the slash: from B n="1" / there remains B n="1".
            if (end > token.begin && end[-1] == u' ') --end;
        }
        ComPtr<CSimpleXMLElement> element = CreateElementFromTag(token.begin, end);
        if (!element) return false;
        // Appended before it goes on the stack, which holds plain pointers: the reference in the
        // parent's list is what keeps the element alive after this round.
        open.back()->AppendChild(element->NodeSide(), nullptr);
        if (!empty) open.push_back(element.Get());
    }
    return true;
}

ComPtr<CSimpleXMLElement> CSimpleXMLParser::CreateElementFromTag(const WCHAR* begin, const WCHAR* end) {
    CSimpleXMLElement* raw = nullptr;
    if (FAILED(CSimpleXMLElement::CreateInstance(nullptr, &raw))) return {};
    // Adopt takes over the reference CreateInstance added instead of adding another, so the
    // element is freed if it is never appended.
    auto element = ComPtr<CSimpleXMLElement>::Adopt(raw);
    element->SetOwnerDocument(document_->DocumentSide());
    element->ParseStartTag(begin, end);
    return element;
}
