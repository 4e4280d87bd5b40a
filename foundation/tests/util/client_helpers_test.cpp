// Client-information query, byte-size and hot-key texts, the OS version record and bringing
// a window to the front.
#include "foundation/util/client_helpers.h"

#include <gtest/gtest.h>

#include "foundation/machine/machine_id.h"
#include "platform/modules/modules.h"
#include "platform/text/text.h"
#include "platform/windows/input.h"
#include "platform/windows/test_driver.h"

namespace {

// The unit is picked from the raw byte count and the rounding comes after, so 1048575 stays in K
// and reads 1024K, while one byte more gives 1M. One decimal is kept and a zero decimal is
// dropped: 1150 / 1024 = 1.12 gives 1.1K, 1048576 gives 1M. Sizes from 1 to 1023 read 1K, and zero
// or a negative size reads 0K.
TEST(FormatByteSize, UnitsAndDecimals) {
    const struct {
        int64_t bytes;
        const char16_t* text;
    } cases[] = {
        {-5, u"0K"},
        {0, u"0K"},
        {1, u"1K"},
        {1023, u"1K"},
        {1024, u"1K"},
        {1536, u"1.5K"},
        {1150, u"1.1K"},
        {1048575, u"1024K"},
        {1048576, u"1M"},
        {int64_t{3} << 29, u"1.5G"},
        {int64_t{1} << 40, u"1T"},
        {(int64_t{21} << 39), u"10.5T"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
}

TEST(HotKeys, ModifierLayoutsAndTexts) {
    // Bits 0 and 2 change places because RegisterHotKey and the hot-key control give Alt and Shift
    // opposite bits; the other bits stay. 0xB is 1011 and becomes 1110, which is 0xE, and 0x5 has
    // both bits set, so it maps to itself.
    const std::pair<UINT, UINT> swaps[] = {{0x1, 0x4}, {0x4, 0x1}, {0x5, 0x5},
                                           {0x2, 0x2}, {0xB, 0xE}, {0, 0}};
    for (const auto& [in, out] : swaps) EXPECT_EQ(ConvertHotKeyModifiers(in), out) << in;

    // Modifier names come out in the order Ctrl, Shift, Alt, whatever order the flags are combined
    // in. A modifier with key 0 leaves the open prefix "Ctrl+", and no key with no modifier gives
    // an empty text.
    const struct {
        UINT key, modifiers;
        const char16_t* text;
    } cases[] = {
        {0, 0, u""},
        {'A', HOTKEYF_CONTROL | HOTKEYF_ALT, u"Ctrl+Alt+A"},
        {'1', HOTKEYF_ALT | HOTKEYF_SHIFT | HOTKEYF_CONTROL, u"Ctrl+Shift+Alt+1"},
        {0x7B, HOTKEYF_SHIFT, u"Shift+F12"},
        {VK_HOME, HOTKEYF_EXT, u"Home"},
        {VK_HOME, 0, u"Num 7"},
        {0, HOTKEYF_CONTROL, u"Ctrl+"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HotKeyToText(c.key, c.modifiers), c.text) << c.key << "/" << c.modifiers;
    // Home and the keypad 7 share scan code 0x47, so only HOTKEYF_EXT tells them apart in the
    // table above.
    EXPECT_EQ(MapVirtualKeyW(0x47, MAPVK_VSC_TO_VK), static_cast<UINT>(VK_HOME));
}

TEST(ClientInfo, MachineIdAndProgramVersion) {
    // Set values replace the hardware queries, so the id does not depend on the machine that runs
    // the test.
    MidSources fixed;
    fixed.cpu = [](std::string& vendor, uint32_t& edx) {
        vendor = "GenuineTest";
        edx = 0x1234;
        return true;
    };
    fixed.diskSerial = [] { return std::string("DISK-7"); };
    fixed.mac = [] { return std::string("0A0B0C0D0E0F"); };
    SetMidSources(fixed);

    WCHAR mid[64] = {};
    ASSERT_TRUE(GetMachineId(mid, 64));
    EXPECT_EQ(WString(mid).size(), 32u);
    // Room for one character is still a success, but only the terminator fits, so a caller can't
    // take true to mean that the whole id was copied. A null buffer is a failure.
    WCHAR tiny[1] = {};
    EXPECT_TRUE(GetMachineId(tiny, 1));
    EXPECT_EQ(tiny[0], 0);
    EXPECT_FALSE(GetMachineId(nullptr, 8));

    char16_t program[1024] = {};
    const DWORD n = GetModuleFileNameW(nullptr, program, 1024);
    ASSERT_GT(n, 0u);
    // The id inside the query must equal the one read above, so the set sources have to stay in
    // place until this check is done.
    EXPECT_EQ(BuildClientInfoQuery(),
              u"mid=" + WString(mid) + u"&modulever=" + GetFileVersionText(WString(program, n)));
    ResetMidSources();
}

TEST(OsVersion, RecordAndText) {
    SetOsVersionText("6.1.7601");
    OSVERSIONINFOW info;
    // A stale value is put in first: the text below reads 6.1, which shows that the query
    // overwrites the field. The record is filled in place and also returned as a copy.
    info.dwMajorVersion = 99;
    const OSVERSIONINFOW copy = QueryOsVersion(info);
    EXPECT_EQ(info.dwOSVersionInfoSize, sizeof info);
    EXPECT_EQ(FormatOsVersion(copy), u"windows 6.1, build:7601, id:2");
    EXPECT_EQ(FormatOsVersion(GetOsVersionInfo()), FormatOsVersion(GetOsVersionInfo()));
    SetOsVersionText("");
}

TEST(Utf8ToWideString, StrictConversion) {
    EXPECT_EQ(Utf8ToWideString("\xE4\xBD\xA0 a"), u"\u4F60 a");
    // One invalid byte empties the whole result; the valid "ok" before it is not kept.
    EXPECT_EQ(Utf8ToWideString("ok\xFF"), u"");
    EXPECT_EQ(Utf8ToWideString(""), u"");
}

LRESULT PlainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST(ForceForegroundWindow, RaisesWithAndWithoutActivation) {
    vesk::windows::test::HeadlessSession session;
    WNDCLASSW wc{};
    wc.lpfnWndProc = &PlainProc;
    wc.lpszClassName = u"ForceFrontTest";
    RegisterClassW(&wc);
    auto make = [](DWORD style) {
        return CreateWindowExW(0, u"ForceFrontTest", u"", WS_POPUP | style, 0, 0, 50, 50, nullptr, nullptr,
                               nullptr, nullptr);
    };
    // Only this window starts visible and in front. The other two start hidden, so finding them
    // visible later proves that the call shows them.
    const HWND other = make(WS_VISIBLE);
    const HWND quiet = make(0);
    const HWND loud = make(0);
    SetForegroundWindow(other);
    auto top = [] { return vesk::windows::test::VisibleWindows().front(); };
    // A window may be raised by making it topmost for a moment; the style must be gone afterwards,
    // or the window would stay above all normal ones.
    auto topmost = [](HWND h) { return (GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };

    // Without activation the window becomes visible and first in the order, yet the foreground
    // stays with the window that had it.
    EXPECT_TRUE(ForceForegroundWindow(quiet, false));
    EXPECT_TRUE(IsWindowVisible(quiet));
    EXPECT_EQ(top(), quiet);
    EXPECT_FALSE(topmost(quiet));
    EXPECT_EQ(GetForegroundWindow(), other);

    EXPECT_TRUE(ForceForegroundWindow(loud, true));
    EXPECT_TRUE(IsWindowVisible(loud));
    EXPECT_EQ(top(), loud);
    EXPECT_FALSE(topmost(loud));
    EXPECT_EQ(GetForegroundWindow(), loud);

    // The handle is stale from here on, and the call must report failure for it just as it does
    // for null.
    DestroyWindow(loud);
    EXPECT_FALSE(ForceForegroundWindow(loud, true));
    EXPECT_FALSE(ForceForegroundWindow(nullptr, false));
    DestroyWindow(quiet);
    DestroyWindow(other);
}

}  // namespace
