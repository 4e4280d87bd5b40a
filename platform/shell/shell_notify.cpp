/*
 * Keeps a bounded, oldest-first list of change notifications and makes and frees the item lists
 * they can name. SHChangeNotify copies both items into text at once, so a record holds no caller
 * pointer; the remaining record functions copy out, clear or switch off the list. One mutex guards
 * the list and the switch, and a function that touches either holds it to the end.
 */
#include "platform/shell/shell_notify.h"

#include <deque>
#include <mutex>

#include "platform/text/text.h"

namespace {

constexpr size_t kMaxRecords = 4096;

std::mutex& RecordLock() {
    static std::mutex m;
    return m;
}

std::deque<ShellNotifyRecord>& Records() {
    static std::deque<ShellNotifyRecord> r;
    return r;
}

bool g_keepRecords = true;  // under RecordLock()

WString ItemText(UINT flags, const void* item) {
    if (!item) return {};
    switch (flags & SHCNF_TYPE) {
        case SHCNF_IDLIST:
            return static_cast<const ITEMIDLIST*>(item)->parsingName;
        case SHCNF_PATHW:
            return WString(static_cast<const char16_t*>(item));
        case SHCNF_PATHA:
            return AnsiToWide(static_cast<const char*>(item));
        default:
            return {};
    }
}

}  // namespace

HRESULT SHGetFolderLocation(void*, int csidl, HANDLE, DWORD, LPITEMIDLIST* pidl) {
    if (!pidl) return E_INVALIDARG;
    *pidl = nullptr;
    // Only the low byte is compared, so flag bits above it are ignored: 0x8011 is taken as 0x11.
    if ((csidl & 0xFF) != CSIDL_DRIVES_FOLDER) return E_INVALIDARG;
    *pidl = new ITEMIDLIST{WString(kComputerFolderParsingName)};
    return S_OK;
}

LPITEMIDLIST ILCreateFromPathW(const char16_t* path) {
    if (!path || !*path) return nullptr;
    return new ITEMIDLIST{WString(path)};
}

void ILFree(LPITEMIDLIST pidl) {
    delete pidl;
}

void SHChangeNotify(LONG eventId, UINT flags, const void* item1, const void* item2) {
    std::lock_guard<std::mutex> lock(RecordLock());
    if (!g_keepRecords) return;
    auto& r = Records();
    r.push_back(ShellNotifyRecord{eventId, flags, ItemText(flags, item1), ItemText(flags, item2)});
    while (r.size() > kMaxRecords) r.pop_front();
}

std::vector<ShellNotifyRecord> ShellNotifyRecords() {
    std::lock_guard<std::mutex> lock(RecordLock());
    return {Records().begin(), Records().end()};
}

void ClearShellNotifyRecords() {
    std::lock_guard<std::mutex> lock(RecordLock());
    Records().clear();
}

void KeepShellNotifyRecords(bool keep) {
    std::lock_guard<std::mutex> lock(RecordLock());
    g_keepRecords = keep;
    // Swapping with an empty deque gives the memory back, which clear() need not do.
    if (!keep) std::deque<ShellNotifyRecord>().swap(Records());
}
