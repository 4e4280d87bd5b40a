/*
 * Turns the body of a service reply into a typed record or an error class and number. ParseReply
 * picks the JSON or the XML path from the command; both refuse an empty body, parse it, look at
 * errno and then let the command's reader fill a record, kept while the error class stays
 * CmdErrorOk. Two listing commands first try a reader that holds a few elements at a time and fall
 * back to a whole parse. The XML parser writes into its text, so another attempt needs a fresh
 * copy of the body. Some readers also register addresses or fill the enterprise list.
 */
#include "protocol/reply/reply_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

#include "foundation/log/log_file.h"
#include "foundation/util/convert.h"
#include "platform/files/paths.h"
#include "platform/text/format.h"
#include "platform/text/text.h"
#include "protocol/cmd/command_ids.h"
#include "protocol/reply/json_reader.h"
#include "protocol/reply/xml_reader.h"
#include "protocol/servers/server_addr_registry.h"
#include "protocol/sign/sign_request.h"

namespace {

constexpr size_t kLoggedBodyBytes = 4096;

WString CmdText(int32_t command) {
    return FormatW(u"cmd(%s):%d", ApiMethodTable(command), command);
}

WString ErrorText(int32_t errorClass, int32_t errNo, const WString& message) {
    return FormatW(u"err_type(%d:%s) err_code(%d:%s)", errorClass, ErrorTypeName(errorClass), errNo, message);
}

// At most the first 4096 bytes of the body, cut on a UTF-8 character boundary, as text
// (invalid UTF-8 gives an empty text). Bodies that may hold secrets are not shown.
WString BodyForLog(const ReplyInput& in, bool* empty = nullptr) {
    // A null body becomes an empty view here, so the steps below need no check of their own.
    std::string_view bytes(in.body ? in.body : "", in.body ? in.length : 0);
    // The text ends at its first zero byte, as it does for the XML parser, whose copy is
    // zero-terminated.
    if (const size_t nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
    if (bytes.size() > kLoggedBodyBytes) {
        // Index 4096 exists because the text is longer than that. The loop steps back while the
        // byte at the cut continues a character: with a three-byte character at 4095 to 4097, the
        // cut moves from 4096 to 4095 and the whole character is left out.
        size_t cut = kLoggedBodyBytes;
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
        bytes = bytes.substr(0, cut);
    }
    WString text = Utf8ToCString(bytes);
    // Reported from the text itself, before the placeholder can replace it. ParseJsonReply picks
    // its error number by this flag, so it must not depend on whether the body may be shown.
    if (empty) *empty = text.empty();
    if (IsSecretReplyCommand(in.command) && !text.empty()) return u"<body withheld>";
    return text;
}

// Turns the outcome into a refusal. Dropping the record keeps the rule that a failed outcome
// carries none; errMsg is left as it was.
void Fail(ReplyOutcome& out, int32_t errorClass, int32_t errNo) {
    out.errorClass = errorClass;
    out.errNo = errNo;
    out.record.reset();
}

// Pieces of a comma-separated text, empty ones included.
std::vector<WString> SplitCommas(const WString& text) {
    std::vector<WString> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(u',', start);
        parts.push_back(text.substr(start, comma == WString::npos ? WString::npos : comma - start));
        if (comma == WString::npos) break;
        start = comma + 1;
    }
    return parts;
}

// Up to three parts of "address,name,kind".
AddressTriple SplitTriple(const WString& text) {
    AddressTriple triple;
    if (text.empty()) return triple;
    const std::vector<WString> parts = SplitCommas(text);
    if (parts.size() > 0) triple.address = parts[0];
    if (parts.size() > 1) triple.name = parts[1];
    if (parts.size() > 2) triple.kind = parts[2];
    return triple;
}

// Trailing separators of both kinds go first, so "\Docs\Sub\" gives "Sub" and not an empty name. A
// path of separators alone gives an empty text.
WString LastComponent(const WString& path) {
    WString trimmed = path;
    while (!trimmed.empty() && (trimmed.back() == u'\\' || trimmed.back() == u'/')) trimmed.pop_back();
    const size_t sep = trimmed.find_last_of(u"\\/");
    return sep == WString::npos ? trimmed : trimmed.substr(sep + 1);
}

// The name of a listed node. A name given as a path ("/Docs/a.txt", "/Docs/") is cut to its
// last component after '/'; any other separator left in it stays, so that the name check of
// the node storage refuses it instead of the cut turning "a\b.txt" into another file's name.
WString NodeListName(const WString& text) {
    WString trimmed = text;
    while (!trimmed.empty() && trimmed.back() == u'/') trimmed.pop_back();
    // A name that does not start with '/' is returned without a cut, so "a/b" stays "a/b". Names
    // made up of slashes alone are empty by now and end here too.
    if (trimmed.empty() || trimmed[0] != u'/') return trimmed;
    // The search cannot fail, because the first character is known to be '/': "/Docs/a.txt" gives
    // "a.txt" and "/Docs/", already trimmed, gives "Docs".
    return trimmed.substr(trimmed.find_last_of(u'/') + 1);
}

WString SlashesToBackslashes(WString text) {
    for (char16_t& c : text)
        if (c == u'/') c = u'\\';
    return text;
}

// Passes a reply's servers on to the registry under the command that named them. A null registry
// means the caller wants the record alone, and the addresses then stay in it.
void RegisterAddresses(ServerAddrRegistry* registry, int32_t command, const WString& backup,
                       const AddressTriple& addr1, const AddressTriple& addr2) {
    if (!registry) return;
    registry->AddBackupList(backup, command);
    registry->AddAddress(addr1.address, addr1.kind, command);
    registry->AddAddress(addr2.address, addr2.kind, command);
}

// ---- XML commands ----

std::unique_ptr<ReplyRecord> ReadConfig(const XmlElement* root, const ReplyInput& in) {
    // The record starts with the defaults of ConfigRecord. A reply without a cfg element keeps
    // those, while a cfg element replaces all five numbers, by its own values or by the fallbacks
    // below.
    auto rec = std::make_unique<ConfigRecord>();
    rec->testAddr = XmlGetText(root, "test_addr");
    rec->clientIp = XmlGetText(root, "cip");
    rec->isHttps = XmlGetInt(root, "is_https", 0);
    if (const XmlElement* cfg = XmlChild(root, "cfg")) {
        // The 0 asked for here lies outside each range tested below, so it ends in the fallback
        // and never reaches the record.
        const int32_t limit = XmlGetInt(cfg, "limit", 0);
        const int32_t diff = XmlGetInt(cfg, "diff", 0);
        const int32_t exptime = XmlGetInt(cfg, "exptime", 0);
        const int32_t dtimeout = XmlGetInt(cfg, "dtimeout", 0);
        const int32_t ptimeout = XmlGetInt(cfg, "ptimeout", 0);
        // Out-of-range values are replaced, not clamped: a limit of 20000 becomes 170 and not
        // 10240.
        rec->limit = limit >= 10 && limit <= 10240 ? limit : 170;
        rec->diff = diff >= 1 && diff <= 10240 ? diff : 10;
        // The fallback here is 604800, whereas a reply without cfg leaves the record at 86400; the
        // two cases give different numbers.
        rec->exptime = exptime >= 3600 ? exptime : 604800;
        rec->dtimeout = dtimeout >= 60000 ? dtimeout : 300000;
        rec->ptimeout = ptimeout >= 60000 ? ptimeout : 1800000;
    }
    if (const XmlElement* api = XmlChild(root, "api")) {
        rec->apiAddress = XmlGetText(api, "http");
        rec->backup = XmlGetText(api, "backup");
        const struct {
            const char* name;
            AddressTriple* triple;
            WString* testUrl;
        } addrs[] = {{"addr_1", &rec->addr1, &rec->testUrl1}, {"addr_2", &rec->addr2, &rec->testUrl2}};
        for (const auto& a : addrs) {
            const std::vector<WString> parts = SplitCommas(XmlGetText(api, a.name));
            // An entry with fewer than three parts is passed over whole: its triple and its test
            // URL stay empty.
            if (parts.size() < 3) continue;
            *a.triple = {parts[0], parts[1], parts[2]};
            if (!parts[0].empty()) *a.testUrl = FormatW(u"http://%s%s", parts[0], rec->testAddr);
        }
        // Comes after the loop so that the triples are filled. An entry passed over above is
        // handed on with empty texts.
        RegisterAddresses(in.registry, in.command, rec->backup, rec->addr1, rec->addr2);
    }
    return rec;
}

// A refusal is a null record together with an outcome filled by Fail; ParseXmlReply looks at the
// error class, not at the null. Sizes below are in bytes, because the values are read as
// std::string.
std::unique_ptr<ReplyRecord> ReadLogin(const XmlElement* root, const ReplyInput& in, ReplyOutcome& out) {
    auto rec = std::make_unique<LoginRecord>();
    rec->zid = XmlGetTextA(root, "zid");
    rec->eid = XmlGetTextA(root, "eid");
    rec->token = XmlGetTextA(root, "token");
    rec->key = XmlGetTextA(root, "key");
    rec->iv = XmlGetTextA(root, "iv");
    // The block cipher takes a 32-byte key and a 16-byte IV; anything else is refused as an
    // empty one is, so that no shorter text is ever read past its end.
    if (rec->key.size() != 32 || rec->iv.size() != 16) {
        EngineLog().Log(LOG_ALWAYS, u"[error] bad iv or key");
        Fail(out, CmdErrorLoginData, kErrnoBadReply);
        return nullptr;
    }
    // The reply must be for the account the caller has stored. The comparison is exact, so a
    // difference in one character refuses the login data.
    if (rec->zid != in.storedZid) {
        EngineLog().Log(LOG_ALWAYS, u"[Need ReLogin] zid=%s, eid=%s, UserName=%s", Utf8ToWide(rec->zid),
                        Utf8ToWide(rec->eid), Utf8ToWide(in.storedZid));
        Fail(out, CmdErrorLoginData, kErrnoBadReply);
        return nullptr;
    }
    return rec;
}

std::unique_ptr<ReplyRecord> ReadUserDetail(const XmlElement* r, const ReplyInput& in) {
    auto d = std::make_unique<UserDetailRecord>();
    d->eid = XmlGetText(r, "eid");
    d->zid = XmlGetText(r, "zid");
    d->uid = XmlGetText(r, "uid");
    d->name = XmlGetText(r, "name");
    d->phone = XmlGetText(r, "phone");
    d->email = XmlGetText(r, "email");
    d->activeTime = XmlGetInt(r, "active_time", 0);
    d->activeIp = XmlGetInt(r, "active_ip", 0);
    d->lastLoginTime = XmlGetInt(r, "last_login_time", 0);
    d->lastLoginIp = XmlGetInt(r, "last_login_ip", 0);
    d->loginCount = XmlGetInt(r, "login_count", 0);
    d->maxFileSize = XmlGetInt64(r, "max_file_size", 0);
    d->maxDelCount = XmlGetInt(r, "max_del_count", 0);
    d->usedSize = XmlGetInt64(r, "used_size", 0);
    d->totalSize = XmlGetInt64(r, "total_size", 0);
    d->eUsedSize = XmlGetInt64(r, "e_used_size", 0);
    d->eTotalSize = XmlGetInt64(r, "e_total_size", 0);
    d->freeSize = XmlGetInt64(r, "free_size", 0);
    d->countNode = XmlGetInt(r, "count_node", 0);
    d->version = XmlGetInt(r, "version", 0);
    d->isAdmin = XmlGetInt(r, "is_admin", 0);
    d->isVip = XmlGetInt(r, "is_vip", 0);
    d->packageId = XmlGetInt(r, "package_id", 0);
    d->vipDesc = XmlGetText(r, "vip_desc");
    d->headImage = XmlGetText(r, "headimage");
    d->expire = XmlGetInt(r, "expire", 0);
    d->remainingDays = XmlGetText(r, "remaining_days");
    d->isPerson = XmlGetInt(r, "is_person", 0);
    d->isSwitch = XmlGetInt(r, "is_switch", 0);
    d->hideModule = XmlGetText(r, "hide_module");
    d->expireStatus = XmlGetInt(r, "expire_status", 0);
    d->expireDay = XmlGetInt(r, "expire_day", 0);
    d->publicPopupWindow = XmlGetText(r, "public_popup_window");
    d->ms = XmlGetInt64(r, "ms", 0);
    d->mt = XmlGetText(r, "mt");
    // The callback is optional and gets at most the first 259 characters; the record keeps the
    // whole text. It runs during parsing, on the parsing thread, before the caller of ParseReply
    // has the outcome.
    if (!d->publicPopupWindow.empty() && in.onPopupWindow)
        in.onPopupWindow(d->publicPopupWindow.substr(0, 259));
    return d;
}

// Collects dir_info and file_info children into one map keyed by name; other elements are passed
// over. The key uses backslashes: "/Docs/" loses its last slash and becomes "\Docs".
std::unique_ptr<ReplyRecord> ReadFolderListing(const XmlElement* root) {
    auto listing = std::make_unique<FolderListing>();
    for (const XmlElement* child = root->first_node(); child; child = child->next_sibling()) {
        // Children may also be nodes of other types, which are not entries of the listing.
        if (child->type() != rapidxml::node_element) continue;
        const std::string_view tag(child->name(), child->name_size());
        const bool folder = tag == "dir_info";
        if (!folder && tag != "file_info") continue;
        WString name = XmlGetText(child, "fname");
        if (!name.empty() && name.back() == u'/') name.pop_back();
        name = SlashesToBackslashes(std::move(name));
        // A lone "/" is empty by now and would otherwise become an entry without a name. The
        // folder compared here is kept out of listings whatever its letter case.
        if (name.empty() || EqualsNoCase(name, u"\\.Vesksyslib")) continue;
        // A name that occurs twice shares one item, and the later element overwrites both of its
        // fields.
        FolderListing::Item& item = listing->Entry(name);
        item.isShare = static_cast<uint16_t>(XmlGetInt(child, "is_share", 0));
        item.folder = folder ? 1 : 0;
    }
    return listing;
}

// Fills one map entry from a node_list element; both listing readers go through here, so a page
// gives the same nodes whichever of them read it. The path is left empty, as the element is read
// for its name and parent id alone.
void AddListedNode(const XmlElement* e, NodeListRecord& rec) {
    const WString nid = XmlGetText(e, "nid");
    CloudNode& node = rec.nodes.Subscript(nid);
    // Subscript returns the existing node when the nid came before. Resetting it means the later
    // element replaces the earlier one whole, with no field left over.
    node = CloudNode();
    node.nid = nid;
    node.pid = XmlGetText(e, "pid");
    node.eid = XmlGetText(e, "eid");
    node.zid = XmlGetText(e, "zid");
    node.fileHash = XmlGetText(e, "file_hash");
    node.size = XmlGetInt64(e, "count_size", 0);
    node.nv = XmlGetInt64(e, "nv", 0);
    node.ctime = static_cast<uint32_t>(XmlGetInt(e, "create_time", 0));
    node.mtime = static_cast<uint32_t>(XmlGetInt(e, "modify_time", 0));
    node.attribute = static_cast<uint32_t>(XmlGetInt(e, "attribute", 0));
    node.version = static_cast<uint32_t>(XmlGetInt(e, "version", 0));
    node.type = XmlGetInt(e, "type", 0);
    node.status = XmlGetInt(e, "status", 0);
    node.isShare = static_cast<uint32_t>(XmlGetInt(e, "is_share", 0));
    node.shareZid = XmlGetText(e, "share_zid");
    node.shareName = XmlGetText(e, "share_name");
    node.owner = XmlGetText(e, "owner");
    node.name = NodeListName(XmlGetText(e, "name"));
    // Any nonzero type counts as a folder. The two counters count elements, not map entries, so a
    // repeated nid adds to them again while the map keeps one node.
    if (node.type != 0)
        ++rec.folders;
    else
        ++rec.files;
}

// Shared by the two listing readers so that they pick the same elements. The name is compared by
// its length, not by a terminator.
bool IsNodeListElement(const XmlElement* e) {
    return e->type() == rapidxml::node_element && std::string_view(e->name(), e->name_size()) == "node_list";
}

// Writes the summary line of a page; xml_size is the length of the body and gzip_size the transfer
// size given by the caller. Any command other than kCmdGetGlobalNodes gets the second wording. The
// piecewise path has to call this itself, because ReadNodeList does not run there.
void LogNodeList(const NodeListRecord& rec, const ReplyInput& in) {
    const uint32_t xmlSize = static_cast<uint32_t>(in.length);
    const uint32_t gzipSize = static_cast<uint32_t>(in.transferSize);
    if (in.command == kCmdGetGlobalNodes)
        EngineLog().Log(LOG_ALWAYS,
                        u"[resp] GetGlobalNodes retnum:%d, ver:%d, gsp:%s, dir:%d, file:%d, xml_size:%d, "
                        u"gzip_size:%d\r\n",
                        rec.retnum, rec.ver, rec.gsp, rec.folders, rec.files, xmlSize, gzipSize);
    else
        EngineLog().Log(LOG_ALWAYS,
                        u"[resp] GetIncrGlobal retnum:%d, dir:%d, file:%d, ver:%d, gsp:%s, spnid:%s, "
                        u"xml_size:%d, gzip_size:%d\r\n",
                        rec.retnum, rec.folders, rec.files, rec.ver, rec.gsp, rec.spnid, xmlSize, gzipSize);
}

// Reads a page from a complete document. ReadListingInPieces handles the same five header fields
// in its own table, so a field added here has to be added there too, or it stays at its default on
// pages read in pieces.
std::unique_ptr<ReplyRecord> ReadNodeList(const XmlElement* root, const ReplyInput& in) {
    auto rec = std::make_unique<NodeListRecord>();
    rec->ver = XmlGetInt(root, "ver", 0);
    rec->total = XmlGetInt(root, "total", 0);
    rec->retnum = XmlGetInt(root, "retnum", 0);
    rec->gsp = XmlGetText(root, "gsp");
    rec->spnid = XmlGetText(root, "spnid");
    for (const XmlElement* e = root->first_node(); e; e = e->next_sibling())
        if (IsNodeListElement(e)) AddListedNode(e, *rec);
    LogNodeList(*rec, in);
    return rec;
}

// The address part shared by the download info and upload address replies.
template <class Record>
void ReadTransferAddresses(const XmlElement* e, Record& rec, int32_t command, ServerAddrRegistry* registry) {
    rec.http = XmlGetText(e, "http");
    rec.addr1 = SplitTriple(XmlGetText(e, "addr_1"));
    rec.addr2 = SplitTriple(XmlGetText(e, "addr_2"));
    rec.backup = XmlGetText(e, "backup");
    // Without an address in addr_1 the http value takes its place, with kind "d": an empty addr_1
    // and http "h" give address "h", no name and kind "d". This happens before the registration
    // below, so the registry sees the replacement as well.
    if (rec.addr1.address.empty()) {
        rec.addr1.address = rec.http;
        rec.addr1.kind = u"d";
    }
    RegisterAddresses(registry, command, rec.backup, rec.addr1, rec.addr2);
}

template <class Record>
void ReadTemporaryLimits(const XmlElement* root, Record& rec) {
    rec.k = XmlGetText(root, "k");
    rec.u = XmlGetText(root, "u");
    const std::string t = XmlGetTextA(root, "t");
    const std::string d = XmlGetTextA(root, "d");
    if (!t.empty()) rec.tempUpLimit = static_cast<int32_t>(AToI64(t));
    if (!d.empty()) rec.tempDownLimit = static_cast<int32_t>(AToI64(d));
}

std::unique_ptr<ReplyRecord> ReadDownloadInfo(const XmlElement* root, const ReplyInput& in) {
    auto rec = std::make_unique<DownloadInfoRecord>();
    // Without file_info the record is still returned, holding the limits and defaults, and no
    // address is registered. Callers have to expect an empty node.
    if (const XmlElement* f = XmlChild(root, "file_info")) {
        rec->node.fileHash = XmlGetText(f, "fhash");
        rec->node.size = XmlGetInt64(f, "fsize", 0);
        rec->node.ctime = static_cast<uint32_t>(XmlGetInt(f, "ctime", 0));
        rec->node.mtime = static_cast<uint32_t>(XmlGetInt(f, "mtime", 0));
        rec->node.version = static_cast<uint32_t>(XmlGetInt(f, "ver", 0));
        // The path is converted before the name is taken from it: "/Docs/a.txt" becomes
        // "\Docs\a.txt", and the name is then "a.txt".
        rec->node.path = SlashesToBackslashes(XmlGetText(f, "fpath"));
        rec->node.name = LastComponent(rec->node.path);
        rec->url1 = XmlGetText(f, "url_1");
        rec->url2 = XmlGetText(f, "url_2");
        // The id goes into the nid of the record, not into the one of its node, which stays empty.
        rec->nid = XmlGetText(f, "nid");
        rec->dt = XmlGetText(f, "dt");
        rec->compress = XmlGetInt(f, "compress", 0);
        rec->isHttps = XmlGetInt(f, "is_https", 0);
        ReadTransferAddresses(f, *rec, in.command, in.registry);
    }
    ReadTemporaryLimits(root, *rec);
    return rec;
}

std::unique_ptr<ReplyRecord> ReadUploadAddr(const XmlElement* root, const ReplyInput& in) {
    auto rec = std::make_unique<UploadAddrRecord>();
    rec->tk = XmlGetText(root, "tk");
    rec->url1 = XmlGetText(root, "url_1");
    rec->url2 = XmlGetText(root, "url_2");
    rec->ver = XmlGetInt(root, "ver", 0);
    rec->autoCommit = XmlGetInt(root, "autoCommit", 0);
    rec->compress = XmlGetInt(root, "compress", 0);
    rec->isHttps = XmlGetInt(root, "is_https", 0);
    ReadTemporaryLimits(root, *rec);
    // Here the address fields sit directly under the root; in a download reply the same helper
    // reads them from file_info.
    ReadTransferAddresses(root, *rec, in.command, in.registry);
    return rec;
}

// Sets exactly one of link and payOrder, so a consumer can go by the pointer that is not null.
std::unique_ptr<ReplyRecord> ReadShareResult(const XmlElement* root, int32_t command) {
    auto rec = std::make_unique<ShareResultRecord>();
    rec->isLink = XmlGetInt(root, "is_link", 0);
    // A create command gives a link even when is_link is 0. isLink alone therefore does not tell
    // which of the two pointers is set.
    if (command == kCmdCreateShare || rec->isLink != 0) {
        auto link = std::make_unique<ShareLinkRecord>();
        link->name = XmlGetText(root, "name");
        link->description = XmlGetText(root, "description");
        link->linkurl = XmlGetText(root, "linkurl");
        link->shorturl = XmlGetText(root, "shorturl");
        link->password = XmlGetText(root, "password");
        link->expire = XmlGetText(root, "expire");
        link->expireDayCount = XmlGetInt(root, "expire_day_count", 0);
        link->renewTips = XmlGetText(root, "renew_tips");
        // The choices are repeated elements directly under the root, one for each choice, and are
        // kept in the order of the reply.
        for (const XmlElement* e = root->first_node(); e; e = e->next_sibling()) {
            if (e->type() != rapidxml::node_element ||
                std::string_view(e->name(), e->name_size()) != "expire_day_count_arr")
                continue;
            ExpiryChoice choice;
            choice.id = XmlGetInt(e, "id", 0);
            choice.selected = XmlGetInt(e, "selected", 0);
            choice.desc = XmlGetText(e, "desc");
            link->expiryChoices.push_back(std::move(choice));
        }
        rec->link = std::move(link);
    } else {
        auto order = std::make_unique<PayOrderRecord>();
        order->sid = XmlGetText(root, "sid");
        order->orderId = XmlGetText(root, "order_id");
        order->expireDays = XmlGetInt(root, "expire_days", 0);
        order->payType = XmlGetInt(root, "pay_type", 0);
        rec->payOrder = std::move(order);
    }
    return rec;
}

// Null has two meanings here: with the error class unchanged, the command succeeded and has no
// record; with it set, the reader refused the reply. The caller tells them apart by out, so a
// reader that refuses must call Fail.
std::unique_ptr<ReplyRecord> ReadXmlRecord(const XmlElement* root, const ReplyInput& in, ReplyOutcome& out) {
    switch (in.command) {
        case kCmdGetConfig:
            return ReadConfig(root, in);
        case kCmdLogin:
            return ReadLogin(root, in, out);
        case kCmdUserDetail:
        case kCmdUserSpace:
            return ReadUserDetail(root, in);
        case kCmdGetVersion: {
            auto rec = std::make_unique<VersionRecord>();
            rec->ver = XmlGetInt(root, "ver", 0);
            // Without a Date header the time stays 0, which readers of the record take as absent.
            rec->serverTime = in.dateHeader.empty() ? 0 : InternetTimeToUnixTime(in.dateHeader);
            return rec;
        }
        case kCmdGetNodeList:
        case kCmdGetDirList:
            return ReadFolderListing(root);
        case kCmdGetBgsp: {
            auto rec = std::make_unique<BgspRecord>();
            rec->bgsp = XmlGetText(root, "bgsp");
            rec->ver = XmlGetInt(root, "ver", 0);
            rec->total = XmlGetInt(root, "total", 0);
            EngineLog().Log(LOG_ALWAYS, u"[resp] GetBgsp bgsp:%s, ver:%d\r\n", rec->bgsp, rec->ver);
            return rec;
        }
        case kCmdGetGlobalNodes:
        case kCmdGetIncrGlobal:
            return ReadNodeList(root, in);
        case kCmdCreateDir:
        case kCmdAddFile: {
            auto rec = std::make_unique<VersionNumberRecord>();
            rec->ver = XmlGetInt(root, "ver", 0);
            return rec;
        }
        case kCmdDownloadInfo:
            return ReadDownloadInfo(root, in);
        case kCmdUploadAddr:
            return ReadUploadAddr(root, in);
        case kCmdUploadCommit:
        case kCmdUploadFile: {
            auto rec = std::make_unique<CommitRecord>();
            rec->ver = XmlGetInt(root, "ver", 0);
            rec->autoCommit = XmlGetInt(root, "autoCommit", 0);
            rec->tk = XmlGetText(root, "tk");
            return rec;
        }
        case kCmdPreShare:
        case kCmdCreateShare:
            return ReadShareResult(root, in.command);
        case kCmdSetSharePassword: {
            auto rec = std::make_unique<SharePasswordRecord>();
            rec->pwd = XmlGetText(root, "pwd");
            return rec;
        }
        case kCmdSendShareLink: {
            auto rec = std::make_unique<SendResultRecord>();
            if (const XmlElement* prompt = XmlChild(root, "msgprompt")) {
                rec->retstatus = XmlGetInt(prompt, "retstatus", 0);
                rec->retmsg = XmlGetText(prompt, "retmsg");
            }
            return rec;
        }
        case kCmdEnterpriseList: {
            // Tests or other callers can pass a list of their own; otherwise the process-wide one
            // is filled.
            EnterpriseList& list = in.enterprises ? *in.enterprises : ProcessEnterpriseList();
            // Old entries go first, so that a repeated reply replaces the list instead of adding
            // to it.
            list.Clear();
            ReadEnterpriseEntries(root, "owner", list, kEnterpriseOwner);
            ReadEnterpriseEntries(root, "member", list, kEnterpriseMember);
            ReadEnterpriseEntries(root, "overdue", list, kEnterpriseOverdue);
            ReadEnterpriseEntries(root, "not_pay", list, kEnterpriseNotPaid);
            // The result is in the list, so a null record means success for this command.
            return nullptr;
        }
        case kCmdGetJumpUrl: {
            auto rec = std::make_unique<CStringPair>();
            rec->second = XmlGetText(root, "jump_url");
            return rec;
        }
        default:
            // A command without a case here still succeeds, with no record.
            return nullptr;
    }
}

// ---- JSON commands ----

std::unique_ptr<ReplyRecord> ReadBlockList(const Json::Value& data) {
    auto rec = std::make_unique<BlockListRecord>();
    rec->fsize = JsonInt64Member(data, "fsize");
    const Json::Value& blocks = JsonMember(data, "block_info");
    // A reply without a block array gives a record with fsize and no blocks; that is not treated
    // as an error.
    if (!blocks.isArray()) return rec;
    for (const Json::Value& b : blocks) {
        BlockEntry entry;
        entry.size = static_cast<uint32_t>(JsonIntMember(b, "bsize"));
        entry.offset = static_cast<uint64_t>(JsonInt64Member(b, "boffset"));
        entry.hash = JsonTextMember(b, "bhash");
        entry.dt = JsonTextMember(b, "dt");
        entry.done = 1;
        // The index is worked out from the offset, in steps of 524288 bytes (2 to the 19th), and
        // counts from 1: offset 0 gives 1, 524288 gives 2 and 1048576 gives 3. An offset inside a
        // step gets the index of that step.
        entry.index = static_cast<uint32_t>((entry.offset >> 19) + 1);
        rec->blocks.push_back(std::move(entry));
    }
    return rec;
}

std::unique_ptr<ReplyRecord> ReadUploadPlan(const Json::Value& data, ReplyOutcome& out) {
    const int32_t total = JsonIntMember(data, "btotal");
    // Checked before the resize below, since the number comes from the reply and decides how much
    // memory is taken. A negative number would turn into a huge size_t there.
    if (total < 0 || total > kMaxReplyBlocks) {
        EngineLog().Log(LOG_ALWAYS, u"[JSONParse] %s, block count %d out of range\r\n",
                        CmdText(kCmdUploadRequest), total);
        Fail(out, CmdErrorServerData, kErrnoBadReply);
        return nullptr;
    }
    auto rec = std::make_unique<UploadPlanRecord>();
    rec->tid = JsonTextMember(data, "tid");
    // All promised blocks exist from here on. If the array holds fewer, the rest keep the defaults
    // (index 0, not done): btotal 3 with two items leaves the third block so.
    rec->blocks.resize(static_cast<size_t>(total));
    const Json::Value& blocks = JsonMember(data, "block_info");
    if (blocks.isArray()) {
        size_t i = 0;
        for (const Json::Value& b : blocks) {
            // Items beyond btotal are ignored, which keeps the index inside the vector.
            if (i >= rec->blocks.size()) break;
            BlockEntry& entry = rec->blocks[i++];
            entry.index = static_cast<uint32_t>(JsonIntMember(b, "bidx"));
            entry.hash = JsonTextMember(b, "bhash");
            // Only the value 1 means found; any other number counts as not found.
            entry.done = JsonIntMember(b, "found") == 1 ? 1 : 0;
        }
    }
    return rec;
}

std::unique_ptr<ReplyRecord> ReadPermissions(const Json::Value& data, const ReplyInput& in) {
    auto rec = std::make_unique<PermissionRecord>();
    // The path is taken from the request, not from the reply. Without request parameters it stays
    // empty.
    if (in.requestParams) rec->path = in.requestParams->GetParam(u"path");
    const Json::Value& perms = JsonMember(data, "permissions");
    rec->readAll = JsonBoolMember(perms, "read_all");
    rec->uploadAll = JsonBoolMember(perms, "upload_all");
    rec->editAll = JsonBoolMember(perms, "edit_all");
    const char* levels[] = {"0", "1", "2"};
    for (int i = 0; i < 3; ++i) {
        // The members named "0", "1" and "2" fill the array slot of the same number. A null level
        // is skipped, leaving both of its lists empty, and the later levels are still read.
        const Json::Value& level = JsonMember(perms, levels[i]);
        if (level.isNull()) continue;
        ReadPermissionEntries(level, "depart", 1, rec->levels[i].departs);
        ReadPermissionEntries(level, "user", 0, rec->levels[i].users);
    }
    return rec;
}

std::unique_ptr<ReplyRecord> ReadOverdue(const Json::Value& data) {
    auto rec = std::make_unique<OverdueRecord>();
    rec->show = JsonBoolMember(data, "show") ? 1 : 0;
    rec->expire = JsonBoolMember(data, "expire") ? 1 : 0;
    rec->extraContent = JsonTextMember(data, "extra_content");
    rec->isDelete = JsonIntMember(data, "is_delete");
    rec->deleteContent = JsonTextMember(data, "delete_content");
    const Json::Value& bar = JsonMember(data, "resident_bar");
    // With no resident_bar object, or an empty one, the fields of the bar keep their defaults and
    // the member count stays 0.
    if (bar.isObject() && bar.size() > 0) {
        // Counts the members of the JSON object, not entries shown to a user: a bar holding
        // color_code and content gives 2.
        rec->residentBarMembers = static_cast<int32_t>(bar.size());
        rec->colorCode = JsonIntMember(bar, "color_code");
        rec->content = JsonTextMember(bar, "content");
        rec->day = JsonIntMember(bar, "day");
        rec->expireNotDelete = JsonTextMember(bar, "expire_not_delete");
    }
    return rec;
}

std::unique_ptr<ReplyRecord> ReadJsonRecord(const Json::Value& data, const ReplyInput& in,
                                            ReplyOutcome& out) {
    switch (in.command) {
        case kCmdDownloadMeta:
            return ReadBlockList(data);
        case kCmdUploadRequest:
            return ReadUploadPlan(data, out);
        case kCmdGetPermission:
            return ReadPermissions(data, in);
        // This record is built from the request parameters alone; the data of the reply is not
        // looked at. Without parameters both fields keep their defaults.
        case kCmdSetPermission: {
            auto rec = std::make_unique<PermissionFlagRecord>();
            if (in.requestParams) {
                rec->path = in.requestParams->GetParam(u"path");
                rec->permissionIsAllNone = in.requestParams->GetParamInt(u"permission_is_all_none");
            }
            return rec;
        }
        case kCmdUnconfirmedEnterprises: {
            auto rec = std::make_unique<InvitationListRecord>();
            // Here data is itself the array. Anything else gives an empty list, not an error.
            if (data.isArray()) {
                for (const Json::Value& e : data) {
                    InvitationEntry entry;
                    entry.eid = JsonTextMember(e, "eid");
                    entry.enterpriseName = JsonTextMember(e, "entriprise_name");
                    entry.inviterName = JsonTextMember(e, "inviter_name");
                    rec->entries.push_back(std::move(entry));
                }
            }
            return rec;
        }
        case kCmdNoticeList: {
            auto rec = std::make_unique<NoticeRecord>();
            ReadNoticeRecord(*rec, data);
            return rec;
        }
        case kCmdCheckOverdue:
            return ReadOverdue(data);
        case kCmdSetShareExpire: {
            auto rec = std::make_unique<ShareExpiryRecord>();
            rec->expire = JsonTextMember(data, "expire");
            rec->expireDayCount = JsonIntMember(data, "expire_day_count");
            rec->renewTips = JsonTextMember(data, "renew_tips");
            return rec;
        }
        // Reached by kCmdMemberConfirm, which is on the list of JSON commands but has no case
        // here: it succeeds with a null record.
        default:
            return nullptr;
    }
}

// An empty dump folder means dumps are off. The result of the write is ignored, so a failed dump
// has no effect on the outcome of the parse.
void DumpIfOn(const ReplyInput& in, const char16_t* extension) {
    if (!in.dumpFolder.empty()) WriteProtocolDump(in.dumpFolder, in.command, extension, in.body, in.length);
}

}  // namespace

