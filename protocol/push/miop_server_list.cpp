/*
 * Fetches the push server list with one HTTP GET over a raw socket and parses the reply by hand.
 * Connect must come first: it opens the connection and stores the Host text that Fetch puts in its
 * request. Fetch gathers the reply in text_, lets ReadFraming work out from the head how the body
 * ends, then alternates between testing whether the body is complete and receiving more. The
 * finished body is split into entries; bad framing, a receive error or an oversized reply ends the
 * fetch with false.
 */
#include "protocol/push/miop_server_list.h"

#include <cctype>
#include <cstdint>

#include "foundation/config/sync_config.h"
#include "foundation/log/log_file.h"
#include "platform/text/text.h"

std::string ReadOpenApiHostSetting() {
    const WString file = GetSyncConfig().SyncIniPath();
    return WideToUtf8(CSyncConfig::ReadIniString(u"server", u"open_api_host", u"", file));
}

namespace {

// Accepts plain digits, so a sign, a space or an empty text fails. The limit is tested after each
// digit: with 65535, "70000" fails at its fifth digit, when value reaches 70000. On failure value
// may hold a partial number.
bool ParseDecimal(std::string_view text, uint64_t limit, uint64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > limit) return false;
    }
    return true;
}

bool ParseHex(std::string_view text, uint64_t& value) {
    // Fifteen hex digits are 60 bits, so the sum below cannot overflow 64 bits; a sixteenth digit
    // is refused even when it is a leading zero.
    if (text.empty() || text.size() > 15) return false;
    value = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        value = value * 16 + static_cast<uint64_t>(d);
    }
    return true;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    // tolower is undefined for negative values other than EOF, and a plain char above 0x7F can be
    // negative, hence the cast through unsigned char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// What the reply head says about the length of its body.
struct BodyFraming {
    bool chunked = false;
    bool hasLength = false;
    uint64_t length = 0;
};

// Walks the header lines and returns false when a Content-Length is not decimal or is too large,
// or when two of them differ. Repeating the same number is accepted, and lines without a colon are
// skipped.
bool ReadFraming(std::string_view head, BodyFraming& framing) {
    size_t pos = head.find("\r\n");  // skip the status line
    while (pos != std::string_view::npos && pos + 2 < head.size()) {
        const size_t start = pos + 2;
        const size_t end = head.find("\r\n", start);
        const std::string_view line =
            head.substr(start, (end == std::string_view::npos ? head.size() : end) - start);
        pos = end;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = Lower(Trim(line.substr(0, colon)));
        const std::string_view value = Trim(line.substr(colon + 1));
        if (name == "transfer-encoding") {
            // A substring test, so a list such as "gzip, Chunked" also counts as chunked.
            if (Lower(value).find("chunked") != std::string::npos) framing.chunked = true;
        } else if (name == "content-length") {
            uint64_t n = 0;
            if (!ParseDecimal(value, UINT64_MAX / 10, n)) return false;
            if (framing.hasLength && n != framing.length) return false;
            framing.hasLength = true;
            framing.length = n;
        }
    }
    return true;
}

}  // namespace

// Splits at the last colon: "list:8080" gives "list" and 8080, plain "list" gives the default
// port. A port of 0, above 65535 or empty fails and leaves host and port as they were.
bool SplitHostPort(std::string_view text, std::string& host, uint16_t& port, uint16_t defaultPort) {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        host.assign(text);
        port = defaultPort;
        return !host.empty();
    }
    uint64_t n = 0;
    if (!ParseDecimal(text.substr(colon + 1), 65535, n) || n == 0) return false;
    host.assign(text.substr(0, colon));
    port = static_cast<uint16_t>(n);
    return !host.empty();
}

std::string ServerListRequest(const std::string& hostHeader) {
    // HTTP/1.1 keeps a connection open by default and no "Connection: close" is sent, so Fetch has
    // to find the end of the reply from its framing where it can, not by waiting for a close.
    return "GET /list/get?product=norra_pc&version=1 HTTP/1.1\r\nHost: " + hostHeader + "\r\n\r\n";
}

