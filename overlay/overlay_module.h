// The module-wide side of the overlay module: its module object, the named objects by
// which other programs learn about it, and the bodies of its exports.
//
// Named objects:
//  - kOverlayLoadedMutexName: created the first time the module hands out a class object
//    inside the system's file manager, never closed, so it lasts as long as that process;
//    the sync client takes its existence as the sign that the overlays are loaded.
//  - kOverlayVersionBlockName: 600 bytes of shared memory holding the module's file
//    version text ("1, 0, 0, 1") in UTF-16LE without a terminator, the rest zero; made
//    at process attach, kept until process detach.
#pragma once

#include "platform/com/module.h"

inline constexpr char16_t kOverlayLoadedMutexName[] = u"{8EA635E7-C0BA-41ed-B3B5-56EC1B5FB166}";
inline constexpr char16_t kOverlayVersionBlockName[] = u"Global\\{B0007A23-706D-15C3-9D19-C60083A549E5}";
inline constexpr DWORD kOverlayVersionBlockSize = 600;
// The type library the module carries (its registration entries only).
extern const TypeLibInfo kOverlayTypeLib;

// The class library's module object of the overlay module.
ComModule& TheOverlayModule();

// Process attach: reaches the session's named objects, publishes the version block and
// initialises the module object. modulePath: the module's own full path.
void OverlayProcessAttach(const WString& modulePath, int bitness);
// Process detach: ends the module object, unmaps and closes the version block.
void OverlayProcessDetach();

// Creates the loaded mutex when the host is the system's file manager (one more handle
// each call, never closed); true when it did.
bool CreateOverlayLoadedMutex();
// The module's file version as "a, b, c, d" (empty without one).
WString GetOwnFileVersion();
// Creates or opens the version block and writes the version into it; false when the
// block could not be made.
bool PublishVersionBlock();

// The exports.
HRESULT OverlayGetClassObject(REFCLSID clsid, REFIID iid, void** out);
HRESULT OverlayCanUnloadNow();
