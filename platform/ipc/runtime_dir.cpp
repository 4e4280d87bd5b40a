#include "platform/ipc/runtime_dir.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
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

// A home folder need not be private, only ours and closed to others' writes.
bool CheckPrivateOrOwnHome(const std::string& path, uid_t uid) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return st.st_uid == uid && (st.st_mode & 022) == 0;
}

std::mutex& NoteLock() {
    static std::mutex lock;
    return lock;
}

std::string& Note() {
    static std::string note;
    return note;
}

void SetNote(std::string text) {
    std::lock_guard<std::mutex> hold(NoteLock());
    Note() = std::move(text);
}

std::string Refusal(const std::string& folder) {
    return folder + (errno == ENOTDIR ? " is not a folder" : " belongs to another user or is open to others");
}

}  // namespace

std::string RuntimeFolderNote() {
    std::lock_guard<std::mutex> hold(NoteLock());
    return Note();
}

bool IsPrivateFolder(const std::string& path, uid_t uid) {
    return CheckPrivate(path, uid);
}

std::string ChooseRuntimeFolder(const char* xdg, uid_t uid, const std::string& fallbackParent,
                                const std::string& home) {
    if (xdg != nullptr && xdg[0] == '/') {
        std::string base(xdg);
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        if (CheckPrivate(base, uid)) {
            const std::string folder = base + "/vesk";
            if (MakePrivate(folder, uid)) {
                SetNote({});
                return folder;
            }
            SetNote(Refusal(folder));
            return {};  // ours, but the sub-folder is not: refuse rather than fall back
        }
    }
    std::string parent = fallbackParent;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    const std::string folder = parent + "/vesk-" + std::to_string(uid);
    if (MakePrivate(folder, uid)) {
        SetNote({});
        return folder;
    }
    // Anyone may create that name first in a shared folder. The home folder is the user's
    // own: a folder there cannot be taken, and every process of the user finds the same one.
    const std::string refused = Refusal(folder);
    std::string base = home;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (!base.empty() && base[0] == '/' && CheckPrivateOrOwnHome(base, uid)) {
        const std::string own = base + "/.vesk-run";
        if (MakePrivate(own, uid)) {
            SetNote(refused + "; using " + own);
            return own;
        }
        SetNote(refused + "; " + Refusal(own));
        return {};
    }
    SetNote(refused);
    return {};
}

std::string UserRuntimeFolder() {
    const char* home = std::getenv("HOME");
    return ChooseRuntimeFolder(std::getenv("XDG_RUNTIME_DIR"), ::geteuid(), "/tmp", home ? home : "");
}

}  // namespace vesk::ipc