// Decodes from the start of raw on each call, so the caller passes the whole body received so far.
// True with complete still false means that more bytes are needed. For "4\r\nabcd\r\n0\r\n\r\n"
// the first pass appends "abcd"; the second reads size 0, and the empty line after it sets
// complete.
bool DecodeChunkedBody(std::string_view raw, std::string& body, bool& complete) {
    body.clear();
    complete = false;
    size_t pos = 0;
    for (;;) {
        const size_t eol = raw.find("\r\n", pos);
        if (eol == std::string_view::npos) return raw.size() - pos <= 1024;  // size line still coming
        std::string_view sizeText = raw.substr(pos, eol - pos);
        const size_t ext = sizeText.find(';');
        if (ext != std::string_view::npos) sizeText = sizeText.substr(0, ext);
        uint64_t size = 0;
        if (!ParseHex(Trim(sizeText), size)) return false;
        pos = eol + 2;
        if (size == 0) {
            // Trailers end with an empty line.
            if (raw.size() - pos >= 2 && raw.substr(pos, 2) == "\r\n") {
                complete = true;
                return true;
            }
            const size_t end = raw.find("\r\n\r\n", pos);
            complete = end != std::string_view::npos;
            return true;
        }
        // The chunk has not fully arrived: keep the part that is there and ask for more by leaving
        // complete false.
        if (size > raw.size() - pos) {
            body.append(raw.substr(pos));
            return true;
        }
        body.append(raw.substr(pos, size));
        pos += size;
        if (raw.size() - pos < 2) return true;
        if (raw.substr(pos, 2) != "\r\n") return false;
        pos += 2;
    }
}

bool CMiopServerList::Connect(const std::string& hostSetting) {
    std::string host;
    uint16_t port = 80;
    if (!SplitHostPort(hostSetting, host, port, 80)) {
        EngineLog().Log(LOG_CHECKVER, u"[miop] server list host is not set or not valid: %s",
                        Utf8ToWide(hostSetting));
        return false;
    }
    hostHeader_ = hostSetting;
    socket_.SetConnectTimeout(10);
    return socket_.ConnectHost(host, port);
}

long CMiopServerList::ReceiveMore(std::string& text) {
    char buffer[4096];
    const long n = socket_.Receive(buffer, sizeof buffer);
    // A close and an error both become -1, which suits the head: a connection that ends inside it
    // leaves nothing to use.
    if (n <= 0) return -1;
    text.append(buffer, static_cast<size_t>(n));
    return static_cast<long>(text.size());
}

bool CMiopServerList::Fetch(std::vector<std::string>& list) {
    list.clear();
    text_.clear();
    const std::string request = ServerListRequest(hostHeader_);
    if (!socket_.Send(request.data(), request.size())) return false;

    size_t headEnd;
    while ((headEnd = text_.find("\r\n\r\n")) == std::string::npos) {
        if (text_.size() > kMaxHeaderBytes || ReceiveMore(text_) < 0) return false;
    }
    BodyFraming framing;
    // The + 2 keeps the line break of the last header in the view, so the header lines all end
    // alike.
    if (!ReadFraming(std::string_view(text_).substr(0, headEnd + 2), framing)) {
        EngineLog().Log(LOG_CHECKVER, u"[miop] server list reply has a bad length");
        return false;
    }
    const size_t bodyStart = headEnd + 4;
    std::string body;
    for (;;) {
        // Taken anew on each pass, because appending to text_ can move its storage and leave an
        // older view dangling.
        const std::string_view raw = std::string_view(text_).substr(bodyStart);
        // Chunked framing wins when the reply also carries a Content-Length.
        if (framing.chunked) {
            bool complete = false;
            if (!DecodeChunkedBody(raw, body, complete)) {
                EngineLog().Log(LOG_CHECKVER, u"[miop] server list reply has a bad chunk");
                return false;
            }
            if (complete) break;
        } else if (framing.hasLength) {
            if (raw.size() >= framing.length) {
                body.assign(raw.substr(0, static_cast<size_t>(framing.length)));
                break;
            }
        }
        // The extra 4096 bytes leave room for chunk sizes and line breaks, which count in raw but
        // not in body; the exact limit is tested on the finished body.
        if (raw.size() > kMaxBodyBytes + 4096) return false;
        char buffer[4096];
        // The socket is read directly, not through ReceiveMore, because here a close (0) must be
        // told apart from an error.
        const long n = socket_.Receive(buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) {
            // Only a body without any length ends with the connection.
            if (framing.chunked || framing.hasLength) return false;
            body.assign(std::string_view(text_).substr(bodyStart));
            break;
        }
        text_.append(buffer, static_cast<size_t>(n));
    }
    if (body.size() > kMaxBodyBytes) return false;
    // Either character separates, so the empty piece between CR and LF is dropped. A body without
    // entries counts as a failed fetch.
    SplitAny(body, "\r\n", list);
    return !list.empty();
}
