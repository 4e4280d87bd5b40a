/*
 * Builds a table of sync roots from the ini files in the data folders of two client editions and
 * finds the root that holds a given location. Each account folder supplies candidate roots, and a
 * candidate is kept only if the ids in its own desktop.ini produce the name of that account
 * folder. The table is then sorted by root length, and FindSyncRootProfile relies on this order
 * when it takes the first match. The bar switch is read separately and does not depend on the
 * table.
 */
#include "explorer_bar/sync_root_profiles.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "foundation/folders/folders.h"
#include "foundation/junction/junction.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/shell/known_folders.h"
#include "platform/text/text.h"

namespace {

// Buffer sizes the values are read with, in UTF-16 units (a value keeps at most one less).
constexpr DWORD kAccountFieldUnits = 520;
constexpr DWORD kSyncPathUnits = 2080;
// The decoded bytes of a location that are kept.
constexpr size_t kMaxLocationBytes = 519;
// Longest program-wide config.ini path kept for the bar switch.
constexpr size_t kMaxSwitchPathChars = 519;

// The ids in a root's desktop.ini sit under a different section for each edition: ReadBoxProfile
// reads this one, LoadSecondEditionProfiles the next.
constexpr char16_t kBoxSection[] = u"Veskmirelbox";
constexpr char16_t kWinSection[] = u"Veskcloud";
constexpr char16_t kUserSection[] = u"user";
constexpr char16_t kDesktopIni[] = u"desktop.ini";
constexpr char16_t kConfigIni[] = u"config.ini";
constexpr char16_t kJunctionIni[] = u"junction.ini";

// A missing file, section or key reads as an empty string, so callers test for empty values and
// not for errors.
WString ReadValue(const WString& file, const char16_t* section, const char16_t* key, DWORD units) {
    std::vector<WCHAR> buffer(units, 0);
    GetPrivateProfileStringW(section, key, u"", buffer.data(), units, file.c_str());
    return WString(buffer.data());
}

// The application-data folder, not created when it is missing.
WString AppDataFolder() {
    return GetKnownFolderPath(CSIDL_APPDATA, false);
}

// The folders directly below `folder` whose names do not start with '.', as listed.
std::vector<WString> ListAccountFolders(const WString& folder) {
    std::vector<WString> names;
    WIN32_FIND_DATAW data;
    WString pattern = ConcatPath(folder, u"*");
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        // In a do-while loop, continue still evaluates the condition, so the search moves on to
        // the next entry.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
        if (data.cFileName[0] == u'.' || data.cFileName[0] == 0) continue;
        names.emplace_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

bool Exists(const WString& path) {
    return PathFileExistsW(path.c_str()) != FALSE;
}

WString ReplaceAll(WString text, const WString& from, const WString& to) {
    // An empty search text would be found at every position and the loop would not end.
    if (from.empty()) return text;
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again: "1" to "11" turns "1" into "11" and stops.
    for (size_t at = text.find(from); at != WString::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The root itself, or a path below it on a component boundary; A-Z without case.
bool IsRootOf(WStringView root, WStringView path) {
    while (root.size() > 1 && root.back() == u'/') root.remove_suffix(1);
    if (root.empty()) return false;
    if (!StartsWithNoCase(path, root)) return false;
    if (path.size() == root.size()) return true;
    // At this point the path is longer than the root. For root "/home/u/box" and path
    // "/home/u/box2", path[11] is '2', so there is no match. The first test serves the root "/",
    // whose separator is already part of the prefix.
    return root.back() == u'/' || path[root.size()] == u'/';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void LoadBoxProfiles(SyncRootProfileTable& table, const WString& dataFolder) {
    for (const WString& name : ListAccountFolders(dataFolder)) {
        WString accountFolder = ConcatPath(dataFolder, name);
        WString config = ConcatPath(accountFolder, kConfigIni);
        if (!Exists(config)) continue;
        WString mainRoot = ReadValue(config, kUserSection, u"syncpathenterprise", kSyncPathUnits);

        std::map<WString, WString> junctions;
        WString junctionIni = ConcatPath(accountFolder, kJunctionIni);
        if (Exists(junctionIni)) {
            std::vector<WString> lines;
            ReadIniSectionLines(u"junction", lines, junctionIni);
            for (const WString& line : lines) {
                WString left, right;
                if (!SplitJunctionLine(line, left, right)) continue;
                if (left.empty() || right.empty() || !PathIsDirectoryW(right.c_str())) continue;
                // When a left side occurs twice, the later line replaces the earlier one.
                junctions[left] = right;
            }
        }
        // The main root goes in before the junction targets, so it stays ahead of those with equal
        // length after the stable sort. It may be empty here; ReadBoxProfile then adds nothing.
        ReadBoxProfile(table, mainRoot, config, name);
        for (const auto& [left, right] : junctions) ReadBoxProfile(table, right, config, name);
    }
}

void LoadSecondEditionProfiles(SyncRootProfileTable& table, const WString& dataFolder) {
    for (const WString& name : ListAccountFolders(dataFolder)) {
        WString config = ConcatPath(ConcatPath(dataFolder, name), kConfigIni);
        if (!Exists(config)) continue;
        WString value = ReadValue(config, kUserSection, u"syncpathenterprise", kSyncPathUnits);
        std::vector<WString> tokens;
        size_t start = 0;
        // The value is a '|' list whose last part is the base folder; of the earlier parts only
        // the last path component is used. "/x/Docs|/y/Pics|/home/u/win" gives the roots
        // "/home/u/win/Docs" and "/home/u/win/Pics". Empty parts are dropped, and a single part
        // yields no root.
        while (start <= value.size()) {
            size_t bar = value.find(u'|', start);
            if (bar == WString::npos) bar = value.size();
            if (bar > start) tokens.push_back(value.substr(start, bar - start));
            start = bar + 1;
        }
        if (tokens.empty()) continue;
        WString base = tokens.back();
        tokens.pop_back();
        if (base.empty()) continue;
        for (const WString& token : tokens) {
            size_t slash = token.rfind(u'/');
            WString leaf = slash == WString::npos ? token : token.substr(slash + 1);
            WString root = ConcatPath(base, leaf);
            WString desktopIni = ConcatPath(root, kDesktopIni);
            // A token whose desktop.ini is missing names no account: no profile.
            if (!Exists(desktopIni)) continue;
            WString zid = ReadValue(desktopIni, kWinSection, u"zid", kAccountFieldUnits);
            WString eid = ReadValue(desktopIni, kWinSection, u"eid", kAccountFieldUnits);
            // The folder name has to be the key made from the root's own ids; otherwise the root
            // would be listed under an account it does not belong to.
            if (GetAccountKey(zid, eid) != name) continue;
            SyncRootProfile profile;
            profile.edition = 1;
            profile.root = root;
            profile.zid = zid;
            profile.eid = eid;
            profile.userName = ReadValue(config, kUserSection, u"username", kAccountFieldUnits);
            profile.nickname = ReadValue(config, kUserSection, u"nickname", kAccountFieldUnits);
            profile.enterpriseName = ReadValue(config, kUserSection, u"enterprisename", kAccountFieldUnits);
            profile.headerImage = ReadValue(config, kUserSection, u"header_image", kAccountFieldUnits);
            table.push_back(std::move(profile));
        }
    }
}

}  // namespace

int LoadSyncRootProfiles(SyncRootProfileTable& table) {
    table.clear();
    WString appData = AppDataFolder();
    // With an empty base, ConcatPath would produce folders directly below "/", so nothing is
    // searched and the table stays empty.
    if (!appData.empty()) {
        LoadBoxProfiles(table, ConcatPath(appData, kBoxDataFolderName));
        LoadSecondEditionProfiles(table, ConcatPath(appData, kWinDataFolderName));
    }
    // A root nested inside another root must win the lookup.
    std::stable_sort(table.begin(), table.end(), [](const SyncRootProfile& a, const SyncRootProfile& b) {
        // "/b/box/team" (11) sorts before "/b/box" (6), so a file in team finds the inner root
        // first. Roots of equal length keep their load order, which puts this client's profiles
        // before the second edition's.
        return a.root.size() > b.root.size();
    });
    return 1;
}

void ReadBoxProfile(SyncRootProfileTable& table, const WString& root, const WString& accountConfigIni,
                    const WString& accountFolderName) {
    // An account without a configured root has no desktop.ini to read (and the file
    // system's root is nobody's sync folder).
    if (root.empty()) return;
    WString desktopIni = ConcatPath(root, kDesktopIni);
    if (!Exists(desktopIni)) return;
    SyncRootProfile profile;
    profile.root = root;
    profile.zid = ReadValue(desktopIni, kBoxSection, u"zid", kAccountFieldUnits);
    profile.eid = ReadValue(desktopIni, kBoxSection, u"eid", kAccountFieldUnits);
    profile.nickname = ReadValue(desktopIni, kBoxSection, u"nickname", kAccountFieldUnits);
    profile.enterpriseName = ReadValue(desktopIni, kBoxSection, u"enterprisename", kAccountFieldUnits);
    WString accountKey = GetAccountKey(profile.zid, profile.eid);
    // The root belongs to another account, or its desktop.ini is foreign.
    if (accountKey != accountFolderName) return;
    // User name and avatar are kept in the user's folder, not the account's, so the account key in
    // the config path is swapped for the user key. The key cannot be empty here, because it has
    // just matched a listed folder name.
    WString userConfig = ReplaceAll(accountConfigIni, accountKey, GetUserKey(profile.zid));
    profile.userName = ReadValue(userConfig, kUserSection, u"username", kAccountFieldUnits);
    profile.headerImage = ReadValue(userConfig, kUserSection, u"header_image", kAccountFieldUnits);
    table.push_back(std::move(profile));
}

bool LocationToPath(const WString& location, WString& out) {
    static constexpr WStringView kScheme = u"file://";
    WStringView rest = location;
    if (!StartsWithNoCase(rest, kScheme)) {
        // A plain path is taken as it is; a '%' in it is an ordinary character and is not decoded.
        out = location;
        return true;
    }
    rest.remove_prefix(kScheme.size());
    // Escapes stand for bytes, and one character may need several of them, so decoding works on
    // UTF-8 and converts back at the end: "%C3%A9" becomes the single unit U+00E9.
    std::string encoded = WideToUtf8(rest);
    std::string decoded;
    for (size_t i = 0; i < encoded.size() && decoded.size() < kMaxLocationBytes; ++i) {
        if (encoded[i] != '%') {
            decoded.push_back(encoded[i]);
            continue;
        }
        // An escape cut off by the end of the text gets -1 here and is rejected below like one
        // with wrong digits.
        int hi = i + 1 < encoded.size() ? HexValue(encoded[i + 1]) : -1;
        int lo = i + 2 < encoded.size() ? HexValue(encoded[i + 2]) : -1;
        // A broken escape leaves a location that is not the folder shown: no match.
        if (hi < 0 || lo < 0) return false;
        // For "%41" the digits 4 and 1 give 4 * 16 + 1 = 65, 'A'. The two digits are skipped here
        // and the '%' by the loop itself.
        decoded.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // A cut inside a character drops that character, not the whole location.
    for (int drop = 0; drop < 4 && !decoded.empty(); ++drop) {
        // If the limit leaves two bytes of a three-byte character, the first two tries fail, each
        // drops a byte, and the third succeeds. A bad byte followed by four or more others
        // outlasts the drops, and the final conversion fails.
        if (Utf8ToWideStrict(decoded, out)) return true;
        decoded.pop_back();
    }
    return Utf8ToWideStrict(decoded, out);
}

bool FindSyncRootProfile(const SyncRootProfileTable& table, const WString& location, SyncRootProfile& out) {
    WString path;
    if (!LocationToPath(location, path)) return false;
    for (const SyncRootProfile& profile : table) {
        // Taking the first hit is right only because the table is sorted longest root first.
        // Without a match, out is left untouched.
        if (IsRootOf(profile.root, path)) {
            out = profile;
            return true;
        }
    }
    return false;
}

int IsExplorerBarEnabled() {
    static std::once_flag once;
    static WString path;
    // Only the path is built once, and call_once lets several threads arrive together. The value
    // is read anew below, so an edit of the file takes effect without a restart.
    std::call_once(once, [] {
        path = ConcatPath(ConcatPath(AppDataFolder(), kBoxDataFolderName), kConfigIni);
        if (path.size() > kMaxSwitchPathChars) path.resize(kMaxSwitchPathChars);
    });
    return static_cast<int>(GetPrivateProfileIntW(u"global", u"explorer_bar", 1, path.c_str()));
}

bool SplitJunctionLine(const WString& line, WString& left, WString& right) {
    size_t bar = line.find(u'|');
    if (bar == WString::npos) return false;
    // Only the first '|' separates: " a | /b|c " gives "a" and "/b|c". Both outputs are already
    // set when the result is false because the right side does not exist, and the left may be
    // empty, which LoadBoxProfiles checks.
    left = TrimW(WStringView(line).substr(0, bar));
    right = TrimW(WStringView(line).substr(bar + 1));
    return !right.empty() && Exists(right);
}

WString ConcatPath(const WString& first, const WString& second) {
    auto fold = [](const WString& s) {
        WString out;
        for (size_t i = 0; i < s.size(); ++i) {
            out.push_back(s[i]);
            // Each pair of separators becomes one in a single pass, so "a//b" turns into "a/b" but
            // "a///b" into "a//b".
            if (s[i] == u'/' && i + 1 < s.size() && s[i + 1] == u'/') ++i;
        }
        return out;
    };
    WString a = fold(first);
    WString b = fold(second);
    while (!a.empty() && a.back() == u'/') a.pop_back();
    size_t lead = 0;
    while (lead < b.size() && b[lead] == u'/') ++lead;
    // A separator is always placed between the parts: an empty first part or "/" gives "/x" for
    // "x", and an empty second part leaves a trailing "/". Callers that may hold an empty folder
    // have to check it beforehand.
    return a + u"/" + b.substr(lead);
}
