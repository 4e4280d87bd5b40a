// The engine facade: the one door through which the client reaches the sync engine. The
// application creates it once with CreateSyncEngine, calls its operations from the UI
// thread and destroys it with DestroySyncEngine. The facade holds no data of its own: it
// reads and writes the settings store, sends requests through the command manager, or
// posts messages to the engine thread.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/records/engine_types.h"
#include "engine/records/file_sync_status.h"
#include "engine/records/sync_status_info.h"
#include "foundation/config/sync_config.h"
#include "platform/base/types.h"
#include "platform/threads/msgqueue.h"
#include "protocol/reply/records.h"

// IHttpTask is only named here because CreateHttpTask hands out a pointer. Code that calls or
// releases a task needs the full definition first.
class IHttpTask;

// The block GetLoginCookies fills: the Q and T values of the stored credential and the
// token of the last login, each cut to 1023 bytes and terminated.
struct LoginCookieBlock {
    // The array has room for 1023 bytes and the terminator, so a value of 1500 bytes arrives
    // without its last 477. The three arrays together take 3072 bytes, which the caller provides.
    char q[1024];
    char t[1024];
    char token[1024];
};

// The order of the virtual methods fixes the table slots through which callers reach them.
// Inserting, moving or removing one shifts the slots after it, so modules that share this
// interface must then be rebuilt together.
class ISyncBase {
public:
    // Virtual, so that deleting an engine through an interface pointer runs the destructor of the
    // real object.
    virtual ~ISyncBase() = default;

    // The result has no separate sign that the key was found. A caller that needs to know must
    // pass a def the setting cannot hold, such as -1 for a count.
    virtual int GetUserInt(const WCHAR* key, int def) = 0;
    virtual int SetUserInt(const WCHAR* key, int value) = 0;
    // The text comes back in the caller's buffer and there is no return value, so the call itself
    // does not tell whether the text was cut or the default was used.
    virtual void GetUserString(const WCHAR* key, WCHAR* buffer, int size, const WCHAR* def) = 0;
    virtual int SetUserString(const WCHAR* key, const WCHAR* text) = 0;
    virtual int GetAccountInt(const WCHAR* key, int def) = 0;
    // Unlike the user and global integer setters this one returns nothing, so a caller cannot
    // learn from the call whether the value was stored.
    virtual void SetAccountInt(const WCHAR* key, int value) = 0;
    virtual void GetAccountString(const WCHAR* key, WCHAR* buffer, int size, const WCHAR* def) = 0;
    virtual int SetAccountString(const WCHAR* key, const WCHAR* text) = 0;
    virtual int SetGlobalInt(const WCHAR* key, int value) = 0;
    virtual int SetGlobalString(const WCHAR* key, const WCHAR* text) = 0;
    virtual int GetGlobalInt(const WCHAR* key, int def) = 0;
    virtual void GetGlobalString(const WCHAR* key, WCHAR* buffer, int size, const WCHAR* def) = 0;
    virtual bool GetDataFolder(WString& out) = 0;
    // This method fills the slot between GetDataFolder and WriteLog. Deleting it would move each
    // later method up by one, those of ISync3 included.
    virtual int Reserved(intptr_t value) = 0;
    virtual int WriteLog(int category, const WCHAR* text) = 0;
    virtual void SetNotifyCallback(SyncNotifyFunc callback, void* context) = 0;
};

