/*
 * Keeps a clipboard, a log of beeps and the input contexts of windows in one Store guarded by one
 * mutex. A thread opens the clipboard, empties it, sets or reads blocks and closes it; these steps
 * fail in a thread that does not hold it open. An optional peer links it to the system clipboard:
 * its text is taken on a fresh open and ours is offered on a close that followed EmptyClipboard.
 * Both peer calls run with the mutex released.
 */
#include "platform/controls/clipboard.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/base/error.h"
#include "platform/threads/sync.h"

namespace {

struct Store {
    std::mutex mutex;
    DWORD openThread = 0;  // 0: closed
    HWND openWindow = nullptr;
    HWND owner = nullptr;
    // Set by EmptyClipboard and cleared by each successful open; tells CloseClipboard that the
    // contents were put there in this session.
    bool emptiedThisOpen = false;
    // The store owns these blocks and frees them when they are replaced or emptied.
    std::map<UINT, HGLOBAL> data;
    DWORD sequence = 1;
    std::vector<UINT> beeps;
    std::map<HWND, HIMC> contexts;  // windows whose context was changed
    std::vector<vesk::controls::ImeAssociation> associations;
};

// Made on first use and never deleted, so it stays valid while static objects are destroyed at
// exit.
Store& S() {
    static Store* s = new Store();
    return *s;
}

std::atomic<vesk::controls::ClipboardPeer*> g_peer{nullptr};

// The text another program put on the system clipboard replaces the store's contents.
void TakeFromPeer(Store& s) {
    // Must be called without the mutex, which is taken further down, after the peer has answered.
    vesk::controls::ClipboardPeer* peer = g_peer.load();
    WString text;
    if (peer == nullptr || !peer->Take(&text)) return;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(WCHAR));
    if (block == nullptr) return;
    auto* p = static_cast<WCHAR*>(GlobalLock(block));
    std::copy(text.begin(), text.end(), p);
    p[text.size()] = 0;
    GlobalUnlock(block);
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& [format, old] : s.data) GlobalFree(old);
    s.data.clear();
    s.data[CF_UNICODETEXT] = block;
    s.owner = nullptr;
    ++s.sequence;
}

// The caller must hold the mutex.
bool HeldByMe(Store& s) {
    return s.openThread != 0 && s.openThread == GetCurrentThreadId();
}

// The caller must hold the mutex. Blocks handed out earlier by GetClipboardData are invalid
// afterwards.
void FreeAllLocked(Store& s) {
    for (auto& [format, block] : s.data) GlobalFree(block);
    s.data.clear();
}

// The default input context of every window (one per process is enough here: the layer has
// one input method).
HIMC DefaultContext() {
    // Not followed as a pointer here; it only has to differ from null, which stands for a detached
    // window.
    return reinterpret_cast<HIMC>(static_cast<uintptr_t>(0x1F00));
}

}  // namespace

BOOL OpenClipboard(HWND owner) {
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.openThread != 0 && s.openThread != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The holding thread may open again, and the peer is asked only the first time. Opens are not
    // counted, so a single CloseClipboard ends them all.
    const bool fresh = s.openThread == 0;
    s.openThread = GetCurrentThreadId();
    s.openWindow = owner;
    s.emptiedThisOpen = false;
    if (fresh) {
        // TakeFromPeer needs the mutex free. openThread is already set, so other threads are still
        // refused meanwhile. The mutex must be locked again before the guard releases it on
        // return.
        s.mutex.unlock();
        TakeFromPeer(s);
        s.mutex.lock();
    }
    return TRUE;
}

BOOL CloseClipboard() {
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!HeldByMe(s)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    s.openThread = 0;
    s.openWindow = nullptr;
    vesk::controls::ClipboardPeer* peer = g_peer.load();
    auto text = s.data.find(CF_UNICODETEXT);
    // A session that did not empty the clipboard offers nothing, so text just taken from the peer
    // and only read is not sent back to it.
    if (peer == nullptr || !s.emptiedThisOpen || text == s.data.end()) return TRUE;
    // Offered to other programs as it stands now.
    const size_t units = GlobalSize(text->second) / sizeof(WCHAR);
    const auto* p = static_cast<const WCHAR*>(GlobalLock(text->second));
    // Ends at the first zero or at the end of the block, since a block may be larger than its
    // text. A copy is needed because another thread can free the block once the mutex is released.
    const WString copy = p != nullptr ? WString(p, std::find(p, p + units, u'\0')) : WString();
    GlobalUnlock(text->second);
    // Released so that a peer that calls back into the clipboard does not deadlock.
    s.mutex.unlock();
    peer->Offer(copy);
    s.mutex.lock();
    return TRUE;
}

