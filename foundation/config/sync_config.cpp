/*
 * Loads the engine's settings from ini files, keeps the current ones in memory and writes changes
 * back. LoadSyncIni comes first, because it sets the data folder and the path of the global file;
 * LoadUserConfig then needs the ids of the account and the enterprise and sets the paths that the
 * user and account operations work on. An operation whose path is still empty answers its default
 * or false. Strings are guarded by one recursive lock and handed out as copies; links and the UI
 * callback are copied under that lock and called after its release.
 */
#include "foundation/config/sync_config.h"

#include <stdlib.h>

#include "foundation/account/account.h"
#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "foundation/util/util.h"
#include "platform/files/paths.h"
#include "platform/ini/ini.h"
#include "platform/modules/modules.h"
#include "platform/shell/known_folders.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

namespace {

// A function-local static is built on first use, so the lock and the override below also work for
// callers that run during static initialization.
std::mutex& ProgramFolderLock() {
    static std::mutex m;
    return m;
}

WString& ProgramFolderOverride() {
    static WString folder;
    return folder;
}

// An empty path means that the scope has not been loaded yet; the default is answered and no file
// is consulted. The API returns an unsigned number, and the cast turns a stored -1 back into -1.
int ReadInt(const WString& section, const WString& key, int def, const WString& file) {
    if (file.empty()) return def;
    return static_cast<int>(GetPrivateProfileIntW(section.c_str(), key.c_str(), def, file.c_str()));
}

// The value is never passed as a null pointer, so an empty text stores an empty value and does not
// delete the key. The file is prepared first because the API would otherwise create it in the ANSI
// code page and lose characters outside it.
bool WriteString(const WString& section, const WString& key, const WString& value, const WString& file) {
    if (file.empty()) return false;
    EnsureUnicodeIniFile(file);
    return WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), file.c_str()) != FALSE;
}

// Closes the last entry like the others: ".td|.dl" becomes ".td|.dl|", a list that already ends
// with a bar is unchanged, and an empty list becomes "|".
WString WithFinalBar(WString list) {
    if (list.empty() || list.back() != u'|') list.push_back(u'|');
    return list;
}

}  // namespace

// ---------------------------------------------------------------------------------------

WString SyncProgramFolder() {
    {
        // The text is copied while the lock is held, so SetSyncProgramFolder cannot replace it
        // halfway through the read. The environment is asked again on each call that finds no
        // override.
        std::lock_guard<std::mutex> lock(ProgramFolderLock());
        if (!ProgramFolderOverride().empty()) return ProgramFolderOverride();
    }
    const char* env = getenv("VESK_PROGRAM_DIR");
    if (env && *env) return Utf8ToWide(env);
    return ProgramFolder();
}

void SetSyncProgramFolder(const WString& folder) {
    std::lock_guard<std::mutex> lock(ProgramFolderLock());
    ProgramFolderOverride() = folder;
}

// The folder has to exist before the file can be created in it. An existing file is left to
// CreateUnicodeFileIfMissing, so calling this before each write is harmless to stored values.
void EnsureUnicodeIniFile(const WString& path) {
    if (path.empty()) return;
    if (!Util::PathExists(path)) CreateDirectoryTreeLongPath(path, false);
    Util::CreateUnicodeFileIfMissing(path);
}

// A screen of 1920 by 1080 pixels gives "1920*1080".
WString ScreenSizeText() {
    return FormatW(u"%d*%d", GetSystemMetrics(0), GetSystemMetrics(1));
}

// Built on the first call, which C++ guarantees to happen once even with several threads. The
// object is empty until LoadSyncIni has run.
CSyncConfig& GetSyncConfig() {
    static CSyncConfig config;
    return config;
}

// ---------------------------------------------------------------------------------------

CSyncConfig::CSyncConfig() = default;
CSyncConfig::~CSyncConfig() = default;

// Call this before LoadSyncIni: that load ends by calling initNetLibrary, and a link that is not
// set yet is silently skipped.
void CSyncConfig::SetLinks(SyncConfigLinks links) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    links_ = std::move(links);
}

