/*
 * Starts, opens, waits for and ends processes behind Windows-style handles, and reads process
 * details from /proc. Spawn launches a program and StartProcess wraps its id in a ProcessObject
 * together with a pidfd; OpenProcess wraps a running process that is not treated as a child. The
 * handle functions reach the object through AsProcess, and its Ended method detects the end and
 * fixes the exit code under the object's mutex. Without a pidfd the object falls back to the
 * process id and repeated checks. The lookup functions build on ReadStat, ExeLink and ExeNameOf.
 */
#include "platform/process/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/text/text.h"
#include "platform/threads/sync.h"

extern char** environ;

namespace {

constexpr DWORD kWaitObject0 = 0, kWaitTimeout = 258, kWaitFailed = 0xFFFFFFFFu, kStillActive = 259;

// A pidfd keeps naming the same process even if its id is later given to another, and it polls as
// readable once the process has ended. A failure gives -1, which ProcessObject accepts.
int PidfdOpen(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}
int PidfdSignal(int fd, int sig) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

int64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads to the end because /proc files report a size of 0. A read error also ends the loop with
// true, so callers must cope with empty text. The cap is tested after each block, so the result
// can pass 1 MiB by up to 4096 bytes.
bool ReadSmallFile(const std::string& path, std::string& out) {
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > (1u << 20)) break;
    }
    close(fd);
    return true;
}

std::string ExeLink(pid_t pid) {
    char buf[PATH_MAX];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    std::string p(buf, static_cast<size_t>(n));
    // The kernel adds this suffix once the program's file has been unlinked, as an update may do;
    // left in place, it would make lookups by name miss the running program.
    const std::string deleted = " (deleted)";
    if (p.size() > deleted.size() && p.compare(p.size() - deleted.size(), deleted.size(), deleted) == 0)
        p.resize(p.size() - deleted.size());
    return p;
}

