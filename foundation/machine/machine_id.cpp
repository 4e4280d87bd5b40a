/*
 * Derives a 32-digit hex machine id and keeps it in the registry. MidCompute returns the stored id
 * when its check half matches; otherwise it joins the CPU part, disk serial and MAC address,
 * digests the text and stores the result. The parts come from system calls unless SetMidSources
 * has installed replacements. One recursive lock covers the sources, the remembered CPU part and
 * the whole computation.
 */
#include "foundation/machine/machine_id.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/crypto/md5.h"
#include "platform/registry/registry.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/text/text.h"

namespace {

// Just the first 259 bytes of a text affect its digest, though the source text may be longer. A
// CPU part of 127 and a serial of 99 at their limits leave 33 bytes for the MAC address. Changing
// any of these limits can change the ids of machines with long values.
constexpr size_t kDigestInputLimit = 259;
constexpr size_t kSourceTextLimit = 4095;
constexpr size_t kCpuPartLimit = 127;
constexpr size_t kDiskSerialLimit = 99;
// This limit counts bytes while the next one counts characters.
constexpr DWORD kCachedReadBytes = 1024;
constexpr DWORD kOldReadChars = 255;

// Serialises whole computations; the sources and the kept CPU part live under it too.
std::recursive_mutex& Lock() {
    // Must be recursive: MidCompute holds it while calling MidSourceText, which holds it while
    // calling the part functions.
    static std::recursive_mutex m;
    return m;
}

MidSources& Sources() {
    static MidSources s;
    return s;
}

// Also set after a failed CPU query, so an empty part is remembered until the sources are
// replaced.
bool g_cpuPartKnown = false;
std::string g_cpuPart;

std::string TrimTrailingBlanks(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

// A REG_SZ value of HKLM\Software\Ostrel\Brimmo, at most `maxBytes` bytes; false when absent.
bool ReadMidValue(const char16_t* name, DWORD maxBytes, WString& out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMidRegistryKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    // One character more than the query may fill, so the text stays NUL-ended. A value larger than
    // maxBytes makes the query fail and counts as absent.
    std::u16string buf(maxBytes / 2 + 1, u'\0');
    DWORD type = 0, bytes = maxBytes;
    LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &bytes);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
    buf.resize(bytes / 2);
    // The stored size normally includes the terminator, so the text is cut at the first NUL.
    size_t nul = buf.find(u'\0');
    if (nul != WString::npos) buf.resize(nul);
    out = buf;
    return true;
}

bool WriteString(HKEY key, const char16_t* name, const WString& value) {
    // The extra character stores the terminating NUL with the text.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
}

void DigestInto(const char* text, char out[33]) {
    size_t n = strnlen(text, kDigestInputLimit);
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Update(&ctx, text, n);
    // Stored ids are checked with this same routine, so any change to the sequence that alters the
    // digest makes existing registry values fail their check.
    Md5FinishStep(&ctx);
    Md5FinishStep(&ctx);
    uint8_t state[16];
    Md5StateBytes(&ctx, state);
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // High half first: byte 0xAF becomes "af".
        out[2 * i] = digits[state[i] >> 4];
        out[2 * i + 1] = digits[state[i] & 15];
    }
    out[32] = 0;
}

}  // namespace

bool MidDigestHex(const char* text, char* out, size_t size) {
    // 32 digits and the NUL need 33 characters.
    if (!text || !out || size < 33) return false;
    DigestInto(text, out);
    return true;
}

std::string MidDigestHex(const std::string& text) {
    char out[33];
    // Bytes after an embedded NUL never count, as the text is a C string.
    DigestInto(text.c_str(), out);
    return out;
}

std::string MidGetCpuPart() {
    std::lock_guard<std::recursive_mutex> hold(Lock());
    if (g_cpuPartKnown) return g_cpuPart;
    std::string vendor;
    uint32_t features = 0;
    bool ok = Sources().cpu ? Sources().cpu(vendor, features) : GetCpuVendorAndFeatures(vendor, features);
    g_cpuPart.clear();
    if (ok) {
        // Both spellings must lead to the same id.
        if (vendor == "GenuineIotel") vendor = "GenuineIntel";
        char feat[16];
        // Fixed width with leading zeros: features 0x1234 gives ":00001234".
        snprintf(feat, sizeof feat, ":%08x", features);
        g_cpuPart = vendor + feat;
        if (g_cpuPart.size() > kCpuPartLimit) g_cpuPart.resize(kCpuPartLimit);
    }
    g_cpuPartKnown = true;
    return g_cpuPart;
}

