// The transfer commands that go through the generic request executor (no retry runner):
// download info and block list, upload address, commit and add. Each returns the request's
// sequence number, 0 when nothing was sent.
#pragma once

#include <cstdint>

#include "platform/base/types.h"
#include "protocol/reply/records.h"

// Sync.getDownloadInfo: "fpath" (service form, no trailing '/'), "nid".
uint32_t ReqDownloadInfo(const WString& cloudPath, const WString& nid);
// Download.getMetaInfo to the task's server and fallback addresses.
uint32_t ReqDownloadMeta(const WString& fileHash, const WString& nid, const WString& dt,
                         const WString& server, const WString& addrList, bool https);
// Sync.getAddr: fname, fsize, fhash, fctime, fmtime, fattr and the signature "fsum" over the
// account, enterprise, hash, name and size.
uint32_t ReqUploadAddr(const CloudNode& item);
// Upload.commit of an upload task id.
uint32_t ReqUploadCommit(const WString& tid, const WString& server, const WString& addrList, bool https);
// Sync.addFile: "tk" and the form field "fname".
uint32_t ReqAddFile(const CloudNode& item, const WString& token, bool https);
