/*
 * Keeps the service's lasting state in one SQLite database, with the bytes of file blocks as
 * separate files in a "blocks" folder beside it. Open has to succeed before other calls are made.
 * Methods hold the recursive mutex mu_ around their database work, which lets them call one
 * another, while helpers such as LoadNode, ChildByName, BumpVersion and those ending in Locked
 * rely on the caller holding it. A change to a folder tree runs as Begin, checks, BumpVersion,
 * rows stamped with the new version as nv, then Commit or Rollback. File bytes go in through
 * PutBlock, then AddContent ties blocks to a content hash, and PlaceFile hangs that content in the
 * tree.
 */
#include "service/src/store.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "service/src/util.h"

namespace vesk::service {

namespace {

// Runs on every Open, so each statement has to be harmless when its object already exists; a
// column added here does not reach a table that an older database already holds. The index
// nodes_name covers rows with status 0 alone: live names are unique within a folder, while
// recycled rows of the same name may pile up. The index nodes_nv matches the order in which
// ListChanges pages.
const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS accounts(zid INTEGER PRIMARY KEY, name TEXT NOT NULL, name_lc TEXT NOT NULL UNIQUE,
  pwd_salt TEXT NOT NULL, pwd_hash TEXT NOT NULL, phone TEXT DEFAULT '', email TEXT DEFAULT '',
  created INTEGER DEFAULT 0, last_login_time INTEGER DEFAULT 0, last_login_ip TEXT DEFAULT '',
  login_count INTEGER DEFAULT 0, max_file_size INTEGER DEFAULT 0);
CREATE TABLE IF NOT EXISTS credentials(q TEXT PRIMARY KEY, t_hash TEXT NOT NULL, zid INTEGER NOT NULL, created INTEGER);
CREATE TABLE IF NOT EXISTS spaces(eid TEXT PRIMARY KEY, name TEXT NOT NULL, owner_zid INTEGER NOT NULL,
  is_vip INTEGER DEFAULT 0, quota INTEGER DEFAULT 0, version INTEGER DEFAULT 1, oldest_nv INTEGER DEFAULT 0,
  expire INTEGER DEFAULT 0, share_pay INTEGER DEFAULT 0);
CREATE TABLE IF NOT EXISTS members(eid TEXT NOT NULL, zid INTEGER NOT NULL, kind INTEGER NOT NULL,
  inviter TEXT DEFAULT '', did INTEGER DEFAULT 0, PRIMARY KEY(eid, zid));
CREATE TABLE IF NOT EXISTS departs(did INTEGER PRIMARY KEY, eid TEXT NOT NULL, name TEXT NOT NULL, parent INTEGER DEFAULT 0);
CREATE TABLE IF NOT EXISTS sessions(token TEXT PRIMARY KEY, zid INTEGER NOT NULL, eid TEXT NOT NULL,
  akey TEXT NOT NULL, aiv TEXT NOT NULL, created INTEGER);
CREATE TABLE IF NOT EXISTS nodes(nid INTEGER PRIMARY KEY, eid TEXT NOT NULL, pid INTEGER NOT NULL,
  name TEXT NOT NULL, name_lc TEXT NOT NULL, type INTEGER NOT NULL, size INTEGER DEFAULT 0,
  fhash TEXT DEFAULT '', ctime INTEGER DEFAULT 0, mtime INTEGER DEFAULT 0, attr INTEGER DEFAULT 0,
  version INTEGER DEFAULT 1, nv INTEGER NOT NULL, status INTEGER DEFAULT 0, zid INTEGER DEFAULT 0,
  is_share INTEGER DEFAULT 0, share_zid TEXT DEFAULT '', share_name TEXT DEFAULT '',
  create_time INTEGER DEFAULT 0, modify_time INTEGER DEFAULT 0);
CREATE UNIQUE INDEX IF NOT EXISTS nodes_name ON nodes(eid, pid, name_lc) WHERE status = 0;
CREATE INDEX IF NOT EXISTS nodes_nv ON nodes(eid, nv, nid);
CREATE INDEX IF NOT EXISTS nodes_fhash ON nodes(fhash);
CREATE TABLE IF NOT EXISTS contents(fhash TEXT PRIMARY KEY, fsize INTEGER NOT NULL, nblocks INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS content_blocks(fhash TEXT NOT NULL, idx INTEGER NOT NULL, bhash TEXT NOT NULL,
  boffset INTEGER NOT NULL, bsize INTEGER NOT NULL, PRIMARY KEY(fhash, idx));
CREATE INDEX IF NOT EXISTS content_blocks_bhash ON content_blocks(bhash);
CREATE TABLE IF NOT EXISTS blocks(bhash TEXT PRIMARY KEY, bsize INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS upload_tokens(tk TEXT PRIMARY KEY, eid TEXT, zid INTEGER, fname TEXT, fsize INTEGER,
  fhash TEXT, fctime INTEGER, fmtime INTEGER, fattr INTEGER, created INTEGER);
CREATE TABLE IF NOT EXISTS uploads(tid TEXT PRIMARY KEY, tk TEXT NOT NULL, created INTEGER);
CREATE TABLE IF NOT EXISTS upload_blocks(tid TEXT NOT NULL, idx INTEGER NOT NULL, bhash TEXT NOT NULL,
  boffset INTEGER NOT NULL, bsize INTEGER NOT NULL, PRIMARY KEY(tid, idx));
CREATE TABLE IF NOT EXISTS shares(shorturl TEXT PRIMARY KEY, eid TEXT, zid INTEGER, paths TEXT, password TEXT,
  expire_days INTEGER, expire_time INTEGER, created INTEGER, status INTEGER DEFAULT 0, order_id TEXT DEFAULT '');
CREATE TABLE IF NOT EXISTS share_sends(id INTEGER PRIMARY KEY, shorturl TEXT, recipients TEXT, notes TEXT, created INTEGER);
CREATE TABLE IF NOT EXISTS locks(eid TEXT NOT NULL, path_lc TEXT NOT NULL, path TEXT, zid INTEGER, created INTEGER,
  PRIMARY KEY(eid, path_lc));
CREATE TABLE IF NOT EXISTS permissions(eid TEXT NOT NULL, path_lc TEXT NOT NULL, json TEXT, PRIMARY KEY(eid, path_lc));
CREATE TABLE IF NOT EXISTS notices(id INTEGER PRIMARY KEY, title TEXT, content TEXT, button_name TEXT,
  button_color TEXT, jump_type INTEGER, window_type INTEGER, window_size INTEGER, jump_url TEXT);
CREATE TABLE IF NOT EXISTS tickets(ticket TEXT PRIMARY KEY, zid INTEGER, eid TEXT, dest TEXT, path TEXT,
  created INTEGER, used INTEGER DEFAULT 0);
CREATE TABLE IF NOT EXISTS faults(id INTEGER PRIMARY KEY, target TEXT NOT NULL, action TEXT NOT NULL,
  value INTEGER DEFAULT 0, count INTEGER DEFAULT -1, message TEXT DEFAULT '', code INTEGER DEFAULT 0);
)SQL";

// The order is a contract with ReadNode, which picks these 19 columns by position. A column added
// or moved here needs the same change there.
const char* kNodeCols =
    "nid, pid, eid, name, type, size, fhash, ctime, mtime, attr, version, nv, status, zid, is_share, "
    "share_zid, share_name, create_time, modify_time";

}  // namespace

// Hands out a prepared statement that belongs to the caller until Give brings it back. Two users
// of the same text at the same time get two different statements, so a nested query cannot disturb
// the outer one's cursor. Null means the text did not compile.
sqlite3_stmt* Store::StmtCache::Take(const char* sql) {
    {
        // The lock covers the map alone and ends before the slower compile below.
        std::lock_guard<std::mutex> l(mu_);
        auto it = idle_.find(sql);
        if (it != idle_.end() && !it->second.empty()) {
            sqlite3_stmt* st = it->second.back();
            it->second.pop_back();
            return st;
        }
    }
    // Not cached, or every cached copy is in use (a nested query of the same text).
    sqlite3_stmt* st = nullptr;
    // The persistent flag tells SQLite that the statement will be kept for long, so it avoids its
    // small pool of short-lived memory for it.
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
        // A failed prepare leaves the pointer null, and finalizing null does nothing.
        sqlite3_finalize(st);
        return nullptr;
    }
    return st;
}

// Takes back what Take handed out; a null statement from a failed prepare is ignored, so Stmt need
// not check before it calls.
void Store::StmtCache::Give(const char* sql, sqlite3_stmt* st) {
    if (!st) return;
    // A reset statement holds no read transaction and no bound values (text bound as
    // transient is copied, so nothing dangles).
    sqlite3_reset(st);
    // A reset alone keeps the bound values, so the next user of this text would start with the old
    // ones in any parameter it left unbound.
    sqlite3_clear_bindings(st);
    std::lock_guard<std::mutex> l(mu_);
    auto& idle = idle_[sql];
    // At most four idle copies are kept for each text. A fifth one, left over from deep nesting or
    // many parallel users, is finalized instead.
    if (idle.size() < 4) {
        idle.push_back(st);
        return;
    }
    sqlite3_finalize(st);
}

// Has to run before the connection is closed, as sqlite3_close refuses to close while statements
// are unfinalized. Statements still held by a Stmt are not in the map and are not reached here.
void Store::StmtCache::Clear() {
    std::lock_guard<std::mutex> l(mu_);
    for (auto& entry : idle_)
        for (sqlite3_stmt* st : entry.second) sqlite3_finalize(st);
    idle_.clear();
}

// Borrows a statement for one execution and returns it when the scope ends, on early returns too.
// Values are bound in the order of the question marks, since each B call moves idx on by one and
// nothing here winds it back; a loop therefore creates a new Stmt in each round. If the prepare
// failed, B does nothing and Row and Run return false, so the error shows up at the execution.
struct Store::Stmt {
    StmtCache& cache;
    // Only the pointer is kept, and the destructor still reads it. A text built at run time must
    // therefore live longer than the Stmt: declare the string first and the Stmt after it.
    const char* sql;
    sqlite3_stmt* st = nullptr;
    int idx = 0;
    Stmt(StmtCache& c, const char* text) : cache(c), sql(text), st(c.Take(text)) {}
    ~Stmt() { cache.Give(sql, st); }
    // A copy would give the same statement back to the cache twice.
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    Stmt& B(int64_t v) {
        if (st) sqlite3_bind_int64(st, ++idx, v);
        return *this;
    }
    Stmt& B(const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary such as the result
        // of ToLowerAscii may be bound. The length is passed too, so an embedded zero byte does
        // not cut the value short.
        if (st) sqlite3_bind_text(st, ++idx, v.data(), (int)v.size(), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& B(const char* v) { return B(std::string(v)); }
    // Moves to the next result row. False means both "no more rows" and "error", so readers treat
    // a failed query like an empty one.
    bool Row() { return st && sqlite3_step(st) == SQLITE_ROW; }
    // For statements run for their effect. SQLITE_ROW counts as success as well, while a broken
    // constraint, such as a duplicate key, gives false.
    bool Run() {
        if (!st) return false;
        int rc = sqlite3_step(st);
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }
    int64_t I(int c) { return sqlite3_column_int64(st, c); }
    std::string S(int c) {
        // The text is fetched before its byte count: asking for the text may convert the value,
        // and the count then fits the converted form. A NULL column reads as an empty string.
        const unsigned char* t = sqlite3_column_text(st, c);
        return t ? std::string((const char*)t, (size_t)sqlite3_column_bytes(st, c)) : std::string();
    }
};

// Declared early because readers of nodes come before the definition; the default for base belongs
// to this declaration.
static void ReadNode(Store::Stmt& s, Node* n, int base = 0);

// Accepts both separators, so "a\b/c" and "a/b/c" give the same components. Tree methods take an
// empty result as the root of the space.
std::vector<std::string> SplitPath(const std::string& path) {
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    return Split(p, '/');
}

// The rule for one path component. Since separators and the names "." and ".." are refused, a
// stored name cannot point to another place when it becomes part of a path. The limit of 255 is in
// bytes, so a name in UTF-8 may hold fewer characters.
bool ValidName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    // The unsigned type matters: as signed values, bytes from 0x80 up would be negative, fall
    // below 0x20 and refuse every name with non-ASCII letters.
    for (unsigned char c : name)
        if (c < 0x20 || c == '/' || c == '\\' || c == 0x7F) return false;
    return true;
}

Store::Store() = default;
// The cached statements go first, or the close would be refused and the connection would stay
// open.
Store::~Store() {
    stmts_.Clear();
    if (db_) sqlite3_close(db_);
}

// Prepares the folder, opens or creates the database and brings the schema in place. Call it once
// before using the store; on false, err holds the reason.
bool Store::Open(const std::string& dataDir, std::string* err) {
    dataDir_ = dataDir;
    while (dataDir_.size() > 1 && dataDir_.back() == '/') dataDir_.pop_back();
    // The error code form keeps the filesystem calls from throwing; a folder that could not be
    // made shows up as a failed database open below.
    std::error_code ec;
    if (!std::filesystem::exists(dataDir_, ec)) {
        std::filesystem::create_directories(dataDir_, ec);
        // The folder is created with the default mode, so it is narrowed to its owner afterwards.
        // A folder that existed before keeps its mode.
        chmod(dataDir_.c_str(), 0700);
    }
    char real[PATH_MAX];
    // An absolute path keeps the block paths valid if the process later changes its working
    // directory. When it cannot be resolved, the path stays as given.
    if (realpath(dataDir_.c_str(), real)) dataDir_ = real;
    // The result is ignored because the folder exists on every start but the first.
    mkdir((dataDir_ + "/blocks").c_str(), 0700);
    std::string path = dataDir_ + "/service.db";
    // The full mutex mode lets several threads share this one connection. SQLite may hand back a
    // handle even when the open fails; it stays in db_ and the destructor closes it.
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        *err = "cannot open " + path;
        return false;
    }
    stmts_.Attach(db_);
    // Another process may hold the write lock; calls wait up to ten seconds for it before they
    // report the database as busy.
    sqlite3_busy_timeout(db_, 10000);
    // In write-ahead mode readers and a writer do not block each other, which matters when several
    // processes use the same file.
    Exec("PRAGMA journal_mode=WAL");
    // Sessions, share passwords and upload tokens live here: owner only.
    for (const char* f : {"/service.db", "/service.db-wal", "/service.db-shm"})
        chmod((dataDir_ + f).c_str(), 0600);
    // With write-ahead logging this level syncs at checkpoints rather than at each commit. A power
    // cut can lose the last commits but does not damage the database.
    Exec("PRAGMA synchronous=NORMAL");
    // The schema declares no foreign keys, so nothing cascades; a method that deletes a parent row
    // has to remove the dependent rows itself, as DeleteUpload does.
    Exec("PRAGMA foreign_keys=OFF");
    char* msg = nullptr;
    if (sqlite3_exec(db_, kSchema, nullptr, nullptr, &msg) != SQLITE_OK) {
        *err = std::string("schema: ") + (msg ? msg : "?");
        // The message is allocated by SQLite and has to be released with its own function; a null
        // message is allowed.
        sqlite3_free(msg);
        return false;
    }
    return true;
}

// For fixed texts without parameters or results. It bypasses the statement cache.
bool Store::Exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}
// IMMEDIATE takes the write lock at the start, so what a method checks inside the transaction
// cannot be changed by another process before it writes. It returns false when the lock does not
// come free in time, and also when a transaction is already open, as SQLite does not nest them.
bool Store::Begin() {
    return Exec("BEGIN IMMEDIATE");
}
// A COMMIT that fails can leave the transaction open, and the next BEGIN would then fail; rolling
// back ends it.
void Store::Commit() {
    if (!Exec("COMMIT")) Rollback();
}
void Store::Rollback() {
    Exec("ROLLBACK");
}

