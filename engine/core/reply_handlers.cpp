// What each command's reply changes in the engine: the account chain (configuration,
// login, user detail, version), the listings, the queued changes, the transfers, the
// HTTPS test, and the share, link, enterprise-list, jump-URL, plan and notice replies.
#include <cstring>

#include "engine/core/engine_core.h"
#include "engine/core/local_store_mgr.h"
#include "engine/notify/payloads.h"
#include "engine/records/share_notices.h"
#include "engine/status/folder_states.h"
#include "foundation/config/notify_codes.h"
#include "foundation/config/sync_config.h"
#include "foundation/file/file_helpers.h"
#include "foundation/log/log_file.h"
#include "foundation/util/convert.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "protocol/cmd/cmd_mgr.h"
#include "protocol/cmd/command_ids.h"
#include "protocol/nettest/direct_test.h"
#include "protocol/nettest/down_speed_test.h"
#include "protocol/transfer/download_task.h"
#include "protocol/transfer/transfer_exec.h"
#include "protocol/transfer/upload_task.h"

namespace {

// Moves the reply out of the context only when it really is a Record. A null reply or one of
// another type gives null and stays with the context, so the reply has exactly one owner either
// way.
template <class Record>
std::unique_ptr<Record> TakeRecord(CmdContext& context) {
    auto* typed = dynamic_cast<Record*>(context.reply.get());
    if (!typed) return nullptr;
    context.reply.release();
    return std::unique_ptr<Record>(typed);
}

// The detail stays empty unless the caller builds one, as the login failure does. Callers keep the
// result in a local variable, since ReportError receives its address.
CmdErrorInfo InfoOf(const CmdContext& context, const WString& detail = WString()) {
    CmdErrorInfo info;
    info.method = context.method;
    info.serverAddr = context.ServerAddress();
    info.detail = detail;
    return info;
}

// The request's number and the reply's error class and errno, as every answer notice
// begins.
template <class Notice>
void FillReplyHeader(Notice& notice, const CmdContext& context) {
    // Works for any notice with these three fields. ShareCreateNotice is filled by hand instead,
    // because it is matched by client context and not by sequence.
    notice.sequence = context.sequence;
    notice.errorClass = context.errorClass;
    notice.errorCode = context.serverErrno;
}

// An empty address gives an empty text, so the log shows nothing for an unset address instead of
// two bare commas. A full one reads "address,name,kind".
WString TripleText(const AddressTriple& t) {
    if (t.address.empty()) return WString();
    return t.address + u"," + t.name + u"," + t.kind;
}

}  // namespace

void CLocalStoreMgr::InstallReplyHandlers() {
    // Wraps a member function as a handler for one command. The stored lambda keeps this pointer,
    // so the store manager must outlive the handlers it installs.
    auto bind = [this](int32_t command, void (CLocalStoreMgr::*handler)(CmdContext&)) {
        SetReplyHandler(command, [this, handler](CmdContext& context) { (this->*handler)(context); });
    };
    bind(kCmdGetConfig, &CLocalStoreMgr::OnGetConfigReply);
    bind(kCmdLogin, &CLocalStoreMgr::OnLoginReply);
    bind(kCmdUserDetail, &CLocalStoreMgr::OnUserDetailReply);
    bind(kCmdUserSpace, &CLocalStoreMgr::OnUserSpaceReply);
    bind(kCmdGetVersion, &CLocalStoreMgr::OnVersionReply);
    bind(kCmdGetNodeList, &CLocalStoreMgr::OnNodeListReply);
    bind(kCmdGetDirList, &CLocalStoreMgr::OnNodeListReply);
    // OnListingReply switches on the command again. A listing command added here also needs a case
    // there, or its reply falls into the default branch and is dropped.
    for (int32_t command : {kCmdGetBgsp, kCmdGetGlobalNodes, kCmdGetIncrGlobal})
        bind(command, &CLocalStoreMgr::OnListingReply);
    for (int32_t command : {kCmdCreateDir, kCmdRecycle, kCmdRename, kCmdMove})
        bind(command, &CLocalStoreMgr::OnTodoReply);
    for (int32_t command : {kCmdDownloadInfo, kCmdDownloadMeta, kCmdDownloadBlock})
        bind(command, &CLocalStoreMgr::OnDownloadReply);
    for (int32_t command :
         {kCmdUploadAddr, kCmdUploadRequest, kCmdUploadBlock, kCmdUploadCommit, kCmdAddFile, kCmdUploadFile})
        bind(command, &CLocalStoreMgr::OnUploadReply);
    bind(kCmdHttpsTest, &CLocalStoreMgr::OnHttpsTestReply);
    bind(kCmdPreShare, &CLocalStoreMgr::OnShareCreateReply);
    bind(kCmdCreateShare, &CLocalStoreMgr::OnShareCreateReply);
    bind(kCmdCancelShareLink, &CLocalStoreMgr::OnShareCancelReply);
    bind(kCmdCancelShareNode, &CLocalStoreMgr::OnShareCancelReply);
    bind(kCmdSetSharePassword, &CLocalStoreMgr::OnSharePasswordReply);
    bind(kCmdSendShareLink, &CLocalStoreMgr::OnSendLinkReply);
    bind(kCmdEnterpriseList, &CLocalStoreMgr::OnEnterpriseListReply);
    bind(kCmdGetJumpUrl, &CLocalStoreMgr::OnJumpUrlReply);
    bind(kCmdCheckOverdue, &CLocalStoreMgr::OnOverdueReply);
    bind(kCmdSetShareExpire, &CLocalStoreMgr::OnShareExpireReply);
    bind(kCmdNoticeList, &CLocalStoreMgr::OnNoticeListReply);
    // The network tests keep their own state in the command manager's test objects, so these
    // replies go straight there and bypass the store manager.
    SetReplyHandler(kCmdDirectTest,
                    [](CmdContext& context) { GetCmdMgr().DirectTest().OnDirectReply(context); });
    SetReplyHandler(kCmdProxyTest,
                    [](CmdContext& context) { GetCmdMgr().DirectTest().OnProxyReply(context); });
    SetReplyHandler(kCmdSpeedTest, [](CmdContext& context) { GetCmdMgr().DownSpeedTest().OnReply(context); });

    // Tells whether a sequence number belongs to a running transfer. It searches the same two
    // lists as OnDownloadReply and OnUploadReply, so a number it accepts is one those handlers can
    // find as long as the task stays listed.
    SetTransferOwner([this](uint32_t sequence) {
        // Called on the engine thread: the running lists are the engine's.
        return FindTaskBySequence(core_->downloads.Running(), sequence) != nullptr ||
               FindTaskBySequence(core_->uploads, sequence) != nullptr;
    });
}

