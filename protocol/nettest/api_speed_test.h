// The choice between the two API addresses the service's configuration reply names: the
// first normally reached directly, the second through a relay. After login both are
// measured once (two timed downloads of a speed probe pair), one is chosen, the choice is
// remembered per account for a while, and its name is what requests report as "feedback".
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/config/sync_config.h"
#include "platform/base/types.h"
#include "protocol/nettest/direct_speed_test.h"
#include "protocol/nettest/net_test_reports.h"

// Lower-cased, without any "https://" or "http://", blanks trimmed at both ends.
WString NormalizeApiHost(WStringView host);

class ApiSpeedTest {
public:
    // probes: the pair that runs the two measurements (it outlives this object).
    explicit ApiSpeedTest(SpeedProbePair& probes);
    ApiSpeedTest(const ApiSpeedTest&) = delete;
    ApiSpeedTest& operator=(const ApiSpeedTest&) = delete;

    void SetReport(ApiChoiceReportFunc report) { report_ = std::move(report); }
    // Called with (index, name) whenever a choice is made: forced, saved or measured.
    void SetChoiceSink(std::function<void(int32_t, const WString&)> sink) { choice_ = std::move(sink); }

    // 1 when a measurement is needed, else 0 (a forced or saved choice is taken, or there
    // is nothing to compare, or a test has already started).
    int UseSaved(const ApiEndpointRecord& reply);
    // Starts the measurement of both addresses through the probes' binding of the library
    // at libraryPath. apiHost goes to the probes' "Host" headers.
    void Start(const ApiEndpointRecord& reply, const WString& apiHost, const WString& libraryPath);
    // The engine's tick: ends the test when its time has come. True when it ended now.
    bool Finish();

    bool IsFinished() const { return finished_ != 0; }
    bool IsRunning() const { return running_ != 0; }
    DWORD StartTick() const { return startTick_; }
    uint32_t MinMs() const { return minMs_; }
    uint32_t MaxMs() const { return maxMs_; }

private:
    void Choose(int32_t index, const WString& name);

    SpeedProbePair& probes_;
    int32_t finished_ = 0;
    int32_t running_ = 0;
    DWORD startTick_ = 0;
    uint32_t minMs_ = 1000;
    uint32_t maxMs_ = 10000;
    ApiEndpointRecord reply_;  // the configuration the running test measures
    ApiChoiceReportFunc report_;
    std::function<void(int32_t, const WString&)> choice_;
};
