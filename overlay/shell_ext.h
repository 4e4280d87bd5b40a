// The overlay handlers and their class factory. Each handler stands for one overlay
// state (1-4) and answers, for every item the file manager shows, whether the item has
// that state, by asking the sync client over the status pipe. A failed question is "no
// overlay", never an error to the file manager.
//
// Threading: the classes are apartment-threaded, so each object lives on one thread and
// its reference count is plain; the module's count of live objects is atomic. Questions
// of one handler are serialised by its pipe client; handlers ask side by side.
#pragma once

#include <atomic>

#include "overlay/status_pipe_client.h"
#include "platform/com/com_object.h"
#include "platform/com/shell_interfaces.h"

// Live handlers and factories of the module.
std::atomic<long>& OverlayObjectCount();

class CShellExtClassFactory final : public IClassFactory {
public:
    explicit CShellExtClassFactory(int state);
    ~CShellExtClassFactory();

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT LockServer(BOOL lock) override;

private:
    ULONG refs_ = 0;
    int state_;
};

class CShellExt final : public IShellIconOverlayIdentifier {
public:
    // The longest path asked about, in characters, and the shortest.
    static constexpr size_t kMaxPathChars = 1023;
    static constexpr size_t kMinPathChars = 4;

    explicit CShellExt(int state);
    ~CShellExt();

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT IsMemberOf(const WCHAR* path, DWORD attributes) override;
    HRESULT GetOverlayInfo(WCHAR* iconFile, int size, int* index, DWORD* flags) override;
    HRESULT GetPriority(int* priority) override;

private:
    HRESULT AskPipe(const WCHAR* path);

    int state_;
    ULONG refs_ = 0;
    StatusPipeClient client_;
};
