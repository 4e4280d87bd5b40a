/*
 * Runs the service program as a child process for the tests and talks to it as a client would. A
 * Scratch has to exist first, because it redirects the home directories through the environment
 * that every spawned program inherits. Provision then fills a data directory by means of RunCli,
 * and ServiceProcess::Start launches the service on it and learns its ports from the first line of
 * output. ApiClient takes those ports, logs in with a credential, and signs and sends calls with
 * the session values it got. The digest, cipher and XML helpers serve both this client and the
 * tests that check replies.
 */
#include "service/tests/service_harness.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace vesk::service::test {

Scratch::Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-svc-XXXXXX").string();
    // mkdtemp replaces the X characters inside tmpl itself, so the real name is known only after
    // the call. Going on without the directory would leave HOME pointing at the user's own, hence
    // the abort.
    if (!mkdtemp(tmpl.data())) abort();
    root_ = tmpl;
    std::filesystem::create_directories(root_ + "/home/.local/share");
    // These variables change for the whole test process and are not put back by the destructor.
    setenv("HOME", (root_ + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ + "/home/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/home/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ + "/home/.cache").c_str(), 1);
}

Scratch::~Scratch() {
    // With an error code remove_all doesn't throw for file system errors, which would end the
    // program if it happened in a destructor. Files that can't be removed are left behind.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::string ProgramPath() {
    const char* bin = getenv("VESK_BIN_DIR");
    return std::string(bin ? bin : ".") + "/vesk-service";
}

// The pointers lead into the strings of args, and a null ends the list as exec requires. args must
// stay alive and unchanged until the spawn has returned.
static std::vector<char*> Argv(std::vector<std::string>& args) {
    std::vector<char*> v;
    for (auto& a : args) v.push_back(a.data());
    v.push_back(nullptr);
    return v;
}

// A file that can't be opened gives an empty string, which callers can't tell from an empty file.
static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the program to its end and returns its exit code, 128 plus the signal number if it was
// killed, or -1 if it couldn't be started. out and err may be null when the text isn't wanted.
int RunCli(const std::vector<std::string>& argsIn, std::string* out, std::string* err) {
    std::vector<std::string> args{ProgramPath()};
    args.insert(args.end(), argsIn.begin(), argsIn.end());
    // Output goes to files and not to pipes: the child can write any amount while this process
    // just waits, whereas a full pipe without a reader would block both.
    char outName[] = "/tmp/vesk-cli-out-XXXXXX";
    char errName[] = "/tmp/vesk-cli-err-XXXXXX";
    int ofd = mkstemp(outName), efd = mkstemp(errName);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, ofd, 1);
    posix_spawn_file_actions_adddup2(&fa, efd, 2);
    auto argv = Argv(args);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(ofd);
    close(efd);
    int status = -1;
    // After a failed spawn pid is still -1, and waitpid(-1) would wait for any child, such as a
    // running service. So the wait depends on rc.
    if (rc == 0) waitpid(pid, &status, 0);
    if (out) *out = Slurp(outName);
    if (err) *err = Slurp(errName);
    unlink(outName);
    unlink(errName);
    if (rc != 0) return -1;
    // A process ended by SIGKILL, signal 9, gives 137, the way a shell reports it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Does nothing after an explicit Stop, because that has already reset pid_.
ServiceProcess::~ServiceProcess() {
    Stop();
}

// Returns true once the service has announced its ports. The https, http and control ports are
// required; push and list are stored if present but not checked here.
bool ServiceProcess::Start(const std::string& dir, const std::vector<std::string>& extra) {
    dataDir = dir;
    std::vector<std::string> args{ProgramPath(), "serve", "--data", dir};
    args.insert(args.end(), extra.begin(), extra.end());
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child. The copy made onto descriptor 1 doesn't
    // carry the flag, so it is the child's one link to the pipe.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    auto argv = Argv(args);
    int rc = posix_spawn(&pid_, args[0].c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must give up its write end. Otherwise the pipe would stay open after the child's
    // death, and the read below could not see the end of the stream.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        pid_ = -1;
        return false;
    }
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits for a full line for at most 60 seconds. The short poll makes the loop look at the
    // clock again every 200 ms even if nothing is written.
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[512];
        ssize_t n = read(fds[0], buf, sizeof buf);
        // The end of the stream means the child closed its output or died before finishing the
        // line; what did arrive is still checked below.
        if (n <= 0) break;
        text.append(buf, (size_t)n);
    }
    close(fds[0]);
    ready_ = text.substr(0, text.find('\n'));
    // rfind with position 0 tests for a prefix only. On any other text the child may still be
    // running, so it is stopped and reaped before the failure is returned.
    if (ready_.rfind("ready ", 0) != 0) {
        Stop();
        return false;
    }
    // Skips "ready " and reads name=number words in any order: "ready http=8081 push=9000" sets
    // http to 8081 and push to 9000. Words without '=' and unknown names are passed over.
    std::istringstream ss(ready_.substr(6));
    std::string word;
    while (ss >> word) {
        auto eq = word.find('=');
        if (eq == std::string::npos) continue;
        int v = atoi(word.c_str() + eq + 1);
        std::string k = word.substr(0, eq);
        if (k == "https") https = v;
        if (k == "http") http = v;
        if (k == "control") control = v;
        if (k == "push") push = v;
        if (k == "list") list = v;
    }
    return https > 0 && http > 0 && control > 0;
}

