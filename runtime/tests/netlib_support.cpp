/*
 * Stands up the peers and the observer that a test needs around an HTTP client library. TestServer
 * and RawServer take a kernel-chosen loopback port in their constructors, so a URL or port can be
 * used as soon as construction returns. Their threads store what clients sent under a mutex, and
 * the accessors hand back copies. Destructors raise a stop flag and join the thread before its
 * descriptors or members go away. On the client side, NetLibrary resolves the library's entry
 * points and Recorder copies each report under its own lock, then wakes the waiting test.
 */
#include "runtime/tests/netlib_support.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace netlib_test {

ScratchDir::ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "netlib_XXXXXX").string();
    // mkdtemp replaces the X characters in place, which is why it gets the string's writable
    // buffer. On failure path_ stays empty and the destructor removes nothing.
    char* made = mkdtemp(tmpl.data());
    path_ = made ? made : "";
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

// Both OpenSSL free functions accept null, so a partly filled struct can be destroyed too.
TestCert::~TestCert() {
    X509_free(cert);
    EVP_PKEY_free(key);
}

// Fills an X.509 certificate whose subject and issuer are the same name and signs it with its own
// key, so the PEM file can serve as the trust anchor for the server that presents it.
std::unique_ptr<TestCert> MakeCert(const std::string& dir, const std::string& name,
                                   const std::vector<std::string>& dnsNames,
                                   const std::vector<std::string>& ips) {
    auto out = std::make_unique<TestCert>();
    out->key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    // The field counts from zero: 2 means version 3, the version that may carry extensions.
    X509_set_version(x, 2);
    // Adding 1 keeps the serial number above zero even when rand returns 0.
    ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(std::rand()) + 1);
    // Validity starts an hour in the past, so a small clock difference does not make the
    // certificate "not yet valid".
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24);
    X509_set_pubkey(x, out->key);
    X509_NAME* subject = X509_get_subject_name(x);
    std::string cn = dnsNames.empty() ? name : dnsNames.front();
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(x, subject);
    std::string san;
    for (const auto& d : dnsNames) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
    for (const auto& i : ips) san += (san.empty() ? "" : ",") + std::string("IP:") + i;
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as both issuer and subject, matching the self-signed layout.
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    auto addExt = [&](int nid, const char* value) {
        if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)) {
            X509_add_ext(x, ext, -1);
            X509_EXTENSION_free(ext);
        }
    };
    // CA:TRUE here and keyCertSign below let the certificate count as the issuer of its own
    // signature.
    addExt(NID_basic_constraints, "critical,CA:TRUE");
    addExt(NID_key_usage, "critical,digitalSignature,keyCertSign");
    addExt(NID_ext_key_usage, "serverAuth");
    if (!san.empty()) addExt(NID_subject_alt_name, san.c_str());
    // Signing comes last because the signature covers the names, key, dates and extensions set
    // above.
    X509_sign(x, out->key, EVP_sha256());
    out->cert = x;
    out->pemPath = dir + "/" + name + ".pem";
    if (FILE* f = std::fopen(out->pemPath.c_str(), "w")) {
        PEM_write_X509(f, x);
        std::fclose(f);
    }
    return out;
}

