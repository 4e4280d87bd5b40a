// Conversions between value forms: 64-bit halves, Unix times, file times and HTTP dates,
// UTF-8 and wide text, path relations, the size text shown to the user, the conflict
// backup name, the filter of names the engine never syncs, and a recursive file listing.
//
// Local paths are native Linux paths: '/' is the separator. The helpers also accept '\' as
// a separator, so that a node path ("\Docs\a.txt") can be handed to them as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/handle.h"
#include "platform/base/types.h"
#include "platform/time/time.h"

void SplitUInt64(uint64_t value, uint32_t* low, uint32_t* high);
namespace Util {
uint64_t MakeUInt64(uint32_t low, uint32_t high);
}

int SafeWtoi(const char16_t* text);
int64_t SafeWtoi64(const char16_t* text);

// 36 characters, '-' at 8, 13, 18 and 23, all others 0-9 or A-F (upper case only).
bool IsGuidText(WStringView text);
// Not empty and every character a hex digit of either case.
bool IsHexText(WStringView text);

// The shell's special folder (a CSIDL value), without creating it; empty when unknown.
WString GetSpecialFolder(int csidl);

// Creates or truncates a file for reading and writing, read sharing, sequential scan.
HANDLE CreateFileForWrite(const WString& path);
// Opens an existing file for reading, read sharing only, sequential scan.
HANDLE OpenFileReadShareRead(const WString& path);

// Unix time (signed 32-bit seconds) <-> file time (100-ns units since 1601).
// 0 and -1 both give the file time of 1970-01-01 00:00 UTC.
uint64_t UnixTimeToFileTime64(int32_t seconds);
inline uint64_t UnixTimeToFileTime(int32_t seconds) {
    return UnixTimeToFileTime64(seconds);
}
// 0 for a zero time, all ones, and every time up to and including 1970-01-01 00:00 UTC.
int32_t FileTime64ToUnixTime(uint64_t fileTime);
// 0 when the text is shorter than 8 characters or is not an HTTP date (RFC 1123, RFC 850
// or asctime form).
int32_t InternetTimeToUnixTime(std::string_view httpDate);
// "%04u-%02u-%02u %02u:%02u:%02u:%03u", in local time when asked, else UTC.
WString FileTimeToText(uint64_t fileTime, bool toLocal);
WString UnixTimeToText(int32_t seconds, bool toLocal);

WString Utf8ToCString(std::string_view utf8);
// (WideToUtf8 itself comes from the platform text layer.)

// "0K", "1K", "%0.1fK", "%0.1fM", "%0.1fG", "%0.1fT".
WString FormatSizeText(int64_t bytes);

// Printable name of a command error class (CmdErrorType); "Unknown" for other values.
WString ErrorTypeName(int errorClass);

// True when path is base or lies below it (A-Z folded, on separator boundaries).
bool IsSameOrSubPath(WStringView base, WStringView path);
WString GetFileNamePart(WStringView path);
WString GetParentDirectory(WStringView path);

// The marker text of a conflict backup taken now (local time).
WString ConflictBackupMarker();
// The name under which a conflicting local file is kept: the marker with the current
// local time before the last '.' of the name (replacing an earlier marker). When that
// name is already taken, " (2)", " (3)", ... go before the extension, so that two backups
// within one second never share a name.
WString MakeConflictBackupName(const WString& path);

// Temporary, lock and system files the engine never syncs.
bool IsTempOrSystemFile(WStringView path);

// Appends every file below folder whose path ends with suffix (A-Z folded; any file when
// the suffix is empty); folders whose names begin with '.' are skipped. Symbolic links are
// listed as files, never entered.
void ListFilesRecursive(const WString& folder, std::vector<WString>& list, WStringView suffix);