// ---- The account chain ---------------------------------------------------------------------

void CLocalStoreMgr::OnGetConfigReply(CmdContext& context) {
    // A reply without an error class but also without a ConfigRecord is handled as a failure,
    // because the login below cannot go on without the record's addresses.
    std::unique_ptr<ConfigRecord> record = TakeRecord<ConfigRecord>(context);
    if (context.errorClass != 0 || !record) {
        // Remembered for OnHttpsTestReply, which reports the login error again if the HTTPS test
        // fails as well while the engine still waits for a login.
        core_->configFailed = true;
        const CmdErrorInfo info = InfoOf(context);
        ReportError({CmdErrorLoginData, context.serverErrno, WString(), &info});
        EngineLog().Log(LOG_ALWAYS, u"[resp] GetConfig fail %s\r\n", context.ErrorText());
        return;
    }
    // Accepts the configuration only while a login is awaited. Without this check a late or
    // repeated answer would overwrite the addresses and send another login in the middle of a
    // running session.
    if (state_.load() != kStateWaitLogin) return;
    EngineLog().Log(LOG_ALWAYS, u"[resp] GetConfig api[%s|%s|%s|%s]\r\n", record->apiAddress,
                    TripleText(record->addr1), TripleText(record->addr2), record->backup);
    CmdMgr& cmd = GetCmdMgr();
    // Reads the current configuration, changes four fields and writes it back, so the settings
    // this reply does not carry keep their values. The stored endpoints below are updated the same
    // way.
    ApiServerConfig api = cmd.GetApiServerConfig();
    api.apiHost = record->apiAddress;
    api.addr1 = record->addr1;
    api.addr2 = record->addr2;
    api.backupList = record->backup;
    cmd.SetApiServerConfig(api);
    CSyncConfig& cfg = GetSyncConfig();
    ApiEndpointRecord endpoints = cfg.ApiEndpoints();
    endpoints.first = ApiServerAddress{record->addr1.address, record->addr1.name, record->addr1.kind};
    endpoints.second = ApiServerAddress{record->addr2.address, record->addr2.name, record->addr2.kind};
    endpoints.firstTestUrl = record->testUrl1;
    endpoints.secondTestUrl = record->testUrl2;
    endpoints.clientIp = record->clientIp;
    endpoints.limit = record->limit;
    endpoints.diff = record->diff;
    endpoints.expireSeconds = record->exptime;
    cfg.SetApiEndpoints(endpoints);
    // At most one of the two tests starts here. The HTTPS test is requested only if the speed test
    // is not started, SSL is still off and the service says it supports HTTPS. The login does not
    // wait for either result.
    if (cmd.ApiSpeedTestUseSaved(endpoints)) {
        cmd.ApiSpeedTestStart(endpoints);
    } else if (cfg.ssl.load() == 0 && record->isHttps) {
        cmd.ReqHttpsTest();
        EngineLog().Log(LOG_ALWAYS, u"[HttpsTest] Need: request=GetConfig");
    }
    // The windows are set before the login is sent, so they are already in place when that request
    // goes out.
    cmd.Registry().SetWindows(static_cast<uint32_t>(record->dtimeout),
                              static_cast<uint32_t>(record->ptimeout));
    // The state stays at waiting for login; OnLoginReply continues the chain when the answer
    // comes.
    SendLogin();
}

