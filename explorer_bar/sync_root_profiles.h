// Which folders are sync roots of accounts signed in on this machine, read from the
// client's data folders without asking the client (it may not run). One table per
// file-manager window; it is rebuilt whole by each load and never updated in place.
//
// Paths are native: '/' is the only separator ('\' is an ordinary character of a name).
// Locations from the file manager come as "file://" URLs or as plain paths.
//
// Threading: a table belongs to the thread of its file-manager window and has no lock.
// IsExplorerBarEnabled may be called from any thread.
#pragma once

#include <vector>

#include "platform/base/types.h"

// The client's data folder and the second edition's, under the application-data folder.
inline constexpr char16_t kBoxDataFolderName[] = u"VeskCloudEnterpriseBox";
inline constexpr char16_t kWinDataFolderName[] = u"VeskCloudEnterpriseWin";

struct SyncRootProfile {
    int edition = 0;  // 0: an account of this client; 1: of the second client edition
    WString root;     // the sync root as configured
    WString zid;
    WString eid;
    WString nickname;
    WString enterpriseName;
    WString userName;
    WString headerImage;  // path of the account's avatar image
};

using SyncRootProfileTable = std::vector<SyncRootProfile>;

// Empties the table and fills it from the data folders, longest root first; always 1.
int LoadSyncRootProfiles(SyncRootProfileTable& table);
// Appends the profile of one root of this client when the root's desktop.ini names the
// account whose folder (the account key) is `accountFolderName`.
void ReadBoxProfile(SyncRootProfileTable& table, const WString& root, const WString& accountConfigIni,
                    const WString& accountFolderName);
// The first profile whose root holds the location (whole components, A-Z without case).
bool FindSyncRootProfile(const SyncRootProfileTable& table, const WString& location, SyncRootProfile& out);
// The "explorer_bar" switch of the client's program-wide config.ini (default 1), read
// from the file at every call.
int IsExplorerBarEnabled();
// Splits a junction line at its first '|': both sides trimmed. False without a '|';
// otherwise whether the right side exists.
bool SplitJunctionLine(const WString& line, WString& left, WString& right);
// first + "/" + second, with doubled separators folded once, the trailing separators of
// first and the leading ones of second removed.
WString ConcatPath(const WString& first, const WString& second);
// Decodes a location into a native path: a "file://" URL loses its scheme and its
// percent-encoded UTF-8 is decoded (at most 519 bytes kept). False for a URL whose
// encoding is broken (a '%' without two hex digits, or bytes that are not UTF-8).
bool LocationToPath(const WString& location, WString& out);
