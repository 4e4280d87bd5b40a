// The service's storage: one SQLite database ("service.db") and a block folder
// ("blocks/") under the data folder. Content is addressed by hash: a block file is
// named by the SHA-1 of its bytes, a content (a file's bytes) by the SHA-1 of the
// concatenated block-hash texts. Every change of a space raises its version; the
// nodes it touches carry that version as their node version (nv), which is what the
// incremental listing pages through.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesk::service {

// Error numbers of the replies.
namespace err {
constexpr int kOk = 0;
constexpr int kBadParam = 1001;
constexpr int kBadSign = 1002;
constexpr int kNoPermission = 1003;
constexpr int kInternal = 1004;
constexpr int kTokenExpired = 2006;
constexpr int kSpaceFull = 2007;
constexpr int kBadCredential = 2008;
constexpr int kNotFound = 3001;
constexpr int kFolderExists = 3005;
constexpr int kExists = 3006;
constexpr int kBadName = 3007;
constexpr int kNotFolder = 3008;
constexpr int kFileTooLarge = 3010;
constexpr int kStartPointTooOld = 3203;
constexpr int kLocked = 3301;
constexpr int kBlockMissing = 4404;
constexpr int kBlockBad = 4405;
constexpr int kUploadUnknown = 4406;
constexpr int kServerProtection = 60001;
}  // namespace err

constexpr int64_t kBlockSize = 524288;

struct Account {
    int64_t zid = 0;
    std::string name, phone, email;
    int64_t created = 0, lastLoginTime = 0, loginCount = 0, maxFileSize = 0;
    std::string lastLoginIp;
};

struct Space {
    std::string eid, name;
    int64_t ownerZid = 0;
    int isVip = 0;
    int64_t quota = 0, version = 0, oldestNv = 0, expire = 0;
    int sharePay = 0;
};

struct Member {
    std::string eid, name;
    int kind = 2;  // 1 owner, 2 member, 3 overdue, 4 not paid, 5 invited
    int isVip = 0;
    std::string inviter;
};

struct Node {
    int64_t nid = 0, pid = 0;
    std::string eid, name;
    int type = 0;  // 1 folder, 0 file
    int64_t size = 0;
    std::string fhash;
    int64_t ctime = 0, mtime = 0, attr = 0, version = 0, nv = 0;
    int status = 0;  // 0 present, 1 recycled
    int64_t zid = 0;
    int isShare = 0;
    std::string shareZid, shareName;
    int64_t createTime = 0, modifyTime = 0;
};

struct Session {
    std::string token;
    int64_t zid = 0;
    std::string eid, key, iv;
};

struct BlockRef {
    int idx = 0;
    std::string bhash;
    int64_t boffset = 0, bsize = 0;
};

struct UploadToken {
    std::string tk, eid, fname, fhash;
    int64_t zid = 0, fsize = 0, fctime = 0, fmtime = 0, fattr = 0;
};

struct FaultRule {
    int64_t id = 0;
    std::string target;  // a method name, a path, or "*"
    std::string action;  // delay, noanswer, drop, status, errno, corrupt, badsign
    int64_t value = 0;   // ms, HTTP status or errno
    int64_t count = -1;  // applications left; -1 = always
    std::string message;
    int64_t code = 0;  // errno sent with a status rule (header "errno")
};

struct Share {
    std::string shorturl, eid, paths, password, orderId;
    int64_t zid = 0, expireDays = 0, expireTime = 0, created = 0;
    int status = 0;  // 0 live, 2 waiting for its order
};

struct Notice {
    int64_t id = 0;
    std::string title, content, buttonName, buttonColor, jumpUrl;
    int64_t jumpType = 0, windowType = 0, windowSize = 0;
};

struct Result {
    int code = 0;
    std::string message;
    bool ok() const { return code == 0; }
    static Result Ok() { return {}; }
    static Result Fail(int c, std::string m) { return {c, std::move(m)}; }
};

// Service form of a path: components without empty ones; "\" counts as "/".
std::vector<std::string> SplitPath(const std::string& path);
// A name a node may have: not empty, not "." or "..", no "/", "\", NUL or control character.
bool ValidName(const std::string& name);

class Store {
public:
    Store();
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    bool Open(const std::string& dataDir, std::string* err);
    const std::string& DataDir() const { return dataDir_; }

    std::string Meta(const std::string& key);
    void SetMeta(const std::string& key, const std::string& value);

    // Accounts and credentials. A password arrives as the login library hands it over: the
    // lower-case MD5 hex of its GBK bytes. Only a salted PBKDF2 of that digest is kept.
    Result AddAccount(const std::string& name, const std::string& pwdDigest, const std::string& phone,
                      const std::string& email, int64_t* zid);
    bool FindAccount(const std::string& name, Account* out);
    bool GetAccount(int64_t zid, Account* out);
    bool CheckPassword(const std::string& name, const std::string& pwdDigest, int64_t* zid);
    void NoteLogin(int64_t zid, const std::string& ip);
    // A new stored credential "Q=<q>;T=<t>;" for the account; T is kept only as a digest.
    std::string MintCredential(int64_t zid);
    bool CheckCredential(const std::string& q, const std::string& t, int64_t* zid);
    void SetMaxFileSize(int64_t zid, int64_t bytes);

