// The four overlays of the module: one handler class per overlay picture, each standing
// for one sync state of the status pipe. States 0 (unknown) and 6 (paused) have none.
#pragma once

#include "platform/com/com.h"

struct OverlayRow {
    int state;  // the FileSyncStatus the overlay stands for
    const CLSID* clsid;
    const char16_t* clsidText;  // as written into the registry
    const char16_t* iconFile;   // in the "icons" folder beside the module
};

extern const CLSID CLSID_OverlayIgnore;   // {39BCBD41-7296-410c-8870-7F285C7713C3}
extern const CLSID CLSID_OverlaySynced;   // {39BCBD42-...}
extern const CLSID CLSID_OverlaySyncing;  // {39BCBD43-...}: uploads, and downloads (sent as uploads)
extern const CLSID CLSID_OverlayError;    // {39BCBD44-...}

inline constexpr int kOverlayCount = 4;
// Rows n = 1..4 at index n - 1.
extern const OverlayRow kOverlayTable[kOverlayCount];

// The row of a class id, or nullptr.
const OverlayRow* FindOverlayRow(REFCLSID clsid);
