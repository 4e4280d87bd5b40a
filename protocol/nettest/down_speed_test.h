// The transfer speed test: collects the Download.SpeedTest replies of two hosts and
// reports both speeds once each host has answered.
#pragma once

#include <cstdint>

#include "platform/base/types.h"
#include "protocol/nettest/net_test_reports.h"

class CmdContext;

class CDownSpeedTest {
public:
    CDownSpeedTest() = default;
    virtual ~CDownSpeedTest() = default;
    CDownSpeedTest(const CDownSpeedTest&) = delete;
    CDownSpeedTest& operator=(const CDownSpeedTest&) = delete;

    // The two hosts the requests go to, stored before they are sent; starts a new round.
    void SetHosts(const WString& firstHost, const WString& secondHost);
    void SetReport(TransferSpeedReportFunc report) { report_ = std::move(report); }

    // Reply handler of Download.SpeedTest, on the engine thread.
    void OnReply(const CmdContext& context);

    bool Finished() const { return finished_ != 0; }
    bool FirstAnswered() const { return firstAnswered_ != 0; }
    bool SecondAnswered() const { return secondAnswered_ != 0; }
    int32_t FirstSpeed() const { return firstSpeed_; }
    int32_t SecondSpeed() const { return secondSpeed_; }

private:
    int32_t reserved0_ = 0;
    int32_t reserved1_ = 0;
    int32_t finished_ = 0;
    int32_t firstAnswered_ = 0;
    int32_t secondAnswered_ = 0;
    WString firstHost_;
    WString secondHost_;
    int32_t firstSpeed_ = 0;
    int32_t secondSpeed_ = 0;
    TransferSpeedReportFunc report_;
};

// The speed of a reply: its body bytes per millisecond of its transfer.
int32_t ReplySpeed(uint64_t bodyBytes, uint32_t durationMs);