    // Spaces (enterprises) and their members.
    Result AddSpace(const std::string& eid, const std::string& name, int64_t ownerZid, int64_t quota);
    bool GetSpace(const std::string& eid, Space* out);
    Result SetQuota(const std::string& eid, int64_t quota);
    Result SetSpaceValue(const std::string& eid, const std::string& column, int64_t value);
    Result AddMember(const std::string& eid, int64_t zid, int kind, const std::string& inviter, int64_t did);
    int MemberKind(const std::string& eid, int64_t zid);  // 0 when not a member
    std::vector<Member> SpacesOf(int64_t zid);
    std::vector<int64_t> MembersOf(const std::string& eid);
    Result ConfirmMember(const std::string& eid, int64_t zid, bool accept);
    Result AddDepart(const std::string& eid, const std::string& name, int64_t parent, int64_t* did);
    struct Depart {
        int64_t did = 0, parent = 0;
        std::string name;
    };
    std::vector<Depart> Departs(const std::string& eid);
    int64_t UsedBytes(const std::string& eid);
    // The live nodes of the space (the "total" of the listings). Counted again only after
    // the database changed: a listing's pages share one count.
    int64_t CountNodes(const std::string& eid);
    std::vector<std::pair<std::string, int64_t>> SpaceVersions();

    // Sessions of User.login.
    Session CreateSession(int64_t zid, const std::string& eid);
    bool GetSession(const std::string& token, Session* out);
    void DeleteSession(const std::string& token);

    // Nodes. Paths are in service form ("/a/b", "\" allowed); the root is nid 0.
    Result ResolvePath(const std::string& eid, const std::string& path, Node* out);
    bool GetNode(const std::string& eid, int64_t nid, Node* out);
    std::string NodePath(const std::string& eid, const Node& node);
    Result CreateDir(const std::string& eid, int64_t zid, const std::string& path, int64_t ctime,
                     int64_t mtime, int64_t attr, Node* out);
    // Places a content (which must be held) at path: a new file, or a new version of it.
    Result PlaceFile(const std::string& eid, int64_t zid, const std::string& path, const std::string& fhash,
                     int64_t fsize, int64_t ctime, int64_t mtime, int64_t attr, Node* out);
    // Checks that a file of fsize bytes may be placed at path (quota, size limit, names).
    Result CheckPlace(const std::string& eid, int64_t zid, const std::string& path, int64_t fsize);
    Result Recycle(const std::string& eid, const std::string& path);
    Result Rename(const std::string& eid, const std::string& path, const std::string& newName);
    Result Move(const std::string& eid, const std::string& path, const std::string& destFolder);
    Result SetShareFlag(const std::string& eid, const std::string& path, int isShare,
                        const std::string& shareZid, const std::string& shareName);
    Result ListFolder(const std::string& eid, const std::string& path, std::vector<Node>* out);
    // Present nodes with nid > afterNid, in nid order.
    std::vector<Node> ListLive(const std::string& eid, int64_t afterNid, int64_t count);
    // Changed nodes after (nv, nid), in (nv, nid) order; recycled ones included.
    std::vector<Node> ListChanges(const std::string& eid, int64_t nv, int64_t afterNid, int64_t count);
    std::vector<Node> SharedFolders(const std::string& eid);
    // Drops the recycled nodes; start points older than the current version become too old.
    Result Purge(const std::string& eid);

    // Content and blocks.
    std::string BlockPath(const std::string& bhash) const;  // empty for a name that is not 40 hex digits
    bool HasBlock(const std::string& bhash);
    // Stores a block whose SHA-1 the caller has checked.
    bool PutBlock(const std::string& bhash, const std::string& data);
    bool ReadBlock(const std::string& bhash, std::string* data);
    bool HasContent(const std::string& fhash, int64_t* fsize);
    std::vector<BlockRef> ContentBlocks(const std::string& fhash);
    bool AddContent(const std::string& fhash, int64_t fsize, const std::vector<BlockRef>& blocks);
    bool ContentInSpace(const std::string& eid, const std::string& fhash);
    bool BlockInSpace(const std::string& eid, const std::string& bhash);
    // Splits bytes into blocks, stores them and the content; returns the content hash.
    std::string ImportBytes(const std::string& data);

