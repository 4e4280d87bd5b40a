// The cache-folder paths of downloads. A download's own local path comes from the engine's
// node path map (RootedLocalPath); what is made here from service data stays inside the
// cache folder: file hashes that are not plain hex are refused.
#pragma once

#include "platform/base/types.h"

// A content hash that may be part of a file name: 1 to 64 characters 0-9, a-f, A-F.
bool IsSafeFileHash(const WString& hash);
// The folder of temporary download files: "<root>/.Veskcache/files".
WString DownloadTempFolder(const WString& root);
// "<folder>/<cloud path with '\' and '/' as '_'>_<hash>.tmp".
WString DownloadTempName(const WString& folder, const WString& cloudPath, const WString& hash);