// Compares two digests in constant time.
static int CRYPTO_memcmp_like(const std::string& a, const std::string& b) {
    // Different lengths are answered at once, and CRYPTO_memcmp needs equal lengths for its reads.
    // Zero means equal, as with memcmp.
    if (a.size() != b.size()) return 1;
    return CRYPTO_memcmp(a.data(), b.data(), a.size());
}

// A missing key and a stored empty value both read as an empty string.
std::string Store::Meta(const std::string& key) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_, "SELECT value FROM meta WHERE key=?");
    s.B(key);
    return s.Row() ? s.S(0) : std::string();
}

// The key is the primary key, so a second call for the same key replaces the value.
void Store::SetMeta(const std::string& key, const std::string& value) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_, "INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)");
    s.B(key).B(value).Run();
}

// ---------------------------------------------------------------- accounts

// Passwords are kept as PBKDF2-HMAC-SHA256 with a per-account salt.
static constexpr int kPbkdf2Rounds = 60000;

// The result carries the scheme and the round count in front of the digest, for example
// "pbkdf2-sha256$60000$" and 64 hex digits. CheckPassword reads the count from there, so raising
// kPbkdf2Rounds affects new accounts and leaves the stored ones usable. An empty result means that
// OpenSSL failed.
static std::string PasswordHash(const std::string& salt, const std::string& password, int rounds) {
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), (int)password.size(), (const unsigned char*)salt.data(),
                          (int)salt.size(), rounds, EVP_sha256(), sizeof out, out) != 1)
        return {};
    return "pbkdf2-sha256$" + std::to_string(rounds) + "$" + HexLower(out, sizeof out);
}

// The name keeps its spelling for display, while name_lc carries the uniqueness, so two names that
// differ only in ASCII case cannot both exist.
Result Store::AddAccount(const std::string& name, const std::string& password, const std::string& phone,
                         const std::string& email, int64_t* zid) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    if (name.empty() || name.size() > 128 || name.find_first_of("\r\n\t") != std::string::npos)
        return Result::Fail(err::kBadParam, "bad account name");
    // The password arrives as a hex digest of 32 digits, not as typed text.
    if (!IsHex(password, 32)) return Result::Fail(err::kBadParam, "bad password digest");
    std::string salt = RandomHex(32);
    // Lower case is applied here and in CheckPassword alike, so the case of the hex digits does
    // not decide whether a login works.
    std::string hash = PasswordHash(salt, ToLowerAscii(password), kPbkdf2Rounds);
    if (hash.empty()) return Result::Fail(err::kInternal, "cannot hash the password");
    Stmt s(stmts_,
           "INSERT INTO accounts(name, name_lc, pwd_salt, pwd_hash, phone, email, created) "
           "VALUES(?,?,?,?,?,?,?)");
    s.B(name).B(ToLowerAscii(name)).B(salt).B(hash).B(phone).B(email).B(NowSeconds());
    // After the checks above, the failure to expect here is the unique name, so it is reported as
    // an existing account.
    if (!s.Run()) return Result::Fail(err::kExists, "account exists");
    // Account ids start at a value with some digits, as the client keeps them as text.
    int64_t id = sqlite3_last_insert_rowid(db_);
    // In an empty table the first row gets id 1 and becomes 100001. The next insert takes the
    // highest id plus one, 100002, which is large enough and skips this step.
    if (id < 100000) {
        Stmt u(stmts_, "UPDATE accounts SET zid=? WHERE zid=?");
        u.B(id + 100000).B(id).Run();
        id += 100000;
    }
    *zid = id;
    return Result::Ok();
}

// Reads by position: both account queries have to select these nine columns in this order.
static void ReadAccount(Store::Stmt& s, Account* a) {
    a->zid = s.I(0);
    a->name = s.S(1);
    a->phone = s.S(2);
    a->email = s.S(3);
    a->created = s.I(4);
    a->lastLoginTime = s.I(5);
    a->lastLoginIp = s.S(6);
    a->loginCount = s.I(7);
    a->maxFileSize = s.I(8);
}

// Looks up by the lower-cased name, so any ASCII case of it finds the account. On false, out is
// left untouched.
bool Store::FindAccount(const std::string& name, Account* out) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(
        stmts_,
        "SELECT zid, name, phone, email, created, last_login_time, last_login_ip, login_count, max_file_size "
        "FROM accounts WHERE name_lc=?");
    s.B(ToLowerAscii(name));
    if (!s.Row()) return false;
    ReadAccount(s, out);
    return true;
}

