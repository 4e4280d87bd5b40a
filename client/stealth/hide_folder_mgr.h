// CHideFolderMgr: the stealth manager. It moves an account's sync folder into a hidden
// store on the folder's own drive and brings it back, keeps the account profiles read from
// the data folder, and keeps the security question that gates the offline reveal.
//
// Invariants:
// - The sync folder moves only as one rename on one file system: it is never copied and
//   deleted, so it is at any moment wholly where it was or wholly in the store. A move
//   across file systems, or of a folder in which a file is held open (through the file
//   layer, without delete sharing), is refused and nothing is moved.
// - Where the folder goes is written to the account's config.ini before the rename and
//   taken back when the rename fails, so that a process killed at any point leaves a record
//   from which the folder is found again: "hidepath" names the store folder before the folder
//   goes in, "syncpathenterprise" names the destination before it comes out.
// - Hiding sets hidden and system on the folder and on every store folder it creates; a
//   restore clears exactly those two bits and keeps every other one.
// - The typed security answer (and any password) is never logged or written; only its
//   digest is stored.
//
// This is concealment: the store has default permissions and the answer digest is a
// fixed-salt MD5. Nothing here protects the files from anyone who can read the drive.
//
// Threads: the user-interface thread only; the manager has no locks, no window and no thread.
#pragma once

#include <vector>

#include "client/stealth/hidden_store_info.h"
#include "client/stealth/stealth_services.h"
#include "platform/base/types.h"

inline constexpr char16_t kStealthCaption[] = u"Vesk云盘-同步版";
inline constexpr char16_t kHideInUseAtExitText[] =
    u"云盘文件正在使用中，已退出登录，但未隐身。\r\n请检查关闭所有打开的云盘文件后重试。";
inline constexpr char16_t kHideInUseText[] = u"云盘文件正在使用中，请关闭云盘文件后重试。";
inline constexpr char16_t kHideKeepVisibleButton[] = u"退出但不隐藏";
inline constexpr char16_t kRestoreCreateFailedText[] = u"创建云盘目录失败，无法恢复。\n\n请重试。";
inline constexpr char16_t kRestoreInUseText[] =
    u"隐藏的云盘正在被使用中，无法恢复。\n\n请先关闭所有云盘文件重试。";
inline constexpr char16_t kFoundHiddenStoreText[] = u"发现隐藏的Vesk云盘，并恢复至";
// Appended to a destination that is taken: local year, month, day, hour, minute, second.
inline constexpr char16_t kRestoredNameSuffixFormat[] = u"_(%d-%02d-%02d %02d-%02d-%02d)恢复";

// Keys of the account's config.ini, section "user".
inline constexpr char16_t kStealthUserSection[] = u"user";
inline constexpr char16_t kSyncPathKey[] = u"syncpathenterprise";
inline constexpr char16_t kHidePathKey[] = u"hidepath";
inline constexpr char16_t kHideSourceKey[] = u"hidesrc";
inline constexpr char16_t kZidKey[] = u"zid";
inline constexpr char16_t kUsernameKey[] = u"username";
inline constexpr char16_t kEidKey[] = u"eid";
inline constexpr char16_t kEnterpriseNameKey[] = u"enterprisename";
// The sync folder's own desktop.ini and its section.
inline constexpr char16_t kStealthDesktopIniName[] = u"desktop.ini";
inline constexpr char16_t kStealthOwnerSection[] = u"Veskmirelbox";

// Attributes of a folder in a store.
inline constexpr DWORD kStoreFolderAttributes = 0x2 | 0x4;  // hidden | system

// Results of RestoreStore.
inline constexpr int kRestoreDone = 0;               // restored, or nothing to restore
inline constexpr int kRestoreCannotMakeParent = -1;  // the folder that holds the sync folder cannot be made
inline constexpr int kRestoreMoveFailed = -3;

class CHideFolderMgr {
public:
    // Without a host there is no cloud manager (the operations that need one do nothing);
    // without prompts every prompt counts as Cancel and no dialog is shown.
    explicit CHideFolderMgr(IStealthHost* host = nullptr, IStealthPrompts* prompts = nullptr);

