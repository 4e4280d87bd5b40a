/*
 * Gathers figures about transfers, errors and conflicts under one lock and turns them into JSON
 * records for the host. Transfer samples only add up in members; OnStateChange opens and closes
 * the phases and builds the speed and conflict events from them. An accepted error sample and a
 * network test result go out straight away. Events take one path: Send calls BuildRecord, which
 * wraps the event with the header, and the host gets the result. Since BuildRecord takes the lock
 * itself, methods build their event under the lock, release it, and only then call Send.
 */
#include "engine/stats/sync_stat_collector.h"

#include "foundation/config/sync_config.h"
#include "foundation/crypto/hash.h"
#include "foundation/log/log_file.h"
#include "platform/ini/ini.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "protocol/cmd/cmd_error.h"
#include "protocol/cmd/command_ids.h"

namespace {

constexpr char kProductName[] = "Vesk云盘";

bool LooksLikePath(std::string_view text) {
    // Searching the UTF-8 bytes is exact: these three characters are ASCII, and an ASCII byte does
    // not occur inside a multi-byte UTF-8 sequence.
    return text.find_first_of("\\/:") != std::string_view::npos;
}

// One leading minus sign is accepted, so "-5" passes, while an empty text and a lone "-" do not.
bool AllDigits(WStringView s) {
    if (!s.empty() && s[0] == u'-') s.remove_prefix(1);
    if (s.empty()) return false;
    for (char16_t c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// Keeps the low 32 bits of a 64-bit figure: 5368709120 bytes (5 GiB) goes into the record as
// 1073741824.
Json::Value U32(uint64_t v) {
    return Json::Value(static_cast<Json::UInt>(static_cast<uint32_t>(v)));
}

}  // namespace

std::string StatErrorDetail(WStringView detail) {
    static constexpr WStringView kErrnoPrefix = u"err_";
    static constexpr WStringView kDownloadFailure = u"文件下载失败，请尝试关闭同步重新开启_";
    // The detail must be longer than the prefix and the rest must be a number to its end: "err_5"
    // is returned, "err_" and "err_5 a.txt" both give an empty text. This full match is what keeps
    // a name appended to a known prefix out of the record.
    for (WStringView prefix : {kErrnoPrefix, kDownloadFailure})
        if (detail.size() > prefix.size() && detail.substr(0, prefix.size()) == prefix &&
            AllDigits(detail.substr(prefix.size())))
            return WideToUtf8(detail);
    return {};
}

std::string StatTextWithoutPath(WStringView text) {
    const std::string utf8 = WideToUtf8(text);
    return LooksLikePath(utf8) ? std::string() : utf8;
}

StatHeaderInfo StatHeaderFromConfig(const CSyncConfig& config) {
    StatHeaderInfo h;
    h.clientVersion = config.ProgramVersion();
    h.screenSize = ScreenSizeText();
    h.osVersion = config.OsVersionText();
    h.ieVersion = config.IeVersion();
    h.machineText2 = config.MachineText2();
    const WString iniPath = config.SyncIniPath();
    // Without an ini path the key stays empty and the other header texts are still filled in.
    if (!iniPath.empty()) h.appKey = WideToUtf8(IniReadString(iniPath, u"server", u"stat_key"));
    h.deviceId = config.DeviceId();
    h.deviceType = config.DeviceType();
    h.accountId = config.AccountId();
    h.enterpriseId = config.EnterpriseId();
    h.fileSystemName = config.FileSystemName();
    h.ssl = config.ssl.load();
    h.sslTest = config.tuning.sslTest;
    return h;
}

SyncStatCollector::SyncStatCollector(ISyncStatHost* host, CLogFile* log) : host_(host), log_(log) {
    // Base of the header's "run" seconds; the phase resets leave it alone.
    startTick_ = GetTickCount();
}

CLogFile& SyncStatCollector::Log() const {
    return log_ ? *log_ : EngineLog();
}

StatHeaderInfo SyncStatCollector::Header() const {
    return host_ ? host_->StatHeader() : StatHeaderFromConfig(GetSyncConfig());
}

void SyncStatCollector::SetUploadLimit(int32_t value) {
    std::lock_guard<std::mutex> g(lock_);
    uploadLimit_ = value;
}

void SyncStatCollector::SetDownloadLimit(int32_t value) {
    std::lock_guard<std::mutex> g(lock_);
    downloadLimit_ = value;
}

void SyncStatCollector::AddCommandSample(int32_t command, uint32_t durationMs, uint32_t speedDown,
                                         uint32_t speedUp, const WString& serverAddress) {
    if (command == kCmdLogin || command == kCmdGetNodeList)
        Log().Log(LOG_ALWAYS, u"[stat] command %s, %dms\r\n", ApiMethodTable(command),
                  static_cast<int>(durationMs));
    // The figure is decided and copied under the lock but handed to the host after it is released,
    // so a host that calls back into the collector does not deadlock.
    bool figure = false;
    uint32_t peak = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (command == 32) {
            if (speedDown > downloadPeak_) downloadPeak_ = speedDown;
            // The first non-empty address of the phase stays; later commands do not replace it
            // until a reset clears it.
            if (downloadServer_.empty()) downloadServer_ = serverAddress;
        } else if (command == 40 || command == 42) {
            if (speedUp > uploadPeak_) uploadPeak_ = speedUp;
            // The test looks at the phase's peak, not at this sample. With a peak of 300, a sample
            // of 100 hands 300 to the host again; once the peak reaches 1024, nothing more is
            // handed over until a reset clears it.
            if (uploadPeak_ > 50 && uploadPeak_ < 1024) {
                figure = host_ != nullptr;
                peak = uploadPeak_;
            }
            if (uploadServer_.empty()) uploadServer_ = serverAddress;
        }
    }
    if (figure) host_->SetUploadSpeedFigure(static_cast<int32_t>(peak));
}

void SyncStatCollector::AddDownloadDone(uint64_t size, uint64_t foundLocally, bool found) {
    std::lock_guard<std::mutex> g(lock_);
    ++downloadCount_;
    downloadSize_ += size;
    downloadFound_ += foundLocally;
    if (found) ++downloadFoundCount_;
}

void SyncStatCollector::AddUploadDone(uint64_t size, uint64_t alreadyStored, uint64_t sent, bool doneAtOnce) {
    std::lock_guard<std::mutex> g(lock_);
    ++uploadCount_;
    uploadSize_ += size;
    uploadStored_ += alreadyStored;
    // The sent bytes show up in GetFigures only; the speed event does not carry them.
    uploadSent_ += sent;
    if (doneAtOnce) ++uploadStoredCount_;
}

bool SyncStatCollector::AddErrorSample(int32_t kind, int32_t code, int32_t engineState,
                                       const CmdErrorInfo* info) {
    Json::Value event(Json::objectValue);
    {
        std::lock_guard<std::mutex> g(lock_);
        // Kinds 10 and 21 are throttled per code, so two different codes of kind 10 both get
        // through. For other kinds the code is folded to 0, and a second code of the same kind
        // waits out the interval.
        const std::pair<int32_t, int32_t> key{kind, (kind == 10 || kind == 21) ? code : 0};
        const uint32_t now = GetTickCount();
        auto it = throttle_.find(key);
        // Unsigned subtraction stays right when the tick counter wraps: last report at 4294960000,
        // now 5000, gives 12296 ms, and the sample is dropped. A dropped sample changes nothing:
        // it is not counted and does not extend the interval.
        if (it != throttle_.end() && now - it->second < kStatErrorThrottleMs) return false;
        throttle_[key] = now;
        ++errorCount_;
        errorKind_ = kind;
        errorCode_ = code;
        errorState_ = engineState;
        if (info) {
            errorCommand_ = WideToUtf8(info->method);
            errorAddress_ = WideToUtf8(info->serverAddr);
            errorDetail_ = info->detail;
        } else {
            // Cleared so that an error without details does not go out with the command and
            // address of the one before it.
            errorCommand_.clear();
            errorAddress_.clear();
            errorDetail_.clear();
        }
        event["errtype"] = errorKind_;
        event["errcode"] = errorCode_;
        event["errcounts"] = static_cast<Json::UInt>(errorCount_);
        event["st"] = errorState_;
        event["errip"] = errorAddress_;
        event["cmd"] = errorCommand_;
        event["ext"] = StatErrorDetail(errorDetail_);
    }
    // Must stay outside the lock scope above: BuildRecord locks the same non-recursive mutex.
    Send("error", event);
    return true;
}

void SyncStatCollector::AddConflict(const WString& fileExtension, const std::string& message) {
    std::lock_guard<std::mutex> g(lock_);
    ++conflictCount_;
    // Conflicts are counted, but only the latest message and extension are kept for the one record
    // that OnStateChange builds.
    conflictMessage_ = message;
    conflictExtension_ = fileExtension;
}

// The caller holds the lock. Both peaks and both server addresses are cleared here and in
// ResetUploadLocked alike, so starting or closing either phase drops them for both directions;
// counts and sizes are cleared for the own direction only. The limits survive.
void SyncStatCollector::ResetDownloadLocked() {
    downloadCount_ = 0;
    downloadDuration_ = 0;
    downloadSize_ = 0;
    downloadFound_ = 0;
    downloadFoundCount_ = 0;
    downloadPeak_ = 0;
    uploadPeak_ = 0;
    uploadServer_.clear();
    downloadServer_.clear();
}

void SyncStatCollector::ResetUploadLocked() {
    downloadPeak_ = 0;
    uploadCount_ = 0;
    uploadDuration_ = 0;
    uploadSize_ = 0;
    uploadSent_ = 0;
    uploadStored_ = 0;
    uploadStoredCount_ = 0;
    uploadPeak_ = 0;
    uploadServer_.clear();
    downloadServer_.clear();
}

void SyncStatCollector::ResetErrorLocked() {
    errorCount_ = 0;
    errorKind_ = 0;
    errorCode_ = 0;
    errorState_ = 0;
    errorCommand_.clear();
    errorAddress_.clear();
    errorDetail_.clear();
    // Forgetting the report times lets an error seen in the last phase be reported again at once
    // in the new one.
    throttle_.clear();
}

// The caller holds the lock and has already turned the duration from a start tick into elapsed
// milliseconds. Both directions use the same keys, and "type" tells them apart.
Json::Value SyncStatCollector::SpeedEventLocked(bool upload) const {
    Json::Value e(Json::objectValue);
    if (upload) {
        e["type"] = "up";
        e["count"] = U32(uploadCount_);
        e["size"] = U32(uploadSize_);
        e["have"] = U32(uploadStored_);
        e["time"] = U32(uploadDuration_);
        e["ip"] = WideToUtf8(uploadServer_);
        e["max"] = U32(uploadPeak_);
        // A negative limit goes out as its unsigned 32-bit value: -1 becomes 4294967295.
        e["limit"] = U32(static_cast<uint32_t>(uploadLimit_));
        e["havecount"] = U32(uploadStoredCount_);
    } else {
        e["type"] = "dl";
        e["count"] = U32(downloadCount_);
        e["size"] = U32(downloadSize_);
        e["have"] = U32(downloadFound_);
        e["time"] = U32(downloadDuration_);
        e["ip"] = WideToUtf8(downloadServer_);
        e["max"] = U32(downloadPeak_);
        e["limit"] = U32(static_cast<uint32_t>(downloadLimit_));
        e["havecount"] = U32(downloadFoundCount_);
    }
    return e;
}

void SyncStatCollector::OnStateChange(int32_t oldState, int32_t newState) {
    // Events are collected here under the lock and sent after it is released, a conflict before a
    // speed event.
    std::vector<std::pair<const char*, Json::Value>> records;
    {
        std::lock_guard<std::mutex> g(lock_);
        const uint32_t now = GetTickCount();
        // A call with equal states keeps the error figures and the throttle, but still flushes
        // pending conflicts below.
        if (oldState != newState) ResetErrorLocked();
        if (conflictCount_ != 0) {
            Json::Value c(Json::objectValue);
            c["counts"] = static_cast<Json::UInt>(conflictCount_);
            c["msg"] = LooksLikePath(conflictMessage_) ? std::string() : conflictMessage_;
            c["fileext"] = StatTextWithoutPath(conflictExtension_);
            records.emplace_back("conflict", std::move(c));
            conflictCount_ = 0;
            conflictMessage_.clear();
            conflictExtension_.clear();
        }
        if (newState == 3) {
            ResetDownloadLocked();
            // While the phase runs, the duration member holds its start tick; the step from 3 to 4
            // turns it into elapsed time. Start 10000 and end 25000 give 15000 ms.
            downloadDuration_ = now;
        } else if (oldState == 3 && newState == 4) {
            downloadDuration_ = now - downloadDuration_;
            // The event has to be built before the reset wipes its figures. A phase without a
            // finished download yields no record, and leaving state 3 for anything but 4 yields
            // none either.
            if (downloadCount_ != 0) records.emplace_back("speed", SpeedEventLocked(false));
            ResetDownloadLocked();
        }
        if (newState == 5) {
            ResetUploadLocked();
            // Same scheme as for downloads: start tick now, elapsed time at the step from 5 to 6.
            uploadDuration_ = now;
        } else if (oldState == 5 && newState == 6) {
            uploadDuration_ = now - uploadDuration_;
            if (uploadCount_ != 0) records.emplace_back("speed", SpeedEventLocked(true));
            ResetUploadLocked();
        }
    }
    for (auto& [key, event] : records) Send(key, event);
}

// Test results bypass the figures and the throttle: each call builds one record.
void SyncStatCollector::AddProxyTest(const ProxyTestResult& r) {
    Json::Value e(Json::objectValue);
    e["sip"] = WideToUtf8(r.clientIp);
    e["name"] = WideToUtf8(r.name);
    e["useproxy"] = r.useProxy;
    e["timeout"] = r.timeout;
    e["dapi"] = WideToUtf8(r.directApi);
    e["papi"] = WideToUtf8(r.proxyApi);
    e["dsize"] = r.directSize;
    e["psize"] = r.proxySize;
    e["dspd"] = r.directSpeed;
    e["pspd"] = r.proxySpeed;
    e["old"] = r.old;
    Send("proxy", e);
}

void SyncStatCollector::AddTransferSpeedTest(const WString& host1, int32_t speed1, const WString& host2,
                                             int32_t speed2) {
    Json::Value e(Json::objectValue);
    e["host1"] = WideToUtf8(host1);
    e["speed1"] = speed1;
    e["host2"] = WideToUtf8(host2);
    e["speed2"] = speed2;
    Send("tsspeed", e);
}

void SyncStatCollector::AddConnectionTest(bool proxyConfigured, bool directPassed, bool proxyPassed) {
    Json::Value e(Json::objectValue);
    e["ie"] = proxyConfigured;
    e["direct"] = directPassed;
    e["proxy"] = proxyPassed;
    Send("ieproxy", e);
}

std::string SyncStatCollector::GetDeviceDigest() {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!deviceDigest_.empty()) return deviceDigest_;
    }
    // Computed without the lock because Header may call the host. Two threads may both get here;
    // the first digest stored wins and both return it. It then stays for the collector's lifetime,
    // even if the host's text changes later.
    const std::string digest = WideToUtf8(StringMd5Hex(Header().machineText2));
    std::lock_guard<std::mutex> g(lock_);
    if (deviceDigest_.empty()) deviceDigest_ = digest;
    return deviceDigest_;
}

