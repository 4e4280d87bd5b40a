#include "engine/offline/local_scan.h"

#include <algorithm>

#include "engine/paths/cache_folders.h"
#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "foundation/util/convert.h"
#include "platform/base/error.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "platform/text/text.h"

namespace {

std::function<bool(const WString& nodePath)>& SpellingPreference() {
    static std::function<bool(const WString& nodePath)> preferred;
    return preferred;
}

uint64_t Ticks(const FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

uint32_t Seconds(const FILETIME& ft) {
    return static_cast<uint32_t>(FileTimeToUnixTime(Ticks(ft)));
}

// What the walk keeps of a listed entry until it has the names of all its siblings (the
// whole find record is mostly room for the name, which is kept apart).
struct Listed {
    DWORD attributes = 0;
    DWORD reparseTag = 0;
    DWORD flags = 0;
    uint64_t size = 0;
    FILETIME created{};
    FILETIME written{};

    explicit Listed(const WIN32_FIND_DATAW& fd)
        : attributes(fd.dwFileAttributes),
          reparseTag(fd.dwReserved0),
          flags(fd.dwReserved1),
          size((static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow),
          created(fd.ftCreationTime),
          written(fd.ftLastWriteTime) {}
};

void FillFromListed(const Listed& e, CloudNode& node) {
    const bool folder = (e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    node.size = folder ? 0 : static_cast<int64_t>(e.size);
    node.mtime = Seconds(e.written);
    node.ctime = Seconds(e.created);
    node.attribute = e.attributes;
    node.type = folder ? 1 : 0;
}

bool IsLink(const Listed& e) {
    return e.reparseTag == IO_REPARSE_TAG_SYMLINK || (e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

char16_t FoldAZ(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// Whether two of the names differ only in case (A-Z), found in an order of the names by
// their folded form without folding copies; the rule of which one stays is
// FindCaseClashes' alone, asked only then.
bool HasCaseClash(const std::vector<WString>& names) {
    if (names.size() < 2) return false;
    auto compare = [](const WString& a, const WString& b) {
        const size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            const char16_t x = FoldAZ(a[i]), y = FoldAZ(b[i]);
            if (x != y) return x < y ? -1 : 1;
        }
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    };
    std::vector<const WString*> order;
    order.reserve(names.size());
    for (const WString& n : names) order.push_back(&n);
    std::sort(order.begin(), order.end(),
              [&](const WString* a, const WString* b) { return compare(*a, *b) < 0; });
    for (size_t i = 1; i < order.size(); ++i)
        if (compare(*order[i - 1], *order[i]) == 0) return true;
    return false;
}

struct Walker {
    LocalScanReport* report;
    CLogFile* log;
    std::vector<CloudNode>* list;
    CloudNodeMap* map;

    void Add(CloudNode&& node) {
        if (list) {
            list->push_back(std::move(node));
        } else {
            WString key = ToLowerAscii(node.path);
            map->insert_or_assign(std::move(key), std::move(node));
        }
    }

    void Ignore(const WString& localPath, bool folder, LocalScanSkip reason) {
        if (log) log->Log(LOG_ALWAYS, u"[LocalScan] ignore %s: %s", localPath, LocalScanSkipText(reason));
        if (report) report->ignored.push_back({localPath, folder ? 1 : 0, reason});
    }

    void Walk(const WString& folder, const WString& folderNode) {
        WIN32_FIND_DATAW fd{};
        HANDLE h = FindFirstFileW((folder + u"/*.*").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            // A folder that is gone holds nothing; any other failure leaves its contents unknown.
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
                if (log) log->Log(LOG_ALWAYS, u"[LocalScan] cannot list %s, error %u", folder, error);
                if (report) report->unreadable.push_back({folder, error});
            }
            return;
        }
        std::vector<Listed> entries;
        std::vector<WString> names;
        do {
            const WStringView name(fd.cFileName);
            if (name == u"." || name == u"..") continue;
            entries.emplace_back(fd);
            names.emplace_back(name);
        } while (FindNextFileW(h, &fd));
        FindClose(h);

        std::vector<bool> clash(names.size(), false);
        if (HasCaseClash(names)) {
            const auto& preferred = SpellingPreference();
            std::function<bool(size_t)> prefer;
            if (preferred) prefer = [&](size_t i) { return preferred(folderNode + u"\\" + names[i]); };
            for (size_t i : FindCaseClashes(names, prefer)) clash[i] = true;
        }

        for (size_t i = 0; i < entries.size(); ++i) {
            const Listed& e = entries[i];
            WString& name = names[i];
            if (IsCacheFolderPath(name)) continue;
            // Never folded: a name may hold a backslash. Made only where it is needed.
            auto local = [&] { return folder + u"/" + name; };
            const bool isFolder = (e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (IsLink(e)) {
                Ignore(local(), isFolder, LocalScanSkip::SymbolicLink);
                continue;
            }
            if (e.flags & kFindNameNotUtf8) {
                Ignore(local(), isFolder, LocalScanSkip::NotUtf8);
                continue;
            }
            if (name.find(u'\\') != WString::npos) {
                Ignore(local(), isFolder, LocalScanSkip::NoNodeForm);
                continue;
            }
            if (CheckLocalName(name) != LocalNameProblem::None) {
                Ignore(local(), isFolder, LocalScanSkip::ForbiddenName);
                continue;
            }
            if (clash[i]) {
                Ignore(local(), isFolder, LocalScanSkip::CaseClash);
                continue;
            }
            // A folder's local and node paths are kept for the walk below it; the name then
            // moves into the node (it is not read again).
            const WString folderLocal = isFolder ? local() : WString();
            CloudNode node;
            node.path.reserve(folderNode.size() + 1 + name.size());
            node.path.append(folderNode).append(1, u'\\').append(name);
            node.name = std::move(name);
            FillFromListed(e, node);
            WString nodePath = isFolder ? node.path : WString();
            Add(std::move(node));
            if (isFolder) Walk(folderLocal, nodePath);
        }
    }
};

void Scan(std::vector<CloudNode>* list, CloudNodeMap* map, const WString& folder, const WString& root,
          LocalScanReport* report, CLogFile* log) {
    WString folderNode;
    if (!LocalToNodePath(root, folder, folderNode)) {
        if (log) log->Log(LOG_ALWAYS, u"[LocalScan] %s is not inside %s", folder, root);
        return;
    }
    if (folderNode == u"\\") folderNode.clear();
    WString start = folder;
    while (start.size() > 1 && start.back() == u'/') start.pop_back();
    Walker walker{report, log, list, map};
    walker.Walk(start, folderNode);
}

}  // namespace

void SetScanSpellingPreference(std::function<bool(const WString& nodePath)> preferred) {
    SpellingPreference() = std::move(preferred);
}

const char16_t* LocalScanSkipText(LocalScanSkip reason) {
    switch (reason) {
        case LocalScanSkip::SymbolicLink:
            return u"symbolic link";
        case LocalScanSkip::ForbiddenName:
            return u"forbidden name";
        case LocalScanSkip::NotUtf8:
            return u"name not UTF-8";
        case LocalScanSkip::NoNodeForm:
            return u"name holds a backslash";
        case LocalScanSkip::CaseClash:
            return u"differs from a sibling only in case";
    }
    return u"unknown";
}

bool LocalScanReport::IsBelowUnreadable(const WString& localPath) const {
    for (const LocalScanUnreadable& u : unreadable) {
        if (IsPathInsideRoot(u.localPath, localPath)) return true;
    }
    return false;
}

bool ReadLocalEntry(const WString& localPath, CloudNode& node) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(localPath.c_str(), GetFileExInfoStandard, &data)) return false;
    const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    node.size =
        folder ? 0
               : static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    node.mtime = Seconds(data.ftLastWriteTime);
    node.ctime = Seconds(data.ftCreationTime);
    node.attribute = data.dwFileAttributes;
    node.type = folder ? 1 : 0;
    return true;
}

void ScanLocalTree(std::vector<CloudNode>& out, const WString& folder, const WString& root,
                   LocalScanReport* report, CLogFile* log) {
    Scan(&out, nullptr, folder, root, report, log);
}

void ScanLocalTreeToMap(CloudNodeMap& out, const WString& folder, const WString& root,
                        LocalScanReport* report, CLogFile* log) {
    Scan(nullptr, &out, folder, root, report, log);
}
