// The multi-column list with the transfer columns: the time to insert 10 000 text rows
// (goal: under 50 ms), inserted first as the transfer list does, once one by one with
// redraw on and once inside SetRedraw(false) .. SetRedraw(true), and the time to repaint
// one scroll step of that list (goal: under 4 ms at scale 1.0).
#include <benchmark/benchmark.h>

#include "platform/gdi/gdi.h"
#include "platform/windows/paint_state.h"
#include "ui/controls/ui_list.h"
#include "ui/controls/ui_list_text.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"

using namespace uitest;

namespace {

// Two Google Benchmark cases share one way of building the list: MakeList sets up an empty list
// over the bitmaps of Images, and Fill gives it rows. BM_Insert builds a fresh tree for each pass
// and keeps setup and teardown off the clock. BM_ScrollStep fills and shows one list beforehand,
// then times scrolling, painting or both. The bitmaps have to outlive the lists that draw from
// them, so both cases declare Images before the host.
constexpr int kRows = 10000;
constexpr UINT kLine = DT_VCENTER | DT_SINGLELINE;

struct Images {
    GpBitmap* status = MakeBitmap(20, 80, [](int, int y) { return y < 40 ? 0x00000000u : 0xFFEAF2FEu; });
    GpBitmap* progress = MakeBitmap(20, 8, [](int, int y) { return y < 4 ? 0xFFE5E6EBu : 0xFF2B7CF6u; });
    GpBitmap* button = MakeBitmap(24, 48, [](int, int y) { return y % 24 < 12 ? 0xFF8F959Eu : 0xFF2B7CF6u; });
    GpBitmap* scroll =
        MakeBitmap(48, 72, [](int x, int y) { return 0xFF000000u | (0xE0 - x - y) * 0x010101u; });
    ~Images() {
        for (GpBitmap* b : {status, progress, button, scroll}) GdipDisposeImage(b);
    }
};

CUIList* MakeList(const Images& im) {
    auto* list = new CUIList;
    list->SetItemHeight(48);
    list->SetItemLeftMargin(28);
    list->SetItemProgressBarHeight(4);
    list->SetItemStatusImage(DrawInfo(im.status, 4, 1));
    list->SetProgressBarImage(DrawInfo(im.progress, 2, 1));
    list->SetButton1Image(DrawInfo(im.button, 2, 1));
    list->SetButton1Size(24, 24);
    list->SetScrollBarImage(DrawInfo(im.scroll));
    list->AddColumn(u"  文件名", 300, UILISTCOL_NORMAL, kLine);
    list->AddColumn(u"  大小", 112, UILISTCOL_NORMAL, kLine);
    list->AddColumn(u"  进度", 150, UILISTCOL_PROGRESS, kLine);
    list->AddColumn(u"", 50, UILISTCOL_BUTTON1, kLine);
    list->ShowHeader(true);
    return list;
}

void Fill(CUIList* list, int rows) {
    for (int i = 0; i < rows; ++i) {
        CStdString name;
        name.Format(u"同步文件 %d.docx", i);
        list->InsertTextItem(i, name);
    }
}

// state.range(0): 1 = redraw on for every insert, 0 = inside SetRedraw(false/true).
void BM_Insert(benchmark::State& state) {
    vesk::windows::test::HeadlessSession session;
    SetTestDpi(96);
    Images im;
    TestHost host;
    host.Create(nullptr, u"bench", WS_POPUP, 0, 0, 0, 700, 600);
    const bool redraw = state.range(0) == 1;
    // The two runs insert different numbers of rows, so compare them per row and not by their
    // total times.
    const int rows = redraw ? 2000 : kRows;
    for (auto _ : state) {
        state.PauseTiming();
        auto* root = new CUIContainer;
        CUIList* list = MakeList(im);
        root->Add(list);
        host.manager.AttachRoot(root);
        list->SetPos(UIRect(0, 0, 700, 600));
        state.ResumeTiming();
        if (!redraw) list->SetRedraw(false, false);
        Fill(list, rows);
        // Stays inside the timed part: work held back while redraw is off, such as the
        // renumbering, belongs to the cost of the inserts.
        if (!redraw) list->SetRedraw(true, true);
        state.PauseTiming();
        host.manager.AttachRoot(nullptr);
        Pump();
        // The library stops the timer itself after the last pass, so it has to be running again
        // when control returns to the loop.
        state.ResumeTiming();
    }
    state.SetLabel(redraw ? "2 000 rows inserted first, redraw on"
                          : "10 000 rows inserted first, redraw off then on");
}
BENCHMARK(BM_Insert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ScrollStep(benchmark::State& state) {
    vesk::windows::test::HeadlessSession session;
    SetTestDpi(96);
    if (!vesk::gdi::GetWindowLink()) {
        state.SkipWithError("drawing is not linked to the window system");
        return;
    }
    Images im;
    TestHost host;
    host.Create(nullptr, u"bench", WS_POPUP, 0, 0, 0, 700, 600);
    auto* root = new CUIContainer;
    CUIList* list = MakeList(im);
    root->Add(list);
    list->SetRedraw(false, false);
    Fill(list, kRows);
    list->SetRedraw(true, true);
    // i % 101 runs through 0 to 100 with both ends: row 100 gets 100 and row 101 starts again at
    // 0.
    for (int i = 0; i < kRows; ++i) list->SetItemProgress(i, i % 101);
    host.manager.AttachRoot(root);
    host.ShowWindow(true, false);
    Pump();
    int pos = 0;
    // 0: the whole step; 1: the layout alone; 2: the repaint alone.
    const int part = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // One step is one row of 48, taken modulo 480 000 - 600 = 479 400. That is no multiple of
        // 48: after 9 987 steps pos is 479 376, and the next gives 479 424 - 479 400 = 24, so the
        // second lap runs half a row off.
        pos = (pos + 48) % (kRows * 48 - 600);
        if (part != 2) list->SetScrollPos(pos);
        if (part == 2) host.manager.Invalidate();
        // UpdateWindow paints at once, within the timed pass, instead of leaving the paint to a
        // later message.
        if (part != 1) UpdateWindow(host);
    }
    state.SetLabel(part == 0   ? "10 000 transfer rows, one row per step"
                   : part == 1 ? "layout only"
                               : "repaint only");
    host.manager.AttachRoot(nullptr);
}
BENCHMARK(BM_ScrollStep)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