// These slots follow those of ISyncBase. A method added to the base therefore shifts all of them,
// while one added at the end of ISync3 leaves the existing slots in place.
class ISync3 : public ISyncBase {
public:
    virtual int PostUserRequest(int type) = 0;
    virtual int SetUser(const WCHAR* accountId, const WCHAR* credential) = 0;
    virtual void LoginLastEnterprise() = 0;
    virtual int SwitchEnterprise() = 0;
    virtual int LoginEnterprise(const WCHAR* enterpriseId) = 0;
    virtual bool GetLastUser(WString& enterpriseId, WString& accountId, WString& credential,
                             bool keepCredential) = 0;
    virtual bool IsUserConfiged(const WCHAR* accountId, const WCHAR* enterpriseId,
                                bool skipCredentialTest) = 0;
    virtual int SetAutoLogin(int rememberPassword, int autoLogin) = 0;
    // The two outputs come before the input: accountId selects the login, and credential and
    // autoLogin receive the answer.
    virtual int GetSavedLogin(WString& credential, int& autoLogin, const WCHAR* accountId) = 0;
    virtual int SetSyncPath(const WCHAR* path) = 0;
    virtual bool GetSyncPath(WString& out) = 0;
    virtual SyncStatusInfo& GetSyncStatus(SyncStatusInfo& out) = 0;
    // The call can hold its thread while the engine logs out, for up to
    // kClearUserDataLogoutWaitMs, which is 30 seconds. A caller on the UI thread must allow for
    // that pause.
    virtual bool ClearUserData(const WCHAR* accountId, const WCHAR* enterpriseId, bool deleteFiles) = 0;
    virtual bool IsSystemPath(const WCHAR* path) = 0;
    virtual bool GetNotSyncDirCount(int* count) = 0;
    // The bool has no room for the entries, so a true result must not be taken for a finished
    // listing. The same goes for RequestTaskList and RequestNoticeList.
    virtual bool RequestDirList(const WCHAR* cloudPath, bool folderFlag) = 0;
    // A bare pointer carries no length, so count must match the number of elements behind items.
    // SharePreCreate and SendShareLink pass their arrays under the same rule.
    virtual bool SetSelectiveSync(const SelectiveSyncItem* items, int count, int extra) = 0;
    virtual FileSyncStatus GetFileStatus(const WCHAR* path) = 0;
    virtual int FastUpload(const WCHAR* localPath) = 0;
    virtual bool RequestTaskList(int value) = 0;
    virtual bool ClearFinishedTasks() = 0;
    virtual int FastDown(const WCHAR* localPath) = 0;
    virtual IHttpTask* CreateHttpTask() = 0;
    virtual void BuildApiUrl(int skip, const WCHAR* method, WCHAR* buffer, int size) = 0;
    virtual void GetLoginCookies(LoginCookieBlock* block) = 0;
    virtual uint32_t SharePreCreate(const WCHAR* const* localPaths, int count) = 0;
    virtual int CancelShareLink(const WCHAR* shortUrl) = 0;
    virtual int SetSharePassword(const WCHAR* shortUrl, bool passwordOn) = 0;
    virtual int SendShareLink(const WCHAR* shortUrl, const WCHAR* notes, const WCHAR* const* recipients,
                              int count) = 0;
    virtual int RequestEnterpriseList(bool refreshDetail, bool notify) = 0;
    virtual std::vector<EnterpriseEntry>& GetEnterpriseList(std::vector<EnterpriseEntry>& out) = 0;
    virtual int GetJumpUrl(const WCHAR* destination) = 0;
    virtual int GetJumpUrlForPath(const WCHAR* destination, const WCHAR* localPath) = 0;
    virtual bool ApplySyncFolder(const WCHAR* path, const WCHAR* linkPath) = 0;
    virtual int GetThumbnail(const WCHAR* cloudPath, HWND window, UINT message) = 0;
    virtual void CheckIsOverdue() = 0;
    virtual int RequestUserDetail(bool spaceOnly) = 0;
    virtual int SetShareExpire(const WCHAR* shortUrl, int days) = 0;
    virtual bool EnableMonitor(bool on) = 0;
    virtual int ReportRecycleIllegal(const WCHAR* localPath) = 0;
    virtual bool RequestNoticeList() = 0;
};

// Both interfaces are implemented here in full. A pure method added to either needs an override in
// this class too, or CSync becomes abstract and can no longer be created.
class CSync final : public ISync3 {
public:
    // Construction starts nothing. The engine runs only after InitEngine, which is not part of
    // ISync3, so a client that holds the interface pointer cannot call it.
    CSync() = default;

    // Engine start-up on the calling thread: the engine log, its categories, the engine
    // thread and the status pipe server.
    void InitEngine();

    // With override, a signature that drifts from the interface is a compile error at this
    // declaration instead of a new, unrelated method.
    int GetUserInt(const WCHAR* key, int def) override;
    int SetUserInt(const WCHAR* key, int value) override;
    void GetUserString(const WCHAR* key, WCHAR* buffer, int size, const WCHAR* def) override;
    int SetUserString(const WCHAR* key, const WCHAR* text) override;
    int GetAccountInt(const WCHAR* key, int def) override;
    void SetAccountInt(const WCHAR* key, int value) override;
    void GetAccountString(const WCHAR* key, WCHAR* buffer, int size, const WCHAR* def) override;
    int SetAccountString(const WCHAR* key, const WCHAR* text) override;
    int SetGlobalInt(const WCHAR* key, int value) override;
    int SetGlobalString(const WCHAR* key, const WCHAR* text) override;
    int GetGlobalInt(const WCHAR* key, int def) override;
    void GetGlobalString(const WCHAR* key, WCHAR* buffer, int size, const WCHAR* def) override;
    bool GetDataFolder(WString& out) override;
    int Reserved(intptr_t value) override;
    int WriteLog(int category, const WCHAR* text) override;
    void SetNotifyCallback(SyncNotifyFunc callback, void* context) override;

