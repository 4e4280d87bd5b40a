// Resources of the program's modules. Each module (the program or a loaded .dll) keeps one
// table of strings by id and of data items by type and id or name; the module registers it
// at load through a static ModuleResources object. The Win32 calls then find items in the
// table of the module they are given (nullptr: the program).
//
// Threading: tables are registered while modules load and read from any thread; the
// registry is guarded by one lock. The bytes of a table are never copied nor freed.
#pragma once

#include <initializer_list>
#include <string_view>

#include "platform/base/types.h"
#include "platform/modules/modules.h"
#include "platform/resources/global_memory.h"

struct ResourceItemTag;
using HRSRC = ResourceItemTag*;

// An id travels in a name pointer as a value below 0x10000.
inline const char16_t* MAKEINTRESOURCEW(WORD id) {
    return reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(id));
}
inline bool IS_INTRESOURCE(const char16_t* name) {
    return reinterpret_cast<uintptr_t>(name) >> 16 == 0;
}

inline const char16_t* const RT_BITMAP = MAKEINTRESOURCEW(2);
inline const char16_t* const RT_RCDATA = MAKEINTRESOURCEW(10);

inline constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// The string of an id into buffer (at most size - 1 units and a terminator); answers the
// count copied, 0 with ERROR_RESOURCE_NAME_NOT_FOUND for an unknown id. With size 0 the
// buffer receives a pointer to the read-only text (not terminated) and its length is
// answered.
int LoadStringW(HINSTANCE module, UINT id, char16_t* buffer, int size);

// type and name are texts (compared A-Z folded) or MAKEINTRESOURCEW ids.
HRSRC FindResourceW(HMODULE module, const char16_t* name, const char16_t* type);
DWORD SizeofResource(HMODULE module, HRSRC resource);
// The handle of the item's bytes; LockResource answers them (read-only, never freed).
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
const void* LockResource(HGLOBAL loaded);

namespace vesk::resources {

struct StringEntry {
    UINT id;
    std::u16string_view text;
};

// A data item: type and name are ids, or texts when typeName / itemName are not empty.
struct DataEntry {
    WORD typeId;
    std::u16string_view typeName;
    WORD itemId;
    std::u16string_view itemName;
    const uint8_t* data;
    size_t size;
};

// The items of a type in a module's table, in table order: how many there are, and the
// index-th (null past the end, with ERROR_RESOURCE_NAME_NOT_FOUND).
size_t CountResources(HMODULE module, const char16_t* type);
HRSRC FindResourceAt(HMODULE module, const char16_t* type, size_t index);

// One module's table; construct it as a static object in the module's own code. It
// registers under the module that holds it and unregisters when the module unloads.
class ModuleResources {
public:
    ModuleResources(std::initializer_list<StringEntry> strings, std::initializer_list<DataEntry> data);
    ~ModuleResources();
    ModuleResources(const ModuleResources&) = delete;
    ModuleResources& operator=(const ModuleResources&) = delete;

    HMODULE module() const { return module_; }

private:
    HMODULE module_;
};

}  // namespace vesk::resources
