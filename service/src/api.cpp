/*
 * Answers the client's signed commands and a few plain endpoints by turning them into calls on the
 * store and XML, JSON or raw replies. HandleIntf builds a Ctx for the request, applies a fault
 * rule, checks the signature and passes on to Dispatch, which checks the session and calls the
 * handler for the method name. Handlers read parameters from the Ctx and leave their answer in it.
 * An upload spans several requests: SyncGetAddr issues a token, UploadRequest stores a plan,
 * UploadBlock takes the data and UploadCommit places the file. What one request leaves for the
 * next is kept in the store.
 */
#include "service/src/api.h"

#include <json/json.h>

#include <chrono>
#include <set>
#include <thread>

#include "service/src/thumbnail.h"

namespace vesk::service {

namespace {

// Methods whose replies are JSON; every other method answers XML.
const std::set<std::string> kJsonMethods = {"Download.getMetaInfo",
                                            "Upload.request",
                                            "FileShare.getPermission",
                                            "FileShare.setPermission",
                                            "User.getUnConfirmEnterprise",
                                            "User.memberConfirm",
                                            "Notice.getNoticeList",
                                            "Activity.checkIsOverdue",
                                            "Share.setExpire"};
// Methods whose replies are raw bytes; their errors travel as HTTP 514 with headers.
// "File.getThumbnail" answers a PNG; a file without a picture gets HTTP 404.
const std::set<std::string> kRawMethods = {"Download.downloadBlock", "Download.SpeedTest",
                                           "File.getThumbnail"};
// Methods served without a login token.
const std::set<std::string> kNoSession = {"User.getConfig", "User.login", "User.DirectTest", "User.ProxyTest",
                                          "Download.SpeedTest"};

// Writes one line without indentation and leaves non-ASCII text as UTF-8, since the result goes
// straight into reply bodies.
std::string JsonText(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    return Json::writeString(b, v);
}

// Returns false for text that is not JSON. A valid array or number also passes, so callers still
// check for the type they need.
bool ParseJson(const std::string& text, Json::Value* out) {
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string errs;
    return r->parse(text.data(), text.data() + text.size(), out, &errs);
}

// Drops line breaks, because a CR or LF inside a value would end the header line early and garble
// the rest of the reply.
std::string CleanHeader(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '\r' && c != '\n') out.push_back(c);
    return out;
}

// Folder path in service form with a trailing "/".
std::string FolderForm(const std::string& path) {
    // Components a and b give "/a/b/"; no components give "/", so a child's name can be appended
    // in either case.
    std::string p = "/";
    for (const auto& c : SplitPath(path)) p += c + "/";
    return p;
}

// Components a and b give "/a/b", without a final slash; a path with no components gives "/".
std::string FileForm(const std::string& path) {
    std::string p;
    for (const auto& c : SplitPath(path)) p += "/" + c;
    return p.empty() ? "/" : p;
}

}  // namespace

// Everything one signed request needs, from parsed input to answer. It lives for a single
// HandleIntf call and holds the input by reference, so the HttpIn must outlive it.
struct Service::Ctx {
    const HttpIn& in;
    HttpOut out;
    std::string method;
    PairList query;
    PairList unsignedQuery;  // query pairs after the signed ones, other than the executor's own
    PairList cookie;
    PairList form;
    // Session, space and account are filled in by Dispatch. For methods served without a login
    // they keep their default values, so those handlers must not rely on them.
    Session session;
    Space space;
    Account account;
    // These two flags decide the form an error takes in Fail, and HandleIntf sets them before
    // anything can fail.
    bool json = false;
    bool raw = false;
    FaultRule fault;
    bool hasFault = false;

    explicit Ctx(const HttpIn& i) : in(i) {}
    // A command's parameter: from the Cookie as the client sends them; requests built for
    // the web pages may carry them as form fields or after the signed query keys instead.
    std::string P(const std::string& k) const {
        // The first place that has the key wins: cookie, multipart part, form field, then the
        // unsigned part of the query. A key present with an empty value in the cookie still counts
        // as found and hides the others.
        bool found = false;
        std::string v = PairValue(cookie, k, &found);
        if (found) return v;
        auto it = in.parts.find(k);
        // A part with a file name is an uploaded file, not a parameter, so it is passed over here.
        if (it != in.parts.end() && it->second.filename.empty()) return it->second.content;
        v = PairValue(form, k, &found);
        if (found) return v;
        return PairValue(unsignedQuery, k);
    }
    int64_t PI(const std::string& k, int64_t def = 0) const { return ToInt64(P(k), def); }
    // Looks through the whole query, both before and after "sign", and nowhere else.
    std::string Q(const std::string& k) const { return PairValue(query, k); }
    // Unlike P, this ignores the cookie and the query and accepts a part even if it has a file
    // name. The share handlers use it for their long lists.
    std::string Field(const std::string& k) const {
        auto it = in.parts.find(k);
        if (it != in.parts.end()) return it->second.content;
        return PairValue(form, k);
    }
};

Service::Service(Store* store, ServiceConfig cfg) : store_(store), cfg_(std::move(cfg)) {
    // A method is served only if it stands here. The name must be spelled the same in the sets at
    // the top, which decide its reply form and whether it needs a login.
    handlers_ = {
        {"User.getConfig", &Service::UserGetConfig},
        {"User.login", &Service::UserLogin},
        {"User.logout", &Service::UserLogout},
        {"User.getUserDetail", &Service::UserGetUserDetail},
        {"User.getVersion", &Service::UserGetVersion},
        {"File.getNodeList", &Service::FileGetNodeList},
        {"Incr.getBgsp", &Service::IncrGetBgsp},
        {"Incr.getGlobalNodes", &Service::IncrGetGlobalNodes},
        {"Incr.getIncrGlobal", &Service::IncrGetIncrGlobal},
        {"File.createDir", &Service::FileCreateDir},
        {"File.recycle", &Service::FileRecycle},
        {"File.rename", &Service::FileRename},
        {"File.move", &Service::FileMove},
        {"Sync.getDownloadInfo", &Service::SyncGetDownloadInfo},
        {"Download.getMetaInfo", &Service::DownloadGetMetaInfo},
        {"Download.downloadBlock", &Service::DownloadDownloadBlock},
        {"File.getThumbnail", &Service::FileGetThumbnail},
        {"Sync.getAddr", &Service::SyncGetAddr},
        {"Upload.request", &Service::UploadRequest},
        {"Upload.block", &Service::UploadBlock},
        {"Upload.commit", &Service::UploadCommit},
        {"Sync.addFile", &Service::SyncAddFile},
        {"Upload.uploadFile", &Service::UploadUploadFile},
        {"User.DirectTest", &Service::NetTest},
        {"User.ProxyTest", &Service::NetTest},
        {"Download.SpeedTest", &Service::DownloadSpeedTest},
        {"Share.preShare", &Service::SharePreShare},
        {"Share.createShare", &Service::ShareCreateShare},
        {"Link.cancelShareLink", &Service::LinkCancelShareLink},
        {"Link.cancelShareNode", &Service::LinkCancelShareNode},
        {"Share.setPassword", &Service::ShareSetPassword},
        {"Link.sendSmsOremail", &Service::LinkSendSmsOremail},
        {"Link.getShareNodeNamesByZid", &Service::LinkGetShareNodeNames},
        {"Share.setExpire", &Service::ShareSetExpire},
        {"Enterprise.getListByUser", &Service::EnterpriseGetListByUser},
        {"Depart.getAllDeparts", &Service::DepartGetAllDeparts},
        {"FileShare.createDir", &Service::FileShareCreateDir},
        {"FileShare.openShare", &Service::FileShareOpenShare},
        {"FileShare.queryShareStatus", &Service::FileShareQueryShareStatus},
        {"FileShare.shareNodeByPath", &Service::FileShareShareNodeByPath},
        {"FileShare.getShareNodeList", &Service::FileShareGetShareNodeList},
        {"FileShare.getPermission", &Service::FileShareGetPermission},
        {"FileShare.setPermission", &Service::FileShareSetPermission},
        {"User.getUnConfirmEnterprise", &Service::UserGetUnConfirmEnterprise},
        {"User.memberConfirm", &Service::UserMemberConfirm},
        {"EditLock.getEditLock", &Service::EditLockGet},
        {"EditLock.releaseEditLock", &Service::EditLockRelease},
        {"User.getJumpUrl", &Service::UserGetJumpUrl},
        {"Notice.getNoticeList", &Service::NoticeGetNoticeList},
        {"Activity.checkIsOverdue", &Service::ActivityCheckIsOverdue},
    };
}

// HostFor and the link builders read these values without taking a lock, so set them before
// requests are being served.
void Service::SetHosts(const std::string& httpsHost, const std::string& httpHost) {
    cfg_.httpsHost = httpsHost;
    cfg_.httpHost = httpHost;
}

void Service::Stop() {
    // Sleep polls this flag, so requests waiting in a delay end early. Nothing in Stop waits for
    // them.
    stopped_ = true;
}

// Returns true when the full time has passed and false when the service was stopped first. It
// waits in steps of at most 20 ms, so 50 ms takes steps of about 20, 20 and 10, and a stop is
// noticed within about one step.
bool Service::Sleep(int64_t ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopped_) {
        auto now = std::chrono::steady_clock::now();
        if (now >= end) return true;
        auto step = std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(20));
        std::this_thread::sleep_for(step);
    }
    return false;
}

// ---------------------------------------------------------------- envelope

void Service::Fail(Ctx& c, int code, const std::string& msg) {
    c.out.headers.emplace_back("errno", std::to_string(code));
    c.out.headers.emplace_back("errmsg", CleanHeader(msg));
    // Raw comes first because the body of such a reply is otherwise plain bytes, and the client
    // needs the status to tell an error from data.
    if (c.raw) {
        c.out.status = 514;
        c.out.contentType = "text/xml; charset=utf-8";
        c.out.body = XmlOut().Finish(code, msg);
        return;
    }
    if (c.json) {
        Json::Value v(Json::objectValue);
        v["errno"] = code;
        // The message may include text from elsewhere, and a JSON reply must be valid UTF-8.
        v["errmsg"] = SanitizeUtf8(msg);
        v["data"] = Json::Value(Json::objectValue);
        c.out.contentType = "application/json; charset=utf-8";
        c.out.body = JsonText(v);
        return;
    }
    c.out.contentType = "text/xml; charset=utf-8";
    c.out.body = XmlOut().Finish(code, msg);
}

