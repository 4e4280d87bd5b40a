// Byte layout of the push channel's packages and of its request parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vesk::service::push {

constexpr std::size_t kPackageHeaderSize = 8;
constexpr uint16_t kPackageVersion = 3;
constexpr int kDefaultHoldSeconds = 300;
constexpr int kMaxHoldSeconds = 600;
constexpr int kChangeNoticeType = 200;

struct PackageHeader {
    uint16_t v = kPackageVersion;
    uint16_t p = 0;  // length of the parameter text
    uint32_t l = 0;  // length of the body
};

// Reads the 8 header bytes (big-endian).
PackageHeader DecodePackageHeader(const unsigned char* bytes);
std::string EncodePackageHeader(const PackageHeader& header);

// What one client request asks for.
struct PushRequest {
    std::string accountId;                  // "u" up to the first ':'
    std::string deviceType;                 // "u" between ':' and '@'
    std::string product;                    // "u" after '@'
    int holdSeconds = kDefaultHoldSeconds;  // "t"; outside 1-600 it is the default
    int64_t version = 0;                    // "v"
    bool keep = true;                       // "k"
};

// Parses "u:<id>:<device>@<product>\nt:<s>\nv:<n>\nk:<0|1>" (lines in any order,
// unknown keys ignored). False when the user text is missing or malformed.
bool ParsePushRequest(const std::string& params, PushRequest* out, std::string* err);

// One record of a reply body: u64 id, u32 length, content.
std::string EncodeRecord(uint64_t messageId, const std::string& content);
// A whole reply package (header with v = 3, no parameter text, the records as body).
std::string EncodeReplyPackage(const std::vector<std::pair<uint64_t, std::string>>& records);
// The JSON text of a change notice: {"t":200,"e":"<enterprise id>","v":<version>}.
std::string ChangeNoticeJson(const std::string& enterpriseId, int64_t version);

}  // namespace vesk::service::push
