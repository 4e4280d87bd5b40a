// Util: stateless helpers shared by the engine, the protocol code and the settings store:
// deleting files and folders, thread names, URL texts, splitting texts and line files,
// the login cookie split, facts about the system, file tests and path texts.
//
// Local paths are native Linux paths with '/'; '\' is accepted as a separator too.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/handle.h"
#include "platform/base/types.h"

struct ProxyInfo {
    int queryResult = 0;
    WString pacAddress;
    int autoDiscoveryFlags = 0;
    int connectionFlags = 0;
    WString bypassList;
    WString proxyServer;
    WString proxyHost;
    WString proxyPort;
};

namespace Util {

// ---- Deletion (each logs into the engine log) ----
bool RecycleDelete(const WString& path);
bool DeletePermanently(const WString& path, DWORD* error = nullptr);
bool DeleteDirectoryRecursive(const WString& folder);
bool DeletePathForce(const WString& path);

void SetThreadName(const char* name);

// ---- URL texts ----
// A new buffer of 3 x count + 1 bytes (the caller frees it with delete[]), zero-terminated.
char* UrlEncodeBytes(const uint8_t* bytes, size_t count, size_t* outLength);
std::string UrlEncode(WStringView text);
void NormalizeHttpUrl(WString& url);
WString GetHostFromUrl(WStringView url);

// ---- Texts and line files ----
// Splits in place: separators become zeros; pieces[i] point into text. Stores at most
// size pieces and returns at most size: the text beyond the last stored piece stays
// joined to it.
int SplitInPlace(char16_t* text, char16_t separator, char16_t** pieces, int size, bool sanitise);
int SplitInPlaceToVector(char16_t* text, char16_t separator, std::vector<char16_t*>& pieces, bool sanitise);
size_t SplitString(WStringView separator, WStringView text, std::vector<WString>& out);
bool ReadWholeFile(const WString& path, WString& out);
int ReadLinesFromFile(const WString& path, std::vector<WString>& lines);
int ReadLinesToSet(const WString& path, std::set<WString>& lines);
bool WriteLinesToFile(const WString& path, const std::vector<WString>& lines);
bool WriteSetLinesToFile(const WString& path, const std::set<WString>& lines);
void CreateUnicodeFileIfMissing(const WString& path);
bool IsNumberText(WStringView text);
int TextToInt(WStringView text);
unsigned MinUInt(unsigned a, unsigned b);
WString FormatThousands(int64_t value);
WString Utf8ToWString(std::string_view utf8);

// Splits the saved credential's cookie text into its Q and T values. The text is never
// logged. "T=" counts only at the start of the text or of a pair (after ';' and blanks).
bool FindQTFromPwd(std::string_view credential, std::string& q, std::string& t);

// ---- System facts ----
int GetOsMajorVersion();
int GetOsBuildNumber();
WString GetOsVersionText();
std::string GetIeVersion();
WString GetInstallPid();
bool IsDialUpConnection();
int ReadIeProxySettings(ProxyInfo& info);
bool ProxyDiagnosticText();
WString GetFileSystemName(const WString& path);
WString GetModulePath();
WString GetModulePathOf(const void* addressInModule);
WString GetModuleDirFile(const WString& name);
WString GetFileVersion(const WString& path);

// ---- Files and folders ----
bool PathExists(const WString& path);
bool IsExistingFile(const WString& path);
bool IsExistingDirectory(const WString& path);
uint64_t GetFileSize64(const WString& path);
HANDLE OpenFileForRead(const WString& path);
bool SetFileAttributesSafe(const WString& path, DWORD attributes);
bool MakeFolders(const WString& path, bool lastPartIsFolder);

// ---- Path texts ----
WString GetFileName(WStringView path);
WString GetDirectoryPart(WStringView path);
WString CombinePath(WStringView a, WStringView b);
WString EnsureLeadingBackslash(WStringView path);
bool IsDirectChildPath(WStringView folder, WStringView path);
WString NormalizeFolderPath(WStringView path);
WString GetFileExtension(WStringView path, bool withDot);
bool IsExtensionInList(WStringView path, WStringView list);

}  // namespace Util