// Decides which parser a reply goes to. A new JSON command needs an entry here as well as a case
// in ReadJsonRecord; without the entry its body goes to the XML parser.
bool IsJsonReplyCommand(int32_t command) {
    switch (command) {
        case kCmdDownloadMeta:
        case kCmdUploadRequest:
        case kCmdGetPermission:
        case kCmdSetPermission:
        case kCmdUnconfirmedEnterprises:
        case kCmdMemberConfirm:
        case kCmdNoticeList:
        case kCmdCheckOverdue:
        case kCmdSetShareExpire:
            return true;
        default:
            return false;
    }
}

// Commands listed here have their body kept out of both the log (BodyForLog) and the dump files
// (WriteProtocolDump). A new command whose reply carries a password, key or token belongs in this
// list.
bool IsSecretReplyCommand(int32_t command) {
    switch (command) {
        case kCmdLogin:
        case kCmdPreShare:
        case kCmdCreateShare:
        case kCmdSetSharePassword:
        case kCmdGetJumpUrl:
            return true;
        default:
            return false;
    }
}

ReplyOutcome ParseReply(const ReplyInput& input) {
    return IsJsonReplyCommand(input.command) ? ParseJsonReply(input) : ParseXmlReply(input);
}

// Measures how deep the tags nest by a plain scan, without recursion, so that ParseXmlReply can
// refuse a deep text before the parser sees it; rapidxml recurses once for each level and would
// use up the stack. For "<a><b/><c></c></a>" the result is 2: a makes 1, b closes itself, c makes
// 2.
size_t XmlNestingBound(const char* text) {
    size_t depth = 0;
    size_t deepest = 0;
    for (const char* p = text; *p; ++p) {
        if (*p != '<') continue;
        const char next = p[1];
        if (next == '/') {
            // A closing tag with nothing open leaves the depth at 0; going below would wrap the
            // unsigned number.
            if (depth > 0) --depth;
            continue;
        }
        if (next == '?' || next == '!') continue;
        // Find the end of the tag, outside quoted attribute values.
        char quote = 0;
        const char* q = p + 1;
        for (; *q; ++q) {
            if (quote) {
                if (*q == quote) quote = 0;
            } else if (*q == '"' || *q == '\'') {
                quote = *q;
            } else if (*q == '>') {
                break;
            }
        }
        // The text ended inside a tag. That tag counts as one more level, and there is nothing
        // left to scan.
        if (!*q) return std::max(deepest, depth + 1);
        // A tag that ends in "/>" opens no level. Reading q[-1] is in range, as q starts one past
        // the '<'.
        if (q[-1] != '/') {
            ++depth;
            if (depth > deepest) deepest = depth;
        }
        p = q;
    }
    return deepest;
}

