// vesk-service: the local cloud service and its command line.
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "service/src/server.h"
#include "service/src/store.h"
#include "service/src/util.h"

using namespace vesk::service;

namespace {

// Help prints this text on stdout with exit code 0, while Need and the unknown-command path print
// it on stderr with code 2. Nothing parses it: Run matches the commands itself, so a change to a
// command or option has to be made in both places.
const char* kUsage = R"(usage: vesk-service <command> --data DIR [options]

  serve        [--bind 127.0.0.1] [--https-port N] [--http-port N] [--control-port N]
               [--push-port N] [--list-port N] [--sign-key HEX32] [--compress 1|0]
               [--request-log FILE]
               start the service on a loopback address; prints one "ready ..." line with the
               ports (0 = any free port); writes client.ini and control.token into DIR;
               --compress 0: the address replies offer no compressed block transfers;
               --request-log: one line per request (no parameter values, headers or bodies)
  account add  --name N --password P [--phone T] [--email T] [--max-file-size BYTES]
  account set  --name N --max-file-size BYTES   the largest file the account may upload (0: no limit)
  credential   --name N              mint a stored credential ("Q=...;T=...;") for an account
  space add    --eid E --name N --owner ACCOUNT [--quota BYTES]
  space quota  --eid E --bytes N
  space set    --eid E --key quota|is_vip|expire|share_pay --value N
  space member --eid E --name ACCOUNT [--kind owner|member|overdue|not_pay|invited] [--inviter T] [--depart D]
  space purge  --eid E               forget recycled nodes; older start points become too old
  depart add   --eid E --name N [--parent D]
  notice add   --title T --content C [--button-name T] [--button-color T] [--jump-url U]
  mkdir        --eid E --path P [--as ACCOUNT]
  put          --eid E --path P (--file LOCAL | --text TEXT) [--as ACCOUNT] [--mtime SECONDS]
  rename       --eid E --path P --new-name N
  move         --eid E --path P --dest FOLDER
  delete       --eid E --path P
  list         --eid E [--path P]
  tree         --eid E               every node with its size and the SHA-1 of its content
  fault add    --target METHOD|PATH|* --action delay|noanswer|drop|status|errno|corrupt|badsign
               [--value N] [--count N] [--errno N] [--message T]
  fault list | fault clear
)";

// The split command line: words holds the command and subcommand in order, opts maps an option
// name without its dashes to its value. Option names are not checked while parsing, so a misspelt
// one is simply never looked up.
struct Args {
    std::vector<std::string> words;
    std::map<std::string, std::string> opts;
    std::string Get(const std::string& k, const std::string& def = "") const {
        auto it = opts.find(k);
        return it == opts.end() ? def : it->second;
    }
    bool Has(const std::string& k) const { return opts.count(k) > 0; }
    // An absent option gives def, but one that is present and not a number ends the process with
    // code 2. A typing error therefore cannot pass as the default.
    int64_t Int(const std::string& k, int64_t def = 0) const {
        int64_t v = def;
        if (Has(k) && !ParseInt64(Get(k), &v)) {
            fprintf(stderr, "--%s needs a number\n", k.c_str());
            exit(2);
        }
        return v;
    }
};

// Returns 1, so callers can write "return Fail(...)". Exit code 1 means that the operation failed,
// 2 that the command line was wrong.
int Fail(const std::string& msg) {
    fprintf(stderr, "vesk-service: %s\n", msg.c_str());
    return 1;
}

// Turns a store result into an exit code. Since success is 0, callers that have more to do write
// "if (int rc = Check(...)) return rc;" and go on only after success.
int Check(const Result& r) {
    if (r.ok()) return 0;
    return Fail(r.message + " (errno " + std::to_string(r.code) + ")");
}

// An empty value counts as missing. This exits instead of returning an error, which lets callers
// use it directly inside an argument list.
std::string Need(const Args& a, const std::string& k) {
    if (!a.Has(k) || a.Get(k).empty()) {
        fprintf(stderr, "vesk-service: --%s is required\n%s", k.c_str(), kUsage);
        exit(2);
    }
    return a.Get(k);
}

// Leaves *zid untouched when the account is unknown, so the result has to be tested before the
// number is used.
bool AccountZid(Store& s, const std::string& name, int64_t* zid) {
    Account a;
    if (!s.FindAccount(name, &a)) return false;
    *zid = a.zid;
    return true;
}

