// The sync statistics collector: what each phase of the sync did (files and bytes
// downloaded during the cloud check and uploaded during monitoring, blocks found on disk or
// already held by the service, peak speeds, server addresses), error and conflict samples,
// and the outcome of the network tests. Each finished phase, each error kind (at most once
// per 30 minutes and phase) and each test result becomes one record: a JSON object with a
// "header" and one "event", handed to the statistics sender.
//
// Records never carry file paths or names: an error detail is sent only in its two
// path-free forms ("err_<errno>" and the download failure text with its errno), else as an
// empty text; a conflict message or file extension that holds a path separator or a colon
// is sent as an empty text.
//
// Threads: every member is guarded by the collector's lock, so samples may come from any
// thread; records are handed to the sender outside the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <json/json.h>

#include "engine/conflict/conflict.h"
#include "platform/base/types.h"

class CLogFile;
class CSyncConfig;
struct CmdErrorInfo;

// What the record header tells about the client and the account.
struct StatHeaderInfo {
    std::string clientVersion;
    WString screenSize;  // "%d*%d"
    WString osVersion;
    std::string ieVersion;
    WString machineText2;  // the device "m2" text; the header carries its MD5
    std::string appKey;    // the statistics application key (32 lower-case hex digits)
    std::string deviceId;
    std::string deviceType;
    WString accountId;
    WString enterpriseId;
    WString fileSystemName;  // of the sync folder's volume
    int32_t ssl = 0;
    int32_t sslTest = 0;
};

// The API endpoint speed test's result.
struct ProxyTestResult {
    WString clientIp;  // "sip"
    WString name;      // "name": the chosen address's name
    bool useProxy = false;
    int32_t timeout = 0;  // elapsed ms
    WString directApi;    // "dapi"
    WString proxyApi;     // "papi"
    int32_t directSize = 0;
    int32_t proxySize = 0;
    int32_t directSpeed = 0;
    int32_t proxySpeed = 0;
    bool old = false;  // a saved choice was reused
};

// What the collector asks of the rest of the engine; any thread calls it. Without a host
// nothing is sent and the header comes from the program's settings store.
class ISyncStatHost {
public:
    // CStat::Send (record, send flag); the collector does not look at the result.
    virtual int SendStat(const Json::Value& record, int sendFlag) = 0;
    // The header's texts.
    virtual StatHeaderInfo StatHeader() = 0;
    // The task lists' upload speed figure (KB/s).
    virtual void SetUploadSpeedFigure(int32_t kbps) = 0;

protected:
    ~ISyncStatHost() = default;
};

// The header's texts from a settings store; the application key is the "stat_key" value
// of section "server" of its "sync.ini".
StatHeaderInfo StatHeaderFromConfig(const CSyncConfig& config);

inline constexpr uint32_t kStatErrorThrottleMs = 1800000;
inline constexpr int32_t kStatDrift = 10;

// The figures of the downloads that ended.
class IDownloadStats {
public:
    // size: the file's; foundLocally: what of it was found on disk; found: none was fetched.
    virtual void AddDownloadDone(uint64_t size, uint64_t foundLocally, bool found) = 0;

protected:
    ~IDownloadStats() = default;
};

class SyncStatCollector final : public IConflictStats, public IDownloadStats {
public:
    // log: the engine log when null.
    explicit SyncStatCollector(ISyncStatHost* host = nullptr, CLogFile* log = nullptr);
    SyncStatCollector(const SyncStatCollector&) = delete;
    SyncStatCollector& operator=(const SyncStatCollector&) = delete;

    void SetUploadLimit(int32_t value);
    void SetDownloadLimit(int32_t value);

    // Every command reply: command id, duration (ms), the library's "speed_down" and
    // "speed_up", the server address.
    void AddCommandSample(int32_t command, uint32_t durationMs, uint32_t speedDown, uint32_t speedUp,
                          const WString& serverAddress);
    void AddDownloadDone(uint64_t size, uint64_t foundLocally, bool found) override;
    void AddUploadDone(uint64_t size, uint64_t alreadyStored, uint64_t sent, bool doneAtOnce);
    // True when an "error" record was sent.
    bool AddErrorSample(int32_t kind, int32_t code, int32_t engineState, const CmdErrorInfo* info);
    void AddConflict(const WString& fileExtension, const std::string& message) override;
    void OnStateChange(int32_t oldState, int32_t newState);

    void AddProxyTest(const ProxyTestResult& result);
    void AddTransferSpeedTest(const WString& host1, int32_t speed1, const WString& host2, int32_t speed2);
    void AddConnectionTest(bool proxyConfigured, bool directPassed, bool proxyPassed);

    Json::Value BuildRecord(const std::string& eventKey, const Json::Value& event, uint32_t time,
                            int32_t acc);
    // The MD5 hex of the device "m2" text, computed once.
    std::string GetDeviceDigest();

    // Snapshot of the figures, for the engine's own use and for tests.
    struct Figures {
        uint32_t downloadCount, downloadDuration;
        uint64_t downloadSize, downloadFound;
        uint32_t downloadFoundCount, downloadPeak;
        uint32_t uploadCount, uploadDuration;
        uint64_t uploadSize, uploadSent, uploadStored;
        uint32_t uploadStoredCount, uploadPeak;
        int32_t downloadLimit, uploadLimit;
        WString uploadServer, downloadServer;
        uint32_t errorCount;
        int32_t errorKind, errorCode, errorState;
        uint32_t conflictCount;
    };
    Figures GetFigures() const;

private:
    void ResetDownloadLocked();
    void ResetUploadLocked();
    void ResetErrorLocked();
    Json::Value SpeedEventLocked(bool upload) const;
    void Send(const std::string& eventKey, const Json::Value& event);
    StatHeaderInfo Header() const;
    CLogFile& Log() const;

    mutable std::mutex lock_;
    ISyncStatHost* const host_;
    CLogFile* const log_;

    uint32_t downloadCount_ = 0;
    uint32_t downloadDuration_ = 0;
    uint64_t downloadSize_ = 0;
    uint64_t downloadFound_ = 0;
    uint32_t downloadFoundCount_ = 0;
    uint32_t downloadPeak_ = 0;
    uint32_t uploadCount_ = 0;
    uint32_t uploadDuration_ = 0;
    uint64_t uploadSize_ = 0;
    uint64_t uploadSent_ = 0;
    uint64_t uploadStored_ = 0;
    uint32_t uploadStoredCount_ = 0;
    uint32_t uploadPeak_ = 0;
    int32_t downloadLimit_ = 0;
    int32_t uploadLimit_ = 0;
    WString uploadServer_;
    WString downloadServer_;
    uint32_t errorCount_ = 0;
    int32_t errorKind_ = 0;
    int32_t errorCode_ = 0;
    int32_t errorState_ = 0;
    std::string errorCommand_;
    std::string errorAddress_;
    WString errorDetail_;
    uint32_t startTick_ = 0;
    int32_t drift_ = kStatDrift;
    uint32_t conflictCount_ = 0;
    std::string conflictMessage_;
    WString conflictExtension_;
    // Last report of an error key: (kind, code) for kinds 10 and 21, else (kind, 0).
    std::map<std::pair<int32_t, int32_t>, uint32_t> throttle_;
    std::string deviceDigest_;
};

// The error detail as records carry it (UTF-8): the path-free forms only, else empty.
std::string StatErrorDetail(WStringView detail);
// A text as records may carry it (UTF-8): empty when it holds '\\', '/' or ':'.
std::string StatTextWithoutPath(WStringView text);
