/*
 * Assembles the service and runs it: Start opens the store, settles the signing key and
 * certificate, binds an HTTPS, an HTTP and a control listener, writes client.ini and then starts
 * the threads. Requests from both public listeners take one path, through RouteAndLog and Route
 * into the shared Service, while the control listener accepts fault rules from holders of a token.
 * A further thread watches the store for changed spaces and passes them to the push hub when that
 * is built in. Everything hangs on one Impl, and Stop takes it down in an order that later steps
 * rely on.
 */
#include "service/src/server.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

#include "service/src/api.h"
#include "service/src/http_server.h"
#include "service/src/store.h"
#include "service/src/util.h"

#ifdef VESK_SERVICE_HAVE_PUSH
#include "service/push/push_hub.h"
#endif

namespace vesk::service {

namespace {

// Copies what the handlers need out of the raw request. The cookie is passed on undecoded, and
// form parts are split only for a multipart body; the type is compared in lower case because media
// types ignore case, while ParseMultipart gets the header as sent.
HttpIn FromRaw(const RawRequest& req) {
    HttpIn in;
    in.verb = req.method;
    in.path = req.path;
    in.target = req.target;
    in.body = req.body;
    in.contentType = req.Header("Content-Type");
    in.cookie = req.Header("Cookie");
    in.remoteAddr = req.remoteAddr;
    in.https = req.https;
    if (ToLowerAscii(in.contentType).rfind("multipart/form-data", 0) == 0)
        ParseMultipart(req.body, in.contentType, &in.parts);
    return in;
}

HttpOut NotFound() {
    HttpOut out;
    out.status = 404;
    out.contentType = "text/plain";
    out.body = "not found\n";
    return out;
}

// The counterpart of FromRaw for the control listener. Cookie, https and parts keep their defaults
// there.
HttpIn FromHttplib(const httplib::Request& req) {
    HttpIn in;
    in.verb = req.method;
    in.path = req.path;
    in.target = req.target;
    in.body = req.body;
    in.contentType = req.get_header_value("Content-Type");
    in.remoteAddr = req.remote_addr;
    return in;
}

// Returns null and sets *err on failure. On success the caller owns the context; Start keeps it in
// Impl and the destructor of Server frees it.
SSL_CTX* MakeTlsContext(const std::string& cert, const std::string& key, std::string* err) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        *err = "cannot create the TLS context";
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // The last of the three tests confirms that the key belongs to the certificate, so a
    // mismatched pair of files stops the start instead of failing at each handshake.
    if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        *err = "cannot load the certificate";
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

// The value of a query key of a request target ("/intf.php?method=User.login&..."), kept to
// the characters an API method name uses.
std::string QueryValue(const std::string& target, const std::string& key) {
    // For "/intf.php?method=User.login&a=1" the question mark is at 9, so the first pair runs from
    // 10 up to the ampersand at 27 and yields "User.login".
    const size_t q = target.find('?');
    if (q == std::string::npos) return {};
    size_t at = q + 1;
    while (at < target.size()) {
        size_t end = target.find('&', at);
        if (end == std::string::npos) end = target.size();
        const std::string pair = target.substr(at, end - at);
        // The comparison includes the equals sign, so looking for "method" does not match
        // "methods=x". The first match decides, even if its value is empty.
        if (pair.compare(0, key.size() + 1, key + "=") == 0) {
            std::string v;
            // Nothing is percent-decoded: "a%20b" becomes "a20b". Dropping the other characters
            // and cutting at 64 keeps the value a single short field of the log line.
            for (char c : pair.substr(key.size() + 1))
                if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_') v += c;
            return v.substr(0, 64);
        }
        at = end + 1;
    }
    return {};
}

// The errno of an answer: the header of a raw reply, else the element of an XML or the key
// of a JSON reply; "-" when it has none.
std::string AnswerErrno(const HttpOut& out) {
    // Header names ignore case, so they are lowered before comparing. The header comes first
    // because a raw reply's body may be file content in which the text searched for below could
    // occur by chance.
    for (const auto& [name, value] : out.headers)
        if (ToLowerAscii(name) == "errno") return value;
    const std::string& b = out.body;
    size_t at = b.find("<errno>");
    if (at != std::string::npos) {
        // Skips the 7 characters of the opening tag. An element longer than 12 characters is not
        // taken as a number, and the search goes on with the JSON form.
        at += 7;
        const size_t end = b.find('<', at);
        if (end != std::string::npos && end - at <= 12) return b.substr(at, end - at);
    }
    at = b.find("\"errno\":");
    if (at != std::string::npos) {
        // Skips the 8 characters of the quoted key and its colon, then collects digits and minus
        // signs: {"errno":-12,"a":1} gives "-12". The limit of 12 characters bounds the log field.
        at += 8;
        std::string v;
        while (at < b.size() && (std::isdigit(static_cast<unsigned char>(b[at])) || b[at] == '-') &&
               v.size() < 12)
            v += b[at++];
        if (!v.empty()) return v;
    }
    return "-";
}

}  // namespace

// The state shared by the listener threads, the control thread and Watch. Members are destroyed in
// reverse order, so svc goes before the store it was given a pointer to.
struct Server::Impl {
    ServeOptions opts;
    Store store;
    std::unique_ptr<Service> svc;
    SSL_CTX* tls = nullptr;
    std::unique_ptr<HttpServer> https;
    std::unique_ptr<HttpServer> http;
    std::unique_ptr<httplib::Server> control;
    std::vector<std::thread> threads;
    std::atomic<bool> stopping{false};
    int httpsPort = 0, httpPort = 0, controlPort = 0, pushPort = 0, listPort = 0;
    std::string controlToken;
#ifdef VESK_SERVICE_HAVE_PUSH
    std::unique_ptr<push::PushHub> hub;
#endif

