// Read access to compound files (structured storage), shaped like the Windows calls the
// client is written against: StgOpenStorage, IStorage::OpenStorage and OpenStream,
// IStream::Seek, Read and Stat. The skin package is such a file.
//
// The reader is libgsf's compound-file reader (sector sizes 512 and 4096, that is versions
// 3 and 4). Nothing here writes.
//
// Names: an element is looked up without regard to case (as the structured-storage
// implementation compares names); names are at most 31 UTF-16 units.
//
// Sharing between processes that use this layer: an open root storage holds an advisory
// lock (flock) on its open file description, exclusive for STGM_SHARE_EXCLUSIVE and
// STGM_SHARE_DENY_READ, shared otherwise. An open that cannot take its lock fails with
// STG_E_SHAREVIOLATION. The lock is not the file layer's share-mode lock, so the file can
// still be read and copied through the file layer while it is held (the skin loader copies
// a held package and opens the copy). Sub-storages and streams keep the root's file open;
// the lock ends when the last of them is released.
//
// Bad input (a truncated or corrupt file, a cycle in the directory, a stream that claims
// more bytes than the file has) gives an error, never a crash or a hang.
//
// Objects are reference-counted (AddRef/Release); a call on one object of a package is
// serialised with every other call on that package.
#pragma once

#include "platform/base/types.h"
#include "platform/files/files.h"  // LARGE_INTEGER, ULARGE_INTEGER
#include "platform/time/time.h"

// Access and share modes (only the read modes open anything here).
inline constexpr DWORD STGM_READ = 0x00000000;
inline constexpr DWORD STGM_WRITE = 0x00000001;
inline constexpr DWORD STGM_READWRITE = 0x00000002;
inline constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
inline constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
inline constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
inline constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
inline constexpr DWORD STGM_DIRECT = 0x00000000;
inline constexpr DWORD STGM_TRANSACTED = 0x00010000;
inline constexpr DWORD STGM_CREATE = 0x00001000;
inline constexpr DWORD STGM_DELETEONRELEASE = 0x04000000;

inline constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
inline constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002u);
inline constexpr HRESULT STG_E_PATHNOTFOUND = static_cast<HRESULT>(0x80030003u);
inline constexpr HRESULT STG_E_TOOMANYOPENFILES = static_cast<HRESULT>(0x80030004u);
inline constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005u);
inline constexpr HRESULT STG_E_INSUFFICIENTMEMORY = static_cast<HRESULT>(0x80030008u);
inline constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
inline constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);
inline constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001Eu);
inline constexpr HRESULT STG_E_SHAREVIOLATION = static_cast<HRESULT>(0x80030020u);
// Also the answer for a file that is not a compound file.
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050u);
inline constexpr HRESULT STG_E_INVALIDPARAMETER = static_cast<HRESULT>(0x80030057u);
inline constexpr HRESULT STG_E_INVALIDHEADER = static_cast<HRESULT>(0x800300FBu);
inline constexpr HRESULT STG_E_INVALIDNAME = static_cast<HRESULT>(0x800300FCu);
inline constexpr HRESULT STG_E_INVALIDFLAG = static_cast<HRESULT>(0x800300FFu);
inline constexpr HRESULT STG_E_DOCFILECORRUPT = static_cast<HRESULT>(0x80030109u);

// Longest element name, in UTF-16 units, without the terminating NUL.
inline constexpr size_t kStgMaxNameLength = 31;

inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;

inline constexpr DWORD STGTY_STORAGE = 1;
inline constexpr DWORD STGTY_STREAM = 2;

inline constexpr DWORD STATFLAG_DEFAULT = 0;
inline constexpr DWORD STATFLAG_NONAME = 1;

struct STATSTG {
    WCHAR* pwcsName;  // with STATFLAG_DEFAULT: allocated, free with CoTaskMemFree
    DWORD type;       // STGTY_STORAGE or STGTY_STREAM
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    BYTE clsid[16];
    DWORD grfStateBits;
    DWORD reserved;
};

// The allocator of names handed out by Stat.
void* CoTaskMemAlloc(size_t size);
void CoTaskMemFree(void* p);

class IStream {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // Reads up to cb bytes from the current position; fewer at the end of the stream (S_OK,
    // *pcbRead tells how many); STG_E_READFAULT when the file cannot supply the bytes.
    virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    // Writes at the position, growing the stream (STG_E_ACCESSDENIED on a stream opened for
    // reading, STG_E_MEDIUMFULL when it cannot grow).
    virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
    // Moves the position; a position before the start is STG_E_INVALIDFUNCTION.
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD statFlag) = 0;

protected:
    virtual ~IStream() = default;
};

class IStorage {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // Opens a stream of this storage. mode must be a read mode with STGM_SHARE_EXCLUSIVE.
    // A missing name, or one naming a storage: STG_E_FILENOTFOUND.
    virtual HRESULT OpenStream(const WCHAR* name, void* reserved1, DWORD mode, DWORD reserved2,
                               IStream** out) = 0;
    // Opens a sub-storage; the same rules (a name that is a stream: STG_E_FILENOTFOUND).
    virtual HRESULT OpenStorage(const WCHAR* name, IStorage* priority, DWORD mode, WCHAR** snbExclude,
                                DWORD reserved, IStorage** out) = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD statFlag) = 0;

protected:
    virtual ~IStorage() = default;
};

// Opens the root storage of a compound file for reading. priority and snbExclude must be
// null. A file that is not a compound file: STG_E_FILEALREADYEXISTS; a damaged one:
// STG_E_DOCFILECORRUPT; a missing one: STG_E_FILENOTFOUND or STG_E_PATHNOTFOUND.
HRESULT StgOpenStorage(const WCHAR* name, IStorage* priority, DWORD mode, WCHAR** snbExclude, DWORD reserved,
                       IStorage** out);

// Test switch: while set, every StgOpenStorage of this exact path fails with
// STG_E_SHAREVIOLATION, as if another process held the file. nullptr or "" clears it.
void StgSetHeldForTest(const WCHAR* path);
