// Helpers of the rendering, container and layout tests: bitmaps with known pixels, images from the skin
// package, and a DIB-backed DC whose pixels can be read.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/resources/stream.h"
#include "platform/storage/storage.h"
#include "platform/text/text.h"
#include "platform/windows/display.h"
#include "ui/core/ui_dpi.h"
#include "ui/core/ui_resource.h"
#include "ui/core/tests/ui_test_display.h"

namespace uitest {

// A bitmap whose pixel (x, y) is fn(x, y) (straight ARGB).
template <class Fn>
GpBitmap* MakeBitmap(int w, int h, Fn fn) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[y * w + x] = fn(x, y);
    GpBitmap* bmp = nullptr;
    GdipCreateBitmapFromScan0(w, h, w * 4, PixelFormat32bppARGB, reinterpret_cast<BYTE*>(px.data()), &bmp);
    return bmp;
}

inline UIImageDrawInfo DrawInfo(GpBitmap* bmp, int frames = 1, int perRow = 4) {
    UIImageDrawInfo info;
    info.pImage = bmp;
    UINT w = 0, h = 0;
    GdipGetImageWidth(bmp, &w);
    GdipGetImageHeight(bmp, &h);
    info.nSrcRight = static_cast<int>(w);
    info.nSrcBottom = static_cast<int>(h);
    info.nFrameCount = frames;
    info.nFramesPerRow = perRow;
    return info;
}

// The bytes of a stream of the skin package by key ("list_scroll_v.png"), in the variant
// of the current scale when there is one; empty when the package or the key is missing.
inline std::vector<uint8_t> SkinBytes(const std::string& key) {
    std::vector<uint8_t> bytes;
    const char* bin = std::getenv("VESK_BIN_DIR");
    std::vector<std::filesystem::path> candidates = {std::filesystem::path(bin ? bin : ".") / "skin_std.stg",
                                                     std::filesystem::current_path() / "skin_std.stg"};
    IStorage* root = nullptr;
    for (const auto& path : candidates)
        if (std::filesystem::exists(path) &&
            StgOpenStorage(Utf8ToWide(path.string()).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE,
                           nullptr, 0, &root) == S_OK)
            break;
    if (!root) return bytes;
    std::string name =
        WideToUtf8(CUIDpiScale::GetInstance().ScaleImageName(Utf8ToWide(key).c_str()).GetData());
    for (const std::string& k : {name, key}) {
        std::vector<std::string> parts;
        size_t start = 0;
        for (size_t i = 0; i <= k.size(); ++i)
            if (i == k.size() || k[i] == '\\') {
                parts.push_back(k.substr(start, i - start));
                start = i + 1;
            }
        IStorage* cur = root;
        cur->AddRef();
        bool ok = true;
        for (size_t i = 0; ok && i + 1 < parts.size(); ++i) {
            IStorage* next = nullptr;
            ok = cur->OpenStorage(Utf8ToWide(parts[i]).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE,
                                  nullptr, 0, &next) == S_OK;
            cur->Release();
            cur = next;
        }
        IStream* s = nullptr;
        if (ok && cur->OpenStream(Utf8ToWide(parts.back()).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE,
                                  0, &s) == S_OK) {
            uint8_t chunk[4096];
            ULONG got = 0;
            while (s->Read(chunk, sizeof(chunk), &got) == S_OK && got > 0)
                bytes.insert(bytes.end(), chunk, chunk + got);
            s->Release();
        }
        if (cur) cur->Release();
        if (!bytes.empty()) break;
    }
    root->Release();
    return bytes;
}

// An image of the skin package by key, decoded from memory (the package stream's Stat
// hands out a name the decoder does not free); null when missing.
inline GpBitmap* SkinImage(const std::string& key) {
    std::vector<uint8_t> bytes = SkinBytes(key);
    GpBitmap* bmp = nullptr;
    if (bytes.empty()) return nullptr;
    if (IStream* mem = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()))) {
        GdipCreateBitmapFromStream(mem, &bmp);
        mem->Release();
    }
    return bmp;
}

// A memory DC on a top-down 32-bit DIB, cleared to a colour.
class PixelCanvas {
public:
    PixelCanvas(int w, int h, COLORREF clear = RGB(255, 255, 255)) : w_(w), h_(h) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        dc_ = CreateCompatibleDC(nullptr);
        bmp_ = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
        old_ = SelectObject(dc_, bmp_);
        RECT all{0, 0, w, h};
        HBRUSH b = CreateSolidBrush(clear);
        ::FillRect(dc_, &all, b);
        DeleteObject(b);
    }
    ~PixelCanvas() {
        SelectObject(dc_, old_);
        DeleteObject(bmp_);
        DeleteDC(dc_);
    }
    PixelCanvas(const PixelCanvas&) = delete;
    PixelCanvas& operator=(const PixelCanvas&) = delete;
    HDC dc() const { return dc_; }
    // RGB of a pixel as 0xRRGGBB.
    uint32_t rgb(int x, int y) const { return bits_[y * w_ + x] & 0xFFFFFF; }
    int width() const { return w_; }
    int height() const { return h_; }

private:
    int w_, h_;
    HDC dc_ = nullptr;
    HBITMAP bmp_ = nullptr;
    HGDIOBJ old_ = nullptr;
    uint32_t* bits_ = nullptr;
};

}  // namespace uitest

// Comparisons and printing of rectangles and sizes in expectations.
inline bool operator==(const UIRect& a, const UIRect& b) {
    return EqualRect(&a, &b) != FALSE;
}
inline bool operator==(const UISize& a, const UISize& b) {
    return a.cx == b.cx && a.cy == b.cy;
}
inline std::ostream& operator<<(std::ostream& os, const UIRect& r) {
    return os << r.left << "," << r.top << "," << r.right << "," << r.bottom;
}
inline std::ostream& operator<<(std::ostream& os, const UISize& s) {
    return os << s.cx << "x" << s.cy;
}
