// The sync folder's desktop.ini: the folder icon (section ".ShellClassInfo") and the owning
// account (section "Veskmirelbox": "zid", "eid", "username", "nickname", "enterprisename").
// UTF-16LE with FF FE, hidden and system after each write; the folder itself is read-only
// so that a file manager reads the file. Stealth mode keeps its own keys in the same
// section.
#pragma once

#include "foundation/config/sync_config.h"
#include "platform/base/types.h"

// 1 when the file was written, 0 when nothing was written (an empty path, or the file
// already names this account, enterprise and icon).
int WriteSyncFolderDesktopIni(const WString& folder, CSyncConfig& config = GetSyncConfig());
