// The paint time of a scrolling vertical layout of 2 000 rows per scroll step (goal: under
// 4 ms at scale 1.0): each step moves the position by one row, lays the rows out again and
// repaints the window.
#include <benchmark/benchmark.h>

#include "platform/gdi/gdi.h"
#include "platform/windows/paint_state.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"
#include "ui/core/ui_layout.h"
#include "ui/core/ui_scrollbar.h"

using namespace uitest;

namespace {

class Row : public TestControl {
public:
    Row() : TestControl(u"ListItemUI", RGB(255, 255, 255)) {
        textColor = RGB(51, 51, 51);
        textFormat = DT_LEFT | DT_VCENTER | DT_SINGLELINE;
    }
    UISize MeasureSize(UISize) override { return UISize(0, 24); }
};

void BM_ScrollStep(benchmark::State& state) {
    vesk::windows::test::HeadlessSession session;
    SetTestDpi(96);
    if (!vesk::gdi::GetWindowLink()) {
        state.SkipWithError("drawing is not linked to the window system");
        return;
    }
    GpBitmap* grid =
        MakeBitmap(48, 72, [](int x, int y) { return 0xFF000000u | (0xE0 - x - y) * 0x010101u; });
    TestHost host;
    host.Create(nullptr, u"bench", WS_POPUP, 0, 0, 0, 400, 600);
    auto* list = new CUIVerticalLayout;
    list->EnableScrollBar(true);
    list->SetScrollBarImage(grid);
    for (int i = 0; i < 2000; ++i) {
        auto* row = new Row;
        CStdString text;
        text.Format(u"同步文件 %d.docx", i);
        row->SetText(text);
        list->Add(row);
    }
    host.manager.AttachRoot(list);
    host.ShowWindow(true, false);
    Pump();
    int pos = 0;
    for (auto _ : state) {
        pos = (pos + 24) % (2000 * 24 - 600);
        list->SetScrollPos(pos);
        UpdateWindow(host);
    }
    state.SetLabel("2 000 rows, one row per step");
    host.manager.AttachRoot(nullptr);
    GdipDisposeImage(grid);
}
BENCHMARK(BM_ScrollStep)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
