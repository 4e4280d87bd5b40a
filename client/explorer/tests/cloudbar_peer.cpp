// The module side of the two-process cloud-bar test: a companion window in a process of
// its own. It sends every module-to-host record to the host through the session's
// windows, printing "sent <code> <0|1> <answer>" for each, then "sending done"; then it
// serves the host's records, printing "got <code> <hash>" for each it accepts and
// "refused <code> <size>" for the rest, until CLOUDBAR_CLOSE_EXPLORER ends it.
#include <cstdio>

#include "client/explorer/cloudbar_transport.h"
#include "client/explorer/tests/cloudbar_exchange_records.h"
#include "platform/session/session_client.h"

namespace {

using namespace cloudbar;

LRESULT CompanionProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_COPYDATA) return DefWindowProcW(hwnd, msg, wParam, lParam);
    const ReceivedRecord r = ReceivedCopyData(lParam);
    if (!CompanionAcceptsRecord(r.code, r.data, r.size)) {
        std::printf("refused %u %llu\n", r.code, static_cast<unsigned long long>(r.size));
        std::fflush(stdout);
        return 0;
    }
    std::printf("got %u %u\n", r.code, exchange::Hash(r.data, r.size));
    std::fflush(stdout);
    if (r.code == CLOUDBAR_CLOSE_EXPLORER) PostQuitMessage(0);
    return r.code == CLOUDBAR_PING ? 1 : 0;
}

}  // namespace

int main() {
    if (!vesk::session::UseSessionBroker()) return 1;
    WNDCLASSW wc{};
    wc.lpfnWndProc = &CompanionProc;
    wc.lpszClassName = kCompanionWindowClass;
    if (RegisterClassW(&wc) == 0) return 1;
    HWND companion = CreateWindowExW(0, kCompanionWindowClass, nullptr, WS_POPUP, 0, 0, 0, 0, nullptr,
                                     nullptr, nullptr, nullptr);
    if (companion == nullptr || !AdmitCloudBarMessages(companion)) return 1;
    WindowCloudBarTransport transport;
    for (const auto& [code, record] : exchange::ToHost(reinterpret_cast<uintptr_t>(companion))) {
        SendResult r = SendToHost(transport, code, record);
        std::printf("sent %u %d %lld\n", code, r.sent ? 1 : 0, static_cast<long long>(r.answer));
        std::fflush(stdout);
    }
    std::printf("sending done\n");
    std::fflush(stdout);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    DestroyWindow(companion);
    return 0;
}
