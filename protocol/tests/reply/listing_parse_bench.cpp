// The parse of one listing page (2 000 nodes, as the service sends them) into its node list
// record, and of a short reply for comparison.
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/cmd/command_ids.h"
#include "protocol/reply/reply_parser.h"

namespace {

// Text is not escaped, so it must hold no markup characters.
std::string Element(const char* tag, const std::string& text) {
    return std::string("<") + tag + ">" + text + "</" + tag + ">";
}

std::string ListingPage(int nodes) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><response><errno>0</errno><errmsg></errmsg>";
    xml += Element("ver", "7") + Element("total", std::to_string(nodes)) +
           Element("retnum", std::to_string(nodes)) + Element("gsp", "2000") + Element("spnid", "0");
    for (int i = 0; i < nodes; ++i) {
        // Nodes come in groups of 20 that open with a folder.
        const bool folder = i % 20 == 0;
        xml += "<node_list>";
        // Integer division finds the folder that opens the group: for i = 47, 47 / 20 * 20 is 40,
        // so the pid is 100040.
        xml +=
            Element("nid", std::to_string(100000 + i)) + Element("pid", std::to_string(100000 + i / 20 * 20));
        xml += Element("eid", "e1") + Element("zid", "1001");
        xml += Element("file_hash", folder ? "" : "9b74c9897bac770ffc029102a200c5de");
        xml += Element("count_size", folder ? "0" : "1048576") + Element("nv", std::to_string(i + 1));
        xml += Element("create_time", "1700000000") + Element("modify_time", "1700000123");
        xml += Element("attribute", "32") + Element("version", "1") + Element("type", folder ? "1" : "0");
        xml += Element("status", "0") + Element("is_share", "0") + Element("share_zid", "") +
               Element("share_name", "") + Element("owner", "1001");
        xml += Element("name", "/bench/dir" + std::to_string(i / 20) + "/file_" + std::to_string(i) + ".bin");
        xml += "</node_list>";
    }
    return xml + "</response>";
}

// in.body points into body, which the caller's temporary keeps alive until the call returns. The
// input is prepared once outside the loop, so only parsing and freeing the record are timed.
void ParseBody(benchmark::State& state, int32_t command, const std::string& body) {
    ReplyInput in;
    in.command = command;
    in.body = body.data();
    in.length = body.size();
    for (auto _ : state) {
        ReplyOutcome out = ParseReply(in);
        if (!out.record) state.SkipWithError("no record");
        // Keeps the compiler from dropping a parse whose result is not otherwise used.
        benchmark::DoNotOptimize(out.record.get());
    }
    // Bytes per round times rounds, from which the library reports throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

void BM_ListingPage(benchmark::State& state) {
    ParseBody(state, kCmdGetIncrGlobal, ListingPage(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ListingPage)->Arg(2000)->Unit(benchmark::kMillisecond);

// With so little to read, this mostly shows the fixed cost of a ParseReply call.
void BM_ShortReply(benchmark::State& state) {
    ParseBody(state, kCmdAddFile,
              "<?xml version=\"1.0\"?><response><errno>0</errno><ver>12</ver></response>");
}
BENCHMARK(BM_ShortReply)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