namespace {

// rapidxml does not compare the name in a closing tag with the opening one unless told to; without
// the first flag "<a></b>" would be accepted.
constexpr int kReplyParseFlags = rapidxml::parse_validate_closing_tags | rapidxml::parse_no_data_nodes;

// The body, zero-terminated after its last '>' (and at its first zero byte), for the parser
// to write its terminators into.
std::vector<char> TerminatedXmlCopy(const ReplyInput& in) {
    // The spare zero bytes end the text even when the body holds no zero byte, and leave room for
    // the terminator after a '>' that is the last byte. The body must not be null, which
    // ParseXmlReply checks first.
    std::vector<char> buffer(in.length + 4, '\0');
    std::memcpy(buffer.data(), in.body, in.length);
    const size_t textLength = std::strlen(buffer.data());
    if (textLength > 0) {
        const size_t last = std::string_view(buffer.data(), textLength).rfind('>');
        // Whatever follows the last '>' is dropped, so "<a></a> x" is parsed as "<a></a>". A text
        // without any '>' stays whole and is left for the parser to refuse.
        if (last != std::string_view::npos) buffer[last + 1] = '\0';
    }
    return buffer;
}

// Logs where the parser stopped and chooses between kErrnoResendReply and kErrnoBadReply. The
// position is a distance from the start of buffer, so buffer has to be the very text the failed
// parse worked on.
void LogParseError(const rapidxml::parse_error& e, const std::vector<char>& buffer, ReplyOutcome& out) {
    const size_t offset = e.where<char>() ? static_cast<size_t>(e.where<char>() - buffer.data()) : 0;
    const WString pos = FormatW(u"%u", static_cast<uint32_t>(offset));
    // A text that ends before the document does was cut short on its way.
    const bool endedEarly =
        std::strcmp(e.what(), "unexpected end of data") == 0 || offset >= std::strlen(buffer.data());
    if (endedEarly) {
        EngineLog().Log(LOG_ALWAYS, u"[XMLParse] eof_error pos:%s, XML Corrupt\r\n%S\r\n", pos, e.what());
        Fail(out, CmdErrorServerProtocol, kErrnoResendReply);
    } else {
        EngineLog().Log(LOG_ALWAYS, u"[XMLParse] parse_error pos:%s, XML Corrupt\r\n%S\r\n", pos, e.what());
        Fail(out, CmdErrorServerProtocol, kErrnoBadReply);
    }
}

bool IsXmlBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Stops at the terminator, because a zero byte is not blank; the text must therefore be
// zero-terminated.
char* SkipBlanks(char* p) {
    while (IsXmlBlank(*p)) ++p;
    return p;
}

// Past the element that opens at p, found by its tags alone; null for anything but plain
// tags without attribute values (comments, CDATA, instructions, quotes) or a text that ends
// first.
char* SkipPlainElement(char* p) {
    size_t depth = 0;
    for (;;) {
        while (*p && *p != '<') ++p;
        if (!*p || p[1] == '!' || p[1] == '?') return nullptr;
        const bool closing = p[1] == '/';
        char* end = p + 1;
        while (*end && *end != '>' && *end != '<' && *end != '"' && *end != '\'') ++end;
        // The scan stopped at a '<', a quote or the end of the text, none of which fits a plain
        // tag.
        if (*end != '>') return nullptr;
        if (closing) {
            // A closing tag with no element open belongs to an outer element, so there is nothing
            // to skip.
            if (depth == 0) return nullptr;
            --depth;
        } else if (end[-1] != '/') {
            ++depth;
        }
        p = end + 1;
        // Depth 0 after a tag means that the first element is complete; a tag like "<a/>" gets
        // here at once.
        if (depth == 0) return p;
    }
}

// Top-level elements of a listing page parsed at a time: a page of 2 000 nodes never holds
// more than this many elements' document.
constexpr size_t kListingElementsAtOnce = 16;

// Reads a listing page of the plain shape the service sends ("<?xml ...?>", "<response>",
// elements, "</response>") a few top-level elements at a time, each run's document freed
// before the next is parsed. Returns null when the text has any other shape, a run is
// refused or the reply names an error: the caller then parses the text whole, which gives
// every refusal and every error exactly as it would.
std::unique_ptr<NodeListRecord> ReadListingInPieces(char* text) {
    char* p = text;
    if (std::strncmp(p, "<?xml", 5) == 0 && IsXmlBlank(p[5])) {
        char* end = std::strstr(p + 5, "?>");
        if (!end) return nullptr;
        p = end + 2;
    }
    p = SkipBlanks(p);
    constexpr std::string_view kOpen = "<response>";
    constexpr std::string_view kClose = "</response>";
    // The root has to open exactly so. A root with attributes or blanks inside its tag goes to the
    // whole parse.
    if (std::strncmp(p, kOpen.data(), kOpen.size()) != 0) return nullptr;
    p += kOpen.size();

    auto rec = std::make_unique<NodeListRecord>();
    bool errnoSeen = false;
    struct Header {
        const char* name;
        bool seen;
    } headers[] = {{"ver", false}, {"total", false}, {"retnum", false}, {"gsp", false}, {"spnid", false}};
    rapidxml::xml_document<char> doc;
    for (;;) {
        p = SkipBlanks(p);
        if (std::strncmp(p, kClose.data(), kClose.size()) == 0) {
            p = SkipBlanks(p + kClose.size());
            // After the closing tag nothing but blanks may follow; other text sends the page to
            // the whole parse.
            return *p == '\0' ? std::move(rec) : nullptr;
        }
        char* const start = p;
        for (size_t n = 0; n < kListingElementsAtOnce; ++n) {
            p = SkipBlanks(p);
            // Ends the run early at the closing tag of the response, at text between elements or
            // at the end of the page. What was passed so far is still parsed.
            if (p[0] != '<' || p[1] == '/') break;
            p = SkipPlainElement(p);
            if (!p) return nullptr;
        }
        // No element was passed in this round, so the next one would stand at the same place
        // forever. A page cut off before "</response>" ends up here too, and the whole parse then
        // reports it.
        if (p == start) return nullptr;  // text beside the elements
        // The character after the run gives way to a terminator so that the parser stops there. It
        // has to be put back before the scan goes on, as it is usually the '<' of the next
        // element.
        const char next = *p;
        *p = '\0';
        try {
            doc.parse<kReplyParseFlags>(start);
        } catch (const rapidxml::parse_error&) {
            return nullptr;
        }
        *p = next;
        // The first element of each name counts, as it does for the page read whole.
        if (!errnoSeen && XmlChild(&doc, "errno")) {
            errnoSeen = true;
            // The partly filled record is dropped. The whole parse reads the number and the
            // message again and puts them into the outcome.
            if (XmlGetInt(&doc, "errno", 0) != 0) return nullptr;
        }
        for (Header& h : headers) {
            if (h.seen || !XmlChild(&doc, h.name)) continue;
            h.seen = true;
            const std::string_view name = h.name;
            if (name == "ver") rec->ver = XmlGetInt(&doc, h.name, 0);
            if (name == "total") rec->total = XmlGetInt(&doc, h.name, 0);
            if (name == "retnum") rec->retnum = XmlGetInt(&doc, h.name, 0);
            if (name == "gsp") rec->gsp = XmlGetText(&doc, h.name);
            if (name == "spnid") rec->spnid = XmlGetText(&doc, h.name);
        }
        for (const XmlElement* e = doc.first_node(); e; e = e->next_sibling())
            if (IsNodeListElement(e)) AddListedNode(e, *rec);
        // Frees the memory of this run before the next one; parse by itself drops the nodes but
        // keeps their memory. Nothing in the record points into the document, because the texts
        // were copied out.
        doc.clear();
    }
}

}  // namespace