bool Store::GetAccount(int64_t zid, Account* out) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(
        stmts_,
        "SELECT zid, name, phone, email, created, last_login_time, last_login_ip, login_count, max_file_size "
        "FROM accounts WHERE zid=?");
    s.B(zid);
    if (!s.Row()) return false;
    ReadAccount(s, out);
    return true;
}

// Recomputes the hash with the salt and round count of the stored row and compares the whole
// strings, prefix included. An unknown name, a malformed row and a wrong password all give the
// same false, and zid is set only on success.
bool Store::CheckPassword(const std::string& name, const std::string& password, int64_t* zid) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_, "SELECT zid, pwd_salt, pwd_hash FROM accounts WHERE name_lc=?");
    s.B(ToLowerAscii(name));
    if (!s.Row()) return false;
    std::string expect = s.S(2);
    // "pbkdf2-sha256$<rounds>$<hex>"
    auto parts = Split(expect, '$');
    int64_t rounds = 0;
    // The bounds keep the later cast to int in range and stop a damaged row from asking for an
    // endless computation, which would run with the mutex held.
    if (parts.size() != 3 || parts[0] != "pbkdf2-sha256" || !ParseInt64(parts[1], &rounds) || rounds < 1 ||
        rounds > 10000000)
        return false;
    if (!IsHex(password, 32)) return false;
    std::string got = PasswordHash(s.S(1), ToLowerAscii(password), (int)rounds);
    if (got.empty() || CRYPTO_memcmp_like(expect, got) != 0) return false;
    *zid = s.I(0);
    return true;
}

// The counter is raised inside the statement rather than read and written back, so parallel logins
// through other processes are not lost.
void Store::NoteLogin(int64_t zid, const std::string& ip) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_,
           "UPDATE accounts SET last_login_time=?, last_login_ip=?, login_count=login_count+1 WHERE zid=?");
    s.B(NowSeconds()).B(ip).B(zid).Run();
}

// Creates a pair: q is the lookup key and stored as it is, while t is stored as its SHA-256
// digest. The returned text is the one place where t appears in clear, so it cannot be read from
// the database again.
std::string Store::MintCredential(int64_t zid) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    std::string q = RandomHex(32);
    std::string t = RandomHex(40);
    Stmt s(stmts_, "INSERT INTO credentials(q, t_hash, zid, created) VALUES(?,?,?,?)");
    s.B(q).B(Sha256Hex(t)).B(zid).B(NowSeconds()).Run();
    return "Q=" + q + ";T=" + t + ";";
}

// Finds the row by q, then compares digests of t. Empty parts are refused before the lock is
// taken.
bool Store::CheckCredential(const std::string& q, const std::string& t, int64_t* zid) {
    if (q.empty() || t.empty()) return false;
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_, "SELECT t_hash, zid FROM credentials WHERE q=?");
    s.B(q);
    if (!s.Row()) return false;
    std::string expect = s.S(0);
    if (CRYPTO_memcmp_like(expect, Sha256Hex(t)) != 0) return false;
    *zid = s.I(1);
    return true;
}

// Zero or less means no limit of its own; CheckPlaceLocked then applies its default.
void Store::SetMaxFileSize(int64_t zid, int64_t bytes) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_, "UPDATE accounts SET max_file_size=? WHERE zid=?");
    s.B(bytes).B(zid).Run();
}

// ---------------------------------------------------------------- spaces

Result Store::AddSpace(const std::string& eid, const std::string& name, int64_t ownerZid, int64_t quota) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    // The id has to be a valid single name of at most 64 bytes.
    if (eid.empty() || eid.size() > 64 || !ValidName(eid))
        return Result::Fail(err::kBadParam, "bad space id");
    // The space and its owner's membership are written together, so no other connection sees a
    // space without its owner.
    if (!Begin()) return Result::Fail(err::kInternal, "database busy");
    Stmt s(stmts_, "INSERT INTO spaces(eid, name, owner_zid, quota) VALUES(?,?,?,?)");
    s.B(eid).B(name).B(ownerZid).B(quota);
    if (!s.Run()) {
        Rollback();
        return Result::Fail(err::kExists, "space exists");
    }
    // Kind 1 is the owner. REPLACE takes over a membership row that was left under the same id.
    Stmt m(stmts_, "INSERT OR REPLACE INTO members(eid, zid, kind) VALUES(?,?,1)");
    m.B(eid).B(ownerZid).Run();
    Commit();
    return Result::Ok();
}

bool Store::GetSpace(const std::string& eid, Space* out) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_,
           "SELECT eid, name, owner_zid, is_vip, quota, version, oldest_nv, expire, share_pay FROM spaces "
           "WHERE eid=?");
    s.B(eid);
    if (!s.Row()) return false;
    out->eid = s.S(0);
    out->name = s.S(1);
    out->ownerZid = s.I(2);
    out->isVip = (int)s.I(3);
    out->quota = s.I(4);
    out->version = s.I(5);
    out->oldestNv = s.I(6);
    out->expire = s.I(7);
    out->sharePay = (int)s.I(8);
    return true;
}

// Goes through the column check of SetSpaceValue; a quota of zero or less is treated as unlimited
// by CheckPlaceLocked.
Result Store::SetQuota(const std::string& eid, int64_t quota) {
    return SetSpaceValue(eid, "quota", quota);
}

Result Store::SetSpaceValue(const std::string& eid, const std::string& column, int64_t value) {
    // A column name cannot be bound as a parameter and has to be pasted into the SQL text, so it
    // is limited to this fixed set. A new settable column has to be added here.
    static const std::set<std::string> kColumns = {"quota", "is_vip", "expire", "share_pay"};
    if (!kColumns.count(column)) return Result::Fail(err::kBadParam, "unknown space value");
    std::lock_guard<std::recursive_mutex> l(mu_);
    std::string sql = "UPDATE spaces SET " + column + "=? WHERE eid=?";
    // The string sql outlives s because it is declared first; the Stmt reads the pointer again
    // when it returns the statement.
    Stmt s(stmts_, sql.c_str());
    s.B(value).B(eid).Run();
    // SQLite counts the rows matched by WHERE, even if the value stays the same, so zero here
    // means that the space does not exist.
    if (sqlite3_changes(db_) == 0) return Result::Fail(err::kNotFound, "no such space");
    return Result::Ok();
}

// Adding someone who is already a member replaces the row, with its kind, inviter and department
// id. A kind of 5 makes it an invitation that waits for ConfirmMember.
Result Store::AddMember(const std::string& eid, int64_t zid, int kind, const std::string& inviter,
                        int64_t did) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Space sp;
    if (!GetSpace(eid, &sp)) return Result::Fail(err::kNotFound, "no such space");
    Stmt s(stmts_, "INSERT OR REPLACE INTO members(eid, zid, kind, inviter, did) VALUES(?,?,?,?,?)");
    s.B(eid).B(zid).B(kind).B(inviter).B(did).Run();
    return Result::Ok();
}

// Zero means that there is no row for this account. A pending invitation gives 5, so a non-zero
// answer alone does not prove an accepted membership.
int Store::MemberKind(const std::string& eid, int64_t zid) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_, "SELECT kind FROM members WHERE eid=? AND zid=?");
    s.B(eid).B(zid);
    return s.Row() ? (int)s.I(0) : 0;
}

// Includes open invitations, which sort after the accepted kinds 1 to 4. The join leaves out
// memberships whose space does not exist.
std::vector<Member> Store::SpacesOf(int64_t zid) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    std::vector<Member> out;
    Stmt s(stmts_,
           "SELECT m.eid, s.name, m.kind, s.is_vip, m.inviter FROM members m JOIN spaces s ON s.eid=m.eid "
           "WHERE m.zid=? ORDER BY m.kind, m.eid");
    s.B(zid);
    while (s.Row()) {
        Member m;
        m.eid = s.S(0);
        m.name = s.S(1);
        m.kind = (int)s.I(2);
        m.isVip = (int)s.I(3);
        m.inviter = s.S(4);
        out.push_back(m);
    }
    return out;
}

std::vector<int64_t> Store::MembersOf(const std::string& eid) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    std::vector<int64_t> out;
    // Kind 5, an invitation not yet accepted, is left out on purpose, unlike in SpacesOf.
    Stmt s(stmts_, "SELECT zid FROM members WHERE eid=? AND kind IN (1,2,3,4)");
    s.B(eid);
    while (s.Row()) out.push_back(s.I(0));
    return out;
}

Result Store::ConfirmMember(const std::string& eid, int64_t zid, bool accept) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    // Only an open invitation can be answered: a second answer, or one from an existing member,
    // ends here, so this call cannot change the kind of an accepted member.
    if (MemberKind(eid, zid) != 5) return Result::Fail(err::kNotFound, "no invitation");
    // Accepting turns kind 5 into kind 2; declining removes the row, so the account can be invited
    // again.
    Stmt s(stmts_, accept ? "UPDATE members SET kind=2 WHERE eid=? AND zid=?"
                          : "DELETE FROM members WHERE eid=? AND zid=?");
    s.B(eid).B(zid).Run();
    return Result::Ok();
}

Result Store::AddDepart(const std::string& eid, const std::string& name, int64_t parent, int64_t* did) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Space sp;
    if (!GetSpace(eid, &sp)) return Result::Fail(err::kNotFound, "no such space");
    Stmt s(stmts_, "INSERT INTO departs(eid, name, parent) VALUES(?,?,?)");
    s.B(eid).B(name).B(parent).Run();
    *did = sqlite3_last_insert_rowid(db_);
    return Result::Ok();
}

// Returns a flat list in order of creation; the tree of departments follows from the parent ids.
std::vector<Store::Depart> Store::Departs(const std::string& eid) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    std::vector<Depart> out;
    Stmt s(stmts_, "SELECT did, parent, name FROM departs WHERE eid=? ORDER BY did");
    s.B(eid);
    while (s.Row()) out.push_back({s.I(0), s.I(1), s.S(2)});
    return out;
}

