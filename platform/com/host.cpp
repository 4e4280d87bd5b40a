/*
 * Answers path questions from the environment, read afresh on each call, so a change made by
 * SetHostImagePath shows in the next HostImagePath. A variable set to an empty text counts as
 * unset.
 */
#include "platform/com/host.h"

#include <cstdlib>

#include "platform/modules/modules.h"
#include "platform/text/text.h"

WString SystemWindowsFolder() {
    const char* dir = std::getenv("VESK_WINDOWS_DIR");
    return Utf8ToWide(dir != nullptr && *dir != 0 ? dir : "/usr/lib/vesk/windows");
}

WString SystemFileManagerPath() {
    return SystemWindowsFolder() + u"/explorer.exe";
}

WString HostImagePath() {
    const char* image = std::getenv("VESK_HOST_IMAGE_PATH");
    if (image != nullptr && *image != 0) return Utf8ToWide(image);
    char16_t buffer[1024] = {};
    const DWORD n = GetModuleFileNameW(nullptr, buffer, 1024);
    // A result that fills all 1024 units is taken as cut short and gives an empty path.
    return WString(buffer, n < 1024 ? n : 0);
}

void SetHostImagePath(const WString& path) {
    if (path.empty())
        unsetenv("VESK_HOST_IMAGE_PATH");
    else
        setenv("VESK_HOST_IMAGE_PATH", WideToUtf8(path).c_str(), 1);
}