// The API answers the number of characters copied without the terminator, so a value holds at most
// 8190 characters and a longer one is cut. An empty path gives the default.
WString CSyncConfig::ReadIniString(const WString& section, const WString& key, const WString& def,
                                   const WString& file) {
    if (file.empty()) return def;
    std::vector<char16_t> buf(kIniStringChars, 0);
    const DWORD n = GetPrivateProfileStringW(section.c_str(), key.c_str(), def.c_str(), buf.data(),
                                             kIniStringChars, file.c_str());
    return WString(buf.data(), n);
}

bool CSyncConfig::WriteIniInt(const WString& section, const WString& key, int value, const WString& file) {
    return WriteString(section, key, FormatW(u"%d", value), file);
}

// Start-up load, in three steps: the paths of the data folder, the values of sync.ini, then the
// last login from the global config.ini. The ids of the current account are not set here; they
// have to be set before LoadUserConfig.
void CSyncConfig::LoadSyncIni(const std::string& deviceType) {
    const WString dataFolder = Util::CombinePath(GetKnownFolderPath(CSIDL_APPDATA), kDataFolderName);
    const WString globalPath = Util::CombinePath(dataFolder, kConfigIniName);
    const WString syncIni = SyncIniPath();
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        deviceType_ = WideToAnsi(AnsiToWide(deviceType));
        dataFolder_ = dataFolder;
        globalConfigPath_ = globalPath;
        protocolFolder_ = Util::CombinePath(dataFolder, kProtocolFolderName);
    }
    // Everything below the data folder is the user's alone (settings with the sealed
    // credential, logs naming every path, the database): folders 0700, files 0600.
    AddPrivateFolder(WideToUtf8(dataFolder));
    Util::CreateUnicodeFileIfMissing(globalPath);

    // sync.ini: server addresses, built-in keys, tuning values, test mode and log categories.
    const WString server = u"server";
    const WString sync = u"sync";
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        api_.httpServer = ReadIniString(server, u"http", u"", syncIni);
        api_.httpsServer = ReadIniString(server, u"https", u"", syncIni);
        signKey_ = ReadIniString(server, u"sign_key", u"", syncIni);
        ssoKey_ = ReadIniString(server, u"sso_key", u"", syncIni);
        defaultApiHost_ = ReadIniString(server, u"default_host", u"", syncIni);
        fallbackHosts_ = ReadIniString(server, u"fallback_hosts", u"", syncIni);
    }
    // Values are gathered in a local and corrected there, then assigned to tuning in one
    // statement. The member has no lock of its own, so a second load while the engine thread reads
    // it would be a data race.
    SyncTuning t;
    auto readInt = [&](const char16_t* key, int def) { return ReadInt(sync, key, def, syncIni); };
    t.useDns = readInt(u"use_dns", 3);
    t.changeExecuteDelay = readInt(u"change_execute_delay", 2000);
    t.changeExecuteDelayMin = readInt(u"change_execute_delay_min", 300);
    t.changeExecuteDelayMinCount = readInt(u"change_execute_delay_mincount", 3);
    t.checkVerInterval = readInt(u"check_ver_interval", 30);
    t.cometIncrInterval = readInt(u"comet_incr_interval", 200);
    t.calcSpaceInterval = readInt(u"calc_space_interval", 60);
    t.fastUpFileSize = readInt(u"fast_up_filesize", 524288);
    t.maxFileMb = readInt(u"max_file_mb", 5120);
    t.maxUploadIoMb = readInt(u"max_upload_io_mb", 16);
    t.maxUploadReq = readInt(u"max_upload_req", 10);
    t.maxDownloadReq = readInt(u"max_download_req", 5);
    t.minUploadBlockQueue = readInt(u"min_upload_block_queue", 5);
    t.minDownloadBlockQueue = readInt(u"min_download_block_queue", 2);
    t.diskBusySpeedMb = readInt(u"disk_busy_speed_mb", 15);
    t.autoSaveDb = readInt(u"auto_save_db", 300);
    t.explorerNotifyLimit = readInt(u"explorer_notify_limit", 50);
    t.httpKeepAlive = readInt(u"http_keep_alive", 1);
    t.httpGzip = readInt(u"http_gzip", 1);
    t.transEncrypt = readInt(u"trans_encrypt", 1);
    t.sslTest = readInt(u"ssl_test", 0);
    t.tempList = ReadIniString(sync, u"temp_list", kDefaultTempList, syncIni);
    t.promptList = ReadIniString(sync, u"prompt_list", kDefaultPromptList, syncIni);
    t.zipLevel = readInt(u"zip_lv", 6);
    t.zipBlacklist = ReadIniString(sync, u"zip_blacklist", kDefaultZipBlacklist, syncIni);
    t.zipMinRate = readInt(u"zip_minrate", 85);
    t.zipMinSize = readInt(u"zip_minsize", 512);
    t.getAllNodesPage = readInt(u"getallnodes_page", 2000);
    t.offlineDelete = readInt(u"offline_delete", 1);
    // The setting can only lower this size: 1000000 becomes 524288, while 262144 stays.
    if (t.fastUpFileSize >= 524288) t.fastUpFileSize = 524288;
    if (t.getAllNodesPage < 1) t.getAllNodesPage = 2000;
    t.tempList = WithFinalBar(t.tempList);
    t.promptList = WithFinalBar(t.promptList);
    tuning = t;
    dnsCross = 1;
    // The default 3 gives dnsCross 1; another number is taken over as it is, so use_dns = 0 gives
    // 0 and 2 gives 2.
    if (t.useDns != 3) dnsCross = t.useDns;
    // Allowed is only a starting value, worked out again by LoadUserConfig for the account; Off
    // keeps the choice made in sync.ini, which that calculation consults.
    offlineDeletionsAllowed = 1;
    offlineDeletionsOff = t.offlineDelete == 0 ? 1 : 0;
    testMode = ReadInt(u"test", u"test_mod", 0, syncIni);
    {
        std::vector<int32_t> categories = LogCategoriesFromSettings(
            [&](const char16_t* key) { return ReadInt(kLogSection, key, 0, syncIni); });
        // The callback is cleared along with the new categories, so SetNotifyCallback has to come
        // after this load; one installed earlier is lost.
        std::lock_guard<std::recursive_mutex> lock(lock_);
        logCategories_ = std::move(categories);
        callback_ = nullptr;
        callbackContext_ = nullptr;
    }

    // The last login, from the global settings.
    const WString lastId = ReadIniString(kGlobalSection, u"lastzid", u"", globalPath);
    const WString lastStored = ReadIniString(kGlobalSection, u"lastpwd", u"", globalPath);
    promoteMobile = ReadInt(kGlobalSection, u"promote_mobile", 0, globalPath);
    WString lastCredential;
    lastCredential = ReadStoredCredential(lastStored);
    // Without a last account there is no enterprise to look up, and lastEnterpriseId_ then keeps
    // the value it had.
    const WString lastEid = lastId.empty() ? WString() : GetLastEid(lastId);
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        lastAccountId_ = lastId;
        lastCredential_ = lastCredential;
        if (!lastId.empty()) lastEnterpriseId_ = lastEid;
    }

    // IsNotifyExplorerEnabled reads the same key, so both spellings must stay equal, and equal to
    // the one in existing config.ini files.
    notifyExplorer = ReadInt(kGlobalSection, u"notify_exlporer", 1, globalPath);
    // Values to start with; LoadUserConfig replaces joinPlan and denyProxy with those stored for
    // the account.
    rememberPassword = 1;
    joinPlan = 1;
    denyProxy = 0;
    fatFlag = 0;
    finishTaskCount = 0;
    finishTaskHaveCount = 0;
    finishTaskSaveTime = 0;
    finishTaskHaveSize = 0;
    finishTaskLastUploadSpeed = 200;

    // Called last, when paths, tuning and server addresses are in place for the network library,
    // and outside the lock so that other threads can read settings while it loads.
    std::function<void()> init;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        init = links_.initNetLibrary;
    }
    if (init) init();
}

