#include "service/src/server.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>

#include "service/src/api.h"
#include "service/src/store.h"
#include "service/src/util.h"

#ifdef VESK_SERVICE_HAVE_PUSH
#include "service/push/push_hub.h"
#endif

namespace vesk::service {

namespace {

constexpr size_t kMaxPayload = 8 * 1024 * 1024;  // a block with its envelope fits well below

HttpIn ToHttpIn(const httplib::Request& req, bool https) {
  HttpIn in;
  in.verb = req.method;
  in.path = req.path;
  in.target = req.target;
  in.body = req.body;
  in.contentType = req.get_header_value("Content-Type");
  in.cookie = req.get_header_value("Cookie");
  in.remoteAddr = req.remote_addr;
  in.https = https;
  for (const auto& f : req.files) in.parts[f.first] = FilePart{f.second.content, f.second.filename};
  return in;
}

void ToResponse(Service* svc, HttpOut out, httplib::Response& res) {
  if (out.noAnswer) {
    // Hold the request without a word; the client's own time-out is what it should see.
    svc->Sleep(out.holdMs);
    res.status = 200;
    res.set_content_provider(
        1, "application/octet-stream", [](size_t, size_t, httplib::DataSink&) { return false; });
    return;
  }
  res.status = out.status;
  for (const auto& h : out.headers) res.set_header(h.first, h.second);
  if (out.dropAfter >= 0) {
    auto body = std::make_shared<std::string>(std::move(out.body));
    size_t cut = (size_t)std::min<int64_t>(out.dropAfter, (int64_t)body->size());
    res.set_content_provider(body->size(), out.contentType,
                             [body, cut](size_t off, size_t len, httplib::DataSink& sink) {
                               if (off >= cut) return false;  // drop the connection mid-body
                               size_t n = std::min(len, cut - off);
                               return sink.write(body->data() + off, n);
                             });
    return;
  }
  res.set_content(out.body, out.contentType);
}

}  // namespace

struct Server::Impl {
  ServeOptions opts;
  Store store;
  std::unique_ptr<Service> svc;
  std::unique_ptr<httplib::SSLServer> https;
  std::unique_ptr<httplib::Server> http;
  std::unique_ptr<httplib::Server> control;
  std::vector<std::thread> threads;
  std::atomic<bool> stopping{false};
  int httpsPort = 0, httpPort = 0, controlPort = 0, pushPort = 0, listPort = 0;
  std::string controlToken;
#ifdef VESK_SERVICE_HAVE_PUSH
  std::unique_ptr<push::PushHub> hub;
#endif

  void Routes(httplib::Server& s, bool isHttps) {
    Service* sv = svc.get();
    s.new_task_queue = [] { return new httplib::ThreadPool(24); };
    s.set_payload_max_length(kMaxPayload);
    s.set_read_timeout(30);
    s.set_write_timeout(30);
    // A handler that throws (it should not) answers 500 without details, and the server goes on.
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      res.status = 500;
      res.set_content("internal error\n", "text/plain");
    });
    auto intf = [sv, isHttps](const httplib::Request& req, httplib::Response& res) {
      ToResponse(sv, sv->HandleIntf(ToHttpIn(req, isHttps)), res);
    };
    s.Get("/intf.php", intf);
    s.Post("/intf.php", intf);
    if (isHttps) {
      // Passwords travel over HTTPS only.
      s.Post("/account/login", [sv](const httplib::Request& req, httplib::Response& res) {
        ToResponse(sv, sv->HandleAccountLogin(ToHttpIn(req, true)), res);
      });
    }
    s.Get("/jump", [sv, isHttps](const httplib::Request& req, httplib::Response& res) {
      ToResponse(sv, sv->HandleJump(ToHttpIn(req, isHttps)), res);
    });
    s.Get("/speedtest", [sv, isHttps](const httplib::Request& req, httplib::Response& res) {
      ToResponse(sv, sv->HandleSpeedProbe(ToHttpIn(req, isHttps)), res);
    });
    s.Post("/pstat/plog.php", [this, sv, isHttps](const httplib::Request& req, httplib::Response& res) {
      HttpIn in = ToHttpIn(req, isHttps);
      HttpOut out;
      if (!sv->PathFault(in.path, &out)) {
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
      }
      ToResponse(sv, std::move(out), res);
    });
  }

  void Watch() {
    std::map<std::string, int64_t> last;
    for (const auto& v : store.SpaceVersions()) last[v.first] = v.second;
    while (!stopping) {
      for (int i = 0; i < 10 && !stopping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (stopping) break;
      for (const auto& v : store.SpaceVersions()) {
        auto it = last.find(v.first);
        if (it != last.end() && it->second == v.second) continue;
        last[v.first] = v.second;
#ifdef VESK_SERVICE_HAVE_PUSH
        if (hub)
          for (int64_t zid : store.MembersOf(v.first)) hub->NotifySpaceChanged(std::to_string(zid), v.first, v.second);
#endif
      }
    }
  }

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
    if (!WriteFileAtomic(store.DataDir() + "/client.ini", ini, 0600)) {
      *err = "cannot write client.ini";
      return false;
    }
    return true;
  }
};

