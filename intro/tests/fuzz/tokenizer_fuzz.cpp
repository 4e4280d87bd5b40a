// Fuzz target of the XML reader: arbitrary bytes as UTF-16 text through the tokenizer, the
// tree builder and the writer. Any crash, hang, leak or unbounded growth is a finding.
#include <cstdint>
#include <cstring>
#include <vector>

#include "intro/xml/simple_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader takes whole, aligned UTF-16 units, as a file buffer gives them.
    std::vector<WCHAR> text(size / sizeof(WCHAR) + 1);
    if (size > 0) std::memcpy(text.data(), data, size);

    std::vector<CSimpleXMLParser::Token> tokens;
    CSimpleXMLParser(nullptr, text.data(), size).Tokenize(tokens);

    ComPtr<ISimpleXMLDOMDocument> document;
    if (FAILED(CSimpleXMLDocument::CreateInstance(document.Put()))) return 0;
    auto* impl = dynamic_cast<CSimpleXMLDocument*>(CSimpleXMLNode::ImplOf(document.Get()));
    if (CSimpleXMLParser(impl, text.data(), size).Parse()) {
        // What was read can be written, and the written text read again.
        const WString written = impl->SerializeDocument();
        ComPtr<ISimpleXMLDOMDocument> again;
        if (SUCCEEDED(CSimpleXMLDocument::CreateInstance(again.Put()))) {
            auto* againImpl = dynamic_cast<CSimpleXMLDocument*>(CSimpleXMLNode::ImplOf(again.Get()));
            CSimpleXMLParser(againImpl, written.data(), written.size() * sizeof(WCHAR)).Parse();
        }
    }
    return 0;
}