// Loads in two stages: the user's file needs the account id, the account's file needs the
// enterprise id as well. A missing id ends the load quietly at that stage, and the paths and
// values of the later stage stay as they were. With withCredential false the saved credential and
// autoLogin are left untouched.
void CSyncConfig::LoadUserConfig(bool withCredential) {
    const WString accountId = AccountId();
    if (accountId.empty()) return;
    const WString userPath = UserConfigPathOf(accountId);
    if (userPath.empty()) return;  // before the start-up load
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        userConfigPath_ = userPath;
    }
    EnsureUnicodeIniFile(userPath);
    if (withCredential) {
        const WString credential = ReadStoredCredential(ReadIniString(kUserSection, u"pwd", u"", userPath));
        {
            std::lock_guard<std::recursive_mutex> lock(lock_);
            savedCredential_ = credential;
        }
        autoLogin = ReadInt(kUserSection, u"autologin", 0, userPath);
    }

    const WString enterpriseId = EnterpriseId();
    if (enterpriseId.empty()) return;
    const WString accountPath = AccountConfigPathOf(accountId, enterpriseId);
    if (accountPath.empty()) return;
    const WString junctionPath = Util::CombinePath(GetAccountDir(accountId, enterpriseId), kJunctionIniName);
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        accountConfigPath_ = accountPath;
        junctionPath_ = junctionPath;
    }
    EnsureUnicodeIniFile(accountPath);
    EnsureUnicodeIniFile(junctionPath);
    LoadJunctions();

    const WString syncPath = ReadIniString(kUserSection, u"syncpathenterprise", u"", accountPath);
    // Set when the recorded sync folder is missing or cannot be shown to belong to this account
    // and enterprise; it then rules out offline deletions below.
    bool reset = false;
    if (!Util::IsExistingDirectory(syncPath)) {
        // The folder may only be unplugged or hidden for a while: the database is kept
        // aside, not deleted, so that nothing of it is lost.
        EngineLog().Log(0, u"[config] sync folder missing, database set aside: %s", syncPath);
        // The stored path in config.ini is not erased; only the copy in memory is cleared, so a
        // later load finds the folder again once it is back.
        SetAsideAccountDatabase();
        std::lock_guard<std::recursive_mutex> lock(lock_);
        syncPath_.clear();
        reset = true;
    } else {
        {
            std::lock_guard<std::recursive_mutex> lock(lock_);
            syncPath_ = syncPath;
        }
        // The folder carries its owner's ids in its own desktop.ini. A missing file or key reads
        // as empty, which never equals the ids tested above, so an unmarked folder counts as
        // foreign.
        const WString ini = Util::CombinePath(syncPath, kDesktopIniName);
        const WString ownerId = ReadIniString(kOwnerSection, u"zid", u"", ini);
        const WString ownerEid = ReadIniString(kOwnerSection, u"eid", u"", ini);
        reset = !EqualsNoCase(ownerId, accountId) || !EqualsNoCase(ownerEid, enterpriseId);
    }

    const int lastSyncOk = ReadInt(kUserSection, u"last_sync_ok", 0, accountPath);
    // All three conditions must hold: a folder known to be this account's, a last sync recorded as
    // good, and no ban in sync.ini. With last_sync_ok = 1 and offline_delete = 1, a folder marked
    // for another enterprise still gives 0, since files absent from it say nothing about what the
    // user deleted.
    offlineDeletionsAllowed = (!reset && lastSyncOk != 0 && offlineDeletionsOff == 0) ? 1 : 0;

    firstDeleteTipShown = ReadInt(kUserSection, u"first_delete_tips", 0, accountPath);
    vfolder = ReadInt(kUserSection, u"vfolder", 1, accountPath);
    uploadLimit = ReadInt(kUserSection, u"speed_limit_up", 0, accountPath);
    downloadLimit = ReadInt(kUserSection, u"speed_limit_down", 0, accountPath);
    // A limit of 0 is passed on as well, so that a limit left over from a previously loaded
    // account is lifted.
    ApplyStatLimit(true, uploadLimit);
    ApplyStatLimit(false, downloadLimit);
    ApplyNetLimit("speed_limit_up", uploadLimit);
    ApplyNetLimit("speed_limit_down", downloadLimit);
    EngineLog().Log(0, u"[config] speed_limit_up = %d KB/s\r\n", static_cast<int>(uploadLimit));
    EngineLog().Log(0, u"[config] speed_limit_down = %d KB/s\r\n", static_cast<int>(downloadLimit));

    // Requests go over HTTPS unless the account has it switched off explicitly.
    ssl = ReadInt(kUserSection, u"ssl", 1, accountPath);
    joinPlan = ReadInt(kUserSection, u"join_plan", 1, accountPath);
    denyProxy = ReadInt(kUserSection, u"deny_proxy", 0, accountPath);
    const int noProxy = ReadInt(kUserSection, u"notproxy_speed", 170, accountPath);
    // Values under 10, zero and negative ones included, fall back to the default: 9 becomes 170,
    // 10 stays 10.
    noProxySpeed = noProxy < 10 ? 170 : noProxy;
    const WString clientIp = ReadIniString(kUserSection, u"client_ip", u"", accountPath);
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        clientIp_ = clientIp;
    }
    LoadManualIgnoreList();
}

