#include <atomic>

#include "platform/gdiplus/gdiplus.h"

namespace {
// How many start-ups are open; the layer keeps no other global state to set up.
std::atomic<int> g_startups{0};
}  // namespace

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
    if (!token || !input) return InvalidParameter;
    if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
    if (input->SuppressBackgroundThread && !output) return InvalidParameter;
    if (output) *output = GdiplusStartupOutput{nullptr, nullptr};
    *token = static_cast<ULONG_PTR>(g_startups.fetch_add(1) + 1);
    return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
    if (token) g_startups.fetch_sub(1);
}
