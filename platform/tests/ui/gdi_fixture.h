// Shared pieces of the drawing tests: pixel reading, a fake window system behind the window
// link, and where pictures go.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/gdi/gdi.h"

namespace gdi_test {

// ARGB of a pixel as the surface stores it (premultiplied).
inline uint32_t Argb(const vesk::gdi::Surface& s, int x, int y) {
    return s.at(x, y);
}
// With alpha at 255 the premultiplied form equals the plain colour, so the channels need no
// scaling. Opaque(1, 2, 3) is 0xFF010203.
inline uint32_t Opaque(BYTE r, BYTE g, BYTE b) {
    return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}
// A pixel as GDI writes it: the colour, alpha 0.
inline uint32_t Gdi(BYTE r, BYTE g, BYTE b) {
    // Tests compare this whole value, so they also notice a wrong alpha: Gdi(1, 2, 3) is
    // 0x00010203.
    return (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

// Pictures the tests write, to be looked at: $VESK_SHOT_DIR or a folder in the temp folder.
inline std::string ShotPath(const std::string& name) {
    const char* dir = std::getenv("VESK_SHOT_DIR");
    std::filesystem::path p =
        dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path() / "vesk-gdi-shots";
    // Creates missing parent folders too and does nothing if the folder exists, so the returned
    // path can be written to straight away.
    std::filesystem::create_directories(p);
    return (p / name).string();
}

// A memory DC over a fresh top-down 32 bpp DIB; bits() reads its pixels.
class MemDc {
public:
    // The negative height asks for top-down rows, which lets at() find row y at y * w_. Rows of
    // 32-bit pixels need no padding, so the width in pixels is also the stride.
    MemDc(int w, int h) : w_(w), h_(h) {
        hdc_ = CreateCompatibleDC(nullptr);
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        // The call fills bits_ with the address of the pixels. That memory belongs to the bitmap,
        // so the pointer is good only as long as bmp_ exists.
        bmp_ = CreateDIBSection(hdc_, &bi, DIB_RGB_COLORS, &bits_, nullptr, 0);
        old_ = SelectObject(hdc_, bmp_);
    }
    // The order matters: a bitmap that is still selected cannot be deleted, so the original one
    // goes back first.
    ~MemDc() {
        SelectObject(hdc_, old_);
        DeleteObject(bmp_);
        DeleteDC(hdc_);
    }
    HDC dc() const { return hdc_; }
    HBITMAP bitmap() const { return bmp_; }
    // There is no bounds check, so x and y must lie inside the bitmap. In one 4 pixels wide, (2,
    // 1) is index 1 * 4 + 2 = 6.
    uint32_t at(int x, int y) const { return static_cast<const uint32_t*>(bits_)[y * w_ + x]; }
    uint32_t* bits() { return static_cast<uint32_t*>(bits_); }
    // A copy as a surface, for PNG files.
    vesk::gdi::Surface Copy() const {
        vesk::gdi::Surface s(w_, h_);
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) s.at(x, y) = at(x, y);
        return s;
    }

private:
    int w_, h_;
    HDC hdc_;
    HBITMAP bmp_;
    HGDIOBJ old_;
    void* bits_ = nullptr;
};

// A window system of a few top-level windows, each with its own surface.
class FakeWindows : public vesk::gdi::WindowLink {
public:
    // The three rectangles use different origins: screen is on the virtual screen, client is
    // inside the surface, and update is inside the client area.
    struct Window {
        vesk::gdi::Surface surface;
        RECT screen{0, 0, 0, 0};
        RECT client{0, 0, 0, 0};  // in surface coordinates
        RECT update{0, 0, 0, 0};  // client coordinates
        bool layered = false;
        bool visible = true;
        int region_changes = 0;
    };

    // SetWindowLink returns the link it replaces, which is kept for the destructor. Several fakes
    // therefore have to be destroyed in reverse order of creation.
    FakeWindows() : before_(vesk::gdi::SetWindowLink(this)) {}
    // The windows are forgotten while their surfaces still exist and this link is still installed.
    // Only then does the earlier link return.
    ~FakeWindows() override {
        for (auto& [h, w] : windows_) vesk::gdi::ForgetWindow(h);
        vesk::gdi::SetWindowLink(before_);
    }

    // Handles count up from 0x1010 in steps of 0x10 and are not reused. The surface takes the size
    // of the screen rectangle, and the border is cut off each side of the client area: a 100 x 50
    // window with border 2 has the client 2, 2, 98, 48.
    HWND Add(RECT screen, bool layered = false, int border = 0) {
        HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1000 + 0x10 * (++count_)));
        Window& w = windows_[h];
        w.screen = screen;
        w.surface.Resize(screen.right - screen.left, screen.bottom - screen.top);
        w.client = RECT{border, border, w.surface.width() - border, w.surface.height() - border};
        w.layered = layered;
        order_.push_back(h);
        return h;
    }
    // The window must have come from Add, as at() throws for an unknown handle. The reference
    // survives later additions, because a map does not move its elements.
    Window& operator[](HWND h) { return windows_.at(h); }

