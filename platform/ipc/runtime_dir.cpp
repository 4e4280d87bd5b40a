#include "platform/ipc/runtime_dir.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::ipc {
namespace {

// Checks path as IsPrivateFolder does, with errno telling why it failed.
bool CheckPrivate(const std::string& path, uid_t uid) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if (st.st_uid != uid || (st.st_mode & 077) != 0 || (st.st_mode & 0700) != 0700) {
        errno = EACCES;
        return false;
    }
    return true;
}

// Creates path with mode 0700 when it is missing, then checks it.
bool MakePrivate(const std::string& path, uid_t uid) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return CheckPrivate(path, uid);
}

}  // namespace

bool IsPrivateFolder(const std::string& path, uid_t uid) { return CheckPrivate(path, uid); }

std::string ChooseRuntimeFolder(const char* xdg, uid_t uid, const std::string& fallbackParent) {
    if (xdg != nullptr && xdg[0] == '/') {
        std::string base(xdg);
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        if (CheckPrivate(base, uid)) {
            const std::string folder = base + "/vesk";
            if (MakePrivate(folder, uid)) return folder;
            return {};  // ours, but the sub-folder is not: refuse rather than fall back
        }
    }
    std::string parent = fallbackParent;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    const std::string folder = parent + "/vesk-" + std::to_string(uid);
    if (MakePrivate(folder, uid)) return folder;
    return {};
}

std::string UserRuntimeFolder() {
    return ChooseRuntimeFolder(std::getenv("XDG_RUNTIME_DIR"), ::geteuid(), "/tmp");
}

}  // namespace vesk::ipc
