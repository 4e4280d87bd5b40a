// The installed window link, and what GDI answers the window system about a window.
#include <atomic>

#include "platform/gdi/internal.h"

namespace vesk::gdi {
namespace {

std::atomic<WindowLink*> g_link{nullptr};

}  // namespace

WindowLink* SetWindowLink(WindowLink* link) {
    return g_link.exchange(link);
}

WindowLink* GetWindowLink() {
    return g_link.load();
}

}  // namespace vesk::gdi
