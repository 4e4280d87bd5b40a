/*
 * Brands the sync folder for the file manager by writing its icon and its owner into the folder's
 * desktop.ini. The icon path, account id and enterprise id already in the file are compared with
 * the current ones first, and a full match ends the call before any value is written. Otherwise
 * the attributes are lifted, the values written, the attributes put back and the shell told.
 */
#include "client/explorer/desktop_ini.h"

#include <vector>

#include "client/explorer/shell_folder.h"
#include "foundation/util/util.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/shell/shell_notify.h"
#include "platform/text/text.h"

namespace {

constexpr DWORD kShortValueChars = 260;

WString ReadShort(const char16_t* section, const char16_t* key, const WString& file) {
    std::vector<char16_t> buf(kShortValueChars, 0);
    // Longer values come back cut to 259 characters, as the last place in the buffer goes to the
    // terminator.
    const DWORD n = GetPrivateProfileStringW(section, key, u"", buf.data(), kShortValueChars, file.c_str());
    return WString(buf.data(), n);
}

void Write(const char16_t* section, const char16_t* key, const WString& value, const WString& file) {
    WritePrivateProfileStringW(section, key, value.c_str(), file.c_str());
}

}  // namespace

int WriteSyncFolderDesktopIni(const WString& folder, CSyncConfig& config) {
    if (folder.empty()) return 0;
    SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_READONLY);
    const WString ini = Util::CombinePath(folder, kDesktopIniName);
    // Must come before the writes: the profile functions keep a file's encoding, and a new one
    // made by them would be ANSI, losing names outside the code page.
    Util::CreateUnicodeFileIfMissing(ini);

    const WString icon = GetSyncFolderIconPath();
    const WString accountId = config.AccountId();
    const WString enterpriseId = config.EnterpriseId();
    const WString zid = ReadShort(kOwnerSection, u"zid", ini);
    const WString eid = ReadShort(kOwnerSection, u"eid", ini);
    const WString iconFile = ReadShort(u".ShellClassInfo", u"IconFile", ini);
    // The owner record must name the enterprise too: readers tell spaces apart by it.
    if (EqualsNoCase(iconFile, icon) && EqualsNoCase(zid, accountId) && EqualsNoCase(eid, enterpriseId))
        return 0;

    // Also lifts a read-only flag, which would make the writes fail.
    SetFileAttributesW(ini.c_str(), FILE_ATTRIBUTE_NORMAL);
    Write(u".ShellClassInfo", u"IconFile", icon, ini);
    Write(u".ShellClassInfo", u"IconIndex", u"0", ini);
    Write(kOwnerSection, u"zid", accountId, ini);
    Write(kOwnerSection, u"eid", enterpriseId, ini);
    // The names are not compared above, so a changed nickname alone causes no rewrite.
    Write(kOwnerSection, u"username", config.GetUserString(u"username", u""), ini);
    Write(kOwnerSection, u"nickname", config.GetUserString(u"nickname", u""), ini);
    Write(kOwnerSection, u"enterprisename", config.GetAccountString(u"enterprisename", u""), ini);
    SetFileAttributesW(ini.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);

    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW, folder.c_str(), nullptr);
    SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHW, ini.c_str(), nullptr);
    return 1;
}