    // ---- Store and profiles ----
    static WString GetAccountWord(const WString& zid, const WString& eid);
    // Always 1.
    int ReadProfile(const WString& iniPath, HiddenStoreInfo& out) const;
    // Fills both sets unless this scan generation already did; 0 when the data folder
    // cannot be listed.
    int ScanProfiles();
    void DiscardProfileScan();
    int FindProfile(const WString& zid, const WString& eid, HiddenStoreInfo& out);
    // 0 to 3: the layout the store folder of a hidden folder belongs to (3 when none else).
    static int GetStoreLayout(const WString& hidePath);
    // Creates the missing folders of the chain, each hidden and system; nonzero when the
    // whole chain is a folder afterwards.
    static int CreateHiddenFolderChain(const WString& path);
    void UpdateHidePath(const HiddenStoreInfo& identity, const WString& hidePath);

    // ---- Hiding ----
    int ArmHide();
    int IsHideArmed() const { return hideArmed_; }
    void SetHideArmed(int armed) { hideArmed_ = armed; }
    int HideSyncFolder();
    int HideProfile(const HiddenStoreInfo& profile);
    // Moves the sync folder into the store folder (the store path member on the folder's
    // drive) under a tick-count name. With an ini path, the account's "hidepath" and
    // "hidesrc" (and "hidesrc" of the folder's desktop.ini) are written before the rename and
    // taken back when it fails.
    int MoveToStore(const WString& syncPath, WString& hiddenFolder, const WString& iniPath = {});

    // ---- Restoring ----
    int RestoreOnLogin(const WString& zid, const WString& eid);
    int RestoreFromDrives(const WString& zid);
    int RestoreOffline(const WString& zid);
    bool GetUnhiddenEnterprises(const WString& zid, std::vector<WString>& eids);
    int FindStoredEnterprises(const WString& zid, const std::vector<WString>& known,
                              std::vector<WString>& out);
    // The profile's sync path becomes where the folder came back to.
    int RestoreStore(HiddenStoreInfo& profile);
    int RestoreStoreWithPrompt(HiddenStoreInfo& profile);
    // With an ini path, its "syncpathenterprise" names the final destination before the
    // rename and is taken back when the rename fails.
    int MoveStoreBack(const WString& storeFolder, const WString& destination, WString& finalDestination,
                      const WString& iniPath = {});
    static void RemoveEmptyStoreFolders(const WString& movedStoreFolder);
    int RestoreFromDriveLayouts(const WString& zid, const WString& eid);
    int SearchDrivesForStore(const WString& zid, const WString& eid, int layout);
    int RestoreWithAnswer(const WString& zid, const WString& eid);

    // ---- Security question ----
    int AskSecurityQuestion(const WString& zid, const WString& eid);
    int HasSecurityQuestion(const WString& zid, const WString& eid);
    int GetSecurityQuestion(const WString& zid, const WString& eid, WString& question, WString& answerDigest);
    void SetSecurityQuestion(const WString& question, const WString& answer);

    // ---- State, for the application and tests ----
    const HiddenStoreSet& HiddenProfiles() const { return hiddenProfiles_; }
    const HiddenStoreSet& AllProfiles() const { return allProfiles_; }
    const WString& StorePath() const { return storePath_; }
    const WString& ArmedIniPath() const { return armedIniPath_; }

    // A file below the folder held open through the file layer without delete sharing
    // (its path in *held); false when none is.
    static bool FindFileInUse(const WString& folder, WString* held);

private:
    int ShowPrompt(const WString& text, UINT flags, const WString& cancelCaption);

    IStealthHost* host_;
    IStealthPrompts* prompts_;
    int profileScanDone_ = 0;
    int hideArmed_ = 0;
    WString armedIniPath_;
    HiddenStoreSet hiddenProfiles_;
    HiddenStoreSet allProfiles_;
    WString storePath_;  // layout 3 for the account last hidden, in its stored form
};
