// Test support for the network library: a loopback HTTPS server with a certificate made on
// the spot, a raw socket server for broken replies, the library loaded from the program
// folder, and a callback that records every report.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/VeskNetUL/http_interface.h"

namespace netlib_test {

// A scratch folder removed at destruction.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A self-signed certificate for the given DNS names and IP addresses, also written as PEM.
struct TestCert {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    std::string pemPath;
    ~TestCert();
};
std::unique_ptr<TestCert> MakeCert(const std::string& dir, const std::string& name,
                                   const std::vector<std::string>& dnsNames,
                                   const std::vector<std::string>& ips);

// What the server saw of one request.
struct SeenRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string, httplib::detail::ci> headers;
    std::string body;
    std::multimap<std::string, std::string> params;  // query and form fields
    std::vector<httplib::MultipartFormData> files;
};

// HTTPS (or plain HTTP) server on 127.0.0.1 with these routes:
//   /echo         records the request, answers "ok" with header "X-Reply: fine"
//   /bytes?n=N    answers N bytes of a fixed pattern
//   /slow?ms=M    waits M ms (stops early when the server stops), then answers "late"
//   /status?code=C&errno=E  answers status C with header "errno: E"
class TestServer {
public:
    TestServer(TestCert* cert);  // null: plain HTTP
    ~TestServer();
    int port() const { return port_; }
    std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const;
    std::vector<SeenRequest> Seen();
    int Hits(const std::string& path);
    // Server names the TLS clients asked for (SNI), one per handshake ("" without one).
    std::vector<std::string> ServerNames();

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;
    std::mutex mu_;
    std::vector<SeenRequest> seen_;
    std::map<std::string, int> hits_;
    std::vector<std::string> serverNames_;
    std::atomic<bool> stopping_{false};
};

// Raw TCP server on 127.0.0.1 that answers every connection with the given behaviour.
class RawServer {
public:
    // kProxy answers "200 via proxy" and records the request head; kChunkedForever sends an
    // endless chunked body; kCutChunked closes in the middle of a chunked body.
    enum Mode { kGarbage, kCutBody, kReset, kHugeLength, kProxy, kChunkedForever, kCutChunked };
    explicit RawServer(Mode mode);
    ~RawServer();
    int port() const { return port_; }
    std::vector<std::string> Heads();

private:
    void Serve(int client);
    Mode mode_;
    std::mutex mu_;
    std::vector<std::string> heads_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A loopback port with nothing listening on it.
int DeadPort();

// A loopback address that never answers a connection attempt: a listener whose accept
// queue is kept full, so the kernel drops further connection requests.
class DeadAddress {
public:
    DeadAddress();
    ~DeadAddress();
    int port() const { return port_; }

private:
    int listenFd_ = -1;
    std::vector<int> fillers_;
    int port_ = 0;
};

// The library loaded from the program folder.
class NetLibrary {
public:
    NetLibrary();
    ~NetLibrary();
    bool ok() const { return init_ && uninit_; }
    IHttpManager* NewManager() { return init_(); }
    void FreeManager(IHttpManager* m) { uninit_(m); }
    void* Symbol(const char* name);

private:
    void* handle_ = nullptr;
    PFN_HttpInit init_ = nullptr;
    PFN_HttpUninit uninit_ = nullptr;
};

// One report, copied.
struct Report {
    int kind = 0;
    int httpStatus = 0;
    int netError = 0;
    std::string body;
    std::string serverAddr;
    std::string url;
    int noResend = 0;
    int attempt = 0;
    int retries = 0;
    int64_t contentLength = -1;
    uint32_t durationMs = 0;
    std::string detail;       // error texts of the report
    std::string headerErrno;  // reply header "errno" read during the report
};

// Records every report of the tasks it is the callback of; can release the task on the
// first report.
class Recorder final : public IHttpTaskCallback {
public:
    void OnTaskComplete(IHttpTask* task, const HttpTaskResult* result) override;
    // Waits for a final report (kind 2 or 3), up to the time-out.
    bool WaitFinal(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::vector<Report> Reports();
    Report Final();
    bool releaseOnFirstReport = false;
    std::function<void(IHttpTask*, const HttpTaskResult*)> hook;

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Report> reports_;
    bool final_ = false;
};

}  // namespace netlib_test
