// Scan codes and key names of the US keyboard layout (scan code set 1).
#include <algorithm>
#include <cstring>

#include "platform/windows/input.h"

namespace {

// A scan code with a null plain name counts as a key without a name. Plain names one character
// long also serve as the letter lookup in ScanOfVk, so changing "Q" to something longer would
// leave that virtual key without a scan code.
struct ScanName {
    const char* plain;     // the key without the extended bit
    const char* extended;  // with it; nullptr: the same name
};

// Indexed by scan code.
constexpr ScanName kScanNames[] = {
    {nullptr, nullptr},     {"Esc", nullptr},       {"1", nullptr},           {"2", nullptr},
    {"3", nullptr},         {"4", nullptr},         {"5", nullptr},           {"6", nullptr},
    {"7", nullptr},         {"8", nullptr},         {"9", nullptr},           {"0", nullptr},
    {"-", nullptr},         {"=", nullptr},         {"Backspace", nullptr},   {"Tab", nullptr},
    {"Q", nullptr},         {"W", nullptr},         {"E", nullptr},           {"R", nullptr},
    {"T", nullptr},         {"Y", nullptr},         {"U", nullptr},           {"I", nullptr},
    {"O", nullptr},         {"P", nullptr},         {"[", nullptr},           {"]", nullptr},
    {"Enter", "Num Enter"}, {"Ctrl", "Right Ctrl"}, {"A", nullptr},           {"S", nullptr},
    {"D", nullptr},         {"F", nullptr},         {"G", nullptr},           {"H", nullptr},
    {"J", nullptr},         {"K", nullptr},         {"L", nullptr},           {";", nullptr},
    {"'", nullptr},         {"`", nullptr},         {"Shift", nullptr},       {"\\", nullptr},
    {"Z", nullptr},         {"X", nullptr},         {"C", nullptr},           {"V", nullptr},
    {"B", nullptr},         {"N", nullptr},         {"M", nullptr},           {",", nullptr},
    {".", nullptr},         {"/", "Num /"},         {"Right Shift", nullptr}, {"Num *", "Prnt Scrn"},
    {"Alt", "Right Alt"},   {"Space", nullptr},     {"Caps Lock", nullptr},   {"F1", nullptr},
    {"F2", nullptr},        {"F3", nullptr},        {"F4", nullptr},          {"F5", nullptr},
    {"F6", nullptr},        {"F7", nullptr},        {"F8", nullptr},          {"F9", nullptr},
    {"F10", nullptr},       {"Pause", "Num Lock"},  {"Scroll Lock", nullptr}, {"Num 7", "Home"},
    {"Num 8", "Up"},        {"Num 9", "Page Up"},   {"Num -", nullptr},       {"Num 4", "Left"},
    {"Num 5", nullptr},     {"Num 6", "Right"},     {"Num +", nullptr},       {"Num 1", "End"},
    {"Num 2", "Down"},      {"Num 3", "Page Down"}, {"Num 0", "Insert"},      {"Num Del", "Delete"},
    {nullptr, nullptr},     {nullptr, nullptr},     {nullptr, nullptr},       {"F11", nullptr},
    {"F12", nullptr},
};
// 89 entries, so the last valid scan code is 0x58 (F12). Both public functions check a code
// against this count before it is used as an index.
constexpr UINT kScanCount = sizeof kScanNames / sizeof kScanNames[0];

// Several virtual keys may share one scan code, since the extended bit is not kept here: 0x11,
// 0xA2 and 0xA3 all give 0x1D.
struct VkScan {
    UINT vk;
    UINT scan;
};

// Keys other than letters, digits and F1..F12, in virtual-key order.
constexpr VkScan kVkScans[] = {
    {0x08, 0x0E}, {0x09, 0x0F}, {0x0D, 0x1C}, {0x10, 0x2A}, {0x11, 0x1D}, {0x12, 0x38}, {0x13, 0x45},
    {0x14, 0x3A}, {0x1B, 0x01}, {0x20, 0x39}, {0x21, 0x49}, {0x22, 0x51}, {0x23, 0x4F}, {0x24, 0x47},
    {0x25, 0x4B}, {0x26, 0x48}, {0x27, 0x4D}, {0x28, 0x50}, {0x2D, 0x52}, {0x2E, 0x53}, {0x60, 0x52},
    {0x61, 0x4F}, {0x62, 0x50}, {0x63, 0x51}, {0x64, 0x4B}, {0x65, 0x4C}, {0x66, 0x4D}, {0x67, 0x47},
    {0x68, 0x48}, {0x69, 0x49}, {0x6A, 0x37}, {0x6B, 0x4E}, {0x6D, 0x4A}, {0x6E, 0x53}, {0x6F, 0x35},
    {0x7A, 0x57}, {0x7B, 0x58}, {0x90, 0x45}, {0x91, 0x46}, {0xA0, 0x2A}, {0xA1, 0x36}, {0xA2, 0x1D},
    {0xA3, 0x1D}, {0xA4, 0x38}, {0xA5, 0x38}, {0xBA, 0x27}, {0xBB, 0x0D}, {0xBC, 0x33}, {0xBD, 0x0C},
    {0xBE, 0x34}, {0xBF, 0x35}, {0xC0, 0x29}, {0xDB, 0x1A}, {0xDC, 0x2B}, {0xDD, 0x1B}, {0xDE, 0x28},
};

// Digits are computed: '1' gives 0x02 and '9' gives 0x0A, while '0' gives 0x0B because its key
// follows the 9.
UINT ScanOfVk(UINT vk) {
    if (vk >= '0' && vk <= '9') return vk == '0' ? 0x0B : 0x02 + (vk - '1');
    if (vk >= 'A' && vk <= 'Z') {
        for (UINT scan = 0; scan < kScanCount; ++scan) {
            const char* n = kScanNames[scan].plain;
            // The check for a one-character name keeps 'B' from stopping at "Backspace" (0x0E)
            // before it reaches "B" (0x30).
            if (n != nullptr && n[0] == static_cast<char>(vk) && n[1] == '\0') return scan;
        }
    }
    // 0x70 gives 0x3B and 0x79 gives 0x44. F11 and F12 do not continue this run (0x45 is another
    // key), so they come from the table.
    if (vk >= 0x70 && vk <= 0x79) return 0x3B + (vk - 0x70);  // F1..F10
    for (const VkScan& e : kVkScans)
        if (e.vk == vk) return e.scan;
    return 0;
}

}  // namespace