std::string BaseName(const std::string& p) {
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Parent id and name fields of /proc/<pid>/stat; false when the process is gone.
bool ReadStat(pid_t pid, DWORD& ppid, std::string& comm) {
    std::string s;
    if (!ReadSmallFile("/proc/" + std::to_string(pid) + "/stat", s) || s.empty()) return false;
    // The name may itself contain blanks and parentheses, so it runs from the first '(' to the
    // last ')'. The text "12 (a) b) S 7" gives the name "a) b" and the parent 7.
    size_t open = s.find('('), close = s.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    comm = s.substr(open + 1, close - open - 1);
    // ") S ppid ..."
    const char* p = s.c_str() + close + 1;
    char state = 0;
    long parent = 0;
    if (sscanf(p, " %c %ld", &state, &parent) != 2) return false;
    ppid = static_cast<DWORD>(parent);
    return true;
}

// Compares the owner of the /proc directory with the effective user. A process that is gone also
// gives false, so a caller that must tell the two apart asks ProcessExists as well.
bool SameUser(pid_t pid) {
    struct stat st;
    std::string dir = "/proc/" + std::to_string(pid);
    return stat(dir.c_str(), &st) == 0 && st.st_uid == geteuid();
}

bool ProcessExists(pid_t pid) {
    struct stat st;
    return stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

// The program's file name: the executable's name, else argv[0]'s, else the kernel's
// (shortened) command name.
std::string ExeNameOf(pid_t pid, const std::string& exePath, const std::string& comm) {
    if (!exePath.empty()) return BaseName(exePath);
    std::string cmd;
    if (ReadSmallFile("/proc/" + std::to_string(pid) + "/cmdline", cmd) && !cmd.empty()) {
        std::string argv0(cmd.c_str());
        if (!argv0.empty()) return BaseName(argv0);
    }
    return comm;
}

// A process handle is a waitable object too: WaitForSingleObject and
// WaitForMultipleObjects see it signalled once the process has ended.
class ProcessObject : public WaitableObject {
public:
    ProcessObject(pid_t pid, int pidfd, bool child) : pid_(pid), pidfd_(pidfd), child_(child) {}
    ~ProcessObject() override {
        if (pidfd_ >= 0) close(pidfd_);
        if (cancelFd_ >= 0) close(cancelFd_);
    }

    // Wait lock held.
    bool IsSignaled() const override {
        // The const is cast away because the check may reap the child and record its end. Ended
        // and StartWatcher each lock m_ themselves, so neither may be called with it held.
        auto* self = const_cast<ProcessObject*>(this);
        if (self->Ended()) return true;
        self->StartWatcher();
        return false;
    }

    void OnClose() override {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (cancelFd_ >= 0) {
                const uint64_t one = 1;
                if (write(cancelFd_, &one, sizeof one) < 0) {
                }  // ends the watcher
            }
        }
        // A child nobody waits for any more is reaped in the background.
        std::lock_guard<std::mutex> lock(m_);
        // A child that is already dead is reaped right here. For one still running, the thread
        // captures the id alone, because the object may be gone before the child ends. Setting
        // reaped_ records that the duty is handed over, so Ended does not call waitpid for it
        // again.
        if (child_ && !reaped_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                pid_t pid = pid_;
                std::thread([pid] {
                    int st = 0;
                    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
                    }
                }).detach();
            }
            reaped_ = true;
        }
    }

    // Ended is asked before the clock, so a time-out of 0 is a plain probe, and a process that
    // ends during the last poll is still reported as ended. 0xFFFFFFFF waits without limit.
    DWORD Wait(DWORD ms) {
        int64_t deadline = ms == 0xFFFFFFFFu ? -1 : NowMs() + ms;
        for (;;) {
            if (Ended()) return kWaitObject0;
            int timeout = -1;
            if (deadline >= 0) {
                int64_t left = deadline - NowMs();
                if (left <= 0) return kWaitTimeout;
                timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
            }
            if (pidfd_ < 0) {
                // No descriptor: poll the process table.
                struct timespec ts = {0, 20 * 1000000};
                nanosleep(&ts, nullptr);
                continue;
            }
            pollfd p{pidfd_, POLLIN, 0};
            int r = poll(&p, 1, timeout);
            if (r < 0 && errno != EINTR) return kWaitFailed;
        }
    }

    // For a child not yet reaped, waitpid decides, since it also yields the status. Once set,
    // ended_ stays set and code_ no longer changes, which lets ExitCode lock again after this
    // returns.
    bool Ended() {
        std::lock_guard<std::mutex> lock(m_);
        if (ended_) return true;
        if (child_ && !reaped_) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                reaped_ = ended_ = true;
                // An exit with 3 gives 3 even if Terminate was called too late to matter, SIGTERM
                // (15) gives 143, and SIGKILL after Terminate(7) gives 7 instead of 137.
                if (WIFEXITED(status))
                    code_ = static_cast<DWORD>(WEXITSTATUS(status));
                else if (WIFSIGNALED(status))
                    code_ =
                        (terminated_ && WTERMSIG(status) == SIGKILL) ? termCode_ : 128u + WTERMSIG(status);
                return true;
            }
            if (r < 0 && errno == ECHILD) {
                // Reaped elsewhere (SIGCHLD ignored, for example): status unknown.
                reaped_ = ended_ = true;
                code_ = terminated_ ? termCode_ : 0;
                return true;
            }
            return false;
        }
        if (pidfd_ >= 0) {
            pollfd p{pidfd_, POLLIN, 0};
            if (poll(&p, 1, 0) > 0) ended_ = true;
        } else if (!ProcessExists(pid_)) {
            ended_ = true;
        }
        // No exit status can be collected on this path, so the code is 0 unless Terminate was
        // called through this object.
        if (ended_) code_ = terminated_ ? termCode_ : 0;
        return ended_;
    }

    DWORD ExitCode() {
        if (!Ended()) return kStillActive;
        std::lock_guard<std::mutex> lock(m_);
        return code_;
    }

    bool Terminate(UINT code) {
        {
            // The code is stored before the signal goes out, so a thread that reaps the child
            // right after the kill already finds it. A process known to have ended is not
            // signalled, since its id may belong to another by now.
            std::lock_guard<std::mutex> lock(m_);
            if (ended_) return true;
            terminated_ = true;
            termCode_ = code;
        }
        int r = pidfd_ >= 0 ? PidfdSignal(pidfd_, SIGKILL) : kill(pid_, SIGKILL);
        if (r != 0 && errno == ESRCH) return true;  // already gone
        return r == 0;
    }

    pid_t Pid() const { return pid_; }

