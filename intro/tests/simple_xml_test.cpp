// The XML document model: the tolerant reader, the writer, the file forms, reference
// counts and interface answers, and hostile texts.
#include <gtest/gtest.h>

#include "intro/tests/xml_test_support.h"

namespace {

// One row of the reader table: the text to load, whether LoadText must accept it, and the tree
// that must result. The last two are independent, since a text can be accepted and still give an
// empty tree, as a declaration alone does.
struct ParseCase {
    const char* what;
    // A view with its own length, so a text may contain a NUL. The row u"<ab\0cd>" passes 7 units;
    // built from the bare literal, the view would end at the NUL and the reader would never see
    // the '>'.
    WStringView text;
    bool ok;
    // The form DumpDocument gives: one pair of parentheses per element, holding the name, then
    // name=value for its attributes, then its children. "(a (b) (c))" is an element a with two
    // children; two top-level elements stand side by side, separated by a blank.
    const char* tree;
};

// Pins what the reader does with malformed markup, which it mostly tolerates rather than refuses.
// In the rows here only texts without a complete tag fail. A change to the tokenizer or tree
// builder that alters one of these results changes how existing files are read.
TEST(SimpleXmlReader, EdgeCases) {
    // Some rows depend on the order of steps. For "entities in order", &amp;lt; first becomes &lt;
    // and then '<', so the replacements run one after another over the same text. For "single
    // quotes do not delimit", the name is what stands before the first '=', which is x, and the
    // value is what stands between the next double quotes, which is 2; y is swallowed on the way.
    const ParseCase cases[] = {
        {"declaration only", u"<?xml version=\"1.0\" encoding=\"utf-16\"?>", true, ""},
        {"no markup", u"just text, no tags", false, ""},
        {"a lone '<'", u"a < b", false, ""},
        {"end tag closes whatever is open", u"<a><b></a><c/>", true, "(a (b) (c))"},
        {"one end tag too many closes the document", u"<a></a></x><b/><c>", true, "(a)"},
        {"a '>' in text makes another token from the same start", u"<a>x > y</a>", true, "(a (a>x))"},
        {"comment then tag", u"<!-- note <x/> --><a/>", true, "(a)"},
        {"unclosed comment opener is ordinary", u"<!-- <a/>", true, "(a)"},
        {"empty tag", u"<>", true, "()"},
        {"empty-element tag with a blank", u"<a />", true, "(a)"},
        {"unclosed elements are kept", u"<a><b><c>", true, "(a (b (c)))"},
        {"text is dropped", u"<a>hello<b/>world</a>", true, "(a (b))"},
        {"declaration in the middle is skipped", u"<a><?pi x?><b/></a>", true, "(a (b))"},
        {"first token starting with '?' is skipped", u"<?xml version=\"1.0\"><a/>", true, "(a)"},
        {"byte-order mark is an ordinary character", u"\uFEFF<a/>", true, "(a)"},
        {"'>' before any '<' is ignored", u"x > <a/>", true, "(a)"},
        {"quoted markup outside tags is not markup", u"\"<b/>\"<a/>", true, "(a)"},
        {"lone quote is ordinary", u"say \"hi <a/>", true, "(a)"},
        {"quoted '>' inside a tag", u"<a v=\"1>2\"/>", true, "(a v=1>2)"},
        {"NUL cuts a token", WStringView(u"<ab\0cd>", 7), true, "(ab)"},
        {"same attribute twice: first place, second value", u"<a x=\"1\" y=\"2\" x=\"3\"/>", true,
         "(a x=3 y=2)"},
        {"single quotes do not delimit", u"<a x='1' y=\"2\"/>", true, "(a x=2)"},
        {"value without closing quote drops it and the rest", u"<a x=\"1\" y=\"2 z=3/>", true, "(a x=1)"},
        {"bare word joins the next name", u"<a b c=\"1\"/>", true, "(a b c=1)"},
        {"entities in order", u"<a v=\"&amp;lt; &lt;&gt;&quot;&nbsp;|\"/>", true, "(a v=< <>\" |)"},
        {"backslash-n reads as a line feed", u"<a v=\"x\\ny\"/>", true, "(a v=x\ny)"},
        {"value is not trimmed, name is", u"<a  k = \" v \" />", true, "(a k= v )"},
        {"only U+0020 splits the name", u"<a\tb=\"1\"/>", true, "(a\tb=\"1\")"},
        {"blanks around the tag are trimmed", u"< a x=\"1\" \r\n>", true, "(a x=1)"},
        {"attribute without '='", u"<a x/>", true, "(a)"},
        {"two top-level elements", u"<a/><b/>", true, "(a) (b)"},
    };
    for (const auto& c : cases) {
        // A fresh document per row, so no tree left by an earlier row can hide a wrong result.
        auto document = NewDocument();
        EXPECT_EQ(c.ok, LoadText(document.Get(), c.text)) << c.what;
        // Compared for refused texts too: their expected tree is "", so a failed read must not
        // leave half a tree behind.
        EXPECT_EQ(c.tree, DumpDocument(document.Get())) << c.what;
    }
}

// A load replaces the former content instead of adding to it. The two kinds of failure differ: a
// text that is parsed and found without tags costs the document its old tree, while an empty one
// does not.
TEST(SimpleXmlReader, ReplacesContentAndEmptiesOnAFailedText) {
    auto document = NewDocument();
    ASSERT_TRUE(LoadText(document.Get(), u"<a/>"));
    ASSERT_TRUE(LoadText(document.Get(), u"<b/>"));
    EXPECT_EQ("(b)", DumpDocument(document.Get()));
    EXPECT_FALSE(LoadText(document.Get(), u"no tags"));
    EXPECT_EQ("", DumpDocument(document.Get()));

    // An empty text is refused before anything is released.
    ASSERT_TRUE(LoadText(document.Get(), u"<c/>"));
    EXPECT_FALSE(LoadText(document.Get(), u""));
    EXPECT_EQ("(c)", DumpDocument(document.Get()));
}

// The root has five direct children, and only the first and last match. ItemX shows that a prefix
// is not enough, item that case counts, and the Item inside x that the search does not go below
// the direct children.
TEST(SimpleXmlReader, GetElementsByTagNameIsExactAndDirect) {
    auto document = NewDocument();
    ASSERT_TRUE(
        LoadText(document.Get(), u"<r><Item n=\"1\"/><ItemX/><item/><x><Item/></x><Item n=\"2\"/></r>"));
    ComPtr<ISimpleXMLDOMNode> root;
    ASSERT_EQ(S_OK, document->GetFirstChild(root.Put()));
    ComPtr<ISimpleXMLDOMElement> element;
    ASSERT_EQ(S_OK, QueryInterfaceAs(root.Get(), IID_ISimpleXMLDOMElement, &element));
    ComPtr<ISimpleXMLDOMNodeList> list;
    ASSERT_EQ(S_OK, element->GetElementsByTagName(u"Item", list.Put()));
    LONG length = 0;
    ASSERT_EQ(S_OK, list->GetLength(&length));
    ASSERT_EQ(2, length);
    for (LONG i = 0; i < 2; ++i) {
        ComPtr<ISimpleXMLDOMNode> node;
        ASSERT_EQ(S_OK, list->GetItem(i, node.Put()));
        ComPtr<ISimpleXMLDOMElement> item;
        ASSERT_EQ(S_OK, QueryInterfaceAs(node.Get(), IID_ISimpleXMLDOMElement, &item));
        VARIANT v;
        // GetAttribute hands back the value as a BSTR inside the variant, so the variant is
        // initialised before the call and cleared after the string has been compared.
        VariantInit(&v);
        ASSERT_EQ(S_OK, item->GetAttribute(u"n", &v));
        EXPECT_EQ(i == 0 ? u"1" : u"2", WString(v.bstrVal));
        VariantClear(&v);
    }
    ComPtr<ISimpleXMLDOMNode> none;
    // Valid indexes run from 0 to length - 1, so with two items 2 is the first one refused.
    EXPECT_EQ(E_INVALIDARG, list->GetItem(2, none.Put()));
    EXPECT_EQ(E_INVALIDARG, list->GetItem(-1, none.Put()));

    // Names match over their first 100 characters only.
    const WString longA = WString(100, u'n') + u"A";
    // Both names are 101 characters long and differ only in the last one. Searching for longB
    // therefore finds the element named longA, and the count below is 1 rather than 0.
    const WString longB = WString(100, u'n') + u"B";
    ASSERT_TRUE(LoadText(document.Get(), u"<r><" + longA + u"/></r>"));
    ASSERT_EQ(S_OK, document->GetFirstChild(root.Put()));
    ASSERT_EQ(S_OK, QueryInterfaceAs(root.Get(), IID_ISimpleXMLDOMElement, &element));
    ASSERT_EQ(S_OK, element->GetElementsByTagName(longB.c_str(), list.Put()));
    ASSERT_EQ(S_OK, list->GetLength(&length));
    EXPECT_EQ(1, length);
}

// The document and its top-level element both report depth 0; counting starts one level further
// down.
TEST(SimpleXmlReader, DepthOfNodes) {
    auto document = NewDocument();
    ASSERT_TRUE(LoadText(document.Get(), u"<a><b><c/></b></a>"));
    // ImplOf leads from an interface pointer to the implementing object, where Children and
    // GetDepth can be called. The three pointers are raw, so they are good only while the document
    // keeps this tree.
    auto* a = CSimpleXMLNode::ImplOf(CSimpleXMLNode::ImplOf(document.Get())->Children()[0].Get());
    auto* b = CSimpleXMLNode::ImplOf(a->Children()[0].Get());
    auto* c = CSimpleXMLNode::ImplOf(b->Children()[0].Get());
    EXPECT_EQ(0, CSimpleXMLNode::ImplOf(document.Get())->GetDepth());
    EXPECT_EQ(0, a->GetDepth());
    EXPECT_EQ(1, b->GetDepth());
    EXPECT_EQ(2, c->GetDepth());
}

// Integers are written as signed 32-bit numbers. An 8-byte 0x100000002 loses its upper half and
// gives 2; 0x1FFFFFFFF keeps 32 one bits and gives -1, as does the unsigned 0xFFFFFFFF. Types
// without a rule, here VT_R8, VT_EMPTY and VT_INT, give an empty text and no error.
TEST(SimpleXmlWriter, FormatValue) {
    struct Case {
        VARTYPE vt;
        // Wide enough for the 8-byte rows; the switch below narrows it to the member that belongs
        // to the type.
        LONGLONG value;
        const char16_t* text;
    } cases[] = {
        {VT_I4, -5, u"-5"},
        {VT_I2, -2, u"-2"},
        {VT_I1, -1, u"-1"},
        {VT_UI1, 255, u"255"},
        {VT_UI2, 65535, u"65535"},
        {VT_UI4, 0xFFFFFFFFLL, u"-1"},
        {VT_I8, 0x100000002LL, u"2"},
        {VT_UI8, 0x1FFFFFFFFLL, u"-1"},
        {VT_BOOL, VARIANT_TRUE, u"true"},
        {VT_BOOL, 0, u"false"},
        {VT_R8, 0, u""},
        {VT_EMPTY, 0, u""},
        {VT_INT, 7, u""},
    };
    for (const auto& c : cases) {
        VARIANT v;
        VariantInit(&v);
        v.vt = c.vt;
        // A VARIANT keeps its value in a union, so the value goes into the member that matches vt.
        // Filling another one could leave bytes that the formatter does not read.
        switch (c.vt) {
            case VT_I2:
                v.iVal = static_cast<SHORT>(c.value);
                break;
            case VT_I1:
                v.cVal = static_cast<CHAR>(c.value);
                break;
            case VT_UI1:
                v.bVal = static_cast<BYTE>(c.value);
                break;
            case VT_UI2:
                v.uiVal = static_cast<USHORT>(c.value);
                break;
            case VT_BOOL:
                v.boolVal = static_cast<VARIANT_BOOL>(c.value);
                break;
            case VT_I4:
            case VT_UI4:
            // VT_INT does get its 7 stored, which shows that the empty result comes from the type
            // tag and not from a missing value.
            case VT_INT:
                v.lVal = static_cast<LONG>(c.value);
                break;
            default:
                v.llVal = c.value;
                break;
        }
        EXPECT_EQ(c.text, CSimpleXMLDocument::FormatValue(v)) << c.vt;
    }
    // The text holds both a real line feed and a backslash followed by 'n'. Both are written as
    // the same two characters, and the reader turns those into a line feed, so the difference does
    // not survive a write and a read.
    BstrVariant text(u"a&<>\" \n\\n");
    EXPECT_EQ(u"a&amp;&lt;&gt;&quot;&nbsp;\\n\\n", CSimpleXMLDocument::FormatValue(text.Get()));
}

// Builds a tree through the document's factories and checks its exact text: lines joined by CR LF
// with none after the last, one tab per level, and a childless element closed with "/>".
TEST(SimpleXmlWriter, LayoutOfANewDocument) {
    auto document = NewDocument();
    ComPtr<ISimpleXMLDOMProcessingInstruction> declaration;
    // The data given here does not reach the output: the written line has version 1.0 and the
    // utf-16 encoding whatever was passed. The name is stored with a leading '?'.
    ASSERT_EQ(S_OK, document->CreateProcessingInstruction(u"xml", u"version='9'", declaration.Put()));
    EXPECT_EQ(WString(u"?xml"), declaration->GetNodeName());
    ASSERT_EQ(S_OK, document->AppendChild(declaration.Get(), nullptr));
    ComPtr<ISimpleXMLDOMElement> funPre, uiConfig;
    ASSERT_EQ(S_OK, document->CreateElement(u"FunPre", funPre.Put()));
    ASSERT_EQ(S_OK, document->CreateElement(u"UIConfig", uiConfig.Put()));
    ASSERT_EQ(S_OK, document->AppendChild(funPre.Get(), nullptr));
    ASSERT_EQ(S_OK, funPre->AppendChild(uiConfig.Get(), nullptr));
    ComPtr<ISimpleXMLDOMAttribute> attribute;
    ASSERT_EQ(S_OK, document->CreateAttribute(u"Name", attribute.Put()));
    // The blank is there to be escaped: it is written as &nbsp;, which the reader turns back into
    // a blank.
    BstrVariant value(u"a b");
    ASSERT_EQ(S_OK, attribute->PutValue(value.Get()));
    ASSERT_EQ(S_OK, uiConfig->SetAttributeNode(attribute.Get(), nullptr));

    auto* impl = dynamic_cast<CSimpleXMLDocument*>(CSimpleXMLNode::ImplOf(document.Get()));
    EXPECT_EQ(
        u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<FunPre>\r\n\t<UIConfig "
        u"Name=\"a&nbsp;b\"/>\r\n</FunPre>",
        impl->SerializeDocument());

    TempFolder dir;
    BstrVariant path(dir.Wide("out.xml"));
    ASSERT_EQ(S_OK, document->Save(path.Get()));
    // The file is the serialized text as little-endian UTF-16 behind a byte-order mark, with
    // nothing else added.
    EXPECT_EQ(Utf16LeBytes(impl->SerializeDocument(), true), dir.ReadFile("out.xml"));
    // Still VT_EMPTY, so it carries no path. Save answers E_INVALIDARG for that, where Load
    // answers E_FAIL to a variant that is not a string.
    VARIANT notText;
    VariantInit(&notText);
    EXPECT_EQ(E_INVALIDARG, document->Save(notText));
    // Save does not create missing folders; a path that cannot be opened gives E_FAIL.
    BstrVariant badPath(dir.Wide("missing/out.xml"));
    EXPECT_EQ(E_FAIL, document->Save(badPath.Get()));
}

// A document read from a file and written again gives the same bytes, over and over.
TEST(SimpleXmlWriter, WriteThenReadIsByteIdentical) {
    // Covers what could be lost on the way: characters outside ASCII, blanks, the four markup
    // entities, an escaped line break and a raw tab inside a value.
    const WString text =
        u"<FunPre Ver=\"3\"><UIConfig><Text>"
        u"<TextItem Used=\"1\" Name=\"Caption\" Value=\"Vesk云盘 &amp; more\"/>"
        u"<TextItem Used=\"1\" Name=\"Multi\" Value=\"one\\ntwo &lt;&gt; &quot;q&quot;\"/>"
        u"</Text></UIConfig><PreFunList><PreFunInfo Show=\"1\" Tab=\"\t\"/></PreFunList></FunPre>";
    TempFolder dir;
    auto document = NewDocument();
    ASSERT_TRUE(LoadText(document.Get(), text));
    BstrVariant first(dir.Wide("first.xml"));
    ASSERT_EQ(S_OK, document->Save(first.Get()));

    // A second document reads the first file and writes its own. Equal dumps show that nothing was
    // lost in reading, and equal bytes show that writing has settled after one round.
    auto again = NewDocument();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(S_OK, again->Load(first.Get(), &ok));
    ASSERT_EQ(VARIANT_TRUE, ok);
    EXPECT_EQ(DumpDocument(document.Get()), DumpDocument(again.Get()));
    BstrVariant second(dir.Wide("second.xml"));
    ASSERT_EQ(S_OK, again->Save(second.Get()));
    EXPECT_EQ(dir.ReadFile("first.xml"), dir.ReadFile("second.xml"));
    // Read from a file, it starts with its first element: no declaration line.
    EXPECT_EQ(0u, dir.ReadFile("first.xml").find(Utf16LeBytes(u"\r\n<FunPre Ver=\"3\">", true)));
}

// Separates failures before parsing, which leave the old tree in place (wrong variant type,
// missing, empty or oversized file), from failures in parsing, which empty the document.
TEST(SimpleXmlFiles, LoadRules) {
    TempFolder dir;
    auto document = NewDocument();
    // Starts as true so that the false seen after the first failed Load must have been written by
    // it.
    VARIANT_BOOL ok = VARIANT_TRUE;

    // Not a string path: E_FAIL. A missing file leaves the document as it was.
    ASSERT_TRUE(LoadText(document.Get(), u"<keep/>"));
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    EXPECT_EQ(E_FAIL, document->Load(number, &ok));
    EXPECT_EQ(VARIANT_FALSE, ok);
    BstrVariant missing(dir.Wide("missing.xml"));
    EXPECT_EQ(E_FAIL, document->Load(missing.Get(), &ok));
    EXPECT_EQ("(keep)", DumpDocument(document.Get()));

    // The bytes are a std::string, with an explicit length where they contain NULs. Units are
    // formed from byte pairs, low byte first: UTF-8 "<a" is 3C 61 and reads as 0x613C, big-endian
    // 00 3C reads as 0x3C00, and neither is a '<'. The lone surrogates show up in the dump as
    // U+FFFD.
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        const char* tree;
    } cases[] = {
        {"with a byte-order mark", Utf16LeBytes(u"<a x=\"1\"/>", true), true, "(a x=1)"},
        {"without one", Utf16LeBytes(u"<a/>"), true, "(a)"},
        {"an odd last byte is ignored", Utf16LeBytes(u"<a/>", true) + "\x3C", true, "(a)"},
        {"UTF-8 holds no markup units", "<a x=\"1\"/>", false, ""},
        {"big-endian holds none either", std::string("\0<\0a\0/\0>", 8), false, ""},
        {"lone surrogates are taken as they are", Utf16LeBytes(u"<a v=\"\xD800|\xDFFF\"/>", true), true,
         "(a v=\xEF\xBF\xBD|\xEF\xBF\xBD)"},
        {"binary noise", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), false, ""},
    };
    // The document is shared by the rows on purpose: the UTF-8 row follows one that left "(a)", so
    // its empty tree proves that a failed parse drops the former content.
    for (const auto& c : cases) {
        dir.WriteFile("in.xml", c.bytes);
        BstrVariant path(dir.Wide("in.xml"));
        EXPECT_EQ(c.ok ? S_OK : E_FAIL, document->Load(path.Get(), &ok)) << c.what;
        EXPECT_EQ(c.ok ? VARIANT_TRUE : VARIANT_FALSE, ok) << c.what;
        EXPECT_EQ(c.tree, DumpDocument(document.Get())) << c.what;
    }

    // An empty file is refused before anything is released.
    ASSERT_TRUE(LoadText(document.Get(), u"<keep/>"));
    dir.WriteFile("empty.xml", "");
    BstrVariant empty(dir.Wide("empty.xml"));
    EXPECT_EQ(E_FAIL, document->Load(empty.Get(), &ok));
    EXPECT_EQ("(keep)", DumpDocument(document.Get()));

    // A file beyond the size limit is not read at all.
    dir.WriteFile("big.xml", Utf16LeBytes(u"<a/>", true) + std::string(kMaxXmlFileBytes, ' '));
    // The file exceeds the limit by ten bytes: two for the mark and eight for the four units of
    // <a/>. The padding only adds length.
    BstrVariant big(dir.Wide("big.xml"));
    EXPECT_EQ(E_FAIL, document->Load(big.Get(), &ok));
    EXPECT_EQ("(keep)", DumpDocument(document.Get()));
}