// Asks the service to end and waits without a time limit until it has. Returns -1 if none is
// running.
int ServiceProcess::Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Once reaped, the number may be given to another process, so it must not be signalled again.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads client.ini anew on each call and returns the entries of its [service] section. A line is
// split at its first '=', so "a=b=c" gives the key a with the value "b=c"; spaces are kept as they
// are.
std::map<std::string, std::string> ServiceProcess::Settings() const {
    std::map<std::string, std::string> out;
    std::istringstream in(Slurp(dataDir + "/client.ini"));
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') section = line.substr(1, line.find(']') - 1);
        auto eq = line.find('=');
        if (section == "service" && eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// Line ends are cut off because the token is sent as an HTTP header value, which can't contain
// them.
std::string ServiceProcess::ControlToken() const {
    std::string t = Slurp(dataDir + "/control.token");
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    return t;
}

std::unique_ptr<httplib::Client> ServiceProcess::HttpClient() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", http);
    c->set_url_encode(false);  // the query is sent as the client encodes it
    c->set_connection_timeout(10);
    // Applies to clients that a test uses directly. For calls through ApiClient, Send replaces it
    // with timeoutSec.
    c->set_read_timeout(20);
    return c;
}

std::unique_ptr<httplib::SSLClient> ServiceProcess::HttpsClient() const {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", https);
    // The certificate is really verified, against the CA in this file, so a service presenting one
    // that doesn't chain to it fails the request instead of being accepted.
    c->set_ca_cert_path(CaFile().c_str());
    c->enable_server_certificate_verification(true);
    c->set_url_encode(false);
    c->set_connection_timeout(10);
    c->set_read_timeout(20);
    return c;
}

// ---------------------------------------------------------------- digests and ciphers

static std::string Hex(const unsigned char* d, size_t n) {
    // Lower case with the high half first, so 0x0A becomes "0a". The hashes built from other
    // hashes depend on this exact spelling.
    static const char* k = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(k[d[i] >> 4]);
        s.push_back(k[d[i] & 15]);
    }
    return s;
}

static std::string Digest(const EVP_MD* md, const std::string& s) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), out, &n, md, nullptr);
    return Hex(out, n);
}

std::string Md5Hex(const std::string& s) {
    return Digest(EVP_md5(), s);
}
std::string Sha1Hex(const std::string& s) {
    return Digest(EVP_sha1(), s);
}

// Serves both directions, chosen by enc. Key and IV are taken as raw bytes and must have the 32
// and 16 bytes of AES-256-CBC. out is written only on success.
static bool Cipher(bool enc, const std::string& key, const std::string& iv, const std::string& in,
                   std::string* out) {
    if (key.size() != 32 || iv.size() != 16) return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Padding adds between 1 and 16 bytes: 16 bytes of input become 32 of output. The 32 spare
    // bytes cover that.
    std::string buf(in.size() + 32, '\0');
    int n1 = 0, n2 = 0;
    // The chain stops at the first failing step, and the context is freed either way. When
    // decrypting, the final step fails if the length is no multiple of 16 or the padding is wrong,
    // as it usually is with a wrong key.
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, (const unsigned char*)key.data(),
                                (const unsigned char*)iv.data(), enc) == 1 &&
              EVP_CipherUpdate(ctx, (unsigned char*)buf.data(), &n1, (const unsigned char*)in.data(),
                               (int)in.size()) == 1 &&
              EVP_CipherFinal_ex(ctx, (unsigned char*)buf.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return false;
    buf.resize((size_t)(n1 + n2));
    *out = buf;
    return true;
}

