// Typed access to the introduction program's XML file: an archive opens one document of
// the model in xml/simple_xml.h, selects the repeated elements of a section by a
// slash-separated path and reads their attributes as strings, integers and booleans with
// defaults. Each element reached is a CXMLArchiveItem, each selection a CXMLArchiveItemList.
//
// Items and lists are small values: a copy shares the same document, element or node list.
// Both keep the document alive on their own, so they stay usable after the archive is gone.
// Every lookup that finds nothing answers a copy of the shared empty item or list, which is
// never valid; every typed getter then leaves its default in place. Nothing is logged.
//
// Names of elements and attributes are NUL-terminated wide strings; a null or empty name
// is treated as missing. Element names compare case-sensitively over their first 100
// characters, and only among direct children.
#pragma once

#include <cstdint>
#include <string>

#include "intro/com/com.h"
#include "intro/xml/simple_xml.h"
#include "platform/base/types.h"
#include "platform/modules/modules.h"

// A path longer than this selects nothing.
inline constexpr size_t kMaxArchivePathLength = 2048;
// The text CreateDeclaration uses when the archive was given none.
inline constexpr const WCHAR* kDefaultXmlDeclaration = u"version='1.0' encoding='utf-16'";

class CXMLArchiveItemList;

class CXMLArchiveItem {
public:
    CXMLArchiveItem() = default;
    CXMLArchiveItem(ComPtr<ISimpleXMLDOMDocument> document, ComPtr<ISimpleXMLDOMElement> element,
                    int32_t depth);
    CXMLArchiveItem(const CXMLArchiveItem&) = default;
    CXMLArchiveItem& operator=(const CXMLArchiveItem&) = default;
    virtual ~CXMLArchiveItem() = default;

    // The shared "not found" item.
    static const CXMLArchiveItem& Empty();

    // Both the document and the element are present.
    bool IsValid() const;

    // Clears `out` (which must be initialised) and fills it with the attribute's value.
    bool GetAttribute(const WCHAR* name, VARIANT* out) const;
    // Checking form: false (out untouched) for an empty name; otherwise out = default, and
    // when the attribute holds a string, out = ParseIntValue of it and the result is true.
    bool GetInt(const WCHAR* name, int* out, int defaultValue) const;
    // Answering form: always writes out (the default when the name is empty, the item is
    // invalid or the attribute missing) and always returns true.
    bool GetInt(const WCHAR* name, int& out, int defaultValue) const;
    // True when the string value begins with "true" (case-sensitive).
    bool GetBool(const WCHAR* name, bool* out, bool defaultValue) const;
    // Character-string form: the attribute's string and true; else the default (empty when
    // null) and false. An empty name: false, out untouched.
    bool GetString(const WCHAR* name, WString* out, const WCHAR* defaultText = nullptr) const;
    // Automation-string form, same rules; *out must be null or a BSTR this call may free,
    // and the caller frees the string it receives.
    bool GetString(const WCHAR* name, BSTR* out, const WCHAR* defaultText) const;

    // A new attribute with a copy of the value; one of the same name is replaced in place.
    bool SetAttribute(const WCHAR* name, const VARIANT& value);
    bool SetInt(const WCHAR* name, int value);
    bool SetBool(const WCHAR* name, bool value);
    bool SetString(const WCHAR* name, const WString& value);
    bool SetString(const WCHAR* name, BSTR value);

    // The direct children of this name; the empty list when there are none.
    CXMLArchiveItemList GetChildren(const WCHAR* name) const;
    CXMLArchiveItem GetFirstChild(const WCHAR* name) const;
    // Appends a new element; the new item's depth is this one's plus one.
    CXMLArchiveItem AddChild(const WCHAR* name);
    // Asks for an indentation text node; the model has none, so this fails (E_NOTIMPL) and
    // changes nothing. The written file is indented by the document writer alone.
    HRESULT AddIndent(int32_t depth);
    HRESULT AddIndent();

    bool IsLeaf() const;
    int32_t GetDepth() const { return depth_; }

private:
    // The attribute's string, when it exists and holds one.
    bool ReadString(const WCHAR* name, WString* out) const;

    ComPtr<ISimpleXMLDOMDocument> document_;
    ComPtr<ISimpleXMLDOMElement> element_;
    int32_t depth_ = 0;
};

class CXMLArchiveItemList {
public:
    CXMLArchiveItemList() = default;
    CXMLArchiveItemList(ComPtr<ISimpleXMLDOMDocument> document, ComPtr<ISimpleXMLDOMNodeList> nodeList,
                        int32_t count);
    CXMLArchiveItemList(const CXMLArchiveItemList&) = default;
    CXMLArchiveItemList& operator=(const CXMLArchiveItemList&) = default;
    virtual ~CXMLArchiveItemList() = default;

    // The shared "not found" list.
    static const CXMLArchiveItemList& Empty();