void Service::ReplyXml(Ctx& c, const XmlOut& x) {
    c.out.contentType = "text/xml; charset=utf-8";
    c.out.body = x.Finish(0, "");
}

// dataJson is pasted in as it stands, so it must already be complete JSON text, such as the result
// of JsonText or "{}".
void Service::ReplyJson(Ctx& c, const std::string& dataJson) {
    c.out.contentType = "application/json; charset=utf-8";
    c.out.body = "{\"errno\":0,\"errmsg\":\"\",\"data\":" + dataJson + "}";
}

// Picks the address for the scheme the request came in on, as the two schemes have separate hosts
// in the configuration.
std::string Service::HostFor(const Ctx& c) const {
    return c.in.https ? cfg_.httpsHost : cfg_.httpHost;
}

// Both addresses name the same host here and differ only in their suffix: for host h they are
// "h,direct,d" and "h,relay,p".
void Service::PutAddresses(Ctx& c, XmlOut& x) {
    std::string host = HostFor(c);
    x.Text("http", host);
    x.Text("addr_1", host + ",direct,d");
    x.Text("addr_2", host + ",relay,p");
    x.Text("backup", "");
    x.Text("url_1", host);
    x.Text("url_2", "");
    x.Int("is_https", c.in.https ? 1 : 0);
}

// ---------------------------------------------------------------- entry

// Every answer is moved out of the context: a member is not moved by a plain return, and a
// block's body is half a MiB.
HttpOut Service::HandleIntf(const HttpIn& in) {
    Ctx c(in);
    size_t q = in.target.find('?');
    if (q != std::string::npos) c.query = ParseQuery(std::string_view(in.target).substr(q + 1));
    c.method = c.Q("method");
    // A method is JSON if it is listed so, or if the query asks for ofmt=json and the method is
    // not raw. A raw method therefore cannot be switched to JSON.
    c.json = kJsonMethods.count(c.method) > 0 || (!kRawMethods.count(c.method) && c.Q("ofmt") == "json");
    c.raw = kRawMethods.count(c.method) > 0;
    c.cookie = ParseCookie(in.cookie);
    if (in.contentType.find("application/x-www-form-urlencoded") != std::string::npos)
        c.form = ParseQuery(in.body);

    // The rule is taken before the signature check, so it also acts on requests that would be
    // refused. The actions delay, noanswer, status and errno are handled here; badsign, drop and
    // corrupt wait until further down.
    c.hasFault = store_->TakeFault(c.method, in.path, &c.fault);
    if (c.hasFault) {
        const FaultRule& f = c.fault;
        if (f.action == "delay") {
            // A delay that runs its full time goes on to normal handling. One cut short by Stop
            // ends without an answer.
            if (!Sleep(f.value)) {
                c.out.noAnswer = true;
                return std::move(c.out);
            }
        } else if (f.action == "noanswer") {
            c.out.noAnswer = true;
            // Without a positive value the connection is held for 30000 ms.
            c.out.holdMs = f.value > 0 ? f.value : 30000;
            return std::move(c.out);
        } else if (f.action == "status") {
            // A value outside 100 to 599 is no usable HTTP status, so 500 is sent instead.
            c.out.status = f.value >= 100 && f.value <= 599 ? (int)f.value : 500;
            if (f.code) c.out.headers.emplace_back("errno", std::to_string(f.code));
            if (!f.message.empty()) c.out.headers.emplace_back("errmsg", CleanHeader(f.message));
            c.out.contentType = "text/html; charset=utf-8";
            c.out.body = "<html><body>" + std::to_string(c.out.status) + "</body></html>";
            return std::move(c.out);
        } else if (f.action == "errno") {
            Fail(c, (int)f.value, f.message.empty() ? "fault rule" : f.message);
            return std::move(c.out);
        }
    }

    // The signature covers the pairs before "sign", in their order of arrival.
    PairList signedPairs;
    std::string sign;
    bool haveSign = false;
    // Stops at the first "sign". For a=1&b=2&sign=X&c=3 the signature covers a and b in that
    // order, and c is collected separately below.
    for (const auto& p : c.query) {
        if (p.first == "sign") {
            sign = p.second;
            haveSign = true;
            break;
        }
        signedPairs.push_back(p);
    }
    // Pairs with these keys may follow the signature without being command parameters. P does not
    // see them, though Q still does, which is how ofmt and dev_type are read.
    static const std::set<std::string> kExecutorKeys = {"sign",     "ofmt",        "pid",         "client_ip",
                                                        "dev_type", "cli_version", "open_app_id", "addrtype"};
    bool afterSign = false;
    for (const auto& p : c.query) {
        if (p.first == "sign")
            afterSign = true;
        else if (afterSign && !kExecutorKeys.count(p.first))
            c.unsignedQuery.push_back(p);
    }
    bool badSignFault = c.hasFault && c.fault.action == "badsign";
    // The given signature is lowered first, so its hex digits may come in either case. A missing
    // signature and the badsign rule end the same way as a wrong one.
    if (!haveSign || badSignFault || ToLowerAscii(sign) != SignPairs(signedPairs, cfg_.signKey)) {
        Fail(c, err::kBadSign, "sign error");
        return std::move(c.out);
    }
    // Dispatch uses the result of its handler lookup without testing it, so unknown names have to
    // be turned away here.
    if (!handlers_.count(c.method)) {
        Fail(c, err::kBadParam, "unknown method");
        return std::move(c.out);
    }
    Dispatch(c);

    // Applied to the finished reply. Raw errors have status 514 or 404 and are left whole, while
    // XML and JSON errors can still be cut. The corrupt action changes every 997th byte: in a
    // 2000-byte body those at 0, 997 and 1994.
    if (c.hasFault && c.out.status == 200) {
        if (c.fault.action == "drop") {
            // The cut never lies beyond half the body, so the client always sees a short reply.
            // For 1000 bytes, a value of 100 cuts after 100, while 900 or no value cuts after 500.
            c.out.dropAfter = c.fault.value > 0
                                  ? std::min<int64_t>(c.fault.value, (int64_t)c.out.body.size() / 2)
                                  : (int64_t)c.out.body.size() / 2;
        } else if (c.fault.action == "corrupt" && c.raw && !c.out.body.empty()) {
            // Flip bytes through the body, so that any digest or cipher check notices.
            for (size_t i = 0; i < c.out.body.size(); i += 997) c.out.body[i] = (char)(c.out.body[i] ^ 0x5A);
        }
    }
    return std::move(c.out);
}

// Fills in session, space and account for methods that need a login, then calls the handler. When
// a check fails, the error is already in the context and the handler does not run.
void Service::Dispatch(Ctx& c) {
    if (!kNoSession.count(c.method)) {
        if (!store_->GetSession(c.P("token"), &c.session)) {
            Fail(c, err::kTokenExpired, "token expired");
            return;
        }
        // The zid in the query is optional, but when present it must be the session's account. The
        // mismatch is reported with the same code as an expired token.
        std::string zid = c.Q("zid");
        if (!zid.empty() && zid != std::to_string(c.session.zid)) {
            Fail(c, err::kTokenExpired, "token does not match the account");
            return;
        }
        // Membership is looked up on each request, so a change applies to sessions that are
        // already open. Kinds 1 to 4 may enter; 5 is an invitation not yet confirmed.
        int kind = store_->MemberKind(c.session.eid, c.session.zid);
        if (kind < 1 || kind > 4 || !store_->GetSpace(c.session.eid, &c.space) ||
            !store_->GetAccount(c.session.zid, &c.account)) {
            Fail(c, err::kNoPermission, "no access to this space");
            return;
        }
    }
    (this->*handlers_.find(c.method)->second)(c);
}

// The fault check for endpoints that do not pass through HandleIntf. True means the answer in out
// is complete and must be returned as it is; false means the caller goes on, perhaps with
// dropAfter already set.
bool Service::PathFault(const std::string& path, HttpOut* out) {
    FaultRule f;
    if (!store_->TakeFault("", path, &f)) return false;
    if (f.action == "delay") {
        // A delay that ran to its end returns false here, so the caller then answers normally.
        if (!Sleep(f.value)) out->noAnswer = true;
        return out->noAnswer;
    }
    if (f.action == "noanswer") {
        out->noAnswer = true;
        out->holdMs = f.value > 0 ? f.value : 30000;
        return true;
    }
    if (f.action == "status") {
        out->status = f.value >= 100 && f.value <= 599 ? (int)f.value : 500;
        if (f.code) out->headers.emplace_back("errno", std::to_string(f.code));
        out->body = std::to_string(out->status);
        out->contentType = "text/plain";
        return true;
    }
    // The body does not exist yet, so half its length cannot be worked out as in HandleIntf;
    // without a value the cut comes after one byte.
    if (f.action == "drop") out->dropAfter = f.value > 0 ? f.value : 1;
    return false;
}

// ---------------------------------------------------------------- login chain

void Service::UserGetConfig(Ctx& c) {
    int64_t zid = 0;
    // This method runs without a token, so the credential pair itself is checked on each call.
    if (!store_->CheckCredential(c.P("q"), c.P("t"), &zid)) {
        Fail(c, err::kBadCredential, "credential refused");
        return;
    }
    XmlOut x;
    x.Text("test_addr", "/speedtest");
    x.Text("cip", c.in.remoteAddr);
    // The addresses below carry the port of the scheme the request came in on, so a client
    // asked over plain HTTP is not told to switch to HTTPS on that same address.
    x.Int("is_https", c.in.https ? 1 : 0);
    x.Open("cfg")
        .Int("limit", 170)
        .Int("diff", 10)
        .Int("exptime", 604800)
        .Int("dtimeout", 300000)
        .Int("ptimeout", 1800000)
        .Close("cfg");
    std::string host = HostFor(c);
    // The relay is the same service under the loopback name, so the client has two distinct
    // addresses to measure and choose from.
    std::string relay = host;
    if (relay.rfind("127.0.0.1", 0) == 0) relay = "localhost" + relay.substr(9);
    x.Open("api")
        .Text("http", host)
        .Text("backup", "")
        .Text("addr_1", host + ",direct,d")
        .Text("addr_2", relay + ",relay,p")
        .Close("api");
    ReplyXml(c, x);
}

