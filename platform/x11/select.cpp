/*
 * Decides once per process whether windows appear through X11 or stay headless. ChooseBackend
 * makes the decision from the strings passed in, and ConfiguredBackend feeds it the environment,
 * reports problems on stderr and opens the display.
 */
#include "platform/x11/select.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/x11/x11_backend.h"

namespace vesk::x11 {

BackendKind ChooseBackend(const char* setting, const char* envBackend, const char* envDisplay,
                          std::string* why) {
    why->clear();
    // A non-empty environment value beats the setting; an empty one counts as unset.
    const char* asked = (envBackend != nullptr && *envBackend != '\0') ? envBackend : setting;
    // Headless by choice or by default leaves `why` empty, so the caller prints nothing.
    if (asked == nullptr || *asked == '\0' || strcmp(asked, "headless") == 0) return BackendKind::Headless;
    if (strcmp(asked, "x11") != 0) {
        *why = std::string("unknown window back-end \"") + asked + "\"; windows stay headless";
        return BackendKind::Headless;
    }
    if (envDisplay == nullptr || *envDisplay == '\0') {
        *why = "the x11 window back-end needs $DISPLAY; windows stay headless";
        return BackendKind::Headless;
    }
    return BackendKind::X11;
}

windows::Backend* ConfiguredBackend(const char* setting) {
    // The static initialiser runs on the first call only. Later calls get the same result whatever
    // setting they pass, even when it is nullptr after a failed open.
    static windows::Backend* chosen = [setting]() -> windows::Backend* {
        std::string why;
        const char* display = getenv("DISPLAY");
        const BackendKind kind = ChooseBackend(setting, getenv("VESK_BACKEND"), display, &why);
        if (!why.empty()) fprintf(stderr, "windows: %s\n", why.c_str());
        if (kind != BackendKind::X11) return nullptr;
        std::string error;
        std::unique_ptr<X11Backend> x = X11Backend::Open(display, &error);
        if (!x) {
            fprintf(stderr, "windows: %s; windows stay headless\n", error.c_str());
            return nullptr;
        }
        x->JoinClipboard();
        return x.release();  // shows the windows until the process ends
    }();
    return chosen;
}

}  // namespace vesk::x11
