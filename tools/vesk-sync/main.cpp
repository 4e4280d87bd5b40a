// vesk-sync: the headless sync runner. It sets up a private program folder (sync.ini and the
// network library beside it), creates the engine through the facade, logs in to one
// enterprise space, starts syncing one folder and prints one line per state change and
// progress snapshot on stdout. SIGINT or SIGTERM stops the sync and destroys the engine.
//
//   vesk-sync --client-ini FILE | --host H:P --ca FILE --sign-key HEX
//             --account ZID --credential-file FILE|-
//             --eid E --folder DIR [--state DIR] [--http] [--login-timeout S]
//             [--exclude FOLDER]... [--commands]
//
// The credential comes from a file or, with "-", from the first line of stdin; never from
// the command line, which every local user can read in the process list.
// --http makes the account use plain HTTP (the per-account "ssl" setting 0); without it the
// account uses HTTPS. sync.ini in the program folder keeps every setting a user put there:
// the runner only sets its [server] keys sign_key, default_host and open_api_host.
//
// --exclude leaves a cloud folder ("/a/b") out of syncing from the start (selective sync).
// --commands reads lines from stdin while it runs: "exclude FOLDER" leaves a folder out,
// "include FOLDER" takes it back in; each is answered by "selective <verb> <folder> ok|failed".
// "fastdown PATH" (a file's path in the cloud, "/a/b.txt") downloads that file before the
// others; answered by "fastdown <path> ok|failed".
//
// Lines on stdout (one event each, flushed at once):
//   "runner pid=<pid> program=<folder>"     set-up done, engine created
//   "state <n> <name>"                      the engine entered state n ("state 6 ok": idle)
//   "login ok"                              the account's user detail is loaded
//   "progress down=<n> <KB/s> up=<n> <KB/s> pct=<p>"   periodic snapshot while syncing
//   "error kind=<k> code=<c> <text>"        the shown error changed ("error kind=0" cleared)
//   "notify 112 <name>"                     the first local delete (the tip is shown once)
//   "notify 113 <path> size=<n> limit=<m>"  a file above the account's size limit stays local
//   "notify <code> [text]"                  other notifications worth a line
//   "selective <verb> <folder> ok|failed"   a selective-sync change was applied
//   "fastdown <path> ok|failed"             a priority download was asked for
//   "stopped"                               the engine is destroyed; the program ends
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/explorer/engine_links.h"
#include "engine/core/local_store_mgr.h"
#include "engine/facade/sync.h"
#include "engine/records/engine_types.h"
#include "engine/records/tips.h"
#include "foundation/config/sync_config.h"
#include "platform/session/session_client.h"
#include "platform/shell/shell_notify.h"
#include "platform/text/text.h"
#include "protocol/cmd/cmd_mgr.h"