// Can be called again by itself to pick up a changed list, but only after LoadUserConfig has set
// the account path. "a;b" is kept as "a;b;"; an empty list stays empty and gets no separator.
void CSyncConfig::LoadManualIgnoreList() {
    WString list = ReadIniString(kUserSection, u"manual_ignore_list", u"", AccountConfigPath());
    if (!list.empty() && list.back() != u';') list.push_back(u';');
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        manualIgnoreList_ = list;
    }
    if (!list.empty()) EngineLog().Log(0, u"[config] manual_ignore_list:%s\r\n", list);
}

// ---- Scope operations ------------------------------------------------------------------

bool CSyncConfig::HasAccountAndEnterprise() const {
    // LoadUserConfig leaves accountConfigPath_ alone when an id is missing, so a path that is set
    // does not prove that there is a current account. The account operations therefore test the
    // ids, both under one lock.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return !accountId_.empty() && !enterpriseId_.empty();
}

// The scope getters go to the file on each call and so see the latest written value, unlike the
// public numbers, which hold what the last load or change put there.
int CSyncConfig::GetGlobalInt(const WString& key, int def) const {
    return ReadInt(kGlobalSection, key, def, GlobalConfigPath());
}

// Writes the file only: a number that LoadSyncIni took from this scope, such as promoteMobile,
// keeps its old value in memory.
bool CSyncConfig::SetGlobalInt(const WString& key, int value) {
    return WriteIniInt(kGlobalSection, key, value, GlobalConfigPath());
}