// Checks which interfaces the objects answer to. A declaration answers like a plain node and has
// no interface of its own in this list, and a document also answers as an element.
TEST(SimpleXmlObjects, InterfacesAnswered) {
    auto document = NewDocument();
    ComPtr<ISimpleXMLDOMElement> element;
    ComPtr<ISimpleXMLDOMAttribute> attribute;
    ComPtr<ISimpleXMLDOMProcessingInstruction> declaration;
    ComPtr<ISimpleXMLDOMNodeList> list;
    ComPtr<ISimpleXMLDOMNode> plain;
    ASSERT_EQ(S_OK, document->CreateElement(u"e", element.Put()));
    ASSERT_EQ(S_OK, document->CreateAttribute(u"a", attribute.Put()));
    // Null name and data are accepted here, whereas CreateElement refuses a null name.
    ASSERT_EQ(S_OK, document->CreateProcessingInstruction(nullptr, nullptr, declaration.Put()));
    // The element created above was not appended, so nothing can match; the call still succeeds
    // and gives a list object.
    ASSERT_EQ(S_OK, document->GetElementsByTagName(u"e", list.Put()));
    ASSERT_EQ(S_OK, CSimpleXMLNode::CreateInstance(plain.Put()));

    // The order is the column order of the answer strings below; a new identifier needs a new
    // letter in every row.
    const IID* iids[] = {&IID_IUnknown,
                         &IID_ISimpleXMLDOMNode,
                         &IID_ISimpleXMLChildNodeExtend,
                         &IID_ISimpleXMLDOMElement,
                         &IID_ISimpleXMLDOMDocument,
                         &IID_ISimpleXMLDOMAttribute,
                         &IID_ISimpleXMLDOMNodeList};
    struct Case {
        const char* what;
        IUnknown* object;
        const char* answers;  // one letter per identifier above
    } cases[] = {
        {"document", document.Get(), "YYYYYNN"},   {"element", element.Get(), "YYYYNNN"},
        {"attribute", attribute.Get(), "YYYNNYN"}, {"declaration", declaration.Get(), "YYYNNNN"},
        {"node list", list.Get(), "YNNNNNY"},      {"plain node", plain.Get(), "YYYNNNN"},
    };
    for (const auto& c : cases) {
        for (size_t i = 0; i < std::size(iids); ++i) {
            // A non-null start value, so that the null expected after a refusal proves that
            // QueryInterface cleared the pointer.
            void* out = reinterpret_cast<void*>(1);
            const HRESULT hr = c.object->QueryInterface(*iids[i], &out);
            if (c.answers[i] == 'Y') {
                EXPECT_EQ(S_OK, hr) << c.what << " " << i;
                ASSERT_NE(nullptr, out);
                // A successful QueryInterface adds a reference, which has to be given back or the
                // object would outlive the test.
                static_cast<IUnknown*>(out)->Release();
            } else {
                EXPECT_EQ(E_NOINTERFACE, hr) << c.what << " " << i;
                EXPECT_EQ(nullptr, out);
            }
        }
        EXPECT_EQ(E_INVALIDARG, c.object->QueryInterface(IID_IUnknown, nullptr));
    }
}

