#include "protocol/transfer/transfer_paths.h"

bool MakeSafeLocalPath(const WString& root, const WString& nodePath, WString& out) {
    out.clear();
    if (root.empty() || nodePath.size() < 2 || nodePath[0] != u'\\') return false;
    WString joined = root;
    while (joined.size() > 1 && joined.back() == u'/') joined.pop_back();
    size_t start = 1;
    for (;;) {
        const size_t end = nodePath.find(u'\\', start);
        const WString part = nodePath.substr(start, end == WString::npos ? WString::npos : end - start);
        if (part.empty() || part == u"." || part == u"..") return false;
        for (char16_t c : part)
            if (c == u'/' || c == u':' || c == 0) return false;
        joined += u'/';
        joined += part;
        if (end == WString::npos) break;
        start = end + 1;
    }
    out = joined;
    return true;
}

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
    for (char16_t& c : name)
        if (c == u'\\' || c == u'/' || c == 0) c = u'_';
    return folder + u"/" + name + u"_" + hash + u".tmp";
}
