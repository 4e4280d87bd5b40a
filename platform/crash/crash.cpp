/*
 * Turns a crash signal or a call to std::terminate into a CrashContext, passes it to the
 * registered callback or writes a dump itself, then ends the process by the original signal.
 * OnSignal and OnTerminate both go through Handle, which lets one thread in by way of
 * g_crashingThread, and then EndWith. InstallCrashSignals comes first: it fills the path and
 * callback that the handlers read and loads the unwinder before a handler needs it. The dump, copy
 * and start functions work on raw descriptors and on stack or static buffers, so a callback can
 * use them inside a handler.
 */
#include "platform/crash/crash.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <exception>

#include "platform/base/error.h"

extern char** environ;

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kAltStackSize = 256 * 1024;
constexpr size_t kThreadAltStackSize = 64 * 1024;

// Static storage, so a handler reads the path without the heap; CrashContext::dumpPath points
// here. When it is empty and no callback is set, Handle writes no dump.
char g_dumpPath[1024];
std::atomic<CrashCallback> g_callback{nullptr};
std::atomic<bool> g_installed{false};
// The kernel id of the thread that crashed first, 0 until then. It is not reset, because the
// process ends after the first crash.
std::atomic<long> g_crashingThread{0};
alignas(16) char g_altStack[kAltStackSize];

long ThreadId() {
    return static_cast<long>(syscall(SYS_gettid));
}

// ---- signal-safe output -----------------------------------------------------------------

class Out {
public:
    explicit Out(int fd) : fd_(fd) {}
    ~Out() { Flush(); }
    bool ok() const { return ok_; }

    Out& Str(const char* s) {
        while (*s) Put(*s++);
        return *this;
    }
    Out& Dec(long long v) {
        char tmp[24];
        int n = 0;
        // Negating in unsigned arithmetic keeps the smallest value defined: -9223372036854775808
        // has no positive long long, but here it becomes 9223372036854775808. The digits come out
        // lowest first and are then emitted backwards; 20 of them at most fit in tmp.
        unsigned long long u =
            v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        do {
            tmp[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        if (v < 0) Put('-');
        while (n) Put(tmp[--n]);
        return *this;
    }
    Out& Hex(unsigned long long v) {
        static const char* digits = "0123456789abcdef";
        Str("0x");
        // Sixteen digits with leading zeros, so addresses line up: 31 gives 0x000000000000001f.
        for (int shift = 60; shift >= 0; shift -= 4) Put(digits[(v >> shift) & 15]);
        return *this;
    }
    // Loops because write may take only part of the buffer or be interrupted. A failure is
    // remembered in ok_, which later successes do not clear, and the rest of the buffer is
    // dropped; len_ returns to 0 either way, so Put has room again.
    void Flush() {
        size_t done = 0;
        while (done < len_) {
            ssize_t n = write(fd_, buf_ + done, len_ - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok_ = false;
                break;
            }
            done += static_cast<size_t>(n);
        }
        len_ = 0;
    }

private:
    void Put(char c) {
        if (len_ == sizeof buf_) Flush();
        buf_[len_++] = c;
    }
    int fd_;
    bool ok_ = true;
    size_t len_ = 0;
    char buf_[1024];
};

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "?";
    }
}

DWORD ErrnoCode(int e) {
    switch (e) {
        case ENOENT:
            // The callers create their file, so ENOENT means that a folder on the way to it does
            // not exist.
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case ENOSPC:
            return ERROR_DISK_FULL;
        default:
            return ERROR_CANTWRITE;
    }
}

int CreatePrivate(const char* path) {
    unlink(path);  // a fresh file: no link or old mode survives
    // O_EXCL makes the open fail if something takes the name again after the unlink, rather than
    // write into it. The mode applies because the file is new.
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
}

