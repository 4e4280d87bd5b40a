// Where the window system finds the drawing part.
#include "platform/windows/drawing_part.h"

#include <atomic>

namespace vesk::windows {

namespace {
// Constant-initialised, so the drawing part may install itself from any static initialiser.
std::atomic<const DrawingPart*> g_part{nullptr};
}  // namespace

void InstallDrawingPart(const DrawingPart* part) {
    g_part.store(part, std::memory_order_release);
}

const DrawingPart* InstalledDrawingPart() {
    return g_part.load(std::memory_order_acquire);
}

}  // namespace vesk::windows
