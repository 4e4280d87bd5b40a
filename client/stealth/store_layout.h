// Where a hidden sync folder lives: the store layouts, the account word inside the current
// layout, and the drives a store can be on.
//
// A store is a chain of folders below the root of a drive. Only layout 3 is created; the
// older layouts 0 to 2 are still searched when restoring and decide the form of the answer
// digest. The layout texts are kept exactly as the stored files and older clients know
// them, with '\' separators; LayoutToNative turns them into the native form ('/') without
// touching any component: "com1.{...}", "....", a name of four blanks, "  <word>  " and
// "Veskcloudenterprise.." exist on disk as written. The double separators of layouts 0 and 1
// stay in the text (the kernel reads them as one).
//
// Drives: Linux has no drive letters. A drive is a folder at which a store may be made:
// every mounted storage volume (ListDrives) and the user's home folder, which stands for
// the volume the user can write at its top. The drive of a path is the deepest drive that
// holds it; the store of a sync folder is made there, so that hiding is one rename on one
// file system. Stealth mode conceals the folder from a casual look; it does not protect it.
#pragma once

#include <vector>

#include "platform/base/types.h"

// The format of the current store path; %s is the account word.
inline constexpr char16_t kStoreLayout3Format[] =
    u"\\.VeskCloudHide\\com1.{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\....\\  %s  "
    u"\\....\\Veskcloudenterprise\\";
inline constexpr char16_t kStoreLayout2[] =
    u"\\com1.{645FF040-5081-101B-9F08-00AA002F954E}\\....\\    \\....\\Veskcloudenterprise\\";
inline constexpr char16_t kStoreLayout1[] =
    u"\\com1.{645FF040-5081-101B-9F08-00AA002F954E}\\\\Veskcloudenterprise{DC879E75-96F7-4e16-A41C-"
    u"9A47D4BC2927}"
    u"\\\\Veskcloudenterprise..\\";
inline constexpr char16_t kStoreLayout0[] =
    u"\\Vesk云盘隐藏目录\\\\com1.{645FF040-5081-101B-9F08-00AA002F954E}\\\\Veskcloudenterprise"
    u"{DC879E75-96F7-4e16-A41C-9A47D4BC2927}\\\\f7a522127ece567c010236d46e2d5f1d\\";
// The two fixed parts of layout 3, around the folder named by the account word.
inline constexpr char16_t kStoreLayout3Prefix[] =
    u"\\.VeskCloudHide\\com1.{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\....\\";
inline constexpr char16_t kStoreLayout3Suffix[] = u"\\....\\Veskcloudenterprise\\";
// The first folder of layout 3 at a drive's top.
inline constexpr char16_t kStoreTopFolderName[] = u".VeskCloudHide";

inline constexpr int kCurrentStoreLayout = 3;

// The zid or eid as a signed 32-bit number: leading blanks, a sign and decimal digits, up to
// the first other character; no digits give 0, values beyond the range saturate.
int32_t ParseSaturatedId(WStringView text);
// n % 255 in lower-case hex (a negative remainder as its 32-bit two's complement), n % 15
// blanks (none for 0 or less), then m % 255 in hex, n from the zid and m from the eid.
WString MakeAccountWord(const WString& zid, const WString& eid);

// The layout's relative path in its stored form ('\'); layout 3 filled with the word of
// (zid, eid), any other number is taken as 3.
WString StoreLayoutText(int layout, const WString& zid, const WString& eid);
// '\' -> '/', nothing else changed.
WString LayoutToNative(WStringView layoutText);

// The drives, in ascending order of their path text, without duplicates; none is "/"
// with a trailing separator removed except "/" itself.
std::vector<WString> StoreDrives();
// Replaces the drives for the process (tests); nullptr goes back to the system's.
void SetStoreDrivesForTesting(const std::vector<WString>* drives);
// The deepest drive that is the path or holds it (component boundaries); empty for a path
// on no drive (relative, or empty).
WString StoreDriveOf(WStringView path);
bool IsStoreDriveRoot(WStringView path);
// A drive joined with a native relative path that starts with '/'.
WString JoinDrivePath(WStringView drive, WStringView nativeRelative);

// Path pieces on native paths, as the folder functions of the store need them.
// The path without its last component ("/a/b/" and "/a/b" both give "/a"; "/x" gives "/").
WString RemoveLastComponent(WStringView path);
// The last component ("" for "/").
WString LastComponent(WStringView path);
WString JoinPath(WStringView folder, WStringView name);
