/*
 * Allocates and frees counted strings, clears and copies VARIANTs, and converts GUIDs to and from
 * braced text. The string functions share one heap block: a 32-bit byte count, the characters and
 * a terminator, with the returned pointer just past the count. VariantClear and VariantCopy build
 * on those functions for VT_BSTR and on reference counts for interfaces. Text becomes a GUID only
 * after its length and punctuation have been checked, which the digit reader relies on.
 */
#include "platform/com/com.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/text/text.h"

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

bool operator==(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

namespace {

// The byte count sits in the four bytes before the characters.
uint32_t* Header(BSTR s) {
    return reinterpret_cast<uint32_t*>(s) - 1;
}

}  // namespace

BSTR SysAllocString(const WCHAR* text) {
    if (text == nullptr) return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(WStrLen(text)));
}

BSTR SysAllocStringLen(const WCHAR* text, UINT length) {
    // The byte count must fit its 32-bit field.
    if (length > (std::numeric_limits<uint32_t>::max() - sizeof(uint32_t) - sizeof(WCHAR)) / sizeof(WCHAR)) {
        return nullptr;
    }
    // The longest accepted length, 2147483644, gives 4294967288 bytes; prefix and terminator bring
    // that to 4294967294, so the allocation size fits 32 bits too.
    const size_t bytes = static_cast<size_t>(length) * sizeof(WCHAR);
    auto* block = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) + bytes + sizeof(WCHAR)));
    if (block == nullptr) return nullptr;
    // The terminator is not counted: three characters store 6, from which SysStringLen gets 3.
    block[0] = static_cast<uint32_t>(bytes);
    auto* chars = reinterpret_cast<WCHAR*>(block + 1);
    if (text != nullptr) {
        std::memcpy(chars, text, bytes);
    } else {
        std::memset(chars, 0, bytes);
    }
    chars[length] = 0;
    return chars;
}

void SysFreeString(BSTR s) {
    // The block begins at the count, so freeing the character pointer itself would corrupt the
    // heap.
    if (s != nullptr) std::free(Header(s));
}

UINT SysStringLen(BSTR s) {
    // The length comes from the stored count, not from a scan, so zero characters inside the
    // string are included.
    return s == nullptr ? 0 : *Header(s) / sizeof(WCHAR);
}

UINT SysStringByteLen(BSTR s) {
    return s == nullptr ? 0 : *Header(s);
}

void VariantInit(VARIANT* v) {
    if (v == nullptr) return;
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

namespace {

// Accepts tags whose value lies wholly inside the VARIANT, so it can be dropped or copied bitwise.
// The whole tag is compared: VT_BYREF | VT_I4 (0x4003) is refused although VT_I4 is accepted.
bool IsPlainType(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
        case VT_ERROR:
        case VT_BOOL:
        case VT_I1:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_INT:
        case VT_UINT:
            return true;
        default:
            return false;
    }
}

}  // namespace

HRESULT VariantClear(VARIANT* v) {
    if (v == nullptr) return E_INVALIDARG;
    if (v->vt == VT_BSTR) {
        SysFreeString(v->bstrVal);
    } else if (v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) {
        if (v->punkVal != nullptr) v->punkVal->Release();
    } else if (!IsPlainType(v->vt)) {
        // The value stays untouched, since nothing here knows what such a tag owns.
        return DISP_E_BADVARTYPE;
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) {
    if (dest == nullptr || source == nullptr) return E_INVALIDARG;
    // Without this return, clearing dest would free the very string or reference about to be
    // copied.
    if (dest == source) return S_OK;
    // If clearing fails, dest keeps its old content; an unsupported source type is found only
    // later, when dest is already VT_EMPTY.
    const HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) return hr;
    if (source->vt == VT_BSTR) {
        if (source->bstrVal != nullptr) {
            BSTR copy = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
            if (copy == nullptr) return E_OUTOFMEMORY;
            dest->bstrVal = copy;
        }
        // The tag is set only once the copy exists. A null source string yields VT_BSTR with the
        // null pointer left by VariantInit.
        dest->vt = VT_BSTR;
        return S_OK;
    }
    if (source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) {
        *dest = *source;
        // Both VARIANTs now hold the same pointer, and this reference pays for the Release in
        // dest's later VariantClear.
        if (dest->punkVal != nullptr) dest->punkVal->AddRef();
        return S_OK;
    }
    if (!IsPlainType(source->vt)) return DISP_E_BADVARTYPE;
    *dest = *source;
    return S_OK;
}