// Adds up live files: folders and recycled nodes do not count. The same content placed twice
// counts twice, although its blocks are stored once.
int64_t Store::UsedBytes(const std::string& eid) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    // SUM over no rows is NULL, which COALESCE turns into zero.
    Stmt s(stmts_, "SELECT COALESCE(SUM(size), 0) FROM nodes WHERE eid=? AND status=0 AND type=0");
    s.B(eid);
    return s.Row() ? s.I(0) : 0;
}

// Describes the state of the database by two numbers: the rows this connection has changed so far,
// and SQLite's data_version, which moves when another connection commits. If both are the same as
// before, nothing was changed in between. The caller holds mu_.
bool Store::DatabaseStamp(LiveCountStamp* out) {
    // Inside a transaction the count may still be rolled back: never keep it.
    if (sqlite3_get_autocommit(db_) == 0) return false;
    Stmt s(stmts_, "PRAGMA data_version");
    if (!s.Row()) return false;
    out->ownChanges = sqlite3_total_changes64(db_);
    out->otherCommits = s.I(0);
    return true;
}

// Counting a large space is slow, so counts are kept for as long as the stamp stays the same. For
// example, two calls in a row count once; after any insert, even in another space, the stamp
// differs and the next call drops all kept counts and counts anew.
int64_t Store::CountNodes(const std::string& eid) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    LiveCountStamp now;
    const bool stamped = DatabaseStamp(&now);
    // With an equal stamp but no entry for this space, the other entries stay valid and the count
    // below is added to them.
    if (stamped && now == liveCountStamp_) {
        auto it = liveCounts_.find(eid);
        if (it != liveCounts_.end()) return it->second;
    } else {
        liveCounts_.clear();
    }
    // Folders count as well as files; recycled nodes do not.
    Stmt s(stmts_, "SELECT COUNT(*) FROM nodes WHERE eid=? AND status=0");
    s.B(eid);
    const int64_t count = s.Row() ? s.I(0) : 0;
    // Without a stamp, that is inside a transaction, the fresh count is returned but not kept.
    if (stamped) {
        liveCountStamp_ = now;
        liveCounts_[eid] = count;
    }
    return count;
}

std::vector<std::pair<std::string, int64_t>> Store::SpaceVersions() {
    std::lock_guard<std::recursive_mutex> l(mu_);
    std::vector<std::pair<std::string, int64_t>> out;
    Stmt s(stmts_, "SELECT eid, version FROM spaces");
    while (s.Row()) out.emplace_back(s.S(0), s.I(1));
    return out;
}

// ---------------------------------------------------------------- sessions

Session Store::CreateSession(int64_t zid, const std::string& eid) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Session se;
    se.token = RandomHex(40);
    se.zid = zid;
    se.eid = eid;
    se.key = RandomAlnum(32);
    se.iv = RandomAlnum(16);
    // Only a digest of the login token is kept; the block key and IV must stay usable.
    Stmt s(stmts_, "INSERT INTO sessions(token, zid, eid, akey, aiv, created) VALUES(?,?,?,?,?,?)");
    s.B(Sha256Hex(se.token)).B(zid).B(eid).B(se.key).B(se.iv).B(NowSeconds()).Run();
    return se;
}

// Hashes the given token and looks for the digest, so the token itself is never compared in SQL.
bool Store::GetSession(const std::string& token, Session* out) {
    if (token.empty()) return false;
    const std::string digest = Sha256Hex(token);  // outside the lock
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_, "SELECT token, zid, eid, akey, aiv FROM sessions WHERE token=?");
    s.B(digest);
    if (!s.Row()) return false;
    // The row holds the digest, so the token is filled in from the argument.
    out->token = token;
    out->zid = s.I(1);
    out->eid = s.S(2);
    out->key = s.S(3);
    out->iv = s.S(4);
    return true;
}

// An unknown token deletes nothing and is not an error.
void Store::DeleteSession(const std::string& token) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_, "DELETE FROM sessions WHERE token=?");
    s.B(Sha256Hex(token)).Run();
}

// ---------------------------------------------------------------- nodes

static void ReadNode(Store::Stmt& s, Node* n, int b) {
    n->nid = s.I(b + 0);
    n->pid = s.I(b + 1);
    n->eid = s.S(b + 2);
    n->name = s.S(b + 3);
    n->type = (int)s.I(b + 4);
    n->size = s.I(b + 5);
    n->fhash = s.S(b + 6);
    n->ctime = s.I(b + 7);
    n->mtime = s.I(b + 8);
    n->attr = s.I(b + 9);
    n->version = s.I(b + 10);
    n->nv = s.I(b + 11);
    n->status = (int)s.I(b + 12);
    n->zid = s.I(b + 13);
    n->isShare = (int)s.I(b + 14);
    n->shareZid = s.S(b + 15);
    n->shareName = s.S(b + 16);
    n->createTime = s.I(b + 17);
    n->modifyTime = s.I(b + 18);
}

// Raises the version of the space and returns the new value, which the caller writes as nv into
// the rows it changes. It has to run inside the caller's transaction: a rollback then takes the
// number back too, and no other process can slip in between the update and the read. A space that
// does not exist gives 0.
int64_t Store::BumpVersion(const std::string& eid) {
    Stmt u(stmts_, "UPDATE spaces SET version=version+1 WHERE eid=?");
    u.B(eid).Run();
    Stmt s(stmts_, "SELECT version FROM spaces WHERE eid=?");
    s.B(eid);
    return s.Row() ? s.I(0) : 0;
}

// Does not look at the status, so recycled nodes are found as well; NodePath and Move depend on
// nothing more than the parent chain. The eid keeps one space from reading another's node.
bool Store::LoadNode(const std::string& eid, int64_t nid, Node* out) {
    std::string sql = std::string("SELECT ") + kNodeCols + " FROM nodes WHERE eid=? AND nid=?";
    Stmt s(stmts_, sql.c_str());
    s.B(eid).B(nid);
    if (!s.Row()) return false;
    ReadNode(s, out, 0);
    return true;
}

bool Store::GetNode(const std::string& eid, int64_t nid, Node* out) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    return LoadNode(eid, nid, out);
}

// Finds a live child by its lower-cased name, the same key the unique index uses, so there is at
// most one. For a child of the root, pid is 0.
bool Store::ChildByName(const std::string& eid, int64_t pid, const std::string& name, Node* out) {
    std::string sql =
        std::string("SELECT ") + kNodeCols + " FROM nodes WHERE eid=? AND pid=? AND name_lc=? AND status=0";
    Stmt s(stmts_, sql.c_str());
    s.B(eid).B(pid).B(ToLowerAscii(name));
    if (!s.Row()) return false;
    ReadNode(s, out, 0);
    return true;
}

// The root has no row in nodes. It is this made-up folder with id 0, and its children carry pid 0.
static Node RootNode(const std::string& eid) {
    Node n;
    n.eid = eid;
    n.type = 1;
    return n;
}

// Walks down from the root, one lookup for each component. For "a/b" it finds "a" under pid 0,
// then "b" under the id of "a". No components gives the root itself, so callers that need a real
// row have to refuse that case. The caller holds mu_, and out is set only on success.
Result Store::ResolveLocked(const std::string& eid, const std::vector<std::string>& comps, Node* out) {
    Node cur = RootNode(eid);
    for (const auto& c : comps) {
        if (!ValidName(c)) return Result::Fail(err::kBadName, "bad name");
        // A file in the middle of a path has no children, so the rest of the path cannot exist.
        if (cur.type != 1) return Result::Fail(err::kNotFound, "not found");
        Node next;
        if (!ChildByName(eid, cur.nid, c, &next)) return Result::Fail(err::kNotFound, "not found");
        cur = next;
    }
    *out = cur;
    return Result::Ok();
}

Result Store::ResolvePath(const std::string& eid, const std::string& path, Node* out) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    return ResolveLocked(eid, SplitPath(path), out);
}

// Climbs from the node to the root and joins the names in reverse. Names come from the rows, so
// the spelling is the stored one, not that of a request. If a parent row is gone, the path starts
// below it.
std::string Store::NodePath(const std::string& eid, const Node& node) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    std::vector<std::string> parts{node.name};
    int64_t pid = node.pid;
    // The guard ends the climb if damaged rows form a circle.
    for (int guard = 0; pid != 0 && guard < 10000; ++guard) {
        Node p;
        if (!LoadNode(eid, pid, &p)) break;
        parts.push_back(p.name);
        pid = p.pid;
    }
    std::string out;
    // Names were collected from the leaf upwards: {"c", "b", "a"} becomes "/a/b/c".
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) out += "/" + *it;
    return out.empty() ? "/" : out;
}

// Makes sure that the first upto components exist as folders and returns the last one. Existing
// folders are left as they are; the given times and attributes go to newly created ones, and a
// time of zero becomes the current time. It writes in the caller's transaction, so on failure the
// caller has to roll back the folders already made.
Result Store::MakeDirsLocked(const std::string& eid, int64_t zid, const std::vector<std::string>& comps,
                             size_t upto, int64_t ctime, int64_t mtime, int64_t attr, int64_t* nv,
                             Node* out) {
    Node cur = RootNode(eid);
    for (size_t i = 0; i < upto; ++i) {
        const std::string& c = comps[i];
        if (!ValidName(c)) return Result::Fail(err::kBadName, "bad name");
        Node next;
        if (ChildByName(eid, cur.nid, c, &next)) {
            if (next.type != 1) return Result::Fail(err::kExists, "a file of that name exists");
            cur = next;
            continue;
        }
        // A value of 0 means that no version was taken yet. The first missing folder takes one and
        // the later ones share it: for "a/b/c" with "a" present, "b" and "c" get the same nv. If
        // nothing was missing, nv stays 0 and the version of the space does not move.
        if (*nv == 0) *nv = BumpVersion(eid);
        int64_t now = NowSeconds();
        Stmt s(stmts_,
               "INSERT INTO nodes(eid, pid, name, name_lc, type, ctime, mtime, attr, version, nv, zid, "
               "create_time, "
               "modify_time) VALUES(?,?,?,?,1,?,?,?,1,?,?,?,?)");
        s.B(eid)
            .B(cur.nid)
            .B(c)
            .B(ToLowerAscii(c))
            .B(ctime ? ctime : now)
            .B(mtime ? mtime : now)
            .B(attr)
            .B(*nv)
            .B(zid)
            .B(now)
            .B(now);
        if (!s.Run()) return Result::Fail(err::kInternal, "cannot create folder");
        // Read back so that the defaults set by the database are in the node too.
        LoadNode(eid, sqlite3_last_insert_rowid(db_), &next);
        cur = next;
    }
    *out = cur;
    return Result::Ok();
}