void CLocalStoreMgr::OnLoginReply(CmdContext& context) {
    CSyncConfig& cfg = GetSyncConfig();
    std::unique_ptr<LoginRecord> login = TakeRecord<LoginRecord>(context);
    if (context.errorClass != 0 || !login) {
        EngineLog().Log(LOG_ALWAYS, u"[resp] Login fail %s\r\n", context.ErrorText());
        const WString user = cfg.GetAccountString(u"username", WString());
        // Joins account, enterprise, errno and user name with underscores. Account 12, enterprise
        // 34, errno 5 and user ann give "12_34_5_ann".
        const WString detail = cfg.AccountId() + u"_" + cfg.EnterpriseId() + u"_" +
                               AnsiToWide(std::to_string(context.serverErrno)) + u"_" + user;
        const CmdErrorInfo info = InfoOf(context, detail);
        ReportError({CmdErrorLoginData, context.serverErrno, context.serverMessage, &info});
        // The chain went back to waiting for a login: the retry timer sends it again.
        state_.store(kStateWaitLogin);
        SendStatus(kNotifyStatus);
        return;
    }
    CmdMgr& cmd = GetCmdMgr();
    // The ids, the token and the transfer key are stored before RequestUserDetail at the end, so
    // whatever that step starts finds the values of this session and not those of an earlier one.
    cmd.SetEngineIds(login->zid, login->eid);
    cmd.SetLoginToken(login->token);
    TransferKey key;
    key.key = login->key;
    key.iv = login->iv;
    SetTransferKey(key);
    EngineLog().Log(LOG_ALWAYS, u"[resp] login ok, zid:%s eid:%s\r\n", AnsiToWide(login->zid),
                    AnsiToWide(login->eid));
    // A one-time flag: the first good login stores the enterprise the service answered with, and
    // later logins leave the setting alone. It must happen before the user detail reply, which
    // builds the account folder's path from the enterprise id.
    if (core_->defaultEnterprise) {
        core_->defaultEnterprise = false;
        cfg.SetEnterpriseId(AnsiToWide(login->eid));
    }
    loginRetryTick_.store(0);
    // A failed login reported its error; a good one clears it.
    ClearErrors();
    RequestUserDetail();
}

void CLocalStoreMgr::OnUserDetailReply(CmdContext& context) {
    // The first good reply loads the account, opens the database and moves to the logged-in state.
    // Each later one refreshes the figures and, unless the engine is stopped, starts a comparison
    // with the cloud.
    EngineCore& c = *core_;
    std::unique_ptr<UserDetailRecord> record = TakeRecord<UserDetailRecord>(context);
    if (context.errorClass != 0 || !record) {
        // The failure leaves accountLoaded as it was, so if the account was not loaded yet, the
        // next good reply still counts as the first one.
        EngineLog().Log(LOG_ALWAYS, u"[GetUserDetail] Failed, last ver=%d\r\n",
                        static_cast<int>(c.cloudVersion.Version()));
        ReportError({CmdErrorLoginData, context.serverErrno, {}});
        return;
    }
    // Must be read before the flag is set on the next line, or no reply would ever take the
    // first-login path.
    const bool first = !c.accountLoaded;
    c.accountLoaded = true;
    ApplyUserDetail(*record);
    // ApplyUserDetail deliberately keeps the old account version, so on the first reply the
    // version is set here, after that call. Later replies leave both versions alone;
    // OnVersionReply has already raised the cloud version when it asked for the detail.
    if (first) {
        c.account.version = record->version;
        c.cloudVersion.Set(record->version);
    }
    EngineLog().Log(LOG_ALWAYS, u"[resp] user detail. ver %d, last_login_ip:%d\r\n", record->version,
                    record->lastLoginIp);
    if (first) {
        CSyncConfig& cfg = GetSyncConfig();
        // The folder depends on both account and enterprise, so each pair has its own list files
        // and database. It is created first because the lists and the database are placed inside
        // it.
        const WString folder = cfg.GetAccountDir(cfg.AccountId(), cfg.EnterpriseId());
        CreateDirectoryTree(folder, true);
        cfg.SetAccountListPaths(PathUtil::Combine(folder, u"notsyncdir.dat"),
                                PathUtil::Combine(folder, u"notofflinedel.dat"));
        // A selection made before the first start of sync must reach the list files, or the
        // start's reload of the list would drop it.
        selective_.SetFilesFromConfig(cfg);
        EngineLog().Log(LOG_ALWAYS, u"init db\r\n");
        // A database that is already open is kept. If opening fails, the handler returns before
        // the state changes and before the UI is told of a login.
        if (!c.db.IsOpen() && !c.db.Open(PathUtil::Combine(folder, u"filecache.db"))) {
            EngineLog().Log(LOG_ALWAYS, u"[GetUserDetail] open db failed\r\n");
            return;
        }
        // A missing setting reads as 0, so an account without the mark is treated as being at its
        // first sync.
        c.firstSync = cfg.GetAccountInt(u"first_sync_done", 0) == 0;
        SetState(kStateLoginOk);
        NotifyUI(kNotifyLoggedIn, 0, nullptr);
    } else {
        EngineLog().Log(LOG_ALWAYS, u"local ver:%u, server ver:%u, begin CompareCloud\r\n",
                        static_cast<uint32_t>(c.db.GetVersion()),
                        static_cast<uint32_t>(c.cloudVersion.Version()));
        // A detail reply that arrives after a stop must not set the engine going again. Otherwise
        // the cloud is checked by requesting the nodes, and those replies come back through
        // OnListingReply.
        if (state_.load() != kStateStop) {
            SetState(kStateCheckCloud);
            c.nodes.ReqGetAllNodes(0);
        }
    }
    if (state_.load() == kStateOk && c.db.IsOpen() && c.cloudVersion.Version() != c.db.GetVersion()) {
        EngineLog().Log(LOG_ALWAYS, u"DB update to ver:%u\r\n",
                        static_cast<uint32_t>(c.cloudVersion.Version()));
        c.db.SetVersion(static_cast<int32_t>(c.cloudVersion.Version()));
    }
}