// Exchanges a credential for a session. The reply carries the token that later requests present
// and the key and IV with which DecodeBody and the block download work.
void Service::UserLogin(Ctx& c) {
    int64_t zid = 0;
    if (!store_->CheckCredential(c.P("q"), c.P("t"), &zid)) {
        Fail(c, err::kBadCredential, "credential refused");
        return;
    }
    std::string eid = c.Q("eid");
    // Without an eid in the query, the account's first space with a kind from 1 to 4 is used.
    if (eid.empty()) {
        for (const auto& m : store_->SpacesOf(zid))
            if (m.kind >= 1 && m.kind <= 4) {
                eid = m.eid;
                break;
            }
    }
    // An account with no usable space keeps an empty eid, gets kind 0 and is refused by the next
    // test.
    int kind = eid.empty() ? 0 : store_->MemberKind(eid, zid);
    if (kind < 1 || kind > 4) {
        Fail(c, err::kNoPermission, "no access to this space");
        return;
    }
    // A login that presents a live token of the same account and space (the periodic level
    // login does) keeps that session; any other gets a new token, key and IV.
    Session s;
    if (!store_->GetSession(c.P("token"), &s) || s.zid != zid || s.eid != eid)
        s = store_->CreateSession(zid, eid);
    // Placed after all the checks, so a refused attempt is not noted as a login.
    store_->NoteLogin(zid, c.in.remoteAddr);
    XmlOut x;
    x.Text("zid", std::to_string(zid))
        .Text("eid", eid)
        .Text("token", s.token)
        .Text("key", s.key)
        .Text("iv", s.iv);
    ReplyXml(c, x);
}

void Service::UserLogout(Ctx& c) {
    // Deletes only the session this request came with; Dispatch has already found it.
    store_->DeleteSession(c.session.token);
    ReplyXml(c, XmlOut());
}

void Service::UserGetUserDetail(Ctx& c) {
    const Account& a = c.account;
    const Space& s = c.space;
    int64_t used = store_->UsedBytes(s.eid);
    int64_t total = s.quota;
    XmlOut x;
    x.Text("eid", s.eid)
        .Text("zid", std::to_string(a.zid))
        .Text("uid", std::to_string(a.zid))
        .Text("name", a.name);
    x.Text("phone", a.phone).Text("email", a.email);
    x.Int("active_time", a.created)
        .Int("active_ip", 0)
        .Int("last_login_time", a.lastLoginTime)
        .Int("last_login_ip", 0);
    x.Int("login_count", a.loginCount).Int("max_file_size", a.maxFileSize).Int("max_del_count", 0);
    x.Int("used_size", used).Int("total_size", total).Int("e_used_size", used).Int("e_total_size", total);
    // A quota of 0 or less gives 0 free, and use above the quota does not go negative: 100 total
    // with 120 used gives 0.
    x.Int("free_size", total > 0 ? std::max<int64_t>(0, total - used) : 0);
    x.Int("count_node", store_->CountNodes(s.eid)).Int("version", s.version);
    x.Int("is_admin", s.ownerZid == a.zid ? 1 : 0).Int("is_vip", s.isVip).Int("package_id", 0);
    x.Text("vip_desc", "").Text("headimage", "");
    int64_t now = NowSeconds();
    x.Int("expire", s.expire);
    // Empty for a space that does not expire. Whole days are counted, so 216000 seconds left give
    // "2". After expiry this stays at "0", while expire_day below goes negative.
    x.Text("remaining_days",
           s.expire > 0 ? std::to_string(std::max<int64_t>(0, (s.expire - now) / 86400)) : "");
    x.Int("is_person", 0).Int("is_switch", 0).Text("hide_module", "");
    x.Int("expire_status", s.expire > 0 && s.expire < now ? 1 : 0);
    x.Int("expire_day", s.expire > 0 ? (s.expire - now) / 86400 : 0);
    x.Text("public_popup_window", "").Int("ms", 0).Text("mt", "");
    ReplyXml(c, x);
}

void Service::UserGetVersion(Ctx& c) {
    XmlOut x;
    // Dispatch has just read the space, so its version can be returned without another call to the
    // store.
    x.Int("ver", c.space.version);
    c.out.headers.emplace_back("Date", HttpDate(NowSeconds()));
    ReplyXml(c, x);
}

// ---------------------------------------------------------------- listings

void Service::PutNode(XmlOut& x, const Node& n) {
    x.Open("node_list");
    x.Text("nid", std::to_string(n.nid)).Text("pid", std::to_string(n.pid)).Text("eid", n.eid);
    x.Text("zid", std::to_string(n.zid)).Text("file_hash", n.fhash);
    x.Int("count_size", n.size).Int("nv", n.nv).Int("create_time", n.ctime).Int("modify_time", n.mtime);
    x.Int("attribute", n.attr).Int("version", n.version).Int("type", n.type).Int("status", n.status);
    x.Int("is_share", n.isShare).Text("share_zid", n.shareZid).Text("share_name", n.shareName);
    x.Text("owner", std::to_string(n.zid)).Text("name", n.name);
    x.Close("node_list");
}

void Service::FileGetNodeList(Ctx& c) {
    std::string path = c.P("path");
    // A negative start counts as 0, and a count of 0 or less means the default of one million.
    int64_t start = std::max<int64_t>(0, c.PI("start", 0));
    int64_t count = c.PI("count", 1000000);
    if (count <= 0) count = 1000000;
    std::vector<Node> kids;
    Result r = store_->ListFolder(c.space.eid, path, &kids);
    if (!r.ok()) {
        Fail(c, r.code, r.message);
        return;
    }
    std::string base = FolderForm(path);
    XmlOut x;
    // The total is the number of all children, not of those on this page, so a client can tell
    // whether to ask for more.
    x.Int("total", (int64_t)kids.size());
    // The start is capped at the number of children. Of 5 children, start 3 with count 10 gives
    // the last two, and start 9 gives none.
    for (size_t i = (size_t)std::min<int64_t>(start, (int64_t)kids.size()), n = 0;
         i < kids.size() && (int64_t)n < count; ++i, ++n) {
        const Node& k = kids[i];
        const char* tag = k.type == 1 ? "dir_info" : "file_info";
        x.Open(tag);
        // The full path is sent, and a folder's path ends with "/".
        x.Text("fname", base + k.name + (k.type == 1 ? "/" : ""));
        x.Text("nid", std::to_string(k.nid)).Int("fsize", k.size).Text("fhash", k.fhash);
        x.Int("ctime", k.ctime).Int("mtime", k.mtime).Int("ver", k.version).Int("is_share", k.isShare);
        x.Close(tag);
    }
    ReplyXml(c, x);
}

// Gives the version at which a full listing begins. The client passes it to Incr.getGlobalNodes as
// bgsp and afterwards asks Incr.getIncrGlobal for the changes from there.
void Service::IncrGetBgsp(Ctx& c) {
    XmlOut x;
    x.Text("bgsp", std::to_string(c.space.version))
        .Int("ver", c.space.version)
        .Int("total", store_->CountNodes(c.space.eid));
    ReplyXml(c, x);
}

// Returns the live nodes of the space page by page. The last nid of a page goes out as spnid, and
// the client sends it back to get the nodes after it; an empty spnid marks a page without nodes.
void Service::IncrGetGlobalNodes(Ctx& c) {
    int64_t count = c.PI("count", 2000);
    // A count out of range falls back to 2000; it is not cut down to the largest allowed one.
    if (count <= 0 || count > 100000) count = 2000;
    int64_t bgsp = 0;
    if (!ParseInt64(c.P("bgsp"), &bgsp) || bgsp < 0 || bgsp > c.space.version) {
        Fail(c, err::kStartPointTooOld, "bad start point");
        return;
    }
    int64_t after = 0;
    std::string spnid = c.P("spnid");
    if (!spnid.empty() && !ParseInt64(spnid, &after)) {
        Fail(c, err::kBadParam, "bad spnid");
        return;
    }
    std::vector<Node> nodes = store_->ListLive(c.space.eid, after, count);
    XmlOut x;
    x.Int("ver", c.space.version)
        .Int("total", store_->CountNodes(c.space.eid))
        .Int("retnum", (int64_t)nodes.size());
    // The start point is echoed unchanged through all the pages. Changes made while the client is
    // paging have a higher version, so the incremental listing finds them afterwards.
    x.Text("gsp", c.P("bgsp"));
    x.Text("spnid", nodes.empty() ? "" : std::to_string(nodes.back().nid));
    for (const auto& n : nodes) PutNode(x, n);
    ReplyXml(c, x);
}

// Returns what changed after version gsp, page by page. The pair gsp and spnid in the reply is the
// position to send with the next call.
void Service::IncrGetIncrGlobal(Ctx& c) {
    int64_t count = c.PI("count", 2000);
    if (count <= 0 || count > 100000) count = 2000;
    int64_t gsp = 0;
    // A start point below the oldest version the space still answers for, or above its current
    // one, is refused, since no correct list of changes can be given from there.
    if (!ParseInt64(c.P("gsp"), &gsp) || gsp < c.space.oldestNv || gsp > c.space.version) {
        Fail(c, err::kStartPointTooOld, "start point too old");
        return;
    }
    int64_t after = 0;
    std::string spnid = c.P("spnid");
    if (!spnid.empty() && !ParseInt64(spnid, &after)) {
        Fail(c, err::kBadParam, "bad spnid");
        return;
    }
    // Without spnid the page starts after every node of version gsp.
    std::vector<Node> nodes = store_->ListChanges(c.space.eid, gsp, spnid.empty() ? INT64_MAX : after, count);
    XmlOut x;
    x.Int("ver", c.space.version)
        .Int("total", store_->CountNodes(c.space.eid))
        .Int("retnum", (int64_t)nodes.size());
    // A full page ends at its last node: with count 2000 and a 2000th node of nv 41 and nid 907,
    // the reply says gsp 41 and spnid 907. A shorter page is the last, so the client moves on to
    // the space's version. That version was read before the listing, so a change made in between
    // lies after it. count is above 0, which means back() has a node.
    if ((int64_t)nodes.size() >= count) {
        x.Text("gsp", std::to_string(nodes.back().nv)).Text("spnid", std::to_string(nodes.back().nid));
    } else {
        x.Text("gsp", std::to_string(c.space.version)).Text("spnid", "");
    }
    for (const auto& n : nodes) PutNode(x, n);
    ReplyXml(c, x);
}

