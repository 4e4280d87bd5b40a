#include "ui/controls/ui_message_box_icon.h"

#include "platform/gdiplus/user_images.h"

namespace {

// The picture of the style's icon bits, numbered as "user32.dll" numbers them.
int IconIndex(UINT style) {
    switch (style & 0xF0) {
        case 0x30:
            return 1;  // warning
        case 0x20:
            return 2;  // question
        case 0x10:
            return 3;  // error
        default:
            return 4;  // information
    }
}

}  // namespace

HICON ExtractMessageBoxIcon(UINT style) {
    HICON large = nullptr;
    if (ExtractIconExW(u"user32.dll", IconIndex(style), &large, nullptr, 1) == 0) return nullptr;
    return large;
}

void DestroyMessageBoxIcon(HICON icon) {
    if (icon) DestroyIcon(icon);
}