void CLocalStoreMgr::OnUserSpaceReply(CmdContext& context) {
    // Uses the same record as the user detail reply but only refreshes the figures: no state
    // change, no database and no cloud version. It can therefore arrive at any point without
    // disturbing the login chain.
    std::unique_ptr<UserDetailRecord> record = TakeRecord<UserDetailRecord>(context);
    if (context.errorClass != 0 || !record) {
        EngineLog().Log(LOG_ALWAYS, u"[GetUserDetail] Failed, last ver=%d\r\n",
                        static_cast<int>(core_->cloudVersion.Version()));
        ReportError({CmdErrorLoginData, context.serverErrno, {}});
        return;
    }
    ApplyUserDetail(*record);
}

void CLocalStoreMgr::ApplyUserDetail(const UserDetailRecord& given) {
    EngineCore& c = *core_;
    UserDetailRecord record = given;
    // Zero is taken as no limit given and replaced by a default: 4398046511104 bytes, which is 4
    // TiB, for a single file, and 1000 for the delete count below. The code after this point works
    // with the replaced values.
    if (record.maxFileSize == 0) record.maxFileSize = 4398046511104ll;
    if (record.maxDelCount == 0) record.maxDelCount = 1000;
    // A negative used size is not passed on. The total of the local files stands in for it, or 0
    // while the database is closed.
    if (record.usedSize < 0) {
        EngineLog().Log(LOG_ALWAYS, u"[resp] user detail. server return bad value: used_size=%I64d\r\n",
                        record.usedSize);
        record.usedSize = c.db.IsOpen() ? c.db.GetTotalLocalSize() : 0;
    }
    // Held at 0 when the account is over its quota: a total of 100 with 120 used gives 0, not -20.
    // The figure is used only for the log line below.
    const int64_t free = record.totalSize > record.usedSize ? record.totalSize - record.usedSize : 0;
    // The file limit is logged in whole megabytes, rounded down; the default of 4 TiB shows as
    // 4194304 MB. Dividing before the cast keeps a value of that size within 32 bits.
    EngineLog().Log(LOG_ALWAYS, u"[resp] user space %s / %s, max_single_file %uMB, free_size %s\r\n",
                    FormatSizeText(record.usedSize), FormatSizeText(record.totalSize),
                    static_cast<uint32_t>(record.maxFileSize / 1048576), FormatSizeText(free));
    // The cloud version moves with the listings and the version answers only: a space
    // figure refresh that reports a newer version must not hide a change not yet listed.
    const int32_t version = c.account.version;
    c.account = record;
    c.account.version = version;
    // Takes the limit after the default was filled in, so the offline part never receives 0 as a
    // maximum.
    c.offline.SetMaxFileSize(record.maxFileSize);
    CSyncConfig& cfg = GetSyncConfig();
    cfg.SetAccountInt64(u"e_total_size", record.eTotalSize);
    cfg.SetAccountInt64(u"e_used_size", record.eUsedSize);
    cfg.SetAccountInt64(u"total_size", record.totalSize);
    cfg.SetAccountInt64(u"used_size", record.usedSize);
    // These two are written only when the reply carries them, so an answer without them keeps the
    // values stored earlier.
    if (record.ms != 0) cfg.SetAccountInt64(u"ms", record.ms);
    if (!record.mt.empty()) cfg.SetAccountValue(u"mt", record.mt);
    SendStatus(kNotifyStatus);
}

void CLocalStoreMgr::OnVersionReply(CmdContext& context) {
    EngineCore& c = *core_;
    // The lowest bit is forced on so the stored tick is never 0, at a cost of at most one
    // millisecond: 1000 becomes 1001. It is set before the error check, so a failed poll counts as
    // a poll too.
    versionPollTick_ = GetTickCount() | 1u;
    if (context.errorClass != 0) return;
    std::unique_ptr<VersionRecord> record = TakeRecord<VersionRecord>(context);
    // Outside the OK state the version is not compared here. It is handed to OnHeldVersion
    // instead, so a change announced during other work is not simply dropped.
    if (state_.load() != kStateOk || !record) {
        EngineLog().Log(LOG_ALWAYS, u"stat=%d, getVersion skip\r\n", state_.load());
        if (record) OnHeldVersion(static_cast<uint32_t>(record->ver), u"the service changed");
        return;
    }
    // Both sides are cast to unsigned so that the comparisons below and the %u in the log treat
    // them alike.
    const uint32_t local = static_cast<uint32_t>(c.cloudVersion.Version());
    const uint32_t ver = static_cast<uint32_t>(record->ver);
    const WString when = AnsiToWide(std::to_string(record->serverTime));
    if (ver == local) {
        EngineLog().Log(LOG_CHECKVER, u"[resp] getVersion %u, local %u, server_time:%s\r\n", ver, local,
                        when);
    } else {
        EngineLog().Log(LOG_ALWAYS, u"[resp] getVersion %u, local %u, server_time %s\r\n", ver, local, when);
        // Only a newer version starts work. With local 41, an answer of 42 stores 42, enters the
        // cloud check and requests the user detail, whose reply then lists the nodes; an answer of
        // 40 is only logged.
        if (local < ver) {
            c.cloudVersion.Set(ver);
            SetState(kStateCheckCloud);
            EngineLog().Log(LOG_ALWAYS, u"begin CompareCloud\r\n");
            RequestUserDetail();
        }
    }
    // Reached only in the OK state. An answer at least as new as the local version raises the flag
    // if it is still 0; an older one leaves it alone.
    if (ver >= local && !pushFlag_.load()) pushFlag_.store(1);
}

