// The four message-box pictures the layer ships (warning, question, error, information),
// drawn at first use at 48 pixels times the display scale, and the icon record that an
// HICON will hold: a 32-bit image with its 1-bit mask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gdiplus/gdiplus.h"

namespace vesk::gdiplus {

// The numbering is the one ExtractIconExW("user32.dll", n, ...) uses for them.
enum class SystemIcon {
    Warning = 1,
    Question = 2,
    Error = 3,
    Information = 4,
};

// The side of a system icon at a display scale: 48 pixels times the scale, truncated,
// at least 1.
int SystemIconSide(double scale);

// An icon: colour pixels (premultiplied ARGB32, rows top to bottom) and an AND mask, one
// bit per pixel, rows padded to 32 bits, most significant bit first; a set bit marks a
// transparent pixel.
struct IconRecord {
    int width = 0;
    int height = 0;
    // False: the colour carries no alpha (its pixels are opaque); the mask decides.
    bool hasAlpha = true;
    std::vector<uint32_t> color;
    std::vector<uint8_t> mask;
    int maskStride() const { return ((width + 31) / 32) * 4; }
    bool MaskBit(int x, int y) const {
        return (mask[static_cast<size_t>(y) * maskStride() + x / 8] >> (7 - x % 8)) & 1;
    }
};

// Makes the mask of an icon from its alpha: fully transparent pixels are masked.
void BuildMaskFromAlpha(IconRecord& icon);

// A new icon handle for the record; the record of a handle (null for none or a destroyed
// one, ERROR_INVALID_ICON_HANDLE).
HICON AddIcon(IconRecord icon);
std::shared_ptr<const IconRecord> FindIcon(HICON icon);

// A new 32bppARGB bitmap of an icon, as a bitmap made from an HICON is: an icon whose
// colour pixels carry alpha keeps it; one without any alpha takes its transparency from
// the mask (set bits transparent, the rest opaque).
GpStatus BitmapFromIcon(const IconRecord& icon, GpBitmap** bitmap);

// Draws a system icon at the scale; false for an unknown picture or a scale that gives
// more than 1024 pixels a side.
bool DrawSystemIcon(SystemIcon which, double scale, IconRecord& out);

}  // namespace vesk::gdiplus