// The account a command acts for: the one named by --as, else the owner of the space. An unknown
// --as name ends the process rather than falling back to the owner; an unknown space gives 0.
int64_t ActorOf(Store& s, const Args& a, const std::string& eid) {
    if (a.Has("as")) {
        int64_t z = 0;
        if (!AccountZid(s, a.Get("as"), &z)) {
            fprintf(stderr, "vesk-service: no account %s\n", a.Get("as").c_str());
            exit(1);
        }
        return z;
    }
    Space sp;
    return s.GetSpace(eid, &sp) ? sp.ownerZid : 0;
}

// Joins the blocks in the order ContentBlocks lists them, as the digest depends on that order. The
// whole file is held in memory while it is hashed.
std::string ContentSha1(Store& s, const std::string& fhash) {
    // The SHA-1 of the file's bytes, read back block by block.
    std::string data;
    for (const auto& b : s.ContentBlocks(fhash)) {
        std::string piece;
        // The marker takes the digest's place in the output, so one unreadable block does not stop
        // the rest of the tree from being printed.
        if (!s.ReadBlock(b.bhash, &piece)) return "missing-block";
        data += piece;
    }
    return Sha1Hex(data);
}

// Prints depth first, each folder's line ahead of its contents. A folder that cannot be listed
// adds no lines and does not change the command's exit code.
void PrintTree(Store& s, const std::string& eid, const std::string& path, int depth) {
    std::vector<Node> kids;
    if (!s.ListFolder(eid, path, &kids).ok()) return;
    for (const auto& k : kids) {
        // The root is the one path that ends in a slash, so it is dropped before joining: "/" and
        // "docs" give "/docs", then "/docs" and "a.txt" give "/docs/a.txt".
        std::string p = (path == "/" ? "" : path) + "/" + k.name;
        if (k.type == 1) {
            printf("%s/\tdir\tnid=%lld\tver=%lld\n", p.c_str(), (long long)k.nid, (long long)k.version);
            // Bounds the recursion. The root is listed at depth 0; folders found at depth 256
            // still get their own line but are not opened.
            if (depth < 256) PrintTree(s, eid, p, depth + 1);
        } else {
            printf("%s\t%lld\t%s\tnid=%lld\tver=%lld\n", p.c_str(), (long long)k.size,
                   ContentSha1(s, k.fhash).c_str(), (long long)k.nid, (long long)k.version);
        }
    }
}

// Runs the service in the foreground until SIGINT or SIGTERM arrives. A port left at 0 is chosen
// at bind time, so the real numbers are known only from the ready line and client.ini.
int Serve(const Args& a) {
    ServeOptions o;
    o.dataDir = Need(a, "data");
    o.bindHost = a.Get("bind", "127.0.0.1");
    o.httpsPort = (int)a.Int("https-port", 0);
    o.httpPort = (int)a.Int("http-port", 0);
    o.controlPort = (int)a.Int("control-port", 0);
    o.pushPort = (int)a.Int("push-port", 0);
    o.listPort = (int)a.Int("list-port", 0);
    o.signKey = a.Get("sign-key");
    o.compress = a.Int("compress", 1) != 0;
    o.requestLog = a.Get("request-log");
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // This has to come before server.Start, because a thread takes its signal mask from the thread
    // that creates it. A thread started earlier could receive SIGTERM and end the process without
    // server.Stop.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // every thread inherits it; only sigwait takes them
    // Writing to a socket whose peer has gone then fails with EPIPE instead of killing the whole
    // process.
    signal(SIGPIPE, SIG_IGN);
    Server server;
    std::string err;
    if (!server.Start(o, &err)) return Fail(err);
    printf("%s\n", server.ReadyLine().c_str());
    // Stdout is fully buffered when it is a pipe. Without the flush, a parent process waiting for
    // the ready line would not see it while the service runs.
    fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    server.Stop();
    return 0;
}

