// What the stealth manager needs of the application and of its windows. The application
// shell implements IStealthHost; the stealth dialogs implement IStealthPrompts. Both are
// called on the user-interface thread only, like the manager itself.
#pragma once

#include "client/stealth/hidden_store_info.h"
#include "platform/base/types.h"

// Message-box flags and answers the manager uses.
inline constexpr UINT kMbRetryCancel = 0x5;
inline constexpr UINT kMbIconError = 0x10;
inline constexpr UINT kMbIconInformation = 0x40;
inline constexpr int kIdRetry = 4;

class IStealthHost {
public:
    virtual ~IStealthHost() = default;
    // Whether the view manager (and with it the cloud manager) exists.
    virtual bool HasCloudManager() = 0;
    // The current account: true with both ids non-empty.
    virtual bool GetCurrentAccount(WString& zid, WString& eid) = 0;
    // The account's last enterprise id, empty when there is none.
    virtual WString GetLastEid(const WString& zid) = 0;
    // The flag the exit clean-up sets just before it hides the sync folder.
    virtual bool IsHiddenAtExit() = 0;
    virtual void HideLoginWindow() = 0;
    virtual void ShowLoginWindow() = 0;
    // Opens a restored sync folder (or reports it missing).
    virtual void CheckSyncFolderExists(const WString& syncPath) = 0;
    // Asks every file-manager window to show its folder afresh.
    virtual void RefreshAllExplorerWindows() = 0;
};

// The answer of the offline question dialog: accepted, and the store the user chose.
struct LoginAnswerChoice {
    bool accepted = false;
    WString zid;
    WString eid;
};

class IStealthPrompts {
public:
    virtual ~IStealthPrompts() = default;
    // A modal message box without owner. `cancelCaption`, when not empty, is the text of
    // the Cancel button. Returns the button chosen (kIdRetry for Retry).
    virtual int ShowMessageBox(const WString& text, const WString& caption, UINT flags,
                               const WString& cancelCaption) = 0;
    // The dialog that sets the security question; true when accepted, with the
    // normalised question and answer. The caller clears the answer after use.
    virtual bool RunSetQuestionDialog(WString& question, WString& answer) = 0;
    // Brings the open set-question dialog to the front.
    virtual void ActivateSetQuestionDialog() = 0;
    // The offline dialog that checks the answer against a store of `stores`; `salted` is
    // the digest form of the profile it was opened for (see IsSaltedStoreLayout for the
    // form of another store the user picks).
    virtual LoginAnswerChoice RunLoginAnswerDialog(bool salted, const HiddenStoreSet& stores) = 0;
};
