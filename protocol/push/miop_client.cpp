/*
 * Encodes requests and decodes replies of the push protocol over one TCP socket. The setters fill
 * the fields that ParameterText turns into the request's parameter text, and Poll sends one
 * request and then reads one whole reply. Reading follows the header: first its eight bytes, then
 * the parameters, then the body, which is split into records. A failed step leaves its cause in
 * failure_.
 */
#include "protocol/push/miop_client.h"

#include <algorithm>

#include "foundation/log/log_file.h"
#include "platform/text/text.h"

MiopHeader ParseMiopHeader(std::string_view b) {
    MiopHeader h;
    // Too short an input gives a header of zeros, which reads as a package without parameters or
    // body.
    if (b.size() < kMiopHeaderSize) return h;
    h.version = BytesToUInt16(b.substr(0, 2));
    h.paramLength = BytesToUInt16(b.substr(2, 2));
    h.bodyLength = BytesToUInt32(b.substr(4, 4));
    return h;
}

std::string BuildMiopPackage(uint16_t version, std::string_view params, std::string_view body) {
    std::string out;
    out.reserve(kMiopHeaderSize + params.size() + body.size());
    out += UInt16ToBytes(version);
    // The length is capped at 0xFFFF and the text below is cut at the same point, so the header
    // always agrees with the parameter bytes that follow it.
    out += UInt16ToBytes(static_cast<uint16_t>(std::min<size_t>(params.size(), 0xFFFF)));
    out += UInt32ToBytes(static_cast<uint32_t>(body.size()));
    out.append(params.substr(0, 0xFFFF));
    out.append(body);
    return out;
}

std::vector<MiopRecord> ParseMiopRecords(std::string_view body) {
    std::vector<MiopRecord> records;
    if (body.size() < 12) return records;
    size_t offset = 0;
    while (offset < body.size()) {
        if (body.size() - offset < 12) break;
        MiopRecord r;
        r.index = static_cast<int>(records.size());
        r.id = BytesToUInt64(body.substr(offset, 8));
        r.length = BytesToUInt32(body.substr(offset + 8, 4));
        const size_t start = offset + 12;
        // A record may claim more than is there. In a body of 20 bytes whose first record gives
        // length 100, start is 12 and take is 8, so the content has 8 bytes while r.length stays
        // 100.
        const size_t take = std::min<size_t>(r.length, body.size() - start);
        r.content.assign(body.substr(start, take));
        EngineLog().Log(LOG_CHECKVER, u"[miop] read result idx:%d, id:%I64d, l:%u, c:%s", r.index + 1,
                        static_cast<long long>(r.id), r.length, Utf8ToWide(r.content));
        records.push_back(std::move(r));
        // The offset grows by at least 12 each time, so records with empty content cannot hold up
        // the loop.
        offset = start + take;
    }
    return records;
}

bool CMiopClient::SetVersion(uint32_t version) {
    if (version > 0xFFFF) return false;
    version_ = static_cast<uint16_t>(version);
    return true;
}

bool CMiopClient::SetHoldTime(int64_t seconds) {
    if (seconds < 1 || seconds > 600) return false;
    holdTime_ = seconds;
    return true;
}

bool CMiopClient::SetUser(const std::string& user) {
    // The limit counts bytes: 32 are accepted, 33 clear the user that was set before.
    if (user.size() > kMiopMaxUser) {
        user_.clear();
        return false;
    }
    user_ = user;
    return true;
}

std::string CMiopClient::ParameterText() const {
    // With user "a", and the other fields at their defaults, the lines are "u:a", "t:300", "v:3"
    // and "k:1", with no line break after the last.
    return "u:" + user_ + "\nt:" + std::to_string(holdTime_) + "\nv:" + std::to_string(version_) +
           "\nk:" + std::to_string(keep_ ? 1 : 0);
}

