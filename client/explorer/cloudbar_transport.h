// The cloud-bar protocol over windows of the session: the host and companion windows are
// looked up among the top-level windows of all the user's processes at each call, and a
// record goes as WM_COPYDATA through SendMessageTimeoutW (wParam 0), copied by value.
#pragma once

#include "client/explorer/cloudbar_protocol.h"
#include "platform/windows/window.h"

namespace cloudbar {

class WindowCloudBarTransport : public ICloudBarTransport {
public:
    uint64_t FindHostWindow() override;
    std::vector<uint64_t> FindCompanionWindows() override;
    bool IsWindow(uint64_t window) override;
    bool SendCopyData(uint64_t window, uint32_t code, const Bytes& record, UINT timeoutMs, LRESULT* result,
                      DWORD* error) override;
    void Sleep(DWORD ms) override;
};

// Lets the protocol's messages (WM_COPYDATA, 0x49, WM_SHOWWINDOW) from other processes
// reach this one window: the host window and each companion window admit them for
// themselves, not for every window of their process.
bool AdmitCloudBarMessages(HWND window);

// The record of a received WM_COPYDATA: its code, data and size (nullptr, 0 when none).
struct ReceivedRecord {
    uint32_t code = 0;
    const void* data = nullptr;
    uint64_t size = 0;
};
ReceivedRecord ReceivedCopyData(LPARAM lParam);

}  // namespace cloudbar
