/*
 * Keeps the current and the last login in memory and stores them in three ini scopes: global, user
 * and account. The setters change the members under lock_, release it and then reload the
 * configuration or save through SaveLoginInfo. The account id has to be set first, because the
 * setters for enterprise, credential and sync path return without effect while it is empty. User
 * and account folders are named by a hash of their ids, and credentials pass through the protect
 * and read functions on their way to and from the files.
 */
#include "foundation/account/account.h"

#include "foundation/config/sync_config.h"
#include "foundation/crypto/hash.h"
#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "foundation/util/util.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/protect/protect.h"
#include "platform/text/format.h"
#include "platform/text/text.h"

// SaveLoginInfo writes the result even when it is empty, so a cleared credential overwrites the
// one stored earlier.
WString ProtectCredential(const WString& clear) {
    if (clear.empty()) return {};
    return ProtectTextW(clear);
}

WString ReadStoredCredential(const WString& stored) {
    WString clear;
    switch (UnprotectTextW(stored, clear)) {
        case ProtectedRead::kProtected:
            return clear;
        case ProtectedRead::kLegacyClear:
            return WString(stored);
        case ProtectedRead::kEmpty:
        case ProtectedRead::kNotAuthentic:
            return {};
    }
    // Reached only for a value the switch does not name; it then reads as no credential.
    return {};
}

namespace {

// Lower-cases A-Z, converts to the ANSI code page and takes the MD5 as hex. Ids that differ only
// in ASCII case share a folder: "USER_1000 EID_ACME" and "USER_1000 EID_acme" are both hashed as
// "user_1000 eid_acme". Changing any of these steps would give existing accounts new folder names
// and cut them off from their data.
std::string FolderKey(const WString& text) {
    const std::string ansi = WideToAnsi(ToLowerAscii(text));
    return WideToAscii(HashHex(ansi.data(), ansi.size(), HASH_MD5));
}

// The user file and the account file use the same section name, so the path passed in decides
// which scope is written.
bool WriteUser(const WString& key, const WString& value, const WString& file) {
    return WritePrivateProfileStringW(kUserSection, key.c_str(), value.c_str(), file.c_str()) != FALSE;
}

}  // namespace

std::string CSyncConfig::GetUserKey(const WString& accountId) {
    return FolderKey(FormatW(u"USER_%s", accountId));
}

// The user key hashes a different text, so an account's folder lies beside its user's folder in
// the data folder and not inside it.
std::string CSyncConfig::GetAccountKey(const WString& accountId, const WString& enterpriseId) {
    return FolderKey(FormatW(u"USER_%s EID_%s", accountId, enterpriseId));
}

// Before the start-up load there is no data folder, and no path below it.
WString CSyncConfig::GetUserDir(const WString& accountId) const {
    const WString data = DataFolder();
    if (data.empty()) return {};
    return Util::CombinePath(data, AsciiToWide(GetUserKey(accountId)));
}

WString CSyncConfig::GetAccountDir(const WString& accountId, const WString& enterpriseId) const {
    const WString data = DataFolder();
    if (data.empty()) return {};
    return Util::CombinePath(data, AsciiToWide(GetAccountKey(accountId, enterpriseId)));
}

WString CSyncConfig::UserConfigPathOf(const WString& accountId) const {
    const WString dir = GetUserDir(accountId);
    // An empty folder stays empty here; joining it would give a bare file name that no longer
    // points into the data folder.
    return dir.empty() ? WString() : Util::CombinePath(dir, kConfigIniName);
}

WString CSyncConfig::AccountConfigPathOf(const WString& accountId, const WString& enterpriseId) const {
    const WString dir = GetAccountDir(accountId, enterpriseId);
    return dir.empty() ? WString() : Util::CombinePath(dir, kConfigIniName);
}

// Makes the id both the current and the last one. The inner block ends the lock before the load
// starts.
void CSyncConfig::SetAccountId(const WString& accountId) {
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        accountId_ = accountId;
        lastAccountId_ = accountId;
    }
    LoadUserConfig(true);
}

void CSyncConfig::SetEnterpriseId(const WString& enterpriseId) {
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        // An enterprise has meaning only within an account, so without one the call changes
        // nothing and loads nothing.
        if (accountId_.empty()) return;
        enterpriseId_ = enterpriseId;
        lastEnterpriseId_ = enterpriseId;
    }
    LoadUserConfig(false);
}