// ---------------------------------------------------------------- folder and file operations

void Service::FileCreateDir(Ctx& c) {
    // Times and attributes come from the client, and PI gives 0 for those it left out.
    Node n;
    Result r = store_->CreateDir(c.space.eid, c.session.zid, c.P("fname"), c.PI("fctime"), c.PI("fmtime"),
                                 c.PI("fattr"), &n);
    if (!r.ok()) return Fail(c, r.code, r.message);
    XmlOut x;
    x.Int("ver", n.version).Text("nid", std::to_string(n.nid));
    ReplyXml(c, x);
}

void Service::FileRecycle(Ctx& c) {
    Result r = store_->Recycle(c.space.eid, c.P("fname"));
    if (!r.ok()) return Fail(c, r.code, r.message);
    ReplyXml(c, XmlOut());
}

void Service::FileRename(Ctx& c) {
    Result r = store_->Rename(c.space.eid, c.P("src_name"), c.P("new_name"));
    if (!r.ok()) return Fail(c, r.code, r.message);
    ReplyXml(c, XmlOut());
}

void Service::FileMove(Ctx& c) {
    Result r = store_->Move(c.space.eid, c.P("src_name"), c.P("new_name"));
    if (!r.ok()) return Fail(c, r.code, r.message);
    ReplyXml(c, XmlOut());
}

// ---------------------------------------------------------------- download

void Service::SyncGetDownloadInfo(Ctx& c) {
    Node n;
    bool found = false;
    int64_t nid = 0;
    // The nid counts only if it names a file (type 0) that is live (status 0). Otherwise the path
    // decides, and n is filled anew.
    if (ParseInt64(c.P("nid"), &nid) && nid > 0 && store_->GetNode(c.space.eid, nid, &n) && n.status == 0 &&
        n.type == 0)
        found = true;
    if (!found) {
        Result r = store_->ResolvePath(c.space.eid, c.P("fpath"), &n);
        found = r.ok() && n.type == 0 && n.nid != 0;
    }
    if (!found) return Fail(c, err::kNotFound, "file not found");
    XmlOut x;
    x.Open("file_info");
    x.Text("fhash", n.fhash)
        .Int("fsize", n.size)
        .Int("ctime", n.ctime)
        .Int("mtime", n.mtime)
        .Int("ver", n.version);
    x.Text("fpath", store_->NodePath(c.space.eid, n))
        .Text("nid", std::to_string(n.nid))
        .Text("dt", cfg_.dtTag);
    x.Int("compress", cfg_.compress ? 1 : 0);
    PutAddresses(c, x);
    x.Close("file_info");
    x.Text("k", "").Text("u", "").Text("t", "").Text("d", "");
    ReplyXml(c, x);
}

void Service::DownloadGetMetaInfo(Ctx& c) {
    std::string fhash = ToLowerAscii(c.P("fhash"));
    int64_t fsize = 0;
    // ContentInSpace comes first: knowing a hash is not enough, the content must belong to a file
    // of this space, even if the store holds it for another.
    if (!IsHex(fhash, 40) || !store_->ContentInSpace(c.space.eid, fhash) ||
        !store_->HasContent(fhash, &fsize))
        return Fail(c, err::kNotFound, "content not found");
    Json::Value data(Json::objectValue);
    data["fsize"] = (Json::Int64)fsize;
    Json::Value arr(Json::arrayValue);
    // The client fetches each block listed here by its bhash through Download.downloadBlock.
    for (const auto& b : store_->ContentBlocks(fhash)) {
        Json::Value e(Json::objectValue);
        e["bsize"] = (Json::Int)b.bsize;
        e["boffset"] = (Json::Int64)b.boffset;
        e["bhash"] = b.bhash;
        e["dt"] = cfg_.dtTag;
        arr.append(e);
    }
    data["block_info"] = arr;
    ReplyJson(c, JsonText(data));
}

void Service::DownloadDownloadBlock(Ctx& c) {
    std::string bhash = ToLowerAscii(c.P("bhash"));
    std::string data;
    // The same rule as for whole contents: a block is given out only if this space uses it.
    if (!IsHex(bhash, 40) || !store_->BlockInSpace(c.space.eid, bhash) || !store_->ReadBlock(bhash, &data))
        return Fail(c, err::kBlockMissing, "block not found");
    // Compression comes before encryption, because encrypted bytes hardly shrink. The receiver
    // undoes the steps in reverse, as DecodeBody does for uploads.
    if (c.P("compress") == "1") {
        std::string z;
        if (!ZlibCompressIfItShrinks(data, &z)) return Fail(c, err::kInternal, "compress failed");
        data.swap(z);
    }
    if (c.P("encrypt") == "2") {
        std::string e;
        // Uses the key and IV handed out at login, so only the session that asked can decode the
        // block.
        if (!AesEncrypt(c.session.key, c.session.iv, data, &e))
            return Fail(c, err::kInternal, "encrypt failed");
        data.swap(e);
    }
    c.out.contentType = "application/octet-stream";
    c.out.body = std::move(data);
}

// The thumbnail of a stored picture ("path"): a small PNG. A path that names no file, and a
// file that is no picture the service reads, get HTTP 404 with the errno headers.
void Service::FileGetThumbnail(Ctx& c) {
    auto none = [this, &c](int code, const std::string& msg) {
        // Fail sets status 514 for this raw method, so the 404 has to be written after it.
        Fail(c, code, msg);
        c.out.status = 404;
    };
    Node node;
    Result r = store_->ResolvePath(c.space.eid, FileForm(c.P("path")), &node);
    if (!r.ok() || node.type != 0 || node.status != 0) return none(err::kNotFound, "file not found");
    // The size is tested before any block is read, so a very large file is not loaded into memory
    // just to be turned down.
    if (node.size <= 0 || node.size > kThumbnailSourceLimit) return none(err::kNotFound, "no thumbnail");
    std::string image;
    for (const BlockRef& b : store_->ContentBlocks(node.fhash)) {
        std::string data;
        // A lost block is an error of the store and not a file without a picture, so it keeps
        // status 514.
        if (!store_->ReadBlock(b.bhash, &data)) return Fail(c, err::kBlockMissing, "block not found");
        image += data;
    }
    // The joined blocks must have exactly the size recorded for the file before they are decoded
    // as a picture.
    if (static_cast<int64_t>(image.size()) != node.size) return Fail(c, err::kBlockBad, "content damaged");
    std::string png;
    if (!MakeThumbnailPng(image, kThumbnailEdge, &png)) return none(err::kNotFound, "no thumbnail");
    c.out.contentType = "image/png";
    c.out.body = std::move(png);
}

// ---------------------------------------------------------------- upload

void Service::SyncGetAddr(Ctx& c) {
    std::string fname = FileForm(c.P("fname"));
    std::string fhash = ToLowerAscii(c.P("fhash"));
    int64_t fsize = -1;
    // A size of 0 is allowed, for empty files. The hash must be 40 hex digits, the length of a
    // SHA-1.
    if (!ParseInt64(c.P("fsize"), &fsize) || fsize < 0 || !IsHex(fhash, 40))
        return Fail(c, err::kBadParam, "bad file parameters");
    // fsum signs the file's identity with the same rule as the query.
    PairList sumPairs = {{"zid", std::to_string(c.session.zid)},
                         {"eid", c.session.eid},
                         {"fhash", c.P("fhash")},
                         {"fname", c.P("fname")},
                         {"fsize", c.P("fsize")}};
    // The sum is taken over the parameters exactly as sent, not over the adjusted fname and
    // lowered fhash, because the client signed the former.
    if (ToLowerAscii(c.P("fsum")) != SignPairs(sumPairs, cfg_.signKey))
        return Fail(c, err::kBadSign, "fsum error");
    // Asked before any data moves, so the client learns at once that the file cannot be placed
    // there.
    Result r = store_->CheckPlace(c.space.eid, c.session.zid, fname, fsize);
    if (!r.ok()) return Fail(c, r.code, r.message);
    UploadToken t;
    t.eid = c.space.eid;
    t.zid = c.session.zid;
    t.fname = fname;
    t.fsize = fsize;
    t.fhash = fhash;
    t.fctime = c.PI("fctime");
    t.fmtime = c.PI("fmtime");
    t.fattr = c.PI("fattr");
    int64_t held = -1;
    XmlOut x;
    Node existing;
    // Same path, same hash and same size together mean that nothing has to be sent.
    bool samePlace = store_->ResolvePath(t.eid, t.fname, &existing).ok() && existing.type == 0 &&
                     existing.fhash == fhash && existing.size == fsize;
    if (samePlace) {
        // The file already holds this content: the service records the new times at once.
        Node n;
        r = store_->PlaceFile(t.eid, t.zid, t.fname, fhash, fsize, t.fctime, t.fmtime, t.fattr, &n);
        if (!r.ok()) return Fail(c, r.code, r.message);
        // autoCommit 1 with an empty token tells the client that the file is already in place and
        // no further step follows.
        x.Text("tk", "").Int("ver", n.version).Int("autoCommit", 1).Int("compress", cfg_.compress ? 1 : 0);
        PutAddresses(c, x);
    } else if (store_->HasContent(fhash, &held) && held == fsize) {
        // The content is held elsewhere: no transfer address, the client adds the file by token.
        std::string tk = store_->AddUploadToken(t);
        if (tk.empty()) return Fail(c, err::kInternal, "cannot start upload");
        x.Text("tk", tk).Int("ver", 0).Int("autoCommit", 0).Int("compress", cfg_.compress ? 1 : 0);
        x.Text("http", "")
            .Text("addr_1", "")
            .Text("addr_2", "")
            .Text("backup", "")
            .Text("url_1", "")
            .Text("url_2", "");
        x.Int("is_https", c.in.https ? 1 : 0);
    } else {
        // The token keeps the file's path, size, hash and times for the later steps, which compare
        // with it what the client sends again.
        std::string tk = store_->AddUploadToken(t);
        if (tk.empty()) return Fail(c, err::kInternal, "cannot start upload");
        x.Text("tk", tk).Int("ver", 0).Int("autoCommit", 0).Int("compress", cfg_.compress ? 1 : 0);
        PutAddresses(c, x);
    }
    x.Text("k", "").Text("u", "").Text("t", "").Text("d", "");
    ReplyXml(c, x);
}

