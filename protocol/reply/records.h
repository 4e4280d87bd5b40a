// Plain records that the reply parsers build from the service's answers and hand to the
// reply handlers and the engine. Missing values keep the defaults given here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/types.h"

// The engine's record of one cloud file or folder. Copied field by field: every copy of the
// tree (snapshot, compare lists, transfers, change queue) holds these, so a field stays only
// while something reads it.
struct CloudNode {
    WString path;        // relative to the sync root, "\" separators, leading "\"
    int64_t size = 0;    // bytes
    uint32_t ctime = 0;  // Unix seconds
    uint32_t mtime = 0;  // Unix seconds
    uint32_t attribute = 0;
    uint32_t version = 0;  // content version
    WString fileHash;
    WString name;           // last component of the path
    int32_t type = 0;       // 1 folder, 0 file
    int32_t direction = 0;  // 1 while on the download list, 0 on the upload list
    WString nid;
    WString pid;  // "0" or empty at the root
    WString eid;
    WString zid;              // account id of the creator
    int64_t nv = 0;           // node version of the tree change log
    int32_t metaRefused = 0;  // the service refused the block list of this copy's task
    int32_t status = 0;       // 0 present; nonzero marks a deletion notice
    uint32_t isShare = 0;     // shared-folder flag; also the node exclusion switch
    int32_t kind = 2;
    WString shareZid;
    WString owner;
    WString shareName;
    uint32_t trailing = 0;  // last field of a snapshot line
};

// Ordered map from a text key to a node.
class CloudNodeMap : public std::map<WString, CloudNode> {
public:
    // The node of the key; a default node is inserted for a new key.
    CloudNode& Subscript(const WString& key) { return (*this)[key]; }
};

// One block of a transfer.
struct BlockEntry {
    uint32_t index = 0;  // counted from 1
    WString hash;
    uint32_t size = 0;
    uint64_t offset = 0;
    int32_t done = 0;  // for an upload compare: "found"
    WString dt;        // download storage tag
};

// Base of every record a parser stores for its command's handler.
struct ReplyRecord {
    virtual ~ReplyRecord() = default;
};

struct AddressTriple {
    WString address;
    WString name;
    WString kind;
};

// User.getConfig (1).
struct ConfigRecord : ReplyRecord {
    WString testAddr;
    WString clientIp;
    int32_t isHttps = 0;
    int32_t limit = 170;
    int32_t diff = 10;
    int32_t exptime = 86400;
    int32_t dtimeout = 300000;
    int32_t ptimeout = 1800000;
    WString apiAddress;  // api/http
    WString backup;      // api/backup
    AddressTriple addr1;
    AddressTriple addr2;
    WString testUrl1;  // "http://" + addr1 address + test_addr
    WString testUrl2;
};

// User.login (2): the texts that become the engine's login values.
struct LoginRecord : ReplyRecord {
    std::string zid;
    std::string eid;
    std::string token;
    std::string key;
    std::string iv;
};

// User.getVersion (5).
struct VersionRecord : ReplyRecord {
    int32_t ver = 0;
    int64_t serverTime = 0;  // Unix seconds from the "Date" header, 0 when absent
};

// File.createDir (20) and Sync.addFile (44).
struct VersionNumberRecord : ReplyRecord {
    int32_t ver = 0;
};

// User.getUserDetail (4, 8).
struct UserDetailRecord : ReplyRecord {
    WString eid, zid, uid, name, phone, email;
    int32_t activeTime = 0, activeIp = 0, lastLoginTime = 0, lastLoginIp = 0, loginCount = 0;
    int64_t maxFileSize = 0;
    int32_t maxDelCount = 0;
    int64_t usedSize = 0, totalSize = 0, eUsedSize = 0, eTotalSize = 0, freeSize = 0;
    int32_t countNode = 0, version = 0, isAdmin = 0, isVip = 0, packageId = 0;
    WString vipDesc, headImage;
    int32_t expire = 0;
    WString remainingDays;
    int32_t isPerson = 0, isSwitch = 0;
    WString hideModule;
    int32_t expireStatus = 0, expireDay = 0;
    WString publicPopupWindow;
    int64_t ms = 0;
    WString mt;
};

// File.getNodeList (11, 13).
struct FolderListing : ReplyRecord {
    struct Item {
        uint16_t isShare = 0;
        uint8_t folder = 0;
    };
    WString text;  // left empty by the parser
    std::map<WString, Item> items;
    // The item of a name; (0, 0) is inserted for a new name.
    Item& Entry(const WString& name) { return items[name]; }
};

// Incr.getBgsp (14).
struct BgspRecord : ReplyRecord {
    int32_t ver = 0;
    int32_t total = 0;
    WString bgsp;
};

// Incr.getGlobalNodes (15), Incr.getIncrGlobal (16).
struct NodeListRecord : ReplyRecord {
    int32_t ver = 0;
    int32_t total = 0;
    int32_t retnum = 0;
    WString gsp;
    WString spnid;
    CloudNodeMap nodes;  // by nid
    int32_t folders = 0;
    int32_t files = 0;
};

