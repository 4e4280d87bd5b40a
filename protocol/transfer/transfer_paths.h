// Local paths of downloads. Every path made from service data is checked to stay inside
// the sync root (or the cache folder): node names ".", "..", names with a separator, ':'
// or NUL, and file hashes that are not plain hex are refused.
#pragma once

#include "platform/base/types.h"

// root joined with the node path ("\a\b.txt" -> root + "/a/b.txt"); false for a path whose
// components are empty, ".", "..", or hold '/', ':' or NUL.
bool MakeSafeLocalPath(const WString& root, const WString& nodePath, WString& out);
// A content hash that may be part of a file name: 1 to 64 characters 0-9, a-f, A-F.
bool IsSafeFileHash(const WString& hash);
// The folder of temporary download files: "<root>/.Veskcache/files".
WString DownloadTempFolder(const WString& root);
// "<folder>/<cloud path with '\' and '/' as '_'>_<hash>.tmp".
WString DownloadTempName(const WString& folder, const WString& cloudPath, const WString& hash);
