/*
 * Opens or creates one XML document through COM-style interfaces, finds elements by name and
 * converts attribute text to typed values and back. The archive splits a path into segments and
 * walks from list to list through the first match; a list turns an index into an item, and the
 * item does the attribute work. Changes made through an item land in the shared document, which
 * the archive later saves. Failed COM calls during a lookup become the empty item or list, so
 * lookups can be chained without checks in between. Path searches need a document that was read,
 * while top-level elements can be added only to one created new.
 */
#include "intro/archive/xml_archive.h"

#include <algorithm>
#include <vector>

#include "platform/text/text.h"

namespace {

// Null and zero-length names are treated alike, so one test guards the lookups before a name
// reaches the document model.
bool IsEmptyName(const WCHAR* name) {
    return name == nullptr || name[0] == 0;
}

// An owning string VARIANT; cleared when it goes.
class StringVariant {
public:
    // The explicit length lets the text hold NUL characters and spares the caller a terminator.
    // Allocation failure is not reported here; callers ask Ok with the same length before they use
    // Get.
    explicit StringVariant(const WCHAR* text, size_t length) {
        VariantInit(&v_);
        v_.vt = VT_BSTR;
        v_.bstrVal = SysAllocStringLen(text, static_cast<UINT>(length));
    }
    ~StringVariant() { VariantClear(&v_); }
    StringVariant(const StringVariant&) = delete;
    StringVariant& operator=(const StringVariant&) = delete;
    // A null BSTR is a valid empty string in COM, so a null pointer means a failed allocation only
    // when there was text to copy.
    bool Ok(size_t length) const { return length == 0 || v_.bstrVal != nullptr; }
    const VARIANT& Get() const { return v_; }

private:
    VARIANT v_;
};

// Shared by items and by the archive, which passes the document itself as the parent to reach
// top-level elements. The count is read once and stored in the list. Zero matches give a list
// whose IsValid is false, so callers handle "none" and "failed" in the same way.
CXMLArchiveItemList ListOfChildren(const ComPtr<ISimpleXMLDOMDocument>& document,
                                   ISimpleXMLDOMElement* parent, const WCHAR* name) {
    if (parent == nullptr || IsEmptyName(name)) return CXMLArchiveItemList::Empty();
    ComPtr<ISimpleXMLDOMNodeList> list;
    if (FAILED(parent->GetElementsByTagName(name, list.Put())) || !list) return CXMLArchiveItemList::Empty();
    LONG length = 0;
    if (FAILED(list->GetLength(&length))) return CXMLArchiveItemList::Empty();
    return CXMLArchiveItemList(document, std::move(list), length);
}

}  // namespace

// ---- CXMLArchiveItem -----------------------------------------------------------------------

CXMLArchiveItem::CXMLArchiveItem(ComPtr<ISimpleXMLDOMDocument> document, ComPtr<ISimpleXMLDOMElement> element,
                                 int32_t depth)
    : document_(std::move(document)), element_(std::move(element)), depth_(depth) {}

// A function-local static is built on first use, so it does not depend on the initialisation order
// of other globals. Callers that return by value hand out copies of it.
const CXMLArchiveItem& CXMLArchiveItem::Empty() {
    static const CXMLArchiveItem empty;
    return empty;
}

bool CXMLArchiveItem::IsValid() const {
    return document_ && element_;
}

// The old content of `out` is released before the model writes to it; otherwise a string held
// there would leak. Once the arguments pass the checks, the old value is gone even if the read
// then fails.
bool CXMLArchiveItem::GetAttribute(const WCHAR* name, VARIANT* out) const {
    if (!IsValid() || IsEmptyName(name) || out == nullptr) return false;
    VariantClear(out);
    return SUCCEEDED(element_->GetAttribute(name, out));
}

