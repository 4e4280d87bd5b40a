// Full repaint of a window of 500 controls at scale 1.0 and 2.0 (goal: under 8 ms at 1.0),
// and the manager's work per mouse move over the same tree (hit test, hover tracking).
#include <benchmark/benchmark.h>

#include "platform/gdi/gdi.h"
#include "platform/windows/paint_state.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/ui_dpi.h"

using namespace uitest;

namespace {

// Each benchmark builds a Grid, which sets the display scale, lays out the controls and shows the
// window, and then times one operation in its loop. Column and row counts are tied to the cell
// arithmetic in Grid: column 19 ends at 787 of 800 and row 24 at 582 of 600, so larger counts need
// a new pitch.
constexpr int kColumns = 20;
constexpr int kRows = 25;  // 500 controls

void SetDpi(UINT dpi) {
    vesk::windows::DisplayConfig config;
    vesk::windows::MonitorConfig m;
    m.rect = RECT{0, 0, 3840, 2160};
    m.work = m.rect;
    m.dpi = dpi;
    config.monitors.push_back(m);
    vesk::windows::SetDisplayConfig(config);
    // Detect comes after the new display config is set, because ScaleSize in Grid relies on the
    // scale it finds.
    CUIDpiScale::GetInstance().Detect();
}

// A window of 800 x 600 design pixels with a grid of 20 x 25 controls, every other one
// with a caption (unless `captions` is false).
struct Grid {
    explicit Grid(UINT dpi, bool captions = true) {
        SetDpi(dpi);
        UISize size = CUIDpiScale::GetInstance().ScaleSize(800, 600);
        host.Create(nullptr, u"bench", WS_POPUP, 0, 0, 0, size.cx, size.cy);
        root = new TestContainer();
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c) {
                // The colour varies with the position and stays within a byte: red falls from 200
                // to 128, blue rises from 160 to 236.
                auto* cell = root->Add(new TestControl(u"ButtonUI", RGB(200 - 3 * r, 210, 160 + 4 * c)));
                CStdString pos;
                pos.Format(u"%d,%d,%d,%d", 10 + c * 39, 10 + r * 23, 46 + c * 39, 30 + r * 23);
                cell->SetAttribute(u"pos", pos);
                if (captions && (r + c) % 2 == 0) cell->SetAttribute(u"text", u"同步");
            }
        host.manager.AttachRoot(root);
        root->SetAttribute(u"pos", u"0,0,800,600");
        host.ShowWindow(true, false);
        // Handles the messages left from showing the window before any timing starts.
        Pump();
    }
    ~Grid() { SetDpi(96); }
    TestHost host;
    TestContainer* root = nullptr;
};

void BM_FullRepaint(benchmark::State& state) {
    vesk::windows::test::HeadlessSession session;
    Grid grid(static_cast<UINT>(state.range(0)), state.range(1) != 0);
    if (!vesk::gdi::GetWindowLink()) {
        state.SkipWithError("drawing is not linked to the window system");
        return;
    }
    for (auto _ : state) {
        // UpdateWindow sends WM_PAINT only if something is invalid, and sends it directly, so each
        // iteration needs this call and contains one whole paint.
        grid.host.manager.Invalidate();
        UpdateWindow(grid.host);
    }
    state.SetLabel(std::string(state.range(0) == 96 ? "scale 1.0" : "scale 2.0") +
                   (state.range(1) ? ", 250 captions" : ", no text"));
}
// Arguments: DPI, captions.
BENCHMARK(BM_FullRepaint)
    ->Args({96, 1})
    ->Args({192, 1})
    ->Args({96, 0})
    ->Args({192, 0})
    ->Unit(benchmark::kMillisecond);

void BM_MouseMove(benchmark::State& state) {
    vesk::windows::test::HeadlessSession session;
    Grid grid(96);
    int i = 0;
    for (auto _ : state) {
        // The steps scatter the points over x 12..791 and y 12..591. The first is (12, 12) in the
        // top left cell, the second (49, 25) in the next column, the third (86, 38) in the gap
        // between columns 1 and 2.
        int x = 12 + (i * 37) % 780;
        int y = 12 + (i * 13) % 580;
        ++i;
        SendMessageW(grid.host, WM_MOUSEMOVE, 0, static_cast<LPARAM>(MAKELONG(x, y)));
    }
    Log().Clear();
}
BENCHMARK(BM_MouseMove)->Unit(benchmark::kMicrosecond);

void BM_HitTest(benchmark::State& state) {
    vesk::windows::test::HeadlessSession session;
    Grid grid(96);
    int i = 0;
    for (auto _ : state) {
        POINT pt{12 + (i * 37) % 780, 12 + (i * 13) % 580};
        ++i;
        // DoNotOptimize keeps the otherwise unused result, so the compiler cannot drop the search.
        benchmark::DoNotOptimize(grid.host.manager.FindControlAt(pt));
    }
}
BENCHMARK(BM_HitTest)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
