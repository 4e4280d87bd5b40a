/*
 * Implements the class factory and the overlay handler it creates. The factory carries one sync
 * state and passes it to its handlers, and both kinds of object add to a shared count from which
 * OverlayCanUnloadNow answers. For each item the handler sends the path through its client and
 * claims the item only if the reply equals its own state. GetOverlayInfo supplies the icon and is
 * also where the module's log gets switched on.
 */
#include "overlay/shell_ext.h"

#include <new>

#include "overlay/overlay_log.h"
#include "overlay/overlay_module.h"
#include "overlay/overlay_table.h"

std::atomic<long>& OverlayObjectCount() {
    static std::atomic<long> count{0};
    return count;
}

namespace {

// The longest icon path handed out, in characters without the terminator.
constexpr size_t kMaxIconPath = 259;

// Copies src into a buffer of `size` characters, cut to fit with its terminator.
void CopyCut(const WString& src, WCHAR* dst, int size) {
    if (dst == nullptr || size <= 0) return;
    // One place is kept for the terminator: with size 10 a 12-character text is cut to 9.
    const size_t n = std::min(src.size(), static_cast<size_t>(size) - 1);
    std::copy(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(n), dst);
    dst[n] = 0;
}

}  // namespace

// ---- Class factory ----------------------------------------------------------------------

CShellExtClassFactory::CShellExtClassFactory(int state) : state_(state) {
    OverlayObjectCount().fetch_add(1);
}
CShellExtClassFactory::~CShellExtClassFactory() {
    OverlayObjectCount().fetch_sub(1);
}

HRESULT CShellExtClassFactory::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
}

ULONG CShellExtClassFactory::AddRef() {
    return ++refs_;
}

ULONG CShellExtClassFactory::Release() {
    // The count is copied to a local because the member no longer exists once the object has
    // deleted itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT CShellExtClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* ext = new (std::nothrow) CShellExt(state_);
    if (ext == nullptr) return E_OUTOFMEMORY;
    // This temporary reference keeps the object alive during QueryInterface; on success the
    // caller's own reference remains after the Release.
    ext->AddRef();
    const HRESULT hr = ext->QueryInterface(iid, out);
    ext->Release();  // destroys it when the request failed
    return hr;
}

HRESULT CShellExtClassFactory::LockServer(BOOL) {
    return E_NOTIMPL;
}

// ---- Overlay handler --------------------------------------------------------------------

CShellExt::CShellExt(int state) : state_(state) {
    OverlayObjectCount().fetch_add(1);
}
CShellExt::~CShellExt() {
    OverlayObjectCount().fetch_sub(1);
}

HRESULT CShellExt::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IShellIconOverlayIdentifier) return E_NOINTERFACE;
    *out = static_cast<IShellIconOverlayIdentifier*>(this);
    AddRef();
    return S_OK;
}

ULONG CShellExt::AddRef() {
    return ++refs_;
}

ULONG CShellExt::Release() {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

// Zero is the highest priority in the shell's range of 0 to 100, which it consults when several
// handlers claim one item.
HRESULT CShellExt::GetPriority(int* priority) {
    if (priority == nullptr) return E_POINTER;
    *priority = 0;
    return S_OK;
}

HRESULT CShellExt::IsMemberOf(const WCHAR* path, DWORD) {
    if (path == nullptr) return S_FALSE;
    try {
        return AskPipe(path);
    } catch (...) {
        return S_FALSE;  // nothing ever leaves a call of the file manager
    }
}

HRESULT CShellExt::AskPipe(const WCHAR* path) {
    // The scan ends at kMaxPathChars + 1 at the latest, enough to tell that a path is too long
    // without reading on to its end.
    size_t length = 0;
    while (length <= kMaxPathChars && path[length] != 0) ++length;
    if (length < kMinPathChars) return S_FALSE;
    // A path cut to its first characters could name a folder above the item, whose state
    // is not the item's: a longer path gets no overlay.
    if (length > kMaxPathChars) return S_FALSE;
    uint8_t bytes[kMaxPathChars * 2];  // on the stack: a call allocates nothing
    // The length checks above keep this loop inside the buffer. Each character becomes two bytes,
    // low byte first, and no terminator is sent.
    for (size_t i = 0; i < length; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(path[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(path[i] >> 8);
    }
    uint32_t state = 0;
    if (!client_.QueryOverlayState(bytes, static_cast<DWORD>(length * 2), &state)) {
        OverlayLogLine(u"GetStatusFromRemoteCache Failed[%d]:[%s]", state_, path);
        return S_FALSE;
    }
    OverlayLogLine(u"IsMemberOf[%d]:[stat=%d] %s", state_, static_cast<int>(state), path);
    // With state_ = 3 a reply of 3 gives S_OK, while 2 or the unknown state 0 gives S_FALSE.
    return state != 0 && state == static_cast<uint32_t>(state_) ? S_OK : S_FALSE;
}

HRESULT CShellExt::GetOverlayInfo(WCHAR* iconFile, int size, int* index, DWORD* flags) {
    const ComModule& module = TheOverlayModule();
    // Tried again on each call until the log is on, so a switch file added later takes effect at
    // the next call.
    if (!IsOverlayLogOn()) SwitchOverlayLogOn(module.ModulePath());
    // The state must be 1 to 4 here: state 2 reads index 1 and yields "synced.ico".
    const WString icon = module.ModuleFolder() + u"/icons/" + kOverlayTable[state_ - 1].iconFile;
    const WString cut = icon.substr(0, std::min(icon.size(), kMaxIconPath));
    CopyCut(cut, iconFile, size);
    if (index != nullptr) *index = 0;
    OverlayLogLine(u"GetOverlayInfo[state=%d]: %s\n", state_, cut.c_str());
    if (flags != nullptr) *flags = ISIOI_ICONFILE | ISIOI_ICONINDEX;
    return S_OK;
}