bool CMiopClient::Connect(const std::string& address, int timeoutSeconds) {
    std::vector<std::string> parts;
    SplitAny(address, ":", parts);
    std::string host = parts.empty() ? address : parts[0];
    uint32_t port = 80;
    if (parts.size() >= 2) {
        const std::string& p = parts[1];
        port = 0;
        for (char c : p) {
            // Testing the port before it is multiplied keeps it far below overflow. "70000" leaves
            // the loop as 70000 and is refused by the range check below; "700000" is stopped at
            // its sixth digit and set to 0, which is refused too.
            if (c < '0' || c > '9' || port > 65535) {
                port = 0;
                break;
            }
            port = port * 10 + static_cast<uint32_t>(c - '0');
        }
        if (port == 0 || port > 65535) {
            EngineLog().Log(LOG_CHECKVER, u"[miop] bad push server entry:%s", Utf8ToWide(address));
            return false;
        }
    }
    socket_.SetConnectTimeout(timeoutSeconds);
    return socket_.ConnectAddress(host, static_cast<uint16_t>(port));
}

bool CMiopClient::SendRequest(std::string_view body) {
    const std::string package = BuildMiopPackage(version_, ParameterText(), body);
    if (!socket_.Send(package.data(), package.size())) {
        failure_ = Failure::Send;
        return false;
    }
    return true;
}

bool CMiopClient::ReceiveExactly(size_t count, std::string& out) {
    out.clear();
    char buffer[65536];
    while (out.size() < count) {
        // Asking for no more than the missing bytes keeps the start of the next part in the
        // socket.
        const long n = socket_.Receive(buffer, std::min(sizeof buffer, count - out.size()));
        if (n <= 0) {
            // Zero bytes mean that the peer closed the connection; a negative count is a receive
            // error or time-out.
            failure_ = n == 0 ? Failure::Closed : Failure::Receive;
            return false;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

bool CMiopClient::ReadPackage(std::vector<MiopRecord>& records) {
    records.clear();
    std::string head;
    if (!ReceiveExactly(kMiopHeaderSize, head)) return false;
    const MiopHeader h = ParseMiopHeader(head);
    EngineLog().Log(LOG_CHECKVER, u"[miop] package header v:%d, p:%d, l:%d", h.version, h.paramLength,
                    static_cast<int>(h.bodyLength));
    if (h.paramLength > 0) {
        // The reply's parameters are not used, but they must be read to reach the body.
        std::string params;
        if (!ReceiveExactly(h.paramLength, params)) return false;
    }
    // An empty body is a success without records, which Poll's caller sees as an answered poll.
    if (h.bodyLength == 0) return true;
    if (h.bodyLength > kMiopMaxBody) {
        // The body is not read, so nothing after it can be found again on this stream.
        EngineLog().Log(LOG_CHECKVER, u"[miop] package body too large:%u, connection closed", h.bodyLength);
        socket_.Shutdown();
        socket_.Close();
        failure_ = Failure::Oversized;
        return false;
    }
    std::string body;
    char buffer[65536];
    while (body.size() < h.bodyLength) {
        // A receive may return only part of the body, so the loop goes on until the announced
        // length is complete.
        const long n = socket_.Receive(buffer, std::min<size_t>(sizeof buffer, h.bodyLength - body.size()));
        if (n <= 0) {
            failure_ = n == 0 ? Failure::Closed : Failure::Receive;
            return false;
        }
        body.append(buffer, static_cast<size_t>(n));
        EngineLog().Log(LOG_CHECKVER, u"[miop] get data size :%d", static_cast<int>(body.size()));
    }
    records = ParseMiopRecords(body);
    return true;
}

bool CMiopClient::Poll(std::vector<MiopRecord>& records, int timeoutSeconds) {
    failure_ = Failure::None;
    records.clear();
    if (!socket_.IsConnected()) {
        failure_ = Failure::NotConnected;
        return false;
    }
    // Both time-outs are set before the send, so neither half of the exchange runs with an older
    // value.
    socket_.SetReceiveTimeout(timeoutSeconds);
    socket_.SetSendTimeout(timeoutSeconds);
    if (!SendRequest({})) return false;
    return ReadPackage(records);
}