    // A node list with at least one item.
    bool IsValid() const { return nodeList_ && count_ > 0; }
    int32_t GetCount() const { return count_; }
    // The element at `index` with its owner document, depth 0; the empty item for a bad
    // index or a node that is not an element.
    CXMLArchiveItem GetItem(int32_t index) const;
    CXMLArchiveItem GetItem() const { return GetItem(0); }
    CXMLArchiveItemList GetChildren(int32_t index, const WCHAR* name) const;

    // The item operations at an index: false for an invalid list, a bad index or an empty
    // name.
    bool GetAttribute(int32_t index, const WCHAR* name, VARIANT* out) const;
    bool GetInt(int32_t index, const WCHAR* name, int* out, int defaultValue) const;
    bool GetInt(int32_t index, const WCHAR* name, int& out, int defaultValue) const;
    bool GetBool(int32_t index, const WCHAR* name, bool* out, bool defaultValue) const;
    bool GetString(int32_t index, const WCHAR* name, WString* out, const WCHAR* defaultText = nullptr) const;
    bool GetString(int32_t index, const WCHAR* name, BSTR* out, const WCHAR* defaultText) const;
    bool SetAttribute(int32_t index, const WCHAR* name, const VARIANT& value);
    bool SetInt(int32_t index, const WCHAR* name, int value);
    bool SetBool(int32_t index, const WCHAR* name, bool value);
    bool SetString(int32_t index, const WCHAR* name, const WString& value);
    bool SetString(int32_t index, const WCHAR* name, BSTR value);

private:
    bool Usable(int32_t index, const WCHAR* name) const;

    // Held so that the elements' owner-document links stay good as long as the list lives.
    ComPtr<ISimpleXMLDOMDocument> document_;
    ComPtr<ISimpleXMLDOMNodeList> nodeList_;
    int32_t count_ = 0;
};

class CXMLArchive {
public:
    // Opens `path` (see Open); callers test IsOpen.
    CXMLArchive(const WCHAR* path, int createdNew, const WCHAR* declaration);
    // A relative path is taken from the folder of `module`'s file; an empty path leaves
    // the archive not open.
    CXMLArchive(HMODULE module, const WCHAR* path, int createdNew, const WCHAR* declaration);
    // Reads the document from text; without text the archive is not open.
    explicit CXMLArchive(const WCHAR* xmlText);
    CXMLArchive(const CXMLArchive&) = delete;
    CXMLArchive& operator=(const CXMLArchive&) = delete;
    virtual ~CXMLArchive() = default;

    // createdNew != 0: a new, empty document with a declaration node; else the file is read.
    // A failure leaves the archive not open.
    HRESULT Open(const WCHAR* path, int createdNew);
    bool IsOpen() const { return static_cast<bool>(document_); }
    HRESULT CreateDeclaration();
    HRESULT LoadFromString(const WCHAR* xmlText);
    // Writes the document to the path it was opened with.
    HRESULT Save();
    void Close() { document_.Reset(); }

    // Every element named by the last segment under the first match of each earlier one,
    // starting at the first top-level element named by the first segment. '/' and '\' both
    // separate; an empty segment ends the walk (or, as the second, names nothing).
    CXMLArchiveItemList SelectItems(const WCHAR* path) const;
    CXMLArchiveItem GetFirstItem(const WCHAR* path) const;
    // Only for an archive created new: a new top-level element, depth 1.
    CXMLArchiveItem AddTopItem(const WCHAR* name);

private:
    CXMLArchiveItemList SelectRoot(const WString& first, const WString& second) const;

    ComPtr<ISimpleXMLDOMDocument> document_;
    WString path_;
    WString declaration_;
    int createdNew_ = 0;
};

// The integer of an attribute text: leading tabs and blanks skipped; "0x"/"0X" with 3 to 10
// characters left is hexadecimal (32-bit wrap, so eight F digits give -1); otherwise
// decimal like wcstol (sign, digits up to the first other character, 0 without digits).
// The default for no text, a length of 0 or less, or nothing after the blanks. Never reads
// beyond `length` characters.
int ParseIntValue(const WCHAR* text, int length, int defaultValue);
int ParseIntValue(const WString& text, int defaultValue);

// String helpers that live with the archive.
// The terminating NUL of `s`.
const WCHAR* WStrEnd(const WCHAR* s);
// The string after `s` in a list of NUL-separated strings; null when it would reach `end`.
const WCHAR* NextMultiString(const WCHAR* s, const WCHAR* end);
// Copies `s` into `out` without leading tabs and blanks and without trailing white space,
// and answers the next string as NextMultiString does.
const WCHAR* NextMultiStringTrimmed(const WCHAR* s, const WCHAR* end, WString* out);
// Replaces every `from` by `to`; the number of replacements.
int ReplaceChar(WString& s, WCHAR from, WCHAR to);
// Trims white space on both sides (an empty string stays as it is).
void TrimBoth(WString& s);