// Missing parents are created along with the folder, with the same times and attributes. If the
// whole path was there already, the call reports that the folder exists.
Result Store::CreateDir(const std::string& eid, int64_t zid, const std::string& path, int64_t ctime,
                        int64_t mtime, int64_t attr, Node* out) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    auto comps = SplitPath(path);
    if (comps.empty()) return Result::Fail(err::kBadName, "no folder name");
    if (!Begin()) return Result::Fail(err::kInternal, "database busy");
    int64_t nv = 0;
    Result r = MakeDirsLocked(eid, zid, comps, comps.size(), ctime, mtime, attr, &nv, out);
    if (r.ok() && nv == 0) r = Result::Fail(err::kFolderExists, "folder exists");  // nothing was created
    if (r.ok())
        Commit();
    else
        Rollback();
    return r;
}

// Decides whether a file of this size may be put at the path, without writing anything. PlaceFile
// calls it again inside its transaction, because what CheckPlace found earlier may have changed by
// then.
Result Store::CheckPlaceLocked(const std::string& eid, int64_t zid, const std::vector<std::string>& comps,
                               int64_t fsize) {
    if (comps.empty()) return Result::Fail(err::kBadName, "no file name");
    for (const auto& c : comps)
        if (!ValidName(c)) return Result::Fail(err::kBadName, "bad name");
    if (fsize < 0) return Result::Fail(err::kBadParam, "bad size");
    Account a;
    // An account without a limit of its own gets 4398046511104 bytes, which is 4 TiB. The limit is
    // looked up only when an account id is given and found.
    if (zid && GetAccount(zid, &a)) {
        int64_t maxSize = a.maxFileSize > 0 ? a.maxFileSize : 4398046511104LL;
        if (fsize > maxSize) return Result::Fail(err::kFileTooLarge, "file too large");
    }
    Space sp;
    if (!GetSpace(eid, &sp)) return Result::Fail(err::kNotFound, "no such space");
    // Walk what exists of the path: a file where a folder must be, or a folder at the end, refuses.
    Node cur = RootNode(eid);
    int64_t oldSize = 0;
    for (size_t i = 0; i < comps.size(); ++i) {
        Node next;
        // From the first missing component on, the rest is new: nothing can be in the way, and no
        // old size has to be given back.
        if (!ChildByName(eid, cur.nid, comps[i], &next)) break;
        if (i + 1 < comps.size() && next.type != 1)
            return Result::Fail(err::kExists, "a file of that name exists");
        if (i + 1 == comps.size()) {
            if (next.type == 1) return Result::Fail(err::kExists, "a folder of that name exists");
            oldSize = next.size;
        }
        cur = next;
    }
    // A replaced file frees its old size. With a quota of 100, 90 in use and an old file of 30, a
    // new file of 40 gives exactly 100 and fits, while 41 is refused.
    if (sp.quota > 0 && UsedBytes(eid) - oldSize + fsize > sp.quota)
        return Result::Fail(err::kSpaceFull, "space is full");
    return Result::Ok();
}

// Lets a caller learn of a refusal before any data is sent; it reserves no space.
Result Store::CheckPlace(const std::string& eid, int64_t zid, const std::string& path, int64_t fsize) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    return CheckPlaceLocked(eid, zid, SplitPath(path), fsize);
}

// Puts held content at a path: missing parent folders are made, an existing file is replaced in
// place, and otherwise a new node is inserted. All of it is one transaction with one space
// version, so a client sees the folders and the file as a single change.
Result Store::PlaceFile(const std::string& eid, int64_t zid, const std::string& path,
                        const std::string& fhash, int64_t fsize, int64_t ctime, int64_t mtime, int64_t attr,
                        Node* out) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    int64_t held = -1;
    // A node must not refer to content that is not held in full, and a size that differs from the
    // recorded one is refused in the same way.
    if (!HasContent(fhash, &held) || held != fsize) return Result::Fail(err::kNotFound, "content not held");
    auto comps = SplitPath(path);
    if (!Begin()) return Result::Fail(err::kInternal, "database busy");
    Result r = CheckPlaceLocked(eid, zid, comps, fsize);
    if (!r.ok()) {
        Rollback();
        return r;
    }
    int64_t nv = 0;
    Node parent;
    // The last component is the file name and is left out. The zero times let new folders take the
    // current time. The check above has already refused an empty path, so the subtraction cannot
    // wrap around.
    r = MakeDirsLocked(eid, zid, comps, comps.size() - 1, 0, 0, 0, &nv, &parent);
    if (!r.ok()) {
        Rollback();
        return r;
    }
    // If no folder had to be created, no version was taken yet.
    if (nv == 0) nv = BumpVersion(eid);
    int64_t now = NowSeconds();
    Node existing;
    const std::string& name = comps.back();
    // Replacing keeps the node id and create_time and raises the file's own version. A ctime of
    // zero keeps the old creation time, while an mtime of zero means now.
    if (ChildByName(eid, parent.nid, name, &existing)) {
        Stmt s(stmts_,
               "UPDATE nodes SET size=?, fhash=?, ctime=?, mtime=?, attr=?, version=version+1, nv=?, zid=?, "
               "modify_time=? WHERE nid=?");
        s.B(fsize)
            .B(fhash)
            .B(ctime ? ctime : existing.ctime)
            .B(mtime ? mtime : now)
            .B(attr)
            .B(nv)
            .B(zid)
            .B(now)
            .B(existing.nid);
        if (!s.Run()) {
            Rollback();
            return Result::Fail(err::kInternal, "cannot update file");
        }
        LoadNode(eid, existing.nid, out);
    } else {
        Stmt s(stmts_,
               "INSERT INTO nodes(eid, pid, name, name_lc, type, size, fhash, ctime, mtime, attr, version, "
               "nv, zid, "
               "create_time, modify_time) VALUES(?,?,?,?,0,?,?,?,?,?,1,?,?,?,?)");
        s.B(eid)
            .B(parent.nid)
            .B(name)
            .B(ToLowerAscii(name))
            .B(fsize)
            .B(fhash)
            .B(ctime ? ctime : now)
            .B(mtime ? mtime : now)
            .B(attr)
            .B(nv)
            .B(zid)
            .B(now)
            .B(now);
        if (!s.Run()) {
            Rollback();
            return Result::Fail(err::kInternal, "cannot create file");
        }
        LoadNode(eid, sqlite3_last_insert_rowid(db_), out);
    }
    Commit();
    return Result::Ok();
}

// Marks nodes as recycled instead of deleting the rows, so that ListChanges can still report them;
// Purge removes them later. The name becomes free at once, since the unique index covers live rows
// only.
Result Store::Recycle(const std::string& eid, const std::string& path) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    auto comps = SplitPath(path);
    if (comps.empty()) return Result::Fail(err::kBadParam, "the root cannot be recycled");
    if (!Begin()) return Result::Fail(err::kInternal, "database busy");
    Node n;
    Result r = ResolveLocked(eid, comps, &n);
    if (!r.ok()) {
        Rollback();
        return r;
    }
    int64_t nv = BumpVersion(eid);
    // The node and everything below it become recycled, with one node version.
    std::vector<int64_t> todo{n.nid};
    while (!todo.empty()) {
        int64_t id = todo.back();
        todo.pop_back();
        Stmt c(stmts_, "SELECT nid FROM nodes WHERE eid=? AND pid=? AND status=0");
        c.B(eid).B(id);
        while (c.Row()) todo.push_back(c.I(0));
        Stmt u(stmts_, "UPDATE nodes SET status=1, nv=?, modify_time=? WHERE nid=?");
        u.B(nv).B(NowSeconds()).B(id).Run();
    }
    Commit();
    return Result::Ok();
}

// The node keeps its id and its place. Its children refer to it by id, so their rows need no
// change and get no new version.
Result Store::Rename(const std::string& eid, const std::string& path, const std::string& newNameIn) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    auto comps = SplitPath(path);
    auto newComps = SplitPath(newNameIn);
    if (comps.empty()) return Result::Fail(err::kBadParam, "the root cannot be renamed");
    // The new name is a name alone; a path given instead names its last component.
    if (newComps.empty()) return Result::Fail(err::kBadName, "bad new name");
    std::string newName = newComps.back();
    if (!ValidName(newName)) return Result::Fail(err::kBadName, "bad new name");
    if (!Begin()) return Result::Fail(err::kInternal, "database busy");
    Node n;
    Result r = ResolveLocked(eid, comps, &n);
    if (r.ok()) {
        Node other;
        // Finding the node itself is no conflict, which allows a change of case alone, such as
        // "readme" to "README".
        if (ChildByName(eid, n.pid, newName, &other) && other.nid != n.nid)
            r = Result::Fail(err::kExists, "name exists");
    }
    if (!r.ok()) {
        Rollback();
        return r;
    }
    int64_t nv = BumpVersion(eid);
    Stmt u(stmts_, "UPDATE nodes SET name=?, name_lc=?, nv=?, modify_time=? WHERE nid=?");
    u.B(newName).B(ToLowerAscii(newName)).B(nv).B(NowSeconds()).B(n.nid).Run();
    Commit();
    return Result::Ok();
}

