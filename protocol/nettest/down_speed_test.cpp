/*
 * Matches each speed test reply to one of two stored hosts by the host in its URL and turns its
 * size and duration into a speed. SetHosts has to come before the replies, since a reply from a
 * host not stored is only logged. The reply that completes the pair triggers the report and saves
 * the time of the test.
 */
#include "protocol/nettest/down_speed_test.h"

#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "foundation/util/util.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "protocol/cmd/cmd_context.h"

int32_t ReplySpeed(uint64_t bodyBytes, uint32_t durationMs) {
    // A duration of 0 counts as 1 ms, which avoids a division by zero. For example, 3000000 bytes
    // in 1500 ms give 2000; results above the int32_t range are held at its maximum.
    const uint64_t speed = bodyBytes / (durationMs ? durationMs : 1);
    return speed > 0x7fffffffULL ? 0x7fffffff : static_cast<int32_t>(speed);
}

void CDownSpeedTest::SetHosts(const WString& firstHost, const WString& secondHost) {
    firstHost_ = firstHost;
    secondHost_ = secondHost;
    // Clearing finished_ together with the answer flags is what allows the new round to report.
    finished_ = firstAnswered_ = secondAnswered_ = 0;
    firstSpeed_ = secondSpeed_ = 0;
}

void CDownSpeedTest::OnReply(const CmdContext& context) {
    CLogFile& log = EngineLog();
    const WString host = Util::GetHostFromUrl(Utf8ToWide(context.Url()));
    const HttpTaskResult& result = context.Result();
    const int32_t speed = ReplySpeed(result.dataLength, result.durationMs);
    // An empty host never matches: no request was sent to it.
    if (!host.empty() && host == firstHost_) {
        firstAnswered_ = 1;
        firstSpeed_ = speed;
        log.Log(LOG_ALWAYS, u"[DownSpeedTest] [%s,%d]", host, speed);
    } else if (!host.empty() && host == secondHost_) {
        secondAnswered_ = 1;
        secondSpeed_ = speed;
        log.Log(LOG_ALWAYS, u"[DownSpeedTest] [%s,%d]", host, speed);
    } else {
        log.Log(LOG_ALWAYS, u"[DownSpeedTest] error [%s|%s|%s]", host, firstHost_, secondHost_);
        return;
    }
    // One record per round: a late duplicate reply does not report again.
    if (finished_ || !firstAnswered_ || !secondAnswered_) return;
    finished_ = 1;
    if (report_) report_(firstHost_, firstSpeed_, secondHost_, secondSpeed_);
    GetSyncConfig().SetAccountInt64(u"DownSpeedTestTime", UnixTimeNow());
    log.Log(LOG_ALWAYS, u"[DownSpeedTest] End\r\n");
}
