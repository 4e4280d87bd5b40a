// Test side of the local cloud service: starts the real program as a child process in a
// scratch folder, and speaks to it as the desktop client does, with its own signer,
// its own cipher calls and its own reading of the replies.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk::service::test {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A fresh folder under the system temp folder, removed with the object. HOME and the
// XDG folders point into it while it lives.
class Scratch {
public:
    Scratch();
    ~Scratch();
    const std::string& Root() const { return root_; }
    std::string Path(const std::string& rel) const { return root_ + "/" + rel; }

private:
    std::string root_;
};

// Runs "vesk-service <args...>" and waits; stdout in *out. Returns the exit status.
int RunCli(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr);
std::string ProgramPath();

// The service program running on port 0 everywhere.
class ServiceProcess {
public:
    ~ServiceProcess();
    bool Start(const std::string& dataDir, const std::vector<std::string>& extra = {});
    // Ends the program with SIGTERM; its exit status (0 for a clean stop), -1 when not running.
    int Stop();
    std::string ReadyLine() const { return ready_; }
    int https = 0, http = 0, control = 0, push = 0, list = 0;
    std::string dataDir;
    std::map<std::string, std::string> Settings() const;  // [service] of client.ini
    std::string SignKey() const { return Settings()["sign_key"]; }
    std::string CaFile() const { return Settings()["ca_file"]; }
    std::string ControlToken() const;

    std::unique_ptr<httplib::Client> HttpClient() const;
    std::unique_ptr<httplib::SSLClient> HttpsClient() const;

private:
    pid_t pid_ = -1;
    std::string ready_;
};

// Digests, cipher and compression through OpenSSL and zlib directly.
std::string Md5Hex(const std::string& s);
std::string Sha1Hex(const std::string& s);
std::string Aes256CbcEncrypt(const std::string& key, const std::string& iv, const std::string& in);
bool Aes256CbcDecrypt(const std::string& key, const std::string& iv, const std::string& in, std::string* out);
std::string Deflate(const std::string& in);
bool Inflate(const std::string& in, size_t max, std::string* out);
// The client's query encoding: letters, digits, "-._" kept, blank as "+", the rest %XX.
std::string Encode(const std::string& s);
// Sorted by key ignoring ASCII case (stable), "k=v" joined, constant appended, MD5.
std::string Sign(const Pairs& pairs, const std::string& constant);
// The content hash of a file: SHA-1 of the concatenated SHA-1 texts of its 512 KiB blocks.
std::string ContentHash(const std::string& data);

// First text of <name>...</name> (entities &lt; &gt; &amp; &quot; &apos; decoded).
std::string XmlText(const std::string& xml, const std::string& name);
// Every element <name>...</name>, as the raw inner text, in document order.
std::vector<std::string> XmlAll(const std::string& xml, const std::string& name);
int XmlErrno(const std::string& xml);

struct Reply {
    int status = 0;  // 0 when no HTTP answer came
    std::string body;
    httplib::Headers headers;
    std::string Header(const std::string& k) const;
};

// One client of the API: the values the client sends in the query and the Cookie.
class ApiClient {
public:
    ApiClient(const ServiceProcess& sp, bool https = true);
    // Sends one command: signed query, the parameters in the Cookie followed by token,
    // q and t (as the client does for most commands), optional multipart parts.
    struct Part {
        std::string name, content, filename;
    };
    Reply Call(const std::string& method, const Pairs& params, const std::vector<Part>& parts = {},
               const std::string& formBody = {});
    Reply CallRaw(const std::string& target, const std::string& cookie, const std::string& body = {},
                  const std::string& contentType = {});
    std::string Query(const std::string& method, const std::string& ofmt) const;
    // User.getConfig and User.login with the credential; fills zid, token, key, iv.
    bool Login(const std::string& credential, const std::string& eid);
    bool https = true;
    std::string zid, eid, token, key, iv, q, t;
    std::string signKey;
    int timeoutSec = 20;

private:
    const ServiceProcess& sp_;
};

// Extracts Q and T from "Q=..;T=..;".
bool SplitCredential(const std::string& cred, std::string* q, std::string* t);

}  // namespace vesk::service::test

namespace vesk::service::test {
// Creates account `name` (password "pw-<name>") and space `eid` owned by it through the
// command line, and returns a freshly minted credential. Empty on failure.
std::string Provision(const std::string& dataDir, const std::string& name, const std::string& eid,
                      int64_t quota = 0);
}  // namespace vesk::service::test