void CSyncConfig::SetPassword(const WString& credential) {
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (accountId_.empty()) return;
        // The two copies go to different scopes: SaveLoginInfo writes this one as the user's "pwd"
        // and the last one as the global "lastpwd".
        savedCredential_ = credential;
        lastCredential_ = credential;
    }
    SaveLoginInfo();
}

// Turning remember off also removes what was stored, since the save then writes both credential
// values as empty. The result is that of SaveLoginInfo, so it is false while no account or no
// enterprise is set.
bool CSyncConfig::SetRememberFlags(int remember, int autoLoginFlag) {
    rememberPassword = remember;
    autoLogin = autoLoginFlag;
    return SaveLoginInfo();
}

// Writes from the widest scope to the narrowest and stops at the first one that lacks its id.
// False can therefore follow a partial save: with an account but no enterprise, the global and
// user values are written and the account file is not touched.
bool CSyncConfig::SaveLoginInfo() {
    WString accountId, enterpriseId, lastId, lastEid, lastCred, cred, syncPath, rootMonitor;
    {
        // Copies everything in one go, so the files get values that belong together and the lock
        // is not held during the writing.
        std::lock_guard<std::recursive_mutex> lock(lock_);
        accountId = accountId_;
        enterpriseId = enterpriseId_;
        lastId = lastAccountId_;
        lastEid = lastEnterpriseId_;
        lastCred = lastCredential_;
        cred = savedCredential_;
        syncPath = syncPath_;
        rootMonitor = rootMonitorPath_;
    }
    const bool remember = rememberPassword != 0;

    const WString global = GlobalConfigPath();
    if (global.empty()) return false;  // before the start-up load
    EnsureUnicodeIniFile(global);
    WritePrivateProfileStringW(kGlobalSection, u"lastzid", lastId.c_str(), global.c_str());
    // An empty value is written when remember is off, which erases a credential saved earlier.
    WritePrivateProfileStringW(kGlobalSection, u"lastpwd",
                               remember ? ProtectCredential(lastCred).c_str() : u"", global.c_str());
    if (accountId.empty()) return false;

    const WString user = UserConfigPathOf(accountId);
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        userConfigPath_ = user;
    }
    EnsureUnicodeIniFile(user);
    WriteUser(u"name", accountId, user);
    WriteUser(u"pwd", remember ? ProtectCredential(cred) : WString(), user);
    // With remember off, this key keeps the value it has in the file.
    if (remember) WriteUser(u"autologin", FormatW(u"%d", static_cast<int>(autoLogin)), user);
    if (enterpriseId.empty()) return false;

    WriteUser(u"lasteid", lastEid, user);
    const WString account = AccountConfigPathOf(accountId, enterpriseId);
    EnsureUnicodeIniFile(account);
    WriteUser(u"syncpathenterprise", syncPath, account);
    WriteUser(u"zid", accountId, account);
    WriteUser(u"rootmonitorpath", rootMonitor, account);
    WriteUser(u"eid", enterpriseId, account);
    // The junction file is set up together with the account's config.ini.
    EnsureUnicodeIniFile(Util::CombinePath(GetAccountDir(accountId, enterpriseId), kJunctionIniName));
    return true;
}

// Needs both ids, because the path is stored per account and enterprise. Trailing separators of
// either kind are dropped, so "/home/a/Sync//" is kept as "/home/a/Sync"; a path made of
// separators only becomes empty.
void CSyncConfig::SetSyncPath(const WString& path) {
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (accountId_.empty() || enterpriseId_.empty()) return;
        WString p = path;
        while (!p.empty() && (p.back() == u'\\' || p.back() == u'/')) p.pop_back();
        syncPath_ = p;
    }
    SaveLoginInfo();
}

// Needs both ids of the last login and leaves the arguments untouched when one is missing. The
// credential may be empty on success, so callers must check it.
bool CSyncConfig::GetLastLogin(WString& enterpriseId, WString& accountId, WString& credential) const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (lastAccountId_.empty() || lastEnterpriseId_.empty()) return false;
    enterpriseId = lastEnterpriseId_;
    accountId = lastAccountId_;
    credential = lastCredential_;
    return true;
}

// Reads the enterprise that SaveLoginInfo last wrote for this user; empty when there is none.
WString CSyncConfig::GetLastEid(const WString& accountId) const {
    const WString user = UserConfigPathOf(accountId);
    EnsureUnicodeIniFile(user);
    return ReadIniString(kUserSection, u"lasteid", u"", user);
}

