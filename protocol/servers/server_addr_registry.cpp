/*
 * Keeps three address tables, picked by command, and one failure time per address shared by all
 * commands. The tables supply the address-type suffix of a URL and also decide which failure
 * window applies when a retry list is reordered. Failure times are stored raw and judged only at
 * reordering, so changed windows also apply to failures already recorded.
 */
#include "protocol/servers/server_addr_registry.h"

#include "platform/time/time.h"

namespace {
constexpr int32_t kDownloadInfoCommand = 30;
constexpr int32_t kUploadAddrCommand = 40;
}  // namespace

ServerAddrRegistry::Table& ServerAddrRegistry::TableOf(int32_t command) {
    if (command == kDownloadInfoCommand) return download_;
    if (command == kUploadAddrCommand) return upload_;
    return general_;
}

// Shares the selection above; the cast is harmless because that overload only picks a member.
const ServerAddrRegistry::Table& ServerAddrRegistry::TableOf(int32_t command) const {
    return const_cast<ServerAddrRegistry*>(this)->TableOf(command);
}

void ServerAddrRegistry::SetWindows(uint32_t shortWindowMs, uint32_t longWindowMs) {
    shortWindow_ = shortWindowMs;
    longWindow_ = longWindowMs;
}

void ServerAddrRegistry::AddAddress(const WString& address, const WString& typeLetter, int32_t command) {
    if (address.empty() || typeLetter != u"p") return;
    // The last writer wins: an address listed later as a backup in the same table changes its
    // kind.
    TableOf(command)[address] = kKindP;
}

void ServerAddrRegistry::AddBackupList(const WString& list, int32_t command) {
    if (list.empty()) return;
    Table& table = TableOf(command);
    size_t start = 0;
    // A missing comma counts as one at the end of the text, so the last piece is stored too and
    // start then passes size(), ending the loop. "a,,b" stores a and b.
    while (start <= list.size()) {
        size_t comma = list.find(u',', start);
        if (comma == WString::npos) comma = list.size();
        if (comma > start) table[list.substr(start, comma - start)] = kKindBackup;
        start = comma + 1;
    }
}

std::string ServerAddrRegistry::AddrTypeSuffix(const WString& address, int32_t command) const {
    const Table& table = TableOf(command);
    auto it = table.find(address);
    if (it == table.end()) return {};
    if (it->second == kKindP) return "&addrtype=p";
    if (it->second == kKindBackup) return "&addrtype=b";
    return {};
}

bool ServerAddrRegistry::IsKnownAddress(const WString& address) const {
    for (const Table* table : {&download_, &upload_, &general_}) {
        auto it = table->find(address);
        if (it != table->end()) return it->second == kKindP || it->second == kKindBackup;
    }
    return false;
}

void ServerAddrRegistry::RecordFailure(const WString& address) {
    // A newer failure replaces the older time, which restarts the window.
    if (!address.empty()) failureTimes_[address] = GetTickCount();
}

void ServerAddrRegistry::ReorderByFailures(std::vector<WString>& addresses) const {
    if (failureTimes_.empty()) return;
    const uint32_t now = GetTickCount();
    std::vector<WString> usable;
    std::vector<WString> failed;
    for (WString& address : addresses) {
        // With the default windows, a failure 600000 ms ago still counts for a known address
        // (1800000) but no longer for an unknown one (300000).
        const uint32_t window = IsKnownAddress(address) ? longWindow_ : shortWindow_;
        auto it = failureTimes_.find(address);
        // Elapsed time in wrapping tick arithmetic, so that the tick count's wrap never
        // makes a fresh failure look old or an old one look fresh.
        const bool recent = it != failureTimes_.end() && static_cast<uint32_t>(now - it->second) < window;
        (recent ? failed : usable).push_back(std::move(address));
    }
    // If only A of A, B, C failed recently, the result is B, C, A. Nothing is dropped, so a list
    // whose addresses all failed keeps its order.
    addresses = std::move(usable);
    for (WString& address : failed) addresses.push_back(std::move(address));
}