// ---- Listings ------------------------------------------------------------------------------

void CLocalStoreMgr::OnNodeListReply(CmdContext& context) {
    std::unique_ptr<FolderListing> record = TakeRecord<FolderListing>(context);
    DirListNotice notice;
    // The path comes from the request, not the reply, and is brought to the form with backslashes
    // and a leading one: "docs/a" becomes "\docs\a" and an empty path becomes "\". The state
    // lookups below use this form.
    WString path = context.handlerParams.GetParam(u"path");
    for (char16_t& ch : path)
        if (ch == u'/') ch = u'\\';
    if (path.empty() || path[0] != u'\\') path.insert(path.begin(), u'\\');
    notice.path = path;
    // Class 10 leaves the error fields untouched, so the UI receives an ordinary notice with an
    // empty list.
    if (context.errorClass == 10) {
        // nothing listed, no error shown
    } else if (context.errorClass != 0) {
        notice.errorClass = context.errorClass;
        notice.errorCode = context.serverErrno;
    } else if (record) {
        // The listing is keyed by node path; not-synced folders of this folder that exist only on disk are
        // shown too.
        SelectiveSyncView view;
        // The view lends the selection list and the disk check to BuildFolderStates as callbacks,
        // so that function needs no access to this class. They capture this pointer, and the view
        // lives only until this block ends.
        view.isNotSynced = [this](const WString& p) { return selective_.IsNotSynced(p); };
        view.containsNotSynced = [this](const WString& p) { return selective_.ContainsNotSynced(p); };
        view.notSyncedList = [this] {
            std::vector<WString> list;
            selective_.CopyList(list);
            return list;
        };
        view.existsLocally = [this](const WString& p) {
            // A path that cannot be mapped to a local one comes back empty and counts as not
            // existing; the disk is then not asked.
            const WString local = MakeLocalPath(p);
            return !local.empty() && LongPathExists(local);
        };
        FolderStateMap states;
        BuildFolderStates(*record, states, path, view);
        for (const auto& [nodePath, state] : states) {
            DirListEntry entry;
            entry.name = nodePath;
            // One word carries two values: the low 16 bits are the sync state, the bits above them
            // the share value. 0x00010002 gives sync state 2 and share 1.
            entry.syncState = static_cast<int32_t>(state.stateWord & 0xFFFFu);
            entry.isShare = static_cast<int32_t>(state.stateWord >> 16);
            entry.folder = state.folder;
            notice.entries.push_back(std::move(entry));
        }
    }
    // Sent on success and failure alike, so the receiver gets an answer for the path it asked
    // about.
    NotifyUI(kNotifyDirList, sizeof(notice), &notice);
}

void CLocalStoreMgr::OnListingReply(CmdContext& context) {
    EngineCore& c = *core_;
    // The count was stored with the request and is handed back with the reply.
    const uint32_t count = static_cast<uint32_t>(context.handlerParams.GetParamInt(u"count"));
    // Makes sure a failure never looks like success. The errno is used if there is one, otherwise
    // the error class: class 20 with errno 0 gives 20.
    const int32_t code =
        context.errorClass == 0 ? 0 : (context.serverErrno ? context.serverErrno : context.errorClass);
    switch (context.command) {
        case kCmdGetBgsp: {
            // The record belongs to this block and is destroyed when it ends. The node code gets a
            // plain pointer that is good only during the call, and null on failure; the two cases
            // below follow the same rule.
            std::unique_ptr<BgspRecord> record = TakeRecord<BgspRecord>(context);
            c.nodes.OnGetBgspReply(context.errorClass == 0 ? record.get() : nullptr, code,
                                   context.serverMessage);
            break;
        }
        case kCmdGetGlobalNodes: {
            std::unique_ptr<NodeListRecord> record = TakeRecord<NodeListRecord>(context);
            c.nodes.OnGetGlobalNodesReply(context.errorClass == 0 ? record.get() : nullptr, code, count);
            break;
        }
        case kCmdGetIncrGlobal: {
            std::unique_ptr<NodeListRecord> record = TakeRecord<NodeListRecord>(context);
            const uint32_t fromComet =
                static_cast<uint32_t>(context.handlerParams.GetParamInt(u"from_comet"));
            c.nodes.OnGetIncrGlobalReply(context.errorClass == 0 ? record.get() : nullptr, code,
                                         context.serverMessage, count, fromComet);
            break;
        }
        default:
            break;
    }
}

