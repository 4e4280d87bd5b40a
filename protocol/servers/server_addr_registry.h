// Which bare server addresses are "p" addresses and which are backup addresses, per source
// (download info, upload address, login configuration), and when each address last failed.
// URLs to such addresses carry "&addrtype=p" or "&addrtype=b"; a retry list can be
// reordered so that addresses that failed recently come last. Engine thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/base/types.h"

class ServerAddrRegistry {
public:
    enum Kind : int32_t { kKindP = 1, kKindBackup = 2 };

    static constexpr uint32_t kDefaultShortWindowMs = 300000;
    static constexpr uint32_t kDefaultLongWindowMs = 1800000;

    void SetWindows(uint32_t shortWindowMs, uint32_t longWindowMs);
    uint32_t ShortWindow() const { return shortWindow_; }
    uint32_t LongWindow() const { return longWindow_; }

    // A non-empty address with the type letter "p" becomes a "p" address of the command's
    // table (command 30: download, 40: upload, any other: general).
    void AddAddress(const WString& address, const WString& typeLetter, int32_t command);
    // Every non-empty entry of the comma-separated text becomes a backup address.
    void AddBackupList(const WString& list, int32_t command);

    // "&addrtype=p", "&addrtype=b" or empty, from the command's table.
    std::string AddrTypeSuffix(const WString& address, int32_t command) const;
    // True when the download, upload or general table knows the address.
    bool IsKnownAddress(const WString& address) const;

    // Notes a failed request to the address at the current tick.
    void RecordFailure(const WString& address);
    // Moves the addresses that failed within their window (the long one for known
    // addresses, the short one for others) to the end, keeping the order of both groups.
    void ReorderByFailures(std::vector<WString>& addresses) const;

private:
    using Table = std::map<WString, int32_t>;
    Table& TableOf(int32_t command);
    const Table& TableOf(int32_t command) const;

    uint32_t shortWindow_ = kDefaultShortWindowMs;
    uint32_t longWindow_ = kDefaultLongWindowMs;
    std::map<WString, uint32_t> failureTimes_;
    Table general_;
    Table download_;
    Table upload_;
};