// Must be called without the lock, which is taken here and in GetDeviceDigest.
Json::Value SyncStatCollector::BuildRecord(const std::string& eventKey, const Json::Value& event,
                                           uint32_t time, int32_t acc) {
    const StatHeaderInfo info = Header();
    const std::string digest = GetDeviceDigest();
    uint32_t startTick;
    int32_t drift;
    {
        std::lock_guard<std::mutex> g(lock_);
        startTick = startTick_;
        drift = drift_;
    }
    const uint32_t now = GetTickCount();

    Json::Value header(Json::objectValue);
    header["n"] = kProductName;
    header["vn"] = info.clientVersion;
    header["os"] = "windows";
    header["sc"] = WideToUtf8(info.screenSize);
    header["ov"] = WideToUtf8(info.osVersion) + " ie" + info.ieVersion;
    header["m2"] = digest;
    header["ct"] = static_cast<Json::UInt>(now);
    header["co"] = "CN";
    header["la"] = "zh";
    header["ch"] = "_Vesk";
    header["k"] = info.appKey;
    Json::Value ext(Json::objectValue);
    ext["mid"] = info.deviceId;
    ext["devtype"] = info.deviceType;
    ext["zid"] = WideToUtf8(info.accountId);
    ext["eid"] = WideToUtf8(info.enterpriseId);
    ext["fscache"] = WideToUtf8(info.fileSystemName);
    // Whole seconds since construction, rounded down: start tick 1000 and now 66500 give 65.
    ext["run"] = static_cast<Json::UInt>((now - startTick) / 1000);
    ext["ssl"] = info.ssl;
    ext["sslt"] = info.sslTest;
    ext["drift"] = drift;
    header["ext"] = ext;

    Json::Value item(Json::objectValue);
    item["time"] = static_cast<Json::UInt>(time);
    item["key"] = eventKey;
    item["acc"] = acc;
    item["seg"] = event;
    // "event" is an array even though it holds a single item.
    Json::Value events(Json::arrayValue);
    events.append(item);

    Json::Value record(Json::objectValue);
    record["header"] = header;
    record["event"] = events;
    return record;
}

void SyncStatCollector::Send(const std::string& eventKey, const Json::Value& event) {
    const Json::Value record = BuildRecord(eventKey, event, GetTickCount(), 1);
    if (host_) host_->SendStat(record, 1);
}

SyncStatCollector::Figures SyncStatCollector::GetFigures() const {
    std::lock_guard<std::mutex> g(lock_);
    // Filled by position, so the order must match the members of Figures; swapping two of the same
    // type would still compile. During a running phase the duration returned is the start tick,
    // not an elapsed time.
    return Figures{downloadCount_, downloadDuration_,  downloadSize_,   downloadFound_, downloadFoundCount_,
                   downloadPeak_,  uploadCount_,       uploadDuration_, uploadSize_,    uploadSent_,
                   uploadStored_,  uploadStoredCount_, uploadPeak_,     downloadLimit_, uploadLimit_,
                   uploadServer_,  downloadServer_,    errorCount_,     errorKind_,     errorCode_,
                   errorState_,    conflictCount_};
}