WString CSyncConfig::GetGlobalString(const WString& key, const WString& def) const {
    return ReadIniString(kGlobalSection, key, def, GlobalConfigPath());
}

bool CSyncConfig::SetGlobalString(const WString& key, const WString& text) {
    return WriteString(kGlobalSection, key, text, GlobalConfigPath());
}

int CSyncConfig::GetUserInt(const WString& key, int def) const {
    return ReadInt(kUserSection, key, def, UserConfigPath());
}

bool CSyncConfig::SetUserInt(const WString& key, int value) {
    if (AccountId().empty()) return false;
    return WriteIniInt(kUserSection, key, value, UserConfigPath());
}

WString CSyncConfig::GetUserString(const WString& key, const WString& def) const {
    return ReadIniString(kUserSection, key, def, UserConfigPath());
}

bool CSyncConfig::SetUserString(const WString& key, const WString& text) {
    return WriteString(kUserSection, key, text, UserConfigPath());
}

// Without both ids the answer is 0 and not def; def applies only when the account's file lacks the
// key.
int CSyncConfig::GetAccountInt(const WString& key, int def) const {
    if (!HasAccountAndEnterprise()) return 0;
    return ReadInt(kUserSection, key, def, AccountConfigPath());
}

// Read as text, because the integer call of the ini API is limited to 32 bits.
int64_t CSyncConfig::GetAccountInt64(const WString& key) const {
    if (!HasAccountAndEnterprise()) return 0;
    return WToI64(ReadIniString(kUserSection, key, u"0", AccountConfigPath()));
}

