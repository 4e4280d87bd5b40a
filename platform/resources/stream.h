// Byte streams in the COM shape the client reads pictures through: a stream over a block of
// memory (its own copy or a global memory block), read, written and sought like a file.
// A stream is reference-counted; the last Release frees it (and, when asked, its block).
#pragma once

#include <vector>

#include "platform/base/types.h"
#include "platform/files/files.h"  // LARGE_INTEGER and ULARGE_INTEGER

inline constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
inline constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
inline constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);

inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;

// What Stat reports: only the size is kept.
struct STATSTG {
    ULARGE_INTEGER cbSize;
};

class IStream {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // Reads up to cb bytes at the position; *read (when given) gets the count. S_OK also at
    // the end (with a short count).
    virtual HRESULT Read(void* buffer, ULONG cb, ULONG* read) = 0;
    // Writes at the position, growing the stream; STG_E_MEDIUMFULL when the block cannot grow.
    virtual HRESULT Write(const void* buffer, ULONG cb, ULONG* written) = 0;
    // A position before the start is refused (STG_E_INVALIDFUNCTION); past the end is allowed.
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;

protected:
    virtual ~IStream() = default;
};

// A stream over its own copy of size bytes (nullptr data: an empty stream).
IStream* SHCreateMemStream(const BYTE* data, UINT size);

namespace vesk::resources {
// Everything left in a stream from its position to the end, at most limit bytes; false
// when the stream fails or holds more than limit bytes.
bool ReadWholeStream(IStream* stream, size_t limit, std::vector<uint8_t>& out);
}  // namespace vesk::resources