// Picks the command from the first word and the subcommand from the second. Commands that match
// return from their own block; an unknown subcommand drops through to the usage error at the end.
int Run(const Args& a) {
    const auto& w = a.words;
    std::string cmd = w.empty() ? "" : w[0];
    std::string sub = w.size() > 1 ? w[1] : "";
    if (cmd == "serve") return Serve(a);
    // Handled before the store is opened, so neither case needs --data. Asking for help succeeds,
    // while giving no command is a usage error with code 2.
    if (cmd.empty() || cmd == "help") {
        printf("%s", kUsage);
        return cmd.empty() ? 2 : 0;
    }
    // From here on, commands work on the data folder directly in this process and do not go
    // through a running service's ports.
    Store s;
    std::string err;
    if (!s.Open(Need(a, "data"), &err)) return Fail(err);

    if (cmd == "account" && sub == "add") {
        int64_t zid = 0;
        // Accounts keep the digest the login library sends: MD5 of the password's GBK bytes.
        std::string digest = Md5Hex(Utf8ToGbk(Need(a, "password")));
        // On success AddAccount has filled zid, which the size limit and the printed line below
        // both use.
        if (int rc = Check(s.AddAccount(Need(a, "name"), digest, a.Get("phone"), a.Get("email"), &zid)))
            return rc;
        if (a.Has("max-file-size")) s.SetMaxFileSize(zid, a.Int("max-file-size"));
        printf("zid=%lld\n", (long long)zid);
        return 0;
    }
    if (cmd == "account" && sub == "set") {
        int64_t zid = 0;
        if (!AccountZid(s, Need(a, "name"), &zid)) return Fail("no such account");
        // Asked for explicitly because 0 means no limit: without this test, a forgotten option
        // would lift the account's limit.
        if (!a.Has("max-file-size")) return Fail("account set needs --max-file-size");
        s.SetMaxFileSize(zid, a.Int("max-file-size"));
        return 0;
    }
    if (cmd == "credential") {
        int64_t zid = 0;
        if (!AccountZid(s, Need(a, "name"), &zid)) return Fail("no such account");
        printf("%s\n", s.MintCredential(zid).c_str());
        return 0;
    }
    if (cmd == "space") {
        std::string eid = Need(a, "eid");
        if (sub == "add") {
            int64_t zid = 0;
            if (!AccountZid(s, Need(a, "owner"), &zid)) return Fail("no such account");
            // The default quota is 10 shifted left by 30 bits, that is 10737418240 bytes or 10
            // GiB. The LL suffix is needed because the result does not fit in 32 bits.
            return Check(s.AddSpace(eid, Need(a, "name"), zid, a.Int("quota", 10LL << 30)));
        }
        if (sub == "quota") {
            // Called for its check alone: Int would turn a missing --bytes into a quota of 0.
            Need(a, "bytes");
            return Check(s.SetQuota(eid, a.Int("bytes")));
        }
        if (sub == "set") return Check(s.SetSpaceValue(eid, Need(a, "key"), a.Int("value")));
        if (sub == "member") {
            static const std::map<std::string, int> kKinds = {
                {"owner", 1}, {"member", 2}, {"overdue", 3}, {"not_pay", 4}, {"invited", 5}};
            // Without --kind the account joins as a plain member, number 2. An unknown kind is
            // refused before the account is looked up.
            auto k = kKinds.find(a.Get("kind", "member"));
            if (k == kKinds.end()) return Fail("unknown member kind");
            int64_t zid = 0;
            if (!AccountZid(s, Need(a, "name"), &zid)) return Fail("no such account");
            return Check(s.AddMember(eid, zid, k->second, a.Get("inviter"), a.Int("depart")));
        }
        if (sub == "purge") return Check(s.Purge(eid));
    }
    if (cmd == "depart" && sub == "add") {
        int64_t did = 0;
        if (int rc = Check(s.AddDepart(Need(a, "eid"), Need(a, "name"), a.Int("parent"), &did))) return rc;
        printf("did=%lld\n", (long long)did);
        return 0;
    }
    if (cmd == "notice" && sub == "add") {
        Notice n;
        n.title = Need(a, "title");
        n.content = Need(a, "content");
        n.buttonName = a.Get("button-name");
        n.buttonColor = a.Get("button-color");
        n.jumpUrl = a.Get("jump-url");
        // The jump type follows from the URL: 1 when one was given, 0 when there is none.
        n.jumpType = n.jumpUrl.empty() ? 0 : 1;
        n.windowType = 1;
        printf("id=%lld\n", (long long)s.AddNotice(n));
        return 0;
    }
    if (cmd == "mkdir") {
        std::string eid = Need(a, "eid");
        Node n;
        int64_t now = NowSeconds();
        return Check(s.CreateDir(eid, ActorOf(s, a, eid), Need(a, "path"), now, now, 16, &n));
    }
    if (cmd == "put") {
        std::string eid = Need(a, "eid");
        std::string path = Need(a, "path");
        std::string data;
        if (a.Has("file")) {
            if (!ReadFile(a.Get("file"), &data)) return Fail("cannot read " + a.Get("file"));
        } else {
            // Need refuses an empty --text, so an empty file can be stored only by giving --file
            // an empty local file.
            data = Need(a, "text");
        }
        int64_t zid = ActorOf(s, a, eid);
        // Asked before the import, so that a refused path or size is reported without first
        // storing the content.
        if (int rc = Check(s.CheckPlace(eid, zid, path, (int64_t)data.size()))) return rc;
        std::string fhash = s.ImportBytes(data);
        if (fhash.empty()) return Fail("cannot store the content");
        int64_t now = NowSeconds();
        Node n;
        // PlaceFile takes the hash that ImportBytes returned, so the import has to come first.
        // Without --mtime the file's modification time is the current time, the same value as the
        // argument before it.
        if (int rc = Check(
                s.PlaceFile(eid, zid, path, fhash, (int64_t)data.size(), now, a.Int("mtime", now), 32, &n)))
            return rc;
        printf("nid=%lld ver=%lld fhash=%s sha1=%s\n", (long long)n.nid, (long long)n.version, fhash.c_str(),
               Sha1Hex(data).c_str());
        return 0;
    }
    if (cmd == "rename") return Check(s.Rename(Need(a, "eid"), Need(a, "path"), Need(a, "new-name")));
    if (cmd == "move") return Check(s.Move(Need(a, "eid"), Need(a, "path"), Need(a, "dest")));
    if (cmd == "delete") return Check(s.Recycle(Need(a, "eid"), Need(a, "path")));
    if (cmd == "list") {
        std::vector<Node> kids;
        if (int rc = Check(s.ListFolder(Need(a, "eid"), a.Get("path", "/"), &kids))) return rc;
        for (const auto& k : kids)
            printf("%s%s\t%lld\tnid=%lld\tver=%lld\n", k.name.c_str(), k.type == 1 ? "/" : "",
                   (long long)k.size, (long long)k.nid, (long long)k.version);
        return 0;
    }
    if (cmd == "tree") {
        std::string eid = Need(a, "eid");
        Space sp;
        if (!s.GetSpace(eid, &sp)) return Fail("no such space");
        printf("space %s version %lld used %lld quota %lld\n", eid.c_str(), (long long)sp.version,
               (long long)s.UsedBytes(eid), (long long)sp.quota);
        PrintTree(s, eid, "/", 0);
        return 0;
    }
    if (cmd == "fault") {
        if (sub == "add") {
            FaultRule r;
            r.target = Need(a, "target");
            r.action = Need(a, "action");
            static const char* kActions[] = {"delay", "noanswer", "drop",    "status",
                                             "errno", "corrupt",  "badsign", "refuse"};
            bool known = false;
            // Compares with the full list, so a mistyped action is refused here instead of being
            // saved as a rule.
            for (const char* k : kActions) known = known || r.action == k;
            if (!known) return Fail("unknown action " + r.action);
            r.value = a.Int("value");
            r.count = a.Int("count", -1);
            r.code = a.Int("errno");
            r.message = a.Get("message");
            printf("id=%lld\n", (long long)s.AddFault(r));
            return 0;
        }
        if (sub == "list") {
            for (const auto& r : s.Faults())
                printf("%lld\t%s\t%s\tvalue=%lld\tcount=%lld\terrno=%lld\t%s\n", (long long)r.id,
                       r.target.c_str(), r.action.c_str(), (long long)r.value, (long long)r.count,
                       (long long)r.code, r.message.c_str());
            return 0;
        }
        if (sub == "clear") {
            s.ClearFaults();
            return 0;
        }
    }
    // Also reached by a known command with an unknown subcommand, such as "space foo", once its
    // required options have been read.
    fprintf(stderr, "vesk-service: unknown command\n%s", kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Blocks are 512 KiB: their buffers come from the heap and stay there, rather than being
    // mapped afresh (and faulted in page by page) for every block.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    // Free memory at the top of the heap goes back to the system only once it exceeds 64 MiB, so
    // buffers freed after one request are still mapped for the next.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // Each connection's thread would get a heap of its own (up to eight per core), each holding
    // freed blocks the others never reuse: two heaps halve the service's memory at no cost in
    // speed.
    mallopt(M_ARENA_MAX, 2);
    Args a;
    for (int i = 1; i < argc; ++i) {
        std::string w = argv[i];
        // A bare "--" has only two characters and is kept as a word, as is anything with a single
        // dash.
        if (w.rfind("--", 0) == 0 && w.size() > 2) {
            std::string k = w.substr(2);
            if (i + 1 >= argc) {
                fprintf(stderr, "vesk-service: --%s needs a value\n", k.c_str());
                return 2;
            }
            // Takes the next argument whatever it looks like, so "--value -5" works and a text may
            // start with dashes. When an option is repeated, the last value wins.
            a.opts[k] = argv[++i];
        } else {
            a.words.push_back(w);
        }
    }
    return Run(a);
}
