// Helpers of the XML tests: a scratch folder, UTF-16LE file bytes, and a compact dump of a
// document tree: "(name attr=value ... child child)" per element, children in order.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "intro/xml/simple_xml.h"
#include "platform/text/text.h"

class XmlScratch {
public:
    XmlScratch() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-intro-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        root_ = tmpl;
    }
    ~XmlScratch() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::string Native(const std::string& rel) const { return root_ + "/" + rel; }
    WString Wide(const std::string& rel) const { return Utf8ToWide(Native(rel)); }
    void Write(const std::string& rel, const std::string& bytes) const {
        std::ofstream(Native(rel), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& rel) const {
        std::ifstream in(Native(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string root_;
};

// The text as UTF-16LE bytes, with FF FE in front when asked.
inline std::string Utf16Bytes(WStringView text, bool bom = true) {
    std::string out;
    if (bom) out = "\xFF\xFE";
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

inline std::string DumpNode(CSimpleXMLNode* node) {
    std::string out = "(" + WideToUtf8(node->Name());
    if (auto* element = dynamic_cast<CSimpleXMLElement*>(node)) {
        for (size_t i = 0; i < element->AttributeCount(); ++i) {
            ISimpleXMLDOMAttribute* attribute = element->AttributeAt(i);
            VARIANT v;
            VariantInit(&v);
            attribute->GetValue(&v);
            out += " " + WideToUtf8(attribute->GetNodeName()) + "=";
            if (v.vt == VT_BSTR) out += WideToUtf8(WStringView(v.bstrVal, SysStringLen(v.bstrVal)));
            VariantClear(&v);
        }
    }
    for (const auto& child : node->Children()) out += " " + DumpNode(CSimpleXMLNode::ImplOf(child.Get()));
    return out + ")";
}

// The top-level nodes of a document, separated by blanks; "" for an empty document.
inline std::string DumpDocument(ISimpleXMLDOMDocument* document) {
    std::string out;
    for (const auto& child : CSimpleXMLNode::ImplOf(document)->Children()) {
        if (!out.empty()) out += " ";
        out += DumpNode(CSimpleXMLNode::ImplOf(child.Get()));
    }
    return out;
}

inline ComPtr<ISimpleXMLDOMDocument> NewDocument() {
    ComPtr<ISimpleXMLDOMDocument> document;
    EXPECT_EQ(S_OK, CSimpleXMLDocument::CreateInstance(document.Put()));
    return document;
}

// LoadXML of the text; the parse result.
inline bool LoadText(ISimpleXMLDOMDocument* document, WStringView text) {
    BSTR s = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(S_OK, document->LoadXML(s, &ok));
    SysFreeString(s);
    return ok == VARIANT_TRUE;
}

// A string VARIANT that frees itself.
class BstrVariant {
public:
    explicit BstrVariant(WStringView text) {
        VariantInit(&v_);
        v_.vt = VT_BSTR;
        v_.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    }
    ~BstrVariant() { VariantClear(&v_); }
    const VARIANT& Get() const { return v_; }

private:
    VARIANT v_;
};