// A token of another account or space is treated like an unknown one, so the caller's answer does
// not show that it exists.
static bool TokenOf(Store* store, const Session& s, const std::string& tk, UploadToken* t) {
    return store->GetUploadToken(tk, t) && t->zid == s.zid && t->eid == s.eid;
}

// Takes the client's block list, checks that it describes exactly the file of the token, stores it
// as a plan and says which blocks are still wanted.
void Service::UploadRequest(Ctx& c) {
    UploadToken t;
    if (!TokenOf(store_, c.session, c.P("tk"), &t))
        return Fail(c, err::kUploadUnknown, "unknown upload token");
    std::string fhash = ToLowerAscii(c.P("fhash"));
    int64_t fsize = -1;
    if (!ParseInt64(c.P("fsize"), &fsize) || fsize != t.fsize || fhash != t.fhash)
        return Fail(c, err::kBadParam, "file does not match its token");
    auto it = c.in.parts.find("file");
    Json::Value req;
    if (it == c.in.parts.end() || !ParseJson(it->second.content, &req) || !req.isObject() ||
        !req["request"].isObject() || !req["request"]["block_info"].isArray())
        return Fail(c, err::kBadParam, "bad block list");
    const Json::Value& list = req["request"]["block_info"];
    std::vector<BlockRef> plan;
    std::string hashes;
    // Where the next block must begin. It grows by each accepted size and must equal the file size
    // at the end.
    int64_t offset = 0;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const Json::Value& e = list[i];
        if (!e.isObject()) return Fail(c, err::kBadParam, "bad block entry");
        BlockRef b;
        // Blocks are numbered from 1. A value of the wrong type becomes -1, which the test below
        // refuses.
        b.idx = e["bidx"].isInt() ? e["bidx"].asInt() : -1;
        b.bhash = e["bhash"].isString() ? ToLowerAscii(e["bhash"].asString()) : std::string();
        int64_t boff = -1;
        // The offset may come as text or as a number; with another type it stays -1 and cannot
        // match.
        if (e["boffset"].isString())
            ParseInt64(e["boffset"].asString(), &boff);
        else if (e["boffset"].isInt64())
            boff = e["boffset"].asInt64();
        b.boffset = boff;
        b.bsize = e["bsize"].isInt64() ? e["bsize"].asInt64() : -1;
        bool last = i + 1 == list.size();
        // All blocks but the last must be full. A file of 1300000 bytes needs sizes 524288, 524288
        // and 251424 at offsets 0, 524288 and 1048576; a gap, an overlap or a changed order is
        // refused.
        if (b.idx != (int)i + 1 || !IsHex(b.bhash, 40) || b.boffset != offset || b.bsize <= 0 ||
            b.bsize > kBlockSize || (!last && b.bsize != kBlockSize))
            return Fail(c, err::kBadParam, "block list does not cover the file in 512 KiB blocks");
        offset += b.bsize;
        hashes += b.bhash;
        plan.push_back(b);
    }
    // The hash of a file is the SHA-1 of its block hashes, written in lower-case hex and joined in
    // order. An empty list fits a file of size 0 whose hash is the SHA-1 of empty text.
    if (offset != fsize || Sha1Hex(hashes) != fhash)
        return Fail(c, err::kBadParam, "block list does not match the file hash");
    // Stored only after the whole list has passed, so UploadBlock and UploadCommit can rely on the
    // plan.
    std::string tid = store_->AddUpload(t.tk, plan);
    if (tid.empty()) return Fail(c, err::kInternal, "cannot store upload");
    Json::Value data(Json::objectValue);
    data["btotal"] = (Json::Int)plan.size();
    data["tid"] = tid;
    Json::Value arr(Json::arrayValue);
    for (const auto& b : plan) {
        Json::Value e(Json::objectValue);
        // A block the store already holds is marked as found, so the client need not send it.
        e["found"] = store_->HasBlock(b.bhash) ? 1 : 0;
        e["bidx"] = b.idx;
        e["bhash"] = b.bhash;
        arr.append(e);
    }
    data["block_info"] = arr;
    ReplyJson(c, JsonText(data));
}

// Turns a received body back into plain bytes: first decrypt, then uncompress, as the cookie's
// flags say. It returns false if a step fails or the result does not have plainSize bytes, and
// writes out only on success.
bool Service::DecodeBody(Ctx& c, std::string raw, int64_t plainSize, std::string* out) {
    std::string data = std::move(raw);
    // An empty body is not passed to the cipher.
    if (c.P("encrypt") == "2" && !data.empty()) {
        std::string d;
        if (!AesDecrypt(c.session.key, c.session.iv, data, &d)) return false;
        data.swap(d);
    }
    if (c.P("compress") == "1") {
        std::string u;
        // The limit is at least 1, so an empty file does not lead to a limit of 0. The exact size
        // is tested further down.
        if (!ZlibUncompress(data, (size_t)std::max<int64_t>(plainSize, 1), &u)) return false;
        data.swap(u);
    }
    if ((int64_t)data.size() != plainSize) return false;
    *out = std::move(data);
    return true;
}

void Service::UploadBlock(Ctx& c) {
    std::string tk;
    std::string tid = c.P("tid");
    int64_t bidx = c.PI("bidx", -1);
    // Only the named block of the plan is read (the whole plan per block costs as much as
    // the rest of the request).
    BlockRef planned;
    const bool inPlan = store_->GetUploadBlock(tid, bidx, &tk, &planned);
    // An empty tk means the upload itself was not found. A known upload without such a block is
    // answered further down with a different code.
    if (tk.empty()) return Fail(c, err::kUploadUnknown, "unknown upload");
    UploadToken t;
    if (!TokenOf(store_, c.session, tk, &t)) return Fail(c, err::kUploadUnknown, "unknown upload");
    std::string bhash = ToLowerAscii(c.P("bhash"));
    // The index alone is not enough: the hash must also be the one planned at that place.
    const BlockRef* ref = inPlan && planned.bhash == bhash ? &planned : nullptr;
    if (!ref) return Fail(c, err::kBadParam, "block is not part of the upload");
    if (c.PI("bsize", -1) != ref->bsize || c.PI("boffset", -1) != ref->boffset)
        return Fail(c, err::kBadParam, "block size or offset differ");
    auto it = c.in.parts.find("file");
    if (it == c.in.parts.end()) return Fail(c, err::kBadParam, "no block body");
    std::string data;
    // The size for the check comes from the stored plan, not from the request.
    if (!DecodeBody(c, std::move(it->second.content), ref->bsize, &data))
        return Fail(c, err::kBlockBad, "block cannot be decoded");
    // Hashed after decoding, because bhash describes the plain bytes whatever the transfer did to
    // them.
    if (Sha1Hex(data) != bhash) return Fail(c, err::kBlockBad, "block hash differs");
    // Blocks are stored under their hash, so a block that is sent twice or occurs in two files is
    // written once and the repeat still succeeds.
    if (!store_->HasBlock(bhash) && !store_->PutBlock(bhash, data))
        return Fail(c, err::kInternal, "cannot store block");
    ReplyXml(c, XmlOut());
}

// Last step of all three ways to upload: puts the content at the token's path and replies. The
// content must already be in the store. commitReply adds the two fields that the reply of
// Sync.addFile does not have.
void Service::PlaceAndReply(Ctx& c, const UploadToken& t, bool commitReply) {
    Node n;
    Result r = store_->PlaceFile(t.eid, t.zid, t.fname, t.fhash, t.fsize, t.fctime, t.fmtime, t.fattr, &n);
    if (!r.ok()) return Fail(c, r.code, r.message);
    XmlOut x;
    x.Int("ver", n.version);
    if (commitReply) x.Int("autoCommit", 1).Text("tk", t.tk);
    ReplyXml(c, x);
}

// Ends an upload in blocks: checks that each planned block is there, records them as the file's
// content and places the file.
void Service::UploadCommit(Ctx& c) {
    std::string tk;
    std::vector<BlockRef> plan;
    std::string tid = c.P("tid");
    if (!store_->GetUpload(tid, &tk, &plan)) return Fail(c, err::kUploadUnknown, "unknown upload");
    UploadToken t;
    if (!TokenOf(store_, c.session, tk, &t)) return Fail(c, err::kUploadUnknown, "unknown upload");
    std::string hashes;
    int64_t total = 0;
    for (const auto& b : plan) {
        // The client may commit too early or skip a block, so the first one that is not held is
        // named in the error.
        if (!store_->HasBlock(b.bhash))
            return Fail(c, err::kBlockMissing, "block " + std::to_string(b.idx) + " missing");
        hashes += b.bhash;
        total += b.bsize;
    }
    if (total != t.fsize || Sha1Hex(hashes) != t.fhash) return Fail(c, err::kBlockBad, "file hash differs");
    // The content is recorded first, because PlaceFile refers to it by hash.
    if (!store_->AddContent(t.fhash, t.fsize, plan)) return Fail(c, err::kInternal, "cannot store content");
    PlaceAndReply(c, t, true);
    // PlaceAndReply returns nothing, so success is read from the reply. The text must match what
    // XmlOut writes for errno 0. After a failure the upload is kept, so the commit can be
    // repeated.
    if (c.out.status == 200 && c.out.body.find("<errno>0</errno>") != std::string::npos)
        store_->DeleteUpload(tid);
}

void Service::SyncAddFile(Ctx& c) {
    UploadToken t;
    if (!TokenOf(store_, c.session, c.P("tk"), &t))
        return Fail(c, err::kUploadUnknown, "unknown upload token");
    int64_t held = -1;
    // Looked up again, since the content may have changed between the issue of the token and this
    // call.
    if (!store_->HasContent(t.fhash, &held) || held != t.fsize)
        return Fail(c, err::kNotFound, "content not held");
    PlaceAndReply(c, t, false);
}