// The reverse direction tries virtual keys in ascending order and answers the lowest match: scan
// code 0x2A gives 0x10, not 0xA0, and 0x52 gives 0x2D, not 0x60.
UINT MapVirtualKeyW(UINT code, UINT mapType) {
    if (mapType == MAPVK_VK_TO_VSC) return ScanOfVk(code);
    // Code 0 must be refused here: ScanOfVk answers 0 for unknown keys, so the search below would
    // take the first unknown key for a match.
    if (mapType != MAPVK_VSC_TO_VK || code == 0 || code >= kScanCount) return 0;
    for (UINT vk = 1; vk < 0x100; ++vk)
        if (ScanOfVk(vk) == code) return vk;
    return 0;
}

int GetKeyNameTextW(LONG lParam, WCHAR* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    // The buffer holds an empty string on each later return of 0.
    buffer[0] = 0;
    // The cast makes the shift unsigned; key-up messages set bit 31, which makes the LONG
    // negative. An lParam of 0x001C0001 gives scan code 0x1C, "Enter"; with bit 24 set as well the
    // name is "Num Enter".
    const UINT scan = (static_cast<DWORD>(lParam) >> 16) & 0xFF;
    const bool extended = (static_cast<DWORD>(lParam) >> 24) & 1;
    if (scan >= kScanCount) return 0;
    const ScanName& e = kScanNames[scan];
    const char* name = extended && e.extended != nullptr ? e.extended : e.plain;
    if (name == nullptr) return 0;
    // One place is kept for the terminator: "Num Enter" with a size of 5 is cut to the four
    // characters "Num ", and a size of 1 gives an empty string and 0.
    const int n = std::min<int>(static_cast<int>(std::strlen(name)), size - 1);
    for (int i = 0; i < n; ++i) buffer[i] = static_cast<WCHAR>(name[i]);
    buffer[n] = 0;
    return n;
}
