/*
 * Decides which of two API addresses the client uses and stores the choice in the sync
 * configuration. UseSaved first tries a forced choice, then a remembered one that is still valid
 * for the same client IP, and returns 1 only if a measurement is needed. The caller then calls
 * Start, which runs both probes, and calls Finish repeatedly until it returns true. Choices made
 * on these paths go through Choose. The start tick and the finished flag are never reset, so one
 * object measures at most once.
 */
#include "protocol/nettest/api_speed_test.h"

#include <cstdint>

#include "foundation/log/log_file.h"
#include "foundation/util/util.h"
#include "platform/text/text.h"
#include "platform/time/time.h"

namespace {

// The text to remove must not be empty: an empty match is found at the same place again and the
// loop would not end.
void RemoveAll(WString& text, WStringView what) {
    for (size_t at = text.find(what); at != WString::npos; at = text.find(what, at))
        text.erase(at, what.size());
}

// base + seconds without overflowing (a damaged saved time must not wrap into the past).
int64_t AddSeconds(int64_t base, int64_t seconds) {
    // The limit is tested by subtraction, which cannot overflow for positive seconds. With base at
    // INT64_MAX - 5 and 10 seconds, the result is INT64_MAX.
    if (seconds > 0 && base > INT64_MAX - seconds) return INT64_MAX;
    return base + seconds;
}

}  // namespace

WString NormalizeApiHost(WStringView host) {
    WString text = ToLowerAscii(host);
    RemoveAll(text, u"https://");
    RemoveAll(text, u"http://");
    return TrimW(text);
}

ApiSpeedTest::ApiSpeedTest(SpeedProbePair& probes) : probes_(probes) {}

// Reads the whole record and changes two fields, so the other endpoint data survives the write.
// The sink runs last and already finds the new choice in the configuration.
void ApiSpeedTest::Choose(int32_t index, const WString& name) {
    CSyncConfig& cfg = GetSyncConfig();
    ApiEndpointRecord record = cfg.ApiEndpoints();
    record.chosenIndex = index;
    record.chosenName = name;
    cfg.SetApiEndpoints(record);
    if (choice_) choice_(index, name);
}

int ApiSpeedTest::UseSaved(const ApiEndpointRecord& reply) {
    if (finished_ || running_ || startTick_) return 0;
    CSyncConfig& cfg = GetSyncConfig();
    CLogFile& log = EngineLog();

    // The default 3 forces nothing. A forced index needs only its own address; if that is empty,
    // the normal path below goes on.
    const int force = cfg.GetAccountInt(u"forceapiindex", 3);
    if (force == 1 && !reply.second.address.empty()) {
        Choose(1, reply.second.name);
        log.Log(LOG_ALWAYS, u"[ApiSpeedTest] Manual :index=%d, name=%s, http=%s \r\n", 1, reply.second.name,
                reply.second.address);
        return 0;
    }
    // 0 forces the first address, the same way.
    if (force == 0 && !reply.first.address.empty()) {
        Choose(0, reply.first.name);
        log.Log(LOG_ALWAYS, u"[ApiSpeedTest] Manual :index=%d, name=%s, http=%s \r\n", 0, reply.first.name,
                reply.first.address);
        return 0;
    }

    if (reply.first.address.empty() || reply.second.address.empty() ||
        reply.first.address == reply.second.address)
        return 0;

    int index = cfg.GetAccountInt(u"apiindex", 0);
    if (index < 0 || index > 2) index = 0;
    const int64_t savedAt = cfg.GetAccountInt64(u"apitime");
    const WString savedHttp = cfg.GetAccountString(u"http", u"");
    const WString savedName = cfg.GetAccountString(u"apiname", u"");
    const WString savedIp = cfg.GetAccountString(u"cip", u"");
    // Both conditions must hold. Saved at 1000 with 600 seconds to live, a choice is used up to
    // 1599 and measured again from 1600.
    if (reply.clientIp == savedIp && UnixTimeNow() < AddSeconds(savedAt, reply.expireSeconds)) {
        Choose(index, savedName);
        log.Log(LOG_ALWAYS, u"[ApiSpeedTest] Used old :index=%d, name=%s, http:%s \r\n", index, savedName,
                savedHttp);
        if (report_) {
            ApiChoiceReport old;
            old.clientIp = reply.clientIp;
            old.name = savedName;
            old.useProxy = index == 1;
            old.directApi = reply.first.address;
            old.proxyApi = reply.second.address;
            old.old = true;
            report_(old);
        }
        return 0;
    }
    return 1;
}

