/*
 * Turns calls on the engine's interface into work for shared objects: settings go to the config,
 * web requests to the command manager, and sync work to the engine thread. CreateSyncEngine
 * installs the config callbacks, loads the settings, opens the log and starts the engine;
 * DestroySyncEngine stops the engine before freeing the object. Sync work travels largely as
 * thread messages, so a success result there means accepted, not finished; SetSelectiveSync and
 * ClearUserData also wait for a limited time. File-local helpers check what ClearUserData may
 * delete, and SyncFolderServicePath turns away local paths outside the sync folder.
 */
#include "engine/facade/sync.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include "engine/core/local_store_mgr.h"
#include "engine/facade/facade_links.h"
#include "engine/paths/cache_folders.h"
#include "foundation/crypto/hash.h"
#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "foundation/util/convert.h"
#include "foundation/util/util.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "platform/shell/known_folders.h"
#include "platform/text/format.h"
#include "platform/text/text.h"
#include "platform/threads/sync.h"
#include "platform/time/time.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/sign/request_builder.h"
#include "runtime/VeskNetUL/http_interface.h"

namespace {

// Shared by all callers on any thread: SharePreCreate raises it before it builds its list, and
// CurrentShareSequence reads the latest value.
std::atomic<uint32_t> g_shareSequence{0};

// Lets interface methods take null strings: null becomes an empty string, whereas building a
// WString from a null pointer is undefined.
WString Text(const WCHAR* p) {
    return p ? WString(p) : WString();
}

// The size counts characters and includes the terminator: "abcdef" with size 5 gives n = 4, so
// "abcd" and a 0 are stored. Longer text is cut without a sign to the caller, and a null buffer or
// a size of 0 or less writes nothing.
void CopyToBuffer(const WString& text, WCHAR* buffer, int size) {
    if (!buffer || size <= 0) return;
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    buffer[n] = 0;
}

// The buffer must have room for 1024 characters: up to 1023 are copied and the terminator follows.
void CopyNarrow(const std::string& text, char* buffer) {
    const size_t n = std::min(text.size(), static_cast<size_t>(1023));
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    buffer[n] = 0;
}

DWORD EngineThread() {
    return GetLocalStoreMgr().GetThreadId();
}

// Two empty ids do not match. A folder without owner marks reads as empty ids, and must not pass
// for an account whose own id is empty.
bool SameIds(const WString& a, const WString& b) {
    return !a.empty() && a == b;
}

// A mount point (a drive) or the file-system root.
bool IsDriveRoot(const WString& path) {
    std::string native;
    // A path that cannot be converted or examined gives false, so false alone does not prove an
    // ordinary folder; MayDeleteSyncFolder goes on to its other checks.
    if (!WidePathToNative(path, native, nullptr)) return false;
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    if (native == "/") return true;
    struct stat self {
    }, parent{};
    if (stat(native.c_str(), &self) != 0) return false;
    // Cuts the last path part: "/home/u" gives "/home". For "/data" the only slash is at index 0,
    // so one character is kept and the parent is "/" and not an empty path.
    const std::string up = native.substr(0, native.find_last_of('/') == 0 ? 1 : native.find_last_of('/'));
    if (stat(up.c_str(), &parent) != 0) return false;
    // A folder on another device than its parent is a mount point. On the same device, equal
    // inodes mean that the folder is its own parent, which holds only for a root.
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

// Whether a sync folder may be deleted for this account: never a drive root, the home
// folder or a folder holding it or the data folder, and only with this account's owner
// marks in its desktop.ini.
bool MayDeleteSyncFolder(const WString& folder, const WString& accountId, const WString& enterpriseId) {
    CLogFile& log = EngineLog();
    if (IsDriveRoot(folder)) {
        log.Log(LOG_ALWAYS, u"[ClearUserData] refused: %s is a drive root", folder);
        return false;
    }
    const WString home = GetKnownFolderPath(CSIDL_PROFILE);
    const WString data = GetSyncConfig().DataFolder();
    // The outer folder is the first argument: with home at /home/u, the folder /home or /home/u is
    // refused, while /home/u/Sync passes. An empty home or data path is left out of the test.
    if ((!home.empty() && IsSameOrSubPath(folder, home)) ||
        (!data.empty() && IsSameOrSubPath(folder, data))) {
        log.Log(LOG_ALWAYS, u"[ClearUserData] refused: %s holds the home or the data folder", folder);
        return false;
    }
    const WString ini = PathUtil::Combine(folder, kDesktopIniName);
    // These are the marks that WriteSyncFolderOwnerMarks stores. A missing file or key reads as
    // the empty default, which SameIds rejects, so an unmarked folder is kept.
    const WString zid = CSyncConfig::ReadIniString(kOwnerSection, u"zid", u"", ini);
    const WString eid = CSyncConfig::ReadIniString(kOwnerSection, u"eid", u"", ini);
    if (!SameIds(zid, accountId) || !SameIds(eid, enterpriseId)) {
        log.Log(LOG_ALWAYS, u"[ClearUserData] refused: %s does not carry this account's marks", folder);
        return false;
    }
    return true;
}

// The result comes from looking for the folder afterwards, not from the delete calls, so a folder
// that was already gone counts as deleted. The forced delete runs only when the first one reports
// failure.
bool DeleteFolderTree(const WString& folder) {
    if (!Util::DeletePermanently(folder)) Util::DeletePathForce(folder);
    return GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES;
}

}  // namespace

// ---- Helpers ------------------------------------------------------------------------------

WString GetThumbnailCacheName(const WString& cloudPath) {
    // Lower-casing first gives cloud paths that differ only in ASCII case the same name, and so
    // one cached file. Changing any step here orphans the thumbnails cached so far.
    return Md5HexOfAnsi(WideToAnsi(ToLowerAscii(cloudPath)));
}

// Creates the thumb folder on each call, so that a download started after a cache miss has a place
// to write to.
WString GetThumbnailCachePath(const WString& cloudPath) {
    const WString digest = GetThumbnailCacheName(cloudPath);
    const WString folder = PathUtil::Combine(GetSyncConfig().DataFolder(), u"thumb");
    CreateDirectoryTree(folder, true);
    return PathUtil::Combine(folder, digest);
}

// Serves both as the test that a path lies in the sync folder and as the conversion to its cloud
// path. On false, which includes an unset sync folder or an empty path, servicePath is left as it
// was.
bool SyncFolderServicePath(const WString& localPath, WString& servicePath) {
    const WString root = GetSyncConfig().SyncPath();
    WString node;
    if (root.empty() || localPath.empty() || !IsPathInsideRoot(root, localPath) ||
        !LocalToNodePath(root, localPath, node, nullptr))
        return false;
    servicePath = ToServicePath(node, false);
    return true;
}

uint32_t CurrentShareSequence() {
    return g_shareSequence.load();
}

// ---- Factory ------------------------------------------------------------------------------

ISync3* CreateSyncEngine() {
    auto* engine = new (std::nothrow) CSync();
    if (!engine) return nullptr;
    CSyncConfig& cfg = GetSyncConfig();
    SyncConfigLinks links;
    // The callbacks let the config act on the command manager and the engine without knowing
    // either. They capture nothing and look the shared objects up when called, so they do not
    // depend on the lifetime of this CSync object.
    links.initNetLibrary = [] { GetCmdMgr().InitNetDll(); };
    links.setNetOption = [](const char* name, int value) { GetCmdMgr().MainBinding().Set(name, value); };
    links.virtualFolderChanged = [] { GetLocalStoreMgr().ApplyVirtualFolderSetting(); };
    // The first argument picks the direction: true for the upload limit, false for the download
    // limit.
    links.statUploadLimit = [](int kbps) { GetLocalStoreMgr().SetStatLimit(true, kbps); };
    links.statDownloadLimit = [](int kbps) { GetLocalStoreMgr().SetStatLimit(false, kbps); };
    cfg.SetLinks(std::move(links));
    cfg.LoadSyncIni("tvr_box");
    // Comes after the settings are loaded, because it takes the data folder and the log categories
    // from the same config object.
    engine->InitEngine();
    return engine;
}

// The status servers stop first, so that they no longer answer from an engine that is shutting
// down; the object is freed last. A null engine also returns 1.
int DestroySyncEngine(ISync3* engine) {
    if (!engine) return 1;
    const DWORD start = GetTickCount();
    FacadeLinks().StopStatusServers();
    GetLocalStoreMgr().Stop();
    EngineLog().Log(LOG_ALWAYS, u"sync core uninit. cost %d ms\r\n",
                    static_cast<int>(GetTickCount() - start));
    delete engine;
    return 1;
}

void CSync::InitEngine() {
    CSyncConfig& cfg = GetSyncConfig();
    const WString logPath = PathUtil::Combine(cfg.DataFolder(), kEngineLogName);
    // The log file lies in the data folder, so the folder must exist before the log is opened.
    CreateDirectoryTree(cfg.DataFolder(), true);
    LogFileOptions options;
    // Only a pointer is stored here, so logPath must stay alive until Open has returned.
    options.path = logPath.c_str();
    options.sizeLimit = kEngineLogLimit;
    options.append = true;
    options.unicode = true;
    options.timeStamp = true;
    EngineLog().Open(options);
    EngineLog().SetEnabledCategories(cfg.LogCategories());
    // The log is open by now, so the engine can write to it from its start; the status servers
    // follow once there is an engine to ask.
    GetLocalStoreMgr().Start();
    FacadeLinks().StartStatusServers();
}

// ---- Settings scopes ----------------------------------------------------------------------

int CSync::GetUserInt(const WCHAR* key, int def) {
    // Throughout this group a null key or text is passed on as an empty string, and the setters
    // that return int turn the config's result into 1 or 0.
    return GetSyncConfig().GetUserInt(Text(key), def);
}
int CSync::SetUserInt(const WCHAR* key, int value) {
    return GetSyncConfig().SetUserInt(Text(key), value) ? 1 : 0;
}
void CSync::GetUserString(const WCHAR* key, WCHAR* buffer, int size, const WCHAR* def) {
    // The string getters return nothing, so a caller cannot tell a cut value from a whole one and
    // has to pass a large enough buffer.
    CopyToBuffer(GetSyncConfig().GetUserString(Text(key), Text(def)), buffer, size);
}
int CSync::SetUserString(const WCHAR* key, const WCHAR* text) {
    return GetSyncConfig().SetUserString(Text(key), Text(text)) ? 1 : 0;
}
int CSync::GetAccountInt(const WCHAR* key, int def) {
    return GetSyncConfig().GetAccountInt(Text(key), def);
}
void CSync::SetAccountInt(const WCHAR* key, int value) {
    GetSyncConfig().SetAccountInt(Text(key), value);
}
void CSync::GetAccountString(const WCHAR* key, WCHAR* buffer, int size, const WCHAR* def) {
    CopyToBuffer(GetSyncConfig().GetAccountString(Text(key), Text(def)), buffer, size);
}
int CSync::SetAccountString(const WCHAR* key, const WCHAR* text) {
    return GetSyncConfig().SetAccountValue(Text(key), Text(text)) ? 1 : 0;
}
int CSync::SetGlobalInt(const WCHAR* key, int value) {
    return GetSyncConfig().SetGlobalInt(Text(key), value) ? 1 : 0;
}
int CSync::SetGlobalString(const WCHAR* key, const WCHAR* text) {
    return GetSyncConfig().SetGlobalString(Text(key), Text(text)) ? 1 : 0;
}
int CSync::GetGlobalInt(const WCHAR* key, int def) {
    return GetSyncConfig().GetGlobalInt(Text(key), def);
}
void CSync::GetGlobalString(const WCHAR* key, WCHAR* buffer, int size, const WCHAR* def) {
    CopyToBuffer(GetSyncConfig().GetGlobalString(Text(key), Text(def)), buffer, size);
}

// False means that the folder is not known yet; out is then set to an empty string.
bool CSync::GetDataFolder(WString& out) {
    out = GetSyncConfig().DataFolder();
    return !out.empty();
}

int CSync::Reserved(intptr_t) {
    return 0;
}

int CSync::WriteLog(int category, const WCHAR* text) {
    return EngineLog().LogText(category, Text(text));
}

void CSync::SetNotifyCallback(SyncNotifyFunc callback, void* context) {
    GetSyncConfig().SetNotifyCallback(callback, context);
}

// ---- Account and login --------------------------------------------------------------------

int CSync::PostUserRequest(int type) {
    CLocalStoreMgr& engine = GetLocalStoreMgr();
    // The stop event is changed here on the calling thread, ahead of the message. A busy engine
    // can thus see a logout or stop before it gets to its message queue, and a start clears the
    // event before the engine handles the request.
    if (type == kRequestLogout || type == kRequestStop)
        engine.SetStopEvent();
    else if (type == kRequestStart)
        engine.ResetStopEvent();
    CLogFile& log = EngineLog();
    BOOL posted = PostThreadMessageW(EngineThread(), kMsgUserRequest, static_cast<WPARAM>(type), 0);
    if (posted) return posted;
    DWORD err = GetLastError();
    log.Log(LOG_ALWAYS, u"Request failed,type=%d, ret=%d,ThreadID=%d", type, static_cast<int>(err),
            static_cast<int>(EngineThread()));
    // This error is what a thread without a message queue gives, as when the engine thread has
    // only just started, so it is worth trying again. Other errors end the call at once.
    if (err != ERROR_INVALID_THREAD_ID) {
        log.Log(LOG_ALWAYS, u"Request failed, err=%d, type=%d, ThreadID=%d", static_cast<int>(err), type,
                static_cast<int>(EngineThread()));
        return posted;
    }
    // Blocks the caller for up to 50 x 100 ms = 5 s. The thread id is read again for each attempt,
    // so a thread that came up in the meantime is reached.
    for (int attempt = 1; attempt <= 50; ++attempt) {
        Sleep(100);
        posted = PostThreadMessageW(EngineThread(), kMsgUserRequest, static_cast<WPARAM>(type), 0);
        log.Log(LOG_ALWAYS, u"Request again[%d], type=%d ", attempt, type);
        if (posted) break;
    }
    return posted;
}

// Stores the login only; nothing is sent until LoginEnterprise or LoginLastEnterprise posts a
// request. The log line holds the account id but leaves the credential out, and should stay that
// way.
int CSync::SetUser(const WCHAR* accountId, const WCHAR* credential) {
    CSyncConfig& cfg = GetSyncConfig();
    EngineLog().Log(LOG_ALWAYS, u"[login] SetUser %s\r\n", Text(accountId));
    cfg.SetAccountId(Text(accountId));
    cfg.SetPassword(Text(credential));
    return 1;
}

// Needs the account id from SetUser, since the last enterprise is looked up by it. Without a
// remembered one, the engine is asked for the default enterprise.
void CSync::LoginLastEnterprise() {
    const WString eid = GetSyncConfig().GetLastEid(GetSyncConfig().AccountId());
    if (!eid.empty())
        LoginEnterprise(eid.c_str());
    else
        PostUserRequest(kRequestDefaultEnterprise);
}

int CSync::SwitchEnterprise() {
    GetSyncConfig().ClearAccountEid();
    return PostUserRequest(kRequestDefaultEnterprise);
}

int CSync::LoginEnterprise(const WCHAR* enterpriseId) {
    EngineLog().Log(LOG_ALWAYS, u"[login] LoginEnterprise %s\r\n", Text(enterpriseId));
    // The message carries just the request type, so the id has to be in the config before the
    // post.
    GetSyncConfig().SetEnterpriseId(Text(enterpriseId));
    return PostUserRequest(kRequestLogin);
}

// A current account in the config wins over the stored last login. The output strings are written
// even when the result is false, which means that no account id was found.
bool CSync::GetLastUser(WString& enterpriseId, WString& accountId, WString& credential, bool keepCredential) {
    const CSyncConfig& cfg = GetSyncConfig();
    if (!cfg.AccountId().empty()) {
        enterpriseId = cfg.EnterpriseId();
        accountId = cfg.AccountId();
        credential = cfg.SavedCredential();
    } else {
        cfg.GetLastLogin(enterpriseId, accountId, credential);
    }
    // The credential is handed out only if the caller insists or automatic login is on; otherwise
    // the account comes back with an empty one.
    if (!keepCredential && cfg.autoLogin.load() == 0) credential.clear();
    if (accountId.empty()) return false;
    EngineLog().Log(LOG_DEBUG, u"GetLastUser %s, EID=%s\r\n", accountId, enterpriseId);
    return true;
}

bool CSync::IsUserConfiged(const WCHAR* accountId, const WCHAR* enterpriseId, bool skipCredentialTest) {
    EngineLog().Log(LOG_ALWAYS, u"IsUserConfiged %s, eid %s\r\n", Text(accountId), Text(enterpriseId));
    return GetSyncConfig().IsUserConfiged(Text(accountId), Text(enterpriseId), skipCredentialTest);
}

int CSync::SetAutoLogin(int rememberPassword, int autoLogin) {
    GetSyncConfig().SetRememberFlags(rememberPassword, autoLogin);
    return 1;
}

int CSync::GetSavedLogin(WString& credential, int& autoLogin, const WCHAR* accountId) {
    return GetSyncConfig().GetSavedCredential(credential, autoLogin, Text(accountId)) ? 1 : 0;
}

int CSync::SetSyncPath(const WCHAR* path) {
    EngineLog().Log(LOG_ALWAYS, u"SetSyncPath %s\r\n", Text(path));
    GetSyncConfig().SetSyncPath(Text(path));
    return 1;
}

bool CSync::GetSyncPath(WString& out) {
    out = GetSyncConfig().SyncPath();
    return !out.empty();
}

SyncStatusInfo& CSync::GetSyncStatus(SyncStatusInfo& out) {
    // Starts from default values, so nothing from an earlier call survives in fields that
    // FillStatus leaves alone.
    out = SyncStatusInfo();
    GetLocalStoreMgr().FillStatus(out);
    return out;
}

// Forgets the remembered login in every case, then deletes files only if asked and if an
// enterprise id is given. The file part logs out, waits, closes the database and removes first the
// sync folder, then the account folder. It blocks the caller, and false means that some of the
// deletion was refused or failed.
bool CSync::ClearUserData(const WCHAR* accountId, const WCHAR* enterpriseId, bool deleteFiles) {
    CSyncConfig& cfg = GetSyncConfig();
    const WString zid = Text(accountId);
    const WString eid = Text(enterpriseId);
    cfg.SetGlobalString(u"lastzid", u"");
    cfg.SetGlobalString(u"lastpwd", u"");
    cfg.SetUserString(u"pwd", u"");
    bool result = true;
    if (deleteFiles && !eid.empty()) {
        CLocalStoreMgr& engine = GetLocalStoreMgr();
        PostUserRequest(kRequestLogout);
        const DWORD start = GetTickCount();
        bool loggedOut = false;
        // The logout is only posted above, so the state is polled every 10 ms until the engine has
        // stopped or logged out. The unsigned tick difference stays right when the tick counter
        // wraps.
        for (;;) {
            const int32_t state = engine.GetPublicState();
            if (state == kPublicStopped || state == kPublicLoggedOut) {
                loggedOut = true;
                break;
            }
            if (GetTickCount() - start >= kClearUserDataLogoutWaitMs) break;
            Sleep(10);
        }
        if (!loggedOut) {
            // Files of a running engine are never deleted under it.
            EngineLog().Log(LOG_ALWAYS, u"[ClearUserData] logout not finished after %d ms, nothing deleted",
                            static_cast<int>(kClearUserDataLogoutWaitMs));
            result = false;
        } else {
            EngineLog().Reset();
            EngineLog().Log(LOG_ALWAYS, u"[ClearUserData] begin clear file");
            // The database files are to be removed with the account folder below, so the database
            // is closed first.
            FacadeLinks().CloseAccountDatabase();
            const WString accountDir = cfg.GetAccountDir(zid, eid);
            const WString accountIni = PathUtil::Combine(accountDir, kConfigIniName);
            // The sync folder's path is kept in the account folder's own ini, so it must be read
            // before that folder is deleted.
            const WString syncFolder =
                CSyncConfig::ReadIniString(kUserSection, u"syncpathenterprise", u"", accountIni);
            if (!syncFolder.empty()) {
                EngineLog().Log(LOG_ALWAYS, u"[ClearUserData] deleting disk area %s", syncFolder);
                // The check comes first, so a refused folder is not touched. The account folder is
                // still handled afterwards, and the result stays false.
                if (!MayDeleteSyncFolder(syncFolder, zid, eid) || !DeleteFolderTree(syncFolder))
                    result = false;
            }
            const WString data = cfg.DataFolder();
            // The account folder must lie strictly inside the data folder: with data at /d/app,
            // /d/app/1/2 may go, but /d/app itself may not, as that would take every account's
            // data.
            if (!accountDir.empty() && !data.empty() && IsSameOrSubPath(data, accountDir) &&
                !IsSameOrSubPath(accountDir, data)) {
                if (!DeleteFolderTree(accountDir)) result = false;
            } else {
                result = false;
            }
        }
    }
    EngineLog().Log(LOG_ALWAYS, u"[ClearUserData] ok(%d), clear file:%d", result ? 1 : 0,
                    deleteFiles ? 1 : 0);
    return result;
}

bool CSync::IsSystemPath(const WCHAR* path) {
    const WString p = Text(path);
    return IsTempOrSystemFile(p) || IsCacheFolderPath(p);
}

bool CSync::GetNotSyncDirCount(int* count) {
    if (!count) return false;
    *count = GetLocalStoreMgr().NotSyncDirCount();
    return true;
}

// ---- Posted requests ----------------------------------------------------------------------

bool CSync::RequestDirList(const WCHAR* cloudPath, bool folderFlag) {
    auto request = std::make_unique<DirListRequest>();
    request->cloudPath = Text(cloudPath);
    request->folderFlag = folderFlag;
    // The request is moved into the post, so it must not be used here afterwards. The listing
    // itself arrives later; true says only that the post succeeded.
    return PostToEngine(kMsgDirList, std::move(request), true) != 0;
}

bool CSync::SetSelectiveSync(const SelectiveSyncItem* items, int count, int extra) {
    CLocalStoreMgr& engine = GetLocalStoreMgr();
    ResetEvent(engine.SelectiveSyncEvent());
    auto request = std::make_unique<SelectiveSyncRequest>();
    // Without items an empty request is posted, and the call returns without waiting for the
    // engine.
    if (!items || count <= 0) return PostToEngine(kMsgSelectiveSync, std::move(request), true) != 0;
    // Sorts the items by path, so that a folder comes ahead of the paths that begin with its own.
    // For a path given twice, the later item wins.
    std::map<WString, SelectiveSyncItem> byPath;
    for (int i = 0; i < count; ++i) byPath[items[i].path] = items[i];
    request->items.resize(static_cast<size_t>(count));
    size_t at = 0;
    for (const auto& [path, item] : byPath) {
        request->items[at].path = path;
        request->items[at].action = item.action;
        request->items[at].force = item.force;
        ++at;
    }
    request->count = count;
    request->extra = extra;
    // Counts the requests of all callers, starting at 1, so each waiter can tell its own request
    // from the others.
    static std::atomic<uint32_t> lastSequence{0};
    const uint32_t sequence = ++lastSequence;
    request->sequence = sequence;
    if (!PostToEngine(kMsgSelectiveSync, std::move(request), true)) return false;
    // The event is shared with earlier requests: wait until this one is handled.
    const DWORD start = GetTickCount();
    for (;;) {
        // The signed difference copes with counter wrap. With sequence 7, a done count of 5 gives
        // -2 and the wait goes on, while 7 gives 0 and ends it; a done count of 0 after 0xFFFFFFFF
        // gives 1.
        if (static_cast<int32_t>(engine.SelectiveSyncDone() - sequence) >= 0) return true;
        const DWORD spent = GetTickCount() - start;
        if (spent >= 2000) break;
        // The 2000 ms cover the whole loop: after 1500 ms spent on wake-ups for other requests,
        // this wait lasts at most 500 ms.
        WaitForSingleObject(engine.SelectiveSyncEvent(), 2000 - spent);
        ResetEvent(engine.SelectiveSyncEvent());
        // The count is checked again after the reset, because a signal set between the wait and
        // the reset is wiped out; without this check the loop could sleep on although the request
        // is done.
        if (static_cast<int32_t>(engine.SelectiveSyncDone() - sequence) >= 0) return true;
    }
    EngineLog().Log(LOG_ALWAYS, u"[SelectiveSync] the engine did not answer within 2000 ms");
    // Still true after the time limit, since the request was posted and only the waiting has
    // ended.
    return true;
}

FileSyncStatus CSync::GetFileStatus(const WCHAR* path) {
    return GetLocalStoreMgr().GetFileStatus(Text(path));
}

int CSync::FastUpload(const WCHAR* localPath) {
    const WString path = Text(localPath);
    WString service;
    // The converted path is not used; the conversion serves as the test that the file lies in the
    // sync folder. The engine is sent the local path.
    if (!SyncFolderServicePath(path, service)) {
        EngineLog().Log(LOG_ALWAYS, u"[FastUpload] refused, not in the sync folder: %s", path);
        return 0;
    }
    PostToEngine(kMsgFastUpload, MakePathCopy(path), true);
    return 1;
}

bool CSync::RequestTaskList(int value) {
    return PostThreadMessageW(EngineThread(), kMsgTaskList, static_cast<WPARAM>(value), 0) != 0;
}

bool CSync::ClearFinishedTasks() {
    return PostThreadMessageW(EngineThread(), kMsgClearFinished, 0, 0) != 0;
}

int CSync::FastDown(const WCHAR* localPath) {
    const WString path = Text(localPath);
    WString service;
    if (!SyncFolderServicePath(path, service)) {
        EngineLog().Log(LOG_ALWAYS, u"[FastDown] refused, not in the sync folder: %s", path);
        return 0;
    }
    // As in FastUpload, the engine gets its own copy of the path, so the caller's string may go
    // away at once. The 1 below means accepted, not downloaded.
    PostToEngine(kMsgFastDown, MakePathCopy(path), true);
    return 1;
}

bool CSync::EnableMonitor(bool on) {
    return PostThreadMessageW(EngineThread(), kMsgEnableMonitor, on ? 1 : 0, 0) != 0;
}

int CSync::ReportRecycleIllegal(const WCHAR* localPath) {
    const WString path = Text(localPath);
    EngineLog().Log(LOG_ALWAYS, u"[Recycle illegal] (%s) %s\r\n", WString(u"del"), path);
    // Goes into the inbox as a delete event, like one from the file monitor, and not as a thread
    // message. The push runs on the caller's thread.
    FileEvent event;
    event.path = path;
    event.kind = FileEventDel;
    GetLocalStoreMgr().Inbox().Push(event);
    return 1;
}

// ---- Network helpers ----------------------------------------------------------------------

IHttpTask* CSync::CreateHttpTask() {
    // Null comes back when the network library is not loaded or gives no task, so callers must
    // test the result.
    CHttpDll& binding = GetCmdMgr().MainBinding();
    if (!binding.IsLoaded()) return nullptr;
    IHttpTask* task = binding.CreateTask();
    if (!task) return nullptr;
    const CSyncConfig& cfg = GetSyncConfig();
    // Joins device type and version with a slash: "pc" and "1.0" would give "pc/1.0".
    task->AddHeader("User-Agent", (cfg.DeviceType() + "/" + cfg.ProgramVersion()).c_str());
    if (!cfg.tuning.httpKeepAlive) task->AddHeader("Connection", "close");
    if (!cfg.tuning.httpGzip) task->SetStringOption("ungzip", "0");
    task->SetIntOption("timeout", 240);
    task->SetIntOption("retry_delay", 3000);
    task->SetIntOption("retry_delay_next", 100);
    task->SetIntOption("redirect_mode", 1);
    return task;
}

void CSync::BuildApiUrl(int skip, const WCHAR* method, WCHAR* buffer, int size) {
    // With a nonzero skip the buffer is left unwritten, so the caller must not read it as a
    // result.
    if (skip != 0) return;
    CopyToBuffer(GetCmdMgr().SignedApiUrl(Text(method)), buffer, size);
}

void CSync::GetLoginCookies(LoginCookieBlock* block) {
    if (!block) return;
    // Both start empty, so a credential without these parts leaves empty strings in the block.
    // Each field of the block needs the 1024 characters that CopyNarrow may write.
    std::string q, t;
    Util::FindQTFromPwd(WideToAnsi(GetSyncConfig().SavedCredential()), q, t);
    CopyNarrow(q, block->q);
    CopyNarrow(t, block->t);
    CopyNarrow(GetCmdMgr().LoginToken(), block->token);
}

uint32_t CSync::SharePreCreate(const WCHAR* const* localPaths, int count) {
    // The number is taken before the paths are checked, so a call that ends with 0 still uses one
    // up and the sequence may have gaps.
    const uint32_t sequence = ++g_shareSequence;
    std::vector<WString> list;
    for (int i = 0; localPaths && i < count; ++i) {
        const WString path = Text(localPaths[i]);
        // Whether a path is a folder is read from the local disk, and decides the form of the
        // service path that is sent.
        const bool folder = PathIsDirectoryW(path.c_str()) != 0;
        WString service;
        if (!SyncFolderServicePath(path, service)) {
            EngineLog().Log(LOG_ALWAYS, u"[Share] refused, not in the sync folder: %s", path);
            continue;
        }
        list.push_back(ToServicePath(service, folder));
    }
    // Refused paths are left out one by one; only when none remain is nothing sent. The 0 then
    // tells the caller not to expect a reply.
    if (list.empty()) return 0;
    GetCmdMgr().ReqSharePreCreate(list, sequence);
    return sequence;
}

int CSync::CancelShareLink(const WCHAR* shortUrl) {
    return GetCmdMgr().ReqShareCancel(Text(shortUrl)) ? 1 : 0;
}

int CSync::SetSharePassword(const WCHAR* shortUrl, bool passwordOn) {
    return GetCmdMgr().ReqSharePassword(Text(shortUrl), passwordOn) ? 1 : 0;
}

int CSync::SendShareLink(const WCHAR* shortUrl, const WCHAR* notes, const WCHAR* const* recipients,
                         int count) {
    // Null entries are skipped and repeated recipients merge: "a", "b", "a" are sent as two.
    std::set<WString> unique;
    for (int i = 0; recipients && i < count; ++i)
        if (recipients[i]) unique.insert(recipients[i]);
    return GetCmdMgr().ReqSendLink(Text(shortUrl), Text(notes), unique) ? 1 : 0;
}

int CSync::RequestEnterpriseList(bool refreshDetail, bool notify) {
    // The result of this extra request is not passed on; the return value speaks for the list
    // request alone.
    if (refreshDetail) GetCmdMgr().ReqUserDetail(true);
    return GetCmdMgr().ReqUserEnterpriseList(notify, false) ? 1 : 0;
}

std::vector<EnterpriseEntry>& CSync::GetEnterpriseList(std::vector<EnterpriseEntry>& out) {
    // Works on a copy, so the marks set below do not change the shared list. Here extra becomes 1
    // for an enterprise that is already set up for the current account, with the credential test
    // left out.
    out = ProcessEnterpriseList().Copy();
    const WString zid = GetSyncConfig().AccountId();
    for (EnterpriseEntry& entry : out)
        entry.extra = GetSyncConfig().IsUserConfiged(zid, entry.eid, true) ? 1 : 0;
    return out;
}

int CSync::GetJumpUrl(const WCHAR* destination) {
    return GetCmdMgr().ReqJumpUrl(Text(destination)) ? 1 : 0;
}

int CSync::GetJumpUrlForPath(const WCHAR* destination, const WCHAR* localPath) {
    WString service;
    // Unlike in the upload and download calls, the converted cloud path is what gets sent here,
    // not the local one.
    if (!SyncFolderServicePath(Text(localPath), service)) {
        EngineLog().Log(LOG_ALWAYS, u"[JumpUrl] refused, not in the sync folder: %s", Text(localPath));
        return 0;
    }
    return GetCmdMgr().ReqJumpUrlForPath(Text(destination), service) ? 1 : 0;
}

bool CSync::ApplySyncFolder(const WCHAR* path, const WCHAR* linkPath) {
    const WString link = Text(linkPath);
    // The marks are written only after the junction was added. A false result can therefore also
    // mean that the junction exists but the marks failed, and without marks ClearUserData will
    // refuse to delete the folder.
    if (!GetSyncConfig().AddJunction(Text(path), &link)) return false;
    return FacadeLinks().WriteSyncFolderDesktopIni(Text(path));
}

int CSync::GetThumbnail(const WCHAR* cloudPath, HWND window, UINT message) {
    const WString file = GetThumbnailCachePath(Text(cloudPath));
    // A cached file is answered at once, by a post to the window if one and a message are given.
    // Otherwise the download starts; by default it uses the same cache name, so the next call
    // finds the file.
    if (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (window && message != 0) FacadeLinks().PostPathToWindow(window, message, file);
        return 1;
    }
    return FacadeLinks().StartThumbnailDownload(Text(cloudPath), window, message);
}

void CSync::CheckIsOverdue() {
    GetCmdMgr().ReqCheckIsOverdue();
}

int CSync::RequestUserDetail(bool spaceOnly) {
    return GetCmdMgr().ReqUserDetail(spaceOnly) ? 1 : 0;
}

int CSync::SetShareExpire(const WCHAR* shortUrl, int days) {
    // Negative days become 0 before the cast, as -1 would otherwise turn into 4294967295.
    return GetCmdMgr().ReqShareSetExpire(Text(shortUrl), static_cast<uint32_t>(days < 0 ? 0 : days)) ? 1 : 0;
}

bool CSync::RequestNoticeList() {
    return GetCmdMgr().ReqNoticeList() != 0;
}