// Common base of the typed getters, which have checked the name and `out` beforehand. `out` is
// written only on success, so a default stored earlier survives a miss. Success of the COM call is
// not enough: a value of another type than string also counts as not found.
bool CXMLArchiveItem::ReadString(const WCHAR* name, WString* out) const {
    if (!IsValid()) return false;
    VARIANT value;
    VariantInit(&value);
    bool found = false;
    if (SUCCEEDED(element_->GetAttribute(name, &value)) && value.vt == VT_BSTR) {
        // A null BSTR has length 0 and is read as an empty string, so an attribute with no text
        // still counts as found.
        out->assign(value.bstrVal != nullptr ? value.bstrVal : u"", SysStringLen(value.bstrVal));
        found = true;
    }
    VariantClear(&value);
    return found;
}

// The default covers a missing attribute, not a badly written one. The parser is given 0 as its
// own default, so with defaultValue 5 an attribute holding only blanks yields 0 and true, while an
// absent attribute yields 5 and false.
bool CXMLArchiveItem::GetInt(const WCHAR* name, int* out, int defaultValue) const {
    if (IsEmptyName(name) || out == nullptr) return false;
    *out = defaultValue;
    WString text;
    if (!ReadString(name, &text)) return false;
    *out = ParseIntValue(text.c_str(), static_cast<int>(std::min<size_t>(text.size(), INT32_MAX)), 0);
    return true;
}

bool CXMLArchiveItem::GetInt(const WCHAR* name, int& out, int defaultValue) const {
    // The pointer form leaves the target untouched for an empty name, so the default has to be
    // assigned again here to keep the promise that `out` is written.
    if (!GetInt(name, &out, defaultValue)) out = defaultValue;
    return true;
}

// A present attribute overrides the default whatever its text: "1" or "True" gives false with a
// true result. The comparison covers at most four characters, so "true " passes, and a shorter
// text such as "tru" simply compares unequal.
bool CXMLArchiveItem::GetBool(const WCHAR* name, bool* out, bool defaultValue) const {
    if (IsEmptyName(name) || out == nullptr) return false;
    *out = defaultValue;
    WString text;
    if (!ReadString(name, &text)) return false;
    *out = text.compare(0, 4, u"true") == 0;
    return true;
}

// The result tells whether the attribute was found, not whether `out` is usable: after a miss it
// holds the default and the result is still false.
bool CXMLArchiveItem::GetString(const WCHAR* name, WString* out, const WCHAR* defaultText) const {
    if (IsEmptyName(name) || out == nullptr) return false;
    if (ReadString(name, out)) return true;
    out->assign(defaultText != nullptr ? defaultText : u"");
    return false;
}

bool CXMLArchiveItem::GetString(const WCHAR* name, BSTR* out, const WCHAR* defaultText) const {
    if (IsEmptyName(name) || out == nullptr) return false;
    WString text;
    const bool found = GetString(name, &text, defaultText);
    // The old string is freed only after the new text is complete in `text`, so defaultText may
    // point into the string being replaced.
    SysFreeString(*out);
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return found;
}

// The attribute node gets its value before it is attached, so a failure in creating or filling it
// leaves the element as it was. The document acts as the factory, which is why an item needs it as
// well as its element.
bool CXMLArchiveItem::SetAttribute(const WCHAR* name, const VARIANT& value) {
    if (!IsValid() || IsEmptyName(name)) return false;
    ComPtr<ISimpleXMLDOMAttribute> attribute;
    if (FAILED(document_->CreateAttribute(name, attribute.Put())) || !attribute) return false;
    if (FAILED(attribute->PutValue(value))) return false;
    return SUCCEEDED(element_->SetAttributeNode(attribute.Get(), nullptr));
}

bool CXMLArchiveItem::SetInt(const WCHAR* name, int value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return SetAttribute(name, v);
}

// Writes the lower-case words that GetBool compares against, so a value survives a round trip.
bool CXMLArchiveItem::SetBool(const WCHAR* name, bool value) {
    return SetString(name, WString(value ? u"true" : u"false"));
}