// Fixes which error stands for what: E_INVALIDARG for null arguments and indexes out of range,
// E_FAIL for something that does not exist, E_NOTIMPL for text nodes.
TEST(SimpleXmlObjects, ArgumentsAndResults) {
    auto document = NewDocument();
    ComPtr<ISimpleXMLDOMNode> node;
    ComPtr<ISimpleXMLDOMElement> element;
    EXPECT_EQ(E_INVALIDARG, document->CreateElement(nullptr, element.Put()));
    EXPECT_EQ(E_INVALIDARG, document->CreateElement(u"x", nullptr));
    EXPECT_EQ(E_NOTIMPL, document->CreateTextNode(u"\n\t", node.Put()));
    EXPECT_EQ(E_INVALIDARG, document->AppendChild(nullptr, nullptr));
    EXPECT_EQ(E_FAIL, document->GetFirstChild(node.Put()));
    EXPECT_EQ(S_OK, document->SetOption1(VARIANT_TRUE));
    EXPECT_EQ(S_OK, document->SetOption2(VARIANT_FALSE));

    // A created element has neither owner document nor parent; the out-argument stays.
    ASSERT_EQ(S_OK, document->CreateElement(u"x", element.Put()));
    ComPtr<ISimpleXMLDOMDocument> owner;
    EXPECT_EQ(E_FAIL, element->GetOwnerDocument(owner.Put()));
    // An arbitrary address that is only compared, never dereferenced. If GetParentNode wrote
    // anything on failure, null included, the comparison would show it.
    ISimpleXMLDOMNode* untouched = reinterpret_cast<ISimpleXMLDOMNode*>(8);
    EXPECT_EQ(E_FAIL, element->GetParentNode(&untouched));
    EXPECT_EQ(reinterpret_cast<ISimpleXMLDOMNode*>(8), untouched);

    ComPtr<ISimpleXMLChildNodeExtend> extend;
    ASSERT_EQ(S_OK, QueryInterfaceAs(document.Get(), IID_ISimpleXMLChildNodeExtend, &extend));
    ASSERT_EQ(S_OK, document->AppendChild(element.Get(), nullptr));
    LONG count = 0;
    EXPECT_EQ(S_OK, extend->GetChildCount(&count));
    EXPECT_EQ(1, count);
    // With one child, 1 is the first index past the end.
    EXPECT_EQ(E_INVALIDARG, extend->GetChildAt(1, node.Put()));
    EXPECT_EQ(E_INVALIDARG, extend->GetChildAt(-1, node.Put()));
    EXPECT_EQ(S_OK, extend->GetChildAt(0, node.Put()));
    EXPECT_EQ(WString(u"x"), node->GetNodeName());

    VARIANT v;
    VariantInit(&v);
    // An absent attribute gives E_FAIL, so callers can tell it from the null name below, which
    // gives E_INVALIDARG.
    EXPECT_EQ(E_FAIL, element->GetAttribute(u"none", &v));
    EXPECT_EQ(E_INVALIDARG, element->GetAttribute(nullptr, &v));
    EXPECT_EQ(E_INVALIDARG, element->SetAttributeNode(nullptr, nullptr));
}

