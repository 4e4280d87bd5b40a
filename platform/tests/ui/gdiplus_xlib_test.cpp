// The GDI+ header in a file that includes Xlib first, as the X11 back-end's files do:
// Xlib's Status macro and the GDI+ status type both stay usable.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/gdiplus/gdiplus.h"
#include "platform/gdiplus/icons.h"
#include "platform/gdiplus/user_images.h"

#include <gtest/gtest.h>

#include <type_traits>

static_assert(std::is_same_v<Status, int>, "Xlib's Status is its int again after the header");
static_assert(std::is_enum_v<GpStatus>, "GpStatus names the GDI+ status");

TEST(GdiplusXlib, BothStatusesWork) {
    GpSolidFill* brush = nullptr;
    GpStatus st = GdipCreateSolidFill(0xFF336699u, &brush);
    EXPECT_EQ(st, Ok);
    ARGB color = 0;
    EXPECT_EQ(GdipGetSolidFillColor(brush, &color), Ok);
    EXPECT_EQ(color, 0xFF336699u);
    EXPECT_EQ(GdipDeleteBrush(brush), Ok);
    Status xlibStyle = GdipDeleteBrush(nullptr);  // an int, as Xlib's callers write it
    EXPECT_EQ(xlibStyle, InvalidParameter);
    // The icon calls a back-end reads window icons through.
    vesk::gdiplus::IconRecord record;
    ASSERT_TRUE(vesk::gdiplus::DrawSystemIcon(vesk::gdiplus::SystemIcon::Information, 1.0, record));
    HICON icon = vesk::gdiplus::AddIcon(record);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    EXPECT_TRUE(DestroyIcon(icon));
    XRectangle r{1, 2, 3, 4};
    EXPECT_EQ(r.width, 3);
    EXPECT_EQ(Success, 0);
}
