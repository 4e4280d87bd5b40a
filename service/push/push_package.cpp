/*
 * Translates between the bytes of the push channel and plain structs, without sockets or shared
 * state. Reading takes two steps: the decoded header gives the length of the parameter text, and
 * that text is then parsed into a request. A reply is built from the inside out: a notice becomes
 * JSON, the JSON is framed as a record, and the header comes last because it needs the length of
 * the finished body.
 */
#include "service/push/push_package.h"

#include <json/json.h>

#include <charconv>

namespace vesk::service::push {
namespace {

// Emits the highest byte first by shifting down from the top, so 300 in 2 bytes becomes 01 2C.
// Bits above the given width are dropped.
void PutBE(std::string* out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The number must fill the whole text: "30s", " 30" and "+30" all fail, as does a value too large
// for 64 bits.
bool ParseInt(const std::string& text, int64_t* out) {
    if (text.empty()) return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

PackageHeader DecodePackageHeader(const unsigned char* b) {
    PackageHeader h;
    h.v = static_cast<uint16_t>((b[0] << 8) | b[1]);
    h.p = static_cast<uint16_t>((b[2] << 8) | b[3]);
    h.l = (static_cast<uint32_t>(b[4]) << 24) | (static_cast<uint32_t>(b[5]) << 16) |
          (static_cast<uint32_t>(b[6]) << 8) | static_cast<uint32_t>(b[7]);
    return h;
}

std::string EncodePackageHeader(const PackageHeader& header) {
    std::string out;
    PutBE(&out, header.v, 2);
    PutBE(&out, header.p, 2);
    PutBE(&out, header.l, 4);
    return out;
}

bool ParsePushRequest(const std::string& params, PushRequest* out, std::string* err) {
    PushRequest req;
    bool haveUser = false;
    std::size_t pos = 0;
    // The bound includes size() so that a last line without a newline is still read; pos then
    // becomes size() + 1 and ends the loop.
    while (pos <= params.size()) {
        std::size_t end = params.find('\n', pos);
        if (end == std::string::npos) end = params.size();
        std::string line = params.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        int64_t number = 0;
        if (key == "u") {
            std::size_t sep = value.find(':');
            std::size_t at = value.rfind('@');
            // For "42:pc@norra_pc" sep is 2 and at is 5, giving "42", "pc" and "norra_pc". An '@'
            // before the first ':' must be refused here, since the unsigned length at - sep - 1
            // below would wrap.
            if (sep == std::string::npos || sep == 0 || at == std::string::npos || at < sep) {
                if (err) *err = "malformed user text \"" + value.substr(0, 64) + "\"";
                return false;
            }
            req.accountId = value.substr(0, sep);
            req.deviceType = value.substr(sep + 1, at - sep - 1);
            req.product = value.substr(at + 1);
            haveUser = true;
        } else if (key == "t") {
            // A bad or out-of-range value is no error: "t:900" leaves the default of 300 in place.
            if (ParseInt(value, &number) && number >= 1 && number <= kMaxHoldSeconds)
                req.holdSeconds = static_cast<int>(number);
        } else if (key == "v") {
            if (ParseInt(value, &number)) req.version = number;
        } else if (key == "k") {
            if (ParseInt(value, &number)) req.keep = number != 0;
        }
    }
    if (!haveUser) {
        if (err) *err = "request without a user";
        return false;
    }
    *out = std::move(req);
    return true;
}

std::string EncodeRecord(uint64_t messageId, const std::string& content) {
    std::string out;
    PutBE(&out, messageId, 8);
    PutBE(&out, static_cast<uint32_t>(content.size()), 4);
    out += content;
    return out;
}

std::string EncodeReplyPackage(const std::vector<std::pair<uint64_t, std::string>>& records) {
    std::string body;
    for (const auto& [id, content] : records) body += EncodeRecord(id, content);
    // The defaults already hold version 3 and no parameter text. One record with 5 content bytes
    // gives l = 8 + 4 + 5 = 17, while no records give a bare header with l = 0.
    PackageHeader h;
    h.l = static_cast<uint32_t>(body.size());
    return EncodePackageHeader(h) + body;
}

std::string ChangeNoticeJson(const std::string& enterpriseId, int64_t version) {
    Json::Value v(Json::objectValue);
    v["t"] = kChangeNoticeType;
    v["e"] = enterpriseId;
    v["v"] = static_cast<Json::Int64>(version);
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    w["emitUTF8"] = true;
    return Json::writeString(w, v);
}

}  // namespace vesk::service::push
