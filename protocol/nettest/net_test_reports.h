// What the network tests hand to the statistics collector. The collector lives in the
// engine; the engine gives each test a callback that forwards these records to it.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/base/types.h"

// The API endpoint choice: a new measurement, or a saved choice used again (old).
struct ApiChoiceReport {
    WString clientIp;       // the client IP the service saw
    WString name;           // name of the chosen address
    bool useProxy = false;  // the second (relay) address was chosen
    int32_t elapsedMs = 0;
    WString directApi;  // first address
    WString proxyApi;   // second address
    int32_t directSize = 0;
    int32_t proxySize = 0;
    int32_t directSpeed = 0;
    int32_t proxySpeed = 0;
    bool old = false;
};

using ApiChoiceReportFunc = std::function<void(const ApiChoiceReport&)>;
// (first host, first speed, second host, second speed)
using TransferSpeedReportFunc = std::function<void(const WString&, int32_t, const WString&, int32_t)>;
// (proxy configured, direct test passed, proxy test passed)
using ConnectionReportFunc = std::function<void(bool, bool, bool)>;