// Only the parent id of the node changes; everything below follows, because it hangs on the node's
// id. The name stays, so it has to be free in the destination.
Result Store::Move(const std::string& eid, const std::string& path, const std::string& destFolder) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    auto comps = SplitPath(path);
    if (comps.empty()) return Result::Fail(err::kBadParam, "the root cannot be moved");
    if (!Begin()) return Result::Fail(err::kInternal, "database busy");
    Node n, dest;
    Result r = ResolveLocked(eid, comps, &n);
    if (r.ok()) r = ResolveLocked(eid, SplitPath(destFolder), &dest);
    if (r.ok() && dest.type != 1) r = Result::Fail(err::kNotFolder, "destination is not a folder");
    if (r.ok()) {
        // The destination must not lie inside the moved node.
        for (int64_t id = dest.nid; id != 0 && r.ok();) {
            if (id == n.nid) r = Result::Fail(err::kBadParam, "cannot move a folder into itself");
            Node p;
            if (!LoadNode(eid, id, &p)) break;
            id = p.pid;
        }
    }
    if (r.ok()) {
        Node other;
        if (ChildByName(eid, dest.nid, n.name, &other) && other.nid != n.nid)
            r = Result::Fail(err::kExists, "name exists");
    }
    if (!r.ok()) {
        Rollback();
        return r;
    }
    int64_t nv = BumpVersion(eid);
    Stmt u(stmts_, "UPDATE nodes SET pid=?, nv=?, modify_time=? WHERE nid=?");
    u.B(dest.nid).B(nv).B(NowSeconds()).B(n.nid).Run();
    Commit();
    return Result::Ok();
}

// Marks a folder as shared, or no longer shared when the flag is 0, and raises the version so that
// the change shows up in ListChanges.
Result Store::SetShareFlag(const std::string& eid, const std::string& path, int isShare,
                           const std::string& shareZid, const std::string& shareName) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    if (!Begin()) return Result::Fail(err::kInternal, "database busy");
    Node n;
    Result r = ResolveLocked(eid, SplitPath(path), &n);
    // The root has no row that could carry the flag, so it is refused like a file.
    if (r.ok() && (n.nid == 0 || n.type != 1)) r = Result::Fail(err::kNotFolder, "not a folder");
    if (!r.ok()) {
        Rollback();
        return r;
    }
    int64_t nv = BumpVersion(eid);
    Stmt u(stmts_, "UPDATE nodes SET is_share=?, share_zid=?, share_name=?, nv=? WHERE nid=?");
    u.B(isShare).B(shareZid).B(shareName).B(nv).B(n.nid).Run();
    Commit();
    return Result::Ok();
}

// Lists the direct live children. They are added to out, which is not cleared first.
Result Store::ListFolder(const std::string& eid, const std::string& path, std::vector<Node>* out) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Node n;
    Result r = ResolveLocked(eid, SplitPath(path), &n);
    if (!r.ok()) return r;
    if (n.type != 1) return Result::Fail(err::kNotFolder, "not a folder");
    // Folders have type 1 and files type 0, so the descending order puts folders first.
    std::string sql = std::string("SELECT ") + kNodeCols +
                      " FROM nodes WHERE eid=? AND pid=? AND status=0 ORDER BY type DESC, name_lc";
    Stmt s(stmts_, sql.c_str());
    s.B(eid).B(n.nid);
    while (s.Row()) {
        Node c;
        ReadNode(s, &c, 0);
        out->push_back(c);
    }
    return Result::Ok();
}

// Pages through all live nodes by id: start with 0 and pass the last nid received to get the next
// page. Unlike an offset, this skips and repeats nothing when nodes disappear between two pages.
// The order is by id, so a moved node may come before its parent.
std::vector<Node> Store::ListLive(const std::string& eid, int64_t afterNid, int64_t count) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    std::vector<Node> out;
    std::string sql = std::string("SELECT ") + kNodeCols +
                      " FROM nodes WHERE eid=? AND status=0 AND nid>? ORDER BY nid LIMIT ?";
    Stmt s(stmts_, sql.c_str());
    s.B(eid).B(afterNid).B(count);
    while (s.Row()) {
        Node c;
        ReadNode(s, &c, 0);
        out.push_back(c);
    }
    return out;
}

// Lists what changed after a position, which is the pair of nv and nid, since one operation can
// stamp many nodes with the same nv. With rows (7,3), (7,9) and (8,2) and pages of two, starting
// at (6,0) gives the first two, and continuing at (7,9) gives (8,2). Recycled nodes are included,
// so the reader learns of removals.
std::vector<Node> Store::ListChanges(const std::string& eid, int64_t nv, int64_t afterNid, int64_t count) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    std::vector<Node> out;
    std::string sql = std::string("SELECT ") + kNodeCols +
                      " FROM nodes WHERE eid=? AND (nv>? OR (nv=? AND nid>?)) ORDER BY nv, nid LIMIT ?";
    Stmt s(stmts_, sql.c_str());
    s.B(eid).B(nv).B(nv).B(afterNid).B(count);
    while (s.Row()) {
        Node c;
        ReadNode(s, &c, 0);
        out.push_back(c);
    }
    return out;
}

// Looks through the whole space, not just the top level, and leaves out recycled folders.
std::vector<Node> Store::SharedFolders(const std::string& eid) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    std::vector<Node> out;
    std::string sql = std::string("SELECT ") + kNodeCols +
                      " FROM nodes WHERE eid=? AND status=0 AND is_share<>0 ORDER BY nid";
    Stmt s(stmts_, sql.c_str());
    s.B(eid);
    while (s.Row()) {
        Node c;
        ReadNode(s, &c, 0);
        out.push_back(c);
    }
    return out;
}

// Deletes the recycled rows for good. Their removal can no longer be listed afterwards, so
// oldest_nv moves up to the current version, as the mark below which the list of changes has gaps.
Result Store::Purge(const std::string& eid) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    if (!Begin()) return Result::Fail(err::kInternal, "database busy");
    Stmt d(stmts_, "DELETE FROM nodes WHERE eid=? AND status<>0");
    d.B(eid).Run();
    Stmt u(stmts_, "UPDATE spaces SET oldest_nv=version WHERE eid=?");
    u.B(eid).Run();
    // Taken straight after the update of spaces: the count belongs to the latest statement and
    // tells whether the space exists.
    bool found = sqlite3_changes(db_) > 0;
    Commit();
    return found ? Result::Ok() : Result::Fail(err::kNotFound, "no such space");
}

// ---------------------------------------------------------------- content

std::string Store::BlockPath(const std::string& bhash) const {
    if (!IsHex(bhash, 40)) return {};
    std::string h = ToLowerAscii(bhash);
    return dataDir_ + "/blocks/" + h.substr(0, 2) + "/" + h;
}

// Both the row and a file of the recorded size have to be there. A missing or cut-off file
// therefore counts as not held, and the block can be stored again. The bytes themselves are not
// hashed here.
bool Store::HasBlock(const std::string& bhash) {
    std::string path = BlockPath(bhash);
    if (path.empty()) return false;
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_, "SELECT bsize FROM blocks WHERE bhash=?");
    s.B(ToLowerAscii(bhash));
    if (!s.Row()) return false;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (int64_t)st.st_size == s.I(0);
}

// The block file is on the disk before the block is answered: the requests in flight wait
// for the disk side by side while the rest of the file is still on its way, which leaves
// little for the commit. AddContent still makes sure of every block of a content (and of
// the renames) before the content refers to them.
bool Store::WriteBlockFile(const std::string& bhash, const std::string& data) {
    std::string path = BlockPath(bhash);
    if (path.empty()) return false;
    std::string dir = path.substr(0, path.rfind('/'));
    // The subfolder often exists already, so the result is ignored; a real failure shows up in the
    // write.
    mkdir(dir.c_str(), 0700);
    return WriteFileAtomic(path, data, 0600);
}

// For callers that already hold mu_, such as ImportBytes. The file comes before the row, so a row
// does not appear for a block whose write failed.
bool Store::PutBlockLocked(const std::string& bhash, const std::string& data) {
    if (!WriteBlockFile(bhash, data)) return false;
    Stmt s(stmts_, "INSERT OR REPLACE INTO blocks(bhash, bsize) VALUES(?,?)");
    return s.B(ToLowerAscii(bhash)).B((int64_t)data.size()).Run();
}

bool Store::PutBlock(const std::string& bhash, const std::string& data) {
    // The file goes out before the lock is taken, so that blocks of parallel requests are
    // written side by side; only the row is written under the lock.
    if (!WriteBlockFile(bhash, data)) return false;
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_, "INSERT OR REPLACE INTO blocks(bhash, bsize) VALUES(?,?)");
    // Two requests that store the same block both succeed, as the second replaces the row with the
    // same hash.
    return s.B(ToLowerAscii(bhash)).B((int64_t)data.size()).Run();
}

// Returns true only when every block file has been synced. It needs no database access, so
// AddContent calls it before taking the mutex itself.
bool Store::SyncBlocks(const std::vector<BlockRef>& blocks) {
    std::set<std::string> done;
    std::vector<std::string> paths;
    for (const auto& b : blocks) {
        // A block that occurs several times in a file, such as a run of equal data, is synced
        // once.
        if (!done.insert(ToLowerAscii(b.bhash)).second) continue;
        std::string path = BlockPath(b.bhash);
        if (path.empty()) return false;
        paths.push_back(std::move(path));
    }
    // The files do not depend on each other: a few threads wait for the disk side by side,
    // which lets the file system commit them together.
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    // Run by the helpers and by the calling thread alike. The shared counter gives each index to
    // one thread, and the first failure makes the others stop before their next file.
    auto work = [&] {
        while (ok) {
            const size_t i = next.fetch_add(1);
            if (i >= paths.size()) break;
            if (!SyncFile(paths[i])) ok = false;
        }
    };
    std::vector<std::thread> helpers;
    // One helper for each 16 files, at most seven: 15 files are done by this thread alone, 40
    // files get two helpers, and from 112 files on eight threads work in total.
    const size_t want = std::min<size_t>(paths.size() / 16, 7);
    for (size_t w = 0; w < want; ++w) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // this thread does the rest
        }
    }
    work();
    // The helpers use local variables by reference, so they have to end before this function
    // returns, after a failure as well.
    for (auto& t : helpers) t.join();
    return ok;
}

// The read is bounded by the block size. The database is not asked, so no lock is taken; the
// caller has to know that the space may read this block, for example through BlockInSpace.
bool Store::ReadBlock(const std::string& bhash, std::string* data) {
    std::string path = BlockPath(bhash);
    if (path.empty()) return false;
    return ReadFile(path, data, (size_t)kBlockSize);
}

// A null fsize is allowed when only the existence matters.
bool Store::HasContent(const std::string& fhash, int64_t* fsize) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_, "SELECT fsize FROM contents WHERE fhash=?");
    s.B(ToLowerAscii(fhash));
    if (!s.Row()) return false;
    if (fsize) *fsize = s.I(0);
    return true;
}

