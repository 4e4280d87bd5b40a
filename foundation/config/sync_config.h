// CSyncConfig: the engine's settings store and context. One program-wide object (reached
// through GetSyncConfig()) holds the current account and enterprise, the sync folder, the
// live per-account settings, the tuning values of "sync.ini", the device texts, the paths
// of the data folder and of every settings file, the junction map and the engine-to-UI
// callback.
//
// Files:
//   "sync.ini"    beside the program: tuning values, server addresses, built-in keys and log
//                 categories; read once by LoadSyncIni, never written.
//   "config.ini"  three scopes under the data folder: global (section "global"), per user
//                 and per account (section "user"). Each is created as an empty UTF-16LE
//                 file holding only FF FE before its first write, so values keep any text.
//   "junction.ini" per account (foundation/junction).
//   "test.ini"    beside the program, written only in test mode.
//
// Data folder: the application-data folder (CSIDL_APPDATA) joined with
// "VeskCloudEnterpriseBox". The per-user folder is named by the user key of the account id,
// the per-account folder by the account key of (account id, enterprise id): the lower-case
// hex MD5 of the code-page-936 bytes of "user_<id>" or "user_<id> eid_<eid>" (the texts
// "USER_%s" and "USER_%s EID_%s" lower-cased in A-Z after formatting).
//
// Program folder: "sync.ini", "test.ini" and the folder icon are looked up in
// SyncProgramFolder(): the folder given to SetSyncProgramFolder() when one was given, else
// the folder named by the environment variable VESK_PROGRAM_DIR when it is set and not
// empty, else the folder of the running program (ProgramFolder()). Tests use either to put
// a "sync.ini" of their own in a scratch folder.
//
// Built-in keys are settings of "sync.ini", section "server", never literals of the code:
//   "sign_key"       the request-signing constant shared with the service (32 lower-case hex
//                    digits);
//   "sso_key"        the single-sign-on key of the application's account pages (9 characters);
//   "default_host"   the built-in API host used when no [server] "http"/"https" address and
//                    no API host of the service apply;
//   "fallback_hosts" the built-in fallback address list, addresses separated by ",".
// All four default to empty. The two keys are secrets shared with the service: they are
// never written to a log.
//
// Threads: the user-interface thread (through the facade) and the engine thread share the
// object. Numbers that change after start-up are atomics; strings are private and read as
// copies under the object's lock, so no string is read while it is being replaced. The
// tuning values are written only by LoadSyncIni, which runs before the engine thread starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/folders/folders.h"
#include "platform/base/types.h"

// ---- Program folder ----------------------------------------------------------------------
WString SyncProgramFolder();
// Overrides the program folder for this process; an empty text drops the override.
void SetSyncProgramFolder(const WString& folder);

// ---- Names ---------------------------------------------------------------------------------
// kDataFolderName: foundation/folders/folders.h
inline constexpr char16_t kConfigIniName[] = u"config.ini";
inline constexpr char16_t kJunctionIniName[] = u"junction.ini";
inline constexpr char16_t kSyncIniName[] = u"sync.ini";
inline constexpr char16_t kTestIniName[] = u"test.ini";
inline constexpr char16_t kProtocolFolderName[] = u"Protocol";
inline constexpr char16_t kAccountDatabaseName[] = u"filecache.db";
// The name a database is moved to when its sync folder has gone.
inline constexpr char16_t kAccountDatabaseAsideName[] = u"filecache.db.bak";
inline constexpr char16_t kDesktopIniName[] = u"desktop.ini";
inline constexpr char16_t kGlobalSection[] = u"global";
inline constexpr char16_t kUserSection[] = u"user";
inline constexpr char16_t kOwnerSection[] = u"Veskmirelbox";
inline constexpr char16_t kJunctionSection[] = u"junction";

// Strings are read into buffers of this many characters, the terminator included.
inline constexpr DWORD kIniStringChars = 8191;

// Engine-to-UI callback: (context, code, payload size, payload valid only during the call).
using SyncNotifyFunc = int (*)(void* context, int code, int size, void* data);