void ApiSpeedTest::Start(const ApiEndpointRecord& reply, const WString& apiHost, const WString& libraryPath) {
    if (finished_ || running_ || startTick_) return;
    CSyncConfig& cfg = GetSyncConfig();
    const int minMs = cfg.GetAccountInt(u"apitestmintime", 1000);
    const int maxMs = cfg.GetAccountInt(u"apitestmaxtime", 10000);
    // A negative setting cast directly would become a huge unsigned wait, so anything below 1
    // counts as 0.
    minMs_ = minMs > 0 ? static_cast<uint32_t>(minMs) : 0;
    maxMs_ = maxMs > 0 ? static_cast<uint32_t>(maxMs) : 0;
    reply_ = reply;
    running_ = 1;
    // A tick of 0 would read as "not started".
    const DWORD now = GetTickCount();
    startTick_ = now ? now : 1;
    EngineLog().Log(LOG_ALWAYS, u"[ApiSpeedTest] Start \r\n");
    // If the library cannot be bound, no probe runs, but the test already counts as started and
    // Finish still has to end it.
    if (probes_.Bind(libraryPath)) {
        WString url1 = reply.firstTestUrl;
        WString url2 = reply.secondTestUrl;
        Util::NormalizeHttpUrl(url1);
        Util::NormalizeHttpUrl(url2);
        probes_.Run(apiHost, url1, url2);
    }
}

bool ApiSpeedTest::Finish() {
    if (finished_ || startTick_ == 0) return false;
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 gives
    // 512 ms.
    const uint32_t elapsed = GetTickCount() - startTick_;
    // With limits of 1000 and 10000 ms, probes done after 400 ms still wait until 1000 has passed,
    // and a hanging probe is cut off after 10000.
    if (!(elapsed > maxMs_ || (elapsed > minMs_ && probes_.BothFinished()))) return false;

    finished_ = 1;
    // Must precede the reads below: it settles both results, and a probe still downloading gets
    // size 0.
    probes_.FinishBoth();
    const int32_t directSpeed = static_cast<int32_t>(probes_.First().Speed());
    const int32_t proxySpeed = static_cast<int32_t>(probes_.Second().Speed());
    const int32_t directBytes = probes_.First().Bytes();
    const int32_t proxyBytes = probes_.Second().Bytes();

    int32_t index = 0;
    WString name = reply_.first.name;
    WString address = reply_.first.address;
    // Speeds are whole bytes per millisecond. With limit 100, diff 20 and equal sizes, direct 50
    // against proxy 71 picks the second address; proxy 70 or direct 100 keeps the first.
    if (directSpeed < reply_.limit && proxyBytes >= directBytes && proxySpeed > directSpeed + reply_.diff) {
        index = 1;
        name = reply_.second.name;
        address = reply_.second.address;
    }
    Choose(index, name);

    CSyncConfig& cfg = GetSyncConfig();
    // If either side received nothing, the choice applies now but is not remembered, and the
    // earlier saved values stay. UseSaved reads these five values back as one set.
    if (directBytes != 0 && proxyBytes != 0) {
        cfg.SetAccountInt64(u"apitime", UnixTimeNow());
        cfg.SetAccountInt(u"apiindex", index);
        cfg.SetAccountValue(u"http", address);
        cfg.SetAccountValue(u"apiname", name);
        cfg.SetAccountValue(u"cip", reply_.clientIp);
    }
    EngineLog().Log(
        LOG_ALWAYS,
        u"[ApiSpeedTest] Finish: proxy[%d] name[%s] http[%s] time[%d] speed[D%d/P%d] Size[D%d/P%d]\r\n",
        index == 1 ? 1 : 0, name, address, static_cast<int32_t>(elapsed), directSpeed, proxySpeed,
        directBytes, proxyBytes);
    if (report_) {
        ApiChoiceReport r;
        r.clientIp = reply_.clientIp;
        r.name = name;
        r.useProxy = index == 1;
        r.elapsedMs = static_cast<int32_t>(elapsed);
        r.directApi = reply_.first.address;
        r.proxyApi = reply_.second.address;
        r.directSize = directBytes;
        r.proxySize = proxyBytes;
        r.directSpeed = directSpeed;
        r.proxySpeed = proxySpeed;
        r.old = false;
        report_(r);
    }
    // Unloads the library, so it comes after the last use of the probes.
    probes_.Unbind();
    running_ = 0;
    return true;
}