ReplyOutcome ParseXmlReply(const ReplyInput& in) {
    ReplyOutcome out;
    const WString cmd = CmdText(in.command);
    if (!in.body || in.length == 0) {
        EngineLog().Log(LOG_ALWAYS, u"[XMLParse]: ERROR %s, pHttpData:%p, HttpDataLen:%u\r\n", cmd,
                        static_cast<const void*>(in.body), static_cast<uint32_t>(in.length));
        Fail(out, CmdErrorServerProtocol, kErrnoBadReply);
        return out;
    }
    try {
        std::vector<char> buffer = TerminatedXmlCopy(in);
        // Comes before both ways of parsing, as each of them hands the text to the recursive
        // parser.
        if (XmlNestingBound(buffer.data()) > kMaxXmlNesting) {
            EngineLog().Log(LOG_ALWAYS, u"[XMLParse] parse_error pos:%s, XML Corrupt\r\n%s\r\n", u"0",
                            u"elements nested too deeply");
            Fail(out, CmdErrorServerProtocol, kErrnoBadReply);
            return out;
        }
        if (in.command == kCmdGetGlobalNodes || in.command == kCmdGetIncrGlobal) {
            // A page read this way is finished: errno was absent or 0, so the outcome keeps its
            // success values and needs just the record. Dump and log line are written here because
            // the steps below are not reached.
            if (std::unique_ptr<NodeListRecord> rec = ReadListingInPieces(buffer.data())) {
                if (in.length > 10) DumpIfOn(in, u".xml");
                LogNodeList(*rec, in);
                out.record = std::move(rec);
                return out;
            }
            // The piecewise attempt may have written terminators into the buffer, so the whole
            // parse starts from the body again.
            buffer = TerminatedXmlCopy(in);
        }
        // The readers take an element's text from the element itself, never from its text
        // nodes, so the document keeps none: a listing page holds half the nodes it would.
        rapidxml::xml_document<char> doc;
        try {
            doc.parse<kReplyParseFlags>(buffer.data());
        } catch (const rapidxml::parse_error&) {
            // Refused texts are rare: they are parsed again, text nodes kept, so that the
            // error and the place it is reported at are those of the full parse.
            doc.clear();
            // The failed parse has changed the text as well. The document is cleared before this,
            // since its nodes point into the buffer being replaced.
            buffer = TerminatedXmlCopy(in);
            try {
                doc.parse<rapidxml::parse_validate_closing_tags>(buffer.data());
            } catch (const rapidxml::parse_error& e) {
                LogParseError(e, buffer, out);
                return out;
            }
            // Both parses read the same grammar; should they ever disagree the text is refused.
            Fail(out, CmdErrorServerProtocol, kErrnoBadReply);
            return out;
        }
        // Done before errno is looked at, so replies that name an error are dumped too. Bodies of
        // 10 bytes or less are not.
        if (in.length > 10) DumpIfOn(in, u".xml");

        const XmlElement* root = doc.first_node("response");
        if (!root) {
            EngineLog().Log(LOG_ALWAYS, u"[XMLParse] %s, not find response. ip:%s, url:%S, data is\r\n%s\r\n",
                            cmd, in.serverAddr, in.url, BodyForLog(in));
            Fail(out, CmdErrorServerProtocol, kErrnoBadReply);
            return out;
        }
        // For the two connection tests a response element is enough: errno is not read and no
        // record is made.
        if (in.command == kCmdDirectTest || in.command == kCmdProxyTest) return out;

        out.errNo = XmlGetInt(root, "errno", 0);
        if (out.errNo != 0) {
            // The number and message of the service are kept as they came, under class
            // CmdErrorLogic, and the command's reader is not run.
            out.errorClass = CmdErrorLogic;
            out.errMsg = XmlGetText(root, "errmsg");
            EngineLog().Log(LOG_ALWAYS, u"[XMLParse] %s %s\r\n", cmd,
                            ErrorText(out.errorClass, out.errNo, out.errMsg));
            return out;
        }
        std::unique_ptr<ReplyRecord> record = ReadXmlRecord(root, in, out);
        // A reader may have refused the reply through out, and its refusal must stand without a
        // record.
        if (out.errorClass == CmdErrorOk) out.record = std::move(record);
    } catch (const std::bad_alloc&) {
        EngineLog().Log(LOG_ALWAYS, u"[XMLParse]: malloc error %s, HttpDataLen:%u\r\n", cmd,
                        static_cast<uint32_t>(in.length));
        Fail(out, CmdErrorServerProtocol, kErrnoBadReply);
    } catch (const std::exception&) {
        EngineLog().Log(LOG_ALWAYS, u"[XMLParse] %s, XML Corrupt\r\n%s\r\n", cmd, BodyForLog(in));
        // A body that starts as XML but could not be read asks for the reply again; one without
        // the declaration is reported as a bad reply.
        const bool declared = in.length >= 5 && std::memcmp(in.body, "<?xml", 5) == 0;
        Fail(out, CmdErrorServerProtocol, declared ? kErrnoResendReply : kErrnoBadReply);
    }
    return out;
}

