// The cache folders in a sync folder: the engine's own ".Veskcache" and those other sync
// clients leave behind. Nothing in them is ever synced or shown with a state.
#pragma once

#include "platform/base/types.h"

// True when the path holds one of the cache folder names, whatever their letter case.
bool IsCacheFolderPath(WStringView path);
