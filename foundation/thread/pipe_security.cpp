/*
 * Ties a pipe to one user. The descriptor records the effective uid of the process that builds it,
 * and a client passes when the owner of its /proc entry has that uid. A client whose pid or uid
 * can't be read is refused.
 */
#include "foundation/thread/pipe_security.h"

#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "platform/ipc/pipe.h"
#include "platform/text/format.h"

bool BuildLogonSessionSecurity(LogonSessionSecurity** out) {
    if (!out) return false;
    auto* s = new (std::nothrow) LogonSessionSecurity;
    if (!s) return false;
    s->uid = geteuid();
    // For uid 1000 the SID text is "S-1-22-1-1000".
    const WString sid = FormatW(u"S-1-22-1-%u", static_cast<unsigned>(s->uid));
    s->sddl = FormatW(u"D:(A;OICI;GA;;;%s)", sid);
    *out = s;
    return true;
}

void FreeLogonSessionSecurity(LogonSessionSecurity* security) {
    delete security;
}

bool GetProcessUid(DWORD pid, uid_t& uid) {
    if (pid == 0) return false;
    struct stat st;
    const std::string path = "/proc/" + std::to_string(pid);
    if (stat(path.c_str(), &st) != 0) return false;
    uid = st.st_uid;
    return true;
}

bool IsPipeClientAllowed(const LogonSessionSecurity& security, HANDLE pipe) {
    ULONG pid = 0;
    uid_t uid = 0;
    if (!GetNamedPipeClientProcessId(pipe, &pid) || !GetProcessUid(pid, uid)) return false;
    return security.Allows(uid);
}