// Failure shows as an empty string. That is unambiguous, since padding makes even an empty input
// into a block of 16 bytes.
std::string Aes256CbcEncrypt(const std::string& key, const std::string& iv, const std::string& in) {
    std::string out;
    Cipher(true, key, iv, in, &out);
    return out;
}

bool Aes256CbcDecrypt(const std::string& key, const std::string& iv, const std::string& in,
                      std::string* out) {
    return Cipher(false, key, iv, in, out);
}

std::string Deflate(const std::string& in) {
    // n goes in as the space available and comes back as the length used, hence the resize after
    // the call. The result has a zlib header, not a gzip one.
    uLongf n = compressBound((uLong)in.size());
    std::string out(n, '\0');
    compress2((Bytef*)out.data(), &n, (const Bytef*)in.data(), (uLong)in.size(), 6);
    out.resize(n);
    return out;
}

// max limits the unpacked size and is allocated at once. Data that would unpack to more makes the
// call return false; it is not cut to fit.
bool Inflate(const std::string& in, size_t max, std::string* out) {
    std::string buf(max, '\0');
    uLongf n = (uLongf)max;
    if (uncompress((Bytef*)buf.data(), &n, (const Bytef*)in.data(), (uLong)in.size()) != Z_OK) return false;
    buf.resize(n);
    *out = buf;
    return true;
}

// Form encoding: "a b/c" becomes "a+b%2Fc". The loop variable is unsigned because isalnum must not
// get a negative value, and because the shift has to give an index from 0 to 15.
std::string Encode(const std::string& s) {
    static const char* k = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (isalnum(c) || c == '-' || c == '.' || c == '_') {
            out.push_back((char)c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(k[c >> 4]);
            out.push_back(k[c & 15]);
        }
    }
    return out;
}

// Joins the pairs as name=value without separators, sorted by name regardless of case, appends the
// constant and takes the MD5. The pairs zid=7 and Eid=p1 give "Eid=p1zid=7" before the constant.
// Values go in unencoded, and names that differ only in case keep the order they were given in.
std::string Sign(const Pairs& pairs, const std::string& constant) {
    Pairs sorted = pairs;
    auto lower = [](std::string s) {
        for (char& c : s) c = (char)tolower((unsigned char)c);
        return s;
    };
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const auto& a, const auto& b) { return lower(a.first) < lower(b.first); });
    std::string text;
    for (const auto& p : sorted) text += p.first + "=" + p.second;
    return Md5Hex(text + constant);
}

// Hashes each piece of 524288 bytes, then hashes the joined hex texts. 600000 bytes make two
// pieces, the second of 75712 bytes, so the outer hash covers 80 characters. Empty data has no
// pieces and gives the SHA-1 of an empty text.
std::string ContentHash(const std::string& data) {
    std::string hashes;
    for (size_t off = 0; off < data.size(); off += 524288) hashes += Sha1Hex(data.substr(off, 524288));
    return Sha1Hex(hashes);
}

// ---------------------------------------------------------------- replies

static std::string Unescape(std::string s) {
    // The ampersand must be replaced last: "&amp;lt;" stands for the text "&lt;", and an earlier
    // replacement would turn it into "<".
    const std::pair<const char*, const char*> ents[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& e : ents) {
        size_t p = 0;
        while ((p = s.find(e.first, p)) != std::string::npos) {
            s.replace(p, strlen(e.first), e.second);
            // Continues behind the inserted character, so "&amp;amp;" is unescaped once, to
            // "&amp;", and not twice.
            p += strlen(e.second);
        }
    }
    return s;
}