// The [sync] and [test] values of "sync.ini", in file order, with their defaults.
struct SyncTuning {
    int useDns = 3;
    int changeExecuteDelay = 2000;
    int changeExecuteDelayMin = 300;
    int changeExecuteDelayMinCount = 3;
    int checkVerInterval = 30;
    int cometIncrInterval = 200;
    int calcSpaceInterval = 60;
    int fastUpFileSize = 524288;  // at most 524288
    int64_t maxFileMb = 5120;
    int64_t maxUploadIoMb = 16;
    int maxUploadReq = 10;
    int maxDownloadReq = 5;
    int minUploadBlockQueue = 5;
    int minDownloadBlockQueue = 2;
    int diskBusySpeedMb = 15;
    int autoSaveDb = 300;
    int explorerNotifyLimit = 50;
    int httpKeepAlive = 1;
    int httpGzip = 1;
    int transEncrypt = 1;
    int sslTest = 0;
    WString tempList;    // always ends with '|'
    WString promptList;  // always ends with '|'
    int zipLevel = 6;
    WString zipBlacklist;
    int zipMinRate = 85;
    int zipMinSize = 512;
    int getAllNodesPage = 2000;  // values below 1 become 2000
    int offlineDelete = 1;
};

inline constexpr char16_t kDefaultTempList[] = u".td|.td.cfg|.dl|.dl.cfg|.se!|.crdownload|.pgf|";
inline constexpr char16_t kDefaultPromptList[] =
    u".doc|.docx|.xls|.xlsx|.ppt|.pptx|.txt|.jpg|.jpeg|.pdf|.png|.bmp|";
inline constexpr char16_t kDefaultZipBlacklist[] =
    u"|.asf|.wm|.wmv|.ram|.rm|.rmvb|.m2ts|.mpe|.mpeg|.mpg|.tp|.ts|.m4b|.mp4|.3g2|.3gp|.mov|.f4v|.flv|.aac|."
    u"ape|"
    u".bik|.dts|.flac|.m4a|.mkv|.mp3|.mts|.ogg|.pmp|.ra|.wma|.wv|.cr2|.crw|.jpeg|.jpg|.orf|.pef|.png|.mpa|."
    u"m2v|"
    u".scm|.ogm|.wav|.ac3|.evo|.ivm|.swf|.zip|.rar|.7z|.cab|.xz|";

// The API endpoints: the two [server] addresses of "sync.ini", then what the service's
// configuration reply names and the speed test chooses.
struct ApiServerAddress {
    WString address;
    WString name;
    WString kind;
};
struct ApiEndpointRecord {
    WString httpServer;   // [server] "http"
    WString httpsServer;  // [server] "https"
    ApiServerAddress first;
    ApiServerAddress second;
    WString firstTestUrl;
    WString secondTestUrl;
    WString clientIp;
    int limit = 170;
    int diff = 10;
    int expireSeconds = 86400;
    WString chosenName;
    int chosenIndex = 0;
};

// Calls the store makes into parts that live above the foundation. Set once, before the
// engine thread starts; any of them may be empty.
struct SyncConfigLinks {
    std::function<void()> initNetLibrary;                           // load the network library
    std::function<void(const char* name, int value)> setNetOption;  // when its manager exists
    std::function<void(int kbps)> statUploadLimit;                  // statistics collector
    std::function<void(int kbps)> statDownloadLimit;
    std::function<void()> virtualFolderChanged;  // "vfolder" was written
};

class CSyncConfig {
public:
    CSyncConfig();
    ~CSyncConfig();
    CSyncConfig(const CSyncConfig&) = delete;
    CSyncConfig& operator=(const CSyncConfig&) = delete;

    // ---- Start-up and account loads ----
    void LoadSyncIni(const std::string& deviceType);
    void LoadUserConfig(bool withCredential);
    void LoadManualIgnoreList();
    void SetLinks(SyncConfigLinks links);

    // ---- Scope operations ----
    int GetGlobalInt(const WString& key, int def) const;
    bool SetGlobalInt(const WString& key, int value);
    WString GetGlobalString(const WString& key, const WString& def) const;
    bool SetGlobalString(const WString& key, const WString& text);
    int GetUserInt(const WString& key, int def) const;
    bool SetUserInt(const WString& key, int value);
    WString GetUserString(const WString& key, const WString& def) const;
    bool SetUserString(const WString& key, const WString& text);
    int GetAccountInt(const WString& key, int def) const;
    int64_t GetAccountInt64(const WString& key) const;
    WString GetAccountString(const WString& key, const WString& def) const;
    bool SetAccountValue(const WString& key, const WString& text);
    bool SetAccountInt(const WString& key, int value);
    bool SetAccountInt64(const WString& key, int64_t value);

