// The introduction program's own XML document model: reference-counted element and
// attribute nodes behind component-style interfaces, a tolerant reader of UTF-16 text and a
// writer of UTF-16 files.
//
// The model keeps elements and their attributes and nothing else: text between tags,
// comments and declarations are dropped when a document is read. Malformed markup is never
// an error: the reader keeps what it could build (unclosed elements, end tags that close
// the wrong element). Text is taken as UTF-16 code units as they are, never converted.
//
// Ownership: every factory hands out an object holding one reference, owned by the caller.
// A parent owns its children, an element its attributes, a node list its items; parent and
// owner-document links never own. Whoever holds a node holds its document while using it.
// When a parent lets go of its children (it is destroyed, or a document is read anew) it
// clears their parent links, so a child kept elsewhere never points at a dead parent.
//
// Limits that keep hostile input bounded (each makes the load fail and leaves the document
// empty, or for files, unchanged): a file over kMaxXmlFileBytes is not read; elements nest
// at most kMaxXmlDepth deep; the tokens of a text hold at most kXmlTokenBudgetFactor times
// its characters (only stray '>' characters between tags make tokens overlap).
//
// No locks: reference counts are interlocked, everything else is one thread per document.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "intro/com/com.h"
#include "platform/base/types.h"

inline constexpr size_t kMaxXmlFileBytes = 4u << 20;  // a configuration file is a few KiB
inline constexpr size_t kMaxXmlDepth = 256;           // real files nest five levels deep
inline constexpr size_t kXmlTokenBudgetFactor = 4;
// Element names are compared over at most this many characters.
inline constexpr size_t kXmlTagNameCompareLength = 100;

extern const IID IID_ISimpleXMLDOMNode;          // {2933BF80-7B36-11D2-B20E-00C04F983E60}
extern const IID IID_ISimpleXMLChildNodeExtend;  // {0EFD9AC6-CE63-4721-BDF4-FDD2DFF92231}
extern const IID IID_ISimpleXMLDOMElement;       // {2933BF86-7B36-11D2-B20E-00C04F983E60}
extern const IID IID_ISimpleXMLDOMDocument;      // {2933BF81-7B36-11D2-B20E-00C04F983E60}
extern const IID IID_ISimpleXMLDOMAttribute;     // {2933BF85-7B36-11D2-B20E-00C04F983E60}
extern const IID IID_ISimpleXMLDOMNodeList;      // {2933BF82-7B36-11D2-B20E-00C04F983E60}

class ISimpleXMLDOMDocument;
class ISimpleXMLDOMNodeList;
class ISimpleXMLDOMAttribute;
class ISimpleXMLDOMProcessingInstruction;

// ---- Interfaces (operations in table order) ----------------------------------------------

class ISimpleXMLDOMNode : public IUnknown {
public:
    // `out`, when given, is set to null and stays null. Sets the child's parent link and
    // keeps an owning reference at the end of the children.
    virtual HRESULT AppendChild(ISimpleXMLDOMNode* child, ISimpleXMLDOMNode** out) = 0;
    // E_FAIL without children.
    virtual HRESULT GetFirstChild(ISimpleXMLDOMNode** out) = 0;
    // E_FAIL without a parent; `out` is then left as it was.
    virtual HRESULT GetParentNode(ISimpleXMLDOMNode** out) = 0;
    virtual HRESULT GetOwnerDocument(ISimpleXMLDOMDocument** out) = 0;
    // Valid while the node lives and its name is unchanged.
    virtual const WCHAR* GetNodeName() = 0;
    virtual HRESULT SetParentNode(ISimpleXMLDOMNode* parent) = 0;

protected:
    ~ISimpleXMLDOMNode() = default;
};

class ISimpleXMLChildNodeExtend : public IUnknown {
public:
    virtual HRESULT GetChildCount(LONG* out) = 0;
    virtual HRESULT GetChildAt(LONG index, ISimpleXMLDOMNode** out) = 0;
    // Ancestors minus one, never below 0: a top-level element has depth 0.
    virtual LONG GetDepth() = 0;

protected:
    ~ISimpleXMLChildNodeExtend() = default;
};

class ISimpleXMLDOMElement : public ISimpleXMLDOMNode {
public:
    // Direct children whose name equals `name` over its first 100 characters, in order.
    virtual HRESULT GetElementsByTagName(const WCHAR* name, ISimpleXMLDOMNodeList** out) = 0;
    // E_FAIL when no attribute has exactly this name.
    virtual HRESULT GetAttribute(const WCHAR* name, VARIANT* out) = 0;
    // Replaces an attribute of the same name in place, else appends.
    virtual HRESULT SetAttributeNode(ISimpleXMLDOMAttribute* attribute, ISimpleXMLDOMAttribute** out) = 0;

protected:
    ~ISimpleXMLDOMElement() = default;
};

