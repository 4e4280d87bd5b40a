// The installed window link, and what GDI answers the window system about a window.
#include <atomic>

#include "platform/gdi/internal.h"

namespace vesk::gdi {
namespace {

std::atomic<WindowLink*> g_link{nullptr};

}  // namespace

void SetWindowLink(WindowLink* link) { g_link.store(link); }

WindowLink* GetWindowLink() { return g_link.load(); }

}  // namespace vesk::gdi
