// Kernel-object handles. Every object the layer hands out as a HANDLE (files, events,
// mutexes, threads, processes, pipes, mappings ...) derives from KernelObject; CloseHandle
// releases the caller's reference. Handles are reference-counted so that a wait on an
// object stays valid while another thread closes its handle.
#pragma once

#include <atomic>
#include <memory>

#include "platform/base/types.h"

class KernelObject;
using HANDLE = KernelObject*;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

class KernelObject {
public:
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject() = default;

    void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    // Called by CloseHandle before the reference is released (closes the descriptor of a
    // file, for example). The object may outlive this while other references are held.
    virtual void OnClose() {}

private:
    std::atomic<int> refs_{1};
};

// Releases one reference; false with ERROR_INVALID_HANDLE for null or INVALID_HANDLE_VALUE.
BOOL CloseHandle(HANDLE h);

// True when h is neither null nor INVALID_HANDLE_VALUE.
inline bool IsValidHandle(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// Typed access: returns the object if it is a T, else nullptr (sets ERROR_INVALID_HANDLE).
template <class T>
T* HandleAs(HANDLE h) {
    if (!IsValidHandle(h)) return nullptr;
    return dynamic_cast<T*>(h);
}