bool CXMLArchiveItem::SetString(const WCHAR* name, const WString& value) {
    StringVariant v(value.data(), value.size());
    if (!v.Ok(value.size())) return false;
    return SetAttribute(name, v.Get());
}

bool CXMLArchiveItem::SetString(const WCHAR* name, BSTR value) {
    // The length comes from the BSTR's own prefix, so `value` must be null or a real BSTR; an
    // ordinary wide-string pointer has no such prefix. Null is stored as an empty string.
    const UINT length = SysStringLen(value);
    StringVariant v(value, length);
    if (!v.Ok(length)) return false;
    return SetAttribute(name, v.Get());
}

CXMLArchiveItemList CXMLArchiveItem::GetChildren(const WCHAR* name) const {
    if (!IsValid()) return CXMLArchiveItemList::Empty();
    return ListOfChildren(document_, element_.Get(), name);
}

// GetItem(0) may itself answer the empty item, so the result needs its own IsValid test.
CXMLArchiveItem CXMLArchiveItem::GetFirstChild(const WCHAR* name) const {
    const CXMLArchiveItemList children = GetChildren(name);
    return children.IsValid() ? children.GetItem(0) : Empty();
}

CXMLArchiveItem CXMLArchiveItem::AddChild(const WCHAR* name) {
    if (!IsValid() || IsEmptyName(name)) return Empty();
    ComPtr<ISimpleXMLDOMElement> child;
    if (FAILED(document_->CreateElement(name, child.Put())) || !child) return Empty();
    // The result is ignored on purpose: indentation is cosmetic, and failing to add it must not
    // prevent the child from being added. It comes first because the text node would have to
    // precede the child.
    AddIndent(depth_);
    if (FAILED(element_->AppendChild(child.Get(), nullptr))) return Empty();
    return CXMLArchiveItem(document_, std::move(child), depth_ + 1);
}

// The text is a line feed followed by `depth` tabs, with the count clamped to 0 through 1022. A
// negative depth therefore gives a bare line feed instead of turning into a huge size_t.
HRESULT CXMLArchiveItem::AddIndent(int32_t depth) {
    if (!IsValid()) return E_FAIL;
    constexpr int32_t kMaxTabs = 1022;
    WString text(1, u'\n');
    text.append(static_cast<size_t>(std::clamp(depth, 0, kMaxTabs)), u'\t');
    ComPtr<ISimpleXMLDOMNode> indent;
    const HRESULT hr = document_->CreateTextNode(text.c_str(), indent.Put());
    if (FAILED(hr)) return hr;
    if (!indent) return E_FAIL;
    return element_->AppendChild(indent.Get(), nullptr);
}

// One tab fewer than AddChild uses, which lines up a closing tag with its opening tag: an item of
// depth 2 asks for two tabs before a child and one here. Depth 0 gives -1, which the clamp turns
// into 0.
HRESULT CXMLArchiveItem::AddIndent() {
    return AddIndent(depth_ - 1);
}

// Decided by the result code alone: a failing request for the first child means leaf. An invalid
// item is not a leaf, so false does not prove that children exist.
bool CXMLArchiveItem::IsLeaf() const {
    if (!IsValid()) return false;
    ComPtr<ISimpleXMLDOMNode> first;
    return FAILED(element_->GetFirstChild(first.Put()));
}

// ---- CXMLArchiveItemList -------------------------------------------------------------------

CXMLArchiveItemList::CXMLArchiveItemList(ComPtr<ISimpleXMLDOMDocument> document,
                                         ComPtr<ISimpleXMLDOMNodeList> nodeList, int32_t count)
    : document_(std::move(document)), nodeList_(std::move(nodeList)), count_(count) {}

const CXMLArchiveItemList& CXMLArchiveItemList::Empty() {
    static const CXMLArchiveItemList empty;
    return empty;
}