namespace {

constexpr int kNotifyStatus = 100;
constexpr int kNotifyLoginDone = 101;
constexpr int kNotifyMessage = 102;
constexpr int kNotifySpeed = 103;
constexpr int kNotifySyncFinished = 107;
constexpr int kNotifyFirstSyncDone = 110;
constexpr int kNotifyFirstDelete = 112;
constexpr int kNotifyFileTooBig = 113;
constexpr int kNotifySpaceFull = 114;
constexpr int kNotifyFileRefused = 124;

std::atomic<int> g_signal{0};

void OnSignal(int sig) {
    g_signal.store(sig);
}

std::mutex g_outLock;

void Say(const std::string& line) {
    std::lock_guard<std::mutex> hold(g_outLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// One line of text without line breaks, for a stdout line.
std::string OneLine(const WString& text) {
    std::string s = WideToUtf8(text);
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

const char* StateName(int32_t state) {
    switch (state) {
        case kStateWaitLogin:
            return "wait_login";
        case kStateLogining:
            return "logining";
        case kStateLoginOk:
            return "login_ok";
        case kStateCheckCloud:
            return "CheckCloud";
        case kStateCheckOffline:
            return "CheckOffline";
        case kStateMonitor:
            return "monitor";
        case kStateOk:
            return "ok";
        case kStateStop:
            return "stop";
        default:
            return "";
    }
}

struct Options {
    std::string clientIni;
    std::string host;  // host:port of the API
    std::string caFile;
    std::string signKey;
    std::string openApiHost;  // the push server list's host; empty: the version poll only
    std::string account;
    std::string credential;
    std::string eid;
    std::string folder;
    std::string state;
    bool http = false;
    int loginTimeout = 0;               // seconds; 0 = keep waiting (the engine retries the login itself)
    std::vector<std::string> excluded;  // cloud folders left out from the start
    bool commands = false;              // read selective-sync commands from stdin
};

void Usage() {
    std::fprintf(stderr,
                 "usage: vesk-sync (--client-ini FILE | --host H:P --ca FILE --sign-key HEX)\n"
                 "                 --account ZID --credential-file FILE|-\n"
                 "                 --eid E --folder DIR [--state DIR] [--http] [--login-timeout S]\n"
                 "                 [--open-api-host H:P] [--exclude FOLDER]... [--commands]\n");
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    size_t at = 0;
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
    return s.substr(at);
}

// key=value lines of the service's client.ini (section headers and comments skipped).
bool ReadClientIni(const std::string& path, std::map<std::string, std::string>& out) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '[' || line[0] == ';' || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        out[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
    }
    return true;
}

bool ParseArgs(int argc, char** argv, Options& o) {
    std::string credentialFile;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        bool ok = true;
        if (a == "--client-ini")
            ok = value(o.clientIni);
        else if (a == "--host")
            ok = value(o.host);
        else if (a == "--ca")
            ok = value(o.caFile);
        else if (a == "--sign-key")
            ok = value(o.signKey);
        else if (a == "--open-api-host")
            ok = value(o.openApiHost);
        else if (a == "--account")
            ok = value(o.account);
        else if (a == "--credential") {
            std::fprintf(
                stderr,
                "vesk-sync: --credential is not accepted: every local user can read the command line; "
                "use --credential-file FILE, or --credential-file - to read it from standard input\n");
            return false;
        } else if (a == "--credential-file")
            ok = value(credentialFile);
        else if (a == "--eid")
            ok = value(o.eid);
        else if (a == "--folder")
            ok = value(o.folder);
        else if (a == "--state")
            ok = value(o.state);
        else if (a == "--http")
            o.http = true;
        else if (a == "--commands")
            o.commands = true;
        else if (a == "--exclude") {
            std::string folder;
            ok = value(folder);
            o.excluded.push_back(folder);
        } else if (a == "--login-timeout") {
            std::string t;
            ok = value(t);
            o.loginTimeout = std::atoi(t.c_str());
        } else {
            std::fprintf(stderr, "vesk-sync: unknown argument %s\n", a.c_str());
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "vesk-sync: %s needs a value\n", a.c_str());
            return false;
        }
    }
    if (credentialFile == "-") {
        char line[4096];
        if (std::fgets(line, sizeof line, stdin)) o.credential = line;
    } else if (!credentialFile.empty()) {
        std::ifstream in(credentialFile);
        if (!in) {
            std::fprintf(stderr, "vesk-sync: cannot read %s\n", credentialFile.c_str());
            return false;
        }
        std::getline(in, o.credential);
    }
    o.credential = Trim(o.credential);
    if (!o.clientIni.empty()) {
        std::map<std::string, std::string> ini;
        if (!ReadClientIni(o.clientIni, ini)) {
            std::fprintf(stderr, "vesk-sync: cannot read %s\n", o.clientIni.c_str());
            return false;
        }
        if (o.host.empty()) o.host = o.http ? ini["http_host"] : ini["api_host"];
        if (o.caFile.empty()) o.caFile = ini["ca_file"];
        if (o.signKey.empty()) o.signKey = ini["sign_key"];
        if (o.openApiHost.empty()) o.openApiHost = ini["open_api_host"];
    }
    if (o.state.empty()) {
        const char* xdg = std::getenv("XDG_STATE_HOME");
        const char* home = std::getenv("HOME");
        if (xdg && *xdg)
            o.state = std::string(xdg) + "/vesk-sync";
        else if (home && *home)
            o.state = std::string(home) + "/.local/state/vesk-sync";
    }
    while (o.folder.size() > 1 && o.folder.back() == '/') o.folder.pop_back();
    const char* missing = o.host.empty()         ? "--host"
                          : o.signKey.empty()    ? "--sign-key"
                          : o.account.empty()    ? "--account"
                          : o.credential.empty() ? "--credential-file"
                          : o.eid.empty()        ? "--eid"
                          : o.folder.empty()     ? "--folder"
                          : o.state.empty()      ? "--state"
                                                 : nullptr;
    if (missing) {
        std::fprintf(stderr, "vesk-sync: %s is missing\n", missing);
        return false;
    }
    if (o.folder[0] != '/') {
        std::fprintf(stderr, "vesk-sync: the sync folder must be an absolute path\n");
        return false;
    }
    return true;
}

bool MakeFolder(const std::string& path, mode_t mode) {
    std::string at;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            at = path.substr(0, i);
            if (mkdir(at.c_str(), mode) != 0 && errno != EEXIST) return false;
        }
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t mode) {
    const std::string temp = path + ".new";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            close(fd);
            unlink(temp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    fchmod(fd, mode);
    if (fsync(fd) != 0 || close(fd) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return rename(temp.c_str(), path.c_str()) == 0;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string OwnFolder() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<size_t>(n));
    return path.substr(0, path.find_last_of('/'));
}

// sync.ini with the runner's [server] keys set to `keys` and every other line kept as it
// was (engine settings a user added, comments, other sections). Keys are matched without
// regard to case, as the settings reader does.
std::string MergeSyncIni(const std::string& old,
                         const std::vector<std::pair<std::string, std::string>>& keys) {
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    std::vector<std::string> lines;
    {
        size_t at = 0;
        while (at < old.size()) {
            size_t end = old.find('\n', at);
            if (end == std::string::npos) end = old.size();
            std::string line = old.substr(at, end - at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            at = end + 1;
        }
    }
    std::vector<bool> written(keys.size(), false);
    std::vector<std::string> out;
    bool inServer = false;
    bool sawServer = false;
    auto flushMissing = [&] {
        for (size_t k = 0; k < keys.size(); ++k)
            if (!written[k]) {
                out.push_back(keys[k].first + "=" + keys[k].second);
                written[k] = true;
            }
    };
    for (const std::string& line : lines) {
        const std::string t = Trim(line);
        if (!t.empty() && t[0] == '[') {
            if (inServer) flushMissing();
            inServer = lower(t) == "[server]";
            sawServer = sawServer || inServer;
            out.push_back(line);
            continue;
        }
        if (inServer) {
            const size_t eq = t.find('=');
            bool replaced = false;
            if (eq != std::string::npos && t[0] != ';' && t[0] != '#') {
                const std::string key = lower(Trim(t.substr(0, eq)));
                for (size_t k = 0; k < keys.size(); ++k)
                    if (key == keys[k].first) {
                        if (!written[k]) out.push_back(keys[k].first + "=" + keys[k].second);
                        written[k] = true;
                        replaced = true;
                    }
            }
            if (replaced) continue;
        }
        out.push_back(line);
    }
    while (!out.empty() && Trim(out.back()).empty()) out.pop_back();
    if (inServer) flushMissing();
    if (!sawServer) {
        out.push_back("[server]");
        flushMissing();
    }
    std::string text;
    for (const std::string& line : out) text += line + "\r\n";
    return text;
}

// The private program folder: "sync.ini" with the service's address and signing constant,
// and a copy of the network library (the engine loads it from its program folder only).
bool PrepareProgramFolder(const Options& o, const std::string& folder) {
    if (!MakeFolder(folder, 0700)) {
        std::fprintf(stderr, "vesk-sync: cannot create %s: %s\n", folder.c_str(), std::strerror(errno));
        return false;
    }
    std::vector<std::pair<std::string, std::string>> keys = {{"sign_key", o.signKey},
                                                             {"default_host", o.host}};
    if (!o.openApiHost.empty()) keys.emplace_back("open_api_host", o.openApiHost);
    const std::string ini = MergeSyncIni(ReadFile(folder + "/sync.ini"), keys);
    if (!WriteFileAtomically(folder + "/sync.ini", ini, 0600)) {
        std::fprintf(stderr, "vesk-sync: cannot write %s/sync.ini\n", folder.c_str());
        return false;
    }
    const std::string library = OwnFolder() + "/VeskNetUL.dll";
    const std::string bytes = ReadFile(library);
    if (bytes.empty()) {
        std::fprintf(stderr, "vesk-sync: the network library %s is missing\n", library.c_str());
        return false;
    }
    if (ReadFile(folder + "/VeskNetUL.dll") != bytes &&
        !WriteFileAtomically(folder + "/VeskNetUL.dll", bytes, 0755)) {
        std::fprintf(stderr, "vesk-sync: cannot copy the network library into %s\n", folder.c_str());
        return false;
    }
    return true;
}

// What the notification callback hands to the main loop.
struct RunnerEvents {
    std::atomic<int> loginDone{0};
    std::mutex lock;
    int32_t lastErrorKind = 0;
    int32_t lastErrorCode = 0;
};

RunnerEvents g_events;

void ReportState(int32_t state) {
    static std::atomic<int32_t> last{-1};
    if (last.exchange(state) == state) return;
    Say("state " + std::to_string(state) + " " + StateName(state));
}

void ReportError(const SyncStatusInfo& info) {
    std::lock_guard<std::mutex> hold(g_events.lock);
    if (info.errorKind == g_events.lastErrorKind && info.errorCode == g_events.lastErrorCode) return;
    g_events.lastErrorKind = info.errorKind;
    g_events.lastErrorCode = info.errorCode;
    Say("error kind=" + std::to_string(info.errorKind) + " code=" + std::to_string(info.errorCode) +
        (info.errorText.empty() ? std::string() : " " + OneLine(info.errorText)));
}

// Engine thread: keep it short, never block.
int OnNotify(void*, int code, int size, void* data) {
    switch (code) {
        case kNotifyStatus:
            ReportState(GetLocalStoreMgr().State());
            if (data && size == static_cast<int>(sizeof(SyncStatusInfo)))
                ReportError(*static_cast<const SyncStatusInfo*>(data));
            break;
        case kNotifyLoginDone:
            Say("login ok");
            g_events.loginDone.store(1);
            break;
        case kNotifySpeed:
            if (data && size == static_cast<int>(sizeof(SyncStatusInfo))) {
                const auto& s = *static_cast<const SyncStatusInfo*>(data);
                Say("progress down=" + std::to_string(s.downloadCount) + " " +
                    std::to_string(s.downloadSpeed) + "KB/s up=" + std::to_string(s.uploadCount) + " " +
                    std::to_string(s.uploadSpeed) + "KB/s pct=" + std::to_string(s.progress));
            }
            break;
        case kNotifyMessage:
            Say("notify 102" +
                (data && size > 0 ? " " + OneLine(static_cast<const WCHAR*>(data)) : std::string()));
            break;
        case kNotifyFirstDelete:
            if (data && size == static_cast<int>(sizeof(LOCAL_TIPS)))
                Say("notify 112 " + OneLine(static_cast<const LOCAL_TIPS*>(data)->path));
            else
                Say("notify 112");
            break;
        case kNotifyFileTooBig:
            if (data && size == static_cast<int>(sizeof(FILEBIG_TIPS))) {
                const auto& t = *static_cast<const FILEBIG_TIPS*>(data);
                Say("notify 113 " + OneLine(t.path) + " size=" + std::to_string(t.fileSize) +
                    " limit=" + std::to_string(t.sizeLimit));
            } else {
                Say("notify 113");
            }
            break;
        case kNotifySyncFinished:
        case kNotifyFirstSyncDone:
        case kNotifySpaceFull:
        case kNotifyFileRefused:
            Say("notify " + std::to_string(code));
            break;
        default:
            break;
    }
    return 1;
}

using Clock = std::chrono::steady_clock;

// A cloud folder as the user names it ("/a/b", "a/b/") in the engine's node form ("\\a\\b");
// empty for the root or a name the engine could never hold.
WString FolderNodePath(const std::string& folder) {
    std::string out;
    size_t at = 0;
    while (at < folder.size()) {
        size_t end = folder.find_first_of("/\\", at);
        if (end == std::string::npos) end = folder.size();
        const std::string part = folder.substr(at, end - at);
        at = end + 1;
        if (part.empty()) continue;
        if (part == "." || part == "..") return WString();
        out += "\\" + part;
    }
    return Utf8ToWide(out);
}

// Selective-sync commands read from stdin by their own thread, applied by the main loop.
struct CommandQueue {
    std::mutex lock;
    std::vector<std::string> lines;
};

CommandQueue g_commands;

void ReadCommands() {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, stdin)) {
        std::string line = Trim(buf);
        if (line.empty()) continue;
        std::lock_guard<std::mutex> hold(g_commands.lock);
        g_commands.lines.push_back(std::move(line));
    }
}