namespace {

constexpr char16_t kUpperHex[] = u"0123456789ABCDEF";

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Reads `digits` hex digits at text[at]; false on any other character.
bool ReadHex(WStringView text, size_t at, int digits, uint64_t* value) {
    *value = 0;
    // Each digit shifts the value by four bits: "1F" gives 1, then 1 * 16 + 15 = 31. The caller
    // guarantees that the range lies inside the text.
    for (int i = 0; i < digits; ++i) {
        const int v = HexValue(text[at + static_cast<size_t>(i)]);
        if (v < 0) return false;
        *value = (*value << 4) | static_cast<uint64_t>(v);
    }
    return true;
}

}  // namespace

WString GuidToString(REFGUID g) {
    WString out = u"{";
    auto put = [&out](uint64_t v, int digits) {
        // Goes from the highest digit down and keeps leading zeros: 0x2A with 4 digits gives 002A.
        for (int i = digits - 1; i >= 0; --i) out.push_back(kUpperHex[(v >> (4 * i)) & 15]);
    };
    put(g.Data1, 8);
    out.push_back(u'-');
    put(g.Data2, 4);
    out.push_back(u'-');
    put(g.Data3, 4);
    out.push_back(u'-');
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    out.push_back(u'-');
    // The last group holds the remaining six bytes in memory order, 12 digits.
    for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
    out.push_back(u'}');
    return out;
}

int StringFromGUID2(REFGUID guid, WCHAR* text, int size) {
    const WString s = GuidToString(guid);
    if (text == nullptr || size < static_cast<int>(s.size()) + 1) return 0;
    std::memcpy(text, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
    return static_cast<int>(s.size()) + 1;
}

bool GuidFromString(WStringView t, GUID* guid) {
    if (guid == nullptr) return false;
    *guid = GUID{};
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (t.size() != 38 || t[0] != u'{' || t[37] != u'}' || t[9] != u'-' || t[14] != u'-' || t[19] != u'-' ||
        t[24] != u'-') {
        return false;
    }
    // Parsing fills a local value, so a bad digit near the end still leaves *guid zeroed.
    GUID g{};
    uint64_t v = 0;
    if (!ReadHex(t, 1, 8, &v)) return false;
    g.Data1 = static_cast<uint32_t>(v);
    if (!ReadHex(t, 10, 4, &v)) return false;
    g.Data2 = static_cast<uint16_t>(v);
    if (!ReadHex(t, 15, 4, &v)) return false;
    g.Data3 = static_cast<uint16_t>(v);
    for (int i = 0; i < 2; ++i) {
        if (!ReadHex(t, 20 + 2 * static_cast<size_t>(i), 2, &v)) return false;
        g.Data4[i] = static_cast<uint8_t>(v);
    }
    // Pairs start at 25, 27 and so on to 35, ending just before the closing brace at 37.
    for (int i = 0; i < 6; ++i) {
        if (!ReadHex(t, 25 + 2 * static_cast<size_t>(i), 2, &v)) return false;
        g.Data4[2 + i] = static_cast<uint8_t>(v);
    }
    *guid = g;
    return true;
}

HRESULT CLSIDFromString(const WCHAR* text, CLSID* guid) {
    if (guid == nullptr) return E_INVALIDARG;
    if (text == nullptr) {
        *guid = CLSID{};
        return CO_E_CLASSSTRING;
    }
    return GuidFromString(WStringView(text), guid) ? S_OK : CO_E_CLASSSTRING;
}
