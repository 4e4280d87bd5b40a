// The stream over a byte vector behind SHCreateMemStream and CreateStreamOnHGlobal.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "platform/resources/stream.h"

namespace vesk::resources {

class MemoryStream final : public IStream {
public:
    // bytes outlives the stream; onLastRelease runs once, at the last Release.
    MemoryStream(std::vector<uint8_t>* bytes, std::function<void()> onLastRelease);

    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Read(void* buffer, ULONG cb, ULONG* read) override;
    HRESULT Write(const void* buffer, ULONG cb, ULONG* written) override;
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
    HRESULT SetSize(ULARGE_INTEGER size) override;
    HRESULT Stat(STATSTG* stat, DWORD flags) override;

    // The bytes from the position to the end, without a copy; the position moves to the end
    // as a read of them all would. Valid until the stream is written or released.
    void TakeRest(const uint8_t** data, size_t* size);

private:
    std::vector<uint8_t>* bytes_;
    std::function<void()> onLastRelease_;
    std::atomic<ULONG> refs_{1};
    uint64_t position_ = 0;
};

}  // namespace vesk::resources