    // File descriptor of the request log; -1 means that no log is kept. The lock below keeps lines
    // from different connection threads apart.
    int requestLog = -1;
    std::mutex requestLogLock;

    HttpOut RouteAndLog(const RawRequest& req) {
        // A steady clock, so that setting the system time cannot distort the duration. The span
        // covers Route, including any wait inside a handler, but not the sending of the reply.
        const auto start = std::chrono::steady_clock::now();
        HttpOut out = Route(req);
        if (requestLog < 0) return out;
        const long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        char when[32];
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&now, &tm);
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
        std::string path;
        // Spaces and control characters become underscores and the path is cut at 200 characters,
        // so a request cannot break the line or shift its fields: "/a b" is logged as "/a_b".
        for (char c : req.path.substr(0, 200))
            path += (static_cast<unsigned char>(c) < 0x20 || c == ' ') ? '_' : c;
        const std::string method = QueryValue(req.target, "method");
        std::string line =
            std::string(when) + " " + (req.https ? "https" : "http") + " " + req.method.substr(0, 8) + " " +
            path + (method.empty() ? "" : " method=" + method) + " status=" + std::to_string(out.status) +
            " errno=" + AnswerErrno(out) + " in=" + std::to_string(req.body.size()) +
            " out=" + std::to_string(out.body.size()) + " ms=" + std::to_string(ms) + "\n";
        // Taken only for the write; the line is built beforehand, so a slow disk delays other
        // requests as little as possible.
        std::lock_guard<std::mutex> hold(requestLogLock);
        if (write(requestLog, line.data(), line.size()) < 0) {
            // A full disk must not stop the service; the line is lost.
        }
        return out;
    }