ReplyOutcome ParseJsonReply(const ReplyInput& in) {
    ReplyOutcome out;
    const WString cmd = CmdText(in.command);
    if (!in.body || in.length == 0) {
        EngineLog().Log(LOG_ALWAYS, u"[JSONParse]: ERROR %s, pHttpData:%p, HttpDataLen:%u\r\n", cmd,
                        static_cast<const void*>(in.body), static_cast<uint32_t>(in.length));
        Fail(out, CmdErrorServerProtocol, kErrnoBadReply);
        return out;
    }
    try {
        const std::string text(in.body, in.length);
        Json::CharReaderBuilder builder;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        std::string errors;
        bool parsed = false;
        // A separate handler, so that an exception of the reader is treated like any other text it
        // cannot parse and gets the same log line and error number.
        try {
            parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
        } catch (const Json::Exception&) {
            parsed = false;  // e.g. nesting beyond the reader's limit
        }
        if (!parsed) {
            bool empty = true;
            const WString shown = BodyForLog(in, &empty);
            EngineLog().Log(LOG_ALWAYS, u"[JSONParse] %s, JSON Corrupt\r\n%s\r\n", cmd, shown);
            // An empty shown text (for instance a body starting with a zero byte, or invalid
            // UTF-8) is a bad reply; with readable text the reply is asked for again.
            Fail(out, CmdErrorServerProtocol, empty ? kErrnoBadReply : kErrnoResendReply);
            return out;
        }
        if (!root.isObject()) {
            // Valid JSON that is not the reply object (a bare number, text or array).
            EngineLog().Log(LOG_ALWAYS, u"[JSONParse] %s, JSON Corrupt\r\n%s\r\n", cmd, BodyForLog(in));
            Fail(out, CmdErrorServerProtocol, kErrnoBadReply);
            return out;
        }
        out.errNo = JsonIntMember(root, "errno");
        out.errorClass = out.errNo != 0 ? CmdErrorLogic : CmdErrorOk;
        // Written before the error check, so error replies are dumped as well. Unlike the XML path
        // there is no least length.
        DumpIfOn(in, u".txt");
        if (out.errorClass == CmdErrorLogic) {
            out.errMsg = JsonTextMember(root, "errmsg");
            EngineLog().Log(LOG_ALWAYS, u"[JSONParse] %s %s\r\n", cmd,
                            ErrorText(out.errorClass, out.errNo, out.errMsg));
            return out;
        }
        std::unique_ptr<ReplyRecord> record = ReadJsonRecord(JsonMember(root, "data"), in, out);
        // Same rule as for XML: ReadUploadPlan, for one, may have refused the block count.
        if (out.errorClass == CmdErrorOk) out.record = std::move(record);
    } catch (const std::bad_alloc&) {
        EngineLog().Log(LOG_ALWAYS, u"[JSONParse]: malloc error %s, HttpDataLen:%u\r\n", cmd,
                        static_cast<uint32_t>(in.length));
        Fail(out, CmdErrorServerProtocol, kErrnoBadReply);
    } catch (const std::exception&) {
        EngineLog().Log(LOG_ALWAYS, u"[JSONParse] %s, JSON Corrupt\r\n%s\r\n", cmd, BodyForLog(in));
        Fail(out, CmdErrorServerProtocol, kErrnoBadReply);
    }
    return out;
}