std::string MidGetDiskSerial() {
    std::lock_guard<std::recursive_mutex> hold(Lock());
    std::string serial = Sources().diskSerial ? Sources().diskSerial() : GetFirstDiskSerial();
    if (serial.size() > kDiskSerialLimit) serial.resize(kDiskSerialLimit);
    // Trimming after the cut also removes blanks that the cut leaves at the end; leading blanks
    // stay.
    return TrimTrailingBlanks(serial);
}

std::string MidGetMac() {
    std::lock_guard<std::recursive_mutex> hold(Lock());
    return Sources().mac ? Sources().mac() : GetSmallestPermanentMac();
}

std::string MidSourceText() {
    std::lock_guard<std::recursive_mutex> hold(Lock());
    // The order is part of the id: joining the same parts differently gives another digest.
    std::string text = MidGetCpuPart() + MidGetDiskSerial() + MidGetMac();
    if (text.size() > kSourceTextLimit) text.resize(kSourceTextLimit);
    // Keeps the digest input non-empty; MidCompute recognises this text and does not store its
    // digest.
    if (text.empty()) text = kMidFailedText;
    return text;
}

bool MidReadCached(std::string& id) {
    WString value;
    if (!ReadMidValue(kMidValue, kCachedReadBytes, value) || value.size() != 64) return false;
    std::string text = WideToAscii(value);
    if (text.size() != 64) return false;
    std::string first = text.substr(0, 32), check = text.substr(32);
    // The check half may be in either case, but the first half is digested exactly as stored, so
    // changing its case invalidates the value. id is left alone on failure.
    if (!EqualsIgnoringCase(check, MidDigestHex(first))) return false;
    id = first;
    return true;
}

void MidStoreCached(const std::string& id) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMidRegistryKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    WString old;
    // The previous value must be saved before the write below replaces it.
    if (ReadMidValue(kMidValue, (kOldReadChars + 1) * sizeof(char16_t), old) && !old.empty())
        WriteString(key, kMidOldValue, old);
    WriteString(key, kMidValue, AsciiToWide(id + MidDigestHex(id)));
    RegCloseKey(key);
}

bool MidCompute(char* out, size_t size) {
    if (!out || size < 33) return false;
    std::string id = MidCompute();
    // Copying 33 bytes relies on the id having exactly 32 characters, which both the cached and
    // the computed path ensure.
    memcpy(out, id.c_str(), 33);
    return true;
}

std::string MidCompute() {
    std::lock_guard<std::recursive_mutex> hold(Lock());
    std::string id;
    // A valid stored id wins over the hardware, so replacing a disk or network card does not
    // change the id while the registry value remains.
    if (MidReadCached(id)) return id;
    std::string text = MidSourceText();
    id = MidDigestHex(text);
    if (text != kMidFailedText) MidStoreCached(id);
    return id;
}

int GetMachineIdText(WCHAR* buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    memset(buffer, 0, size * sizeof(WCHAR));
    WString id = AnsiToWide(MidCompute());
    // Leaves room for the NUL: a size of 10 yields the first 9 digits, and the result is still 1.
    size_t n = id.size() < size - 1 ? id.size() : size - 1;
    memcpy(buffer, id.data(), n * sizeof(WCHAR));
    return 1;
}

void SetMidSources(MidSources sources) {
    std::lock_guard<std::recursive_mutex> hold(Lock());
    Sources() = std::move(sources);
    // The CPU part came from the earlier sources and must be read again. The registry value is not
    // touched, so MidCompute keeps returning a valid stored id.
    g_cpuPartKnown = false;
    g_cpuPart.clear();
}

void ResetMidSources() {
    SetMidSources(MidSources{});
}
