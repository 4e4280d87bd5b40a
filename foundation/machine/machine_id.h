// The machine identifier: 32 lower-case hex digits digested from hardware facts (CPU vendor
// and feature word, the first disk's serial, the smallest permanent MAC address), cached in
// the machine-wide registry with a check value so that it stays the same when the hardware
// queries later fail or change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/types.h"

inline constexpr char16_t kMidRegistryKey[] = u"Software\\Ostrel\\Brimmo";
inline constexpr char16_t kMidValue[] = u"mid";
inline constexpr char16_t kMidOldValue[] = u"mid_old";
inline constexpr char kMidFailedText[] = "Mid2Failed";

// Fills `buffer` (zeroed first) with the identifier, cut to size - 1 characters; 1, or 0
// for no buffer or size 0.
int GetMachineIdText(WCHAR* buffer, DWORD size);

// Writes the identifier and its terminator into `out`; nothing (false) when size < 33.
bool MidCompute(char* out, size_t size);
std::string MidCompute();

// The identifier digest of a text (cut to 259 bytes): MD5 with its finishing step applied
// twice, as 32 lower-case hex digits. Writes nothing (false) when size < 33.
bool MidDigestHex(const char* text, char* out, size_t size);
std::string MidDigestHex(const std::string& text);

// The pieces of the source text.
std::string MidGetCpuPart();  // "%s:%08x" of vendor and leaf-1 EDX; empty without CPUID
std::string MidGetDiskSerial();
std::string MidGetMac();  // 12 upper-case hex digits, or empty
// The whole source text ("Mid2Failed" when every piece is missing), at most 4095 bytes.
std::string MidSourceText();

// The cached identifier: the first 32 characters of "mid" when it holds 64 characters whose
// last 32 equal (ignoring case) the digest of the first 32.
bool MidReadCached(std::string& id);
// Moves the current "mid" to "mid_old" and stores the identifier with its check. Registry
// failures (no right to write the machine hive) are ignored.
void MidStoreCached(const std::string& id);

// Where the hardware facts come from. The defaults read the platform's system facts; tests
// put fixed sources in. Setting sources forgets the CPU part kept for the process.
struct MidSources {
    std::function<bool(std::string& vendor, uint32_t& featureEdx)> cpu;
    std::function<std::string()> diskSerial;
    std::function<std::string()> mac;
};
void SetMidSources(MidSources sources);
void ResetMidSources();