    // Runs on connection threads, so several calls may be active at once. Path and verb must both
    // match; everything else, including a login over plain HTTP, gets the 404.
    HttpOut Route(const RawRequest& req) {
        Service* sv = svc.get();
        const std::string& p = req.path;
        if (p == "/intf.php" && (req.method == "GET" || req.method == "POST"))
            return sv->HandleIntf(FromRaw(req));
        // Passwords travel over HTTPS only.
        if (p == "/account/login" && req.https && req.method == "POST")
            return sv->HandleAccountLogin(FromRaw(req));
        if (p == "/jump" && req.method == "GET") return sv->HandleJump(FromRaw(req));
        if (p == "/speedtest" && req.method == "GET") return sv->HandleSpeedProbe(FromRaw(req));
        if (p == "/pstat/plog.php" && req.method == "POST") {
            HttpOut out;
            // When PathFault answers true, it has filled in the reply, and the upload is not
            // stored.
            if (sv->PathFault(p, &out)) return out;
            out.contentType = "text/plain";
#ifdef VESK_SERVICE_HAVE_PUSH
            std::string why;
            bool ok = hub && hub->StoreStatsUpload(req.body, &why);
            out.status = ok ? 200 : 400;
            out.body = ok ? "ok\n" : "refused: " + why + "\n";
#else
            out.status = 501;
            out.body = "statistics store not built\n";
#endif
            return out;
        }
        return NotFound();
    }