private:
    // While someone waits on the handle, a thread watches the process descriptor and
    // wakes the waiters when the process ends (or stops when the handle is closed).
    // Without a descriptor the waits' periodic re-check notices the end.
    void StartWatcher() {
        std::lock_guard<std::mutex> lock(m_);
        // One watcher serves all waiters on the object. If the process ends between the caller's
        // check and the thread's poll, the descriptor is already readable and the poll returns at
        // once, so the end is not missed.
        if (watching_ || pidfd_ < 0 || ended_) return;
        cancelFd_ = eventfd(0, EFD_CLOEXEC);
        if (cancelFd_ < 0) return;
        watching_ = true;
        // Taken before the thread starts, this reference keeps the object and its two descriptors
        // alive while they are polled; the thread gives it back as its last act.
        AddRef();
        try {
            std::thread([this] {
                pollfd p[2] = {{pidfd_, POLLIN, 0}, {cancelFd_, POLLIN, 0}};
                while (poll(p, 2, -1) < 0 && errno == EINTR) {
                }
                WakeWaiters();
                Release();
            }).detach();
        } catch (const std::system_error&) {
            watching_ = false;
            Release();
        }
    }

    pid_t pid_;
    int pidfd_;
    bool child_;
    int cancelFd_ = -1;
    bool watching_ = false;
    std::mutex m_;
    bool reaped_ = false, ended_ = false, terminated_ = false;
    DWORD code_ = 0, termCode_ = 0;
};

pid_t Spawn(const WString& path, const std::vector<WString>& args, const WString* workDir) {
    std::string file = WideToUtf8(path);
    if (file.empty() || file[0] != '/') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // All strings are stored before their addresses are taken, because a growing vector moves them
    // and would leave argv with dangling pointers.
    std::vector<std::string> storage;
    storage.push_back(file);
    for (const auto& a : args) storage.push_back(WideToUtf8(a));
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    std::string dir = workDir ? WideToUtf8(*workDir) : std::string();
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    sigset_t none, def;
    // Blocked and ignored signals would otherwise carry over into the new program, so the mask is
    // emptied and these signals go back to their default action.
    sigemptyset(&none);
    sigemptyset(&def);
    for (int s : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&def, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int err = posix_spawn(&pid, file.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        SetLastError(WinErrorFromErrno(err, file.c_str()));
        return -1;
    }
    return pid;
}

ProcessObject* AsProcess(HANDLE h) {
    ProcessObject* p = HandleAs<ProcessObject>(h);
    if (!p) SetLastError(ERROR_INVALID_HANDLE);
    return p;
}

}  // namespace

HANDLE StartProcess(const WString& path, const std::vector<WString>& args, const WString* workDir,
                    DWORD* pid) {
    pid_t p = Spawn(path, args, workDir);
    if (p < 0) return nullptr;
    if (pid) *pid = static_cast<DWORD>(p);
    return new ProcessObject(p, PidfdOpen(p), true);
}

bool StartProcessDetached(const WString& path, const std::vector<WString>& args, const WString* workDir,
                          DWORD* pid) {
    HANDLE h = StartProcess(path, args, workDir, pid);
    if (!h) return false;
    // Closing the handle at once hands a child that is still running to the reaping thread in
    // OnClose. The id given to the caller may be reused after that.
    CloseHandle(h);
    return true;
}

DWORD WaitForProcess(HANDLE process, DWORD ms) {
    ProcessObject* p = AsProcess(process);
    return p ? p->Wait(ms) : kWaitFailed;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* code) {
    ProcessObject* p = AsProcess(process);
    if (!p || !code) return FALSE;
    *code = p->ExitCode();
    return TRUE;
}