    int PostUserRequest(int type) override;
    int SetUser(const WCHAR* accountId, const WCHAR* credential) override;
    void LoginLastEnterprise() override;
    int SwitchEnterprise() override;
    int LoginEnterprise(const WCHAR* enterpriseId) override;
    bool GetLastUser(WString& enterpriseId, WString& accountId, WString& credential,
                     bool keepCredential) override;
    bool IsUserConfiged(const WCHAR* accountId, const WCHAR* enterpriseId, bool skipCredentialTest) override;
    int SetAutoLogin(int rememberPassword, int autoLogin) override;
    int GetSavedLogin(WString& credential, int& autoLogin, const WCHAR* accountId) override;
    int SetSyncPath(const WCHAR* path) override;
    bool GetSyncPath(WString& out) override;
    SyncStatusInfo& GetSyncStatus(SyncStatusInfo& out) override;
    bool ClearUserData(const WCHAR* accountId, const WCHAR* enterpriseId, bool deleteFiles) override;
    bool IsSystemPath(const WCHAR* path) override;
    bool GetNotSyncDirCount(int* count) override;
    bool RequestDirList(const WCHAR* cloudPath, bool folderFlag) override;
    bool SetSelectiveSync(const SelectiveSyncItem* items, int count, int extra) override;
    FileSyncStatus GetFileStatus(const WCHAR* path) override;
    int FastUpload(const WCHAR* localPath) override;
    bool RequestTaskList(int value) override;
    bool ClearFinishedTasks() override;
    int FastDown(const WCHAR* localPath) override;
    IHttpTask* CreateHttpTask() override;
    void BuildApiUrl(int skip, const WCHAR* method, WCHAR* buffer, int size) override;
    void GetLoginCookies(LoginCookieBlock* block) override;
    // The counter behind CurrentShareSequence belongs to the process, not to one engine object. As
    // an unsigned 32-bit number it wraps to 0 after 4294967295, so compare its values for
    // equality, not for order.
    uint32_t SharePreCreate(const WCHAR* const* localPaths, int count) override;
    int CancelShareLink(const WCHAR* shortUrl) override;
    int SetSharePassword(const WCHAR* shortUrl, bool passwordOn) override;
    int SendShareLink(const WCHAR* shortUrl, const WCHAR* notes, const WCHAR* const* recipients,
                      int count) override;
    int RequestEnterpriseList(bool refreshDetail, bool notify) override;
    std::vector<EnterpriseEntry>& GetEnterpriseList(std::vector<EnterpriseEntry>& out) override;
    int GetJumpUrl(const WCHAR* destination) override;
    int GetJumpUrlForPath(const WCHAR* destination, const WCHAR* localPath) override;
    bool ApplySyncFolder(const WCHAR* path, const WCHAR* linkPath) override;
    int GetThumbnail(const WCHAR* cloudPath, HWND window, UINT message) override;
    void CheckIsOverdue() override;
    int RequestUserDetail(bool spaceOnly) override;
    int SetShareExpire(const WCHAR* shortUrl, int days) override;
    bool EnableMonitor(bool on) override;
    int ReportRecycleIllegal(const WCHAR* localPath) override;
    bool RequestNoticeList() override;
};

ISync3* CreateSyncEngine();
// Ends the life of an engine made by CreateSyncEngine. Use this instead of delete, and drop all
// copies of the pointer, since no method may be called through them afterwards.
int DestroySyncEngine(ISync3* engine);

// "thumb/<md5 of the lower-cased cloud path>" in the data folder (the folder is created).
WString GetThumbnailCachePath(const WString& cloudPath);
// Its file name: the lower-case hex MD5.
WString GetThumbnailCacheName(const WString& cloudPath);

// The sync-folder path of a local path at or below the sync folder, in service form
// ("/a/b"); false for a path outside the sync folder.
bool SyncFolderServicePath(const WString& localPath, WString& servicePath);

// Longest a ClearUserData waits for the engine to log out.
inline constexpr DWORD kClearUserDataLogoutWaitMs = 30000;

// The process-wide counter of share pre-creations.
uint32_t CurrentShareSequence();