// Parents hold references to their children, while a child's link to its parent must not keep that
// parent alive. The link therefore has to be cut when the parent goes, but only if it still names
// that parent.
TEST(SimpleXmlObjects, ReferencesAndParentLinks) {
    auto document = NewDocument();
    ComPtr<ISimpleXMLDOMElement> element;
    ASSERT_EQ(S_OK, document->CreateElement(u"x", element.Put()));
    // A factory hands out one reference; AddRef and Release report the count.
    EXPECT_EQ(2u, element->AddRef());
    EXPECT_EQ(1u, element->Release());

    // A child kept after its parent let go of it no longer names that parent.
    ASSERT_TRUE(LoadText(document.Get(), u"<a><b/></a>"));
    ComPtr<ISimpleXMLDOMNode> a, b, parent;
    ASSERT_EQ(S_OK, document->GetFirstChild(a.Put()));
    ASSERT_EQ(S_OK, a->GetFirstChild(b.Put()));
    ASSERT_EQ(S_OK, b->GetParentNode(parent.Put()));
    EXPECT_EQ(a.Get(), parent.Get());
    // Both references to a are dropped first, so that the document's child list holds the last
    // one. With either left, the next load would not destroy a, and b would still have a parent.
    parent.Reset();
    a.Reset();
    ASSERT_TRUE(LoadText(document.Get(), u"<c/>"));  // releases a, and with it its child list
    EXPECT_EQ(E_FAIL, b->GetParentNode(parent.Put()));
    // The pointer held here keeps b alive and usable after its tree is gone.
    EXPECT_EQ(WString(u"b"), b->GetNodeName());
    // A child appended to a second parent keeps that one when the first lets go.
    ComPtr<ISimpleXMLDOMElement> first, second, shared;
    ASSERT_EQ(S_OK, document->CreateElement(u"first", first.Put()));
    ASSERT_EQ(S_OK, document->CreateElement(u"second", second.Put()));
    ASSERT_EQ(S_OK, document->CreateElement(u"shared", shared.Put()));
    // The second append succeeds although shared already has a parent; it is not refused, and the
    // parent link moves to the latest one.
    ASSERT_EQ(S_OK, first->AppendChild(shared.Get(), nullptr));
    ASSERT_EQ(S_OK, second->AppendChild(shared.Get(), nullptr));
    // The last reference to first, so it is destroyed here while its child list still contains
    // shared. Cutting the link without checking whom it names would lose second.
    first.Reset();
    ASSERT_EQ(S_OK, shared->GetParentNode(parent.Put()));
    EXPECT_EQ(WString(u"second"), parent->GetNodeName());
    parent.Reset();

    // A parsed element's owner is the document it was read into.
    ComPtr<ISimpleXMLDOMDocument> owner;
    // Still answered after b's own tree was replaced: the owner link does not depend on b being in
    // the tree. An element from CreateElement has no owner, as the test above shows.
    EXPECT_EQ(S_OK, b->GetOwnerDocument(owner.Put()));
    EXPECT_EQ(document.Get(), owner.Get());
}