class ISimpleXMLDOMDocument : public ISimpleXMLDOMElement {
public:
    // `path` must be a VT_BSTR (E_FAIL otherwise); `ok` tells whether the file was read.
    virtual HRESULT Load(VARIANT path, VARIANT_BOOL* ok) = 0;
    // Parses all of `text` (its SysStringLen characters); S_OK whatever `ok` says.
    virtual HRESULT LoadXML(BSTR text, VARIANT_BOOL* ok) = 0;
    virtual HRESULT Save(VARIANT path) = 0;
    virtual HRESULT CreateElement(const WCHAR* name, ISimpleXMLDOMElement** out) = 0;
    virtual HRESULT CreateAttribute(const WCHAR* name, ISimpleXMLDOMAttribute** out) = 0;
    // The model has no text nodes: always E_NOTIMPL.
    virtual HRESULT CreateTextNode(const WCHAR* text, ISimpleXMLDOMNode** out) = 0;
    // Target and data are ignored: the node is always "?xml".
    virtual HRESULT CreateProcessingInstruction(const WCHAR* target, const WCHAR* data,
                                                ISimpleXMLDOMProcessingInstruction** out) = 0;
    virtual HRESULT SetOption1(VARIANT_BOOL value) = 0;
    virtual HRESULT SetOption2(VARIANT_BOOL value) = 0;

protected:
    ~ISimpleXMLDOMDocument() = default;
};

class ISimpleXMLDOMAttribute : public ISimpleXMLDOMNode {
public:
    virtual HRESULT PutValue(VARIANT value) = 0;
    virtual HRESULT GetValue(VARIANT* out) = 0;

protected:
    ~ISimpleXMLDOMAttribute() = default;
};

class ISimpleXMLDOMProcessingInstruction : public ISimpleXMLDOMNode {
protected:
    ~ISimpleXMLDOMProcessingInstruction() = default;
};

class ISimpleXMLDOMNodeList : public IUnknown {
public:
    virtual HRESULT GetItem(LONG index, ISimpleXMLDOMNode** out) = 0;
    virtual HRESULT GetLength(LONG* out) = 0;

protected:
    ~ISimpleXMLDOMNodeList() = default;
};

// ---- Classes -----------------------------------------------------------------------------

// A reference count that starts at 0; the object deletes itself when it falls back to 0.
class CSimpleObject : public IUnknown {
public:
    virtual void DestroySelf();
    virtual LONG IncrementRef();
    virtual LONG DecrementRef();
    // The QueryInterface logic: each class answers its own identifiers, then its base's.
    virtual HRESULT FindInterface(REFIID iid, void** out);
    virtual ~CSimpleObject() = default;

protected:
    std::atomic<LONG> refCount_{0};
};

// Forwards the three IUnknown operations of every interface branch to the object's own.
#define VESK_SIMPLE_OBJECT_UNKNOWN                            \
    HRESULT QueryInterface(REFIID iid, void** out) override { \
        if (out == nullptr) return E_INVALIDARG;              \
        *out = nullptr;                                       \
        return FindInterface(iid, out);                       \
    }                                                         \
    ULONG AddRef() override {                                 \
        return static_cast<ULONG>(IncrementRef());            \
    }                                                         \
    ULONG Release() override {                                \
        return static_cast<ULONG>(DecrementRef());            \
    }

// Forwards the node operations of a second ISimpleXMLDOMNode branch to CSimpleXMLNode's.
#define VESK_SIMPLE_XML_NODE_FORWARDS                                           \
    HRESULT AppendChild(ISimpleXMLDOMNode* c, ISimpleXMLDOMNode** o) override { \
        return CSimpleXMLNode::AppendChild(c, o);                               \
    }                                                                           \
    HRESULT GetFirstChild(ISimpleXMLDOMNode** o) override {                     \
        return CSimpleXMLNode::GetFirstChild(o);                                \
    }                                                                           \
    HRESULT GetParentNode(ISimpleXMLDOMNode** o) override {                     \
        return CSimpleXMLNode::GetParentNode(o);                                \
    }                                                                           \
    HRESULT GetOwnerDocument(ISimpleXMLDOMDocument** o) override {              \
        return CSimpleXMLNode::GetOwnerDocument(o);                             \
    }                                                                           \
    const WCHAR* GetNodeName() override {                                       \
        return CSimpleXMLNode::GetNodeName();                                   \
    }                                                                           \
    HRESULT SetParentNode(ISimpleXMLDOMNode* p) override {                      \
        return CSimpleXMLNode::SetParentNode(p);                                \
    }