// An unknown hash and an empty content both give an empty list; HasContent tells them apart.
std::vector<BlockRef> Store::ContentBlocks(const std::string& fhash) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    std::vector<BlockRef> out;
    Stmt s(stmts_, "SELECT idx, bhash, boffset, bsize FROM content_blocks WHERE fhash=? ORDER BY idx");
    s.B(ToLowerAscii(fhash));
    while (s.Row()) out.push_back({(int)s.I(0), s.S(1), s.I(2), s.I(3)});
    return out;
}

// The first description of a content stays. When the hash is known, the insert is ignored, the
// given blocks are not looked at and the call still succeeds. The caller supplies the transaction,
// so that a content never appears with part of its block list.
bool Store::AddContentLocked(const std::string& fhash, int64_t fsize, const std::vector<BlockRef>& blocks) {
    std::string h = ToLowerAscii(fhash);
    Stmt s(stmts_, "INSERT OR IGNORE INTO contents(fhash, fsize, nblocks) VALUES(?,?,?)");
    if (!s.B(h).B(fsize).B((int64_t)blocks.size()).Run()) return false;
    // An ignored insert changes no row, which is how a known hash is recognised.
    if (sqlite3_changes(db_) == 0) return true;  // already held
    for (const auto& b : blocks) {
        Stmt c(stmts_,
               "INSERT OR REPLACE INTO content_blocks(fhash, idx, bhash, boffset, bsize) VALUES(?,?,?,?,?)");
        if (!c.B(h).B(b.idx).B(ToLowerAscii(b.bhash)).B(b.boffset).B(b.bsize).Run()) return false;
    }
    return true;
}

bool Store::AddContent(const std::string& fhash, int64_t fsize, const std::vector<BlockRef>& blocks) {
    // The order matters: the files are on the disk before the rows are committed, so a power cut
    // cannot leave a content that refers to blocks that were lost.
    if (!SyncBlocks(blocks)) return false;
    std::lock_guard<std::recursive_mutex> l(mu_);
    if (!Begin()) return false;
    bool ok = AddContentLocked(fhash, fsize, blocks);
    if (ok)
        Commit();
    else
        Rollback();
    return ok;
}

// Holding a content somewhere in the store is not enough: a live file of this space has to use it.
// A recycled file does not count.
bool Store::ContentInSpace(const std::string& eid, const std::string& fhash) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_, "SELECT 1 FROM nodes WHERE eid=? AND fhash=? AND status=0 LIMIT 1");
    s.B(eid).B(ToLowerAscii(fhash));
    return s.Row();
}

bool Store::BlockInSpace(const std::string& eid, const std::string& bhash) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    // Blocks are shared between contents, so the join goes from the block to the contents that use
    // it and on to a live node in this space. One match is enough.
    Stmt s(stmts_,
           "SELECT 1 FROM content_blocks cb JOIN nodes n ON n.fhash=cb.fhash "
           "WHERE cb.bhash=? AND n.eid=? AND n.status=0 LIMIT 1");
    s.B(ToLowerAscii(bhash)).B(eid);
    return s.Row();
}

// Stores bytes that are already in memory, without an upload, and returns the content hash for
// PlaceFile, or an empty string on failure. AddContent opens its own transaction, so this must not
// be called inside one. Blocks written before a failure stay and are found by the next attempt.
std::string Store::ImportBytes(const std::string& data) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    std::vector<BlockRef> blocks;
    std::string hashes;
    // Block numbers start at 1 and offsets at 0. Data of one full block plus 10 bytes gives block
    // 1 at offset 0 and block 2 at offset kBlockSize with size 10; substr shortens the last piece
    // by itself. Empty data gives no blocks.
    for (int64_t off = 0, idx = 1; off < (int64_t)data.size(); off += kBlockSize, ++idx) {
        std::string piece = data.substr((size_t)off, (size_t)kBlockSize);
        BlockRef b{(int)idx, Sha1Hex(piece), off, (int64_t)piece.size()};
        if (!HasBlock(b.bhash) && !PutBlockLocked(b.bhash, piece)) return {};
        hashes += b.bhash;
        blocks.push_back(b);
    }
    // The content hash is the SHA-1 of the joined hex hashes of the blocks, not of the file's
    // bytes, so it depends on kBlockSize and on the order of the blocks.
    std::string fhash = Sha1Hex(hashes);
    if (!AddContent(fhash, (int64_t)data.size(), blocks)) return {};
    return fhash;
}

// ---------------------------------------------------------------- uploads

std::string Store::AddUploadToken(const UploadToken& t) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    std::string tk = RandomHex(32);
    Stmt s(stmts_,
           "INSERT INTO upload_tokens(tk, eid, zid, fname, fsize, fhash, fctime, fmtime, fattr, created) "
           "VALUES(?,?,?,?,?,?,?,?,?,?)");
    s.B(tk)
        .B(t.eid)
        .B(t.zid)
        .B(t.fname)
        .B(t.fsize)
        .B(ToLowerAscii(t.fhash))
        .B(t.fctime)
        .B(t.fmtime)
        .B(t.fattr)
        .B(NowSeconds());
    return s.Run() ? tk : std::string();
}

// Gives back the fields as they were recorded, so a later step can work with these rather than
// with values sent again.
bool Store::GetUploadToken(const std::string& tk, UploadToken* out) {
    if (tk.empty()) return false;
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_,
           "SELECT tk, eid, zid, fname, fsize, fhash, fctime, fmtime, fattr FROM upload_tokens WHERE tk=?");
    s.B(tk);
    if (!s.Row()) return false;
    out->tk = s.S(0);
    out->eid = s.S(1);
    out->zid = s.I(2);
    out->fname = s.S(3);
    out->fsize = s.I(4);
    out->fhash = s.S(5);
    out->fctime = s.I(6);
    out->fmtime = s.I(7);
    out->fattr = s.I(8);
    return true;
}

// Stores the upload and its block plan together. A repeated block index breaks the primary key and
// undoes the whole upload, so there is no upload with half a plan. An empty result means failure.
std::string Store::AddUpload(const std::string& tk, const std::vector<BlockRef>& plan) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    std::string tid = RandomHex(24);
    if (!Begin()) return {};
    Stmt s(stmts_, "INSERT INTO uploads(tid, tk, created) VALUES(?,?,?)");
    bool ok = s.B(tid).B(tk).B(NowSeconds()).Run();
    for (const auto& b : plan) {
        // After the first failed insert the rest is skipped and the transaction is rolled back
        // below.
        if (!ok) break;
        Stmt c(stmts_, "INSERT INTO upload_blocks(tid, idx, bhash, boffset, bsize) VALUES(?,?,?,?,?)");
        ok = c.B(tid).B(b.idx).B(ToLowerAscii(b.bhash)).B(b.boffset).B(b.bsize).Run();
    }
    if (ok)
        Commit();
    else
        Rollback();
    return ok ? tid : std::string();
}

// Adds the blocks to plan in index order without clearing it first.
bool Store::GetUpload(const std::string& tid, std::string* tk, std::vector<BlockRef>* plan) {
    if (tid.empty()) return false;
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_, "SELECT tk FROM uploads WHERE tid=?");
    s.B(tid);
    if (!s.Row()) return false;
    *tk = s.S(0);
    Stmt c(stmts_, "SELECT idx, bhash, boffset, bsize FROM upload_blocks WHERE tid=? ORDER BY idx");
    c.B(tid);
    while (c.Row()) plan->push_back({(int)c.I(0), c.S(1), c.I(2), c.I(3)});
    return true;
}

// Reads one block of the plan through the primary key, so a request for a single block does not
// load the plan of a large file. When the upload exists but the index does not, tk is already set
// although the result is false.
bool Store::GetUploadBlock(const std::string& tid, int64_t idx, std::string* tk, BlockRef* block) {
    if (tid.empty()) return false;
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_, "SELECT tk FROM uploads WHERE tid=?");
    s.B(tid);
    if (!s.Row()) return false;
    *tk = s.S(0);
    Stmt c(stmts_, "SELECT idx, bhash, boffset, bsize FROM upload_blocks WHERE tid=? AND idx=?");
    c.B(tid).B(idx);
    if (!c.Row()) return false;
    *block = {(int)c.I(0), c.S(1), c.I(2), c.I(3)};
    return true;
}

void Store::DeleteUpload(const std::string& tid) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    // The uploads row goes first: both readers look there before anything else, so the upload is
    // gone for them even if the second delete does not take place.
    Stmt s(stmts_, "DELETE FROM uploads WHERE tid=?");
    s.B(tid).Run();
    Stmt c(stmts_, "DELETE FROM upload_blocks WHERE tid=?");
    c.B(tid).Run();
}

// ---------------------------------------------------------------- shares

static void ReadShare(Store::Stmt& s, Share* o) {
    o->shorturl = s.S(0);
    o->eid = s.S(1);
    o->zid = s.I(2);
    o->paths = s.S(3);
    o->password = s.S(4);
    o->expireDays = s.I(5);
    o->expireTime = s.I(6);
    o->created = s.I(7);
    o->status = (int)s.I(8);
    o->orderId = s.S(9);
}

// Used for the insert and for the reads, so AddShare has to bind its ten values in this order too.
static const char* kShareCols =
    "shorturl, eid, zid, paths, password, expire_days, expire_time, created, status, order_id";

// The short address is the primary key: one already in use makes the insert fail and leaves the
// existing share alone.
Result Store::AddShare(const Share& sh) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    std::string sql = std::string("INSERT INTO shares(") + kShareCols + ") VALUES(?,?,?,?,?,?,?,?,?,?)";
    Stmt s(stmts_, sql.c_str());
    s.B(sh.shorturl)
        .B(sh.eid)
        .B(sh.zid)
        .B(sh.paths)
        .B(sh.password)
        .B(sh.expireDays)
        .B(sh.expireTime)
        .B(sh.created)
        .B(sh.status)
        .B(sh.orderId);
    return s.Run() ? Result::Ok() : Result::Fail(err::kInternal, "cannot store share");
}