// The list holds general nodes, so each is queried for the element interface before it becomes an
// item. The owner document comes from the element itself, not from the list. Depth restarts at 0
// here, however deep the element lies, so a child added to this item gets depth 1.
CXMLArchiveItem CXMLArchiveItemList::GetItem(int32_t index) const {
    if (!IsValid() || index < 0 || index >= count_) return CXMLArchiveItem::Empty();
    ComPtr<ISimpleXMLDOMNode> node;
    if (FAILED(nodeList_->GetItem(index, node.Put())) || !node) return CXMLArchiveItem::Empty();
    ComPtr<ISimpleXMLDOMElement> element;
    if (FAILED(QueryInterfaceAs(node.Get(), IID_ISimpleXMLDOMElement, &element)) || !element) {
        return CXMLArchiveItem::Empty();
    }
    ComPtr<ISimpleXMLDOMDocument> owner;
    element->GetOwnerDocument(owner.Put());  // none: the item is not valid
    return CXMLArchiveItem(std::move(owner), std::move(element), 0);
}

// No validity test is needed for the list: GetItem answers the empty item, whose GetChildren
// answers the empty list.
CXMLArchiveItemList CXMLArchiveItemList::GetChildren(int32_t index, const WCHAR* name) const {
    if (index < 0 || index >= count_) return Empty();
    return GetItem(index).GetChildren(name);
}

// Gate for the indexed operations below. When it fails, `out` is untouched and the result is
// false. That includes the reference form of GetInt, which on an item would have written the
// default and returned true.
bool CXMLArchiveItemList::Usable(int32_t index, const WCHAR* name) const {
    return IsValid() && index >= 0 && index < count_ && !IsEmptyName(name);
}

bool CXMLArchiveItemList::GetAttribute(int32_t index, const WCHAR* name, VARIANT* out) const {
    return Usable(index, name) && GetItem(index).GetAttribute(name, out);
}
bool CXMLArchiveItemList::GetInt(int32_t index, const WCHAR* name, int* out, int defaultValue) const {
    return Usable(index, name) && GetItem(index).GetInt(name, out, defaultValue);
}
bool CXMLArchiveItemList::GetInt(int32_t index, const WCHAR* name, int& out, int defaultValue) const {
    return Usable(index, name) && GetItem(index).GetInt(name, out, defaultValue);
}
bool CXMLArchiveItemList::GetBool(int32_t index, const WCHAR* name, bool* out, bool defaultValue) const {
    return Usable(index, name) && GetItem(index).GetBool(name, out, defaultValue);
}
bool CXMLArchiveItemList::GetString(int32_t index, const WCHAR* name, WString* out,
                                    const WCHAR* defaultText) const {
    return Usable(index, name) && GetItem(index).GetString(name, out, defaultText);
}
bool CXMLArchiveItemList::GetString(int32_t index, const WCHAR* name, BSTR* out,
                                    const WCHAR* defaultText) const {
    return Usable(index, name) && GetItem(index).GetString(name, out, defaultText);
}
// The setters work on a temporary item, yet the change lasts because that item refers to the
// element in the document and not to a copy.
bool CXMLArchiveItemList::SetAttribute(int32_t index, const WCHAR* name, const VARIANT& value) {
    return Usable(index, name) && GetItem(index).SetAttribute(name, value);
}
bool CXMLArchiveItemList::SetInt(int32_t index, const WCHAR* name, int value) {
    return Usable(index, name) && GetItem(index).SetInt(name, value);
}
bool CXMLArchiveItemList::SetBool(int32_t index, const WCHAR* name, bool value) {
    return Usable(index, name) && GetItem(index).SetBool(name, value);
}
bool CXMLArchiveItemList::SetString(int32_t index, const WCHAR* name, const WString& value) {
    return Usable(index, name) && GetItem(index).SetString(name, value);
}
bool CXMLArchiveItemList::SetString(int32_t index, const WCHAR* name, BSTR value) {
    return Usable(index, name) && GetItem(index).SetString(name, value);
}

// ---- CXMLArchive ---------------------------------------------------------------------------