// A plain text search and not a parser: a tag with attributes isn't found, and an element ends at
// the first closing tag of its name. The contents are returned still escaped, in document order.
std::vector<std::string> XmlAll(const std::string& xml, const std::string& name) {
    std::vector<std::string> out;
    std::string open = "<" + name + ">", close = "</" + name + ">";
    size_t p = 0;
    while ((p = xml.find(open, p)) != std::string::npos) {
        size_t b = p + open.size();
        size_t e = xml.find(close, b);
        if (e == std::string::npos) break;
        out.push_back(xml.substr(b, e - b));
        p = e + close.size();
    }
    return out;
}

// Takes the first element of that name. A missing element and an empty one both give an empty
// string.
std::string XmlText(const std::string& xml, const std::string& name) {
    auto all = XmlAll(xml, name);
    return all.empty() ? std::string() : Unescape(all[0]);
}

int XmlErrno(const std::string& xml) {
    std::string e = XmlText(xml, "errno");
    // A reply without an errno element gives -1, so an error page or an empty body isn't mistaken
    // for the 0 of success.
    return e.empty() ? -1 : atoi(e.c_str());
}

std::string Reply::Header(const std::string& k) const {
    auto it = headers.find(k);
    return it == headers.end() ? std::string() : it->second;
}

// Takes the text after "Q=" and after "T=", each up to its semicolon, so "Q=ab;T=cd;" gives "ab"
// and "cd". The parts may come in either order, but both need the closing semicolon. On false the
// outputs are unchanged.
bool SplitCredential(const std::string& cred, std::string* q, std::string* t) {
    size_t qp = cred.find("Q="), tp = cred.find("T=");
    if (qp == std::string::npos || tp == std::string::npos) return false;
    size_t qe = cred.find(';', qp), te = cred.find(';', tp);
    if (qe == std::string::npos || te == std::string::npos) return false;
    *q = cred.substr(qp + 2, qe - qp - 2);
    *t = cred.substr(tp + 2, te - tp - 2);
    return true;
}

// ---------------------------------------------------------------- API client

ApiClient::ApiClient(const ServiceProcess& sp, bool h) : https(h), sp_(sp) {
    signKey = sp.SignKey();
}

std::string ApiClient::Query(const std::string& method, const std::string& ofmt) const {
    Pairs p = {{"method", method},      {"zid", zid},      {"eid", eid},
               {"devtype", "tvr_box"},  {"v", "1.0.0.1"},  {"devid", "testdevice"},
               {"devname", "test box"}, {"rtick", "12345"}};
    // The signature covers the eight pairs above with their raw values; encoding happens
    // afterwards. sign, ofmt and pid are added later and so stay outside it. Moving a pair across
    // this line changes what is signed.
    std::string sign = Sign(p, signKey);
    p.push_back({"sign", sign});
    p.push_back({"ofmt", ofmt});
    p.push_back({"pid", "testpid"});
    std::string q;
    for (const auto& kv : p) q += kv.first + "=" + Encode(kv.second) + "&";
    return q;
}

// Without a result, as after a time-out or a broken connection, the Reply stays as constructed.
// The fault tests recognise this by a status of 0.
static Reply ToReply(const httplib::Result& r) {
    Reply out;
    if (r) {
        out.status = r->status;
        out.body = r->body;
        out.headers = r->headers;
    }
    return out;
}

// A template, so that one body takes both client types that the harness creates. Multipart items
// go first; without them, an empty body together with an empty content type means GET, and
// anything else is a POST.
template <class C>
static Reply Send(C& cli, int timeoutSec, const std::string& target, const httplib::Headers& h,
                  const std::string& body, const std::string& contentType,
                  const httplib::MultipartFormDataItems* items) {
    cli.set_read_timeout(timeoutSec);
    if (items) return ToReply(cli.Post(target.c_str(), h, *items));
    if (body.empty() && contentType.empty()) return ToReply(cli.Get(target.c_str(), h));
    return ToReply(cli.Post(target.c_str(), h, body, contentType.c_str()));
}

// Sends target, cookie and body just as given, without signing or encoding, so a test can also
// shape a request by hand. Each call makes a new client and thus a new connection.
Reply ApiClient::CallRaw(const std::string& target, const std::string& cookie, const std::string& body,
                         const std::string& contentType) {
    httplib::Headers h = {{"User-Agent", "tvr_box/1.0.0.1"}};
    if (!cookie.empty()) h.emplace("Cookie", cookie);
    if (https) {
        auto c = sp_.HttpsClient();
        return Send(*c, timeoutSec, target, h, body, contentType, nullptr);
    }
    auto c = sp_.HttpClient();
    return Send(*c, timeoutSec, target, h, body, contentType, nullptr);
}

