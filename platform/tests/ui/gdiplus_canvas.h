// A small bitmap with a Graphics on it, and pixel probes, for the drawing tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/gdiplus/gdiplus.h"

namespace gdiplus_canvas {

struct Canvas {
    GpBitmap* bitmap = nullptr;
    GpGraphics* g = nullptr;
    Canvas(int w, int h, ARGB clear = 0) {
        EXPECT_EQ(GdipCreateBitmapFromScan0(w, h, 0, PixelFormat32bppPARGB, nullptr, &bitmap), Ok);
        EXPECT_EQ(GdipGetImageGraphicsContext(bitmap, &g), Ok);
        if (clear) GdipGraphicsClear(g, clear);
    }
    ~Canvas() {
        GdipDeleteGraphics(g);
        GdipDisposeImage(bitmap);
    }
    ARGB At(int x, int y) const {
        ARGB c = 0;
        EXPECT_EQ(GdipBitmapGetPixel(bitmap, x, y, &c), Ok);
        return c;
    }
    int Alpha(int x, int y) const { return At(x, y) >> 24; }
};

// A bitmap of straight colours, rows top to bottom.
inline GpBitmap* Picture(int w, int h, std::vector<ARGB> pixels) {
    GpBitmap* b = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromScan0(w, h, w * 4, PixelFormat32bppARGB,
                                        reinterpret_cast<BYTE*>(pixels.data()), &b),
              Ok);
    return b;
}

inline bool Near(ARGB a, ARGB b, int tolerance = 2) {
    for (int s = 0; s < 32; s += 8)
        if (std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255)) > tolerance)
            return false;
    return true;
}

}  // namespace gdiplus_canvas