BOOL EmptyClipboard() {
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!HeldByMe(s)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    FreeAllLocked(s);
    s.owner = s.openWindow;
    s.emptiedThisOpen = true;
    ++s.sequence;
    return TRUE;
}

// On success the store takes over the block; on failure it is still the caller's to free.
HGLOBAL SetClipboardData(UINT format, HGLOBAL data) {
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!HeldByMe(s)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    if (data == nullptr || format == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto it = s.data.find(format);
    // Setting the block that is already stored must not free it.
    if (it != s.data.end() && it->second != data) GlobalFree(it->second);
    s.data[format] = data;
    ++s.sequence;
    return data;
}

HGLOBAL GetClipboardData(UINT format) {
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!HeldByMe(s)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    auto it = s.data.find(format);
    if (it == s.data.end()) {
        SetLastError(ERROR_NOT_FOUND);
        return nullptr;
    }
    // The block still belongs to the store: the caller must not free it, and it is valid only
    // until it is replaced or emptied.
    return it->second;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    Store& s = S();
    // While the clipboard is closed, new text is fetched from the peer first so that the answer is
    // current. An open one is left alone, so that blocks the holding thread is using are not freed
    // under it.
    if (format == CF_UNICODETEXT) {
        bool open = false;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            open = s.openThread != 0;
        }
        if (!open) TakeFromPeer(s);
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.data.count(format) ? TRUE : FALSE;
}

HWND GetClipboardOwner() {
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.owner;
}

HWND GetOpenClipboardWindow() {
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.openThread != 0 ? s.openWindow : nullptr;
}

DWORD GetClipboardSequenceNumber() {
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.sequence;
}

// Walks a list of zero-ended paths closed by an empty one. The result is the number of paths for
// index 0xFFFFFFFF, the length without the zero for a null buffer or size 0, and otherwise the
// count of characters copied. An index past the end gives 0.
UINT DragQueryFileW(HGLOBAL drop, UINT index, WCHAR* buffer, UINT size) {
    const size_t bytes = GlobalSize(drop);
    const auto* base = static_cast<const uint8_t*>(GlobalLock(drop));
    if (base == nullptr || bytes < sizeof(DROPFILES)) return 0;
    DROPFILES head{};
    std::memcpy(&head, base, sizeof head);
    UINT result = 0;
    // Only wide lists are made by this layer; a list must lie inside the block.
    if (head.fWide && head.pFiles >= sizeof(DROPFILES) && head.pFiles < bytes) {
        const size_t units = (bytes - head.pFiles) / sizeof(WCHAR);
        std::vector<WCHAR> list(units);
        std::memcpy(list.data(), base + head.pFiles, units * sizeof(WCHAR));
        UINT n = 0;
        size_t i = 0;
        while (i < units && list[i] != 0) {
            size_t end = i;
            while (end < units && list[end] != 0) ++end;
            if (n == index) {
                const UINT len = static_cast<UINT>(end - i);
                if (buffer == nullptr || size == 0) {
                    result = len;
                } else {
                    // Leaves room for the zero: with size 4, the five units of "C:/ab" are cut to
                    // "C:/" and 3 is returned.
                    const UINT copy = std::min(len, size - 1);
                    std::copy(list.begin() + static_cast<long>(i), list.begin() + static_cast<long>(i + copy),
                              buffer);
                    buffer[copy] = 0;
                    result = copy;
                }
            }
            ++n;
            i = end + 1;
        }
        if (index == 0xFFFFFFFFu) result = n;
    }
    GlobalUnlock(drop);
    return result;
}

BOOL MessageBeep(UINT type) {
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.beeps.push_back(type);
    return TRUE;
}

HIMC ImmGetContext(HWND hwnd) {
    if (!IsWindow(hwnd)) return nullptr;
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.contexts.find(hwnd);
    return it != s.contexts.end() ? it->second : DefaultContext();
}

BOOL ImmReleaseContext(HWND, HIMC) {
    return TRUE;
}

HIMC ImmAssociateContext(HWND hwnd, HIMC himc) {
    if (!IsWindow(hwnd)) return nullptr;
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.contexts.find(hwnd);
    const HIMC old = it != s.contexts.end() ? it->second : DefaultContext();
    // A null context is stored too and not erased: the entry then marks the window as detached,
    // and ImmGetContext returns null for it.
    s.contexts[hwnd] = himc;
    s.associations.push_back(vesk::controls::ImeAssociation{hwnd, himc});
    return old;
}

namespace vesk::controls {

void SetClipboardPeer(ClipboardPeer* peer) {
    g_peer.store(peer);
}
ClipboardPeer* GetClipboardPeer() {
    return g_peer.load();
}

bool SetClipboardText(HWND owner, WStringView text) {
    // Made before the clipboard is opened, so a failed allocation leaves the old contents in
    // place.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(WCHAR));
    if (block == nullptr) return false;
    auto* p = static_cast<WCHAR*>(GlobalLock(block));
    std::copy(text.begin(), text.end(), p);
    p[text.size()] = 0;
    GlobalUnlock(block);
    if (!OpenClipboard(owner)) {
        GlobalFree(block);
        return false;
    }
    EmptyClipboard();
    const bool ok = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
    if (!ok) GlobalFree(block);
    CloseClipboard();
    return ok;
}

// Also false when the clipboard holds no text; the caller's string is then unchanged.
bool GetClipboardText(HWND owner, WString* text) {
    if (!OpenClipboard(owner)) return false;
    bool ok = false;
    if (HGLOBAL block = GetClipboardData(CF_UNICODETEXT)) {
        const size_t units = GlobalSize(block) / sizeof(WCHAR);
        const auto* p = static_cast<const WCHAR*>(GlobalLock(block));
        if (p != nullptr) {
            const WCHAR* end = std::find(p, p + units, u'\0');
            text->assign(p, end);
            ok = true;
        }
        GlobalUnlock(block);
    }
    CloseClipboard();
    return ok;
}

HGLOBAL MakeDropFiles(const std::vector<WString>& paths) {
    // The first unit is the zero that closes the list. For "a" and "bc" the sum is 1 + 2 + 3 = 6
    // units: a 0 b c 0 0.
    size_t units = 1;
    for (const auto& p : paths) units += p.size() + 1;
    HGLOBAL block = GlobalAlloc(GHND, sizeof(DROPFILES) + units * sizeof(WCHAR));
    if (block == nullptr) return nullptr;
    auto* base = static_cast<uint8_t*>(GlobalLock(block));
    DROPFILES head{};
    head.pFiles = sizeof(DROPFILES);
    head.fWide = TRUE;
    std::memcpy(base, &head, sizeof head);
    std::vector<WCHAR> list;
    for (const auto& p : paths) {
        list.insert(list.end(), p.begin(), p.end());
        list.push_back(0);
    }
    list.push_back(0);
    std::memcpy(base + sizeof(DROPFILES), list.data(), list.size() * sizeof(WCHAR));
    GlobalUnlock(block);
    return block;
}

bool CommitImeText(HWND hwnd, WStringView text) {
    if (!IsWindow(hwnd)) return false;
    if (ImmGetContext(hwnd) == nullptr) return false;  // detached: the input method is off
    // Posts one message for each UTF-16 unit, so a character made of a surrogate pair arrives as
    // two.
    for (WCHAR c : text) PostMessageW(hwnd, WM_CHAR, c, 1);
    return true;
}

std::vector<UINT> BeepsForTesting() {
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.beeps;
}

void ResetBeepsForTesting() {
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.beeps.clear();
}

std::vector<ImeAssociation> ImeAssociationsForTesting() {
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.associations;
}

// Closes the clipboard whichever thread holds it. The beeps, the peer and the sequence number stay
// as they are.
void ResetClipboardForTesting() {
    Store& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    FreeAllLocked(s);
    s.owner = nullptr;
    s.openThread = 0;
    s.openWindow = nullptr;
    s.associations.clear();
    s.contexts.clear();
}

}  // namespace vesk::controls