// The rule for repeated attributes, first place and last value, must also hold with thousands of
// names, where a faster lookup might be tempted to reorder them.
TEST(SimpleXmlObjects, ManyAttributesKeepTheirRules) {
    WString tag = u"<a";
    for (int i = 0; i < 5000; ++i)
        tag += u" k" + AsciiToWide(std::to_string(i)) + u"=\"" + AsciiToWide(std::to_string(i)) + u"\"";
    // Both names exist already, one near the start and one at the very end, so the count must stay
    // 5000 and not become 5002, with k7 still at index 7.
    tag += u" k7=\"again\" k4999=\"last\"/>";
    auto document = NewDocument();
    ASSERT_TRUE(LoadText(document.Get(), tag));
    auto* a = dynamic_cast<CSimpleXMLElement*>(
        CSimpleXMLNode::ImplOf(CSimpleXMLNode::ImplOf(document.Get())->Children()[0].Get()));
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(5000u, a->AttributeCount());
    EXPECT_EQ(WString(u"k7"), a->AttributeAt(7)->GetNodeName());
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(S_OK, a->GetAttribute(u"k7", &v));
    EXPECT_EQ(u"again", WString(v.bstrVal));
    ASSERT_EQ(S_OK, a->GetAttribute(u"k4999", &v));
    EXPECT_EQ(u"last", WString(v.bstrVal));
    // A name that was not repeated keeps its first value.
    ASSERT_EQ(S_OK, a->GetAttribute(u"k123", &v));
    EXPECT_EQ(u"123", WString(v.bstrVal));
    VariantClear(&v);
}