// ---- Queued changes ------------------------------------------------------------------------

void CLocalStoreMgr::OnTodoReply(CmdContext& context) {
    // Copies what the change queue needs into a reply of its own, so the code behind it does not
    // depend on the command context.
    ChangeReply reply;
    reply.commandId = context.command;
    reply.sequence = context.sequence;
    reply.errorKind = context.errorClass;
    reply.errorCode = context.serverErrno;
    reply.message = context.serverMessage;
    reply.method = context.method;
    // Only the first 2048 bytes of the body are kept, which bounds the size of the copied text
    // however long the answer is.
    reply.rawText = Utf8ToWide(context.Body().substr(0, 2048));
    reply.serverAddr = context.ServerAddress();
    reply.describe = context.Describe();
    reply.errorText = context.ErrorText();
    // The record is only looked at here and stays with the context. A reply without a version
    // number is normal, and hasNewVersion tells that case apart from a version of 0.
    if (auto* version = dynamic_cast<VersionNumberRecord*>(context.reply.get())) {
        reply.hasNewVersion = true;
        reply.newVersion = static_cast<uint32_t>(version->ver);
    }
    // A refused change stays queued for a later attempt; a network failure does too.
    if (context.errorClass >= 20 && context.errorClass < 30) {
        // When the executor takes the failure of error classes 20 to 29 upon itself, the reply
        // ends here. If it does not, the failure goes on to the common handling like any other
        // reply.
        if (core_->executor.OnRequestFailed(context.sequence)) return;
    }
    core_->replies.OnTodoReply(reply);
}

// ---- Transfers -----------------------------------------------------------------------------

CSyncFile* CLocalStoreMgr::FindTaskBySequence(std::list<CSyncFile*>& list, uint32_t sequence) {
    // Returns the first task that owns the number, skipping empty entries, or null if none does.
    // The task still belongs to the list, so callers must use the pointer at once and not keep it.
    for (CSyncFile* task : list)
        if (task && task->OwnsSequence(sequence)) return task;
    return nullptr;
}

void CLocalStoreMgr::OnDownloadReply(CmdContext& context) {
    CSyncFile* task = FindTaskBySequence(core_->downloads.Running(), context.sequence);
    // A reply can arrive after its task has left the running list. It is logged and dropped, since
    // there is no task left to continue.
    if (!task) {
        EngineLog().Log(LOG_ALWAYS, u"[orphan] %s %s\r\n", context.Describe(), context.ErrorText());
        return;
    }
    // The cast is unchecked and relies on the download list holding nothing but download tasks.
    // OnUploadReply relies on the same for the upload list.
    static_cast<CSyncDownloadFile*>(task)->OnReply(&context);
}

void CLocalStoreMgr::OnUploadReply(CmdContext& context) {
    CSyncFile* task = FindTaskBySequence(core_->uploads, context.sequence);
    if (!task)
        EngineLog().Log(LOG_ALWAYS, u"[orphan] %s %s\r\n", context.Describe(), context.ErrorText());
    else
        static_cast<CSyncUploadFile*>(task)->OnReply(&context);
    // Runs the periodic work right after each upload reply, including an orphan, instead of
    // leaving it to the next tick.
    OnTimer();
}

void CLocalStoreMgr::MarkMetaRefused(uint32_t sequence, CmdContext* context) {
    // The context stays with the task's runner, which ends it.
    (void)context;
    // Finds the download by its number, as OnDownloadReply does; if it is no longer running there
    // is nothing to mark.
    CSyncFile* task = FindTaskBySequence(core_->downloads.Running(), sequence);
    if (!task) return;
    task->SetState(kTransferStateCommit);
    static_cast<CSyncDownloadFile*>(task)->MarkMetaRefused();
}

void CLocalStoreMgr::OnHttpsTestReply(CmdContext& context) {
    CSyncConfig& cfg = GetSyncConfig();
    // Only the HTTP status and errno 60001 decide. Any other service errno together with status
    // 200 still passes, because such an answer shows that the HTTPS request got through.
    if (context.Result().httpStatus != 200 || context.serverErrno == 60001) {
        cfg.httpsTestState.store(2);
        EngineLog().Log(LOG_ALWAYS, u"[HttpsTest] Error. %s\r\n", context.ErrorText());
        // Reported only if the configuration request failed too and the login is still pending. In
        // any other state a failed test just leaves its result, 2, in the configuration.
        if (core_->configFailed && state_.load() == kStateWaitLogin) {
            const CmdErrorInfo info = InfoOf(context);
            ReportError({CmdErrorLoginData, context.serverErrno, WString(), &info});
        }
        return;
    }
    cfg.httpsTestState.store(1);
    EngineLog().Log(LOG_ALWAYS, u"[HttpsTest] sucess.\r\n");
    // SSL is switched on only from 0, so a different value already set is not overwritten.
    if (cfg.ssl.load() == 0) cfg.ssl.store(1);
}

// ---- Shares, links and the account's other pages -------------------------------------------

