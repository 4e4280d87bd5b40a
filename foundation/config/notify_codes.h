// The codes of the engine's notifications to the user interface: the second argument of
// SyncNotifyFunc (sync_config.h). The payload of each code is in engine/notify/payloads.h
// and engine/records/; a record is sent with its size in memory, a text with
// (characters + 1) * 2 bytes. The numbers are the interface's: never renumber one.
#pragma once

enum SyncNotifyCode : int {
    kNotifyStatus = 100,            // the status changed: a fresh SyncStatusInfo
    kNotifyLoggedIn = 101,          // the account's user detail is loaded (login complete); none
    kNotifyMessage = 102,           // a message for the user; text
    kNotifyProgress = 103,          // periodic progress while comparing or transferring: SyncStatusInfo
    kNotifyDirList = 104,           // the listing of a cloud folder the UI asked for: DirListNotice
    kNotifySyncFinished = 107,      // idle with nothing left to do; none
    kNotifyTaskLists = 108,         // the upload, download and finished task lists: SyncDetailSnapshot
    kNotifyLocalTips = 109,         // files downloaded or deleted locally since the last tip: LOCAL_TIPS
    kNotifyFirstSyncDone = 110,     // the account's first sync completed; none
    kNotifyRefreshingViews = 111,   // file-manager windows showing the sync folder are refreshed; none
    kNotifyFirstLocalDelete = 112,  // the account's first local deletion (once per account): LOCAL_TIPS
    kNotifyFileTooBig = 113,        // a file is larger than the account's limit: FILEBIG_TIPS
    kNotifySpaceFull = 114,         // the cloud space is full; none
    kNotifyShareCreated = 115,      // a share pre-creation's result, matched by sequence number
    kNotifyShareCancelled = 116,    // a share cancel's result
    kNotifySharePassword = 117,     // a share password switch's result
    kNotifyShareLinkSent = 118,     // a send-link result
    kNotifyEnterpriseList = 119,    // the account's enterprises
    kNotifyJumpUrl = 120,           // the jump address for the web site; text
    kNotifyPopupText = 121,         // the user detail's pop-up text: 260 UTF-16 units, 520 bytes
    kNotifyOverdueTip = 122,        // the plan expiry check's tip: 260 UTF-16 units, 520 bytes
    kNotifyShareExpiry = 123,       // a share expiry's result
    kNotifyTransferRefused = 124,   // the service refused a transfer of this file: FileErrorNotice
    kNotifyNotice = 125,            // a notice for the notice window: NoticeInfo
};