// Sync.getDownloadInfo (30).
struct DownloadInfoRecord : ReplyRecord {
    CloudNode node;
    WString http;
    AddressTriple addr1;
    AddressTriple addr2;
    WString backup;
    WString url1;
    WString url2;
    WString dt;
    WString nid;
    int32_t compress = 0;
    int32_t tempUpLimit = 0;    // t
    int32_t tempDownLimit = 0;  // d
    WString k;
    WString u;
    int32_t isHttps = 0;
};

// Sync.getAddr (40).
struct UploadAddrRecord : ReplyRecord {
    WString tk;
    WString http;
    AddressTriple addr1;
    AddressTriple addr2;
    WString backup;
    int32_t compress = 0;
    WString url1;
    WString url2;
    int32_t ver = 0;
    int32_t autoCommit = 0;
    int32_t tempUpLimit = 0;
    int32_t tempDownLimit = 0;
    WString k;
    WString u;
    int32_t isHttps = 0;
};

// Upload.commit (43), Upload.uploadFile (45).
struct CommitRecord : ReplyRecord {
    int32_t ver = 0;
    WString tk;
    int32_t autoCommit = 0;
};

// One choice of a share link's expiry.
struct ExpiryChoice {
    int32_t selected = 0;
    WString desc;
    int32_t id = 0;
};

struct ShareLinkRecord {
    WString name;
    WString description;
    WString linkurl;
    WString shorturl;
    WString password;
    WString expire;
    int32_t expireDayCount = 0;
    WString renewTips;
    std::vector<ExpiryChoice> expiryChoices;
};

struct PayOrderRecord {
    WString sid;
    WString orderId;
    int32_t expireDays = 0;
    int32_t payType = 0;
};

// Share.preShare (80), Share.createShare (90): a link or a pay order.
struct ShareResultRecord : ReplyRecord {
    std::unique_ptr<ShareLinkRecord> link;
    std::unique_ptr<PayOrderRecord> payOrder;
    int32_t isLink = 0;
};

// Share.setPassword (93).
struct SharePasswordRecord : ReplyRecord {
    WString pwd;
};

// Link.sendSmsOremail (94).
struct SendResultRecord : ReplyRecord {
    int32_t retstatus = 0;
    WString retmsg;
};

// User.getJumpUrl (132): first is left empty, second is the jump URL.
struct CStringPair : ReplyRecord {
    WString first;
    WString second;
};

// Download.getMetaInfo (31).
struct BlockListRecord : ReplyRecord {
    int64_t fsize = 0;
    std::vector<BlockEntry> blocks;
};

// Upload.request (41).
struct UploadPlanRecord : ReplyRecord {
    WString tid;
    std::vector<BlockEntry> blocks;
};

struct PermissionEntry {
    WString id;
    WString name;
    int32_t department = 0;
};

// FileShare.getPermission (118).
struct PermissionRecord : ReplyRecord {
    struct Level {
        std::vector<PermissionEntry> departs;
        std::vector<PermissionEntry> users;
    };
    WString path;
    bool readAll = false;
    bool uploadAll = false;
    bool editAll = false;
    Level levels[3];
};

// FileShare.setPermission (119).
struct PermissionFlagRecord : ReplyRecord {
    WString path;
    int32_t permissionIsAllNone = 0;
};

struct InvitationEntry {
    WString eid;
    WString enterpriseName;
    WString inviterName;
};

// User.getUnConfirmEnterprise (121).
struct InvitationListRecord : ReplyRecord {
    std::vector<InvitationEntry> entries;
};

// Activity.checkIsOverdue (365).
struct OverdueRecord : ReplyRecord {
    int32_t show = 0;
    int32_t expire = 0;
    int32_t colorCode = 0;
    WString content;
    WString extraContent;
    int32_t day = 0;
    int32_t residentBarMembers = 0;
    int32_t isDelete = 0;
    WString expireNotDelete;
    WString deleteContent;
};

// Notice.getNoticeList (133).
struct NoticeRecord : ReplyRecord {
    int32_t id = 0;
    WString title;
    WString content;
    WString buttonName;
    WString buttonColor;
    int32_t jumpType = 0;
    int32_t windowType = 0;
    int32_t windowSize = 0;
    WString devType;
    WString jumpUrl;
    std::map<WString, WString> multipUrl;  // display scale -> image address
};

// Share.setExpire (366).
struct ShareExpiryRecord : ReplyRecord {
    WString expire;
    int32_t expireDayCount = 0;
    WString renewTips;
};

// One enterprise space of the account.
struct EnterpriseEntry {
    WString eid;
    WString name;
    int32_t isVip = 0;
    int32_t kind = 0;  // 1 owner, 2 member, 3 overdue, 4 not paid
    int32_t extra = 0;
};

enum EnterpriseKind : int32_t {
    kEnterpriseOwner = 1,
    kEnterpriseMember = 2,
    kEnterpriseOverdue = 3,
    kEnterpriseNotPaid = 4,
};

// The enterprise list of the process, shared with the user interface under its own lock.
class EnterpriseList {
public:
    void Clear();
    void Append(const EnterpriseEntry& entry);
    std::vector<EnterpriseEntry> Copy() const;
    size_t Size() const;

private:
    mutable std::mutex lock_;
    std::vector<EnterpriseEntry> entries_;
};

EnterpriseList& ProcessEnterpriseList();
