// Interface of the base library "Veskbase.dll", shared by the library and its binding.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/base/types.h"

// A class id in the usual 16-byte layout.
struct VeskClassId {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];

    friend bool operator==(const VeskClassId& a, const VeskClassId& b) {
        return std::memcmp(&a, &b, sizeof(VeskClassId)) == 0;
    }
};

// {5A3479B1-5FDD-438F-9DC5-991F34C3EEB1}: the device id text.
inline constexpr VeskClassId kClsidVeskDeviceId = {
    0x5A3479B1, 0x5FDD, 0x438F, {0x9D, 0xC5, 0x99, 0x1F, 0x34, 0xC3, 0xEE, 0xB1}};
// {88D6FFD4-88B6-4943-AF29-C5CA67BAFCD1}: the device name text.
inline constexpr VeskClassId kClsidVeskDeviceName = {
    0x88D6FFD4, 0x88B6, 0x4943, {0xAF, 0x29, 0xC5, 0xCA, 0x67, 0xBA, 0xFC, 0xD1}};

// The table InitLibs fills: a count (capacity on entry, entries written on return) and the
// entry points.
inline constexpr uint32_t kVeskExportTableSize = 256;
struct VeskExportTable {
    uint32_t count;
    void* functions[kVeskExportTableSize];
};

// Objects of the base library: the three reference-counting operations, then the text.
class IVeskDeviceText {
public:
    virtual HRESULT QueryInterface(const VeskClassId& iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // Writes the text, at most size - 1 characters and a terminator; S_OK or E_INVALIDARG.
    virtual HRESULT GetText(char16_t* buffer, uint32_t size) = 0;

protected:
    ~IVeskDeviceText() = default;
};

// Largest device text, in characters, without the terminator.
inline constexpr uint32_t kVeskDeviceTextMax = 63;

extern "C" {
using PFN_InitLibs = int (*)(VeskExportTable* table);
using PFN_CreateObject = HRESULT (*)(const VeskClassId* classId, void** object);
}