// Takes a small file in a single request, without a plan or a separate commit.
void Service::UploadUploadFile(Ctx& c) {
    UploadToken t;
    if (!TokenOf(store_, c.session, c.P("tk"), &t))
        return Fail(c, err::kUploadUnknown, "unknown upload token");
    int64_t fsize = -1;
    if (!ParseInt64(c.P("fsize"), &fsize) || fsize != t.fsize || ToLowerAscii(c.P("fhash")) != t.fhash)
        return Fail(c, err::kBadParam, "file does not match its token");
    // The file is stored as one block, so it cannot be larger than a block may be.
    if (fsize > kBlockSize) return Fail(c, err::kBadParam, "file too large for a whole-file upload");
    auto it = c.in.parts.find("file");
    // A request without a file part is treated as an empty body, which fits a file of size 0.
    std::string raw = it == c.in.parts.end() ? std::string() : std::move(it->second.content);
    std::string data;
    if (!DecodeBody(c, std::move(raw), fsize, &data))
        return Fail(c, err::kBlockBad, "body cannot be decoded");
    std::string bh = Sha1Hex(data);
    // The same rule as for block lists: with one block, the file hash is the SHA-1 of that block's
    // hex hash and not of the data. An empty file has no block, so the SHA-1 of empty text is
    // taken.
    std::string expect = data.empty() ? Sha1Hex("") : Sha1Hex(bh);
    if (expect != t.fhash) return Fail(c, err::kBlockBad, "file hash differs");
    std::vector<BlockRef> blocks;
    if (!data.empty()) {
        if (!store_->HasBlock(bh) && !store_->PutBlock(bh, data))
            return Fail(c, err::kInternal, "cannot store block");
        // One block with index 1 at offset 0. For an empty file the list stays empty.
        blocks.push_back({1, bh, 0, fsize});
    }
    if (!store_->AddContent(t.fhash, fsize, blocks)) return Fail(c, err::kInternal, "cannot store content");
    PlaceAndReply(c, t, true);
}

// ---------------------------------------------------------------- tests

void Service::NetTest(Ctx& c) {
    // An empty success reply is enough, as the client only wants to know whether the address
    // answers.
    ReplyXml(c, XmlOut());
}

void Service::DownloadSpeedTest(Ctx& c) {
    // The query's size comes first, then the parameter, then 1048576. The result is kept between 1
    // byte and 16 MiB, so a request for 50000000 gets 16777216.
    int64_t size = ToInt64(c.Q("size"), 0);
    if (size <= 0) size = c.PI("size", 1048576);
    size = std::clamp<int64_t>(size, 1, 16 * 1048576);
    c.out.contentType = "application/octet-stream";
    c.out.body.assign((size_t)size, 'v');
}

// Reached without signature or session. It sends 262144 bytes unless the query asks for another
// size, up to 16 MiB.
HttpOut Service::HandleSpeedProbe(const HttpIn& in) {
    HttpOut out;
    // When this returns false it may have set dropAfter, so the same out has to be used for the
    // answer.
    if (PathFault(in.path, &out)) return out;
    int64_t size = 262144;
    size_t q = in.target.find('?');
    if (q != std::string::npos) {
        int64_t v = ToInt64(PairValue(ParseQuery(in.target.substr(q + 1)), "size"), 0);
        if (v > 0) size = std::min<int64_t>(v, 16 * 1048576);
    }
    out.contentType = "application/octet-stream";
    out.body.assign((size_t)size, 's');
    return out;
}

// ---------------------------------------------------------------- shares and links

void Service::PutShareLink(Ctx& c, XmlOut& x, const Share& s) {
    auto paths = Split(s.paths, '|');
    // Named after the last component of the first path, plus the number of the others:
    // "/a/b.txt|/c" gives "b.txt +1". The root has no component and shows as "/".
    std::string name = paths.empty() ? "" : (SplitPath(paths[0]).empty() ? "/" : SplitPath(paths[0]).back());
    if (paths.size() > 1) name += " +" + std::to_string(paths.size() - 1);
    x.Text("name", name).Text("description", std::to_string(paths.size()) + " item(s)");
    x.Text("linkurl", "https://" + cfg_.httpsHost + "/s/" + s.shorturl).Text("shorturl", s.shorturl);
    x.Text("password", s.password);
    x.Text("expire", s.expireTime > 0 ? LocalTimeText(s.expireTime) : "");
    x.Int("expire_day_count", s.expireDays).Text("renew_tips", "");
    // Day counts offered to the user, where 0 stands for no expiry. If ShareSetExpire has stored
    // another count, such as 14, none of them is marked as selected.
    const int64_t choices[] = {1, 7, 30, 0};
    for (int64_t d : choices) {
        x.Open("expire_day_count_arr");
        x.Int("id", d)
            .Int("selected", d == s.expireDays ? 1 : 0)
            .Text("desc", d ? std::to_string(d) + "天" : "永久");
        x.Close("expire_day_count_arr");
    }
    (void)c;
}

static std::string FormPaths(const std::string& field) {
    // The client URL-encodes the joined list itself before it becomes a form field, so the
    // field's value (already decoded once as a form field) is decoded once more here.
    return UrlDecode(field, true);
}

// Makes a share of one or more paths. Everything is checked before the share is stored, so one bad
// path refuses the whole list.
void Service::SharePreShare(Ctx& c) {
    std::string list = FormPaths(c.Field("paths"));
    std::vector<std::string> paths;
    for (const auto& p : Split(list, '|')) {
        Node n;
        Result r = store_->ResolvePath(c.space.eid, p, &n);
        // A nid of 0 is refused along with paths that do not resolve.
        if (!r.ok() || n.nid == 0) return Fail(c, err::kNotFound, "path not found");
        // Stored in the form of FileForm, because LinkCancelShareNode compares its own path in
        // that form.
        paths.push_back(FileForm(p));
    }
    if (paths.empty()) return Fail(c, err::kBadParam, "no paths");
    Share s;
    s.shorturl = RandomAlnum(10);
    s.eid = c.space.eid;
    s.zid = c.session.zid;
    // Joined with "|", the character at which the readers of s.paths split it again.
    for (size_t i = 0; i < paths.size(); ++i) s.paths += (i ? "|" : "") + paths[i];
    s.password = RandomAlnum(4);
    s.expireDays = 7;
    s.created = NowSeconds();
    // Must agree with expireDays: one is the time the link ends, the other the choice shown to the
    // user.
    s.expireTime = s.created + 7 * 86400;
    XmlOut x;
    // Where sharing has to be paid for, the share is stored with status 2 and only an order number
    // goes out. ShareCreateShare later finds it by that number and sets status 0.
    if (c.space.sharePay) {
        s.status = 2;
        s.orderId = RandomHex(16);
        Result r = store_->AddShare(s);
        if (!r.ok()) return Fail(c, r.code, r.message);
        x.Int("is_link", 0)
            .Text("sid", s.shorturl)
            .Text("order_id", s.orderId)
            .Int("expire_days", 7)
            .Int("pay_type", 1);
    } else {
        Result r = store_->AddShare(s);
        if (!r.ok()) return Fail(c, r.code, r.message);
        x.Int("is_link", 1);
        PutShareLink(c, x, s);
    }
    ReplyXml(c, x);
}

void Service::ShareCreateShare(Ctx& c) {
    Share s;
    // An order of another account gets the same answer as one that does not exist.
    if (!store_->FindShareByOrder(c.P("order_id"), &s) || s.zid != c.session.zid)
        return Fail(c, err::kNotFound, "no such order");
    s.status = 0;
    store_->UpdateShare(s);
    XmlOut x;
    x.Int("is_link", 1);
    PutShareLink(c, x, s);
    ReplyXml(c, x);
}

void Service::LinkCancelShareLink(Ctx& c) {
    Share s;
    // Only the account that made a share may cancel it; for others it looks as if there were none.
    if (!store_->GetShare(c.P("shorturl"), &s) || s.zid != c.session.zid)
        return Fail(c, err::kNotFound, "no such share");
    store_->DeleteShare(s.shorturl);
    ReplyXml(c, XmlOut());
}

// Removes each share of this account and space that names the path. A share of several paths goes
// as a whole, even if just one of them matches.
void Service::LinkCancelShareNode(Ctx& c) {
    std::string path = FileForm(c.P("path"));
    int removed = 0;
    for (const auto& s : store_->SharesOf(c.session.zid, c.space.eid)) {
        for (const auto& p : Split(s.paths, '|'))
            if (ToLowerAscii(p) == ToLowerAscii(path)) {
                store_->DeleteShare(s.shorturl);
                ++removed;
                // The share is gone, so its other paths must not be compared and counted again.
                break;
            }
    }
    if (!removed) return Fail(c, err::kNotFound, "no share of that path");
    ReplyXml(c, XmlOut());
}

void Service::ShareSetPassword(Ctx& c) {
    Share s;
    if (!store_->GetShare(c.P("shorturl"), &s) || s.zid != c.session.zid)
        return Fail(c, err::kNotFound, "no such share");
    // Each call with is_pwd set makes a new password. Zero or no value removes it, and the reply
    // then has an empty pwd.
    s.password = c.PI("is_pwd") ? RandomAlnum(4) : std::string();
    store_->UpdateShare(s);
    XmlOut x;
    x.Text("pwd", s.password);
    ReplyXml(c, x);
}

void Service::LinkSendSmsOremail(Ctx& c) {
    Share s;
    if (!store_->GetShare(c.P("shorturl"), &s) || s.zid != c.session.zid)
        return Fail(c, err::kNotFound, "no such share");
    std::string list = c.Field("sendlist");
    auto recipients = Split(list, '|');
    if (recipients.empty()) return Fail(c, err::kBadParam, "no recipients");
    // Hands the recipients and the note to the store under the share's short address; the number
    // in the reply is that of the recipients listed.
    store_->AddShareSend(s.shorturl, list, c.P("notes"));
    XmlOut x;
    x.Open("msgprompt")
        .Int("retstatus", 1)
        .Text("retmsg", "sent to " + std::to_string(recipients.size()))
        .Close("msgprompt");
    ReplyXml(c, x);
}

