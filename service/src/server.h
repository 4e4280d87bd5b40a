// The running service: HTTPS and plain-HTTP listeners for "/intf.php" and the
// account sign-in, a loopback control listener for fault rules, the push hub when it
// is built in, and a watcher that tells the push hub about every space change
// (whichever process made it).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vesk::service {

struct ServeOptions {
    std::string dataDir;
    std::string bindHost = "127.0.0.1";
    int httpsPort = 0;  // 0 = any free port
    int httpPort = 0;
    int controlPort = 0;
    int pushPort = 0;
    int listPort = 0;
    std::string signKey;   // empty = the data folder's own (generated on first start)
    bool compress = true;  // address replies offer compressed block transfers
    // When set, one line per request on the public ports is appended to this file (mode
    // 0600): time, scheme, verb, path, the API method, the answer's status, errno and sizes.
    // No parameter value, header, cookie or body is written, so no secret reaches it.
    std::string requestLog;
};

class Server {
public:
    Server();
    ~Server();
    bool Start(const ServeOptions& opts, std::string* err);
    void Stop();
    // "ready https=<p> http=<p> control=<p> push=<p> list=<p>"
    std::string ReadyLine() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::service