// Applies one change of the selection: action 0 leaves the folder out, 1 takes it back in.
bool ApplySelection(ISync3* engine, const std::string& folder, uint16_t action) {
    const WString path = FolderNodePath(folder);
    if (path.empty()) return false;
    const SelectiveSyncItem item{path, action, 0};
    return engine->SetSelectiveSync(&item, 1, 0);
}

void RunCommand(ISync3* engine, const std::string& syncFolder, const std::string& line) {
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string folder = space == std::string::npos ? std::string() : Trim(line.substr(space + 1));
    if (verb == "fastdown") {
        // The node path's parts below the sync folder; ".." is refused there.
        WString node = FolderNodePath(folder);
        for (char16_t& ch : node)
            if (ch == u'\\') ch = u'/';
        const bool ok = !node.empty() && engine->FastDown((Utf8ToWide(syncFolder) + node).c_str()) == 1;
        Say("fastdown " + folder + (ok ? " ok" : " failed"));
        return;
    }
    if ((verb != "exclude" && verb != "include") || folder.empty()) {
        Say("selective " + line + " failed");
        return;
    }
    const bool ok = ApplySelection(engine, folder, verb == "exclude" ? 0 : 1);
    Say("selective " + verb + " " + folder + (ok ? " ok" : " failed"));
}

}  // namespace

