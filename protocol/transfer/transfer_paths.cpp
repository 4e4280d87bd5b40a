/*
 * Joins a root folder, a cloud path and a hash into temporary download names, and tests whether a
 * hash is plain hex.
 */
#include "protocol/transfer/transfer_paths.h"

bool IsSafeFileHash(const WString& hash) {
    if (hash.empty() || hash.size() > 64) return false;
    for (char16_t c : hash) {
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex) return false;
    }
    return true;
}

WString DownloadTempFolder(const WString& root) {
    WString folder = root;
    while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
    return folder + u"/.Veskcache/files";
}

WString DownloadTempName(const WString& folder, const WString& cloudPath, const WString& hash) {
    WString name = cloudPath;
    // Flattening leaves one path component: "/a/b.txt" becomes "_a_b.txt", so no subfolder is
    // needed.
    for (char16_t& c : name)
        if (c == u'\\' || c == u'/' || c == 0) c = u'_';
    return folder + u"/" + name + u"_" + hash + u".tmp";
}