void Service::LinkGetShareNodeNames(Ctx& c) {
    XmlOut x;
    for (const auto& s : store_->SharesOf(c.session.zid, c.space.eid)) {
        // Leaves out shares that are not active, such as those still waiting for payment with
        // status 2.
        if (s.status != 0) continue;
        for (const auto& p : Split(s.paths, '|')) {
            // One element per path, so a share of three paths appears three times with the same
            // shorturl.
            x.Open("share_node")
                .Text("name", SplitPath(p).empty() ? "/" : SplitPath(p).back())
                .Text("path", p)
                .Text("shorturl", s.shorturl);
            x.Close("share_node");
        }
    }
    ReplyXml(c, x);
}

void Service::ShareSetExpire(Ctx& c) {
    Share s;
    if (!store_->GetShare(c.P("shorturl"), &s) || s.zid != c.session.zid)
        return Fail(c, err::kNotFound, "no such share");
    int64_t days = c.PI("expire_day_count", -1);
    // A request without a day count gets -1 from PI and is refused, so it cannot be taken for 0,
    // which removes the expiry.
    if (days < 0 || days > 3650) return Fail(c, err::kBadParam, "bad day count");
    s.expireDays = days;
    // Counted from now and not from when the share was made, so setting 7 again gives seven fresh
    // days.
    s.expireTime = days ? NowSeconds() + days * 86400 : 0;
    store_->UpdateShare(s);
    Json::Value data(Json::objectValue);
    data["expire"] = s.expireTime ? LocalTimeText(s.expireTime) : std::string("永久有效");
    data["expire_day_count"] = (Json::Int)days;
    data["renew_tips"] = "";
    ReplyJson(c, JsonText(data));
}

// ---------------------------------------------------------------- enterprise

void Service::EnterpriseGetListByUser(Ctx& c) {
    // The index is the member kind, so the order matters. The range test in the loop keeps the
    // index inside the array and leaves out invitations.
    static const char* kTags[] = {"", "owner", "member", "overdue", "not_pay"};
    XmlOut x;
    for (const auto& m : store_->SpacesOf(c.session.zid)) {
        if (m.kind < 1 || m.kind > 4) continue;
        x.Open(kTags[m.kind])
            .Text("eid", m.eid)
            .Text("name", m.name)
            .Int("is_vip", m.isVip)
            .Close(kTags[m.kind]);
    }
    ReplyXml(c, x);
}

void Service::DepartGetAllDeparts(Ctx& c) {
    XmlOut x;
    for (const auto& d : store_->Departs(c.space.eid)) {
        x.Open("depart")
            .Text("did", std::to_string(d.did))
            .Text("dname", d.name)
            .Text("pid", std::to_string(d.parent));
        x.Close("depart");
    }
    ReplyXml(c, x);
}

void Service::UserGetUnConfirmEnterprise(Ctx& c) {
    // The data of this reply is an array, and an account without open invitations gets an empty
    // one.
    Json::Value arr(Json::arrayValue);
    for (const auto& m : store_->SpacesOf(c.session.zid)) {
        // Kind 5 is an invitation that the account has not answered yet.
        if (m.kind != 5) continue;
        Json::Value e(Json::objectValue);
        e["eid"] = m.eid;
        e["entriprise_name"] = m.name;
        e["inviter_name"] = m.inviter;
        arr.append(e);
    }
    ReplyJson(c, JsonText(arr));
}

void Service::UserMemberConfirm(Ctx& c) {
    std::string confirm = c.P("confirm");
    // The eid comes from the request, since the space to join is not the one the session belongs
    // to. No value counts as yes, like "1"; anything else declines.
    Result r = store_->ConfirmMember(c.P("eid"), c.session.zid, confirm.empty() || confirm == "1");
    if (!r.ok()) return Fail(c, r.code, r.message);
    ReplyJson(c, "{}");
}

// ---------------------------------------------------------------- folder sharing

void Service::FileShareCreateDir(Ctx& c) {
    Node n;
    std::string path = c.P("path");
    Result r = store_->CreateDir(c.space.eid, c.session.zid, path, NowSeconds(), NowSeconds(), 0, &n);
    // Runs only if the folder was made, so r holds the first error of the two steps. The sharing
    // account and the folder's name are stored with the flag.
    if (r.ok()) r = store_->SetShareFlag(c.space.eid, path, 1, std::to_string(c.session.zid), n.name);
    if (!r.ok()) return Fail(c, r.code, r.message);
    // Read again, so that ver is the version the store holds after the share flag was set.
    store_->GetNode(c.space.eid, n.nid, &n);
    XmlOut x;
    x.Text("nid", std::to_string(n.nid)).Int("ver", n.version).Int("is_share", 1);
    ReplyXml(c, x);
}

void Service::FileShareOpenShare(Ctx& c) {
    Node n;
    std::string path = c.P("path");
    Result r = store_->ResolvePath(c.space.eid, path, &n);
    // The path must resolve first, as the share is stored under the node's name.
    if (r.ok()) r = store_->SetShareFlag(c.space.eid, path, 1, std::to_string(c.session.zid), n.name);
    if (!r.ok()) return Fail(c, r.code, r.message);
    XmlOut x;
    x.Text("nid", std::to_string(n.nid)).Int("is_share", 1);
    ReplyXml(c, x);
}

void Service::FileShareQueryShareStatus(Ctx& c) {
    Node n;
    Result r = store_->ResolvePath(c.space.eid, c.P("path"), &n);
    if (!r.ok()) return Fail(c, r.code, r.message);
    XmlOut x;
    x.Text("nid", std::to_string(n.nid))
        .Int("is_share", n.isShare)
        .Text("share_zid", n.shareZid)
        .Text("share_name", n.shareName);
    ReplyXml(c, x);
}

void Service::FileShareShareNodeByPath(Ctx& c) {
    // Shares the folder and records who may see it (users and departments as JSON lists).
    Node n;
    std::string path = c.P("path");
    Result r = store_->ResolvePath(c.space.eid, path, &n);
    if (r.ok()) r = store_->SetShareFlag(c.space.eid, path, 1, std::to_string(c.session.zid), n.name);
    if (!r.ok()) return Fail(c, r.code, r.message);
    Json::Value perm(Json::objectValue);
    // A flag that is not sent counts as no here, whereas FileShareSetPermission takes it as yes.
    perm["read_all"] = c.P("read_all") == "1";
    perm["upload_all"] = c.P("upload_all") == "1";
    perm["edit_all"] = c.P("edit_all") == "1";
    // Each level holds objects keyed by id: "user": {"<zid>": {"zid", "name"}}, "depart": {"<did>": {"did",
    // "dname"}}.
    Json::Value level(Json::objectValue);
    Json::Value users(Json::objectValue), departs(Json::objectValue);
    for (const auto& z : Split(c.P("users"), ',')) {
        Account a;
        int64_t uz = 0;
        // Entries that are no number or no known account are passed over without an error, so
        // "1001,abc" records 1001 alone.
        if (!ParseInt64(z, &uz) || !store_->GetAccount(uz, &a)) continue;
        Json::Value u(Json::objectValue);
        u["zid"] = std::to_string(a.zid);
        u["name"] = a.name;
        users[std::to_string(a.zid)] = u;
    }
    // Goes through the departments of this space, so an id that does not belong to it is dropped.
    for (const auto& d : store_->Departs(c.space.eid)) {
        for (const auto& want : Split(c.P("departs"), ','))
            if (want == std::to_string(d.did)) {
                Json::Value e(Json::objectValue);
                e["did"] = want;
                e["dname"] = d.name;
                departs[want] = e;
            }
    }
    level["user"] = users;
    level["depart"] = departs;
    perm["0"] = level;
    // Stores the new permissions under the path in the form that FileShareGetPermission reads
    // back.
    store_->SetPermission(c.space.eid, path, JsonText(perm));
    XmlOut x;
    x.Text("nid", std::to_string(n.nid)).Int("is_share", 1);
    ReplyXml(c, x);
}

void Service::FileShareGetShareNodeList(Ctx& c) {
    XmlOut x;
    for (const auto& n : store_->SharedFolders(c.space.eid)) PutNode(x, n);
    ReplyXml(c, x);
}

void Service::FileShareGetPermission(Ctx& c) {
    Node n;
    std::string path = c.P("path");
    Result r = store_->ResolvePath(c.space.eid, path, &n);
    if (!r.ok()) return Fail(c, r.code, r.message);
    Json::Value perm;
    std::string stored = store_->GetPermission(c.space.eid, path);
    // Without stored permissions, or with text that is not a JSON object, the folder is reported
    // as open to all for reading, uploading and editing.
    if (stored.empty() || !ParseJson(stored, &perm) || !perm.isObject()) {
        perm = Json::Value(Json::objectValue);
        perm["read_all"] = true;
        perm["upload_all"] = true;
        perm["edit_all"] = true;
    }
    Json::Value data(Json::objectValue);
    data["permissions"] = perm;
    ReplyJson(c, JsonText(data));
}

void Service::FileShareSetPermission(Ctx& c) {
    Node n;
    std::string path = c.P("path");
    Result r = store_->ResolvePath(c.space.eid, path, &n);
    if (!r.ok()) return Fail(c, r.code, r.message);
    Json::Value perm(Json::objectValue);
    std::string given = c.P("permissions");
    // The object sent by the client is the base, and its other keys are stored as they come. An
    // empty parameter starts from an empty object.
    if (!given.empty() && (!ParseJson(given, &perm) || !perm.isObject()))
        return Fail(c, err::kBadParam, "bad permissions");
    bool none = c.P("permission_is_all_none") == "1";
    // These flags overwrite the same keys of the given object. Only "0" denies, so a flag that is
    // not sent counts as yes, unless permission_is_all_none takes away all three.
    perm["read_all"] = none ? false : c.P("read_all") != "0";
    perm["upload_all"] = none ? false : c.P("upload_all") != "0";
    perm["edit_all"] = none ? false : c.P("edit_all") != "0";
    store_->SetPermission(c.space.eid, path, JsonText(perm));
    ReplyJson(c, "{}");
}

// ---------------------------------------------------------------- locks, jump, notices, activity

