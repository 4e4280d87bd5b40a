// The pixels of one top-level window: a 32-bit ARGB buffer, premultiplied alpha, rows top to
// bottom, the layout cairo's CAIRO_FORMAT_ARGB32 uses on a little-endian machine. The window
// system gives every top-level window one; GDI draws into it; a back-end shows it.
//
// Threading: a surface belongs to the thread of its window. A back-end reads it only on that
// thread, or under the lock the window system holds while it hands a finished frame over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::gdi {

class Surface {
public:
    // The largest side a surface may have; a larger request is refused by the caller before
    // it reaches here (a window of 16384 pixels each way already needs 1 GiB).
    static constexpr int kMaxSide = 16384;

    Surface() = default;
    Surface(int width, int height) { Resize(width, height); }

    int width() const { return width_; }
    int height() const { return height_; }
    // Bytes from one row to the next.
    int stride() const { return width_ * 4; }
    uint32_t* data() { return pixels_.data(); }
    const uint32_t* data() const { return pixels_.data(); }
    uint32_t& at(int x, int y) { return pixels_[static_cast<size_t>(y) * width_ + x]; }
    uint32_t at(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
    bool empty() const { return width_ <= 0 || height_ <= 0; }

    // New size; the contents are cleared to transparent black. Sides are clamped to
    // 0..kMaxSide.
    void Resize(int width, int height) {
        width_ = width < 0 ? 0 : (width > kMaxSide ? kMaxSide : width);
        height_ = height < 0 ? 0 : (height > kMaxSide ? kMaxSide : height);
        pixels_.assign(static_cast<size_t>(width_) * height_, 0u);
    }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint32_t> pixels_;
};

}  // namespace vesk::gdi