    bool IsNotifyExplorerEnabled() const;
    int NotifyUI(int code, int size, void* data) const;
    void SetNotifyCallback(SyncNotifyFunc func, void* context);
    bool WriteTestStatus(int status, const WString& description);
    bool MarkTestChanged();

    // The two file routines every operation uses.
    static WString ReadIniString(const WString& section, const WString& key, const WString& def,
                                 const WString& file);
    static bool WriteIniInt(const WString& section, const WString& key, int value, const WString& file);

    // ---- Account identity and saved login (foundation/account) ----
    void SetAccountId(const WString& accountId);
    void SetEnterpriseId(const WString& enterpriseId);
    void SetPassword(const WString& credential);
    bool SetRememberFlags(int rememberPassword, int autoLogin);
    bool SaveLoginInfo();
    void SetSyncPath(const WString& path);
    bool GetLastLogin(WString& enterpriseId, WString& accountId, WString& credential) const;
    WString GetLastEid(const WString& accountId) const;
    bool GetSavedCredential(WString& credential, int& autoLogin, const WString& accountId) const;
    bool IsUserConfiged(const WString& accountId, const WString& enterpriseId, bool skipCredentialTest) const;
    void ClearAccountEid();
    bool DeleteAccountDatabase();
    // Moves "filecache.db" (and its journal files) of the current ids aside to
    // "filecache.db.bak"; true when nothing was there or the move worked.
    bool SetAsideAccountDatabase();
    static std::string GetUserKey(const WString& accountId);
    static std::string GetAccountKey(const WString& accountId, const WString& enterpriseId);
    WString GetAccountDir(const WString& accountId, const WString& enterpriseId) const;
    WString GetUserDir(const WString& accountId) const;

    // ---- Junction links (foundation/junction) ----
    void LoadJunctions();
    bool SaveJunctions();
    bool HasJunction(const WString& linkPath) const;
    WString GetJunctionTarget(const WString& linkPath) const;
    WString GetJunctionLinkPath(const WString& name) const;
    bool AddJunction(const WString& target, const WString* linkPath);
    std::map<WString, WString> JunctionMap() const;

    // ---- Strings, read as copies ----
    WString SyncPath() const;
    WString AccountId() const;
    WString EnterpriseId() const;
    WString SavedCredential() const;  // a secret: never log it
    WString LastAccountId() const;
    WString LastEnterpriseId() const;
    WString LastCredential() const;  // a secret: never log it
    WString LimitTipKey() const;
    WString LimitTipUrl() const;
    void SetLimitTip(const WString& key, const WString& url);
    WString DataFolder() const;
    WString ProtocolFolder() const;
    WString GlobalConfigPath() const;
    WString UserConfigPath() const;
    WString AccountConfigPath() const;
    WString JunctionPath() const;
    WString SyncIniPath() const;
    WString TestIniPath() const;
    WString RootMonitorPath() const;
    WString ClientIp() const;
    WString ManualIgnoreList() const;
    WString FileSystemName() const;
    void SetFileSystemName(const WString& name);
    ApiEndpointRecord ApiEndpoints() const;
    void SetApiEndpoints(const ApiEndpointRecord& record);
    // Device texts.
    std::string DeviceType() const;
    WString MachineText2() const;
    std::string DeviceId() const;
    WString DeviceName() const;
    WString InstallId() const;
    std::string ProgramVersion() const;
    WString OsVersionText() const;
    std::string IeVersion() const;
    void SetDeviceTexts(const WString& machineText2, const std::string& deviceId, const WString& deviceName,
                        const WString& installId, const std::string& programVersion, const WString& osVersion,
                        const std::string& ieVersion);
    // Engine-owned paths.
    WString NodeStoragePath() const;
    void SetNodeStoragePath(const WString& path);
    WString NotSyncListPath() const;
    WString NotOfflineDeleteListPath() const;
    void SetAccountListPaths(const WString& notSyncList, const WString& notOfflineDeleteList);
    // Built-in keys of "sync.ini" (see the top of this file).
    WString SignKey() const;  // secret
    WString SsoKey() const;   // secret
    WString DefaultApiHost() const;
    std::vector<WString> FallbackHosts() const;
    // Categories switched on in section "log" of "sync.ini".
    std::vector<int32_t> LogCategories() const;