class CSimpleXMLNode : public CSimpleObject, public ISimpleXMLDOMNode, public ISimpleXMLChildNodeExtend {
public:
    // A plain named node without attributes; nothing in the program makes one.
    static HRESULT CreateInstance(ISimpleXMLDOMNode** out);

    VESK_SIMPLE_OBJECT_UNKNOWN
    HRESULT FindInterface(REFIID iid, void** out) override;

    HRESULT AppendChild(ISimpleXMLDOMNode* child, ISimpleXMLDOMNode** out) override;
    HRESULT GetFirstChild(ISimpleXMLDOMNode** out) override;
    HRESULT GetParentNode(ISimpleXMLDOMNode** out) override;
    HRESULT GetOwnerDocument(ISimpleXMLDOMDocument** out) override;
    const WCHAR* GetNodeName() override;
    HRESULT SetParentNode(ISimpleXMLDOMNode* parent) override;

    HRESULT GetChildCount(LONG* out) override;
    HRESULT GetChildAt(LONG index, ISimpleXMLDOMNode** out) override;
    LONG GetDepth() override;

    ~CSimpleXMLNode() override;

    // For the model's own reader and writer.
    ISimpleXMLDOMNode* NodeSide() { return static_cast<ISimpleXMLDOMNode*>(this); }
    const WString& Name() const { return name_; }
    void SetName(WString name) { name_ = std::move(name); }
    void SetOwnerDocument(ISimpleXMLDOMDocument* document) { ownerDocument_ = document; }
    const std::vector<ComPtr<ISimpleXMLDOMNode>>& Children() const { return children_; }
    // Lets go of every child (clearing its parent link).
    void ReleaseChildren();
    // The model's object behind one of its interfaces; null for a foreign object.
    static CSimpleXMLNode* ImplOf(IUnknown* node);

protected:
    ISimpleXMLDOMDocument* ownerDocument_ = nullptr;  // not owned
    ISimpleXMLDOMNode* parent_ = nullptr;             // not owned
    WString name_;
    std::vector<ComPtr<ISimpleXMLDOMNode>> children_;
};

class CSimpleXMLElement : public CSimpleXMLNode, public ISimpleXMLDOMElement {
public:
    // An element with this name, no owner document and no parent.
    static HRESULT CreateInstance(const WCHAR* name, CSimpleXMLElement** out);

    VESK_SIMPLE_OBJECT_UNKNOWN
    VESK_SIMPLE_XML_NODE_FORWARDS
    HRESULT FindInterface(REFIID iid, void** out) override;

    HRESULT GetElementsByTagName(const WCHAR* name, ISimpleXMLDOMNodeList** out) override;
    HRESULT GetAttribute(const WCHAR* name, VARIANT* out) override;
    HRESULT SetAttributeNode(ISimpleXMLDOMAttribute* attribute, ISimpleXMLDOMAttribute** out) override;

    // Fills name and attributes from the text of a start tag (without '<', '>' and a
    // closing '/').
    void ParseStartTag(const WCHAR* begin, const WCHAR* end);

    ISimpleXMLDOMElement* ElementSide() { return static_cast<ISimpleXMLDOMElement*>(this); }
    size_t AttributeCount() const { return attributes_.size(); }
    ISimpleXMLDOMAttribute* AttributeAt(size_t i) const { return attributes_[i].Get(); }

private:
    ISimpleXMLDOMAttribute* FindAttribute(const WCHAR* name, size_t length, size_t* index) const;

    std::vector<ComPtr<ISimpleXMLDOMAttribute>> attributes_;
    // Name -> position, kept once an element has many attributes, so that a tag with
    // thousands of them is not read in quadratic time.
    std::unique_ptr<std::unordered_map<WString, size_t>> attributeIndex_;
};

class CSimpleXMLDocument : public CSimpleXMLElement, public ISimpleXMLDOMDocument {
public:
    static HRESULT CreateInstance(ISimpleXMLDOMDocument** out);

    VESK_SIMPLE_OBJECT_UNKNOWN
    VESK_SIMPLE_XML_NODE_FORWARDS
    HRESULT FindInterface(REFIID iid, void** out) override;

    HRESULT GetElementsByTagName(const WCHAR* name, ISimpleXMLDOMNodeList** out) override {
        return CSimpleXMLElement::GetElementsByTagName(name, out);
    }
    HRESULT GetAttribute(const WCHAR* name, VARIANT* out) override {
        return CSimpleXMLElement::GetAttribute(name, out);
    }
    HRESULT SetAttributeNode(ISimpleXMLDOMAttribute* attribute, ISimpleXMLDOMAttribute** out) override {
        return CSimpleXMLElement::SetAttributeNode(attribute, out);
    }

