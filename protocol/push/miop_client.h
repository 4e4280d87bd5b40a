// CMiopClient: one push connection. Packages in both directions are an 8-byte big-endian
// header (u16 version, u16 parameter length, u32 body length), the parameter text and the
// body. A request carries "u:<user>\nt:<hold>\nv:<version>\nk:<keep>" and an empty body; a
// reply body is a sequence of records (u64 message id, u32 length n, n bytes of JSON).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/push/tcp_socket.h"

struct MiopRecord {
    int index = 0;        // place in its package, from 0
    uint64_t id = 0;      // message id (only logged)
    uint32_t length = 0;  // content length as the record gives it
    std::string content;  // UTF-8 JSON
};

inline constexpr size_t kMiopHeaderSize = 8;
inline constexpr uint32_t kMiopMaxBody = 0x4000000;  // 64 MiB
inline constexpr size_t kMiopMaxUser = 32;

struct MiopHeader {
    uint16_t version = 0;
    uint16_t paramLength = 0;
    uint32_t bodyLength = 0;
};

MiopHeader ParseMiopHeader(std::string_view eightBytes);
// Header, parameter text and body of one package.
std::string BuildMiopPackage(uint16_t version, std::string_view params, std::string_view body);
// The records of a reply body, in order. A body under 12 bytes has none; a record whose 12
// header bytes do not fit ends the list; a content that runs past the end takes what is left.
std::vector<MiopRecord> ParseMiopRecords(std::string_view body);

class CMiopClient {
public:
    // Why the last ReadPackage/Poll failed.
    enum class Failure { None, NotConnected, Send, Receive, Closed, Oversized };

    CMiopClient() = default;

    // Above 0xFFFF is refused (false, unchanged).
    bool SetVersion(uint32_t version);
    // Only 1-600 seconds; false and unchanged otherwise.
    bool SetHoldTime(int64_t seconds);
    void SetKeep(bool keep) { keep_ = keep; }
    // At most 32 characters; a longer text is refused and the user is left empty.
    bool SetUser(const std::string& user);

    const std::string& User() const { return user_; }
    // "u:%s\nt:%I64d\nv:%I64d\nk:%I64d".
    std::string ParameterText() const;

    // "a.b.c.d:port" or "a.b.c.d" (port 80), dotted IPv4 only.
    bool Connect(const std::string& address, int timeoutSeconds);
    // One request package with the given body, in one send.
    bool SendRequest(std::string_view body);
    // Reads one reply package. A body length over 64 MiB ends the connection (the stream
    // cannot be followed any further) and fails.
    bool ReadPackage(std::vector<MiopRecord>& records);
    // Sets the receive and send time-outs, sends an empty request and reads the reply.
    bool Poll(std::vector<MiopRecord>& records, int timeoutSeconds);

    bool IsConnected() const { return socket_.IsConnected(); }
    // From another thread: ends a connect or a blocked receive at once.
    void Abort() { socket_.Abort(); }
    CTcpSocket& Socket() { return socket_; }

private:
    bool ReceiveExactly(size_t count, std::string& out);

    CTcpSocket socket_;
    uint16_t version_ = 3;
    int64_t holdTime_ = 300;
    bool keep_ = true;
    std::string user_;
    Failure failure_ = Failure::None;
};