// Chooses the TLS or plain server, registers the routes, binds, and returns only once the
// listening thread reports that it runs. Handlers capture this, so the object must outlive the
// thread; the destructor's join sees to that.
TestServer::TestServer(TestCert* cert) {
    if (cert) {
        auto tls = std::make_unique<httplib::SSLServer>(cert->cert, cert->key);
        SSL_CTX_set_tlsext_servername_arg(tls->ssl_context(), this);
        // OpenSSL takes a plain function pointer, so the lambda captures nothing and gets the
        // object through the argument set above.
        SSL_CTX_set_tlsext_servername_callback(
            tls->ssl_context(), +[](SSL* ssl, int*, void* arg) -> int {
                auto* self = static_cast<TestServer*>(arg);
                const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
                std::lock_guard<std::mutex> lock(self->mu_);
                self->serverNames_.emplace_back(name ? name : "");
                return SSL_TLSEXT_ERR_OK;
            });
        server_ = std::move(tls);
        tls_ = true;
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    // Builds the copy before taking the lock, so handlers running at the same time block each
    // other only for the two container updates.
    auto record = [this](const httplib::Request& req) {
        SeenRequest s;
        s.method = req.method;
        s.path = req.path;
        for (const auto& [k, v] : req.headers) s.headers.emplace(k, v);
        s.body = req.body;
        for (const auto& [k, v] : req.params) s.params.emplace(k, v);
        for (const auto& [k, f] : req.files) s.files.push_back(f);
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back(std::move(s));
        hits_[req.path]++;
    };
    // The handlers copy record by value, because they outlive this constructor's local variables.
    auto echo = [record](const httplib::Request& req, httplib::Response& res) {
        record(req);
        res.set_header("X-Reply", "fine");
        res.set_content("ok", "text/plain");
    };
    server_->Get("/echo", echo);
    server_->Post("/echo", echo);
    server_->Get("/bytes", [record](const httplib::Request& req, httplib::Response& res) {
        record(req);
        size_t n = std::strtoull(req.get_param_value("n").c_str(), nullptr, 10);
        std::string body(n, '\0');
        // The pattern repeats after 26 bytes: n=28 gives a to z followed by "ab".
        for (size_t i = 0; i < n; ++i) body[i] = static_cast<char>('a' + i % 26);
        res.set_content(body, "application/octet-stream");
    });
    server_->Get("/slow", [this, record](const httplib::Request& req, httplib::Response& res) {
        record(req);
        int ms = std::atoi(req.get_param_value("ms").c_str());
        // Sleeps in 10 ms steps so that a stop is noticed soon. The wait rounds up: ms=25 takes
        // three steps, about 30 ms.
        for (int waited = 0; waited < ms && !stopping_; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content("late", "text/plain");
    });
    server_->Get("/gz", [record](const httplib::Request& req, httplib::Response& res) {
        record(req);
        std::string text = req.get_param_value("text");
        if (req.get_header_value("Accept-Encoding").find("gzip") == std::string::npos) {
            res.set_content(text, "application/octet-stream");
            return;
        }
        z_stream z{};
        // Window bits 31 are 15 for the largest window plus 16, which makes zlib write a gzip
        // header and trailer instead of its own.
        deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        // deflateBound gives the worst-case size, so the single Z_FINISH call below has room for
        // the whole stream.
        std::string packed(deflateBound(&z, text.size()) + 32, '\0');
        z.next_in = reinterpret_cast<Bytef*>(text.data());
        z.avail_in = static_cast<uInt>(text.size());
        z.next_out = reinterpret_cast<Bytef*>(packed.data());
        z.avail_out = static_cast<uInt>(packed.size());
        deflate(&z, Z_FINISH);
        packed.resize(z.total_out);
        deflateEnd(&z);
        res.set_header("Content-Encoding", "gzip");
        res.set_content(packed, "application/octet-stream");  // a type the server leaves alone
    });
    server_->Get("/status", [record](const httplib::Request& req, httplib::Response& res) {
        record(req);
        res.status = std::atoi(req.get_param_value("code").c_str());
        res.set_header("errno", req.get_param_value("errno"));
        res.set_content("status body", "text/plain");
    });
    // One request per connection, so that stopping never waits for idle keep-alive reads.
    server_->set_keep_alive_max_count(1);
    // Binding happens on this thread, before the listener starts, so port_ is set before any
    // request can arrive.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
    // Must come before the join: a /slow handler leaves its loop on this flag instead of sleeping
    // out its full time.
    stopping_ = true;
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string TestServer::Url(const std::string& path, const std::string& host) const {
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
}

std::vector<SeenRequest> TestServer::Seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
}

std::vector<std::string> TestServer::ServerNames() {
    std::lock_guard<std::mutex> lock(mu_);
    return serverNames_;
}

int TestServer::Hits(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    // The index operator adds a zero entry for a path not seen yet, so even this lookup may change
    // the map and needs the lock.
    return hits_[path];
}

// Binds with port 0, left by the zeroed address, so the kernel picks a free port; getsockname then
// reads it back. The caller owns the returned descriptor.
static int ListenLoopback(int* port, int backlog = 16) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(fd, backlog);
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

// Borrows a free port from the kernel and gives it back. Nothing reserves the number afterwards,
// so use it soon.
int DeadPort() {
    int port = 0;
    int fd = ListenLoopback(&port);
    close(fd);  // nothing listens there any more: connections are refused
    return port;
}

DeadAddress::DeadAddress() {
    listenFd_ = ListenLoopback(&port_, 0);
    // Connections that complete and are never accepted fill the queue of a zero backlog.
    for (int i = 0; i < 2; ++i) {
        // Non-blocking, because a connect that finds the queue full would otherwise hold up the
        // constructor.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        (void)!connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        fillers_.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the handshakes settle
}

DeadAddress::~DeadAddress() {
    for (int fd : fillers_) close(fd);
    close(listenFd_);
}

RawServer::RawServer(Mode mode) : mode_(mode) {
    listenFd_ = ListenLoopback(&port_);
    // Connections are served one at a time: Serve runs to its end before the next accept. The 50
    // ms poll limit lets the loop see stop_ without a client.
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd p{listenFd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int client = accept(listenFd_, nullptr, nullptr);
            if (client < 0) continue;
            Serve(client);
        }
    });
}

RawServer::~RawServer() {
    stop_ = true;
    // The thread polls listenFd_, so it has to end before the descriptor is closed.
    if (thread_.joinable()) thread_.join();
    close(listenFd_);
}

// Reads until the blank line after the headers, the client's close, or two seconds of silence,
// then answers by mode whatever was read. Closes client in every case.
void RawServer::Serve(int client) {
    // Read the request head.
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd p{client, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) break;
        ssize_t n = recv(client, buf, sizeof(buf), 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error result instead of a SIGPIPE
    // that would end the test process.
    auto sendAll = [client](const std::string& s) { (void)!send(client, s.data(), s.size(), MSG_NOSIGNAL); };
    switch (mode_) {
        case kGarbage:
            sendAll("\x01\x02 this is not HTTP at all\r\n\r\n\x7f\x7f");
            break;
        case kCutBody:
            // Promises 100000 bytes, sends 1000 and then closes normally.
            sendAll("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'x'));
            break;
        case kReset: {
            sendAll("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'x'));
            // Gives the client time to read the headers and first bytes, since a reset can discard
            // data not yet read.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            linger l{1, 0};
            setsockopt(client, SOL_SOCKET, SO_LINGER, &l, sizeof(l));  // close sends a reset
            break;
        }
        case kHugeLength:
            // The announced length does not fit in 32 bits, while only 1000 bytes follow.
            sendAll("HTTP/1.1 200 OK\r\nContent-Length: 900000000000\r\n\r\n" + std::string(1000, 'x'));
            break;
        case kProxy: {
            {
                std::lock_guard<std::mutex> lock(mu_);
                // Stored before the reply goes out, so a client that has its answer can already
                // find its head in Heads().
                heads_.push_back(request.substr(0, request.find("\r\n\r\n")));
            }
            sendAll("HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nvia proxy");
            break;
        }
        case kCutChunked:
            // Chunk sizes are hexadecimal: 1000 announces 4096 bytes, and the 0x800 sent are 2048,
            // half of the chunk.
            sendAll("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n" +
                    std::string(0x800, 'z'));
            break;
        case kChunkedForever: {
            sendAll("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            std::string chunk = "10000\r\n" + std::string(0x10000, 'y') + "\r\n";
            while (!stop_) {
                pollfd p{client, POLLOUT, 0};
                // The short wait lets the loop check stop_ while the client is not reading.
                if (poll(&p, 1, 50) <= 0) continue;
                if (send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
            }
            break;
        }
    }
    close(client);
}

std::vector<std::string> RawServer::Heads() {
    std::lock_guard<std::mutex> lock(mu_);
    return heads_;
}

NetLibrary::NetLibrary() {
    const char* bin = std::getenv("VESK_BIN_DIR");
    std::string path = std::string(bin ? bin : ".") + "/VeskNetUL.dll";
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
    // and not a later call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // The entry points stay null and ok() is false; check it before NewManager or FreeManager,
    // which call through them unchecked.
    if (!handle_) return;
    init_ = reinterpret_cast<PFN_HttpInit>(dlsym(handle_, "HttpInit"));
    uninit_ = reinterpret_cast<PFN_HttpUninit>(dlsym(handle_, "HttpUninit"));
}

NetLibrary::~NetLibrary() {
    // Unloading invalidates the entry points, so managers must be freed before this object goes.
    if (handle_) dlclose(handle_);
}

void* NetLibrary::Symbol(const char* name) {
    return handle_ ? dlsym(handle_, name) : nullptr;
}

// Copies the result into a Report so that nothing kept points into r, then runs the hook, stores
// the report, wakes waiters and perhaps releases the task, in that order.
void Recorder::OnTaskComplete(IHttpTask* task, const HttpTaskResult* r) {
    Report rep;
    rep.kind = r->kind;
    rep.httpStatus = r->httpStatus;
    rep.netError = r->netError;
    rep.body.assign(reinterpret_cast<const char*>(r->data), r->dataLength);
    rep.serverAddr = r->serverAddr;
    rep.url = r->url;
    rep.noResend = r->noResend;
    rep.attempt = r->attempt;
    rep.retries = r->retries;
    rep.contentLength = r->contentLength;
    rep.durationMs = r->durationMs;
    rep.detail = std::string(r->errorText) + " | " + r->errorDetail;
    char value[64];
    uint32_t cap = sizeof(value);
    if (task->GetHeaderA("errno", value, &cap, 0)) rep.headerErrno = value;
    // Runs without the lock, so a hook may call Reports(), and before the report is stored, so
    // WaitFinal cannot return on a final report whose hook is still running.
    if (hook) hook(task, r);
    bool release = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Tested before the push below and under the same lock, so just the first report can see
        // an empty list.
        release = releaseOnFirstReport && reports_.empty();
        reports_.push_back(rep);
        if (r->kind == kHttpResultCompleted || r->kind == kHttpResultFailed) final_ = true;
    }
    cv_.notify_all();
    // Comes last because the task is not touched after its release.
    if (release) task->Release();
}

bool Recorder::WaitFinal(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate also covers a final report that came before the wait. final_ is never reset,
    // so later calls return true at once.
    return cv_.wait_for(lock, timeout, [this] { return final_; });
}

std::vector<Report> Recorder::Reports() {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_;
}

// Returns the latest report of whatever kind, or a default one if there is none; call WaitFinal
// first when a final one is needed.
Report Recorder::Final() {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_.empty() ? Report{} : reports_.back();
}

}  // namespace netlib_test
