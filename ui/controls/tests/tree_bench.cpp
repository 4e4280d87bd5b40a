// A tree of 20 000 nodes (one root, 20 folders of 1 000 files): expanding the root lays
// out every node (goal: under 50 ms), and repainting the window draws the rows in view
// (goal: under 4 ms), at scale 1.0 and 2.0.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/gdi/gdi.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"
#include "platform/windows/paint_state.h"
#include "ui/controls/ui_tree.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"

using namespace uitest;

namespace {

// 20 x 1,000 files, 20 folders and the root make 20,021 nodes.
constexpr int kFolders = 20;
constexpr int kFiles = 1000;

// Builds the window, skin and nodes once per benchmark run, outside the timed loop. The dpi is set
// before the window size is scaled: 360 x 480 becomes 720 x 960 at 192 dpi.
struct BigTree {
    explicit BigTree(UINT dpi) {
        SetUIThreadId(GetCurrentThreadId());
        SetTestDpi(dpi);
        UISize size = CUIDpiScale::GetInstance().ScaleSize(360, 480);
        host.Create(nullptr, u"bench", WS_POPUP, 0, 0, 0, size.cx, size.cy);
        tree = new CUITree;
        host.manager.AttachRoot(tree);
        host.ShowWindow(true, false);
        Pump();
        tree->SetShowCheckBox(true);
        for (auto [key, frames] : {std::pair{"sync_set\\treecheckbox.png", 12},
                                   {"sync_set\\icon_folder.png", 1},
                                   {"sync_set\\arrow_collapsed.png", 1},
                                   {"sync_set\\arrow_expanded.png", 1},
                                   {"list_status_bg.png", 8}}) {
            GpBitmap* b = SkinImage(key);
            // A skin image that cannot be loaded is skipped, so the tree is then measured without
            // that part of its drawing.
            if (!b) continue;
            images.push_back(b);
            UIImageDrawInfo info = DrawInfo(b, frames, 4);
            // The frame count tells the check box strip (12) and the status strip (8) apart; the
            // single-frame images are told apart by name.
            if (frames == 12)
                tree->SetCheckBoxImage(info);
            else if (frames == 8)
                tree->SetItemStatusImage(info);
            else if (std::string(key).find("icon") != std::string::npos)
                tree->SetItemIconImage(info);
            else if (std::string(key).find("collapsed") != std::string::npos)
                tree->SetCollapseImage(info);
            else
                tree->SetExpandImage(info);
        }
        root = tree->AddNode(u"Vesk云盘");
        for (int f = 0; f < kFolders; ++f) {
            CUITreeElement* folder = tree->AddNode(Utf8ToWide("文件夹 " + std::to_string(f)).c_str(), root);
            for (int i = 0; i < kFiles; ++i)
                tree->AddNode(Utf8ToWide("文档 " + std::to_string(i)).c_str(), folder);
            // The folders are opened while the root is still collapsed, so one later expansion of
            // the root brings every node into the layout.
            folder->Expand(true);
        }
        // Checked last, because a check spreads down only to nodes that already exist.
        tree->CheckNode(root, kTreeChecked);
    }
    // The tree leaves the window before its images are disposed, and the dpi goes back to 96 for
    // whatever runs next.
    ~BigTree() {
        host.manager.AttachRoot(nullptr);
        Pump();
        for (GpBitmap* b : images) GdipDisposeImage(b);
        SetTestDpi(96);
    }
    TestHost host;
    CUITree* tree = nullptr;
    CUITreeElement* root = nullptr;
    std::vector<GpBitmap*> images;
};

// Only 96 and 192 are registered below; any other dpi would be labelled 2.0.
const char* ScaleLabel(int64_t dpi) {
    return dpi == 96 ? "scale 1.0" : "scale 2.0";
}

void BM_ExpandTwentyThousandNodes(benchmark::State& state) {
    // Declared before the tree so that the session outlives the window.
    vesk::windows::test::HeadlessSession session;
    BigTree big(static_cast<UINT>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        // Collapsing is kept off the clock, so each iteration times one full expansion from the
        // collapsed state.
        big.root->Expand(false);
        state.ResumeTiming();
        big.root->Expand(true);
    }
    state.SetLabel(ScaleLabel(state.range(0)));
}
BENCHMARK(BM_ExpandTwentyThousandNodes)->Arg(96)->Arg(192)->Unit(benchmark::kMillisecond);

void BM_RepaintExpandedTree(benchmark::State& state) {
    vesk::windows::test::HeadlessSession session;
    BigTree big(static_cast<UINT>(state.range(0)));
    big.root->Expand(true);
    // The middle of the range puts the view among the files, with rows cut off both above and
    // below.
    big.tree->SetScrollPos(big.tree->GetScrollRange().cy / 2);
    // Handles the messages left from expanding and scrolling, so that they do not count in the
    // first timed repaint.
    Pump();
    // Without the link no pixels would reach the window and the time would mean nothing. The skip
    // must return before the loop starts.
    if (!vesk::gdi::GetWindowLink()) {
        state.SkipWithError("drawing is not linked to the window system");
        return;
    }
    for (auto _ : state) {
        big.host.manager.Invalidate();
        // UpdateWindow paints before it returns, so the drawing falls inside the timed iteration
        // instead of waiting in the queue.
        UpdateWindow(big.host);
    }
    state.SetLabel(ScaleLabel(state.range(0)));
}
BENCHMARK(BM_RepaintExpandedTree)->Arg(96)->Arg(192)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