WString CSyncConfig::GetAccountString(const WString& key, const WString& def) const {
    if (!HasAccountAndEnterprise()) return {};
    return ReadIniString(kUserSection, key, def, AccountConfigPath());
}

void CSyncConfig::ApplyNetLimit(const char* option, int value) const {
    std::function<void(const char*, int)> f;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        f = links_.setNetOption;
    }
    if (f) f(option, value);
}

// These are the same limits in KB/s that ApplyNetLimit hands to the network, told to the
// statistics collector; an empty link makes the call do nothing.
void CSyncConfig::ApplyStatLimit(bool upload, int value) const {
    std::function<void(int)> f;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        f = upload ? links_.statUploadLimit : links_.statDownloadLimit;
    }
    if (f) f(value);
}

// The single way to write an account value: the integer setters format their number and come here,
// so live settings change with the file. The live value is set first and stays changed if the
// write fails; the result speaks of the file. A key without a branch, such as "deny_proxy",
// reaches its live number only at the next LoadUserConfig.
bool CSyncConfig::SetAccountValue(const WString& key, const WString& text) {
    if (!HasAccountAndEnterprise()) return false;
    const int value = WToI(text);
    const WString keyText = key;
    if (EqualsNoCase(key, u"ssl")) {
        EngineLog().Log(0, u"[config] %s = %d \r\n", keyText, value);
        ssl = value;
    } else if (EqualsNoCase(key, u"speed_limit_up") || EqualsNoCase(key, u"speed_limit_down")) {
        const bool up = EqualsNoCase(key, u"speed_limit_up");
        EngineLog().Log(0, u"[config] %s = %d KB/s\r\n", keyText, value);
        (up ? uploadLimit : downloadLimit) = value;
        const int t = up ? tempUploadLimit : tempDownloadLimit;
        const char* option = up ? "speed_limit_up" : "speed_limit_down";
        // The user has removed the own limit while the service still sets one: with 0 from the
        // user and 100 from the service, the network stays held to 100.
        if (value == 0 && t > 0) {
            ApplyNetLimit(option, t);
            ApplyStatLimit(up, 0);
        } else if (t == 0 || value <= t) {
            // With no service limit, or a user's value that is not above it, the user's value
            // rules: 50 against a service limit of 100 passes 50.
            ApplyNetLimit(option, value);
            ApplyStatLimit(up, value);
        }
    } else if (EqualsNoCase(key, u"speed_limit_up_temp") || EqualsNoCase(key, u"speed_limit_down_temp")) {
        // With a user's limit of 100, a service limit of 300 gives 100, 50 gives 50 and 0 gives
        // 100; without a user's limit, 300 gives 300.
        const bool up = EqualsNoCase(key, u"speed_limit_up_temp");
        const int u = up ? uploadLimit : downloadLimit;
        // A lifted service limit (0) brings back the user's own limit; a service limit
        // never loosens a stricter limit of the user.
        int effective = value;
        if (value <= 0)
            effective = u;
        else if (u > 0 && u < value)
            effective = u;
        ApplyNetLimit(up ? "speed_limit_up" : "speed_limit_down", effective);
        ApplyStatLimit(up, effective);
        // Leaves before the write at the end, so the service's limit does not get into config.ini.
        // The members tempUploadLimit and tempDownloadLimit are not changed here either.
        return true;
    } else if (EqualsNoCase(key, u"vfolder")) {
        EngineLog().Log(0, u"[config] %s = %d \r\n", keyText, value);
        vfolder = value;
        std::function<void()> f;
        {
            std::lock_guard<std::recursive_mutex> lock(lock_);
            f = links_.virtualFolderChanged;
        }
        // At this point the member vfolder is new but the file still holds the old value, so the
        // link has to read the member and not GetAccountInt.
        if (f) f();
    } else if (EqualsNoCase(key, u"join_plan")) {
        EngineLog().Log(0, u"[config] %s = %d \r\n", keyText, value);
        joinPlan = value;
    }
    return WriteString(kUserSection, key, text, AccountConfigPath());
}

bool CSyncConfig::SetAccountInt(const WString& key, int value) {
    return SetAccountValue(key, FormatW(u"%d", value));
}

