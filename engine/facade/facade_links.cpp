/*
 * Forwards engine calls to parts of the client above it through replaceable function entries, and
 * gives a built-in answer where an entry is unset. FacadeLinks() holds the one shared set, which
 * the program must fill before the engine starts, as the entries are read without a lock. With no
 * entries, the status server and database calls do nothing, while the other three fall back to
 * helpers, among them the writer of the owner marks in desktop.ini.
 */
#include "engine/facade/facade_links.h"

#include "engine/facade/sync.h"

#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "foundation/file/file_helpers.h"
#include "foundation/util/util.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/thumb/cthumb.h"

void CFacadeLinks::StartStatusServers() {
    if (startStatusServers) startStatusServers();
}

void CFacadeLinks::StopStatusServers() {
    if (stopStatusServers) stopStatusServers();
}

void CFacadeLinks::CloseAccountDatabase() {
    if (closeAccountDatabase) closeAccountDatabase();
}

bool CFacadeLinks::WriteSyncFolderDesktopIni(const WString& folder) {
    if (writeSyncFolderDesktopIni) return writeSyncFolderDesktopIni(folder);
    return WriteSyncFolderOwnerMarks(folder) != 0;
}

bool CFacadeLinks::PostPathToWindow(HWND window, UINT message, const WString& path) {
    if (postPathToWindow) return postPathToWindow(window, message, path);
    return ::PostPathToWindow(window, message, 0, path);
}

int CFacadeLinks::StartThumbnailDownload(const WString& cloudPath, HWND window, UINT message) {
    if (startThumbnailDownload) return startThumbnailDownload(cloudPath, window, message);
    return GetCmdMgr().RequestThumbnail(cloudPath, GetThumbnailCacheName(cloudPath), window, message);
}

CFacadeLinks& FacadeLinks() {
    static CFacadeLinks links;
    return links;
}

int WriteSyncFolderOwnerMarks(const WString& folder) {
    if (folder.empty() || !PathIsDirectoryW(folder.c_str())) return 0;
    const CSyncConfig& cfg = GetSyncConfig();
    const WString ini = PathUtil::Combine(folder, kDesktopIniName);
    EnsureUnicodeIniFile(ini);
    // An earlier run may have left the file hidden and system, so the attributes are cleared for
    // the writes and set again below.
    SetFileAttributesW(ini.c_str(), FILE_ATTRIBUTE_NORMAL);
    // From the second write on, ok stands behind the call, so a failed write does not skip the
    // later keys, yet one failure makes the result 0.
    bool ok = IniWriteString(ini, kOwnerSection, u"zid", cfg.AccountId());
    ok = IniWriteString(ini, kOwnerSection, u"eid", cfg.EnterpriseId()) && ok;
    ok = IniWriteString(ini, kOwnerSection, u"username", cfg.GetAccountString(u"username", u"")) && ok;
    ok = IniWriteString(ini, kOwnerSection, u"nickname", cfg.GetAccountString(u"nickname", u"")) && ok;
    ok =
        IniWriteString(ini, kOwnerSection, u"enterprisename", cfg.GetAccountString(u"enterprisename", u"")) &&
        ok;
    SetFileAttributesW(ini.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    return ok ? 1 : 0;
}