void WriteRegisters(Out& out, const void* uc) {
    out.Str("registers:\n");
    if (!uc) {
        out.Str("  (none)\n");
        return;
    }
#if defined(__x86_64__)
    const auto* ctx = static_cast<const ucontext_t*>(uc);
    static const struct {
        const char* name;
        int index;
    } regs[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX},
                {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
                {"rdi", REG_RDI}, {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10},
                {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
                {"r15", REG_R15}, {"efl", REG_EFL}, {"err", REG_ERR}, {"trapno", REG_TRAPNO}};
    for (const auto& r : regs) {
        out.Str("  ").Str(r.name).Str(" ").Hex(
            static_cast<unsigned long long>(ctx->uc_mcontext.gregs[r.index]));
        out.Str("\n");
    }
#elif defined(__aarch64__)
    const auto* ctx = static_cast<const ucontext_t*>(uc);
    out.Str("  pc ").Hex(ctx->uc_mcontext.pc).Str("\n  sp ").Hex(ctx->uc_mcontext.sp).Str("\n");
    for (int i = 0; i < 31; ++i) out.Str("  x").Dec(i).Str(" ").Hex(ctx->uc_mcontext.regs[i]).Str("\n");
#else
    out.Str("  (not recorded on this architecture)\n");
#endif
}

void CopyFd(int from, Out& out, int to) {
    // The copy goes straight to the descriptor, past Out's buffer. Text still waiting there must
    // be written first or it would land after the copied bytes.
    out.Flush();
    char buf[4096];
    for (;;) {
        ssize_t n = read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        ssize_t done = 0;
        while (done < n) {
            ssize_t w = write(to, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return;
            done += w;
        }
    }
}

// ---- the handlers -----------------------------------------------------------------------

void Handle(const CrashContext& ctx) {
    long self = ThreadId();
    long expected = 0;
    // Only the first thread swaps 0 for its id. On failure, expected holds the id that is stored,
    // which tells a second crashing thread from a second crash of the same one.
    if (!g_crashingThread.compare_exchange_strong(expected, self)) {
        if (expected != self) {
            // Another thread is writing the dump; the process ends when it is done.
            for (;;) {
                struct timespec ts = {2, 0};
                nanosleep(&ts, nullptr);
            }
        }
        // For example, OnTerminate blocks no signals, so a fault while its dump is written enters
        // OnSignal on the same thread. Returning lets EndWith finish instead of starting another
        // dump.
        return;  // crashed again inside the handler: just end
    }
    CrashCallback cb = g_callback.load();
    if (cb) {
        cb(&ctx);
    } else if (g_dumpPath[0]) {
        DWORD err = 0;
        WriteCrashDump(g_dumpPath, &ctx, &err);
    }
}

void EndWith(int sig) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    // Inside OnSignal the signal is still blocked, so raise leaves it pending and the unblocking
    // below delivers it with the default action. From OnTerminate it normally is not blocked and
    // the process ends right here.
    raise(sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    // Reached only if the signal did not end the process. The status follows the shell's
    // convention: SIGSEGV, 11, gives 139.
    _exit(128 + sig);
}

void OnSignal(int sig, siginfo_t* info, void* uc) {
    int saved = errno;
    CrashContext ctx{sig, info ? info->si_code : 0, info ? info->si_addr : nullptr, uc, false, g_dumpPath};
    Handle(ctx);
    errno = saved;
    EndWith(sig);
}

void OnTerminate() {
    // There is no signal frame here, so the address and ucontext are null and the dump shows
    // "(none)" for the registers.
    CrashContext ctx{SIGABRT, 0, nullptr, nullptr, true, g_dumpPath};
    Handle(ctx);
    EndWith(SIGABRT);
}

void InstallHandlers() {
    stack_t ss;
    memset(&ss, 0, sizeof ss);
    // An alternate stack belongs to one thread, so this serves the calling thread alone; others
    // get theirs from PrepareThreadForCrashSignals. It is set before the handlers, whose
    // SA_ONSTACK relies on it.
    ss.ss_sp = g_altStack;
    ss.ss_size = sizeof g_altStack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = OnSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    // Blocks all five signals while one is handled. The kernel ends the process at once if a
    // blocked one is then raised by a fault in the handler itself.
    for (int s : kSignals) sigaddset(&sa.sa_mask, s);
    for (int s : kSignals) sigaction(s, &sa, nullptr);
    std::set_terminate(OnTerminate);
}

// A thread's own alternate stack, released when the thread ends. It is mapped rather than
// taken from the heap: its pages cost memory only once a signal runs on them, and a
// thread that never crashes (nearly all of them) never touches them.
struct ThreadAltStack {
    void* memory = nullptr;
    ~ThreadAltStack() {
        if (!memory) return;
        stack_t current;
        // Switched off only if it is still the current one, since other code may have set its own
        // stack meanwhile. It must be off before munmap, or a later signal would run on unmapped
        // memory.
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory) {
            stack_t off;
            memset(&off, 0, sizeof off);
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        }
        munmap(memory, kThreadAltStackSize);
    }
};
thread_local ThreadAltStack t_altStack;

}  // namespace

void PrepareThreadForCrashSignals() {
    stack_t current;
    if (t_altStack.memory || sigaltstack(nullptr, &current) != 0) return;
    // A stack set by someone else is kept, and t_altStack.memory stays null, so the destructor
    // does not touch it.
    if (!(current.ss_flags & SS_DISABLE)) return;  // the thread has one already
    void* memory = mmap(nullptr, kThreadAltStackSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t ss;
    memset(&ss, 0, sizeof ss);
    ss.ss_sp = memory;
    ss.ss_size = kThreadAltStackSize;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(memory, kThreadAltStackSize);
        return;
    }
    // Recorded only once the kernel has accepted the stack; the destructor then owns the mapping.
    t_altStack.memory = memory;
}

bool InstallCrashSignals(const char* dumpPath, CrashCallback callback) {
    size_t n = dumpPath ? strlen(dumpPath) : 0;
    // The terminating zero needs a byte, so 1023 bytes fit and 1024 are refused with nothing
    // changed. A null path is taken as an empty one. Later calls replace the path and callback but
    // leave the handlers alone.
    if (n >= sizeof g_dumpPath) return false;
    memcpy(g_dumpPath, dumpPath ? dumpPath : "", n);
    g_dumpPath[n] = 0;
    g_callback.store(callback);
    if (!g_installed.exchange(true)) {
        // The first backtrace loads the unwinder; do it now, outside any handler.
        void* frames[4];
        backtrace(frames, 4);
        InstallHandlers();
    }
    return true;
}