int main(int argc, char** argv) {
    // Each thread that allocates would get a heap of its own (up to eight per core), each
    // holding freed blocks that no other thread reuses. The engine's threads mostly wait, and
    // each thread's own cache of small blocks spares it the heap's lock, so one heap serves
    // them all without queueing: a second one only kept its own freed blocks (about 1 MB
    // more at the peak with 20 000 files, at the same speed).
    mallopt(M_ARENA_MAX, 1);
    Options o;
    if (!ParseArgs(argc, argv, o)) {
        Usage();
        return 64;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (!MakeFolder(o.state, 0700) || !MakeFolder(o.folder, 0755)) {
        std::fprintf(stderr, "vesk-sync: cannot create %s or %s\n", o.state.c_str(), o.folder.c_str());
        return 1;
    }
    const std::string program = o.state + "/prog";
    if (!PrepareProgramFolder(o, program)) return 1;
    setenv("VESK_PROGRAM_DIR", program.c_str(), 1);
    if (!o.caFile.empty()) setenv("VESK_NET_CA_FILE", o.caFile.c_str(), 1);
    // The service is on loopback: a proxy of the environment would only get in the way.
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);
    // The network library's TLS is OpenSSL's; the other TLS library comes in only as a
    // dependency of protocols the runner never speaks (rtmp, ldap), and those initialise it
    // themselves. Left to itself it initialises on loading, which costs about 0.6 MB of its
    // pages and its heap for nothing. A value the user set is kept.
    setenv("GNUTLS_NO_IMPLICIT_INIT", "1", 0);

    // The engine tells the file manager's bar about changed ignore lists through a named
    // event; it reaches the user's other processes through the session broker.
    if (!vesk::session::UseSessionBroker()) {
        std::fprintf(stderr, "vesk-sync: no session broker; named events stay in this process\n");
    }

    // The shell's change notifications have no reader in this process: no copy of the last
    // paths touched is kept for one.
    KeepShellNotifyRecords(false);
    // The file manager's status pipe and the sync folder's shell shortcut, as the application has them.
    LinkExplorerToEngine();
    ISync3* engine = CreateSyncEngine();
    if (!engine) {
        std::fprintf(stderr, "vesk-sync: the engine could not be created\n");
        return 1;
    }
    engine->SetNotifyCallback(&OnNotify, nullptr);
    Say("runner pid=" + std::to_string(getpid()) + " program=" + program);

    const WString account = Utf8ToWide(o.account);
    const WString eid = Utf8ToWide(o.eid);
    const WString folder = Utf8ToWide(o.folder);
    engine->SetUser(account.c_str(), Utf8ToWide(o.credential).c_str());
    // The sync folder belongs to the account in this enterprise: name the enterprise first.
    GetSyncConfig().SetEnterpriseId(eid);
    // The account's own setting, so that every later reload of the account settings keeps it.
    if (!GetSyncConfig().SetAccountInt(u"ssl", o.http ? 0 : 1)) GetSyncConfig().ssl = o.http ? 0 : 1;
    engine->SetSyncPath(folder.c_str());
    const std::string linkFolder = o.state + "/links";
    MakeFolder(linkFolder, 0700);
    const WString link = Utf8ToWide(linkFolder + "/" + o.folder.substr(o.folder.find_last_of('/') + 1));
    if (!engine->ApplySyncFolder(folder.c_str(), link.c_str())) Say("notify apply-sync-folder failed");
    engine->LoginEnterprise(eid.c_str());

    if (o.commands) std::thread(ReadCommands).detach();

    const auto started = Clock::now();
    bool startPosted = false;
    // Commands wait for the first start only: a login report that arrives after the start was
    // posted (late, on a busy machine) clears startPosted and must not hold them back.
    bool commandsOpen = false;
    int exitCode = 0;
    while (g_signal.load() == 0) {
        const int32_t state = GetLocalStoreMgr().State();
        ReportState(state);
        if (g_events.loginDone.exchange(0) != 0) startPosted = false;
        if (!startPosted && state == kStateLoginOk) {
            // The folders left out from the start are saved before syncing starts, so the
            // first listing already skips them.
            for (const std::string& folder : o.excluded)
                Say(std::string("selective exclude ") + folder +
                    (ApplySelection(engine, folder, 0) ? " ok" : " failed"));
            engine->PostUserRequest(kRequestStart);
            startPosted = true;
            commandsOpen = true;
        }
        if (o.loginTimeout > 0 && state <= kStateLogining &&
            Clock::now() - started > std::chrono::seconds(o.loginTimeout) && !startPosted) {
            SyncStatusInfo info;
            engine->GetSyncStatus(info);
            std::fprintf(stderr, "vesk-sync: no login within %d s (error %d/%d %s)\n", o.loginTimeout,
                         info.errorKind, info.errorCode, OneLine(info.errorText).c_str());
            exitCode = 2;
            break;
        }
        if (commandsOpen) {
            std::vector<std::string> lines;
            {
                std::lock_guard<std::mutex> hold(g_commands.lock);
                lines.swap(g_commands.lines);
            }
            for (const std::string& line : lines) RunCommand(engine, o.folder, line);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // Stop syncing, give the engine a moment to reach the stop state, then tear it down.
    engine->PostUserRequest(kRequestStop);
    const auto stopAsked = Clock::now();
    while (GetLocalStoreMgr().State() != kStateStop && Clock::now() - stopAsked < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ReportState(GetLocalStoreMgr().State());
    engine->SetNotifyCallback(nullptr, nullptr);
    DestroySyncEngine(engine);
    // The network library last: its transfers ended with the engine thread.
    GetCmdMgr().Uninit();
    Say("stopped");
    return exitCode;
}