    // Body of the watcher thread: polls the versions of the spaces and tells the members of each
    // changed one. Several changes between two polls give one notice, with the latest version.
    void Watch() {
        std::map<std::string, int64_t> last;
        // Records the versions found at the start, so that a restart does not announce each
        // existing space as changed.
        for (const auto& v : store.SpaceVersions()) last[v.first] = v.second;
        while (!stopping) {
            // Ten naps of 20 ms make a poll interval of about 200 ms, while a stop request is
            // noticed within about 20 ms.
            for (int i = 0; i < 10 && !stopping; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (stopping) break;
            for (const auto& v : store.SpaceVersions()) {
                auto it = last.find(v.first);
                // A space missing from the map was created since the last poll and counts as
                // changed.
                if (it != last.end() && it->second == v.second) continue;
                last[v.first] = v.second;
#ifdef VESK_SERVICE_HAVE_PUSH
                if (hub)
                    for (int64_t zid : store.MembersOf(v.first))
                        hub->NotifySpaceChanged(std::to_string(zid), v.first, v.second);
#endif
            }
        }
    }

    // Needs the final port numbers, so it runs after the listeners are bound. A push or list port
    // of 0 leaves its entry empty.
    bool WriteClientIni(std::string* err) {
        std::string host = opts.bindHost;
        auto hp = [&](int port) { return host + ":" + std::to_string(port); };
        std::string ini;
        ini += "; Settings of the local cloud service for clients and tests; rewritten on every start.\n";
        ini += "[service]\n";
        ini += "sign_key=" + svc->Config().signKey + "\n";
        ini += "api_host=" + hp(httpsPort) + "\n";
        ini += "https_host=" + hp(httpsPort) + "\n";
        ini += "http_host=" + hp(httpPort) + "\n";
        ini += "fallback=" + hp(httpsPort) + "," + hp(httpPort) + "\n";
        ini += "ca_file=" + store.DataDir() + "/cert.pem\n";
        ini += "account_url=https://" + hp(httpsPort) + "/account/login\n";
        ini += "open_api_host=" + (listPort ? hp(listPort) : std::string()) + "\n";
        ini += "push_host=" + (pushPort ? hp(pushPort) : std::string()) + "\n";
        ini += "stat_host=" + hp(httpPort) + "\n";
        ini += "control_host=" + hp(controlPort) + "\n";
        ini += "control_token_file=" + store.DataDir() + "/control.token\n";
        // Mode 0600 because the file holds the signing key. The atomic write keeps a client from
        // reading a half-written file.
        if (!WriteFileAtomic(store.DataDir() + "/client.ini", ini, 0600)) {
            *err = "cannot write client.ini";
            return false;
        }
        return true;
    }
};

Server::Server() : impl_(new Impl) {}
// Stop comes first, as the HTTPS listener uses the TLS context until it has stopped. After an
// explicit Stop the second call does nothing.
Server::~Server() {
    Stop();
    if (impl_->tls) SSL_CTX_free(impl_->tls);
}

// On failure it returns false with *err set and leaves what was already built to the destructor.
// Stop sets a flag that is never cleared, so a stopped Server cannot be started again; a new
// object is needed.
bool Server::Start(const ServeOptions& opts, std::string* err) {
    Impl& m = *impl_;
    m.opts = opts;
    if (opts.dataDir.empty()) {
        *err = "no data folder";
        return false;
    }
    if (opts.bindHost.rfind("127.", 0) != 0) {
        *err = "the service listens on loopback addresses (127.x.x.x) only";
        return false;
    }
    if (!m.store.Open(opts.dataDir, err)) return false;
    ServiceConfig cfg;
    // A key from the options wins, then the stored one, then a new random one. Only the random key
    // is saved, so a key given on the command line holds for this run alone.
    cfg.signKey = opts.signKey.empty() ? m.store.Meta("sign_key") : opts.signKey;
    if (cfg.signKey.empty()) {
        cfg.signKey = RandomHex(32);
        m.store.SetMeta("sign_key", cfg.signKey);
    }
    if (!IsHex(cfg.signKey, 32)) {
        *err = "the signing constant must be 32 hex digits";
        return false;
    }
    cfg.signKey = ToLowerAscii(cfg.signKey);
    cfg.compress = opts.compress;
    std::string dir = m.store.DataDir();
    std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
    struct stat st;
    // Both files are made anew if either is missing, since they only work as a pair. Otherwise
    // they are kept, so clients that trust cert.pem still accept the service after a restart.
    if (stat(cert.c_str(), &st) != 0 || stat(key.c_str(), &st) != 0) {
        if (!GenerateSelfSignedCert(cert, key, err)) return false;
    }
    m.svc = std::make_unique<Service>(&m.store, cfg);
    m.tls = MakeTlsContext(cert, key, err);
    if (!m.tls) return false;
    Service* sv = m.svc.get();
    if (!opts.requestLog.empty()) {
        // Opened for appending, so lines from earlier runs stay.
        m.requestLog = open(opts.requestLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (m.requestLog < 0) {
            *err = "cannot open the request log " + opts.requestLog;
            return false;
        }
    }
    auto route = [&m](const RawRequest& r) { return m.RouteAndLog(r); };
    auto sleeper = [sv](int64_t ms) { return sv->Sleep(ms); };
    m.https = std::make_unique<HttpServer>(route, sleeper);
    m.http = std::make_unique<HttpServer>(route, sleeper);
    m.control = std::make_unique<httplib::Server>();
    m.control->new_task_queue = [] { return new httplib::ThreadPool(4); };
    // The control listener answers only requests that carry this instance's token.
    m.controlToken = RandomHex(40);
    if (!WriteFileAtomic(dir + "/control.token", m.controlToken + "\n", 0600)) {
        *err = "cannot write control.token";
        return false;
    }
    std::string token = m.controlToken;
    auto faults = [sv, token](const httplib::Request& req, httplib::Response& res) {
        std::string given = req.get_header_value("X-Control-Token");
        // The lengths are compared first because CRYPTO_memcmp reads the same number of bytes from
        // both sides. Its running time does not depend on where the bytes differ.
        if (given.size() != token.size() || CRYPTO_memcmp(given.data(), token.data(), token.size()) != 0) {
            res.status = 403;
            res.set_content("{\"ok\":false,\"error\":\"control token refused\"}", "application/json");
            return;
        }
        HttpOut out = sv->HandleFaults(FromHttplib(req));
        res.status = out.status;
        res.set_content(out.body, out.contentType);
    };
    m.control->Get("/faults", faults);
    m.control->Post("/faults", faults);
    m.control->Delete("/faults", faults);
    m.control->Post("/faults/clear", faults);

    if (!m.https->Bind(opts.bindHost, opts.httpsPort, m.tls, err) ||
        !m.http->Bind(opts.bindHost, opts.httpPort, nullptr, err))
        return false;
    m.httpsPort = m.https->Port();
    m.httpPort = m.http->Port();
    // With port 0 the system picks one and the call returns it already bound. A fixed port is
    // bound in the condition below, which is skipped for port 0 so that the listener is not bound
    // twice.
    m.controlPort = opts.controlPort ? opts.controlPort : m.control->bind_to_any_port("127.0.0.1");
    if (m.controlPort <= 0 || (opts.controlPort && !m.control->bind_to_port("127.0.0.1", opts.controlPort))) {
        *err = "cannot bind the control port";
        return false;
    }
    std::string host = opts.bindHost;
    m.svc->SetHosts(host + ":" + std::to_string(m.httpsPort), host + ":" + std::to_string(m.httpPort));

#ifdef VESK_SERVICE_HAVE_PUSH
    m.hub = std::make_unique<push::PushHub>();
    Store* store = &m.store;
    // Accounts reach the hub as the decimal text of their zid, the same form Watch uses when it
    // notifies members.
    m.hub->validate = [store](const std::string& account, const std::string&) {
        int64_t zid = 0;
        Account a;
        return ParseInt64(account, &zid) && store->GetAccount(zid, &a);
    };
    push::PushHub::Options po;
    po.bindHost = opts.bindHost;
    po.pushPort = opts.pushPort;
    po.listPort = opts.listPort;
    po.dataDir = dir;
    if (!m.hub->Start(po, err)) return false;
    m.pushPort = m.hub->PushPort();
    m.listPort = m.hub->ListPort();
#endif

    if (!m.WriteClientIni(err)) return false;
    Store* listeners = &m.store;
    // Set before Start because SetRefusing assigns the function without a lock.
    m.https->SetRefusing([listeners] { return listeners->Refusing("https"); });
    m.http->SetRefusing([listeners] { return listeners->Refusing("http"); });
    m.https->Start();
    m.http->Start();
    // listen_after_bind blocks until control->stop() is called, hence a thread of its own.
    m.threads.emplace_back([&m] { m.control->listen_after_bind(); });
    m.threads.emplace_back([&m] { m.Watch(); });
    return true;
}

// The exchange lets one caller through, so repeated or simultaneous calls are harmless to the
// steps below. It also sets the flag that ends Watch.
void Server::Stop() {
    Impl& m = *impl_;
    if (m.stopping.exchange(true)) return;
    // Stopped ahead of the listeners, so that answers held in Sleep are released and their
    // connection threads can finish.
    if (m.svc) m.svc->Stop();
    if (m.https) m.https->Stop();
    if (m.http) m.http->Stop();
    if (m.control) m.control->stop();
    for (auto& t : m.threads)
        if (t.joinable()) t.join();
    m.threads.clear();
#ifdef VESK_SERVICE_HAVE_PUSH
    // Comes after the join, because Watch calls into the hub until its thread has ended.
    if (m.hub) m.hub->Stop();
#endif
    // Closed late, since requests still being finished while the listeners stop write their lines
    // to it.
    if (m.requestLog >= 0) close(m.requestLog);
    m.requestLog = -1;
}

// Meaningful once Start has returned true. Without the push hub, the last two numbers are 0, as in
// "push=0 list=0".
std::string Server::ReadyLine() const {
    const Impl& m = *impl_;
    return "ready https=" + std::to_string(m.httpsPort) + " http=" + std::to_string(m.httpPort) +
           " control=" + std::to_string(m.controlPort) + " push=" + std::to_string(m.pushPort) +
           " list=" + std::to_string(m.listPort);
}

}  // namespace vesk::service