bool CSyncConfig::SetAccountInt64(const WString& key, int64_t value) {
    return SetAccountValue(key, FormatW(u"%I64d", value));
}

// Asks the file and not the member notifyExplorer, so a change made through SetGlobalInt counts at
// once. A missing key means yes; a stored number other than 1 means no.
bool CSyncConfig::IsNotifyExplorerEnabled() const {
    return ReadInt(kGlobalSection, u"notify_exlporer", 1, GlobalConfigPath()) == 1;
}

// Function and context change under one lock, so NotifyUI cannot pair a new function with an old
// context.
void CSyncConfig::SetNotifyCallback(SyncNotifyFunc func, void* context) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    callback_ = func;
    callbackContext_ = context;
}

// The callback runs outside the lock and on the caller's thread. A call may therefore still be
// using the old context when SetNotifyCallback returns, and that context must outlive it. Without
// a callback the answer is 0.
int CSyncConfig::NotifyUI(int code, int size, void* data) const {
    SyncNotifyFunc f;
    void* ctx;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        f = callback_;
        ctx = callbackContext_;
    }
    return f ? f(ctx, code, size, data) : 0;
}

// Outside test mode this touches no file and reports success, so callers need no test of their
// own. Both values are written even if the first write fails.
bool CSyncConfig::WriteTestStatus(int status, const WString& description) {
    if (testMode == 0) return true;
    const WString file = TestIniPath();
    const bool a =
        WritePrivateProfileStringW(u"test", u"status", FormatW(u"%d", status).c_str(), file.c_str()) != FALSE;
    const bool b = WritePrivateProfileStringW(u"test", u"status_description", description.c_str(),
                                              file.c_str()) != FALSE;
    return a && b;
}

bool CSyncConfig::MarkTestChanged() {
    if (testMode == 0) return true;
    return WritePrivateProfileStringW(u"test", u"changed", u"1", TestIniPath().c_str()) != FALSE;
}

// ---- Strings ----------------------------------------------------------------------------

#define VESK_CONFIG_GETTER(Type, Name, member)             \
    Type CSyncConfig::Name() const {                       \
        std::lock_guard<std::recursive_mutex> lock(lock_); \
        return member;                                     \
    }

// Each getter locks for its own copy only. Two calls in a row, such as AccountId and EnterpriseId,
// can fall on either side of a change; code that needs a matching pair must read both members
// under one lock, as HasAccountAndEnterprise does. The lock is recursive, so methods that already
// hold it may call these getters.
VESK_CONFIG_GETTER(WString, SyncPath, syncPath_)
VESK_CONFIG_GETTER(WString, AccountId, accountId_)
VESK_CONFIG_GETTER(WString, EnterpriseId, enterpriseId_)
VESK_CONFIG_GETTER(WString, SavedCredential, savedCredential_)
VESK_CONFIG_GETTER(WString, LastAccountId, lastAccountId_)
VESK_CONFIG_GETTER(WString, LastEnterpriseId, lastEnterpriseId_)
VESK_CONFIG_GETTER(WString, LastCredential, lastCredential_)
VESK_CONFIG_GETTER(WString, LimitTipKey, limitTipKey_)
VESK_CONFIG_GETTER(WString, LimitTipUrl, limitTipUrl_)
VESK_CONFIG_GETTER(WString, DataFolder, dataFolder_)
VESK_CONFIG_GETTER(WString, ProtocolFolder, protocolFolder_)
VESK_CONFIG_GETTER(WString, GlobalConfigPath, globalConfigPath_)
VESK_CONFIG_GETTER(WString, UserConfigPath, userConfigPath_)
VESK_CONFIG_GETTER(WString, AccountConfigPath, accountConfigPath_)
VESK_CONFIG_GETTER(WString, JunctionPath, junctionPath_)
VESK_CONFIG_GETTER(WString, RootMonitorPath, rootMonitorPath_)
VESK_CONFIG_GETTER(WString, ClientIp, clientIp_)
VESK_CONFIG_GETTER(WString, ManualIgnoreList, manualIgnoreList_)
VESK_CONFIG_GETTER(WString, FileSystemName, fileSystemName_)
VESK_CONFIG_GETTER(ApiEndpointRecord, ApiEndpoints, api_)
VESK_CONFIG_GETTER(std::string, DeviceType, deviceType_)
VESK_CONFIG_GETTER(WString, MachineText2, machineText2_)
VESK_CONFIG_GETTER(std::string, DeviceId, deviceId_)
VESK_CONFIG_GETTER(WString, DeviceName, deviceName_)
VESK_CONFIG_GETTER(WString, InstallId, installId_)
VESK_CONFIG_GETTER(std::string, ProgramVersion, programVersion_)
VESK_CONFIG_GETTER(WString, OsVersionText, osVersionText_)
VESK_CONFIG_GETTER(std::string, IeVersion, ieVersion_)
VESK_CONFIG_GETTER(WString, NodeStoragePath, nodeStoragePath_)
VESK_CONFIG_GETTER(WString, NotSyncListPath, notSyncListPath_)
VESK_CONFIG_GETTER(WString, NotOfflineDeleteListPath, notOfflineDeleteListPath_)
VESK_CONFIG_GETTER(WString, SignKey, signKey_)
VESK_CONFIG_GETTER(WString, SsoKey, ssoKey_)
VESK_CONFIG_GETTER(WString, DefaultApiHost, defaultApiHost_)
VESK_CONFIG_GETTER(std::vector<int32_t>, LogCategories, logCategories_)