void CLocalStoreMgr::OnShareCreateReply(CmdContext& context) {
    ShareCreateNotice notice;
    // The caller's context travels with the request and comes back in the notice. It is also
    // passed to the follow-up request below, so the final answer still reaches the one who asked.
    notice.clientContext = static_cast<uint32_t>(context.handlerParams.GetParamInt(u"client_context"));
    notice.errorClass = context.errorClass;
    notice.errorCode = context.serverErrno;
    std::unique_ptr<ShareResultRecord> record = TakeRecord<ShareResultRecord>(context);
    if (context.errorClass != 0 || !record) {
        notice.message = context.serverMessage;
        EngineLog().Log(LOG_ALWAYS, u"[resp] share create failed %d\r\n", context.serverErrno);
        // Tells the UI which step answered: 1 for the create command, 0 for the step before it.
        // The success branch uses the same rule.
        notice.created = context.command == kCmdCreateShare ? 1 : 0;
        NotifyUI(kNotifyShareCreated, sizeof(notice), &notice);
        return;
    }
    // Sharing takes one or two steps. If the first reply already is a link, or this is the create
    // reply with a link, the UI gets it now; otherwise an order in the reply leads to the second
    // request below.
    if ((record->isLink || context.command == kCmdCreateShare) && record->link) {
        const ShareLinkRecord& link = *record->link;
        notice.name = link.name;
        notice.description = link.description;
        notice.linkurl = link.linkurl;
        notice.shorturl = link.shorturl;
        notice.password = link.password;
        notice.expire = link.expire;
        notice.created = context.command == kCmdCreateShare ? 1 : 0;
        notice.expireDayCount = link.expireDayCount;
        notice.renewTips = link.renewTips;
        // The notice holds only a pointer into this vector, so the vector must stay alive and
        // unchanged until NotifyUI has returned.
        std::vector<ShareExpiryChoice> choices(link.expiryChoices.size());
        for (size_t i = 0; i < choices.size(); ++i) {
            choices[i].selected = link.expiryChoices[i].selected;
            const WString& desc = link.expiryChoices[i].desc;
            // Copies at most 19 characters, so a text of 25 is cut to its first 19. memcpy counts
            // bytes, hence the factor: 19 characters are 38 bytes.
            std::memcpy(choices[i].desc, desc.data(), std::min<size_t>(desc.size(), 19) * sizeof(char16_t));
            choices[i].id = link.expiryChoices[i].id;
        }
        notice.choices = choices.empty() ? nullptr : choices.data();
        notice.choiceCount = static_cast<int32_t>(choices.size());
        // The log says only whether a password is set, not what it is.
        EngineLog().Log(LOG_ALWAYS, u"[resp] share create %s -> %s, have_password(%d)\r\n", link.name,
                        link.linkurl, link.password.empty() ? 0 : 1);
        NotifyUI(kNotifyShareCreated, sizeof(notice), &notice);
        return;
    }
    // No notice is sent at this point. The create request carries the order number and pay type,
    // and its reply comes back to this same handler as kCmdCreateShare.
    if (record->payOrder) {
        const PayOrderRecord& order = *record->payOrder;
        EngineLog().Log(LOG_ALWAYS, u"[resp] share pre sid:%s order_id:%s, expire_days(%d), pay_type(%d)\r\n",
                        order.sid, order.orderId, order.expireDays, order.payType);
        GetCmdMgr().ReqShareCreate(order.orderId, static_cast<uint32_t>(order.payType), notice.clientContext);
    }
}

void CLocalStoreMgr::OnShareCancelReply(CmdContext& context) {
    ShareCancelNotice notice;
    FillReplyHeader(notice, context);
    // A cancelled link is identified by its short URL and a cancelled node by its path; whichever
    // the request carried becomes the target.
    notice.target = context.handlerParams.GetParam(u"shorturl");
    if (notice.target.empty()) notice.target = context.handlerParams.GetParam(u"path");
    if (context.errorClass != 0) {
        notice.message = context.serverMessage;
        EngineLog().Log(LOG_ALWAYS, u"[resp] share cancel failed %d\r\n", context.serverErrno);
    } else {
        EngineLog().Log(LOG_ALWAYS, u"[resp] share cancel ok: %s\r\n", notice.target);
    }
    NotifyUI(kNotifyShareCancelled, sizeof(notice), &notice);
}

void CLocalStoreMgr::OnSharePasswordReply(CmdContext& context) {
    SharePasswordNotice notice;
    FillReplyHeader(notice, context);
    notice.shorturl = context.handlerParams.GetParam(u"shorturl");
    std::unique_ptr<SharePasswordRecord> record = TakeRecord<SharePasswordRecord>(context);
    if (context.errorClass != 0 || !record) {
        notice.message = context.serverMessage;
        EngineLog().Log(LOG_ALWAYS, u"[resp] share password failed %d\r\n", context.serverErrno);
    } else {
        // An empty password in a good reply means the link now has none, and the log line shows it
        // as enable(0).
        notice.password = record->pwd;
        EngineLog().Log(LOG_ALWAYS, u"[resp] share password enable(%d) %s\r\n", record->pwd.empty() ? 0 : 1,
                        notice.shorturl);
    }
    NotifyUI(kNotifySharePassword, sizeof(notice), &notice);
}