// True means that the user's file exists, not that a credential was found: a missing or unreadable
// one comes back empty. The auto-login flag is 0 when the key is absent.
bool CSyncConfig::GetSavedCredential(WString& credential, int& autoLoginFlag,
                                     const WString& accountId) const {
    const WString user = UserConfigPathOf(accountId);
    if (user.empty() || !Util::IsExistingFile(user)) return false;
    credential = ReadStoredCredential(ReadIniString(kUserSection, u"pwd", u"", user));
    autoLoginFlag = static_cast<int>(GetPrivateProfileIntW(kUserSection, u"autologin", 0, user.c_str()));
    return true;
}

// With skip set, neither the auto-login flag nor the stored credential counts; the ids and the
// sync folder are still required. Without it, auto-login must be on and the credential must yield
// its two values.
bool CSyncConfig::IsUserConfiged(const WString& accountId, const WString& enterpriseId, bool skip) const {
    if (!skip && autoLogin == 0) return false;
    const WString user = UserConfigPathOf(accountId);
    EnsureUnicodeIniFile(user);
    const std::string credential =
        WideToAnsi(ReadStoredCredential(ReadIniString(kUserSection, u"pwd", u"", user)));
    bool usable = skip;
    if (!usable) {
        std::string q, t;
        usable = Util::FindQTFromPwd(credential, q, t);
    }
    if (enterpriseId.empty()) return false;
    const WString account = AccountConfigPathOf(accountId, enterpriseId);
    if (!account.empty()) Util::CreateUnicodeFileIfMissing(account);
    const WString syncPath = ReadIniString(kUserSection, u"syncpathenterprise", u"", account);
    const WString hidePath = ReadIniString(kUserSection, u"hidepath", u"", account);
    // The folder named by "hidepath" can stand in for a sync folder that is not there, but
    // "syncpathenterprise" must be set in either case.
    if (!accountId.empty() && usable && !syncPath.empty() &&
        (Util::IsExistingDirectory(syncPath) || (!hidePath.empty() && Util::IsExistingDirectory(hidePath))))
        return true;
    EngineLog().Log(999, u"[config] IsUserConfiged no, syncpath:%s, zid:%s", syncPath, accountId);
    return false;
}

// Blanks only the enterprise id and leaves the sync path and other values in the file. The next
// full SaveLoginInfo for the account writes the id again.
void CSyncConfig::ClearAccountEid() {
    const WString account = AccountConfigPath();
    if (account.empty()) return;
    EnsureUnicodeIniFile(account);
    WriteUser(u"eid", u"", account);
}

// True means that no database is left, which includes the cases of no data folder and no file;
// only a failed deletion gives false.
bool CSyncConfig::DeleteAccountDatabase() {
    const WString dir = GetAccountDir(AccountId(), EnterpriseId());
    if (dir.empty()) return true;
    const WString db = Util::CombinePath(dir, kAccountDatabaseName);
    if (!Util::PathExists(db)) return true;
    return DeleteFileW(db.c_str()) != FALSE;
}

// Replaces an earlier copy aside. With nothing to move it returns true and leaves that copy as it
// is.
bool CSyncConfig::SetAsideAccountDatabase() {
    const WString dir = GetAccountDir(AccountId(), EnterpriseId());
    if (dir.empty()) return true;
    const WString db = Util::CombinePath(dir, kAccountDatabaseName);
    const WString aside = Util::CombinePath(dir, kAccountDatabaseAsideName);
    if (!Util::PathExists(db)) return true;
    // The journal files go with the database under the matching names, so that the copy
    // aside stays consistent.
    for (const char16_t* suffix : {u"-journal", u"-wal", u"-shm"}) {
        // For example, if the database has a "-wal" but no "-shm", the "-wal" replaces the one
        // aside and an old "-shm" aside is deleted.
        const WString from = db + suffix;
        const WString to = aside + suffix;
        if (Util::PathExists(from))
            MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
        else if (Util::PathExists(to))
            DeleteFileW(to.c_str());  // an older copy's journal must not meet the new copy
    }
    if (MoveFileExW(db.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    EngineLog().Log(0, u"[config] database not set aside: %d", static_cast<int>(GetLastError()));
    return false;
}