CXMLArchive::CXMLArchive(const WCHAR* path, int createdNew, const WCHAR* declaration)
    : declaration_(declaration != nullptr ? declaration : u"") {
    // A constructor cannot return the HRESULT, so it is dropped here and failure shows only
    // through IsOpen.
    Open(path, createdNew);
}

CXMLArchive::CXMLArchive(HMODULE module, const WCHAR* path, int createdNew, const WCHAR* declaration)
    : declaration_(declaration != nullptr ? declaration : u"") {
    if (IsEmptyName(path)) return;
    WString full(path);
    if (full[0] != u'/') {
        constexpr DWORD kModulePathChars = 1024;
        WCHAR buffer[kModulePathChars + 1] = {};
        const DWORD n = GetModuleFileNameW(module, buffer, kModulePathChars);
        // GetModuleFileNameW returns the full buffer size when the name does not fit, so n equal
        // to 1024 is rejected as well.
        if (n == 0 || n >= kModulePathChars) return;  // no module name, or one that was cut
        WString folder(buffer, n);
        const size_t slash = folder.find_last_of(u'/');
        // The slash itself is kept so that the parts can be joined directly: "/opt/app/intro.so"
        // with "ui/a.xml" gives "/opt/app/ui/a.xml". Without a slash the folder becomes empty and
        // the path stays relative.
        folder.erase(slash == WString::npos ? 0 : slash + 1);
        full = folder + full;
    }
    Open(full.c_str(), createdNew);
}

CXMLArchive::CXMLArchive(const WCHAR* xmlText) {
    if (xmlText != nullptr) LoadFromString(xmlText);
}

// Any document held before is released first, so a failed reopening does not leave the old one in
// use. For a new document the path is only remembered for Save; no file is read.
HRESULT CXMLArchive::Open(const WCHAR* path, int createdNew) {
    document_.Reset();
    ComPtr<ISimpleXMLDOMDocument> document;
    const HRESULT created = CSimpleXMLDocument::CreateInstance(document.Put());
    if (FAILED(created)) return created;
    // The member is set before any content exists because CreateDeclaration works on document_.
    // That is why a later failure has to reset it.
    document_ = document;
    path_.assign(path != nullptr ? path : u"");
    createdNew_ = createdNew;
    document_->SetOption1(VARIANT_TRUE);
    document_->SetOption2(VARIANT_FALSE);
    HRESULT hr;
    if (createdNew != 0) {
        hr = CreateDeclaration();
    } else {
        StringVariant where(path_.data(), path_.size());
        VARIANT_BOOL ok = VARIANT_FALSE;
        hr = where.Ok(path_.size()) ? document_->Load(where.Get(), &ok) : E_OUTOFMEMORY;
        // The load reports through two channels: a successful HRESULT can come with a false flag,
        // and either one makes the opening fail.
        if (SUCCEEDED(hr) && ok == VARIANT_FALSE) hr = E_FAIL;
    }
    if (FAILED(hr)) document_.Reset();
    return hr;
}

// Appends a node on every successful call, and Open already calls it for a new document, so a
// further call would add a second declaration.
HRESULT CXMLArchive::CreateDeclaration() {
    if (!document_) return E_FAIL;
    if (declaration_.empty()) declaration_ = kDefaultXmlDeclaration;
    ComPtr<ISimpleXMLDOMProcessingInstruction> declaration;
    const HRESULT hr =
        document_->CreateProcessingInstruction(u"xml", declaration_.c_str(), declaration.Put());
    if (FAILED(hr)) return hr;
    return document_->AppendChild(declaration.Get(), nullptr);
}

