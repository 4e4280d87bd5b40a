// A small HTTP/1.1 server (plain or TLS through OpenSSL) for the service's public ports.
// It hands requests over exactly as they arrived: header values are not decoded, since
// the client's Cookie header carries URL-encoded values whose "%3B", "%2B" and "%25" must
// survive until the command's parameters are split. It also carries out the transport
// faults of a reply (no answer, connection dropped in mid-body).
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "service/src/api.h"

namespace vesk::service {

struct RawRequest {
    std::string method, target, path, version, body;
    std::vector<std::pair<std::string, std::string>> headers;  // names and values as sent
    std::string remoteAddr;
    bool https = false;
    // The first header of that name (ASCII case ignored); empty when absent.
    std::string Header(const std::string& name) const;
};

// Splits a multipart/form-data body into its parts by name. False when it is malformed.
bool ParseMultipart(const std::string& body, const std::string& contentType,
                    std::map<std::string, FilePart>* out);

class HttpServer {
public:
    using Handler = std::function<HttpOut(const RawRequest&)>;
    // `sleeper` waits up to ms for a held answer and returns false when the service stops.
    HttpServer(Handler handler, std::function<bool(int64_t)> sleeper);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds host:port (0 = any free port). With ctx, connections speak TLS.
    bool Bind(const std::string& host, int port, SSL_CTX* ctx, std::string* err);
    int Port() const { return port_; }
    void Start();
    void Stop();
    // Asked about ten times a second: while it answers true the listening socket is closed
    // and the open connections are ended (connections are refused, an outage as a client
    // sees it); then it listens again on the same port.
    void SetRefusing(std::function<bool()> refusing) { refusing_ = std::move(refusing); }

    static constexpr size_t kMaxHead = 64 * 1024;
    static constexpr size_t kMaxBody = 8 * 1024 * 1024;
    static constexpr int kMaxConnections = 128;
    static constexpr int kIdleSeconds = 30;
    // The one path the TLS port serves to a plain-HTTP request.
    static constexpr const char* kPlainPathOnTls = "/speedtest";

private:
    struct Conn;
    void AcceptLoop();
    void Serve(int fd, std::string peer);

    Handler handler_;
    std::function<bool(int64_t)> sleeper_;
    SSL_CTX* ctx_ = nullptr;
    std::function<bool()> refusing_;
    std::string host_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::set<int> open_;  // connection sockets, shut down on Stop
    int running_ = 0;     // connection threads alive
};

}  // namespace vesk::service
