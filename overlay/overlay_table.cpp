/*
 * Ties each class id to its sync state, registry text and icon file; registration walks the table,
 * and FindOverlayRow searches it when a class object is requested.
 */
#include "overlay/overlay_table.h"

const CLSID CLSID_OverlayIgnore = {
    0x39BCBD41, 0x7296, 0x410c, {0x88, 0x70, 0x7F, 0x28, 0x5C, 0x77, 0x13, 0xC3}};
const CLSID CLSID_OverlaySynced = {
    0x39BCBD42, 0x7296, 0x410c, {0x88, 0x70, 0x7F, 0x28, 0x5C, 0x77, 0x13, 0xC3}};
const CLSID CLSID_OverlaySyncing = {
    0x39BCBD43, 0x7296, 0x410c, {0x88, 0x70, 0x7F, 0x28, 0x5C, 0x77, 0x13, 0xC3}};
const CLSID CLSID_OverlayError = {
    0x39BCBD44, 0x7296, 0x410c, {0x88, 0x70, 0x7F, 0x28, 0x5C, 0x77, 0x13, 0xC3}};

// CShellExt::GetOverlayInfo indexes this with state - 1, so state 3 must stay at index 2. Each
// text must spell the class id beside it.
const OverlayRow kOverlayTable[kOverlayCount] = {
    {1, &CLSID_OverlayIgnore, u"{39BCBD41-7296-410c-8870-7F285C7713C3}", u"ignore.ico"},
    {2, &CLSID_OverlaySynced, u"{39BCBD42-7296-410c-8870-7F285C7713C3}", u"synced.ico"},
    {3, &CLSID_OverlaySyncing, u"{39BCBD43-7296-410c-8870-7F285C7713C3}", u"syncing.ico"},
    {4, &CLSID_OverlayError, u"{39BCBD44-7296-410c-8870-7F285C7713C3}", u"errors.ico"},
};

const OverlayRow* FindOverlayRow(REFCLSID clsid) {
    for (const OverlayRow& row : kOverlayTable)
        if (*row.clsid == clsid) return &row;
    return nullptr;
}