#undef VESK_CONFIG_GETTER

WString CSyncConfig::SyncIniPath() const {
    // Worked out on each call, so a new program folder takes effect at once for the path, while
    // values already loaded stay until LoadSyncIni runs again.
    return Util::CombinePath(SyncProgramFolder(), kSyncIniName);
}
WString CSyncConfig::TestIniPath() const {
    return Util::CombinePath(SyncProgramFolder(), kTestIniName);
}

// Splits the list at commas, trims each piece and drops blank ones, keeping the order of the file:
// "a, b," gives "a" and "b", and an empty list gives none.
std::vector<WString> CSyncConfig::FallbackHosts() const {
    std::vector<WString> out;
    WString all;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        all = fallbackHosts_;
    }
    size_t start = 0;
    while (start <= all.size()) {
        size_t comma = all.find(u',', start);
        // The last piece has no comma after it and runs to the end; start then becomes size + 1,
        // which ends the loop.
        if (comma == WString::npos) comma = all.size();
        WString host = TrimW(WStringView(all).substr(start, comma - start));
        if (!host.empty()) out.push_back(std::move(host));
        start = comma + 1;
    }
    return out;
}

void CSyncConfig::SetLimitTip(const WString& key, const WString& url) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    limitTipKey_ = key;
    limitTipUrl_ = url;
}

void CSyncConfig::SetFileSystemName(const WString& name) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    fileSystemName_ = name;
}

// Replaces the whole record, including the two addresses read from sync.ini. To change a few
// fields, start from the copy that ApiEndpoints returns, or the others fall back to their
// defaults.
void CSyncConfig::SetApiEndpoints(const ApiEndpointRecord& record) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    api_ = record;
}

// All seven texts are replaced together, so an empty argument clears the earlier text.
void CSyncConfig::SetDeviceTexts(const WString& machineText2, const std::string& deviceId,
                                 const WString& deviceName, const WString& installId,
                                 const std::string& programVersion, const WString& osVersion,
                                 const std::string& ieVersion) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    machineText2_ = machineText2;
    deviceId_ = deviceId;
    deviceName_ = deviceName;
    installId_ = installId;
    programVersion_ = programVersion;
    osVersionText_ = osVersion;
    ieVersion_ = ieVersion;
}

// Only remembers the path for the engine; nothing is created or saved, and the same goes for the
// list paths below.
void CSyncConfig::SetNodeStoragePath(const WString& path) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    nodeStoragePath_ = path;
}

void CSyncConfig::SetAccountListPaths(const WString& notSyncList, const WString& notOfflineDeleteList) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    notSyncListPath_ = notSyncList;
    notOfflineDeleteListPath_ = notOfflineDeleteList;
}