bool Store::GetShare(const std::string& shorturl, Share* out) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    std::string sql = std::string("SELECT ") + kShareCols + " FROM shares WHERE shorturl=?";
    Stmt s(stmts_, sql.c_str());
    s.B(shorturl);
    if (!s.Row()) return false;
    ReadShare(s, out);
    return true;
}

bool Store::FindShareByOrder(const std::string& orderId, Share* out) {
    // Shares without an order carry an empty order id, so an empty search would return one of
    // them.
    if (orderId.empty()) return false;
    std::lock_guard<std::recursive_mutex> l(mu_);
    std::string sql = std::string("SELECT ") + kShareCols + " FROM shares WHERE order_id=?";
    Stmt s(stmts_, sql.c_str());
    s.B(orderId);
    if (!s.Row()) return false;
    ReadShare(s, out);
    return true;
}

// Changes the password, the expiry and the status. The other fields of the argument, such as the
// paths and the owner, are ignored.
Result Store::UpdateShare(const Share& sh) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_, "UPDATE shares SET password=?, expire_days=?, expire_time=?, status=? WHERE shorturl=?");
    s.B(sh.password).B(sh.expireDays).B(sh.expireTime).B(sh.status).B(sh.shorturl).Run();
    return sqlite3_changes(db_) ? Result::Ok() : Result::Fail(err::kNotFound, "no such share");
}

// The log rows in share_sends stay when the share is deleted.
Result Store::DeleteShare(const std::string& shorturl) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_, "DELETE FROM shares WHERE shorturl=?");
    s.B(shorturl).Run();
    return sqlite3_changes(db_) ? Result::Ok() : Result::Fail(err::kNotFound, "no such share");
}

// Both have to match: shares of other members of the space are not listed. The oldest comes first.
std::vector<Share> Store::SharesOf(int64_t zid, const std::string& eid) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    std::vector<Share> out;
    std::string sql =
        std::string("SELECT ") + kShareCols + " FROM shares WHERE zid=? AND eid=? ORDER BY created";
    Stmt s(stmts_, sql.c_str());
    s.B(zid).B(eid);
    while (s.Row()) {
        Share sh;
        ReadShare(s, &sh);
        out.push_back(sh);
    }
    return out;
}

void Store::AddShareSend(const std::string& shorturl, const std::string& recipients,
                         const std::string& notes) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_, "INSERT INTO share_sends(shorturl, recipients, notes, created) VALUES(?,?,?,?)");
    s.B(shorturl).B(recipients).B(notes).B(NowSeconds()).Run();
}

// ---------------------------------------------------------------- locks, permissions, notices, tickets

static std::string PathKey(const std::string& path) {
    std::string k;
    for (const auto& c : SplitPath(path)) k.append(1, '/').append(ToLowerAscii(c));
    return k.empty() ? "/" : k;
}

// One holder for each path. Taking a lock again as the same account succeeds and renews its time;
// another account gets kLocked with the holder's name as the message. The path has to exist.
Result Store::TakeLock(const std::string& eid, const std::string& path, int64_t zid) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Node n;
    Result r = ResolveLocked(eid, SplitPath(path), &n);
    if (!r.ok()) return r;
    Stmt s(stmts_, "SELECT zid FROM locks WHERE eid=? AND path_lc=?");
    s.B(eid).B(PathKey(path));
    if (s.Row() && s.I(0) != zid) {
        // The result of the lookup is not needed: if the holder's account is gone, the name stays
        // empty.
        Account a;
        GetAccount(s.I(0), &a);
        return Result::Fail(err::kLocked, a.name);
    }
    Stmt i(stmts_, "INSERT OR REPLACE INTO locks(eid, path_lc, path, zid, created) VALUES(?,?,?,?,?)");
    i.B(eid).B(PathKey(path)).B(path).B(zid).B(NowSeconds()).Run();
    return Result::Ok();
}

// Only the holder may release the lock. The path is not resolved in the tree, so a lock can still
// be released after the file is gone.
Result Store::ReleaseLock(const std::string& eid, const std::string& path, int64_t zid) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_, "SELECT zid FROM locks WHERE eid=? AND path_lc=?");
    s.B(eid).B(PathKey(path));
    if (!s.Row()) return Result::Fail(err::kNotFound, "not locked");
    if (s.I(0) != zid) {
        Account a;
        GetAccount(s.I(0), &a);
        return Result::Fail(err::kLocked, a.name);
    }
    Stmt d(stmts_, "DELETE FROM locks WHERE eid=? AND path_lc=?");
    d.B(eid).B(PathKey(path)).Run();
    return Result::Ok();
}

// The text is stored as given and replaces an earlier one for the same path.
void Store::SetPermission(const std::string& eid, const std::string& path, const std::string& json) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_, "INSERT OR REPLACE INTO permissions(eid, path_lc, json) VALUES(?,?,?)");
    s.B(eid).B(PathKey(path)).B(json).Run();
}

// Looks at exactly this path. An empty result means that nothing was set here, and parent folders
// are not consulted, so inheritance is up to the caller.
std::string Store::GetPermission(const std::string& eid, const std::string& path) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_, "SELECT json FROM permissions WHERE eid=? AND path_lc=?");
    s.B(eid).B(PathKey(path));
    return s.Row() ? s.S(0) : std::string();
}

int64_t Store::AddNotice(const Notice& n) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(
        stmts_,
        "INSERT INTO notices(title, content, button_name, button_color, jump_type, window_type, window_size, "
        "jump_url) VALUES(?,?,?,?,?,?,?,?)");
    s.B(n.title)
        .B(n.content)
        .B(n.buttonName)
        .B(n.buttonColor)
        .B(n.jumpType)
        .B(n.windowType)
        .B(n.windowSize)
        .B(n.jumpUrl)
        .Run();
    return sqlite3_last_insert_rowid(db_);
}

// The newest comes first, since ids grow with each insert.
std::vector<Notice> Store::Notices() {
    std::lock_guard<std::recursive_mutex> l(mu_);
    std::vector<Notice> out;
    Stmt s(
        stmts_,
        "SELECT id, title, content, button_name, button_color, jump_type, window_type, window_size, jump_url "
        "FROM notices ORDER BY id DESC");
    while (s.Row()) {
        Notice n;
        n.id = s.I(0);
        n.title = s.S(1);
        n.content = s.S(2);
        n.buttonName = s.S(3);
        n.buttonColor = s.S(4);
        n.jumpType = s.I(5);
        n.windowType = s.I(6);
        n.windowSize = s.I(7);
        n.jumpUrl = s.S(8);
        out.push_back(n);
    }
    return out;
}

// The ticket ties an account, a space, a destination and a path to a random text that UseTicket
// exchanges once.
std::string Store::AddTicket(int64_t zid, const std::string& eid, const std::string& dest,
                             const std::string& path) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    std::string t = RandomHex(40);
    Stmt s(stmts_, "INSERT INTO tickets(ticket, zid, eid, dest, path, created) VALUES(?,?,?,?,?,?)");
    s.B(t).B(zid).B(eid).B(dest).B(path).B(NowSeconds()).Run();
    return t;
}

// Exchanges a ticket for what it stands for. The check and the mark happen under one hold of the
// mutex, so two threads cannot both use the same ticket. Unknown, used and expired tickets all
// give false and leave the outputs alone.
bool Store::UseTicket(const std::string& ticket, std::string* dest, std::string* path, int64_t* zid) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_, "SELECT dest, path, zid, created FROM tickets WHERE ticket=? AND used=0");
    s.B(ticket);
    if (!s.Row()) return false;
    // An age of exactly 300 seconds is still accepted, 301 is not.
    if (NowSeconds() - s.I(3) > 300) return false;  // a ticket lives five minutes
    *dest = s.S(0);
    *path = s.S(1);
    *zid = s.I(2);
    Stmt u(stmts_, "UPDATE tickets SET used=1 WHERE ticket=?");
    u.B(ticket).Run();
    return true;
}

// ---------------------------------------------------------------- faults

int64_t Store::AddFault(const FaultRule& r) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_, "INSERT INTO faults(target, action, value, count, message, code) VALUES(?,?,?,?,?,?)");
    s.B(r.target).B(r.action).B(r.value).B(r.count).B(r.message).B(r.code).Run();
    return sqlite3_last_insert_rowid(db_);
}

// Lists used-up rules too, with a count of 0.
std::vector<FaultRule> Store::Faults() {
    std::lock_guard<std::recursive_mutex> l(mu_);
    std::vector<FaultRule> out;
    Stmt s(stmts_, "SELECT id, target, action, value, count, message, code FROM faults ORDER BY id");
    while (s.Row()) out.push_back({s.I(0), s.S(1), s.S(2), s.I(3), s.I(4), s.S(5), s.I(6)});
    return out;
}

void Store::ClearFaults() {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Exec("DELETE FROM faults");
}

// Finds the oldest active rule for a request, matching the method, the path or "*", and uses it
// once. Rules with the action "refuse" are left out, as they concern listeners and are asked for
// through Refusing.
bool Store::TakeFault(const std::string& method, const std::string& path, FaultRule* out) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(
        stmts_,
        "SELECT id, target, action, value, count, message, code FROM faults "
        "WHERE (target=? OR target=? OR target='*') AND count<>0 AND action<>'refuse' ORDER BY id LIMIT 1");
    s.B(method).B(path);
    if (!s.Row()) return false;
    *out = {s.I(0), s.S(1), s.S(2), s.I(3), s.I(4), s.S(5), s.I(6)};
    // The caller sees the count from before this use. A rule with count 2 is returned with 2, then
    // with 1, and the third request no longer finds it. A negative count is left as it is.
    if (out->count > 0) {
        Stmt u(stmts_, "UPDATE faults SET count=count-1 WHERE id=? AND count>0");
        u.B(out->id).Run();
    }
    return true;
}

// Asking does not use the rule up, so a listener can check as often as it likes, and the refusal
// lasts until the rule is cleared.
bool Store::Refusing(const std::string& listener) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    Stmt s(stmts_, "SELECT id FROM faults WHERE target=? AND action='refuse' AND count<>0 LIMIT 1");
    s.B(listener);
    return s.Row();
}

}  // namespace vesk::service
