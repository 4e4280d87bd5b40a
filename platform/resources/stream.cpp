/*
 * Implements a reference-counted stream over a byte vector it does not own, plus a bounded reader
 * that works on any IStream. Reads, writes and seeks share one position, which may lie past the
 * end; the position and the vector have no lock, only the reference count is atomic. Whoever
 * creates a MemoryStream passes the callback that disposes of the vector at the last Release.
 */
#include "platform/resources/stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "platform/resources/memory_stream.h"

namespace vesk::resources {

MemoryStream::MemoryStream(std::vector<uint8_t>* bytes, std::function<void()> onLastRelease)
    : bytes_(bytes), onLastRelease_(std::move(onLastRelease)) {}

ULONG MemoryStream::AddRef() {
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG MemoryStream::Release() {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        // The callback may free the vector, so nothing after it, the destructor included, may
        // touch bytes_.
        if (onLastRelease_) onLastRelease_();
        delete this;
    }
    return left;
}

HRESULT MemoryStream::Read(void* buffer, ULONG cb, ULONG* read) {
    if (!buffer && cb) return STG_E_INVALIDPOINTER;
    ULONG n = 0;
    if (position_ < bytes_->size()) {
        uint64_t left = bytes_->size() - position_;
        // The smaller value is picked in 64 bits before narrowing; casting left first would cut a
        // remainder above 4 GB.
        n = static_cast<ULONG>(left < cb ? left : cb);
        std::memcpy(buffer, bytes_->data() + position_, n);
        position_ += n;
    }
    if (read) *read = n;
    return S_OK;
}

HRESULT MemoryStream::Write(const void* buffer, ULONG cb, ULONG* written) {
    if (!buffer && cb) return STG_E_INVALIDPOINTER;
    uint64_t end = position_ + cb;
    try {
        // Writing past the end zero-fills the gap: position 10 in a 4-byte vector with cb 2 grows
        // it to 12 and leaves bytes 4 to 9 zero.
        if (end > bytes_->size()) bytes_->resize(end);
    } catch (const std::bad_alloc&) {
        if (written) *written = 0;
        return STG_E_MEDIUMFULL;
    }
    if (cb) std::memcpy(bytes_->data() + position_, buffer, cb);
    position_ = end;
    if (written) *written = cb;
    return S_OK;
}

HRESULT MemoryStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
    int64_t base;
    switch (origin) {
        case STREAM_SEEK_SET:
            base = 0;
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<int64_t>(position_);
            break;
        case STREAM_SEEK_END:
            base = static_cast<int64_t>(bytes_->size());
            break;
        default:
            return STG_E_INVALIDFUNCTION;
    }
    int64_t target;
    // A target before the start or beyond int64 is refused with the position unchanged; one past
    // the end is accepted.
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<uint64_t>(target);
    if (position) position->QuadPart = position_;
    return S_OK;
}

HRESULT MemoryStream::SetSize(ULARGE_INTEGER size) {
    try {
        // The position stays where it was, so after a shrink it may lie past the end, where Read
        // answers 0 bytes and S_OK.
        bytes_->resize(size.QuadPart);
    } catch (const std::exception&) {
        return STG_E_MEDIUMFULL;
    }
    return S_OK;
}

HRESULT MemoryStream::Stat(STATSTG* stat, DWORD) {
    if (!stat) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = bytes_->size();
    return S_OK;
}

void MemoryStream::TakeRest(const uint8_t** data, size_t* size) {
    if (position_ >= bytes_->size()) {
        *data = nullptr;
        *size = 0;
        return;
    }
    *data = bytes_->data() + position_;
    *size = bytes_->size() - position_;
    position_ = bytes_->size();
}

bool ReadWholeStream(IStream* stream, size_t limit, std::vector<uint8_t>& out) {
    out.clear();
    if (!stream) return false;
    // Read straight into the buffer, sized from what the stream says it holds.
    STATSTG stat{};
    ULARGE_INTEGER at{};
    size_t expect = 64 * 1024;
    if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) &&
        SUCCEEDED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &at)) &&
        stat.cbSize.QuadPart >= at.QuadPart) {
        uint64_t left = stat.cbSize.QuadPart - at.QuadPart;
        // Too much data is refused here before any of it is read; a stream without Stat or Seek is
        // caught by the check in the loop.
        if (left > limit) return false;
        expect = static_cast<size_t>(left) + 1;  // one more byte shows the end
    }
    for (;;) {
        size_t have = out.size();
        size_t want = std::max<size_t>(expect > have ? expect - have : 0, 64 * 1024);
        // Room for one byte over the limit is what reveals an oversized stream: limit 100 with 10
        // bytes held asks for at most 91 more.
        if (have + want > limit + 1) want = limit + 1 - have;
        out.resize(have + want);
        ULONG got = 0;
        if (FAILED(stream->Read(out.data() + have, static_cast<ULONG>(want), &got))) return false;
        out.resize(have + got);
        if (out.size() > limit) return false;
        if (got == 0) return true;
    }
}

}  // namespace vesk::resources

IStream* SHCreateMemStream(const BYTE* data, UINT size) {
    auto* bytes = new (std::nothrow) std::vector<uint8_t>();
    if (!bytes) return nullptr;
    if (data && size) bytes->assign(data, data + size);
    // The stream gets its own vector and the callback that deletes it, so the caller's data may go
    // as soon as this returns.
    auto* stream = new (std::nothrow) vesk::resources::MemoryStream(bytes, [bytes] { delete bytes; });
    if (!stream) delete bytes;
    return stream;
}