// Hostile texts end in a clear failure or a bounded tolerant result.
TEST(SimpleXmlHostile, BoundedResults) {
    auto document = NewDocument();

    // Nesting: up to the limit is read, one more level fails and leaves the document empty.
    auto nested = [](size_t levels) {
        WString s;
        for (size_t i = 0; i < levels; ++i) s += u"<e>";
        return s;
    };
    ASSERT_TRUE(LoadText(document.Get(), nested(kMaxXmlDepth)));
    EXPECT_FALSE(LoadText(document.Get(), nested(kMaxXmlDepth + 1)));
    EXPECT_EQ("", DumpDocument(document.Get()));
    EXPECT_FALSE(LoadText(document.Get(), nested(200000)));
    // An empty element counts as a level of its own although it closes at once: limit - 1 open
    // tags plus <x/> just fit, and one more open tag is too many.
    WString deepEmpty = nested(kMaxXmlDepth - 1) + u"<x/>";
    EXPECT_TRUE(LoadText(document.Get(), deepEmpty));
    deepEmpty = nested(kMaxXmlDepth) + u"<x/>";
    EXPECT_FALSE(LoadText(document.Get(), deepEmpty));

    // A run of '>' after one '<' would make tokens of quadratic total length.
    EXPECT_FALSE(LoadText(document.Get(), u"<a" + WString(400000, u'>')));
    EXPECT_EQ("", DumpDocument(document.Get()));
    // A few stray '>' stay within the budget.
    EXPECT_TRUE(LoadText(document.Get(), u"<a>1 > 2 > 3</a>"));

    // Many unclosed comment openers and quotes are each searched once.
    WString openers;
    for (int i = 0; i < 100000; ++i) openers += u"<!--\"";
    // There is no '>' anywhere in the text, so no tag is ever completed and the load fails, as for
    // plain text.
    EXPECT_FALSE(LoadText(document.Get(), openers));
    EXPECT_TRUE(LoadText(document.Get(), openers + u"<a/>"));  // the quotes pair up before the tag
    EXPECT_EQ("(a)", DumpDocument(document.Get()));

    // A huge attribute value full of entities.
    WString huge = u"<a v=\"";
    // Ten characters per round come down to two: &amp;lt; to '<' and the backslash with 'n' to a
    // line feed. 100000 rounds give the 200000 characters expected below.
    for (int i = 0; i < 100000; ++i) huge += u"&amp;lt;\\n";
    huge += u"\"/>";
    ASSERT_TRUE(LoadText(document.Get(), huge));
    auto* a = dynamic_cast<CSimpleXMLElement*>(
        CSimpleXMLNode::ImplOf(CSimpleXMLNode::ImplOf(document.Get())->Children()[0].Get()));
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(S_OK, a->GetAttribute(u"v", &v));
    EXPECT_EQ(200000u, SysStringLen(v.bstrVal));
    EXPECT_EQ(u"<\n", WString(v.bstrVal, 2));
    VariantClear(&v);

    // Many tiny elements are read flat.
    WString flat;
    // Siblings, not nested elements: they sit one level below r, so the depth limit does not apply
    // and none of them may be dropped.
    for (int i = 0; i < 100000; ++i) flat += u"<i/>";
    ASSERT_TRUE(LoadText(document.Get(), u"<r>" + flat + u"</r>"));
    LONG count = 0;
    ComPtr<ISimpleXMLDOMNode> r;
    ASSERT_EQ(S_OK, document->GetFirstChild(r.Put()));
    ComPtr<ISimpleXMLChildNodeExtend> extend;
    ASSERT_EQ(S_OK, QueryInterfaceAs(r.Get(), IID_ISimpleXMLChildNodeExtend, &extend));
    ASSERT_EQ(S_OK, extend->GetChildCount(&count));
    EXPECT_EQ(100000, count);
}

}  // namespace