void ReinstallCrashSignals() {
    if (g_installed.load()) InstallHandlers();
}

bool WriteCrashDump(const char* path, const CrashContext* ctx, DWORD* error) {
    int fd = CreatePrivate(path);
    if (fd < 0) {
        if (error) *error = ErrnoCode(errno);
        return false;
    }
    bool ok;
    {
        Out out(fd);
        out.Str("VESK CRASH DUMP 1\n");
        if (ctx) {
            out.Str("signal: ").Dec(ctx->signal).Str(" (").Str(SignalName(ctx->signal)).Str(")\n");
            out.Str("origin: ").Str(ctx->fromTerminate ? "terminate" : "signal").Str("\n");
            out.Str("code: ").Dec(ctx->code).Str("\n");
            out.Str("address: ").Hex(reinterpret_cast<uintptr_t>(ctx->address)).Str("\n");
        }
        out.Str("pid: ").Dec(getpid()).Str("\ntid: ").Dec(ThreadId()).Str("\n");
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        out.Str("time: ").Dec(ts.tv_sec).Str("\n");
        WriteRegisters(out, ctx ? ctx->ucontext : nullptr);
        out.Str("backtrace:\n");
        // Puts the header and registers in the file before unwinding, which may itself crash on a
        // damaged stack.
        out.Flush();
        void* frames[64];
        int count = backtrace(frames, 64);
        for (int i = 0; i < count; ++i)
            out.Str("  #").Dec(i).Str(" ").Hex(reinterpret_cast<uintptr_t>(frames[i])).Str("\n");
        out.Str("symbols:\n");
        // backtrace_symbols_fd writes directly to fd and takes no heap memory, unlike
        // backtrace_symbols. The flush keeps the heading above its lines.
        out.Flush();
        backtrace_symbols_fd(frames, count, fd);
        out.Str("memory map:\n");
        int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        if (maps >= 0) {
            CopyFd(maps, out, fd);
            close(maps);
        }
        out.Str("end\n");
        // ok() must see the result of the last write, so the flush cannot be left to the
        // destructor.
        out.Flush();
        ok = out.ok();
    }
    int e = errno;
    if (fsync(fd) != 0 && ok) e = errno;
    if (close(fd) != 0) ok = false;
    if (!ok && error) *error = ErrnoCode(e);
    return ok;
}

bool WriteCrashErrorFile(const char* path, DWORD code) {
    int fd = CreatePrivate(path);
    if (fd < 0) return false;
    // Lowest byte first whatever the machine's byte order: code 5 is stored as 05 00 00 00.
    unsigned char b[4] = {static_cast<unsigned char>(code), static_cast<unsigned char>(code >> 8),
                          static_cast<unsigned char>(code >> 16), static_cast<unsigned char>(code >> 24)};
    bool ok = write(fd, b, 4) == 4;
    return close(fd) == 0 && ok;
}

bool CrashCopyFile(const char* from, const char* to) {
    // Opened before the target is replaced, so a missing source leaves an old target in place.
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int outFd = CreatePrivate(to);
    if (outFd < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    char buf[4096];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        ssize_t done = 0;
        while (ok && done < n) {
            ssize_t w = write(outFd, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0)
                ok = false;
            else
                done += w;
        }
        if (!ok) break;
    }
    close(in);
    // close can report a late write error, so its result counts too.
    return close(outFd) == 0 && ok;
}

namespace {
// fork() runs the process's fork handlers, which take locks (the allocator's among them)
// that the crashing thread may hold; the system call alone takes none.
pid_t ForkWithoutHandlers() {
#if defined(SYS_fork)
    return static_cast<pid_t>(syscall(SYS_fork));
#else
    // With SIGCHLD as the only flag, clone acts as fork does, and waitpid can wait for the child.
    return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
#endif
}
}  // namespace

bool CrashStartProgram(const char* path, const char* const* argv) {
    pid_t pid = ForkWithoutHandlers();
    if (pid < 0) return false;
    if (pid == 0) {
        // Grandchild runs the program, so it is never our zombie.
        pid_t inner = ForkWithoutHandlers();
        if (inner == 0) {
            // The program inherits no descriptor beyond 0-2.
            if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
                for (int fd = 3; fd < 65536; ++fd) close(fd);
            // The default actions keep a fault before execve from running our crash handlers in
            // the new process.
            for (int s : kSignals) signal(s, SIG_DFL);
            sigset_t none;
            // The signal mask survives execve. When called from a handler it blocks the crash
            // signals, and the program would start with them blocked.
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(path, const_cast<char* const*>(argv), environ);
            _exit(127);
        }
        // Tells the parent only whether the second fork worked; an execve that fails later ends
        // the grandchild with 127, which nobody here sees. _exit skips the exit handlers and
        // stream buffers copied from the crashed process.
        _exit(inner < 0 ? 1 : 0);
    }
    int status = 0;
    // Waits for the short-lived middle process, not for the program.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
