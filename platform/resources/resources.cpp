/*
 * Keeps one table of strings and data items per module and answers the Win32 resource calls from
 * it. A ModuleResources object fills its module's table when constructed and removes it when
 * destroyed; lookups take the same lock, resolve the module and scan its table in order. A found
 * item is handed out as a pointer into the table, so SizeofResource, LoadResource and LockResource
 * read it without a lock or a search, and the handle is good only while the module stays
 * registered.
 */
#include "platform/resources/resources.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/error.h"

// An item found by FindResourceW; the handle is the entry's address inside the registry,
// which keeps entries at stable addresses until their module unregisters.
struct ResourceItemTag {
    vesk::resources::DataEntry entry;
};

namespace vesk::resources {
namespace {

struct Table {
    std::vector<StringEntry> strings;
    std::vector<ResourceItemTag> items;
};

// A function-local static is built at first use, so the lock is ready even when a static
// ModuleResources object elsewhere registers before this file's own statics would have been set
// up.
std::mutex& RegistryLock() {
    static std::mutex m;
    return m;
}
std::map<HMODULE, Table>& Registry() {
    static auto* tables = new std::map<HMODULE, Table>();  // left for exit: modules may unload late
    return *tables;
}

HMODULE Resolve(HMODULE module) {
    return module ? module : GetModuleHandleW(nullptr);
}

// Folds a-z alone, independent of locale: u'a' (97) becomes 65, while accented letters compare as
// they are.
char16_t Fold(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

bool SameText(std::u16string_view a, const char16_t* b) {
    size_t n = std::char_traits<char16_t>::length(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

// A name matches an entry's id or text; a "#123" text names id 123, as on Windows.
bool Matches(WORD id, std::u16string_view text, const char16_t* name) {
    // This test must come first: an id is a small number in a pointer's clothes, and reading
    // name[0] through it would crash.
    if (IS_INTRESOURCE(name))
        return text.empty() && id == static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
    if (name[0] == u'#' && text.empty()) {
        unsigned v = 0;
        const char16_t* p = name + 1;
        if (!*p) return false;
        for (; *p; ++p) {
            // Testing v before the multiplication bounds it at 65535 * 10 + 9, so a long run of
            // digits cannot wrap round to a valid id. "#123" goes 1, 12, 123.
            if (*p < u'0' || *p > u'9' || v > 0xFFFF) return false;
            v = v * 10 + (*p - u'0');
        }
        return v == id;
    }
    return !text.empty() && SameText(text, name);
}

}  // namespace

ModuleResources::ModuleResources(std::initializer_list<StringEntry> strings,
                                 std::initializer_list<DataEntry> data)
    : module_(GetModuleOfAddress(this)) {
    std::lock_guard lock(RegistryLock());
    Table& t = Registry()[module_];
    // The new lists replace whatever this module had registered, so a module has one table. After
    // the constructor the items vector is left unchanged, which keeps the addresses given out as
    // HRSRC valid.
    t.strings.assign(strings.begin(), strings.end());
    t.items.clear();
    for (const DataEntry& d : data) t.items.push_back(ResourceItemTag{d});
}

ModuleResources::~ModuleResources() {
    std::lock_guard lock(RegistryLock());
    Registry().erase(module_);
}

}  // namespace vesk::resources

using vesk::resources::Registry;
using vesk::resources::RegistryLock;

int LoadStringW(HINSTANCE module, UINT id, char16_t* buffer, int size) {
    if (!buffer || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard lock(RegistryLock());
    auto t = Registry().find(vesk::resources::Resolve(module));
    if (t != Registry().end()) {
        for (const auto& s : t->second.strings) {
            if (s.id != id) continue;
            // With size 0 the buffer is treated as room for a pointer, so it must hold
            // sizeof(char16_t*) bytes; memcpy copes with a buffer not aligned for one.
            if (size == 0) {
                const char16_t* text = s.text.data();
                std::memcpy(buffer, &text, sizeof text);
                return static_cast<int>(s.text.size());
            }
            // One unit is kept for the terminator: size 4 and the text "Hello" give "Hel" and the
            // answer 3.
            size_t n = std::min(s.text.size(), static_cast<size_t>(size - 1));
            std::copy_n(s.text.data(), n, buffer);
            buffer[n] = 0;
            return static_cast<int>(n);
        }
    }
    if (size > 0) buffer[0] = 0;
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
}

HRSRC FindResourceW(HMODULE module, const char16_t* name, const char16_t* type) {
    if (!name || !type) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard lock(RegistryLock());
    auto t = Registry().find(vesk::resources::Resolve(module));
    if (t == Registry().end()) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // Remembers whether any item had the type, to tell an unknown name from an unknown type in the
    // last error.
    bool typeSeen = false;
    for (auto& item : t->second.items) {
        const auto& e = item.entry;
        if (!vesk::resources::Matches(e.typeId, e.typeName, type)) continue;
        typeSeen = true;
        if (vesk::resources::Matches(e.itemId, e.itemName, name)) return &item;
    }
    SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
    if (!resource) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(resource->entry.size);
}

// The handle is a cast item address, not a GlobalAlloc block: it may go to LockResource, but
// GlobalLock, GlobalSize or GlobalFree would misread it.
HGLOBAL LoadResource(HMODULE, HRSRC resource) {
    if (!resource) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The loaded form of an item is the item itself; LockResource reads its bytes.
    return reinterpret_cast<HGLOBAL>(resource);
}

const void* LockResource(HGLOBAL loaded) {
    if (!loaded) return nullptr;
    return reinterpret_cast<ResourceItemTag*>(loaded)->entry.data;
}

namespace vesk::resources {
namespace {

// Calls fn on every item of the type in the module's table (the lock held) until it answers
// true; answers that item.
template <class F>
HRSRC EachOfType(HMODULE module, const char16_t* type, F&& fn) {
    if (!type) return nullptr;
    // The mutex is not recursive and stays held while fn runs, so fn must not call anything that
    // takes RegistryLock.
    std::lock_guard lock(RegistryLock());
    auto t = Registry().find(Resolve(module));
    if (t == Registry().end()) return nullptr;
    for (auto& item : t->second.items)
        if (Matches(item.entry.typeId, item.entry.typeName, type) && fn()) return &item;
    return nullptr;
}

}  // namespace

size_t CountResources(HMODULE module, const char16_t* type) {
    size_t n = 0;
    EachOfType(module, type, [&n] {
        ++n;
        return false;
    });
    return n;
}

HRSRC FindResourceAt(HMODULE module, const char16_t* type, size_t index) {
    size_t seen = 0;
    // The counter rises once per item of the type, so index 2 stops at the third match.
    HRSRC found = EachOfType(module, type, [&] { return seen++ == index; });
    if (!found) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return found;
}

}  // namespace vesk::resources