namespace {

// The user detail (commands 4 and 8) names the user's phone and e-mail: a dump keeps the
// elements, empty.
std::string WithoutContactData(std::string text) {
    for (const char* tag : {"phone", "email"}) {
        const std::string open = std::string("<") + tag;
        const std::string close = std::string("</") + tag + ">";
        for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
            const size_t next = at + open.size();
            // The search also hits longer names that begin alike, such as "<phone_type>". The next
            // character tells whether the name ends here.
            if (next >= text.size() || (text[next] != '>' && text[next] != ' ' && text[next] != '\t'))
                continue;
            const size_t start = text.find('>', next);
            if (start == std::string::npos) break;
            // A self-closing element has no content. Without this test the erase would run on to
            // the closing tag of a later element and take everything between with it.
            if (text[start - 1] == '/') continue;  // <phone/>
            const size_t end = text.find(close, start + 1);
            // A cut reply: everything after the opening tag goes.
            text.erase(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        }
    }
    return text;
}

}  // namespace

// Returns true when the whole body is in the file. Refuses an empty folder, a null body and the
// secret commands, so callers need not check for those.
bool WriteProtocolDump(const WString& folder, int32_t command, const char16_t* extension, const char* body,
                       size_t length) {
    if (folder.empty() || IsSecretReplyCommand(command) || !body) return false;
    // Declared outside the block below because body then points into it until the file has been
    // written.
    std::string redacted;
    if (command == kCmdUserDetail || command == kCmdUserSpace) {
        redacted = WithoutContactData(std::string(body, length));
        body = redacted.data();
        length = redacted.size();
    }
    std::string dir;
    // A folder name that cannot be turned into a native path means no dump.
    if (!WidePathToNative(folder, dir, nullptr)) return false;
    ::mkdir(dir.c_str(), 0700);
    // The file is named after the command's method, so a later reply to the same command replaces
    // the earlier dump.
    const std::string path =
        dir + "/" + WideToUtf8(ApiMethodTable(command)) + WideToUtf8(extension ? extension : u"");
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. The mode
    // counts only for a newly created file, which is why it is set again once the file is open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    size_t done = 0;
    while (done < length) {
        // A write may take fewer bytes than asked for, so the loop goes on from where it stopped.
        const ssize_t n = ::write(fd, body + done, length - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    // After an error the part already written stays in the file, and the result is false.
    return done == length;
}
