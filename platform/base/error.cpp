/*
 * Translates errno values into Windows error codes and keeps one last-error code per thread. After
 * a failed system call, SetLastErrorFromErrno maps the value, stores the code and returns it, and
 * GetLastError on the same thread reads it back. The mapping depends on the number alone except
 * for ENOENT, where the disk is consulted.
 */
#include "platform/base/error.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

namespace {
// Each thread starts with success, and the code stays until that thread sets another.
thread_local DWORD t_lastError = ERROR_SUCCESS;

bool ParentFolderExists(const char* path) {
    // Trailing slashes go first, so "/a/b//" is taken as "/a/b" with parent "/a"; a lone "/" is
    // kept.
    std::string p(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return true;  // relative name: the current folder
    // For "/a" the text before the slash is empty, so the root is named explicitly.
    const std::string parent = slash == 0 ? std::string("/") : p.substr(0, slash);
    struct stat st {};
    // A failing stat overwrites errno, so callers that still need the original value must save it
    // first.
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

DWORD GetLastError() {
    return t_lastError;
}

void SetLastError(DWORD code) {
    t_lastError = code;
}

DWORD WinErrorFromErrno(int err, const char* path) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return (path == nullptr || ParentFolderExists(path)) ? ERROR_FILE_NOT_FOUND
                                                                 : ERROR_PATH_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case EXDEV:
            return ERROR_NOT_SAME_DEVICE;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EBUSY:
            return ERROR_BUSY;
        case ETXTBSY:
            return ERROR_SHARING_VIOLATION;
        // EWOULDBLOCK has the same value on Linux, so a separate case for it would not compile.
        case EAGAIN:
            return ERROR_LOCK_VIOLATION;
        case ELOOP:
            return ERROR_CANT_RESOLVE_FILENAME;
        case EPIPE:
            return ERROR_BROKEN_PIPE;
        case ENOTCONN:
            return ERROR_PIPE_NOT_CONNECTED;
        case ECONNREFUSED:
            return ERROR_CONNECTION_REFUSED;
        case ETIMEDOUT:
            return ERROR_TIMEOUT;
        case ENOTSUP:
            return ERROR_NOT_SUPPORTED;
        case EILSEQ:
            return ERROR_INVALID_NAME;
        case ECANCELED:
            return ERROR_OPERATION_ABORTED;
        case EIO:
            return ERROR_CANTREAD;
        default:
            return ERROR_INVALID_FUNCTION;
    }
}

DWORD SetLastErrorFromErrno(int err, const char* path) {
    const DWORD code = WinErrorFromErrno(err, path);
    SetLastError(code);
    return code;
}
