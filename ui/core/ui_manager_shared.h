// What all managers of the process share: the manager list, the font and colour tables
// with their GDI objects (made on first use, never freed), the instances and the UI thread.
#pragma once

#include <atomic>

#include "ui/core/ui_manager.h"

namespace ui_shared {

struct Shared {
    bool filled = false;
    CStdPtrArray managers;  // bound managers, in binding order
    LOGFONTW fonts[kFontCount + 1] = {};
    HFONT hfonts[kFontCount + 1] = {};
    TEXTMETRICW metrics[kFontCount + 1] = {};
    bool measured[kFontCount + 1] = {};
    COLORREF colors[kColorCount + 1] = {};
    COLORREF colors2[kColorCount + 1] = {};
    HPEN pens[kColorCount + 1] = {};
    HBRUSH brushes[kColorCount + 1] = {};
    HINSTANCE instance = nullptr;
    HINSTANCE resourceInstance = nullptr;
    std::atomic<DWORD> uiThread{0};
    UIEditTransparentFn editTransparent = nullptr;
};

Shared& State();

}  // namespace ui_shared
