/*
 * Carries the protocol over real window messages. The transport class finds windows afresh at each
 * call and sends records with a timeout, while two free functions serve the receiving side: one
 * opens the message filter of a window, the other unpacks an arriving message for the size rules.
 */
#include "client/explorer/cloudbar_transport.h"

#include "platform/base/error.h"
#include "platform/time/time.h"
#include "platform/windows/remote.h"

namespace cloudbar {

namespace {

HWND AsWindow(uint64_t window) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
}
uint64_t AsValue(HWND window) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window));
}

// What GetClassNameW gives in a buffer of 1024 characters.
constexpr size_t kClassNameChars = 1023;

bool IsCompanionClass(const WString& name) {
    const WStringView wanted = kCompanionWindowClass;
    const WStringView got = WStringView(name).substr(0, kClassNameChars);
    // Equal lengths keep the index into wanted valid in the loop below.
    if (got.size() != wanted.size()) return false;
    for (size_t i = 0; i < got.size(); ++i) {
        auto fold = [](char16_t c) {
            return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
        };
        if (fold(got[i]) != fold(wanted[i])) return false;
    }
    return true;
}

}  // namespace

uint64_t WindowCloudBarTransport::FindHostWindow() {
    // A missing window gives a null handle and so 0, which SendToWindow takes as no target.
    return AsValue(FindWindowW(kHostWindowClass, nullptr));
}

std::vector<uint64_t> WindowCloudBarTransport::FindCompanionWindows() {
    std::vector<uint64_t> out;
    for (const vesk::windows::RemoteWindowInfo& w : vesk::windows::SessionTopLevelWindows())
        if (IsCompanionClass(w.className)) out.push_back(AsValue(w.hwnd));
    return out;
}

bool WindowCloudBarTransport::IsWindow(uint64_t window) {
    return vesk::windows::IsSessionWindow(AsWindow(window));
}

bool WindowCloudBarTransport::SendCopyData(uint64_t window, uint32_t code, const Bytes& record,
                                           UINT timeoutMs, LRESULT* result, DWORD* error) {
    COPYDATASTRUCT copy{code, static_cast<DWORD>(record.size()),
                        record.empty() ? nullptr : const_cast<uint8_t*>(record.data())};
    DWORD_PTR answer = 0;
    // Clears any older error, so a stale timeout code cannot trigger a retry.
    SetLastError(ERROR_SUCCESS);
    // Zero here means the send failed; the receiver's own answer comes back separately and may be
    // 0 on success.
    if (SendMessageTimeoutW(AsWindow(window), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy), SMTO_NORMAL,
                            timeoutMs, &answer) == 0) {
        *error = GetLastError();
        return false;
    }
    *result = static_cast<LRESULT>(answer);
    return true;
}

void WindowCloudBarTransport::Sleep(DWORD ms) {
    ::Sleep(ms);
}

bool AdmitCloudBarMessages(HWND window) {
    bool all = true;
    // The call stands before && so that each message is tried even after one has failed.
    for (UINT m : {kWmCopyData, kWmCopyGlobalData, kWmShowWindow})
        all = ChangeWindowMessageFilterEx(window, m, MSGFLT_ALLOW, nullptr) != FALSE && all;
    return all;
}

ReceivedRecord ReceivedCopyData(LPARAM lParam) {
    ReceivedRecord r;
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (copy == nullptr) return r;
    r.code = static_cast<uint32_t>(copy->dwData);
    r.size = copy->cbData;
    // An empty record becomes null, which the size rules that need data refuse. Otherwise the
    // pointer is valid only while the message is being handled.
    r.data = copy->cbData != 0 ? copy->lpData : nullptr;
    return r;
}

}  // namespace cloudbar
