// A gallery window of the renderer with the skin's own images: the eighteen draw modes, a
// nine-grid panel, markup text with links, colours and a keyboard cue, glow and shadow
// text, and progress bars; at 1.0 and 2.0 (gallery/ui_core_render_<scale>x.png), one scale
// per process because the manager's font table is made once.
#include <gtest/gtest.h>

#include "platform/windows/backend.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"
#include "ui/core/ui_render.h"

namespace drv = vesk::windows::test;
using namespace uitest;

namespace {

// A control that paints the whole gallery in one Paint call, from images the test puts into its
// fields. Its coordinates are design pixels passed through S and are not offset by m_rcItem, so it
// has to be the root at the window's origin. Paint also leaves its link count in a field, which
// the test reads once the window has been painted.
class Gallery : public CUIControl {
public:
    const WCHAR* GetClassName() const override { return u"GalleryUI"; }
    UISize MeasureSize(UISize) override { return UISize(); }
    int S(int v) const { return static_cast<int>(v * CUIDpiScale::GetInstance().GetScale()); }

    void Paint(HDC hdc, const RECT&) override {
        UIRender::FillRect(hdc, m_rcItem, RGB(246, 247, 249));
        // The draw modes, six to a row.
        for (int mode = 0; mode < 18; ++mode) {
            int col = mode % 6, row = mode / 6;
            // Cells are 96 x 72 on a pitch of 104 x 96, leaving 24 below each for its caption.
            // Mode 17 is column 5, row 2: 536..632 across and 208..280 down, with its caption
            // ending at 302, above the panel at 310.
            RECT cell{S(16 + col * 104), S(16 + row * 96), S(16 + col * 104 + 96), S(16 + row * 96 + 72)};
            UIRender::FillRect(hdc, cell, RGB(255, 255, 255));
            UIRender::DrawRect(hdc, m_pManager, cell.left, cell.top, cell.right, cell.bottom,
                               RGB(220, 223, 228));
            // Inset by one pixel on each side so that the image does not cover the border just
            // drawn.
            UIRender::DrawImageFrameOnDC(hdc, cell.left + 1, cell.top + 1, cell.right - 1, cell.bottom - 1,
                                         badge, 0, mode);
            CStdString caption;
            caption.Format(u"<c #5F6B7A>模式 %d</c>", mode);
            RECT text{cell.left, cell.bottom + S(2), cell.right, cell.bottom + S(22)};
            // The captions hold no links, so no rectangle array is passed and the count starts at
            // zero.
            int n = 0;
            UIRender::DrawMarkupText(hdc, m_pManager, text, caption, RGB(0, 0, 0), kUIColorNone, nullptr, n,
                                     DT_SINGLELINE | DT_CENTER);
        }
        // A nine-grid panel holding text.
        RECT panel{S(16), S(310), S(336), S(520)};
        UIRender::DrawImageFrameOnDC(hdc, panel.left, panel.top, panel.right, panel.bottom, frame, 0,
                                     UIDRAW_STYLEBOX);
        RECT body{panel.left + S(28), panel.top + S(24), panel.right - S(28), panel.bottom - S(24)};
        // The count goes in as the room in linkRects and comes back as the number of links found,
        // so it is set again on each paint. It must not exceed the array's size.
        links = 4;
        UIRender::DrawMarkupText(
            hdc, m_pManager, body,
            u"<b>同步完成</b>：共 <c #2B7CF6>128</c> 个文件已上传到 Vesk云盘。"
            u"<p>查看<a><c #2B7CF6>同步详情</c></a>或打开<a><c #2B7CF6>云盘网页版</c></a>，按 &Tab 切换焦点。"
            u"<p><c 55>彩色索引</c> · <i>下划线字体</i> · <f 6>大号粗体</f>",
            RGB(51, 51, 51), kUIColorNone, linkRects, links, DT_WORDBREAK);
        // Glow, shadow and plain text through the font record.
        UIFontInfo font;
        // The font record takes its size in device pixels, hence the explicit scaling.
        font.nSize = S(20);
        font.bBold = true;
        font.crColor = RGB(43, 124, 246);
        RECT band{S(352), S(310), S(640), S(520)};
        UIRender::FillRect(hdc, band, RGB(34, 49, 74));
        RECT line{band.left + S(16), band.top + S(12), band.right - S(8), band.top + S(56)};
        font.bGlow = true;
        UIRender::DrawTextWithFont(hdc, line, u"发光文字 Glow", font, DT_SINGLELINE | DT_VCENTER, true);
        // One record serves all three lines, so each effect is switched off before the next line
        // is drawn.
        font.bGlow = false;
        font.bShadow = true;
        font.crColor = RGB(255, 255, 255);
        // Each step of 52 moves the 44 high line box down with a gap of 8. The three boxes start
        // 12, 64 and 116 below the band's top, and the last ends at 160 of its 210.
        OffsetRect(&line, 0, S(52));
        UIRender::DrawTextWithFont(hdc, line, u"阴影文字 Shadow", font, DT_SINGLELINE | DT_VCENTER, true);
        font.bShadow = false;
        font.bBold = false;
        font.nSize = S(14);
        font.crColor = RGB(220, 226, 235);
        OffsetRect(&line, 0, S(52));
        UIRender::DrawTextWithFont(hdc, line, u"GDI+ 标记：<b>粗体</b> 与 <c #F5A623>颜色</c>", font,
                                   DT_SINGLELINE | DT_VCENTER, true);
        // Progress bars at a quarter, half and full.
        const UINT values[3] = {25, 50, 100};
        for (int i = 0; i < 3; ++i) {
            // The bars start at 532, 550 and 568 design pixels. Their height comes from the
            // image's frame, not from S.
            int top = S(532 + i * 18);
            UIRender::DrawProgressImage(hdc, S(16), top, S(336), top + progress.GetFrameSize().cy, progress,
                                        values[i], 100, 0, true);
        }
    }

