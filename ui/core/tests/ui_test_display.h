// The display the UI tests run on (one monitor at a chosen DPI) and the folder their
// pictures go to.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/windows/display.h"
#include "ui/core/ui_dpi.h"

namespace uitest {

inline bool SetTestDpi(UINT dpi) {
    vesk::windows::DisplayConfig config;
    vesk::windows::MonitorConfig m;
    m.rect = RECT{0, 0, 1920, 1080};
    m.work = RECT{0, 0, 1920, 1040};
    m.dpi = dpi;
    config.monitors.push_back(m);
    vesk::windows::SetDisplayConfig(config);
    return CUIDpiScale::GetInstance().Detect();
}

inline std::string GalleryFile(const std::string& file) {
    const char* bin = std::getenv("VESK_BIN_DIR");
    std::filesystem::path dir = std::filesystem::path(bin ? bin : ".") / ".." / "gallery";
    std::filesystem::create_directories(dir);
    return (dir / file).string();
}

}  // namespace uitest