    bool GetPaintTarget(HWND hwnd, vesk::gdi::PaintTarget* out) override {
        auto it = windows_.find(hwnd);
        if (it == windows_.end()) return false;
        // The target only borrows the surface, which stays owned by the map entry.
        out->surface = &it->second.surface;
        out->window = RECT{0, 0, it->second.surface.width(), it->second.surface.height()};
        out->client = it->second.client;
        return true;
    }
    bool TakeUpdateRect(HWND hwnd, RECT* out) override {
        auto it = windows_.find(hwnd);
        if (it == windows_.end()) return false;
        *out = it->second.update;
        // Taking the rectangle also clears it, so a second call still succeeds but yields an empty
        // one.
        it->second.update = RECT{0, 0, 0, 0};
        return true;
    }
    void WindowRegionChanged(HWND hwnd, bool) override { ++windows_.at(hwnd).region_changes; }
    bool IsLayered(HWND hwnd) override { return windows_.count(hwnd) && windows_.at(hwnd).layered; }
    // A null position or size leaves that part alone. The move comes first because the new right
    // and bottom edges are counted from the moved left and top.
    bool MoveLayeredWindow(HWND hwnd, const POINT* pos, const SIZE* size) override {
        Window& w = windows_.at(hwnd);
        if (pos) {
            OffsetRect(&w.screen, pos->x - w.screen.left, pos->y - w.screen.top);
        }
        if (size) {
            w.screen.right = w.screen.left + size->cx;
            w.screen.bottom = w.screen.top + size->cy;
            w.surface.Resize(size->cx, size->cy);
            // After a resize the client area is the full surface, so a border given to Add no
            // longer applies.
            w.client = RECT{0, 0, size->cx, size->cy};
        }
        return true;
    }
    std::vector<vesk::gdi::TopLevelWindow> TopLevelWindows() override {
        std::vector<vesk::gdi::TopLevelWindow> out;
        // Lists windows in the order they were added. The map would sort them by handle, and
        // order_ keeps the sequence explicit.
        for (HWND h : order_) {
            Window& w = windows_.at(h);
            out.push_back(vesk::gdi::TopLevelWindow{h, &w.surface, w.screen, w.visible, w.layered});
        }
        return out;
    }
    SIZE ScreenSize() override { return screen_; }
    void SetScreenSize(SIZE s) { screen_ = s; }
    int ScreenDpi() override { return dpi_; }
    void SetDpi(int dpi) { dpi_ = dpi; }

private:
    vesk::gdi::WindowLink* before_;
    std::map<HWND, Window> windows_;
    std::vector<HWND> order_;
    int count_ = 0;
    SIZE screen_{320, 240};
    int dpi_ = 96;
};

}  // namespace gdi_test
