// The file manager's extension interfaces that the modules implement and the stand-in
// file manager calls.
#pragma once

#include "platform/com/com.h"

// {0C6C4200-C589-11D0-999A-00C04FD655E1}
extern const IID IID_IShellIconOverlayIdentifier;

// GetOverlayInfo flags: the icon file and the icon index are set.
inline constexpr DWORD ISIOI_ICONFILE = 0x00000001;
inline constexpr DWORD ISIOI_ICONINDEX = 0x00000002;

// An icon overlay: the file manager asks each registered one, in registry order, whether
// an item belongs to it; the first S_OK wins.
class IShellIconOverlayIdentifier : public IUnknown {
public:
    // S_OK when the item (full path, its file attributes) gets this overlay, S_FALSE when not.
    virtual HRESULT IsMemberOf(const WCHAR* path, DWORD attributes) = 0;
    // The icon file (into a buffer of `size` characters), its index and which of them are set.
    virtual HRESULT GetOverlayInfo(WCHAR* iconFile, int size, int* index, DWORD* flags) = 0;
    // 0 (highest) to 100.
    virtual HRESULT GetPriority(int* priority) = 0;

protected:
    ~IShellIconOverlayIdentifier() = default;
};