Reply ApiClient::Call(const std::string& method, const Pairs& params, const std::vector<Part>& parts,
                      const std::string& formBody) {
    // For these methods the query asks for JSON through ofmt; every other method gets "xml".
    static const char* kJson[] = {"Download.getMetaInfo", "Upload.request", "Notice.getNoticeList",
                                  "Activity.checkIsOverdue", "Share.setExpire"};
    std::string ofmt = "xml";
    for (const char* j : kJson)
        if (method == j) ofmt = "json";
    // The parameters travel in the Cookie header, followed by the session's token, q and t. The
    // query string carries only the signed common values, so params don't affect the signature.
    Pairs all = params;
    all.push_back({"token", token});
    all.push_back({"q", q});
    all.push_back({"t", t});
    std::string cookie;
    for (const auto& kv : all) cookie += kv.first + "=" + Encode(kv.second) + "; ";
    std::string target = "/intf.php?" + Query(method, ofmt);
    // Multipart parts take precedence: if there are any, formBody isn't sent.
    if (!parts.empty()) {
        httplib::MultipartFormDataItems items;
        for (const auto& p : parts) items.push_back({p.name, p.content, p.filename, ""});
        httplib::Headers h = {{"User-Agent", "tvr_box/1.0.0.1"}, {"Cookie", cookie}};
        if (https) {
            auto c = sp_.HttpsClient();
            return Send(*c, timeoutSec, target, h, "", "", &items);
        }
        auto c = sp_.HttpClient();
        return Send(*c, timeoutSec, target, h, "", "", &items);
    }
    if (!formBody.empty()) return CallRaw(target, cookie, formBody, "application/x-www-form-urlencoded");
    return CallRaw(target, cookie);
}

// Splits the credential, then calls User.getConfig and User.login; both must give status 200 and
// errno 0. On false the object may already hold the new q, t and eid, so it needs another
// successful Login before further use.
bool ApiClient::Login(const std::string& credential, const std::string& wantEid) {
    if (!SplitCredential(credential, &q, &t)) return false;
    eid = wantEid;
    // Values of an earlier session are dropped first, because Call and Query would otherwise send
    // them along with the new credential.
    zid.clear();
    token.clear();
    Reply c = Call("User.getConfig", {{"q", q}, {"t", t}});
    if (c.status != 200 || XmlErrno(c.body) != 0) return false;
    Reply l = Call("User.login", {{"q", q}, {"t", t}, {"sv", "1"}});
    if (l.status != 200 || XmlErrno(l.body) != 0) return false;
    zid = XmlText(l.body, "zid");
    eid = XmlText(l.body, "eid");
    token = XmlText(l.body, "token");
    key = XmlText(l.body, "key");
    iv = XmlText(l.body, "iv");
    // The lengths are those that the AES functions above insist on, so after a true result key and
    // iv can be passed to them directly.
    return !token.empty() && key.size() == 32 && iv.size() == 16;
}

}  // namespace vesk::service::test

namespace vesk::service::test {
// Adds an account, then a space it owns, then prints the credential. The order matters, since the
// space names the account as its owner. The password is "pw-" plus the name, so lena gets
// "pw-lena". A failing step ends it with an empty string, while earlier steps stay in the data
// directory.
std::string Provision(const std::string& dataDir, const std::string& name, const std::string& eid,
                      int64_t quota) {
    if (RunCli({"account", "add", "--data", dataDir, "--name", name, "--password", "pw-" + name}) != 0)
        return {};
    std::vector<std::string> sp{"space", "add",    "--data",       dataDir,   "--eid",
                                eid,     "--name", "Space " + eid, "--owner", name};
    // With zero or less the option is left out and the program's own default applies.
    if (quota > 0) {
        sp.push_back("--quota");
        sp.push_back(std::to_string(quota));
    }
    if (RunCli(sp) != 0) return {};
    // The credential is whatever the command prints, without the line end, which would otherwise
    // become part of the value.
    std::string out;
    if (RunCli({"credential", "--data", dataDir, "--name", name}, &out) != 0) return {};
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}
}  // namespace vesk::service::test
