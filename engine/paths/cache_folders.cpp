/*
 * Finds the cache folder names by case-insensitive search anywhere in the path, so a longer
 * component that contains one matches too.
 */
#include "engine/paths/cache_folders.h"

#include "platform/text/text.h"

bool IsCacheFolderPath(WStringView path) {
    static const char16_t* const kCacheNames[] = {u".Veskcache",   u".dropbox.cache", u".riduz",
                                                  u".fenwo.cache", u".pelk.cache",    u".Vesksyslib"};
    for (const char16_t* name : kCacheNames)
        if (FindNoCase(path, name) != WStringView::npos) return true;
    return false;
}