DWORD GetProcessId(HANDLE process) {
    ProcessObject* p = AsProcess(process);
    return p ? static_cast<DWORD>(p->Pid()) : 0;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD pid) {
    // An id above INT_MAX would turn negative as a pid_t, and kill takes a negative id to mean a
    // process group.
    if (pid == 0 || pid > static_cast<DWORD>(INT_MAX) || !ProcessExists(static_cast<pid_t>(pid))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!SameUser(static_cast<pid_t>(pid))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    int fd = PidfdOpen(static_cast<pid_t>(pid));
    // The process may have ended since the checks above. Other failures are accepted: with -1 as
    // descriptor the object checks /proc instead.
    if (fd < 0 && errno == ESRCH) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return new ProcessObject(static_cast<pid_t>(pid), fd, false);
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    ProcessObject* p = AsProcess(process);
    if (!p) return FALSE;
    // SameUser is also false for a process that has gone; the second test keeps that from being
    // reported as access denied, and Terminate then counts it as success.
    if (!SameUser(p->Pid()) && ProcessExists(p->Pid())) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!p->Terminate(exitCode)) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

std::vector<ProcessEntry> ListProcesses() {
    std::vector<ProcessEntry> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        // Names that are not wholly a positive number, such as "self", are not processes. A
        // process that vanishes before ReadStat is simply left out.
        if (!end || *end || pid <= 0) continue;
        if (!SameUser(static_cast<pid_t>(pid))) continue;
        ProcessEntry pe;
        std::string comm;
        if (!ReadStat(static_cast<pid_t>(pid), pe.parentPid, comm)) continue;
        pe.pid = static_cast<DWORD>(pid);
        std::string exe = ExeLink(static_cast<pid_t>(pid));
        pe.exePath = Utf8ToWide(exe);
        pe.exeName = Utf8ToWide(ExeNameOf(static_cast<pid_t>(pid), exe, comm));
        out.push_back(std::move(pe));
    }
    closedir(d);
    return out;
}

std::vector<DWORD> FindProcessesByName(WStringView exeName) {
    std::vector<DWORD> out;
    for (const auto& p : ListProcesses())
        if (EqualsNoCase(p.exeName, exeName)) out.push_back(p.pid);
    return out;
}

DWORD GetParentProcessId(DWORD pid) {
    if (pid == 0 || pid > static_cast<DWORD>(INT_MAX)) return 0;
    DWORD ppid = 0;
    std::string comm;
    return ReadStat(static_cast<pid_t>(pid), ppid, comm) ? ppid : 0;
}

WString GetProcessImagePath(DWORD pid) {
    if (pid == 0 || pid > static_cast<DWORD>(INT_MAX)) return WString();
    return Utf8ToWide(ExeLink(static_cast<pid_t>(pid)));
}

WString GetProcessExeName(DWORD pid) {
    if (pid == 0 || pid > static_cast<DWORD>(INT_MAX)) return WString();
    DWORD ppid = 0;
    std::string comm;
    if (!ReadStat(static_cast<pid_t>(pid), ppid, comm)) return WString();
    return Utf8ToWide(ExeNameOf(static_cast<pid_t>(pid), ExeLink(static_cast<pid_t>(pid)), comm));
}

std::vector<WString> GetCommandLineArgs() {
    std::vector<WString> out;
    std::string cmd;
    if (!ReadSmallFile("/proc/self/cmdline", cmd)) return out;
    size_t start = 0;
    // The bytes a, NUL, NUL, b, NUL split into "a", "" and "b", so empty arguments are kept. A
    // last argument without its NUL is taken too.
    while (start < cmd.size()) {
        size_t end = cmd.find('\0', start);
        if (end == std::string::npos) end = cmd.size();
        out.push_back(Utf8ToWide(cmd.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

const char16_t* GetCommandLineW() {
    // Built on the first call and kept for the program's life, so the returned pointer stays
    // valid. Blanks inside an argument are not quoted; use GetCommandLineArgs where the boundaries
    // matter.
    static const WString line = [] {
        WString s;
        for (const auto& a : GetCommandLineArgs()) {
            if (!s.empty()) s += u' ';
            s += a;
        }
        return s;
    }();
    return line.c_str();
}

WString GetCurrentProcessPath() {
    return Utf8ToWide(ExeLink(getpid()));
}

bool IsUserAdmin() {
    return geteuid() == 0;
}
