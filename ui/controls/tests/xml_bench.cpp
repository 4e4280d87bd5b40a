// Windows from skin documents: the time from opening a document to the first painted frame
// of its window (fetch, parse, build, size, lay out, paint), for each of the six pop-ups;
// "cold" also reads the theme and every image from the package again. Goal: under 30 ms for
// the largest document (the feedback window).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "platform/text/text.h"
#include "platform/threads/msgqueue.h"
#include "platform/windows/display.h"
#include "platform/windows/paint_state.h"
#include "ui/controls/ui_xml_skin_window.h"
#include "ui/core/ui_skin.h"

namespace {

const WCHAR* const kDocs[] = {u"paynotice\\popup.xml",          u"pop_wnd\\messagesmallwin.xml",
                              u"pop_wnd\\noticethumb.xml",      u"pop_wnd\\skin_feedback.xml",
                              u"pop_wnd\\messagebroadcast.xml", u"slide_captcha\\skin.xml"};

WString SkinFolder() {
    const char* bin = std::getenv("VESK_BIN_DIR");
    return Utf8ToWide(bin ? bin : std::filesystem::current_path().string());
}

bool InitSkin() {
    CUISkinResManager* res = CUISkinResManager::GetInstance();
    return res && res->Init(SkinFolder(), u"") && res->GetSkinCount() > 0;
}

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Opens the document's window and pumps until its first frame is painted.
bool OpenAndPaint(const WCHAR* doc) {
    CUIXmlSkinWindow w;
    HWND h = w.CreateAt(nullptr, doc, u"Vesk云盘", nullptr);
    if (!h || !w.GetManager().GetRoot()) return false;
    UpdateWindow(h);
    Pump();
    DestroyWindow(h);
    Pump();
    return true;
}

void BM_OpenToFirstFrame(benchmark::State& state) {
    const WCHAR* doc = kDocs[state.range(0)];
    const bool cold = state.range(1) != 0;
    state.SetLabel(WideToUtf8(doc) + (cold ? " cold" : " warm"));
    SetUIThreadId(GetCurrentThreadId());
    if (!InitSkin()) {
        state.SkipWithError("no skin_std.stg in VESK_BIN_DIR");
        return;
    }
    OpenAndPaint(doc);  // the process's first window makes the shared tables
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            CUISkinResManager::DeleteInstance();
            state.ResumeTiming();
            InitSkin();
        }
        if (!OpenAndPaint(doc)) state.SkipWithError("the document did not build");
    }
    CUISkinResManager::DeleteInstance();
}
BENCHMARK(BM_OpenToFirstFrame)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
