// What the controls' galleries share: one test per display scale on the headless back-end,
// pictures from the skin package (freed after the test), captions in a font record, and
// the file name of each scale's picture.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gdi/compositor.h"
#include "platform/threads/sync.h"
#include "platform/windows/backend.h"
#include "ui/core/tests/ui_test_controls.h"
#include "ui/core/tests/ui_test_images.h"
#include "ui/core/ui_render.h"

namespace uitest {

inline int S(int v) {
    return static_cast<int>(v * CUIDpiScale::GetInstance().GetScale());
}

// One line of text; headings (bold) start at the left, captions under samples are centred.
class GalleryCaption : public CUIControl {
public:
    GalleryCaption(const WCHAR* text, COLORREF color, int size, bool bold = false, UINT align = DT_CENTER)
        : align_(bold ? DT_LEFT : align) {
        m_sText = text;
        font_.crColor = color;
        font_.nSize = S(size);
        font_.bBold = bold;
    }
    const WCHAR* GetClassName() const override { return u"LabelUI"; }
    UISize MeasureSize(UISize) override { return UISize(); }
    void Paint(HDC hdc, const RECT&) override {
        RECT rc = m_rcItem;
        UIRender::DrawTextWithFont(hdc, rc, m_sText, font_,
                                   DT_SINGLELINE | DT_VCENTER | align_ | DT_END_ELLIPSIS, true);
    }

private:
    UIFontInfo font_;
    UINT align_;
};

// Parameter: the display's DPI (96, 144, 192).
class GalleryTest : public ::testing::TestWithParam<UINT> {
protected:
    void SetUp() override {
        if (!vesk::gdi::GetWindowLink()) GTEST_SKIP() << "drawing is not linked to the window system";
        ASSERT_TRUE(SetTestDpi(GetParam()));
        SetUIThreadId(GetCurrentThreadId());
    }
    void TearDown() override {
        for (GpBitmap* b : images) GdipDisposeImage(b);
        SetTestDpi(96);
        vesk::windows::SetDisplayConfig({});
    }
    GpBitmap* Skin(const char* key) {
        GpBitmap* b = SkinImage(key);
        EXPECT_NE(b, nullptr) << key;
        if (b) images.push_back(b);
        return b;
    }
    // A skin picture as a draw record of `frames` frames (empty when the key is missing).
    UIImageDrawInfo SkinInfo(const char* key, int frames = 1) {
        GpBitmap* b = Skin(key);
        return b ? DrawInfo(b, frames) : UIImageDrawInfo();
    }
    // "<stem>_1x.png", "<stem>_1.5x.png" or "<stem>_2x.png" in the gallery folder.
    static std::string ScaledFile(const std::string& stem) {
        const float s = CUIDpiScale::GetInstance().GetScale();
        return GalleryFile(stem + (s > 1.75f ? "_2x.png" : s > 1.25f ? "_1.5x.png" : "_1x.png"));
    }

    vesk::windows::test::HeadlessSession session;
    std::vector<GpBitmap*> images;
};

}  // namespace uitest