// Clearing path_ removes the target of an earlier Open, so Save cannot write this text over that
// file. createdNew_ goes to 0 because SelectRoot refuses documents created new.
HRESULT CXMLArchive::LoadFromString(const WCHAR* xmlText) {
    document_.Reset();
    path_.clear();
    createdNew_ = 0;
    ComPtr<ISimpleXMLDOMDocument> document;
    if (FAILED(CSimpleXMLDocument::CreateInstance(document.Put()))) return E_FAIL;
    document->SetOption1(VARIANT_TRUE);
    document->SetOption2(VARIANT_FALSE);
    BSTR text = SysAllocString(xmlText);
    // SysAllocString answers null for null input too, so only a null result for real text means
    // that memory ran out.
    if (text == nullptr && xmlText != nullptr) return E_OUTOFMEMORY;
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = document->LoadXML(text, &ok);
    SysFreeString(text);
    if (SUCCEEDED(hr) && ok == VARIANT_FALSE) hr = E_FAIL;
    // The document is published only after parsing succeeded; until then document_ stays null and
    // the archive counts as not open.
    if (SUCCEEDED(hr)) document_ = std::move(document);
    return hr;
}

HRESULT CXMLArchive::Save() {
    if (!document_) return E_FAIL;
    StringVariant where(path_.data(), path_.size());
    if (!where.Ok(path_.size())) return E_OUTOFMEMORY;
    return document_->Save(where.Get());
}

// Resolves the first two segments together, because the top-level list is only a step on the way.
// An empty second name selects nothing, so a path of one segment never gives a result.
CXMLArchiveItemList CXMLArchive::SelectRoot(const WString& first, const WString& second) const {
    if (!document_ || createdNew_ != 0) return CXMLArchiveItemList::Empty();
    const CXMLArchiveItemList tops = ListOfChildren(document_, document_.Get(), first.c_str());
    if (!tops.IsValid()) return CXMLArchiveItemList::Empty();
    return tops.GetChildren(0, second.c_str());
}

CXMLArchiveItemList CXMLArchive::SelectItems(const WCHAR* path) const {
    const size_t length = WStrLen(path);
    if (length == 0 || length > kMaxArchivePathLength) return CXMLArchiveItemList::Empty();
    // Starting with one empty segment means segments[0] exists whatever the path holds. A leading
    // separator leaves it empty, and the walk then finds nothing.
    std::vector<WString> segments(1);
    for (size_t i = 0; i < length; ++i) {
        if (path[i] == u'/' || path[i] == u'\\') {
            segments.emplace_back();
        } else {
            segments.back() += path[i];
        }
    }
    // For "Root\UIConfig/Text/TextItem" this call yields the UIConfig elements under the first
    // Root. The loop then takes Text at i = 2 and TextItem at i = 3, and returns at i = 4.
    CXMLArchiveItemList current = SelectRoot(segments[0], segments.size() > 1 ? segments[1] : WString());
    for (size_t i = 2; current.IsValid(); ++i) {
        // Reaching the end and meeting an empty segment both return the current list, so "A/B/"
        // and "A/B//C" select the same elements as "A/B".
        if (i >= segments.size() || segments[i].empty()) return current;
        current = current.GetChildren(0, segments[i].c_str());
    }
    return CXMLArchiveItemList::Empty();
}

CXMLArchiveItem CXMLArchive::GetFirstItem(const WCHAR* path) const {
    const CXMLArchiveItemList list = SelectItems(path);
    return list.IsValid() ? list.GetItem(0) : CXMLArchiveItem::Empty();
}

CXMLArchiveItem CXMLArchive::AddTopItem(const WCHAR* name) {
    if (!document_ || createdNew_ == 0 || IsEmptyName(name)) return CXMLArchiveItem::Empty();
    ComPtr<ISimpleXMLDOMElement> element;
    if (FAILED(document_->CreateElement(name, element.Put())) || !element) return CXMLArchiveItem::Empty();
    if (FAILED(document_->AppendChild(element.Get(), nullptr))) return CXMLArchiveItem::Empty();
    // Starting at depth 1 gives children of the top element one tab of indentation.
    return CXMLArchiveItem(document_, std::move(element), 1);
}

// ---- ParseIntValue and string helpers ------------------------------------------------------

