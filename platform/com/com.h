// The base of the component-model layer shared by the file-manager modules and the
// introduction program: GUIDs (class and interface ids) with their text form, HRESULTs,
// IUnknown, automation strings (BSTR), VARIANT and an owning interface reference, with the
// widths and the rules of the platform's own.
//
// BSTR: a pointer to UTF-16 characters, NUL-terminated, preceded by a 32-bit byte count.
// A null BSTR is the empty string. Each one is owned by exactly one holder, who frees it
// with SysFreeString.
//
// VARIANT: a type tag and a value. VariantClear frees what the value owns (a BSTR, a
// reference to an IUnknown) and leaves VT_EMPTY; VariantCopy makes an independent copy.
// Only scalar types, VT_BSTR and VT_UNKNOWN are supported; arrays and by-reference values
// are refused with DISP_E_BADVARTYPE.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/base/types.h"

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using REFIID = const IID&;

using CLSID = GUID;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

bool operator==(const GUID& a, const GUID& b);
inline bool operator!=(const GUID& a, const GUID& b) {
    return !(a == b);
}

// The registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hex digits).
// StringFromGUID2 writes it with the terminator and returns its length with the
// terminator (39), or 0 when `size` is below 39.
int StringFromGUID2(REFGUID guid, WCHAR* text, int size);
WString GuidToString(REFGUID guid);
// Reads the braced form, hex digits of either case; E_INVALIDARG (CO_E_CLASSSTRING) for
// anything else, leaving *guid zeroed.
HRESULT CLSIDFromString(const WCHAR* text, CLSID* guid);
bool GuidFromString(WStringView text, GUID* guid);

inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT REGDB_E_READREGDB = static_cast<HRESULT>(0x80040150u);
inline constexpr HRESULT REGDB_E_WRITEREGDB = static_cast<HRESULT>(0x80040151u);
inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
inline constexpr HRESULT TYPE_E_REGISTRYACCESS = static_cast<HRESULT>(0x8002801Cu);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);
// A Windows error code as an HRESULT (0 stays S_OK).
inline constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
    return error == 0 ? S_OK : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}

// {00000000-0000-0000-C000-000000000046}
extern const IID IID_IUnknown;

// Every interface starts with these three operations, in this order.
class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;  // objects are destroyed through Release, never through an interface
};

using SHORT = int16_t;
using USHORT = uint16_t;
using CHAR = char;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using BSTR = WCHAR*;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        ULONG ulVal;
        SHORT iVal;
        USHORT uiVal;
        CHAR cVal;
        BYTE bVal;
        INT intVal;
        UINT uintVal;
        float fltVal;
        double dblVal;
        double date;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        BSTR bstrVal;
        IUnknown* punkVal;
    };
};

// Strings of the automation type. SysAllocStringLen copies `length` characters (or makes
// them zero when `text` is null) and adds the terminator; null when memory runs out.
BSTR SysAllocString(const WCHAR* text);
BSTR SysAllocStringLen(const WCHAR* text, UINT length);
void SysFreeString(BSTR s);
UINT SysStringLen(BSTR s);
UINT SysStringByteLen(BSTR s);

void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);
// Clears `dest`, then copies `source` into it (a BSTR is duplicated, an IUnknown gains a
// reference). E_OUTOFMEMORY leaves `dest` empty.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);

// An owning reference to an interface: adds a reference when it takes a pointer it does
// not own, releases it when it lets go. Attach takes over a reference the caller owns
// (what every factory returns); Put releases the current pointer and hands out the slot
// for an out-argument.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    explicit ComPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~ComPtr() { Reset(); }
    ComPtr& operator=(const ComPtr& o) {
        if (o.p_) o.p_->AddRef();
        Reset();
        p_ = o.p_;
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        if (this != &o) {
            Reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }

    static ComPtr Adopt(T* owned) {
        ComPtr r;
        r.p_ = owned;
        return r;
    }
    void Attach(T* owned) {
        Reset();
        p_ = owned;
    }
    T* Detach() { return std::exchange(p_, nullptr); }
    void Reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    T** Put() {
        Reset();
        return &p_;
    }
    // For QueryInterface-style out-arguments typed void**.
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// Asks `from` for the interface `iid` and stores the answer in `out` (empty on failure).
template <class T>
HRESULT QueryInterfaceAs(IUnknown* from, REFIID iid, ComPtr<T>* out) {
    if (out == nullptr) return E_INVALIDARG;
    out->Reset();
    if (from == nullptr) return E_INVALIDARG;
    return from->QueryInterface(iid, out->PutVoid());
}
