// The drawing part of the window system: GDI's per-window state, the default painting, the
// built-in controls and the display back-ends. It installs itself when this object is
// linked; platform/CMakeLists.txt makes every program linked with vesk_platform link it.
#include "platform/controls/controls.h"
#include "platform/gdi/window_link.h"
#include "platform/windows/drawing/drawing.h"
#include "platform/windows/drawing_part.h"
#include "platform/x11/select.h"

namespace {

using namespace vesk;

constexpr windows::DrawingPart kPart{
    &windows::detail::EnsureGdiLink,
    &controls::RegisterBuiltInClasses,
    &gdi::WindowPixelHit,
    &gdi::ForgetWindow,
    &gdi::ForgetLayeredState,
    &windows::detail::DefaultPaint,
    []() { return x11::ConfiguredBackend(); },
};

}  // namespace

// The name the link options of vesk_platform ask the linker for.
extern "C" const bool vesk_platform_drawing_part = (vesk::windows::InstallDrawingPart(&kPart), true);
