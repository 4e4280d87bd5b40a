// Parse throughput of a 1 MiB configuration document: our reader on its UTF-16 text, and
// TinyXML on the same document in UTF-8, from memory and from a file, in one run.
// Bytes/s counts each reader's own input; documents/s (items_per_second) compares them.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "intro/xml/simple_xml.h"
#include "platform/text/text.h"

namespace {

constexpr size_t kDocumentBytes = 1u << 20;  // of UTF-16 text

// A configuration file grown to 1 MiB: texts, pictures and feature entries with the
// attribute shapes and the mix of Chinese and ASCII of the real one.
const WString& Document() {
    // Built once on first use and then shared, so the benchmarks read the same text and its
    // construction stays out of the timed loops.
    static const WString text = [] {
        WString s = u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<FunPre>\r\n\t<UIConfig>\r\n\t\t<Text>";
        const WString tail = u"\r\n\t\t</Text>\r\n\t</UIConfig>\r\n</FunPre>";
        // The loop stops at least 400 bytes, that is 200 characters, short of the target. Each
        // entry is shorter than that, so the last one plus the tail still fits, and the resize
        // below can only add blanks and not cut off a tag.
        for (int i = 0; (s.size() + tail.size()) * 2 < kDocumentBytes - 400; ++i) {
            const WString n = AsciiToWide(std::to_string(i));
            switch (i % 3) {
                case 0:
                    s += u"\r\n\t\t\t<TextItem Used=\"1\" Name=\"Text" + n +
                         u"\" Type=\"text\" Value=\"Vesk云盘 新功能 " + n + u" &amp; more\\nsecond line\"/>";
                    break;
                case 1:
                    s += u"\r\n\t\t\t<PicItem Used=\"1\" Name=\"Pic" + n +
                         u"\" Type=\"png\" Path=\"Skin/intro/page" + n + u".png\"/>";
                    break;
                default:
                    s += u"\r\n\t\t\t<PreFunInfo Show=\"1\" Type=\"2\" Title=\"同步 " + n +
                         u"\" Rect=\"10,20,300,40\" Min=\"0x0100\"><Filter Os=\"6\"/></PreFunInfo>";
                    break;
            }
        }
        s += tail;
        s.resize(kDocumentBytes / 2, u' ');  // pad with blanks after the last tag to exactly 1 MiB
        return s;
    }();
    return text;
}

// Same document, different size: an ASCII character takes one byte here instead of two, a Chinese
// one three instead of two. Bytes per second of the two readers are therefore not directly
// comparable.
const std::string& DocumentUtf8() {
    static const std::string text = WideToUtf8(Document());
    return text;
}

// Writes the document once in both encodings into a folder of its own and removes that folder at
// the end.
struct Files {
    std::string folder, utf16, utf8;
    Files() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-xml-bench-XXXXXX").string();
        // mkdtemp replaces the six X in place, so it needs the writable buffer of the string,
        // which holds the real folder name afterwards.
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        folder = tmpl;
        utf16 = folder + "/doc16.xml";
        utf8 = folder + "/doc8.xml";
        // The byte order mark comes first, then each character with its low byte in front, the
        // same layout SaveFile writes.
        std::string bytes = "\xFF\xFE";
        for (char16_t c : Document()) {
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
        // The unnamed streams are closed at the end of their statements, so the sizes checked next
        // include everything written.
        std::ofstream(utf16, std::ios::binary) << bytes;
        std::ofstream(utf8, std::ios::binary) << DocumentUtf8();
        if (std::filesystem::file_size(utf16) != bytes.size() ||
            std::filesystem::file_size(utf8) != DocumentUtf8().size()) {
            std::fprintf(stderr, "cannot write the benchmark files in %s\n", folder.c_str());
            std::abort();
        }
    }
    ~Files() {
        // With an error code remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

// The files are made on the first call, which the file benchmarks do before their timed loop, and
// removed when the program ends.
const Files& BenchFiles() {
    static const Files files;
    return files;
}

// To be called after the loop, when the iteration count is final. For 100 rounds over 1 MiB it
// reports 104857600 bytes and 100 documents.
void Finish(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_Parse_Own(benchmark::State& state) {
    const WString& text = Document();
    // Allocated once outside the loop, so only parsing and the tree are timed, not the copy of the
    // input.
    BSTR s = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    for (auto _ : state) {
        // A new document per round; its release at the end of the body is timed as well, as is the
        // destruction of the TinyXML document in the counterpart.
        ComPtr<ISimpleXMLDOMDocument> document;
        CSimpleXMLDocument::CreateInstance(document.Put());
        VARIANT_BOOL ok = VARIANT_FALSE;
        document->LoadXML(s, &ok);
        if (ok != VARIANT_TRUE) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(document.Get());
    }
    SysFreeString(s);
    Finish(state, text.size() * 2);
}

void BM_Parse_TinyXml(benchmark::State& state) {
    const std::string& text = DocumentUtf8();
    for (auto _ : state) {
        TiXmlDocument document;
        // Naming the encoding keeps TinyXML from having to detect it.
        document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
        if (document.Error()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(document.RootElement());
    }
    Finish(state, text.size());
}

void BM_LoadFile_Own(benchmark::State& state) {
    const Files& files = BenchFiles();
    const WString path = Utf8ToWide(files.utf16);
    // The path is wrapped once and used in each round, so it may be freed only after the loop.
    VARIANT where;
    VariantInit(&where);
    where.vt = VT_BSTR;
    where.bstrVal = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
    for (auto _ : state) {
        ComPtr<ISimpleXMLDOMDocument> document;
        CSimpleXMLDocument::CreateInstance(document.Put());
        VARIANT_BOOL ok = VARIANT_FALSE;
        document->Load(where, &ok);
        if (ok != VARIANT_TRUE) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(document.Get());
    }
    VariantClear(&where);
    // The file size includes the two bytes of the byte order mark, unlike the count in
    // BM_Parse_Own.
    Finish(state, std::filesystem::file_size(files.utf16));
}

void BM_LoadFile_TinyXml(benchmark::State& state) {
    const Files& files = BenchFiles();
    for (auto _ : state) {
        TiXmlDocument document;
        if (!document.LoadFile(files.utf8.c_str(), TIXML_ENCODING_UTF8)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(document.RootElement());
    }
    Finish(state, std::filesystem::file_size(files.utf8));
}

}  // namespace

BENCHMARK(BM_Parse_Own)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_TinyXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFile_Own)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFile_TinyXml)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