Server::Server() : impl_(new Impl) {}
Server::~Server() { Stop(); }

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
  std::string dir = m.store.DataDir();
  std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
  struct stat st;
  if (stat(cert.c_str(), &st) != 0 || stat(key.c_str(), &st) != 0) {
    if (!GenerateSelfSignedCert(cert, key, err)) return false;
  }
  m.svc = std::make_unique<Service>(&m.store, cfg);
  m.https = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  if (!m.https->is_valid()) {
    *err = "cannot load the certificate";
    return false;
  }
  m.http = std::make_unique<httplib::Server>();
  m.control = std::make_unique<httplib::Server>();
  m.Routes(*m.https, true);
  m.Routes(*m.http, false);
  Service* sv = m.svc.get();
  // The control listener answers only requests that carry this instance's token.
  m.controlToken = RandomHex(40);
  if (!WriteFileAtomic(dir + "/control.token", m.controlToken + "\n", 0600)) {
    *err = "cannot write control.token";
    return false;
  }
  std::string token = m.controlToken;
  auto faults = [sv, token](const httplib::Request& req, httplib::Response& res) {
    std::string given = req.get_header_value("X-Control-Token");
    if (given.size() != token.size() || CRYPTO_memcmp(given.data(), token.data(), token.size()) != 0) {
      res.status = 403;
      res.set_content("{\"ok\":false,\"error\":\"control token refused\"}", "application/json");
      return;
    }
    ToResponse(sv, sv->HandleFaults(ToHttpIn(req, false)), res);
  };
  m.control->Get("/faults", faults);
  m.control->Post("/faults", faults);
  m.control->Delete("/faults", faults);
  m.control->Post("/faults/clear", faults);

  auto bind = [&](httplib::Server& s, const std::string& host, int port, int* out) {
    if (port == 0) {
      *out = s.bind_to_any_port(host);
      return *out > 0;
    }
    *out = port;
    return s.bind_to_port(host, port);
  };
  if (!bind(*m.https, opts.bindHost, opts.httpsPort, &m.httpsPort) ||
      !bind(*m.http, opts.bindHost, opts.httpPort, &m.httpPort) ||
      !bind(*m.control, "127.0.0.1", opts.controlPort, &m.controlPort)) {
    *err = "cannot bind the listening ports";
    return false;
  }
  std::string host = opts.bindHost;
  m.svc->SetHosts(host + ":" + std::to_string(m.httpsPort), host + ":" + std::to_string(m.httpPort));

#ifdef VESK_SERVICE_HAVE_PUSH
  m.hub = std::make_unique<push::PushHub>();
  Store* store = &m.store;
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
  m.threads.emplace_back([&m] { m.https->listen_after_bind(); });
  m.threads.emplace_back([&m] { m.http->listen_after_bind(); });
  m.threads.emplace_back([&m] { m.control->listen_after_bind(); });
  m.threads.emplace_back([&m] { m.Watch(); });
  return true;
}

void Server::Stop() {
  Impl& m = *impl_;
  if (m.stopping.exchange(true)) return;
  if (m.svc) m.svc->Stop();
  if (m.https) m.https->stop();
  if (m.http) m.http->stop();
  if (m.control) m.control->stop();
  for (auto& t : m.threads)
    if (t.joinable()) t.join();
  m.threads.clear();
#ifdef VESK_SERVICE_HAVE_PUSH
  if (m.hub) m.hub->Stop();
#endif
}

std::string Server::ReadyLine() const {
  const Impl& m = *impl_;
  return "ready https=" + std::to_string(m.httpsPort) + " http=" + std::to_string(m.httpPort) +
         " control=" + std::to_string(m.controlPort) + " push=" + std::to_string(m.pushPort) +
         " list=" + std::to_string(m.listPort);
}

}  // namespace vesk::service
