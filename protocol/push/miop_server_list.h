// CMiopServerList: where the push servers are. One plain HTTP/1.1 GET on a raw socket to
// the service's open-API host; the reply body holds one "a.b.c.d:port" entry per line.
//
// The reply is read until its body is complete: Content-Length bytes, a chunked body up to
// its last chunk, or else everything until the server closes. The status line plays no part.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/push/tcp_socket.h"

// The open-API host setting: "[server] open_api_host" of "sync.ini", as "host" or
// "host:port" (port 80 when none).
std::string ReadOpenApiHostSetting();

// Splits "host" or "host:port"; false when the port is not a decimal 1-65535.
bool SplitHostPort(std::string_view text, std::string& host, uint16_t& port, uint16_t defaultPort);

// The request bytes for the host text as it is sent in the Host header.
std::string ServerListRequest(const std::string& hostHeader);

// Decodes a chunked body. Returns false when it is malformed; `complete` tells whether the
// last chunk (and the end of the trailers) has arrived.
bool DecodeChunkedBody(std::string_view raw, std::string& body, bool& complete);

class CMiopServerList {
public:
    static constexpr size_t kMaxHeaderBytes = 65536;
    static constexpr size_t kMaxBodyBytes = 1 << 20;

    CMiopServerList() = default;

    // Connects by host name (IPv4 answers in order) with a 10-second connect time-out to
    // the host of the setting text ("host" or "host:port").
    bool Connect(const std::string& hostSetting);
    // Sends the request and reads the reply; true when at least one entry was read.
    bool Fetch(std::vector<std::string>& list);
    // Receives up to 4096 bytes onto text; the new length, or -1 on error or a closed
    // connection.
    long ReceiveMore(std::string& text);

    // Seconds a silent server is waited for during Fetch; 0 = no limit.
    void SetReceiveTimeout(int seconds) { socket_.SetReceiveTimeout(seconds); }
    CTcpSocket& Socket() { return socket_; }

private:
    CTcpSocket socket_;
    std::string hostHeader_;
    std::string text_;
};