    HRESULT Load(VARIANT path, VARIANT_BOOL* ok) override;
    HRESULT LoadXML(BSTR text, VARIANT_BOOL* ok) override;
    HRESULT Save(VARIANT path) override;
    HRESULT CreateElement(const WCHAR* name, ISimpleXMLDOMElement** out) override;
    HRESULT CreateAttribute(const WCHAR* name, ISimpleXMLDOMAttribute** out) override;
    HRESULT CreateTextNode(const WCHAR* text, ISimpleXMLDOMNode** out) override;
    HRESULT CreateProcessingInstruction(const WCHAR* target, const WCHAR* data,
                                        ISimpleXMLDOMProcessingInstruction** out) override;
    HRESULT SetOption1(VARIANT_BOOL value) override;
    HRESULT SetOption2(VARIANT_BOOL value) override;

    // Reads a whole UTF-16LE file. A file that cannot be opened, is too big or cannot be
    // read whole leaves the document as it was.
    bool LoadFile(const WCHAR* path);
    // Writes FF FE and the serialized text; false when the file cannot be opened or written.
    bool SaveFile(const WCHAR* path);
    WString SerializeDocument();
    void SerializeElement(CSimpleXMLNode* node, WString& out);
    static WString FormatValue(const VARIANT& value);

    ISimpleXMLDOMDocument* DocumentSide() { return static_cast<ISimpleXMLDOMDocument*>(this); }
};

class CSimpleXMLDOMAttribute : public CSimpleXMLNode, public ISimpleXMLDOMAttribute {
public:
    static HRESULT CreateInstance(const WCHAR* name, CSimpleXMLDOMAttribute** out);

    VESK_SIMPLE_OBJECT_UNKNOWN
    VESK_SIMPLE_XML_NODE_FORWARDS
    HRESULT FindInterface(REFIID iid, void** out) override;

    HRESULT PutValue(VARIANT value) override;
    HRESULT GetValue(VARIANT* out) override;

    // Reads `name="value"` from `pos` (blanks skipped first); on success `pos` is the
    // character after the closing quote. False when no '=' or no pair of double quotes
    // follows.
    bool ParseAttribute(const WCHAR*& pos, const WCHAR* end);

    const VARIANT& Value() const { return value_; }
    ISimpleXMLDOMAttribute* AttributeSide() { return static_cast<ISimpleXMLDOMAttribute*>(this); }

    ~CSimpleXMLDOMAttribute() override;

private:
    VARIANT value_{};
};

class CSimpleXMLDOMProcessingInstruction : public CSimpleXMLNode, public ISimpleXMLDOMProcessingInstruction {
public:
    static HRESULT CreateInstance(ISimpleXMLDOMProcessingInstruction** out);

    VESK_SIMPLE_OBJECT_UNKNOWN
    VESK_SIMPLE_XML_NODE_FORWARDS
};

class CSimpleXMLDOMNodeList : public CSimpleObject, public ISimpleXMLDOMNodeList {
public:
    static HRESULT CreateInstance(CSimpleXMLDOMNodeList** out);

    VESK_SIMPLE_OBJECT_UNKNOWN
    HRESULT FindInterface(REFIID iid, void** out) override;

    HRESULT GetItem(LONG index, ISimpleXMLDOMNode** out) override;
    HRESULT GetLength(LONG* out) override;

    void Append(ISimpleXMLDOMNode* node) { items_.emplace_back(node); }
    ISimpleXMLDOMNodeList* ListSide() { return static_cast<ISimpleXMLDOMNodeList*>(this); }

private:
    std::vector<ComPtr<ISimpleXMLDOMNode>> items_;
};

// Reads UTF-16 text into a document. Not an interface object: made on the stack by Load
// and LoadXML.
class CSimpleXMLParser {
public:
    // One token: the text between '<' and '>' (without them).
    struct Token {
        const WCHAR* begin;
        size_t length;
    };

    // `byteCount` is rounded down to whole characters.
    CSimpleXMLParser(CSimpleXMLDocument* document, const WCHAR* text, size_t byteCount);

    // False for a missing document or text, no bytes, no tokens, a text beyond the limits.
    // Once there is at least one byte the document's old content is gone.
    bool Parse();
    // False when the tokens would exceed their budget.
    bool Tokenize(std::vector<Token>& tokens) const;
    bool BuildTree(const std::vector<Token>& tokens);
    ComPtr<CSimpleXMLElement> CreateElementFromTag(const WCHAR* begin, const WCHAR* end);

private:
    CSimpleXMLDocument* document_;
    const WCHAR* start_;
    const WCHAR* end_;
    size_t byteCount_;
};

// Advances over tab, line feed, carriage return and blank; null at a NUL or at `end`.
const WCHAR* SkipXmlBlanks(const WCHAR* pos, const WCHAR* end);
// The wide white-space test used for trimming (Unicode white space, as the platform's).
bool IsWideSpace(WCHAR c);