    UIImageDrawInfo badge, frame, progress;
    // Four entries, matching the capacity Paint passes in links; change both together.
    RECT linkRects[4]{};
    int links = 0;
};

class RenderGallery : public ::testing::TestWithParam<UINT> {
protected:
    void SetUp() override {
        // A skip here keeps the test body from running, but TearDown still runs and restores the
        // display settings.
        if (!vesk::gdi::GetWindowLink()) GTEST_SKIP() << "drawing is not linked to the window system";
        ASSERT_TRUE(SetTestDpi(GetParam()));
    }
    void TearDown() override {
        SetTestDpi(96);
        vesk::windows::SetDisplayConfig({});
    }
    drv::HeadlessSession session;
};

TEST_P(RenderGallery, TheRendererDrawsTheSkinAsAProduct) {
    GpBitmap* badge = SkinImage("update_sts_ok.png");
    GpBitmap* frame = SkinImage("about\\bg.png");
    GpBitmap* progress = SkinImage("progressbar.png");
    ASSERT_TRUE(badge && frame && progress) << "skin_std.stg with its images beside the tests";
    float s = CUIDpiScale::GetInstance().GetScale();
    auto* g = new Gallery;
    g->badge = DrawInfo(badge);
    g->frame = DrawInfo(frame);
    // Borders of the nine-grid are given in device pixels: 20 at the sides and bottom and 70 on
    // top at scale 1.0, 40 and 140 at 2.0.
    g->frame.nStyleLeft = g->frame.nStyleRight = g->frame.nStyleBottom = static_cast<int>(20 * s);
    g->frame.nStyleTop = static_cast<int>(70 * s);
    g->progress = DrawInfo(progress, 2);
    g->progress.nStyleLeft = g->progress.nStyleRight = static_cast<int>(4 * s);

    TestHost host;
    // Leaves a margin of 16 to the right of the band, which ends at 640, and room below the last
    // progress bar, which starts at 568.
    UISize size = CUIDpiScale::GetInstance().ScaleSize(656, 596);
    ASSERT_NE(host.Create(nullptr, u"gallery", WS_POPUP, 0, 0, 0, size.cx, size.cy), nullptr);
    LRESULT r = 0;
    // Sent before the root is attached, so the first paint already shows the cue in the panel
    // text.
    host.manager.PreTranslateKey(WM_KEYDOWN, VK_TAB, 0, r);  // keyboard cues on
    host.manager.AttachRoot(g);
    host.ShowWindow();
    Pump();
    // The field is zero until Paint has run, so this also fails if the window was never painted.
    EXPECT_EQ(g->links, 2);  // two links, each on one line
    const vesk::gdi::Surface* surface = vesk::windows::WindowSurface(host);
    ASSERT_NE(surface, nullptr);
    // The point (8, 8) lies in the margin before the first cell at 16, so it shows the background
    // fill. The mask leaves the alpha byte out of the comparison.
    EXPECT_EQ(surface->at(g->S(8), g->S(8)) & 0xFFFFFF, 0xF6F7F9u);
    EXPECT_TRUE(vesk::gdi::Screenshot(
        host, GalleryFile(s > 1.5f ? "ui_core_render_2x.png" : "ui_core_render_1x.png")));
    // The root is detached before the bitmaps are disposed, so no later paint through the manager
    // can draw from them. The control g is not used after this.
    host.manager.AttachRoot(nullptr);
    GdipDisposeImage(badge);
    GdipDisposeImage(frame);
    GdipDisposeImage(progress);
}

INSTANTIATE_TEST_SUITE_P(Scales, RenderGallery, ::testing::Values(96u, 192u));

}  // namespace