int ParseIntValue(const WCHAR* text, int length, int defaultValue) {
    if (text == nullptr || length <= 0) return defaultValue;
    int pos = 0;
    while (pos < length && (text[pos] == u'\t' || text[pos] == u' ')) ++pos;
    const int remaining = length - pos;
    if (remaining <= 0) return defaultValue;
    const WCHAR* s = text + pos;
    // Ten characters are the prefix plus eight digits, the most that fit into 32 bits. The limit
    // counts everything left in the text, so "0x1F" gives 1 * 16 + 15 = 31, but a longer text with
    // the same start is parsed as decimal.
    if (remaining >= 3 && remaining <= 10 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
        uint32_t value = 0;
        for (int i = 2; i < remaining; ++i) {
            const WCHAR c = s[i];
            uint32_t digit;
            if (c >= u'0' && c <= u'9') {
                digit = c - u'0';
            } else if (c >= u'a' && c <= u'f') {
                digit = c - u'a' + 10;
            } else if (c >= u'A' && c <= u'F') {
                digit = c - u'A' + 10;
            } else {
                // The first character that is no hex digit ends the number and keeps what was read
                // so far; "0xZZ" gives 0, not the default.
                break;
            }
            value = value * 16 + digit;
        }
        return static_cast<int>(value);
    }
    // The view ends at the first NUL or at the given length, whichever comes first, so the text
    // need not be terminated.
    size_t n = 0;
    while (n < static_cast<size_t>(remaining) && s[n] != 0) ++n;
    return WToI(WStringView(s, n));
}

int ParseIntValue(const WString& text, int defaultValue) {
    return ParseIntValue(text.c_str(), static_cast<int>(std::min<size_t>(text.size(), INT32_MAX)),
                         defaultValue);
}

const WCHAR* WStrEnd(const WCHAR* s) {
    return s == nullptr ? nullptr : s + WStrLen(s);
}

// With "a", NUL, "b", NUL and `end` just after the last NUL, the call on "a" gives "b" and the
// call on "b" gives null. If the list closes with an extra NUL inside the range, an empty string
// is returned before null.
const WCHAR* NextMultiString(const WCHAR* s, const WCHAR* end) {
    if (s == nullptr || s >= end) return nullptr;
    const WCHAR* p = s;
    while (p < end && *p != 0) ++p;
    const WCHAR* next = p + 1;
    return next < end ? next : nullptr;
}

const WCHAR* NextMultiStringTrimmed(const WCHAR* s, const WCHAR* end, WString* out) {
    // Cleared before the range check, so no text from an earlier round remains when there is
    // nothing to read.
    if (out != nullptr) out->clear();
    if (s == nullptr || s >= end) return nullptr;
    const WCHAR* p = s;
    while (p < end && (*p == u'\t' || *p == u' ')) ++p;
    const WCHAR* stop = p;
    while (stop < end && *stop != 0) ++stop;
    const WCHAR* last = stop;
    while (last > p && IsWideSpace(last[-1])) --last;
    if (out != nullptr) out->assign(p, last);
    // Continues from the NUL at `stop`, not from the trimmed end at `last`; otherwise the cut
    // white space would be taken for the next string.
    const WCHAR* next = stop + 1;
    return next < end ? next : nullptr;
}

int ReplaceChar(WString& s, WCHAR from, WCHAR to) {
    int count = 0;
    for (WCHAR& c : s) {
        if (c == from) {
            c = to;
            ++count;
        }
    }
    return count;
}

// The end is trimmed first, and both loops stop where b meets e. Text of white space alone leaves
// e = 0 and becomes empty; " ab " gives b = 1, e = 3 and the two characters between.
void TrimBoth(WString& s) {
    if (s.empty()) return;
    size_t b = 0;
    size_t e = s.size();
    while (e > b && IsWideSpace(s[e - 1])) --e;
    while (b < e && IsWideSpace(s[b])) ++b;
    s = s.substr(b, e - b);
}