void Service::EditLockGet(Ctx& c) {
    Result r = store_->TakeLock(c.space.eid, c.P("path"), c.session.zid);
    // For this code the message holds who has the lock, so it is completed to a sentence. The test
    // has to stand before the general one, which would send the bare message.
    if (r.code == err::kLocked) return Fail(c, r.code, r.message + " is editing this file");
    if (!r.ok()) return Fail(c, r.code, r.message);
    XmlOut x;
    x.Text("lock_zid", std::to_string(c.session.zid)).Text("lock_name", c.account.name);
    ReplyXml(c, x);
}

void Service::EditLockRelease(Ctx& c) {
    Result r = store_->ReleaseLock(c.space.eid, c.P("path"), c.session.zid);
    // Releasing a lock that someone else holds fails, with the same text as an attempt to take it.
    if (r.code == err::kLocked) return Fail(c, r.code, r.message + " is editing this file");
    if (!r.ok()) return Fail(c, r.code, r.message);
    ReplyXml(c, XmlOut());
}

// Gives the client a link that opens a page for its account without a new login. The ticket stands
// for account, space, destination and path, and HandleJump redeems it.
void Service::UserGetJumpUrl(Ctx& c) {
    std::string path = c.P("path");
    // The path is optional, but one that is given must exist before a ticket is issued.
    if (!path.empty()) {
        Node n;
        Result r = store_->ResolvePath(c.space.eid, path, &n);
        if (!r.ok()) return Fail(c, r.code, r.message);
    }
    std::string ticket = store_->AddTicket(c.session.zid, c.space.eid, c.P("dest_addr"), path);
    XmlOut x;
    x.Text("jump_url", "https://" + cfg_.httpsHost + "/jump?ticket=" + ticket);
    ReplyXml(c, x);
}

// Takes neither signature nor session: the ticket alone decides for which account the page opens.
HttpOut Service::HandleJump(const HttpIn& in) {
    HttpOut out;
    out.contentType = "text/plain; charset=utf-8";
    size_t q = in.target.find('?');
    std::string ticket =
        q == std::string::npos ? "" : PairValue(ParseQuery(in.target.substr(q + 1)), "ticket");
    std::string dest, path;
    int64_t zid = 0;
    // An unknown ticket, or a request without one, gets status 403.
    if (!store_->UseTicket(ticket, &dest, &path, &zid)) {
        out.status = 403;
        out.body = "ticket refused\n";
        return out;
    }
    Account a;
    store_->GetAccount(zid, &a);
    out.body = "user=" + a.name + "\ndest=" + dest + "\npath=" + path + "\n";
    return out;
}

void Service::NoticeGetNoticeList(Ctx& c) {
    Json::Value data(Json::objectValue);
    auto notices = store_->Notices();
    // Only the first notice is sent. With none, data is an empty object rather than an error.
    if (!notices.empty()) {
        const Notice& n = notices.front();
        data["id"] = (Json::Int)n.id;
        data["title"] = n.title;
        data["content"] = n.content;
        data["button_name"] = n.buttonName;
        data["button_color"] = n.buttonColor;
        data["jump_type"] = (Json::Int)n.jumpType;
        data["window_type"] = (Json::Int)n.windowType;
        data["window_size"] = (Json::Int)n.windowSize;
        data["dev_type"] = c.Q("dev_type");
        data["jump_url"] = n.jumpUrl;
    }
    ReplyJson(c, JsonText(data));
}

void Service::ActivityCheckIsOverdue(Ctx& c) {
    int64_t now = NowSeconds();
    int64_t expire = c.space.expire;
    // An expire of 0 means the space does not end, so both flags stay false.
    bool expired = expire > 0 && expire <= now;
    // Less than seven full days: 604799 seconds left count as soon, 604800 do not.
    bool soon = expire > 0 && !expired && expire - now < 7 * 86400;
    Json::Value data(Json::objectValue);
    data["show"] = expired || soon;
    data["expire"] = expired;
    data["extra_content"] = expired ? "空间已到期" : (soon ? "空间即将到期" : "");
    // Past the grace period after expiry the space's files are about to be removed.
    constexpr int64_t kDeleteGrace = 30 * 86400;
    // True once 30 days, or 2592000 seconds, have passed since the expiry.
    bool deleting = expired && now - expire >= kDeleteGrace;
    data["is_delete"] = deleting ? 1 : 0;
    data["delete_content"] = deleting ? "空间已到期超过30天，云端文件即将被清除，请尽快续费" : "";
    // The bar is present only when there is something to announce. Its day is the number of whole
    // days left, so two and a half days show as 2, and 0 after expiry.
    if (expired || soon) {
        Json::Value bar(Json::objectValue);
        bar["color_code"] = expired ? 2 : 1;
        bar["content"] = expired ? "空间已到期" : "空间即将到期";
        bar["day"] = (Json::Int)(expired ? 0 : (expire - now) / 86400);
        bar["expire_not_delete"] = "";
        data["resident_bar"] = bar;
    }
    ReplyJson(c, JsonText(data));
}

// ---------------------------------------------------------------- account sign-in

HttpOut Service::HandleAccountLogin(const HttpIn& in) {
    // POST name=<account>&pwd=<32 hex: MD5 of the password's GBK bytes>, or
    // POST credential=<"Q=...;T=...;"> to check a stored credential. The answer names the
    // account, its spaces and the credential (a new one for a password login).
    HttpOut out;
    // May leave a cut-off point in out and return false, so the rest of the method goes on with
    // the same object.
    if (PathFault(in.path, &out)) return out;
    out.contentType = "application/json; charset=utf-8";
    PairList form = ParseQuery(in.body);
    std::string name = PairValue(form, "name");
    std::string pwd = PairValue(form, "pwd");
    std::string given = PairValue(form, "credential");
    Json::Value v(Json::objectValue);
    int64_t zid = 0;
    bool ok = false;
    std::string credential;
    // A credential takes precedence over name and password; if it is refused, the password is not
    // tried.
    if (in.verb == "POST" && !given.empty()) {
        // In "Q=abc;T=xyz;" Q= is found at 0 and its semicolon at 5, so the value is the 3
        // characters from 2; T= at 6 and 11 gives those from 8. Both parts need their closing
        // semicolon.
        size_t qp = given.find("Q="), tp = given.find("T=");
        size_t qe = qp == std::string::npos ? qp : given.find(';', qp);
        size_t te = tp == std::string::npos ? tp : given.find(';', tp);
        if (qe != std::string::npos && te != std::string::npos &&
            store_->CheckCredential(given.substr(qp + 2, qe - qp - 2), given.substr(tp + 2, te - tp - 2),
                                    &zid)) {
            ok = true;
            credential = given;
        }
    } else if (in.verb == "POST" && !name.empty() && IsHex(pwd, 32) &&
               store_->CheckPassword(name, pwd, &zid)) {
        ok = true;
        credential = store_->MintCredential(zid);
    }
    // All failures, including a request that is not a POST, get the same answer, which does not
    // tell whether the account exists.
    if (!ok) {
        v["errno"] = err::kBadCredential;
        v["errmsg"] = "account or password wrong";
        v["data"] = Json::Value(Json::objectValue);
        out.body = JsonText(v);
        return out;
    }
    Account a;
    store_->GetAccount(zid, &a);
    Json::Value data(Json::objectValue);
    data["zid"] = std::to_string(zid);
    data["name"] = a.name;
    data["credential"] = credential;
    Json::Value spaces(Json::arrayValue);
    // No kind is filtered out, so open invitations appear too; the kind is sent along for the
    // client to tell them apart.
    for (const auto& m : store_->SpacesOf(zid)) {
        Json::Value e(Json::objectValue);
        e["eid"] = m.eid;
        e["name"] = m.name;
        e["kind"] = m.kind;
        spaces.append(e);
    }
    data["spaces"] = spaces;
    v["errno"] = 0;
    v["errmsg"] = "";
    v["data"] = data;
    out.body = JsonText(v);
    return out;
}

// ---------------------------------------------------------------- control

HttpOut Service::HandleFaults(const HttpIn& in) {
    HttpOut out;
    out.contentType = "application/json";
    if (in.verb == "DELETE" || in.path == "/faults/clear") {
        store_->ClearFaults();
        out.body = "{\"ok\":true}";
        return out;
    }
    if (in.verb == "POST") {
        Json::Value v;
        static const std::set<std::string> kActions = {"delay", "noanswer", "drop",    "status",
                                                       "errno", "corrupt",  "badsign", "refuse"};
        // The type of each field is tested before it is read, because asString would throw on an
        // object or array.
        if (!ParseJson(in.body, &v) || !v.isObject() || !v["target"].isString() || !v["action"].isString() ||
            !kActions.count(v["action"].asString())) {
            out.status = 400;
            out.body = "{\"ok\":false,\"error\":\"need target and a known action\"}";
            return out;
        }
        FaultRule r;
        r.target = v["target"].asString();
        r.action = v["action"].asString();
        // Optional numbers of the wrong type are treated like absent ones: value and errno become
        // 0, count becomes -1.
        r.value = v["value"].isInt64() ? v["value"].asInt64() : 0;
        r.count = v["count"].isInt64() ? v["count"].asInt64() : -1;
        // For the status action this number goes into the errno header. The errno action takes its
        // code from value instead.
        r.code = v["errno"].isInt64() ? v["errno"].asInt64() : 0;
        r.message = v["message"].isString() ? v["message"].asString() : "";
        int64_t id = store_->AddFault(r);
        out.body = "{\"ok\":true,\"id\":" + std::to_string(id) + "}";
        return out;
    }
    Json::Value arr(Json::arrayValue);
    for (const auto& r : store_->Faults()) {
        Json::Value e(Json::objectValue);
        e["id"] = (Json::Int64)r.id;
        e["target"] = r.target;
        e["action"] = r.action;
        e["value"] = (Json::Int64)r.value;
        e["count"] = (Json::Int64)r.count;
        // Goes out under the name "errno" that the POST uses, although the field is called code.
        e["errno"] = (Json::Int64)r.code;
        e["message"] = r.message;
        arr.append(e);
    }
    out.body = JsonText(arr);
    return out;
}

}  // namespace vesk::service