    // ---- Numbers ----
    std::atomic<int32_t> ssl{0};
    // The HTTPS test of this run: 0 not tested, 3 running, 1 passed, 2 failed; never reset.
    std::atomic<int32_t> httpsTestState{0};
    std::atomic<int32_t> vfolder{0};
    std::atomic<int32_t> notifyExplorer{0};
    std::atomic<int32_t> joinPlan{0};
    std::atomic<int32_t> uploadLimit{0};  // KB/s, 0 = none (the user's)
    std::atomic<int32_t> downloadLimit{0};
    std::atomic<int32_t> tempUploadLimit{0};  // KB/s set by the service, 0 = none
    std::atomic<int32_t> tempDownloadLimit{0};
    SyncTuning tuning;
    std::atomic<int32_t> autoLogin{0};
    std::atomic<int32_t> rememberPassword{0};
    std::atomic<int32_t> osMajorVersion{0};
    std::atomic<int32_t> osBuild{0};
    std::atomic<int32_t> fatFlag{0};
    std::atomic<int32_t> dnsCross{0};
    std::atomic<int32_t> denyProxy{0};
    std::atomic<int32_t> noProxySpeed{0};
    std::atomic<int32_t> testMode{0};
    std::atomic<int32_t> offlineDeletionsAllowed{0};
    std::atomic<int32_t> offlineDeletionsOff{0};
    std::atomic<int32_t> promoteMobile{0};
    std::atomic<int32_t> firstDeleteTipShown{0};
    // Finished-task figures of the transfer lists.
    std::atomic<int32_t> finishTaskCount{0};
    std::atomic<int32_t> finishTaskHaveCount{0};
    std::atomic<int32_t> finishTaskLastUploadSpeed{0};
    std::atomic<int32_t> finishTaskSaveTime{0};
    std::atomic<int64_t> finishTaskHaveSize{0};

private:
    // Paths of the three scopes for given ids (no files touched).
    WString UserConfigPathOf(const WString& accountId) const;
    WString AccountConfigPathOf(const WString& accountId, const WString& enterpriseId) const;
    // Applies a speed limit to the network option and the statistics collector.
    void ApplyNetLimit(const char* option, int value) const;
    void ApplyStatLimit(bool upload, int value) const;
    bool HasAccountAndEnterprise() const;

    mutable std::recursive_mutex lock_;
    WString syncPath_;
    WString accountId_;
    WString enterpriseId_;
    WString savedCredential_;
    WString limitTipKey_;
    WString limitTipUrl_;
    WString lastAccountId_;
    WString lastEnterpriseId_;
    WString lastCredential_;
    SyncNotifyFunc callback_ = nullptr;
    void* callbackContext_ = nullptr;
    std::string deviceType_;
    WString machineText2_;
    std::string deviceId_;
    WString deviceName_;
    WString installId_;
    std::string programVersion_;
    WString osVersionText_;
    std::string ieVersion_;
    WString fileSystemName_;
    ApiEndpointRecord api_;
    WString dataFolder_;
    WString rootMonitorPath_;
    WString nodeStoragePath_;
    WString notSyncListPath_;
    WString notOfflineDeleteListPath_;
    WString clientIp_;
    WString protocolFolder_;
    WString manualIgnoreList_;
    std::map<WString, WString> junctions_;
    WString accountConfigPath_;
    WString globalConfigPath_;
    WString userConfigPath_;
    WString junctionPath_;
    WString signKey_;
    WString ssoKey_;
    WString defaultApiHost_;
    WString fallbackHosts_;
    std::vector<int32_t> logCategories_;
    SyncConfigLinks links_;
};

// The program's settings store.
CSyncConfig& GetSyncConfig();

// "%d*%d" of the primary screen's width and height.
WString ScreenSizeText();

// Creates the folder of a settings file and the file itself (only FF FE) when missing.
void EnsureUnicodeIniFile(const WString& path);
