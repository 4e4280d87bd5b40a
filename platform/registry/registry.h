// The registry store: hierarchical keys with typed values, kept in one file per hive.
// HKEY_CURRENT_USER lives in the user's configuration folder, HKEY_LOCAL_MACHINE in a
// machine folder (VESK_REGISTRY_MACHINE_DIR overrides it), HKEY_CLASSES_ROOT is the user's
// classes (HKCU\Software\Classes) over the machine's (HKLM\Software\Classes).
//
// Views: the machine is a 64-bit one with a 32-bit view beside the 64-bit view. In the
// 32-bit view class registrations (CLSID below the classes) live below "Wow6432Node" of
// the classes, and the machine's "Software\<name>" keys below "Software\Wow6432Node";
// every other key is shared. A process works in the view of its bitness
// (RegistryProcessBitness); KEY_WOW64_32KEY or KEY_WOW64_64KEY on an open, a create or a
// RegDeleteKeyExW picks the other, and keys below a handle stay in the handle's view.
//
// Every call locks the hive file (flock) and a change rewrites it
// atomically (temporary file + rename), so several processes may use one store.
// Return codes are Windows error codes: 2 for a missing key or value, 5 for a refused
// write, 234 when a buffer is too small, 259 at the end of an enumeration.
#pragma once

#include "platform/base/error.h"
#include "platform/base/types.h"
#include "platform/time/time.h"

struct RegKeyObject;
using HKEY = RegKeyObject*;
using REGSAM = DWORD;
using PHKEY = HKEY*;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD ERROR_KEY_DELETED = 1018;

// SHGetValueW types
inline constexpr DWORD SRRF_RT_ANY = 0x0000FFFF;

LONG RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD options, REGSAM sam, HKEY* result);
LONG RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD reserved, char16_t* cls, DWORD options,
                     REGSAM sam, void* security, HKEY* result, DWORD* disposition);
LONG RegCloseKey(HKEY key);
LONG RegSetValueExW(HKEY key, const char16_t* valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD cbData);
// Windows rules: data null with cbData set asks for the size; a short buffer gives 234 and
// the needed size in *cbData.
LONG RegQueryValueExW(HKEY key, const char16_t* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* cbData);
LONG RegDeleteValueW(HKEY key, const char16_t* valueName);
// Deletes a key without sub-keys (5 when it has some); its values go with it.
LONG RegDeleteKeyW(HKEY key, const char16_t* subKey);
LONG RegDeleteKeyExW(HKEY key, const char16_t* subKey, REGSAM sam, DWORD reserved);
// Deletes the sub-key and everything below it; with no sub-key, empties `key` itself.
LONG RegDeleteTreeW(HKEY key, const char16_t* subKey);
// Sub-keys in Windows' order (names compared upper-cased). *cchName counts characters
// with room for the terminator on input, without it on output.
LONG RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* cchName, DWORD* reserved, char16_t* cls,
                   DWORD* cchClass, FILETIME* lastWriteTime);
// Values in the order they were first set.
LONG RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* cchName, DWORD* reserved, DWORD* type,
                   BYTE* data, DWORD* cbData);
LONG RegQueryInfoKeyW(HKEY key, DWORD* subKeys, DWORD* values);

// Opens subKey, reads the value and closes again.
DWORD SHGetValueW(HKEY key, const char16_t* subKey, const char16_t* value, DWORD* type, void* data,
                  DWORD* cbData);
DWORD SHSetValueW(HKEY key, const char16_t* subKey, const char16_t* value, DWORD type, const void* data,
                  DWORD cbData);

// The bitness of this process (64 unless $VESK_PROCESS_BITS is "32"): a host of modules
// of the other bitness (the registration program for a 32-bit module) sets it before it
// loads them. Kept in the environment, so that every copy of this layer in the process
// (modules carry their own) sees the same one; set it before other threads start, as the
// environment is not guarded against a change while another thread reads it.
int RegistryProcessBitness();
void SetRegistryProcessBitness(int bits);

// Folder of each hive's file (created on first write).
std::string RegistryUserFolder();
std::string RegistryMachineFolder();