void CLocalStoreMgr::OnSendLinkReply(CmdContext& context) {
    SendLinkNotice notice;
    FillReplyHeader(notice, context);
    std::unique_ptr<SendResultRecord> record = TakeRecord<SendResultRecord>(context);
    // Two levels of result: the error class covers the request itself, while a request that went
    // through still carries the service's own status and message about the sending.
    if (context.errorClass != 0) {
        notice.message = context.serverMessage;
        EngineLog().Log(LOG_ALWAYS, u"[resp] SendLinkToSmsOrEmail failed %d\r\n", context.serverErrno);
    } else if (record) {
        notice.retstatus = record->retstatus;
        notice.message = record->retmsg;
        EngineLog().Log(LOG_ALWAYS, u"[resp] SendLinkToSmsOrEmail Succedd!\r\n");
    }
    NotifyUI(kNotifyShareLinkSent, sizeof(notice), &notice);
}

void CLocalStoreMgr::OnEnterpriseListReply(CmdContext& context) {
    if (context.errorClass != 0) {
        EngineLog().Log(LOG_ALWAYS, u"[resp] user enterprise list failed %d\r\n", context.serverErrno);
        return;
    }
    // The request decides whether the UI is told: only a notify_ui of exactly "1" leads to a
    // notice, so a refresh made for internal use stays silent.
    if (context.handlerParams.GetParam(u"notify_ui") != u"1") {
        EngineLog().Log(LOG_ALWAYS, u"[resp] user enterprise list, count:%d\r\n", 0);
        return;
    }
    EnterpriseListNotice notice;
    notice.sequence = context.sequence;
    // The entries come from the process-wide list, not from this context. Working on a copy lets
    // the loop below fill in extra without touching the shared list.
    notice.entries = ProcessEnterpriseList().Copy();
    const CSyncConfig& cfg = GetSyncConfig();
    // Sets extra to 1 for the enterprises this account already has a configuration for, and to 0
    // for the others.
    for (EnterpriseEntry& entry : notice.entries)
        entry.extra = cfg.IsUserConfiged(cfg.AccountId(), entry.eid, false) ? 1 : 0;
    EngineLog().Log(LOG_ALWAYS, u"[resp] user enterprise list, count:%d\r\n",
                    static_cast<int>(notice.entries.size()));
    NotifyUI(kNotifyEnterpriseList, sizeof(notice), &notice);
}

void CLocalStoreMgr::OnJumpUrlReply(CmdContext& context) {
    std::unique_ptr<CStringPair> record = TakeRecord<CStringPair>(context);
    // A failure is only logged; the UI gets no notice and so must not count on an answer.
    if (context.errorClass != 0 || !record) {
        EngineLog().Log(LOG_ALWAYS, u"[resp] get JumpUrl failed %d\r\n", context.serverErrno);
        return;
    }
    NotifyText(kNotifyJumpUrl, record->second);
    EngineLog().Log(LOG_ALWAYS, u"[resp] get JumpUrl ok\r\n");
}

void CLocalStoreMgr::OnOverdueReply(CmdContext& context) {
    std::unique_ptr<OverdueRecord> record = TakeRecord<OverdueRecord>(context);
    if (context.errorClass != 0) {
        EngineLog().Log(LOG_ALWAYS, u"[resp] AckCheckIsOverdue failed %d\r\n", context.serverErrno);
        return;
    }
    // The tip needs both a set delete flag and a text. A good reply with the flag at 0 or with
    // nothing to show ends here quietly.
    if (!record || record->isDelete == 0 || record->deleteContent.empty()) return;
    FixedNoticeText text = BuildFixedNoticeText(record->deleteContent);
    NotifyUI(kNotifyOverdueTip, sizeof(text), &text);
}

void CLocalStoreMgr::OnShareExpireReply(CmdContext& context) {
    ShareExpireNotice notice;
    notice.shorturl = context.handlerParams.GetParam(u"shorturl");
    std::unique_ptr<ShareExpiryRecord> record = TakeRecord<ShareExpiryRecord>(context);
    if (context.errorClass != 0 || !record) {
        // The failure notice carries the short URL and the service's message; the expiry fields
        // keep their initial values.
        notice.message = context.serverMessage;
        NotifyUI(kNotifyShareExpiry, sizeof(notice), &notice);
        EngineLog().Log(LOG_ALWAYS, u"[resp] AckShareSetExpire failed %d,msg:%s\r\n", context.serverErrno,
                        notice.message);
        return;
    }
    notice.renewTips = record->renewTips;
    notice.expire = record->expire;
    notice.expireDayCount = record->expireDayCount;
    NotifyUI(kNotifyShareExpiry, sizeof(notice), &notice);
}

void CLocalStoreMgr::OnNoticeListReply(CmdContext& context) {
    std::unique_ptr<NoticeRecord> record = TakeRecord<NoticeRecord>(context);
    // Notices are optional extras, so a failed or empty answer is dropped without a log line or a
    // message to the user.
    if (context.errorClass != 0 || !record) return;
    NoticeInfo info = BuildNoticeInfo(*record);
    NotifyUI(kNotifyNotice, sizeof(info), &info);
}
