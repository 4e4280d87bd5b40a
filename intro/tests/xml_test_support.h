// Helpers of the XML tests (beside the shared scratch folder and UTF-16LE bytes): a compact
// dump of a document tree: "(name attr=value ... child child)" per element, children in order.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "intro/xml/simple_xml.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"
#include "platform/text/text.h"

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