    // Upload bookkeeping.
    std::string AddUploadToken(const UploadToken& t);
    bool GetUploadToken(const std::string& tk, UploadToken* out);
    std::string AddUpload(const std::string& tk, const std::vector<BlockRef>& plan);
    bool GetUpload(const std::string& tid, std::string* tk, std::vector<BlockRef>* plan);
    // One block of an upload's plan by its index; false when the upload or the block is unknown
    // (*tk is set whenever the upload exists).
    bool GetUploadBlock(const std::string& tid, int64_t idx, std::string* tk, BlockRef* block);
    void DeleteUpload(const std::string& tid);

    // Shares and links.
    Result AddShare(const Share& s);
    bool GetShare(const std::string& shorturl, Share* out);
    bool FindShareByOrder(const std::string& orderId, Share* out);
    Result UpdateShare(const Share& s);
    Result DeleteShare(const std::string& shorturl);
    std::vector<Share> SharesOf(int64_t zid, const std::string& eid);
    void AddShareSend(const std::string& shorturl, const std::string& recipients, const std::string& notes);

    // Edit locks: 0 ok, or kLocked with the holder's name in the message.
    Result TakeLock(const std::string& eid, const std::string& path, int64_t zid);
    Result ReleaseLock(const std::string& eid, const std::string& path, int64_t zid);

    // Permissions of shared folders (a JSON text per folder).
    void SetPermission(const std::string& eid, const std::string& path, const std::string& json);
    std::string GetPermission(const std::string& eid, const std::string& path);

    int64_t AddNotice(const Notice& n);
    std::vector<Notice> Notices();

    std::string AddTicket(int64_t zid, const std::string& eid, const std::string& dest,
                          const std::string& path);
    bool UseTicket(const std::string& ticket, std::string* dest, std::string* path, int64_t* zid);

    // Fault rules.
    int64_t AddFault(const FaultRule& r);
    std::vector<FaultRule> Faults();
    void ClearFaults();
    // The first rule that matches target (or "*") and has applications left; counts it.
    bool TakeFault(const std::string& method, const std::string& path, FaultRule* out);
    // A "refuse" rule names the listener ("https" or "http"): it stays closed while the rule is there.
    bool Refusing(const std::string& listener);

public:
    struct Stmt;  // a prepared statement (store.cpp)

    // Prepared statements kept for the life of the connection, by their text: a statement
    // is prepared once and reset after each use instead of being prepared for every query.
    class StmtCache {
    public:
        ~StmtCache() { Clear(); }
        void Attach(sqlite3* db) { db_ = db; }
        // A statement ready for its first binding, or nullptr when the text does not prepare.
        sqlite3_stmt* Take(const char* sql);
        // Resets the statement and keeps it for the next use of its text.
        void Give(const char* sql, sqlite3_stmt* st);
        void Clear();

    private:
        sqlite3* db_ = nullptr;
        std::mutex mu_;
        std::unordered_map<std::string, std::vector<sqlite3_stmt*>> idle_;
    };

private:
    bool Exec(const char* sql);
    bool Begin();
    void Commit();
    void Rollback();
    int64_t BumpVersion(const std::string& eid);
    Result ResolveLocked(const std::string& eid, const std::vector<std::string>& comps, Node* out);
    bool LoadNode(const std::string& eid, int64_t nid, Node* out);
    bool ChildByName(const std::string& eid, int64_t pid, const std::string& name, Node* out);
    Result MakeDirsLocked(const std::string& eid, int64_t zid, const std::vector<std::string>& comps,
                          size_t upto, int64_t ctime, int64_t mtime, int64_t attr, int64_t* nv, Node* out);
    Result CheckPlaceLocked(const std::string& eid, int64_t zid, const std::vector<std::string>& comps,
                            int64_t fsize);
    bool PutBlockLocked(const std::string& bhash, const std::string& data);
    bool WriteBlockFile(const std::string& bhash, const std::string& data);
    // Waits until the files of these blocks are on the disk; false when one cannot be.
    bool SyncBlocks(const std::vector<BlockRef>& blocks);
    bool AddContentLocked(const std::string& fhash, int64_t fsize, const std::vector<BlockRef>& blocks);

    // What the database holds, as far as a count can tell: the rows this connection changed
    // and the commits of other connections (the command line tool writes the same file).
    struct LiveCountStamp {
        int64_t ownChanges = -1;
        int64_t otherCommits = -1;
        bool operator==(const LiveCountStamp& o) const {
            return ownChanges == o.ownChanges && otherCommits == o.otherCommits;
        }
    };
    // False inside a transaction, whose changes may still go.
    bool DatabaseStamp(LiveCountStamp* out);

    std::string dataDir_;
    sqlite3* db_ = nullptr;
    LiveCountStamp liveCountStamp_;                        // under mu_
    std::unordered_map<std::string, int64_t> liveCounts_;  // by eid, valid for liveCountStamp_
    StmtCache stmts_;  // before the connection closes, its statements are finalized
    std::recursive_mutex mu_;
};

}  // namespace vesk::service
